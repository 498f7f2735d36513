// SPDX-License-Identifier: MIT
#ifndef ASN1BERPARSER_H
#define ASN1BERPARSER_H

#include "lumacodec_export.h"

#include <QByteArray>
#include <QtGlobal>

class Asn1BerNode;
class Asn1BerParserPrivate;
class QIODevice;
class QProgressDialog;

// Decodes BER octets (ITU-T X.690 clause 8) from a Qt I/O device into Asn1BerNode elements.
//
// parse() never rejects an input. Where the octets run out before an element is complete,
// the element concerned carries one of these error texts (Asn1BerNode::error()):
//   "Unexpected EOF parsing TAG"     an identifier octet is missing;
//   "Unexpected EOF parsing LENGTH"  a length octet is missing;
//   "Unexpected EOF parsing VALUE"   fewer octets are left than a primitive element's length
//                                    says, or a primitive element uses the indefinite form;
//   "No end-of-contents octet inside unknown length node, found EOF instead"
//                                    the input ends inside an indefinite-length element (the
//                                    text is carried by an extra element appended there).
// A failure ends the level of the tree in which it happens; the enclosing levels go on from
// the current position, and every element decoded before the failure stays in the tree.
//
// A device read that delivers fewer octets than the device said it had (the read failed
// with -1, or the device held less than its size() or bytesAvailable() said) is the end of
// the input at that point, whatever the kind of device: the element being read fails as
// above ("Unexpected EOF parsing VALUE" inside the contents octets, even if some of them
// arrived; the element then holds none of them), and nothing after it is decoded.
//
// Nesting depth is not limited: the decoder keeps its own stack on the heap, so an input
// nested a million levels deep decodes fully. Positions and bounds are 64-bit inside, so
// inputs of 2 GiB and more decode correctly; only maxOffset() reports a 32-bit value.
//
// The device must be open for reading; the parser reads from its current position and never
// opens or closes it. After parse() the device stands right after the last octet that
// belongs to the decoded elements (the contents octets of an element that failed with
// "Unexpected EOF parsing VALUE" are not consumed), or, after a failed read, right after
// the last octet the device delivered; the device's errorString() then says what it
// reported, since parse() reports nothing else. While parse() runs, a random-access
// device may be read ahead of that position in large blocks and is put back before parse()
// returns; sequential devices are only ever read as far as decoding needs.
class LUMACODEC_EXPORT Asn1BerParser
{
public:
    // Decodes from device's current position. With a null parent parser the bound is the
    // device's size() at construction: the whole input. With a parent parser, the parser
    // takes over the parent's bound and shares (never owns) its progress dialog.
    // Note: pass a null parent as nullptr, not 0, which selects the constructor below.
    explicit Asn1BerParser(QIODevice *device, Asn1BerParser *parent = nullptr);
    // Decodes from device's current position while the position is at most maxOffset.
    Asn1BerParser(QIODevice *device, int maxOffset);
    // Decodes a copy of data, through a buffer device the parser owns.
    explicit Asn1BerParser(const QByteArray &data);
    // Deletes the progress dialog this parser created and the buffer device it created; a
    // device passed in stays open and the caller's. The decoded elements are not touched.
    virtual ~Asn1BerParser();

    // Decodes one level of elements and their subtrees and returns the first of them; the
    // others are its next siblings. Null when the level is empty. parent is the constructed
    // element whose contents are being decoded (null for the top level): only whether it has
    // a definite length is read, and the result is not linked to it. The caller owns the
    // returned chain. Returns null at once if the device is null or not open for reading
    // (in debug builds, either fails an assertion first).
    Asn1BerNode *parse(Asn1BerNode *parent);

    // The bound: elements start only at positions up to this offset. Bounds beyond the int
    // range read as the largest int.
    int maxOffset() const;

    // The progress dialog, created by the first parse() while enabled: modal, without a cancel
    // button, range 0 to maxOffset(), its value following the position, for the top level and
    // the contents of indefinite-length elements. Values are handed over only when the bar
    // would show a change (steps of a thousandth of the range), and always the last one.
    // It is never shown by the parser itself, and it is only created when a QApplication
    // exists and parse() runs on its thread.
    QProgressDialog *progressDialog() const;
    void enableProgressDialog(bool enable);
    bool progressDialogEnabled() const;

private:
    Q_DISABLE_COPY(Asn1BerParser)
    Asn1BerParserPrivate *const d;
};

#endif // ASN1BERPARSER_H
