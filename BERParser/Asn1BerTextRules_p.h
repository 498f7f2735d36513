// SPDX-License-Identifier: MIT
#ifndef ASN1BERTEXTRULES_P_H
#define ASN1BERTEXTRULES_P_H

#include "Asn1BerTextDecoder.h"

#include <QtGlobal>

// The octets of the text formats, for detection and for the decoding machine alike: which
// octets are hex digits, Base64 sextets and whitespace, the byte order marks and the PEM lines.
namespace Asn1BerText {

// Classes of source octets besides the digit values 0..63 the tables give.
enum : quint8 {
    Blank = 64, // skipped
    LineFeed = 65, // skipped, but ends a PEM line
    Pad = 66, // Base64 '='
    Bad = 67,
};

struct Table
{
    quint8 v[256];
};

constexpr bool isBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f';
}

constexpr Table makeHexTable()
{
    Table t {};
    for (int c = 0; c < 256; ++c) {
        if (c >= '0' && c <= '9')
            t.v[c] = quint8(c - '0');
        else if (c >= 'a' && c <= 'f')
            t.v[c] = quint8(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            t.v[c] = quint8(c - 'A' + 10);
        else if (isBlank(c) || c == '\n' || c == ':')
            t.v[c] = Blank;
        else
            t.v[c] = Bad;
    }
    return t;
}

// RFC 4648 section 4, the standard alphabet, and section 5, the URL and file name safe one.
constexpr Table makeBase64Table()
{
    Table t {};
    for (int c = 0; c < 256; ++c) {
        if (c >= 'A' && c <= 'Z')
            t.v[c] = quint8(c - 'A');
        else if (c >= 'a' && c <= 'z')
            t.v[c] = quint8(c - 'a' + 26);
        else if (c >= '0' && c <= '9')
            t.v[c] = quint8(c - '0' + 52);
        else if (c == '+' || c == '-') // '-' and '_' of the URL alphabet, section 5
            t.v[c] = 62;
        else if (c == '/' || c == '_')
            t.v[c] = 63;
        else if (isBlank(c))
            t.v[c] = Blank;
        else if (c == '\n')
            t.v[c] = LineFeed;
        else if (c == '=')
            t.v[c] = Pad;
        else
            t.v[c] = Bad;
    }
    return t;
}

inline constexpr Table HexTable = makeHexTable();
inline constexpr Table Base64Table = makeBase64Table();

inline quint8 hexValue(char c)
{
    return HexTable.v[uchar(c)];
}

inline quint8 base64Value(char c)
{
    return Base64Table.v[uchar(c)];
}

// Some editors start a text with a byte order mark (U+FEFF); it is no part of the text. Each
// mark's first octet is its own, so that the first octet of a source tells which it may be.
struct Mark
{
    const char *octets;
    int size;
    Asn1BerTextDecoder::ByteOrderMark mark;
};
inline constexpr Mark Marks[] = {
    { "\xEF\xBB\xBF", 3, Asn1BerTextDecoder::Utf8Mark },
    { "\xFF\xFE", 2, Asn1BerTextDecoder::Utf16LEMark },
    { "\xFE\xFF", 2, Asn1BerTextDecoder::Utf16BEMark },
};

inline int markStartingWith(char c)
{
    for (int i = 0; i < int(sizeof(Marks) / sizeof(Marks[0])); ++i) {
        if (Marks[i].octets[0] == c)
            return i;
    }
    return -1;
}

inline constexpr char BeginPrefix[] = "-----BEGIN ";
inline constexpr char EndPrefix[] = "-----END ";
inline constexpr char Dashes[] = "-----";
inline constexpr int BeginPrefixSize = int(sizeof(BeginPrefix)) - 1;
inline constexpr int EndPrefixSize = int(sizeof(EndPrefix)) - 1;
inline constexpr int DashesSize = int(sizeof(Dashes)) - 1;

} // namespace Asn1BerText

#endif // ASN1BERTEXTRULES_P_H
