// SPDX-License-Identifier: MIT
#include "Asn1BerTextDecoder.h"
#include "Asn1BerTextDecoder_p.h"

#include <QElapsedTimer>

#include <cstring>

namespace {

// Classes of source octets besides the digit values 0..63 the tables give.
enum : quint8 {
    Blank = 64, // skipped
    LineFeed = 65, // skipped, but ends a PEM line
    Pad = 66, // Base64 '='
    Bad = 67,
};

struct Table
{
    quint8 v[256];
};

constexpr bool isBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f';
}

constexpr Table makeHexTable()
{
    Table t {};
    for (int c = 0; c < 256; ++c) {
        if (c >= '0' && c <= '9')
            t.v[c] = quint8(c - '0');
        else if (c >= 'a' && c <= 'f')
            t.v[c] = quint8(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            t.v[c] = quint8(c - 'A' + 10);
        else if (isBlank(c) || c == '\n' || c == ':')
            t.v[c] = Blank;
        else
            t.v[c] = Bad;
    }
    return t;
}

// RFC 4648 section 4, the standard alphabet, and section 5, the URL and file name safe one.
constexpr Table makeBase64Table()
{
    Table t {};
    for (int c = 0; c < 256; ++c) {
        if (c >= 'A' && c <= 'Z')
            t.v[c] = quint8(c - 'A');
        else if (c >= 'a' && c <= 'z')
            t.v[c] = quint8(c - 'a' + 26);
        else if (c >= '0' && c <= '9')
            t.v[c] = quint8(c - '0' + 52);
        else if (c == '+' || c == '-') // '-' and '_' of the URL alphabet, section 5
            t.v[c] = 62;
        else if (c == '/' || c == '_')
            t.v[c] = 63;
        else if (isBlank(c))
            t.v[c] = Blank;
        else if (c == '\n')
            t.v[c] = LineFeed;
        else if (c == '=')
            t.v[c] = Pad;
        else
            t.v[c] = Bad;
    }
    return t;
}

constexpr Table HexTable = makeHexTable();
constexpr Table Base64Table = makeBase64Table();

inline quint8 hexValue(char c)
{
    return HexTable.v[uchar(c)];
}

inline quint8 base64Value(char c)
{
    return Base64Table.v[uchar(c)];
}

// Some editors start a text with a byte order mark (U+FEFF); it is no part of the text. Each
// mark's first octet is its own, so that the first octet of a source tells which it may be.
struct Mark
{
    const char *octets;
    int size;
    Asn1BerTextDecoder::ByteOrderMark mark;
};
const Mark Marks[] = {
    { "\xEF\xBB\xBF", 3, Asn1BerTextDecoder::Utf8Mark },
    { "\xFF\xFE", 2, Asn1BerTextDecoder::Utf16LEMark },
    { "\xFE\xFF", 2, Asn1BerTextDecoder::Utf16BEMark },
};

int markStartingWith(char c)
{
    for (int i = 0; i < int(sizeof(Marks) / sizeof(Marks[0])); ++i) {
        if (Marks[i].octets[0] == c)
            return i;
    }
    return -1;
}

// What a UTF-16 code unit (a, b in source order) becomes: the octet of an ASCII character,
// or for anything else an octet that no format allows (text around PEM blocks skips it).
constexpr char NotAscii = char(0x80);

inline char unitOctet(char a, char b, bool bigEndian)
{
    const uint unit = bigEndian ? (uint(uchar(a)) << 8) | uchar(b) : (uint(uchar(b)) << 8) | uchar(a);
    return unit < 0x80 ? char(unit) : NotAscii;
}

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

const char BeginPrefix[] = "-----BEGIN ";
const char EndPrefix[] = "-----END ";
const char Dashes[] = "-----";
constexpr int BeginPrefixSize = int(sizeof(BeginPrefix)) - 1;
constexpr int EndPrefixSize = int(sizeof(EndPrefix)) - 1;
// The longest line that the text before a PEM block may have for the start of a source to be
// taken as such text (openssl's -text output wraps well below 100 columns).
constexpr qsizetype MaxTextLine = 4096;
constexpr int DashesSize = int(sizeof(Dashes)) - 1;

// The length of the well-formed UTF-8 sequence of a character beyond ASCII at p (RFC 3629
// section 4), or 0 if there is none there; a sequence that end cuts short counts as its
// octets up to end.
int utf8SequenceLength(const char *p, const char *end)
{
    const uchar lead = uchar(*p);
    int length = 0;
    // The second octet's range; later ones are 80..BF.
    uchar low = 0x80;
    uchar high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0; // no overlong forms
        else if (lead == 0xed)
            high = 0x9f; // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f; // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if (p + i == end)
            return i;
        const uchar c = uchar(p[i]);
        if (c < low || c > high)
            return 0;
        low = 0x80;
        high = 0xbf;
    }
    return length;
}

