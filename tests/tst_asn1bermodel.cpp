// SPDX-License-Identifier: MIT
//
// The item model over an element tree: the item scheme, display texts, the six field roles
// with their conversions, setData and its refusals, flags and the refused header and row
// operations; Qt's model checker over the corpus files; views while children are deleted
// through ConstructedRole; and answers that follow changes made to the tree outside the
// model, compared with plain walks of the sibling chains.

#include "Asn1BerModel.h"
#include "Asn1BerNode.h"
#include "Asn1BerParser.h"
#include "Chains.h"
#include "TreeListing.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Five top-level elements:
//   row 0  30 0A SEQUENCE { 02 01 05 INTEGER, A0 80 [0] indefinite { 04 01 AA } }
//   row 1  05 00 NULL
//   row 2  BF 21 03 context [33] constructed { 02 01 07 INTEGER }
//   row 3  DF 22 00 private [34] primitive, no contents
//   row 4  45 01 11 application [5] primitive
const char fixtureHex[] = "300a020105a0800401aa0000"
                          "0500"
                          "bf2103020107"
                          "df2200"
                          "450111";

// A decoded chain of top-level elements, deleted with the object.
struct Tree
{
    // The parser goes away at the end of this constructor, while the chain it returned stays with
    // the Tree until the destructor.
    explicit Tree(const QByteArray &octets)
    {
        Asn1BerParser parser(octets);
        first = parser.parse(nullptr);
    }
    // Takes over a chain built by hand. The caller must not delete it, and has to hand in the
    // first element of the top level.
    explicit Tree(Asn1BerNode *root)
        : first(root)
    {
    }
    // Deletion starts at first, so a test that puts an element before it must move first to the
    // new start, as insert-before-root and rootNotFirst() do.
    ~Tree() { deleteChain(first); }
    // Two copies would delete the same chain.
    Q_DISABLE_COPY(Tree)

    Asn1BerNode *first = nullptr;
};

// The caller owns the result; the tests hold it in a unique_ptr declared before the model, so that
// the model is destroyed while its elements still exist.
Tree *fixture()
{
    return new Tree(QByteArray::fromHex(fixtureHex));
}

// Gives access to createIndex(), to build indexes that no view would pass.
class ProbeModel : public Asn1BerModel
{
public:
    using Asn1BerModel::Asn1BerModel;
    // createIndex() is protected and checks neither row nor column, so this can give an index in
    // column 1, or one with row -1 that is invalid but still carries an element.
    QModelIndex make(int row, int column, Asn1BerNode *element) const
    {
        return createIndex(row, column, element);
    }
};

// The model keeps the element itself in the index. A default QModelIndex holds a null pointer, so
// the parent of a top-level item comes out as null here, which compareWithPlainWalk() compares
// with a null expected parent.
Asn1BerNode *elementOf(const QModelIndex &index)
{
    return static_cast<Asn1BerNode *>(index.internalPointer());
}

// Counts from 0, so n = 0 gives node itself; null when the chain ends before the n-th element.
Asn1BerNode *nthSibling(Asn1BerNode *node, int n)
{
    while (node && n-- > 0)
        node = node->next();
    return node;
}

// For an element of a chain this is its distance from the true start, which differs from its model
// row when the model's root has previous siblings.
int previousSiblings(const Asn1BerNode *node)
{
    int count = 0;
    for (node = node->prev(); node; node = node->prev())
        ++count;
    return count;
}

// A constructed SEQUENCE with count primitive INTEGER children, tag numbers 0, 1, 2, ...
Asn1BerNode *sequenceOf(int count)
{
    // The links are set by hand with the plain setters, each of which is called for one direction,
    // so both sides of a link have to be written.
    auto *sequence = new Asn1BerNode;
    sequence->setTag(16);
    sequence->setCodingComplex();
    sequence->setDefinedLength(true);
    Asn1BerNode *last = nullptr;
    for (int i = 0; i < count; ++i) {
        auto *child = new Asn1BerNode;
        child->setTag(uint(i));
        // The value holds the low eight bits of i and so repeats after 256 children; the tag
        // number is what tells them apart.
        child->setVal(QByteArray(1, char(i)));
        if (last) {
            last->setNext(child);
            child->setPrev(last);
        } else {
            // The first child alone is linked to the SEQUENCE. The later ones reach it by going
            // back along their prev() links.
            sequence->setChild(child);
            child->setParent(sequence);
        }
        last = child;
    }
    // The SEQUENCE has no owner yet: the caller gives it to a Tree or a unique_ptr, or links it
    // into a chain that has one.
    return sequence;
}

// Checks every answer of index(), rowCount() and parent() for the tree under root against
// plain walks of the sibling chains: rows of a chain counted from its start (root for the top
// level), and parents as Asn1BerNode::parent() with their number of previous siblings. Each
// chain is asked backwards first and forwards after, so that walks run both ways.
void compareWithPlainWalk(const QAbstractItemModel &model, Asn1BerNode *root)
{
    // One sibling chain still to be checked, with the model index under which its elements are
    // asked for.
    struct Chain
    {
        QModelIndex owner; // invalid for the top level
        Asn1BerNode *start;
        bool shown; // rowCount() counts it (not the children of a primitive element)
    };
    // Chains wait on an explicit stack, not in recursive calls, so a deeply nested corpus file
    // does not use up the call stack.
    std::vector<Chain> pending { { QModelIndex(), root, true } };
    // A QCOMPARE or QVERIFY that fails in here returns from this function alone: the calling test
    // is marked as failed but runs on after the call.
    while (!pending.empty()) {
        const Chain chain = pending.back();
        pending.pop_back();
        std::vector<Asn1BerNode *> elements;
        // The expected rows come from next() links only, without a question to the model, so a
        // wrong position remembered by the model cannot slip into the expectation.
        for (Asn1BerNode *e = chain.start; e; e = e->next())
            elements.push_back(e);
        const int count = int(elements.size());
        // Asn1BerNode::parent() walks back to the start of the chain: the same for all.
        Asn1BerNode *expectedParent = chain.start ? chain.start->parent() : nullptr;
        // -1 is also the row of an invalid index, so one comparison below covers elements with and
        // without a parent.
        const int expectedParentRow = expectedParent ? previousSiblings(expectedParent) : -1;
        // Children of a primitive element count as no rows, but the loops below still ask index()
        // for them and expect to get them: the two answers differ on purpose.
        QCOMPARE(model.rowCount(chain.owner), chain.shown ? count : 0);
        // The row just past the end must be refused, also directly after a valid query on the same
        // chain.
        QVERIFY(!model.index(count, 0, chain.owner).isValid());
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < count; ++i) {
                const int row = pass == 0 ? count - 1 - i : i;
                const QModelIndex index = model.index(row, 0, chain.owner);
                QVERIFY(index.isValid());
                QCOMPARE(index.row(), row);
                QCOMPARE(elementOf(index), elements[size_t(row)]);
                // A view decides by hasChildren() whether to offer expansion and then asks
                // rowCount(); the two must agree for each element.
                QCOMPARE(model.hasChildren(index), model.rowCount(index) > 0);
                const QModelIndex parent = model.parent(index);
                // Row and element are compared apart, since an index can carry the right element
                // under a wrong row, for example one counted before the tree changed.
                QCOMPARE(elementOf(parent), expectedParent);
                QCOMPARE(parent.row(), expectedParentRow);
            }
        }
        // The chains below are queued after both passes, and their owner indexes come from the
        // model, so each deeper level also tests the indexes handed out for the level above.
        for (int row = 0; row < count; ++row) {
            Asn1BerNode *e = elements[size_t(row)];
            if (e->firstChild())
                pending.push_back({ model.index(row, 0, chain.owner), e->firstChild(),
                                    e->isCodingComplex() });
        }
    }
}

} // namespace

