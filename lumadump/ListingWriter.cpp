// SPDX-License-Identifier: MIT
#include "ListingWriter.h"

#include "Path.h"
#include "Traversal.h"

#include <cstring>

using Values::Kind;
using Values::Style;

// Writes the listing as text, one line per element, while the input is read. header() puts out the
// columns, then the value or the reason of a failure follows and ends the line. Elements whose
// header was not read whole, and those that fail at their end, go through errorLine(), which
// builds shorter columns. streamed() leaves its line open for streamedEnd(), so no other call may
// write between the two.
ListingWriter::ListingWriter(Output &out, bool full, bool paths)
    : m_out(out), m_full(full), m_paths(paths)
{
}

// The columns up to the tag name: offset, depth, header and contents lengths, the path when
// asked for, cons/prim, the indentation and the tag.
Q_ALWAYS_INLINE void ListingWriter::header(const Element &e)
{
    char *p = m_out.reserve(256);
    // A length of -1 stands for the indefinite form.
    p = writeLengths(p, m_offsets, e.offset, e.depth, e.headerSize,
                     e.definite ? qint64(e.length) : -1);
    if (Q_UNLIKELY(m_paths)) {
        m_out.commit(p);
        p = m_out.reserve(e.path->maxSize() + 8);
        // The dash is a placeholder: a writable path is written over it from p + 3, otherwise it
        // stays and p moves past it.
        std::memcpy(p, " p=-", 4);
        p = e.path->writable() ? e.path->write(p + 3) : p + 4;
        m_out.commit(p);
        p = m_out.reserve(256);
    }
    p = writeTagColumn(p, e);
    m_out.commit(p);
}

void ListingWriter::reason(const QByteArray &text)
{
    m_out.putLiteral(" error: ");
    m_out.put(text.constData(), text.size());
    m_out.put('\n');
}

void ListingWriter::constructed(const Element &e, const QByteArray &fault)
{
    header(e);
    if (Q_UNLIKELY(!fault.isEmpty()))
        reason(fault);
    else
        m_out.put('\n');
}

// The element's own line went out before its children, so the failure gets a further line below
// them.
void ListingWriter::failedAtEnd(const Element &e, qint64 endOffset, const QByteArray &text)
{
    // At the element's offset, as every other report of it; its path is behind.
    Q_UNUSED(endOffset)
    errorLine(e.offset, e.depth, nullptr, text);
}

// How much of the header was read decides the form: all the usual columns, only offset and depth,
// or those with the tag and form in front of the reason.
void ListingWriter::failed(const Element &e, const QByteArray &text)
{
    if (e.header == Element::Whole) {
        header(e);
        reason(text);
        return;
    }
    if (e.header == Element::Nothing) {
        errorLine(e.offset, e.depth, e.path, text);
        return;
    }
    // The identifier was read: its tag and form stand before the reason.
    char name[64];
    char *end = writeTag(name, e);
    const QByteArray identifier = QByteArray(name, int(end - name))
        + (e.constructed ? " cons: " : " prim: ");
    errorLine(e.offset, e.depth, e.path, identifier + text);
}

void ListingWriter::errorLine(qint64 offset, int depth, const Path *path, const QByteArray &text)
{
    // The 64 octets hold the offset (at most 20 digits), " d=", the depth (at most 10) and "
    // error: ", 41 in all. The indentation and the path are added to that; the text is put
    // separately and needs no room here.
    char *p = m_out.reserve(64 + 2 * MaxIndent + (path && m_paths ? path->maxSize() + 4 : 0));
    p = writeErrorStart(p, offset, depth);
    if (path && m_paths) {
        std::memcpy(p, " p=-", 4);
        p = path->writable() ? path->write(p + 3) : p + 4;
    }
    p = writeErrorIndent(p, depth);
    m_out.commit(p);
    m_out.put(text.constData(), text.size());
    m_out.put('\n');
}

char *ListingWriter::writeErrorStart(char *p, qint64 offset, int depth)
{
    p = Output::writeDecimalPadded(p, quint64(offset), 8);
    std::memcpy(p, " d=", 3);
    char *const depthStart = p + 3;
    p = Output::writeDecimal(depthStart, quint64(depth));
    // Depth 7 gets two spaces after it; from 100 on nothing is padded and the column grows.
    while (p - depthStart < 3)
        *p++ = ' ';
    return p;
}

char *ListingWriter::writeErrorIndent(char *p, int depth)
{
    // Depth 3 indents by six spaces. The limit keeps deep nesting within what errorLine()
    // reserved.
    const int indent = qMin(depth, MaxIndent);
    std::memcpy(p, " error: ", 8);
    p += 8;
    std::memset(p, ' ', 2 * size_t(indent));
    return p + 2 * qsizetype(indent);
}

// Unlike in JSON, the dots alone show that octets were left out.
void ListingWriter::hex(const char *data, qsizetype size)
{
    const qsizetype shown = m_full ? size : qMin(size, Traversal::HexOctets);
    m_out.putHex(data, shown);
    if (shown < size)
        m_out.putLiteral("...");
}

