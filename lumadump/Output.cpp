// SPDX-License-Identifier: MIT
#include "Output.h"

#include <cerrno>
#include <unistd.h>

Output::Output(int fd, qsizetype capacity)
    : m_fd(fd)
    , m_buffer(size_t(capacity))
    , m_begin(m_buffer.data())
    , m_end(m_begin)
    , m_limit(m_begin + capacity)
{
}

Output::~Output()
{
    flush();
}

void Output::put(const char *data, qsizetype size)
{
    while (size > 0) {
        if (m_end == m_limit)
            makeRoom(1);
        const qsizetype chunk = qMin<qsizetype>(size, m_limit - m_end);
        std::memcpy(m_end, data, size_t(chunk));
        m_end += chunk;
        data += chunk;
        size -= chunk;
    }
}

void Output::putHex(const char *data, qsizetype size)
{
    const qsizetype step = 32 * 1024;
    for (qsizetype done = 0; done < size; done += step) {
        const qsizetype chunk = qMin(step, size - done);
        commit(writeHex(reserve(2 * chunk), data + done, chunk));
    }
}

void Output::flush()
{
    if (m_hold)
        return;
    const char *p = m_begin;
    while (p < m_end && !m_closed) {
        const ssize_t written = ::write(m_fd, p, size_t(m_end - p));
        if (written >= 0) {
            p += written;
        } else if (errno != EINTR) {
            // Nobody reads any more (or the descriptor broke): drop the rest quietly.
            m_closed = true;
            m_failed = errno != EPIPE;
        }
    }
    m_end = m_begin;
}

void Output::makeRoom(qsizetype size)
{
    flush();
    const qsizetype used = m_end - m_begin;
    if (m_limit - m_end < size) { // too big a piece, or holding: grow
        m_buffer.resize(size_t(qMax<qsizetype>(2 * (m_limit - m_begin), used + size)));
        m_begin = m_buffer.data();
        m_end = m_begin + used;
        m_limit = m_begin + qsizetype(m_buffer.size());
    }
}

namespace {

const char digitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                          "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                          "8081828384858687888990919293949596979899";

int digitCount(quint64 value)
{
    int count = 1;
    for (; value >= 10000; value /= 10000)
        count += 4;
    return count + (value >= 10) + (value >= 100) + (value >= 1000);
}

// Writes the digits of value ending at end, two at a time; in 32-bit arithmetic once the
// value fits, which is cheaper than 64-bit division by a constant.
void writeDigits(char *end, quint64 value)
{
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
        *--end = digitPairs[small * 2 + 1];
        *--end = digitPairs[small * 2];
    } else {
        *--end = char('0' + small);
    }
}

} // namespace

char *Output::writeDecimal(char *to, quint64 value)
{
    char *const end = to + digitCount(value);
    writeDigits(end, value);
    return end;
}

char *Output::writeDecimalPadded(char *to, quint64 value, int width)
{
    const int count = digitCount(value);
    if (width <= 8) {
        // Spaces laid in one fixed-size store, digits over their end.
        std::memcpy(to, "        ", 8);
        if (count < width)
            to += width - count;
    } else {
        for (int pad = width - count; pad > 0; --pad)
            *to++ = ' ';
    }
    writeDigits(to + count, value);
    return to + count;
}

char *Output::writeHex(char *to, const char *data, qsizetype size)
{
    // Two characters per octet from one table look-up.
    static const struct Table
    {
        char pairs[512];
        Table()
        {
            static const char digits[] = "0123456789ABCDEF";
            for (int i = 0; i < 256; ++i) {
                pairs[2 * i] = digits[i >> 4];
                pairs[2 * i + 1] = digits[i & 15];
            }
        }
    } table;
    for (qsizetype i = 0; i < size; ++i) {
        std::memcpy(to, table.pairs + 2 * quint8(data[i]), 2);
        to += 2;
    }
    return to;
}