// Qt Test runs the private slots in turn. A slot named x_data() fills the table for x(), which
// then runs once per row, and x_data() is not run as a test of its own. Tests share no state: each
// one builds its own tree and model.
class tst_Asn1BerModel : public QObject
{
    Q_OBJECT

private slots:
    void emptyModel();
    void itemScheme();
    void invalidIndexes_data();
    void invalidIndexes();
    void rowCounts_data();
    void rowCounts();
    void displayText_data();
    void displayText();
    void roles_data();
    void roles();
    void invalidElementRoles();
    void setData_data();
    void setData();
    void setDataAcceptsInvalidElement();
    void constructedRoleFalseRemovesRows();
    void constructedRoleFalseWithExpandedView();
    void constructedRoleTrue();
    void flagsHeadersAndRows();
    void modelChecker_data();
    void modelChecker();
    void followsTreeChanges_data();
    void followsTreeChanges();
    void rootNotFirst();
    void randomQueriesOnLongChain();
    void deletingModelLeavesTree();
};

void tst_Asn1BerModel::emptyModel()
{
    Asn1BerModel model(nullptr, nullptr);
    // The tester checks the model when it is constructed and again at the model's signals. In
    // Fatal mode a broken rule ends the whole test program, not just this test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QCOMPARE(model.rowCount(QModelIndex()), 0);
    QVERIFY(!model.hasChildren(QModelIndex()));
    // The column count does not depend on there being rows.
    QCOMPARE(model.columnCount(QModelIndex()), 1);
    QVERIFY(!model.index(0, 0, QModelIndex()).isValid());
    QVERIFY(!model.parent(QModelIndex()).isValid());
}

void tst_Asn1BerModel::itemScheme()
{
    std::unique_ptr<Tree> tree(fixture());
    Asn1BerModel model(tree->first, nullptr);
    QCOMPARE(model.rowCount(QModelIndex()), 5);

    // The root is row 0 of the top level; the top level has the invalid index as parent.
    const QModelIndex first = model.index(0, 0, QModelIndex());
    // Comparing pointers shows that the model hands out the elements of the tree themselves.
    QCOMPARE(elementOf(first), tree->first);
    QCOMPARE(first.column(), 0);
    QCOMPARE(model.index(1, 0, QModelIndex()).internalPointer(), tree->first->next());
    QVERIFY(!model.parent(first).isValid());
    QVERIFY(!model.parent(model.index(4, 0, QModelIndex())).isValid());

    // Child rows are the children in chain order.
    QCOMPARE(model.rowCount(first), 2);
    // The element A0 80, second child of the SEQUENCE; its one child 04 01 AA lies two levels
    // below the top.
    const QModelIndex wrapper = model.index(1, 0, first);
    QCOMPARE(elementOf(wrapper), tree->first->firstChild()->next());
    QCOMPARE(model.parent(wrapper), first);
    const QModelIndex octets = model.index(0, 0, wrapper);
    QCOMPARE(octets.data(Asn1BerModel::ValueRole).toByteArray(), QByteArray("\xAA"));
    QCOMPARE(model.parent(octets), wrapper);

    // The first child of the third top-level element has a parent at row 2.
    const QModelIndex third = model.index(2, 0, QModelIndex());
    // A parent() that answered row 0 for any element would pass for the children of the first
    // SEQUENCE. This parent lies at row 2, so its row has to be counted.
    const QModelIndex inThird = model.index(0, 0, third);
    QVERIFY(inThird.isValid());
    QCOMPARE(model.parent(inThird).row(), 2);
    QCOMPARE(model.parent(inThird).column(), 0);
    QCOMPARE(model.parent(inThird), third);
}

void tst_Asn1BerModel::invalidIndexes_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("parentKind"); // 0 top level, 1 top-level row 0, 2 row 0 in column 1

    QTest::newRow("column-1") << 0 << 1 << 0;
    QTest::newRow("column-negative") << 0 << -1 << 0;
    QTest::newRow("row-negative") << -1 << 0 << 0;
    // The fixture has five top-level elements, rows 0 to 4, so 5 is the first row past the end.
    QTest::newRow("row-equal-to-count") << 5 << 0 << 0;
    QTest::newRow("row-above-count") << 1000 << 0 << 0;
    // The first SEQUENCE has two children. Row 2 does exist at the top level, so an index() that
    // ignored the parent would wrongly succeed here.
    QTest::newRow("child-row-equal-to-count") << 2 << 0 << 1;
    QTest::newRow("child-row-negative") << -1 << 0 << 1;
    QTest::newRow("parent-in-column-1") << 0 << 0 << 2;
}

void tst_Asn1BerModel::invalidIndexes()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, parentKind);
    std::unique_ptr<Tree> tree(fixture());
    // ProbeModel is needed for the parent in column 1, which the model's own index() refuses to
    // make.
    ProbeModel model(tree->first, nullptr);
    QModelIndex parent;
    if (parentKind == 1)
        parent = model.index(0, 0, QModelIndex());
    else if (parentKind == 2)
        parent = model.make(0, 1, tree->first);
    // Should the parent come out invalid, the query would go to the top level instead and no
    // longer test what the row's name says.
    QVERIFY(parent.isValid() || parentKind == 0);
    // For the parent in column 1, row 0 and column 0 are fine in themselves and the element has
    // children; the parent's column alone makes the request wrong.
    QVERIFY(!model.index(row, column, parent).isValid());
}

