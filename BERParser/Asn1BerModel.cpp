// SPDX-License-Identifier: MIT
#include "Asn1BerModel.h"
#include "Asn1BerModel_p.h"

#include "Asn1BerNode.h"
#include "Asn1BerNode_p.h"

#include <QString>
#include <QVariant>

#include <limits>

namespace {

// The pointer is the one index() and parent() store with createIndex(), so only indexes of this
// model may come here. Null, for an invalid index, is what the position methods take as the top
// level.
Asn1BerNode *elementOf(const QModelIndex &index)
{
    return index.isValid() ? static_cast<Asn1BerNode *>(index.internalPointer()) : nullptr;
}

QString displayText(const Asn1BerNode *element)
{
    // An element in error shows its error text in double brackets instead of class and tag, since
    // those may not have been read.
    if (!element->isValid())
        return QStringLiteral("[[%1]]").arg(element->error());
    QString text;
    // The cast matters where char is signed: 0x80 and 0xC0 would otherwise be negative and match
    // no case. Class 0x80 with tag number 3 gives "CONTEXT [3]".
    switch (quint8(element->tagClass())) {
    case 0x00:
        text = QStringLiteral("UNIVERSAL [");
        break;
    case 0x40:
        text = QStringLiteral("APPLICATION [");
        break;
    case 0x80:
        text = QStringLiteral("CONTEXT [");
        break;
    case 0xC0:
        text = QStringLiteral("PRIVATE [");
        break;
    default: // only setClass() makes other octets; they get no label
        break;
    }
    return text + QString::number(element->tag()) + QLatin1Char(']');
}

} // namespace

// --- Asn1BerModelPrivate: positions in the tree ---

void Asn1BerModelPrivate::sync()
{
    // Every cache below holds element pointers or rows that a change of structure can make stale,
    // so a new generation number drops them all at once. Callers must sync before elementAt(),
    // chainLength(), locate() or rowOf(), or these may follow pointers to deleted elements.
    const quint64 now = Asn1BerNodePrivate::structureGeneration();
    if (now == m_generation)
        return;
    m_generation = now;
    // A null cursor element marks the cursor as unset; the other cursor fields are then not used.
    // Likewise, -1 marks the counted length as unknown, because 0 is a real length.
    m_cursorElement = nullptr;
    m_countedLength = -1;
    m_chains.clear();
    m_marks.clear();
    m_rows.clear();
}

// A chain is a list of siblings, named by the element that holds them; null names the top level,
// which starts at the model's root.
Asn1BerNode *Asn1BerModelPrivate::chainStart(const Asn1BerNode *chain) const
{
    return chain ? chain->firstChild() : m_root;
}

Asn1BerModelPrivate::ChainInfo *Asn1BerModelPrivate::findChain(const Asn1BerNode *chain)
{
    const auto it = m_chains.find(chain);
    return it == m_chains.end() ? nullptr : &it->second;
}

Asn1BerModelPrivate::ChainInfo &Asn1BerModelPrivate::chainInfo(const Asn1BerNode *chain)
{
    auto it = m_chains.find(chain);
    if (it == m_chains.end()) {
        it = m_chains.emplace(chain, ChainInfo()).first;
        // Worked out once, when the entry is made, and valid until sync() clears the entries.
        it->second.locatable = isLocatable(chain);
    }
    return it->second;
}

bool Asn1BerModelPrivate::isLocatable(const Asn1BerNode *chain) const
{
    // Rows count from the chain's start; they are positions among siblings only if nothing
    // comes before it, and the chain's elements have chain as their parent() only if the
    // start holds that link. Both hold in a tree that keeps the element invariants, except
    // for a top level whose root was given a parent or previous siblings after the model
    // was made.
    const Asn1BerNode *start = chainStart(chain);
    return !start || (!start->hasPrev() && start->parent() == chain);
}

