// SPDX-License-Identifier: MIT
#ifndef ASN1UTF8_P_H
#define ASN1UTF8_P_H

#include <QtGlobal>

namespace Asn1Utf8 {

// One UTF-8 sequence at p (n octets there, n > 0), as RFC 3629 allows it: no overlong form,
// no surrogate, nothing beyond U+10FFFF. Returns its length with the code point in *code, 0
// when the n octets are a valid start that needs more, -1 when p does not start a valid
// sequence.
inline int decode(const unsigned char *p, qint64 n, quint32 *code)
{
    const unsigned char c = p[0];
    if (c < 0x80) {
        *code = c;
        return 1;
    }
    int length;
    quint32 u;
    quint32 least;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2, u = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3, u = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4, u = c & 0x07, least = 0x10000;
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (i >= n)
            return 0;
        if ((p[i] & 0xC0) != 0x80)
            return -1;
        u = u << 6 | (p[i] & 0x3F);
        // Overlong forms, surrogates and code points beyond U+10FFFF show by the second
        // octet already; a prefix that cannot become valid is invalid now.
        if (i == 1 && length > 2) {
            const quint32 top = u << (6 * (length - 2));
            if (top + ((1u << (6 * (length - 2))) - 1) < least || (top >= 0xD800 && top <= 0xDFFF)
                || top > 0x10FFFF)
                return -1;
        }
    }
    if (u < least || (u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF)
        return -1;
    *code = u;
    return length;
}

} // namespace Asn1Utf8

#endif
