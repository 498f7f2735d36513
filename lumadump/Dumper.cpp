// SPDX-License-Identifier: MIT
#include "Dumper.h"

#include "Damage.h"
#include "Output.h"
#include "Values.h"

#include <Asn1BerReader.h>

#include <QString>

#include <algorithm>
#include <cstring>

using Values::Kind;
using Values::Style;

namespace {

// Contents up to this size are read whole for the kinds that are decoded as one value
// (numbers, identifiers); longer ones are no sensible value and are shown in hexadecimal.
const qsizetype MaxValueSize = qsizetype(64) * 1024;

// Reads up to size octets of the current contents; the number read.
qsizetype readFully(Asn1BerReader &reader, char *to, qsizetype size)
{
    qsizetype done = 0;
    while (done < size) {
        const qint64 got = reader.readContents(to + done, size - done);
        if (got <= 0)
            break;
        done += qsizetype(got);
    }
    return done;
}

// Whether data is one or more complete BER elements without a decoding error.
bool holdsElements(const char *data, qsizetype size)
{
    if (size < 2)
        return false;
    Asn1BerReader reader(QByteArray::fromRawData(data, int(size)));
    Damage damage;
    for (;;) {
        switch (reader.readNext()) {
        case Asn1BerReader::Error:
            return false;
        case Asn1BerReader::StartElement:
        case Asn1BerReader::EndElement:
            if (damage.found(reader))
                return false;
            break;
        case Asn1BerReader::EndOfInput:
            return true;
        default:
            break;
        }
    }
}

void putJsonString(Output &out, const QByteArray &utf8)
{
    out.put('"');
    Values::StringWriter writer(Kind::Utf8, Style::Json);
    writer.write(out, utf8.constData(), utf8.size());
    writer.finish(out);
    out.put('"');
}

} // namespace

Dumper::Dumper(Output &out, const Options &options)
    : m_out(out)
    , m_options(options)
    , m_offsets(options.json ? 0 : 8)
    , m_buffers(size_t(MaxEncapsulationLevels + 1))
    , m_readers(size_t(MaxEncapsulationLevels + 1))
{
}

Dumper::~Dumper() = default;

void Dumper::beginDocument(bool severalFiles)
{
    m_severalFiles = severalFiles;
    m_needComma = false;
    if (m_options.json)
        m_out.put('[');
}

void Dumper::beginFile(const QString &name)
{
    if (!m_options.json || !m_severalFiles)
        return;
    separator();
    m_out.putLiteral("{\"file\":");
    putJsonString(m_out, name.toUtf8());
    m_out.putLiteral(",\"elements\":[");
    m_needComma = false;
}

void Dumper::endFile()
{
    if (!m_options.json || !m_severalFiles)
        return;
    m_out.putLiteral("]}");
    m_needComma = true;
}

void Dumper::endDocument()
{
    if (m_options.json)
        m_out.putLiteral("]\n");
}

qint64 Dumper::dump(Asn1BerReader &reader, const std::function<bool()> &tick)
{
    return walk(reader, 0, 0, 0, false, &tick);
}

qint64 Dumper::walk(Asn1BerReader &reader, qint64 base, int depthBase, int level, bool trial,
                    const std::function<bool()> *tick)
{
    qint64 errors = 0;
    unsigned count = 0;
    Damage damage;
    for (;;) {
        if (tick && (++count & 0xFFF) == 0 && !(*tick)())
            return errors;
        if (trial && (m_tooLarge || m_out.heldSize() > MaxHeldOutput)) {
            m_tooLarge = true;
            return Failed;
        }
        switch (reader.readNext()) {
        case Asn1BerReader::StartElement: {
            Header header;
            header.offset = base + reader.offset();
            header.tag = reader.tag();
            header.length = reader.length();
            header.depth = depthBase + reader.depth();
            header.size = reader.headerSize();
            header.tagClass = reader.tagClass();
            header.constructed = reader.isConstructed();
            header.definite = reader.hasDefiniteLength();
            startElement(header);
            const bool damaged = damage.atStart(reader);
            if (Q_UNLIKELY(damaged)) {
                if (trial)
                    return Failed;
                ++errors;
                if (m_options.json) {
                    m_out.putLiteral(",\"error\":");
                    putJsonString(m_out, Damage::text(reader));
                }
            }
            if (header.constructed) {
                if (m_options.json) {
                    m_out.putLiteral(",\"children\":[");
                    m_needComma = false;
                }
            } else {
                primitive(reader, header, level);
            }
            if (Q_UNLIKELY(damaged) && !m_options.json)
                errorLine(header.offset, header.depth, Damage::text(reader));
            break;
        }
        case Asn1BerReader::EndElement:
            // In a trial no failure came before: every element cut short is found.
            if (Q_UNLIKELY(damage.atEnd(reader))) {
                if (trial)
                    return Failed;
                ++errors;
                endCutShort(reader, base + reader.offset(), depthBase + reader.depth());
                break;
            }
            if (m_options.json) {
                m_out.putLiteral("]}");
                m_needComma = true;
            }
            break;
        case Asn1BerReader::Error:
            if (trial)
                return Failed;
            ++errors;
            damage.atError(reader);
            error(reader, base + reader.offset(), depthBase + reader.depth());
            break;
        case Asn1BerReader::EndOfInput:
            return errors;
        case Asn1BerReader::NoToken:
            break;
        }
    }
}

