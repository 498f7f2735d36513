// SPDX-License-Identifier: MIT
//
// The decoder: the reader's acceptance rules for identifier and length octets (ITU-T X.690
// 8.1.2, 8.1.3), end-of-contents recognition (8.1.5), the four failure texts and what each
// leaves behind, bounds of definite and indefinite contents, where the device stands after
// parse(), the progress dialog, and inputs far deeper and larger than usual.
//
// The decoding tables run over every kind of input: the byte-array constructor, a QBuffer,
// a QFile and a sequential device.

#include "Asn1BerNode.h"
#include "Asn1BerParser.h"
#include "Asn1BerSerializer.h"
#include "Chains.h"
#include "Devices.h"
#include "Inputs.h"

#include <QBuffer>
#include <QFile>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTest>

#include <climits>
#include <vector>

namespace {

// Picks the kind of input a test is decoded through. The values travel as plain ints in the global
// "source" column that initTestCase_data() fills; QFETCH_GLOBAL reads them back and decodeVia()
// switches over them. The table-driven tests then compare the decoded tree, flattened to text by
// describe(), and the place where the device was left with the expected columns of their rows. Qt
// Test repeats a test function for each global row, so tests that do not vary with the source skip
// the other rows.
enum Source { ByteArray, Buffer, File, Sequential };

// These texts are compared with error() character for character. A reworded message in the parser
// shows up in describe() as quoted text instead of a short mark, and the tables that expect the
// mark then fail.
const QString ErrorTag = QStringLiteral("Unexpected EOF parsing TAG");
const QString ErrorLength = QStringLiteral("Unexpected EOF parsing LENGTH");
const QString ErrorValue = QStringLiteral("Unexpected EOF parsing VALUE");
const QString ErrorNoEndOfContents =
    QStringLiteral("No end-of-contents octet inside unknown length node, found EOF instead");

// One line per element in document order: "depth class+cons tag d|i", then "=hex" for
// short contents or "#size" for longer ones, then "!TAG", "!LENGTH", "!VALUE" or "!EOC" for
// the four failure texts (anything else verbatim). Broken links are marked in the line.
QStringList describe(const Asn1BerNode *first)
{
    // The class sits in the top two bits of the identifier octet, so shifting by 6 gives the
    // index: 0x00 is U (universal), 0x40 is A (application), 0x80 is C (context-specific) and 0xC0
    // is P (private).
    static const char classes[] = "UACP";
    QStringList lines;
    // The walk keeps its own stack of ancestors instead of recursing or following parent(). Its
    // size is the depth printed in the line, and since the route does not depend on parent(), a
    // wrong parent link is reported rather than followed.
    std::vector<const Asn1BerNode *> ancestors;
    const Asn1BerNode *node = first;
    while (node) {
        QString line = QStringLiteral("%1 %2%3 %4 %5")
                           .arg(ancestors.size())
                           .arg(QLatin1Char(classes[quint8(node->tagClass()) >> 6]))
                           .arg(node->isCodingComplex() ? 1 : 0)
                           .arg(node->tag())
                           .arg(QLatin1Char(node->hasDefinedLength() ? 'd' : 'i'));
        // Up to 8 octets are written as hex and longer contents as their size, so 128 octets give
        // "#128". Empty contents add nothing, which is why a constructed element and an empty
        // primitive both end after "d" or "i".
        const QByteArray value = node->val();
        if (value.size() > 8)
            line += QStringLiteral(" #%1").arg(value.size());
        else if (!value.isEmpty())
            line += QStringLiteral(" =") + QString::fromLatin1(value.toHex());
        if (!node->isValid()) {
            const QString error = node->error();
            if (error == ErrorTag)
                line += QStringLiteral(" !TAG");
            else if (error == ErrorLength)
                line += QStringLiteral(" !LENGTH");
            else if (error == ErrorValue)
                line += QStringLiteral(" !VALUE");
            else if (error == ErrorNoEndOfContents)
                line += QStringLiteral(" !EOC");
            else
                line += QStringLiteral(" !\"") + error + QLatin1Char('"');
        }
        // Elements of the outermost chain are expected to have no parent at all. describe() is
        // therefore meant for top-level chains; a chain hanging under a parent would be marked in
        // its first line.
        if (node->parent() != (ancestors.empty() ? nullptr : ancestors.back()))
            line += QStringLiteral(" <wrong parent>");
        // Checked from the left element of each pair, so the mark appears on the element before
        // the broken back link.
        if (node->next() && node->next()->prev() != node)
            line += QStringLiteral(" <asymmetric siblings>");
        if (node->firstChild() && node->isCodingPrimitive())
            line += QStringLiteral(" <children of a primitive>");
        lines << line;
        // Children come before siblings, which gives document order. The element is pushed first
        // so that the climb below can return to it.
        if (node->firstChild()) {
            ancestors.push_back(node);
            node = node->firstChild();
            continue;
        }
        // After the last child, climb until an element with a next sibling turns up. At the end of
        // the document the stack runs empty on the last top-level element, whose next() is null,
        // and the outer loop ends.
        while (!node->next() && !ancestors.empty()) {
            node = ancestors.back();
            ancestors.pop_back();
        }
        node = node->next();
    }
    return lines;
}

// Gives the expected description of a leftover: decode() uses it to state what a second parse()
// has to find after the first one stopped at a known offset.
QStringList describeBytes(const QByteArray &input)
{
    Asn1BerParser parser(input);
    Asn1BerNode *first = parser.parse(nullptr);
    const QStringList lines = describe(first);
    deleteChain(first);
    return lines;
}

// The outcome of decoding an input through one kind of source.
struct Decoding
{
    // Owned by this struct, like rest; both are null when nothing was decoded. A failing QVERIFY
    // or QCOMPARE returns from the test function at once, and the destructor then still frees the
    // trees.
    Asn1BerNode *first = nullptr;
    // Where the device stands afterwards (octets consumed for the sequential device); -1 for
    // the byte-array constructor, whose buffer stays inside the parser.
    qint64 position = -1;
    // Byte-array constructor only: what a second parse() on the same parser finds, which
    // shows where the first one left its buffer.
    Asn1BerNode *rest = nullptr;
    // Stays false when the source could not be set up or cannot start at the wanted offset. Tests
    // check it first, since an empty first is also the correct result for empty input.
    bool ok = false;

