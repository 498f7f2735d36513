// SPDX-License-Identifier: MIT
#include "Asn1BerInput_p.h"

#include <QBuffer>
#include <QIODevice>

#include <cstring>
#include <limits>

namespace {
// Large enough that a block read costs little per element, small enough to stay in cache.
constexpr qint64 BlockSize = qint64(256) * 1024;
}

Asn1BerInput::Asn1BerInput(QIODevice *device, Mode mode)
    : m_device(device)
{
    const bool sequential = device->isSequential() || (device->openMode() & QIODevice::Text);
    if (sequential && mode == Mode::Stream) {
        m_stream = true;
        m_windowPos = device->pos();
        m_end = std::numeric_limits<qint64>::max();
        m_blockSize = BlockSize;
        m_block.reset(new char[size_t(m_blockSize)]);
        m_begin = m_cur = m_windowEnd = m_block.get();
        return;
    }
    if (sequential) {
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

Asn1BerInput::Asn1BerInput(const QByteArray &data)
    : m_device(nullptr)
    , m_memory(true)
    , m_memoryData(data)
{
    m_end = m_memoryData.size();
    m_begin = m_cur = m_memoryData.constData();
    m_windowEnd = m_begin + m_end;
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
// fewer octets than asked for without being at its end. A stream that has nothing yet is
// waited for; with atLeastOne, it returns as soon as something came.
qint64 readFully(QIODevice *device, char *to, qint64 n, bool stream, bool atLeastOne = false)
{
    qint64 done = 0;
    while (done < n) {
        const qint64 got = device->read(to + done, n - done);
        if (got > 0) {
            done += got;
            if (atLeastOne)
                break;
            continue;
        }
        if (got < 0 || !stream || !device->waitForReadyRead(-1))
            break;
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
    const qint64 got = m_stream ? readFully(m_device, m_block.get(), wanted, true, true)
                                : qMax<qint64>(m_device->read(m_block.get(), wanted), 0);
    m_windowPos = position;
    m_begin = m_cur = m_block.get();
    m_windowEnd = m_begin + got;
    if (got == 0)
        m_end = position; // the device held less than it said
    return got > 0;
}

qint64 Asn1BerInput::readSlow(char *to, qint64 n)
{
    if (n <= 0)
        return 0;
    if (m_direct) {
        const qint64 got = m_ended ? 0 : readFully(m_device, to, n, false);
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
    const qint64 got = wanted > 0 ? readFully(m_device, to + done, wanted, m_stream) : 0;
    m_windowPos = position + got;
    m_begin = m_cur = m_windowEnd = m_block.get();
    if (done + got < n)
        m_end = m_windowPos;
    return done + got;
}

qint64 Asn1BerInput::skip(qint64 n)
{
    if (n <= 0)
        return 0;
    qint64 done = qMin<qint64>(n, m_windowEnd - m_cur);
    m_cur += done;
    if (done == n || m_memory)
        return done;
    if (!m_direct && !m_stream) {
        // Random access: the next window starts after the skipped octets.
        const qint64 position = pos();
        const qint64 target = position + qMin(n - done, m_end - position);
        if (!m_device->seek(target)) {
            m_end = position;
            return done;
        }
        m_windowPos = target;
        m_begin = m_cur = m_windowEnd = m_block.get();
        return done + (target - position);
    }
    char scratch[4096];
    while (done < n) {
        const qint64 wanted = qMin<qint64>(n - done, m_stream ? m_blockSize : qint64(sizeof scratch));
        const qint64 got = m_stream ? (refill() ? qMin<qint64>(wanted, m_windowEnd - m_cur) : 0)
                                    : read(scratch, wanted);
        if (got <= 0)
            break;
        if (m_stream)
            m_cur += got;
        done += got;
    }
    return done;
}

bool Asn1BerInput::atEnd()
{
    if (m_cur < m_windowEnd)
        return false;
    if (m_direct)
        return directAvailable() <= 0;
    return !refill();
}

bool Asn1BerInput::atEndKeepingWindow()
{
    if (m_cur < m_windowEnd)
        return false;
    if (m_direct)
        return directAvailable() <= 0;
    const qint64 position = pos();
    if (!m_stream || position >= m_end)
        return position >= m_end;
    // A stream whose end is not known yet: the next octets go to the other block, and the
    // window moves there. The block that was the window keeps its octets: it is read into
    // again only once the new window has been used up.
    if (!m_spareBlock)
        m_spareBlock.reset(new char[size_t(m_blockSize)]);
    const qint64 got = readFully(m_device, m_spareBlock.get(), m_blockSize, true, true);
    if (got == 0) {
        m_end = position;
        return true;
    }
    m_block.swap(m_spareBlock);
    m_windowPos = position;
    m_begin = m_cur = m_block.get();
    m_windowEnd = m_begin + got;
    return false;
}

void Asn1BerInput::sync()
{
    if (m_direct || m_stream || !m_device)
        return;
    const qint64 position = pos();
    if (m_device->pos() != position)
        m_device->seek(position);
}
