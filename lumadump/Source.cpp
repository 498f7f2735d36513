// SPDX-License-Identifier: MIT
#include "Source.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A sequential device that delivers the octets of another as they come and, with a copy file,
// writes a copy of each there, so that octets already read can be read again at any offset.
// Memory stays constant: the copy is on disk.
class StreamDevice : public QIODevice
{
public:
    StreamDevice(QIODevice *source, QFile *copy, QString *copyError)
        : m_source(source)
        , m_copy(copy)
        , m_copyError(copyError)
        , m_fileSource(qobject_cast<QFileDevice *>(source) != nullptr)
    {
    }
    bool isSequential() const override { return true; }
    // A file ends where a read of it delivers nothing: its atEnd() says so from the start
    // when it tells a size of 0. Other sources (the text decoder) know their end.
    bool atEnd() const override
    {
        return QIODevice::bytesAvailable() == 0
               && (m_ended || (!m_fileSource && m_source->atEnd()));
    }
    qint64 bytesAvailable() const override
    {
        return QIODevice::bytesAvailable() + (m_ended ? 0 : m_source->bytesAvailable());
    }
    bool waitForReadyRead(int msecs) override
    {
        return !m_ended && m_source->waitForReadyRead(msecs);
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_ended)
            return -1;
        const qint64 got = m_source->read(data, maxSize);
        if (got < 0 || (got == 0 && m_fileSource))
            m_ended = true;
        if (got > 0 && m_copy && m_copy->write(data, got) != got) {
            // A copy with a hole would give wrong octets later: the input ends here, and
            // Source::readError() tells why.
            if (m_copyError->isEmpty())
                *m_copyError = m_copy->error() != QFileDevice::NoError
                                   ? m_copy->errorString()
                                   : QString::fromLocal8Bit(std::strerror(errno));
            m_ended = true;
            return -1;
        }
        return got;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

public:
    // The source goes on after it ended (a text decoder resumed after a damaged block).
    void restart() { m_ended = !m_copyError->isEmpty(); }

private:
    QIODevice *m_source;
    QFile *m_copy;
    QString *m_copyError;
    bool m_fileSource;
    bool m_ended = false;
};

} // namespace

qint64 Source::InputFile::readData(char *data, qint64 maxSize)
{
    const qint64 got = QFile::readData(data, maxSize);
    if (hook)
        hook();
    return got;
}

Source::Source(const QByteArray &fileName, Asn1BerTextDecoder::Format format, bool randomAccess)
    : m_fileName(fileName)
    , m_format(format)
    , m_randomAccess(randomAccess)
    , m_copyFolder(temporaryFolder())
    , m_copy(m_copyFolder + QStringLiteral("/lumadump-XXXXXX"))
{
}

QString Source::temporaryFolder()
{
    // TMPDIR when it names a folder, else the one the C library names, as POSIX documents
    // for tmpfile() and mkstemp() callers; a TMPDIR that does not exist is no reason to
    // write the copy somewhere unexpected.
    const QByteArray fromEnvironment = qgetenv("TMPDIR");
    if (!fromEnvironment.isEmpty()) {
        const QString folder = QFile::decodeName(fromEnvironment);
        if (QFileInfo(folder).isDir())
            return QDir::cleanPath(folder);
    }
#ifdef P_tmpdir
    return QDir::cleanPath(QFile::decodeName(P_tmpdir));
#else
    return QStringLiteral("/tmp");
#endif
}

Source::~Source()
{
    // The reader's devices go before the file they read.
    m_spool.reset();
    m_decoder.reset();
    m_stream.reset();
}