    // Q_DISABLE_COPY declares a copy constructor, which suppresses the implicit default one, so it
    // has to be requested. A copy would delete both chains twice.
    Decoding() = default;
    Q_DISABLE_COPY(Decoding)
    ~Decoding()
    {
        deleteChain(first);
        deleteChain(rest);
    }
};

// Decodes input from offset start through the given source, as a caller would: the device
// open for reading and standing at start.
void decodeVia(int source, const QByteArray &input, int start, Decoding &out)
{
    switch (source) {
    case ByteArray: {
        // This parser holds the array itself, with no device a caller could move forward, so any
        // other start is turned down by leaving ok false.
        if (start != 0)
            return;
        // Both calls have to use the same parser, because the read position lives in its private
        // buffer. For 30 03 02 01 05 02 01 06 the first call takes all 8 octets and rest stays
        // null; after a failed value the second call starts at the octets left behind.
        Asn1BerParser parser(input);
        out.first = parser.parse(nullptr);
        out.rest = parser.parse(nullptr);
        break;
    }
    case Buffer: {
        QBuffer buffer;
        buffer.setData(input);
        if (!buffer.open(QIODevice::ReadOnly) || !buffer.seek(start))
            return;
        Asn1BerParser parser(&buffer);
        out.first = parser.parse(nullptr);
        out.position = buffer.pos();
        break;
    }
    case File: {
        QTemporaryFile temporary;
        // The data is read back through a second file object opened by name, so it has to be
        // flushed out of the first one's write buffer. The temporary object stays in scope until
        // parsing is over because its destructor removes the file.
        if (!temporary.open() || temporary.write(input) != input.size() || !temporary.flush())
            return;
        QFile file(temporary.fileName());
        if (!file.open(QIODevice::ReadOnly) || !file.seek(start))
            return;
        Asn1BerParser parser(&file);
        out.first = parser.parse(nullptr);
        out.position = file.pos();
        break;
    }
    case Sequential: {
        SequentialDevice device(input);
        // A sequential device cannot seek, so the octets before start are read and dropped. They
        // count as consumed, which keeps the resulting position comparable with the absolute
        // offsets of the random-access sources.
        if (!device.open(QIODevice::ReadOnly) || device.read(start).size() != start)
            return;
        Asn1BerParser parser(&device);
        out.first = parser.parse(nullptr);
        out.position = device.consumed();
        break;
    }
    }
    // Reached only through the breaks above, that is, after parse() has run; the early returns for
    // failed set-ups bypass it.
    out.ok = true;
}

// The values a progress dialog takes while the parser decodes device from its start: the
// parser is made over the device at its end, so that a first parse() creates the dialog
// without reading anything; the dialog is then kept from resetting and watched during a
// second parse() from the start. Negative values (which no progress value takes) tell where
// that set-up failed.
QList<int> watchProgress(QIODevice *device, int *maximum = nullptr)
{
    // Declared before the parser, and so destroyed after it: the parser deletes its dialog, and
    // the connection below writes into this list by reference for as long as the progress bar
    // exists.
    QList<int> values;
    // At the end of the device parse() finds no element but still makes the dialog and sets its
    // range from the whole device. This is the one moment to reach the dialog before any progress
    // value has been produced by real input.
    device->seek(device->size());
    Asn1BerParser parser(device);
    parser.enableProgressDialog(true);
    if (Asn1BerNode *nothing = parser.parse(nullptr)) {
        deleteChain(nothing);
        return { -100 };
    }
    QProgressDialog *dialog = parser.progressDialog();
    if (!dialog)
        return { -200 };
    // A QProgressDialog by default resets itself once its value reaches the maximum, and closes on
    // that reset. Either would disturb the values of a run that reads to the end.
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    auto *bar = dialog->findChild<QProgressBar *>();
    if (!bar)
        return { -300 };
    // The inner bar is watched because the dialog itself has no signal for value changes. The bar
    // emits only when its value really changes and ignores values outside its range, so the list
    // holds distinct consecutive positions, not the number of reports made.
    QObject::connect(bar, &QProgressBar::valueChanged, bar, [&values](int v) { values << v; });
    device->seek(0);
    deleteChain(parser.parse(nullptr));
    // Has to be read here, while the parser and with it the dialog still exist.
    if (maximum)
        *maximum = dialog->maximum();
    return values;
}

} // namespace

// Runs the rest of a test function only in one row of the input-source table, for tests that
// do not depend on it.
#define ONLY_FOR_SOURCE(wanted)                                                              \
    do {                                                                                     \
        QFETCH_GLOBAL(int, source);                                                          \
        if (source != (wanted))                                                              \
            QSKIP("does not depend on the input source; runs in one row only");             \
    } while (false)

// Qt Test finds the tests through the private slots: a slot with the suffix _data fills the table
// for the slot of the same name, and initTestCase_data() fills the global table that multiplies
// all of them.
class tst_Asn1BerParser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();

    void decode_data();
    void decode();
    void decodeFromOffset_data();
    void decodeFromOffset();
    void deepIndefiniteNesting();
    void deepDefiniteNesting();

    void parentElement_data();
    void parentElement();
    void boundedParser_data();
    void boundedParser();
    void maxOffset();
    void callerDeviceUntouched();
    void unreadableDevice();
    void failingDevice_data();
    void failingDevice();

    void progressDialogFlag();
    void progressDialogSetup();
    void progressValues_data();
    void progressValues();
    void progressThrottled();
    void progressDialogShared();

    void inputBeyond2GiB();
};

// Each row here runs the whole set of tests once more, with the row name in front of the test's
// own row in the output. A new source needs a row here and a case in decodeVia().
void tst_Asn1BerParser::initTestCase_data()
{
    QTest::addColumn<int>("source");
    QTest::newRow("bytearray") << int(ByteArray);
    QTest::newRow("buffer") << int(Buffer);
    QTest::newRow("file") << int(File);
    QTest::newRow("sequential") << int(Sequential);
}

