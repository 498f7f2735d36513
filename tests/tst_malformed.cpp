// SPDX-License-Identifier: MIT
//
// Damaged and extreme inputs.
//
// Sweeps: every well-formed corpus file cut at every length, and with each identifier and
// length octet set to 0x00, 0x80 and 0xFF in turn (a bounded sample of both for the large
// files). Each damaged input must decode without a crash or a leak, and every element that
// lies wholly before the damage must keep the fields the expected listing gives it, since
// the decoder reads strictly forward: an element that starts and ends before the damaged
// offset is complete before the decoder gets there. Its ancestors contain the damage; they
// keep their identifier and length form but not their contents length.
//
// Limits: ten million top-level elements and a million levels of nesting through decoder,
// model, writer and deletion; lengths and tag numbers of 2^32 - 1 and beyond through the
// same pipeline and the property checks of the fuzz target.

#include "Chains.h"
#include "DecoderChecks.h"
#include "Inputs.h"
#include "TreeListing.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <thread>
#include <vector>

namespace {

// One line of an expected listing (data/corpus/README.md), with where the element ends.
struct Listed
{
    int depth = 0;
    qint64 offset = 0;
    qint64 headerLength = 0;
    quint8 tagClass = 0;
    bool constructed = false;
    quint32 tag = 0;
    qint64 length = -1; // -1: indefinite
    qint64 end = 0; // offset after the last octet, end-of-contents octets included
};

std::vector<Listed> readListing(const QString &tsvPath)
{
    std::vector<Listed> listing;
    QFile file(tsvPath);
    if (!file.open(QIODevice::ReadOnly))
        return listing;
    struct Open
    {
        size_t index;
        qint64 childrenEnd;
    };
    std::vector<Open> open;
    // An element is complete once the next element at its depth or above starts; an
    // indefinite-length one ends two octets after its last child.
    auto finish = [&](size_t index, qint64 childrenEnd) {
        Listed &e = listing[index];
        e.end = e.length >= 0 ? e.offset + e.headerLength + e.length : childrenEnd + 2;
        if (!open.empty())
            open.back().childrenEnd = e.end;
    };
    const QList<QByteArray> rows = file.readAll().split('\n');
    for (const QByteArray &row : rows) {
        const QList<QByteArray> f = row.split('\t');
        if (f.size() != 7)
            continue;
        Listed e;
        e.depth = f[0].toInt();
        e.offset = f[1].toLongLong();
        e.headerLength = f[2].toLongLong();
        e.tagClass = quint8(QByteArray("UACP").indexOf(f[3]) << 6);
        e.constructed = f[4] == "1";
        e.tag = f[5].toUInt();
        e.length = f[6] == "inf" ? -1 : f[6].toLongLong();
        while (int(open.size()) > e.depth) {
            const Open o = open.back();
            open.pop_back();
            finish(o.index, o.childrenEnd);
        }
        listing.push_back(e);
        if (e.constructed)
            open.push_back({ listing.size() - 1, e.offset + e.headerLength });
        else
            finish(listing.size() - 1, 0);
    }
    while (!open.empty()) {
        const Open o = open.back();
        open.pop_back();
        finish(o.index, o.childrenEnd);
    }
    return listing;
}

// Decodes input, whose octets from offset damage on differ from the listed file's or are
// missing, and compares what the damage cannot reach with the listing. The decoder reads
// forward, so the elements that start before the damage come out first, in listing order:
//   - one that ends before the damage keeps all its fields and has no error;
//   - one whose identifier and length octets lie before the damage (an ancestor of the
//     damage, or a cut element) keeps its depth, class, form, tag number and length form;
//   - one whose identifier or length octets are damaged keeps at least its depth.
// Returns what differs, or an empty text.
QString checkDamaged(const QByteArray &input, const std::vector<Listed> &listing, qint64 damage)
{
    Asn1BerNode *first = Asn1BerParser(input).parse(nullptr);
    size_t reached = 0; // listed elements that start before the damage
    while (reached < listing.size() && listing[reached].offset < damage)
        ++reached;
    QString problem;
    // Document order, as far as the elements that start before the damage go.
    std::vector<const Asn1BerNode *> open;
    const Asn1BerNode *n = first;
    for (size_t i = 0; i < reached && problem.isEmpty(); ++i) {
        const Listed &l = listing[i];
        if (!n) {
            problem = QStringLiteral("%1 elements decoded; the element listed at offset %2 is missing")
                          .arg(i)
                          .arg(l.offset);
            break;
        }
        if (int(open.size()) != l.depth) {
            problem = QStringLiteral("the element listed at offset %1 is at depth %2, not %3")
                          .arg(l.offset)
                          .arg(open.size())
                          .arg(l.depth);
        } else if (l.offset + l.headerLength <= damage) {
            if (quint8(n->tagClass()) != l.tagClass || n->isCodingComplex() != l.constructed
                || n->tag() != l.tag || n->hasDefinedLength() != (l.length >= 0))
                problem = QStringLiteral("the element listed at offset %1 became %2")
                              .arg(l.offset)
                              .arg(DecoderChecks::describe(n, int(i)));
            else if (l.end <= damage && (!n->isValid() || (l.length >= 0 && qint64(n->len()) != l.length)))
                problem = QStringLiteral("the element listed at offset %1 lies before the damage, yet became %2")
                              .arg(l.offset)
                              .arg(DecoderChecks::describe(n, int(i)));
        }
        if (n->isCodingComplex() && n->firstChild()) {
            open.push_back(n);
            n = n->firstChild();
            continue;
        }
        while (!n->next() && !open.empty()) {
            n = open.back();
            open.pop_back();
        }
        n = n->next();
    }
    deleteChain(first);
    return problem;
}

// Files larger than this are swept over a sample of lengths and header octets.
constexpr qint64 FullSweepLimit = 8192;
constexpr int SampleCount = 160;

QStringList wellFormedFiles()
{
    return QDir(TreeListing::corpusDir() + QStringLiteral("/expected"))
        .entryList({ QStringLiteral("*.tsv") }, QDir::Files, QDir::Name);
}

QString inputPath(const QString &tsvName)
{
    return TreeListing::corpusDir() + QStringLiteral("/files/") + tsvName.chopped(4);
}

// Reports the first few damaged inputs that broke the rule, and how many did.
class Findings
{
public:
    void note(const QString &damage, const QString &problem)
    {
        if (problem.isEmpty())
            return;
        if (++m_count <= 5)
            m_text += damage + QStringLiteral(": ") + problem + QLatin1Char('\n');
    }
    void add(const Findings &other)
    {
        m_count += other.m_count;
        if (m_text.count(QLatin1Char('\n')) < 5)
            m_text += other.m_text;
    }
    bool isEmpty() const { return m_count == 0; }
    QString text() const { return m_text + QStringLiteral("%1 damaged inputs broke the rule").arg(m_count); }

private:
    QString m_text;
    int m_count = 0;
};

// Runs check(i, findings) for every i below count, spread over a few threads: each damaged
// input is decoded into a tree of its own, and separate trees may be used from separate
// threads.
template<typename Check>
Findings sweep(size_t count, const Check &check)
{
    const size_t threads = qBound<size_t>(1, std::thread::hardware_concurrency(), 4);
    std::vector<Findings> found(threads);
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t]() {
            for (size_t i = t; i < count; i += threads)
                check(i, found[t]);
        });
    }
    Findings all;
    for (size_t t = 0; t < threads; ++t) {
        workers[t].join();
        all.add(found[t]);
    }
    return all;
}

