// SPDX-License-Identifier: MIT
//
// The device: reads the source in blocks, detects the format, runs the decoding machine and
// delivers its octets stretch by stretch.
#include "Asn1BerTextDecoder.h"
#include "Asn1BerTextDecoder_p.h"

#include <QElapsedTimer>

#include <cstring>

void Asn1BerTextDecoderPrivate::reset()
{
    m_machine = Asn1BerTextMachine();
    m_detecting = false;
    m_finished = false;
    m_in = QByteArray();
    m_inSize = 0;
    m_out = QByteArray();
    m_outBegin = m_outEnd = 0;
    m_outPos = 0;
    m_errors.clear();
    m_passed.clear();
    m_stretchStart = 0;
}

Asn1BerTextDecoderPrivate::Pull Asn1BerTextDecoderPrivate::pull()
{
    Q_ASSERT_X(buffered() == 0, "Asn1BerTextDecoderPrivate::pull", "buffered() == 0");
    if (m_finished)
        return Pull::Finished;
    if (m_in.isEmpty())
        m_in.resize(int(BlockSize));
    const qint64 got = m_source->read(m_in.data() + m_inSize, BlockSize - m_inSize);
    const bool sourceEnded = got < 0 || (got == 0 && m_atEndIsEnd && m_source->atEnd());
    if (got <= 0 && !sourceEnded)
        return Pull::Starved;
    if (got > 0)
        m_inSize += got;

    if (m_detecting) {
        if (m_inSize < BlockSize && !sourceEnded)
            return Pull::Consumed;
        m_detecting = false;
        // A full block may be all text before a PEM block further on.
        m_machine.start(Asn1BerTextDecoder::detect(
            QByteArray::fromRawData(m_in.constData(), int(m_inSize)), m_inSize == BlockSize));
    }

    const qint64 room =
        Asn1BerTextMachine::outputBound(m_machine.format(), m_inSize) +
        Asn1BerTextMachine::outputBound(m_machine.format(), 0);
    if (m_out.size() < room)
        m_out.resize(int(room));
    m_outBegin = 0;
    m_outEnd = m_machine.feed(m_in.constData(), m_inSize, m_out.data());
    m_inSize = 0;
    if (sourceEnded)
        m_outEnd += m_machine.finish(m_out.data() + m_outEnd);
    m_errors += m_machine.takeErrors();
    m_finished = sourceEnded || m_machine.stopped();
    if (available() > 0)
        return Pull::Output;
    return ended() ? Pull::Finished : Pull::Consumed;
}

Asn1BerTextDecoder::Asn1BerTextDecoder(QIODevice *source, Format format, QObject *parent)
    : QIODevice(parent)
    , d(new Asn1BerTextDecoderPrivate)
{
    Q_ASSERT_X(source, "Asn1BerTextDecoder", "source != nullptr");
    d->m_source = source;
    d->m_requested = format;
    d->m_atEndIsEnd = !(source && (source->inherits("QProcess") || source->inherits("QAbstractSocket")
                                   || source->inherits("QLocalSocket")));
}

Asn1BerTextDecoder::~Asn1BerTextDecoder()
{
    delete d;
}

void Asn1BerTextDecoder::showError()
{
    if (!d->m_errors.isEmpty())
        setErrorString(d->m_errors.constFirst().text);
}

