// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_SOURCE_H
#define LUMADUMP_SOURCE_H

#include <Asn1BerTextDecoder.h>

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>
#include <QTemporaryFile>

#include <functional>
#include <memory>

// One input of the program: a file or standard input ("-"), its text format detected (or
// forced) and decoded by the library's Asn1BerTextDecoder, and, on request, random access to
// the decoded octets already read (for --check and --extract): straight from the file when it
// is a regular binary file, else from a temporary copy of everything read so far.
//
// Standard input starts where its descriptor stands at open, not at the start of the file.
// A regular file that tells a size of 0 (those of /proc and /sys) is read as a stream, to
// where a read delivers nothing more.
class Source
{
public:
    // fileName as the bytes of the command line: a name need not be valid in any encoding.
    Source(const QByteArray &fileName, Asn1BerTextDecoder::Format format, bool randomAccess);
    ~Source();
    Q_DISABLE_COPY(Source)

    // False, with the reason in errorString(), when the input cannot be read.
    bool open();
    QString errorString() const { return m_error; }

    // The folder of the temporary copy: TMPDIR when it names an existing folder, else the
    // platform's (P_tmpdir, /tmp).
    static QString temporaryFolder();

    // The device the reader reads: the decoded octets from the start.
    QIODevice *device() const { return m_device; }
    // The format the input is read in: the one forced, or the one detected at open().
    Asn1BerTextDecoder::Format format() const
    {
        return m_decoder ? m_decoder->format() : Asn1BerTextDecoder::Binary;
    }
    // The format in words, for --verbose once the input was read: "PEM text (UTF-16LE)".
    QString formatText() const;
    // The text error that stopped decoding, empty when the text was sound (or binary); for
    // a PEM block, with its number ("PEM block 2: ...").
    QString textError() const;
    // After a textError() in a PEM block that other blocks follow: goes on with them (the
    // device delivers their octets), true if there are any. A new reader then reads the
    // stretch that starts at stretchStart() among the decoded octets, where readAt() finds
    // it too.
    bool resume();
    qint64 stretchStart() const;
    // After reading: why the input ended before its end (a read of the file failed, or the
    // temporary copy could not be written), empty when it did not. Flushes the copy.
    QString readError();

    // Decoded octets at offset, up to maxSize; the number read, or -1. Only offsets the
    // reader has passed are there. Needs randomAccess.
    qint64 readAt(qint64 offset, char *to, qint64 maxSize);

    // For progress: the size of the input (-1 for a stream) and how far into it reading is,
    // and a function called after each read of the file.
    qint64 size() const;
    qint64 position() const;
    void setReadHook(std::function<void()> hook) { m_file.hook = std::move(hook); }

private:
    class InputFile : public QFile
    {
    public:
        std::function<void()> hook;

    protected:
        qint64 readData(char *data, qint64 maxSize) override;
    };

    QByteArray m_fileName;
    Asn1BerTextDecoder::Format m_format;
    bool m_randomAccess;
    InputFile m_file;
    qint64 m_start = 0; // where the file stood at open: offset 0 of the input
    std::unique_ptr<QIODevice> m_stream; // reads m_file as a stream when it tells no size
    std::unique_ptr<Asn1BerTextDecoder> m_decoder;
    std::unique_ptr<QIODevice> m_spool; // copies what the reader reads into m_copy
    QString m_copyFolder; // where the temporary copy goes
    QTemporaryFile m_copy;
    QString m_copyError; // the first failed write to m_copy
    QIODevice *m_device = nullptr;
    QString m_error;
};

// The decoded octets from an offset on, as far as the reader of a Source has passed, read
// again through readAt() as a stream: for a second reader over what the first has read.
class SourceStream final : public QIODevice
{
public:
    SourceStream(Source &source, qint64 begin) : m_source(source), m_at(begin)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *to, qint64 maxSize) override
    {
        const qint64 got = m_source.readAt(m_at, to, maxSize);
        if (got <= 0)
            return -1; // the end of what there is, as a stream tells it
        m_at += got;
        return got;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    Source &m_source;
    qint64 m_at;
};

#endif // LUMADUMP_SOURCE_H
