// SPDX-License-Identifier: MIT
#ifndef ASN1BERREADER_H
#define ASN1BERREADER_H

#include "lumacodec_export.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <limits>

class Asn1BerReaderPrivate;
class QIODevice;

// Reads BER octets (ITU-T X.690 clause 8) one header at a time, without building a tree:
// for programs that go through inputs too large or too deep for Asn1BerParser. Memory stays
// constant whatever the size and the nesting depth of the input (the levels are kept on a
// stack of a few dozen octets each), offsets are 64-bit and the depth is not limited.
//
// The reader finds the same elements at the same offsets as Asn1BerParser, and fails in
// the same places with the same four texts; only it says more about each element:
//
//     Asn1BerReader reader(&file);
//     while (reader.readNext() != Asn1BerReader::EndOfInput) {
//         switch (reader.token()) {
//         case Asn1BerReader::StartElement: ...   // a header: offset(), tag(), length()...
//             if (!reader.isConstructed()) reader.readContents(); // or skipContents()
//             break;
//         case Asn1BerReader::EndElement: ...     // a constructed element's contents ended
//         case Asn1BerReader::Error: ...          // errorString(); decoding goes on
//         }
//     }
//
// Tokens:
// - StartElement: the identifier and length octets of an element were read. For a primitive
//   element whose contents are all available, the contents follow: read them with
//   readContents() (whole or in chunks) or leave them, and the next readNext() skips what is
//   left. For a constructed element, its children follow, then its EndElement.
// - EndElement: the contents of the constructed element that began at offset() ended: after
//   its definite length, at its end-of-contents octets (which are never an element of their
//   own), or where a failure inside ended its level. The element's header fields stay
//   readable; depth() is the element's own.
// - Error: an element could not be decoded. errorString() is one of Asn1BerParser's texts,
//   and the fields read before the failure are set (class and constructed flag once the
//   first identifier octet is in, the tag number with hasLongTagForm() and hasWrappedTag()
//   once all identifier octets are in):
//     "Unexpected EOF parsing TAG", "Unexpected EOF parsing LENGTH",
//     "Unexpected EOF parsing VALUE" (contents beyond the input, or a primitive element in
//     the indefinite form), and "No end-of-contents octet inside unknown length node, found
//     EOF instead" (the input ended inside an indefinite-length element; offset() is where
//     it ended, and no header field is set).
//   As in Asn1BerParser, a failure ends the level it happens in: the EndElement of the
//   enclosing constructed element comes next, and the enclosing levels go on from the
//   current position (the contents of an element that failed with "... VALUE" are not
//   taken, except from a sequential device that ended inside them).
// - EndOfInput: the top level has ended; readNext() keeps returning it.
//
// The device must be open for reading; the reader reads from its current position to the
// end (offsets count from there), never opens, closes or deletes it, and may read ahead of
// what it has reported. A random-access device is read in large blocks; a sequential one
// (a pipe, a socket, a decoding device) as its octets arrive, waiting for more with
// waitForReadyRead() when it has none and has not ended.
class LUMACODEC_EXPORT Asn1BerReader
{
public:
    // What readNext() found; the class comment above says what each token means.
    enum Token { NoToken, StartElement, EndElement, Error, EndOfInput };

    // Reads device from its current position; the device stays the caller's.
    explicit Asn1BerReader(QIODevice *device);
    // Reads a copy of data (shared, not copied: QByteArray is implicitly shared).
    explicit Asn1BerReader(const QByteArray &data);
    ~Asn1BerReader();

    // Start again from the first token, over another device or array, keeping the memory
    // the reader has (cheaper than a new reader for many small inputs) and its recovery().
    void setDevice(QIODevice *device);
    void setData(const QByteArray &data);

    // What the reader takes after a primitive element whose contents cannot be decoded.
    // - LikeParser (the default) finds what Asn1BerParser finds: contents that a
    //   random-access input does not hold are not taken (an Error right after the header,
    //   and decoding goes on with the octets after the header), while a sequential input
    //   takes them to its end (StartElement, the octets there are, then the Error); after a
    //   primitive element in the indefinite form decoding goes on after its header.
    // - Contained: no octet that belongs to an element is decoded as another element, and
    //   an input gives the same tokens from every kind of device. Contents that run past the
    //   end of the input take the rest of it, as from a sequential input (StartElement with
    //   the length as written, readContents() delivers the octets that are there, then the
    //   Error "Unexpected EOF parsing VALUE"); nothing after them is an element. A primitive
    //   element in the indefinite form (X.690 8.1.3.2 forbids it), whose end is unknown,
    //   takes the rest of the innermost definite-length element around it (or of the input)
    //   before its Error; the enclosing levels go on from there.
    // Set it before the first readNext().
    enum class Recovery { LikeParser, Contained };
    void setRecovery(Recovery recovery);
    Recovery recovery() const;

    // Moves to the next token and returns it.
    Token readNext()
    {
        // The reader decodes plain tokens ahead, in runs: handing one out is this step.
        if (m_at != m_last)
            return Token((++m_at)->token);
        return readNextSlow();
    }
    // The current token, as readNext() returned it.
    Token token() const { return Token(m_at->token); }

