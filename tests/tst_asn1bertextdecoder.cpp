// SPDX-License-Identifier: MIT
//
// The text decoder: format detection, decoding of PEM, Base64 and hex, the errors and their
// offsets, splits of the source at every position (the state kept between blocks), sources
// that have nothing yet (waitForReadyRead, readyRead), pipes and processes, the corpus
// written as text, large inputs and garbage.

#include "Asn1BerNode.h"
#include "Asn1BerParser.h"
#include "Asn1BerReader.h"
#include "Asn1BerTextDecoder.h"
#include "Chains.h"
#include "Devices.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <cstring>
#include <functional>

#ifdef Q_OS_UNIX
#include <thread>
#include <unistd.h>
#endif

using Format = Asn1BerTextDecoder::Format;

namespace {

struct Result
{
    QByteArray octets;
    QString error;
    Format format = Asn1BerTextDecoder::Detect;
    QString failure; // what went wrong with the device itself, if anything
    // Read with resume(): the octets of each stretch, and every error as "block: text".
    QList<QByteArray> stretches;
    QStringList errors;
};

// Reads a decoder to its end the way a plain reader does, checking on the way what the
// device promises: atEnd() at the end, read() returning -1 after an error and 0 otherwise,
// errorString() matching decodingError().
Result readAll(Asn1BerTextDecoder &decoder, qint64 chunk)
{
    Result r;
    QByteArray buffer(int(chunk), '\0');
    for (int idle = 0; idle < 4;) {
        const qint64 n = decoder.read(buffer.data(), chunk);
        if (n > 0) {
            r.octets.append(buffer.constData(), int(n));
            idle = 0;
        } else if (decoder.atEnd()) {
            break;
        } else if (!decoder.waitForReadyRead(1000)) {
            ++idle;
        }
    }
    r.error = decoder.decodingError();
    r.format = decoder.format();
    if (!decoder.atEnd())
        r.failure = QStringLiteral("not at end after reading everything");
    const qint64 last = decoder.read(buffer.data(), chunk);
    if (last != (r.error.isEmpty() ? 0 : -1))
        r.failure = QStringLiteral("read() at the end returned %1").arg(last);
    if (!r.error.isEmpty() && decoder.errorString() != r.error)
        r.failure = QStringLiteral("errorString() is \"%1\"").arg(decoder.errorString());
    if (decoder.bytesAvailable() != 0)
        r.failure = QStringLiteral("bytesAvailable() is not 0 at the end");
    return r;
}

// The ways the tables are decoded: all of them must give the same octets and error.
enum class Way { Array, Buffer, OneOctetSource, SevenOctetSource, GetCharUnbuffered, Arriving };
const Way AllWays[] = { Way::Array, Way::Buffer, Way::OneOctetSource, Way::SevenOctetSource,
                        Way::GetCharUnbuffered, Way::Arriving };

const char *wayName(Way way)
{
    switch (way) {
    case Way::Array: return "decode()";
    case Way::Buffer: return "QBuffer";
    case Way::OneOctetSource: return "1-octet reads";
    case Way::SevenOctetSource: return "7-octet reads";
    case Way::GetCharUnbuffered: return "getChar() unbuffered";
    case Way::Arriving: return "arriving in 3-octet pieces";
    }
    return "?";
}

// Reads a decoder in way to its end; resuming, to the end of every stretch, checking on the
// way what the device promises about them: each starts at the stretchStart() where the one
// before ended, and each error's decodedOffset and sourceOffset are where it ended one and
// what its text says.
Result decodeWith(Way way, const QByteArray &input, Format format, bool resuming = false)
{
    Result r;
    if (way == Way::Array) {
        r.octets = Asn1BerTextDecoder::decode(input, format, &r.format, &r.error);
        return r;
    }
    QBuffer buffer;
    buffer.setData(input);
    buffer.open(QIODevice::ReadOnly);
    ChunkedDevice one(input, 1);
    ChunkedDevice seven(input, 7);
    QList<QByteArray> pieces;
    for (int i = 0; i < input.size(); i += 3)
        pieces << input.mid(i, 3);
    ArrivingDevice arriving(pieces);
    QIODevice *source = &buffer;
    if (way == Way::OneOctetSource || way == Way::GetCharUnbuffered)
        source = &one;
    else if (way == Way::SevenOctetSource)
        source = &seven;
    else if (way == Way::Arriving)
        source = &arriving;

    Asn1BerTextDecoder decoder(source, format);
    const QIODevice::OpenMode mode = way == Way::GetCharUnbuffered
        ? QIODevice::ReadOnly | QIODevice::Unbuffered
        : QIODevice::OpenMode(QIODevice::ReadOnly);
    if (!decoder.open(mode)) {
        r.failure = QStringLiteral("open() failed");
        return r;
    }
    QList<qint64> ends;
    do {
        if (decoder.stretchStart() != r.octets.size())
            r.failure = QStringLiteral("stretchStart() is %1").arg(decoder.stretchStart());
        Result stretch;
        if (way == Way::GetCharUnbuffered) {
            char c;
            while (decoder.getChar(&c))
                stretch.octets.append(c);
            stretch.error = decoder.decodingError();
            if (!decoder.atEnd())
                r.failure = QStringLiteral("not at end after getChar() failed");
        } else {
            stretch = readAll(decoder, way == Way::Buffer ? 4096 : 5);
        }
        if (!stretch.failure.isEmpty())
            r.failure = stretch.failure;
        r.octets += stretch.octets;
        r.error = stretch.error;
        r.stretches << stretch.octets;
        ends << r.octets.size();
    } while (resuming && decoder.resume());
    r.format = decoder.format();
    const QList<Asn1BerTextDecoder::DecodingError> errors = decoder.decodingErrors();
    for (int i = 0; i < errors.size(); ++i) {
        const Asn1BerTextDecoder::DecodingError &e = errors.at(i);
        r.errors << QStringLiteral("%1: %2").arg(e.block).arg(e.text);
        if (i >= ends.size() || e.decodedOffset != ends.at(i))
            r.failure = QStringLiteral("error %1 at decoded offset %2").arg(i).arg(e.decodedOffset);
        const QString offset = e.sourceOffset < 0 ? QStringLiteral("no PEM block found")
                                                  : QStringLiteral(" at offset %1").arg(e.sourceOffset);
        if (!e.text.endsWith(offset))
            r.failure = QStringLiteral("error %1 at source offset %2").arg(i).arg(e.sourceOffset);
    }
    if (errors.size() < ends.size() - 1 || errors.size() > ends.size())
        r.failure = QStringLiteral("%1 errors for %2 stretches").arg(errors.size()).arg(ends.size());
    if (!r.error.isEmpty() && (errors.isEmpty() || errors.constLast().text != r.error))
        r.failure = QStringLiteral("the last of decodingErrors() is not decodingError()");
    return r;
}

QByteArray pemOf(const QByteArray &der, const QByteArray &label, const QByteArray &eol = "\n")
{
    const QByteArray base64 = der.toBase64();
    QByteArray pem = "-----BEGIN " + label + "-----" + eol;
    for (int i = 0; i < base64.size(); i += 64)
        pem += base64.mid(i, 64) + eol;
    return pem + "-----END " + label + "-----" + eol;
}

// Hex as openssl's dumps and many tools write it: pairs separated by colons, 16 per line.
QByteArray colonHexOf(const QByteArray &octets)
{
    QByteArray text;
    for (int i = 0; i < octets.size(); ++i) {
        text += octets.mid(i, 1).toHex();
        text += (i % 16 == 15) ? "\n" : ":";
    }
    return text;
}

// Text as `openssl crl -text` writes it before the block of a large CRL (colons,
// parentheses, UTF-8 letters), size octets long and ending with a line feed.
QByteArray crlTextOf(qsizetype size)
{
    QByteArray text = "Certificate Revocation List (CRL):\n        Version 2 (0x1)\n"
                      "        Issuer: C = DE, O = Stadtwerke M\xc3\xbcnchen, CN = CA \xc3\x84\n";
    for (int serial = 0; text.size() < size; ++serial)
        text += "    Serial Number: 01:00:" + QByteArray::number(serial, 16)
            + "\n        Revocation Date: Jan  1 00:00:00 2024 GMT (Schl\xc3\xbcssel)\n";
    text.truncate(size - 1);
    return text + '\n';
}

// The text in UTF-16 after its byte order mark.
QByteArray utf16Of(const QByteArray &text, bool bigEndian = false)
{
    QByteArray units = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (const QChar c : QString::fromUtf8(text)) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xff);
        units += bigEndian ? QByteArray(1, high) + low : QByteArray(1, low) + high;
    }
    return units;
}

QByteArray fromHex(const char *hex)
{
    return QByteArray::fromHex(hex);
}

const QByteArray Der = QByteArray::fromHex("3003020105");
const QByteArray DerBase64 = "MAMCAQU=";

} // namespace

