// SPDX-License-Identifier: MIT
//
// The element tree: links and their invariants, copying, deletion, sizes by the encoded-size
// rule (ITU-T X.690 8.1.2, 8.1.3, 8.1.5), and trees far deeper and wider than any call stack.

#include "Asn1BerNode.h"
#include "Asn1BerParser.h"

#include <QByteArray>
#include <QString>
#include <QTest>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr char Universal = char(0x00);
constexpr char Application = char(0x40);
constexpr char Context = char(0x80);
constexpr char Private = char(0xC0);

Asn1BerNode *primitive(unsigned int tag, const QByteArray &value = QByteArray())
{
    auto *node = new Asn1BerNode;
    node->setTag(tag);
    node->setVal(value);
    return node;
}

Asn1BerNode *constructed(unsigned int tag, bool definite = true)
{
    auto *node = new Asn1BerNode;
    node->setTag(tag);
    node->setCodingComplex();
    node->setDefinedLength(definite);
    return node;
}

// Links children under parent the way the parser does, through the raw setters.
void adopt(Asn1BerNode *parent, const std::vector<Asn1BerNode *> &children)
{
    Asn1BerNode *previous = nullptr;
    for (Asn1BerNode *child : children) {
        if (previous) {
            previous->setNext(child);
            child->setPrev(previous);
        } else {
            parent->setChild(child);
            child->setParent(parent);
        }
        previous = child;
    }
}

// The parent link the element itself holds (m_parent), which parent() only reads on an element
// without a previous sibling: the previous link is lifted for the look.
Asn1BerNode *ownParentLink(Asn1BerNode *node)
{
    Asn1BerNode *prev = node->prev();
    node->setPrev(nullptr);
    Asn1BerNode *link = node->parent();
    node->setPrev(prev);
    return link;
}

// Checks the link invariants of the chain starting at first and of every subtree under it:
// symmetric sibling links, the parent link on the first child alone and matching the
// parent's first-child link, no children under a primitive element. Walks without recursion.
QString checkLinks(Asn1BerNode *first, Asn1BerNode *expectedParent)
{
    struct Chain
    {
        Asn1BerNode *first;
        Asn1BerNode *parent;
    };
    std::vector<Chain> pending{ { first, expectedParent } };
    while (!pending.empty()) {
        const Chain chain = pending.back();
        pending.pop_back();
        if (chain.first->hasPrev())
            return QStringLiteral("first of a chain has a previous sibling");
        if (ownParentLink(chain.first) != chain.parent)
            return QStringLiteral("first of a chain holds the wrong parent link");
        if (chain.parent && chain.parent->firstChild() != chain.first)
            return QStringLiteral("parent's first child is not the chain's first");
        for (Asn1BerNode *node = chain.first; node; node = node->next()) {
            if (node != chain.first && ownParentLink(node))
                return QStringLiteral("a later sibling holds a parent link");
            if (node->next() && node->next()->prev() != node)
                return QStringLiteral("asymmetric sibling links");
            if (node->parent() != chain.parent)
                return QStringLiteral("parent() misses the parent");
            if (node->hasChild()) {
                if (node->isCodingPrimitive())
                    return QStringLiteral("a primitive element has children");
                pending.push_back({ node->firstChild(), node });
            }
        }
    }
    return QString();
}

// An element that records the order in which elements are destroyed.
class RecordingNode : public Asn1BerNode
{
public:
    RecordingNode(int id, std::vector<int> *log)
        : m_id(id)
        , m_log(log)
    {
        setCodingComplex();
        setDefinedLength(true);
    }
    ~RecordingNode() override { m_log->push_back(m_id); }

private:
    int m_id;
    std::vector<int> *m_log;
};

// 0 ( 1 (11, 12), 2 (21 (211)), 3 (31, 32) ), all recording into log.
RecordingNode *recordingTree(std::vector<int> *log)
{
    auto make = [log](int id) { return new RecordingNode(id, log); };
    RecordingNode *root = make(0);
    RecordingNode *n1 = make(1), *n2 = make(2), *n3 = make(3), *n21 = make(21);
    adopt(root, { n1, n2, n3 });
    adopt(n1, { make(11), make(12) });
    adopt(n2, { n21 });
    adopt(n21, { make(211) });
    adopt(n3, { make(31), make(32) });
    return root;
}

// Size of a definite-length constructed element with a low tag number around contents
// octets of that size (X.690 8.1.3.4, 8.1.3.5).
quint32 definiteWrapped(quint32 contents)
{
    quint32 lengthOctets = 1;
    if (contents >= 0x80)
        for (quint32 v = contents; v; v >>= 8)
            ++lengthOctets;
    return 1 + lengthOctets + contents;
}

} // namespace

class tst_Asn1BerNode : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void parentConstructor();
    void rawSetters();
    void rawSetterSequences_data();
    void rawSetterSequences();
    void insertBefore_data();
    void insertBefore();
    void insertAfter_data();
    void insertAfter();
    void insertCarriesSubtree();
    void destructorRelinks_data();
    void destructorRelinks();
    void destructorTopLevel();
    void deletionOrder();
    void setCodingPrimitive();
    void setValMakesLengthDefinite();
    void fields();
    void classPredicates_data();
    void classPredicates();
    void clone();
    void cloneLeaves();
    void copyConstructor();
    void assignment();
    void assignmentFromOwnSubtree();
    void assignmentSelf();
    void firstAndLast();
    void sizes_data();
    void sizes();
    void sizesOfTrees();
    void sizesFollowChanges();
    void deepChain();
    void longSiblingList();
};

