// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_UNIVERSALTAGS_H
#define LUMADUMP_UNIVERSALTAGS_H

#include <QtGlobal>

// The tag numbers of the universal class (X.680 8.6, table 1), named once for every part of
// lumadump. 15 is not assigned; 37 and above are reserved for later editions.
namespace UniversalTag {

enum : quint32 {
    EndOfContents = 0, // X.690 8.1.5: not a type; the octets 00 00 that end an indefinite length
    Boolean = 1,
    Integer = 2,
    BitString = 3,
    OctetString = 4,
    Null = 5,
    ObjectIdentifier = 6,
    ObjectDescriptor = 7,
    External = 8, // EXTERNAL and INSTANCE OF
    Real = 9,
    Enumerated = 10,
    EmbeddedPdv = 11,
    Utf8String = 12,
    RelativeOid = 13,
    Time = 14,
    // 15 is reserved
    Sequence = 16, // SEQUENCE and SEQUENCE OF
    Set = 17, // SET and SET OF
    NumericString = 18,
    PrintableString = 19,
    TeletexString = 20, // T61String
    VideotexString = 21,
    Ia5String = 22,
    UtcTime = 23,
    GeneralizedTime = 24,
    GraphicString = 25,
    VisibleString = 26, // ISO646String
    GeneralString = 27,
    UniversalString = 28,
    CharacterString = 29,
    BmpString = 30,
    Date = 31,
    TimeOfDay = 32,
    DateTime = 33,
    Duration = 34,
    OidIri = 35,
    RelativeOidIri = 36,
    Count = 37, // the numbers below this one have a name
};

// The types whose encoding is a string of octets, which BER may split into a constructed
// encoding and DER may not (X.690 8.6, 8.7, 8.23 and 10.2): BIT STRING, OCTET STRING and the
// restricted character string types, with ObjectDescriptor, UTCTime and GeneralizedTime,
// which are encoded as character strings too (X.680 48.3, 46.3, 47.3).
constexpr bool isStringType(quint32 tag)
{
    switch (tag) {
    case BitString: case OctetString: case ObjectDescriptor: case Utf8String:
    case NumericString: case PrintableString: case TeletexString: case VideotexString:
    case Ia5String: case UtcTime: case GeneralizedTime: case GraphicString: case VisibleString:
    case GeneralString: case UniversalString: case BmpString:
        return true;
    default:
        return false;
    }
}

} // namespace UniversalTag

#endif // LUMADUMP_UNIVERSALTAGS_H
