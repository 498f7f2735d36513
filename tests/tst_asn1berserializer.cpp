// SPDX-License-Identifier: MIT
#include "Asn1BerNode.h"
#include "Asn1BerParser.h"
#include "Asn1BerSerializer.h"
#include "Devices.h"
#include "TreeListing.h"

#include <QBuffer>
#include <QDir>
#include <QtTest>

#include <limits>
#include <vector>

namespace {

// Builds a tree for a table row; the row's test owns and frees it.
struct Build
{
    // A plain function pointer, so a row's lambda must capture nothing. Each call makes a fresh
    // tree, so a row that is copied or fetched carries no node that two owners could free.
    Asn1BerNode *(*make)();
};

// Selects which of the serializer's three entry points run() calls, so one test body can cover
// them all.
enum Mode { CurrentOnly, FromCurrent, AllTree };

// Turns hexadecimal text into octets. QByteArray::fromHex skips characters that are not hex
// digits, so tables may put spaces between octets.
QByteArray hex(const char *octets)
{
    return QByteArray::fromHex(octets);
}

// n octets that differ from their neighbours, so that misplaced or reordered octets show.
QByteArray pattern(int n)
{
    // Values go 3, 10, 17, 24 and so on modulo 256. Because 7 is odd, no value repeats within 256
    // consecutive octets. The array starts uninitialized because the loop sets every element.
    QByteArray a(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        a[i] = char(i * 7 + 3);
    return a;
}

// Makes an unlinked element holding a value. With definite set to false it asks for the length
// octet 0x80 while staying primitive, a form the encoding table checks on its own.
Asn1BerNode *prim(quint8 tagClass, quint32 tag, const QByteArray &value, bool definite = true)
{
    auto *n = new Asn1BerNode;
    // The class is passed as the two top bits of the identifier octet, already in place (0x80 for
    // context-specific), not as a number from 0 to 3.
    n->setClass(char(tagClass));
    n->setTag(tag);
    n->setVal(value);
    n->setDefinedLength(definite);
    return n;
}

// Adds child at the end of parent's children in one step. The caller keeps lastChild between calls
// and must start it at null for a parent without children; it is updated here, so the list is not
// walked again for each addition.
void appendChild(Asn1BerNode *parent, Asn1BerNode *&lastChild, Asn1BerNode *child)
{
    if (lastChild) {
        lastChild->insertAfter(child);
    } else {
        // The first child ties the list to its parent, and the link is set in both directions:
        // downwards for walking the contents, upwards for climbing from a child to the top.
        parent->setChild(child);
        child->setParent(parent);
    }
    lastChild = child;
}

// Makes a constructed element and links the given children in list order. Calls nest, so a whole
// tree can be written as one expression; the children then belong to that tree.
Asn1BerNode *cons(quint8 tagClass, quint32 tag, bool definite,
                  std::initializer_list<Asn1BerNode *> children = {})
{
    auto *n = new Asn1BerNode;
    n->setClass(char(tagClass));
    n->setTag(tag);
    n->setCodingComplex();
    n->setDefinedLength(definite);
    Asn1BerNode *last = nullptr;
    for (Asn1BerNode *child : children)
        appendChild(n, last, child);
    return n;
}

// Links elements into one top-level chain and returns the first.
Asn1BerNode *chain(std::initializer_list<Asn1BerNode *> elements)
{
    Asn1BerNode *previous = nullptr;
    for (Asn1BerNode *e : elements) {
        if (previous)
            previous->insertAfter(e);
        previous = e;
    }
    // Reads the first entry without a check, so the list must hold at least one element.
    return *elements.begin();
}

// Owns a top-level chain.
struct Tree
{
    // Takes over the chain that starts at first. The pointer must be the head, since the
    // destructor walks forwards only; null is allowed and frees nothing.
    explicit Tree(Asn1BerNode *first = nullptr)
        : first(first)
    {
    }
    ~Tree()
    {
        while (first) {
            // The successor has to be read before the delete, because the node's links are gone
            // afterwards.
            Asn1BerNode *next = first->next();
            delete first;
            first = next;
        }
    }
    // A copy would hold the same head pointer and delete the chain a second time.
    Q_DISABLE_COPY(Tree)
    Asn1BerNode *first;
};

// Identifier and length octets by X.690 8.1.2 and 8.1.3, shortest forms, written out here
// independently of the library so that the tables below check it.
void appendIdentifier(QByteArray &out, quint8 tagClass, bool constructed, quint32 tag)
{
    // Combines the class bits with 0x20 for a constructed element. Class 0x80, constructed, gives
    // 0xA0; tag 30 then makes 0xBE, the last value that fits in one octet.
    const char first = char(tagClass | (constructed ? 0x20 : 0));
    if (tag < 31) {
        out.append(char(first | char(tag)));
        return;
    }
    // Five low bits of all ones announce that the tag number follows in groups of seven bits.
    out.append(char(first | 0x1F));
    // A 32-bit tag needs at most five groups: four of seven bits and one of the remaining four.
    char groups[5];
    int n = 0;
    // Groups are collected from the low end and written in reverse. Tag 201 gives 0x49, then 0x01,
    // and comes out as 81 49: each group but the last has its top bit set to say that more follow.
    do {
        groups[n++] = char(tag & 0x7F);
        tag >>= 7;
    } while (tag);
    while (n > 1)
        out.append(char(groups[--n] | 0x80));
    out.append(groups[0]);
}

// Appends 0x80 for an indefinite length, one octet for lengths up to 127, and otherwise a count
// octet followed by the length, high octet first. The length argument is ignored when definite is
// false.
void appendLength(QByteArray &out, bool definite, quint32 length)
{
    if (!definite || length < 128) {
        out.append(char(definite ? length : 0x80));
        return;
    }
    // Four octets hold any 32-bit length. The loop collects them low octet first, so 300 is stored
    // as 2c, 01 and written as 82 01 2c.
    char octets[4];
    int n = 0;
    for (; length; length >>= 8)
        octets[n++] = char(length & 0xFF);
    out.append(char(0x80 | n));
    while (n > 0)
        out.append(octets[--n]);
}

// Gives the length octets on their own, for comparing an element's len() with a header from a
// table.
QByteArray lengthOctets(bool definite, quint32 length)
{
    QByteArray out;
    appendLength(out, definite, length);
    return out;
}

// Counts what appendIdentifier() and appendLength() would write, without writing it. The three
// must stay in step, because deepChain() computes its contents sizes from this count.
int headerSize(quint32 tag, bool definite, quint32 length)
{
    // One identifier octet and one length octet are the minimum; longer forms add to that. Tag 201
    // with length 300 gives 2 + 2 + 2 = 6, as in 9f 81 49 82 01 2c.
    int size = 2;
    if (tag >= 31) {
        for (; tag; tag >>= 7)
            ++size;
    }
    if (definite && length >= 128) {
        for (; length; length >>= 8)
            ++size;
    }
    return size;
}

// Makes one call on an existing serializer, so a test can also run several modes one after another
// on the same object.
void run(Asn1BerSerializer &serializer, Mode mode)
{
    switch (mode) {
    case CurrentOnly:
        serializer.serializeCurrentOnly();
        break;
    case FromCurrent:
        serializer.serializeFromCurrent();
        break;
    case AllTree:
        serializer.serializeAllTree();
        break;
    }
}

// The three kinds of output: the byte-array constructor, a random-access device standing
// after octets that must stay, and a sequential device.
QByteArray writeToByteArray(Asn1BerNode *current, Mode mode)
{
    QByteArray out;
    Asn1BerSerializer serializer(current, &out);
    run(serializer, mode);
    return out;
}

// Problems are reported as text in place of the octets. The caller's comparison then fails and
// shows the message, so this helper needs no test macros of its own.
QByteArray writeToBufferAtOffset(Asn1BerNode *current, Mode mode)
{
    const QByteArray head = "head:";
    QByteArray storage = head;
    QBuffer buffer(&storage);
    // Opening with ReadWrite keeps the five octets already there, and the seek puts the writer
    // behind them. Output that began at offset 0 would destroy the head.
    if (!buffer.open(QIODevice::ReadWrite) || !buffer.seek(head.size()))
        return "cannot open buffer";
    {
        // The inner block ends the serializer's life before the checks, so they also cover what
        // its destruction does to the device.
        Asn1BerSerializer serializer(current, &buffer);
        run(serializer, mode);
    }
    // The head must be intact, the position must be just behind the last octet written, and the
    // device must still be open.
    if (!storage.startsWith(head) || buffer.pos() != storage.size() || !buffer.isOpen())
        return "device left in a wrong state";
    return storage.mid(head.size());
}

// The sink offers no way back to an earlier position, so lengths have to be right when they are
// first written.
QByteArray writeToSequential(Asn1BerNode *current, Mode mode)
{
    SinkDevice sink;
    Asn1BerSerializer serializer(current, &sink);
    run(serializer, mode);
    return sink.kept;
}

// Encodes the whole top-level chain; the tests use it where only the octets matter and not the
// kind of output.
QByteArray encodeTree(Asn1BerNode *first)
{
    return writeToByteArray(first, AllTree);
}

} // namespace

// Qt Test stores column values in QVariant, which needs these declarations for addColumn and
// QFETCH. They must stand at global scope, after the unnamed namespace has closed.
Q_DECLARE_METATYPE(Build)
Q_DECLARE_METATYPE(Mode)

class tst_Asn1BerSerializer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs each private slot as a test. A slot with the suffix _data is not a test itself:
    // it fills the table whose rows are passed one by one to the slot of the same name.
    void encoding_data();
    void encoding();
    void modes_data();
    void modes();
    void nullCurrentWritesNothing();
    void successiveCallsContinue();
    void byteArrayOverwrites_data();
    void byteArrayOverwrites();
    void unwritableDeviceGetsNothing_data();
    void unwritableDeviceGetsNothing();
    void rewritesBer_data();
    void rewritesBer();
    void roundTripCorpus_data();
    void roundTripCorpus();
    void partialWrites_data();
    void partialWrites();
    void writeFailureStops_data();
    void writeFailureStops();
    void deepChain_data();
    void deepChain();
    void longSiblingList();
    void lengthsAtThe32BitLimit_data();
    void lengthsAtThe32BitLimit();
};

