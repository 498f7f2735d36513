// SPDX-License-Identifier: MIT
#include "Check.h"

#include "DerCheck.h"
#include "Malformed.h"
#include "Output.h"
#include "Source.h"
#include "Traversal.h"

#include <Asn1BerReader.h>


#include <cstring>
#include <memory>
#include <vector>

namespace {

class Checker
{
public:
    Checker(const QByteArray &name, bool encapsulated, Output &out)
        : m_name(name), m_encapsulated(encapsulated), m_out(out)
    {
    }

    // The order of the SETs that derCheck finds is left to the schema's check.
    void leaveSetOrder(const DerCheck *derCheck) { m_setOrderLeft = derCheck; }

    enum Result { Done, Closed, NotElements };

    // Checks every token of reader, whose offset 0 is base in the input; level counts the
    // encapsulations around it. On trial (the contents of an OCTET STRING or BIT STRING, in
    // one pass: decoded once, not first to see whether they are elements), a decoding error
    // or damage ends the run: they are no encapsulated elements after all.
    Result run(Asn1BerReader &reader, DerCheck &derCheck, qint64 base, int level, bool trial)
    {
        // An element reported at its StartElement (damage, or a form that X.690 clause 8
        // forbids): the reader's Error for it, should its contents be cut, says no more.
        qint64 reportedAt = -1;
        for (;;) {
            const Asn1BerReader::Token token = reader.readNext();
            if (token == Asn1BerReader::EndOfInput)
                break;
            if (token == Asn1BerReader::EndElement) {
                derCheck.end(reader);
                if (trial && derCheck.lastFaulty())
                    return NotElements;
                report(derCheck, base);
                continue;
            }
            derCheck.element(reader);
            const bool faulty = derCheck.lastFaulty();
            if (trial && (faulty || token == Asn1BerReader::Error))
                return NotElements;
            if (token == Asn1BerReader::Error) {
                if (faulty && reader.offset() != reportedAt)
                    line(base + reader.offset(), QByteArrayLiteral("error"),
                         Damage::errorText(reader));
                reportedAt = -1;
                report(derCheck, base);
                continue;
            }
            if (Q_UNLIKELY(faulty))
                reportedAt = reader.offset();
            if (Q_UNLIKELY(m_topLevel == 0))
                m_topLevel = 1; // any element will do: the input is not empty
            const char *inner = nullptr;
            qsizetype innerSize = 0;
            if (Q_UNLIKELY(!faulty && mayEncapsulate(reader, level))
                || (trial && !reader.isConstructed())) {
                // The contents whole, for the rules, for the elements they may hold, and on
                // trial to see whether they are sound.
                qint64 size = 0;
                const char *data = reader.takeContents(&size);
                QByteArray &buffer = m_buffers[size_t(level)];
                if (!data) {
                    buffer = reader.readContents();
                    data = buffer.constData();
                    size = buffer.size();
                }
                if (trial && reader.tagClass() == 0 && !reader.hasWrappedTag()
                    && Malformed::ofContents(reader.tag(), data, qsizetype(size),
                                             qint64(reader.length())))
                    return NotElements;
                if (derCheck.wantsContents())
                    derCheck.contents(data, size, size == qint64(reader.length()));
                const qsizetype skip = reader.tag() == 3 ? 1 : 0;
                if (!faulty && mayEncapsulate(reader, level) && size == qint64(reader.length())
                    && (!skip || data[0] == 0)) {
                    inner = data + skip;
                    innerSize = qsizetype(size) - skip;
                }
            } else {
                derCheck.takeContents(reader, m_chunk.data(), qint64(m_chunk.size()));
            }
            report(derCheck, base);
            if (m_out.closed())
                return Closed;
            if (inner) {
                const qint64 innerBase = base + reader.offset() + reader.headerSize()
                    + (reader.tag() == 3 ? 1 : 0);
                // One reader and one check per level, started again over each value: made
                // for each small OCTET STRING, they would cost more than checking it.
                Level &next = m_levels[size_t(level)];
                next.data = QByteArray::fromRawData(inner, int(innerSize));
                if (!next.reader) {
                    next.reader = std::make_unique<Asn1BerReader>(next.data);
                    next.check = std::make_unique<DerCheck>(
                        [&next](qint64 offset, char *to, qint64 maxSize) -> qint64 {
                            const qint64 n = qBound<qint64>(0, next.data.size() - offset, maxSize);
                            std::memcpy(to, next.data.constData() + offset, size_t(n));
                            return n;
                        });
                } else {
                    next.reader->setData(next.data);
                }
                Asn1BerReader &innerReader = *next.reader;
                DerCheck &innerCheck = *next.check;
                // The findings are held, and taken back if the contents are no elements.
                const qsizetype mark = m_out.hold();
                const qint64 problems = m_problems;
                const Result result = run(innerReader, innerCheck, innerBase, level + 1, true);
                if (result == NotElements) {
                    m_out.rollBack(mark);
                    m_problems = problems;
                    innerCheck.finish(); // ready for the next value, its findings dropped
                    (void)innerCheck.takeFindings();
                }
                m_out.release();
                if (result == Closed)
                    return Closed;
            }
        }
        derCheck.finish();
        report(derCheck, base);
        return m_out.closed() ? Closed : Done;
    }

