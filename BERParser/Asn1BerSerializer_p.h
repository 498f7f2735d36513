// SPDX-License-Identifier: MIT
#ifndef ASN1BERSERIALIZER_P_H
#define ASN1BERSERIALIZER_P_H

class Asn1BerNode;
class QBuffer;
class QIODevice;

class Asn1BerSerializerPrivate
{
public:
    Asn1BerSerializerPrivate() = default;
    ~Asn1BerSerializerPrivate();
    Asn1BerSerializerPrivate(const Asn1BerSerializerPrivate &) = delete;
    Asn1BerSerializerPrivate &operator=(const Asn1BerSerializerPrivate &) = delete;

    // Writes start with its subtree and, when withSiblings is set, each following sibling
    // with its subtree, in document order. On return m_outputStream has taken every octet,
    // or, if one of its writes took none, every octet before that write and no other.
    void write(const Asn1BerNode *start, bool withSiblings) const;

    QIODevice *m_outputStream = nullptr; // not owned, unless it is m_ownedBuffer
    Asn1BerNode *m_currentNode = nullptr; // not owned
    // The buffer device the byte-array constructor creates over the caller's array; owned,
    // deleted (and so closed) with the serializer. Null when the caller gave a device.
    QBuffer *m_ownedBuffer = nullptr;
};

#endif // ASN1BERSERIALIZER_P_H
