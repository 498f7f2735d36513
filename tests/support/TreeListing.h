// SPDX-License-Identifier: MIT
//
// Test helpers: a decoded tree written as a listing in the format of the corpus files in
// data/corpus/expected (see data/corpus/README.md), without the offset and header-length
// columns, which a tree does not keep.

#ifndef TREELISTING_H
#define TREELISTING_H

#include "Asn1BerNode.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace TreeListing {

inline QString corpusDir()
{
    return QStringLiteral(LUMARIN_TEST_DATA "/corpus");
}

// "depth<TAB>class<TAB>cons<TAB>tag<TAB>len" per element in document order, len being the
// number of contents octets or "inf".
inline QStringList listing(const Asn1BerNode *first)
{
    static const char classes[] = { 'U', 'A', 'C', 'P' };
    QStringList lines;
    QList<const Asn1BerNode *> ancestors; // explicit stack: trees may be deep
    const Asn1BerNode *node = first;
    while (node) {
        const QString len = node->hasDefinedLength() ? QString::number(node->len())
                                                     : QStringLiteral("inf");
        lines << QStringLiteral("%1\t%2\t%3\t%4\t%5")
                     .arg(ancestors.size())
                     .arg(QLatin1Char(classes[quint8(node->tagClass()) >> 6]))
                     .arg(node->isCodingComplex() ? 1 : 0)
                     .arg(node->tag())
                     .arg(len);
        if (node->isCodingComplex() && node->firstChild()) {
            ancestors.append(node);
            node = node->firstChild();
            continue;
        }
        while (node && !node->next() && !ancestors.isEmpty()) {
            node = ancestors.takeLast();
        }
        node = node ? node->next() : nullptr;
    }
    return lines;
}

// The expected listing of a corpus file, offset and header-length columns dropped. For a
// broken file (expected-errors/), the first line with the oracle's reason is dropped too.
inline QStringList expectedListing(const QString &tsvPath)
{
    QFile file(tsvPath);
    if (!file.open(QIODevice::ReadOnly))
        return { QStringLiteral("cannot open ") + tsvPath };
    QStringList lines;
    const QList<QByteArray> rows = file.readAll().split('\n');
    for (const QByteArray &row : rows) {
        if (row.isEmpty() || row.startsWith("oracle-error"))
            continue;
        const QList<QByteArray> f = row.split('\t');
        if (f.size() != 7)
            return { QStringLiteral("bad line in ") + tsvPath };
        lines << QString::fromLatin1(f[0] + '\t' + f[3] + '\t' + f[4] + '\t' + f[5] + '\t' + f[6]);
    }
    return lines;
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace TreeListing

#endif // TREELISTING_H