class tst_Asn1BerTextDecoder : public QObject
{
    Q_OBJECT
private slots:
    void detect_data();
    void detect();
    void decode_data();
    void decode();
    void resume_data();
    void resume();
    void byteOrderMark_data();
    void byteOrderMark();
    void splitAtEveryPosition_data();
    void splitAtEveryPosition();
    void detectionLooksAtTheFirstBlock();
    void textBeforeTheBlockFillsTheFirstBlock_data();
    void textBeforeTheBlockFillsTheFirstBlock();
    void arrivingSource();
    void eventDrivenReading();
    void readDeliversWithoutWaitingForMore();
    void openModes();
    void closeAndReopen();
    void pipe();
    void process();
    void corpus_data();
    void corpus();
    void parserReadsTheBlocksOneAfterAnother();
    void parserReadsEachStretch();
    void largeInputs_data();
    void largeInputs();
    void garbage_data();
    void garbage();
};

void tst_Asn1BerTextDecoder::detect_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<Format>("expected");

    const QByteArray pem = pemOf(Der, "CERTIFICATE");
    QTest::newRow("empty") << QByteArray() << Asn1BerTextDecoder::Binary;
    QTest::newRow("der") << Der << Asn1BerTextDecoder::Binary;
    QTest::newRow("der-printable-first-octet") << fromHex("3003020105") << Asn1BerTextDecoder::Binary;
    QTest::newRow("printable-then-binary-far-on")
        << QByteArray(40000, 'A') + QByteArray(1, '\0') << Asn1BerTextDecoder::Binary;
    QTest::newRow("printable-then-high-octet")
        << QByteArray("0123456789abcdef\x82") << Asn1BerTextDecoder::Binary;
    QTest::newRow("plain-text") << QByteArray("Hello, world.\n") << Asn1BerTextDecoder::Binary;
    QTest::newRow("pem") << pem << Asn1BerTextDecoder::Pem;
    QTest::newRow("pem-crlf") << pemOf(Der, "X", "\r\n") << Asn1BerTextDecoder::Pem;
    QTest::newRow("pem-text-around")
        << "Some notes.\n\n" + pem + "More notes.\n" << Asn1BerTextDecoder::Pem;
    QTest::newRow("pem-x509-text-style")
        << "Certificate:\n    Data:\n        Version: 3 (0x2)\n        Serial Number:\n"
           "            04:00:00:00:00:01:15:4b:5a:c3:94\n" + pem
        << Asn1BerTextDecoder::Pem;
    QTest::newRow("pem-several") << pem + pem + pemOf(Der, "X509 CRL") << Asn1BerTextDecoder::Pem;
    QTest::newRow("pem-utf8-around")
        << QByteArray("Subject: CN=J\xc3\xbcrgen M\xc3\xbcller \xe2\x9c\x93\n") + pem
        << Asn1BerTextDecoder::Pem;
    QTest::newRow("pem-binary-around")
        << QByteArray("\x00\x01\x02\n", 4) + pem << Asn1BerTextDecoder::Pem;
    QTest::newRow("pem-begin-cut-off") << QByteArray("-----BEGIN ") << Asn1BerTextDecoder::Pem;
    QTest::newRow("begin-not-at-line-start")
        << QByteArray("  -----BEGIN X-----\nMAMCAQU=\n-----END X-----\n")
        << Asn1BerTextDecoder::Binary;
    QTest::newRow("begin-without-space")
        << QByteArray("-----BEGINX-----\n") << Asn1BerTextDecoder::Binary;
    QTest::newRow("base64") << DerBase64 << Asn1BerTextDecoder::Base64;
    QTest::newRow("base64-wrapped")
        << QByteArray(3000, '\x55').toBase64().insert(64, '\n').insert(129, "\r\n")
        << Asn1BerTextDecoder::Base64;
    QTest::newRow("hex") << QByteArray("3003020105") << Asn1BerTextDecoder::Hex;
    QTest::newRow("hex-upper-colons-spaces")
        << QByteArray("30:03:02:01:05\n30 03 02 01 05\r\n\tAB CD") << Asn1BerTextDecoder::Hex;
    // Hex digits are Base64 letters too: text that could be either is taken as hex.
    QTest::newRow("hex-or-base64") << QByteArray("deadbeef") << Asn1BerTextDecoder::Hex;
    QTest::newRow("whitespace-only") << QByteArray(" \r\n\t") << Asn1BerTextDecoder::Hex;
    QTest::newRow("hex-with-0x") << QByteArray("0x30 0x03") << Asn1BerTextDecoder::Base64;
    // Dashes are not hex separators; they are Base64 of the URL alphabet.
    QTest::newRow("hex-with-dash") << QByteArray("30-03-02") << Asn1BerTextDecoder::Base64;
    QTest::newRow("base64url") << QByteArray("MAMC-_8A_-8") << Asn1BerTextDecoder::Base64;
    // A UTF-8 byte order mark before a text; the octets alone, or before binary, are binary.
    QTest::newRow("mark-pem") << "\xEF\xBB\xBF" + pem << Asn1BerTextDecoder::Pem;
    QTest::newRow("mark-hex") << QByteArray("\xEF\xBB\xBF" "3003") << Asn1BerTextDecoder::Hex;
    QTest::newRow("mark-alone") << QByteArray("\xEF\xBB\xBF") << Asn1BerTextDecoder::Binary;
    QTest::newRow("mark-then-binary") << "\xEF\xBB\xBF" + Der << Asn1BerTextDecoder::Binary;
    // UTF-16 text after its mark is looked at as the same text.
    QTest::newRow("utf16le-pem") << utf16Of("Notes \xc3\xbc\n" + pem) << Asn1BerTextDecoder::Pem;
    QTest::newRow("utf16be-pem") << utf16Of(pem, true) << Asn1BerTextDecoder::Pem;
    QTest::newRow("utf16le-base64") << utf16Of(DerBase64) << Asn1BerTextDecoder::Base64;
    QTest::newRow("utf16be-hex") << utf16Of("30:03\r\n", true) << Asn1BerTextDecoder::Hex;
    QTest::newRow("utf16le-odd-length-hex") << utf16Of("3003") + '3' << Asn1BerTextDecoder::Hex;
    QTest::newRow("utf16-mark-alone") << QByteArray("\xFF\xFE") << Asn1BerTextDecoder::Binary;
    QTest::newRow("utf16-mark-then-binary") << "\xFF\xFE" + Der << Asn1BerTextDecoder::Binary;
    QTest::newRow("utf16-mark-then-nul") << QByteArray("\xFE\xFF\x00\x00", 4)
                                         << Asn1BerTextDecoder::Binary;
}

void tst_Asn1BerTextDecoder::detect()
{
    QFETCH(QByteArray, start);
    QFETCH(Format, expected);

    QCOMPARE(Asn1BerTextDecoder::detect(start), expected);

    // open() chooses the same, from a source that cannot seek too.
    ChunkedDevice source(start, 5);
    Asn1BerTextDecoder decoder(&source);
    QCOMPARE(decoder.format(), Asn1BerTextDecoder::Detect);
    QVERIFY(decoder.open(QIODevice::ReadOnly));
    QCOMPARE(decoder.format(), expected);
    Format used = Asn1BerTextDecoder::Detect;
    Asn1BerTextDecoder::decode(start, Asn1BerTextDecoder::Detect, &used);
    QCOMPARE(used, expected);
}

