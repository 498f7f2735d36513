// SPDX-License-Identifier: MIT
#include "SchemaCheck.h"

#include "Output.h"
#include "Source.h"
#include "UniversalTags.h"

#include <Asn1Schema.h>
#include <Asn1SchemaReader.h>


#include <cstring>
#include <vector>

namespace {

// How the children of an open value are ordered in DER.
enum class Order : quint8 {
    None,
    Tags,      // a SET: by the tags of its components (X.690 10.3)
    Encodings, // a SET OF: by the encodings of its elements (X.690 11.6)
    Either,    // a SET the schema does not know: one or the other, as DerCheck tells it
};

struct Open
{
    Order order = Order::None;
    bool inContained = false; // within a CONTAINING value, which check() covers
    bool hasPrevious = false;
    quint8 previousClass = 0;
    quint32 previousTag = 0;
    qint64 previousOffset = 0;
    qint64 previousSize = -1; // -1: an indefinite length, not compared
};

// Compared in chunks of this size, so that huge elements need no more.
constexpr qint64 CompareChunk = 4096;

class SchemaChecker
{
public:
    SchemaChecker(Source &source, qint64 base, const QByteArray &name, Output &out)
        : m_source(source), m_base(base), m_name(name), m_out(out),
          m_compare(int(2 * CompareChunk), Qt::Uninitialized)
    {
    }

    void run(Asn1SchemaReader &reader)
    {
        qint64 failedRecord = -1; // a record with a decoding error: its mismatches follow it
        // A mismatch about the next element is held until that element comes: one cut
        // short by the end of the input fails to fit too, and its decoding error says it.
        qint64 heldOffset = -1;
        QString held;
        bool heldElementCame = false;
        for (;;) {
            const Asn1SchemaReader::Token token = reader.readNext();
            if (!held.isEmpty()) {
                if (token == Asn1SchemaReader::Value && !heldElementCame) {
                    heldElementCame = true;
                } else {
                    if (!(token == Asn1SchemaReader::Error && reader.offset() == heldOffset))
                        line(heldOffset, "schema", held);
                    held.clear();
                    heldElementCame = false;
                }
            }
            if (token == Asn1SchemaReader::EndOfInput || m_out.closed())
                break;
            switch (token) {
            case Asn1SchemaReader::Error:
                failedRecord = reader.recordIndex();
                break;
            case Asn1SchemaReader::Mismatch: {
                if (reader.recordIndex() == failedRecord)
                    break;
                const QString text = reader.path() + QStringLiteral(": expected ")
                    + reader.mismatchExpected() + QStringLiteral(", found ")
                    + reader.mismatchFound();
                if (reader.mismatchConcernsNext() && !reader.isConstructed()) {
                    held = text;
                    heldOffset = reader.offset();
                } else {
                    line(reader.offset(), "schema", text);
                }
                break;
            }
            case Asn1SchemaReader::EndValue:
                m_open.resize(size_t(reader.depth()));
                break;
            case Asn1SchemaReader::StartValue:
            case Asn1SchemaReader::Value:
                child(reader);
                if (token == Asn1SchemaReader::StartValue)
                    open(reader);
                else if (reader.typeIndex() >= 0)
                    value(reader);
                break;
            default:
                break;
            }
        }
    }

    qint64 problems() const { return m_problems; }

private:
    // A StartValue or Value: its place among its siblings.
    void child(const Asn1SchemaReader &reader)
    {
        m_open.resize(size_t(reader.depth()));
        if (m_open.empty())
            return;
        Open &parent = m_open.back();
        if (parent.order == Order::None || parent.inContained)
            return;
        quint8 tagClass = reader.tagClass();
        quint32 tag = reader.tag();
        if (parent.order == Order::Tags)
            reader.sortTag(&tagClass, &tag);
        const qint64 offset = reader.offset();
        const qint64 size = reader.length() < 0 ? -1 : reader.headerSize() + reader.length();
        if (parent.hasPrevious) {
            const bool tagOrder = tagClass != parent.previousClass
                ? tagClass > parent.previousClass
                : tag > parent.previousTag;
            const bool comparable = size >= 0 && parent.previousSize >= 0;
            switch (parent.order) {
            case Order::Tags:
                if (!tagOrder && !(tagClass == parent.previousClass && tag == parent.previousTag))
                    line(offset, "X.690 10.3",
                         reader.path() + QStringLiteral(": SET component not in the canonical "
                                                        "order of tags"));
                break;
            case Order::Encodings:
                if (comparable
                    && encodingGreater(parent.previousOffset, parent.previousSize, offset, size))
                    line(offset, "X.690 11.6",
                         reader.path() + QStringLiteral(": SET OF element not in ascending "
                                                        "order of encodings"));
                break;
            case Order::Either:
                if (!tagOrder && comparable
                    && encodingGreater(parent.previousOffset, parent.previousSize, offset, size))
                    line(offset, "X.690 11.6",
                         QStringLiteral("SET element not in ascending order"));
                break;
            case Order::None:
                break;
            }
        }
        parent.hasPrevious = true;
        parent.previousClass = tagClass;
        parent.previousTag = tag;
        parent.previousOffset = offset;
        parent.previousSize = size;
    }