// Each row pairs a tree builder with octets written out by hand. Most rows sit at a boundary where
// the encoding changes its form, so a mistake by one shows up in the row beside it.
void tst_Asn1BerSerializer::encoding_data()
{
    QTest::addColumn<Build>("tree");
    QTest::addColumn<QByteArray>("expected");

    // Identifier octets: context-specific, constructed, definite, no children.
#define TAG_ROW(name, tag, octets)                                                             \
    QTest::newRow(name) << Build{ [] { return cons(0x80, tag, true); } } << hex(octets)
    // Tags come in pairs around each change of size: 30 and 31 for the switch to the high form,
    // then both sides of each further seven-bit group.
    TAG_ROW("tag-0", 0, "a000");
    TAG_ROW("tag-30", 30, "be00");
    TAG_ROW("tag-31", 31, "bf1f00");
    TAG_ROW("tag-127", 127, "bf7f00");
    TAG_ROW("tag-128", 128, "bf810000");
    TAG_ROW("tag-201", 201, "bf814900");
    TAG_ROW("tag-2^14-1", 16383, "bfff7f00");
    TAG_ROW("tag-2^14", 16384, "bf81800000");
    TAG_ROW("tag-2^21-1", 2097151, "bfffff7f00");
    TAG_ROW("tag-2^21", 2097152, "bf8180800000");
    TAG_ROW("tag-2^28-1", 268435455, "bfffffff7f00");
    TAG_ROW("tag-2^28", 268435456, "bf818080800000");
    // The largest tag has 32 one bits. Split as 4 + 7 + 7 + 7 + 7 they give 8f ff ff ff 7f, so the
    // first group is only partly filled.
    TAG_ROW("tag-2^32-1", 4294967295u, "bf8fffffff7f00");
#undef TAG_ROW

    // Class bits placed as stored, constructed bit, primitive forms.
    QTest::newRow("universal-integer") << Build{ [] { return prim(0x00, 2, hex("05")); } }
                                       << hex("020105");
    QTest::newRow("application-primitive") << Build{ [] { return prim(0x40, 1, {}); } }
                                           << hex("4100");
    QTest::newRow("private-constructed") << Build{ [] { return cons(0xC0, 3, true); } }
                                         << hex("e300");
    QTest::newRow("private-high-tag") << Build{ [] { return cons(0xC0, 31, true); } }
                                      << hex("ff1f00");
    QTest::newRow("context-primitive-tag-201") << Build{ [] { return prim(0x80, 201, {}); } }
                                               << hex("9f814900");
    // 0x40, 0x20 and 0x1F combine to 7f, and 32 follows as 20. The length 03 counts the INTEGER's
    // whole encoding, not just its value.
    QTest::newRow("application-32-constructed")
        << Build{ [] { return cons(0x40, 32, true, { prim(0, 2, hex("05")) }); } }
        << hex("7f2003020105");

    // Length octets of a primitive value.
#define LENGTH_ROW(name, size, header)                                                         \
    QTest::newRow(name) << Build{ [] { return prim(0, 4, pattern(size)); } }                  \
                        << hex(header) + pattern(size)
    // Sizes on both sides of each point where the length gains an octet: 127 and 128, 255 and 256,
    // and so on up to 2^24, which needs four length octets.
    LENGTH_ROW("length-0", 0, "0400");
    LENGTH_ROW("length-1", 1, "0401");
    LENGTH_ROW("length-127", 127, "047f");
    LENGTH_ROW("length-128", 128, "048180");
    LENGTH_ROW("length-255", 255, "0481ff");
    LENGTH_ROW("length-256", 256, "04820100");
    LENGTH_ROW("length-300", 300, "0482012c");
    LENGTH_ROW("length-2^16-1", 65535, "0482ffff");
    LENGTH_ROW("length-2^16", 65536, "0483010000");
    LENGTH_ROW("length-2^24-1", 16777215, "0483ffffff");
    LENGTH_ROW("length-2^24", 16777216, "048401000000");
#undef LENGTH_ROW

    // Length forms and end-of-contents octets.
    QTest::newRow("seq-empty-definite") << Build{ [] { return cons(0, 16, true); } }
                                        << hex("3000");
    QTest::newRow("seq-empty-indefinite") << Build{ [] { return cons(0, 16, false); } }
                                          << hex("30800000");
    // End-of-contents octets belong to constructed elements here: a primitive one marked
    // indefinite gets the length octet 0x80 and its value, and nothing after it.
    QTest::newRow("primitive-indefinite") << Build{ [] { return prim(0, 4, hex("41"), false); } }
                                          << hex("048041");
    QTest::newRow("primitive-indefinite-empty") << Build{ [] { return prim(0, 4, {}, false); } }
                                                << hex("0480");
    // The outer length must include the inner element's end-of-contents octets: 24 80, 04 01 41
    // and 00 00 make 7.
    QTest::newRow("definite-holding-indefinite")
        << Build{ [] {
               return cons(0, 16, true, { cons(0, 4, false, { prim(0, 4, hex("41")) }) });
           } }
        << hex("3007248004014100" "00");
    QTest::newRow("indefinite-in-indefinite")
        << Build{ [] { return cons(0, 16, false, { cons(0, 16, false) }); } }
        << hex("3080308000000000");
    QTest::newRow("definite-holding-empty-indefinite")
        << Build{ [] { return cons(0, 16, true, { cons(0, 16, false) }); } }
        << hex("300430800000");
    // A child with tag 0 and no value encodes as 00 00, the same as an end-of-contents mark. It is
    // written like any other child, and the parent's own mark still follows at the end.
    QTest::newRow("eoc-like-child-written-as-element")
        << Build{ [] { return cons(0, 16, false, { prim(0, 0, {}), prim(0, 5, {}) }); } }
        << hex("30800000050000" "00");
    // This row and the next cross the short-form limit by the child's header: 125 + 2 = 127 still
    // fits in one octet, while 126 + 2 = 128 needs 81 80.
    QTest::newRow("length-127-from-child-header")
        << Build{ [] { return cons(0, 16, true, { prim(0, 4, pattern(125)) }); } }
        << hex("307f047d") + pattern(125);
    QTest::newRow("length-128-from-child-header")
        << Build{ [] { return cons(0, 16, true, { prim(0, 4, pattern(126)) }); } }
        << hex("308180047e") + pattern(126);
    // Multi-octet tags count towards the parent's length: 4 octets for the first child and 7 for
    // the second make 11, or 0b.
    QTest::newRow("lengths-count-high-tag-headers")
        << Build{ [] {
               return cons(0, 16, true, { prim(0x80, 201, {}), cons(0x80, 4294967295u, true) });
           } }
        << hex("300b" "9f814900" "bf8fffffff7f00");
    // Each level adds its own header to the next length: 300 + 4 = 304 (0130), then 304 + 4 = 308
    // (0134).
    QTest::newRow("nested-long-lengths")
        << Build{ [] {
               return cons(0, 16, true, { cons(0, 16, true, { prim(0, 4, pattern(300)) }) });
           } }
        << hex("30820134" "30820130" "0482012c") + pattern(300);
    // The contents are 3 + 5 + 100000 + 2 = 100010 octets, or 0186aa. A large value between small
    // ones shows whether the order holds when the writer handles the two sizes differently.
    QTest::newRow("large-value-between-small")
        << Build{ [] {
               return cons(0, 16, true,
                           { prim(0, 2, hex("05")), prim(0, 4, pattern(100000)), prim(0, 5, {}) });
           } }
        << hex("30830186aa" "020105" "0483" "0186a0") + pattern(100000) + hex("0500");
    QTest::newRow("large-values-in-indefinite")
        << Build{ [] {
               return cons(0, 4, false, { prim(0, 4, pattern(70000)), prim(0, 4, pattern(20000)) });
           } }
        << hex("2480" "0483011170") + pattern(70000) + hex("04824e20") + pattern(20000)
               + hex("0000");

    // Fields the writer leaves out or writes as they are.
    QTest::newRow("constructed-value-not-written")
        << Build{ [] {
               // The node is given a value and then made constructed. Its contents come from its
               // children alone, so 41 42 must neither be written nor counted in the length.
               Asn1BerNode *n = prim(0, 16, hex("4142"));
               n->setCodingComplex();
               Asn1BerNode *last = nullptr;
               appendChild(n, last, prim(0, 5, {}));
               return n;
           } }
        << hex("30020500");
    // The reverse case: the coding stays primitive, so the value is written and the linked child
    // is left out of both the length and the output.
    QTest::newRow("primitive-children-not-written")
        << Build{ [] {
               Asn1BerNode *n = prim(0, 4, hex("41"));
               Asn1BerNode *last = nullptr;
               appendChild(n, last, prim(0, 5, {}));
               return n;
           } }
        << hex("040141");
    // The error text is information about decoding and has no effect on the octets.
    QTest::newRow("element-with-error-written")
        << Build{ [] {
               Asn1BerNode *n = prim(0, 4, hex("4142"));
               n->setError(QStringLiteral("Unexpected EOF parsing VALUE"));
               return n;
           } }
        << hex("04024142");
}