void tst_Asn1BerNode::defaults()
{
    Asn1BerNode node;
    QVERIFY(!node.hasParent());
    QVERIFY(!node.hasChild());
    QVERIFY(!node.hasNext());
    QVERIFY(!node.hasPrev());
    QCOMPARE(node.parent(), nullptr);
    QVERIFY(node.isCodingPrimitive());
    QVERIFY(!node.isCodingComplex());
    QVERIFY(!node.hasDefinedLength());
    QVERIFY(node.val().isEmpty());
    QVERIFY(node.isValid());
    QVERIFY(node.error().isEmpty());
    // The header documents these initial values.
    QCOMPARE(node.tag(), 0u);
    QVERIFY(node.isClassUniversal());

    Asn1BerNode orphan(nullptr);
    QVERIFY(!orphan.hasParent());
    QVERIFY(!orphan.hasPrev());
}

void tst_Asn1BerNode::parentConstructor()
{
    std::unique_ptr<Asn1BerNode> parent(constructed(16));

    // Without children, the new element becomes the first child and holds the parent link.
    auto *c1 = new Asn1BerNode(parent.get());
    QCOMPARE(parent->firstChild(), c1);
    QCOMPARE(ownParentLink(c1), parent.get());
    QCOMPARE(c1->parent(), parent.get());
    QVERIFY(!c1->hasPrev());
    QVERIFY(!c1->hasNext());

    // With children, it is appended as the last child, without a parent link of its own.
    auto *c2 = new Asn1BerNode(parent.get());
    auto *c3 = new Asn1BerNode(parent.get());
    QCOMPARE(parent->firstChild(), c1);
    QCOMPARE(c1->next(), c2);
    QCOMPARE(c2->prev(), c1);
    QCOMPARE(c2->next(), c3);
    QCOMPARE(c3->prev(), c2);
    QVERIFY(!c3->hasNext());
    QCOMPARE(ownParentLink(c2), nullptr);
    QCOMPARE(ownParentLink(c3), nullptr);
    QCOMPARE(c3->parent(), parent.get());
    QCOMPARE(checkLinks(parent.get(), nullptr), QString());

    // The children die with the parent (the sanitizer build sees a leak otherwise).
}

void tst_Asn1BerNode::rawSetters()
{
    // Each setter stores one link in its own element and touches no other.
    Asn1BerNode a, b;
    a.setNext(&b);
    QCOMPARE(a.next(), &b);
    QVERIFY(!b.hasPrev());
    a.setChild(&b);
    QCOMPARE(a.firstChild(), &b);
    QVERIFY(!b.hasParent());
    b.setParent(&a);
    QCOMPARE(b.parent(), &a);
    b.setPrev(&a);
    QCOMPARE(b.prev(), &a);
    QVERIFY(a.hasNext() && a.hasChild() && b.hasPrev());
    // Unlink by hand before both die on the stack.
    a.setNext(nullptr);
    a.setChild(nullptr);
    b.setPrev(nullptr);
    b.setParent(nullptr);
    QVERIFY(!a.hasNext() && !a.hasChild() && !b.hasPrev() && !b.hasParent());
}

// Raw setters in any order, including orders that break the invariants, over elements of
// every origin: made with new (A, B), decoded with room for just their contents (C), on
// the stack, far from the others (S), and made by another thread, from its memory (T).
// After each step every element reads back what a plain record of four links and a value
// holds. Steps: "An=B" is A->setNext(B), "v" prev, "p" parent, "c" child, "0" a null link;
// "Ax=40" gives A a value of 40 octets.
void tst_Asn1BerNode::rawSetterSequences_data()
{
    QTest::addColumn<QString>("steps");
    QTest::newRow("parent-then-prev-cleared") << QStringLiteral("Ap=B Av=C Av=0");
    QTest::newRow("prev-then-parent") << QStringLiteral("Av=C Ap=B Av=0 Ap=0");
    QTest::newRow("parent-cleared-keeps-prev") << QStringLiteral("Av=C Ap=B Ap=0");
    QTest::newRow("prev-cleared-keeps-parent") << QStringLiteral("Ap=B Av=0 Av=C Ap=0 Av=0");
    QTest::newRow("all-four-links") << QStringLiteral("Ap=B Ac=C An=S Av=C Cv=A Cp=S");
    QTest::newRow("links-to-self") << QStringLiteral("An=A Ac=A Ap=A An=0 Ac=0");
    QTest::newRow("stack-element-linked") << QStringLiteral("An=S Sv=A Sp=B Sc=C Cp=S Sv=0");
    QTest::newRow("stack-element-links") << QStringLiteral("Sn=A Sc=B Av=S Bp=S Sn=0 Sc=0");
    QTest::newRow("other-thread-element") << QStringLiteral("An=T Tv=A Tp=B Tc=C Tx=40 Cp=T Tv=0");
    QTest::newRow("decoded-element-relinked") << QStringLiteral("Cv=A An=C Cp=B Cc=A Cv=0");
    QTest::newRow("values-grow-and-shrink")
        << QStringLiteral("Ax=3 Ax=28 Ax=29 Ax=4 Ax=0 Ax=5000 Ax=1");
    QTest::newRow("decoded-value-beyond-room") << QStringLiteral("Cx=4 Cx=5 Cx=2 Cx=100 Cx=3");
    QTest::newRow("values-beside-wide-links")
        << QStringLiteral("An=S Ax=9 Av=C Ap=B Ax=300 Ax=2 Sx=30 Sn=A Sx=0");
}

