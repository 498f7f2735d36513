// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_WRITER_H
#define LUMADUMP_WRITER_H

#include "Values.h"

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
    const Path *path = nullptr; // where the element stands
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

    // What an encapsulation tried and given up must take back besides the output.
    virtual int state() const { return 0; }
    virtual void restore(int state) { Q_UNUSED(state) }
};

// The contents of a primitive element handed out in pieces, up to a limit (what the output
// shows); the rest is left to the reader. For streamed().
class Writer::Chunks
{
public:
    virtual ~Chunks() = default;
    // The next piece, or false at the limit or at the end of the contents.
    virtual bool next(const char **data, qsizetype *size) = 0;
    // After the last piece: whether the limit cut the contents (more octets follow).
    virtual bool cut() const = 0;
    // The contents octets to show, as the header says (for a BIT STRING, after the octet
    // of unused bits).
    qint64 length() const { return m_length; }
    // A BIT STRING's unused bits, read before the chunks; -1 for other types, or when the
    // contents are empty.
    int unusedBits() const { return m_unusedBits; }

protected:
    qint64 m_length = 0;
    int m_unusedBits = -1;
};

#endif // LUMADUMP_WRITER_H
