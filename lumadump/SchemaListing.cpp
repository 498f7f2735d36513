// SPDX-License-Identifier: MIT
#include "SchemaListing.h"

#include "Damage.h"
#include "ListingWriter.h"
#include "Path.h"
#include "Traversal.h"
#include "Values.h"

#include <Asn1SchemaReader.h>

#include <cstring>
#include <limits>

using SchemaKind = Asn1Schema::Kind;
using Values::Kind;
using Values::Style;

namespace {

// How the contents of a value of the type are shown: as the structural listing shows the
// universal type of the same kind.
Kind valueKind(SchemaKind kind)
{
    switch (kind) {
    case SchemaKind::Boolean: return Kind::Boolean;
    case SchemaKind::Integer:
    case SchemaKind::Enumerated: return Kind::Integer;
    case SchemaKind::Null: return Kind::Null;
    case SchemaKind::ObjectIdentifier: return Kind::ObjectIdentifier;
    case SchemaKind::RelativeOid: return Kind::RelativeOid;
    case SchemaKind::BitString: return Kind::BitString;
    case SchemaKind::OctetString: return Kind::OctetString;
    case SchemaKind::UTF8String:
    case SchemaKind::OidIri:
    case SchemaKind::RelativeOidIri: return Kind::Utf8;
    case SchemaKind::ObjectDescriptor:
    case SchemaKind::NumericString:
    case SchemaKind::PrintableString:
    case SchemaKind::IA5String:
    case SchemaKind::GraphicString:
    case SchemaKind::VisibleString:
    case SchemaKind::GeneralString:
    case SchemaKind::Time:
    case SchemaKind::Date:
    case SchemaKind::TimeOfDay:
    case SchemaKind::DateTime:
    case SchemaKind::Duration: return Kind::Ascii;
    case SchemaKind::TeletexString:
    case SchemaKind::VideotexString: return Kind::Latin1;
    case SchemaKind::UTCTime:
    case SchemaKind::GeneralizedTime: return Kind::Time;
    case SchemaKind::UniversalString: return Kind::Universal;
    case SchemaKind::BMPString: return Kind::Bmp;
    default: return Kind::Hex; // REAL and the rest: their octets
    }
}

void append(std::string *to, const QByteArray &bytes)
{
    to->append(bytes.constData(), size_t(bytes.size()));
}

} // namespace

// m_chunk is scratch space, written before it is read.
// cppcheck-suppress uninitMemberVar
SchemaListing::SchemaListing(Output &out, bool full, bool paths)
    : m_out(out), m_full(full), m_paths(paths), m_elementDepth(1, 0)
{
    m_path.reserve(256);
}

