// SPDX-License-Identifier: MIT
//
// The properties that must hold for any input, whatever its octets: shared by the fuzz
// target (fuzz_decoder.cpp) and the regression test that replays every input the fuzzer
// ever found (tests/tst_fuzzregressions.cpp).
//
// checkInput() decodes an input through a QBuffer, through the byte-array constructor and
// through devices that are not QBuffers (random access, read in blocks; sequential), and then
// checks, without recursion (trees can be deep):
//   - every way of decoding gives the same tree, element for element, error texts included,
//     and leaves the device at the same position: the end of the input when no element
//     carries an error;
//   - the links keep the element invariants, and no element is reachable twice;
//   - parse(parent) decodes one level: with a definite-length parent the top level, with an
//     indefinite-length one the contents of 30 80 followed by the input; a parser with a
//     bound decodes the contents of a definite-length element that ends there;
//   - serializeAllTree() writes, for every element, its fields in the shortest identifier and
//     length forms, a definite length equal to len() and to the contents octets that follow,
//     the value octets, end-of-contents octets after indefinite-length constructed contents,
//     and rawSize() octets in all; writing from the last element or with
//     serializeFromCurrent() gives the same octets, and so do clones of the top-level
//     elements linked with insertAfter() and written through a device; assigning an element
//     from inside its own subtree makes it a copy of that element;
//   - decoding that output again gives the same tree when the first decode found no error
//     (unless the tree holds an element that a reader must take as end-of-contents, see
//     readsAsEndOfContents()), and the output of any tree decodes without a crash;
//   - Asn1BerReader finds exactly the tree's elements, in document order, at their depths,
//     with the same fields, contents and error texts; its offsets grow, every constructed
//     element it starts it also ends, and its end offsets match the element sizes;
//   - Asn1BerModel shows exactly the tree: every index, parent, row count, flag and role, up
//     to a number of elements per input (maxModelElements);
//   - editing through that model (values, tags, classes, length forms, constructed flags)
//     leaves a tree that the same model still shows exactly and that is written
//     consistently.

#ifndef DECODERCHECKS_H
#define DECODERCHECKS_H

#include "Asn1BerModel.h"
#include "Asn1BerNode.h"
#include "Asn1BerParser.h"
#include "Asn1BerReader.h"
#include "Asn1BerSerializer.h"
#include "Chains.h"
#include "Devices.h"

#include <QBuffer>
#include <QByteArray>
#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <unordered_set>
#include <vector>