void tst_Asn1BerNode::rawSetterSequences()
{
    QFETCH(QString, steps);
    struct Links
    {
        Asn1BerNode *parent = nullptr;
        Asn1BerNode *child = nullptr;
        Asn1BerNode *next = nullptr;
        Asn1BerNode *prev = nullptr;
        QByteArray value;
    };
    Asn1BerNode stackElement;
    Asn1BerParser parser(QByteArray::fromHex("0403010203"));
    Asn1BerNode *const decoded = parser.parse(nullptr);
    QVERIFY(decoded && !decoded->hasNext());
    Asn1BerNode *elsewhere = nullptr;
    std::thread([&elsewhere] { elsewhere = new Asn1BerNode; }).join();
    Asn1BerNode *const elements[] = { new Asn1BerNode, new Asn1BerNode, decoded, &stackElement,
                                      elsewhere };
    const QString names = QStringLiteral("ABCST");
    Links expected[5];
    expected[2].value = QByteArray::fromHex("010203");
    auto element = [&](QChar name) {
        return name == QLatin1Char('0') ? nullptr : elements[names.indexOf(name)];
    };

    const QStringList list = steps.split(QLatin1Char(' '));
    for (const QString &step : list) {
        const int i = names.indexOf(step.at(0));
        Asn1BerNode *const e = elements[i];
        Links &x = expected[i];
        switch (step.at(1).toLatin1()) {
        case 'p':
            e->setParent(x.parent = element(step.at(3)));
            break;
        case 'c':
            e->setChild(x.child = element(step.at(3)));
            break;
        case 'n':
            e->setNext(x.next = element(step.at(3)));
            break;
        case 'v':
            e->setPrev(x.prev = element(step.at(3)));
            break;
        case 'x': {
            const int size = step.mid(3).toInt();
            x.value = QByteArray(size, Qt::Uninitialized);
            for (int k = 0; k < size; ++k)
                x.value[k] = char(k * 7 + i);
            e->setVal(x.value);
            break;
        }
        default:
            QFAIL(qPrintable(step));
        }
        for (int k = 0; k < 5; ++k) {
            const Asn1BerNode *const n = elements[k];
            const Links &want = expected[k];
            const QByteArray where = step.toLatin1() + " then " + names.at(k).toLatin1();
            QVERIFY2(n->firstChild() == want.child && n->hasChild() == bool(want.child), where);
            QVERIFY2(n->next() == want.next && n->hasNext() == bool(want.next), where);
            QVERIFY2(n->prev() == want.prev && n->hasPrev() == bool(want.prev), where);
            // parent() reads the parent link of the first element of the chain.
            int first = k;
            for (int hops = 0; expected[first].prev && hops < 4; ++hops)
                first = int(std::find(elements, elements + 5, expected[first].prev) - elements);
            if (!expected[first].prev) {
                Asn1BerNode *const parent = expected[first].parent;
                QVERIFY2(n->parent() == parent && n->hasParent() == bool(parent), where);
            }
            QVERIFY2(n->val() == want.value, where);
        }
    }
    // Unlinked by hand before they die.
    for (Asn1BerNode *n : elements) {
        n->setParent(nullptr);
        n->setChild(nullptr);
        n->setNext(nullptr);
        n->setPrev(nullptr);
    }
    delete elements[0];
    delete elements[1];
    delete decoded;
    delete elsewhere;
}

// Children 0, 1, 2 under a parent; the new element goes before or after one of them, or
// into a top-level chain of three when the parent is left out.
static void insertPositions()
{
    QTest::addColumn<bool>("underParent");
    QTest::addColumn<int>("at");
    QTest::newRow("first-child") << true << 0;
    QTest::newRow("middle-child") << true << 1;
    QTest::newRow("last-child") << true << 2;
    QTest::newRow("first-top-level") << false << 0;
    QTest::newRow("last-top-level") << false << 2;
}

void tst_Asn1BerNode::insertBefore_data()
{
    insertPositions();
}

void tst_Asn1BerNode::insertBefore()
{
    QFETCH(bool, underParent);
    QFETCH(int, at);
    std::unique_ptr<Asn1BerNode> parent(constructed(16));
    std::vector<Asn1BerNode *> nodes{ primitive(0), primitive(1), primitive(2) };
    if (underParent) {
        adopt(parent.get(), nodes);
    } else {
        nodes[0]->insertAfter(nodes[1]);
        nodes[1]->insertAfter(nodes[2]);
    }
    Asn1BerNode *other = primitive(9);
    nodes[at]->insertBefore(other);
    nodes.insert(nodes.begin() + at, other);

    Asn1BerNode *first = underParent ? parent->firstChild() : nodes[0];
    QCOMPARE(first, nodes[0]);
    std::vector<Asn1BerNode *> order;
    for (Asn1BerNode *n = first; n; n = n->next())
        order.push_back(n);
    QCOMPARE(order, nodes);
    QCOMPARE(checkLinks(first, underParent ? parent.get() : nullptr), QString());
    if (underParent) {
        for (Asn1BerNode *n : nodes)
            QCOMPARE(n->parent(), parent.get());
    } else {
        for (Asn1BerNode *n : nodes)
            QCOMPARE(n->first(), nodes[0]);
        while (first->hasNext())
            delete first->next();
        delete first;
    }
}

void tst_Asn1BerNode::insertAfter_data()
{
    insertPositions();
}

void tst_Asn1BerNode::insertAfter()
{
    QFETCH(bool, underParent);
    QFETCH(int, at);
    std::unique_ptr<Asn1BerNode> parent(constructed(16));
    std::vector<Asn1BerNode *> nodes{ primitive(0), primitive(1), primitive(2) };
    if (underParent) {
        adopt(parent.get(), nodes);
    } else {
        nodes[0]->insertAfter(nodes[1]);
        nodes[1]->insertAfter(nodes[2]);
    }
    Asn1BerNode *other = primitive(9);
    nodes[at]->insertAfter(other);
    nodes.insert(nodes.begin() + at + 1, other);

    Asn1BerNode *first = nodes[0];
    if (underParent)
        QCOMPARE(parent->firstChild(), first);
    std::vector<Asn1BerNode *> order;
    for (Asn1BerNode *n = first; n; n = n->next())
        order.push_back(n);
    QCOMPARE(order, nodes);
    QCOMPARE(checkLinks(first, underParent ? parent.get() : nullptr), QString());
    QCOMPARE(other->parent(), underParent ? parent.get() : nullptr);
    if (!underParent) {
        while (first->hasNext())
            delete first->next();
        delete first;
    }
}