    // The element of the current token. These are read straight from the token's record,
    // inline: a program may ask them for every element of a large input.
    // Offset of its first identifier octet, counted from the start.
    qint64 offset() const { return m_at->offset; }
    // Identifier and length octets as they stand in the input.
    int headerSize() const
    {
        return int(qMin<qint64>(m_at->headerSize, std::numeric_limits<int>::max()));
    }
    int depth() const { return m_at->depth; } // 0 for a top-level element
    // 0x00, 0x40, 0x80 or 0xC0, as Asn1BerNode::tagClass().
    quint8 tagClass() const { return m_at->tagClass; }
    // Whether the element is constructed (X.690 8.1.2.5).
    bool isConstructed() const { return m_at->flags & Constructed; }
    // Wraps at 32 bits, as Asn1BerParser's does (hasWrappedTag()).
    quint32 tag() const { return m_at->tag; }
    // Whether the length is definite (X.690 8.1.3).
    bool hasDefiniteLength() const { return m_at->flags & Definite; }
    // Contents octets; 0xFFFFFFFF when indefinite. Wraps at 32 bits, as Asn1BerParser's does
    // (hasWrappedLength()): the element is taken with that length.
    quint32 length() const { return m_at->length; }
    // offset() + headerSize() + length() for a definite length; for an indefinite one, known
    // at its EndElement (after the end-of-contents octets), else -1.
    qint64 endOffset() const
    {
        if (m_at->token == Error || !(m_at->flags & Definite))
            return m_at->token == EndElement ? m_at->after : -1;
        return definiteEnd(*m_at);
    }

    // What a conformance check needs that the tree does not keep.
    // The tag number was written in more identifier octets than needed (X.690 8.1.2.4: a
    // number below 31 in the high-tag-number form, or a leading 0x80 group).
    bool hasLongTagForm() const { return m_at->flags & LongTagForm; }
    // The length was written in more octets than needed (the long form for a length below
    // 128, or leading zero octets; X.690 10.1 asks for the shortest form).
    bool hasLongLengthForm() const { return m_at->flags & LongLengthForm; }
    // The tag number needed more than 32 bits (a nonzero bit above the low 32; leading 0x80
    // groups do not count): tag() keeps its low 32 bits, as Asn1BerParser does.
    bool hasWrappedTag() const { return m_at->flags & WrappedTag; }
    // The length needed more than 32 bits (a nonzero octet before the last four; leading
    // zero octets do not count): length() keeps its low 32 bits, as Asn1BerParser does, and
    // the element's contents and end follow from them.
    bool hasWrappedLength() const { return m_at->flags & WrappedLength; }
    // The element runs past the end of the definite-length element that holds it (at
    // StartElement for a definite length, at EndElement for an indefinite one). The reader,
    // like Asn1BerParser, still takes the element whole.
    bool exceedsParent() const { return m_at->flags & ExceedsParent; }
    // At the EndElement of a definite-length element: its contents ended before its length
    // said, because the input ended or a failure inside ended the level. Of an
    // indefinite-length element: its contents ended other than at end-of-contents octets, at
    // the end of the definite-length element around it or where a failure inside ended the
    // level (the input ending inside it is an Error of its own). Asn1BerParser takes such
    // elements silently too.
    bool isTruncated() const { return m_at->flags & Truncated; }

    // Contents of the current primitive element, at StartElement.
    // Octets of the contents not yet read or skipped.
    qint64 contentsRemaining() const;
    // Reads up to maxSize octets of the contents (all that remain when negative); an
    // empty array at the end of the contents.
    QByteArray readContents(qint64 maxSize = -1);
    // Reads up to maxSize octets into to; returns the number read (0 at the end of the
    // contents, -1 if the device failed).
    qint64 readContents(char *to, qint64 maxSize);
    // The rest of the contents when the reader holds all of it already (usual for small
    // contents: an input in memory, or a block read ahead): a pointer to it, valid until the
    // next readNext(), setDevice() or setData(), with its size in *size. The contents then
    // count as read, so readContents() and skipContents() find nothing left and read
    // nothing: no call but those three moves the octets under the pointer, atEnd(),
    // position() and contentsRemaining() included. Null (and *size 0) when it is not all at
    // hand (read it with readContents() then), and for a constructed element.
    const char *takeContents(qint64 *size);
    // Skips what remains of the contents; false if the device failed or ended first. A
    // random-access device is not read for that.
    bool skipContents();

    // The text of the current Error token, empty otherwise.
    QString errorString() const;

    // Octets taken from the input so far, counted from the start: the offset the next
    // element would have.
    qint64 position() const;
    // Whether the input has more octets. An array or a random-access device is not read for
    // that: the answer comes from the size the device had at the start (should it then
    // deliver less, the next readNext() finds the input ending there). A sequential device
    // is read ahead if needed, into memory of its own: what takeContents() handed out stays.
    bool atEnd();

private:
    Q_DISABLE_COPY(Asn1BerReader)
    friend class Asn1BerReaderPrivate;

    enum Flag : quint8 {
        Constructed = 0x01,
        Definite = 0x02,
        LongTagForm = 0x04,
        LongLengthForm = 0x08,
        ExceedsParent = 0x10,
        Truncated = 0x20,
        WrappedTag = 0x40,
        WrappedLength = 0x80,
    };
    // The current token and its element, in five 64-bit words: a token decoded ahead is
    // written with four stores (after is an EndElement's), and runs of them cost the
    // reader's walk mostly stores.
    struct Current
    {
        qint64 offset = 0;
        quint32 tag = 0;
        quint32 length = 0;
        int depth = 0;
        quint8 token = NoToken;
        quint8 tagClass = 0;
        quint8 flags = 0;
        qint64 headerSize = 0; // as read: headerSize() stops at the largest int
        qint64 after = 0; // at an EndElement: position(), an indefinite length's end too
    };
    // Where the contents of a definite-length element end.
    static qint64 definiteEnd(const Current &c)
    {
        return c.offset + c.headerSize + qint64(c.length);
    }
    Token readNextSlow();

    Asn1BerReaderPrivate *const d;
    // The record of the current token, and the last one decoded ahead (m_at when none is).
    const Current *m_at;
    const Current *m_last;
};

#endif // ASN1BERREADER_H
