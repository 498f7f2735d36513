// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_WRITER_H
#define LUMADUMP_WRITER_H

#include "Output.h"
#include "Values.h"

#include <Asn1BerReader.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class Path;

// One element as the traversal (Traversal.h) hands it to a writer: its header fields, the
// offset counted from the start of the input (encapsulated elements at theirs too), and the
// depth counting the levels of encapsulation.
struct Element
{
    // How much of the header was read: all of it, or for an element that failed inside its
    // header, the identifier octets only (class, constructed, tag) or not even those.
    enum HeaderRead : quint8 { Whole, Identifier, Nothing };

    qint64 offset = 0;
    quint32 tag = 0;
    quint32 length = 0;
    int depth = 0;
    int headerSize = 0;
    quint8 tagClass = 0;
    bool constructed = false;
    bool definite = true;
    // The tag number needed more than 32 bits: tag is not the element's, so no type name.
    bool wrappedTag = false;
    HeaderRead header = Whole;
    Values::Kind kind = Values::Kind::Hex;
    const Path *path = nullptr; // where the element stands, for a writer that wantsPaths()
};

// One output of the listing modes (the listing, JSON, JSON Lines): the traversal calls these
// in input order; each writer formats into the shared Output. Calls for one element:
// - constructed(): a constructed element starts; its children follow, then end();
// - value() or streamed(): a primitive element and its value;
// - encapsulating(): an OCTET STRING or BIT STRING whose contents are BER elements; they
//   follow one level deeper, then end();
// - failed(): an element that cannot be shown as it should be: the reason stands in place of
//   its value (after its header fields, as far as they were read); for a constructed element
//   that fails at its start, its children still follow, then end();
// - failedAtEnd(): a constructed element that ends as it should not (before its contents
//   do, or past its parent's end); in place of end();
// - streamed() then streamedEnd(): a primitive element whose value is shown as it is read;
//   the fault (empty if none) is known only at the end.
class Writer
{
public:
    virtual ~Writer() = default;

    // A run writes one document: with several inputs, each between beginFile() and endFile().
    virtual void beginDocument(bool severalFiles) { Q_UNUSED(severalFiles) }
    virtual void beginFile(const QString &name) { Q_UNUSED(name) }
    virtual void endFile() {}
    virtual void endDocument() {}

    virtual void constructed(const Element &e, const QByteArray &fault) = 0;
    virtual void end(const Element &e) = 0;
    virtual void failedAtEnd(const Element &e, qint64 endOffset, const QByteArray &reason) = 0;
    // Contents in memory, whole (size == length). BIT STRING contents include the octet of
    // unused bits.
    virtual void value(const Element &e, const char *data, qsizetype size) = 0;
    // Contents too long to hold: shown as they come, read through next() (below).
    class Chunks;
    virtual void streamed(const Element &e, Chunks &chunks) = 0;
    virtual void streamedEnd(const Element &e, const QByteArray &fault) = 0;
    virtual void encapsulating(const Element &e, const char *data, qsizetype size) = 0;
    virtual void failed(const Element &e, const QByteArray &reason) = 0;

    // Whether Element::path is wanted: following the path costs every element a little.
    virtual bool wantsPaths() const { return false; }

    // What an encapsulation tried and given up must take back besides the output.
    virtual int state() const { return 0; }
    virtual void restore(int state) { Q_UNUSED(state) }
};

// The contents of a primitive element handed out in pieces, up to a limit (what the output
// shows); the rest is left to the reader. For streamed(). Inline: strings and times of
// every element come through it.
class Writer::Chunks
{
public:
    // m_chunk is scratch space, written before it is read: not cleared for every value.
    // cppcheck-suppress uninitMemberVar
    Chunks(Asn1BerReader &reader, qint64 length, qint64 limit, int unusedBits)
        : m_reader(reader), m_length(length), m_limit(limit), m_unusedBits(unusedBits)
    {
    }
    Q_DISABLE_COPY(Chunks)

    // The next piece, or false at the limit or at the end of the contents.
    bool next(const char **data, qsizetype *size)
    {
        if (m_done >= m_limit || m_failed)
            return false;
        qint64 got = 0;
        // All the contents at once where the reader holds them and they are all shown.
        const char *piece = m_done == 0 && m_length <= m_limit ? m_reader.takeContents(&got)
                                                              : nullptr;
        if (!piece) {
            piece = m_chunk;
            got = m_reader.readContents(m_chunk,
                                        qMin<qint64>(m_limit - m_done, qint64(sizeof m_chunk)));
        }
        if (got <= 0) {
            m_failed = got < 0 || m_done < m_length;
            return false;
        }
        m_done += got;
        *data = piece;
        *size = qsizetype(got);
        return true;
    }
    // After the last piece: whether the limit cut the contents (more octets follow).
    bool cut() const { return m_done < m_length; }
    // The contents octets to show, as the header says (for a BIT STRING, after the octet
    // of unused bits).
    qint64 length() const { return m_length; }
    // A BIT STRING's unused bits, read before the chunks; -1 for other types, or when the
    // contents are empty.
    int unusedBits() const { return m_unusedBits; }
    qint64 done() const { return m_done; }
    // After the last piece, the end of a string written from them: a character the limit
    // cuts is left out (its rest lies beyond), one the end of the input cuts is shown as the
    // octets that are there.
    void endText(Values::StringWriter &writer, Output &out) const
    {
        if (cut() && !m_failed)
            writer.cut();
        else
            writer.finish(out);
    }
    // The contents ended before their length (the input ended inside them).
    bool failed() const { return m_failed; }

private:
    Asn1BerReader &m_reader;
    qint64 m_length;
    qint64 m_limit;
    int m_unusedBits;
    qint64 m_done = 0;
    bool m_failed = false;
    char m_chunk[16 * 1024];
};

#endif // LUMADUMP_WRITER_H
