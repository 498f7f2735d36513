// SPDX-License-Identifier: MIT
//
// The streaming reader: its tokens for each element (offset, header size, depth, class, tag,
// length form), the end of constructed elements, the conformance flags (long tag and length
// forms, children running past their parent), the four failures at Asn1BerParser's places,
// contents read whole, in chunks or skipped, and inputs far deeper and larger than a tree
// would hold. It must find exactly what Asn1BerParser finds: the corpus listings (which carry
// offsets and header sizes) and a comparison with the tree on every table input check that.
//
// The tables run over a byte array, a QBuffer, a QFile and two sequential devices: one that
// hands over its octets a few at a time and sometimes has none ready until waited for, and
// one that hands over as many as asked for (a pipe with a writer ahead of the reader).

#include "Asn1BerNode.h"
#include "Asn1BerParser.h"
#include "Asn1BerReader.h"
#include "Devices.h"
#include "Inputs.h"
#include "TreeListing.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

#include <cstring>
#include <memory>

namespace {

enum Source { ByteArray, Buffer, File, Trickle, Stream };

bool isSequential(Source source)
{
    return source == Trickle || source == Stream;
}

// Holds whatever device a source needs for the lifetime of one reader.
struct Input
{
    // chunk: the most a Stream read hands over (0: as many as asked for).
    explicit Input(Source source, const QByteArray &data, qint64 chunk = 0)
    {
        switch (source) {
        case ByteArray:
            reader.reset(new Asn1BerReader(data));
            return;
        case Buffer:
            device.reset(new QBuffer);
            static_cast<QBuffer *>(device.get())->setData(data);
            device->open(QIODevice::ReadOnly);
            break;
        case File: {
            auto *file = new QTemporaryFile;
            device.reset(file);
            if (!file->open() || file->write(data) != data.size() || !file->seek(0))
                qFatal("cannot write a temporary file");
            break;
        }
        case Trickle:
            // A few octets per read, and now and then none until waited for.
            device.reset(new TrickleDevice(data, 7, true));
            device->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
            break;
        case Stream:
            device.reset(chunk > 0 ? new ChunkedDevice(data, chunk) : new ChunkedDevice(data));
            break;
        }
        reader.reset(new Asn1BerReader(device.get()));
    }
    std::unique_ptr<QIODevice> device;
    std::unique_ptr<Asn1BerReader> reader;
};

QByteArray errorName(const QString &text)
{
    if (text == QLatin1String("Unexpected EOF parsing TAG"))
        return "TAG";
    if (text == QLatin1String("Unexpected EOF parsing LENGTH"))
        return "LENGTH";
    if (text == QLatin1String("Unexpected EOF parsing VALUE"))
        return "VALUE";
    if (text
        == QLatin1String("No end-of-contents octet inside unknown length node, found EOF instead"))
        return "EOC";
    return "?" + text.toLatin1();
}

// The tokens as one line, for instance "S0@0+2 U16c 3 | S1@2+2 U2 1 = 05 | E0@0-5":
//   S<depth>@<offset>+<header size> <class><tag>[c] <length or inf> [flags] [= contents]
//   E<depth>@<offset>-<end offset> [flags]        X<depth>@<offset> <error>
// with flags lt (long tag form), ll (long length form), wt (tag number wrapped at 32 bits),
// wl (length wrapped at 32 bits), x (runs past its parent) and t (ended before its length
// said); an Error token shows the first four, which it keeps from the header read. A
// StartElement or Error whose endOffset() breaks its rule (offset, header size and length
// added for a definite length, else -1) gets " end?".
// Contents are read in chunks of chunk octets (0: skipped by the next readNext()).
QByteArray events(Asn1BerReader &r, int chunk = 1)
{
    static const char classes[] = { 'U', 'A', 'C', 'P' };
    QByteArrayList out;
    int guard = 0;
    while (r.readNext() != Asn1BerReader::EndOfInput && ++guard < 10000) {
        QByteArray line;
        const QByteArray at = QByteArray::number(r.depth()) + '@' + QByteArray::number(r.offset());
        switch (r.token()) {
        case Asn1BerReader::StartElement:
            line = 'S' + at + '+' + QByteArray::number(r.headerSize()) + ' '
                + classes[r.tagClass() >> 6] + QByteArray::number(r.tag())
                + (r.isConstructed() ? "c " : " ")
                + (r.hasDefiniteLength() ? QByteArray::number(r.length()) : "inf");
            break;
        case Asn1BerReader::EndElement:
            line = 'E' + at + '-' + QByteArray::number(r.endOffset());
            break;
        case Asn1BerReader::Error:
            line = 'X' + at + ' ' + errorName(r.errorString());
            break;
        default:
            line = "?";
        }
        if (r.hasLongTagForm())
            line += " lt";
        if (r.hasLongLengthForm())
            line += " ll";
        if (r.hasWrappedTag())
            line += " wt";
        if (r.hasWrappedLength())
            line += " wl";
        if (r.token() != Asn1BerReader::EndElement
            && r.endOffset()
                != (r.token() == Asn1BerReader::StartElement && r.hasDefiniteLength()
                        ? r.offset() + r.headerSize() + r.length()
                        : -1))
            line += " end?";
        if (r.token() != Asn1BerReader::Error) {
            if (r.exceedsParent())
                line += " x";
            if (r.isTruncated())
                line += " t";
        }
        if (r.token() == Asn1BerReader::StartElement && !r.isConstructed() && chunk > 0
            && r.length() > 0) {
            QByteArray contents;
            for (QByteArray part; !(part = r.readContents(chunk)).isEmpty();)
                contents += part;
            line += " = " + contents.toHex();
        }
        out << line;
    }
    return out.join(" | ");
}

// The tree parser's elements in document order as "depth class tag c? length|inf|error",
// and the reader's StartElement and Error tokens in the same form: both must agree.
QByteArrayList treeElements(const QByteArray &data)
{
    QByteArrayList out;
    Asn1BerNode *first = Asn1BerParser(data).parse(nullptr);
    QList<Asn1BerNode *> ancestors;
    for (Asn1BerNode *n = first; n;) {
        QByteArray line = QByteArray::number(ancestors.size()) + ' '
            + QByteArray::number(quint8(n->tagClass())) + ' ' + QByteArray::number(n->tag())
            + (n->isCodingComplex() ? "c " : " ");
        // A tree keeps no declared length for constructed elements, only the length form.
        if (!n->isValid())
            line += errorName(n->error());
        else if (n->isCodingComplex())
            line += n->hasDefinedLength() ? "def" : "inf";
        else
            line += QByteArray::number(n->val().size()) + ' ' + n->val().toHex();
        out << line;
        if (n->firstChild()) {
            ancestors << n;
            n = n->firstChild();
            continue;
        }
        while (!n->next() && !ancestors.isEmpty())
            n = ancestors.takeLast();
        n = n->next();
    }
    while (first) {
        Asn1BerNode *next = first->next();
        delete first;
        first = next;
    }
    return out;
}

QByteArrayList readerElements(Asn1BerReader &r)
{
    QByteArrayList out;
    while (r.readNext() != Asn1BerReader::EndOfInput) {
        if (r.token() == Asn1BerReader::EndElement)
            continue;
        QByteArray line = QByteArray::number(r.depth()) + ' ' + QByteArray::number(r.tagClass())
            + ' ' + QByteArray::number(r.tag()) + (r.isConstructed() ? "c " : " ");
        if (r.token() == Asn1BerReader::Error)
            line += errorName(r.errorString());
        else if (r.isConstructed())
            line += r.hasDefiniteLength() ? "def" : "inf";
        else
            line += QByteArray::number(r.length()) + ' ' + r.readContents().toHex();
        out << line;
    }
    return out;
}

} // namespace

