// SPDX-License-Identifier: MIT
#ifndef ASN1BERNODE_P_H
#define ASN1BERNODE_P_H

#include "Asn1BerFormat_p.h"
#include "Asn1BerNode.h"
#include "Asn1BerPool_p.h"

#include <QtGlobal>

// The fields of one element. Kept small on purpose: a decoded file holds millions of these,
// and every octet saved here is memory and time (fresh pages) saved per element: 56 octets
// on 64-bit systems, plus the contents octets when there are more than 8.
class Asn1BerNodePrivate
{
public:
    static Asn1BerNodePrivate *get(Asn1BerNode *node) { return node->d; }
    static const Asn1BerNodePrivate *get(const Asn1BerNode *node) { return node->d; }

    Asn1BerNodePrivate() = default;
    ~Asn1BerNodePrivate();
    Q_DISABLE_COPY(Asn1BerNodePrivate)

    static void *operator new(std::size_t size);
    static void operator delete(void *p) noexcept;
    // The record of the element owner, under construction: in the room behind it when the
    // pool gave it some (Asn1BerNode::operator new), else apart. destroy() undoes either.
    static Asn1BerNodePrivate *create(const Asn1BerNode *owner);
    static void destroy(const Asn1BerNode *owner, Asn1BerNodePrivate *n);
    // A new element, as new Asn1BerNode makes it, from the memory of memory's thread.
    static Asn1BerNode *newElement(Asn1BerPool::Local &memory);

    // Contents octets.
    QByteArray value() const;
    quint32 valueSize() const;
    // The contents octets in place, valueSize() of them. Valid until the contents change.
    const char *valueData() const;
    // The contents octets the element holds itself: its value's size when primitive, none
    // when constructed (a constructed element's contents are its children).
    quint32 ownContentsSize() const { return m_primitive ? valueSize() : 0; }
    // Octets of the element's whole encoding (X.690 8.1) around contents octets of contents.
    quint32 encodedSize(quint32 contents) const
    {
        return Asn1BerFormat::encodedSize(m_tag, !m_primitive, m_definedLength, contents);
    }

    // Replaces the contents with size uninitialised octets and returns where to write them;
    // null for size 0, or when a byte array of that size cannot exist (Qt 5: 2 GiB).
    char *resetValue(qint64 size, Asn1BerPool::Local *memory = nullptr);
    // Replaces the contents with those of value: copied when short, shared when long.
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

    // Where the contents octets are.
    enum class Storage : quint8 {
        Local, // up to 8 octets, in m_val.local
        Pooled, // in pool memory at m_val.octets
        Shared // in the QByteArray at m_val.shared (longer than the pool serves)
    };
    static constexpr quint32 LocalCapacity = 8;

    Asn1BerNode *m_parent = nullptr; // only on the first element of a child chain
    Asn1BerNode *m_firstChild = nullptr; // owning
    Asn1BerNode *m_next = nullptr;
    Asn1BerNode *m_prev = nullptr;
    union {
        char local[LocalCapacity];
        char *octets;
        QByteArray *shared;
    } m_val = {};
    quint32 m_tag = 0;
    quint32 m_valSize = 0; // for Local and Pooled
    char m_class = 0;
    bool m_primitive = true;
    bool m_definedLength = false;
    Storage m_valStorage = Storage::Local;
    bool m_hasError = false;
};

#endif // ASN1BERNODE_P_H
