// SPDX-License-Identifier: MIT
//
// libFuzzer target for Asn1BerTextDecoder: for each format (and Detect), the input decoded
// at once with decode() and through the device from a source that hands over one to seven
// octets per read (and, for some inputs, now and then nothing until waitForReadyRead()), read
// back in reads of varying size. Both must give the same octets, the same error text and the
// same format. Read on with resume() after each damaged PEM block, the trickling source and
// a QBuffer holding all of the input must give the same stretches and the same errors, each
// error where its stretch ends and the first stretch what decode() gives. The input's octets
// written as Base64, PEM and hexadecimal text must decode back to them. .ci/fuzz.sh builds
// and runs it.

#include "Devices.h"
#include "FailOnMessages.h"

#include <Asn1BerTextDecoder.h>

#include <QBuffer>
#include <QByteArray>
#include <QIODevice>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const QByteArray &input, int format, const char *what,
                       const QByteArray &detail)
{
    (void)std::fprintf(stderr, "Property failed for input %s, format %d:\n  %s\n%s\n",
                       input.toHex().constData(), format, what, detail.constData());
    std::abort();
}

// Decodes input in format at once and through the device over a trickling source; fails
// unless both give the same octets, error and format. Returns the octets, *error the text.
QByteArray checkFormat(const QByteArray &input, Asn1BerTextDecoder::Format format,
                       quint32 seed, QString *error)
{
    Asn1BerTextDecoder::Format detected = Asn1BerTextDecoder::Detect;
    const QByteArray whole = Asn1BerTextDecoder::decode(input, format, &detected, error);
    if (format == Asn1BerTextDecoder::Detect
            && detected != Asn1BerTextDecoder::detect(input.left(64 * 1024),
                                                      input.size() >= 64 * 1024))
        fail(input, format, "decode() detected another format than detect()", {});

    const bool stalls = seed & 8;
    TrickleDevice source(input, seed, stalls);
    // Buffered or not, source and decoder, as the input's hash says: QIODevice's buffer
    // changes the sizes of the reads behind it.
    const auto mode = [](bool unbuffered) {
        return unbuffered ? QIODevice::ReadOnly | QIODevice::Unbuffered
                          : QIODevice::OpenMode(QIODevice::ReadOnly);
    };
    source.open(mode(seed & 2));
    Asn1BerTextDecoder decoder(&source, format);
    if (!decoder.open(mode(seed & 4)))
        fail(input, format, "open() failed", decoder.errorString().toUtf8());
    QByteArray streamed;
    char buffer[64];
    int reads = 0;
    for (int idle = 0; idle < 3;) {
        const qint64 got = decoder.read(buffer, 1 + (reads++ * 5) % qint64(sizeof buffer));
        if (got < 0)
            break;
        if (got == 0) {
            if (decoder.atEnd())
                break;
            // The source has octets after each wait: a few empty reads in a row are a stall.
            ++idle;
            if (stalls)
                decoder.waitForReadyRead(-1);
            continue;
        }
        idle = 0;
        streamed.append(buffer, int(got));
    }
    if (!decoder.atEnd())
        fail(input, format, "the device stalled before its end", streamed.toHex());
    if (streamed != whole)
        fail(input, format, "the device delivers other octets than decode()",
             "decode(): " + whole.toHex() + " (" + error->toUtf8() + ")\ndevice:   "
                 + streamed.toHex() + " (" + decoder.decodingError().toUtf8() + ")");
    if (decoder.decodingError() != *error)
        fail(input, format, "the device reports another error than decode()",
             "decode(): " + error->toUtf8() + "\ndevice:   " + decoder.decodingError().toUtf8());
    if (decoder.format() != detected)
        fail(input, format, "the device chose another format than decode()",
             QByteArray::number(int(decoder.format())) + " vs "
                 + QByteArray::number(int(detected)));
    return whole;
}

