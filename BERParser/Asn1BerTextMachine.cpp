// SPDX-License-Identifier: MIT
//
// The decoding machine: Hex, Base64 and PEM text (and UTF-16 text, a code unit at a time) to
// octets, a piece of the source at a time.
#include "Asn1BerTextMachine_p.h"
#include "Asn1BerTextRules_p.h"

#include <cstring>

using namespace Asn1BerText;

namespace {

// What a UTF-16 code unit (a, b in source order) becomes: the octet of an ASCII character,
// or for anything else an octet that no format allows (text around PEM blocks skips it).
constexpr char NotAscii = char(0x80);

inline char unitOctet(char a, char b, bool bigEndian)
{
    const uint unit = bigEndian ? (uint(uchar(a)) << 8) | uchar(b) : (uint(uchar(b)) << 8) | uchar(a);
    return unit < 0x80 ? char(unit) : NotAscii;
}

void chopBlanks(QByteArray &line)
{
    qsizetype n = line.size();
    while (n > 0 && isBlank(line.at(n - 1)))
        --n;
    line.truncate(n);
}

} // namespace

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