Q_ALWAYS_INLINE void Dumper::startElement(const Header &header)
{
    // Spaces for the indentation, copied in one fixed-size piece: cheaper than a loop.
    static const char spaces[2 * MaxIndent + 1] = "                                "
                                                  "                                ";
    const quint8 tagClass = header.tagClass;
    char *p = m_out.reserve(256);
    if (m_options.json) {
        separator();
        p = m_out.reserve(256);
        std::memcpy(p, "{\"offset\":", 10);
        p = m_offsets.write(p + 10, quint64(header.offset));
        std::memcpy(p, ",\"header\":", 10);
        p = Output::writeDecimal(p + 10, quint64(header.size));
        std::memcpy(p, ",\"length\":", 10);
        p += 10;
        if (header.definite) {
            p = Output::writeDecimal(p, header.length);
        } else {
            std::memcpy(p, "null", 4);
            p += 4;
        }
        // The class with its closing quote, in a fixed-size copy.
        static const char classes[4][24] = {",\"class\":\"universal", ",\"class\":\"application",
                                            ",\"class\":\"context", ",\"class\":\"private"};
        static const int classSizes[4] = {19, 21, 17, 17};
        std::memcpy(p, classes[tagClass >> 6], 24);
        p += classSizes[tagClass >> 6];
        if (header.constructed) {
            std::memcpy(p, "\",\"constructed\":true,\"tag\":", 27);
            p += 27;
        } else {
            std::memcpy(p, "\",\"constructed\":false,\"tag\":", 28);
            p += 28;
        }
        p = Output::writeDecimal(p, header.tag);
        if (tagClass == 0) {
            std::memcpy(p, ",\"type\":\"", 9);
            if (char *end = Values::writeUniversalName(p + 9, header.tag)) {
                p = end;
                *p++ = '"';
            }
        }
        m_out.commit(p);
        return;
    }
    const int indent = qMin(header.depth, MaxIndent);
    p = m_offsets.write(p, quint64(header.offset));
    // Depth and header length left-aligned in columns of 3 and 2, over spaces laid first.
    std::memcpy(p, " d=   ", 6);
    p = qMax(Output::writeDecimal(p + 3, quint64(header.depth)), p + 6);
    std::memcpy(p, " hl=  ", 6);
    p = qMax(Output::writeDecimal(p + 4, quint64(header.size)), p + 6);
    std::memcpy(p, " l=", 3);
    p += 3;
    if (header.definite) {
        p = Output::writeDecimalPadded(p, header.length, 5);
    } else {
        std::memcpy(p, "  inf", 5);
        p += 5;
    }
    std::memcpy(p, header.constructed ? " cons: " : " prim: ", 7);
    p += 7;
    std::memcpy(p, spaces, sizeof spaces - 1);
    p += 2 * qsizetype(indent);
    p = Values::writeTagName(p, tagClass, header.tag);
    if (header.constructed)
        *p++ = '\n';
    m_out.commit(p);
}

