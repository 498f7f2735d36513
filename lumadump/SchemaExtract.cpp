// SPDX-License-Identifier: MIT
#include "SchemaExtract.h"

#include "Damage.h"
#include "Extract.h"
#include "Source.h"

#include <Asn1BerReader.h>
#include <Asn1SchemaReader.h>

#include <QStringList>

namespace {

// The end of the element at begin, once the input has been read past it; -1 if it does not
// decode.
qint64 elementEnd(Source &source, qint64 begin)
{
    // A second reader starts at the element itself, so its offsets count from begin and its depth
    // 0 is this element. begin is added back to every end returned.
    SourceStream input(source, begin);
    Asn1BerReader reader(&input);
    for (;;) {
        switch (reader.readNext()) {
        case Asn1BerReader::StartElement:
            // A primitive element at the top has its contents skipped first, so one cut short by
            // the end of input gives -1. A constructed one returns at its own EndElement, which
            // also serves an indefinite length.
            if (reader.depth() == 0 && !reader.isConstructed())
                return reader.skipContents() ? begin + reader.endOffset() : -1;
            break;
        case Asn1BerReader::EndElement:
            if (reader.depth() == 0)
                return begin + reader.endOffset();
            break;
        case Asn1BerReader::Error:
        case Asn1BerReader::EndOfInput:
            return -1;
        case Asn1BerReader::NoToken:
            break;
        }
    }
}

bool isIdentifier(const QString &part)
{
    if (part.isEmpty() || !part.at(0).isLetter() || part.endsWith(QLatin1Char('-'))
        || part.contains(QLatin1String("--")))
        return false;
    // The test above lets a letter outside ASCII come first; this loop turns it down.
    for (const QChar c : part) {
        if (c.unicode() > 0x7F || !(c.isLetterOrNumber() || c == QLatin1Char('-')))
            return false;
    }
    return true;
}

bool isIndex(const QString &part)
{
    if (part.isEmpty())
        return false;
    // Digits are checked before the conversion because toLongLong() would also take a sign or
    // surrounding spaces.
    for (const QChar c : part) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    return part.toLongLong(&ok) >= 0 && ok; // false beyond 63 bits
}

} // namespace

bool SchemaExtract::isComponentPath(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() < 2 || !isIndex(parts.first()))
        return false;
    bool named = false;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const bool identifier = isIdentifier(parts.at(i));
        if (!identifier && !isIndex(parts.at(i)))
            return false;
        named = named || identifier;
    }
    return named;
}

// pemLabel and out are kept by reference and must outlive this object. path must have passed
// isComponentPath(), as the record's index is converted here without a check.
SchemaExtract::SchemaExtract(const QString &path, const Asn1Schema &schema, int type,
                             const QByteArray &pemLabel, Output &out)
    : m_text(path)
    , m_steps(path.split(QLatin1Char('.')))
    , m_schema(schema)
    , m_type(type)
    , m_pemLabel(pemLabel)
    , m_out(out)
{
    m_record = m_steps.takeFirst().toLongLong();
    // The reader's paths start with the type's name, without its module.
    const QString typeName = schema.typeName(type);
    // Without a dot lastIndexOf() gives -1, and mid(0) keeps the whole name. For type Certificate,
    // "0.tbsCertificate.extensions.2" becomes "Certificate.tbsCertificate.extensions.2".
    m_wanted = typeName.mid(typeName.lastIndexOf(QLatin1Char('.')) + 1).toUtf8();
    for (const QString &step : std::as_const(m_steps))
        m_wanted += '.' + step.toUtf8();
}