void tst_Asn1BerTextDecoder::decode_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Format>("format");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("error");

    const Format Detect = Asn1BerTextDecoder::Detect;
    const Format Binary = Asn1BerTextDecoder::Binary;
    const Format Pem = Asn1BerTextDecoder::Pem;
    const Format Base64 = Asn1BerTextDecoder::Base64;
    const Format Hex = Asn1BerTextDecoder::Hex;
    const QString ok;

    // Binary: unchanged, whatever the octets.
    QTest::newRow("binary-der") << Der << Detect << Der << ok;
    QTest::newRow("binary-forced-on-text") << DerBase64 << Binary << DerBase64 << ok;
    QByteArray allOctets;
    for (int i = 0; i < 256; ++i)
        allOctets += char(i);
    QTest::newRow("binary-all-octets") << allOctets << Detect << allOctets << ok;
    QTest::newRow("binary-empty") << QByteArray() << Detect << QByteArray() << ok;

    // Hex.
    QTest::newRow("hex-plain") << QByteArray("3003020105") << Detect << Der << ok;
    QTest::newRow("hex-upper") << QByteArray("3003020105ABCDEF") << Hex << fromHex("3003020105abcdef") << ok;
    QTest::newRow("hex-colons-spaces-lines")
        << QByteArray("30:03:02\n01 05\r\n\t \f") << Detect << Der << ok;
    QTest::newRow("hex-digits-of-a-pair-apart") << QByteArray("3 0\n0:3") << Hex << fromHex("3003") << ok;
    QTest::newRow("hex-empty") << QByteArray() << Hex << QByteArray() << ok;
    QTest::newRow("hex-odd-count") << QByteArray("30030") << Hex << fromHex("3003")
                                   << "unpaired hex digit at offset 4";
    QTest::newRow("hex-odd-count-trailing-blanks")
        << QByteArray("3 0 0  \n") << Hex << fromHex("30") << "unpaired hex digit at offset 4";
    QTest::newRow("hex-bad-character") << QByteArray("3003zz05") << Hex << fromHex("3003")
                                       << "invalid hex character at offset 4";
    QTest::newRow("hex-bad-character-mid-pair") << QByteArray("300g") << Hex << fromHex("30")
                                                << "invalid hex character at offset 3";
    QTest::newRow("hex-0x-prefix") << QByteArray("0x30") << Hex << QByteArray()
                                   << "invalid hex character at offset 1";
    QTest::newRow("hex-nul") << QByteArray("30\0" "03", 5) << Hex << fromHex("30")
                             << "invalid hex character at offset 2";
    // A byte order mark first is passed over; its first octets alone are no hex digits.
    QTest::newRow("hex-mark") << QByteArray("\xEF\xBB\xBF" "3003") << Hex << fromHex("3003") << ok;
    QTest::newRow("hex-mark-cut") << QByteArray("\xEF\xBB" "30") << Hex << QByteArray()
                                  << "invalid hex character at offset 0";
    QTest::newRow("hex-mark-only-part") << QByteArray("\xEF") << Hex << QByteArray()
                                        << "invalid hex character at offset 0";

    // Base64.
    QTest::newRow("base64-padded") << DerBase64 << Detect << Der << ok;
    QTest::newRow("base64-unpadded") << QByteArray("MAMCAQU") << Base64 << Der << ok;
    QTest::newRow("base64-two-padding") << QByteArray("MAMCAQ==") << Base64 << fromHex("30030201") << ok;
    QTest::newRow("base64-one-of-two-padding") << QByteArray("MAMCAQ=") << Base64 << fromHex("30030201") << ok;
    QTest::newRow("base64-whitespace-anywhere")
        << QByteArray(" M A\nMC\r\n\tAQ U =\n\n") << Detect << Der << ok;
    QTest::newRow("base64-all-sextets")
        << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
        << Base64
        << QByteArray::fromBase64("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
        << ok;
    QTest::newRow("base64-whitespace-only") << QByteArray(" \r\n") << Base64 << QByteArray() << ok;
    QTest::newRow("base64-bad-character") << QByteArray("MAMC*AQU=") << Base64 << fromHex("300302")
                                          << "invalid Base64 character at offset 4";
    QTest::newRow("base64-url-alphabet") << QByteArray("MA-_") << Base64 << fromHex("300fbf") << ok;
    QTest::newRow("base64url-unpadded") << QByteArray("MAMC-_8A_-8") << Detect
                                        << fromHex("300302fbff00ffef") << ok;
    QTest::newRow("base64-lone-sextet") << QByteArray("MAMCA") << Base64 << fromHex("300302")
                                        << "incomplete Base64 quantum at offset 4";
    QTest::newRow("base64-lone-sextet-then-blanks")
        << QByteArray("MAMC\nA\n\n") << Base64 << fromHex("300302")
        << "incomplete Base64 quantum at offset 5";
    QTest::newRow("base64-padding-first") << QByteArray("=MAM") << Base64 << QByteArray()
                                          << "misplaced Base64 padding at offset 0";
    QTest::newRow("base64-padding-after-one-sextet")
        << QByteArray("MAMCA=") << Base64 << fromHex("300302")
        << "misplaced Base64 padding at offset 5";
    QTest::newRow("base64-too-much-padding") << QByteArray("MA===") << Base64 << fromHex("30")
                                             << "misplaced Base64 padding at offset 4";
    QTest::newRow("base64-data-after-padding") << QByteArray("MAM=C") << Base64 << fromHex("3003")
                                               << "Base64 data after padding at offset 4";
    QTest::newRow("base64-concatenated-quanta") << QByteArray("MA==MA==") << Base64 << fromHex("30")
                                                << "Base64 data after padding at offset 4";

    // PEM.
    const QByteArray pem = pemOf(Der, "CERTIFICATE");
    QTest::newRow("pem") << pem << Detect << Der << ok;
    QTest::newRow("pem-crlf") << pemOf(Der, "CERTIFICATE", "\r\n") << Detect << Der << ok;
    QTest::newRow("pem-no-final-line-feed") << pem.chopped(1) << Detect << Der << ok;
    QTest::newRow("pem-end-line-trailing-blanks")
        << QByteArray("-----BEGIN X-----  \nMAMCAQU=\n-----END X----- \t\r\n") << Pem << Der << ok;
    QTest::newRow("pem-unpadded")
        << QByteArray("-----BEGIN X-----\nMAMCAQU\n-----END X-----\n") << Pem << Der << ok;
    QTest::newRow("pem-indented-lines")
        << QByteArray("-----BEGIN X-----\n   MAMC\n\tAQU=\n  -----END X-----\n") << Pem << Der << ok;
    QTest::newRow("pem-blank-lines-inside")
        << QByteArray("-----BEGIN X-----\n\nMAMC\n\n\nAQU=\n\n-----END X-----\n") << Pem << Der << ok;
    QTest::newRow("pem-text-around") << "Notes before.\n\n" + pem + "Notes after.\n" << Detect
                                     << Der << ok;
    QTest::newRow("pem-x509-text-style")
        << "Certificate:\n    Data:\n        Version: 3 (0x2)\n        Serial Number:\n"
           "            04:00:00:00:00:01\n-----END NOT A BLOCK-----\nMAMC\n"
               + pem
        << Detect << Der << ok;
    QTest::newRow("pem-utf8-around")
        << QByteArray("CN=J\xc3\xbcrgen \xe2\x9c\x93\n") + pem + "\xc3\xa9\n" << Detect << Der << ok;
    QTest::newRow("pem-several-blocks")
        << pem + "between\n" + pemOf(fromHex("0500"), "X509 CRL") + pemOf(fromHex("0101ff"), "Y")
        << Detect << Der + fromHex("0500") + fromHex("0101ff") << ok;
    QTest::newRow("pem-empty-block") << QByteArray("-----BEGIN X-----\n-----END X-----\n") + pem
                                     << Pem << Der << ok;
    QTest::newRow("pem-empty-label") << QByteArray("-----BEGIN -----\nMAMCAQU=\n-----END -----\n")
                                     << Pem << Der << ok;
    QTest::newRow("pem-rfc1421-headers")
        << QByteArray("-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"
                      "DEK-Info: DES-EDE3-CBC,0123456789ABCDEF\n\nMAMCAQU=\n"
                      "-----END RSA PRIVATE KEY-----\n")
        << Detect << Der << ok;
    QTest::newRow("pem-rfc1421-headers-crlf-folded")
        << QByteArray("-----BEGIN X-----\r\nProc-Type: 4,MIC-ONLY\r\nContent-Domain: RFC822\r\n"
                      "Originator-Certificate:\r\n MIIBlTCCAScCAWUwDQYJKoZIhvcNAQECBQAw\r\n"
                      " \r\nMAMCAQU=\r\n-----END X-----\r\n")
        << Detect << Der << ok;
    QTest::newRow("pem-headers-without-contents")
        << QByteArray("-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\n-----END X-----\n") << Pem
        << QByteArray() << ok;
    QTest::newRow("pem-headers-then-next-block")
        << "-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\n-----END X-----\n" + pem << Pem << Der << ok;
    const QByteArray zeros(200, '\0');
    QTest::newRow("pem-long-first-line-letters-only")
        << "-----BEGIN X-----\n" + zeros.toBase64() + "\n-----END X-----\n" << Pem << zeros << ok;
    QTest::newRow("pem-text-after-block-cut-in-begin-prefix")
        << pem + "notes\n-----BEGIN" << Pem << Der << ok;

    // Text without any block: nothing decoded, and an error.
    const QString noBlock = QStringLiteral("no PEM block found");
    QTest::newRow("pem-no-block") << QByteArray("text\n-----END X-----\n") << Pem << QByteArray()
                                  << noBlock;
    QTest::newRow("pem-hello") << QByteArray("hello\n") << Pem << QByteArray() << noBlock;
    QTest::newRow("pem-forced-on-der") << Der << Pem << QByteArray() << noBlock;
    QTest::newRow("pem-empty") << QByteArray() << Pem << QByteArray() << noBlock;
    QTest::newRow("pem-mark-only") << QByteArray("\xEF\xBB\xBF") << Pem << QByteArray() << noBlock;
    QTest::newRow("pem-begin-prefix-cut") << QByteArray("-----BEGIN") << Pem << QByteArray()
                                          << noBlock;

    QTest::newRow("pem-missing-end") << QByteArray("-----BEGIN X-----\nMAMCAQU=\n") << Detect << Der
                                     << "missing PEM END line for the block at offset 0";
    QTest::newRow("pem-missing-end-cut-in-first-line")
        << QByteArray("-----BEGIN X-----\nMAMCAQU") << Detect << Der
        << "missing PEM END line for the block at offset 0";
    QTest::newRow("pem-missing-end-after-begin") << QByteArray("-----BEGIN X-----") << Detect
                                                 << QByteArray()
                                                 << "missing PEM END line for the block at offset 0";
    QTest::newRow("pem-missing-end-of-second-block")
        << pem + "text\n-----BEGIN Y-----\nAQ==\n" << Detect << Der + fromHex("01")
        << QStringLiteral("missing PEM END line for the block at offset %1").arg(pem.size() + 5);
    QTest::newRow("pem-begin-inside-block")
        << QByteArray("-----BEGIN X-----\nMAMC\n-----BEGIN X-----\nMAMCAQU=\n-----END X-----\n")
        << Pem << fromHex("300302") << "missing PEM END line for the block at offset 0";
    QTest::newRow("pem-label-mismatch")
        << QByteArray("-----BEGIN X-----\nMAMCAQU=\n-----END Y-----\n") << Pem << Der
        << "PEM END line does not match its BEGIN line at offset 27";
    QTest::newRow("pem-malformed-begin") << QByteArray("-----BEGIN X\nMAMC\n") << Pem << QByteArray()
                                         << "malformed PEM BEGIN line at offset 0";
    QTest::newRow("pem-malformed-end")
        << QByteArray("-----BEGIN X-----\nMAMCAQU=\n--END X--\n") << Pem << Der
        << "malformed PEM END line at offset 27";
    QTest::newRow("pem-end-line-cut-off")
        << QByteArray("-----BEGIN X-----\nMAMCAQU=\n-----END X--") << Pem << Der
        << "malformed PEM END line at offset 27";
    QTest::newRow("pem-begin-line-too-long")
        << "-----BEGIN " + QByteArray(400, 'A') + "-----\nMAMC\n-----END X-----\n" << Pem
        << QByteArray() << "malformed PEM BEGIN line at offset 0";
    QTest::newRow("pem-end-line-too-long")
        << "-----BEGIN X-----\n-----END " + QByteArray(400, 'A') + "-----\n" << Pem << QByteArray()
        << "malformed PEM END line at offset 18";
    QTest::newRow("pem-bad-character")
        << QByteArray("-----BEGIN X-----\nMAMC\nAQ*\n-----END X-----\n") << Pem
        << fromHex("30030201") << "invalid Base64 character at offset 25";
    QTest::newRow("pem-bad-character-in-first-line")
        << QByteArray("-----BEGIN X-----\nMAMC.AQU=\n-----END X-----\n") << Pem
        << fromHex("300302") << "invalid Base64 character at offset 22";
    // The URL alphabet in a block, also in the first line, which may be a header line.
    QTest::newRow("pem-url-alphabet")
        << QByteArray("-----BEGIN X-----\nMAMC-_8A\n_-8=\n-----END X-----\n") << Detect
        << fromHex("300302fbff00ffef") << ok;
    // A line that starts with '-' is the END line, whichever alphabet the block has.
    QTest::newRow("pem-url-dash-at-line-start")
        << QByteArray("-----BEGIN X-----\nMAMC\n-_8=\n-----END X-----\n") << Pem
        << fromHex("300302") << "malformed PEM END line at offset 23";
    QTest::newRow("pem-bad-character-after-text")
        << QByteArray("hello\n-----BEGIN X-----\nMA*\n") << Detect << fromHex("30")
        << "invalid Base64 character at offset 26";
    QTest::newRow("pem-incomplete-quantum")
        << QByteArray("-----BEGIN X-----\nMAMCA\n-----END X-----\n") << Pem << fromHex("300302")
        << "incomplete Base64 quantum at offset 22";
    QTest::newRow("pem-data-after-padding")
        << QByteArray("-----BEGIN X-----\nMA==\nMAMC\n-----END X-----\n") << Pem << fromHex("30")
        << "Base64 data after padding at offset 23";
    QTest::newRow("pem-error-stops-later-blocks")
        << QByteArray("-----BEGIN X-----\nMA*\n-----END X-----\n") + pem << Pem << fromHex("30")
        << "invalid Base64 character at offset 20";

    // UTF-16 text: decoded as the same text in octets; offsets count octets of the source.
    QTest::newRow("utf16le-pem") << utf16Of(pem) << Detect << Der << ok;
    QTest::newRow("utf16be-pem-non-ascii-around")
        << utf16Of("J\xc3\xbcrgen \xe2\x9c\x93 \xf0\x9f\x98\x80\r\n" + pem + "\xc3\xa9", true)
        << Detect << Der << ok;
    QTest::newRow("utf16le-base64") << utf16Of(DerBase64 + '\n') << Detect << Der << ok;
    QTest::newRow("utf16be-hex") << utf16Of("30 03 02 01 05\r\n", true) << Detect << Der << ok;
    QTest::newRow("utf16le-base64url") << utf16Of("MAMC-_8A_-8") << Base64
                                       << fromHex("300302fbff00ffef") << ok;
    QTest::newRow("utf16le-hex-error") << utf16Of("3003zz") << Hex << fromHex("3003")
                                       << "invalid hex character at offset 10";
    QTest::newRow("utf16le-non-ascii-in-block")
        << utf16Of("-----BEGIN X-----\nMAMC\xc3\xbc\n-----END X-----\n") << Pem
        << fromHex("300302") << "invalid Base64 character at offset 46";
    QTest::newRow("utf16le-odd-length") << utf16Of("3003") + '3' << Hex << fromHex("3003")
                                        << "invalid hex character at offset 10";
    QTest::newRow("utf16le-odd-length-after-block") << utf16Of(pem) + 'x' << Pem << Der << ok;
    QTest::newRow("utf16-mark-alone-hex") << QByteArray("\xFF\xFE") << Hex << QByteArray() << ok;
    QTest::newRow("utf16-mark-cut") << QByteArray("\xFF" "30") << Hex << QByteArray()
                                    << "invalid hex character at offset 0";
    QTest::newRow("utf16-mark-then-binary") << "\xFE\xFF" + Der << Detect << "\xFE\xFF" + Der << ok;
}