// Compact description of a tree, one line per element in document order:
// "depth class form tag length" with class U/A/C/P, form p/c, length a number or "inf", and
// the error's last word (TAG, LENGTH, VALUE, EOC) when there is one.
QStringList describeTree(const Asn1BerNode *first)
{
    QStringList lines;
    DecoderChecks::Failures failures;
    std::vector<DecoderChecks::Element> elements;
    DecoderChecks::flatten(first, elements, failures);
    for (const DecoderChecks::Element &e : elements) {
        const Asn1BerNode *n = e.node;
        QString line = QStringLiteral("%1 %2 %3 %4 %5")
                           .arg(e.depth)
                           .arg(QLatin1Char("UACP"[quint8(n->tagClass()) >> 6]))
                           .arg(QLatin1Char(n->isCodingComplex() ? 'c' : 'p'))
                           .arg(n->tag())
                           .arg(n->hasDefinedLength() ? QString::number(n->len()) : QStringLiteral("inf"));
        if (!n->isValid())
            line += n->error().startsWith(QLatin1String("No end-of-contents"))
                ? QStringLiteral(" EOC")
                : QLatin1Char(' ') + n->error().section(QLatin1Char(' '), -1);
        lines << line;
    }
    lines << failures.messages();
    return lines;
}

// The property checks of the fuzz target, without the kinds of device that other tests
// cover, so that a row here fails only for its own reason.
DecoderChecks::Options pipelineOptions()
{
    DecoderChecks::Options options;
    options.shortReads = false;
    options.sequentialDevices = false;
    return options;
}

} // namespace