// Runs one tree through all three kinds of output, which must agree octet for octet. Every row has
// a single top-level element, so the choice of mode is left to modes().
void tst_Asn1BerSerializer::encoding()
{
    QFETCH(Build, tree);
    QFETCH(QByteArray, expected);

    Tree t(tree.make());
    QCOMPARE(writeToByteArray(t.first, CurrentOnly), expected);
    QCOMPARE(writeToBufferAtOffset(t.first, CurrentOnly), expected);
    QCOMPARE(writeToSequential(t.first, CurrentOnly), expected);
    // Ties the node's own size calculation to the octets really written, so the two cannot drift
    // apart unnoticed.
    QCOMPARE(qint64(t.first->rawSize()), qint64(expected.size()));
}

namespace {

// A = SEQUENCE { X = SET (indefinite) { G1, G2 }, Y }, B, C = [1] (indefinite, empty)
struct ModesTree
{
    ModesTree()
        : tree(chain({ cons(0, 16, true,
                            { cons(0, 17, false, { prim(0, 2, hex("01")), prim(0, 2, hex("02")) }),
                              prim(0, 5, {}) }),
                       prim(0, 4, hex("42")), cons(0x80, 1, false) }))
    {
    }

    // Follows a path of one letter and then child indexes from 0. For "A/0/1" it goes from A down
    // to X, down again to G1 and one step on to G2. The path must name an existing element, since
    // the steps have no null checks.
    Asn1BerNode *find(const QString &path) const
    {
        static const QStringList names = { QStringLiteral("A"), QStringLiteral("B"),
                                           QStringLiteral("C") };
        const QStringList parts = path.split(QLatin1Char('/'));
        Asn1BerNode *n = tree.first;
        for (int i = 0; i < names.indexOf(parts[0]); ++i)
            n = n->next();
        for (int level = 1; level < parts.size(); ++level) {
            n = n->firstChild();
            for (int i = 0; i < parts[level].toInt(); ++i)
                n = n->next();
        }
        return n;
    }