namespace DecoderChecks {

struct Options
{
    // Elements per tree that the model walk looks at; the rest of a long input is checked
    // through the tree alone.
    int maxModelElements = 20000;
    // Also decode through devices that are not QBuffers: random-access ones (read in blocks),
    // one of them delivering only a few octets per read as a device may, and sequential ones.
    bool randomAccessDevices = true;
    bool shortReads = true;
    bool sequentialDevices = true;
};

// Collects failure messages; after the first few, further ones are only counted.
class Failures
{
public:
    void add(const QString &message)
    {
        ++m_count;
        if (m_messages.size() < 12)
            m_messages << message;
    }
    bool isEmpty() const { return m_count == 0; }
    int count() const { return m_count; }
    QStringList messages() const
    {
        QStringList all = m_messages;
        if (m_count > m_messages.size())
            all << QStringLiteral("... %1 failures in all").arg(m_count);
        return all;
    }

private:
    QStringList m_messages;
    int m_count = 0;
};

// One element of a tree in document order, with where it stands.
struct Element
{
    const Asn1BerNode *node;
    int parent; // index of the parent in the list, -1 at the top level
    int depth;
    int row; // number of previous siblings
};

inline QString describe(const Asn1BerNode *n, int index)
{
    QString text = QStringLiteral("element %1 (class 0x%2 %3 tag %4 %5")
                       .arg(index)
                       .arg(quint8(n->tagClass()), 2, 16, QLatin1Char('0'))
                       .arg(n->isCodingComplex() ? QStringLiteral("constructed")
                                                 : QStringLiteral("primitive"))
                       .arg(n->tag())
                       .arg(n->hasDefinedLength() ? QStringLiteral("len %1").arg(n->len())
                                                  : QStringLiteral("len inf"));
    if (!n->isValid())
        text += QStringLiteral(" error \"%1\"").arg(n->error());
    return text + QLatin1Char(')');
}

// The tree in document order, from first and its following siblings: a top-level chain, or
// the children of owner. Checks the link invariants on the way: symmetric sibling links, the
// parent link on (and only reachable through) the first child, no children under a
// primitive element, and no element reached twice. Returns false when the tree cannot be
// walked safely (a cycle); the list then holds what was reached.
inline bool flatten(const Asn1BerNode *first, std::vector<Element> &out, Failures &failures,
                    const Asn1BerNode *owner = nullptr)
{
    out.clear();
    if (!first)
        return true;
    if (first->prev() || first->parent() != owner)
        failures.add(QStringLiteral("the chain's first element has a previous sibling or another parent"));
    std::unordered_set<const Asn1BerNode *> seen;
    struct Open
    {
        int index;
        int row;
    };
    std::vector<Open> open;
    const Asn1BerNode *node = first;
    const Asn1BerNode *prev = nullptr;
    int row = 0;
    while (node) {
        const int index = int(out.size());
        if (!seen.insert(node).second) {
            failures.add(QStringLiteral("element %1 is reached twice").arg(index));
            return false;
        }
        const int parentIndex = open.empty() ? -1 : open.back().index;
        const Asn1BerNode *parent = parentIndex < 0 ? owner : out[size_t(parentIndex)].node;
        if (node->prev() != prev)
            failures.add(QStringLiteral("%1: previous-sibling link does not match")
                             .arg(describe(node, index)));
        // parent() walks back through the previous siblings: ask it of the first few and the
        // last element of each chain only, so that long chains stay linear.
        if (row < 8 || !node->next()) {
            if (node->parent() != parent || node->hasParent() != (parent != nullptr))
                failures.add(QStringLiteral("%1: parent() is not the parent it was reached from")
                                 .arg(describe(node, index)));
        }
        if (row == 0 && parent && parent->firstChild() != node)
            failures.add(QStringLiteral("%1: not its parent's first child").arg(describe(node, index)));
        if (node->isCodingPrimitive() && node->firstChild())
            failures.add(QStringLiteral("%1: primitive element with children").arg(describe(node, index)));
        if (node->hasChild() != (node->firstChild() != nullptr) || node->hasNext() != (node->next() != nullptr)
            || node->hasPrev() != (node->prev() != nullptr))
            failures.add(QStringLiteral("%1: a has...() predicate disagrees with its link")
                             .arg(describe(node, index)));
        out.push_back({ node, parentIndex, int(open.size()), row });

        if (node->isCodingComplex() && node->firstChild()) {
            open.push_back({ index, row });
            prev = nullptr;
            row = 0;
            node = node->firstChild();
            continue;
        }
        for (;;) {
            if (node->next()) {
                prev = node;
                node = node->next();
                ++row;
                break;
            }
            if (open.empty()) {
                node = nullptr;
                break;
            }
            // Back up to the ancestor, whose next sibling comes next.
            node = out[size_t(open.back().index)].node;
            row = open.back().row;
            open.pop_back();
        }
    }
    return true;
}

inline bool hasErrors(const std::vector<Element> &elements)
{
    for (const Element &e : elements) {
        if (!e.node->isValid())
            return true;
    }
    return false;
}

// An element of class universal, tag number 0 and definite length 0 directly inside an
// indefinite-length element is written as 00 00 (or 20 00), which every reader takes as the
// end of that element's contents (X.690 8.1.5): the output of such a tree cannot decode to
// the same tree. The decoder never makes one from octets of that form, but it does from a
// constructed element whose contents are cut short, e.g. 30 04 30 80 20 05.
inline bool readsAsEndOfContents(const std::vector<Element> &elements)
{
    for (const Element &e : elements) {
        const Asn1BerNode *n = e.node;
        if (e.parent >= 0 && !elements[size_t(e.parent)].node->hasDefinedLength() && n->tagClass() == 0
            && n->tag() == 0 && n->hasDefinedLength()
            && (n->isCodingComplex() ? !n->hasChild() : n->val().isEmpty()))
            return true;
    }
    return false;
}

enum class Compare {
    Exact, // every field, error texts included
    Valid, // every field; the second tree has no errors
    Copy // as clone() copies: no errors, and a primitive copy always has a definite length
};

// Compares two trees element for element.
inline void compareTrees(const std::vector<Element> &a, const std::vector<Element> &b, Compare mode,
                         const QString &what, Failures &failures)
{
    if (a.size() != b.size())
        failures.add(QStringLiteral("%1: %2 elements against %3").arg(what).arg(a.size()).arg(b.size()));
    const size_t n = qMin(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const Asn1BerNode *x = a[i].node;
        const Asn1BerNode *y = b[i].node;
        const bool definite = mode == Compare::Copy && x->isCodingPrimitive() ? true : x->hasDefinedLength();
        const bool same = a[i].depth == b[i].depth && a[i].row == b[i].row
            && x->tagClass() == y->tagClass() && x->isCodingComplex() == y->isCodingComplex()
            && x->tag() == y->tag() && definite == y->hasDefinedLength()
            && (x->isCodingComplex() || x->val() == y->val())
            && (mode == Compare::Exact ? x->error() == y->error() : y->isValid());
        if (!same) {
            failures.add(QStringLiteral("%1: %2 at depth %3 differs from %4 at depth %5")
                             .arg(what, describe(x, int(i)))
                             .arg(a[i].depth)
                             .arg(describe(y, int(i)))
                             .arg(b[i].depth));
            return;
        }
    }
}

// A header read back from the writer's output, which must be in the shortest forms.
struct Header
{
    quint8 tagClass = 0;
    bool constructed = false;
    quint32 tag = 0;
    bool definite = false;
    quint32 length = 0;
};

inline QString readHeader(const QByteArray &out, qint64 &pos, Header &h)
{
    const qint64 size = out.size();
    auto octet = [&](quint8 &c) {
        if (pos >= size)
            return false;
        c = quint8(out.at(int(pos++)));
        return true;
    };
    quint8 c = 0;
    if (!octet(c))
        return QStringLiteral("identifier missing");
    h.tagClass = c & 0xC0;
    h.constructed = (c & 0x20) != 0;
    h.tag = c & 0x1F;
    if (h.tag == 0x1F) {
        quint64 tag = 0;
        int groups = 0;
        do {
            if (!octet(c))
                return QStringLiteral("identifier cut short");
            if (groups == 0 && c == 0x80)
                return QStringLiteral("leading subsequent identifier octet 0x80");
            tag = (tag << 7) | (c & 0x7F);
            if (++groups > 5 || tag > 0xFFFFFFFFu)
                return QStringLiteral("tag number beyond 32 bits");
        } while (c & 0x80);
        if (tag < 0x1F)
            return QStringLiteral("high-tag-number form for a tag number below 31");
        h.tag = quint32(tag);
    }
    if (!octet(c))
        return QStringLiteral("length missing");
    h.definite = c != 0x80;
    if (c < 0x80) {
        h.length = c;
    } else if (c > 0x80) {
        const int k = c & 0x7F;
        if (k > 4)
            return QStringLiteral("more than four length octets");
        quint32 length = 0;
        for (int i = 0; i < k; ++i) {
            if (!octet(c))
                return QStringLiteral("length cut short");
            if (i == 0 && c == 0)
                return QStringLiteral("leading zero length octet");
            length = (length << 8) | c;
        }
        if (length < 0x80)
            return QStringLiteral("long form for a length below 128");
        h.length = length;
    }
    return QString();
}

// Reads the writer's output back against the tree it was written from (see the top of the
// file). Independent of the decoder: a fault shared by reader and writer still shows here.
inline void verifyEncoding(const std::vector<Element> &elements, const QByteArray &out,
                           const QString &what, Failures &failures)
{
    struct Open
    {
        int index;
        qint64 start;
        qint64 contentsEnd; // definite length: where the contents end; -1 otherwise
    };
    std::vector<Open> open;
    qint64 pos = 0;
    auto fail = [&](int index, const QString &problem) {
        failures.add(QStringLiteral("%1: %2 at output offset %3: %4")
                         .arg(what, describe(elements[size_t(index)].node, index))
                         .arg(pos)
                         .arg(problem));
    };
    // Closes open elements down to depth; false after a failure.
    auto closeTo = [&](int depth) {
        while (int(open.size()) > depth) {
            const Open o = open.back();
            open.pop_back();
            const Asn1BerNode *n = elements[size_t(o.index)].node;
            if (o.contentsEnd < 0) {
                if (pos + 2 > out.size() || out.at(int(pos)) != 0 || out.at(int(pos + 1)) != 0) {
                    fail(o.index, QStringLiteral("end-of-contents octets missing"));
                    return false;
                }
                pos += 2;
            } else if (pos != o.contentsEnd) {
                fail(o.index, QStringLiteral("the children take %1 octets, the length says %2")
                                  .arg(pos - (o.contentsEnd - n->len()))
                                  .arg(n->len()));
                return false;
            }
            if (pos - o.start != qint64(n->rawSize())) {
                fail(o.index, QStringLiteral("rawSize() %1, written %2").arg(n->rawSize()).arg(pos - o.start));
                return false;
            }
        }
        return true;
    };
    for (size_t i = 0; i < elements.size(); ++i) {
        const int index = int(i);
        const Element &e = elements[i];
        const Asn1BerNode *n = e.node;
        if (!closeTo(e.depth))
            return;
        const qint64 start = pos;
        Header h;
        const QString problem = readHeader(out, pos, h);
        if (!problem.isEmpty()) {
            fail(index, problem);
            return;
        }
        if (h.tagClass != quint8(n->tagClass()) || h.constructed != n->isCodingComplex()
            || h.tag != n->tag() || h.definite != n->hasDefinedLength()) {
            fail(index, QStringLiteral("written as class 0x%1 constructed %2 tag %3 definite %4")
                            .arg(h.tagClass, 2, 16, QLatin1Char('0'))
                            .arg(h.constructed)
                            .arg(h.tag)
                            .arg(h.definite));
            return;
        }
        if (h.definite && h.length != n->len()) {
            fail(index, QStringLiteral("written length %1, len() %2").arg(h.length).arg(n->len()));
            return;
        }
        if (n->isCodingPrimitive()) {
            // The contents are the value, whatever the length form (the indefinite form of a
            // primitive element has no end-of-contents octets).
            const QByteArray value = n->val();
            if (h.definite && h.length != quint32(value.size())) {
                fail(index, QStringLiteral("length %1 for a value of %2 octets").arg(h.length).arg(value.size()));
                return;
            }
            if (out.mid(int(pos), value.size()) != value) {
                fail(index, QStringLiteral("value octets differ"));
                return;
            }
            pos += value.size();
            if (pos - start != qint64(n->rawSize())) {
                fail(index, QStringLiteral("rawSize() %1, written %2").arg(n->rawSize()).arg(pos - start));
                return;
            }
        } else {
            open.push_back({ index, start, h.definite ? pos + qint64(h.length) : -1 });
        }
    }
    if (!closeTo(0))
        return;
    if (pos != out.size())
        failures.add(QStringLiteral("%1: %2 octets written, the elements account for %3")
                         .arg(what)
                         .arg(out.size())
                         .arg(pos));
}

inline QByteArray serializeAll(Asn1BerNode *current)
{
    QByteArray out;
    Asn1BerSerializer(current, &out).serializeAllTree();
    return out;
}

inline bool sameIndex(const QModelIndex &a, const QModelIndex &b)
{
    return a.isValid() == b.isValid()
        && (!a.isValid()
            || (a.row() == b.row() && a.column() == b.column()
                && a.internalPointer() == b.internalPointer()));
}

inline QString expectedDisplay(const Asn1BerNode *n)
{
    if (!n->isValid())
        return QStringLiteral("[[%1]]").arg(n->error());
    QString label;
    switch (quint8(n->tagClass())) {
    case 0x00: label = QStringLiteral("UNIVERSAL ["); break;
    case 0x40: label = QStringLiteral("APPLICATION ["); break;
    case 0x80: label = QStringLiteral("CONTEXT ["); break;
    case 0xC0: label = QStringLiteral("PRIVATE ["); break;
    default: break;
    }
    return label + QString::number(n->tag()) + QLatin1Char(']');
}

inline bool isVariant(const QVariant &v, int type)
{
    return v.isValid() && v.userType() == type;
}

inline void checkRoles(const Asn1BerModel &model, const QModelIndex &index, const Asn1BerNode *n,
                       const QString &what, int position, Failures &failures)
{
    auto fail = [&](const QString &role, const QVariant &got) {
        failures.add(QStringLiteral("%1: %2: role %3 reads %4 (%5)")
                         .arg(what, describe(n, position), role, got.toString(),
                              QString::fromLatin1(got.typeName())));
    };
    const QVariant display = model.data(index, Qt::DisplayRole);
    if (!isVariant(display, QMetaType::QString) || display.toString() != expectedDisplay(n))
        fail(QStringLiteral("display"), display);
    const int invalidRoles[] = { Qt::EditRole, Qt::ToolTipRole, Qt::DecorationRole, Qt::UserRole, 39 };
    for (int role : invalidRoles) {
        const QVariant v = model.data(index, role);
        if (v.isValid())
            fail(QString::number(role), v);
    }
    const QVariant tag = model.data(index, Asn1BerModel::TagRole);
    const QVariant definite = model.data(index, Asn1BerModel::DefinedLengthRole);
    const QVariant length = model.data(index, Asn1BerModel::LengthRole);
    const QVariant value = model.data(index, Asn1BerModel::ValueRole);
    const QVariant tagClass = model.data(index, Asn1BerModel::ClassRole);
    const QVariant constructed = model.data(index, Asn1BerModel::ConstructedRole);
    if (!n->isValid()) {
        const QVariant all[] = { tag, definite, length, value, tagClass, constructed };
        for (const QVariant &v : all) {
            if (v.isValid())
                fail(QStringLiteral("33-38 of an invalid element"), v);
        }
        return;
    }
    if (!isVariant(tag, QMetaType::UInt) || tag.toUInt() != n->tag())
        fail(QStringLiteral("TagRole"), tag);
    if (!isVariant(definite, QMetaType::Bool) || definite.toBool() != n->hasDefinedLength())
        fail(QStringLiteral("DefinedLengthRole"), definite);
    if (n->hasDefinedLength() ? !isVariant(length, QMetaType::UInt) || length.toUInt() != n->len()
                              : length.isValid())
        fail(QStringLiteral("LengthRole"), length);
    if (!isVariant(value, QMetaType::QByteArray) || value.toByteArray() != n->val())
        fail(QStringLiteral("ValueRole"), value);
    if (!isVariant(tagClass, QMetaType::Int) || tagClass.toInt() != int(qint8(n->tagClass())))
        fail(QStringLiteral("ClassRole"), tagClass);
    if (!isVariant(constructed, QMetaType::Bool) || constructed.toBool() != n->isCodingComplex())
        fail(QStringLiteral("ConstructedRole"), constructed);
}

inline int childCount(const Asn1BerNode *n)
{
    int count = 0;
    if (n->isCodingComplex()) {
        for (const Asn1BerNode *c = n->firstChild(); c; c = c->next())
            ++count;
    }
    return count;
}

// The model's index of every element in document order, up to limit elements; each one is
// checked against the tree on the way. Invalid indexes stand for elements not reached.
inline std::vector<QModelIndex> checkModel(const Asn1BerModel &model, const Asn1BerNode *first,
                                           const std::vector<Element> &elements, int limit,
                                           const QString &what, Failures &failures)
{
    std::vector<QModelIndex> indexes;
    const int failuresBefore = failures.count();
    int topLevel = 0;
    for (const Asn1BerNode *n = first; n; n = n->next())
        ++topLevel;
    if (model.rowCount(QModelIndex()) != topLevel)
        failures.add(QStringLiteral("%1: %2 top-level rows for %3 top-level elements")
                         .arg(what)
                         .arg(model.rowCount(QModelIndex()))
                         .arg(topLevel));
    if (model.index(topLevel, 0, QModelIndex()).isValid() || model.index(-1, 0, QModelIndex()).isValid()
        || model.index(0, 1, QModelIndex()).isValid())
        failures.add(QStringLiteral("%1: an index outside the top level is valid").arg(what));
    if (model.columnCount(QModelIndex()) != 1 || model.flags(QModelIndex()) != Qt::ItemFlags())
        failures.add(QStringLiteral("%1: the invalid index has columns other than 1 or flags").arg(what));

    const size_t count = qMin(elements.size(), size_t(qMax(0, limit)));
    indexes.reserve(count);
    for (size_t i = 0; i < count && failures.count() - failuresBefore < 4; ++i) {
        const Element &e = elements[i];
        // Built only for a failure: describing an element costs a walk of its subtree.
        auto where = [&]() { return QStringLiteral("%1: %2").arg(what, describe(e.node, int(i))); };
        const QModelIndex parent = e.parent < 0 ? QModelIndex() : indexes[size_t(e.parent)];
        const QModelIndex index = model.index(e.row, 0, parent);
        indexes.push_back(index);
        if (!index.isValid() || index.row() != e.row || index.column() != 0
            || index.internalPointer() != static_cast<const void *>(e.node)) {
            failures.add(QStringLiteral("%1: index(%2, 0) gives another item").arg(where()).arg(e.row));
            continue;
        }
        if (index.model() != &model)
            failures.add(QStringLiteral("%1: index belongs to another model").arg(where()));
        if (!sameIndex(model.parent(index), parent))
            failures.add(QStringLiteral("%1: parent() is not the parent item").arg(where()));
        const int children = childCount(e.node);
        if (model.rowCount(index) != children)
            failures.add(QStringLiteral("%1: %2 rows for %3 children").arg(where()).arg(model.rowCount(index)).arg(children));
        if (model.columnCount(index) != 1)
            failures.add(QStringLiteral("%1: columnCount() is not 1").arg(where()));
        if (model.index(children, 0, index).isValid() || model.index(-1, 0, index).isValid()
            || model.index(0, 1, index).isValid())
            failures.add(QStringLiteral("%1: an index outside its children is valid").arg(where()));
        if (model.flags(index) != (Qt::ItemIsSelectable | Qt::ItemIsEnabled))
            failures.add(QStringLiteral("%1: flags are not selectable and enabled").arg(where()));
        checkRoles(model, index, e.node, what, int(i), failures);
    }
    return indexes;
}

struct Decoded
{
    Asn1BerNode *first = nullptr;
    std::vector<Element> elements;
    bool walkable = true;
};

// Walks the tree through a model; then, if nothing failed so far, edits the tree through
// the model, in reverse document order so that no index is used after the element it names
// was deleted: values and tags of a few primitive elements, then the constructed flag of a
// few constructed ones (which deletes their children). Then the same model, with whatever
// it remembered of the tree before, must show the changed tree exactly, and the tree must
// still be written consistently.
inline void checkModelAndEditing(Decoded &tree, const Options &options, Failures &failures)
{
    Asn1BerModel model(tree.first, nullptr);
    int changes = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                     [&changes](const QModelIndex &, const QModelIndex &) { ++changes; });
    const std::vector<QModelIndex> indexes = checkModel(model, tree.first, tree.elements,
                                                        options.maxModelElements,
                                                        QStringLiteral("model"), failures);
    if (!failures.isEmpty())
        return;
    int accepted = 0;
    int primitives = 0;
    int constructed = 0;
    for (size_t i = indexes.size(); i-- > 0 && (primitives < 4 || constructed < 3);) {
        const QModelIndex &index = indexes[i];
        const Asn1BerNode *n = tree.elements[i].node;
        auto where = [&]() { return QStringLiteral("editing %1").arg(describe(n, int(i))); };
        if (n->isCodingPrimitive() && primitives < 3) {
            ++primitives;
            const QByteArray value = n->val() + QByteArray(1 + int(i % 200), 'x');
            const unsigned int tag = (n->tag() ^ 0x21u) & 0x3FFFFFFFu;
            if (model.setData(index, true, Asn1BerModel::DefinedLengthRole)
                || model.setData(index, 7, Asn1BerModel::LengthRole)
                || model.setData(index, QStringLiteral("x"), Qt::DisplayRole)
                || model.setData(index, 1, 39))
                failures.add(QStringLiteral("%1: a refused role was accepted").arg(where()));
            // 128 as a number stores context-specific, as the character U+0080 would.
            if (!model.setData(index, value, Asn1BerModel::ValueRole)
                || !model.setData(index, int(tag), Asn1BerModel::TagRole)
                || !model.setData(index, 128, Asn1BerModel::ClassRole))
                failures.add(QStringLiteral("%1: setting value, tag or class refused").arg(where()));
            accepted += 3;
            if (n->val() != value || !n->hasDefinedLength() || n->tag() != tag || !n->isClassContext())
                failures.add(QStringLiteral("%1: value, tag or class not stored").arg(where()));
        } else if (n->isCodingPrimitive() && primitives == 3) {
            ++primitives;
            // Constructed without children: the value stays but is no part of the encoding.
            if (!model.setData(index, true, Asn1BerModel::ConstructedRole))
                failures.add(QStringLiteral("%1: setting the constructed flag refused").arg(where()));
            ++accepted;
            if (!n->isCodingComplex() || n->hasChild() || model.rowCount(index) != 0)
                failures.add(QStringLiteral("%1: constructed flag not stored").arg(where()));
        } else if (n->isCodingComplex() && n->hasChild() && constructed < 3) {
            ++constructed;
            const bool definite = !n->hasDefinedLength();
            if (!model.setData(index, definite, Asn1BerModel::DefinedLengthRole))
                failures.add(QStringLiteral("%1: changing the length form refused").arg(where()));
            ++accepted;
            if (n->hasDefinedLength() != definite)
                failures.add(QStringLiteral("%1: length form not stored").arg(where()));
            // Only every other one loses its children, so that changed length forms of
            // elements with children are written too.
            if (constructed % 2 == 1) {
                if (!model.setData(index, false, Asn1BerModel::ConstructedRole))
                    failures.add(QStringLiteral("%1: clearing the constructed flag refused").arg(where()));
                ++accepted;
                if (n->hasChild() || !n->isCodingPrimitive() || model.rowCount(index) != 0)
                    failures.add(QStringLiteral("%1: children left after clearing the constructed flag").arg(where()));
            }
        }
    }
    if (changes != accepted)
        failures.add(QStringLiteral("editing: %1 dataChanged signals for %2 accepted changes").arg(changes).arg(accepted));

