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

// Detaches n from all links, so that deleting it touches no other element.
void detach(Asn1BerNodePrivate *n)
{
    n->m_parent = nullptr;
    n->m_prev = nullptr;
    n->m_next = nullptr;
}

void deleteChildren(Asn1BerNode *firstChild)
{
    PendingDeletions &pending = tlsPending;
    Asn1BerNodePrivate *first = Asn1BerNodePrivate::get(firstChild);
    Asn1BerNode *second = first->m_next;
    if (second)
        Asn1BerNodePrivate::get(second)->m_prev = nullptr;
    detach(first);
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
        if (Asn1BerNode *after = n->m_next) {
            pending.chains[pending.size - 1] = after;
            Asn1BerNodePrivate::get(after)->m_prev = nullptr;
        } else {
            --pending.size;
        }
        detach(n);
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
    if (n->m_primitive)
        return n->valueSize();

    struct Frame
    {
        const Asn1BerNodePrivate *element; // whose contents are being summed
        const Asn1BerNode *resume; // element's next sibling, summed after it
        quint32 outerSum; // the enclosing level's sum so far
    };
    QVarLengthArray<Frame, 32> stack;
    quint32 sum = 0;
    const Asn1BerNode *child = n->m_firstChild;
    for (;;) {
        if (child) {
            const Asn1BerNodePrivate *c = Asn1BerNodePrivate::get(child);
            if (c->m_primitive || !c->m_firstChild) {
                sum += c->encodedSize(c->ownContentsSize());
                child = c->m_next;
            } else {
                stack.append({ c, c->m_next, sum });
                sum = 0;
                child = c->m_firstChild;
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
// definite); else the constructed flag. The error text is never copied.
void copyFields(const Asn1BerNodePrivate *src, Asn1BerNodePrivate *dst)
{
    dst->m_tag = src->m_tag;
    dst->m_class = src->m_class;
    if (src->m_definedLength)
        dst->m_definedLength = true;
    if (src->m_primitive) {
        if (src->m_valStorage == Asn1BerNodePrivate::Storage::Shared) {
            dst->setValue(*src->m_val.shared);
        } else if (char *to = dst->resetValue(src->m_valSize)) {
            std::memcpy(to, src->valueData(), src->m_valSize);
        }
        dst->m_definedLength = true;
    } else {
        dst->m_primitive = false;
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
    if (src->m_firstChild)
        stack.push_back({ src->m_firstChild, dst, nullptr });
    while (!stack.empty()) {
        Frame &top = stack.back();
        const Asn1BerNode *source = top.source;
        if (!source) {
            stack.pop_back();
            continue;
        }
        const Asn1BerNodePrivate *s = Asn1BerNodePrivate::get(source);
        auto *copy = new Asn1BerNode;
        Asn1BerNodePrivate *c = Asn1BerNodePrivate::get(copy);
        copyFields(s, c);
        if (top.previous) {
            Asn1BerNodePrivate::get(top.previous)->m_next = copy;
            c->m_prev = top.previous;
        } else {
            Asn1BerNodePrivate::get(top.parent)->m_firstChild = copy;
            c->m_parent = top.parent;
        }
        top.previous = copy;
        top.source = s->m_next;
        if (!s->m_primitive && s->m_firstChild)
            stack.push_back({ s->m_firstChild, copy, nullptr }); // invalidates top
    }
}

} // namespace

// --- Asn1BerNodePrivate ---

static_assert(sizeof(void *) != 8 || sizeof(Asn1BerNodePrivate) == 56,
              "the element record grew: every octet here costs memory per decoded element");

Asn1BerNodePrivate::~Asn1BerNodePrivate()
{
    clearValue();
    if (m_hasError)
        setError(QString());
}

void *Asn1BerNodePrivate::operator new(std::size_t size)
{
    return Asn1BerPool::allocate(size);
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

Asn1BerNode *Asn1BerNodePrivate::newElement(Asn1BerPool::Local &memory)
{
    // What Asn1BerNode::operator new does, without looking up the thread's memory; the
    // element's own operator delete releases it.
    void *where = memory.allocateWithRoom(sizeof(Asn1BerNode), sizeof(Asn1BerNodePrivate));
    return new (where) Asn1BerNode;
}

void Asn1BerNodePrivate::destroy(const Asn1BerNode *owner, Asn1BerNodePrivate *n)
{
    // A record in its element's room goes with the element's memory.
    if (reinterpret_cast<const char *>(n) == reinterpret_cast<const char *>(owner + 1))
        n->~Asn1BerNodePrivate();
    else
        delete n;
}

const char *Asn1BerNodePrivate::valueData() const
{
    switch (m_valStorage) {
    case Storage::Local:
        return m_val.local;
    case Storage::Pooled:
        return m_val.octets;
    case Storage::Shared:
        break;
    }
    return m_val.shared->constData();
}

QByteArray Asn1BerNodePrivate::value() const
{
    if (m_valStorage == Storage::Shared)
        return *m_val.shared;
    return QByteArray(valueData(), int(m_valSize));
}

quint32 Asn1BerNodePrivate::valueSize() const
{
    if (m_valStorage == Storage::Shared)
        return quint32(m_val.shared->size());
    return m_valSize;
}

char *Asn1BerNodePrivate::resetValue(qint64 size, Asn1BerPool::Local *memory)
{
    clearValue();
    if (size <= 0)
        return nullptr;
    if (quint64(size) <= LocalCapacity) {
        m_valSize = quint32(size);
        return m_val.local;
    }
    if (quint64(size) <= Asn1BerPool::MaxAllocation) {
        m_val.octets = memory ? memory->allocateOctets(std::size_t(size))
                              : Asn1BerPool::allocateOctets(std::size_t(size));
        m_valStorage = Storage::Pooled;
        m_valSize = quint32(size);
        return m_val.octets;
    }
    // Qt 5 byte arrays hold less than 2 GiB.
    constexpr qint64 maxArray = std::numeric_limits<int>::max() - 64;
    if (QT_VERSION < QT_VERSION_CHECK(6, 0, 0) && size > maxArray)
        return nullptr;
    m_val.shared = new QByteArray(size, Qt::Uninitialized);
    m_valStorage = Storage::Shared;
    return m_val.shared->data();
}

void Asn1BerNodePrivate::setValue(const QByteArray &value)
{
    if (quint64(value.size()) <= Asn1BerPool::MaxAllocation) {
        if (char *to = resetValue(value.size()))
            std::memcpy(to, value.constData(), std::size_t(value.size()));
        return;
    }
    // Long contents are shared, not copied.
    clearValue();
    m_val.shared = new QByteArray(value);
    m_valStorage = Storage::Shared;
}

void Asn1BerNodePrivate::clearValue()
{
    if (m_valStorage == Storage::Shared)
        delete m_val.shared;
    else if (m_valStorage == Storage::Pooled)
        Asn1BerPool::release(m_val.octets);
    m_val.octets = nullptr;
    m_valSize = 0;
    m_valStorage = Storage::Local;
}

QString Asn1BerNodePrivate::error() const
{
    if (!m_hasError)
        return QString();
    ErrorTexts &texts = errorTexts();
    QMutexLocker locker(&texts.mutex);
    return texts.byElement.value(this);
}

void Asn1BerNodePrivate::setError(const QString &text)
{
    if (text.isEmpty() && !m_hasError)
        return;
    ErrorTexts &texts = errorTexts();
    QMutexLocker locker(&texts.mutex);
    if (text.isEmpty())
        texts.byElement.remove(this);
    else
        texts.byElement.insert(this, text);
    m_hasError = !text.isEmpty();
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
    // its record right behind it: one allocation instead of two, and the two are read and
    // written together.
    if (size == sizeof(Asn1BerNode))
        return Asn1BerPool::allocateWithRoom(size, sizeof(Asn1BerNodePrivate));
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
    Asn1BerNode *child = parent->d->m_firstChild;
    if (!child) {
        d->m_parent = parent;
        parent->d->m_firstChild = this;
    } else {
        // Appended as the last child; only the first child holds the parent link.
        while (child->d->m_next)
            child = child->d->m_next;
        child->d->m_next = this;
        d->m_prev = child;
    }
    Asn1BerNodePrivate::structureChanged();
}

Asn1BerNode::Asn1BerNode(const Asn1BerNode &other)
    : d(Asn1BerNodePrivate::create(this))
{
    copyFields(other.d, d);
    if (!other.d->m_primitive)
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
    while (d->m_firstChild)
        delete d->m_firstChild;
    d->m_tag = c->m_tag;
    d->m_class = c->m_class;
    d->m_primitive = c->m_primitive;
    d->m_definedLength = c->m_definedLength;
    std::swap(d->m_val, c->m_val);
    std::swap(d->m_valSize, c->m_valSize);
    std::swap(d->m_valStorage, c->m_valStorage);
    setError(QString());
    d->m_firstChild = c->m_firstChild;
    if (d->m_firstChild)
        d->m_firstChild->d->m_parent = this;
    c->m_firstChild = nullptr;
    delete copy;
    Asn1BerNodePrivate::structureChanged();
    return *this;
}

Asn1BerNode::~Asn1BerNode()
{
    Asn1BerNodePrivate *n = d;
    // Links first: an element deleted while a tree drains has none but its children, and
    // reading the thread-local state is a call in a library that may be loaded with dlopen.
    if ((n->m_prev || n->m_next || n->m_parent || n->m_firstChild) && !tlsPending.draining)
        Asn1BerNodePrivate::structureChanged();
    if (n->m_prev) {
        Q_ASSERT(d->m_prev != d->m_next);
        n->m_prev->d->m_next = n->m_next;
    }
    if (n->m_next) {
        n->m_next->d->m_prev = n->m_prev;
        if (n->m_parent) {
            n->m_next->d->m_parent = n->m_parent;
            n->m_parent->d->m_firstChild = n->m_next;
        }
    } else if (n->m_parent) {
        n->m_parent->d->m_firstChild = nullptr;
    }
    if (n->m_firstChild)
        deleteChildren(n->m_firstChild);
    Asn1BerNodePrivate::destroy(this, n);
}

// --- links ---

Asn1BerNode *Asn1BerNode::parent() const
{
    const Asn1BerNode *node = this;
    while (node->d->m_prev)
        node = node->d->m_prev;
    return node->d->m_parent;
}

bool Asn1BerNode::hasParent() const
{
    return parent() != nullptr;
}

Asn1BerNode *Asn1BerNode::firstChild() const
{
    return d->m_firstChild;
}

bool Asn1BerNode::hasChild() const
{
    return d->m_firstChild != nullptr;
}

Asn1BerNode *Asn1BerNode::next() const
{
    return d->m_next;
}

bool Asn1BerNode::hasNext() const
{
    return d->m_next != nullptr;
}

Asn1BerNode *Asn1BerNode::prev() const
{
    return d->m_prev;
}

bool Asn1BerNode::hasPrev() const
{
    return d->m_prev != nullptr;
}

void Asn1BerNode::setParent(Asn1BerNode *parent)
{
    d->m_parent = parent;
    Asn1BerNodePrivate::structureChanged();
}

void Asn1BerNode::setChild(Asn1BerNode *child)
{
    d->m_firstChild = child;
    Asn1BerNodePrivate::structureChanged();
}

void Asn1BerNode::setNext(Asn1BerNode *next)
{
    d->m_next = next;
    Asn1BerNodePrivate::structureChanged();
}

void Asn1BerNode::setPrev(Asn1BerNode *prev)
{
    d->m_prev = prev;
    Asn1BerNodePrivate::structureChanged();
}

Asn1BerNode *Asn1BerNode::first() const
{
    // Back to the first of each chain, then up, until a chain has no parent.
    const Asn1BerNode *node = this;
    for (;;) {
        while (node->d->m_prev)
            node = node->d->m_prev;
        if (!node->d->m_parent)
            return const_cast<Asn1BerNode *>(node);
        node = node->d->m_parent;
    }
}

Asn1BerNode *Asn1BerNode::last() const
{
    const Asn1BerNode *node = this;
    for (;;) {
        if (node->d->m_next)
            node = node->d->m_next;
        else if (node->d->m_firstChild)
            node = node->d->m_firstChild;
        else
            return const_cast<Asn1BerNode *>(node);
    }
}

void Asn1BerNode::insertBefore(Asn1BerNode *other)
{
    Q_ASSERT(other != 0);
    if (!other)
        return;
    if (d->m_parent) {
        other->d->m_parent = d->m_parent;
        d->m_parent->d->m_firstChild = other;
        d->m_parent = nullptr;
    }
    if (d->m_prev)
        d->m_prev->d->m_next = other;
    other->d->m_prev = d->m_prev;
    d->m_prev = other;
    other->d->m_next = this;
    Asn1BerNodePrivate::structureChanged();
}

void Asn1BerNode::insertAfter(Asn1BerNode *other)
{
    Q_ASSERT(other != 0);
    if (!other)
        return;
    if (d->m_next)
        d->m_next->d->m_prev = other;
    other->d->m_next = d->m_next;
    d->m_next = other;
    other->d->m_prev = this;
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
    return d->m_primitive;
}

bool Asn1BerNode::isCodingComplex() const
{
    return !d->m_primitive;
}

void Asn1BerNode::setCodingComplex()
{
    d->m_primitive = false;
    Asn1BerNodePrivate::structureChanged();
}

void Asn1BerNode::setCodingPrimitive()
{
    while (d->m_firstChild)
        delete d->m_firstChild;
    d->m_primitive = true;
    Asn1BerNodePrivate::structureChanged();
}

bool Asn1BerNode::hasDefinedLength() const
{
    return d->m_definedLength;
}

void Asn1BerNode::setDefinedLength(bool defined)
{
    d->m_definedLength = defined;
}

QByteArray Asn1BerNode::val() const
{
    return d->value();
}

void Asn1BerNode::setVal(const QByteArray &val)
{
    d->setValue(val);
    d->m_definedLength = true;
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
    return !d->m_hasError;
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
