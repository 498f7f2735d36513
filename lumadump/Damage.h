// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_DAMAGE_H
#define LUMADUMP_DAMAGE_H

#include <Asn1BerReader.h>
#include <Asn1SchemaReader.h>

#include <QByteArray>
#include <QtGlobal>

// The faults of an element's structure that lumadump reports in every mode, with their text:
// the reader's Error tokens, and what the reader takes without one (as Asn1BerParser does)
// although the octets are not what the input says:
// - a tag number or length that needs more than 32 bits (BER allows any): the reader keeps
//   the low 32 bits and goes on with them; reported at the element's StartElement;
// - an element that runs past the end of the definite-length element around it (X.690
//   8.1.3: the contents of a constructed element are complete encodings): the reader takes
//   it whole and goes on after it; at its StartElement (definite length) or its EndElement
//   (indefinite, known only there);
// - a constructed element cut short: definite-length contents that end before the number
//   of octets their length gives, because the input ends (X.690 8.1.3.4), or
//   indefinite-length contents that end without end-of-contents octets, because the
//   definite-length element around them ends (8.1.3.6); isTruncated() at its EndElement.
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
            (void)atError(reader); // the caller counts Error tokens itself
            return false;
        default:
            return false;
        }
    }
    // The same for a caller that knows the token already (the listing's walk, the DER check:
    // asking the reader again would cost every element a few instructions).
    bool atStart(const Asn1BerReader &reader)
    {
        if (Q_LIKELY(!isDamaged(reader)))
            return false;
        m_lastReported = qMax(m_lastReported, reader.offset());
        return true;
    }
    bool atEnd(const Asn1BerReader &reader)
    {
        if (Q_UNLIKELY(reader.exceedsParent()) && !reader.hasDefiniteLength())
            return true; // the element itself is sound inside: nothing failed in it
        if (Q_LIKELY(!reader.isTruncated()) || m_lastReported >= reader.offset()
            || (m_inputEnded && reader.hasDefiniteLength()))
            return false;
        m_lastReported = reader.offset();
        if (reader.hasDefiniteLength())
            m_inputEnded = true;
        return true;
    }
    // At an Error token: whether it is a cause of its own to report. The end of the input
    // inside indefinite-length elements fails each of them; after the first failure that the
    // end of the input caused, those are its consequences.
    bool atError(const Asn1BerReader &reader)
    {
        m_lastReported = qMax(m_lastReported, reader.offset());
        const QString error = reader.errorString();
        const bool endOfContents = error.endsWith(QLatin1String("found EOF instead"));
        const bool consequence = endOfContents && m_inputEnded;
        // Every failure but that of a primitive element in the indefinite form is the end
        // of the input.
        if (!(error.endsWith(QLatin1String("VALUE")) && !reader.isConstructed()
              && !reader.hasDefiniteLength()))
            m_inputEnded = true;
        return !consequence;
    }
    // A primitive element whose contents the input ends inside, told by the caller at its
    // StartElement; the reader's Error for it follows.
    void cutByEnd() { m_inputEnded = true; }

    // The damage a StartElement shows in its header: a tag number or length beyond 32 bits,
    // or a definite length past the end of the element around it.
    static bool isDamaged(const Asn1BerReader &reader)
    {
        return reader.hasWrappedTag() || reader.hasWrappedLength()
            || (reader.exceedsParent() && reader.hasDefiniteLength());
    }

    // The text at a token found(), or at an Error token: what is wrong, in words.
    static QByteArray text(const Asn1BerReader &reader)
    {
        switch (reader.token()) {
        case Asn1BerReader::Error:
            return errorText(reader);
        case Asn1BerReader::StartElement:
            if (reader.hasWrappedLength())
                return QByteArrayLiteral("length beyond 32 bits (taken as its low 32 bits)");
            if (reader.hasWrappedTag())
                return QByteArrayLiteral("tag number beyond 32 bits (taken as its low 32 bits)");
            return runsPastParent();
        default:
            break;
        }
        if (reader.exceedsParent() && !reader.hasDefiniteLength())
            return runsPastParent();
        if (!reader.hasDefiniteLength())
            return QByteArrayLiteral("no end-of-contents octets before the end of the element "
                                     "around it");
        return cutShort(reader.position() - reader.offset() - reader.headerSize(),
                        reader.length());
    }

    // "contents cut short: 3 of 8 octets": the input holds present of the length octets.
    static QByteArray cutShort(qint64 present, quint32 length)
    {
        return "contents cut short: " + QByteArray::number(qMax<qint64>(present, 0)) + " of "
            + QByteArray::number(length) + " octets";
    }

    // The reader's Error tokens, told by what is missing rather than by the reader's state.
    static QByteArray errorText(const Asn1BerReader &reader)
    {
        return errorText(reader.errorString(), reader.isConstructed(),
                         reader.hasDefiniteLength(),
                         qMax<qint64>(reader.position() - reader.offset() - reader.headerSize(), 0),
                         reader.length());
    }
    // The schema reader's Error token in the same words. present: the contents octets that
    // the Value token of the primitive element there had (its contentsSize()), or -1.
    static QByteArray errorText(const Asn1SchemaReader &reader, qint64 present)
    {
        const qint64 length = reader.length();
        return errorText(reader.errorString(), reader.isConstructed(), length >= 0,
                         present < length ? present : -1, length);
    }
    // The same from the reader's error text and the failed element: its form, and for
    // contents cut short the octets present (negative when unknown) of its length. The
    // schema reader passes on the reader's texts, and adds its own, which stays as it is.
    static QByteArray errorText(const QString &error, bool constructed, bool definite,
                                qint64 present, qint64 length)
    {
        if (error.endsWith(QLatin1String("TAG")))
            return QByteArrayLiteral("identifier octets cut short by the end of the input");
        if (error.endsWith(QLatin1String("LENGTH")))
            return QByteArrayLiteral("length octets cut short by the end of the input");
        if (error.endsWith(QLatin1String("VALUE"))) {
            if (!constructed && !definite)
                return QByteArrayLiteral("primitive element in the indefinite form "
                                         "(X.690 8.1.3.2)");
            if (present < 0 || length < 0 || length > 0xffffffffLL)
                return QByteArrayLiteral("contents cut short by the end of the input");
            return cutShort(present, quint32(length));
        }
        if (error.endsWith(QLatin1String("found EOF instead")))
            return QByteArrayLiteral("no end-of-contents octets before the end of the input");
        return error.toUtf8();
    }

private:
    static QByteArray runsPastParent()
    {
        return QByteArrayLiteral("runs past the end of the element around it (X.690 8.1.3)");
    }

    qint64 m_lastReported = -1; // offset of the last element reported as failed
    bool m_inputEnded = false; // a failure that the end of the input caused was reported
};

#endif // LUMADUMP_DAMAGE_H