void tst_Asn1BerTextDecoder::decode()
{
    QFETCH(QByteArray, input);
    QFETCH(Format, format);
    QFETCH(QByteArray, expected);
    QFETCH(QString, error);

    for (const Way way : AllWays) {
        const Result r = decodeWith(way, input, format);
        const QByteArray context = QByteArray("via ") + wayName(way);
        QVERIFY2(r.failure.isEmpty(), (context + ": " + r.failure.toUtf8()).constData());
        QVERIFY2(r.octets == expected,
                 (context + ": got " + r.octets.toHex() + ", expected " + expected.toHex()).constData());
        QVERIFY2(r.error == error, (context + ": error \"" + r.error.toUtf8() + '"').constData());
        if (format != Asn1BerTextDecoder::Detect)
            QCOMPARE(r.format, format);
    }
}

// After a damaged PEM block, resume() goes on with the next block: every sound block's
// octets come, in stretches that end at the errors, with decoded offsets going on.
void tst_Asn1BerTextDecoder::resume_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Format>("format");
    QTest::addColumn<QList<QByteArray>>("stretches");
    QTest::addColumn<QStringList>("errors"); // "block: text"

    const Format Detect = Asn1BerTextDecoder::Detect;
    const QByteArray good = pemOf(Der, "A");
    const QByteArray good2 = pemOf(fromHex("0500"), "C");
    // Decodes to 30030201, then '*' at offset 25.
    const QByteArray bad("-----BEGIN B-----\nMAMC\nAQ*\n-----END B-----\n");
    const QByteArray partial = fromHex("30030201");
    const auto at = [](qsizetype offset) { return QString::number(offset); };
    const QString badChar = QStringLiteral("invalid Base64 character at offset ");
    const QString noEnd = QStringLiteral("missing PEM END line for the block at offset ");

    QTest::newRow("damaged-between-good")
        << good + bad + good2 << Detect << QList<QByteArray>{ Der + partial, fromHex("0500") }
        << QStringList{ "2: " + badChar + at(good.size() + 25) };
    QTest::newRow("damaged-last") << good + "notes\n" + bad + "more notes\n" << Detect
                                  << QList<QByteArray>{ Der + partial }
                                  << QStringList{ "2: " + badChar + at(good.size() + 31) };
    const QByteArray cutOff("-----BEGIN D-----\nAQ==\n");
    QTest::newRow("several-damaged")
        << bad + "text\n" + bad + good + cutOff << Detect
        << QList<QByteArray>{ partial, partial, Der + fromHex("01") }
        << QStringList{ "1: " + badChar + "25", "2: " + badChar + at(bad.size() + 5 + 25),
                        "4: " + noEnd + at(2 * bad.size() + 5 + good.size()) };
    QTest::newRow("begin-without-end-then-good")
        << "-----BEGIN X-----\nMAMC\n" + good << Detect << QList<QByteArray>{ fromHex("300302"), Der }
        << QStringList{ "1: " + noEnd + "0" };
    QTest::newRow("begin-without-end-then-cut-off-block")
        << QByteArray("-----BEGIN X-----\nMAMC\n-----BEGIN Y-----") << Detect
        << QList<QByteArray>{ fromHex("300302"), QByteArray() }
        << QStringList{ "1: " + noEnd + "0", "2: " + noEnd + "23" };
    QTest::newRow("malformed-begin-then-good")
        << "-----BEGIN X\nMAMC\n" + good << Detect << QList<QByteArray>{ QByteArray(), Der }
        << QStringList{ "1: malformed PEM BEGIN line at offset 0" };
    QTest::newRow("label-mismatch-then-good")
        << "-----BEGIN X-----\nMAMCAQU=\n-----END Y-----\n" + good2 << Detect
        << QList<QByteArray>{ Der, fromHex("0500") }
        << QStringList{ "1: PEM END line does not match its BEGIN line at offset 27" };
    QTest::newRow("incomplete-quantum-then-good")
        << "-----BEGIN X-----\nMAMCA\n-----END X-----\n" + good2 << Detect
        << QList<QByteArray>{ fromHex("300302"), fromHex("0500") }
        << QStringList{ "1: incomplete Base64 quantum at offset 22" };
    // The rest of the line in error is passed over; a BEGIN line right after it counts.
    QTest::newRow("data-after-padding-then-begin")
        << "-----BEGIN X-----\r\nMA==MA\r\n" + pemOf(fromHex("0500"), "C", "\r\n") << Detect
        << QList<QByteArray>{ fromHex("30"), fromHex("0500") }
        << QStringList{ "1: Base64 data after padding at offset 23" };
    QTest::newRow("line-too-long-then-good")
        << "-----BEGIN " + QByteArray(400, 'A') + "-----\nMAMC\n-----END X-----\n" + good
        << Detect << QList<QByteArray>{ QByteArray(), Der }
        << QStringList{ "1: malformed PEM BEGIN line at offset 0" };
    QTest::newRow("utf16-damaged-between-good")
        << utf16Of(good + bad + good2) << Detect
        << QList<QByteArray>{ Der + partial, fromHex("0500") }
        << QStringList{ "2: " + badChar + at(2 + 2 * (good.size() + 25)) };
    // Without blocks there is nothing to go on with.
    QTest::newRow("base64-stops") << QByteArray("MAMC*AQU=") << Asn1BerTextDecoder::Base64
                                  << QList<QByteArray>{ fromHex("300302") }
                                  << QStringList{ "0: " + badChar + "4" };
    QTest::newRow("hex-stops") << QByteArray("3003zz0105") << Asn1BerTextDecoder::Hex
                               << QList<QByteArray>{ fromHex("3003") }
                               << QStringList{ "0: invalid hex character at offset 4" };
    QTest::newRow("no-block") << QByteArray("hello\n") << Asn1BerTextDecoder::Pem
                              << QList<QByteArray>{ QByteArray() }
                              << QStringList{ "0: no PEM block found" };
    QTest::newRow("sound") << good + good2 << Detect << QList<QByteArray>{ Der + fromHex("0500") }
                           << QStringList();
}