void chopBlanks(QByteArray &line)
{
    qsizetype n = line.size();
    while (n > 0 && isBlank(line.at(n - 1)))
        --n;
    line.truncate(n);
}

} // namespace

// ---- The state machine ----

void Asn1BerTextMachine::start(Format format)
{
    Q_ASSERT_X(format != Asn1BerTextDecoder::Detect, "Asn1BerTextMachine::start",
               "format != Detect");
    *this = Asn1BerTextMachine();
    m_format = format;
    m_markPending = format != Asn1BerTextDecoder::Binary;
}

void Asn1BerTextMachine::fail(const char *what, qint64 offset)
{
    m_error = QStringLiteral("%1 at offset %2").arg(QLatin1String(what)).arg(offset);
    m_errorOffset = offset;
}

void Asn1BerTextMachine::keepError(const char *out)
{
    Asn1BerTextDecoder::DecodingError error;
    error.text = m_error;
    error.sourceOffset = m_errorOffset;
    error.decodedOffset = m_written + (out - m_outStart);
    error.block = m_format == Asn1BerTextDecoder::Pem ? m_block : 0;
    m_errors.append(error);
    m_error.clear();
    m_errorOffset = -1;
    m_damaged = true;
}

QList<Asn1BerTextDecoder::DecodingError> Asn1BerTextMachine::takeErrors()
{
    QList<Asn1BerTextDecoder::DecodingError> errors;
    errors.swap(m_errors);
    return errors;
}

qint64 Asn1BerTextMachine::outputBound(Format format, qint64 n)
{
    switch (format) {
    case Asn1BerTextDecoder::Hex:
        return n / 2 + 1;
    case Asn1BerTextDecoder::Base64:
    case Asn1BerTextDecoder::Pem:
        // Three octets per four sextets, and the held sextets of a block's first line.
        return n / 4 * 3 + 3 + MaxHeld;
    case Asn1BerTextDecoder::Detect:
    case Asn1BerTextDecoder::Binary:
        break;
    }
    return n;
}

qint64 Asn1BerTextMachine::feed(const char *in, qint64 n, char *out)
{
    if (m_stopped || n <= 0)
        return 0;
    m_outStart = out;
    qint64 written = 0;
    if (m_markPending) {
        // A text may start with a byte order mark, which may arrive over several pieces.
        if (m_markMatched == 0)
            m_markCandidate = markStartingWith(in[0]);
        if (m_markCandidate < 0) {
            m_markPending = false;
        } else {
            const Mark &mark = Marks[m_markCandidate];
            qint64 i = 0;
            while (i < n && m_markMatched < mark.size && in[i] == mark.octets[m_markMatched]) {
                ++i;
                ++m_markMatched;
            }
            if (m_markMatched == mark.size) {
                m_markPending = false;
                m_mark = mark.mark;
                m_base += i;
                in += i;
                n -= i;
                if (n == 0)
                    return 0;
            } else if (i == n) {
                m_base += n; // all of the piece may still be the mark
                return 0;
            } else {
                // No mark: the octets held from earlier pieces are text like the rest.
                written = feedHeldMark(m_markMatched - int(i), out);
            }
        }
    }
    if (m_mark == Asn1BerTextDecoder::Utf16LEMark || m_mark == Asn1BerTextDecoder::Utf16BEMark)
        written += feedUtf16(in, n, out + written);
    else
        written += decode(in, n, out + written);
    m_written += written;
    return written;
}

// The first octets of a byte order mark that turned out to be none: they were taken from
// earlier pieces without decoding, and are decoded now, at their own offsets.
qint64 Asn1BerTextMachine::feedHeldMark(int held, char *out)
{
    m_markPending = false;
    if (held <= 0)
        return 0;
    m_base = 0;
    return decode(Marks[m_markCandidate].octets, held, out);
}

