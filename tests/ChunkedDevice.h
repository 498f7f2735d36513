// SPDX-License-Identifier: MIT
//
// Test helper: a sequential device with all its data there, handing over at most chunk
// octets per read (all that are asked for by default), as a pipe with its writer ahead of the
// reader does. Open (unbuffered, so each read reaches readData()) from the start; a read at
// the end returns 0.

#ifndef CHUNKEDDEVICE_H
#define CHUNKEDDEVICE_H

#include <QByteArray>
#include <QIODevice>

#include <cstring>
#include <limits>

class ChunkedDevice : public QIODevice
{
public:
    explicit ChunkedDevice(const QByteArray &data,
                           qint64 chunk = std::numeric_limits<qint64>::max())
        : m_data(data)
        , m_chunk(chunk)
    {
        open(ReadOnly | Unbuffered);
    }
    bool isSequential() const override { return true; }
    // What a peek() put back counts too.
    bool atEnd() const override { return m_at >= m_data.size() && QIODevice::atEnd(); }
    qint64 bytesAvailable() const override
    {
        return m_data.size() - m_at + QIODevice::bytesAvailable();
    }
    int reads = 0; // calls of readData()

protected:
    qint64 readData(char *to, qint64 maxSize) override
    {
        ++reads;
        const qint64 n = qMin(qMin(maxSize, m_chunk), m_data.size() - m_at);
        if (n <= 0)
            return 0;
        std::memcpy(to, m_data.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_chunk;
    qint64 m_at = 0;
};

#endif // CHUNKEDDEVICE_H
