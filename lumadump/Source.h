// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_SOURCE_H
#define LUMADUMP_SOURCE_H

#include <Asn1BerTextDecoder.h>

#include <QFile>
#include <QString>
#include <QTemporaryFile>

#include <memory>

// One input of the program: a file or standard input ("-"), its text format detected (or
// forced) and decoded by the library's Asn1BerTextDecoder, and, on request, random access to
// the decoded octets already read (for --check and --extract): straight from the file when it
// is a regular binary file, else from a temporary copy of everything read so far.
class Source
{
public:
    Source(const QString &path, Asn1BerTextDecoder::Format format, bool randomAccess);
    ~Source();
    Q_DISABLE_COPY(Source)

    // False, with the reason in errorString(), when the input cannot be read.
    bool open();
    QString errorString() const { return m_error; }
    QString name() const; // as given, "-" for standard input

    // The device the reader reads: the decoded octets from the start.
    QIODevice *device() const { return m_device; }
    // The text error that stopped decoding, empty when the text was sound (or binary).
    QString textError() const;

    // Decoded octets at offset, up to maxSize; the number read, or -1. Only offsets the
    // reader has passed are there. Needs randomAccess.
    qint64 readAt(qint64 offset, char *to, qint64 maxSize);

    // For progress: the size of the file (-1 for a pipe) and how far into it reading is.
    qint64 size() const;
    qint64 position() const;

private:
    QString m_path;
    Asn1BerTextDecoder::Format m_format;
    bool m_randomAccess;
    QFile m_file;
    std::unique_ptr<Asn1BerTextDecoder> m_decoder;
    std::unique_ptr<QIODevice> m_spool; // copies what the reader reads into m_copy
    QTemporaryFile m_copy;
    QIODevice *m_device = nullptr;
    QString m_error;
};

#endif // LUMADUMP_SOURCE_H