Q_DECLARE_METATYPE(Source)

class tst_Asn1BerReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void tokens_data();
    void tokens();
    void containedRecovery_data();
    void containedRecovery();
    void agreesWithTree_data();
    void agreesWithTree();
    void contents();
    void contentsInPlace();
    void contentsInPlaceAtBlockEnd_data();
    void contentsInPlaceAtBlockEnd();
    void contentsInPlaceThroughAtEnd();
    void restart();
    void corpus_data();
    void corpus();
    void deepNesting();
    void hugeContentsSkipped();
    void startsAtDevicePosition();
};

void tst_Asn1BerReader::initTestCase_data()
{
    QTest::addColumn<Source>("source");
    QTest::newRow("bytearray") << ByteArray;
    QTest::newRow("buffer") << Buffer;
    QTest::newRow("file") << File;
    QTest::newRow("trickle") << Trickle;
    QTest::newRow("stream") << Stream;
}

void tst_Asn1BerReader::tokens_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    // Where a sequential device tells a missing value only by ending inside it.
    QTest::addColumn<QByteArray>("sequential");

    auto row = [](const char *name, const char *hex, const char *expected,
                  const char *sequential = nullptr) {
        QTest::newRow(name) << QByteArray::fromHex(hex) << QByteArray(expected)
                            << QByteArray(sequential ? sequential : expected);
    };
    row("empty", "", "");
    row("primitive", "020105", "S0@0+2 U2 1 = 05");
    row("empty-contents", "0500", "S0@0+2 U5 0");
    row("sequence", "3006020105020106",
        "S0@0+2 U16c 6 | S1@2+2 U2 1 = 05 | S1@5+2 U2 1 = 06 | E0@0-8");
    row("several-top-level", "0101ff0500", "S0@0+2 U1 1 = ff | S0@3+2 U5 0");
    row("classes", "4100" "8100" "c100" "a000",
        "S0@0+2 A1 0 | S0@2+2 C1 0 | S0@4+2 P1 0 | S0@6+2 C0c 0 | E0@6-8");
    row("high-tag", "9f8148 00", "S0@0+4 C200 0");
    row("high-tag-small-number", "9f1e00", "S0@0+3 C30 0 lt");
    row("high-tag-below-31", "1f0500", "S0@0+3 U5 0 lt");
    row("high-tag-leading-0x80", "9f800100", "S0@0+4 C1 0 lt");
    row("long-length", "04820100" + QByteArray(256 * 2, '0'),
        "S0@0+4 U4 256 = " + QByteArray(512, '0'));
    row("long-length-small", "048103616263", "S0@0+3 U4 3 ll = 616263");
    row("long-length-leading-zero", "0482000161", "S0@0+4 U4 1 ll = 61");
    // Tag numbers and lengths beyond 32 bits keep their low 32 bits, as in the tree, and say
    // so; leading zero groups and octets do not wrap. Each row also comes after a first
    // element ("-ahead"), where the reader decodes it ahead instead of on its own.
    const auto wrapRow = [](const char *name, const char *hex, const char *expected,
                            const char *sequential = nullptr) {
        QTest::newRow(name) << QByteArray::fromHex(hex) << QByteArray(expected)
                            << QByteArray(sequential ? sequential : expected);
        // The same two octets further: every offset and end offset moves on by 2.
        const auto moved = [](const char *tokens) {
            QString out = QString::fromLatin1(tokens);
            const QRegularExpression offset(QStringLiteral("([@-])([0-9]+)"));
            for (auto m = offset.match(out); m.hasMatch();
                 m = offset.match(out, m.capturedStart() + 1)) {
                out.replace(m.capturedStart(2), m.capturedLength(2),
                            QString::number(m.captured(2).toInt() + 2));
            }
            return QByteArray("S0@0+2 U5 0 | ") + out.toLatin1();
        };
        QTest::newRow((QByteArray(name) + "-ahead").constData())
            << QByteArray::fromHex(QByteArray("0500") + hex) << moved(expected)
            << moved(sequential ? sequential : expected);
    };
    // 2^32 + 2^7 and 2^33 + 5: five groups with bits above the low 32.
    wrapRow("tag-wrapped", "9f908080810000", "S0@0+7 C128 0 wt");
    wrapRow("tag-wrapped-small", "9fa08080800500", "S0@0+7 C5 0 wt");
    wrapRow("tag-wrapped-constructed", "bfa080808005800000", "S0@0+7 C5c inf wt | E0@0-9 wt");
    // 0xFFFFFFFF in five groups, and after five leading 0x80 groups.
    wrapRow("tag-32-bits", "9f8fffffff7f00", "S0@0+7 C4294967295 0");
    wrapRow("tag-leading-0x80-not-wrapped", "9f80808080808fffffff7f00",
            "S0@0+12 C4294967295 0 lt");
    // The tag number is read whole before the length octets fail: the Error says it wrapped.
    wrapRow("tag-wrapped-length-missing", "9fa080808005", "X0@0 LENGTH wt");
    wrapRow("tag-wrapped-length-cut", "9fa0808080058501000000", "X0@0 LENGTH wt");
    // 2^32 + 5, in five octets (its shortest form).
    wrapRow("length-wrapped", "04850100000005616263646505000500",
            "S0@0+7 U4 5 wl = 6162636465 | S0@12+2 U5 0 | S0@14+2 U5 0");
    wrapRow("length-wrapped-in-sequence", "3009048501000000026162020107",
            "S0@0+2 U16c 9 | S1@2+7 U4 2 wl = 6162 | E0@0-11 | S0@11+2 U2 1 = 07");
    wrapRow("length-leading-zeros-not-wrapped", "04880000000000000005616263646505000500",
            "S0@0+10 U4 5 ll = 6162636465 | S0@15+2 U5 0 | S0@17+2 U5 0");
    wrapRow("length-32-bits", "0484ffffffff61", "X0@0 VALUE",
            "S0@0+6 U4 4294967295 = 61 | X0@0 VALUE");
    row("indefinite", "30800201050000", "S0@0+2 U16c inf | S1@2+2 U2 1 = 05 | E0@0-7");
    row("indefinite-nested", "3080308000000000",
        "S0@0+2 U16c inf | S1@2+2 U16c inf | E1@2-6 | E0@0-8");
    row("eoc-long-forms", "30801f008100", "S0@0+2 U16c inf | E0@0-6");
    row("eoc-at-top-level", "0000", "S0@0+2 U0 0");
    row("child-past-parent", "30020403616263020107",
        "S0@0+2 U16c 2 | S1@2+2 U4 3 x = 616263 | E0@0-4 | S0@7+2 U2 1 = 07");
    row("indefinite-past-parent", "30033080000000",
        "S0@0+2 U16c 3 | S1@2+2 U16c inf | E1@2-6 x | E0@0-5 | X0@6 LENGTH");
    // The definite-length element around ends first: no end-of-contents octets came.
    row("indefinite-ended-by-parent", "30053080020101",
        "S0@0+2 U16c 5 | S1@2+2 U16c inf | S2@4+2 U2 1 = 01 | E1@2-7 t | E0@0-7");
    row("indefinite-ended-by-parent-nested", "300730803080020101",
        "S0@0+2 U16c 7 | S1@2+2 U16c inf | S2@4+2 U16c inf | S3@6+2 U2 1 = 01 | E2@4-9 t"
        " | E1@2-9 t | E0@0-9");
    // Failures, each ending its level; the enclosing levels go on from where it stopped.
    row("tag-missing-subsequent", "1f", "X0@0 TAG");
    row("tag-missing-in-sequence", "30011f", "S0@0+2 U16c 1 | X1@2 TAG | E0@0-3");
    row("length-missing", "02", "X0@0 LENGTH");
    row("long-length-missing", "0282 01", "X0@0 LENGTH");
    // A failure at the top level ends the input, as in the tree.
    row("value-beyond-input", "040561", "X0@0 VALUE", "S0@0+2 U4 5 = 61 | X0@0 VALUE");
    row("value-beyond-input-nested", "3003040561" "0500",
        "S0@0+2 U16c 3 | X1@2 VALUE | E0@0-5 t | S0@4+2 A1c 5 | X1@6 LENGTH | E0@4-11 t",
        "S0@0+2 U16c 3 | S1@2+2 U4 5 x = 610500 | X1@2 VALUE | E0@0-5");
    row("primitive-indefinite", "0480616200000500", "X0@0 VALUE");
    row("constructed-past-input", "3005020105", "S0@0+2 U16c 5 | S1@2+2 U2 1 = 05 | E0@0-7 t");
    row("no-end-of-contents", "3080020105",
        "S0@0+2 U16c inf | S1@2+2 U2 1 = 05 | X1@5 EOC | E0@0-5 t");
    row("no-end-of-contents-nested", "30803080",
        "S0@0+2 U16c inf | S1@2+2 U16c inf | X2@4 EOC | E1@2-4 t | X1@4 EOC | E0@0-4 t");
}

