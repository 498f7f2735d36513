// SPDX-License-Identifier: MIT
#include "Output.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

Output::Output(int fd, qsizetype capacity) : Asn1TextBuffer(capacity), m_fd(fd)
{
}

Output::~Output()
{
    flush();
}

void Output::flush()
{
    if (m_hold)
        return;
    const char *p = data();
    const char *const end = p + size();
    while (p < end && !m_closed) {
        const ssize_t written = ::write(m_fd, p, size_t(end - p));
        if (written >= 0) {
            p += written;
        } else if (errno != EINTR) {
            // Nobody reads any more (or the descriptor broke): drop the rest quietly.
            m_closed = true;
            m_failed = errno != EPIPE;
            m_errno = errno;
        }
    }
    clear();
}

QString Output::errorString() const
{
    return m_failed ? QString::fromLocal8Bit(std::strerror(m_errno)) : QString();
}

void Output::makeRoom(qsizetype size)
{
    flush();
    Asn1TextBuffer::makeRoom(size); // too big a piece, or holding: grow
}
