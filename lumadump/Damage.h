// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_DAMAGE_H
#define LUMADUMP_DAMAGE_H

#include <Asn1BerReader.h>

#include <QByteArray>
#include <QtGlobal>

// Damage that the reader takes without an Error token, as Asn1BerParser does, and that
// lumadump reports as decoding errors of its own, in every mode:
// - an element whose tag number or length needs more than 32 bits (BER allows any): the
//   reader keeps their low 32 bits and goes on with them, so the element is not what the
//   input says; reported at its StartElement;
// - a constructed element cut short: definite-length contents that end before the number of
//   octets their length gives, because the input ends (X.690 8.1.3.4), or indefinite-length
//   contents that end without end-of-contents octets, because the definite-length element
//   around them ends (8.1.3.6); the reader tells with isTruncated() at its EndElement.
//
// A failure inside an element ends its level early too, and one cut ends every enclosing
// element cut short at once. So of the elements cut short only the innermost is reported,
// and none around a failure already reported: one cause, one error.
class Damage
{
public:
    // Call for every token of one reader, in order: true at a token that lumadump reports.
    bool found(const Asn1BerReader &reader)
    {
        switch (reader.token()) {
        case Asn1BerReader::StartElement:
            return atStart(reader);
        case Asn1BerReader::EndElement:
            return atEnd(reader);
        case Asn1BerReader::Error:
            atError(reader);
            return false;
        default:
            return false;
        }
    }
    // The same for a caller that knows the token already (the listing's walk, the DER check:
    // asking the reader again would cost every element a few instructions).
    bool atStart(const Asn1BerReader &reader)
    {
        if (Q_LIKELY(!reader.hasWrappedTag() && !reader.hasWrappedLength()))
            return false;
        m_lastReported = qMax(m_lastReported, reader.offset());
        return true;
    }
    bool atEnd(const Asn1BerReader &reader)
    {
        if (Q_LIKELY(!reader.isTruncated()) || m_lastReported >= reader.offset())
            return false;
        m_lastReported = reader.offset();
        return true;
    }
    void atError(const Asn1BerReader &reader)
    {
        m_lastReported = qMax(m_lastReported, reader.offset());
    }

    // The error text at a token found(), or at an Error token (the reader's).
    static QByteArray text(const Asn1BerReader &reader)
    {
        if (reader.token() == Asn1BerReader::Error)
            return reader.errorString().toUtf8();
        if (reader.token() == Asn1BerReader::StartElement) {
            return reader.hasWrappedLength()
                ? QByteArrayLiteral("Length beyond 32 bits, taken as its low 32 bits")
                : QByteArrayLiteral("Tag number beyond 32 bits, taken as its low 32 bits");
        }
        if (!reader.hasDefiniteLength())
            return "No end-of-contents octet inside unknown length node, found the end of its "
                   "definite length parent instead";
        const qint64 missing = reader.endOffset() - reader.position();
        return "Unexpected EOF inside definite length node, " + QByteArray::number(missing)
            + " of " + QByteArray::number(reader.length()) + " contents octets missing";
    }

private:
    qint64 m_lastReported = -1; // offset of the last element reported as failed
};

#endif // LUMADUMP_DAMAGE_H
