// SPDX-License-Identifier: MIT
#include "Asn1BerNode.h"
#include "Asn1BerNode_p.h"

#include "Asn1BerFormat_p.h"
#include "Asn1BerPool_p.h"

#include <QHash>
#include <QMutex>
#include <QVarLengthArray>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

std::atomic<quint64> s_structureGeneration{0};

// Error texts of invalid elements, by element. Never destroyed, so that elements freed late
// in the process's exit still find it.
struct ErrorTexts
{
    QBasicMutex mutex;
    QHash<const Asn1BerNodePrivate *, QString> byElement;
};

ErrorTexts &errorTexts()
{
    static ErrorTexts *texts = new ErrorTexts;
    return *texts;
}

// Subtrees waiting to be deleted. Deleting an element hands its children to this list
// instead of deleting them from inside its own destructor, so that deleting a tree of any
// depth takes a bounded amount of stack. Each entry is the next element of a detached sibling
// chain; taking from the back keeps the order of a recursive deletion. Plain data, so that
// reaching it costs no thread-local guard; its array lives only while a deletion drains.
struct PendingDeletions
{
    Asn1BerNode **chains;
    std::size_t size;
    std::size_t capacity;
    bool draining;

    void push(Asn1BerNode *node)
    {
        if (size == capacity) {
            const std::size_t grown = capacity ? 2 * capacity : 64;
            auto *moved = new Asn1BerNode *[grown];
            std::copy(chains, chains + size, moved);
            delete[] chains;
            chains = moved;
            capacity = grown;
        }
        chains[size++] = node;
    }
};

thread_local PendingDeletions tlsPending = { nullptr, 0, 0, false };

void deleteChildren(Asn1BerNode *firstChild)
{
    PendingDeletions &pending = tlsPending;
    Asn1BerNodePrivate *first = Asn1BerNodePrivate::get(firstChild);
    Asn1BerNode *second = first->next();
    if (second)
        Asn1BerNodePrivate::get(second)->setPrev(nullptr);
    first->clearSiblingLinks();
    // The children go from the second to the last, then the first.
    pending.push(firstChild);
    if (second)
        pending.push(second);
    if (pending.draining)
        return;

    pending.draining = true;
    Asn1BerPool::ReleaseBatch batch;
    while (pending.size > 0) {
        Asn1BerNode *node = pending.chains[pending.size - 1];
        Asn1BerNodePrivate *n = Asn1BerNodePrivate::get(node);
        if (Asn1BerNode *after = n->next()) {
            pending.chains[pending.size - 1] = after;
            Asn1BerNodePrivate::get(after)->setPrev(nullptr);
        } else {
            --pending.size;
        }
        n->clearSiblingLinks();
        delete node; // pushes node's own children, which are then deleted before `after`
    }
    pending.draining = false;
    delete[] pending.chains;
    pending.chains = nullptr;
    pending.capacity = 0;
}

// Number of contents octets of n by the encoded-size rule: the value's size, or the sum of
// the children's encoded sizes, walked with an explicit stack.
quint32 contentsSize(const Asn1BerNodePrivate *n)
{
    if (n->isPrimitive())
        return n->valueSize();

    struct Frame
    {
        const Asn1BerNodePrivate *element; // whose contents are being summed
        const Asn1BerNode *resume; // element's next sibling, summed after it
        quint32 outerSum; // the enclosing level's sum so far
    };
    QVarLengthArray<Frame, 32> stack;
    quint32 sum = 0;
    const Asn1BerNode *child = n->firstChild();
    for (;;) {
        if (child) {
            const Asn1BerNodePrivate *c = Asn1BerNodePrivate::get(child);
            const Asn1BerNode *grandchild = c->isPrimitive() ? nullptr : c->firstChild();
            if (!grandchild) {
                sum += c->encodedSize(c->ownContentsSize());
                child = c->next();
            } else {
                stack.append({ c, c->next(), sum });
                sum = 0;
                child = grandchild;
            }
        } else {
            if (stack.isEmpty())
                return sum;
            const Frame done = stack.last();
            stack.removeLast();
            sum = done.outerSum + done.element->encodedSize(sum);
            child = done.resume;
        }
    }
}