// Every stretch of a decoder over source, resuming after each error, and every error as one
// line of its fields; fails if an error is not where its stretch ends.
QByteArrayList readStretches(const QByteArray &input, QIODevice *source,
                             Asn1BerTextDecoder::Format format, QByteArrayList *errors)
{
    Asn1BerTextDecoder decoder(source, format);
    if (!decoder.open(QIODevice::ReadOnly))
        fail(input, format, "open() failed", decoder.errorString().toUtf8());
    QByteArrayList stretches;
    qint64 decoded = 0;
    do {
        if (decoder.stretchStart() != decoded)
            fail(input, format, "stretchStart() is not where the stretch before ended", {});
        QByteArray stretch;
        char buffer[61];
        for (int idle = 0; idle < 3;) {
            const qint64 got = decoder.read(buffer, sizeof buffer);
            if (got < 0 || (got == 0 && decoder.atEnd()))
                break;
            if (got == 0) {
                ++idle;
                decoder.waitForReadyRead(-1);
                continue;
            }
            idle = 0;
            stretch.append(buffer, int(got));
        }
        decoded += stretch.size();
        stretches << stretch;
        const QString error = decoder.decodingError();
        if (!error.isEmpty() && decoder.decodingErrors().constLast().decodedOffset != decoded)
            fail(input, format, "an error is not where its stretch ends", error.toUtf8());
    } while (decoder.resume());
    for (const Asn1BerTextDecoder::DecodingError &e : decoder.decodingErrors())
        *errors << QByteArray::number(e.block) + ' ' + QByteArray::number(e.sourceOffset) + ' '
                + QByteArray::number(e.decodedOffset) + ' ' + e.text.toUtf8();
    return stretches;
}

void checkResuming(const QByteArray &input, Asn1BerTextDecoder::Format format, quint32 seed,
                   const QByteArray &whole)
{
    TrickleDevice trickle(input, seed, seed & 8);
    trickle.open(QIODevice::ReadOnly);
    QBuffer buffer;
    buffer.setData(input);
    buffer.open(QIODevice::ReadOnly);
    QByteArrayList trickleErrors;
    QByteArrayList bufferErrors;
    const QByteArrayList fromTrickle = readStretches(input, &trickle, format, &trickleErrors);
    const QByteArrayList fromBuffer = readStretches(input, &buffer, format, &bufferErrors);
    if (fromTrickle != fromBuffer || trickleErrors != bufferErrors)
        fail(input, format, "resuming gives other stretches or errors from another source",
             "trickling: " + fromTrickle.join(',').toHex() + '\n' + trickleErrors.join('\n')
                 + "\nbuffer:    " + fromBuffer.join(',').toHex() + '\n'
                 + bufferErrors.join('\n'));
    if (fromBuffer.constFirst() != whole)
        fail(input, format, "the first stretch is not what decode() gives", {});
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(failOnMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > std::size_t(1) << 16)
        return 0;
    const QByteArray input =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const quint32 seed = quint32(qHash(input));
    QString error;
    for (const Asn1BerTextDecoder::Format format :
         {Asn1BerTextDecoder::Detect, Asn1BerTextDecoder::Binary, Asn1BerTextDecoder::Pem,
          Asn1BerTextDecoder::Base64, Asn1BerTextDecoder::Hex}) {
        const QByteArray whole = checkFormat(input, format, seed, &error);
        if (format == Asn1BerTextDecoder::Detect || format == Asn1BerTextDecoder::Pem)
            checkResuming(input, format, seed, whole);
    }

    // The input as octets, written in each text format as a writer would: decodes back to
    // them without error, at once and through the device.
    const QByteArray base64 = input.toBase64();
    QByteArray lines;
    for (qsizetype at = 0; at < base64.size(); at += 64)
        lines += base64.mid(at, 64) + (seed & 32 ? "\r\n" : "\n");
    const QByteArray pem = "Text before\n-----BEGIN SOME LABEL-----\n" + lines
                           + "-----END SOME LABEL-----\ntext after\n";
    const QByteArray hex = input.toHex(seed & 64 ? ':' : ' ');
    const struct
    {
        const QByteArray &text;
        Asn1BerTextDecoder::Format format;
    } written[] = {{lines, Asn1BerTextDecoder::Base64},
                   {pem, Asn1BerTextDecoder::Pem},
                   {pem, Asn1BerTextDecoder::Detect},
                   {hex, Asn1BerTextDecoder::Hex}};
    for (const auto &w : written) {
        const QByteArray decoded = checkFormat(w.text, w.format, seed, &error);
        if (decoded != input || !error.isEmpty())
            fail(w.text, w.format, "a sound text does not decode to its octets",
                 "octets:  " + input.toHex() + "\ndecoded: " + decoded.toHex()
                     + "\nerror: " + error.toUtf8());
    }
    return 0;
}