bool Asn1BerTextDecoder::open(OpenMode mode)
{
    if (isOpen()) {
        setErrorString(QStringLiteral("device already open"));
        return false;
    }
    if ((mode & ~OpenMode(Unbuffered)) != ReadOnly) {
        setErrorString(QStringLiteral("only ReadOnly is supported"));
        return false;
    }
    if (!d->m_source || !d->m_source->isReadable()) {
        setErrorString(QStringLiteral("source not open for reading"));
        return false;
    }
    d->reset();
    if (d->m_requested == Detect)
        d->m_detecting = true;
    else
        d->m_machine.start(d->m_requested);
    setErrorString(QString());
    if (!QIODevice::open(mode))
        return false;

    // For an event-driven reader: decode what the source has as it arrives. Only while
    // nothing decoded is waiting, so that a reader who falls behind leaves the octets in the
    // source rather than here.
    const auto sourceReadyRead = [this] {
        if (!isOpen() || d->buffered() > 0 || d->m_finished || d->atError())
            return;
        Asn1BerTextDecoderPrivate::Pull pulled;
        do {
            pulled = d->pull();
        } while (pulled == Asn1BerTextDecoderPrivate::Pull::Consumed);
        showError();
        if (pulled == Asn1BerTextDecoderPrivate::Pull::Output)
            emit readyRead();
        if (d->m_finished || !d->m_errors.isEmpty())
            emit readChannelFinished();
    };
    connect(d->m_source, &QIODevice::readyRead, this, sourceReadyRead);
    connect(d->m_source, &QIODevice::readChannelFinished, this, sourceReadyRead);

    // Gather the block that detection looks at; a source that has not all of it yet
    // leaves the rest to the reads.
    while (d->m_detecting && d->pull() == Asn1BerTextDecoderPrivate::Pull::Consumed) {
    }
    showError();
    return true;
}

void Asn1BerTextDecoder::close()
{
    if (!isOpen())
        return;
    disconnect(d->m_source, nullptr, this, nullptr);
    QIODevice::close();
    d->reset();
}

bool Asn1BerTextDecoder::isSequential() const
{
    return true;
}

bool Asn1BerTextDecoder::atEnd() const
{
    if (!isOpen())
        return true;
    if (QIODevice::bytesAvailable() > 0 || d->available() > 0)
        return false;
    // The source may have ended since it was last read: find out, so that a caller who
    // stops here sees the error a text cut short has.
    if (!d->m_finished && d->m_errors.isEmpty() && d->m_atEndIsEnd && d->m_source->atEnd()) {
        d->pull();
        const_cast<Asn1BerTextDecoder *>(this)->showError();
    }
    return d->ended();
}

qint64 Asn1BerTextDecoder::bytesAvailable() const
{
    return QIODevice::bytesAvailable() + d->available();
}

qint64 Asn1BerTextDecoder::readData(char *data, qint64 maxSize)
{
    qint64 n = 0;
    while (n < maxSize) {
        const qint64 available = d->available();
        if (available > 0) {
            const qint64 chunk = qMin(maxSize - n, available);
            std::memcpy(data + n, d->m_out.constData() + d->m_outBegin, size_t(chunk));
            d->m_outBegin += chunk;
            d->m_outPos += chunk;
            n += chunk;
            continue;
        }
        // Deliver what there is rather than wait for a source whose reads block (a pipe).
        if (n > 0)
            break;
        if (d->atError())
            return -1;
        if (d->m_finished)
            return 0;
        const Asn1BerTextDecoderPrivate::Pull pulled = d->pull();
        showError();
        if (pulled == Asn1BerTextDecoderPrivate::Pull::Starved)
            break;
    }
    return n;
}

qint64 Asn1BerTextDecoder::writeData(const char *data, qint64 maxSize)
{
    Q_UNUSED(data);
    Q_UNUSED(maxSize);
    return -1;
}

