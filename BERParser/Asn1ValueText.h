// SPDX-License-Identifier: MIT
#ifndef ASN1VALUETEXT_H
#define ASN1VALUETEXT_H

#include "Asn1TextBuffer.h"
#include "Asn1Unicode.h"
#include "lumacodec_export.h"

#include <QtGlobal>

#include <cstring>

// The tag numbers of the universal class (X.680 8.6, table 1). 15 is not assigned; 37 and
// above are reserved for later editions.
namespace Asn1UniversalTag {

// The numbers, by the type they stand for.
enum : quint32 {
    EndOfContents = 0, // X.690 8.1.5: not a type; the octets 00 00 that end an indefinite length
    Boolean = 1, // BOOLEAN
    Integer = 2, // INTEGER
    BitString = 3, // BIT STRING
    OctetString = 4, // OCTET STRING
    Null = 5, // NULL
    ObjectIdentifier = 6, // OBJECT IDENTIFIER
    ObjectDescriptor = 7, // ObjectDescriptor
    External = 8, // EXTERNAL and INSTANCE OF
    Real = 9, // REAL
    Enumerated = 10, // ENUMERATED
    EmbeddedPdv = 11, // EMBEDDED PDV
    Utf8String = 12, // UTF8String
    RelativeOid = 13, // RELATIVE-OID
    Time = 14, // TIME
    Sequence = 16, // SEQUENCE and SEQUENCE OF
    Set = 17, // SET and SET OF
    NumericString = 18, // NumericString
    PrintableString = 19, // PrintableString
    TeletexString = 20, // TeletexString (T61String)
    VideotexString = 21, // VideotexString
    Ia5String = 22, // IA5String
    UtcTime = 23, // UTCTime
    GeneralizedTime = 24, // GeneralizedTime
    GraphicString = 25, // GraphicString
    VisibleString = 26, // VisibleString (ISO646String)
    GeneralString = 27, // GeneralString
    UniversalString = 28, // UniversalString
    CharacterString = 29, // CHARACTER STRING
    BmpString = 30, // BMPString
    Date = 31, // DATE
    TimeOfDay = 32, // TIME-OF-DAY
    DateTime = 33, // DATE-TIME
    Duration = 34, // DURATION
    OidIri = 35, // OID-IRI
    RelativeOidIri = 36, // RELATIVE-OID-IRI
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

} // namespace Asn1UniversalTag

// The names of OBJECT IDENTIFIERs, as a program knows them: the value text asks through this
// interface, so that each program brings the table it wants (or none).
class LUMACODEC_EXPORT Asn1OidNames
{
public:
    virtual ~Asn1OidNames();
    // The name of the identifier whose contents octets (X.690 8.19) are the size octets at
    // contents, in UTF-8 with its size in *nameSize; null when it has none. The name stays
    // valid as long as this object.
    virtual const char *name(const char *contents, qsizetype size, int *nameSize) const = 0;
};

// The text of BER values, written into an Asn1TextBuffer without temporary strings: the
// names of universal types and tags, INTEGER and ENUMERATED of any size, OBJECT IDENTIFIER and
// RELATIVE-OID in dotted form, character strings in two escape styles, times in an ISO 8601
// form. Every function takes contents octets as they are; none fails on any input.
namespace Asn1ValueText {

// What the contents of an element are decoded as (X.680 clause 8, table 1).
enum class Kind {
    Hex, // anything without a decoding of its own: shown as hexadecimal octets
    Boolean, // BOOLEAN
    Integer, // INTEGER and ENUMERATED
    Null, // NULL
    ObjectIdentifier, // OBJECT IDENTIFIER
    RelativeOid, // RELATIVE-OID
    BitString, // BIT STRING
    OctetString, // OCTET STRING
    Utf8, // UTF8String
    Ascii, // the 7-bit string types: PrintableString, IA5String, VisibleString, ...
    Latin1, // TeletexString (T61String) and VideotexString, shown as Latin-1
    Bmp, // BMPString, UTF-16BE
    Universal, // UniversalString, UTF-32BE
    Time, // UTCTime and GeneralizedTime: Ascii text, with an ISO 8601 form in the listing
};

// The kind for an element; constructed and non-universal elements are Hex (they have no
// contents of their own, or contents whose type only a schema knows). tagClass is the class
// bits of the identifier octet (0x00, 0x40, 0x80 or 0xC0). Inline: it is asked for every
// element.
inline Kind kindOf(quint8 tagClass, bool constructed, quint32 tag)
{
    if (tagClass != 0 || constructed)
        return Kind::Hex;
    using namespace Asn1UniversalTag;
    switch (tag) {
    case Boolean: return Kind::Boolean;
    case Integer:
    case Enumerated: return Kind::Integer;
    case BitString: return Kind::BitString;
    case OctetString: return Kind::OctetString;
    case Null: return Kind::Null;
    case ObjectIdentifier: return Kind::ObjectIdentifier;
    case RelativeOid: return Kind::RelativeOid;
    case Utf8String: return Kind::Utf8;
    case ObjectDescriptor:
    case NumericString:
    case PrintableString:
    case Ia5String:
    case GraphicString:
    case VisibleString:
    case GeneralString: return Kind::Ascii;
    case TeletexString:
    case VideotexString: return Kind::Latin1;
    case UtcTime:
    case GeneralizedTime: return Kind::Time;
    case UniversalString: return Kind::Universal;
    case BmpString: return Kind::Bmp;
    default: return Kind::Hex;
    }
}
// Whether the kind is decoded as text in chunks: the string and time kinds.
inline bool isString(Kind kind)
{
    return kind >= Kind::Utf8;
}

// The names of the universal types ("SEQUENCE", "UTF8String", ...) by tag number, each padded
// with zeros to NameRoom octets so that one is copied in a fixed-size store; size 0 for the
// numbers without a type.
struct UniversalNames
{
    static constexpr quint32 Count = Asn1UniversalTag::Count; // the numbers with a name
    static constexpr int NameRoom = 24; // the octets each name is padded to
    char text[Count][NameRoom]; // the names, padded with zeros
    quint8 size[Count]; // their sizes, 0 where a number has no name
};

// Builds the padded names at compile time.
constexpr UniversalNames makeUniversalNames()
{
    constexpr const char *names[] = {
        "EOC", "BOOLEAN", "INTEGER", "BIT STRING", "OCTET STRING", "NULL", "OBJECT IDENTIFIER",
        "ObjectDescriptor", "EXTERNAL", "REAL", "ENUMERATED", "EMBEDDED PDV", "UTF8String",
        "RELATIVE-OID", "TIME", "", "SEQUENCE", "SET", "NumericString", "PrintableString",
        "T61String", "VideotexString", "IA5String", "UTCTime", "GeneralizedTime", "GraphicString",
        "VisibleString", "GeneralString", "UniversalString", "CHARACTER STRING", "BMPString",
        "DATE", "TIME-OF-DAY", "DATE-TIME", "DURATION", "OID-IRI", "RELATIVE-OID-IRI",
    };
    static_assert(sizeof names / sizeof names[0] == UniversalNames::Count, "one name a number");
    UniversalNames padded {};
    for (quint32 tag = 0; tag < UniversalNames::Count; ++tag) {
        int size = 0;
        for (; names[tag][size]; ++size)
            padded.text[tag][size] = names[tag][size];
        padded.size[tag] = quint8(size);
    }
    return padded;
}
// The names, as constant data in every program that uses them: no code runs to build them.
inline constexpr UniversalNames universalNames = makeUniversalNames();

// Writes the name of universal type tag at to, storing NameRoom octets there, and returns
// its end; null (nothing written) for a number without a type.
inline char *writeUniversalName(char *to, quint32 tag)
{
    if (tag >= UniversalNames::Count || !universalNames.size[tag])
        return nullptr;
    std::memcpy(to, universalNames.text[tag], UniversalNames::NameRoom);
    return to + universalNames.size[tag];
}
// Writes the tag's name: the universal type's, or "[0]", "[APPLICATION 5]", "[PRIVATE 3]",
// "[UNIVERSAL 99]"; stores at most 32 octets at to and returns the end of the name.
LUMACODEC_EXPORT char *writeTagName(char *to, quint8 tagClass, quint32 tag);
// The JSON name of the class: "universal", "application", "context" or "private".
LUMACODEC_EXPORT const char *className(quint8 tagClass);

// How text is escaped. Listing shows control and invalid octets as `\n`, `\xNN`, `\u0085`
// ...; Json escapes as JSON wants and shows invalid octets as U+FFFD. In both, '"' and the
// backslash are escaped with a backslash, and the characters that can fool a reader (the
// bidirectional controls and the zero-width characters) as `\u202e`, `\ufeff` ...
enum class Style {
    Listing, // for a reader: invalid octets as `\xNN`
    Json, // for a JSON string: invalid characters as U+FFFD
};

// Writes text of one of the string kinds from contents handed over in chunks, so that a
// string of any size never has to be in memory at once; a character split between two chunks
// comes out whole. The kinds that are not strings are taken as Ascii.
class LUMACODEC_EXPORT StringWriter
{
public:
    // A writer for contents of kind, escaped in style.
    StringWriter(Kind kind, Style style) : m_kind(kind), m_style(style) {}
    // Writes the text of the next size octets of the contents.
    void write(Asn1TextBuffer &out, const char *data, qsizetype size);
    // The contents ended: a character still incomplete is shown as invalid octets.
    void finish(Asn1TextBuffer &out);
    // The contents are shown only up to here: a character still incomplete is left out, for
    // the rest of it lies beyond the cut.
    void cut()
    {
        m_utf8.reset();
        m_utf16.reset();
        m_have = 0;
    }

private:
    void codePoint(Asn1TextBuffer &out, quint32 cp);
    void invalid(Asn1TextBuffer &out, const quint8 *octets, int count);

