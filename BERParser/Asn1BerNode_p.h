// SPDX-License-Identifier: MIT
#ifndef ASN1BERNODE_P_H
#define ASN1BERNODE_P_H

#include "Asn1BerFormat_p.h"
#include "Asn1BerNode.h"
#include "Asn1BerPool_p.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstring>

// How far a compact link reaches, in steps of 8 octets either way. A build may set a smaller
// reach to send most links through the wide form (see Extension below) and test it.
#ifndef LUMACODEC_LINK_REACH
#define LUMACODEC_LINK_REACH 0x7FFFFFFF
#endif

// The fields of one element. Kept small on purpose: a decoded file holds millions of these,
// and every octet saved here is memory and time (fresh pages) saved per element. A decoded
// element is one allocation of 40 octets or more: the Asn1BerNode (16), this record (20)
// and the contents octets right behind it, at their length, rounded up to 8 with the rest.
//
// Links are kept as 32-bit distances from the record to the element linked, in steps of 8
// octets (0 is no link): elements decoded together lie close together. One slot serves the
// previous sibling and the parent, since only an element without a previous sibling holds a
// parent link. Whatever does not fit that form (an element far away, on the stack or in
// memory of its own; a previous sibling and a parent link at once, which only the raw
// setters make; contents beyond the room behind the record) moves to an Extension on the
// heap, whose address then takes the place of the compact links.
class Asn1BerNodePrivate
{
public:
    static Asn1BerNodePrivate *get(Asn1BerNode *node) { return node->d; }
    static const Asn1BerNodePrivate *get(const Asn1BerNode *node) { return node->d; }

    Asn1BerNodePrivate() = default;
    ~Asn1BerNodePrivate();
    Q_DISABLE_COPY(Asn1BerNodePrivate)

    // A record apart from its element, with FixedRoom contents octets behind it.
    static void *operator new(std::size_t size);
    static void operator delete(void *p) noexcept;
    // The record of the element owner, under construction: in the room behind it when the
    // pool gave it some (Asn1BerNode::operator new), else apart. destroy() undoes either.
    static Asn1BerNodePrivate *create(const Asn1BerNode *owner);
    static void destroy(const Asn1BerNode *owner, Asn1BerNodePrivate *n);
    // A new element, as new Asn1BerNode makes it, with contents uninitialised octets at
    // mutableValueData() (fewer only when a byte array of that size cannot exist): made
    // from the memory of memory's thread, or of the calling thread.
    static Asn1BerNode *newElement(Asn1BerPool::Local &memory, quint32 contents);
    static Asn1BerNode *newElement(quint32 contents);

    // --- links ---
    Asn1BerNode *next() const
    {
        return Q_UNLIKELY(m_flags & Extended) ? extension()->next : target(m_links[NextSlot]);
    }
    Asn1BerNode *firstChild() const
    {
        return Q_UNLIKELY(m_flags & Extended) ? extension()->child : target(m_links[ChildSlot]);
    }
    Asn1BerNode *prev() const
    {
        if (Q_UNLIKELY(m_flags & Extended))
            return extension()->prev;
        return (m_flags & UpIsParent) ? nullptr : target(m_links[UpSlot]);
    }
    // The parent link the element itself holds (only the first of a child chain has one).
    Asn1BerNode *parentLink() const
    {
        if (Q_UNLIKELY(m_flags & Extended))
            return extension()->parent;
        return (m_flags & UpIsParent) ? target(m_links[UpSlot]) : nullptr;
    }
    void setNext(Asn1BerNode *node)
    {
        if (Q_LIKELY(!(m_flags & Extended)) && reference(node, m_links[NextSlot]))
            return;
        extend()->next = node;
    }
    void setFirstChild(Asn1BerNode *node)
    {
        if (Q_LIKELY(!(m_flags & Extended)) && reference(node, m_links[ChildSlot]))
            return;
        extend()->child = node;
    }
    void setPrev(Asn1BerNode *node)
    {
        if (Q_LIKELY(!(m_flags & Extended))) {
            const bool holdsParent = (m_flags & UpIsParent) && m_links[UpSlot] != 0;
            if (!node) {
                if (!holdsParent)
                    m_links[UpSlot] = 0;
                return;
            }
            if (!holdsParent && reference(node, m_links[UpSlot])) {
                m_flags &= quint8(~UpIsParent);
                return;
            }
        }
        extend()->prev = node;
    }
    void setParentLink(Asn1BerNode *node)
    {
        if (Q_LIKELY(!(m_flags & Extended))) {
            const bool holdsPrev = !(m_flags & UpIsParent) && m_links[UpSlot] != 0;
            if (!node) {
                if (!holdsPrev)
                    m_links[UpSlot] = 0;
                return;
            }
            if (!holdsPrev && reference(node, m_links[UpSlot])) {
                m_flags |= UpIsParent;
                return;
            }
        }
        extend()->parent = node;
    }
    // Clears the parent, previous and next links, keeping the children.
    void clearSiblingLinks()
    {
        if (Q_UNLIKELY(m_flags & Extended)) {
            Extension *e = extension();
            e->parent = e->prev = e->next = nullptr;
        } else {
            m_links[UpSlot] = 0;
            m_links[NextSlot] = 0;
        }
    }

    // --- fields ---
    bool isPrimitive() const { return m_flags & Primitive; }
    void setPrimitive(bool primitive) { setFlag(Primitive, primitive); }
    bool hasDefinedLength() const { return m_flags & DefinedLength; }
    void setDefinedLength(bool defined) { setFlag(DefinedLength, defined); }
    bool hasError() const { return m_flags & HasError; }