// Each code unit becomes one octet, so that an octet's source offset is twice its own.
qint64 Asn1BerTextMachine::feedUtf16(const char *in, qint64 n, char *out)
{
    const bool bigEndian = m_mark == Asn1BerTextDecoder::Utf16BEMark;
    m_stride = 2;
    if (m_units.size() < n / 2 + 1)
        m_units.resize(int(n / 2 + 1));
    char *unit = m_units.data();
    qint64 i = 0;
    if (m_halfUnit >= 0) {
        *unit++ = unitOctet(char(m_halfUnit), in[0], bigEndian);
        m_halfUnit = -1;
        i = 1;
    }
    for (; i + 1 < n; i += 2)
        *unit++ = unitOctet(in[i], in[i + 1], bigEndian);
    const int half = i < n ? uchar(in[i]) : -1;
    // m_base stands at the first unit's first octet, and moves on to the half unit's.
    const qint64 written = decode(m_units.constData(), unit - m_units.constData(), out);
    m_halfUnit = half;
    return written;
}

qint64 Asn1BerTextMachine::decode(const char *in, qint64 n, char *out)
{
    if (m_stopped || n <= 0)
        return 0;
    m_begin = in;
    qint64 written = 0;
    switch (m_format) {
    case Asn1BerTextDecoder::Detect:
    case Asn1BerTextDecoder::Binary:
        std::memcpy(out, in, size_t(n));
        written = n;
        break;
    case Asn1BerTextDecoder::Hex:
        written = feedHex(in, in + n, out);
        break;
    case Asn1BerTextDecoder::Base64:
        written = feedBase64(in, in + n, out);
        break;
    case Asn1BerTextDecoder::Pem:
        written = feedPem(in, in + n, out); // keeps its errors and goes on
        break;
    }
    if (failed()) {
        keepError(out + written);
        m_stopped = true;
    }
    m_base += n * m_stride;
    m_begin = nullptr;
    return written;
}

qint64 Asn1BerTextMachine::finish(char *out)
{
    if (m_stopped)
        return 0;
    m_outStart = out;
    char *o = out;
    if (m_markPending)
        o += feedHeldMark(m_markMatched, o); // the source ended inside what began as a mark
    if (m_halfUnit >= 0 && !m_stopped) {
        // The source ended inside a UTF-16 code unit: an octet no format allows.
        m_halfUnit = -1;
        o += decode(&NotAscii, 1, o);
    }
    if (m_stopped) {
        m_written += o - out;
        return o - out;
    }
    switch (m_format) {
    case Asn1BerTextDecoder::Detect:
    case Asn1BerTextDecoder::Binary:
        break;
    case Asn1BerTextDecoder::Hex:
        if (m_nibble >= 0)
            fail("unpaired hex digit", m_nibbleOffset);
        break;
    case Asn1BerTextDecoder::Base64:
        base64Finish();
        break;
    case Asn1BerTextDecoder::Pem:
        switch (m_pem) {
        case Pem::LineStart:
        case Pem::SkipLine:
            break;
        case Pem::BeginLine:
            endBeginLine();
            break;
        case Pem::EndLine:
            // The END line may be the last line without a line feed.
            endEndLine();
            break;
        case Pem::Held:
            flushHeld(o);
            break;
        case Pem::BodyLineStart:
        case Pem::HeaderLine:
        case Pem::Data:
            break;
        }
        recover(o);
        if (m_pem != Pem::LineStart && m_pem != Pem::SkipLine)
            fail("missing PEM END line for the block", m_blockOffset);
        // Text without a block (or a DER file) would otherwise decode to nothing, soundly.
        // No octet is at fault, so the text has no offset.
        if (!failed() && !m_blockSeen && !m_damaged)
            m_error = QStringLiteral("no PEM block found");
        break;
    }
    if (failed())
        keepError(o);
    m_stopped = true;
    m_written += o - out;
    return o - out;
}

void Asn1BerTextMachine::recover(const char *out)
{
    while (failed()) {
        keepError(out);
        // Whatever is left of the damaged block is text between blocks. The line that
        // failed has been read to its end (the END line, say), or the rest of it is skipped.
        if (m_pem != Pem::LineStart)
            m_pem = Pem::SkipLine;
        m_matched = 0;
        m_label.clear();
        resetBase64();
        if (m_reopen) {
            // A BEGIN line inside a block ended it: it opens the next block.
            m_reopen = false;
            ++m_block;
            m_blockOffset = m_lineOffset;
            m_line.remove(0, BeginPrefixSize);
            endBeginLine(); // fails again if it is malformed
        } else {
            m_line.clear();
        }
    }
}