class tst_Malformed : public QObject
{
    Q_OBJECT

private slots:
    void cutAtEveryLength_data();
    void cutAtEveryLength();
    void damagedHeaderOctets_data();
    void damagedHeaderOctets();

    void hugeNumbers_data();
    void hugeNumbers();
    void tenMillionTopLevelElements();
    void deepNestingPipeline_data();
    void deepNestingPipeline();
};

void tst_Malformed::cutAtEveryLength_data()
{
    QTest::addColumn<QString>("tsv");
    const QStringList names = wellFormedFiles();
    QVERIFY(!names.isEmpty());
    for (const QString &name : names)
        QTest::newRow(qPrintable(name.chopped(4)))
            << TreeListing::corpusDir() + QStringLiteral("/expected/") + name;
}

void tst_Malformed::cutAtEveryLength()
{
    QFETCH(QString, tsv);
    const QByteArray file = TreeListing::readFile(inputPath(QFileInfo(tsv).fileName()));
    const std::vector<Listed> listing = readListing(tsv);
    QVERIFY(!file.isEmpty());
    QVERIFY(!listing.empty());
    QVERIFY(listing.back().end <= file.size());

    std::vector<qint64> lengths;
    if (file.size() <= FullSweepLimit) {
        for (qint64 length = 0; length <= file.size(); ++length)
            lengths.push_back(length);
    } else {
        // The first octets (the outer headers) one by one, then evenly spread lengths.
        for (qint64 length = 0; length < 64; ++length)
            lengths.push_back(length);
        for (int i = 0; i <= SampleCount; ++i)
            lengths.push_back(64 + (file.size() - 64) * i / SampleCount);
    }
    const Findings findings = sweep(lengths.size(), [&](size_t i, Findings &found) {
        const qint64 length = lengths[i];
        found.note(QStringLiteral("cut at %1").arg(length), checkDamaged(file.left(int(length)), listing, length));
    });
    QVERIFY2(findings.isEmpty(), qPrintable(findings.text()));
}

void tst_Malformed::damagedHeaderOctets_data()
{
    cutAtEveryLength_data();
}

void tst_Malformed::damagedHeaderOctets()
{
    QFETCH(QString, tsv);
    const QByteArray file = TreeListing::readFile(inputPath(QFileInfo(tsv).fileName()));
    const std::vector<Listed> listing = readListing(tsv);
    QVERIFY(!file.isEmpty());
    QVERIFY(!listing.empty());

    std::vector<qint64> offsets;
    for (const Listed &e : listing) {
        for (qint64 offset = e.offset; offset < e.offset + e.headerLength; ++offset)
            offsets.push_back(offset);
    }
    if (file.size() > FullSweepLimit) {
        std::vector<qint64> sample;
        sample.reserve(SampleCount / 2);
        for (int i = 0; i < SampleCount / 2; ++i)
            sample.push_back(offsets[offsets.size() * size_t(i) / size_t(SampleCount / 2)]);
        offsets.swap(sample);
    }
    const Findings findings = sweep(offsets.size(), [&](size_t i, Findings &found) {
        const qint64 offset = offsets[i];
        const char values[] = { '\x00', '\x80', '\xFF' };
        QByteArray damaged = file;
        for (char value : values) {
            if (file.at(int(offset)) == value)
                continue;
            damaged[int(offset)] = value;
            found.note(QStringLiteral("octet %1 set to %2").arg(offset).arg(quint8(value), 2, 16, QLatin1Char('0')),
                       checkDamaged(damaged, listing, offset));
        }
    });
    QVERIFY2(findings.isEmpty(), qPrintable(findings.text()));
}

