// SPDX-License-Identifier: MIT
//
// The devices that the suites, fuzz targets and benchmarks read from and write to in place of
// files, pipes and sockets: each one behaves as one kind of real device does, down to what a
// read returns at the end and whether the device keeps a position. The readers hand out the
// octets of a byte array they hold, through one copy function (Devices.cpp).

#ifndef LUMARIN_TEST_DEVICES_H
#define LUMARIN_TEST_DEVICES_H

#include <QByteArray>
#include <QIODevice>
#include <QList>

#include <limits>
#include <utility>
#include <vector>

// A sequential device (a pipe or a socket, say) with all its data already there. Like those,
// it has no position of its own: QIODevice::pos() stays 0. A read at the end returns -1.
// Opened by its user.
class SequentialDevice : public QIODevice
{
public:
    explicit SequentialDevice(const QByteArray &data);
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    // Octets taken from the device, whether the reader has used them yet or not.
    qint64 consumed() const { return m_data.size() - bytesAvailable(); }

protected:
    qint64 readData(char *to, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_at = 0;
};

// A sequential device with all its data there, handing over at most chunk octets per read
// (all that are asked for by default), as a pipe with its writer ahead of the reader does.
// Open (unbuffered, so each read reaches readData()) from the start; a read at the end
// returns 0.
class ChunkedDevice : public QIODevice
{
public:
    explicit ChunkedDevice(const QByteArray &data,
                           qint64 chunk = std::numeric_limits<qint64>::max());
    bool isSequential() const override { return true; }
    // What a peek() put back counts too.
    bool atEnd() const override;
    qint64 bytesAvailable() const override;
    int reads = 0; // calls of readData()

protected:
    qint64 readData(char *to, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_chunk;
    qint64 m_at = 0;
};

// A sequential device over a byte array that hands over one to seven octets per read, in a
// pattern given by the seed, and ends when they are all read: the short reads of a pipe or a
// socket. With stalls, about one read in four has nothing for now (returns 0 before the end,
// as a socket does) until waitForReadyRead(). Opened by its user.
class TrickleDevice : public QIODevice
{
public:
    TrickleDevice(const QByteArray &data, quint32 seed, bool stalls = false);
    bool isSequential() const override { return true; }
    bool atEnd() const override;
    qint64 bytesAvailable() const override;
    bool waitForReadyRead(int) override;

protected:
    qint64 readData(char *to, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_at = 0;
    quint32 m_state;
    bool m_stalls;
    bool m_stalled = false;
};

// A device over a byte array that is not a QBuffer, so that a decoder reads it as it reads
// files (random access, unbuffered, in blocks) or sockets and pipes (sequential and buffered:
// its position unknown to the device), at most chunk octets per read. Open from the start;
// a read at the end returns 0.
class MemoryDevice : public QIODevice
{
public:
    MemoryDevice(const QByteArray &data, bool sequential, qint64 chunk);
    bool isSequential() const override { return m_sequential; }
    qint64 size() const override;
    qint64 bytesAvailable() const override;
    // Octets handed out so far (for a sequential device, which has no position).
    qint64 consumed() const;

protected:
    qint64 readData(char *to, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    bool m_sequential;
    qint64 m_chunk;
    qint64 m_delivered = 0;
};

// A device holding data whose reads stop at offset failAt, as a file on a failing disk or a
// device that held less than it said: a read that reaches failAt delivers the octets before
// it, and every read from failAt on returns -1 (Error) or 0 (End). size() and
// bytesAvailable() go on counting all of data. Opened by its user, unbuffered, so that
// delivered() is exactly what the reader took.
class FailingDevice : public QIODevice
{
public:
    enum Failure { Error, End };

    FailingDevice(const QByteArray &data, qint64 failAt, Failure failure, bool sequential);
    bool isSequential() const override { return m_sequential; }
    qint64 size() const override { return m_data.size(); }
    qint64 bytesAvailable() const override { return m_data.size() - m_at; }
    bool seek(qint64 pos) override;
    qint64 delivered() const { return m_at; }

protected:
    qint64 readData(char *to, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_failAt;
    Failure m_failure;
    bool m_sequential;
    qint64 m_at = 0;
};

// A sequential device like a socket or a process: its pieces arrive one at a time, each on
// release() or when waitForReadyRead() is called, and it ends once all have arrived and
// waitForReadyRead() is called again (or finish()). Open (unbuffered) from the start; a read
// with nothing there returns 0, or -1 once the device has ended.
class ArrivingDevice : public QIODevice
{
public:
    explicit ArrivingDevice(const QList<QByteArray> &pieces);
    bool isSequential() const override { return true; }
    bool atEnd() const override { return m_ended && m_at >= m_here.size(); }
    qint64 bytesAvailable() const override { return m_here.size() - m_at; }
    bool release();
    void finish();
    bool waitForReadyRead(int) override;
    int waits = 0;

protected:
    qint64 readData(char *to, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QList<QByteArray> m_pieces;
    QByteArray m_here;
    qint64 m_at = 0;
    bool m_ended = false;
};

// A random-access device of any size whose octets are made up on demand: zeros, except for
// the given octets at the given offsets. Opened by its user, unbuffered, so that reads arrive
// at the seek position.
class SyntheticDevice : public QIODevice
{
public:
    SyntheticDevice(qint64 size, std::vector<std::pair<qint64, QByteArray>> octets);
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char *to, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 m_size;
    std::vector<std::pair<qint64, QByteArray>> m_octets;
    qint64 m_at = 0;
};

// A sequential device that counts what it is given and keeps up to `keep` octets of it.
// Open for writing from the start.
class SinkDevice : public QIODevice
{
public:
    explicit SinkDevice(qint64 keep = std::numeric_limits<int>::max());
    bool isSequential() const override { return true; }

    QByteArray kept;
    qint64 total = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override;

private:
    qint64 m_keep;
};

// A random-access device that takes at most perCall octets per write and holds at most
// capacity octets: a write beyond that takes none and returns -1 (with an error string) or 0.
// It counts the writes offered after the first one that took nothing. Open for writing from
// the start.
class LimitedDevice : public QIODevice
{
public:
    enum Full { Error, Zero };

    LimitedDevice(qint64 perCall, qint64 capacity = std::numeric_limits<qint64>::max(),
                  Full full = Error);
    bool isSequential() const override { return false; }
    qint64 size() const override { return stored.size(); }

    QByteArray stored;
    int writesAfterFull = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override;

private:
    qint64 m_perCall;
    qint64 m_capacity;
    Full m_full;
    bool m_wasFull = false;
};

#endif // LUMARIN_TEST_DEVICES_H