void tst_Asn1BerReader::tokens()
{
    QFETCH_GLOBAL(Source, source);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, sequential);

    // The same tokens whether contents are read in chunks of 1 or 5 octets.
    for (int chunk : { 1, 5 }) {
        Input in(source, input);
        QCOMPARE(events(*in.reader, chunk), isSequential(source) ? sequential : expected);
        QCOMPARE(in.reader->readNext(), Asn1BerReader::EndOfInput);
        QCOMPARE(in.reader->token(), Asn1BerReader::EndOfInput);
        QCOMPARE(in.reader->endOffset(), -1);
    }
    // Contents left unread are skipped: the same tokens without them.
    Input in(source, input);
    const QString withContents =
        QString::fromLatin1(isSequential(source) ? sequential : expected);
    QCOMPARE(QString::fromLatin1(events(*in.reader, 0)),
             QString(withContents).remove(QRegularExpression(QStringLiteral(" = [0-9a-f]*"))));
}

// Contained recovery: what a sequential device gives for contents past the end of the
// input, from every device, and a primitive element in the indefinite form takes the rest
// of the definite-length element around it.
void tst_Asn1BerReader::containedRecovery_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    const auto row = [](const char *name, const char *hex, const char *expected) {
        QTest::newRow(name) << QByteArray::fromHex(hex) << QByteArray(expected);
    };
    row("value-beyond-input", "040561", "S0@0+2 U4 5 = 61 | X0@0 VALUE");
    row("value-beyond-input-nested", "3003040561" "0500",
        "S0@0+2 U16c 3 | S1@2+2 U4 5 x = 610500 | X1@2 VALUE | E0@0-5");
    row("value-beyond-input-in-cut-parent", "300a0408414243",
        "S0@0+2 U16c 10 | S1@2+2 U4 8 = 414243 | X1@2 VALUE | E0@0-12 t");
    row("length-32-bits", "0484ffffffff61", "S0@0+6 U4 4294967295 = 61 | X0@0 VALUE");
    row("primitive-indefinite-top-level", "0480616200000500", "X0@0 VALUE");
    row("primitive-indefinite-in-definite", "300604806162000005000500",
        "S0@0+2 U16c 6 | X1@2 VALUE | E0@0-8 | S0@8+2 U5 0 | S0@10+2 U5 0");
    row("primitive-indefinite-in-indefinite", "300830800480610000000500",
        "S0@0+2 U16c 8 | S1@2+2 U16c inf | X2@4 VALUE | E1@2-10 t | E0@0-10 | S0@10+2 U5 0");
    // What needs no recovery is read as ever.
    row("sound", "3006020105020106",
        "S0@0+2 U16c 6 | S1@2+2 U2 1 = 05 | S1@5+2 U2 1 = 06 | E0@0-8");
    row("child-past-parent", "30020403616263020107",
        "S0@0+2 U16c 2 | S1@2+2 U4 3 x = 616263 | E0@0-4 | S0@7+2 U2 1 = 07");
}