qint64 SchemaListing::run(Asn1SchemaReader &reader, const std::function<bool()> &tick,
                          QStringList *messages, int maxMessages)
{
    qint64 problems = 0;
    unsigned count = 0;
    // The depth of the current token's element; an untagged CHOICE adds no level.
    const auto depthOf = [this](int level) {
        return size_t(level) < m_elementDepth.size() ? m_elementDepth[size_t(level)] : level;
    };
    // The last primitive element's offset and contents octets: an Error there tells how many
    // of them the input holds.
    qint64 valueOffset = -1;
    qint64 valuePresent = -1;
    for (;;) {
        if ((++count & 0xFFF) == 0 && !tick())
            return problems;
        const Asn1SchemaReader::Token token = reader.readNext();
        // The tokens of nearly every element are told apart by tests, which a processor
        // predicts better than a jump through a table.
        if (Q_LIKELY(token == Asn1SchemaReader::Value)) {
            const Asn1SchemaReader::Fields f = reader.fields();
            TypeInfo *const info = typeInfo(reader, f.typeIndex);
            valueOffset = f.offset;
            valuePresent = reader.contentsSize();
            elementLine(reader, token, f, depthOf(f.depth), info);
            value(reader, info, valuePresent);
            m_out.put('\n');
            continue;
        }
        if (token == Asn1SchemaReader::EndValue) {
            if (Q_UNLIKELY(m_openChoices) && !reader.hasElement()) {
                // No element came for the CHOICE (the input failed first).
                m_choices.clear();
                m_openChoices = 0;
            }
            continue;
        }
        switch (token) {
        case Asn1SchemaReader::StartValue: {
            const Asn1SchemaReader::Fields f = reader.fields();
            const int level = f.depth;
            const int depth = depthOf(level);
            const bool element = f.hasElement;
            if (m_elementDepth.size() < size_t(level) + 2)
                m_elementDepth.resize(size_t(level) + 2);
            m_elementDepth[size_t(level) + 1] = depth + (element ? 1 : 0);
            TypeInfo *const info = typeInfo(reader, f.typeIndex);
            if (!element) {
                // An untagged CHOICE: told on the line of the element it chose.
                const size_t at = m_choices.size();
                const QByteArray name = reader.name();
                m_choices.resize(at + size_t(namingRoom(name, info)));
                char *const begin = &m_choices[0];
                char *const end = writeNaming(begin + at, reader, token, name, info);
                m_choices.resize(size_t(end - begin));
                m_choices += " { ";
                ++m_openChoices;
                break;
            }
            elementLine(reader, token, f, depth, info);
            if (f.contained)
                m_out.putLiteral(" encapsulates:");
            m_out.put('\n');
            break;
        }
        case Asn1SchemaReader::Mismatch:
            ++problems;
            errorLine(reader, depthOf(reader.depth()),
                      QStringLiteral("expected %1, found %2")
                          .arg(reader.mismatchExpected(), reader.mismatchFound()));
            if (messages->size() < maxMessages)
                *messages << reader.mismatchString();
            break;
        case Asn1SchemaReader::Error: {
            ++problems;
            // In the structural listing's words (Damage.h).
            const QString text = QString::fromUtf8(
                Damage::errorText(reader, reader.offset() == valueOffset ? valuePresent : -1));
            errorLine(reader, depthOf(reader.depth()), text);
            if (messages->size() < maxMessages) {
                const QString path = reader.path();
                *messages << (path.isEmpty() ? QStringLiteral("%1: %2").arg(reader.offset()).arg(text)
                                             : QStringLiteral("%1: %2: %3")
                                                   .arg(reader.offset())
                                                   .arg(path, text));
            }
            break;
        }
        case Asn1SchemaReader::EndOfInput:
            return problems;
        case Asn1SchemaReader::Value:
        case Asn1SchemaReader::EndValue:
        case Asn1SchemaReader::NoToken:
            break;
        }
    }
}

// The columns, the tag, and the untagged CHOICEs around the element with its naming.
Q_ALWAYS_INLINE void SchemaListing::elementLine(Asn1SchemaReader &reader, Asn1SchemaReader::Token token,
                                const Asn1SchemaReader::Fields &f, int depth, TypeInfo *info)
{
    Element e;
    e.depth = depth;
    e.tagClass = f.tagClass;
    e.tag = f.tag;
    e.constructed = f.constructed;
    char *p = m_out.reserve(256);
    p = ListingWriter::writeLengths(p, m_offsets, f.offset, depth, f.headerSize, f.length);
    if (Q_UNLIKELY(m_paths)) {
        m_out.commit(p);
        pathColumn(reader);
        p = m_out.reserve(256);
    }
    const qint64 index = f.index;
    if (Q_LIKELY(info && !m_openChoices)) {
        // With a type the naming is the name, the position and the type's text (or
        // EXPLICIT): see writeNaming().
        const bool wrapper = token == Asn1SchemaReader::StartValue && f.tagWrapper;
        TypeInfo::Line &line = info->lineFor(f.name, depth);
        const quint64 key = lineKey(e.tagClass, e.tag, e.constructed, index >= 0, wrapper);
        if (Q_UNLIKELY(line.key != key || line.depth != depth || line.name != f.name
                       || line.nameSize != f.nameSize)) {
            const QByteArray name = QByteArray::fromRawData(f.name, f.nameSize);
            char column[128];
            char *const end = ListingWriter::writeTagColumn(column, e);
            std::string &text = m_lineText;
            text.assign(column, size_t(end - column));
            text += ' ';
            append(&text, name);
            const size_t headSize = text.size();
            if (!name.isEmpty() || index >= 0)
                text += ' ';
            if (wrapper)
                text += "EXPLICIT";
            else
                text += info->text;
            line.head.assign(text.data(), qsizetype(headSize));
            line.tail.assign(text.data() + headSize, qsizetype(text.size() - headSize));
            line.whole.assign(text.data(), qsizetype(text.size()));
            line.name = f.name; // not name.constData(): Qt 5 has its own for an empty one
            line.nameSize = f.nameSize;
            line.key = key;
            line.depth = depth;
        }
        m_out.commit(p);
        p = m_out.reserve(line.whole.size + 2 * Piece::Room + 32);
        if (Q_LIKELY(index < 0)) {
            m_out.commit(line.whole.copyTo(p));
        } else {
            p = line.head.copyTo(p);
            *p++ = '#';
            p = Output::writeDecimal(p, quint64(index));
            m_out.commit(line.tail.copyTo(p));
        }
        return;
    }
    const QByteArray name = QByteArray::fromRawData(f.name, f.nameSize);
    p = ListingWriter::writeTagColumn(p, e);
    if (Q_UNLIKELY(m_openChoices)) {
        *p++ = ' ';
        m_out.commit(p);
        m_out.put(m_choices.data(), qsizetype(m_choices.size()));
        p = m_out.reserve(namingRoom(name, info));
        m_out.commit(writeNaming(p, reader, token, name, info));
    } else {
        m_out.commit(p);
        p = m_out.reserve(1 + namingRoom(name, info));
        *p = ' ';
        char *const end = writeNaming(p + 1, reader, token, name, info);
        // Nothing to name (an element the schema does not know, at the top): no space.
        m_out.commit(end == p + 1 ? p : end);
    }
    if (Q_UNLIKELY(m_openChoices)) {
        for (int i = 0; i < m_openChoices; ++i)
            m_out.putLiteral(" }");
        m_choices.clear();
        m_openChoices = 0;
    }
}

