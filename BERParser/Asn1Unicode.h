// SPDX-License-Identifier: MIT
#ifndef ASN1UNICODE_H
#define ASN1UNICODE_H

#include <QtGlobal>

// The Unicode rules of the character string types, written once for every reader of them:
// UTF-8 (UTF8String), UTF-16 (BMPString) and code points (UniversalString), each decoded one
// unit at a time so that contents may come in chunks of any size. Inline: they run for every
// octet of a string.
namespace Asn1Unicode {


// What a decoder's feed() gives besides a code point (which is never negative).
enum : qint32 {
    More = -1, // the unit was taken; the character goes on
    Invalid = -2, // the unit was taken; it and the units held before it are no character
    Broken = -3, // the units held before this one are no character; feed this one again
};

// A Unicode scalar value: a code point that is no surrogate (what UTF-8, UTF-16 and
// UniversalString may hold).
constexpr bool isScalarValue(quint32 cp)
{
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// The well-formed UTF-8 sequences of RFC 3629 section 4, which leave out overlong forms,
// surrogates and everything above U+10FFFF. A sequence is rejected at its first octet that
// cannot continue it, so each maximal ill-formed part is one Invalid or Broken (as Unicode
// recommends for replacement characters).
class Utf8Decoder
{
public:
    // Takes the next octet: the code point of the character it completes, or More, Invalid
    // or Broken.
    qint32 feed(quint8 c)
    {
        if (m_need == 0) {
            m_have = 0;
            if (c < 0x80)
                return c;
            m_octets[m_have++] = c;
            m_low = 0x80;
            m_high = 0xBF;
            if (c >= 0xC2 && c <= 0xDF) {
                m_need = 1;
                m_partial = c & 0x1F;
            } else if (c >= 0xE0 && c <= 0xEF) {
                m_need = 2;
                m_partial = c & 0x0F;
                if (c == 0xE0)
                    m_low = 0xA0; // overlong
                else if (c == 0xED)
                    m_high = 0x9F; // surrogates
            } else if (c >= 0xF0 && c <= 0xF4) {
                m_need = 3;
                m_partial = c & 0x07;
                if (c == 0xF0)
                    m_low = 0x90; // overlong
                else if (c == 0xF4)
                    m_high = 0x8F; // above U+10FFFF
            } else {
                return Invalid;
            }
            return More;
        }
        if (c < m_low || c > m_high) {
            m_need = 0;
            return Broken;
        }
        m_octets[m_have++] = c;
        m_partial = (m_partial << 6) | (c & 0x3F);
        m_low = 0x80;
        m_high = 0xBF;
        return --m_need == 0 ? qint32(m_partial) : More;
    }
    // Inside a sequence: the octets so far wait for more.
    bool pending() const { return m_need != 0; }
    // The octets of the sequence so far, or of the one just found Invalid or Broken.
    const quint8 *held() const { return m_octets; }
    int heldSize() const { return m_have; }
    // Forgets the sequence so far: the next octet starts afresh.
    void reset()
    {
        m_need = 0;
        m_have = 0;
    }

private:
    quint32 m_partial = 0;
    quint8 m_octets[4] = {};
    quint8 m_have = 0;
    quint8 m_need = 0; // continuation octets still expected
    quint8 m_low = 0x80, m_high = 0xBF; // the range of the next continuation octet
};

// UTF-16 code units (BMPString, X.680 41.16: big-endian, with surrogate pairs for the
// characters beyond U+FFFF). A lone low surrogate is Invalid; a high surrogate not followed
// by a low one is Broken at the unit after it (or pending() at the end).
class Utf16Decoder
{
public:
    // Takes the next code unit: the code point of the character it completes, or More,
    // Invalid or Broken.
    qint32 feed(quint16 unit)
    {
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (m_high) {
            const quint32 high = m_high;
            m_high = 0;
            if (!low)
                return Broken;
            return qint32(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            m_high = m_lastHigh = unit;
            return More;
        }
        return low ? Invalid : qint32(unit);
    }
    // A high surrogate waits for its low one.
    bool pending() const { return m_high != 0; }
    // The high surrogate held (or just found Broken).
    quint16 held() const { return m_lastHigh; }
    // Forgets a high surrogate held: the next unit starts afresh.
    void reset() { m_high = 0; }

private:
    quint16 m_high = 0;
    quint16 m_lastHigh = 0;
};

// One UTF-8 sequence at p (n octets there, n > 0), as Utf8Decoder takes it: returns its
// length with the code point in *code, 0 when the n octets are a valid start that needs more,
// -1 when p does not start a valid sequence.
inline int decodeUtf8(const unsigned char *p, qint64 n, quint32 *code)
{
    if (p[0] < 0x80) {
        *code = p[0];
        return 1;
    }
    Utf8Decoder decoder;
    for (qint64 i = 0; i < n && i < 4; ++i) {
        const qint32 result = decoder.feed(p[i]);
        if (result >= 0) {
            *code = quint32(result);
            return int(i + 1);
        }
        if (result != More)
            return -1;
    }
    return 0;
}

} // namespace Asn1Unicode

#endif // ASN1UNICODE_H