// The position column is the number of octets parse() takes from the start of the input. It is
// independent of the tree column: after a failure it can be well short of the input's size.
void tst_Asn1BerParser::decode_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<int>("position");

    // QByteArray::fromHex() skips characters that are not hex digits, so the spaces merely group
    // the octets of one element for the reader.
    auto row = [](const char *name, const char *hex, const QStringList &tree, int position) {
        QTest::newRow(name) << QByteArray::fromHex(hex) << tree << position;
    };
    // For inputs built from long runs of one octet, which would be unreadable as a hex literal.
    auto rowBytes = [](const char *name, const QByteArray &input, const QStringList &tree,
                       int position) { QTest::newRow(name) << input << tree << position; };

    // Plain structure.
    row("empty", "", {}, 0);
    row("integer", "020105", { "0 U0 2 d =05" }, 3);
    row("three-top-level", "020105 020106 0500",
        { "0 U0 2 d =05", "0 U0 2 d =06", "0 U0 5 d" }, 8);
    // Checks the split of the identifier octet: E0 is 11 1 00000, private, constructed, number 0,
    // and 6F is 01 1 01111, application, constructed, number 15. Numbers up to 30 fit in the low
    // five bits.
    row("classes", "4000 8000 C000 E000 A100 6F00",
        { "0 A0 0 d", "0 C0 0 d", "0 P0 0 d", "0 P1 0 d", "0 C1 1 d", "0 A1 15 d" }, 12);
    row("sequence", "3006 020105 020106", { "0 U1 16 d", "1 U0 2 d =05", "1 U0 2 d =06" }, 8);
    row("nested-definite", "3008 3003020105 020106",
        { "0 U1 16 d", "1 U1 16 d", "2 U0 2 d =05", "1 U0 2 d =06" }, 10);
    // The contents begin at offset 2 and are 3 octets long, so the bound is 5. The element
    // starting exactly at 5 already belongs to the level above.
    row("definite-ends-at-its-last-octet", "3003 020105 020106",
        { "0 U1 16 d", "1 U0 2 d =05", "0 U0 2 d =06" }, 8);
    row("definite-empty", "3000 020105", { "0 U1 16 d", "0 U0 2 d =05" }, 5);
    row("definite-long-form", "308103 020105", { "0 U1 16 d", "1 U0 2 d =05" }, 6);
    // The bound of a definite length decides where elements may start, not where they end. The
    // child starts at 2, before the bound 4, and is read whole up to 7; decoding above continues
    // from 7, not from 4.
    row("child-past-definite-end", "3002 0403414243", { "0 U1 16 d", "1 U0 4 d =414243" }, 7);
    row("child-past-definite-end-then-more", "3002 0403414243 020107",
        { "0 U1 16 d", "1 U0 4 d =414243", "0 U0 2 d =07" }, 10);
    // Running out of input ends definite contents quietly: the SEQUENCE keeps its flag and carries
    // no error, although 5 octets were announced and 3 are there. A primitive value cut short does
    // fail.
    row("definite-cut-short", "3005 020105", { "0 U1 16 d", "1 U0 2 d =05" }, 5);
    row("definite-holding-indefinite", "3007 2480 040141 0000",
        { "0 U1 16 d", "1 U1 4 i", "2 U0 4 d =41" }, 9);

    // Identifier octets.
    row("high-tag-form-small-number", "1F05 00", { "0 U0 5 d" }, 3);
    // A leading 0x80 contributes seven zero bits and is accepted, so 80 05 reads as 5, as does a
    // plain 05. The element does not record how many octets its number took.
    row("high-tag-leading-0x80", "1F8005 00", { "0 U0 5 d" }, 4);
    row("high-tag-leading-0x80-twice", "1F808005 00", { "0 U0 5 d" }, 5);
    row("high-tag-31", "9F1F 00", { "0 C0 31 d" }, 3);
    row("high-tag-127", "9F7F 00", { "0 C0 127 d" }, 3);
    row("high-tag-128", "9F8100 00", { "0 C0 128 d" }, 4);
    // Seven bits per octet, high group first: 81 49 gives 1 * 128 + 0x49 = 128 + 73 = 201.
    row("high-tag-201", "9F8149 00", { "0 C0 201 d" }, 4);
    row("high-tag-2^32-1", "9F8FFFFFFF7F 00", { "0 C0 4294967295 d" }, 7);
    // The number is kept modulo 2^32. The octets 90 80 80 80 05 stand for 16 * 2^28 + 5 = 2^32 +
    // 5, whose low 32 bits are 5.
    row("high-tag-2^32+5-wraps", "9F9080808005 00", { "0 C0 5 d" }, 7);
    // However long the number is, its octets are read up to the one without the top bit: 1 + 20 +
    // 1 identifier octets and one length octet make the position 23, and the low 32 bits are all
    // ones.
    rowBytes("high-tag-many-octets-wrap",
             QByteArray::fromHex("9F") + QByteArray(20, '\xFF') + QByteArray::fromHex("7F00"),
             { "0 C0 4294967295 d" }, 23);
    row("high-tag-constructed", "7F20 03 020105", { "0 A1 32 d", "1 U0 2 d =05" }, 6);

    // Length octets.
    row("long-length-leading-zeros", "04820002 4142", { "0 U0 4 d =4142" }, 6);
    // The long form is accepted for lengths the short form could hold, so shortest encoding is not
    // demanded.
    row("long-length-below-128", "048101 41", { "0 U0 4 d =41" }, 4);
    row("long-length-zero", "048100", { "0 U0 4 d" }, 3);
    row("long-length-four-octets", "048400000002 4142", { "0 U0 4 d =4142" }, 8);
    // Length octets shift through 32 bits as well: of FF FF 00 00 00 02 the last four remain,
    // giving 2. All six are consumed, hence 2 + 6 + 2 = 10.
    row("long-length-six-octets-keep-last-four", "0486FFFF00000002 4142", { "0 U0 4 d =4142" },
        10);
    // FF announces 127 length octets, here 126 zeros and a 01, so the value is one octet long and
    // the element ends at 2 + 127 + 1 = 130.
    rowBytes("long-length-127-octets",
             QByteArray::fromHex("04FF") + QByteArray(126, '\0') + QByteArray::fromHex("0141"),
             { "0 U0 4 d =41" }, 130);
    rowBytes("long-length-128", QByteArray::fromHex("048180") + QByteArray(128, 'A'),
             { "0 U0 4 d #128" }, 131);
    // The announced length is 2^32 - 1 with a single octet behind it. The element fails and that
    // octet is not taken, so the position stays right after the header.
    row("length-beyond-input", "0484FFFFFFFF 00", { "0 U0 4 d !VALUE" }, 6);

    // End of contents inside indefinite-length contents.
    row("eoc-00-00", "3080 0000", { "0 U1 16 i" }, 4);
    // The constructed bit plays no part in recognition: universal class, number 0 and length 0 are
    // enough, in whatever form they are written.
    row("eoc-constructed-bit", "3080 2000", { "0 U1 16 i" }, 4);
    row("eoc-long-form-length", "3080 008100", { "0 U1 16 i" }, 5);
    row("eoc-high-tag-form", "3080 1F0000", { "0 U1 16 i" }, 5);
    // 3F opens the high-tag form with the constructed bit, 80 00 is number 0 with a leading zero
    // group, and 82 00 00 is length 0 in two octets: six octets that still close the level opened
    // by 30 80.
    row("eoc-leading-0x80-and-long-length", "3080 3F8000820000", { "0 U1 16 i" }, 8);
    // The marker is consumed but gives no element, and what follows it belongs to the level
    // outside.
    row("eoc-ends-level", "3080 020105 2000 020106",
        { "0 U1 16 i", "1 U0 2 d =05", "0 U0 2 d =06" }, 10);
    row("eoc-nested", "A080 A180 0000 0000", { "0 C1 0 i", "1 C1 1 i" }, 8);
    row("segmented-octet-string", "2480 040141 040142 0000",
        { "0 U1 4 i", "1 U0 4 d =41", "1 U0 4 d =42" }, 10);
    row("not-eoc-application", "3080 4000 0000", { "0 U1 16 i", "1 A0 0 d" }, 6);
    row("not-eoc-tag-1", "3080 0100 0000", { "0 U1 16 i", "1 U0 1 d" }, 6);
    // The length of 1 makes this an ordinary element whose value is the octet 00. The 00 00 after
    // it then closes the level.
    row("not-eoc-length-1", "3080 000100 0000", { "0 U1 16 i", "1 U0 0 d =00" }, 7);
    // 00 80 is not end-of-contents: a primitive element in the indefinite form, which fails.
    row("not-eoc-indefinite", "3080 0080 0000", { "0 U1 16 i", "1 U0 0 i !VALUE", "0 U0 0 d" },
        6);
    // Outside indefinite-length contents 00 00 is an ordinary element.
    row("zero-element-top-level", "0000", { "0 U0 0 d" }, 2);
    row("zero-elements-top-level", "0000 0000", { "0 U0 0 d", "0 U0 0 d" }, 4);
    row("zero-element-in-definite", "3002 0000", { "0 U1 16 d", "1 U0 0 d" }, 4);
    // The innermost enclosing element decides. The first 00 00 lies in definite contents and is an
    // element; the second is read after that SEQUENCE has ended and closes the indefinite one.
    row("zero-element-in-definite-in-indefinite", "3080 3002 0000 0000",
        { "0 U1 16 i", "1 U1 16 d", "2 U0 0 d" }, 8);

    // Failures, and the state they leave.
    row("tag-cut-constructed", "3F", { "0 U1 0 i !TAG" }, 1);
    // With the tag unfinished, the number stays 0 and no definite length is set, while class and
    // constructed bit, known from the first octet, are kept.
    row("tag-cut-primitive", "1F", { "0 U0 0 i !TAG" }, 1);
    // 81 has the continuation bit set, so another octet is needed. The partial number 1 is not
    // stored, leaving tag 0.
    row("tag-cut-after-continuation", "7F81", { "0 A1 0 i !TAG" }, 2);
    row("length-missing", "30", { "0 U1 16 i !LENGTH" }, 1);
    row("long-length-cut", "308201", { "0 U1 16 i !LENGTH" }, 3);
    row("length-missing-high-tag", "9F8149", { "0 C0 201 i !LENGTH" }, 3);
    rowBytes("long-length-127-octets-cut", QByteArray::fromHex("04FF") + QByteArray(10, '\0'),
             { "0 U0 4 i !LENGTH" }, 12);
    // A value that the input cannot supply is not started: the two octets stay on the device and
    // the element has no contents, though its length counts as definite.
    row("value-short", "0405 4142", { "0 U0 4 d !VALUE" }, 2);
    row("value-short-long-form", "048105 4142", { "0 U0 4 d !VALUE" }, 3);
    // A primitive cannot have an indefinite length, so the element fails right after 80, with no
    // search for a closing 00 00.
    row("value-indefinite-primitive", "0480 410000", { "0 U0 4 i !VALUE" }, 2);
    // A failure ends only its own level. The SEQUENCE stops at offset 4, and the top level goes on
    // there, reading 41 42 as application tag 1 with length 66, which fails in turn.
    row("value-short-in-definite", "3004 0405 4142",
        { "0 U1 16 d", "1 U0 4 d !VALUE", "0 A0 1 d !VALUE" }, 6);
    // The failed child ends the indefinite level without an end-of-contents element. The top level
    // resumes at 4 with 41 00, an empty element, and then finds a lone 00 that has no length.
    row("value-short-in-indefinite", "3080 0405 41 0000",
        { "0 U1 16 i", "1 U0 4 d !VALUE", "0 A0 1 d", "0 U0 0 i !LENGTH" }, 7);
    // The missing marker is reported by an extra last child carrying the error, so the outer
    // element itself remains valid and its decoded children are kept.
    row("eoc-missing", "3080", { "0 U1 16 i", "1 U0 0 i !EOC" }, 2);
    row("eoc-missing-after-child", "3080 040141", { "0 U1 16 i", "1 U0 4 d =41", "1 U0 0 i !EOC" },
        5);
    // Both open levels meet the end of the input, so each gets its own error element, the inner
    // one first in document order.
    row("eoc-missing-nested", "3080 3080",
        { "0 U1 16 i", "1 U1 16 i", "2 U0 0 i !EOC", "1 U0 0 i !EOC" }, 4);
    // The inner level ends through the failed tag and gets no further element, whereas the outer
    // one goes on reading, meets the end of the input and reports it.
    row("tag-cut-in-indefinite-in-indefinite", "3080 3080 3F",
        { "0 U1 16 i", "1 U1 16 i", "2 U1 0 i !TAG", "1 U0 0 i !EOC" }, 5);
    row("length-cut-in-indefinite", "3080 308201", { "0 U1 16 i", "1 U1 16 i !LENGTH" }, 5);
    row("tag-cut-in-indefinite-in-definite", "3003 3080 3F",
        { "0 U1 16 d", "1 U1 16 i", "2 U1 0 i !TAG" }, 5);
    // Indefinite-length contents inherit the definite bound around them.
    row("indefinite-stops-at-definite-bound", "3005 3080 020105 020106",
        { "0 U1 16 d", "1 U1 16 i", "2 U0 2 d =05", "0 U0 2 d =06" }, 10);
}

