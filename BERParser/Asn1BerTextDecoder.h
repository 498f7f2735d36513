// SPDX-License-Identifier: MIT
#ifndef ASN1BERTEXTDECODER_H
#define ASN1BERTEXTDECODER_H

#include "lumacodec_export.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>

class Asn1BerTextDecoderPrivate;

// A read-only sequential device that turns BER octets written as text back into octets, for
// Asn1BerParser and Asn1BerReader to decode. It reads a source device and delivers:
// - Binary: the source's octets unchanged;
// - Pem: the Base64 contents of every "-----BEGIN label-----" ... "-----END label-----"
//   block (RFC 7468; any label, the same on both lines; header lines of RFC 1421 up to the
//   empty line skipped; lines end with LF or CRLF), one block after another, ignoring any
//   text around and between the blocks (as `openssl x509 -text` writes). A block needs its
//   END line, and its BEGIN and END lines start a line and end with "-----";
// - Base64: Base64 text (RFC 4648: the standard alphabet of section 4 and the URL and file
//   name safe alphabet of section 5, '-' and '_' in place of '+' and '/', even mixed;
//   whitespace anywhere, '=' padding optional at the end);
// - Hex: hexadecimal digits (either case) in pairs, with whitespace and colons anywhere.
// Whitespace is space, tab, CR, LF and FF. Anything else is an error (see decodingError()).
// A PEM block's lines may use either Base64 alphabet too, except that a line whose first
// character (after blanks) is '-' is taken as the END line, as RFC 7468 writes it: a block
// in the URL alphabet whose line starts with '-' is damaged there.
// A byte order mark at the start of a text is passed over: UTF-8 (EF BB BF), UTF-16LE
// (FF FE) or UTF-16BE (FE FF). UTF-16 text is read as the same text in octets: each code unit
// of ASCII stands for its character, and every other one (characters beyond ASCII, allowed in
// the text around PEM blocks only) for one octet that no format allows, so that error offsets
// still count octets of the source (see byteOrderMark()).
// With Detect, the format is chosen from the first 64 KiB of the source (see detect()).
// Memory stays constant whatever the size of the source: it is read in blocks of 64 KiB.
//
// The source may be random-access (a QFile, a QBuffer) or sequential: a QFile on a pipe or
// on standard input (its reads block), a QProcess or a socket (reads take what is there;
// see waitForReadyRead(); readyRead() follows the source's). A source ends when a read
// returns -1, or returns 0 while atEnd() is true; QProcess and the sockets, whose atEnd()
// only says that nothing is buffered, end when their reads return -1.
class LUMACODEC_EXPORT Asn1BerTextDecoder : public QIODevice
{
    Q_OBJECT
public:
    // The source's format: Detect chooses one of the others from the start of the source, as
    // detect() does.
    enum Format { Detect, Binary, Pem, Base64, Hex };
    Q_ENUM(Format)
    // The byte order mark a text starts with, which says how its characters are written.
    enum ByteOrderMark { NoMark, Utf8Mark, Utf16LEMark, Utf16BEMark };
    Q_ENUM(ByteOrderMark)

    // One place where the text cannot be decoded (see decodingErrors()).
    struct DecodingError
    {
        // As decodingError() gives it: "invalid Base64 character at offset 57".
        QString text;
        // The source octet at fault, counted as in text; -1 when no octet is at fault
        // ("no PEM block found").
        qint64 sourceOffset = -1;
        // How many decoded octets come before the error, counted over all stretches (see
        // resume()): where the stretch that the error ends ends.
        qint64 decodedOffset = 0;
        // The PEM block it is in, counted from 1 in the order of the BEGIN lines; 0 in
        // Base64 and Hex texts and outside any block.
        int block = 0;
    };

    // Reads source from its current position; the source stays the caller's, must be open
    // for reading when open() is called and must outlive the decoder's use of it (the
    // decoder never opens, closes or deletes it). parent is the QObject parent.
    explicit Asn1BerTextDecoder(QIODevice *source, Format format = Detect,
                                QObject *parent = nullptr);
    ~Asn1BerTextDecoder() override;

    // Opens for reading (ReadOnly, optionally Unbuffered; anything else fails); with Detect,
    // reads the first block of the source (up to 64 KiB) to choose the format. A source
    // that delivers less for now without having ended (a socket, a QProcess) leaves the
    // choice to later reads, which gather the rest of the block first; until then format()
    // is Detect. The octets looked at are delivered like all others.
    bool open(OpenMode mode) override;
    // Drops what was decoded and not read; the source stays open where it stands.
    void close() override;
    bool isSequential() const override;
    // True once the source has ended (or decoding has stopped at an error) and every
    // decoded octet has been read.
    bool atEnd() const override;
    qint64 bytesAvailable() const override;
    // Decodes what the source has; if that yields nothing and the source has nothing
    // available without having ended, waits up to msecs (-1: no limit) for the source with
    // its waitForReadyRead() and decodes again. True when decoded octets are there to read;
    // readyRead() is emitted then. A QFile on a pipe needs no waiting: its reads block.
    bool waitForReadyRead(int msecs) override;