void Dumper::error(const Asn1BerReader &reader, qint64 offset, int depth)
{
    const QByteArray text = reader.errorString().toUtf8();
    if (m_options.json) {
        separator();
        m_out.putLiteral("{\"offset\":");
        m_out.putDecimal(quint64(offset));
        // The fields the reader had read when it failed: the header is whole only when the
        // contents were missing, the identifier only once the length was being read.
        const bool value = text.endsWith("VALUE");
        if (value || text.endsWith("LENGTH")) {
            if (value) {
                m_out.putLiteral(",\"header\":");
                m_out.putDecimal(quint64(reader.headerSize()));
                m_out.putLiteral(",\"length\":");
                if (reader.hasDefiniteLength())
                    m_out.putDecimal(reader.length());
                else
                    m_out.putLiteral("null");
            }
            m_out.putLiteral(",\"class\":\"");
            const char *name = Values::className(reader.tagClass());
            m_out.put(name, qsizetype(std::strlen(name)));
            m_out.putLiteral("\",\"constructed\":");
            if (reader.isConstructed())
                m_out.putLiteral("true");
            else
                m_out.putLiteral("false");
            m_out.putLiteral(",\"tag\":");
            m_out.putDecimal(reader.tag());
        }
        m_out.putLiteral(",\"error\":");
        putJsonString(m_out, text);
        m_out.put('}');
        return;
    }
    errorLine(offset, depth, text);
}

// The end of an element cut short (Damage.h): the element fails there.
void Dumper::endCutShort(const Asn1BerReader &reader, qint64 offset, int depth)
{
    const QByteArray text = Damage::text(reader);
    if (m_options.json) {
        m_out.putLiteral("],\"error\":");
        putJsonString(m_out, text);
        m_out.put('}');
        m_needComma = true;
        return;
    }
    errorLine(offset, depth, text);
}

void Dumper::errorLine(qint64 offset, int depth, const QByteArray &text)
{
    const int indent = qMin(depth, MaxIndent);
    char *p = m_out.reserve(64 + 2 * indent);
    p = Output::writeDecimalPadded(p, quint64(offset), 8);
    std::memcpy(p, " d=", 3);
    char *const depthStart = p + 3;
    p = Output::writeDecimal(depthStart, quint64(depth));
    while (p - depthStart < 3)
        *p++ = ' ';
    std::memcpy(p, " error: ", 8);
    p += 8;
    std::memset(p, ' ', 2 * size_t(indent));
    p += 2 * qsizetype(indent);
    m_out.commit(p);
    m_out.put(text.constData(), text.size());
    m_out.put('\n');
}

