// SPDX-License-Identifier: MIT
#include "JsonWriter.h"

#include "Path.h"
#include "Traversal.h"

#include <cstring>

using Values::Kind;
using Values::Style;

// Writes each element as a JSON object while the input is still being read, nested in one document
// or as one object per line. separator() places the comma, begin() opens the object with its
// header fields, and the caller adds a value, an error or an array of inner elements before
// closing it. In the nested form m_needComma carries the position between calls, so an array
// opened by constructed() or encapsulating() has to be closed by end() or failedAtEnd(), and
// streamed() has to be followed by streamedEnd(). The line form overrides the calls that open or
// close a level.
JsonObjects::JsonObjects(Output &out, bool full, bool lines)
    : m_out(out), m_full(full), m_lines(lines)
{
}

// finish() has to come before the closing quote, as it may still write what the writer held back.
void JsonObjects::putString(Output &out, const QByteArray &utf8)
{
    out.put('"');
    Values::StringWriter writer(Kind::Utf8, Style::Json);
    writer.write(out, utf8.constData(), utf8.size());
    writer.finish(out);
    out.put('"');
}

// With one input this bracket opens the array of elements itself; with several it opens the array
// of file objects, and beginFile() opens an inner one.
void JsonObjects::beginDocument(bool severalFiles)
{
    m_severalFiles = severalFiles;
    m_needComma = false;
    m_out.put('[');
}

void JsonObjects::beginFile(const QString &name)
{
    if (!m_severalFiles)
        return;
    separator();
    m_out.putLiteral("{\"file\":");
    putString(m_out, name.toUtf8());
    m_out.putLiteral(",\"elements\":[");
    // separator() has just set the flag for the file object; the first element in the new array
    // must not get a comma.
    m_needComma = false;
}

void JsonObjects::endFile()
{
    if (!m_severalFiles)
        return;
    m_out.putLiteral("]}");
    // Set here because a file without elements leaves the flag false, and the next file's object
    // still needs its comma.
    m_needComma = true;
}

void JsonObjects::endDocument()
{
    m_out.putLiteral("]\n");
}

Q_ALWAYS_INLINE void JsonObjects::begin(const Element &e)
{
    // The fixed members are composed straight in reserved space and counted only at commit().
    // Before any other call writes to the output, what was composed is committed, and a new
    // reservation is taken afterwards.
    char *p = m_out.reserve(256);
    if (m_lines) {
        *p++ = '{';
        if (Q_UNLIKELY(!m_file.isEmpty())) {
            std::memcpy(p, "\"file\":", 7);
            m_out.commit(p + 7);
            putString(m_out, m_file);
            m_out.put(',');
            p = m_out.reserve(256);
        }
        if (Q_LIKELY(e.path->writable())) {
            std::memcpy(p, "\"path\":\"", 8);
            m_out.commit(p + 8);
            // No further reservation follows for a whole header, so this one covers the path and
            // all the members after it.
            p = m_out.reserve(e.path->maxSize() + 256);
            p = e.path->write(p);
            *p++ = '"';
        } else {
            std::memcpy(p, "\"path\":null", 11);
            p += 11;
        }
        std::memcpy(p, ",\"depth\":", 9);
        p = Output::writeDecimal(p + 9, quint64(e.depth));
        std::memcpy(p, ",\"offset\":", 10);
        p += 10;
    } else {
        std::memcpy(p, "{\"offset\":", 10);
        p += 10;
    }
    p = m_offsets.write(p, quint64(e.offset));
    // Both returns leave the object open: the caller still adds its error and the closing brace.
    if (Q_UNLIKELY(e.header != Element::Whole)) {
        // The fields the reader had read when it failed: the identifier once the length was
        // being read, nothing before.
        m_out.commit(p);
        if (e.header == Element::Identifier) {
            m_out.putLiteral(",\"class\":\"");
            const char *name = Values::className(e.tagClass);
            m_out.put(name, qsizetype(std::strlen(name)));
            m_out.putLiteral("\",\"constructed\":");
            if (e.constructed)
                m_out.putLiteral("true");
            else
                m_out.putLiteral("false");
            m_out.putLiteral(",\"tag\":");
            m_out.putDecimal(e.tag);
        }
        return;
    }
    std::memcpy(p, ",\"header\":", 10);
    p = Output::writeDecimal(p + 10, quint64(e.headerSize));
    std::memcpy(p, ",\"length\":", 10);
    p += 10;
    if (e.definite) {
        p = Output::writeDecimal(p, e.length);
    } else {
        std::memcpy(p, "null", 4);
        p += 4;
    }
    // The class with its closing quote, in a fixed-size copy.
    static const char classes[4][24] = {",\"class\":\"universal", ",\"class\":\"application",
                                        ",\"class\":\"context", ",\"class\":\"private"};
    static const int classSizes[4] = {19, 21, 17, 17};
    // All 24 octets are copied whatever the class, and p moves on by the text's real size, so the
    // next copy overwrites the zero padding. The class sits in the top two bits: 0x80 >> 6 is 2,
    // which gives "context" and 17 octets.
    std::memcpy(p, classes[e.tagClass >> 6], 24);
    p += classSizes[e.tagClass >> 6];
    if (e.constructed) {
        std::memcpy(p, "\",\"constructed\":true,\"tag\":", 27);
        p += 27;
    } else {
        std::memcpy(p, "\",\"constructed\":false,\"tag\":", 28);
        p += 28;
    }
    p = Output::writeDecimal(p, e.tag);
    if (e.tagClass == 0 && Q_LIKELY(!e.wrappedTag)) {
        std::memcpy(p, ",\"type\":\"", 9);
        // A tag without a universal name gives null and p stays where it was, so the nine octets
        // just copied are never committed and the member is left out.
        if (char *end = Values::writeUniversalName(p + 9, e.tag)) {
            p = end;
            *p++ = '"';
        }
    }
    m_out.commit(p);
}