// Goes from element, at position row, towards target and leaves in row the position really
// reached. If the chain ends first, the last element is returned and row stays below target, so
// callers must compare the two.
Asn1BerNode *Asn1BerModelPrivate::walkForward(const Asn1BerNode *chain, Asn1BerNode *element,
                                              int &row, int target)
{
    ChainInfo *info = nullptr;
    while (row < target) {
        Asn1BerNode *next = element->next();
        if (!next)
            break;
        element = next;
        ++row;
        // The mask test finds multiples of MarkSpacing only while that is a power of two.
        if ((row & (MarkSpacing - 1)) != 0)
            continue;
        // The entry is looked up only at the first multiple of MarkSpacing, so walking a chain
        // shorter than that creates none.
        if (!info)
            info = &chainInfo(chain);
        // Marks are recorded in order from row 0 on: every walk starts at the chain's start
        // or at a position found by an earlier walk.
        if (row / MarkSpacing - 1 == info->marks.size()) {
            // The mark serves row lookups in any chain, as these start from the chain itself. The
            // reverse map from element to position is filled only for a locatable chain, where the
            // row and parent it gives are right.
            info->marks.append(element);
            if (info->locatable)
                m_marks.insert(element, Position { chain, row });
        }
    }
    return element;
}

void Asn1BerModelPrivate::moveCursor(const Asn1BerNode *chain, int row, Asn1BerNode *element)
{
    // The links are tested again only when the cursor enters another chain or was unset; moves
    // within one chain keep the answer.
    if (!m_cursorElement || m_cursorChain != chain)
        m_cursorLocatable = isLocatable(chain);
    m_cursorChain = chain;
    m_cursorRow = row;
    m_cursorElement = element;
}

void Asn1BerModelPrivate::noteLength(const Asn1BerNode *chain, int count)
{
    // The last counted length is kept apart from the chain entries, so that a chain too short to
    // have an entry is not walked again for each rowCount() call.
    m_countedChain = chain;
    m_countedLength = count;
    if (ChainInfo *info = findChain(chain))
        info->count = count;
}

// Starts from the nearest of the chain's start, the last usable mark and the cursor, so that views
// asking for rows in sequence cost about one step each. A row outside the chain gives null.
Asn1BerNode *Asn1BerModelPrivate::elementAt(const Asn1BerNode *chain, int row)
{
    if (row < 0)
        return nullptr;
    Asn1BerNode *from = chainStart(chain);
    if (!from)
        return nullptr;
    int fromRow = 0;

    ChainInfo *info = findChain(chain);
    if (info) {
        if (info->count >= 0 && row >= info->count)
            return nullptr;
        // Mark number n, counted from 1, stands at row n * MarkSpacing. For row 5 * MarkSpacing +
        // 7 with only three marks recorded, the walk starts at row 3 * MarkSpacing.
        const int mark = qMin(row / MarkSpacing, int(info->marks.size()));
        if (mark > 0) {
            from = info->marks.at(mark - 1);
            fromRow = mark * MarkSpacing;
        }
    } else if (m_countedLength >= 0 && m_countedChain == chain && row >= m_countedLength) {
        return nullptr;
    }

    if (m_cursorElement && m_cursorChain == chain) {
        // Without marks and with the cursor at row 10, row 12 is 2 steps from the cursor against
        // 12 from the start, so the cursor wins. Row 8 goes back 2 steps, while row 3 is nearer
        // the start (3 steps against 7).
        if (row >= m_cursorRow && row - m_cursorRow < row - fromRow) {
            from = m_cursorElement;
            fromRow = m_cursorRow;
        } else if (row < m_cursorRow && m_cursorRow - row < row - fromRow) {
            Asn1BerNode *element = m_cursorElement;
            for (int r = m_cursorRow; r > row && element; --r)
                element = element->prev();
            if (element) {
                moveCursor(chain, row, element);
                return element;
            }
            // Only a chain with broken links ends early backwards: walk from the start.
        }
    }

    int reached = fromRow;
    Asn1BerNode *element = walkForward(chain, from, reached, row);
    // The chain ended at row reached, so its length is now known as well, and later requests
    // beyond the end return without a walk.
    if (reached != row) {
        noteLength(chain, reached + 1);
        return nullptr;
    }
    moveCursor(chain, row, element);
    return element;
}

