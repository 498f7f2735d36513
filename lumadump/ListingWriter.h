// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_LISTINGWRITER_H
#define LUMADUMP_LISTINGWRITER_H

#include "Output.h"
#include "Writer.h"

#include <cstring>

// The listing: one line per element, as openssl asn1parse writes it (offset, depth, header
// and contents lengths, the tag indented by depth, the value), and error lines in place.
class ListingWriter final : public Writer
{
public:
    // The listing indents by depth up to this many levels; d= shows the depth beyond.
    static constexpr int MaxIndent = 32;

    // The columns of a line, for the listing with a schema too. Each writes at p and returns
    // the end; the caller has reserved room (256 octets for the first two).
    // Offset (a growing column of at least 8 digits), depth, header and contents lengths;
    // length -1 for the indefinite form.
    static inline char *writeLengths(char *p, GrowingNumber &offsets, qint64 offset, int depth,
                                     int headerSize, qint64 length);
    // cons/prim, the indentation by depth and the tag's name.
    static inline char *writeTagColumn(char *p, const Element &e);
    // The tag's name alone (at most 32 octets).
    static inline char *writeTag(char *p, const Element &e);
    // An error line's start: the offset in 8 columns and the depth; then the indentation
    // after "error:".
    static char *writeErrorStart(char *p, qint64 offset, int depth);
    static char *writeErrorIndent(char *p, int depth);

    // full: long values in full; paths: each line shows the element's path (p=0.2.1).
    ListingWriter(Output &out, bool full, bool paths);

    bool wantsPaths() const override { return m_paths; }
    void constructed(const Element &e, const QByteArray &fault) override;
    void end(const Element &) override {}
    void failedAtEnd(const Element &e, qint64 endOffset, const QByteArray &reason) override;
    void value(const Element &e, const char *data, qsizetype size) override;
    void streamed(const Element &e, Chunks &chunks) override;
    void streamedEnd(const Element &e, const QByteArray &fault) override;
    void encapsulating(const Element &e, const char *data, qsizetype size) override;
    void failed(const Element &e, const QByteArray &reason) override;

private:
    inline void header(const Element &e);
    void errorLine(qint64 offset, int depth, const Path *path, const QByteArray &text);
    void reason(const QByteArray &text);
    void hex(const char *data, qsizetype size);

    Output &m_out;
    bool m_full;
    bool m_paths;
    GrowingNumber m_offsets{8}; // every element's offset
};

Q_ALWAYS_INLINE char *ListingWriter::writeLengths(char *p, GrowingNumber &offsets, qint64 offset,
                                                 int depth, int headerSize, qint64 length)
{
    p = offsets.write(p, quint64(offset));
    // Depth and header length left-aligned in columns of 3 and 2, over spaces laid first.
    std::memcpy(p, " d=   ", 6);
    p = qMax(Output::writeDecimal(p + 3, quint64(depth)), p + 6);
    std::memcpy(p, " hl=  ", 6);
    p = qMax(Output::writeDecimal(p + 4, quint64(headerSize)), p + 6);
    std::memcpy(p, " l=", 3);
    p += 3;
    if (length >= 0)
        return Output::writeDecimalPadded(p, quint64(length), 5);
    std::memcpy(p, "  inf", 5);
    return p + 5;
}

Q_ALWAYS_INLINE char *ListingWriter::writeTagColumn(char *p, const Element &e)
{
    // Spaces for the indentation, copied in one fixed-size piece: cheaper than a loop.
    static const char spaces[2 * MaxIndent + 1] = "                                "
                                                  "                                ";
    const int indent = qMin(e.depth, MaxIndent);
    std::memcpy(p, e.constructed ? " cons: " : " prim: ", 7);
    p += 7;
    std::memcpy(p, spaces, sizeof spaces - 1);
    p += 2 * qsizetype(indent);
    return writeTag(p, e);
}

// The tag's name; a number only where it needed more than 32 bits, whose low 32 bits may look
// like a universal type that the element is not.
Q_ALWAYS_INLINE char *ListingWriter::writeTag(char *p, const Element &e)
{
    if (Q_LIKELY(!e.wrappedTag) || e.tagClass != 0)
        return Values::writeTagName(p, e.tagClass, e.tag);
    std::memcpy(p, "[UNIVERSAL ", 11);
    p = Output::writeDecimal(p + 11, e.tag);
    *p++ = ']';
    return p;
}

#endif // LUMADUMP_LISTINGWRITER_H
