// SPDX-License-Identifier: MIT
//
// The BER octet rules (ITU-T X.690, clause 8), written once for the reader, the writer and
// the element's size computation. Nothing here gives a tag number a meaning: an element is
// a class, a constructed flag, a tag number, a length form and contents.

#ifndef ASN1BERFORMAT_P_H
#define ASN1BERFORMAT_P_H

#include <QtGlobal>

namespace Asn1BerFormat {

// First identifier octet (X.690 8.1.2.2): class in bits 8-7, constructed in bit 6, and the
// tag number (or the high-tag-number marker) in bits 5-1.
constexpr quint8 ClassMask = 0xC0;
constexpr quint8 ConstructedBit = 0x20;
constexpr quint8 TagNumberMask = 0x1F;
constexpr quint8 HighTagNumberMarker = 0x1F;
// Subsequent identifier octets (8.1.2.4.2): bit 8 set on all but the last, 7 bits of tag each.
constexpr quint8 MoreTagOctetsBit = 0x80;
constexpr quint8 TagGroupMask = 0x7F;
// Length octets (8.1.3): 0x80 alone is the indefinite form; otherwise bit 8 chooses the long
// form, whose low seven bits count the octets that follow.
constexpr quint8 IndefiniteLength = 0x80;
constexpr quint8 LongLengthBit = 0x80;
constexpr quint8 LongLengthCountMask = 0x7F;
// The length value the reader gives an element in the indefinite form.
constexpr quint32 IndefiniteLengthValue = 0xFFFFFFFFu;

// Longest identifier and length octet sequences the writer produces for 32-bit values.
constexpr int MaxIdentifierSize = 6;
constexpr int MaxLengthSize = 5;

// Number of identifier octets the writer uses for a tag number: one for 0 to 30, else one
// plus the base-128 groups (8.1.2.4).
constexpr quint32 identifierSize(quint32 tag)
{
    if (tag < HighTagNumberMarker)
        return 1;
    quint32 groups = 1;
    while (tag >>= 7)
        ++groups;
    return 1 + groups;
}

// Number of length octets the writer uses: one for the indefinite form and for lengths below
// 128 (short form, 8.1.3.4), else one plus the octets of the length (long form, 8.1.3.5).
constexpr quint32 lengthSize(bool definite, quint32 length)
{
    if (!definite || length < 0x80)
        return 1;
    quint32 octets = 1;
    while (length >>= 8)
        ++octets;
    return 1 + octets;
}

// Octets of a whole encoding: identifier, length, contents and, for an indefinite-length
// constructed element, the two end-of-contents octets (8.1.5). Unsigned 32-bit arithmetic.
constexpr quint32 encodedSize(quint32 tag, bool constructed, bool definite, quint32 contents)
{
    return identifierSize(tag) + lengthSize(definite, contents) + contents
        + ((constructed && !definite) ? 2u : 0u);
}

// Fills out[] with the identifier octets, shortest form; returns their number.
inline int encodeIdentifier(char *out, quint8 tagClass, bool constructed, quint32 tag)
{
    const quint8 first = quint8(tagClass | (constructed ? ConstructedBit : 0));
    if (tag < HighTagNumberMarker) {
        out[0] = char(first | quint8(tag));
        return 1;
    }
    out[0] = char(first | HighTagNumberMarker);
    const int size = int(identifierSize(tag));
    quint8 more = 0;
    for (int i = size - 1; i >= 1; --i) {
        out[i] = char(quint8(tag & TagGroupMask) | more);
        more = MoreTagOctetsBit;
        tag >>= 7;
    }
    return size;
}

// Fills out[] with the length octets, shortest form; returns their number.
inline int encodeLength(char *out, bool definite, quint32 length)
{
    if (!definite) {
        out[0] = char(IndefiniteLength);
        return 1;
    }
    if (length < 0x80) {
        out[0] = char(length);
        return 1;
    }
    const int size = int(lengthSize(true, length));
    for (int i = size - 1; i >= 1; --i) {
        out[i] = char(length & 0xFF);
        length >>= 8;
    }
    out[0] = char(LongLengthBit | quint8(size - 1));
    return size;
}

// One element's identifier and length octets as read.
struct Header
{
    // What the long forms tell, as bits of forms. Set only on the long paths, so that short
    // forms cost nothing; bits of one byte, so that a header has one byte of them to clear
    // and its reader one operation to take them all (four separate flags cost the reader's
    // run loop more instructions: bench/README.md).
    enum Form : quint8 {
        // More octets than needed (X.690 8.1.2.4, 10.1): a tag number below 31 (and not
        // wrapped) in the high-tag-number form or with a leading 0x80 group; a long-form
        // length below 128 or with a leading zero octet.
        LongTagForm = 0x01,
        LongLengthForm = 0x02,
        // The value needed more than 32 bits, and tag or length holds only its low 32 bits:
        // a nonzero bit of the tag number above those, a nonzero length octet before the
        // last four (leading zero groups and octets do not count).
        TagWrapped = 0x10,
        LengthWrapped = 0x20,
    };