    // Contents octets.
    QByteArray value() const;
    // The size of the value, wrapped to 32 bits (the arithmetic of len()), and whole.
    quint32 valueSize() const { return quint32(valueLength()); }
    qint64 valueLength() const
    {
        return Q_UNLIKELY(m_flags & ValueApart) ? qint64(extension()->value.size()) : m_size;
    }
    // The contents octets in place, valueSize() of them. Valid until the contents change.
    const char *valueData() const
    {
        return Q_UNLIKELY(m_flags & ValueApart) ? extension()->value.constData() : inlineData();
    }
    char *mutableValueData()
    {
        return Q_UNLIKELY(m_flags & ValueApart) ? extension()->value.data() : inlineData();
    }
    // The contents octets the element holds itself: its value's size when primitive, none
    // when constructed (a constructed element's contents are its children).
    quint32 ownContentsSize() const { return isPrimitive() ? valueSize() : 0; }
    // Octets of the element's whole encoding (X.690 8.1) around contents octets of contents.
    quint32 encodedSize(quint32 contents) const
    {
        return Asn1BerFormat::encodedSize(m_tag, !isPrimitive(), hasDefinedLength(), contents);
    }

    // Replaces the contents with size uninitialised octets and returns where to write them;
    // null for size 0, or when a byte array of that size cannot exist (Qt 5: 2 GiB).
    char *resetValue(qint64 size);
    // Replaces the contents with those of value: copied when they fit behind the record,
    // else shared.
    void setValue(const QByteArray &value);
    void clearValue();

    // The error text lives outside the record, since almost every element is valid.
    QString error() const;
    void setError(const QString &text);

    // A counter that every change to the links or the constructed flag of any element
    // increases, so that a reader holding positions in a tree (the item model) knows when
    // they may no longer hold.
    static quint64 structureGeneration();
    static void structureChanged();

    // Contents octets that fit behind a record made apart or by new Asn1BerNode.
    static constexpr quint32 FixedRoom = 28;
    // The octets of an element and its record in one allocation, before the contents.
    static constexpr quint32 ElementHeader = 36;
    // The allocation of an element with contents octets behind its record.
    static constexpr std::size_t allocationFor(quint32 contents)
    {
        return (ElementHeader + contents + 7) & ~std::size_t(7);
    }
    // The longest contents an element's own allocation holds.
    static constexpr quint32 MaxInline = quint32(Asn1BerPool::MaxAllocation) - ElementHeader;

private:
    // What does not fit the compact record.
    struct Extension
    {
        Asn1BerNode *parent = nullptr;
        Asn1BerNode *child = nullptr;
        Asn1BerNode *next = nullptr;
        Asn1BerNode *prev = nullptr;
        QByteArray value; // the contents, when ValueApart
    };

    enum Flag : quint8 {
        Primitive = 0x01,
        DefinedLength = 0x02,
        HasError = 0x04,
        Extended = 0x08, // the links are in the Extension at m_links
        UpIsParent = 0x10, // the up slot holds the parent link, not the previous sibling
        ValueApart = 0x20, // the contents are in the Extension, not behind the record
        RoomFixed = 0x40, // FixedRoom octets behind the record, else as allocationFor(m_size)
    };
    enum Slot { NextSlot, ChildSlot, UpSlot };

    void setFlag(Flag flag, bool on)
    {
        m_flags = on ? quint8(m_flags | flag) : quint8(m_flags & ~flag);
    }

    Asn1BerNode *target(quint32 ref) const
    {
        if (!ref)
            return nullptr;
        // By pointer arithmetic, as the pool finds a block: an integer made a pointer again
        // would hide from the optimiser what the pointer points into.
        const char *self = reinterpret_cast<const char *>(this);
        const char *linked = self + qptrdiff(qint32(ref)) * 8;
        return reinterpret_cast<Asn1BerNode *>(const_cast<char *>(linked));
    }
    // Stores the link to node in slot if the compact form holds it.
    bool reference(const Asn1BerNode *node, quint32 &slot) const
    {
        if (!node) {
            slot = 0;
            return true;
        }
        const auto distance =
            qint64(reinterpret_cast<quintptr>(node) - reinterpret_cast<quintptr>(this));
        const qint64 steps = distance / 8;
        constexpr qint64 reach = LUMACODEC_LINK_REACH;
        if (distance % 8 != 0 || steps == 0 || steps > reach || steps < -reach)
            return false;
        slot = quint32(qint32(steps));
        return true;
    }

    Extension *extension() const
    {
        Extension *e;
        std::memcpy(&e, m_links, sizeof(void *));
        return e;
    }
    // The Extension, made on first use with the links as they are.
    Extension *extend();

    // Octets of the contents the record's own allocation holds.
    quint32 room() const
    {
        return (m_flags & RoomFixed) ? FixedRoom : quint32(allocationFor(m_size) - ElementHeader);
    }
    const char *inlineData() const { return reinterpret_cast<const char *>(this + 1); }
    char *inlineData() { return reinterpret_cast<char *>(this + 1); }

    static Asn1BerNode *finishElement(void *where, quint32 contents);

public:
    // In this order, 20 octets; the links and flags only through the functions above.
    quint32 m_links[3] = {}; // NextSlot, ChildSlot, UpSlot; or an Extension's address
    quint32 m_tag = 0;
    char m_class = 0;
    quint8 m_flags = Primitive | RoomFixed;
    quint16 m_size = 0; // contents octets behind the record, unless ValueApart
};

#endif // ASN1BERNODE_P_H