void tst_Asn1BerModel::rowCounts_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("topLevelRows");
    QTest::addColumn<int>("firstRows");

    QTest::newRow("primitive") << QByteArray::fromHex("020105") << 1 << 0;
    QTest::newRow("constructed-without-children") << QByteArray::fromHex("3000") << 1 << 0;
    // The octets 00 00 close the element of indefinite length; they are not a child.
    QTest::newRow("indefinite-without-children") << QByteArray::fromHex("30800000") << 1 << 0;
    // The length 03 ends the SEQUENCE after 02 01 05, so 05 00 is a second top-level element and
    // not a second child.
    QTest::newRow("two-top-level") << QByteArray::fromHex("30030201050500") << 2 << 1;
    QTest::newRow("three-children") << QByteArray::fromHex("3006050005000500") << 1 << 3;
}

void tst_Asn1BerModel::rowCounts()
{
    QFETCH(QByteArray, input);
    QFETCH(int, topLevelRows);
    QFETCH(int, firstRows);
    Tree tree(input);
    ProbeModel model(tree.first, nullptr);
    QCOMPARE(model.rowCount(QModelIndex()), topLevelRows);
    // The invalid index stands for the top level, which has rows in each case of the table.
    QVERIFY(model.hasChildren(QModelIndex()));
    const QModelIndex first = model.index(0, 0, QModelIndex());
    QCOMPARE(model.rowCount(first), firstRows);
    QCOMPARE(model.hasChildren(first), firstRows > 0);
    QCOMPARE(model.columnCount(first), 1);
    // The last top-level row has no parent either.
    QVERIFY(!model.parent(model.index(topLevelRows - 1, 0, QModelIndex())).isValid());

    // An invalid index other than the default one has no rows; as a parent of index() it
    // still stands for the top level, like every invalid index.
    const QModelIndex otherInvalid = model.make(-1, 0, tree.first);
    // Row -1 makes the index invalid, yet its column and element pointer differ from those of a
    // default QModelIndex, so the two compare unequal.
    QVERIFY(!otherInvalid.isValid());
    QVERIFY(otherInvalid != QModelIndex());
    QCOMPARE(model.rowCount(otherInvalid), 0);
    QVERIFY(!model.hasChildren(otherInvalid));
    QCOMPARE(model.index(0, 0, otherInvalid), first);
}

void tst_Asn1BerModel::displayText_data()
{
    QTest::addColumn<QByteArray>("input");
    // The parser yields the four class values from the top two bits of the tag octet, so any other
    // class octet has to be put in afterwards.
    QTest::addColumn<int>("classOctet"); // stored with setClass() first, unless -1
    QTest::addColumn<QString>("text");

    QTest::newRow("universal-16") << QByteArray::fromHex("3000") << -1
                                  << QStringLiteral("UNIVERSAL [16]");
    QTest::newRow("context-0") << QByteArray::fromHex("8000") << -1
                               << QStringLiteral("CONTEXT [0]");
    // 5f is the application class with the low five bits all set, which moves the tag number to
    // the octets after it: 20 is 32. The last 00 is the length.
    QTest::newRow("application-32") << QByteArray::fromHex("5f2000") << -1
                                    << QStringLiteral("APPLICATION [32]");
    // e1 is c0 (private) with 20 (constructed) and tag number 1. The constructed bit leaves no
    // trace in the text.
    QTest::newRow("private-constructed-1") << QByteArray::fromHex("e100") << -1
                                           << QStringLiteral("PRIVATE [1]");
    // 2^32 - 1: five base-128 digits, shown unsigned.
    QTest::newRow("largest-tag") << QByteArray::fromHex("1f8fffffff7f00") << -1
                                 << QStringLiteral("UNIVERSAL [4294967295]");
    // 1f announces more tag octets and the input ends there. The element is still made and shows
    // its error text in place of class and number.
    QTest::newRow("eof-in-tag") << QByteArray::fromHex("1f") << -1
                                << QStringLiteral("[[Unexpected EOF parsing TAG]]");
    // 82 announces two length octets, of which none follows.
    QTest::newRow("eof-in-length") << QByteArray::fromHex("0482") << -1
                                   << QStringLiteral("[[Unexpected EOF parsing LENGTH]]");
    // Class octets other than the four classes come only from setClass(); they get no label.
    QTest::newRow("no-class-label") << QByteArray::fromHex("020105") << 0x20
                                    << QStringLiteral("2]");
    QTest::newRow("class-set-to-context") << QByteArray::fromHex("020105") << 0x80
                                          << QStringLiteral("CONTEXT [2]");
}

void tst_Asn1BerModel::displayText()
{
    QFETCH(QByteArray, input);
    QFETCH(int, classOctet);
    QFETCH(QString, text);
    Tree tree(input);
    // Stored before the model is made, so the model meets the changed class from its first answer
    // on.
    if (classOctet >= 0)
        tree.first->setClass(char(classOctet));
    Asn1BerModel model(tree.first, nullptr);
    const QModelIndex index = model.index(0, 0, QModelIndex());
    const QVariant display = model.data(index, Qt::DisplayRole);
    // toString() would also convert a number or a byte array, so the type is checked first.
    QCOMPARE(display.userType(), int(QMetaType::QString));
    QCOMPARE(display.toString(), text);
}