void tst_Asn1BerTextDecoder::resume()
{
    QFETCH(QByteArray, input);
    QFETCH(Format, format);
    QFETCH(QList<QByteArray>, stretches);
    QFETCH(QStringList, errors);

    for (const Way way : AllWays) {
        if (way == Way::Array)
            continue; // decode() stops at the first error
        const Result r = decodeWith(way, input, format, true);
        const QByteArray context = QByteArray("via ") + wayName(way);
        QVERIFY2(r.failure.isEmpty(), (context + ": " + r.failure.toUtf8()).constData());
        QVERIFY2(r.stretches == stretches, context.constData());
        QVERIFY2(r.errors == errors, (context + ": " + r.errors.join(QLatin1String("; ")).toUtf8()).constData());
    }
    // Not resumed, the device stops at the first error, as decode() does.
    const Result once = decodeWith(Way::Buffer, input, format);
    QCOMPARE(once.stretches.constFirst(), stretches.constFirst());
    QCOMPARE(Asn1BerTextDecoder::decode(input, format), stretches.constFirst());
}

void tst_Asn1BerTextDecoder::byteOrderMark_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Asn1BerTextDecoder::ByteOrderMark>("mark");
    QTest::newRow("none") << QByteArray("3003") << Asn1BerTextDecoder::NoMark;
    QTest::newRow("utf8") << QByteArray("\xEF\xBB\xBF" "3003") << Asn1BerTextDecoder::Utf8Mark;
    QTest::newRow("utf16le") << utf16Of("3003") << Asn1BerTextDecoder::Utf16LEMark;
    QTest::newRow("utf16be") << utf16Of(pemOf(Der, "X"), true) << Asn1BerTextDecoder::Utf16BEMark;
    QTest::newRow("binary") << "\xFF\xFE" + Der << Asn1BerTextDecoder::NoMark;
}

// What lumadump's --verbose says: the mark is known once the device has decoded a little.
void tst_Asn1BerTextDecoder::byteOrderMark()
{
    QFETCH(QByteArray, input);
    QFETCH(Asn1BerTextDecoder::ByteOrderMark, mark);
    QBuffer buffer(&input);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    Asn1BerTextDecoder decoder(&buffer);
    QCOMPARE(decoder.byteOrderMark(), Asn1BerTextDecoder::NoMark);
    QVERIFY(decoder.open(QIODevice::ReadOnly));
    QCOMPARE(decoder.byteOrderMark(), mark);
    QVERIFY(!decoder.readAll().isEmpty());
    QCOMPARE(decoder.byteOrderMark(), mark);
}

// Every split of the source into two pieces, and into pieces of every small size, decodes
// the same: a PEM line, a hex pair or a Base64 quantum cut in two is put together again.
void tst_Asn1BerTextDecoder::splitAtEveryPosition_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("error");

    const QByteArray octets = fromHex("3082010a0282010100c3e1ff00017f80");
    QTest::newRow("pem-headers-crlf-two-blocks")
        << "text -----BEGIN\r\n-----BEGIN RSA PRIVATE KEY-----\r\nProc-Type: 4,ENCRYPTED\r\n"
           "DEK-Info: AES-128-CBC,00FF\r\n\r\n"
               + octets.toBase64().insert(8, "\r\n") + "\r\n-----END RSA PRIVATE KEY-----\r\n"
               + "between\n" + pemOf(octets.left(5), "X") + "after"
        << octets + octets.left(5) << QString();
    // A header name of as many characters as are held before deciding: a header line whether
    // or not the colon comes in the same read.
    QTest::newRow("pem-header-name-of-128")
        << "-----BEGIN X-----\n" + QByteArray(128, 'A') + ": v\n\n" + octets.toBase64()
               + "\n-----END X-----\n"
        << octets << QString();
    QTest::newRow("pem-cut-off") << "-----BEGIN X-----\n" + octets.toBase64() << octets
                                 << "missing PEM END line for the block at offset 0";
    QTest::newRow("base64")
        << octets.toBase64().insert(5, " \n").insert(13, '\t') << octets << QString();
    QTest::newRow("hex") << colonHexOf(octets).insert(3, " \r\n") << octets << QString();
    QTest::newRow("hex-error") << QByteArray("30 82 01 0a 0") << fromHex("3082010a")
                               << "unpaired hex digit at offset 12";
    // A byte order mark is passed over wherever the pieces cut it; error offsets still
    // count it.
    QTest::newRow("mark-pem") << "\xEF\xBB\xBF" + pemOf(octets, "X") << octets << QString();
    QTest::newRow("mark-hex-error") << QByteArray("\xEF\xBB\xBF" "30 82 01 0a 0")
                                    << fromHex("3082010a") << "unpaired hex digit at offset 15";
    // UTF-16, cut inside the mark and inside code units.
    QTest::newRow("utf16le-pem") << utf16Of("\xc3\xa9\n" + pemOf(octets, "X")) << octets << QString();
    QTest::newRow("utf16be-hex-error") << utf16Of("30 82 01 0a 0", true) << fromHex("3082010a")
                                       << "unpaired hex digit at offset 26";
}

void tst_Asn1BerTextDecoder::splitAtEveryPosition()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QFETCH(QString, error);

    // Detect gathers a small source whole before decoding; the format given decodes each
    // piece as it arrives.
    for (const Format format : { Asn1BerTextDecoder::Detect, Asn1BerTextDecoder::detect(input) }) {
        const QString context = QStringLiteral(" (format %1)").arg(int(format));
        for (int at = 0; at <= input.size(); ++at) {
            ArrivingDevice source({ input.left(at), input.mid(at) });
            Asn1BerTextDecoder decoder(&source, format);
            QVERIFY(decoder.open(QIODevice::ReadOnly));
            const Result r = readAll(decoder, 3);
            QVERIFY2(r.failure.isEmpty(), qPrintable(r.failure));
            QVERIFY2(r.octets == expected,
                     qPrintable(QStringLiteral("split at %1").arg(at) + context));
            QCOMPARE(r.error, error);
        }
        for (int chunk = 1; chunk <= 9; ++chunk) {
            ChunkedDevice source(input, chunk);
            Asn1BerTextDecoder decoder(&source, format);
            QVERIFY(decoder.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
            QByteArray octets;
            char c;
            while (decoder.getChar(&c))
                octets.append(c);
            QVERIFY2(octets == expected,
                     qPrintable(QStringLiteral("pieces of %1").arg(chunk) + context));
            QCOMPARE(decoder.decodingError(), error);
            QVERIFY(decoder.atEnd());
        }
    }
}

