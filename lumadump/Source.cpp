// SPDX-License-Identifier: MIT
#include "Source.h"

#include <QDir>

#include <unistd.h>

namespace {

// A sequential device that delivers the octets of another and writes a copy of each to a
// file, so that octets already read can be read again at any offset. Memory stays constant:
// the copy is on disk.
class SpoolDevice : public QIODevice
{
public:
    SpoolDevice(QIODevice *source, QFile *copy)
        : m_source(source)
        , m_copy(copy)
    {
    }
    bool isSequential() const override { return true; }
    bool atEnd() const override
    {
        return QIODevice::bytesAvailable() == 0 && m_source->atEnd();
    }
    qint64 bytesAvailable() const override
    {
        return QIODevice::bytesAvailable() + m_source->bytesAvailable();
    }
    bool waitForReadyRead(int msecs) override { return m_source->waitForReadyRead(msecs); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 got = m_source->read(data, maxSize);
        if (got > 0 && m_copy->write(data, got) != got)
            return -1; // a copy with a hole would give wrong octets later
        return got;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice *m_source;
    QFile *m_copy;
};

} // namespace

Source::Source(const QString &path, Asn1BerTextDecoder::Format format, bool randomAccess)
    : m_path(path)
    , m_format(format)
    , m_randomAccess(randomAccess)
    , m_copy(QDir::tempPath() + QStringLiteral("/lumadump-XXXXXX"))
{
}

Source::~Source()
{
    // The reader's devices go before the file they read.
    m_spool.reset();
    m_decoder.reset();
}

QString Source::name() const
{
    return m_path;
}

bool Source::open()
{
    const bool standardInput = m_path == QStringLiteral("-");
    if (!standardInput)
        m_file.setFileName(m_path);
    const bool opened = standardInput ? m_file.open(STDIN_FILENO, QIODevice::ReadOnly)
                                      : m_file.open(QIODevice::ReadOnly);
    if (!opened) {
        m_error = m_file.errorString();
        return false;
    }
    Asn1BerTextDecoder::Format format = m_format;
    if (format == Asn1BerTextDecoder::Detect) {
        // As the decoder detects: a start that fills the 64 KiB may have a PEM block after
        // it. A QFile on a pipe reads until it has them all or the pipe ends.
        const qint64 detectionSize = qint64(64) * 1024;
        const QByteArray start = m_file.peek(detectionSize);
        format = Asn1BerTextDecoder::detect(start, start.size() == detectionSize);
    }
    if (m_file.error() != QFileDevice::NoError) { // a directory, for instance
        m_error = m_file.errorString();
        return false;
    }
    m_device = &m_file;
    if (format != Asn1BerTextDecoder::Binary) {
        m_decoder = std::make_unique<Asn1BerTextDecoder>(&m_file, format);
        if (!m_decoder->open(QIODevice::ReadOnly)) {
            m_error = m_decoder->errorString();
            return false;
        }
        m_device = m_decoder.get();
    }
    if (m_randomAccess && (m_decoder || m_file.isSequential())) {
        if (!m_copy.open()) {
            m_error = QStringLiteral("cannot create a temporary file: ") + m_copy.errorString();
            return false;
        }
        m_spool = std::make_unique<SpoolDevice>(m_device, &m_copy);
        m_spool->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        m_device = m_spool.get();
    }
    return true;
}

QString Source::textError() const
{
    return m_decoder ? m_decoder->decodingError() : QString();
}

qint64 Source::readAt(qint64 offset, char *to, qint64 maxSize)
{
    QFile *file = &m_file;
    if (m_spool) {
        m_copy.flush();
        file = &m_copy;
    }
    // pread leaves the position of the device the reader reads untouched.
    qint64 done = 0;
    while (done < maxSize) {
        const ssize_t got = ::pread(file->handle(), to + done, size_t(maxSize - done),
                                    off_t(offset + done));
        if (got < 0)
            return done ? done : -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

qint64 Source::size() const
{
    return m_file.isSequential() ? -1 : m_file.size();
}

qint64 Source::position() const
{
    return m_file.pos();
}
