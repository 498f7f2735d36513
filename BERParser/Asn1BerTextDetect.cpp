// SPDX-License-Identifier: MIT
//
// Detection: which format the start of a source is written in.
#include "Asn1BerTextDecoder.h"
#include "Asn1BerTextDecoder_p.h"
#include "Asn1BerTextRules_p.h"
#include "Asn1Unicode.h"

#include <QString>

using namespace Asn1BerText;

namespace {

// The longest line that the text before a PEM block may have for the start of a source to be
// taken as such text (openssl's -text output wraps well below 100 columns).
constexpr qsizetype MaxTextLine = 4096;

// The UTF-16 text after a mark as UTF-8, for detection (an odd last octet is left out).
QByteArray utf16ToUtf8(const char *p, qsizetype n, bool bigEndian)
{
    QString text(int(n / 2), Qt::Uninitialized);
    for (qsizetype i = 0; i + 1 < n; i += 2) {
        const ushort unit = bigEndian ? ushort((uchar(p[i]) << 8) | uchar(p[i + 1]))
                                      : ushort((uchar(p[i + 1]) << 8) | uchar(p[i]));
        text[int(i / 2)] = QChar(unit);
    }
    return text.toUtf8();
}

// The length of the well-formed UTF-8 sequence of a character beyond ASCII at p (RFC 3629
// section 4), or 0 if there is none there; a sequence that end cuts short counts as its
// octets up to end.
int utf8SequenceLength(const char *p, const char *end)
{
    if (uchar(*p) < 0x80)
        return 0;
    quint32 code = 0;
    const int length = Asn1Unicode::decodeUtf8(reinterpret_cast<const uchar *>(p), end - p, &code);
    return length == 0 ? int(end - p) : qMax(length, 0);
}

} // namespace

Asn1BerTextDecoder::Format Asn1BerTextDecoder::detect(const QByteArray &start)
{
    return detect(start, false);
}

Asn1BerTextDecoder::Format Asn1BerTextDecoder::detect(const QByteArray &start, bool more)
{
    // A byte order mark before a text is passed over (a binary start stays binary).
    const int mark = start.isEmpty() ? -1 : markStartingWith(start.at(0));
    QByteArray text = start;
    if (mark >= 0 && start.startsWith(Marks[mark].octets)) {
        const char *rest = start.constData() + Marks[mark].size;
        const qsizetype restSize = start.size() - Marks[mark].size;
        if (Marks[mark].mark == Utf8Mark)
            text = QByteArray::fromRawData(rest, int(restSize));
        else
            text = utf16ToUtf8(rest, restSize, Marks[mark].mark == Utf16BEMark);
    }
    if (text.isEmpty())
        return Binary;
    for (qsizetype at = text.indexOf(BeginPrefix); at >= 0;
         at = text.indexOf(BeginPrefix, at + 1)) {
        if (at == 0 || text.at(at - 1) == '\n')
            return Pem;
    }
    bool hex = true;
    bool base64 = true;
    const char *const end = text.constData() + text.size();
    const char *lineStart = text.constData();
    qsizetype longestLine = 0; // of the lines that ended in the start
    int dashes = 0; // in a row
    for (const char *p = text.constData(); p < end; ++p) {
        const uchar u = uchar(*p);
        if (u == '\n') {
            longestLine = qMax<qsizetype>(longestLine, p - lineStart);
            lineStart = p + 1;
        }
        dashes = u == '-' ? dashes + 1 : 0;
        if (dashes == DashesSize)
            base64 = false;
        const bool printable =
            (u >= 0x20 && u < 0x7f) || u == '\t' || u == '\r' || u == '\n' || u == '\f';
        if (!printable) {
            // The text before a PEM block may be UTF-8 (names in `openssl x509 -text`).
            const int length = more ? utf8SequenceLength(p, end) : 0;
            if (length == 0)
                return Binary;
            p += length - 1;
            hex = base64 = false;
            continue;
        }
        hex = hex && hexValue(*p) != Bad;
        base64 = base64 && base64Value(*p) != Bad;
    }
    if (hex)
        return Hex;
    if (base64)
        return Base64;
    // Text that is neither, whole, is no BER; cut off, it may be the text before a block, if
    // it is written in lines as text is. (BER can be all printable octets too: SEQUENCE '0',
    // application tags '@' to '~', lengths ' ' to '~', text contents. It has no line ends but
    // by chance, and would not have one in every MaxTextLine octets.)
    const qsizetype lastLine = end - lineStart;
    return more && lineStart != text.constData() && qMax(longestLine, lastLine) <= MaxTextLine
        ? Pem
        : Binary;
}

Asn1BerTextDecoder::Format Asn1BerTextDecoder::detect(QIODevice *source)
{
    const QByteArray start = source->peek(Asn1BerTextDecoderPrivate::BlockSize);
    return detect(start, start.size() == Asn1BerTextDecoderPrivate::BlockSize);
}