    std::vector<Element> edited;
    if (!flatten(tree.first, edited, failures))
        return;
    checkModel(model, tree.first, edited, options.maxModelElements, QStringLiteral("model after editing"), failures);
    verifyEncoding(edited, serializeAll(tree.first), QStringLiteral("output after editing"), failures);
}

// Decodes through a device; position is where the device stands afterwards (octets used).
inline Decoded decodeFrom(QIODevice *device, const QByteArray &input, const QString &what,
                          Failures &failures, qint64 &position)
{
    Decoded result;
    {
        Asn1BerParser parser(device, nullptr);
        result.first = parser.parse(nullptr);
    }
    auto *memory = dynamic_cast<MemoryDevice *>(device);
    position = memory ? memory->consumed() : device->pos();
    if (input.isEmpty() != (result.first == nullptr))
        failures.add(QStringLiteral("%1: %2 input decodes to %3")
                         .arg(what,
                              input.isEmpty() ? QStringLiteral("an empty") : QStringLiteral("a non-empty"),
                              result.first ? QStringLiteral("elements") : QStringLiteral("nothing")));
    result.walkable = flatten(result.first, result.elements, failures);
    // Without an error the top level ends only at the end of the input.
    if (result.walkable && !hasErrors(result.elements) && position != input.size())
        failures.add(QStringLiteral("%1: no error, yet the device stands at %2 of %3")
                         .arg(what)
                         .arg(position)
                         .arg(input.size()));
    if (position > input.size() || position < 0)
        failures.add(QStringLiteral("%1: position %2 outside the input").arg(what).arg(position));
    return result;
}