// " p=Type.component.2", or "p=-" where the path would make the output grow with the square
// of the depth (as the structural listing's paths).
void SchemaListing::pathColumn(Asn1SchemaReader &reader)
{
    if (reader.depth() >= Path::MaxWrittenDepth) {
        m_out.putLiteral(" p=-");
        return;
    }
    m_path.resize(0);
    reader.appendPath(&m_path);
    m_out.putLiteral(" p=");
    m_out.put(m_path.constData(), m_path.size());
}

qsizetype SchemaListing::namingRoom(const QByteArray &name, const TypeInfo *info)
{
    return name.size() + 64 + (info ? qsizetype(info->text.size()) : 0);
}

// The component name (or position) and the type: "servedIMSI IMSI ::= OCTET STRING"; at
// most namingRoom() octets.
char *SchemaListing::writeNaming(char *p, Asn1SchemaReader &reader,
                                 Asn1SchemaReader::Token token, const QByteArray &name,
                                 const TypeInfo *info)
{
    char *const start = p;
    if (!info && reader.isUnknownExtension()) {
        std::memcpy(p, "(unknown extension)", 19);
        return p + 19;
    }
    std::memcpy(p, name.constData(), size_t(name.size()));
    p += name.size();
    const qint64 index = reader.index();
    if (index >= 0) {
        *p++ = '#';
        p = Output::writeDecimal(p, quint64(index));
    }
    if (p > start)
        *p++ = ' ';
    if (token == Asn1SchemaReader::StartValue && reader.isTagWrapper()) {
        std::memcpy(p, "EXPLICIT", 8);
        return p + 8;
    }
    if (info) {
        std::memcpy(p, info->text.data(), info->text.size());
        return p + info->text.size();
    }
    if (reader.isUnresolvedOpenType()) {
        std::memcpy(p, "(unresolved open type)", 22);
        return p + 22;
    }
    return p > start ? p - 1 : p; // no space after the name
}

// What is shown of a type, made once for each type of the schema as it is met.
SchemaListing::TypeInfo &SchemaListing::makeTypeInfo(const Asn1SchemaReader &reader, int index)
{
    if (size_t(index) >= m_types.size())
        m_types.resize(size_t(index) + 1);
    TypeInfo &info = m_types[size_t(index)];
    info.known = true;
    info.kind = reader.kind();
    info.value = valueKind(info.kind);
    info.named = reader.namedItemCount() > 0;
    // "IMSI ::= OCTET STRING", "Certificate ::= SEQUENCE" for a type of its own assignment,
    // or the built-in type alone.
    QByteArray reference = reader.typeReference();
    if (reference.isEmpty()) {
        reference = reader.definingTypeName();
        reference = reference.mid(reference.lastIndexOf('.') + 1);
    }
    if (!reference.isEmpty()) {
        append(&info.text, reference);
        info.text += " ::= ";
    }
    info.text += Asn1Schema::kindName(info.kind);
    return info;
}