void tst_Asn1BerParser::decode()
{
    QFETCH_GLOBAL(int, source);
    QFETCH(QByteArray, input);
    QFETCH(QStringList, tree);
    QFETCH(int, position);

    Decoding decoded;
    decodeVia(source, input, 0, decoded);
    QVERIFY(decoded.ok);
    QCOMPARE(describe(decoded.first), tree);
    // With no device to ask, the position is checked through its effect: what the second parse()
    // found has to equal a fresh decoding of the input from the expected offset.
    if (source == ByteArray)
        QCOMPARE(describe(decoded.rest), describeBytes(input.mid(position)));
    else
        QCOMPARE(decoded.position, qint64(position));
}

void tst_Asn1BerParser::decodeFromOffset_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("start");
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<int>("position");
    // Positions are absolute: the two octets before start are included, so the 3-octet INTEGER
    // ends at 5.
    QTest::newRow("integer") << QByteArray::fromHex("FFFF 020105") << 2
                             << QStringList{ "0 U0 2 d =05" } << 5;
    // The bound of definite contents has to be counted from where the device stands. The SEQUENCE
    // starts at 3, its contents run from 5 to 8, and the INTEGER at 8 is therefore top level.
    QTest::newRow("definite-bound") << QByteArray::fromHex("FFFFFF 3003020105 020106") << 3
                                    << QStringList{ "0 U1 16 d", "1 U0 2 d =05", "0 U0 2 d =06" }
                                    << 11;
    QTest::newRow("indefinite") << QByteArray::fromHex("FF 3080 020105 0000 0500") << 1
                                << QStringList{ "0 U1 16 i", "1 U0 2 d =05", "0 U0 5 d" } << 10;
    QTest::newRow("value-short") << QByteArray::fromHex("FF 0405 4142") << 1
                                 << QStringList{ "0 U0 4 d !VALUE" } << 3;
    QTest::newRow("at-end") << QByteArray::fromHex("020105") << 3 << QStringList{} << 3;
}

void tst_Asn1BerParser::decodeFromOffset()
{
    QFETCH_GLOBAL(int, source);
    if (source == ByteArray)
        QSKIP("the byte-array constructor reads its data from the start");
    QFETCH(QByteArray, input);
    QFETCH(int, start);
    QFETCH(QStringList, tree);
    QFETCH(int, position);

    Decoding decoded;
    decodeVia(source, input, start, decoded);
    QVERIFY(decoded.ok);
    QCOMPARE(describe(decoded.first), tree);
    QCOMPARE(decoded.position, qint64(position));
}

