// SPDX-License-Identifier: MIT
#include "Asn1BerInput_p.h"

#include <QBuffer>
#include <QIODevice>

#include <cstring>

namespace {
// Large enough that a block read costs little per element, small enough to stay in cache.
constexpr qint64 BlockSize = qint64(256) * 1024;
}

Asn1BerInput::Asn1BerInput(QIODevice *device)
    : m_device(device)
{
    if (device->isSequential() || (device->openMode() & QIODevice::Text)) {
        m_direct = true;
        m_counted = device->isSequential();
        m_taken = device->pos();
        return;
    }
    m_windowPos = device->pos();
    m_end = m_windowPos + qMax<qint64>(device->bytesAvailable(), 0);

    // Only a plain QBuffer: a subclass may deliver other octets than its buffer holds.
    auto *buffer = qobject_cast<QBuffer *>(device);
    if (buffer && buffer->metaObject() == &QBuffer::staticMetaObject) {
        m_memoryData = buffer->data();
        if (m_end <= m_memoryData.size()) {
            m_memory = true;
            m_begin = m_memoryData.constData() + m_windowPos;
            m_cur = m_begin;
            m_windowEnd = m_memoryData.constData() + m_end;
            return;
        }
        m_memoryData.clear();
    }
    m_blockSize = qBound<qint64>(1, m_end - m_windowPos, BlockSize);
    m_block.reset(new char[size_t(m_blockSize)]);
    m_begin = m_cur = m_windowEnd = m_block.get();
}

Asn1BerInput::~Asn1BerInput() = default;

qint64 Asn1BerInput::directPos() const
{
    return m_counted ? m_taken : m_device->pos();
}

qint64 Asn1BerInput::directAvailable() const
{
    // A device that failed may still count octets it will not deliver.
    return m_ended ? 0 : m_device->bytesAvailable();
}

bool Asn1BerInput::getCharSlow(char *c)
{
    if (m_direct) {
        if (m_ended || !m_device->getChar(c)) {
            m_ended = true;
            return false;
        }
        ++m_taken;
        return true;
    }
    if (!refill())
        return false;
    *c = *m_cur++;
    return true;
}

namespace {
// Reads until n octets are in or the device delivers nothing more: a device may hand over
// fewer octets than asked for without being at its end.
qint64 readFully(QIODevice *device, char *to, qint64 n)
{
    qint64 done = 0;
    while (done < n) {
        const qint64 got = device->read(to + done, n - done);
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}
} // namespace

// Makes the window hold the next octets; false at the end of the input.
bool Asn1BerInput::refill()
{
    if (m_memory)
        return false;
    const qint64 position = pos();
    const qint64 wanted = qMin(m_blockSize, m_end - position);
    if (wanted <= 0)
        return false;
    const qint64 got = qMax<qint64>(m_device->read(m_block.get(), wanted), 0);
    m_windowPos = position;
    m_begin = m_cur = m_block.get();
    m_windowEnd = m_begin + got;
    if (got == 0)
        m_end = position; // the device held less than it said
    return got > 0;
}

qint64 Asn1BerInput::read(char *to, qint64 n)
{
    if (n <= 0)
        return 0;
    if (m_direct) {
        const qint64 got = m_ended ? 0 : readFully(m_device, to, n);
        m_taken += got;
        if (got < n)
            m_ended = true;
        return got;
    }
    qint64 done = qMin<qint64>(n, m_windowEnd - m_cur);
    std::memcpy(to, m_cur, size_t(done));
    m_cur += done;
    if (done == n || m_memory)
        return done;

    // The window is used up; read the rest straight from the device, then start a new window.
    const qint64 position = pos();
    const qint64 wanted = qMin(n - done, m_end - position);
    const qint64 got = wanted > 0 ? readFully(m_device, to + done, wanted) : 0;
    m_windowPos = position + got;
    m_begin = m_cur = m_windowEnd = m_block.get();
    if (done + got < n)
        m_end = m_windowPos;
    return done + got;
}

void Asn1BerInput::sync()
{
    if (m_direct)
        return;
    const qint64 position = pos();
    if (m_device->pos() != position)
        m_device->seek(position);
}