Q_ALWAYS_INLINE void Dumper::primitive(Asn1BerReader &reader, const Header &header, int level)
{
    const bool json = m_options.json;
    const Style style = json ? Style::Json : Style::Listing;
    const Kind kind = Values::kindOf(header.tagClass, false, header.tag);
    // Nothing of a primitive element's contents is read yet: all of them remain.
    const qint64 length = header.length;

    bool whole = false;
    bool mayEncapsulate = false;
    switch (kind) {
    case Kind::Boolean:
    case Kind::Integer:
    case Kind::Null:
    case Kind::ObjectIdentifier:
    case Kind::RelativeOid:
        whole = length <= MaxValueSize;
        break;
    case Kind::OctetString:
    case Kind::BitString:
        mayEncapsulate = m_options.encapsulated && level < MaxEncapsulationLevels
                         && length >= (kind == Kind::BitString ? 3 : 2)
                         && length <= MaxEncapsulatedSize;
        whole = mayEncapsulate;
        break;
    default:
        break;
    }

    if (!whole) {
        if (kind == Kind::BitString) {
            char unused = 0;
            const bool any = readFully(reader, &unused, 1) == 1;
            if (json) {
                m_out.putLiteral(",\"unused\":");
                m_out.putDecimal(quint8(unused));
            } else if (any) {
                m_out.putLiteral(" unused=");
                m_out.putDecimal(quint8(unused));
            }
        }
        streamValue(reader, int(kind), header.tag, reader.contentsRemaining());
        m_out.put(json ? '}' : '\n');
        return;
    }

    // In place where the reader holds the contents (valid until it moves on, which an
    // encapsulated walk over another reader does not make it do); copied otherwise.
    qint64 inPlace = 0;
    const char *data = reader.takeContents(&inPlace);
    qsizetype size = qsizetype(inPlace);
    if (!data) {
        QByteArray &buffer = m_buffers[size_t(level)];
        if (buffer.size() < length)
            buffer.resize(int(length));
        data = buffer.constData();
        size = readFully(reader, buffer.data(), qsizetype(length));
    }

    if (mayEncapsulate && size == length && (kind == Kind::OctetString || data[0] == 0)
        && encapsulated(header, data, size, int(kind), level))
        return;

    // Every value but the listing's NULL follows a separator.
    if (json)
        m_out.putLiteral(",\"value\":");
    else if (!(kind == Kind::Null && size == 0))
        m_out.put(' ');
    switch (kind) {
    case Kind::Boolean:
        if (size == 1 && data[0])
            m_out.putLiteral("true");
        else if (size == 1)
            m_out.putLiteral("false");
        else
            hexValue(data, size);
        break;
    case Kind::Integer:
        if (json)
            m_out.put('"');
        if (Values::writeInteger(m_out, data, size, style, m_options.full ? -1 : HexOctets)
            && json)
            m_out.putLiteral("\",\"truncated\":true");
        else if (json)
            m_out.put('"');
        break;
    case Kind::Null:
        if (size != 0)
            hexValue(data, size);
        else if (json)
            m_out.putLiteral("null");
        break;
    case Kind::ObjectIdentifier:
    case Kind::RelativeOid: {
        if (json)
            m_out.put('"');
        // Nothing is written for a malformed identifier: show its octets instead.
        if (!Values::writeObjectIdentifier(m_out, data, size, kind == Kind::RelativeOid)) {
            const qsizetype shown = m_options.full ? size : qMin(size, HexOctets);
            m_out.putHex(data, shown);
            if (shown < size)
                m_out.putLiteral("...");
            if (json && shown < size)
                m_out.putLiteral("\",\"truncated\":true,\"malformed\":true");
            else if (json)
                m_out.putLiteral("\",\"malformed\":true");
            else
                m_out.putLiteral(" (malformed)");
            break;
        }
        if (json)
            m_out.put('"');
        int nameSize = 0;
        const char *name = kind == Kind::ObjectIdentifier
                               ? Values::objectName(data, size, &nameSize)
                               : nullptr;
        if (name && json) {
            m_out.putLiteral(",\"name\":");
            putJsonString(m_out, QByteArray::fromRawData(name, nameSize));
        } else if (name) {
            m_out.putLiteral(" (");
            m_out.put(name, nameSize);
            m_out.put(')');
        }
        break;
    }
    default: // OCTET STRING, BIT STRING
        octets(data, size, int(kind), false);
        break;
    }
    if (size < length && !json) // the device failed inside the contents
        m_out.putLiteral(" (cut short)");
    m_out.put(json ? '}' : '\n');
}

// The value of an OCTET STRING or BIT STRING (after the separator), and the start of its
// encapsulated elements when it has them.
void Dumper::octets(const char *data, qsizetype size, int kindValue, bool encapsulates)
{
    const bool json = m_options.json;
    if (Kind(kindValue) == Kind::BitString) {
        const quint8 unused = size ? quint8(data[0]) : 0;
        if (!json) {
            m_out.putLiteral("unused=");
            m_out.putDecimal(unused);
            if (size > 1 && !encapsulates)
                m_out.put(' ');
        }
        if (json || !encapsulates)
            hexValue(size ? data + 1 : data, size ? size - 1 : 0);
        if (json) {
            m_out.putLiteral(",\"unused\":");
            m_out.putDecimal(unused);
        } else if (encapsulates) {
            m_out.putLiteral(", encapsulates:");
        }
    } else if (encapsulates && !json) {
        m_out.putLiteral("encapsulates:");
    } else {
        hexValue(data, size);
    }
    if (!encapsulates)
        return;
    if (json) {
        m_out.putLiteral(",\"encapsulated\":[");
        m_needComma = false;
    } else {
        m_out.put('\n');
    }
}