// 30 80 a million times: every level ends with its own end-of-input element.
void tst_Asn1BerParser::deepIndefiniteNesting()
{
    // With a million levels, code that recursed once per level would exhaust the call stack. This
    // covers parsing as well as first(), last(), rawSize() and the deletion of the tree.
    QFETCH_GLOBAL(int, source);
    constexpr int Depth = 1000000;
    const QByteArray input = TestInputs::unendedNesting(Depth);

    Decoding decoded;
    decodeVia(source, input, 0, decoded);
    QVERIFY(decoded.ok);
    if (source != ByteArray)
        QCOMPARE(decoded.position, qint64(input.size()));
    QVERIFY(decoded.first);
    QVERIFY(!decoded.first->hasNext());

    // Accepts null and returns false for it, so it can be applied to next() directly without a
    // separate check.
    const auto isEndOfInput = [](const Asn1BerNode *n) {
        return n && n->isCodingPrimitive() && !n->hasChild() && !n->hasDefinedLength()
            && n->error() == ErrorNoEndOfContents;
    };
    int depth = 0;
    const Asn1BerNode *node = decoded.first;
    const Asn1BerNode *parent = nullptr;
    while (node && node->isCodingComplex()) {
        ++depth;
        QVERIFY(node->isValid());
        QCOMPARE(node->tag(), 16u);
        QVERIFY(!node->hasDefinedLength());
        const Asn1BerNode *child = node->firstChild();
        QVERIFY(child);
        QCOMPARE(child->parent(), node);
        // Above the innermost level there are two children: the nested element and the one
        // reporting the missing marker. The innermost holds just the latter, and following it ends
        // the loop.
        if (depth < Depth) {
            QVERIFY(child->isCodingComplex());
            QVERIFY(isEndOfInput(child->next()));
            QVERIFY(!child->next()->hasNext());
            QCOMPARE(child->next()->parent(), node);
        } else {
            QVERIFY(isEndOfInput(child));
            QVERIFY(!child->hasNext());
        }
        parent = node;
        node = child;
    }
    // The loop has required a child at each step, so node is not null here; it is the error
    // element of the innermost level and parent is the SEQUENCE around it.
    QCOMPARE(depth, Depth);
    QCOMPARE(node->parent(), parent);
    QCOMPARE(node->first(), decoded.first);
    // The last element in document order: the outermost level's end-of-input element.
    QCOMPARE(decoded.first->last(), decoded.first->firstChild()->next());
    // The sizes of the decoded tree add up to the input plus every missing 00 00 and
    // the end-of-input elements (2 octets each).
    QCOMPARE(decoded.first->rawSize(), quint32(Depth) * (2 + 2 + 2));
}

// A NULL inside a million nested definite-length SEQUENCEs.
void tst_Asn1BerParser::deepDefiniteNesting()
{
    QFETCH_GLOBAL(int, source);
    constexpr int Depth = 1000000;
    const QByteArray input = TestInputs::definiteNesting(Depth);

    Decoding decoded;
    decodeVia(source, input, 0, decoded);
    QVERIFY(decoded.ok);
    if (source != ByteArray)
        QCOMPARE(decoded.position, qint64(input.size()));
    QVERIFY(decoded.first);
    QVERIFY(!decoded.first->hasNext());

    int depth = 0;
    const Asn1BerNode *node = decoded.first;
    // Needs no null check, since the first child is required to exist before the loop moves to it.
    while (node->isCodingComplex()) {
        ++depth;
        QVERIFY(node->isValid());
        QVERIFY(node->hasDefinedLength());
        QCOMPARE(node->tag(), 16u);
        QVERIFY(node->firstChild());
        QVERIFY(!node->firstChild()->hasNext());
        node = node->firstChild();
    }
    QCOMPARE(depth, Depth);
    QCOMPARE(node->tag(), 5u);
    QVERIFY(node->isValid());
    QVERIFY(node->val().isEmpty());
    QCOMPARE(node->first(), decoded.first);
    QCOMPARE(decoded.first->last(), node);
    QCOMPARE(decoded.first->rawSize(), quint32(input.size()));
    // A length over 65535 and below 2^24 takes three octets after 83, so the outermost header has
    // 5 octets, the number subtracted from the input's size in the next check.
    QCOMPARE(input.at(1), '\x83'); // 30 83 xx xx xx
    QCOMPARE(decoded.first->len(), quint32(input.size() - 5));
}

// parse(parent) reads only the parent's definite-length flag, and links nothing to it.
void tst_Asn1BerParser::parentElement_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("parentKind"); // 0 none, 1 definite, 2 indefinite
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<int>("position");
    const QByteArray input = QByteArray::fromHex("020105 0000 020106");
    // Without a parent, and with a definite one, 00 00 is an ordinary element, so all 8 octets are
    // read as three elements.
    QTest::newRow("top-level") << input << 0
                               << QStringList{ "0 U0 2 d =05", "0 U0 0 d", "0 U0 2 d =06" } << 8;
    QTest::newRow("definite-parent")
        << input << 1 << QStringList{ "0 U0 2 d =05", "0 U0 0 d", "0 U0 2 d =06" } << 8;
    // The same octets end at the marker: it is consumed, giving position 5, and the last INTEGER
    // is left for the caller.
    QTest::newRow("indefinite-parent") << input << 2 << QStringList{ "0 U0 2 d =05" } << 5;
    QTest::newRow("indefinite-parent-eof")
        << QByteArray::fromHex("020105") << 2 << QStringList{ "0 U0 2 d =05", "0 U0 0 i !EOC" }
        << 3;
    QTest::newRow("definite-parent-eof") << QByteArray::fromHex("020105") << 1
                                         << QStringList{ "0 U0 2 d =05" } << 3;
    // Even with nothing to read, an indefinite parent expects a closing marker, so the result is
    // one error element instead of null.
    QTest::newRow("indefinite-parent-empty")
        << QByteArray() << 2 << QStringList{ "0 U0 0 i !EOC" } << 0;
}

void tst_Asn1BerParser::parentElement()
{
    ONLY_FOR_SOURCE(Buffer);
    QFETCH(QByteArray, input);
    QFETCH(int, parentKind);
    QFETCH(QStringList, tree);
    QFETCH(int, position);

    // Lives on the stack and has to stay unlinked: if parse() attached the decoded elements to it,
    // deleting the chain below would leave it with dangling links.
    Asn1BerNode parent;
    parent.setCodingComplex();
    parent.setDefinedLength(parentKind == 1);
    QBuffer buffer(&input);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    Asn1BerParser parser(&buffer);
    Asn1BerNode *first = parser.parse(parentKind ? &parent : nullptr);
    QCOMPARE(describe(first), tree);
    QCOMPARE(buffer.pos(), qint64(position));
    QVERIFY(!parent.hasChild());
    if (first)
        QVERIFY(!first->hasParent());
    deleteChain(first);
}

// Asn1BerParser(device, maxOffset): elements start only at positions up to the bound.
void tst_Asn1BerParser::boundedParser_data()
{
    QTest::addColumn<int>("bound");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("position");
    // 02 01 05 02 01 06 02 01 07: elements start at 0, 3 and 6.
    QTest::newRow("before-start") << -1 << 0 << 0;
    // The bound is inclusive: with 0 the element starting at 0 is still read. The device ends at
    // 3, since an element that has started is read to its end.
    QTest::newRow("at-first-start") << 0 << 1 << 3;
    // The next element would start at 3, past the bound 2, so this gives the same result as a
    // bound of 0.
    QTest::newRow("inside-first") << 2 << 1 << 3;
    QTest::newRow("at-second-start") << 3 << 2 << 6;
    QTest::newRow("at-last-start") << 6 << 3 << 9;
    // A bound beyond the data has no effect; the end of the input stops the parser.
    QTest::newRow("past-end") << 100 << 3 << 9;
}

void tst_Asn1BerParser::boundedParser()
{
    ONLY_FOR_SOURCE(Buffer);
    QFETCH(int, bound);
    QFETCH(int, count);
    QFETCH(int, position);
    QByteArray input = QByteArray::fromHex("020105 020106 020107");
    QBuffer buffer(&input);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    Asn1BerParser parser(&buffer, bound);
    QCOMPARE(parser.maxOffset(), bound);
    Asn1BerNode *first = parser.parse(nullptr);
    QCOMPARE(int(describe(first).size()), count);
    QCOMPARE(buffer.pos(), qint64(position));
    deleteChain(first);
}

