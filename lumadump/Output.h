// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_OUTPUT_H
#define LUMADUMP_OUTPUT_H

#include <QString>
#include <QtAlgorithms>
#include <QtGlobal>

#include <cstring>
#include <vector>

// Standard output through one large buffer: results are formatted straight into it and handed
// to the file descriptor in large writes, never a call per line. Formatting is done here by
// hand, without locale-dependent functions, so that the output is the same everywhere.
//
// A reader that goes away (EPIPE: `lumadump x.der | head`) is not an error: closed() becomes
// true, later output is dropped, and the program ends quietly. Any other write failure sets
// failed() as well, with the reason in errorString().
class Output
{
public:
    explicit Output(int fd, qsizetype capacity = 1 << 20);
    ~Output(); // flushes
    Q_DISABLE_COPY(Output)

    // Room for at least size octets at the returned pointer; commit() the end of what was
    // written there. For formatting a whole line with plain pointer arithmetic.
    char *reserve(qsizetype size)
    {
        if (m_limit - m_end < size)
            makeRoom(size);
        return m_end;
    }
    void commit(char *end) { m_end = end; }

    void put(char c)
    {
        if (m_end == m_limit)
            makeRoom(1);
        *m_end++ = c;
    }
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
    template<qsizetype N>
    void putLiteral(const char (&text)[N]) { put(text, N - 1); }
    void putDecimal(quint64 value) { commit(writeDecimal(reserve(20), value)); }
    void putHex(const char *data, qsizetype size);

    // Holding: output written from now on stays in memory (the buffer grows) until release(),
    // so that rollBack() can take it back. Holds nest; heldSize() is what the outermost holds.
    qsizetype hold()
    {
        if (m_hold++ == 0) {
            // Start with room to spare, so that a short hold does not grow the buffer.
            if (m_end - m_begin > (m_limit - m_begin) / 2) {
                --m_hold;
                flush();
                ++m_hold;
            }
            m_holdStart = m_end - m_begin;
        }
        return m_end - m_begin;
    }
    void rollBack(qsizetype mark) { m_end = m_begin + mark; }
    void release() { --m_hold; }
    qsizetype heldSize() const { return m_hold ? (m_end - m_begin) - m_holdStart : 0; }

    // Hands everything buffered to the descriptor (not while holding).
    void flush();
    bool closed() const { return m_closed; }
    bool failed() const { return m_failed; }
    // Why the output failed (the system's text for the error, as "No space left on device"),
    // empty while it has not.
    QString errorString() const;

    // Writers into memory that the caller has reserved. Each returns the end of what it wrote.
    // Inline below: a few of them are written for every element.
    static inline char *writeDecimal(char *to, quint64 value);
    // Right-aligned in width columns (wider when the number needs it); stores into
    // max(8, width, digits) octets at to, so at most max(8, width, 20).
    static inline char *writeDecimalPadded(char *to, quint64 value, int width);
    static char *writeHex(char *to, const char *data, qsizetype size);

private:
    void makeRoom(qsizetype size);
    void putInPieces(const char *data, qsizetype size);

    int m_fd;
    std::vector<char> m_buffer;
    char *m_begin;
    char *m_end;
    char *m_limit;
    int m_hold = 0;
    qsizetype m_holdStart = 0;
    bool m_closed = false;
    bool m_failed = false;
    int m_errno = 0; // of the failed write
};