// Copies the fields of src into the fresh element dst as a deep copy does: tag number and
// class; a definite length; for a primitive source its contents (which makes the length
// definite); else the constructed flag. The error text is never copied. dst has room for
// src's contents already when it was made for them (Asn1BerNodePrivate::newElement()).
void copyFields(const Asn1BerNodePrivate *src, Asn1BerNodePrivate *dst)
{
    dst->m_tag = src->m_tag;
    dst->m_class = src->m_class;
    if (src->hasDefinedLength())
        dst->setDefinedLength(true);
    if (src->isPrimitive()) {
        if (dst->valueLength() == src->valueLength() && src->valueLength() > 0)
            std::memcpy(dst->mutableValueData(), src->valueData(),
                        std::size_t(src->valueLength()));
        else
            dst->setValue(src->value());
        dst->setDefinedLength(true);
    } else {
        dst->setPrimitive(false);
    }
}

// Gives dst a deep copy of the children of the constructed element src, level by level
// with an explicit stack.
void copyChildren(const Asn1BerNodePrivate *src, Asn1BerNode *dst)
{
    struct Frame
    {
        const Asn1BerNode *source; // next child to copy
        Asn1BerNode *parent; // the copy that receives it
        Asn1BerNode *previous; // the last copy linked under parent
    };
    std::vector<Frame> stack;
    if (const Asn1BerNode *first = src->firstChild())
        stack.push_back({ first, dst, nullptr });
    while (!stack.empty()) {
        Frame &top = stack.back();
        const Asn1BerNode *source = top.source;
        if (!source) {
            stack.pop_back();
            continue;
        }
        const Asn1BerNodePrivate *s = Asn1BerNodePrivate::get(source);
        // Made for the contents, as the parser makes elements: a copy costs what the
        // original does.
        const bool fits = s->isPrimitive() && s->valueLength() <= Asn1BerNodePrivate::MaxInline;
        const quint32 contents = fits ? s->valueSize() : 0;
        Asn1BerNode *copy = Asn1BerNodePrivate::newElement(contents);
        Asn1BerNodePrivate *c = Asn1BerNodePrivate::get(copy);
        copyFields(s, c);
        if (top.previous) {
            Asn1BerNodePrivate::get(top.previous)->setNext(copy);
            c->setPrev(top.previous);
        } else {
            Asn1BerNodePrivate::get(top.parent)->setFirstChild(copy);
            c->setParentLink(top.parent);
        }
        top.previous = copy;
        top.source = s->next();
        const Asn1BerNode *grandchild = s->isPrimitive() ? nullptr : s->firstChild();
        if (grandchild)
            stack.push_back({ grandchild, copy, nullptr }); // invalidates top
    }
}

} // namespace

// --- Asn1BerNodePrivate ---

static_assert(sizeof(Asn1BerNodePrivate) == 20 && alignof(Asn1BerNodePrivate) == 4,
              "the element record grew: every octet here costs memory per decoded element");
static_assert(sizeof(void *) != 8
                  || sizeof(Asn1BerNode) + sizeof(Asn1BerNodePrivate)
                      == Asn1BerNodePrivate::ElementHeader,
              "an element and its record are the header of every decoded element");
static_assert(Asn1BerNodePrivate::MaxInline <= 0xFFFF, "contents sizes behind a record fit m_size");
static_assert(sizeof(Asn1BerNodePrivate::m_links) >= sizeof(void *), "the links hold an address");

Asn1BerNodePrivate::~Asn1BerNodePrivate()
{
    if (m_flags & HasError)
        setError(QString());
    if (m_flags & Extended)
        delete extension();
}

void *Asn1BerNodePrivate::operator new(std::size_t size)
{
    return Asn1BerPool::allocate(size + FixedRoom);
}

void Asn1BerNodePrivate::operator delete(void *p) noexcept
{
    Asn1BerPool::release(p);
}

Asn1BerNodePrivate *Asn1BerNodePrivate::create(const Asn1BerNode *owner)
{
    if (void *room = Asn1BerPool::takeRoom(owner, sizeof(Asn1BerNode)))
        return ::new (room) Asn1BerNodePrivate;
    return new Asn1BerNodePrivate;
}

Asn1BerNode *Asn1BerNodePrivate::finishElement(void *where, quint32 contents)
{
    auto *node = new (where) Asn1BerNode;
    Asn1BerNodePrivate *n = node->d;
    const bool inRoom =
        reinterpret_cast<char *>(n) == static_cast<char *>(where) + sizeof(Asn1BerNode);
    if (contents <= MaxInline && inRoom) {
        // The allocation was made for the contents: its room follows their size.
        n->m_flags &= quint8(~RoomFixed);
        n->m_size = quint16(contents);
    } else {
        n->resetValue(contents);
    }
    return node;
}

