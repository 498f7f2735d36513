// SPDX-License-Identifier: MIT
#ifndef ASN1BERSERIALIZER_H
#define ASN1BERSERIALIZER_H

#include "lumacodec_export.h"

#include <QtGlobal>

class Asn1BerNode;
class Asn1BerSerializerPrivate;
class QByteArray;
class QIODevice;

// Writes elements as BER octets (ITU-T X.690 clause 8) to a device.
//
// Identifier and length octets take their shortest forms; a definite length is the element's
// len(); an indefinite-length constructed element is closed by the end-of-contents octets
// 00 00; a primitive element whose definite-length flag is clear is written as its
// identifier, 0x80 and its value. A constructed element's contents are its children alone
// (a value it may hold is not written); a primitive element's children, if raw link setters
// gave it any, are not written either. A tree decoded from DER (or any input in these
// shortest forms) comes back octet for octet. The tree is only read.
//
// Each call takes time linear in the number of elements written, for any depth and any
// number of siblings, and uses no recursion. Output is gathered and handed to the device in
// large writes. A device may take fewer octets than a write offers (QIODevice::write()
// returns how many it took); the rest is offered again until the device has taken all, so
// when a call returns, the device holds all of its octets and stands right after them.
// The device is never flushed, seeked or closed.
//
// Write failures: a write the device takes nothing of (it returns -1, or 0) ends the call's
// output there; nothing after it is written, so the device holds a prefix of the encoding.
// The calls return nothing; a caller sees a failure through the device: a random-access
// device's pos() stands right after the last octet it took, short of where a complete write
// leaves it, and errorString() holds what the device reported (a sequential device has no
// position of its own, so only the device knows how much it took). A later call writes
// afresh from wherever the device then stands.
//
// The device must be open for writing (checked by a debug assertion); one that is not gets
// nothing. A null device gets nothing either.
class LUMACODEC_EXPORT Asn1BerSerializer
{
public:
    // Writes to device, which the caller has opened for writing, at its current position.
    // The device is neither closed nor deleted.
    Asn1BerSerializer(Asn1BerNode *current, QIODevice *device);
    // Writes into *array from its first octet on: what is written replaces the octets there
    // and grows the array as needed; octets after the last one written keep their values.
    // The array must outlive the serializer; the buffer device the serializer makes over it
    // is deleted with the serializer.
    Asn1BerSerializer(Asn1BerNode *current, QByteArray *array);
    virtual ~Asn1BerSerializer();

    // The current element with its subtree; nothing of its siblings.
    void serializeCurrentOnly();
    // The current element, then each of its following siblings, each with its subtree.
    void serializeFromCurrent();
    // Every top-level element of the tree the current element belongs to, from first() on.
    // With a null current element, each of the three writes nothing.
    void serializeAllTree();

private:
    Q_DISABLE_COPY(Asn1BerSerializer)
    Asn1BerSerializerPrivate *const d;
};

#endif // ASN1BERSERIALIZER_H