void tst_Asn1BerNode::insertCarriesSubtree()
{
    std::unique_ptr<Asn1BerNode> parent(constructed(16));
    adopt(parent.get(), { primitive(1) });
    Asn1BerNode *other = constructed(17);
    Asn1BerNode *grandchild = primitive(2);
    adopt(other, { grandchild });

    parent->firstChild()->insertBefore(other);
    QCOMPARE(parent->firstChild(), other);
    QCOMPARE(other->firstChild(), grandchild);
    QCOMPARE(grandchild->parent(), other);
    QCOMPARE(grandchild->first(), parent.get());
    QCOMPARE(checkLinks(parent.get(), nullptr), QString());
}

void tst_Asn1BerNode::destructorRelinks_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("victim");
    QTest::newRow("first-of-three") << 3 << 0;
    QTest::newRow("middle-of-three") << 3 << 1;
    QTest::newRow("last-of-three") << 3 << 2;
    QTest::newRow("only-child") << 1 << 0;
}

void tst_Asn1BerNode::destructorRelinks()
{
    QFETCH(int, count);
    QFETCH(int, victim);
    std::unique_ptr<Asn1BerNode> parent(constructed(16));
    std::vector<Asn1BerNode *> nodes;
    for (int i = 0; i < count; ++i)
        nodes.push_back(primitive(unsigned(i)));
    adopt(parent.get(), nodes);
    delete nodes[victim];
    nodes.erase(nodes.begin() + victim);

    if (nodes.empty()) {
        QVERIFY(!parent->hasChild());
        return;
    }
    QCOMPARE(parent->firstChild(), nodes.front());
    std::vector<Asn1BerNode *> order;
    for (Asn1BerNode *n = parent->firstChild(); n; n = n->next())
        order.push_back(n);
    QCOMPARE(order, nodes);
    QCOMPARE(checkLinks(parent->firstChild(), parent.get()), QString());
    QCOMPARE(nodes.back()->parent(), parent.get());
}

void tst_Asn1BerNode::destructorTopLevel()
{
    Asn1BerNode *a = primitive(1), *b = primitive(2), *c = primitive(3), *d = primitive(4);
    a->insertAfter(b);
    b->insertAfter(c);
    c->insertAfter(d);

    delete b; // middle
    QCOMPARE(a->next(), c);
    QCOMPARE(c->prev(), a);
    delete a; // first: the next one becomes the first
    QVERIFY(!c->hasPrev());
    QVERIFY(!c->hasParent());
    QCOMPARE(d->first(), c);
    delete d; // last
    QVERIFY(!c->hasNext());
    delete c;
}

// Deleting an element deletes its children from the second to the last, then the first, each
// with its subtree before the next child; setCodingPrimitive() deletes them first to last.
void tst_Asn1BerNode::deletionOrder()
{
    std::vector<int> log;
    delete static_cast<Asn1BerNode *>(recordingTree(&log));
    QCOMPARE(log, (std::vector<int>{ 0, 2, 21, 211, 3, 32, 31, 1, 12, 11 }));

    log.clear();
    RecordingNode *root = recordingTree(&log);
    root->setCodingPrimitive();
    QCOMPARE(log, (std::vector<int>{ 1, 12, 11, 2, 21, 211, 3, 32, 31 }));
    QVERIFY(!root->hasChild());
    log.clear();
    delete root;
    QCOMPARE(log, std::vector<int>{ 0 });
}

void tst_Asn1BerNode::setCodingPrimitive()
{
    std::unique_ptr<Asn1BerNode> node(constructed(16));
    node->setVal(QByteArray("kept"));
    adopt(node.get(), { primitive(1), primitive(2), constructed(3) });
    adopt(node->firstChild()->next()->next(), { primitive(4) });
    node->setCodingPrimitive();
    QVERIFY(node->isCodingPrimitive());
    QVERIFY(!node->hasChild());
    QCOMPARE(node->val(), QByteArray("kept"));

    // setCodingComplex() keeps contents and children.
    node->setCodingComplex();
    QVERIFY(node->isCodingComplex());
    QCOMPARE(node->val(), QByteArray("kept"));
    adopt(node.get(), { primitive(1) });
    node->setCodingComplex();
    QVERIFY(node->hasChild());
}

void tst_Asn1BerNode::setValMakesLengthDefinite()
{
    Asn1BerNode node;
    QVERIFY(!node.hasDefinedLength());
    node.setVal(QByteArray::fromHex("0102"));
    QVERIFY(node.hasDefinedLength());
    QCOMPARE(node.val(), QByteArray::fromHex("0102"));

    node.setDefinedLength(false);
    node.setVal(QByteArray());
    QVERIFY(node.hasDefinedLength());
    QVERIFY(node.val().isEmpty());

    // Long contents are kept whole as well.
    const QByteArray big(100000, 'x');
    node.setVal(big);
    QCOMPARE(node.val(), big);
    node.setVal(QByteArray("short"));
    QCOMPARE(node.val(), QByteArray("short"));
}

void tst_Asn1BerNode::fields()
{
    Asn1BerNode node;
    node.setTag(0xFFFFFFFFu);
    QCOMPARE(node.tag(), 0xFFFFFFFFu);
    // The class octet is stored unchanged, even outside the four class values.
    node.setClass(char(0xE5));
    QCOMPARE(node.tagClass(), char(0xE5));
    node.setError(QStringLiteral("Unexpected EOF parsing TAG"));
    QVERIFY(!node.isValid());
    QCOMPARE(node.error(), QStringLiteral("Unexpected EOF parsing TAG"));
    node.setError(QString());
    QVERIFY(node.isValid());
}