bool SchemaExtract::search(Source &source, qint64 base)
{
    if (m_result != Result::Searching)
        return false;
    Asn1SchemaReader reader(source.device(), m_schema, m_type);
    // With the base set, offsets hold for the whole source, so begin and end can go to
    // elementEnd() and readAt() unchanged, in a later stretch too.
    reader.setOffsetBase(base);
    QByteArray path;
    qint64 begin = -1; // of the component, once found
    qint64 end = -1; // where it ends, once known
    int depth = -1; // of its value
    // The last primitive element's offset and contents octets, for an Error there.
    qint64 valueAt = -1;
    qint64 valuePresent = -1;
    for (;;) {
        const Asn1SchemaReader::Token token = reader.readNext();
        if (token == Asn1SchemaReader::Value) {
            valueAt = reader.offset();
            valuePresent = reader.contentsSize();
        }
        if (token == Asn1SchemaReader::EndOfInput) {
            if (begin >= 0) {
                if (end < 0)
                    end = elementEnd(source, begin);
                break;
            }
            if (m_recordsBefore + reader.recordIndex() >= m_record) {
                missing();
                return false;
            }
            // Record indices start again in each stretch: after one whose last index is 2, three
            // are added, and index 0 of the next stretch is record 3.
            m_recordsBefore += reader.recordIndex() + 1;
            return true;
        }
        // Past the component's end: the input is there up to it.
        if (end >= 0 && reader.offset() >= end)
            break;
        // Reading goes on inside the component although its end may be known, so that an error in
        // it fails the extraction before anything is written. An error at or after the end has
        // already left the loop above.
        if (begin >= 0) {
            if (token == Asn1SchemaReader::Error) {
                m_result = Result::Failed;
                m_message = QStringLiteral("component %1 failed to decode at offset %2: %3")
                                .arg(m_text)
                                .arg(reader.offset())
                                .arg(QString::fromUtf8(Damage::errorText(
                                    reader, reader.offset() == valueAt ? valuePresent : -1)));
                return false;
            }
            // Only a component of indefinite length gets here with its end unknown; its closing
            // token has the depth of its opening one.
            if (end < 0 && token == Asn1SchemaReader::EndValue && reader.depth() == depth) {
                end = elementEnd(source, begin);
                if (end < 0)
                    break;
            }
            continue;
        }
        const qint64 record = m_recordsBefore + reader.recordIndex();
        if (record < m_record)
            continue;
        if (record > m_record) {
            missing();
            return false;
        }
        if (token != Asn1SchemaReader::StartValue && token != Asn1SchemaReader::Value)
            continue;
        path.resize(0);
        reader.appendPath(&path);
        if (!m_wanted.startsWith(path))
            continue;
        if (path.size() < m_wanted.size()) {
            // The dot makes sure that whole steps matched: "Certificate.tbs" is a prefix of
            // "Certificate.tbsCertificate" but not a parent of it. The path's dots are the number
            // of steps found.
            if (m_wanted.at(path.size()) == '.')
                m_matched = qMax(m_matched, int(path.count('.')));
            continue;
        }
        // The outermost token of the component: its EXPLICIT tags, or the element an
        // untagged CHOICE chose.
        begin = reader.offset();
        depth = reader.depth();
        if (reader.length() >= 0) {
            // At offset 100 with a header of 4 octets and a length of 300, the end is 404, the
            // first octet after the component.
            end = begin + reader.headerSize() + reader.length();
        } else if (token == Asn1SchemaReader::Value) {
            // A constructed string: its end is known once its segments have been read.
            char chunk[4096];
            while (reader.readContents(chunk, qint64(sizeof chunk)) > 0) {
            }
            end = elementEnd(source, begin);
            if (end < 0)
                break;
        }
    }
    if (end < 0) {
        m_result = Result::Failed;
        m_message = QStringLiteral("component %1 does not decode").arg(m_text);
        return false;
    }
    // The octets are copied from the source, not built from decoded values, so the component's own
    // header and length form are kept.
    Extract::writeOctets(
        m_out,
        [&source](qint64 offset, char *to, qint64 maxSize) {
            return source.readAt(offset, to, maxSize);
        },
        begin, end, m_pemLabel);
    m_result = Result::Written;
    return false;
}

void SchemaExtract::missing()
{
    m_result = Result::Failed;
    // m_matched indexes the first step not found: for "0.tbsCertificate.foo" with tbsCertificate
    // present it is 1, which names foo. It stays below the number of steps, as only proper parents
    // of the component raise it.
    m_message = QStringLiteral("no component %1 in path %2").arg(m_steps.at(m_matched), m_text);
}

qint64 SchemaExtract::finish(QString *message) const
{
    if (m_result == Result::Written)
        return 0;
    // Still searching means that every stretch ended before the record's index was reached.
    if (m_result == Result::Searching)
        *message = QStringLiteral("no record %1 in the input").arg(m_record);
    else
        *message = m_message;
    return 1;
}