void tst_Asn1BerParser::maxOffset()
{
    ONLY_FOR_SOURCE(Buffer);
    QByteArray input = QByteArray::fromHex("02010502010600");
    QBuffer buffer(&input);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QVERIFY(buffer.seek(3));

    // The whole device's size at construction, wherever it stands and whatever comes later.
    Asn1BerParser whole(&buffer);
    QCOMPARE(whole.maxOffset(), 7);
    // The size is given because the octets contain a zero, at which a plain C string would end.
    // The buffer works directly on input, so input has 9 octets from here on, which the byte-array
    // check further down relies on.
    buffer.buffer().append("\x05\x00", 2);
    QCOMPARE(whole.maxOffset(), 7);

    // A parser over a parent parser takes over its bound.
    Asn1BerParser bounded(&buffer, 4);
    QCOMPARE(bounded.maxOffset(), 4);
    Asn1BerParser nested(&buffer, &bounded);
    QCOMPARE(nested.maxOffset(), 4);
    // The device holds 9 octets by now, so the 7 can only come from the parent parser and not from
    // asking the device again.
    Asn1BerParser nestedWhole(&buffer, &whole);
    QCOMPARE(nestedWhole.maxOffset(), 7);

    // A negative bound is stored as given. It admits no element, as the "before-start" row of
    // boundedParser_data() shows for -1.
    Asn1BerParser negative(&buffer, -5);
    QCOMPARE(negative.maxOffset(), -5);

    // The byte array's size.
    QCOMPARE(Asn1BerParser(input).maxOffset(), 9);
    QCOMPARE(Asn1BerParser(QByteArray()).maxOffset(), 0);
}

void tst_Asn1BerParser::callerDeviceUntouched()
{
    ONLY_FOR_SOURCE(Buffer);
    QByteArray input = QByteArray::fromHex("020105");
    QBuffer buffer(&input);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    // Declared outside the block so that the tree is examined after the parser has been destroyed.
    Asn1BerNode *first = nullptr;
    {
        Asn1BerParser parser(&buffer);
        first = parser.parse(nullptr);
    }
    // The tree outlives the parser; the device stays open where the parser left it.
    QCOMPARE(describe(first), QStringList{ "0 U0 2 d =05" });
    QVERIFY(buffer.isOpen());
    // The mask leaves just the read and write bits; QBuffer adds flags of its own, such as
    // Unbuffered, when it is opened.
    QCOMPARE(buffer.openMode() & QIODevice::ReadWrite, QIODevice::OpenMode(QIODevice::ReadOnly));
    QCOMPARE(buffer.pos(), qint64(3));
    deleteChain(first);
}

void tst_Asn1BerParser::unreadableDevice()
{
    ONLY_FOR_SOURCE(Buffer);
#ifndef QT_NO_DEBUG
    QSKIP("parse() asserts a readable device in debug builds");
#else
    QByteArray input = QByteArray::fromHex("020105");
    QBuffer closed(&input);
    Asn1BerParser parser(&closed);
    parser.enableProgressDialog(true);
    QCOMPARE(parser.parse(nullptr), nullptr);

    QByteArray output;
    QBuffer writeOnly(&output);
    // The buffer holds a complete INTEGER and is rewound to it, so a null result comes from the
    // missing read mode and not from missing data.
    QVERIFY(writeOnly.open(QIODevice::WriteOnly));
    writeOnly.write(input);
    writeOnly.seek(0);
    Asn1BerParser writeParser(&writeOnly);
    QCOMPARE(writeParser.parse(nullptr), nullptr);

    // The cast selects the constructor taking a device, since a bare nullptr does not say which
    // overload is meant.
    Asn1BerParser nullParser(static_cast<QIODevice *>(nullptr));
    QCOMPARE(nullParser.parse(nullptr), nullptr);
#endif
}

// Here failAt is how many octets the device hands out before its reads stop succeeding, so in 30
// 07 02 01 05 04 02 0d 0a a value of 7 cuts right before the second value, 6 before its length and
// 5 before its identifier.
void tst_Asn1BerParser::failingDevice_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<qint64>("failAt");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QByteArray>("written"); // the decoded tree written back
    QTest::addColumn<qint64>("delivered"); // octets taken from the device

    const QByteArray sequence = QByteArray::fromHex("300702010504020d0a");
    const QStringList head = { QStringLiteral("0 U1 16 d"), QStringLiteral("1 U0 2 d =05") };
    QTest::newRow("no-failure") << sequence << qint64(9)
                                << (head + QStringList{ QStringLiteral("1 U0 4 d =0d0a") })
                                << sequence << qint64(9);
    // Written back, the failed element becomes 04 00, because it kept no contents, and the
    // SEQUENCE length is computed anew as 3 + 2 = 5 instead of the 7 that was read.
    QTest::newRow("fails-at-value") << sequence << qint64(7)
                                    << (head + QStringList{ QStringLiteral("1 U0 4 d !VALUE") })
                                    << QByteArray::fromHex("30050201050400") << qint64(7);
    // The octets delivered before the failure are taken, but the element keeps none.
    QTest::newRow("fails-inside-value")
        << sequence << qint64(8) << (head + QStringList{ QStringLiteral("1 U0 4 d !VALUE") })
        << QByteArray::fromHex("30050201050400") << qint64(8);
    // An element that never got its length counts as indefinite, so it is written as 04 80.
    QTest::newRow("fails-at-length")
        << sequence << qint64(6) << (head + QStringList{ QStringLiteral("1 U0 4 i !LENGTH") })
        << QByteArray::fromHex("30050201050480") << qint64(6);
    QTest::newRow("fails-at-identifier")
        << sequence << qint64(5) << (head + QStringList{ QStringLiteral("1 U0 0 i !TAG") })
        << QByteArray::fromHex("30050201050080") << qint64(5);
    // As with too few octets, the failure ends the level it happens in, here the contents of
    // an indefinite-length element, and the end of the input ends the top level.
    QTest::newRow("fails-in-indefinite")
        << QByteArray::fromHex("308004020d0a0000") << qint64(4)
        << QStringList{ QStringLiteral("0 U1 16 i"), QStringLiteral("1 U0 4 d !VALUE") }
        << QByteArray::fromHex("308004000000") << qint64(4);

    // A value longer than any block the reader reads ahead, failing in its second half.
    QByteArray large = QByteArray::fromHex("048304") + QByteArray::fromHex("93e0");
    // The header 04 83 04 93 e0 announces 0x0493e0 = 300000 octets. Failing after 200000 octets
    // from the device is thus 199995 octets into the value, and the element still has to end up
    // empty.
    large.append(QByteArray(300000, '\x5a'));
    QTest::newRow("fails-inside-large-value")
        << large << qint64(200000) << QStringList{ QStringLiteral("0 U0 4 d !VALUE") }
        << QByteArray::fromHex("0400") << qint64(200000);
}