// Counts by walking on from the furthest known position, recording marks on the way; the cursor
// stays where it was.
int Asn1BerModelPrivate::chainLength(const Asn1BerNode *chain)
{
    if (m_countedLength >= 0 && m_countedChain == chain)
        return m_countedLength;
    Asn1BerNode *from = chainStart(chain);
    if (!from) {
        noteLength(chain, 0);
        return 0;
    }
    int row = 0;
    if (const ChainInfo *info = findChain(chain)) {
        if (info->count >= 0) {
            noteLength(chain, info->count);
            return info->count;
        }
        if (!info->marks.isEmpty()) {
            from = info->marks.last();
            row = int(info->marks.size()) * MarkSpacing;
        }
    }
    if (m_cursorElement && m_cursorChain == chain && m_cursorRow > row) {
        from = m_cursorElement;
        row = m_cursorRow;
    }
    walkForward(chain, from, row, std::numeric_limits<int>::max());
    // The length is the last row plus one, except at the largest int, where adding one would
    // overflow.
    const int count = row < std::numeric_limits<int>::max() ? row + 1 : row;
    noteLength(chain, count);
    return count;
}

Asn1BerModelPrivate::Position Asn1BerModelPrivate::locate(const Asn1BerNode *element)
{
    // Back through the previous siblings, as parent() does, but only as far as the first
    // position known already.
    int steps = 0;
    for (const Asn1BerNode *e = element;; ++steps) {
        // With the cursor at row 40, an element two siblings later meets it after two steps back
        // and gets row 42. A cursor in a chain that is not locatable is passed over, and the walk
        // goes on to the true first sibling.
        if (e == m_cursorElement && m_cursorLocatable)
            return Position { m_cursorChain, m_cursorRow + steps };
        if (!m_marks.isEmpty()) {
            const auto mark = m_marks.constFind(e);
            if (mark != m_marks.constEnd())
                return Position { mark->chain, mark->row + steps };
        }
        const Asn1BerNode *prev = e->prev();
        if (!prev)
            return Position { e->parent(), steps };
        e = prev;
    }
}

// Remembers rows because all children of an element ask for the same parent's row. The table is
// emptied when full, which bounds its memory and costs only new calls of locate().
int Asn1BerModelPrivate::rowOf(const Asn1BerNode *element)
{
    const auto known = m_rows.constFind(element);
    if (known != m_rows.constEnd())
        return *known;
    const int row = locate(element).row;
    if (m_rows.size() >= MaxRememberedRows)
        m_rows.clear();
    m_rows.insert(element, row);
    return row;
}

// --- Asn1BerModel ---

Asn1BerModel::Asn1BerModel(Asn1BerNode *root, QObject *parent)
    : QAbstractItemModel(parent)
    , d(new Asn1BerModelPrivate)
{
    // Root may be null: the top level then has no rows and hasChildren() is false for it.
    d->m_root = root;
}

Asn1BerModel::~Asn1BerModel()
{
    delete d;
}

QModelIndex Asn1BerModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return QModelIndex();
    if (column != 0 || row < 0)
        return QModelIndex();
    d->sync();
    Asn1BerNode *element = d->elementAt(elementOf(parent), row);
    return element ? createIndex(row, 0, element) : QModelIndex();
}

QModelIndex Asn1BerModel::parent(const QModelIndex &index) const
{
    const Asn1BerNode *element = elementOf(index);
    if (!element)
        return QModelIndex();
    d->sync();
    const Asn1BerNode *parentElement = d->locate(element).chain;
    if (!parentElement)
        return QModelIndex();
    // The row must be the parent's own position among its siblings, since Qt compares row as well
    // as pointer when it tests indexes for equality.
    return createIndex(d->rowOf(parentElement), 0, const_cast<Asn1BerNode *>(parentElement));
}

