// SPDX-License-Identifier: MIT
//
// Decodes the real-world BER/DER files of data/corpus and compares each tree with the
// listing another decoder produced for the same file (see data/corpus/README.md).

#include "Asn1BerNode.h"
#include "Asn1BerParser.h"
#include "Chains.h"
#include "TreeListing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QTest>

namespace {

// What the listing cannot show, per element in the same order as TreeListing::listing:
// whether it is constructed, the index just past its subtree, and its error text.
struct Entry
{
    bool constructed;
    int end;
    QString error;
};

QList<Entry> entriesOf(const Asn1BerNode *first)
{
    QList<Entry> entries;
    QList<QPair<const Asn1BerNode *, int>> ancestors; // explicit stack: trees may be deep
    const Asn1BerNode *node = first;
    while (node) {
        const int index = int(entries.size());
        entries.append({ node->isCodingComplex(), index + 1, node->error() });
        if (node->isCodingComplex() && node->firstChild()) {
            ancestors.append({ node, index });
            node = node->firstChild();
            continue;
        }
        while (node && !node->next() && !ancestors.isEmpty()) {
            const QPair<const Asn1BerNode *, int> done = ancestors.takeLast();
            entries[done.second].end = int(entries.size());
            node = done.first;
        }
        node = node ? node->next() : nullptr;
    }
    return entries;
}

QStringList errorsOf(const QList<Entry> &entries)
{
    QStringList errors;
    for (int i = 0; i < entries.size(); ++i) {
        if (!entries[i].error.isEmpty())
            errors << QStringLiteral("%1: %2").arg(i).arg(entries[i].error);
    }
    return errors;
}

// Octets the top-level elements take when written back.
quint64 encodedSize(const Asn1BerNode *first)
{
    quint64 size = 0;
    for (; first; first = first->next())
        size += first->rawSize();
    return size;
}

QStringList tsvNames(const QString &folder)
{
    return QDir(TreeListing::corpusDir() + QLatin1Char('/') + folder)
        .entryList({ QStringLiteral("*.tsv") }, QDir::Files, QDir::Name);
}

QString inputPath(const QString &tsvName)
{
    QString name = tsvName;
    name.chop(4); // ".tsv"
    return TreeListing::corpusDir() + QStringLiteral("/files/") + name;
}

// The decoded tree, through a QFile or through the byte-array constructor. position is where
// the file stands afterwards (-1 for the byte array, whose buffer the parser keeps).
struct Decoded
{
    Asn1BerNode *first = nullptr;
    qint64 position = -1;
    qint64 size = 0;
    bool leftover = false; // the byte-array parser found more to decode in a second pass
};

Decoded decode(const QString &path, bool throughFile)
{
    Decoded result;
    if (throughFile) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return result;
        result.size = file.size();
        Asn1BerParser parser(&file, nullptr);
        result.first = parser.parse(nullptr);
        result.position = file.pos();
    } else {
        const QByteArray data = TreeListing::readFile(path);
        result.size = data.size();
        Asn1BerParser parser(data);
        result.first = parser.parse(nullptr);
        // A second pass starts where the first stopped: nothing may be left.
        Asn1BerNode *more = parser.parse(nullptr);
        result.leftover = more != nullptr;
        deleteChain(more);
    }
    return result;
}

// Rows for every listing in folder (under the corpus directory), each decoded once through a
// QFile and once through a byte array.
void addRows(const QString &folder)
{
    QTest::addColumn<QString>("tsv");
    QTest::addColumn<bool>("throughFile");
    const QStringList names = tsvNames(folder);
    QVERIFY(!names.isEmpty());
    for (const QString &name : names) {
        const QString tsv =
                TreeListing::corpusDir() + QLatin1Char('/') + folder + QLatin1Char('/') + name;
        QTest::newRow(qPrintable(name + QStringLiteral("/file"))) << tsv << true;
        QTest::newRow(qPrintable(name + QStringLiteral("/bytes"))) << tsv << false;
    }
}

} // namespace

class tst_Corpus : public QObject
{
    Q_OBJECT

private slots:
    void wellFormed_data();
    void wellFormed();
    void broken_data();
    void broken();
};

void tst_Corpus::wellFormed_data()
{
    addRows(QStringLiteral("expected"));
}

void tst_Corpus::wellFormed()
{
    QFETCH(QString, tsv);
    QFETCH(bool, throughFile);
    const QString path = inputPath(QFileInfo(tsv).fileName());
    QVERIFY2(QFile::exists(path), qPrintable(path));

    const Decoded decoded = decode(path, throughFile);
    const QStringList expected = TreeListing::expectedListing(tsv);
    const QStringList actual = TreeListing::listing(decoded.first);
    const QStringList errors = errorsOf(entriesOf(decoded.first));
    deleteChain(decoded.first);

    QCOMPARE(actual, expected);
    QCOMPARE(errors, QStringList());
    if (throughFile)
        QCOMPARE(decoded.position, decoded.size);
    else
        QVERIFY(!decoded.leftover);
}

void tst_Corpus::broken_data()
{
    addRows(QStringLiteral("expected-errors"));
}

// A broken file must decode without a crash, and the elements before the damage come first,
// as the reference decoder listed them. A tree keeps no declared lengths: the length shown
// for a constructed element is the sum of its children, so it is compared only where the
// element's whole subtree lies before the damage. The damage itself must show, as an error
// on some element or as lengths that do not fit (written back, the tree would not take the
// file's octets).
void tst_Corpus::broken()
{
    QFETCH(QString, tsv);
    QFETCH(bool, throughFile);
    const QString path = inputPath(QFileInfo(tsv).fileName());
    QVERIFY2(QFile::exists(path), qPrintable(path));

    const Decoded decoded = decode(path, throughFile);
    const QStringList expected = TreeListing::expectedListing(tsv);
    const QStringList actual = TreeListing::listing(decoded.first);
    const QList<Entry> entries = entriesOf(decoded.first);
    const QStringList errors = errorsOf(entries);
    const quint64 written = encodedSize(decoded.first);
    deleteChain(decoded.first);

    const QString read = throughFile
        ? QStringLiteral("%1 of %2 octets read").arg(decoded.position).arg(decoded.size)
        : QStringLiteral("%1 octets").arg(decoded.size);
    qInfo("%s, %d elements (%d listed before the damage), %llu octets written back, errors: %s",
          qPrintable(read), int(actual.size()), int(expected.size()),
          static_cast<unsigned long long>(written),
          errors.isEmpty() ? "none" : qPrintable(errors.join(QStringLiteral("; "))));

    QVERIFY2(actual.size() >= expected.size(), "fewer elements than listed before the damage");
    const int prefix = int(expected.size());
    for (int i = 0; i < prefix; ++i) {
        bool intact = entries[i].end <= prefix;
        for (int j = i; intact && j < entries[i].end; ++j)
            intact = entries[j].error.isEmpty();
        if (intact || !entries[i].constructed) {
            QCOMPARE(actual[i], expected[i]);
        } else {
            const auto header = [](const QString &line) { return line.section(QLatin1Char('\t'), 0, 3); };
            QCOMPARE(header(actual[i]), header(expected[i]));
        }
    }
    QVERIFY2(!errors.isEmpty() || written != quint64(decoded.size),
             "the damage shows neither as an error nor in the lengths");
}

QTEST_GUILESS_MAIN(tst_Corpus)
#include "tst_corpus.moc"