void tst_Asn1BerNode::classPredicates_data()
{
    QTest::addColumn<char>("tagClass");
    QTest::addColumn<int>("expected"); // 0 universal .. 3 private, -1 none
    QTest::newRow("universal") << Universal << 0;
    QTest::newRow("application") << Application << 1;
    QTest::newRow("context") << Context << 2;
    QTest::newRow("private") << Private << 3;
    QTest::newRow("constructed-bit") << char(0x20) << -1;
    QTest::newRow("context-with-low-bits") << char(0x81) << -1;
    QTest::newRow("all-ones") << char(0xFF) << -1;
}

void tst_Asn1BerNode::classPredicates()
{
    QFETCH(char, tagClass);
    QFETCH(int, expected);
    Asn1BerNode node;
    node.setClass(tagClass);
    QCOMPARE(node.tagClass(), tagClass);
    QCOMPARE(node.isClassUniversal(), expected == 0);
    QCOMPARE(node.isClassApplication(), expected == 1);
    QCOMPARE(node.isClassContext(), expected == 2);
    QCOMPARE(node.isClassPrivate(), expected == 3);
}

void tst_Asn1BerNode::clone()
{
    // A constructed source in the middle of a chain, with an error and three children.
    std::unique_ptr<Asn1BerNode> holder(constructed(16));
    Asn1BerNode *source = constructed(17, false);
    source->setClass(Context);
    source->setError(QStringLiteral("broken"));
    source->setVal(QByteArray("not part of the encoding"));
    source->setDefinedLength(false);
    adopt(holder.get(), { primitive(1), source, primitive(3) });
    Asn1BerNode *inner = constructed(4);
    adopt(source, { primitive(10, "a"), inner, primitive(12, "c") });
    adopt(inner, { primitive(20, "d") });
    inner->firstChild()->setError(QStringLiteral("broken too"));

    std::unique_ptr<Asn1BerNode> copy(source->clone());
    QVERIFY(copy.get() != source);
    QVERIFY(copy->isValid());
    QVERIFY(!copy->hasParent() && !copy->hasPrev() && !copy->hasNext());
    QVERIFY(copy->isCodingComplex());
    QVERIFY(!copy->hasDefinedLength());
    QCOMPARE(copy->tag(), 17u);
    QCOMPARE(copy->tagClass(), Context);
    QVERIFY(copy->val().isEmpty()); // only a primitive source passes on its contents
    QCOMPARE(checkLinks(copy.get(), nullptr), QString());

    std::vector<unsigned int> tags;
    for (Asn1BerNode *c = copy->firstChild(); c; c = c->next()) {
        tags.push_back(c->tag());
        QCOMPARE(c->parent(), copy.get());
    }
    QCOMPARE(tags, (std::vector<unsigned int>{ 10, 4, 12 }));
    Asn1BerNode *c0 = copy->firstChild();
    QCOMPARE(c0->val(), QByteArray("a"));
    QCOMPARE(c0->next()->next()->val(), QByteArray("c"));
    Asn1BerNode *innerCopy = c0->next();
    QVERIFY(innerCopy != inner);
    QVERIFY(innerCopy->isCodingComplex() && innerCopy->hasDefinedLength());
    QCOMPARE(innerCopy->firstChild()->val(), QByteArray("d"));
    QVERIFY(innerCopy->firstChild()->isValid());
    QCOMPARE(copy->rawSize(), source->rawSize());

    // The source is untouched.
    QCOMPARE(source->parent(), holder.get());
    QCOMPARE(source->firstChild()->parent(), source);
    QCOMPARE(checkLinks(holder.get(), nullptr), QString());
}

void tst_Asn1BerNode::cloneLeaves()
{
    // A primitive copy always has a definite length.
    Asn1BerNode prim;
    prim.setTag(4);
    prim.setClass(Application);
    prim.setVal(QByteArray("xyz"));
    prim.setDefinedLength(false);
    prim.setError(QStringLiteral("broken"));
    std::unique_ptr<Asn1BerNode> copy(prim.clone());
    QVERIFY(copy->isCodingPrimitive());
    QVERIFY(copy->hasDefinedLength());
    QCOMPARE(copy->val(), QByteArray("xyz"));
    QCOMPARE(copy->tag(), 4u);
    QCOMPARE(copy->tagClass(), Application);
    QVERIFY(copy->isValid());

    // A long value too.
    prim.setVal(QByteArray(70000, 'q'));
    copy.reset(prim.clone());
    QCOMPARE(copy->val(), QByteArray(70000, 'q'));

    // A constructed element without children gives one without children, length form kept.
    for (bool definite : { true, false }) {
        std::unique_ptr<Asn1BerNode> empty(constructed(16, definite));
        copy.reset(empty->clone());
        QVERIFY(copy->isCodingComplex());
        QVERIFY(!copy->hasChild());
        QCOMPARE(copy->hasDefinedLength(), definite);
        QCOMPARE(copy->rawSize(), definite ? 2u : 4u);
    }
}

void tst_Asn1BerNode::copyConstructor()
{
    std::unique_ptr<Asn1BerNode> holder(constructed(16));
    Asn1BerNode *source = constructed(17); // a first child: it holds the parent link
    adopt(holder.get(), { source, primitive(1) });
    adopt(source, { primitive(10, "a"), primitive(11, "b") });
    source->setError(QStringLiteral("broken"));

    Asn1BerNode copy(*source);
    QVERIFY(copy.isValid());
    QVERIFY(!copy.hasParent() && !copy.hasPrev() && !copy.hasNext());
    QCOMPARE(copy.tag(), 17u);
    QVERIFY(copy.hasDefinedLength());
    QCOMPARE(copy.firstChild()->val(), QByteArray("a"));
    QCOMPARE(copy.firstChild()->next()->val(), QByteArray("b"));
    QVERIFY(copy.firstChild() != source->firstChild());
    QCOMPARE(checkLinks(&copy, nullptr), QString());
    QCOMPARE(copy.firstChild()->next()->parent(), &copy);
}