    // The format in use: the one given, or the one detected (Detect until then).
    Format format() const;
    // The byte order mark that the text started with: NoMark for a text without one, for
    // Binary, and until the first octets of the source have been decoded (open() decodes
    // them with Detect; with a format given, the first read does).
    ByteOrderMark byteOrderMark() const;

    // Empty while the text is sound; once the text has an octet that its format does not
    // allow (or a PEM block is cut off), decoding stops there and this says what and where:
    // "invalid Base64 character at offset N", for instance (N counts octets of the source
    // from where it stood at open()). A Pem text that ends without any block (an empty one
    // too) has the error "no PEM block found", without an offset: no octet is at fault.
    // Base64 and Hex texts without any octet (empty, or whitespace only) decode soundly to
    // nothing.
    // errorString() gives the same text. The octets decoded before the error are delivered;
    // then the device is at its end: read() returns -1 (0 at the end of a sound text).
    // A damaged PEM block ends the device in the same way; resume() goes on after it.
    QString decodingError() const;

    // Goes on after a damaged PEM block: true if a further block follows it (its BEGIN line
    // has been read, or another error comes after this one). The error then moves to the
    // decodingErrors() that resume() went past, decodingError() is empty again (or the next
    // error once it is known), and the device is readable again: it delivers the octets of
    // the blocks after the damaged one, up to the end of the text or the next damaged block,
    // and a stretch whose first block is damaged at once delivers nothing. Decoded offsets
    // go on counting from where they stood: see stretchStart(). False, changing nothing,
    // while the device is not at its end with a decodingError() (every octet before it
    // read), and when no block follows: after a Base64 or Hex error, after an error in a Pem
    // text's last block, and when the source ends before another BEGIN line. Reads the
    // source as far as the next BEGIN line; a source that has nothing available
    // is waited for with its waitForReadyRead(-1) (a QFile on a pipe just blocks in its
    // reads); one that can wait no more counts as a further block that may still come.
    // The octets a damaged block delivered before the damage stay delivered: each stretch
    // is decoded on its own (a new Asn1BerParser or Asn1BerReader over this device), so that
    // an element cut short at the damage never takes the next block's octets as its
    // contents. Blocks that decode soundly follow each other in one stretch.
    bool resume();
    // The decoded offset at which the current stretch begins: 0 until resume() went past an
    // error, then that error's decodedOffset. Elements of a stretch sit at this offset plus
    // their offset within the stretch.
    qint64 stretchStart() const;
    // Every error so far: those that resume() went past, in order, then decodingError()'s
    // (if any). Each resume() keeps one more.
    QList<DecodingError> decodingErrors() const;

    // The format that Detect chooses for a source that is these octets: Pem if a line starts
    // with "-----BEGIN " (whatever else the text holds, so that UTF-8 in the text around a
    // block does no harm); else Binary if any octet is not text (printable ASCII, tab, CR,
    // LF, FF); else Hex if only hex digits, colons and whitespace appear; else Base64 if only
    // the Base64 alphabets, '=' and whitespace appear (and no run of five '-', which is a PEM
    // BEGIN or END line out of place); else Binary. An empty start is Binary. A byte order
    // mark first is passed over (after a UTF-16 one, the rest is looked at as the same text
    // in UTF-8, an odd last octet left out), unless what follows it is Binary.
    static Format detect(const QByteArray &start);
    // The same for the first octets of a source that may go on after them (more): as above,
    // except that a start that is all text (UTF-8 characters included, the last one possibly
    // cut off) in lines of at most 4096 octets, but neither hex nor Base64, is Pem, even
    // without a BEGIN line: such text means something only as the text before a PEM block
    // further on, as `openssl crl -text` writes pages of it before the block of a large CRL
    // (BER of printable octets only has no such lines). open() and decode() look at the
    // first 64 KiB, and a source of 64 KiB or more counts as going on after them, even when
    // it ends right there (a sequential source cannot tell until it is read again).
    static Format detect(const QByteArray &start, bool more);
    // The format that Detect chooses for source, as open() chooses it: from up to the first
    // 64 KiB it has from where it stands, looked at with peek() (nothing is taken from it),
    // and as a source that may go on if it has them all. For a program that handles binary
    // input itself and puts a decoder in only for text.
    static Format detect(QIODevice *source);
    // Decodes all of data at once. On a text error, returns what was decoded before it and
    // sets *error (when not null) to the decodingError() text; *detected (when not null)
    // gets the format used.
    static QByteArray decode(const QByteArray &data, Format format = Detect,
                             Format *detected = nullptr, QString *error = nullptr);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    Q_DISABLE_COPY(Asn1BerTextDecoder)
    void showError();
    Asn1BerTextDecoderPrivate *const d;
};

#endif // ASN1BERTEXTDECODER_H