// open() looks at the first 64 KiB, whatever the source delivers per read, and delivers them;
// what comes later does not change the format.
void tst_Asn1BerTextDecoder::detectionLooksAtTheFirstBlock()
{
    const QByteArray hex = QByteArray(65536, 'a') + "\x01zz";
    ChunkedDevice source(hex, 1000);
    Asn1BerTextDecoder decoder(&source);
    QVERIFY(decoder.open(QIODevice::ReadOnly));
    QCOMPARE(decoder.format(), Asn1BerTextDecoder::Hex);
    QCOMPARE(source.bytesAvailable(), qint64(3)); // the first block only
    const Result r = readAll(decoder, 10000);
    QVERIFY2(r.failure.isEmpty(), qPrintable(r.failure));
    QCOMPARE(r.octets, QByteArray(32768, '\xaa'));
    QCOMPARE(r.error, QStringLiteral("invalid hex character at offset 65536"));

    // The same start from a source that has read part of it already: offsets count from
    // where the source stood.
    QBuffer buffer;
    buffer.setData("garbage:" + QByteArray("3003") + "!");
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QVERIFY(buffer.seek(8));
    Asn1BerTextDecoder fromMiddle(&buffer);
    QVERIFY(fromMiddle.open(QIODevice::ReadOnly));
    QCOMPARE(fromMiddle.format(), Asn1BerTextDecoder::Binary); // '!' is text, not hex
    QCOMPARE(fromMiddle.readAll(), QByteArray("3003!"));
    Asn1BerTextDecoder hexFromMiddle(&buffer, Asn1BerTextDecoder::Hex);
    QVERIFY(buffer.seek(8));
    QVERIFY(hexFromMiddle.open(QIODevice::ReadOnly));
    QCOMPARE(hexFromMiddle.readAll(), fromHex("3003"));
    QCOMPARE(hexFromMiddle.decodingError(), QStringLiteral("invalid hex character at offset 4"));

    // detect(source) chooses as open() does, from where the source stands, taking nothing.
    const QByteArray longText = crlTextOf(100000) + pemOf(Der, "X509 CRL");
    const QByteArray sources[] = {longText, longText.left(65536), longText.left(1000), Der};
    const Format chosen[] = {Asn1BerTextDecoder::Pem, Asn1BerTextDecoder::Pem,
                             Asn1BerTextDecoder::Binary, Asn1BerTextDecoder::Binary};
    for (int i = 0; i < 4; ++i) {
        QBuffer source;
        source.setData("xx" + sources[i]);
        QVERIFY(source.open(QIODevice::ReadOnly));
        QVERIFY(source.seek(2));
        QCOMPARE(Asn1BerTextDecoder::detect(&source), chosen[i]);
        QCOMPARE(source.pos(), qint64(2));
        Asn1BerTextDecoder decoder(&source);
        QVERIFY(decoder.open(QIODevice::ReadOnly));
        QCOMPARE(decoder.format(), chosen[i]);
    }
}

void tst_Asn1BerTextDecoder::textBeforeTheBlockFillsTheFirstBlock_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Format>("format");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("error");

    const QByteArray pem = pemOf(Der, "X509 CRL");
    const QString ok;
    QTest::newRow("crl-text") << crlTextOf(100000) + pem << Asn1BerTextDecoder::Pem << Der << ok;
    // The first block ends inside a UTF-8 letter, or inside the BEGIN line.
    QTest::newRow("utf8-letter-cut")
        << crlTextOf(65535) + "\xc3\xbc\n" + pem << Asn1BerTextDecoder::Pem << Der << ok;
    QTest::newRow("begin-line-cut") << crlTextOf(65531) + pem << Asn1BerTextDecoder::Pem << Der
                                    << ok;
    // `openssl crl -text -noout`: no block follows.
    QTest::newRow("no-block") << crlTextOf(100000) << Asn1BerTextDecoder::Pem << QByteArray()
                              << QStringLiteral("no PEM block found");
    // Octets that are no text make it binary, as in a start that is the whole source.
    QByteArray control = crlTextOf(100000) + pem;
    control[1000] = '\x01';
    QTest::newRow("control-octet") << control << Asn1BerTextDecoder::Binary << control << ok;
    QByteArray malformed = crlTextOf(100000) + pem;
    malformed[1000] = '\xc3';
    malformed[1001] = '(';
    QTest::newRow("malformed-utf8") << malformed << Asn1BerTextDecoder::Binary << malformed << ok;
    // BER of printable octets only (SEQUENCE '0', length '"', application 1 'A', length ' ',
    // 32 letters) is no text in lines: it stays binary.
    const QByteArray printableBer = QByteArray("0\x22" "A " + QByteArray(32, 'x')).repeated(2000);
    QTest::newRow("printable-ber") << printableBer << Asn1BerTextDecoder::Binary << printableBer
                                   << ok;
    QByteArray longLine = crlTextOf(100000) + pem;
    longLine.replace('\n', ' ');
    QTest::newRow("no-line-ends") << longLine << Asn1BerTextDecoder::Binary << longLine << ok;
}

// Text before the first block that is longer than the 64 KiB detection looks at: the block
// is found further on, whatever the source hands over per read.
void tst_Asn1BerTextDecoder::textBeforeTheBlockFillsTheFirstBlock()
{
    QFETCH(QByteArray, input);
    QFETCH(Format, format);
    QFETCH(QByteArray, expected);
    QFETCH(QString, error);

    for (const Way way : AllWays) {
        const Result r = decodeWith(way, input, Asn1BerTextDecoder::Detect);
        const QByteArray context = QByteArray("via ") + wayName(way);
        QVERIFY2(r.failure.isEmpty(), (context + ": " + r.failure.toUtf8()).constData());
        QVERIFY2(r.format == format, context.constData());
        QVERIFY2(r.octets == expected, context.constData());
        QVERIFY2(r.error == error, (context + ": error \"" + r.error.toUtf8() + '"').constData());
    }
    // A start that is all of the source keeps to its own rule; one that may go on does not.
    QCOMPARE(Asn1BerTextDecoder::detect(crlTextOf(100000)), Asn1BerTextDecoder::Binary);
    QCOMPARE(Asn1BerTextDecoder::detect(crlTextOf(200), true), Asn1BerTextDecoder::Pem);
}

// A source that has nothing yet (a socket, a process): detection waits for the first block
// or the end, reads return what is there, waitForReadyRead() waits on the source.
void tst_Asn1BerTextDecoder::arrivingSource()
{
    const QByteArray pem = pemOf(Der, "CERTIFICATE");
    ArrivingDevice source({ pem.left(10), pem.mid(10, 20), QByteArray(), pem.mid(30) });
    Asn1BerTextDecoder decoder(&source);
    QSignalSpy readyRead(&decoder, &QIODevice::readyRead);
    QVERIFY(decoder.open(QIODevice::ReadOnly));
    QCOMPARE(decoder.format(), Asn1BerTextDecoder::Detect);
    QCOMPARE(decoder.bytesAvailable(), qint64(0));
    QVERIFY(!decoder.atEnd());
    QCOMPARE(decoder.read(16), QByteArray());

    // Nothing decoded comes before the source ends: the block is shorter than 64 KiB.
    QVERIFY(decoder.waitForReadyRead(1000));
    QCOMPARE(decoder.format(), Asn1BerTextDecoder::Pem);
    QCOMPARE(readyRead.count(), 1);
    QCOMPARE(decoder.readAll(), Der);
    QVERIFY(decoder.atEnd());
    QVERIFY(!decoder.waitForReadyRead(1000));
    QVERIFY(decoder.decodingError().isEmpty());

    // Given the format, octets come as the text arrives.
    ArrivingDevice hex({ "30", "0", "30", "2", "0105" });
    Asn1BerTextDecoder hexDecoder(&hex, Asn1BerTextDecoder::Hex);
    QVERIFY(hexDecoder.open(QIODevice::ReadOnly));
    QByteArray octets;
    QList<qint64> sizes;
    while (hexDecoder.waitForReadyRead(1000)) {
        const QByteArray got = hexDecoder.readAll();
        octets += got;
        sizes << got.size();
    }
    QCOMPARE(octets, Der);
    QCOMPARE(sizes, QList<qint64>({ 1, 1, 1, 2 }));
    QVERIFY(hexDecoder.atEnd());

    // A wait that times out: the source has nothing and has not ended.
    ArrivingDevice silent({});
    Asn1BerTextDecoder silentDecoder(&silent, Asn1BerTextDecoder::Base64);
    QVERIFY(silentDecoder.open(QIODevice::ReadOnly));
    QVERIFY(!silentDecoder.atEnd());
    QVERIFY(!silentDecoder.waitForReadyRead(0)); // ArrivingDevice ends when waited on empty
    QVERIFY(silentDecoder.atEnd());
    QVERIFY(silentDecoder.decodingError().isEmpty());
}