    Tree tree;
};

} // namespace

void tst_Asn1BerSerializer::modes_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray g1 = hex("020101"), g2 = hex("020102"), y = hex("0500");
    const QByteArray x = hex("3180") + g1 + g2 + hex("0000");
    // X takes 2 + 3 + 3 + 2 = 10 octets and Y takes 2, which gives the length 0c.
    const QByteArray a = hex("300c") + x + y;
    const QByteArray b = hex("040142"), c = hex("a1800000");
    const QByteArray all = a + b + c;

    struct Row
    {
        const char *path; // A, B, C at the top; A/0 is A's first child, A/0/1 its second grandchild
        QByteArray only;
        QByteArray from;
    };
    // From-current stops at the end of the element's own sibling list and does not climb: A/1
    // gives just Y, although B follows A at the top.
    const Row rows[] = {
        { "A", a, a + b + c }, { "B", b, b + c },     { "C", c, c },
        { "A/0", x, x + y },   { "A/1", y, y },       { "A/0/0", g1, g1 + g2 },
        { "A/0/1", g2, g2 },
    };
    // Seven positions in three modes. The all-tree result is the same for each position, because
    // that mode does not depend on where the current element stands.
    for (const Row &row : rows) {
        const QString path = QString::fromLatin1(row.path);
        QTest::addRow("current-only-%s", row.path) << path << CurrentOnly << row.only;
        QTest::addRow("from-current-%s", row.path) << path << FromCurrent << row.from;
        QTest::addRow("all-tree-%s", row.path) << path << AllTree << all;
    }
}