Asn1BerNode *Asn1BerNodePrivate::newElement(Asn1BerPool::Local &memory, quint32 contents)
{
    // What Asn1BerNode::operator new does, without looking up the thread's memory; the
    // element's own operator delete releases it.
    const std::size_t room = contents <= MaxInline ? allocationFor(contents) - sizeof(Asn1BerNode)
                                                   : sizeof(Asn1BerNodePrivate);
    return finishElement(memory.allocateWithRoom(sizeof(Asn1BerNode), room), contents);
}

Asn1BerNode *Asn1BerNodePrivate::newElement(quint32 contents)
{
    const std::size_t room = contents <= MaxInline ? allocationFor(contents) - sizeof(Asn1BerNode)
                                                   : sizeof(Asn1BerNodePrivate);
    return finishElement(Asn1BerPool::allocateWithRoom(sizeof(Asn1BerNode), room), contents);
}

void Asn1BerNodePrivate::destroy(const Asn1BerNode *owner, Asn1BerNodePrivate *n)
{
    // A record in its element's room goes with the element's memory.
    if (reinterpret_cast<const char *>(n) == reinterpret_cast<const char *>(owner + 1))
        n->~Asn1BerNodePrivate();
    else
        delete n;
}

Asn1BerNodePrivate::Extension *Asn1BerNodePrivate::extend()
{
    if (m_flags & Extended)
        return extension();
    auto *e = new Extension;
    e->parent = parentLink();
    e->child = firstChild();
    e->next = next();
    e->prev = prev();
    std::memcpy(m_links, &e, sizeof(void *));
    m_flags |= Extended;
    return e;
}

QByteArray Asn1BerNodePrivate::value() const
{
    if (m_flags & ValueApart)
        return extension()->value;
    return QByteArray(inlineData(), int(m_size));
}

char *Asn1BerNodePrivate::resetValue(qint64 size)
{
    const quint32 inRecord = room(); // before clearing, which may make it smaller
    clearValue();
    if (size <= 0)
        return nullptr;
    if (quint64(size) <= inRecord) {
        m_size = quint16(size);
        return inlineData();
    }
    // Qt 5 byte arrays hold less than 2 GiB.
    constexpr qint64 maxArray = std::numeric_limits<int>::max() - 64;
    if (QT_VERSION < QT_VERSION_CHECK(6, 0, 0) && size > maxArray)
        return nullptr;
    Extension *e = extend();
    e->value = QByteArray(size, Qt::Uninitialized);
    m_flags |= ValueApart;
    return e->value.data();
}

void Asn1BerNodePrivate::setValue(const QByteArray &value)
{
    if (quint64(value.size()) <= room()) {
        if (char *to = resetValue(value.size()))
            std::memcpy(to, value.constData(), std::size_t(value.size()));
        else
            clearValue();
        return;
    }
    // Longer contents are shared, not copied.
    clearValue();
    extend()->value = value;
    m_flags |= ValueApart;
}

void Asn1BerNodePrivate::clearValue()
{
    if (m_flags & ValueApart) {
        extension()->value = QByteArray();
        m_flags &= quint8(~ValueApart);
    }
    m_size = 0;
}

QString Asn1BerNodePrivate::error() const
{
    if (!hasError())
        return QString();
    ErrorTexts &texts = errorTexts();
    QMutexLocker locker(&texts.mutex);
    return texts.byElement.value(this);
}

void Asn1BerNodePrivate::setError(const QString &text)
{
    if (text.isEmpty() && !hasError())
        return;
    ErrorTexts &texts = errorTexts();
    QMutexLocker locker(&texts.mutex);
    if (text.isEmpty())
        texts.byElement.remove(this);
    else
        texts.byElement.insert(this, text);
    setFlag(HasError, !text.isEmpty());
}

quint64 Asn1BerNodePrivate::structureGeneration()
{
    return s_structureGeneration.load(std::memory_order_relaxed);
}

void Asn1BerNodePrivate::structureChanged()
{
    s_structureGeneration.fetch_add(1, std::memory_order_relaxed);
}

// --- Asn1BerNode: construction, copying, deletion ---

