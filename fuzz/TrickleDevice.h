// SPDX-License-Identifier: MIT
#ifndef FUZZ_TRICKLEDEVICE_H
#define FUZZ_TRICKLEDEVICE_H

#include <QByteArray>
#include <QIODevice>

#include <algorithm>
#include <cstring>

// A sequential device over a byte array that hands over one to seven octets per read, in a
// pattern given by the seed, and ends when they are all read: the short reads of a pipe or a
// socket, for the fuzz targets. With stalls, about one read in four has nothing for now
// (returns 0 before the end, as a socket does) until waitForReadyRead().
class TrickleDevice : public QIODevice
{
public:
    TrickleDevice(const QByteArray &data, quint32 seed, bool stalls = false)
        : m_data(data)
        , m_state(seed | 1)
        , m_stalls(stalls)
    {
    }
    bool isSequential() const override { return true; }
    bool atEnd() const override { return m_at == m_data.size() && QIODevice::atEnd(); }
    qint64 bytesAvailable() const override
    {
        return (m_stalled ? 0 : m_data.size() - m_at) + QIODevice::bytesAvailable();
    }
    bool waitForReadyRead(int) override
    {
        m_stalled = false;
        return m_at < m_data.size();
    }

protected:
    qint64 readData(char *to, qint64 maxSize) override
    {
        m_state = m_state * 1103515245u + 12345u;
        if (m_stalled || (m_stalls && m_at < m_data.size() && (m_state >> 28) < 4)) {
            m_stalled = true;
            return 0;
        }
        const qint64 n = std::min({maxSize, qint64(1 + (m_state >> 16) % 7),
                                   qint64(m_data.size() - m_at)});
        std::memcpy(to, m_data.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qsizetype m_at = 0;
    quint32 m_state;
    bool m_stalls;
    bool m_stalled = false;
};

#endif // FUZZ_TRICKLEDEVICE_H
