// SPDX-License-Identifier: MIT
#ifndef ASN1BERTEXTMACHINE_P_H
#define ASN1BERTEXTMACHINE_P_H

#include "Asn1BerTextDecoder.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// The decoding state machine, shared by the device and by Asn1BerTextDecoder::decode(): it
// takes the source in pieces of any size and keeps across pieces everything a piece may cut
// (a hex digit waiting for its pair, the sextets of an incomplete Base64 quantum, a PEM line
// that is still being recognised), so that any split of the source decodes the same.
class Asn1BerTextMachine
{
public:
    using Format = Asn1BerTextDecoder::Format;

    // The longest stretch of a PEM block's first line that is held back until it shows
    // whether it is an RFC 1421 header ("Proc-Type: 4,ENCRYPTED"): header names are short
    // words, so a longer run of letters, digits and '-' is Base64.
    static constexpr int MaxHeld = 128;
    // The longest PEM BEGIN or END line (after its first 11 octets, trailing whitespace
    // included): RFC 7468 labels are a few words; anything longer is not a PEM line.
    static constexpr int MaxPemLine = 320;

    // Starts decoding format (not Detect) at source offset 0.
    void start(Format format);

    // The most octets feed() or finish() write for n octets of source in format.
    static qint64 outputBound(Format format, qint64 n);

    // Decodes the next n octets of the source into out (room for outputBound(n) octets) and
    // returns the number of octets written. Errors are kept for takeErrors(); after an error
    // in a Base64 or Hex text nothing more is decoded, while a Pem text goes on with the
    // next block (the device decides what a caller sees of that).
    qint64 feed(const char *in, qint64 n, char *out);
    // The source has ended: writes what was held back (room for outputBound(0) octets) and
    // checks that the source did not end inside a unit of the format. Returns the number
    // of octets written; nothing more is decoded after it.
    qint64 finish(char *out);

    Format format() const { return m_format; }
    Asn1BerTextDecoder::ByteOrderMark mark() const { return m_mark; }
    // Nothing more is decoded: after finish(), or after an error outside Pem.
    bool stopped() const { return m_stopped; }
    // The errors met since the last call, in order; their decodedOffset counts every octet
    // written since start().
    QList<Asn1BerTextDecoder::DecodingError> takeErrors();
    // The PEM BEGIN lines met so far: an error's block is the number at the time.
    int blocks() const { return m_block; }

private:
    enum class Pem {
        LineStart, // outside blocks, at the start of a line; m_matched octets of "-----BEGIN "
        SkipLine, // outside blocks, in a line that is not a BEGIN line
        BeginLine, // after "-----BEGIN ", collecting the rest of the line in m_line
        BodyLineStart, // inside a block, before the first non-blank octet of a line
        Held, // inside a block, first line: letters, digits and '-' held in m_line
        HeaderLine, // inside a block, in RFC 1421 header lines: skipped up to an empty line
        Data, // inside a block, in a line of Base64
        EndLine, // inside a block, a line starting with '-' collected in m_line
    };

    qint64 decode(const char *in, qint64 n, char *out);
    qint64 feedHeldMark(int held, char *out);
    qint64 feedUtf16(const char *in, qint64 n, char *out);
    qint64 feedHex(const char *p, const char *end, char *out);
    qint64 feedBase64(const char *p, const char *end, char *out);
    qint64 feedPem(const char *p, const char *end, char *out);
    // Decodes Base64 from p up to end (in PEM, up to a line feed: stopAtLineFeed) and
    // returns where it stopped: end, the line feed, or the octet that is in error.
    const char *base64Run(const char *p, const char *end, char *&out, bool stopAtLineFeed);
    bool base64Finish(); // false (with the error set) if a quantum is incomplete
    void resetBase64();
    void endBeginLine();
    void endEndLine();
    void flushHeld(char *&out);
    // Keeps the error with out, where the output stands, and, in Pem, drops the damaged
    // block so that decoding goes on at the next BEGIN line.
    void recover(const char *out);
    void keepError(const char *out);

    qint64 offsetOf(const char *p) const { return m_base + (p - m_begin) * m_stride; }
    void fail(const char *what, qint64 offset);
    bool failed() const { return !m_error.isEmpty(); }

    Format m_format = Asn1BerTextDecoder::Binary;
    bool m_stopped = false;
    // The error just met (turned into an entry of m_errors at once) and its offset.
    QString m_error;
    qint64 m_errorOffset = -1;
    QList<Asn1BerTextDecoder::DecodingError> m_errors;
    bool m_damaged = false; // an error was met (so "no PEM block found" is not one more)
    // Octets written before the current feed() or finish(), and where its output begins.
    qint64 m_written = 0;
    const char *m_outStart = nullptr;
    // Source offset of m_begin, the first octet of the piece being decoded, and the source
    // octets per decoded octet (2 for UTF-16, whose code units become one octet each).
    qint64 m_base = 0;
    const char *m_begin = nullptr;
    int m_stride = 1;

    // A text format at the start of the source: the mark whose first octets were matched
    // (and taken without decoding) so far, how many, and the mark found.
    bool m_markPending = false;
    int m_markCandidate = -1;
    int m_markMatched = 0;
    Asn1BerTextDecoder::ByteOrderMark m_mark = Asn1BerTextDecoder::NoMark;

    // UTF-16: the first octet of a code unit whose second is in the next piece (-1 when
    // none), and the code units of a piece, one octet each.
    int m_halfUnit = -1;
    QByteArray m_units;

    // Hex: the first digit of a pair (-1 when none) and its offset.
    int m_nibble = -1;
    qint64 m_nibbleOffset = 0;

    // Base64: bits not yet written, how many, sextets in the current quantum, '=' seen.
    quint32 m_bits = 0;
    int m_bitCount = 0;
    int m_sextets = 0;
    int m_padding = 0;
    qint64 m_quantumOffset = 0; // where the current quantum began

    // PEM.
    Pem m_pem = Pem::LineStart;
    int m_matched = 0;
    bool m_firstLine = false; // no line of the block's contents seen yet
    bool m_inHeaders = false; // in RFC 1421 header lines, which end at an empty line
    QByteArray m_line; // held octets, or the BEGIN or END line being collected
    qint64 m_lineOffset = 0; // where m_line began in the source
    QByteArray m_label; // of the open block
    bool m_blockSeen = false; // a BEGIN line has opened a block
    qint64 m_blockOffset = 0; // where the open block's BEGIN line began
    int m_block = 0; // BEGIN lines met
    bool m_reopen = false; // the line in m_line is a BEGIN line inside the open block
};

#endif // ASN1BERTEXTMACHINE_P_H