void tst_Asn1BerSerializer::modes()
{
    QFETCH(QString, current);
    QFETCH(Mode, mode);
    QFETCH(QByteArray, expected);

    ModesTree t;
    Asn1BerNode *node = t.find(current);
    QVERIFY(node);
    QCOMPARE(writeToByteArray(node, mode), expected);
    QCOMPARE(writeToBufferAtOffset(node, mode), expected);
    QCOMPARE(writeToSequential(node, mode), expected);
}

// With no current element every mode must leave the output as it was, both its contents and its
// position.
void tst_Asn1BerSerializer::nullCurrentWritesNothing()
{
    QByteArray array = "keep";
    QByteArray storage = "keep";
    QBuffer buffer(&storage);
    QVERIFY(buffer.open(QIODevice::ReadWrite));
    // A position in the middle differs from both the start and the end, so a stray seek in either
    // direction would be noticed.
    QVERIFY(buffer.seek(2));
    {
        Asn1BerSerializer toArray(nullptr, &array);
        Asn1BerSerializer toDevice(nullptr, &buffer);
        for (Mode mode : { CurrentOnly, FromCurrent, AllTree }) {
            run(toArray, mode);
            run(toDevice, mode);
        }
    }
    QCOMPARE(array, QByteArray("keep"));
    QCOMPARE(storage, QByteArray("keep"));
    QCOMPARE(buffer.pos(), qint64(2));
}

// Each call leaves the device holding its octets, at the position where the previous call
// stopped; destroying the serializer leaves the device open.
void tst_Asn1BerSerializer::successiveCallsContinue()
{
    ModesTree t;
    const QByteArray a = hex("300c" "3180020101020102" "0000" "0500");
    const QByteArray b = hex("040142"), c = hex("a1800000");

    QByteArray storage;
    QBuffer buffer(&storage);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QByteArray array;
    {
        // Both serializers start at B, which has a neighbour on each side, so the three modes give
        // three different results.
        Asn1BerSerializer toDevice(t.find(QStringLiteral("B")), &buffer);
        Asn1BerSerializer toArray(t.find(QStringLiteral("B")), &array);
        QByteArray expected = b;
        toDevice.serializeCurrentOnly();
        toArray.serializeCurrentOnly();
        // Checked while the serializers are still alive: the octets must have arrived when the
        // call returns, not only when the object is destroyed.
        QCOMPARE(storage, expected);
        QCOMPARE(array, expected);
        QCOMPARE(buffer.pos(), qint64(expected.size()));

        // B appears again because writing it did not move the current element on to C. The array
        // output must continue after the earlier octets too, rather than start over.
        expected += b + c;
        toDevice.serializeFromCurrent();
        toArray.serializeFromCurrent();
        QCOMPARE(storage, expected);
        QCOMPARE(array, expected);

        expected += a + b + c;
        toDevice.serializeAllTree();
        toArray.serializeAllTree();
        QCOMPARE(storage, expected);
        QCOMPARE(array, expected);
        QCOMPARE(buffer.pos(), qint64(expected.size()));
    }
    QVERIFY(buffer.isOpen());
    QVERIFY(buffer.isWritable());
}

void tst_Asn1BerSerializer::byteArrayOverwrites_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    // The array is overwritten from its start and not cleared, so the six octets behind the
    // 4-octet encoding stay. The literal is split before AB because A and B are hex digits and
    // would otherwise be read as part of the escape \x02.
    QTest::newRow("tail-kept") << QByteArray("0123456789") << QByteArray("\x04\x02" "AB" "456789");
    QTest::newRow("same-size") << QByteArray("0123") << QByteArray("\x04\x02" "AB");
    QTest::newRow("grows") << QByteArray("01") << QByteArray("\x04\x02" "AB");
    QTest::newRow("empty") << QByteArray() << QByteArray("\x04\x02" "AB");
}

void tst_Asn1BerSerializer::byteArrayOverwrites()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    Tree t(prim(0, 4, "AB"));
    QByteArray array = before;
    {
        Asn1BerSerializer serializer(t.first, &array);
        serializer.serializeCurrentOnly();
        // Compared once before and once after the serializer is destroyed, so destruction may
        // neither finish the output late nor trim the array.
        QCOMPARE(array, after);
    }
    QCOMPARE(array, after);
}

void tst_Asn1BerSerializer::unwritableDeviceGetsNothing_data()
{
    QTest::addColumn<int>("openMode");
    QTest::newRow("closed") << int(QIODevice::NotOpen);
    QTest::newRow("read-only") << int(QIODevice::ReadOnly);
}

