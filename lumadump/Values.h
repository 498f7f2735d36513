// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_VALUES_H
#define LUMADUMP_VALUES_H

#include "Unicode.h"
#include "UniversalTags.h"

#include <QtGlobal>

#include <cstring>

class Output;

// How the contents of elements are shown: universal type names, numbers, object identifiers,
// strings and times, written straight into the output buffer without temporary strings.
namespace Values {

// What the contents of an element are decoded as (X.680 clause 8, table 1).
enum class Kind {
    Hex, // anything without a decoding of its own: shown as hexadecimal octets
    Boolean,
    Integer, // INTEGER and ENUMERATED
    Null,
    ObjectIdentifier,
    RelativeOid,
    BitString,
    OctetString,
    Utf8, // UTF8String
    Ascii, // the 7-bit string types: PrintableString, IA5String, VisibleString, ...
    Latin1, // TeletexString (T61String) and VideotexString, shown as Latin-1
    Bmp, // BMPString, UTF-16BE
    Universal, // UniversalString, UTF-32BE
    Time, // UTCTime and GeneralizedTime: Ascii text, with an ISO 8601 form in the listing
};

// The kind for an element; constructed and non-universal elements are Hex (they have no
// contents of their own, or contents this program cannot know the type of).
Kind kindOf(quint8 tagClass, bool constructed, quint32 tag);
// Decoded as text in chunks: the string and time kinds.
inline bool isString(Kind kind)
{
    return kind >= Kind::Utf8;
}

// The names of the universal types ("SEQUENCE", "UTF8String", ...) by tag number, each padded
// with zeros to NameRoom octets so that one is copied in a fixed-size store; size 0 for the
// numbers without a type.
struct UniversalNames
{
    static constexpr quint32 Count = UniversalTag::Count;
    static constexpr int NameRoom = 24;
    char text[Count][NameRoom];
    quint8 size[Count];
};
extern const UniversalNames universalNames;

// Writes the name at to, storing NameRoom octets there, and returns its end; null (nothing
// written) for a number without a type.
inline char *writeUniversalName(char *to, quint32 tag)
{
    if (tag >= UniversalNames::Count || !universalNames.size[tag])
        return nullptr;
    std::memcpy(to, universalNames.text[tag], UniversalNames::NameRoom);
    return to + universalNames.size[tag];
}
// The name, or "[0]", "[APPLICATION 5]", "[PRIVATE 3]", "[UNIVERSAL 99]"; at most 32 octets
// stored.
char *writeTagName(char *to, quint8 tagClass, quint32 tag);
// The JSON class name: "universal", "application", "context" or "private".
const char *className(quint8 tagClass);

// Text escaping: the listing shows control and invalid octets as \n, \xNN, \u0085 ...;
// JSON escapes as JSON wants and shows invalid octets as U+FFFD. In both, the characters
// that can fool a reader (the bidirectional controls and the zero-width characters) are
// escaped as \u202e, \ufeff ...
enum class Style { Listing, Json };

// Writes text in one of the string kinds from contents handed over in chunks, so that a
// string of any size never has to be in memory at once; a character split between two chunks
// comes out whole.
class StringWriter
{
public:
    StringWriter(Kind kind, Style style) : m_kind(kind), m_style(style) {}
    void write(Output &out, const char *data, qsizetype size);
    // The contents ended: a character still incomplete is shown as invalid octets.
    void finish(Output &out);
    // The contents are shown only up to here: a character still incomplete is left out, for
    // the rest of it lies beyond the cut.
    void cut()
    {
        m_utf8.reset();
        m_utf16.reset();
        m_have = 0;
    }

private:
    void codePoint(Output &out, quint32 cp);
    void invalid(Output &out, const quint8 *octets, int count);

    Kind m_kind;
    Style m_style;
    Unicode::Utf8Decoder m_utf8;
    Unicode::Utf16Decoder m_utf16;
    quint8 m_octets[4] = {}; // BMPString and UniversalString: the octets of the unit so far
    int m_have = 0;
};

// INTEGER or ENUMERATED contents. Listing: decimal up to 64 bits, else the sign and the
// magnitude in hexadecimal without leading zero octets: "0x" for a positive number, "-0x"
// for a negative one (02 09 FF00..00 is -0x010000000000000000), at most limit octets of the
// magnitude, then "...". Json: decimal for up to MaxDecimalOctets octets, else the same
// signed hexadecimal. True when the octets were cut at limit.
bool writeInteger(Output &out, const char *data, qsizetype size, Style style, qsizetype limit);
// Numbers longer than this are shown in hexadecimal in JSON too: converting to decimal takes
// time quadratic in the length (1 KiB holds an 8192-bit RSA modulus).
const qsizetype MaxDecimalOctets = 1024;

// Dotted OBJECT IDENTIFIER (or RELATIVE-OID) text, arcs of any size. False when the contents
// are not a well-formed identifier, or too long to be one (then nothing is written).
bool writeObjectIdentifier(Output &out, const char *data, qsizetype size, bool relative);
// The name of the identifier with these contents, or null; its strlen() in *nameSize. The
// names are built in (ObjectNames.h): OpenSSL's long names, then dumpasn1's.
const char *objectName(const char *data, qsizetype size, int *nameSize);

// " (2025-01-01 12:00:00 UTC)" for the usual UTCTime and GeneralizedTime forms (X.690 11.7,
// 11.8 and their ...Z-less relatives); nothing for others.
void writeIsoTime(Output &out, const char *data, qsizetype size, bool generalized);

// Whether the eight octets at p are ASCII digits, all at once: each has the high nibble 3,
// and adding 6 to each leaves it 3 (a low nibble above 9 carries into it). Once every high
// nibble is 3 no addition carries from one octet into the next.
inline bool eightDigits(const void *p)
{
    quint64 x;
    std::memcpy(&x, p, 8);
    const quint64 high = Q_UINT64_C(0xF0F0F0F0F0F0F0F0);
    const quint64 threes = Q_UINT64_C(0x3030303030303030);
    return (x & high) == threes && ((x + Q_UINT64_C(0x0606060606060606)) & high) == threes;
}

} // namespace Values

#endif // LUMADUMP_VALUES_H