void ListingWriter::value(const Element &e, const char *data, qsizetype size)
{
    header(e);
    // Every value but that of a NULL follows a space.
    if (!(e.kind == Kind::Null && size == 0))
        m_out.put(' ');
    switch (e.kind) {
    case Kind::Boolean:
        if (size == 1 && data[0])
            m_out.putLiteral("true");
        else if (size == 1)
            m_out.putLiteral("false");
        else
            hex(data, size);
        break;
    case Kind::Integer:
        Values::writeInteger(m_out, data, size, Style::Listing,
                             m_full ? -1 : Traversal::HexOctets);
        break;
    case Kind::Null:
        // Writes nothing for a proper, empty NULL; octets that should not be there are shown.
        hex(data, size);
        break;
    case Kind::ObjectIdentifier:
    case Kind::RelativeOid: {
        // Nothing is written for an identifier too long to be one: its octets instead.
        if (!Values::writeObjectIdentifier(m_out, data, size, e.kind == Kind::RelativeOid,
                                           Values::builtInNames())) {
            hex(data, size);
            m_out.putLiteral(" (malformed)");
        }
        break;
    }
    case Kind::BitString:
        m_out.putLiteral("unused=");
        // Contents 04 50 give "unused=4 50". With no octet after the first, the space is left out
        // too.
        m_out.putDecimal(size ? quint8(data[0]) : 0);
        if (size > 1)
            m_out.put(' ');
        hex(size ? data + 1 : data, size ? size - 1 : 0);
        break;
    default: // OCTET STRING
        hex(data, size);
        break;
    }
    m_out.put('\n');
}

// The contents are not printed, as the elements in them follow on lines of their own. A BIT STRING
// must come with at least its first octet, which is read without a look at the size.
void ListingWriter::encapsulating(const Element &e, const char *data, qsizetype size)
{
    Q_UNUSED(size)
    header(e);
    if (e.kind == Kind::BitString) {
        m_out.putLiteral(" unused=");
        m_out.putDecimal(quint8(data[0]));
        m_out.putLiteral(", encapsulates:\n");
    } else {
        m_out.putLiteral(" encapsulates:\n");
    }
}

// Strings, times and hexadecimal of any size, as they are read.
void ListingWriter::streamed(const Element &e, Chunks &chunks)
{
    header(e);
    const Kind kind = e.kind;
    const bool text = Values::isString(kind);
    const qint64 length = chunks.length();
    // Negative when the contents have no count of unused bits.
    if (chunks.unusedBits() >= 0) {
        m_out.putLiteral(" unused=");
        m_out.putDecimal(quint8(chunks.unusedBits()));
    }
    Values::StringWriter writer(kind, Style::Listing);
    // Text gets its quotes even when empty, while empty hexadecimal leaves no trailing space.
    if (text)
        m_out.putLiteral(" \"");
    else if (length > 0)
        m_out.put(' ');
    // A time keeps its first octets for the ISO form: a copy, or where they are when they
    // came in one piece (the reader's stay valid until the next readNext()).
    char timeStart[32];
    const char *timeText = timeStart;
    qsizetype timeSize = 0;
    qint64 done = 0;
    const char *piece = nullptr;
    qsizetype got = 0;
    while (chunks.next(&piece, &got)) {
        if (text)
            writer.write(m_out, piece, got);
        else
            m_out.putHex(piece, got);
        // A piece as long as the whole contents is used in place, without a copy.
        if (kind == Kind::Time && got == length) {
            timeText = piece;
            timeSize = got;
        } else if (kind == Kind::Time && done < qint64(sizeof timeStart)) {
            // Keeps only what still fits. A time of 13 octets that comes as 8 and 5 is put
            // together at 0 and 8, and timeSize ends as 13.
            const qsizetype keep = qsizetype(qMin<qint64>(got, qint64(sizeof timeStart) - done));
            std::memcpy(timeStart + done, piece, size_t(keep));
            timeSize = qsizetype(done) + keep;
        }
        done += got;
    }
    const bool cut = chunks.cut();
    // The text is ended before the dots and the closing quote, so that whatever the writer still
    // adds stands in front of them.
    if (text)
        chunks.endText(writer, m_out);
    if (cut)
        m_out.putLiteral("...");
    if (text)
        m_out.put('"');
    // Only a time that was shown whole and fits the buffer is converted; a longer one may have
    // lost its end in the copy. Tag 24 is GeneralizedTime, with a year of four digits, where
    // UTCTime has two.
    if (kind == Kind::Time && !cut && length <= qint64(sizeof timeStart))
        Values::writeIsoTime(m_out, timeText, timeSize, e.tag == 24);
}

// Ends the line that streamed() left open, with the fault if reading the contents showed one.
void ListingWriter::streamedEnd(const Element &, const QByteArray &fault)
{
    if (Q_UNLIKELY(!fault.isEmpty()))
        reason(fault);
    else
        m_out.put('\n');
}