bool Source::open()
{
    bool opened;
    if (m_fileName == "-") {
        opened = m_file.open(STDIN_FILENO, QIODevice::ReadOnly);
    } else {
        // By its bytes: QFile would take the name through UTF-8.
        const int fd = ::open(m_fileName.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        opened = m_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
        if (!opened)
            ::close(fd);
    }
    if (!opened) {
        m_error = m_file.errorString();
        return false;
    }
    // Standard input may have been read into already; a named file opens at 0.
    m_start = m_file.isSequential() ? 0 : m_file.pos();
    Asn1BerTextDecoder::Format format = m_format;
    // A QFile on a pipe peeks until it has the octets looked at or the pipe ends.
    if (format == Asn1BerTextDecoder::Detect)
        format = Asn1BerTextDecoder::detect(&m_file);
    if (m_file.error() != QFileDevice::NoError) { // a directory, for instance
        m_error = m_file.errorString();
        return false;
    }
    m_device = &m_file;
    if (!m_file.isSequential() && m_file.size() == 0) {
        m_stream = std::make_unique<StreamDevice>(&m_file, nullptr, nullptr);
        m_stream->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        m_device = m_stream.get();
    }
    if (format != Asn1BerTextDecoder::Binary) {
        m_decoder = std::make_unique<Asn1BerTextDecoder>(m_device, format);
        if (!m_decoder->open(QIODevice::ReadOnly)) {
            m_error = m_decoder->errorString();
            return false;
        }
        m_device = m_decoder.get();
    }
    if (m_randomAccess && m_device->isSequential()) {
        if (!m_copy.open()) {
            m_error = QStringLiteral("cannot create a temporary file in ") + m_copyFolder
                      + QStringLiteral(": ") + m_copy.errorString();
            return false;
        }
        m_spool = std::make_unique<StreamDevice>(m_device, &m_copy, &m_copyError);
        m_spool->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        m_device = m_spool.get();
    }
    return true;
}

QString Source::textError() const
{
    if (!m_decoder || m_decoder->decodingError().isEmpty())
        return QString();
    const QList<Asn1BerTextDecoder::DecodingError> errors = m_decoder->decodingErrors();
    const int block = errors.isEmpty() ? 0 : errors.constLast().block;
    return block ? QStringLiteral("PEM block %1: %2").arg(block).arg(m_decoder->decodingError())
                 : m_decoder->decodingError();
}

QString Source::formatText() const
{
    if (!m_decoder)
        return QStringLiteral("binary");
    QString text;
    switch (m_decoder->format()) {
    case Asn1BerTextDecoder::Pem:
        text = QStringLiteral("PEM text");
        break;
    case Asn1BerTextDecoder::Base64:
        text = QStringLiteral("Base64 text");
        break;
    case Asn1BerTextDecoder::Hex:
        text = QStringLiteral("hexadecimal text");
        break;
    default:
        return QStringLiteral("binary");
    }
    switch (m_decoder->byteOrderMark()) {
    case Asn1BerTextDecoder::Utf8Mark:
        return text + QStringLiteral(" (UTF-8 with a byte order mark)");
    case Asn1BerTextDecoder::Utf16LEMark:
        return text + QStringLiteral(" (UTF-16LE)");
    case Asn1BerTextDecoder::Utf16BEMark:
        return text + QStringLiteral(" (UTF-16BE)");
    default:
        return text;
    }
}

bool Source::resume()
{
    if (!m_decoder || !m_decoder->resume())
        return false;
    if (m_spool)
        static_cast<StreamDevice *>(m_spool.get())->restart();
    return true;
}

qint64 Source::stretchStart() const
{
    return m_decoder ? m_decoder->stretchStart() : 0;
}

QString Source::readError()
{
    if (m_spool && m_copyError.isEmpty() && !m_copy.flush())
        m_copyError = m_copy.errorString();
    if (!m_copyError.isEmpty())
        return QStringLiteral("cannot write the temporary copy of the input: ") + m_copyError;
    if (m_file.error() != QFileDevice::NoError)
        return QStringLiteral("read failed: ") + m_file.errorString();
    return QString();
}

qint64 Source::readAt(qint64 offset, char *to, qint64 maxSize)
{
    int handle = m_file.handle();
    qint64 start = m_start;
    if (m_spool) {
        if (!m_copyError.isEmpty())
            return -1;
        if (!m_copy.flush()) {
            m_copyError = m_copy.errorString();
            return -1;
        }
        handle = m_copy.handle();
        start = 0;
    }
    // pread leaves the position of the device the reader reads untouched.
    qint64 done = 0;
    while (done < maxSize) {
        const ssize_t got = ::pread(handle, to + done, size_t(maxSize - done),
                                    off_t(start + offset + done));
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
    return m_file.isSequential() || m_stream ? -1 : m_file.size() - m_start;
}

qint64 Source::position() const
{
    return m_file.pos() - m_start;
}