void tst_Asn1BerModel::roles_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("expected"); // compared with its type

    const QByteArray integer = QByteArray::fromHex("020105");
    const QByteArray nested = QByteArray::fromHex("3007a0800201050000"); // len 7
    QTest::newRow("tag") << QByteArray::fromHex("5f2000") << int(Asn1BerModel::TagRole)
                         << QVariant(uint(32));
    QTest::newRow("defined-length") << integer << int(Asn1BerModel::DefinedLengthRole)
                                    << QVariant(true);
    // The closing 00 00 is appended apart from the hex text; together they are 30 80 02 01 05 00
    // 00.
    QTest::newRow("indefinite-length")
        << QByteArray::fromHex("3080020105") + QByteArray(2, '\0')
        << int(Asn1BerModel::DefinedLengthRole) << QVariant(false);
    QTest::newRow("length-primitive") << integer << int(Asn1BerModel::LengthRole)
                                      << QVariant(uint(1));
    // The sum of the children's encoded sizes: a2 80 .. 00 00 is 2 + 3 + 2 octets.
    QTest::newRow("length-constructed") << nested << int(Asn1BerModel::LengthRole)
                                        << QVariant(uint(7));
    // An element of indefinite length has no length to report, so the expected answer is an
    // invalid QVariant and not 0.
    QTest::newRow("length-indefinite")
        << QByteArray::fromHex("3080020105") + QByteArray(2, '\0')
        << int(Asn1BerModel::LengthRole) << QVariant();
    QTest::newRow("value") << integer << int(Asn1BerModel::ValueRole)
                           << QVariant(QByteArray("\x05"));
    // An empty value is still a value: the answer must be a valid QVariant that holds an empty
    // array, unlike the invalid one that stands for no answer.
    QTest::newRow("value-empty") << QByteArray::fromHex("0400") << int(Asn1BerModel::ValueRole)
                                 << QVariant(QByteArray());
    QTest::newRow("class-universal") << integer << int(Asn1BerModel::ClassRole) << QVariant(0);
    QTest::newRow("class-application") << QByteArray::fromHex("4000")
                                       << int(Asn1BerModel::ClassRole) << QVariant(64);
    // The class comes back as a signed 8-bit number: the octet 80 reads as -128 and c0 as -64,
    // while 40 stays 64.
    QTest::newRow("class-context") << QByteArray::fromHex("8000") << int(Asn1BerModel::ClassRole)
                                   << QVariant(-128);
    QTest::newRow("class-private") << QByteArray::fromHex("c000") << int(Asn1BerModel::ClassRole)
                                   << QVariant(-64);
    QTest::newRow("constructed") << nested << int(Asn1BerModel::ConstructedRole) << QVariant(true);
    QTest::newRow("primitive") << integer << int(Asn1BerModel::ConstructedRole)
                               << QVariant(false);
    // Roles without an answer must give an invalid QVariant. An answer to the edit or tooltip role
    // would show up in a view's editors and hints.
    QTest::newRow("edit-role") << integer << int(Qt::EditRole) << QVariant();
    QTest::newRow("tooltip-role") << integer << int(Qt::ToolTipRole) << QVariant();
    QTest::newRow("role-32") << integer << 32 << QVariant();
    QTest::newRow("role-39") << integer << 39 << QVariant();
}

void tst_Asn1BerModel::roles()
{
    QFETCH(QByteArray, input);
    QFETCH(int, role);
    QFETCH(QVariant, expected);
    Tree tree(input);
    Asn1BerModel model(tree.first, nullptr);
    const QVariant value = model.data(model.index(0, 0, QModelIndex()), role);
    // Comparing two QVariants can convert between number types, so that true could pass for 1.
    // Validity and type are therefore compared before the value.
    QCOMPARE(value.isValid(), expected.isValid());
    QCOMPARE(value.userType(), expected.userType());
    QCOMPARE(value, expected);
}

// An element with an error text reads as invalid in every role but the display role, and an
// invalid index reads as invalid in all of them.
void tst_Asn1BerModel::invalidElementRoles()
{
    // The outer header promises three contents octets but only 02 is there. The outer element is
    // made all the same, with a broken child that has a tag and no length.
    Tree tree(QByteArray::fromHex("300302")); // 30 03 { 02 and then the end }
    Asn1BerModel model(tree.first, nullptr);
    const QModelIndex outer = model.index(0, 0, QModelIndex());
    const QModelIndex broken = model.index(0, 0, outer);
    // Two kinds of validity meet here: the index is valid because the row exists, while the
    // element is invalid because it carries an error text.
    QVERIFY(broken.isValid());
    QVERIFY(!elementOf(broken)->isValid());
    QVERIFY(model.data(broken, Qt::DisplayRole).toString().startsWith(QLatin1String("[[")));
    // The loop runs over the numbers from TagRole to ConstructedRole, so it covers the field roles
    // only as long as they stay consecutive with these two at the ends.
    for (int role = Asn1BerModel::TagRole; role <= Asn1BerModel::ConstructedRole; ++role) {
        QVERIFY2(!model.data(broken, role).isValid(), qPrintable(QString::number(role)));
        QVERIFY(!model.data(QModelIndex(), role).isValid());
    }
    QVERIFY(!model.data(QModelIndex(), Qt::DisplayRole).isValid());
}