void *Asn1BerNode::operator new(std::size_t size)
{
    // A derived class of another size gets ordinary heap memory. An element gets room for
    // its record and short contents right behind it: one allocation instead of two, and
    // the two are read and written together.
    if (size == sizeof(Asn1BerNode))
        return Asn1BerPool::allocateWithRoom(
            size, sizeof(Asn1BerNodePrivate) + Asn1BerNodePrivate::FixedRoom);
    return ::operator new(size);
}

void Asn1BerNode::operator delete(void *p, std::size_t size) noexcept
{
    if (size == sizeof(Asn1BerNode))
        Asn1BerPool::release(p);
    else
        ::operator delete(p);
}

Asn1BerNode::Asn1BerNode()
    : d(Asn1BerNodePrivate::create(this))
{
}

Asn1BerNode::Asn1BerNode(Asn1BerNode *parent)
    : d(Asn1BerNodePrivate::create(this))
{
    if (!parent)
        return;
    Asn1BerNode *child = parent->d->firstChild();
    if (!child) {
        d->setParentLink(parent);
        parent->d->setFirstChild(this);
    } else {
        // Appended as the last child; only the first child holds the parent link.
        while (Asn1BerNode *after = child->d->next())
            child = after;
        child->d->setNext(this);
        d->setPrev(child);
    }
    Asn1BerNodePrivate::structureChanged();
}

Asn1BerNode::Asn1BerNode(const Asn1BerNode &other)
    : d(Asn1BerNodePrivate::create(this))
{
    copyFields(other.d, d);
    if (!other.d->isPrimitive())
        copyChildren(other.d, this);
}

Asn1BerNode *Asn1BerNode::clone() const
{
    return new Asn1BerNode(*this);
}

Asn1BerNode &Asn1BerNode::operator=(const Asn1BerNode &other)
{
    if (this == &other)
        return *this;
    // Copy first: other may lie inside the subtree replaced below.
    Asn1BerNode *copy = other.clone();
    Asn1BerNodePrivate *c = copy->d;
    while (Asn1BerNode *child = d->firstChild())
        delete child;
    d->m_tag = c->m_tag;
    d->m_class = c->m_class;
    d->setPrimitive(c->isPrimitive());
    d->setDefinedLength(c->hasDefinedLength());
    d->setValue(c->value());
    setError(QString());
    Asn1BerNode *first = c->firstChild();
    c->setFirstChild(nullptr);
    if (first) {
        first->d->setParentLink(this);
        d->setFirstChild(first);
    }
    delete copy;
    Asn1BerNodePrivate::structureChanged();
    return *this;
}

Asn1BerNode::~Asn1BerNode()
{
    Asn1BerNodePrivate *n = d;
    Asn1BerNode *const prev = n->prev();
    Asn1BerNode *const next = n->next();
    Asn1BerNode *const parent = n->parentLink();
    Asn1BerNode *const child = n->firstChild();
    // Links first: an element deleted while a tree drains has none but its children, and
    // reading the thread-local state is a call in a library that may be loaded with dlopen.
    if ((prev || next || parent || child) && !tlsPending.draining)
        Asn1BerNodePrivate::structureChanged();
    if (prev) {
        Q_ASSERT(prev != next);
        prev->d->setNext(next);
    }
    if (next) {
        next->d->setPrev(prev);
        if (parent) {
            next->d->setParentLink(parent);
            parent->d->setFirstChild(next);
        }
    } else if (parent) {
        parent->d->setFirstChild(nullptr);
    }
    if (child)
        deleteChildren(child);
    Asn1BerNodePrivate::destroy(this, n);
}

// --- links ---

Asn1BerNode *Asn1BerNode::parent() const
{
    const Asn1BerNode *node = this;
    while (Asn1BerNode *before = node->d->prev())
        node = before;
    return node->d->parentLink();
}

bool Asn1BerNode::hasParent() const
{
    return parent() != nullptr;
}

Asn1BerNode *Asn1BerNode::firstChild() const
{
    return d->firstChild();
}

bool Asn1BerNode::hasChild() const
{
    return d->firstChild() != nullptr;
}

Asn1BerNode *Asn1BerNode::next() const
{
    return d->next();
}

bool Asn1BerNode::hasNext() const
{
    return d->next() != nullptr;
}

Asn1BerNode *Asn1BerNode::prev() const
{
    return d->prev();
}

bool Asn1BerNode::hasPrev() const
{
    return d->prev() != nullptr;
}

void Asn1BerNode::setParent(Asn1BerNode *parent)
{
    d->setParentLink(parent);
    Asn1BerNodePrivate::structureChanged();
}