void tst_Asn1BerNode::assignment()
{
    // this element sits in the middle of a chain, with children of its own.
    std::vector<int> log;
    std::unique_ptr<Asn1BerNode> holder(constructed(16));
    Asn1BerNode *target = new RecordingNode(0, &log);
    target->setError(QStringLiteral("old error"));
    Asn1BerNode *before = primitive(1), *after = primitive(3);
    adopt(holder.get(), { before, target, after });
    adopt(target, { new RecordingNode(1, &log), new RecordingNode(2, &log) });

    std::unique_ptr<Asn1BerNode> source(constructed(5, false));
    source->setClass(Private);
    source->setError(QStringLiteral("source error"));
    adopt(source.get(), { primitive(6, "x"), constructed(7) });
    adopt(source->firstChild()->next(), { primitive(8, "y") });

    Asn1BerNode &result = (*target = *source);
    QCOMPARE(&result, target);
    std::sort(log.begin(), log.end());
    QCOMPARE(log, (std::vector<int>{ 1, 2 })); // the old children are gone
    QCOMPARE(target->tag(), 5u);
    QCOMPARE(target->tagClass(), Private);
    QVERIFY(target->isCodingComplex());
    QVERIFY(!target->hasDefinedLength());
    QVERIFY(target->isValid());
    // Its own links stay.
    QCOMPARE(target->prev(), before);
    QCOMPARE(target->next(), after);
    QCOMPARE(target->parent(), holder.get());
    QCOMPARE(holder->firstChild(), before);
    // A deep copy: the source keeps its own children.
    QVERIFY(target->firstChild() != source->firstChild());
    QCOMPARE(target->firstChild()->val(), QByteArray("x"));
    QCOMPARE(target->firstChild()->next()->firstChild()->val(), QByteArray("y"));
    QCOMPARE(source->firstChild()->parent(), source.get());
    QCOMPARE(checkLinks(holder.get(), nullptr), QString());
    QCOMPARE(target->rawSize(), source->rawSize());

    // Assigning a primitive element makes this one primitive with a definite length.
    Asn1BerNode prim;
    prim.setTag(2);
    prim.setVal(QByteArray("v"));
    prim.setDefinedLength(false);
    log.clear();
    *target = prim;
    QVERIFY(target->isCodingPrimitive());
    QVERIFY(!target->hasChild());
    QVERIFY(target->hasDefinedLength());
    QCOMPARE(target->val(), QByteArray("v"));
    QCOMPARE(target->prev(), before);
    QCOMPARE(checkLinks(holder.get(), nullptr), QString());
    QVERIFY(log.empty()); // the target itself lives on

    // A first child keeps the parent link it holds.
    *before = *source;
    QCOMPARE(ownParentLink(before), holder.get());
    QCOMPARE(holder->firstChild(), before);
    QCOMPARE(before->next(), target);
    QCOMPARE(before->tag(), 5u);
    QCOMPARE(checkLinks(holder.get(), nullptr), QString());
}

void tst_Asn1BerNode::assignmentFromOwnSubtree()
{
    // target ( a ( b ( c ) ), d ): assign from a, then from the grandchild of the result.
    std::unique_ptr<Asn1BerNode> target(constructed(1));
    Asn1BerNode *a = constructed(2);
    Asn1BerNode *b = constructed(3);
    adopt(target.get(), { a, primitive(4, "d") });
    adopt(a, { b });
    adopt(b, { primitive(5, "c") });

    *target = *a;
    QCOMPARE(target->tag(), 2u);
    QCOMPARE(target->firstChild()->tag(), 3u);
    QCOMPARE(target->firstChild()->firstChild()->val(), QByteArray("c"));
    QVERIFY(!target->firstChild()->hasNext());
    QCOMPARE(checkLinks(target.get(), nullptr), QString());

    *target = *target->firstChild()->firstChild();
    QVERIFY(target->isCodingPrimitive());
    QCOMPARE(target->tag(), 5u);
    QCOMPARE(target->val(), QByteArray("c"));
    QVERIFY(!target->hasChild());
}

void tst_Asn1BerNode::assignmentSelf()
{
    std::unique_ptr<Asn1BerNode> node(constructed(16));
    adopt(node.get(), { primitive(1, "a"), primitive(2, "b") });
    Asn1BerNode &self = *node;
    *node = self;
    QCOMPARE(node->tag(), 16u);
    QVERIFY(node->firstChild());
    QCOMPARE(node->firstChild()->val(), QByteArray("a"));
    QCOMPARE(node->firstChild()->next()->val(), QByteArray("b"));
    QCOMPARE(checkLinks(node.get(), nullptr), QString());
}

void tst_Asn1BerNode::firstAndLast()
{
    // t0 ( x ( y ( z ) ), w ), t1 ( v ), t2
    Asn1BerNode *t0 = constructed(0), *t1 = constructed(1), *t2 = primitive(2);
    t0->insertAfter(t1);
    t1->insertAfter(t2);
    Asn1BerNode *x = constructed(10), *y = constructed(11), *z = primitive(12);
    Asn1BerNode *w = primitive(13), *v = primitive(14);
    adopt(t0, { x, w });
    adopt(x, { y });
    adopt(y, { z });
    adopt(t1, { v });

    for (Asn1BerNode *n : { t0, t1, t2, x, y, z, w, v })
        QCOMPARE(n->first(), t0);
    QCOMPARE(t0->last(), t2);
    QCOMPARE(t1->last(), t2);
    // last() never climbs to a parent.
    QCOMPARE(x->last(), w);
    QCOMPARE(y->last(), z);
    QCOMPARE(z->last(), z);
    QCOMPARE(v->last(), v);
    delete t2; // the whole chain's last is now inside t1
    QCOMPARE(t0->last(), v);

    delete t1;
    delete t0;
}