// A read that ends early ends the input, whether the device fails or holds less than it
// said, on a random-access and a sequential device alike: the element being read carries the
// error, everything decoded before stays, and nothing after it is decoded.
void tst_Asn1BerParser::failingDevice()
{
    ONLY_FOR_SOURCE(Buffer);
    QFETCH(QByteArray, input);
    QFETCH(qint64, failAt);
    QFETCH(QStringList, expected);
    QFETCH(QByteArray, written);
    QFETCH(qint64, delivered);

    for (const bool sequential : { false, true }) {
        for (const auto failure : { FailingDevice::Error, FailingDevice::End }) {
            // Names the combination in the failure messages, as the four runs share one table row
            // and would otherwise look alike.
            const QByteArray kind = QByteArray(sequential ? "sequential" : "random-access")
                + (failure == FailingDevice::Error ? " error" : " end");
            FailingDevice device(input, failAt, failure, sequential);
            // Unbuffered keeps QIODevice from reading ahead on its own, so delivered() reflects
            // what the parser asked for.
            QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
            Asn1BerParser parser(&device);
            Asn1BerNode *first = parser.parse(nullptr);
            QByteArray output;
            if (first)
                Asn1BerSerializer(first, &output).serializeFromCurrent();
            // The description and the serialized output are taken before the chain is deleted, so
            // the checks below can fail and return without leaking the tree.
            const QStringList lines = describe(first);
            deleteChain(first);
            QVERIFY2(lines == expected,
                     kind + ": " + lines.join(QLatin1String(" | ")).toLatin1());
            QVERIFY2(output == written, kind + ": " + output.toHex());
            QVERIFY2(device.delivered() == delivered, kind);
            // QIODevice::pos() has no meaning as a read offset on a sequential device, where
            // delivered() is the measure.
            if (!sequential)
                QVERIFY2(device.pos() == delivered, kind);
        }
    }
}

void tst_Asn1BerParser::progressDialogFlag()
{
    ONLY_FOR_SOURCE(Buffer);
    QByteArray input = QByteArray::fromHex("020105");
    QBuffer buffer(&input);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    Asn1BerParser device(&buffer);
    Asn1BerParser bounded(&buffer, 3);
    Asn1BerParser bytes(input);
    // All three ways to construct a parser without a parent start with the flag off and with no
    // dialog.
    for (Asn1BerParser *parser : { &device, &bounded, &bytes }) {
        QVERIFY(!parser->progressDialogEnabled());
        QCOMPARE(parser->progressDialog(), nullptr);
        parser->enableProgressDialog(true);
        QVERIFY(parser->progressDialogEnabled());
        parser->enableProgressDialog(false);
        QVERIFY(!parser->progressDialogEnabled());
    }
    // Without the flag, parse() makes no dialog.
    Asn1BerNode *first = device.parse(nullptr);
    QVERIFY(first);
    QCOMPARE(device.progressDialog(), nullptr);
    deleteChain(first);
}

void tst_Asn1BerParser::progressDialogSetup()
{
    ONLY_FOR_SOURCE(Buffer);
    QByteArray input = QByteArray::fromHex("3008 020105 0403414243");
    QBuffer buffer(&input);
    QVERIFY(buffer.open(QIODevice::ReadOnly));

    // Becomes null by itself when the dialog is destroyed, which lets the check after the block
    // see whether the parser deleted it.
    QPointer<QProgressDialog> dialog;
    {
        Asn1BerParser parser(&buffer);
        parser.enableProgressDialog(true);
        deleteChain(parser.parse(nullptr));
        dialog = parser.progressDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->labelText(), QStringLiteral("Parsing Asn.1 BER file"));
        // No button at all means there is no way to cancel from the dialog.
        QCOMPARE(dialog->findChild<QPushButton *>(), nullptr);
        QCOMPARE(dialog->minimum(), 0);
        QCOMPARE(dialog->maximum(), 10);
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->parentWidget(), nullptr);
        QCOMPARE(dialog->windowType(), Qt::Dialog);

        // A later parse() reuses the dialog as it stands.
        dialog->setMaximum(77);
        dialog->setLabelText(QStringLiteral("changed"));
        // The first run left the device at its end; without going back, the second parse() would
        // have nothing to read.
        QVERIFY(buffer.seek(0));
        deleteChain(parser.parse(nullptr));
        QCOMPARE(parser.progressDialog(), dialog.data());
        QCOMPARE(dialog->maximum(), 77);
        QCOMPARE(dialog->labelText(), QStringLiteral("changed"));
    }
    // The parser that made the dialog deletes it.
    QVERIFY(dialog.isNull());
}

// The expected values are device positions at which the parser reported, starting with 0. Reports
// come between elements of the top level and of indefinite-length contents.
void tst_Asn1BerParser::progressValues_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QList<int>>("values");
    // Nothing is reported while a definite-length element's contents are read.
    QTest::newRow("definite-sequence") << QByteArray::fromHex("3008 020105 0403414243")
                                       << QList<int>{ 0, 10 };
    // The values are the boundaries after 30 80, 02 01 05, 00 00, 30 80 and 00 00: 2, 5, 7, 9 and
    // 11.
    QTest::newRow("indefinite-records") << QByteArray::fromHex("3080 020105 0000 3080 0000")
                                        << QList<int>{ 0, 2, 5, 7, 9, 11 };
    // The step from 2 to 7 spans the whole inner SEQUENCE, whose INTEGER at 4 causes no report of
    // its own.
    QTest::newRow("definite-in-indefinite") << QByteArray::fromHex("3080 3003020105 0000")
                                            << QList<int>{ 0, 2, 7, 9 };
    QTest::newRow("eoc-missing") << QByteArray::fromHex("3080 020105") << QList<int>{ 0, 2, 5 };
    QTest::newRow("top-level-records") << QByteArray::fromHex("020105 0500 0500")
                                       << QList<int>{ 0, 3, 5, 7 };
    // Nothing is reported for the failed element: the device moves on to 4 after its header, but
    // the last value remains 2.
    QTest::newRow("value-short") << QByteArray::fromHex("0500 0405 4142") << QList<int>{ 0, 2 };
}

void tst_Asn1BerParser::progressValues()
{
    QFETCH_GLOBAL(int, source);
    // watchProgress() has to move the device to its end and back, which rules out a sequential
    // device and a buffer hidden inside the parser.
    if (source != Buffer && source != File)
        QSKIP("needs a random-access device of the caller's");
    QFETCH(QByteArray, input);
    QFETCH(QList<int>, values);

    // Stays -1 if watchProgress() gives up early, so the comparison with the input's size cannot
    // pass by accident.
    int maximum = -1;
    if (source == Buffer) {
        QBuffer buffer(&input);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QCOMPARE(watchProgress(&buffer, &maximum), values);
    } else {
        QTemporaryFile file;
        QVERIFY(file.open());
        QCOMPARE(file.write(input), qint64(input.size()));
        QVERIFY(file.flush());
        QCOMPARE(watchProgress(&file, &maximum), values);
    }
    QCOMPARE(maximum, int(input.size()));
}

