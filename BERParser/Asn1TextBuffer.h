// SPDX-License-Identifier: MIT
#ifndef ASN1TEXTBUFFER_H
#define ASN1TEXTBUFFER_H

#include "lumacodec_export.h"

#include <QByteArray>
#include <QtAlgorithms>
#include <QtGlobal>

#include <cstring>

// A buffer of text that values are written into (see Asn1ValueText.h), without a temporary
// string per value: writers reserve room, write with plain pointer arithmetic and commit the
// end of what they wrote. The text is formatted by hand, without locale-dependent functions,
// so that it is the same everywhere.
//
// By itself the buffer keeps all text in memory, growing as needed. A subclass that hands
// text on (to a file, a pipe, a widget) overrides makeRoom() to take the buffered text away
// when the buffer is full, so that memory stays bounded whatever is written:
//
//     class FileText : public Asn1TextBuffer {
//         void makeRoom(qsizetype size) override
//         {
//             file.write(data(), size()); clear();
//             Asn1TextBuffer::makeRoom(size);
//         }
//         ...
//     };
//
// reserve(), commit(), put() and putDecimal() are inline: a listing writes millions of values.
class LUMACODEC_EXPORT Asn1TextBuffer
{
public:
    // An empty buffer with room for capacity octets before it first grows.
    explicit Asn1TextBuffer(qsizetype capacity = 4096);
    virtual ~Asn1TextBuffer();

    // Room for at least size octets at the returned pointer (valid until the next call that
    // writes); commit() the end of what was written there.
    char *reserve(qsizetype size)
    {
        if (m_limit - m_end < size)
            makeRoom(size);
        return m_end;
    }
    // Takes the octets up to end, a pointer into the room the last reserve() gave.
    void commit(char *end) { m_end = end; }

    // Appends one octet.
    void put(char c)
    {
        if (m_end == m_limit)
            makeRoom(1);
        *m_end++ = c;
    }
    // Appends size octets at data.
    void put(const char *data, qsizetype size)
    {
        // Inline for the common piece that fits: a literal becomes a fixed-size copy.
        if (m_limit - m_end >= size) {
            std::memcpy(m_end, data, size_t(size));
            m_end += size;
        } else {
            putInPieces(data, size);
        }
    }
    // Appends a string literal, without its terminating zero.
    template<qsizetype N>
    void putLiteral(const char (&text)[N]) { put(text, N - 1); }
    // Appends value in decimal digits.
    void putDecimal(quint64 value) { commit(writeDecimal(reserve(20), value)); }
    // Appends size octets at data as upper-case hexadecimal digits, two per octet.
    void putHex(const char *data, qsizetype size);

    // The text buffered so far (not terminated by a zero octet), and its size in octets.
    const char *data() const { return m_begin; }
    qsizetype size() const { return m_end - m_begin; }
    // The octets the buffer holds before it has to make room.
    qsizetype capacity() const { return m_limit - m_begin; }
    // Drops the text after its first length octets (at most size()); clear() drops it all.
    void truncate(qsizetype length)
    {
        Q_ASSERT(length >= 0 && length <= size());
        m_end = m_begin + length;
    }
    void clear() { m_end = m_begin; }
    // A copy of the text buffered so far.
    QByteArray toByteArray() const;

    // Writers into memory that the caller has reserved; each returns the end of what it wrote.
    // The decimal digits of value: at most 20 octets.
    static char *writeDecimal(char *to, quint64 value)
    {
        if (value < 10) { // depths, header sizes, small tags and values
            *to = char('0' + value);
            return to + 1;
        }
        char *const end = to + decimalDigits(value);
        writeDigitsBefore(end, value);
        return end;
    }
    // Two hexadecimal digits per octet of data: 2 * size octets.
    static char *writeHex(char *to, const char *data, qsizetype size);

    // The number of decimal digits of value (1 for 0).
    static int decimalDigits(quint64 value)
    {
        if (value <= 0xFFFFFFFFu) { // offsets, lengths, tags: no division
            static constexpr quint32 powers[] = {1,      10,      100,      1000,      10000,
                                                 100000, 1000000, 10000000, 100000000, 1000000000};
            // From the bit count, 1233 / 4096 being just above log10(2): the digit count or
            // one less, which the power of ten settles. 0 counts as 1, as one digit shows it.
            const quint32 v = quint32(value) | 1;
            const int guess = int(((32 - qCountLeadingZeroBits(v)) * 1233) >> 12);
            return guess + (v >= powers[guess]);
        }
        int digits = 10;
        for (value /= 10000000000u; value; value /= 10)
            ++digits;
        return digits;
    }
    // Writes the decimal digits of value so that they end at end (decimalDigits(value)
    // octets before it).
    static void writeDigitsBefore(char *end, quint64 value)
    {
        // Two digits at a time; in 32-bit arithmetic once the value fits, which is cheaper
        // than 64-bit division by a constant.
        while (value > 0xFFFFFFFFu) {
            const unsigned pair = unsigned(value % 100) * 2;
            value /= 100;
            *--end = digitPairs[pair + 1];
            *--end = digitPairs[pair];
        }
        quint32 small = quint32(value);
        while (small >= 100) {
            const unsigned pair = (small % 100) * 2;
            small /= 100;
            *--end = digitPairs[pair + 1];
            *--end = digitPairs[pair];
        }
        if (small >= 10) {
            *--end = digitPairs[std::size_t(small) * 2 + 1];
            *--end = digitPairs[std::size_t(small) * 2];
        } else {
            *--end = char('0' + small);
        }
    }
    // The two digits of each number from 00 to 99, in order: those of n at 2 * n.
    static constexpr char digitPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";

protected:
    // Called when fewer than size octets are free at the end: afterwards at least size must
    // be. This implementation grows the memory, keeping the text; an override may first hand
    // the text on and clear() the buffer, then call it for what is still missing.
    virtual void makeRoom(qsizetype size);

private:
    Q_DISABLE_COPY(Asn1TextBuffer)
    void putInPieces(const char *data, qsizetype size);

    char *m_begin;
    char *m_end;
    char *m_limit;
};

#endif // ASN1TEXTBUFFER_H