bool Asn1BerTextDecoder::waitForReadyRead(int msecs)
{
    if (!isOpen())
        return false;
    QElapsedTimer timer;
    timer.start();
    bool sourceWaited = false; // the source's own wait returned false: one last look
    int waits = 0;
    for (;;) {
        if (bytesAvailable() > 0)
            return true;
        if (d->ended())
            return false;
        const Asn1BerTextDecoderPrivate::Pull pulled = d->pull();
        showError();
        if (pulled == Asn1BerTextDecoderPrivate::Pull::Output) {
            emit readyRead();
            return true;
        }
        if (pulled == Asn1BerTextDecoderPrivate::Pull::Finished) {
            emit readChannelFinished();
            return false;
        }
        if (pulled == Asn1BerTextDecoderPrivate::Pull::Consumed)
            continue;
        if (sourceWaited || (msecs >= 0 && waits > 0 && timer.elapsed() >= msecs))
            return false;
        const int left = msecs < 0 ? -1 : int(qMax<qint64>(0, msecs - timer.elapsed()));
        sourceWaited = !d->m_source->waitForReadyRead(left);
        ++waits;
    }
}

bool Asn1BerTextDecoder::resume()
{
    if (!isOpen() || QIODevice::bytesAvailable() > 0 || !d->atError())
        return false;
    const DecodingError at = d->m_errors.constFirst();
    // Read on until a further block shows itself: a BEGIN line, or an error after this one.
    bool sourceWaited = false;
    while (d->m_errors.size() == 1 && d->m_machine.blocks() <= at.block && !d->m_finished
           && d->buffered() == 0) {
        if (d->pull() != Asn1BerTextDecoderPrivate::Pull::Starved) {
            sourceWaited = false;
            continue;
        }
        if (sourceWaited)
            break; // a block may still come
        sourceWaited = !d->m_source->waitForReadyRead(-1);
    }
    if (d->m_errors.size() == 1 && d->m_machine.blocks() <= at.block && d->m_finished)
        return false;
    d->m_passed.append(at);
    d->m_errors.removeFirst();
    d->m_stretchStart = at.decodedOffset;
    setErrorString(QString());
    showError();
    if (d->available() > 0)
        emit readyRead();
    return true;
}

qint64 Asn1BerTextDecoder::stretchStart() const
{
    return d->m_stretchStart;
}

QList<Asn1BerTextDecoder::DecodingError> Asn1BerTextDecoder::decodingErrors() const
{
    QList<DecodingError> errors = d->m_passed;
    if (!d->m_errors.isEmpty())
        errors.append(d->m_errors.constFirst());
    return errors;
}

Asn1BerTextDecoder::Format Asn1BerTextDecoder::format() const
{
    if (!isOpen())
        return d->m_requested;
    return d->m_detecting ? Detect : d->m_machine.format();
}

Asn1BerTextDecoder::ByteOrderMark Asn1BerTextDecoder::byteOrderMark() const
{
    return isOpen() ? d->m_machine.mark() : NoMark;
}

QString Asn1BerTextDecoder::decodingError() const
{
    return d->m_errors.isEmpty() ? QString() : d->m_errors.constFirst().text;
}

QByteArray Asn1BerTextDecoder::decode(const QByteArray &data, Format format, Format *detected,
                                      QString *error)
{
    // As the device detects: a source that fills the first block may go on after it.
    const qint64 blockSize = Asn1BerTextDecoderPrivate::BlockSize;
    const Format used = format == Detect
        ? detect(QByteArray::fromRawData(data.constData(),
                                         int(qMin<qint64>(data.size(), blockSize))),
                 data.size() >= blockSize)
        : format;
    if (detected)
        *detected = used;
    if (error)
        error->clear();
    if (used == Binary)
        return data;
    Asn1BerTextMachine machine;
    machine.start(used);
    QByteArray out(int(Asn1BerTextMachine::outputBound(used, data.size())
                       + Asn1BerTextMachine::outputBound(used, 0)),
                   Qt::Uninitialized);
    qint64 n = machine.feed(data.constData(), data.size(), out.data());
    n += machine.finish(out.data() + n);
    // As the device delivers without resume(): up to the first error.
    const QList<DecodingError> errors = machine.takeErrors();
    if (!errors.isEmpty()) {
        n = errors.constFirst().decodedOffset;
        if (error)
            *error = errors.constFirst().text;
    }
    out.resize(int(n));
    return out;
}
