// SPDX-License-Identifier: MIT
// A program outside the tree that uses lumacodec as any user does: it decodes a BER file,
// walks the tree, shows it through the item model, encodes it again and checks that the
// octets come back unchanged (true for DER input). Built by .ci/install-test.sh against an
// installed lumacodec (CMake package and pkg-config) and against the source tree.
#include <Asn1BerModel.h>
#include <Asn1BerNode.h>
#include <Asn1BerParser.h>
#include <Asn1BerSerializer.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>

#include <cstdio>

static int fail(const char *what)
{
    std::fprintf(stderr, "roundtrip: %s\n", what);
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return fail("usage: roundtrip FILE");
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return fail("cannot open the input file");

    // Decode from the device; the caller owns the returned chain of top-level elements.
    Asn1BerParser parser(&file);
    Asn1BerNode *first = parser.parse(nullptr);

    // Walk the whole tree in document order without recursion.
    int elements = 0, topLevel = 0, broken = 0;
    QVector<Asn1BerNode *> parents;
    for (Asn1BerNode *n = first; n;) {
        ++elements;
        if (parents.isEmpty())
            ++topLevel;
        if (!n->isValid())
            ++broken;
        if (n->hasChild()) {
            parents.push_back(n);
            n = n->firstChild();
            continue;
        }
        while (!n->hasNext() && !parents.isEmpty())
            n = parents.takeLast();
        n = n->next();
    }

    int result = 0;
    if (elements < 2 || broken != 0)
        result = fail("the input did not decode into a valid tree");

    {
        // The model owns nothing and goes before the tree.
        Asn1BerModel model(first, nullptr);
        QObject *object = &model;
        if (!qobject_cast<Asn1BerModel *>(object) || model.rowCount(QModelIndex()) != topLevel)
            result = fail("the model does not show the top-level elements");
    }

    QByteArray encoded;
    Asn1BerSerializer(first, &encoded).serializeAllTree();
    file.seek(0);
    if (encoded != file.readAll())
        result = fail("the encoded octets differ from the input");

    // Free the chain: deleting the first element unlinks it and frees its subtree.
    while (first) {
        Asn1BerNode *next = first->next();
        delete first;
        first = next;
    }

    if (result == 0)
        std::printf("roundtrip: %d elements, %lld octets: ok\n", elements,
                    static_cast<long long>(encoded.size()));
    return result;
}