// Writes the element with its encapsulated elements if data holds complete, error-free BER;
// false (nothing written) otherwise. The usual case is one pass on trial: the output is held
// and taken back at the first error. A trial that holds too much is given up, and the
// outermost one checks the contents first and writes them in a second pass.
bool Dumper::encapsulated(const Header &header, const char *data, qsizetype size, int kind,
                          int level)
{
    const qsizetype skip = Kind(kind) == Kind::BitString ? 1 : 0;
    const QByteArray inner = QByteArray::fromRawData(data + skip, int(size - skip));
    const qint64 base = header.offset + header.size + skip;
    auto write = [&](bool trial) {
        if (m_options.json)
            m_out.putLiteral(",\"value\":");
        else
            m_out.put(' ');
        octets(data, size, kind, true);
        // One reader per level, started again over each value: inner shares the raw data.
        std::unique_ptr<Asn1BerReader> &reader = m_readers[size_t(level)];
        if (!reader)
            reader.reset(new Asn1BerReader(inner));
        else
            reader->setData(inner);
        if (walk(*reader, base, header.depth + 1, level + 1, trial, nullptr) == Failed)
            return false;
        if (m_options.json) {
            m_out.putLiteral("]}");
            m_needComma = true;
        }
        return true;
    };

    const qsizetype mark = m_out.hold();
    const bool needComma = m_needComma;
    ++m_trials;
    const bool written = write(true);
    --m_trials;
    if (!written)
        m_out.rollBack(mark);
    m_out.release();
    if (written)
        return true;
    m_needComma = needComma;
    if (!m_tooLarge)
        return false;
    if (m_trials > 0)
        return true; // the enclosing trial gives up too and takes everything back
    m_tooLarge = false;
    if (!holdsElements(inner.constData(), inner.size()))
        return false;
    write(false);
    return true;
}

void Dumper::hexValue(const char *data, qsizetype size)
{
    const qsizetype shown = m_options.full ? size : qMin(size, HexOctets);
    if (m_options.json)
        m_out.put('"');
    m_out.putHex(data, shown);
    if (shown < size)
        m_out.putLiteral("...");
    if (m_options.json) {
        m_out.put('"');
        if (shown < size)
            m_out.putLiteral(",\"truncated\":true");
    }
}

// Contents shown as they are read, in chunks: strings, times and hexadecimal of any size.
void Dumper::streamValue(Asn1BerReader &reader, int kindValue, quint32 tag, qint64 length)
{
    const Kind kind = Kind(kindValue);
    const bool json = m_options.json;
    const bool text = Values::isString(kind);
    const qint64 limit = m_options.full ? length : qMin<qint64>(length, text ? TextOctets : HexOctets);
    char chunk[16 * 1024];
    Values::StringWriter writer(kind, json ? Style::Json : Style::Listing);
    if (json)
        m_out.putLiteral(",\"value\":\"");
    else if (text)
        m_out.putLiteral(" \"");
    else if (length > 0)
        m_out.put(' ');
    // A time keeps its first octets for the ISO form of the listing: a copy, or where they are
    // when they came in one piece (the reader's stay valid until the next readNext()).
    char timeStart[32];
    const char *timeText = timeStart;
    qsizetype timeSize = 0;
    qint64 done = 0;
    while (done < limit) {
        const qsizetype want = qsizetype(qMin<qint64>(limit - done, qint64(sizeof chunk)));
        qint64 got = 0;
        // All the contents at once where the reader holds them and they are all shown.
        const char *piece = done == 0 && length <= limit ? reader.takeContents(&got) : nullptr;
        if (!piece) {
            piece = chunk;
            got = reader.readContents(chunk, want);
        }
        if (got <= 0)
            break;
        if (text)
            writer.write(m_out, piece, qsizetype(got));
        else
            m_out.putHex(piece, qsizetype(got));
        if (kind == Kind::Time && got == length) {
            timeText = piece;
            timeSize = qsizetype(got);
        } else if (kind == Kind::Time && done < qint64(sizeof timeStart)) {
            const qsizetype keep = qsizetype(qMin<qint64>(got, qint64(sizeof timeStart) - done));
            std::memcpy(timeStart + done, piece, size_t(keep));
            timeSize = qsizetype(done) + keep;
        }
        done += got;
    }
    const bool cut = done < length;
    if (text && cut)
        writer.cut();
    else if (text)
        writer.finish(m_out);
    if (cut)
        m_out.putLiteral("...");
    if (json) {
        m_out.put('"');
        if (cut)
            m_out.putLiteral(",\"truncated\":true");
        return;
    }
    if (text)
        m_out.put('"');
    if (kind == Kind::Time && !cut && length <= qint64(sizeof timeStart))
        Values::writeIsoTime(m_out, timeText, timeSize, tag == 24);
}