// readyRead() follows the source's: an event-driven reader gets everything.
void tst_Asn1BerTextDecoder::eventDrivenReading()
{
    const QByteArray text = colonHexOf(QByteArray(1000, '\x5a'));
    QList<QByteArray> pieces;
    for (int i = 0; i < text.size(); i += 100)
        pieces << text.mid(i, 100);
    ArrivingDevice source(pieces);
    Asn1BerTextDecoder decoder(&source, Asn1BerTextDecoder::Hex);
    QByteArray octets;
    bool finished = false;
    connect(&decoder, &QIODevice::readyRead, [&] { octets += decoder.readAll(); });
    connect(&decoder, &QIODevice::readChannelFinished, [&] { finished = true; });
    QVERIFY(decoder.open(QIODevice::ReadOnly));
    while (source.release()) {
    }
    QVERIFY(!finished);
    source.finish();
    QVERIFY(finished);
    QCOMPARE(octets, QByteArray(1000, '\x5a'));
    QVERIFY(decoder.atEnd());
}

// A read takes one block from the source at most once it has something to deliver: from a
// pipe, whose reads block until data comes, what arrived is delivered at once.
void tst_Asn1BerTextDecoder::readDeliversWithoutWaitingForMore()
{
    ChunkedDevice source(QByteArray(20000, 'a'), 10);
    Asn1BerTextDecoder decoder(&source, Asn1BerTextDecoder::Hex);
    QVERIFY(decoder.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QCOMPARE(source.reads, 0); // the format is given: nothing is read in advance
    char buffer[1000];
    QCOMPARE(decoder.read(buffer, sizeof buffer), qint64(5));
    QCOMPARE(source.reads, 1);
    QCOMPARE(QByteArray(buffer, 5), QByteArray(5, '\xaa'));
}

void tst_Asn1BerTextDecoder::openModes()
{
    QBuffer buffer;
    buffer.setData("3003");
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    for (const QIODevice::OpenMode mode :
         { QIODevice::OpenMode(QIODevice::WriteOnly), QIODevice::OpenMode(QIODevice::ReadWrite),
           QIODevice::ReadOnly | QIODevice::Text, QIODevice::ReadOnly | QIODevice::Append }) {
        Asn1BerTextDecoder decoder(&buffer);
        QVERIFY(!decoder.open(mode));
        QVERIFY(!decoder.isOpen());
        QVERIFY(!decoder.errorString().isEmpty());
    }
    Asn1BerTextDecoder decoder(&buffer);
    QVERIFY(decoder.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QVERIFY(decoder.isSequential());
    QVERIFY(!decoder.isWritable());
    QCOMPARE(decoder.readAll(), fromHex("3003"));
    QVERIFY(!decoder.open(QIODevice::ReadOnly)); // already open

    QBuffer closed;
    Asn1BerTextDecoder onClosed(&closed);
    QVERIFY(!onClosed.open(QIODevice::ReadOnly));
    QCOMPARE(onClosed.errorString(), QStringLiteral("source not open for reading"));
    QVERIFY(onClosed.atEnd());
    QCOMPARE(onClosed.bytesAvailable(), qint64(0));
}

void tst_Asn1BerTextDecoder::closeAndReopen()
{
    QBuffer buffer;
    buffer.setData("MAMC AQU= 300*");
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    Asn1BerTextDecoder decoder(&buffer, Asn1BerTextDecoder::Base64);
    QVERIFY(decoder.open(QIODevice::ReadOnly));
    QCOMPARE(decoder.read(2), fromHex("3003"));
    decoder.close();
    QVERIFY(decoder.atEnd());
    QCOMPARE(decoder.bytesAvailable(), qint64(0));

    // A new start: at the source's position, with fresh state and offsets.
    QVERIFY(buffer.seek(10));
    Asn1BerTextDecoder hex(&buffer, Asn1BerTextDecoder::Hex);
    QVERIFY(hex.open(QIODevice::ReadOnly));
    QCOMPARE(hex.readAll(), fromHex("30"));
    QCOMPARE(hex.decodingError(), QStringLiteral("invalid hex character at offset 3"));
    hex.close();
    QVERIFY(buffer.seek(0));
    QVERIFY(hex.open(QIODevice::ReadOnly));
    QVERIFY(hex.decodingError().isEmpty());
    QCOMPARE(hex.readAll(), QByteArray());
    QCOMPARE(hex.decodingError(), QStringLiteral("invalid hex character at offset 0"));
}

// Standard input as lumadump opens it: a QFile on a pipe, whose reads block.
void tst_Asn1BerTextDecoder::pipe()
{
#ifdef Q_OS_UNIX
    QByteArray octets(3 * 1024 * 1024 + 17, '\0');
    for (int i = 0; i < octets.size(); ++i)
        octets[i] = char(i * 7 + (i >> 9));
    const QByteArray text = colonHexOf(octets);
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    std::thread writer([&] {
        qint64 done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fds[1], text.constData() + done, size_t(text.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        ::close(fds[1]);
    });
    QFile file;
    QVERIFY(file.open(fds[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    QVERIFY(file.isSequential());
    Asn1BerTextDecoder decoder(&file);
    QVERIFY(decoder.open(QIODevice::ReadOnly));
    QCOMPARE(decoder.format(), Asn1BerTextDecoder::Hex);
    const Result r = readAll(decoder, 100000);
    writer.join();
    QVERIFY2(r.failure.isEmpty(), qPrintable(r.failure));
    QVERIFY(r.error.isEmpty());
    QVERIFY(r.octets == octets);
#else
    QSKIP("POSIX pipes only");
#endif
}

// A process writing the text: its output arrives while it runs.
void tst_Asn1BerTextDecoder::process()
{
    const QString cat = QStandardPaths::findExecutable(QStringLiteral("cat"));
    if (cat.isEmpty())
        QSKIP("no cat to run");
    QFile der(QStringLiteral(LUMARIN_TEST_DATA "/corpus/files/cv-x509-custom-crl_almost_10k.der"));
    QVERIFY(der.open(QIODevice::ReadOnly));
    const QByteArray octets = der.readAll();

    QProcess process;
    process.start(cat, QStringList());
    QVERIFY(process.waitForStarted());
    Asn1BerTextDecoder decoder(&process);
    QVERIFY(decoder.open(QIODevice::ReadOnly));
    QCOMPARE(decoder.format(), Asn1BerTextDecoder::Detect);
    process.write("Text before the block.\n" + pemOf(octets, "X509 CRL"));
    process.closeWriteChannel();
    const Result r = readAll(decoder, 50000);
    QVERIFY2(r.failure.isEmpty(), qPrintable(r.failure));
    QCOMPARE(r.format, Asn1BerTextDecoder::Pem);
    QVERIFY(r.error.isEmpty());
    QVERIFY(r.octets == octets);
    process.waitForFinished();
}

void tst_Asn1BerTextDecoder::corpus_data()
{
    QTest::addColumn<QString>("name");
    const QDir files(QStringLiteral(LUMARIN_TEST_DATA "/corpus/files"));
    const QStringList names = files.entryList(QDir::Files, QDir::Name);
    QVERIFY(names.size() >= 30);
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << files.filePath(name);
}

// Every corpus file written as PEM, as bare Base64 and as hex decodes to its octets.
void tst_Asn1BerTextDecoder::corpus()
{
    QFETCH(QString, name);
    QFile file(name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray octets = file.readAll();
    QVERIFY(!octets.isEmpty());

    struct Text
    {
        const char *what;
        QByteArray text;
        Format format;
    };
    const Text texts[] = {
        { "pem", pemOf(octets, "CERTIFICATE"), Asn1BerTextDecoder::Pem },
        { "pem-crlf-text-around",
          "Certificate:\r\n    Data: 0\r\n" + pemOf(octets, "PKCS7", "\r\n") + "bye\r\n",
          Asn1BerTextDecoder::Pem },
        { "base64", octets.toBase64(), Asn1BerTextDecoder::Base64 },
        { "hex", octets.toHex(), Asn1BerTextDecoder::Hex },
        { "hex-colons", colonHexOf(octets).toUpper(), Asn1BerTextDecoder::Hex },
    };
    for (const Text &t : texts) {
        Format used = Asn1BerTextDecoder::Detect;
        QString error;
        QVERIFY2(Asn1BerTextDecoder::decode(t.text, Asn1BerTextDecoder::Detect, &used, &error)
                     == octets,
                 t.what);
        QVERIFY2(error.isEmpty(), t.what);
        QVERIFY2(used == t.format, t.what);

        ChunkedDevice source(t.text, 997);
        Asn1BerTextDecoder decoder(&source);
        QVERIFY(decoder.open(QIODevice::ReadOnly));
        QVERIFY2(decoder.format() == t.format, t.what);
        const Result r = readAll(decoder, 1000);
        QVERIFY2(r.failure.isEmpty(), t.what);
        QVERIFY2(r.error.isEmpty(), t.what);
        QVERIFY2(r.octets == octets, t.what);
    }
}

// The window opens PEM files with the parser over a decoder: the blocks become top-level
// elements one after another.
void tst_Asn1BerTextDecoder::parserReadsTheBlocksOneAfterAnother()
{
    QFile first(QStringLiteral(LUMARIN_TEST_DATA "/corpus/files/ca-ISRG_Root_X1.der"));
    QFile second(QStringLiteral(LUMARIN_TEST_DATA "/corpus/files/cv-x509-custom-crl_all_reasons.der"));
    QVERIFY(first.open(QIODevice::ReadOnly));
    QVERIFY(second.open(QIODevice::ReadOnly));
    const QByteArray a = first.readAll();
    const QByteArray b = second.readAll();
    QBuffer buffer;
    buffer.setData("Bundle\n" + pemOf(a, "CERTIFICATE") + "\n" + pemOf(b, "X509 CRL"));
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    Asn1BerTextDecoder decoder(&buffer);
    QVERIFY(decoder.open(QIODevice::ReadOnly));

    Asn1BerNode *chain = Asn1BerParser(&decoder).parse(nullptr);
    QVERIFY(chain);
    QVERIFY(chain->isValid());
    QCOMPARE(qint64(chain->rawSize()), qint64(a.size()));
    QVERIFY(chain->next());
    QVERIFY(chain->next()->isValid());
    QCOMPARE(qint64(chain->next()->rawSize()), qint64(b.size()));
    QVERIFY(!chain->next()->next());
    deleteChain(chain);
    QVERIFY(decoder.atEnd());
}

// A damaged block between two sound ones, read as the window and lumadump read it: one
// parser per stretch, so that the element cut short at the damage ends there.
void tst_Asn1BerTextDecoder::parserReadsEachStretch()
{
    QFile first(QStringLiteral(LUMARIN_TEST_DATA "/corpus/files/ca-ISRG_Root_X1.der"));
    QVERIFY(first.open(QIODevice::ReadOnly));
    const QByteArray a = first.readAll();
    QByteArray damaged = pemOf(a, "CERTIFICATE");
    damaged[damaged.size() / 2] = '*';
    QBuffer buffer;
    buffer.setData(pemOf(a, "CERTIFICATE") + damaged + pemOf(a, "CERTIFICATE"));
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    Asn1BerTextDecoder decoder(&buffer);
    QVERIFY(decoder.open(QIODevice::ReadOnly));

    QList<Asn1BerNode *> chains;
    do {
        chains << Asn1BerParser(&decoder, nullptr).parse(nullptr);
    } while (decoder.resume());
    QCOMPARE(chains.size(), 2);
    QVERIFY(chains.at(0) && chains.at(0)->isValid() && chains.at(0)->next());
    QVERIFY(chains.at(0)->next()->rawSize() < uint(a.size())); // the damaged one, cut short
    QVERIFY(!chains.at(0)->next()->next());
    QVERIFY(chains.at(1) && chains.at(1)->isValid() && !chains.at(1)->next());
    QCOMPARE(qint64(chains.at(1)->rawSize()), qint64(a.size()));
    QCOMPARE(decoder.decodingErrors().size(), 1);
    QCOMPARE(decoder.decodingErrors().at(0).block, 2);
    QVERIFY(decoder.decodingError().isEmpty());
    for (Asn1BerNode *chain : chains)
        deleteChain(chain);

    // lumadump's way: a reader per stretch, offsets from stretchStart() on.
    QVERIFY(buffer.seek(0));
    decoder.close();
    QVERIFY(decoder.open(QIODevice::ReadOnly));
    QList<qint64> starts;
    do {
        Asn1BerReader reader(&decoder);
        for (Asn1BerReader::Token token; (token = reader.readNext()) != Asn1BerReader::EndOfInput;) {
            if (token == Asn1BerReader::StartElement && reader.depth() == 0)
                starts << decoder.stretchStart() + reader.offset();
        }
    } while (decoder.resume());
    QCOMPARE(starts.size(), 3);
    QCOMPARE(starts.at(1), qint64(a.size()));
    QCOMPARE(starts.at(2), decoder.decodingErrors().at(0).decodedOffset);
    QVERIFY(starts.at(2) > starts.at(1));
}

void tst_Asn1BerTextDecoder::largeInputs_data()
{
    QTest::addColumn<Format>("format");
    QTest::newRow("hex") << Asn1BerTextDecoder::Hex;
    QTest::newRow("base64") << Asn1BerTextDecoder::Base64;
    QTest::newRow("pem") << Asn1BerTextDecoder::Pem;
}

// 8 MiB of octets as text, many blocks of the source long, decode through the device and
// through decode() alike.
void tst_Asn1BerTextDecoder::largeInputs()
{
    QFETCH(Format, format);
    QByteArray octets(8 * 1024 * 1024 + 5, '\0');
    quint32 x = 1;
    for (char &c : octets) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    // Line breaks at irregular places, so that blocks of the source end everywhere.
    QByteArray text;
    if (format == Asn1BerTextDecoder::Hex)
        text = octets.toHex().replace(QByteArray("00"), QByteArray("00\n"));
    else if (format == Asn1BerTextDecoder::Base64)
        text = octets.toBase64().replace(QByteArray("A"), QByteArray("A \r\n"));
    else
        text = pemOf(octets.left(3 * 1024 * 1024), "A") + "text\n"
            + pemOf(octets.mid(3 * 1024 * 1024), "B", "\r\n");

    QBuffer buffer;
    buffer.setData(text);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    Asn1BerTextDecoder decoder(&buffer);
    QVERIFY(decoder.open(QIODevice::ReadOnly));
    QCOMPARE(decoder.format(), format);
    const Result r = readAll(decoder, 123457);
    QVERIFY2(r.failure.isEmpty(), qPrintable(r.failure));
    QVERIFY(r.error.isEmpty());
    QVERIFY(r.octets == octets);
    QVERIFY(Asn1BerTextDecoder::decode(text) == octets);
}

void tst_Asn1BerTextDecoder::garbage_data()
{
    QTest::addColumn<QByteArray>("alphabet");
    QTest::addColumn<Format>("format");
    // Pieces of the formats, glued at random: they reach the states the tables do not.
    QTest::newRow("pem-pieces") << QByteArray("-----BEGIN X-----|-----END X-----|-----END Y-----|"
                                              "\n|\r\n|MAMC|AQU=|=|Proc-Type: 4|-|:| |x|\xc3\xa9")
                                << Asn1BerTextDecoder::Pem;
    QTest::newRow("pem-detected") << QByteArray("-----BEGIN |X-----|-----END |\n|MA|==|A|\x01|\xff")
                                  << Asn1BerTextDecoder::Detect;
    QTest::newRow("base64-pieces") << QByteArray("MAMC|A|=|==| |\n|*|+/") << Asn1BerTextDecoder::Base64;
    QTest::newRow("hex-pieces") << QByteArray("30|0|:| |\n|g|Ab") << Asn1BerTextDecoder::Hex;
    QTest::newRow("utf16-pem-pieces")
        << QByteArray("\xFF\xFE|-\0-\0-\0-\0-\0|B\0E\0G\0I\0N\0 \0|E\0N\0D\0 \0|X\0|\n\0|"
                      "M\0A\0|=\0|*\0|\xe9\0|\0", 57)
        << Asn1BerTextDecoder::Detect;
    QTest::newRow("octets") << QByteArray() << Asn1BerTextDecoder::Detect;
}

// Random inputs only have to decode without a crash (the sanitizers watch), the same way
// through every path, with an error offset inside the input.
void tst_Asn1BerTextDecoder::garbage()
{
    QFETCH(QByteArray, alphabet);
    QFETCH(Format, format);
    const QList<QByteArray> pieces = alphabet.split('|');
    QRandomGenerator random(0x5eed1234u + quint32(alphabet.size()));
    for (int round = 0; round < 300; ++round) {
        QByteArray input;
        const int count = int(random.bounded(60));
        for (int i = 0; i < count; ++i) {
            if (alphabet.isEmpty())
                input += char(random.bounded(256));
            else
                input += pieces.at(int(random.bounded(pieces.size())));
        }
        const Result whole = decodeWith(Way::Array, input, format);
        const Result resumed = decodeWith(Way::Buffer, input, format, true);
        QVERIFY2(resumed.failure.isEmpty(), qPrintable(resumed.failure));
        QVERIFY(resumed.stretches.constFirst() == whole.octets);
        for (const Way way : { Way::OneOctetSource, Way::SevenOctetSource, Way::Arriving }) {
            const Result r = decodeWith(way, input, format);
            const QByteArray context = QByteArray(wayName(way)) + " on " + input.toHex().left(400);
            QVERIFY2(r.failure.isEmpty(), context.constData());
            QVERIFY2(r.octets == whole.octets, context.constData());
            QVERIFY2(r.error == whole.error, context.constData());
            // Resumed after each damaged block, the same stretches and errors.
            const Result s = decodeWith(way, input, format, true);
            QVERIFY2(s.failure.isEmpty(), (context + ": " + s.failure.toUtf8()).constData());
            QVERIFY2(s.stretches == resumed.stretches, context.constData());
            QVERIFY2(s.errors == resumed.errors, context.constData());
        }
        QVERIFY(whole.octets.size() <= input.size());
        // A text without any PEM block is the one error that no octet is at fault for.
        if (!whole.error.isEmpty() && whole.error != QLatin1String("no PEM block found")) {
            const qint64 offset = whole.error.section(QLatin1Char(' '), -1).toLongLong();
            QVERIFY2(offset >= 0 && offset < qMax(1, int(input.size())), qPrintable(whole.error));
        }
    }
}

QTEST_GUILESS_MAIN(tst_Asn1BerTextDecoder)
#include "tst_asn1bertextdecoder.moc"