qint64 Asn1BerTextMachine::feedHex(const char *p, const char *end, char *out)
{
    char *o = out;
    while (p < end) {
        if (m_nibble < 0) {
            // Most text is pairs, each alone or after a separator ("3082", "30 82", "30:82").
            while (end - p >= 2) {
                const quint8 high = hexValue(p[0]);
                if (high >= 16) {
                    if (high != Blank)
                        break;
                    ++p;
                    continue;
                }
                const quint8 low = hexValue(p[1]);
                if (low >= 16)
                    break;
                *o++ = char((high << 4) | low);
                p += 2;
            }
            if (p == end)
                break;
        }
        const quint8 v = hexValue(*p);
        if (v < 16) {
            if (m_nibble < 0) {
                m_nibble = v;
                m_nibbleOffset = offsetOf(p);
            } else {
                *o++ = char((m_nibble << 4) | v);
                m_nibble = -1;
            }
        } else if (v == Bad) {
            fail("invalid hex character", offsetOf(p));
            break;
        }
        ++p;
    }
    return o - out;
}

qint64 Asn1BerTextMachine::feedBase64(const char *p, const char *end, char *out)
{
    char *o = out;
    base64Run(p, end, o, false);
    return o - out;
}

const char *Asn1BerTextMachine::base64Run(const char *p, const char *end, char *&out,
                                          bool stopAtLineFeed)
{
    char *o = out;
    while (p < end) {
        if (m_sextets == 0 && m_padding == 0) {
            // Most text is unbroken runs of whole quanta.
            while (end - p >= 4) {
                const quint8 a = base64Value(p[0]);
                const quint8 b = base64Value(p[1]);
                const quint8 c = base64Value(p[2]);
                const quint8 d = base64Value(p[3]);
                if ((a | b | c | d) >= 64)
                    break;
                const quint32 bits = (quint32(a) << 18) | (quint32(b) << 12) | (quint32(c) << 6) | d;
                o[0] = char(bits >> 16);
                o[1] = char(bits >> 8);
                o[2] = char(bits);
                o += 3;
                p += 4;
            }
            if (p == end)
                break;
        }
        const quint8 v = base64Value(*p);
        if (v < 64) {
            if (m_padding > 0) {
                fail("Base64 data after padding", offsetOf(p));
                break;
            }
            if (m_sextets == 0)
                m_quantumOffset = offsetOf(p);
            m_bits = (m_bits << 6) | v;
            m_bitCount += 6;
            if (m_bitCount >= 8) {
                m_bitCount -= 8;
                *o++ = char(m_bits >> m_bitCount);
                m_bits &= (1u << m_bitCount) - 1;
            }
            m_sextets = (m_sextets + 1) & 3;
        } else if (v == Pad) {
            // '=' fills a quantum of two or three sextets up to four (RFC 4648 section 4).
            if (m_sextets < 2 || m_sextets + m_padding >= 4) {
                fail("misplaced Base64 padding", offsetOf(p));
                break;
            }
            ++m_padding;
        } else if (v == LineFeed) {
            if (stopAtLineFeed)
                break;
        } else if (v == Bad) {
            fail("invalid Base64 character", offsetOf(p));
            break;
        }
        ++p;
    }
    out = o;
    return p;
}

bool Asn1BerTextMachine::base64Finish()
{
    // A single sextet holds less than an octet.
    if (m_sextets == 1) {
        fail("incomplete Base64 quantum", m_quantumOffset);
        return false;
    }
    return true;
}

void Asn1BerTextMachine::resetBase64()
{
    m_bits = 0;
    m_bitCount = 0;
    m_sextets = 0;
    m_padding = 0;
}