void tst_Asn1BerModel::setData_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("accepted");
    // All five fields are written out for each case, so a change to a field other than the one
    // addressed shows too.
    QTest::addColumn<QString>("fields"); // class, tag, constructed, definite, value afterwards

    const QByteArray integer = QByteArray::fromHex("020105");
    const QByteArray indefinite = QByteArray::fromHex("30800500") + QByteArray(2, '\0');
    const QString integerFields = QStringLiteral("0 2 0 1 05");
    // The trailing space belongs to the text: the value is empty, and setData() still puts the
    // separator before it.
    const QString indefiniteFields = QStringLiteral("0 16 1 0 ");

    QTest::newRow("tag") << integer << int(Asn1BerModel::TagRole) << QVariant(31) << true
                         << QStringLiteral("0 31 0 1 05");
    // The conversion to an unsigned 32-bit number wraps, so -1 is stored as 4294967295 and the
    // call still succeeds.
    QTest::newRow("tag-from-negative") << integer << int(Asn1BerModel::TagRole) << QVariant(-1)
                                       << true << QStringLiteral("0 4294967295 0 1 05");
    QTest::newRow("tag-from-text") << integer << int(Asn1BerModel::TagRole)
                                   << QVariant(QStringLiteral("12")) << true
                                   << QStringLiteral("0 12 0 1 05");
    // A QPoint has no conversion to a number; the conversion yields 0, and that 0 is stored and
    // reported as a success. A caller cannot tell this from a real tag 0.
    QTest::newRow("tag-without-number-conversion")
        << integer << int(Asn1BerModel::TagRole) << QVariant(QPoint(3, 4)) << true
        << QStringLiteral("0 0 0 1 05");
    QTest::newRow("tag-from-invalid") << integer << int(Asn1BerModel::TagRole) << QVariant()
                                      << true << QStringLiteral("0 0 0 1 05");
    QTest::newRow("defined-length-on-constructed")
        << indefinite << int(Asn1BerModel::DefinedLengthRole) << QVariant(true) << true
        << QStringLiteral("0 16 1 1 ");
    // 30 00 turned indefinite ends with the same fields as the parsed 30 80 element, which is why
    // the two cases share one expected text.
    QTest::newRow("indefinite-length-on-constructed")
        << QByteArray::fromHex("3000") << int(Asn1BerModel::DefinedLengthRole) << QVariant(false)
        << true << indefiniteFields;
    // BER allows the indefinite length for constructed encodings alone, so the request is refused
    // for a primitive element and nothing changes.
    QTest::newRow("defined-length-on-primitive")
        << integer << int(Asn1BerModel::DefinedLengthRole) << QVariant(false) << false
        << integerFields;
    // The length is worked out from the contents or the children, so it can be read through its
    // role but not set.
    QTest::newRow("length") << integer << int(Asn1BerModel::LengthRole) << QVariant(uint(7))
                            << false << integerFields;
    QTest::newRow("value") << integer << int(Asn1BerModel::ValueRole)
                           << QVariant(QByteArray::fromHex("0102")) << true
                           << QStringLiteral("0 2 0 1 0102");
    // Storing a value also moves the fourth field from 0 to 1, as contents octets have a known
    // number. The element stays constructed; 78 is the letter x.
    QTest::newRow("value-makes-length-definite")
        << indefinite << int(Asn1BerModel::ValueRole) << QVariant(QByteArray("x")) << true
        << QStringLiteral("0 16 1 1 78");
    // Reading and writing the class use different numbers: context reads back as -128 but has to
    // be stored as 128. The case class-from-minus-128 shows what happens when the number read is
    // written back.
    QTest::newRow("class-from-128") << integer << int(Asn1BerModel::ClassRole) << QVariant(128)
                                    << true << QStringLiteral("128 2 0 1 05");
    QTest::newRow("class-from-u0080") << integer << int(Asn1BerModel::ClassRole)
                                      << QVariant(QChar(0x80)) << true
                                      << QStringLiteral("128 2 0 1 05");
    // -128 converts to U+FF80, above U+00FF, whose 8-bit code is 0.
    QTest::newRow("class-from-minus-128")
        << QByteArray::fromHex("c000") << int(Asn1BerModel::ClassRole) << QVariant(-128) << true
        << QStringLiteral("0 0 0 1 ");
    QTest::newRow("class-from-192") << integer << int(Asn1BerModel::ClassRole) << QVariant(192)
                                    << true << QStringLiteral("192 2 0 1 05");
    // Any octet is stored as it is, not just the four class values: 0x21 comes out as 33.
    QTest::newRow("class-other-octet") << integer << int(Asn1BerModel::ClassRole)
                                       << QVariant(0x21) << true
                                       << QStringLiteral("33 2 0 1 05");
    QTest::newRow("constructed") << integer << int(Asn1BerModel::ConstructedRole)
                                 << QVariant(true) << true << QStringLiteral("0 2 1 1 05");
    QTest::newRow("primitive-keeps-value")
        << indefinite << int(Asn1BerModel::ConstructedRole) << QVariant(false) << true
        << QStringLiteral("0 16 0 0 ");
    QTest::newRow("display-role") << integer << int(Qt::DisplayRole)
                                  << QVariant(QStringLiteral("x")) << false << integerFields;
    // The default role of setData() is the edit role, so a call that leaves the role out is
    // refused.
    QTest::newRow("edit-role") << integer << int(Qt::EditRole) << QVariant(5) << false
                               << integerFields;
    QTest::newRow("role-32") << integer << 32 << QVariant(5) << false << integerFields;
    QTest::newRow("role-39") << integer << 39 << QVariant(5) << false << integerFields;
}

void tst_Asn1BerModel::setData()
{
    QFETCH(QByteArray, input);
    QFETCH(int, role);
    QFETCH(QVariant, value);
    QFETCH(bool, accepted);
    QFETCH(QString, fields);
    Tree tree(input);
    Asn1BerModel model(tree.first, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QModelIndex index = model.index(0, 0, QModelIndex());
    // The spy has to exist before the call, since it records only what is emitted while it is
    // attached.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    QCOMPARE(model.setData(index, value, role), accepted);

    const Asn1BerNode *e = tree.first;
    // Class, tag, constructed, definite, value in hex, in the order of the fields column. The cast
    // makes the class print as 0 to 255, so that context shows as 128 and not as a negative
    // number.
    const QString actual = QStringLiteral("%1 %2 %3 %4 %5")
                               .arg(quint8(e->tagClass()))
                               .arg(e->tag())
                               .arg(e->isCodingComplex() ? 1 : 0)
                               .arg(e->hasDefinedLength() ? 1 : 0)
                               .arg(QString::fromLatin1(e->val().toHex()));
    QCOMPARE(actual, fields);
    // A refused call must be silent: a dataChanged without a change would make views read the item
    // again for nothing.
    QCOMPARE(changed.count(), accepted ? 1 : 0);
    if (accepted) {
        // Both corners of the changed range are the element's own index, as one item in one column
        // changed.
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), index);
        QCOMPARE(changed.at(0).at(1).value<QModelIndex>(), index);
    }
    // What was stored reads back through the role.
    if (accepted && role == Asn1BerModel::ClassRole)
        QCOMPARE(model.data(index, role).toInt(), int(qint8(e->tagClass())));
    if (accepted && role == Asn1BerModel::ValueRole)
        QCOMPARE(model.data(index, Asn1BerModel::DefinedLengthRole), QVariant(true));
}

void tst_Asn1BerModel::setDataAcceptsInvalidElement()
{
    // The length announces two octets and the input ends, so the only element is at the top level
    // and carries an error text.
    Tree tree(QByteArray::fromHex("0482"));
    Asn1BerModel model(tree.first, nullptr);
    const QModelIndex index = model.index(0, 0, QModelIndex());
    QVERIFY(!tree.first->isValid());
    // setData() does not look at the error text: the tag is stored even though data() goes on
    // answering the tag role with nothing.
    QVERIFY(model.setData(index, 9, Asn1BerModel::TagRole));
    QCOMPARE(tree.first->tag(), 9u);
    QVERIFY(!tree.first->isValid()); // the error text stays
    QVERIFY(!model.setData(QModelIndex(), 9, Asn1BerModel::TagRole));
}