// Sizes by the encoded-size rule: identifier octets by tag number, length octets by the
// number of contents octets, and the indefinite form.
void tst_Asn1BerNode::sizes_data()
{
    QTest::addColumn<unsigned int>("tag");
    QTest::addColumn<int>("contents");
    QTest::addColumn<bool>("isConstructed"); // constructed: one child carrying the contents
    QTest::addColumn<bool>("definite");
    QTest::addColumn<unsigned int>("rawSize");

    auto row = [](const char *name, unsigned int tag, int contents, bool cons, bool definite,
                  unsigned int size) {
        QTest::newRow(name) << tag << contents << cons << definite << size;
    };
    // Identifier octets.
    row("tag-0", 0, 0, false, true, 2);
    row("tag-30", 30, 0, false, true, 2);
    row("tag-31", 31, 0, false, true, 3);
    row("tag-127", 127, 0, false, true, 3);
    row("tag-128", 128, 0, false, true, 4);
    row("tag-2^14-1", (1u << 14) - 1, 0, false, true, 4);
    row("tag-2^14", 1u << 14, 0, false, true, 5);
    row("tag-2^21-1", (1u << 21) - 1, 0, false, true, 5);
    row("tag-2^21", 1u << 21, 0, false, true, 6);
    row("tag-2^28-1", (1u << 28) - 1, 0, false, true, 6);
    row("tag-2^28", 1u << 28, 0, false, true, 7);
    row("tag-2^32-1", 0xFFFFFFFFu, 0, false, true, 7);
    // Length octets.
    row("len-1", 4, 1, false, true, 3);
    row("len-127", 4, 127, false, true, 1 + 1 + 127);
    row("len-128", 4, 128, false, true, 1 + 2 + 128);
    row("len-255", 4, 255, false, true, 1 + 2 + 255);
    row("len-256", 4, 256, false, true, 1 + 3 + 256);
    row("len-65535", 4, 65535, false, true, 1 + 3 + 65535);
    row("len-65536", 4, 65536, false, true, 1 + 4 + 65536);
    row("len-2^24-1", 4, (1 << 24) - 1, false, true, 1 + 4 + (1u << 24) - 1);
    row("len-2^24", 4, 1 << 24, false, true, 1 + 5 + (1u << 24));
    row("high-tag-and-long-length", 201, 300, false, true, 3 + 3 + 300);
    // Indefinite: one length octet, end-of-contents only on a constructed element.
    row("primitive-indefinite", 4, 3, false, false, 1 + 1 + 3);
    row("primitive-indefinite-long", 4, 300, false, false, 1 + 1 + 300);
    row("constructed-indefinite", 16, 3, true, false, 1 + 1 + (2 + 3) + 2);
    row("constructed-indefinite-long", 16, 300, true, false, 1 + 1 + (1 + 3 + 300) + 2);
    row("constructed-definite", 16, 3, true, true, 1 + 1 + (2 + 3));
    row("constructed-definite-len-128", 16, 126, true, true, 1 + 2 + (2 + 126));
    row("constructed-high-tag-indefinite", 128, 0, true, false, 3 + 1 + 2 + 2);
}

void tst_Asn1BerNode::sizes()
{
    QFETCH(unsigned int, tag);
    QFETCH(int, contents);
    QFETCH(bool, isConstructed);
    QFETCH(bool, definite);
    QFETCH(unsigned int, rawSize);

    Asn1BerNode node;
    node.setTag(tag);
    const QByteArray value(contents, '\x5a');
    if (isConstructed) {
        node.setCodingComplex();
        adopt(&node, { primitive(4, value) });
    } else {
        node.setVal(value);
    }
    node.setDefinedLength(definite);
    QCOMPARE(node.rawSize(), rawSize);
    if (definite) {
        const unsigned int expectedLen = isConstructed ? node.firstChild()->rawSize()
                                                       : unsigned(contents);
        QCOMPARE(node.len(), expectedLen);
    }
}

void tst_Asn1BerNode::sizesOfTrees()
{
    // Empty constructed elements: 2 with a definite length, 4 with an indefinite one.
    std::unique_ptr<Asn1BerNode> empty(constructed(16));
    QCOMPARE(empty->len(), 0u);
    QCOMPARE(empty->rawSize(), 2u);
    empty->setDefinedLength(false);
    QCOMPARE(empty->rawSize(), 4u);

    // Primitive, tag 4, definite, no contents.
    std::unique_ptr<Asn1BerNode> octets(primitive(4));
    QCOMPARE(octets->rawSize(), 2u);
    QCOMPARE(octets->len(), 0u);

    // SEQUENCE (indefinite) { INTEGER of 3 octets } inside a definite-length wrapper.
    std::unique_ptr<Asn1BerNode> wrapper(constructed(16));
    Asn1BerNode *seq = constructed(16, false);
    Asn1BerNode *integer = primitive(2, QByteArray::fromHex("010203"));
    adopt(wrapper.get(), { seq });
    adopt(seq, { integer });
    QCOMPARE(integer->rawSize(), 5u);
    QCOMPARE(seq->rawSize(), 9u);
    QCOMPARE(wrapper->len(), 9u);
    QCOMPARE(wrapper->rawSize(), 11u);

    // Children's sizes add up over the chain and through the levels, end-of-contents octets
    // of indefinite-length children included: 30 07 24 80 04 01 41 00 00.
    std::unique_ptr<Asn1BerNode> outer(constructed(16));
    Asn1BerNode *segmented = constructed(4, false);
    adopt(outer.get(), { segmented });
    adopt(segmented, { primitive(4, "A") });
    QCOMPARE(outer->len(), 7u);
    QCOMPARE(outer->rawSize(), 9u);

    // A constructed element's own contents octets are no part of its size.
    outer->setVal(QByteArray(50, 'x'));
    outer->setCodingComplex();
    QCOMPARE(outer->rawSize(), 9u);

    // Contents that reach 128 octets only through several children take a long-form length.
    std::unique_ptr<Asn1BerNode> many(constructed(16));
    std::vector<Asn1BerNode *> kids;
    for (int i = 0; i < 64; ++i)
        kids.push_back(primitive(5)); // 2 octets each
    adopt(many.get(), kids);
    QCOMPARE(many->len(), 128u);
    QCOMPARE(many->rawSize(), 131u);
}