qint64 Asn1BerTextMachine::feedPem(const char *p, const char *end, char *out)
{
    char *o = out;
    while (p < end) {
        switch (m_pem) {
        case Pem::LineStart:
            while (p < end && m_matched < BeginPrefixSize && *p == BeginPrefix[m_matched]) {
                if (m_matched == 0)
                    m_blockOffset = offsetOf(p);
                ++m_matched;
                ++p;
            }
            if (m_matched == BeginPrefixSize) {
                m_matched = 0;
                ++m_block;
                m_line.clear();
                m_pem = Pem::BeginLine;
            } else if (p < end) {
                m_matched = 0;
                if (*p == '\n')
                    ++p;
                else
                    m_pem = Pem::SkipLine;
            }
            break;
        case Pem::SkipLine:
        case Pem::HeaderLine: {
            const void *lf = std::memchr(p, '\n', size_t(end - p));
            if (!lf) {
                p = end;
                break;
            }
            p = static_cast<const char *>(lf) + 1;
            m_pem = m_pem == Pem::SkipLine ? Pem::LineStart : Pem::BodyLineStart;
            break;
        }
        case Pem::BeginLine:
        case Pem::EndLine: {
            const void *lf = std::memchr(p, '\n', size_t(end - p));
            const char *stop = lf ? static_cast<const char *>(lf) : end;
            if (m_line.size() + (stop - p) > MaxPemLine) {
                if (m_pem == Pem::BeginLine)
                    fail("malformed PEM BEGIN line", m_blockOffset);
                else
                    fail("malformed PEM END line", m_lineOffset);
                break;
            }
            m_line.append(p, int(stop - p));
            p = stop;
            if (lf) {
                ++p;
                if (m_pem == Pem::BeginLine)
                    endBeginLine();
                else
                    endEndLine();
            }
            break;
        }
        case Pem::BodyLineStart: {
            const char c = *p;
            if (isBlank(c)) {
                ++p;
            } else if (c == '\n') {
                // An empty line ends the RFC 1421 header lines.
                m_inHeaders = false;
                ++p;
            } else if (c == '-') {
                m_line.clear();
                m_lineOffset = offsetOf(p);
                m_pem = Pem::EndLine;
            } else if (m_inHeaders) {
                m_pem = Pem::HeaderLine;
            } else if (m_firstLine) {
                m_firstLine = false;
                m_line.clear();
                m_lineOffset = offsetOf(p);
                m_pem = Pem::Held;
            } else {
                m_pem = Pem::Data;
            }
            break;
        }
        case Pem::Held:
            // A header line starts with its name (letters, digits and '-') and a colon.
            while (p < end && m_line.size() < MaxHeld) {
                const char c = *p;
                if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                      || c == '-'))
                    break;
                m_line.append(c);
                ++p;
            }
            // At MaxHeld the next octet still decides: a colon makes it a header line.
            if (p == end && m_line.size() <= MaxHeld)
                break;
            if (p < end && *p == ':') {
                m_line.clear();
                m_inHeaders = true;
                m_pem = Pem::HeaderLine;
            } else {
                flushHeld(o);
            }
            break;
        case Pem::Data:
            p = base64Run(p, end, o, true);
            if (p < end && !failed()) {
                ++p; // the line feed
                m_pem = Pem::BodyLineStart;
            }
            break;
        }
        recover(o);
    }
    return o - out;
}

void Asn1BerTextMachine::flushHeld(char *&out)
{
    // The held octets came from the source in one run from m_lineOffset on: decode them as
    // if they were being fed now, so that an error among them has its offset.
    const char *begin = m_begin;
    const qint64 base = m_base;
    m_begin = m_line.constData();
    m_base = m_lineOffset;
    base64Run(m_line.constData(), m_line.constData() + m_line.size(), out, true);
    m_begin = begin;
    m_base = base;
    m_line.clear();
    m_pem = Pem::Data;
}

void Asn1BerTextMachine::endBeginLine()
{
    chopBlanks(m_line);
    if (!m_line.endsWith(Dashes)) {
        fail("malformed PEM BEGIN line", m_blockOffset);
        m_pem = Pem::LineStart;
        return;
    }
    m_label = m_line.left(m_line.size() - DashesSize);
    m_blockSeen = true;
    m_line.clear();
    resetBase64();
    m_firstLine = true;
    m_inHeaders = false;
    m_pem = Pem::BodyLineStart;
}

void Asn1BerTextMachine::endEndLine()
{
    chopBlanks(m_line);
    // On an error the line has been read: what follows is the start of a line.
    m_pem = Pem::LineStart;
    if (m_line.startsWith(BeginPrefix)) {
        // A new block starts before the open one ended.
        fail("missing PEM END line for the block", m_blockOffset);
        m_reopen = true;
        return;
    }
    if (!m_line.startsWith(EndPrefix) || !m_line.endsWith(Dashes)
        || m_line.size() < EndPrefixSize + DashesSize) {
        fail("malformed PEM END line", m_lineOffset);
        return;
    }
    if (m_line.mid(EndPrefixSize, m_line.size() - EndPrefixSize - DashesSize) != m_label) {
        fail("PEM END line does not match its BEGIN line", m_lineOffset);
        return;
    }
    if (!base64Finish())
        return;
    m_line.clear();
    m_label.clear();
    m_pem = Pem::LineStart;
}

// ---- The device ----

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