void SchemaListing::hex(const char *data, qsizetype size, bool cut)
{
    m_out.putHex(data, size);
    if (cut)
        m_out.putLiteral("...");
}

// Up to limit octets of the rest of the current value's contents (size of them, -1 when
// unknown), handed to take() in pieces; true when more octets follow them.
template<typename Take>
bool SchemaListing::pieces(Asn1SchemaReader &reader, qint64 size, qint64 limit, Take take)
{
    if (size >= 0 && size <= limit) {
        qint64 got = 0;
        if (const char *data = reader.takeContents(&got)) {
            if (got > 0)
                take(data, qsizetype(got));
            return false;
        }
    }
    qint64 done = 0;
    while (done < limit) {
        const qint64 got =
            reader.readContents(m_chunk, qMin<qint64>(qint64(sizeof m_chunk), limit - done));
        if (got <= 0)
            return false;
        take(m_chunk, qsizetype(got));
        done += got;
    }
    if (size >= 0)
        return done < size;
    char probe = 0;
    return reader.readContents(&probe, 1) == 1;
}

void SchemaListing::value(Asn1SchemaReader &reader, const TypeInfo *info, qint64 size)
{
    const bool typed = info != nullptr;
    const Kind kind = typed ? info->value
                            : Values::kindOf(reader.tagClass(), reader.isConstructed(),
                                             reader.tag());
    const qint64 hexLimit = m_full ? std::numeric_limits<qint64>::max() : Traversal::HexOctets;
    if (Q_LIKELY(kind == Kind::OctetString) && size >= 0 && size <= hexLimit) {
        // The most common value, its contents in memory: hexadecimal, with no "..." as they
        // are shown whole (or what of them the input holds).
        qint64 got = 0;
        if (const char *data = reader.takeContents(&got)) {
            if (got > 0) {
                char *p = m_out.reserve(2 * got + 1);
                *p = ' ';
                m_out.commit(Asn1TextBuffer::writeHex(p + 1, data, got));
            }
            return;
        }
    }
    // The kinds read as one value need their contents whole; they are in memory up to 64 KiB.
    const bool whole = kind == Kind::Boolean || kind == Kind::Integer || kind == Kind::Null
        || kind == Kind::ObjectIdentifier || kind == Kind::RelativeOid
        || (kind == Kind::BitString && size >= 0) || (kind == Kind::Time && size >= 0 && size <= 32);
    qint64 got = 0;
    const char *data = whole ? reader.takeContents(&got) : nullptr;
    if (data && got == size) {
        const qsizetype n = qsizetype(got);
        switch (kind) {
        case Kind::Boolean:
            m_out.put(' ');
            if (n == 1)
                m_out.put(data[0] ? "true" : "false", data[0] ? 4 : 5);
            else
                hex(data, qMin<qsizetype>(n, qsizetype(hexLimit)), n > hexLimit);
            return;
        case Kind::Integer: {
            if (n == 0)
                return; // no number at all: the mismatch before it says so
            m_out.put(' ');
            const QByteArray name = typed && info->named ? reader.valueName() : QByteArray();
            m_out.put(name.constData(), name.size());
            if (!name.isEmpty())
                m_out.put('(');
            Values::writeInteger(m_out, data, n, Style::Listing, m_full ? -1 : Traversal::HexOctets);
            if (!name.isEmpty())
                m_out.put(')');
            if (typed && info->kind == SchemaKind::Enumerated && reader.isUnknownExtension())
                m_out.putLiteral(" (unknown extension)");
            return;
        }
        case Kind::Null:
            if (n) {
                m_out.put(' ');
                hex(data, qMin<qsizetype>(n, qsizetype(hexLimit)), n > hexLimit);
            }
            return;
        case Kind::ObjectIdentifier:
        case Kind::RelativeOid: {
            m_out.put(' ');
            if (!Values::writeObjectIdentifier(m_out, data, n, kind == Kind::RelativeOid)) {
                hex(data, qMin<qsizetype>(n, qsizetype(hexLimit)), n > hexLimit);
                m_out.putLiteral(" (malformed)");
                return;
            }
            int nameSize = 0;
            const char *name = kind == Kind::ObjectIdentifier
                ? Values::objectName(data, n, &nameSize)
                : nullptr;
            if (name) {
                m_out.putLiteral(" (");
                m_out.put(name, nameSize);
                m_out.put(')');
            }
            return;
        }
        case Kind::BitString: {
            m_out.putLiteral(" unused=");
            m_out.putDecimal(n ? quint8(data[0]) : 0);
            if (n > 1) {
                m_out.put(' ');
                hex(data + 1, qMin<qsizetype>(n - 1, qsizetype(hexLimit)), n - 1 > hexLimit);
            }
            // The named bits set, by name (bit 0 is the first octet's high bit).
            bool first = true;
            for (int i = 0; typed && info->named && i < reader.namedItemCount(); ++i) {
                const qint64 bit = reader.namedItemValue(i);
                if (bit < 0 || bit / 8 >= qint64(n - 1)
                    || !(quint8(data[1 + bit / 8]) & (0x80 >> (bit % 8))))
                    continue;
                m_out.putLiteral(first ? " (" : ", ");
                first = false;
                const QByteArray name = reader.namedItemName(i);
                m_out.put(name.constData(), name.size());
            }
            if (!first)
                m_out.put(')');
            return;
        }
        case Kind::Time: {
            m_out.putLiteral(" \"");
            Values::StringWriter writer(kind, Style::Listing);
            writer.write(m_out, data, n);
            writer.finish(m_out);
            m_out.put('"');
            Values::writeIsoTime(m_out, data, n, (typed && info->kind == SchemaKind::GeneralizedTime)
                                     || (!typed && reader.tag() == 24));
            return;
        }
        default:
            break;
        }
    }
    // Any size, as it is read: text, or hexadecimal (a constructed BIT STRING's unused bits
    // are known once its segments have been read).
    if (Values::isString(kind)) {
        const qint64 limit =
            m_full ? std::numeric_limits<qint64>::max() : Traversal::TextOctets;
        Values::StringWriter writer(kind, Style::Listing);
        m_out.putLiteral(" \"");
        const bool cut = pieces(reader, size, limit, [&](const char *piece, qsizetype n) {
            writer.write(m_out, piece, n);
        });
        if (cut) {
            writer.cut();
            m_out.putLiteral("...");
        } else {
            writer.finish(m_out);
        }
        m_out.put('"');
        return;
    }
    if (data && got > 0) {
        // Taken already, but not whole: the input ended inside the contents.
        m_out.put(' ');
        hex(data, qMin<qsizetype>(qsizetype(got), qsizetype(hexLimit)), got > hexLimit);
        return;
    }
    qint64 rest = size;
    if (kind == Kind::BitString && size > 0) {
        // A primitive BIT STRING too long to hold: its unused bits first, as when held.
        char unused = 0;
        if (reader.readContents(&unused, 1) != 1)
            return;
        m_out.putLiteral(" unused=");
        m_out.putDecimal(quint8(unused));
        --rest;
    }
    bool any = false;
    const bool cut = pieces(reader, rest, hexLimit, [&](const char *piece, qsizetype n) {
        if (!any)
            m_out.put(' ');
        any = true;
        m_out.putHex(piece, n);
    });
    if (cut)
        m_out.putLiteral("...");
    if (kind == Kind::BitString && size < 0) {
        m_out.putLiteral(" unused=");
        m_out.putDecimal(quint8(reader.unusedBits()));
    }
}

void SchemaListing::errorLine(Asn1SchemaReader &reader, int depth, const QString &text)
{
    char *p = m_out.reserve(64);
    p = ListingWriter::writeErrorStart(p, reader.offset(), depth);
    m_out.commit(p);
    if (m_paths)
        pathColumn(reader);
    p = m_out.reserve(64 + 2 * ListingWriter::MaxIndent);
    p = ListingWriter::writeErrorIndent(p, depth);
    m_out.commit(p);
    const QByteArray utf8 = text.toUtf8();
    m_out.put(utf8.constData(), utf8.size());
    m_out.put('\n');
}