void JsonObjects::error(const QByteArray &reason)
{
    m_out.putLiteral(",\"error\":");
    putString(m_out, reason);
}

// The fault goes before "children", since the array stays open until end() or failedAtEnd().
void JsonObjects::constructed(const Element &e, const QByteArray &fault)
{
    separator();
    begin(e);
    if (Q_UNLIKELY(!fault.isEmpty()))
        error(fault);
    m_out.putLiteral(",\"children\":[");
    m_needComma = false;
}

// Closes the array and the object, whether constructed() or encapsulating() opened them. The flag
// is set again because an element without children leaves it false.
void JsonObjects::end(const Element &)
{
    m_out.putLiteral("]}");
    m_needComma = true;
}

// The children are already written, so the error becomes a member after their array.
void JsonObjects::failedAtEnd(const Element &, qint64, const QByteArray &reason)
{
    m_out.put(']');
    error(reason);
    m_out.put('}');
    m_needComma = true;
}

void JsonObjects::failed(const Element &e, const QByteArray &reason)
{
    separator();
    begin(e);
    error(reason);
    close();
}

// Writes the quoted string only; the member's name must already be out. When cut, the dots stay
// inside the string and "truncated" follows as a member of its own.
void JsonObjects::hex(const char *data, qsizetype size)
{
    const qsizetype shown = m_full ? size : qMin(size, Traversal::HexOctets);
    m_out.put('"');
    m_out.putHex(data, shown);
    if (shown < size)
        m_out.putLiteral("...\",\"truncated\":true");
    else
        m_out.put('"');
}

// The value of an OCTET STRING or BIT STRING (BIT STRING with its unused bits).
void JsonObjects::octets(const Element &e, const char *data, qsizetype size)
{
    m_out.putLiteral(",\"value\":");
    if (e.kind != Kind::BitString) {
        hex(data, size);
        return;
    }
    // The first octet of a BIT STRING counts its unused bits and is no part of the value: contents
    // 04 50 give "50" and "unused":4. Empty contents give an empty string and 0, without reading
    // data[0].
    hex(size ? data + 1 : data, size ? size - 1 : 0);
    m_out.putLiteral(",\"unused\":");
    m_out.putDecimal(size ? quint8(data[0]) : 0);
}