namespace OutputDigits {

inline constexpr char pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline int count(quint64 value)
{
    if (value <= 0xFFFFFFFFu) { // offsets, lengths, tags: no division
        static constexpr quint32 powers[] = {1,      10,      100,      1000,      10000,
                                             100000, 1000000, 10000000, 100000000, 1000000000};
        // From the bit count, 1233 / 4096 being just above log10(2): the digit count or one
        // less, which the power of ten settles. 0 counts as 1, as one digit shows it.
        const quint32 v = quint32(value) | 1;
        const int guess = int(((32 - qCountLeadingZeroBits(v)) * 1233) >> 12);
        return guess + (v >= powers[guess]);
    }
    int digits = 10;
    for (value /= 10000000000u; value; value /= 10)
        ++digits;
    return digits;
}

// Writes the digits of value ending at end, two at a time; in 32-bit arithmetic once the
// value fits, which is cheaper than 64-bit division by a constant.
inline void write(char *end, quint64 value)
{
    while (value > 0xFFFFFFFFu) {
        const unsigned pair = unsigned(value % 100) * 2;
        value /= 100;
        *--end = pairs[pair + 1];
        *--end = pairs[pair];
    }
    quint32 small = quint32(value);
    while (small >= 100) {
        const unsigned pair = (small % 100) * 2;
        small /= 100;
        *--end = pairs[pair + 1];
        *--end = pairs[pair];
    }
    if (small >= 10) {
        *--end = pairs[std::size_t(small) * 2 + 1];
        *--end = pairs[std::size_t(small) * 2];
    } else {
        *--end = char('0' + small);
    }
}

} // namespace OutputDigits

char *Output::writeDecimal(char *to, quint64 value)
{
    if (value < 10) { // depths, header sizes, small tags and values
        *to = char('0' + value);
        return to + 1;
    }
    char *const end = to + OutputDigits::count(value);
    OutputDigits::write(end, value);
    return end;
}

Q_ALWAYS_INLINE char *Output::writeDecimalPadded(char *to, quint64 value, int width)
{
    if (value < 100 && width >= 2 && width <= 8) { // lengths, mostly: no digit count
        std::memcpy(to, "        ", 8);
        if (value < 10)
            to[width - 1] = char('0' + value);
        else
            std::memcpy(to + width - 2, OutputDigits::pairs + 2 * std::size_t(value), 2);
        return to + width;
    }
    const int count = OutputDigits::count(value);
    if (width <= 8) {
        // Spaces laid in one fixed-size store, digits over their end.
        std::memcpy(to, "        ", 8);
        if (count < width)
            to += width - count;
    } else {
        for (int pad = width - count; pad > 0; --pad)
            *to++ = ' ';
    }
    OutputDigits::write(to + count, value);
    return to + count;
}

// Numbers that grow by small steps, as the offsets of a listing or a JSON document do. The
// text of the last number written in full is kept; while a step changes only the last two
// digits, writing is a copy of that text and those two digits, about a fifth of the work of
// writing the number anew (which was a tenth of the listing's time).
class GrowingNumber
{
public:
    // As Output::writeDecimalPadded(to, value, width) for a width of 1 to 8, or
    // Output::writeDecimal(to, value) for 0.
    explicit GrowingNumber(int width) : m_width(width) { Q_ASSERT(width >= 0 && width <= 8); }

    // Writes value at to and returns the end; stores into up to 20 octets there.
    char *write(char *to, quint64 value)
    {
        const quint64 step = value - m_value;
        if (Q_LIKELY(step < quint64(100 - m_low))) {
            m_low += quint32(step);
            m_value = value;
            std::memcpy(to, m_text, sizeof m_text);
            std::memcpy(to + m_size - 2, OutputDigits::pairs + 2 * std::size_t(m_low), 2);
            return to + m_size;
        }
        return writeAnew(to, value);
    }

private:
    char *writeAnew(char *to, quint64 value)
    {
        char *const end = m_width ? Output::writeDecimalPadded(to, value, m_width)
                                  : Output::writeDecimal(to, value);
        const qsizetype size = end - to;
        // Numbers of two digits or more can be stepped: their last two columns are digits.
        if (value >= 10 && size <= qsizetype(sizeof m_text)) {
            std::memcpy(m_text, to, std::size_t(size));
            m_size = size;
            m_value = value;
            m_low = quint32(value % 100);
        } else {
            m_low = 100;
        }
        return end;
    }

    char m_text[16] = {};
    qsizetype m_size = 0;
    quint64 m_value = 0; // the number m_text and m_low show
    quint32 m_low = 100; // m_value % 100; 100 while there is nothing to step from
    int m_width;
};

#endif // LUMADUMP_OUTPUT_H