    quint8 tagClass = 0;
    bool constructed = false;
    quint8 forms = 0;
    bool definite = false;
    quint32 tag = 0;
    quint32 length = 0;

    bool longTagForm() const { return forms & LongTagForm; }
    bool longLengthForm() const { return forms & LongLengthForm; }
    bool tagWrapped() const { return forms & TagWrapped; }
    bool lengthWrapped() const { return forms & LengthWrapped; }
};

// How far readHeader() got; each value says which fields of the Header are valid.
enum class HeaderRead {
    NoIdentifier, // the first identifier octet was missing: nothing is valid
    PartialIdentifier, // a subsequent identifier octet was missing: class and constructed
    PartialLength, // a length octet was missing: class, constructed and tag
    Complete // everything
};

// Reads identifier and length octets through src.getChar(char *), one octet at a time.
// The reader is lenient where X.690 is strict: any number of subsequent tag octets and of
// long-form length octets, leading zero groups and octets, and the high-tag-number form for
// small numbers are accepted; values wrap at 32 bits, keeping their low bits (tagWrapped and
// lengthWrapped tell when that dropped a nonzero bit).
// This one is always inlined, for a caller's run loop over octets in memory, where it is
// most of the work: left to itself, the compiler may keep it out of line for its size,
// which the long paths make large. readHeader() below leaves that to the compiler.
template<typename Source>
Q_ALWAYS_INLINE HeaderRead readHeaderInline(Source &src, Header &h)
{
    char c;
    if (!src.getChar(&c))
        return HeaderRead::NoIdentifier;
    const quint8 first = quint8(c);
    h.tagClass = first & ClassMask;
    h.constructed = (first & ConstructedBit) != 0;
    quint32 tag = first & TagNumberMask;
    if (tag == HighTagNumberMarker) {
        tag = 0;
        quint32 dropped = 0; // the bits the shifts pushed out of tag
        quint8 octet;
        bool firstGroup = true;
        do {
            if (!src.getChar(&c))
                return HeaderRead::PartialIdentifier;
            octet = quint8(c);
            if (firstGroup && octet == MoreTagOctetsBit)
                h.forms |= Header::LongTagForm;
            firstGroup = false;
            dropped |= tag >> 25;
            tag = (tag << 7) | (octet & TagGroupMask);
        } while (octet & MoreTagOctetsBit);
        // A number that wrapped needed the high-tag-number form, whatever its low bits.
        if (dropped)
            h.forms |= Header::TagWrapped;
        else if (tag < HighTagNumberMarker)
            h.forms |= Header::LongTagForm;
    }
    h.tag = tag;

    if (!src.getChar(&c))
        return HeaderRead::PartialLength;
    const quint8 lengthOctet = quint8(c);
    if (lengthOctet == IndefiniteLength) {
        h.definite = false;
        h.length = IndefiniteLengthValue;
        return HeaderRead::Complete;
    }
    quint32 length = lengthOctet;
    if (lengthOctet & LongLengthBit) {
        length = 0;
        quint32 dropped = 0; // the octets the shifts pushed out of length
        const int count = lengthOctet & LongLengthCountMask;
        for (int k = count; k > 0; --k) {
            if (!src.getChar(&c))
                return HeaderRead::PartialLength;
            if (k == count && c == 0)
                h.forms |= Header::LongLengthForm;
            dropped |= length >> 24;
            length = (length << 8) | quint8(c);
        }
        if (length < 0x80 && count <= 4)
            h.forms |= Header::LongLengthForm;
        if (dropped)
            h.forms |= Header::LengthWrapped;
    }
    h.definite = true;
    h.length = length;
    return HeaderRead::Complete;
}

// The same, inlined where the compiler chooses (the tree parser, the reader's slow path).
template<typename Source>
inline HeaderRead readHeader(Source &src, Header &h)
{
    return readHeaderInline(src, h);
}

// The texts of the four failures, as the tree parser sets them on an element and the
// streaming reader reports them with an Error token.
inline constexpr char ErrorTag[] = "Unexpected EOF parsing TAG";
inline constexpr char ErrorLength[] = "Unexpected EOF parsing LENGTH";
inline constexpr char ErrorValue[] = "Unexpected EOF parsing VALUE";
inline constexpr char ErrorNoEndOfContents[] =
    "No end-of-contents octet inside unknown length node, found EOF instead";

// End-of-contents (8.1.5), as the reader recognises it inside an indefinite-length element:
// class universal, tag number 0 and a definite length of 0, whatever the constructed bit and
// whichever form the tag number and length were written in.
constexpr bool isEndOfContents(const Header &h)
{
    return h.tagClass == 0 && h.tag == 0 && h.definite && h.length == 0;
}

} // namespace Asn1BerFormat

#endif // ASN1BERFORMAT_P_H