inline Decoded decodeBuffer(const QByteArray &input, Failures &failures, qint64 &position)
{
    QBuffer buffer;
    buffer.setData(input);
    buffer.open(QIODevice::ReadOnly);
    return decodeFrom(&buffer, input, QStringLiteral("QBuffer"), failures, position);
}

inline Decoded decodeBytes(const QByteArray &input, Failures &failures)
{
    Decoded result;
    result.first = Asn1BerParser(input).parse(nullptr);
    result.walkable = flatten(result.first, result.elements, failures);
    return result;
}

// Decodes through the other kinds of device and compares with the QBuffer's tree and the
// position it left.
inline void compareDevices(const QByteArray &input, const std::vector<Element> &reference,
                           qint64 referencePosition, const Options &options, Failures &failures)
{
    const struct
    {
        bool sequential;
        qint64 chunk;
        const char *name;
    } kinds[] = { { false, 1 << 20, "random-access device" },
                  { false, 5, "random-access device delivering 5 octets a read" },
                  { true, 1 << 20, "sequential device" },
                  { true, 3, "sequential device delivering 3 octets a read" } };
    for (const auto &kind : kinds) {
        if (!(kind.sequential ? options.sequentialDevices : options.randomAccessDevices)
            || (kind.chunk < 16 && !options.shortReads))
            continue;
        const QString what = QString::fromLatin1(kind.name);
        MemoryDevice device(input, kind.sequential, kind.chunk);
        qint64 position = 0;
        Decoded decoded = decodeFrom(&device, input, what, failures, position);
        if (!decoded.walkable)
            return; // leaked on purpose: deleting a cycle would not end
        compareTrees(reference, decoded.elements, Compare::Exact, QStringLiteral("QBuffer against ") + what, failures);
        if (position != referencePosition)
            failures.add(QStringLiteral("%1 stands at %2 after decoding, a QBuffer at %3")
                             .arg(what)
                             .arg(position)
                             .arg(referencePosition));
        deleteChain(decoded.first);
    }
}