void tst_Asn1BerReader::containedRecovery()
{
    QFETCH_GLOBAL(Source, source);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);

    for (int chunk : { 1, 5 }) {
        Input in(source, input);
        in.reader->setRecovery(Asn1BerReader::Recovery::Contained);
        QCOMPARE(events(*in.reader, chunk), expected);
        QCOMPARE(in.reader->readNext(), Asn1BerReader::EndOfInput);
    }
    Input in(source, input);
    in.reader->setRecovery(Asn1BerReader::Recovery::Contained);
    QCOMPARE(QString::fromLatin1(events(*in.reader, 0)),
             QString::fromLatin1(expected).remove(QRegularExpression(QStringLiteral(" = [0-9a-f]*"))));
    // A restart keeps the recovery.
    in.reader->setData(input);
    QCOMPARE(in.reader->recovery(), Asn1BerReader::Recovery::Contained);
    QCOMPARE(events(*in.reader, 5), expected);
}

void tst_Asn1BerReader::agreesWithTree_data()
{
    QTest::addColumn<QByteArray>("input");
    const char *const rows[] = {
        "3006020105020106", "30800201050000", "30020403616263020107", "3003040561" "0500",
        "0480616200000500", "30803080", "30011f020105", "3080a0800402616200000000",
        "2480040161040162000004000500", "3003308000", "a0033080000000", "0282",
        "308030800000", "308002010500008001ff", "9f1f00", "3081",
        // Tag numbers and lengths beyond 32 bits.
        "9fa08080800500", "3009048501000000026162020107", "04850100000005616263646505000500",
        "bfa0808080058000000500", "9fa080808005", "3080048501000000000000",
    };
    for (const char *hex : rows)
        QTest::newRow(hex) << QByteArray::fromHex(hex);
}

