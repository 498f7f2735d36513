// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_OUTPUT_H
#define LUMADUMP_OUTPUT_H

#include <Asn1TextBuffer.h>

#include <QString>
#include <QtGlobal>

#include <cstring>

// Standard output through one large buffer: results are formatted straight into it (by the
// library's value text and the writers here) and handed to the file descriptor in large
// writes, never a call per line.
//
// A reader that goes away (EPIPE: `lumadump x.der | head`) is not an error: closed() becomes
// true, later output is dropped, and the program ends quietly. Any other write failure sets
// failed() as well, with the reason in errorString().
class Output : public Asn1TextBuffer
{
public:
    explicit Output(int fd, qsizetype capacity = 1 << 20);
    ~Output() override; // flushes
    Q_DISABLE_COPY(Output)

    // Holding: output written from now on stays in memory (the buffer grows) until release(),
    // so that rollBack() can take it back. Holds nest; heldSize() is what the outermost holds.
    qsizetype hold()
    {
        if (m_hold++ == 0) {
            // Start with room to spare, so that a short hold does not grow the buffer.
            if (size() > capacity() / 2) {
                --m_hold;
                flush();
                ++m_hold;
            }
            m_holdStart = size();
        }
        return size();
    }
    void rollBack(qsizetype mark) { truncate(mark); }
    void release() { --m_hold; }
    qsizetype heldSize() const { return m_hold ? size() - m_holdStart : 0; }

    // Hands everything buffered to the descriptor (not while holding).
    void flush();
    bool closed() const { return m_closed; }
    bool failed() const { return m_failed; }
    // Why the output failed (the system's text for the error, as "No space left on device"),
    // empty while it has not.
    QString errorString() const;

    // Right-aligned in width columns (wider when the number needs it); stores into
    // max(8, width, digits) octets at to, so at most max(8, width, 20). Inline below: it is
    // written for every element.
    static inline char *writeDecimalPadded(char *to, quint64 value, int width);

private:
    // Full: the buffered text goes to the descriptor, and the buffer grows only for a piece
    // larger than it, or while holding.
    void makeRoom(qsizetype size) override;

    int m_fd;
    int m_hold = 0;
    qsizetype m_holdStart = 0;
    bool m_closed = false;
    bool m_failed = false;
    int m_errno = 0; // of the failed write
};

Q_ALWAYS_INLINE char *Output::writeDecimalPadded(char *to, quint64 value, int width)
{
    if (value < 100 && width >= 2 && width <= 8) { // lengths, mostly: no digit count
        std::memcpy(to, "        ", 8);
        if (value < 10)
            to[width - 1] = char('0' + value);
        else
            std::memcpy(to + width - 2, digitPairs + 2 * std::size_t(value), 2);
        return to + width;
    }
    const int count = decimalDigits(value);
    if (width <= 8) {
        // Spaces laid in one fixed-size store, digits over their end.
        std::memcpy(to, "        ", 8);
        if (count < width)
            to += width - count;
    } else {
        for (int pad = width - count; pad > 0; --pad)
            *to++ = ' ';
    }
    writeDigitsBefore(to + count, value);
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
            std::memcpy(to + m_size - 2, Asn1TextBuffer::digitPairs + 2 * std::size_t(m_low), 2);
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