// The same level of elements decoded as the contents of the constructed element that
// header makes of the input; false (after a failure) if that gives no constructed element.
inline bool compareWithContents(const QByteArray &header, const QByteArray &input, Asn1BerNode *level,
                                const QString &what, Failures &failures)
{
    std::vector<Element> levelElements;
    if (!flatten(level, levelElements, failures))
        return false; // a cycle: not deleted
    Asn1BerNode *wrapped = Asn1BerParser(header + input).parse(nullptr);
    std::vector<Element> contents;
    const bool walkable = wrapped && flatten(wrapped->firstChild(), contents, failures, wrapped);
    if (walkable)
        compareTrees(contents, levelElements, Compare::Exact, what, failures);
    else if (!wrapped)
        failures.add(QStringLiteral("%1: nothing decoded").arg(what));
    deleteChain(level);
    if (walkable)
        deleteChain(wrapped); // else leaked: a cycle
    return walkable;
}

// parse(parent) decodes one level: with a definite-length parent the same elements as the
// top level; with an indefinite-length one the same as the contents of 30 80 followed by
// the input (up to its end-of-contents octets, or with the end-of-input element). A parser
// with a bound decodes what the contents of a definite-length element ending there hold.
inline void compareLevels(const QByteArray &input, const std::vector<Element> &topLevel, Failures &failures)
{
    for (int bound : { -1, int(input.size() / 2) }) {
        QBuffer buffer;
        buffer.setData(input);
        buffer.open(QIODevice::ReadOnly);
        Asn1BerNode *level = Asn1BerParser(&buffer, bound).parse(nullptr);
        const quint32 length = quint32(bound + 1);
        QByteArray header = QByteArray::fromHex("3084");
        for (int shift = 24; shift >= 0; shift -= 8)
            header.append(char((length >> shift) & 0xFF));
        if (!compareWithContents(header, input, level,
                                 QStringLiteral("a parser bounded at %1 against definite contents").arg(bound),
                                 failures))
            return;
    }

    for (bool definite : { true, false }) {
        Asn1BerNode parent; // only its definite-length flag is read
        parent.setCodingComplex();
        parent.setDefinedLength(definite);
        QBuffer buffer;
        buffer.setData(input);
        buffer.open(QIODevice::ReadOnly);
        Asn1BerNode *level = Asn1BerParser(&buffer, nullptr).parse(&parent);
        if (parent.hasChild() || (level && level->hasParent()))
            failures.add(QStringLiteral("parse(parent) linked its result to the parent"));
        if (definite) {
            std::vector<Element> levelElements;
            if (!flatten(level, levelElements, failures))
                return; // a cycle: not deleted
            compareTrees(topLevel, levelElements, Compare::Exact,
                         QStringLiteral("top level against a definite-length parent's level"), failures);
            deleteChain(level);
        } else if (!compareWithContents(QByteArray::fromHex("3080"), input, level,
                                        QStringLiteral("contents of 30 80 against an indefinite-length parent's level"),
                                        failures)) {
            return;
        }
    }
}