void tst_Asn1BerReader::agreesWithTree()
{
    QFETCH_GLOBAL(Source, source);
    QFETCH(QByteArray, input);
    if (isSequential(source))
        QSKIP("a sequential device fails a missing value after its header");
    Input in(source, input);
    QCOMPARE(readerElements(*in.reader), treeElements(input));
}

void tst_Asn1BerReader::contents()
{
    QFETCH_GLOBAL(Source, source);
    // Whole, in chunks, then the rest skipped; an empty read at the end of the contents.
    Input in(source, QByteArray::fromHex("0406616263646566" "0500"));
    Asn1BerReader &r = *in.reader;
    QCOMPARE(r.readNext(), Asn1BerReader::StartElement);
    QCOMPARE(r.contentsRemaining(), qint64(6));
    QCOMPARE(r.readContents(2), QByteArray("ab"));
    char two[2];
    QCOMPARE(r.readContents(two, 2), qint64(2));
    QCOMPARE(QByteArray(two, 2), QByteArray("cd"));
    QCOMPARE(r.contentsRemaining(), qint64(2));
    QVERIFY(r.skipContents());
    QCOMPARE(r.contentsRemaining(), qint64(0));
    QCOMPARE(r.readContents(), QByteArray());
    QCOMPARE(r.position(), qint64(8));
    QCOMPARE(r.readNext(), Asn1BerReader::StartElement);
    QCOMPARE(r.offset(), qint64(8));
    QCOMPARE(r.readContents(), QByteArray());
    QCOMPARE(r.readNext(), Asn1BerReader::EndOfInput);

    // A sequential input's length is only a claim: 4 GiB claimed, one octet there. The
    // whole-contents read must not size its array by the claim.
    if (isSequential(source)) {
        Input claim(source, QByteArray::fromHex("0484ffffffff00"));
        QCOMPARE(claim.reader->readNext(), Asn1BerReader::StartElement);
        QCOMPARE(claim.reader->readContents(), QByteArray(1, '\0'));
        QCOMPARE(claim.reader->readNext(), Asn1BerReader::Error);
        QCOMPARE(claim.reader->errorString(), QStringLiteral("Unexpected EOF parsing VALUE"));
    }

    // A constructed element has no contents of its own to read.
    Input seq(source, QByteArray::fromHex("3003020105"));
    QCOMPARE(seq.reader->readNext(), Asn1BerReader::StartElement);
    QCOMPARE(seq.reader->contentsRemaining(), qint64(0));
    QCOMPARE(seq.reader->readContents(), QByteArray());
    QCOMPARE(seq.reader->readNext(), Asn1BerReader::StartElement);
    QCOMPARE(seq.reader->readContents(), QByteArray::fromHex("05"));
}

// takeContents() hands out the contents where the reader holds them whole, or nothing; the
// contents are read either way, and the tokens go on alike.
void tst_Asn1BerReader::contentsInPlace()
{
    QFETCH_GLOBAL(Source, source);
    const QByteArray input = QByteArray::fromHex("3009" "0403616263" "0400" "0201ff");
    Input in(source, input);
    Asn1BerReader &r = *in.reader;
    QCOMPARE(r.readNext(), Asn1BerReader::StartElement);
    qint64 size = -1;
    QCOMPARE(r.takeContents(&size), nullptr); // a constructed element has none
    QCOMPARE(size, qint64(0));
    QByteArrayList contents;
    while (r.readNext() == Asn1BerReader::StartElement) {
        const char *at = r.takeContents(&size);
        QByteArray got = at ? QByteArray(at, int(size)) : r.readContents();
        if (source == ByteArray || source == Buffer)
            QVERIFY(at); // a whole input in memory
        QCOMPARE(r.contentsRemaining(), qint64(0));
        QCOMPARE(r.takeContents(&size) != nullptr && size == 0, true);
        contents << got.toHex();
    }
    QCOMPARE(contents.join(' '), QByteArray("616263  ff"));
    QCOMPARE(r.token(), Asn1BerReader::EndElement);
    QCOMPARE(r.readNext(), Asn1BerReader::EndOfInput);
}

