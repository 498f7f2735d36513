// SPDX-License-Identifier: MIT
// The example of README.md, word for word below this line (.ci/install-test.sh compares them).
#include <Asn1BerNode.h>
#include <Asn1BerParser.h>
#include <QFile>
#include <QVector>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    Asn1BerNode *first = Asn1BerParser(&file).parse(nullptr); // the chain is yours now
    QVector<Asn1BerNode *> parents;                           // walk without recursion
    for (Asn1BerNode *n = first; n;) {
        std::printf("%*s[%u] %s\n", 2 * int(parents.size()), "", n->tag(),
                    n->isValid() ? (n->isCodingComplex() ? "constructed" : "primitive")
                                 : qPrintable(n->error()));
        if (n->hasChild()) { parents.push_back(n); n = n->firstChild(); continue; }
        while (!n->hasNext() && !parents.isEmpty()) n = parents.takeLast();
        n = n->next();
    }
    while (first) { Asn1BerNode *next = first->next(); delete first; first = next; }
}