    // A value of the schema's: DEFAULT, and the rules check() applies to universal tags only,
    // for the types that an IMPLICIT tag hides from it, and the named bits it cannot know.
    void value(Asn1SchemaReader &reader)
    {
        const qint64 offset = reader.offset();
        if (reader.isDefaultValue())
            line(offset, "X.690 11.5",
                 reader.path() + QStringLiteral(": component equal to its DEFAULT value is "
                                                "encoded"));
        const bool hidden = reader.tagClass() != 0;
        const Asn1Schema::Kind kind = reader.kind();
        if (reader.isConstructed()) {
            if (hidden)
                line(offset, "X.690 10.2",
                     reader.path() + QStringLiteral(": string in the constructed form"));
            return;
        }
        qint64 size = 0;
        const char *p = reader.takeContents(&size);
        if (!p)
            return; // too large to be in memory: a rare string, whose rules need no contents
        if (hidden && kind == Asn1Schema::Kind::Boolean && size == 1 && p[0] != 0
            && p[0] != '\xFF')
            line(offset, "X.690 11.1",
                 reader.path() + QStringLiteral(": BOOLEAN true not encoded as FF"));
        if (kind != Asn1Schema::Kind::BitString || size < 2 || quint8(p[0]) > 7)
            return;
        const auto last = quint8(p[size - 1]);
        const int unused = quint8(p[0]);
        if (hidden && (last & ((1 << unused) - 1)))
            line(offset, "X.690 11.2.1", reader.path() + QStringLiteral(": unused bits not zero"));
        // X.690 11.2.2: a named-bit BIT STRING ends with a one bit.
        if (reader.namedItemCount() > 0 && !((last >> unused) & 1))
            line(offset, "X.690 11.2.2",
                 reader.path() + QStringLiteral(": named bits with trailing zero bits"));
    }

    void open(const Asn1SchemaReader &reader)
    {
        Open level;
        level.inContained = reader.isContained() || (!m_open.empty() && m_open.back().inContained);
        if (reader.hasElement() && !reader.isTagWrapper() && !reader.isContained()) {
            if (reader.typeIndex() < 0) {
                if (reader.tagClass() == 0 && reader.tag() == UniversalTag::Set)
                    level.order = Order::Either;
            } else if (reader.kind() == Asn1Schema::Kind::Set) {
                level.order = Order::Tags;
            } else if (reader.kind() == Asn1Schema::Kind::SetOf) {
                level.order = Order::Encodings;
            }
        }
        m_open.push_back(level);
    }

    // X.690 11.6: the encodings compared as octet strings, the shorter one padded at its end
    // with zero octets.
    bool encodingGreater(qint64 aOffset, qint64 aSize, qint64 bOffset, qint64 bSize)
    {
        char *a = m_compare.data();
        char *b = a + CompareChunk;
        for (qint64 done = 0; done < qMax(aSize, bSize); done += CompareChunk) {
            const qint64 n = qMin(CompareChunk, qMax(aSize, bSize) - done);
            const qint64 aWant = qBound<qint64>(0, aSize - done, n);
            const qint64 bWant = qBound<qint64>(0, bSize - done, n);
            if ((aWant && m_source.readAt(m_base + aOffset + done, a, aWant) != aWant)
                || (bWant && m_source.readAt(m_base + bOffset + done, b, bWant) != bWant))
                return false; // not there to compare: the decoding error is told
            std::memset(a + aWant, 0, size_t(n - aWant));
            std::memset(b + bWant, 0, size_t(n - bWant));
            if (const int c = std::memcmp(a, b, size_t(n)))
                return c > 0;
        }
        return false;
    }

    void line(qint64 offset, const char *rule, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        m_out.put(m_name.constData(), m_name.size());
        m_out.put(':');
        m_out.putDecimal(quint64(m_base + offset));
        m_out.putLiteral(": ");
        m_out.put(rule, qsizetype(std::strlen(rule)));
        m_out.putLiteral(": ");
        m_out.put(utf8.constData(), utf8.size());
        m_out.put('\n');
        ++m_problems;
    }

    Source &m_source;
    qint64 m_base;
    const QByteArray &m_name;
    Output &m_out;
    std::vector<Open> m_open; // one per open StartValue, outermost first
    QByteArray m_compare;
    qint64 m_problems = 0;
};

} // namespace

namespace SchemaCheck {

qint64 check(Source &source, qint64 base, const Asn1Schema &schema, int type,
             const QByteArray &name, Output &out)
{
    SourceStream device(source, base);
    Asn1SchemaReader reader(&device, schema, type);
    SchemaChecker checker(source, base, name, out);
    checker.run(reader);
    return checker.problems();
}

} // namespace SchemaCheck
