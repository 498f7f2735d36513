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
    if (m_limit - m_begin < size) {
        m_buffer.resize(size_t(size));
        m_begin = m_end = m_buffer.data();
        m_limit = m_begin + size;
    }
}

char *Output::writeDecimal(char *to, quint64 value)
{
    char digits[20];
    char *p = digits + sizeof digits;
    do {
        *--p = char('0' + value % 10);
        value /= 10;
    } while (value);
    const size_t count = size_t(digits + sizeof digits - p);
    std::memcpy(to, p, count);
    return to + count;
}

char *Output::writeDecimalPadded(char *to, quint64 value, int width)
{
    char digits[20];
    char *end = writeDecimal(digits, value);
    for (int pad = width - int(end - digits); pad > 0; --pad)
        *to++ = ' ';
    std::memcpy(to, digits, size_t(end - digits));
    return to + (end - digits);
}

char *Output::writeHex(char *to, const char *data, qsizetype size)
{
    static const char digits[] = "0123456789ABCDEF";
    for (qsizetype i = 0; i < size; ++i) {
        const quint8 octet = quint8(data[i]);
        *to++ = digits[octet >> 4];
        *to++ = digits[octet & 15];
    }
    return to;
}