namespace {
// The reader's block for a device (Asn1BerInput.cpp): what it reads at once.
constexpr int BlockSize = 256 * 1024;

// An OCTET STRING of 'A's whose encoding takes size octets, with a four-octet length.
QByteArray octetString(int size)
{
    const int contents = size - 5;
    return QByteArray::fromHex("0483") + char(contents >> 16) + char(contents >> 8)
        + char(contents) + QByteArray(contents, 'A');
}
} // namespace

void tst_Asn1BerReader::contentsInPlaceAtBlockEnd_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("skip"); // tokens before the one whose contents are taken
    QTest::addColumn<bool>("atEnd");
    QTest::addColumn<QByteArray>("rest"); // the tokens after it

    // Enough after it that a block read over the first would change the contents taken.
    const QByteArray after = QByteArray::fromHex("048203e8") + QByteArray(1000, 'B');
    const QByteArray afterTokens = "S0@262144+4 U4 1000";
    // The first token, read on its own, fills the first block with its contents exactly.
    QTest::newRow("first-token") << octetString(BlockSize) + after << 0 << false << afterTokens;
    QTest::newRow("first-token-at-end") << octetString(BlockSize) << 0 << true << QByteArray();
    // Decoded ahead after a first element, the last of its run.
    QTest::newRow("ahead") << QByteArray::fromHex("020105") + octetString(BlockSize - 3) + after
                           << 1 << false << afterTokens;
    QTest::newRow("ahead-at-end") << QByteArray::fromHex("020105") + octetString(BlockSize - 3)
                                  << 1 << true << QByteArray();
    // Decoded ahead inside a SEQUENCE, whose EndElement (no octets of its own) follows in
    // the same run.
    const int sequence = BlockSize - 5;
    const QByteArray nested = QByteArray::fromHex("3083") + char(sequence >> 16)
        + char(sequence >> 8) + char(sequence) + QByteArray::fromHex("020105")
        + octetString(sequence - 3);
    QTest::newRow("nested-ahead") << nested + after << 2 << false
                                  << "E0@0-262144 | " + afterTokens;
    QTest::newRow("nested-ahead-at-end") << nested << 2 << true << QByteArray("E0@0-262144");
}

// The contents takeContents() handed out stay as they were through every call but
// readNext(): atEnd() in particular, when they end a block the reader read, with more of the
// input after them, so that seeing whether it goes on reads the next block.
void tst_Asn1BerReader::contentsInPlaceAtBlockEnd()
{
    QFETCH_GLOBAL(Source, source);
    QFETCH(QByteArray, input);
    QFETCH(int, skip);
    QFETCH(bool, atEnd);
    QFETCH(QByteArray, rest);
    if (source == Trickle)
        QSKIP("a few octets per read: such contents are never whole in one read");

    Input in(source, input);
    Asn1BerReader &r = *in.reader;
    for (int i = 0; i <= skip; ++i)
        QCOMPARE(r.readNext(), Asn1BerReader::StartElement);
    QCOMPARE(r.offset() + r.headerSize() + r.length(), qint64(BlockSize));
    qint64 size = -1;
    const char *const at = r.takeContents(&size);
    QVERIFY(at);
    const QByteArray expected = input.mid(BlockSize - int(r.length()), int(r.length()));
    QCOMPARE(size, qint64(expected.size()));
    const auto unchanged = [&] { return std::memcmp(at, expected.constData(), size_t(size)) == 0; };
    QVERIFY(unchanged());

    QCOMPARE(r.atEnd(), atEnd);
    QVERIFY(unchanged());
    QCOMPARE(r.atEnd(), atEnd);
    QCOMPARE(r.position(), qint64(BlockSize));
    QCOMPARE(r.contentsRemaining(), qint64(0));
    QCOMPARE(r.readContents(), QByteArray());
    char octet;
    QCOMPARE(r.readContents(&octet, 1), qint64(0));
    QVERIFY(r.skipContents());
    qint64 again = -1;
    QVERIFY(r.takeContents(&again));
    QCOMPARE(again, qint64(0));
    QCOMPARE(r.atEnd(), atEnd);
    QCOMPARE(r.position(), qint64(BlockSize));
    QVERIFY(unchanged());
    QCOMPARE(r.token(), Asn1BerReader::StartElement);
    QCOMPARE(r.length(), quint32(expected.size()));

    QCOMPARE(events(r, 0), rest);
    QCOMPARE(r.readNext(), Asn1BerReader::EndOfInput);
    QVERIFY(r.atEnd());
    QCOMPARE(r.position(), qint64(input.size()));
}