void tst_Asn1BerModel::constructedRoleFalseRemovesRows()
{
    std::unique_ptr<Tree> tree(fixture());
    Asn1BerModel model(tree->first, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QModelIndex sequence = model.index(0, 0, QModelIndex());
    // This index lies one level below the rows that will be removed. It shows that the removal
    // reaches persistent indexes deeper in the subtree and not just the direct children.
    const QPersistentModelIndex grandchild(model.index(0, 0, model.index(1, 0, sequence)));
    // A neighbour at the top level, which has to keep its row, since rows are removed only inside
    // row 0.
    const QPersistentModelIndex next(model.index(1, 0, QModelIndex()));
    QVERIFY(grandchild.isValid());

    QStringList events;
    // Slots connected to rowsAboutToBeRemoved still look at the old rows, so the children must be
    // deleted after this signal and before rowsRemoved. The connections end with the model, a
    // local of this test, so the references to events and tree do not outlast it.
    connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [&](const QModelIndex &parent, int first, int last) {
                QVERIFY(tree->first->firstChild()); // still there while announced
                events << QStringLiteral("about %1 %2-%3").arg(parent.row()).arg(first).arg(last);
            });
    connect(&model, &QAbstractItemModel::rowsRemoved, this,
            [&](const QModelIndex &parent, int first, int last) {
                events << QStringLiteral("removed %1 %2-%3").arg(parent.row()).arg(first).arg(last);
            });
    connect(&model, &QAbstractItemModel::dataChanged, this,
            [&](const QModelIndex &from, const QModelIndex &to) {
                events << QStringLiteral("changed %1 %2").arg(from.row()).arg(to.row());
            });

    QVERIFY(model.setData(sequence, false, Asn1BerModel::ConstructedRole));
    // Both children go in a single removal of rows 0 to 1, and dataChanged comes last, when
    // listeners already see the element without rows.
    QCOMPARE(events, QStringList({ QStringLiteral("about 0 0-1"), QStringLiteral("removed 0 0-1"),
                                   QStringLiteral("changed 0 0") }));
    QVERIFY(!tree->first->hasChild());
    QVERIFY(tree->first->isCodingPrimitive());
    QCOMPARE(model.rowCount(sequence), 0);
    // It turned invalid together with the rows above it; had it stayed valid, it would point to a
    // deleted element.
    QVERIFY(!grandchild.isValid());
    QCOMPARE(next.row(), 1);

    // Without rows to remove, only the element itself changes.
    events.clear();
    // Row 3 is DF 22 00, primitive and without children, so there are no rows to add in one
    // direction or to remove in the other.
    const QModelIndex empty = model.index(3, 0, QModelIndex());
    QVERIFY(model.setData(empty, true, Asn1BerModel::ConstructedRole));
    QVERIFY(model.setData(empty, false, Asn1BerModel::ConstructedRole));
    QCOMPARE(events, QStringList({ QStringLiteral("changed 3 3"), QStringLiteral("changed 3 3") }));
}