// Lengths and tag numbers at the top of their 32-bit range. A length is compared with the
// octets left before anything is allocated, so 2^32 - 1 over a few octets fails with
// "Unexpected EOF parsing VALUE" for a primitive element and is simply cut short for a
// constructed one; a tag number of 2^32 - 1 is an ordinary tag number.
void tst_Malformed::hugeNumbers_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("display"); // of the first element
    QTest::addColumn<QByteArray>("output"); // serializeAllTree() of the decoded tree

    const auto hex = [](const char *text) { return QByteArray::fromHex(text); };
    QTest::newRow("primitive-length-2^32-1")
        << hex("0484ffffffff4142") << QStringList{ "0 U p 4 0 VALUE" }
        << QStringLiteral("[[Unexpected EOF parsing VALUE]]") << hex("0400");
    // The contents octets stay unread: the enclosing level decodes 41 42 next.
    QTest::newRow("nested-primitive-length-2^32-1")
        << hex("30080484ffffffff4142") << QStringList{ "0 U c 16 2", "1 U p 4 0 VALUE", "0 A p 1 0 VALUE" }
        << QStringLiteral("UNIVERSAL [16]") << hex("300204004100");
    QTest::newRow("constructed-length-2^32-1")
        << hex("3084ffffffff020105") << QStringList{ "0 U c 16 3", "1 U p 2 1" }
        << QStringLiteral("UNIVERSAL [16]") << hex("3003020105");
    QTest::newRow("indefinite-inside-length-2^32-1")
        << hex("3084ffffffff3080020105")
        << QStringList{ "0 U c 16 9", "1 U c 16 inf", "2 U p 2 1", "2 U p 0 inf EOC" }
        << QStringLiteral("UNIVERSAL [16]") << hex("3009308002010500800000");
    // Only the last four of more than four length octets count: 2^32 + 1 reads as 1.
    QTest::newRow("length-above-32-bits")
        << hex("04850100000001" "41") << QStringList{ "0 U p 4 1" } << QStringLiteral("UNIVERSAL [4]")
        << hex("040141");
    QTest::newRow("tag-2^32-1")
        << hex("9f8fffffff7f00") << QStringList{ "0 C p 4294967295 0" }
        << QStringLiteral("CONTEXT [4294967295]") << hex("9f8fffffff7f00");
    // Six groups of seven bits: the tag number wraps to 2^32 - 1 again. The child's value is
    // cut short, which ends the indefinite-length contents; the two octets left over are a
    // top-level 00 00.
    QTest::newRow("tag-2^32-1-constructed-indefinite")
        << hex("ff8fffffff7f80" "dfffffffffff7f820100" "0000")
        << QStringList{ "0 P c 4294967295 inf", "1 P p 4294967295 0 VALUE", "0 U p 0 0" }
        << QStringLiteral("PRIVATE [4294967295]") << hex("ff8fffffff7f80" "df8fffffff7f00" "0000" "0000");
    QTest::newRow("tag-2^32-1-long-value")
        << hex("5f8fffffff7f820100") + QByteArray(256, 'v') << QStringList{ "0 A p 4294967295 256" }
        << QStringLiteral("APPLICATION [4294967295]") << hex("5f8fffffff7f820100") + QByteArray(256, 'v');
    // Tag numbers wrap at 32 bits: 2^32 + 5 reads as 5, and leading 0x80 groups add nothing.
    QTest::newRow("tag-above-32-bits")
        << hex("9f908080800500") << QStringList{ "0 C p 5 0" } << QStringLiteral("CONTEXT [5]") << hex("8500");
    QTest::newRow("tag-with-zero-groups")
        << hex("1f80808080808080808f7f00") << QStringList{ "0 U p 2047 0" }
        << QStringLiteral("UNIVERSAL [2047]") << hex("1f8f7f00");
    QTest::newRow("tag-2^32-1-cut")
        << hex("9f8fffffff") << QStringList{ "0 C p 0 inf TAG" }
        << QStringLiteral("[[Unexpected EOF parsing TAG]]") << hex("8080");
    QTest::newRow("length-2^32-1-cut")
        << hex("0484ffffff") << QStringList{ "0 U p 4 inf LENGTH" }
        << QStringLiteral("[[Unexpected EOF parsing LENGTH]]") << hex("0480");
}

void tst_Malformed::hugeNumbers()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, tree);
    QFETCH(QString, display);
    QFETCH(QByteArray, output);

    Asn1BerNode *first = Asn1BerParser(input).parse(nullptr);
    QCOMPARE(describeTree(first), tree);
    {
        Asn1BerModel model(first, nullptr);
        QCOMPARE(model.data(model.index(0, 0, QModelIndex()), Qt::DisplayRole).toString(), display);
        if (first->isValid())
            QCOMPARE(model.data(model.index(0, 0, QModelIndex()), Asn1BerModel::TagRole), QVariant(first->tag()));
    }
    QByteArray written;
    Asn1BerSerializer(first, &written).serializeAllTree();
    deleteChain(first);
    QCOMPARE(written.toHex(), output.toHex());

    QCOMPARE(DecoderChecks::checkInput(input, pipelineOptions()), QStringList());
}