// Over an input of some blocks, with elements of every size, some nested: at each token the
// contents taken stay through atEnd(), which tells the truth, and position() follows.
void tst_Asn1BerReader::contentsInPlaceThroughAtEnd()
{
    QFETCH_GLOBAL(Source, source);
    QByteArray data;
    quint32 state = 12345;
    const auto next = [&state](quint32 n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    // Mostly small contents, so that many elements end where a read or a block does.
    const int small[] = { 0, 1, 2, 3, 7, 12, 30, 100, 127, 128 };
    const int large[] = { 1000, 4093, 20000, 70000 };
    while (data.size() < 3 * BlockSize) {
        QByteArray element;
        const int count = 1 + int(next(4));
        for (int i = 0; i < count; ++i) {
            const int size = next(8) ? small[next(sizeof small / sizeof *small)]
                                     : large[next(sizeof large / sizeof *large)];
            QByteArray contents(size, char('a' + next(26)));
            for (int k = 0; k < size; k += 97)
                contents[k] = char(next(256));
            element += QByteArray::fromHex("0483") + char(size >> 16) + char(size >> 8)
                + char(size) + contents;
        }
        switch (next(3)) {
        case 0:
            data += element;
            break;
        case 1:
            data += QByteArray::fromHex("3083") + char(element.size() >> 16)
                + char(element.size() >> 8) + char(element.size()) + element;
            break;
        default:
            data += QByteArray::fromHex("3080") + element + QByteArray(2, '\0');
        }
    }

    // A stream's reads come in pieces of these sizes, so that its blocks end anywhere.
    const QList<qint64> chunks = source == Stream ? QList<qint64> { 0, 17, 1000, 4093, 65537 }
                                                  : QList<qint64> { 0 };
    for (const qint64 chunk : chunks) {
        Input in(source, data, chunk);
        Asn1BerReader &r = *in.reader;
        int taken = 0;
        while (r.readNext() != Asn1BerReader::EndOfInput) {
            QVERIFY(r.token() != Asn1BerReader::Error);
            const char *at = nullptr;
            qint64 size = 0;
            qint64 from = r.position();
            if (r.token() == Asn1BerReader::StartElement && !r.isConstructed()) {
                from = r.offset() + r.headerSize();
                at = r.takeContents(&size);
                if (at) {
                    QCOMPARE(size, qint64(r.length()));
                    ++taken;
                } else {
                    QVERIFY(r.skipContents());
                }
                QCOMPARE(r.position(), from + qint64(r.length()));
            }
            const qint64 position = r.position();
            QCOMPARE(r.atEnd(), position == data.size());
            QCOMPARE(r.position(), position);
            QCOMPARE(r.contentsRemaining(), qint64(0));
            if (at)
                QVERIFY(std::memcmp(at, data.constData() + from, size_t(size)) == 0);
        }
        QCOMPARE(r.position(), qint64(data.size()));
        QVERIFY(r.atEnd());
        if (source != Trickle)
            QVERIFY(taken > 0);
    }
}

// setData() and setDevice() start again from the first token, wherever the reader was.
void tst_Asn1BerReader::restart()
{
    QFETCH_GLOBAL(Source, source);
    Input in(source, QByteArray::fromHex("ffff3003020105"));
    Asn1BerReader r(QByteArray::fromHex("30803080"));
    QCOMPARE(r.readNext(), Asn1BerReader::StartElement);
    QCOMPARE(r.readNext(), Asn1BerReader::StartElement);
    QCOMPARE(r.depth(), 1);
    r.setData(QByteArray::fromHex("0500"));
    QCOMPARE(r.token(), Asn1BerReader::NoToken);
    QCOMPARE(events(r), QByteArray("S0@0+2 U5 0"));
    QCOMPARE(r.readNext(), Asn1BerReader::EndOfInput);

    if (in.device && !in.device->isSequential()) {
        QCOMPARE(in.device->read(2), QByteArray::fromHex("ffff"));
        r.setDevice(in.device.get());
    } else {
        r.setData(QByteArray::fromHex("3003020105"));
    }
    QCOMPARE(events(r), QByteArray("S0@0+2 U16c 3 | S1@2+2 U2 1 = 05 | E0@0-5"));
}

void tst_Asn1BerReader::corpus_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("listing");
    const QDir dir(TreeListing::corpusDir() + QStringLiteral("/files"));
    const QStringList names = dir.entryList(QDir::Files, QDir::Name);
    for (const QString &name : names) {
        QString listing = TreeListing::corpusDir() + QStringLiteral("/expected/") + name
            + QStringLiteral(".tsv");
        if (!QFile::exists(listing))
            listing = TreeListing::corpusDir() + QStringLiteral("/expected-errors/") + name
                + QStringLiteral(".tsv");
        QTest::newRow(qPrintable(name)) << name << listing;
    }
}