// Runs every check on one input; returns the failures found (empty when all hold).
// The streaming reader against the tree decoded from the same octets (see the top of the file).
inline void compareReader(const QByteArray &input, const std::vector<Element> &elements,
                          Failures &failures)
{
    Asn1BerReader reader(input);
    std::size_t index = 0;
    qint64 lastOffset = -1;
    std::vector<qint64> open; // offsets of the constructed elements started and not ended
    while (reader.readNext() != Asn1BerReader::EndOfInput) {
        const Asn1BerReader::Token token = reader.token();
        if (token == Asn1BerReader::EndElement) {
            if (open.empty() || open.back() != reader.offset()
                || reader.depth() != int(open.size()) - 1) {
                failures.add(QStringLiteral("reader: an EndElement at %1 ends no open element")
                                 .arg(reader.offset()));
                return;
            }
            open.pop_back();
            continue;
        }
        if (index >= elements.size()) {
            failures.add(QStringLiteral("reader: more elements than the tree (%1)").arg(index));
            return;
        }
        const Asn1BerNode *n = elements[index].node;
        const QString where = describe(n, int(index));
        ++index;
        if (reader.depth() != elements[index - 1].depth)
            failures.add(QStringLiteral("reader: depth %1 for %2").arg(reader.depth()).arg(where));
        if (reader.offset() < lastOffset
            || (reader.offset() == lastOffset && token != Asn1BerReader::Error))
            failures.add(QStringLiteral("reader: offset %1 does not grow, %2")
                             .arg(reader.offset())
                             .arg(where));
        lastOffset = reader.offset();
        const QString error = token == Asn1BerReader::Error ? reader.errorString() : QString();
        if (error != n->error()) {
            failures.add(QStringLiteral("reader: error '%1' for %2").arg(error, where));
            return;
        }
        if (reader.tagClass() != quint8(n->tagClass())
            || reader.isConstructed() != n->isCodingComplex() || reader.tag() != n->tag())
            failures.add(QStringLiteral("reader: other identifier for %1").arg(where));
        if (token != Asn1BerReader::StartElement)
            continue;
        if (reader.hasDefiniteLength() != n->hasDefinedLength())
            failures.add(QStringLiteral("reader: other length form for %1").arg(where));
        if (reader.isConstructed()) {
            open.push_back(reader.offset());
        } else {
            const QByteArray contents = reader.readContents();
            if (contents != n->val())
                failures.add(QStringLiteral("reader: other contents for %1").arg(where));
            if (reader.endOffset() != reader.offset() + reader.headerSize() + contents.size())
                failures.add(QStringLiteral("reader: end offset %1 for %2")
                                 .arg(reader.endOffset())
                                 .arg(where));
        }
    }
    if (index != elements.size())
        failures.add(QStringLiteral("reader: %1 elements, the tree %2").arg(index).arg(elements.size()));
    if (!open.empty())
        failures.add(QStringLiteral("reader: %1 elements never ended").arg(open.size()));
}