void tst_Asn1BerNode::sizesFollowChanges()
{
    std::unique_ptr<Asn1BerNode> seq(constructed(16));
    Asn1BerNode *leaf = primitive(4, QByteArray(126, 'a'));
    adopt(seq.get(), { leaf });
    QCOMPARE(seq->len(), 128u);
    QCOMPARE(seq->rawSize(), 131u);
    leaf->setVal(QByteArray(1, 'a'));
    QCOMPARE(seq->len(), 3u);
    QCOMPARE(seq->rawSize(), 5u);
    leaf->setTag(31);
    QCOMPARE(seq->len(), 4u);
    leaf->insertAfter(primitive(5));
    QCOMPARE(seq->len(), 6u);
    delete leaf;
    QCOMPARE(seq->len(), 2u);
}

// A chain 1,000,000 deep: every element the only child of the one before. Nothing may
// recurse over it.
void tst_Asn1BerNode::deepChain()
{
    constexpr int Depth = 1000000;
    Asn1BerNode *root = constructed(16);
    Asn1BerNode *deepest = root;
    for (int i = 1; i < Depth - 1; ++i)
        deepest = new Asn1BerNode(deepest); // no children yet: becomes the first child
    Asn1BerNode *beforeLeaf = deepest;
    deepest = new Asn1BerNode(deepest);
    deepest->setTag(4);
    deepest->setVal(QByteArray("leaf"));
    // The elements in between are constructed with a definite length, tag 0.
    for (Asn1BerNode *n = root->firstChild(); n != deepest; n = n->firstChild()) {
        n->setCodingComplex();
        n->setDefinedLength(true);
    }

    QCOMPARE(deepest->first(), root);
    QCOMPARE(root->last(), deepest);
    QCOMPARE(deepest->parent(), beforeLeaf);
    QCOMPARE(root->firstChild()->parent(), root);

    quint32 expected = 2 + 4; // the leaf
    quint32 rootContents = 0;
    for (int i = 1; i < Depth; ++i) {
        rootContents = expected;
        expected = definiteWrapped(expected);
    }
    QCOMPARE(root->rawSize(), expected);
    QCOMPARE(root->len(), rootContents);

    auto checkCopy = [&](Asn1BerNode *copy) {
        int depth = 1;
        Asn1BerNode *n = copy;
        while (n->hasChild()) {
            Asn1BerNode *child = n->firstChild();
            if (child->parent() != n || child->hasNext() || !n->isCodingComplex())
                return false;
            n = child;
            ++depth;
        }
        return depth == Depth && n->isCodingPrimitive() && n->val() == "leaf"
            && n->first() == copy && copy->rawSize() == expected;
    };
    Asn1BerNode *copy = root->clone();
    QVERIFY(checkCopy(copy));
    delete copy;
    {
        Asn1BerNode stackCopy(*root);
        QVERIFY(checkCopy(&stackCopy));
    }
    delete root;
}

// 10,000,000 children of one element, built by insertAfter() on the last one.
void tst_Asn1BerNode::longSiblingList()
{
    constexpr int Count = 10000000;
    Asn1BerNode *root = constructed(16);
    Asn1BerNode *firstChild = new Asn1BerNode(root);
    firstChild->setDefinedLength(true);
    Asn1BerNode *lastChild = firstChild;
    for (int i = 1; i < Count; ++i) {
        auto *node = new Asn1BerNode;
        node->setTag(unsigned(i % 31));
        node->setDefinedLength(true);
        lastChild->insertAfter(node);
        lastChild = node;
    }

    QCOMPARE(lastChild->first(), root);
    QCOMPARE(lastChild->parent(), root);
    QCOMPARE(root->last(), lastChild);
    QCOMPARE(firstChild->last(), lastChild);
    // Two octets each, 20,000,000 in all: five length octets.
    QCOMPARE(root->len(), 2u * Count);
    QCOMPARE(root->rawSize(), 1u + 5u + 2u * Count);

    auto checkCopy = [&](Asn1BerNode *copy) {
        Asn1BerNode *child = copy->firstChild();
        if (!child || child->parent() != copy || child->hasPrev())
            return false;
        int i = 0;
        Asn1BerNode *previous = nullptr;
        for (; child; child = child->next(), ++i) {
            if (child->tag() != unsigned(i % 31) || child->prev() != previous
                || child->hasChild() || !child->hasDefinedLength())
                return false;
            previous = child;
        }
        return i == Count && previous->parent() == copy && copy->rawSize() == root->rawSize();
    };
    Asn1BerNode *copy = root->clone();
    QVERIFY(checkCopy(copy));
    delete copy;
    {
        Asn1BerNode stackCopy(*root);
        QVERIFY(checkCopy(&stackCopy));
    }
    delete root;
}

QTEST_GUILESS_MAIN(tst_Asn1BerNode)
#include "tst_asn1bernode.moc"