// Every element of every corpus file at its listed depth, offset and header size; the broken
// files keep their listed prefix, and their damage shows.
void tst_Asn1BerReader::corpus()
{
    QFETCH_GLOBAL(Source, source);
    QFETCH(QString, name);
    QFETCH(QString, listing);
    if (source == Trickle)
        QSKIP("covered by the sequential rows of the other tables; slow here");
    const QByteArray data =
        TreeListing::readFile(TreeListing::corpusDir() + QStringLiteral("/files/") + name);
    QVERIFY(!data.isEmpty());
    QByteArrayList expected = TreeListing::readFile(listing).split('\n');
    const bool broken = listing.contains(QLatin1String("expected-errors"));
    if (broken && isSequential(source))
        QSKIP("a sequential device fails a missing value after its header");
    expected.removeAll(QByteArray());
    if (broken)
        expected.removeFirst();

    static const char classes[] = { 'U', 'A', 'C', 'P' };
    Input in(source, data);
    Asn1BerReader &r = *in.reader;
    QByteArrayList got;
    bool damaged = false; // an error, or an element running past its parent or the input
    // In a sound file, position() and atEnd() follow the tokens and the contents read: half
    // of each element's contents is read here, the rest left to readNext().
    const auto checkPosition = [&](qint64 expected) {
        if (broken)
            return true;
        const bool atEnd = r.atEnd();
        if (r.position() == expected && atEnd == (expected == data.size()))
            return true;
        qWarning("at %lld: position %lld, atEnd %d", expected, r.position(), atEnd);
        return false;
    };
    while (r.readNext() != Asn1BerReader::EndOfInput) {
        if (r.token() == Asn1BerReader::Error || r.exceedsParent() || r.isTruncated())
            damaged = true;
        if (r.token() == Asn1BerReader::EndElement)
            QVERIFY(checkPosition(r.endOffset()));
        if (r.token() != Asn1BerReader::StartElement)
            continue;
        const qint64 contents = r.offset() + r.headerSize();
        QVERIFY(checkPosition(contents));
        if (!r.isConstructed() && r.length() > 1) {
            QCOMPARE(r.readContents(r.length() / 2).size(), int(r.length() / 2));
            QVERIFY(checkPosition(contents + r.length() / 2));
        }
        got << QByteArray::number(r.depth()) + '\t' + QByteArray::number(r.offset()) + '\t'
                + QByteArray::number(r.headerSize()) + '\t' + classes[r.tagClass() >> 6] + '\t'
                + (r.isConstructed() ? '1' : '0') + '\t' + QByteArray::number(r.tag()) + '\t'
                + (r.hasDefiniteLength() ? QByteArray::number(r.length()) : "inf");
    }
    QCOMPARE(damaged, broken);
    if (broken)
        got = got.mid(0, expected.size());
    QCOMPARE(got, expected);
    if (!broken)
        QCOMPARE(r.position(), qint64(data.size()));
}

void tst_Asn1BerReader::deepNesting()
{
    QFETCH_GLOBAL(Source, source);
    if (source == Trickle)
        QSKIP("a few octets per read: too slow for a million levels");
    const int depth = 1000000;
    for (bool definite : { false, true }) {
        const QByteArray data = definite ? TestInputs::fourOctetNesting(depth)
                                         : TestInputs::indefiniteNesting(depth);
        Input in(source, data);
        Asn1BerReader &r = *in.reader;
        qint64 starts = 0, ends = 0;
        int maxDepth = 0;
        while (r.readNext() != Asn1BerReader::EndOfInput) {
            QVERIFY(r.token() != Asn1BerReader::Error);
            if (r.token() == Asn1BerReader::StartElement) {
                ++starts;
                maxDepth = qMax(maxDepth, r.depth());
            } else {
                ++ends;
            }
        }
        QCOMPARE(starts, qint64(depth));
        QCOMPARE(ends, qint64(depth));
        QCOMPARE(maxDepth, depth - 1);
        QCOMPARE(r.position(), qint64(data.size()));
    }
}

// A random-access device claiming 4 GiB of contents: skipped without being read, and the
// element after it found at its 64-bit offset.
void tst_Asn1BerReader::hugeContentsSkipped()
{
    QFETCH_GLOBAL(Source, source);
    if (source != File)
        QSKIP("needs a sparse file");
    QTemporaryFile file;
    QVERIFY(file.open());
    const qint64 contents = qint64(0xFFFFFFF0u);
    QVERIFY(file.write(QByteArray::fromHex("0484fffffff0")) == 6);
    QVERIFY(file.resize(6 + contents));
    QVERIFY(file.seek(6 + contents));
    QVERIFY(file.write(QByteArray::fromHex("020107")) == 3);
    QVERIFY(file.seek(0));

    Asn1BerReader r(&file);
    QCOMPARE(r.readNext(), Asn1BerReader::StartElement);
    QCOMPARE(r.length(), quint32(0xFFFFFFF0u));
    QCOMPARE(r.contentsRemaining(), contents);
    QCOMPARE(r.readContents(4), QByteArray(4, '\0'));
    QCOMPARE(r.readNext(), Asn1BerReader::StartElement);
    QCOMPARE(r.offset(), 6 + contents);
    QCOMPARE(r.readContents(), QByteArray::fromHex("07"));
    QCOMPARE(r.readNext(), Asn1BerReader::EndOfInput);
}

// Offsets count from where the device stood when the reader was made.
void tst_Asn1BerReader::startsAtDevicePosition()
{
    QFETCH_GLOBAL(Source, source);
    if (source != Buffer && source != File)
        QSKIP("random-access devices only");
    Input in(source, QByteArray::fromHex("ffff3003020105"));
    in.device->seek(2);
    Asn1BerReader r(in.device.get());
    QCOMPARE(events(r), QByteArray("S0@0+2 U16c 3 | S1@2+2 U2 1 = 05 | E0@0-5"));
    QCOMPARE(r.position(), qint64(5));
}

QTEST_GUILESS_MAIN(tst_Asn1BerReader)
#include "tst_asn1berreader.moc"