inline QStringList checkInput(const QByteArray &input, const Options &options = Options())
{
    Failures failures;
    qint64 position = 0;
    Decoded device = decodeBuffer(input, failures, position);
    Decoded bytes = decodeBytes(input, failures);
    if (!device.walkable || !bytes.walkable) {
        // Deleting a tree with a cycle would not end: leak it, the failure is reported.
        return failures.messages();
    }
    compareTrees(device.elements, bytes.elements, Compare::Exact, QStringLiteral("QBuffer against QByteArray decode"),
                 failures);
    compareDevices(input, device.elements, position, options, failures);
    compareLevels(input, device.elements, failures);
    compareReader(input, device.elements, failures);

    Asn1BerNode *first = device.first;
    const QByteArray out = serializeAll(first);
    verifyEncoding(device.elements, out, QStringLiteral("output"), failures);
    if (first) {
        quint64 sizes = 0;
        for (const Asn1BerNode *n = first; n; n = n->next())
            sizes += n->rawSize();
        if (sizes != quint64(out.size()))
            failures.add(QStringLiteral("top-level rawSize() sum %1, %2 octets written").arg(sizes).arg(out.size()));

        Asn1BerNode *last = first->last();
        if (last != device.elements.back().node || last->first() != first)
            failures.add(QStringLiteral("last() or first() is not the last or first element"));
        if (serializeAll(last) != out)
            failures.add(QStringLiteral("serializeAllTree() from the last element writes other octets"));
        QByteArray fromFirst;
        Asn1BerSerializer(first, &fromFirst).serializeFromCurrent();
        if (fromFirst != out)
            failures.add(QStringLiteral("serializeFromCurrent() from the first element writes other octets"));
        // A copy of every top-level element, linked into a chain of their own with
        // insertAfter() and written through a device that already holds other octets: the
        // output replaces octets from the device's position on.
        Asn1BerNode *copies = first->clone();
        Asn1BerNode *lastCopy = copies;
        for (const Asn1BerNode *n = first->next(); n; n = n->next()) {
            Asn1BerNode *copy = n->clone();
            if (copy->prev() || copy->next() || copy->hasParent())
                failures.add(QStringLiteral("a clone is linked"));
            lastCopy->insertAfter(copy);
            lastCopy = copy;
        }
        std::vector<Element> copied;
        if (flatten(copies, copied, failures)) {
            compareTrees(device.elements, copied, Compare::Copy, QStringLiteral("clones"), failures);
            QByteArray viaDevice(3, 'z');
            QBuffer sink(&viaDevice);
            sink.open(QIODevice::ReadWrite);
            sink.seek(1);
            Asn1BerSerializer(lastCopy, &sink).serializeAllTree();
            const QByteArray written = viaDevice.mid(1, int(sink.pos()) - 1);
            verifyEncoding(copied, written, QStringLiteral("clones written through a device"), failures);
            if (viaDevice.left(1) != QByteArray(1, 'z') || viaDevice.mid(int(sink.pos())) != QByteArray(qMax(0, 3 - int(sink.pos())), 'z'))
                failures.add(QStringLiteral("writing through a device changed octets before or after the output"));
            deleteChain(copies);
        }
    }

    // Assignment from an element inside the target's own subtree: its first child, and the
    // last element of the subtree in document order. The result is a copy of the source,
    // written as a clone of the source is.
    if (first && first->isCodingComplex() && first->firstChild()) {
        auto lastInSubtree = [](const Asn1BerNode *n) {
            while (n->isCodingComplex() && n->firstChild()) {
                n = n->firstChild();
                while (n->next())
                    n = n->next();
            }
            return n;
        };
        auto written = [](const Asn1BerNode *n) {
            Asn1BerNode *copy = n->clone();
            QByteArray out;
            Asn1BerSerializer(copy, &out).serializeCurrentOnly();
            delete copy;
            return out;
        };
        for (bool deepest : { false, true }) {
            const Asn1BerNode *source = deepest ? lastInSubtree(first) : first->firstChild();
            const QByteArray expected = written(source);
            Asn1BerNode *target = first->clone();
            *target = deepest ? *lastInSubtree(target) : *target->firstChild();
            QByteArray out;
            Asn1BerSerializer(target, &out).serializeCurrentOnly();
            if (out != expected || target->hasNext() || target->hasPrev() || target->hasParent())
                failures.add(QStringLiteral("assigning the %1 to its ancestor gives another element")
                                 .arg(deepest ? QStringLiteral("last element of the subtree")
                                              : QStringLiteral("first child")));
            delete target;
        }
    }

    // The output decodes again: to the same tree when the input decoded without errors.
    qint64 againPosition = 0;
    Decoded again = decodeBuffer(out, failures, againPosition);
    if (again.walkable) {
        if (!hasErrors(device.elements) && !readsAsEndOfContents(device.elements)) {
            compareTrees(device.elements, again.elements, Compare::Valid, QStringLiteral("re-decoded output"), failures);
            if (serializeAll(again.first) != out)
                failures.add(QStringLiteral("the re-decoded output is written differently"));
        } else {
            verifyEncoding(again.elements, serializeAll(again.first), QStringLiteral("re-decoded output"),
                           failures);
        }
        deleteChain(again.first);
    }

    checkModelAndEditing(bytes, options, failures);

    deleteChain(device.first);
    deleteChain(bytes.first);
    return failures.messages();
}

} // namespace DecoderChecks

#endif // DECODERCHECKS_H