// Over 1000 octets, a value is handed over only once it has moved by a thousandth of the
// range, or reached the maximum; the last one always arrives.
void tst_Asn1BerParser::progressThrottled()
{
    QFETCH_GLOBAL(int, source);
    if (source != Buffer && source != File)
        QSKIP("needs a random-access device of the caller's");
    // 05 01 00, then 2000 times 05 00 (elements start at 0, 3, 5, ..., 4003), then an
    // element that fails at 4003: 4015 octets, a thousandth being 4.
    QByteArray input = QByteArray::fromHex("050100");
    // The length 2 is needed here too, as the second octet is a zero.
    for (int i = 0; i < 2000; ++i)
        input.append("\x05\x00", 2);
    input.append(QByteArray::fromHex("047F") + QByteArray(10, '\0'));
    QCOMPARE(input.size(), 4015);

    QList<int> values;
    if (source == Buffer) {
        QBuffer buffer(&input);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        values = watchProgress(&buffer);
    } else {
        QTemporaryFile file;
        QVERIFY(file.open());
        QCOMPARE(file.write(input), qint64(input.size()));
        QVERIFY(file.flush());
        values = watchProgress(&file);
    }
    // Guards the access to the last but one value below, and also catches a failed set-up, which
    // returns a single negative number.
    QVERIFY(values.size() >= 2);
    QCOMPARE(values.first(), 0);
    QCOMPARE(values.last(), 4003); // held back by the step rule, delivered at the end
    // Steps of at least 4 allow 1000 values up to 4003, plus the initial 0 and the final one. Here
    // the sequence runs 0, 5, 9 and so on to 4001, then 4003.
    QVERIFY2(values.size() <= 1002, qPrintable(QString::number(values.size())));
    // The last step is left out, because the final value is delivered even when it has moved by
    // less than 4.
    for (int i = 1; i + 1 < values.size(); ++i)
        QVERIFY2(values[i] - values[i - 1] >= 4, qPrintable(QString::number(values[i])));
    QVERIFY(values.last() > values[values.size() - 2]);
}

void tst_Asn1BerParser::progressDialogShared()
{
    ONLY_FOR_SOURCE(Buffer);
    QByteArray input = QByteArray::fromHex("3080 020105 0000");
    QBuffer buffer(&input);
    QVERIFY(buffer.open(QIODevice::ReadOnly));

    QPointer<QProgressDialog> dialog;
    {
        Asn1BerParser creator(&buffer);
        creator.enableProgressDialog(true);
        deleteChain(creator.parse(nullptr));
        dialog = creator.progressDialog();
        QVERIFY(dialog);
        dialog->setAutoReset(false);

        // Sharing comes from the parent parser and not from the nested parser's own flag, so the
        // outcome has to be the same with the flag off and on.
        for (bool enableNested : { false, true }) {
            // Offset 2 is just behind 30 80, where a nested parser takes over the contents of the
            // element.
            QVERIFY(buffer.seek(2));
            Asn1BerParser nested(&buffer, &creator);
            QCOMPARE(nested.progressDialog(), dialog.data());
            QCOMPARE(nested.maxOffset(), creator.maxOffset());
            QVERIFY(!nested.progressDialogEnabled());
            nested.enableProgressDialog(enableNested);
            // The nested parser reports into the shared dialog.
            dialog->setValue(1);
            // Its length is left as constructed, which is indefinite: the nested parse() ends at
            // 00 00 instead of returning that as an element.
            Asn1BerNode parent;
            parent.setCodingComplex();
            Asn1BerNode *children = nested.parse(&parent);
            QCOMPARE(describe(children), QStringList{ "0 U0 2 d =05" });
            deleteChain(children);
            // The last report is the position behind the INTEGER. Consuming the closing 00 00
            // moves the device on to 7 without another report from the nested parser.
            QCOMPARE(dialog->value(), 5);
            QCOMPARE(buffer.pos(), qint64(7));
        }
        // Neither nested parser deleted it.
        QVERIFY(dialog);

        // The creator deletes its dialog even once the flag is cleared: nothing else would.
        creator.enableProgressDialog(false);
    }
    QVERIFY(dialog.isNull());
}

// 2.2 GiB without storing it: SEQUENCE { OCTET STRING (1.1 GiB of zeros), OCTET STRING
// (likewise) } with five-octet lengths, then INTEGER 5 past 2^31.
void tst_Asn1BerParser::inputBeyond2GiB()
{
    ONLY_FOR_SOURCE(Buffer);
    // Multiplied before dividing to stay in integers, which gives 1181116006. One value alone is
    // below 2^31, while the two together exceed it.
    const qint64 valueSize = qint64(11) * (qint64(1) << 30) / 10; // 1.1 GiB
    // The 6 is one identifier octet, the 84 and four length octets. The SEQUENCE header has the
    // same size, so the first child also starts at offset 6.
    const qint64 octetStringSize = 6 + valueSize;
    const qint64 sequenceContents = 2 * octetStringSize;
    const qint64 total = 6 + sequenceContents + 3;
    // The contents have to fit the four length octets used here and the 32-bit len() and
    // rawSize(); the next check makes sure that the final INTEGER starts beyond what a signed
    // 32-bit position can hold.
    QVERIFY(sequenceContents < (qint64(1) << 32));
    QVERIFY(6 + sequenceContents > (qint64(1) << 31));

    // Writes the four-octet long form, highest octet first: a length of 0x00010203 becomes 84 00
    // 01 02 03.
    auto lengthOctets = [](qint64 length) {
        QByteArray out("\x84", 1);
        for (int i = 3; i >= 0; --i)
            out.append(char((length >> (8 * i)) & 0xFF));
        return out;
    };
    // Just the headers and the final INTEGER are stored, by offset. The offsets have to agree with
    // the lengths written in them, or the parser would land among the zeros.
    SyntheticDevice device(
        total,
        { { 0, QByteArray("\x30", 1) + lengthOctets(sequenceContents) },
          { 6, QByteArray("\x04", 1) + lengthOctets(valueSize) },
          { 6 + octetStringSize, QByteArray("\x04", 1) + lengthOctets(valueSize) },
          { 6 + sequenceContents, QByteArray::fromHex("020105") } });
    QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));

    Asn1BerNode *first = nullptr;
    {
        Asn1BerParser parser(&device);
        // The bound is an int and saturates for a larger device. The INTEGER, which starts past
        // INT_MAX, is still decoded below, so the saturated value does not cut the input short.
        QCOMPARE(parser.maxOffset(), INT_MAX);
        first = parser.parse(nullptr);
    }
    QCOMPARE(device.pos(), total);
    QVERIFY(first);
    QVERIFY(first->isValid());
    QVERIFY(first->isCodingComplex() && first->hasDefinedLength());
    QCOMPARE(first->tag(), 16u);
    QCOMPARE(qint64(first->len()), sequenceContents);
    QCOMPARE(qint64(first->rawSize()), 6 + sequenceContents);

    int children = 0;
    for (const Asn1BerNode *child = first->firstChild(); child; child = child->next()) {
        ++children;
        QVERIFY(child->isValid());
        QVERIFY(child->isCodingPrimitive() && child->hasDefinedLength());
        QCOMPARE(child->tag(), 4u);
        QCOMPARE(child->parent(), first);
        const QByteArray value = child->val();
        QCOMPARE(qint64(value.size()), valueSize);
        // Counting the zeros shows that the value has no octet from a neighbouring header, as a
        // read at a wrong offset could bring in.
        QCOMPARE(qint64(value.count('\0')), valueSize);
    }
    QCOMPARE(children, 2);

    const Asn1BerNode *integer = first->next();
    QVERIFY(integer);
    QCOMPARE(describe(integer), QStringList{ "0 U0 2 d =05" });
    deleteChain(first);
}

// Progress dialogs are widgets and need a QApplication, which this macro creates when the test is
// built with the widgets module.
QTEST_MAIN(tst_Asn1BerParser)
#include "tst_asn1berparser.moc"