void tst_Asn1BerSerializer::unwritableDeviceGetsNothing()
{
#ifndef QT_NO_DEBUG
    QSKIP("A device that is not writable fails a debug assertion");
#else
    QFETCH(int, openMode);
#if QT_VERSION >= QT_VERSION_CHECK(6, 3, 0)
    // QIODevice::write() logs a warning on a device that is closed or read-only. Turning warnings
    // into failures therefore requires that no write is even attempted.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
#endif
    ModesTree t;
    QByteArray storage = "keep";
    QBuffer buffer(&storage);
    // The closed row leaves the buffer unopened.
    if (openMode != QIODevice::NotOpen)
        QVERIFY(buffer.open(QIODevice::OpenMode(openMode)));
    {
        Asn1BerSerializer serializer(t.tree.first, &buffer);
        for (Mode mode : { CurrentOnly, FromCurrent, AllTree })
            run(serializer, mode);
    }
    QCOMPARE(storage, QByteArray("keep"));
    QCOMPARE(buffer.pos(), qint64(0));
#endif
}

// Input in forms the writer does not use comes back in the writer's forms.
void tst_Asn1BerSerializer::rewritesBer_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");

    // Each row changes one encoding choice that leaves the meaning alone. Here the length 3 comes
    // as 81 03 and goes out as 03.
    QTest::newRow("long-form-short-length") << hex("308103020105") << hex("3003020105");
    QTest::newRow("length-leading-zero") << hex("04820005" "0102030405")
                                         << hex("0405" "0102030405");
    // The tag arrives as an empty leading group 80 and then 05. Its number is 5, which is below
    // 31, so it goes out in a single octet.
    QTest::newRow("high-form-small-tag") << hex("1f800500") << hex("0500");
    QTest::newRow("eoc-with-constructed-bit") << hex("3080040141" "2000")
                                              << hex("3080040141" "0000");
    QTest::newRow("eoc-in-long-form") << hex("3080040141" "008100") << hex("3080040141" "0000");
    QTest::newRow("indefinite-kept") << hex("30800401410000") << hex("30800401410000");
    QTest::newRow("top-level-zero-element") << hex("0000") << hex("0000");
    // The inner length shrinks from 82 00 01 to 01, two octets less, so the outer length has to be
    // computed anew: 0b becomes 09. Copying the decoded length would give a wrong header.
    QTest::newRow("definite-length-over-nested-ber")
        << hex("30 0b 24 80 04 82 00 01 41 00 00 05 00")
        << hex("30 09 24 80 04 01 41 00 00 05 00");
}

void tst_Asn1BerSerializer::rewritesBer()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);

    Asn1BerParser parser(input);
    Tree t(parser.parse(nullptr));
    QVERIFY(t.first);
    QCOMPARE(encodeTree(t.first), output);
}

namespace {

// The listing's header sizes equal the writer's (shortest forms, a single 0x80 for an
// indefinite length), so the file must come back octet for octet.
bool hasWriterHeaders(const QString &tsvPath)
{
    // A listing that ends in a newline gives an empty last entry, which the loop skips.
    const QList<QByteArray> rows = TreeListing::readFile(tsvPath).split('\n');
    for (const QByteArray &row : rows) {
        if (row.isEmpty())
            continue;
        const QList<QByteArray> f = row.split('\t');
        const bool definite = f[6] != "inf";
        // Column 2 holds the header size, column 5 the tag and column 6 the length or "inf". A row
        // with header size 3, tag 4 and length 5 fails, because the shortest header has 2 octets.
        // One such row means the file cannot come back unchanged.
        if (f[2].toInt() != headerSize(f[5].toUInt(), definite, definite ? f[6].toUInt() : 0))
            return false;
    }
    return true;
}

} // namespace

void tst_Asn1BerSerializer::roundTripCorpus_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("listing");
    QTest::addColumn<bool>("sameOctets");

    const QString dir = TreeListing::corpusDir();
    const QStringList listings =
        QDir(dir + QStringLiteral("/expected"))
            .entryList({ QStringLiteral("*.tsv") }, QDir::Files, QDir::Name);
    // An empty or misplaced corpus directory must fail here; without rows the test would have
    // nothing to check.
    QVERIFY(!listings.isEmpty());
    for (const QString &tsv : listings) {
        // Dropping ".tsv" from a listing's name gives the name of the encoded file it describes.
        const QString name = tsv.chopped(4);
        const QString listing = dir + QStringLiteral("/expected/") + tsv;
        QTest::newRow(qPrintable(name)) << dir + QStringLiteral("/files/") + name << listing
                                        << hasWriterHeaders(listing);
    }
}

void tst_Asn1BerSerializer::roundTripCorpus()
{
    QFETCH(QString, file);
    QFETCH(QString, listing);
    QFETCH(bool, sameOctets);

    const QByteArray input = TreeListing::readFile(file);
    QVERIFY(!input.isEmpty());
    Asn1BerParser parser(input);
    Tree decoded(parser.parse(nullptr));
    // Makes sure the tree is the expected one before it is written, so a later mismatch points to
    // the writer and not to the parser.
    QCOMPARE(TreeListing::listing(decoded.first), TreeListing::expectedListing(listing));

    // Written from the last element in document order: serializeAllTree() climbs to first().
    QByteArray output;
    {
        Asn1BerSerializer serializer(decoded.first->last(), &output);
        serializer.serializeAllTree();
    }
    if (sameOctets) {
        // The sizes are compared first because a failure then prints two numbers; the octets
        // follow in a plain check that does not print long arrays.
        QCOMPARE(output.size(), input.size());
        QVERIFY(output == input);
    } else {
        // At least one header in such a file is longer than the writer's form, so identical output
        // would contradict the listing.
        QVERIFY(output != input);
    }

    // Either way the output decodes to the same structure and is in the writer's forms.
    Asn1BerParser again(output);
    Tree redecoded(again.parse(nullptr));
    QCOMPARE(TreeListing::listing(redecoded.first), TreeListing::listing(decoded.first));
    // Encoding must be stable: once the octets are in the writer's forms, decoding and encoding
    // them again changes nothing.
    QVERIFY(encodeTree(redecoded.first) == output);
}