    Kind m_kind;
    Style m_style;
    Asn1Unicode::Utf8Decoder m_utf8;
    Asn1Unicode::Utf16Decoder m_utf16;
    quint8 m_octets[4] = {}; // BMPString and UniversalString: the octets of the unit so far
    int m_have = 0;
};

// Writes INTEGER or ENUMERATED contents. Listing: decimal up to 64 bits, else the sign and
// the magnitude in hexadecimal without leading zero octets: "0x" for a positive number,
// "-0x" for a negative one (02 09 FF00..00 is -0x010000000000000000), at most limit octets
// of the magnitude (any number of them for a negative limit), then "...". Json: decimal for
// up to MaxDecimalOctets octets, else the same signed hexadecimal. Returns true when the
// octets were cut at limit.
LUMACODEC_EXPORT bool writeInteger(Asn1TextBuffer &out, const char *data, qsizetype size,
                                   Style style, qsizetype limit);
// Numbers longer than this are shown in hexadecimal in JSON too: converting to decimal takes
// time quadratic in the length (1 KiB holds an 8192-bit RSA modulus).
constexpr qsizetype MaxDecimalOctets = 1024;

// Writes OBJECT IDENTIFIER (or, when relative, RELATIVE-OID) contents as dotted text, arcs of
// any size. Returns false when the contents are not a well-formed identifier, or too long to
// be one (arcs of more than 256 groups of seven bits); then nothing is written.
LUMACODEC_EXPORT bool writeObjectIdentifier(Asn1TextBuffer &out, const char *data, qsizetype size,
                                            bool relative);
// The same, followed by " (NAME)" when names has a name for the identifier (a RELATIVE-OID
// has none), as a listing shows it.
LUMACODEC_EXPORT bool writeObjectIdentifier(Asn1TextBuffer &out, const char *data, qsizetype size,
                                            bool relative, const Asn1OidNames &names);

// Writes " (2025-01-01 12:00:00 UTC)" for UTCTime or (when generalized) GeneralizedTime
// contents in the usual forms (X.690 11.7, 11.8 and their relatives without Z: a local time
// ends " local)", an offset " +01:00)"); nothing for others. The fields are not checked
// against the calendar.
LUMACODEC_EXPORT void writeIsoTime(Asn1TextBuffer &out, const char *data, qsizetype size,
                                   bool generalized);
// The year of a UTCTime's two digits, as X.509 reads it (RFC 5280 4.1.2.5.1: 50 to 99 are
// 19xx, 00 to 49 are 20xx): 1950 to 2049.
constexpr int utcTimeYear(int twoDigitYear)
{
    return twoDigitYear >= 50 ? 1900 + twoDigitYear : 2000 + twoDigitYear;
}

} // namespace Asn1ValueText

#endif // ASN1VALUETEXT_H
