// SPDX-License-Identifier: MIT
#include "Devices.h"

#include <QString>

#include <algorithm>
#include <cstring>

namespace {

// Copies up to most octets of data from offset at on to `to`; returns how many, 0 when at is
// at or past the end (or most is not positive).
qint64 copyOctets(const QByteArray &data, qint64 at, char *to, qint64 most)
{
    // When at lies past the end the difference is negative, so n <= 0 catches that, an exact end
    // and a non-positive most before memcpy sees a size.
    const qint64 n = std::min(most, qint64(data.size()) - at);
    if (n <= 0)
        return 0;
    std::memcpy(to, data.constData() + at, size_t(n));
    return n;
}

} // namespace

SequentialDevice::SequentialDevice(const QByteArray &data)
    : m_data(data)
{
}

qint64 SequentialDevice::bytesAvailable() const
{
    // m_at runs ahead of the caller when QIODevice reads ahead, so octets still in its buffer are
    // added back.
    return m_data.size() - m_at + QIODevice::bytesAvailable();
}

qint64 SequentialDevice::readData(char *to, qint64 maxSize)
{
    const qint64 n = copyOctets(m_data, m_at, to, maxSize);
    m_at += n;
    return n > 0 ? n : -1; // -1: the end of the stream
}

ChunkedDevice::ChunkedDevice(const QByteArray &data, qint64 chunk)
    : m_data(data)
    , m_chunk(chunk)
{
    // Unbuffered sends reads straight to readData(), which keeps the reads counter in step with
    // the caller.
    open(ReadOnly | Unbuffered);
}

bool ChunkedDevice::atEnd() const
{
    return m_at >= m_data.size() && QIODevice::atEnd();
}

qint64 ChunkedDevice::bytesAvailable() const
{
    return m_data.size() - m_at + QIODevice::bytesAvailable();
}

qint64 ChunkedDevice::readData(char *to, qint64 maxSize)
{
    ++reads;
    // With a chunk of 4 and 10 octets, large requests get 4, 4, 2 and then 0.
    const qint64 n = copyOctets(m_data, m_at, to, std::min(maxSize, m_chunk));
    m_at += n;
    return n;
}

// The state is forced odd, so seeds 6 and 7 give the same sequence.
TrickleDevice::TrickleDevice(const QByteArray &data, quint32 seed, bool stalls)
    : m_data(data)
    , m_state(seed | 1)
    , m_stalls(stalls)
{
}

bool TrickleDevice::atEnd() const
{
    return m_at == m_data.size() && QIODevice::atEnd();
}

qint64 TrickleDevice::bytesAvailable() const
{
    return (m_stalled ? 0 : m_data.size() - m_at) + QIODevice::bytesAvailable();
}

bool TrickleDevice::waitForReadyRead(int)
{
    // The timeout is ignored: waiting ends a stall at once, and false means no octets are left to
    // hand out.
    m_stalled = false;
    return m_at < m_data.size();
}

qint64 TrickleDevice::readData(char *to, qint64 maxSize)
{
    // The state advances on every call, even a stalled one, so a run repeats only with the same
    // seed and the same sequence of reads.
    m_state = m_state * 1103515245u + 12345u;
    // A stall lasts until waitForReadyRead() clears it. A new one starts only while octets remain,
    // so the end of the data is never turned into a stall.
    if (m_stalled || (m_stalls && m_at < m_data.size() && (m_state >> 28) < 4)) {
        m_stalled = true;
        return 0;
    }
    // The remainder 0 to 6 gives a limit of 1 to 7 octets per call.
    const qint64 n =
        copyOctets(m_data, m_at, to, std::min(maxSize, qint64(1 + (m_state >> 16) % 7)));
    m_at += n;
    return n;
}

