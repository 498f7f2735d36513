// SPDX-License-Identifier: MIT
#ifndef ASN1BERNODE_P_H
#define ASN1BERNODE_P_H

#include "Asn1BerNode.h"

#include <QtGlobal>

// The fields of one element. Kept small on purpose: a decoded file holds millions of these,
// and every octet saved here is memory and time (fresh pages) saved per element.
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

    // Contents octets.
    QByteArray value() const;
    quint32 valueSize() const;
    // The contents octets in place, valueSize() of them; null when there are none. Valid
    // until the contents change.
    const char *valueData() const
    {
        return m_valShared ? static_cast<const QByteArray *>(m_val)->constData()
                           : static_cast<const char *>(m_val);
    }
    // Replaces the contents with size uninitialised octets and returns where to write them.
    char *resetValue(qint64 size);
    // Keeps only the first size octets of the contents (after a short read).
    void truncateValue(qint64 size);
    void clearValue();

    // A counter that every change to the links or the constructed flag of any element
    // increases, so that a reader holding positions in a tree (the item model) knows when
    // they may no longer hold.
    static quint64 structureGeneration();
    static void structureChanged();

    Asn1BerNode *m_parent = nullptr; // only on the first element of a child chain
    Asn1BerNode *m_firstChild = nullptr; // owning
    Asn1BerNode *m_next = nullptr;
    Asn1BerNode *m_prev = nullptr;

    // The contents: short ones in pool memory (m_valSize octets), long ones in a shared
    // QByteArray, so that val() of a long value copies nothing.
    void *m_val = nullptr;
    QString *m_error = nullptr; // null while the element is valid
    quint32 m_tag = 0;
    quint32 m_valSize = 0;
    char m_class = 0;
    bool m_primitive = true;
    bool m_definedLength = false;
    bool m_valShared = false;
};

#endif // ASN1BERNODE_P_H