void Asn1BerNode::setChild(Asn1BerNode *child)
{
    d->setFirstChild(child);
    Asn1BerNodePrivate::structureChanged();
}

void Asn1BerNode::setNext(Asn1BerNode *next)
{
    d->setNext(next);
    Asn1BerNodePrivate::structureChanged();
}

void Asn1BerNode::setPrev(Asn1BerNode *prev)
{
    d->setPrev(prev);
    Asn1BerNodePrivate::structureChanged();
}

Asn1BerNode *Asn1BerNode::first() const
{
    // Back to the first of each chain, then up, until a chain has no parent.
    const Asn1BerNode *node = this;
    for (;;) {
        while (Asn1BerNode *before = node->d->prev())
            node = before;
        Asn1BerNode *up = node->d->parentLink();
        if (!up)
            return const_cast<Asn1BerNode *>(node);
        node = up;
    }
}

Asn1BerNode *Asn1BerNode::last() const
{
    const Asn1BerNode *node = this;
    for (;;) {
        if (Asn1BerNode *after = node->d->next())
            node = after;
        else if (Asn1BerNode *child = node->d->firstChild())
            node = child;
        else
            return const_cast<Asn1BerNode *>(node);
    }
}

void Asn1BerNode::insertBefore(Asn1BerNode *other)
{
    Q_ASSERT(other != 0);
    if (!other)
        return;
    if (Asn1BerNode *parent = d->parentLink()) {
        other->d->setParentLink(parent);
        parent->d->setFirstChild(other);
        d->setParentLink(nullptr);
    }
    Asn1BerNode *const prev = d->prev();
    if (prev)
        prev->d->setNext(other);
    other->d->setPrev(prev);
    d->setPrev(other);
    other->d->setNext(this);
    Asn1BerNodePrivate::structureChanged();
}

void Asn1BerNode::insertAfter(Asn1BerNode *other)
{
    Q_ASSERT(other != 0);
    if (!other)
        return;
    Asn1BerNode *const next = d->next();
    if (next)
        next->d->setPrev(other);
    other->d->setNext(next);
    d->setNext(other);
    other->d->setPrev(this);
    Asn1BerNodePrivate::structureChanged();
}

// --- fields ---

unsigned int Asn1BerNode::tag() const
{
    return d->m_tag;
}

void Asn1BerNode::setTag(unsigned int tag)
{
    d->m_tag = tag;
}

char Asn1BerNode::tagClass() const
{
    return d->m_class;
}

void Asn1BerNode::setClass(char tagClass)
{
    d->m_class = tagClass;
}

bool Asn1BerNode::isClassUniversal() const
{
    return quint8(d->m_class) == 0x00;
}

bool Asn1BerNode::isClassApplication() const
{
    return quint8(d->m_class) == 0x40;
}

bool Asn1BerNode::isClassContext() const
{
    return quint8(d->m_class) == 0x80;
}

bool Asn1BerNode::isClassPrivate() const
{
    return quint8(d->m_class) == 0xC0;
}

bool Asn1BerNode::isCodingPrimitive() const
{
    return d->isPrimitive();
}

bool Asn1BerNode::isCodingComplex() const
{
    return !d->isPrimitive();
}

void Asn1BerNode::setCodingComplex()
{
    d->setPrimitive(false);
    Asn1BerNodePrivate::structureChanged();
}

void Asn1BerNode::setCodingPrimitive()
{
    while (Asn1BerNode *child = d->firstChild())
        delete child;
    d->setPrimitive(true);
    Asn1BerNodePrivate::structureChanged();
}

bool Asn1BerNode::hasDefinedLength() const
{
    return d->hasDefinedLength();
}

void Asn1BerNode::setDefinedLength(bool defined)
{
    d->setDefinedLength(defined);
}

QByteArray Asn1BerNode::val() const
{
    return d->value();
}

void Asn1BerNode::setVal(const QByteArray &val)
{
    d->setValue(val);
    d->setDefinedLength(true);
}

QString Asn1BerNode::error() const
{
    return d->error();
}

void Asn1BerNode::setError(const QString &error)
{
    d->setError(error);
}

bool Asn1BerNode::isValid() const
{
    return !d->hasError();
}

unsigned int Asn1BerNode::len() const
{
    Q_ASSERT(hasDefinedLength());
    return contentsSize(d);
}

unsigned int Asn1BerNode::rawSize() const
{
    return d->encodedSize(contentsSize(d));
}
