// SPDX-License-Identifier: MIT
#include "Output.h"

#include <cerrno>
#include <cstring>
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

void Output::putInPieces(const char *data, qsizetype size)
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
    const qsizetype step = qsizetype(32) * 1024;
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
            m_errno = errno;
        }
    }
    m_end = m_begin;
}

QString Output::errorString() const
{
    return m_failed ? QString::fromLocal8Bit(std::strerror(m_errno)) : QString();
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
                pairs[2 * std::size_t(i)] = digits[i >> 4];
                pairs[2 * i + 1] = digits[i & 15];
            }
        }
    } table;
    for (qsizetype i = 0; i < size; ++i) {
        std::memcpy(to, table.pairs + 2 * std::size_t(quint8(data[i])), 2);
        to += 2;
    }
    return to;
}