// Ten million top-level elements (05 00 each): decoded, counted by the model, written back
// and deleted, with nothing that grows with the chain but the elements themselves.
void tst_Malformed::tenMillionTopLevelElements()
{
    constexpr int Count = 10000000;
    constexpr int Size = 2 * Count;
    QByteArray input(Size, Qt::Uninitialized);
    for (char *octet = input.data(), *end = octet + Size; octet != end; octet += 2) {
        octet[0] = '\x05';
        octet[1] = '\x00';
    }

    Asn1BerNode *first = Asn1BerParser(input).parse(nullptr);
    int count = 0;
    int unexpected = 0;
    Asn1BerNode *last = nullptr;
    for (Asn1BerNode *n = first; n; n = n->next()) {
        ++count;
        if (!n->isValid() || n->tag() != 5 || n->isCodingComplex() || !n->hasDefinedLength() || n->len() != 0
            || n->tagClass() != 0)
            ++unexpected;
        last = n;
    }
    QCOMPARE(count, Count);
    QCOMPARE(unexpected, 0);
    {
        Asn1BerModel model(first, nullptr);
        QCOMPARE(model.rowCount(QModelIndex()), Count);
        const QModelIndex lastRow = model.index(Count - 1, 0, QModelIndex());
        QCOMPARE(lastRow.internalPointer(), static_cast<void *>(last));
        QVERIFY(!model.parent(lastRow).isValid());
        QCOMPARE(model.rowCount(lastRow), 0);
        QVERIFY(!model.index(Count, 0, QModelIndex()).isValid());
        const QModelIndex middle = model.index(Count / 2, 0, QModelIndex());
        QCOMPARE(middle.row(), Count / 2);
        QCOMPARE(model.data(middle, Qt::DisplayRole).toString(), QStringLiteral("UNIVERSAL [5]"));
    }
    QByteArray written;
    Asn1BerSerializer(last, &written).serializeAllTree(); // from the last element: first() walks back
    QCOMPARE(written.size(), input.size());
    QVERIFY(written == input);
    deleteChain(first);
}

void tst_Malformed::deepNestingPipeline_data()
{
    QTest::addColumn<bool>("definite");
    QTest::newRow("definite") << true;
    QTest::newRow("indefinite") << false;
}

// A NULL inside a million nested SEQUENCEs, in the shortest definite forms or all indefinite
// with their end-of-contents octets: decoded, walked down through the model, written back
// octet for octet from the innermost element, and deleted, all without recursion.
void tst_Malformed::deepNestingPipeline()
{
    QFETCH(bool, definite);
    constexpr int Depth = 1000000;
    const QByteArray input = definite
        ? TestInputs::definiteNesting(Depth)
        : TestInputs::indefiniteNesting(Depth, QByteArray("\x05\x00", 2));

    Asn1BerNode *first = Asn1BerParser(input).parse(nullptr);
    QVERIFY(first);
    QVERIFY(!first->hasNext());
    QCOMPARE(quint64(first->rawSize()), quint64(input.size()));
    Asn1BerNode *innermost = first;
    {
        Asn1BerModel model(first, nullptr);
        QModelIndex index = model.index(0, 0, QModelIndex());
        QModelIndex parent;
        int depth = 0;
        bool consistent = true;
        while (index.isValid() && model.rowCount(index) > 0) {
            auto *node = static_cast<Asn1BerNode *>(index.internalPointer());
            consistent = consistent && node == innermost && node->isValid() && node->hasDefinedLength() == definite;
            innermost = innermost->firstChild();
            parent = index;
            index = model.index(0, 0, index);
            ++depth;
        }
        QVERIFY(consistent);
        QCOMPARE(depth, Depth);
        QCOMPARE(index.internalPointer(), static_cast<void *>(innermost));
        QCOMPARE(model.data(index, Qt::DisplayRole).toString(), QStringLiteral("UNIVERSAL [5]"));
        QCOMPARE(model.parent(index).internalPointer(), parent.internalPointer());
        QCOMPARE(model.parent(index).row(), 0);
        const QVariant length = model.data(model.index(0, 0, QModelIndex()), Asn1BerModel::LengthRole);
        QCOMPARE(length, definite ? QVariant(first->len()) : QVariant());
    }
    QCOMPARE(innermost->first(), first);
    QCOMPARE(first->last(), innermost);

    QByteArray written;
    Asn1BerSerializer(innermost, &written).serializeAllTree();
    QVERIFY(written == input);
    deleteChain(first);
}

QTEST_GUILESS_MAIN(tst_Malformed)
#include "tst_malformed.moc"
