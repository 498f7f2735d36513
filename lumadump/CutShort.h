// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_CUTSHORT_H
#define LUMADUMP_CUTSHORT_H

#include <Asn1BerReader.h>

#include <QByteArray>
#include <QtGlobal>

// Constructed elements cut short: definite-length contents that end before the number of
// octets their length gives, because the input ends (X.690 8.1.3.4), and indefinite-length
// contents that end without end-of-contents octets, because the definite-length element
// around them ends (8.1.3.6). The reader takes such an element without an Error, as
// Asn1BerParser does, and tells only with isTruncated() at its EndElement; lumadump reports
// it as a decoding error of its own.
//
// A failure inside an element ends its level early too, and one cut ends every enclosing
// element cut short at once. So only the innermost element is reported, and none around a
// failure already reported: one cause, one error.
class CutShort
{
public:
    // Call for every token of one reader; true at the EndElement of an element to report.
    bool report(const Asn1BerReader &reader)
    {
        switch (reader.token()) {
        case Asn1BerReader::Error:
            m_lastReported = qMax(m_lastReported, reader.offset());
            return false;
        case Asn1BerReader::EndElement:
            if (!reader.isTruncated() || m_lastReported >= reader.offset())
                return false;
            m_lastReported = reader.offset();
            return true;
        default:
            return false;
        }
    }

    // A failure lumadump reports itself (Wrapped.h), at offset of the reader's input.
    void failedAt(qint64 offset) { m_lastReported = qMax(m_lastReported, offset); }

    // The error text at such an EndElement.
    static QByteArray text(const Asn1BerReader &reader)
    {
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

#endif // LUMADUMP_CUTSHORT_H