void JsonObjects::value(const Element &e, const char *data, qsizetype size)
{
    separator();
    begin(e);
    switch (e.kind) {
    case Kind::Boolean:
        // Any non-zero octet is true. Contents that are not exactly one octet have no truth value
        // and are shown in hexadecimal.
        if (size == 1 && data[0])
            m_out.putLiteral(",\"value\":true");
        else if (size == 1)
            m_out.putLiteral(",\"value\":false");
        else
            octets(e, data, size);
        break;
    case Kind::Integer:
        m_out.putLiteral(",\"value\":\"");
        // The number stands in a string, so that parsers which hold numbers as doubles lose no
        // digits. A true result means that digits were left out.
        if (Values::writeInteger(m_out, data, size, Style::Json,
                                 m_full ? -1 : Traversal::HexOctets))
            m_out.putLiteral("\",\"truncated\":true");
        else
            m_out.put('"');
        break;
    case Kind::Null:
        if (size)
            octets(e, data, size);
        else
            m_out.putLiteral(",\"value\":null");
        break;
    case Kind::ObjectIdentifier:
    case Kind::RelativeOid: {
        m_out.putLiteral(",\"value\":\"");
        // Nothing is written for an identifier too long to be one: its octets instead.
        if (!Values::writeObjectIdentifier(m_out, data, size, e.kind == Kind::RelativeOid)) {
            // The opening quote is already written, so hex(), which writes its own, cannot be used
            // here.
            const qsizetype shown = m_full ? size : qMin(size, Traversal::HexOctets);
            m_out.putHex(data, shown);
            if (shown < size)
                m_out.putLiteral("...\",\"truncated\":true,\"malformed\":true");
            else
                m_out.putLiteral("\",\"malformed\":true");
            break;
        }
        m_out.put('"');
        int nameSize = 0;
        const char *name = e.kind == Kind::ObjectIdentifier
            ? Values::objectName(data, size, &nameSize)
            : nullptr;
        if (name) {
            m_out.putLiteral(",\"name\":");
            putString(m_out, QByteArray::fromRawData(name, nameSize));
        }
        break;
    }
    default: // OCTET STRING, BIT STRING
        octets(e, data, size);
        break;
    }
    close();
}

// The octets are given as well as the elements found in them; end() closes the array as it does
// for children.
void JsonObjects::encapsulating(const Element &e, const char *data, qsizetype size)
{
    separator();
    begin(e);
    octets(e, data, size);
    m_out.putLiteral(",\"encapsulated\":[");
    m_needComma = false;
}

// Strings, times and hexadecimal of any size, as they are read.
void JsonObjects::streamed(const Element &e, Chunks &chunks)
{
    // Leaves the object open after the value: a fault in the contents is known only once they are
    // read, and streamedEnd() adds it.
    separator();
    begin(e);
    const bool text = Values::isString(e.kind);
    if (e.kind == Kind::BitString) {
        m_out.putLiteral(",\"unused\":");
        m_out.putDecimal(quint8(qMax(chunks.unusedBits(), 0)));
    }
    // One writer takes all the pieces, so the text is ended once, by endText(), and not at each
    // piece.
    Values::StringWriter writer(e.kind, Style::Json);
    m_out.putLiteral(",\"value\":\"");
    const char *piece = nullptr;
    qsizetype got = 0;
    while (chunks.next(&piece, &got)) {
        if (text)
            writer.write(m_out, piece, got);
        else
            m_out.putHex(piece, got);
    }
    const bool cut = chunks.cut();
    if (text)
        chunks.endText(writer, m_out);
    if (cut)
        m_out.putLiteral("...\",\"truncated\":true");
    else
        m_out.put('"');
}

void JsonObjects::streamedEnd(const Element &, const QByteArray &fault)
{
    if (Q_UNLIKELY(!fault.isEmpty()))
        error(fault);
    close();
}

JsonLinesWriter::JsonLinesWriter(Output &out, bool full) : JsonObjects(out, full, true) {}

// No bracket is written, and the flag for commas stays false, because separator() sets it to
// !m_lines.
void JsonLinesWriter::beginDocument(bool severalFiles)
{
    m_severalFiles = severalFiles;
}

void JsonLinesWriter::beginFile(const QString &name)
{
    // With a single input the name stays empty, which is how begin() knows to leave out "file".
    if (m_severalFiles)
        m_file = name.toUtf8();
}

// The line is finished before the children come; they get lines of their own, and "path" and
// "depth" tell where they belong.
void JsonLinesWriter::constructed(const Element &e, const QByteArray &fault)
{
    begin(e);
    if (Q_UNLIKELY(!fault.isEmpty()))
        error(fault);
    close();
}

// A constructed element that failed at its end has had its line: a second one tells it.
void JsonLinesWriter::failedAtEnd(const Element &e, qint64 endOffset, const QByteArray &reason)
{
    Element at = e;
    // Makes begin() stop after the offset, so the second line repeats only what identifies the
    // element, followed by the end offset and the reason.
    at.header = Element::Nothing;
    begin(at);
    m_out.putLiteral(",\"end\":");
    m_out.putDecimal(quint64(endOffset));
    error(reason);
    close();
}

void JsonLinesWriter::encapsulating(const Element &e, const char *data, qsizetype size)
{
    begin(e);
    octets(e, data, size);
    close();
}