int Asn1BerModel::rowCount(const QModelIndex &parent) const
{
    const Asn1BerNode *element = elementOf(parent);
    if (!element && parent != QModelIndex())
        return 0; // an invalid index other than the top level has no rows
    if (element && element->isCodingPrimitive())
        return 0;
    d->sync();
    return d->chainLength(element);
}

bool Asn1BerModel::hasChildren(const QModelIndex &parent) const
{
    const Asn1BerNode *element = elementOf(parent);
    // Answers from the links alone, without counting the chain as rowCount() would.
    if (!element)
        return parent == QModelIndex() && d->m_root;
    return element->isCodingComplex() && element->firstChild();
}

int Asn1BerModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant Asn1BerModel::data(const QModelIndex &index, int role) const
{
    const Asn1BerNode *element = elementOf(index);
    if (!element)
        return QVariant();
    // Comes before the validity test so that an element in error can still show its text; its
    // other roles are empty.
    if (role == Qt::DisplayRole)
        return displayText(element);
    if (!element->isValid())
        return QVariant();
    switch (role) {
    case TagRole:
        return QVariant(uint(element->tag()));
    case DefinedLengthRole:
        return QVariant(element->hasDefinedLength());
    case LengthRole:
        return element->hasDefinedLength() ? QVariant(uint(element->len())) : QVariant();
    case ValueRole:
        return QVariant(element->val());
    case ClassRole:
        // The class octet is given as a signed number: 0x40 is 64, 0x80 is -128 and 0xC0 is -64.
        return QVariant(int(qint8(element->tagClass())));
    case ConstructedRole:
        return QVariant(element->isCodingComplex());
    default:
        return QVariant();
    }
}

bool Asn1BerModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    Asn1BerNode *element = elementOf(index);
    if (!element)
        return false;
    switch (role) {
    case TagRole:
        element->setTag(uint(value.toInt()));
        break;
    case DefinedLengthRole:
        // BER allows the indefinite form only for constructed elements.
        if (element->isCodingPrimitive())
            return false;
        element->setDefinedLength(value.toBool());
        break;
    case ValueRole:
        element->setVal(value.toByteArray());
        break;
    case ClassRole:
        // toLatin1() gives 0 for a character above U+00FF, so -128 (U+FF80) stores 0x00.
        element->setClass(char(value.toChar().toLatin1()));
        break;
    case ConstructedRole:
        if (value.toBool()) {
            // A primitive element shows no rows even if it was given children through the
            // raw link setters; they become rows now.
            int appearing = 0;
            if (element->isCodingPrimitive() && element->hasChild()) {
                d->sync();
                // Counted directly, because rowCount() gives 0 while the element is still
                // primitive. Qt needs the range before the rows appear, so this precedes
                // setCodingComplex().
                appearing = d->chainLength(element);
            }
            if (appearing > 0)
                beginInsertRows(index, 0, appearing - 1);
            element->setCodingComplex();
            if (appearing > 0)
                endInsertRows();
        } else {
            // The children are deleted: views must drop every index below the element
            // before that happens.
            const int shown = rowCount(index);
            // Qt does not accept an empty range, so an element without rows changes with no row
            // signals.
            if (shown > 0)
                beginRemoveRows(index, 0, shown - 1);
            element->setCodingPrimitive();
            if (shown > 0)
                endRemoveRows();
        }
        break;
    default: // LengthRole, the display role and every other role
        return false;
    }
    // Reached only by the roles that were stored; refused ones have returned false without a
    // signal. No role list is given, which tells views that any role may have changed, such as the
    // display text after a new tag.
    emit dataChanged(index, index);
    return true;
}

QVariant Asn1BerModel::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}

bool Asn1BerModel::setHeaderData(int, Qt::Orientation, const QVariant &, int)
{
    return false;
}

bool Asn1BerModel::insertRows(int, int, const QModelIndex &)
{
    return false;
}

bool Asn1BerModel::removeRows(int, int, const QModelIndex &)
{
    return false;
}

Qt::ItemFlags Asn1BerModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Without Qt::ItemIsEditable the standard views open no editor, although setData() accepts
    // changes made from code.
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}