MemoryDevice::MemoryDevice(const QByteArray &data, bool sequential, qint64 chunk)
    : m_data(data)
    , m_sequential(sequential)
    , m_chunk(chunk)
{
    open(sequential ? QIODevice::ReadOnly : QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 MemoryDevice::size() const
{
    return m_sequential ? QIODevice::size() : m_data.size();
}

qint64 MemoryDevice::bytesAvailable() const
{
    // The random-access base result already derives from size() and pos(); adding the remainder
    // there would count it twice.
    return m_sequential ? QIODevice::bytesAvailable() + (m_data.size() - m_delivered)
                        : QIODevice::bytesAvailable();
}

qint64 MemoryDevice::consumed() const
{
    // A sequential device is opened buffered, so delivered octets may still wait in the buffer:
    // 100 delivered with 60 buffered means 40 consumed.
    return m_sequential ? m_delivered - QIODevice::bytesAvailable() : pos();
}

qint64 MemoryDevice::readData(char *to, qint64 maxSize)
{
    const qint64 n =
        copyOctets(m_data, m_sequential ? m_delivered : pos(), to, std::min(maxSize, m_chunk));
    if (m_sequential)
        m_delivered += n;
    return n;
}

FailingDevice::FailingDevice(const QByteArray &data, qint64 failAt, Failure failure,
                             bool sequential)
    : m_data(data)
    , m_failAt(failAt)
    , m_failure(failure)
    , m_sequential(sequential)
{
}

bool FailingDevice::seek(qint64 pos)
{
    // The base seek goes first so that a refused position leaves m_at unchanged.
    if (m_sequential || !QIODevice::seek(pos))
        return false;
    m_at = pos;
    return true;
}

qint64 FailingDevice::readData(char *to, qint64 maxSize)
{
    // With m_failAt 10, requests of 8 yield 8, then 2, then the failure. Data that ends before
    // m_failAt brings on the same result at its end.
    const qint64 n = copyOctets(m_data, m_at, to, std::min(maxSize, m_failAt - m_at));
    if (n == 0)
        return m_failure == Error ? -1 : 0;
    m_at += n;
    return n;
}

ArrivingDevice::ArrivingDevice(const QList<QByteArray> &pieces)
    : m_pieces(pieces)
{
    open(ReadOnly | Unbuffered);
}

bool ArrivingDevice::release()
{
    if (m_pieces.isEmpty())
        return false;
    // The piece is appended before the signal, so a directly connected slot can read it at once.
    m_here += m_pieces.takeFirst();
    emit readyRead();
    return true;
}

void ArrivingDevice::finish()
{
    // Set before the signal, so a slot that reads in response gets -1 once the arrived octets are
    // used up.
    m_ended = true;
    emit readChannelFinished();
}

bool ArrivingDevice::waitForReadyRead(int)
{
    ++waits;
    // Each wait releases one piece: with two pieces, the third wait finishes the stream and
    // returns false.
    if (release())
        return true;
    finish();
    return false;
}

qint64 ArrivingDevice::readData(char *to, qint64 maxSize)
{
    const qint64 n = copyOctets(m_here, m_at, to, maxSize);
    // 0 means nothing has arrived yet, -1 that nothing more will come.
    if (n == 0)
        return m_ended ? -1 : 0;
    m_at += n;
    return n;
}

SyntheticDevice::SyntheticDevice(qint64 size, std::vector<std::pair<qint64, QByteArray>> octets)
    : m_size(size)
    , m_octets(std::move(octets))
{
}

bool SyntheticDevice::seek(qint64 pos)
{
    if (!QIODevice::seek(pos))
        return false;
    m_at = pos;
    return true;
}

qint64 SyntheticDevice::readData(char *to, qint64 maxSize)
{
    const qint64 n = std::min(maxSize, m_size - m_at);
    if (n <= 0)
        return n == 0 ? 0 : -1;
    // Zeros fill the whole window first, then the pieces overwrite their parts; where pieces
    // overlap, the later one in the list wins.
    std::memset(to, 0, size_t(n));
    for (const auto &piece : m_octets) {
        // Clips the piece to the window: reading 50 octets at 100 with a 20-octet piece at 90
        // gives 100 to 110, copied from offset 10 of the piece.
        const qint64 from = std::max(m_at, piece.first);
        const qint64 until = std::min(m_at + n, piece.first + qint64(piece.second.size()));
        if (from < until)
            std::memcpy(to + (from - m_at), piece.second.constData() + (from - piece.first),
                        size_t(until - from));
    }
    m_at += n;
    return n;
}

SinkDevice::SinkDevice(qint64 keep)
    : m_keep(keep)
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 SinkDevice::writeData(const char *data, qint64 len)
{
    // Only the first m_keep octets are stored, yet the full length is counted and reported as
    // written: with room for 2, a write of 5 stores 2 and adds 5 to total.
    const qint64 room = m_keep - kept.size();
    if (room > 0)
        kept.append(data, int(std::min(room, len)));
    total += len;
    return len;
}

LimitedDevice::LimitedDevice(qint64 perCall, qint64 capacity, Full full)
    : m_perCall(perCall)
    , m_capacity(capacity)
    , m_full(full)
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 LimitedDevice::writeData(const char *data, qint64 len)
{
    // With 4 per call and a capacity of 10, writes of 8 are accepted as 4, 4 and 2 before the
    // device is full.
    const qint64 n = std::min({ len, m_perCall, m_capacity - pos() });
    if (n <= 0) {
        // The first refusal only sets the flag; writesAfterFull counts the refusals after it.
        if (m_wasFull)
            ++writesAfterFull;
        m_wasFull = true;
        setErrorString(QStringLiteral("device full"));
        return m_full == Error ? -1 : 0;
    }
    // Grows only, so a write at an earlier position overwrites in place and keeps what follows.
    if (stored.size() < pos() + n)
        stored.resize(int(pos() + n));
    std::memcpy(stored.data() + pos(), data, size_t(n));
    return n;
}