// A tree view that had the element expanded, with an expanded child and a current item
// below it, must not touch the deleted children afterwards (the sanitizer build catches any
// use of them).
void tst_Asn1BerModel::constructedRoleFalseWithExpandedView()
{
    std::unique_ptr<Tree> tree(fixture());
    Asn1BerModel model(tree->first, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QTreeView view;
    // The view is declared after the model and so destroyed before it.
    view.setModel(&model);
    const QModelIndex sequence = model.index(0, 0, QModelIndex());
    const QModelIndex wrapper = model.index(1, 0, sequence);
    // The outer element is expanded first, then its child, so that both levels are laid out and
    // the view holds on to indexes of elements about to be deleted.
    view.expand(sequence);
    view.expand(wrapper);
    view.setCurrentIndex(model.index(0, 0, wrapper));
    view.resize(300, 400);
    view.show();
    // An item view puts off its layout until it is shown, so the test waits for the window; grab()
    // then forces a full paint with the children visible.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.grab();
    // Confirms that the expansion took effect; with a collapsed element the rest of the test would
    // prove nothing.
    QCOMPARE(view.indexBelow(sequence), model.index(0, 0, sequence));

    QVERIFY(model.setData(sequence, false, Asn1BerModel::ConstructedRole));
    // Runs the layout work that the view has postponed, now that the children are gone. A leftover
    // index would be used here or in the paint that follows.
    QCoreApplication::processEvents();
    view.grab();

    QVERIFY(!tree->first->hasChild());
    // The row below is now the next top-level element, NULL, as nothing is left in between.
    QCOMPARE(view.indexBelow(sequence), model.index(1, 0, QModelIndex()));
    // The view may drop the current item or move it, but it may not stay below the element that
    // lost its children.
    QVERIFY(!view.currentIndex().isValid() || !view.currentIndex().parent().isValid());
    int shown = 0;
    // Walks the rows the view displays, from the top down. The five top-level elements are all
    // there is: row 2 has a child as well, but was not expanded.
    for (QModelIndex row = model.index(0, 0, QModelIndex()); row.isValid(); row = view.indexBelow(row))
        ++shown;
    QCOMPARE(shown, 5);
    // The view also remembers what was expanded; collapsing and expanding again makes it go
    // through that record after the removal.
    view.collapse(sequence);
    view.expandAll();
    view.grab();
}

void tst_Asn1BerModel::constructedRoleTrue()
{
    // An OCTET STRING with the contents AA, followed by a NULL as a second top-level element.
    Tree tree(QByteArray::fromHex("0401aa0500"));
    Asn1BerModel model(tree.first, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QModelIndex octets = model.index(0, 0, QModelIndex());
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    QVERIFY(model.setData(octets, true, Asn1BerModel::ConstructedRole));
    QVERIFY(tree.first->isCodingComplex());
    QCOMPARE(tree.first->val(), QByteArray("\xAA")); // the contents stay
    // Turning constructed does not decode the contents into children, so there are still no rows
    // and no rowsInserted.
    QCOMPARE(model.rowCount(octets), 0);
    QCOMPARE(inserted.count(), 0);

    // Children given to a primitive element through the raw link setters are not rows; they
    // become rows, announced, when the element turns constructed.
    QVERIFY(model.setData(octets, false, Asn1BerModel::ConstructedRole));
    auto *child = new Asn1BerNode;
    // Both directions are set, as the plain setters are called one per direction. From here on the
    // tree owns the child.
    tree.first->setChild(child);
    child->setParent(tree.first);
    QCOMPARE(model.rowCount(octets), 0);
    QVERIFY(model.setData(octets, true, Asn1BerModel::ConstructedRole));
    QCOMPARE(inserted.count(), 1);
    // The arguments of rowsInserted are parent, first and last, so both numbers being 0 means the
    // single new row 0.
    QCOMPARE(inserted.at(0).at(1).toInt(), 0);
    QCOMPARE(inserted.at(0).at(2).toInt(), 0);
    QCOMPARE(model.rowCount(octets), 1);
    QCOMPARE(elementOf(model.index(0, 0, octets)), child);
}

void tst_Asn1BerModel::flagsHeadersAndRows()
{
    std::unique_ptr<Tree> tree(fixture());
    Asn1BerModel model(tree->first, nullptr);
    // A listing holds depth, class, tag and length of each element, enough to notice any element
    // added, lost or moved by the refused calls.
    const QStringList before = TreeListing::listing(tree->first);
    const QModelIndex first = model.index(0, 0, QModelIndex());
    // The items are not marked editable, so views open no editor on them, although setData()
    // accepts changes through the field roles.
    QCOMPARE(model.flags(first), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    QCOMPARE(model.flags(model.index(0, 0, first)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // The invalid index stands for the space outside the items; with no flags it accepts no drops
    // either.
    QCOMPARE(model.flags(QModelIndex()), Qt::ItemFlags());

    qRegisterMetaType<Qt::Orientation>(); // for the spy under Qt 5
    QSignalSpy headerChanged(&model, &QAbstractItemModel::headerDataChanged);
    for (Qt::Orientation orientation : { Qt::Horizontal, Qt::Vertical }) {
        // The header is empty in both directions and cannot be given a text, and a refused attempt
        // must not emit headerDataChanged.
        QVERIFY(!model.headerData(0, orientation, Qt::DisplayRole).isValid());
        QVERIFY(!model.setHeaderData(0, orientation, QStringLiteral("Element"), Qt::DisplayRole));
        QVERIFY(!model.setHeaderData(0, orientation, QStringLiteral("Element"), Qt::EditRole));
    }
    QCOMPARE(headerChanged.count(), 0);

    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // Rows change by way of the tree or ConstructedRole alone. Both the top level and an element
    // that has children are tried.
    QVERIFY(!model.insertRows(0, 1, QModelIndex()));
    QVERIFY(!model.insertRows(0, 1, first));
    QVERIFY(!model.removeRows(0, 1, QModelIndex()));
    QVERIFY(!model.removeRows(0, 1, first));
    // insertRow() and removeRow() are shorthands that pass on to the plural forms, so they have to
    // be refused as well.
    QVERIFY(!model.insertRow(0, first));
    QVERIFY(!model.removeRow(0, QModelIndex()));
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(TreeListing::listing(tree->first), before);
}

void tst_Asn1BerModel::modelChecker_data()
{
    QTest::addColumn<QString>("path");
    const QDir files(TreeListing::corpusDir() + QStringLiteral("/files"));
    const QStringList names = files.entryList(QDir::Files, QDir::Name);
    // With no corpus files the table would stay empty and the test would check nothing, so that
    // counts as a failure.
    QVERIFY(!names.isEmpty());
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << files.filePath(name);
}

void tst_Asn1BerModel::modelChecker()
{
    QFETCH(QString, path);
    Tree tree(TreeListing::readFile(path));
    // readFile() returns an empty array for a file it cannot open; this check stops the test when
    // the parser gave no element.
    QVERIFY(tree.first);
    Asn1BerModel model(tree.first, nullptr);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The tester checks the general rules of Qt models, and the walk checks that the answers
    // belong to this very tree.
    compareWithPlainWalk(model, tree.first);
}

void tst_Asn1BerModel::followsTreeChanges_data()
{
    QTest::addColumn<QString>("change");
    // These names are both the row names and the values the test compares, so a new one needs a
    // branch in followsTreeChanges(), or the run ends in QFAIL.
    for (const char *change : { "insert-before-first-child", "insert-after-middle-child",
                                "insert-after-last-child", "delete-first-child",
                                "delete-middle-child", "delete-last-child",
                                "move-last-to-front-with-link-setters", "append-with-parent-constructor",
                                "make-primitive", "make-constructed", "assign",
                                "insert-before-root", "append-top-level", "delete-root-sibling" })
        QTest::newRow(change) << QString::fromLatin1(change);
}

// The model is asked about a tree, the tree is changed through Asn1BerNode alone, and the
// model's answers must then be those of plain walks of the changed tree. The chains are long
// enough for the model to have remembered positions in them.
void tst_Asn1BerModel::followsTreeChanges()
{
    QFETCH(QString, change);
    const int children = 300;
    Asn1BerNode *root = sequenceOf(children);
    Tree tree(root);
    Asn1BerNode *sibling = sequenceOf(children);
    // The top level becomes root and then sibling, each with 300 children. From here on the Tree
    // deletes sibling along with root.
    root->insertAfter(sibling);
    // No model tester is attached: the changes below go past the model and emit no row signals,
    // which the tester would report as broken rules.
    Asn1BerModel model(root, nullptr);
    compareWithPlainWalk(model, root);

    Asn1BerNode *first = root->firstChild();
    // Counted from 0, so this is the child at row 200 of 300, with long stretches on both sides.
    Asn1BerNode *middle = nthSibling(first, 200);
    Asn1BerNode *last = nthSibling(first, children - 1);
    // The branches that insert extra hand it to the tree; all others go through the delete below,
    // so it has exactly one end in each case.
    auto *extra = new Asn1BerNode;
    extra->setTag(99);
    if (change == QLatin1String("insert-before-first-child")) {
        first->insertBefore(extra);
    } else if (change == QLatin1String("insert-after-middle-child")) {
        middle->insertAfter(extra);
    } else if (change == QLatin1String("insert-after-last-child")) {
        last->insertAfter(extra);
    } else if (change == QLatin1String("insert-before-root")) {
        root->insertBefore(extra); // the model still starts at root; rows of parents count it
        // extra is now the first element, so the Tree has to start there when it deletes the
        // chain.
        tree.first = extra;
    } else if (change == QLatin1String("append-top-level")) {
        sibling->insertAfter(extra);
    } else {
        delete extra;
        if (change == QLatin1String("delete-first-child")) {
            // Row 0 goes and the other rows move down by one. The delete cases rely on the
            // destructor of Asn1BerNode taking the element out of its chain.
            delete first;
        } else if (change == QLatin1String("delete-middle-child")) {
            delete middle;
        } else if (change == QLatin1String("delete-last-child")) {
            delete last;
        } else if (change == QLatin1String("move-last-to-front-with-link-setters")) {
            // Has to come first, as the next line clears the link by which the new last element is
            // found.
            last->prev()->setNext(nullptr);
            last->setPrev(nullptr);
            // The parent link belongs to the start of the chain, so it passes from first to last.
            // The children end up in the order 299, 0, 1 and on to 298.
            first->setParent(nullptr);
            first->setPrev(last);
            last->setNext(first);
            last->setParent(root);
            root->setChild(last);
        } else if (change == QLatin1String("append-with-parent-constructor")) {
            // The pointer is not kept: the constructor puts the new element under root, and it is
            // deleted with the tree.
            new Asn1BerNode(root);
        } else if (change == QLatin1String("make-primitive")) {
            // Called on the element and not through ConstructedRole, so the model gets no notice;
            // its row count for root must be 0 all the same.
            root->setCodingPrimitive();
        } else if (change == QLatin1String("make-constructed")) {
            nthSibling(first, 5)->setCodingComplex(); // a constructed element without rows
        } else if (change == QLatin1String("assign")) {
            // The source is deleted at the end of this branch, before the final comparison, so
            // root must hold copies by then and share nothing with it.
            const std::unique_ptr<Asn1BerNode> other(sequenceOf(10));
            *root = *other;
        } else if (change == QLatin1String("delete-root-sibling")) {
            // The top level shrinks to root alone, and the remembered count of two must not
            // survive.
            delete sibling;
        } else {
            QFAIL("unknown change");
        }
    }
    compareWithPlainWalk(model, root);
}

// The model's top level starts at its root even when the root has gained previous siblings
// or was never a top-level element: rows count from the root, while parents are found and
// counted as Asn1BerNode::parent() and its previous siblings give them.
void tst_Asn1BerModel::rootNotFirst()
{
    Asn1BerNode *outer = sequenceOf(300);
    Tree tree(outer);
    {
        // The root of this model is a child, so its top-level elements do have a parent in the
        // tree. The braces end the model before outer gets a new neighbour.
        Asn1BerModel overChildren(outer->firstChild(), nullptr);
        compareWithPlainWalk(overChildren, outer->firstChild());
        const QModelIndex last = overChildren.index(299, 0, QModelIndex());
        // parent() goes by the links of the tree and so returns outer, although outer is not an
        // item of this model.
        QCOMPARE(elementOf(overChildren.parent(last)), outer);
    }

    Asn1BerModel model(outer, nullptr);
    // Taken before the change and used after it, so parent() has to work from the element in the
    // index and the present links.
    const QModelIndex child = model.index(150, 0, model.index(0, 0, QModelIndex()));
    outer->insertBefore(new Asn1BerNode);
    // The new element is the start of the chain now and has to be what the Tree deletes from.
    tree.first = outer->prev();
    QCOMPARE(elementOf(model.index(0, 0, QModelIndex())), outer); // the cursor is on the root
    // outer has one previous sibling and so counts as row 1 when it is found as a parent, while
    // index() still hands it out at row 0.
    QCOMPARE(model.parent(child).row(), 1);
    compareWithPlainWalk(model, outer);
}

// Random index() and parent() queries on a chain of 20,000 elements, with elements deleted
// and inserted between rounds, against a plain list of the chain.
void tst_Asn1BerModel::randomQueriesOnLongChain()
{
    Asn1BerNode *root = sequenceOf(20000);
    Tree tree(root);
    Asn1BerModel model(root, nullptr);
    const QModelIndex top = model.index(0, 0, QModelIndex());
    // A fixed seed gives the same queries and changes in each run, so a failure can be repeated.
    QRandomGenerator random(1234);
    // The reference for all answers. It is changed in step with the tree below; if the two came
    // apart, correct answers would be taken for wrong ones.
    std::vector<Asn1BerNode *> chain;
    for (Asn1BerNode *e = root->firstChild(); e; e = e->next())
        chain.push_back(e);
    QList<QModelIndex> saved; // indexes made before the last change
    for (int round = 0; round < 6; ++round) {
        const int count = int(chain.size());
        QCOMPARE(model.rowCount(top), count);
        // An index whose row no longer holds still finds its element's parent.
        for (const QModelIndex &index : std::as_const(saved)) {
            // A saved index may point to an element deleted in the last round. Only its address is
            // compared with the chain, and parent() is asked just for those still found there.
            if (std::find(chain.begin(), chain.end(), elementOf(index)) != chain.end())
                QCOMPARE(model.parent(index), top);
        }
        saved.clear();
        int row = random.bounded(count);
        // Nine queries in ten move by -70 to 70 rows, as bounded() leaves out its upper end, and
        // are held within 0 and count - 1. Every tenth goes to any row.
        for (int query = 0; query < 3000; ++query) {
            // Mostly short moves, as views make them, with a jump now and then.
            if (query % 10 == 0)
                row = random.bounded(count);
            else
                row = qBound(0, row + random.bounded(-70, 71), count - 1);
            const QModelIndex index = model.index(row, 0, top);
            QCOMPARE(elementOf(index), chain[size_t(row)]);
            QCOMPARE(model.parent(index), top);
            // Queries 0, 100 and on to 2900 are kept, 30 indexes per round spread over the chain.
            if (query % 100 == 0)
                saved.append(index);
        }
        // Change the chain: delete some elements, insert others.
        for (int i = 0; i < 50; ++i) {
            const int at = random.bounded(int(chain.size()));
            // Odd steps insert and even steps delete, 25 of each per round, so the chain is back
            // at 20,000 elements when the next round starts.
            if (i % 2) {
                auto *e = new Asn1BerNode;
                // At position 0 the new element also becomes the first child of root. The list
                // takes it at the same position.
                chain[size_t(at)]->insertBefore(e);
                chain.insert(chain.begin() + at, e);
            } else if (chain.size() > 1) {
                // The element is deleted first and its entry erased after, since the entry is what
                // leads to it. The size check keeps the chain from running empty, which would
                // leave bounded() no range.
                delete chain[size_t(at)];
                chain.erase(chain.begin() + at);
            }
        }
    }
    // Ends with each row in both directions, beyond the samples taken above.
    compareWithPlainWalk(model, root);
}

void tst_Asn1BerModel::deletingModelLeavesTree()
{
    std::unique_ptr<Tree> tree(fixture());
    const QStringList before = TreeListing::listing(tree->first);
    // Created with new and no parent, so that the moment of its deletion can be chosen.
    auto *model = new Asn1BerModel(tree->first, nullptr);
    {
        QTreeView view;
        view.setModel(model);
        view.expandAll();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.grab();
        compareWithPlainWalk(*model, tree->first);
        // The view lets go of the model before the model is deleted and before the view itself is
        // destroyed.
        view.setModel(nullptr);
    }
    delete model;
    QCOMPARE(TreeListing::listing(tree->first), before);
    // Reads a value three levels down, which the listing does not show, to make sure the contents
    // are still there too.
    QCOMPARE(tree->first->firstChild()->next()->firstChild()->val(), QByteArray("\xAA"));

    // A model's parent object deletes it, and still nothing of the tree.
    {
        QObject owner;
        auto *owned = new Asn1BerModel(tree->first, &owner);
        // The cast is needed because parent(const QModelIndex &) of the model hides
        // QObject::parent().
        QCOMPARE(static_cast<QObject *>(owned)->parent(), &owner);
        QCOMPARE(owned->rowCount(QModelIndex()), 5);
    }
    QCOMPARE(TreeListing::listing(tree->first), before);
}

// The tests open QTreeView windows and need a QApplication, which QTEST_MAIN creates when Qt
// Widgets is in use.
QTEST_MAIN(tst_Asn1BerModel)
#include "tst_asn1bermodel.moc"