// A device that takes only a few octets per write gets every octet, in order, from the
// buffered headers and short values as from the long values written directly.
void tst_Asn1BerSerializer::partialWrites_data()
{
    QTest::addColumn<QString>("file");
    const QString dir = TreeListing::corpusDir() + QStringLiteral("/files/");
    const QStringList files = QDir(dir).entryList(QDir::Files, QDir::Name);
    QVERIFY(!files.isEmpty());
    for (const QString &name : files)
        QTest::newRow(qPrintable(name)) << dir + name;
}

void tst_Asn1BerSerializer::partialWrites()
{
    QFETCH(QString, file);
    const QByteArray input = TreeListing::readFile(file);
    QVERIFY(!input.isEmpty());
    Asn1BerParser parser(input);
    Tree decoded(parser.parse(nullptr));
    QVERIFY(decoded.first);
    const QByteArray expected = encodeTree(decoded.first);

    // Five octets per call is less than many headers and values need, so the writer has to go on
    // from wherever a short write stopped.
    LimitedDevice device(5);
    // The temporary serializer is destroyed at the end of this statement, before the device is
    // examined.
    Asn1BerSerializer(decoded.first, &device).serializeAllTree();
    QCOMPARE(device.stored.size(), expected.size());
    QVERIFY(device.stored == expected);
    QCOMPARE(device.pos(), qint64(expected.size()));
}

// A device that stops taking octets (full, or failing) after capacity of them: the call
// writes no more, the device holds the encoding's first capacity octets and stands after
// them, and its error string is the caller's to read.
void tst_Asn1BerSerializer::writeFailureStops_data()
{
    QTest::addColumn<qint64>("capacity");
    QTest::addColumn<qint64>("perCall");
    QTest::addColumn<int>("full");

    // A long value (written directly) between short elements (gathered in the buffer):
    // 10 header octets, 100,000 value octets, then 30,000 INTEGERs of 3 octets.
    const int sizes[] = { 0, 3, 10, 50000, 100010, 150000 };
    for (const int capacity : sizes) {
        // With 7 octets per call the device reaches its capacity after a series of short writes;
        // with no limit per call, a single large write can be cut off.
        for (const qint64 perCall : { qint64(7), std::numeric_limits<qint64>::max() }) {
            const QByteArray name = QByteArray::number(capacity)
                + (perCall == 7 ? "-by-7" : "-at-once");
            QTest::newRow(name + "-error") << qint64(capacity) << perCall
                                           << int(LimitedDevice::Error);
            QTest::newRow(name + "-zero") << qint64(capacity) << perCall
                                          << int(LimitedDevice::Zero);
        }
    }
}

void tst_Asn1BerSerializer::writeFailureStops()
{
    QFETCH(qint64, capacity);
    QFETCH(qint64, perCall);
    QFETCH(int, full);

    // The outer length is 5 + 100,000 + 90,000 = 190,005, or 02e635.
    QByteArray input = hex("308302e635") + hex("04830186a0") + pattern(100000);
    for (int i = 0; i < 30000; ++i)
        input += hex("020105");
    Asn1BerParser parser(input);
    Tree decoded(parser.parse(nullptr));
    QCOMPARE(decoded.first->len(), 190005u);
    // The input is already in the writer's forms, so its first octets can serve as the expected
    // output below.
    QCOMPARE(encodeTree(decoded.first), input);

    LimitedDevice device(perCall, capacity, LimitedDevice::Full(full));
    Asn1BerSerializer(decoded.first, &device).serializeAllTree();
    // Once the device has refused octets there must be no further attempt, which could otherwise
    // write later octets after a gap.
    QCOMPARE(device.writesAfterFull, 0);
    QCOMPARE(device.pos(), capacity);
    QVERIFY(device.stored == input.left(int(capacity)));
    QCOMPARE(device.errorString(), QStringLiteral("device full"));
}

void tst_Asn1BerSerializer::deepChain_data()
{
    QTest::addColumn<int>("indefiniteEvery"); // every n-th level indefinite; 0: none
    QTest::newRow("all-definite") << 0;
    QTest::newRow("all-indefinite") << 1;
    QTest::newRow("mixed") << 3;
}