    qint64 problems() const { return m_problems; }
    qint64 topLevel() const { return m_topLevel; }

private:
    // An OCTET STRING or BIT STRING that may hold encapsulated elements. The tag first: it
    // rules out most elements, and this runs for every token.
    bool mayEncapsulate(const Asn1BerReader &reader, int level) const
    {
        const quint32 tag = reader.tag();
        if (Q_LIKELY(tag != 4 && tag != 3) || reader.tagClass() != 0 || reader.isConstructed()
            || !reader.hasDefiniteLength() || reader.hasWrappedTag() || !m_encapsulated
            || level >= Traversal::MaxEncapsulationLevels)
            return false;
        return Traversal::mayEncapsulate(tag == 4 ? Values::Kind::OctetString
                                                  : Values::Kind::BitString,
                                         reader.length());
    }

    void line(qint64 offset, const QByteArray &rule, const QByteArray &text)
    {
        m_out.put(m_name.constData(), m_name.size());
        m_out.put(':');
        m_out.putDecimal(quint64(offset));
        m_out.putLiteral(": ");
        m_out.put(rule.constData(), rule.size());
        m_out.putLiteral(": ");
        m_out.put(text.constData(), text.size());
        m_out.put('\n');
        ++m_problems;
    }

    // Inline, and nothing to do for most tokens: it runs for every one.
    void report(DerCheck &derCheck, qint64 base)
    {
        if (Q_LIKELY(!derCheck.hasFindings()))
            return;
        for (const DerCheck::Finding &finding : derCheck.takeFindings()) {
            if (Q_UNLIKELY(&derCheck == m_setOrderLeft) && finding.rule == "X.690 11.6")
                continue;
            line(base + finding.offset, finding.rule, finding.text);
        }
    }

    const QByteArray &m_name;
    bool m_encapsulated;
    Output &m_out;
    const DerCheck *m_setOrderLeft = nullptr;
    qint64 m_problems = 0;
    qint64 m_topLevel = 0;
    // Contents read whole, one buffer per level of encapsulation.
    std::vector<QByteArray> m_buffers =
        std::vector<QByteArray>(Traversal::MaxEncapsulationLevels + 1);
    // What checks the elements encapsulated at each level.
    struct Level
    {
        QByteArray data;
        std::unique_ptr<Asn1BerReader> reader;
        std::unique_ptr<DerCheck> check;
    };
    std::vector<Level> m_levels = std::vector<Level>(Traversal::MaxEncapsulationLevels + 1);
    // Contents handed to the checks in chunks, for one token at a time at any level.
    std::vector<char> m_chunk = std::vector<char>(size_t(64) * 1024);
};

} // namespace

qint64 check(Asn1BerReader &reader, Source &source, const QByteArray &name, bool encapsulated,
             Output &out, qint64 base, bool *elements, bool setOrderBySchema)
{
    DerCheck derCheck([&source, base](qint64 offset, char *to, qint64 maxSize) {
        return source.readAt(base + offset, to, maxSize);
    });
    Checker checker(name, encapsulated, out);
    if (setOrderBySchema)
        checker.leaveSetOrder(&derCheck);
    checker.run(reader, derCheck, base, 0, false);
    *elements = *elements || checker.topLevel() > 0;
    return checker.problems();
}