// A chain of constructed elements a million deep, each the only child of the one above,
// with one primitive element at the bottom.
void tst_Asn1BerSerializer::deepChain()
{
    QFETCH(int, indefiniteEvery);
    // Deep enough that walking the tree with one nested call per level would risk exhausting the
    // stack.
    constexpr int depth = 1000000;

    auto tagOf = [](int level) { return quint32(level % 40); }; // some in the high form
    // Cycles through the class bits 0x00, 0x40, 0x80 and 0xC0.
    auto classOf = [](int level) { return quint8((level % 4) << 6); };
    auto definiteAt = [&](int level) {
        // The test for 0 comes first to avoid a division by zero. With 3, levels 0, 3, 6 and so on
        // are indefinite; with 1, all of them are.
        return indefiniteEvery == 0 || level % indefiniteEvery != 0;
    };

    Tree t(cons(classOf(0), tagOf(0), definiteAt(0)));
    Asn1BerNode *parent = t.first;
    for (int level = 1; level < depth; ++level) {
        Asn1BerNode *child = cons(classOf(level), tagOf(level), definiteAt(level));
        parent->setChild(child);
        child->setParent(parent);
        parent = child;
    }
    Asn1BerNode *leaf = prim(0, 4, hex("41"));
    parent->setChild(leaf);
    leaf->setParent(parent);

    // The expected octets: contents sizes from the bottom up, then headers top down, the
    // leaf, and the end-of-contents octets bottom up.
    std::vector<quint32> contents(depth);
    // The leaf 04 01 41 is the contents of the lowest level.
    quint32 below = 3;
    for (int level = depth - 1; level >= 0; --level) {
        contents[level] = below;
        // Adds this level's header and, for an indefinite length, its two end-of-contents octets.
        // In the all-definite row the lowest level has tag 39, so its header takes 3 octets and
        // the level above it holds 3 + 3 = 6.
        below += quint32(headerSize(tagOf(level), definiteAt(level), below))
            + (definiteAt(level) ? 0 : 2);
    }
    QByteArray expected;
    expected.reserve(int(below));
    for (int level = 0; level < depth; ++level) {
        appendIdentifier(expected, classOf(level), true, tagOf(level));
        appendLength(expected, definiteAt(level), contents[level]);
    }
    expected += hex("040141");
    for (int level = depth - 1; level >= 0; --level) {
        if (!definiteAt(level))
            expected.append(2, '\0');
    }
    // Checks the test's own arithmetic: headerSize() and the two append functions must agree
    // before the writer is judged by them.
    QCOMPARE(expected.size(), int(below));

    QVERIFY(writeToByteArray(t.first, CurrentOnly) == expected);
    // Starting at the leaf makes the writer climb a million levels to find the top. The next line
    // starts at the same leaf but must write nothing more than it, because it has no siblings.
    QVERIFY(writeToSequential(leaf, AllTree) == expected);
    QVERIFY(writeToByteArray(leaf, FromCurrent) == hex("040141"));
}

// Ten million children of one definite-length SEQUENCE.
void tst_Asn1BerSerializer::longSiblingList()
{
    constexpr int count = 10000000;
    // Tags stay at 30 or below, so each element is two octets, its tag and a zero length, and the
    // expected contents are easy to lay out.
    auto tagOf = [](int i) { return quint32(i % 31); };

    Tree t(cons(0, 16, true));
    Asn1BerNode *previous = nullptr;
    for (int i = 0; i < count; ++i) {
        auto *n = new Asn1BerNode;
        n->setTag(tagOf(i));
        n->setDefinedLength(true);
        if (previous) {
            // The neighbours are linked directly in both directions. Just the first child is given
            // its parent here, so the way up from a later child leads back through the list.
            previous->setNext(n);
            n->setPrev(previous);
        } else {
            t.first->setChild(n);
            n->setParent(t.first);
        }
        previous = n;
    }
    Asn1BerNode *firstChild = t.first->firstChild();
    Asn1BerNode *lastChild = previous;

    QByteArray children(2 * count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        children[2 * i] = char(tagOf(i));
        children[2 * i + 1] = 0;
    }
    const QByteArray whole = hex("3084" "01312d00") + children; // 20,000,000 contents octets

    // These four checks cover the walk down from the parent, along the siblings from the first
    // child, back from the last child to the top, and the last child alone, which must not bring
    // in its siblings.
    QVERIFY(writeToByteArray(t.first, CurrentOnly) == whole);
    QVERIFY(writeToByteArray(firstChild, FromCurrent) == children);
    QVERIFY(writeToSequential(lastChild, AllTree) == whole);
    QCOMPARE(writeToByteArray(lastChild, CurrentOnly),
             QByteArray(1, char(tagOf(count - 1))) + '\0');
}

void tst_Asn1BerSerializer::lengthsAtThe32BitLimit_data()
{
    QTest::addColumn<int>("children");
    QTest::addColumn<QByteArray>("header");
    // 255 encodings of 16,843,009 = 0x01010101 octets each make 2^32 - 1 contents octets.
    QTest::newRow("2^32-1") << 255 << hex("3084ffffffff");
    // One more: the length wraps in 32 bits exactly as len() does.
    QTest::newRow("wraps-like-len") << 256 << hex("308401010100");
}

// Values shared between elements give contents of 4 GiB without the memory; a sequential
// device that keeps only the start takes the output.
void tst_Asn1BerSerializer::lengthsAtThe32BitLimit()
{
    QFETCH(int, children);
    QFETCH(QByteArray, header);

    // With its 6-octet header each child takes exactly 0x01010101 octets, and 255 times that is
    // 0xffffffff.
    constexpr int valueSize = 0x01010101 - 6; // its header: 04 84 01 01 00 fb
    const QByteArray value = pattern(valueSize);
    Tree t(cons(0, 16, true));
    Asn1BerNode *last = nullptr;
    for (int i = 0; i < children; ++i)
        appendChild(t.first, last, prim(0, 4, value));
    // Confirms that the node's own length gives the same length octets as the table, wrapped row
    // included; mid(1) drops the identifier octet 30.
    QCOMPARE(lengthOctets(true, t.first->len()), header.mid(1));

    // Sixteen octets are enough for the outer header (6), the first child's header (6) and the
    // first 4 octets of its value.
    SinkDevice sink(16);
    {
        Asn1BerSerializer serializer(t.first, &sink);
        serializer.serializeCurrentOnly();
    }
    QCOMPARE(sink.kept, header + hex("0484010100fb") + value.left(4));
    // The contents are written in full even where the length has wrapped: 256 children give 6 +
    // 4,311,810,304 octets. That exceeds 32 bits, so the count is widened before the
    // multiplication.
    QCOMPARE(sink.total, qint64(header.size()) + qint64(children) * 0x01010101);
}

// Creates a QCoreApplication rather than a GUI application, so the tests run without a display.
QTEST_GUILESS_MAIN(tst_Asn1BerSerializer)
#include "tst_asn1berserializer.moc"
