// SPDX-License-Identifier: MIT
#include "Check.h"

#include "DerCheck.h"
#include "Output.h"
#include "Source.h"
#include "Traversal.h"

#include <Asn1BerReader.h>

#include <QString>

#include <cstring>

namespace {

class Checker
{
public:
    Checker(const QByteArray &name, bool encapsulated, Output &out)
        : m_name(name), m_encapsulated(encapsulated), m_out(out)
    {
    }

    // Checks every token of reader, whose offset 0 is base in the input; level counts the
    // encapsulations around it. Returns false once the output is closed.
    bool run(Asn1BerReader &reader, DerCheck &derCheck, qint64 base, int level)
    {
        char chunk[64 * 1024];
        for (;;) {
            const Asn1BerReader::Token token = reader.readNext();
            if (token == Asn1BerReader::EndOfInput)
                break;
            if (level == 0 && token == Asn1BerReader::StartElement && reader.depth() == 0)
                ++m_topLevel;
            const char *inner = nullptr;
            qsizetype innerSize = 0;
            if (token == Asn1BerReader::StartElement && mayEncapsulate(reader, level)) {
                // The contents whole, for the rules and for the elements they may hold.
                qint64 size = 0;
                const char *data = reader.takeContents(&size);
                QByteArray &buffer = m_buffers[size_t(level)];
                if (!data) {
                    buffer = reader.readContents();
                    data = buffer.constData();
                    size = buffer.size();
                }
                derCheck.element(reader);
                if (derCheck.wantsContents())
                    derCheck.contents(data, size, size == qint64(reader.length()));
                const qsizetype skip = reader.tag() == 3 ? 1 : 0;
                if (size == qint64(reader.length()) && (!skip || data[0] == 0)
                    && Traversal::holdsElements(data + skip, qsizetype(size) - skip)) {
                    inner = data + skip;
                    innerSize = qsizetype(size) - skip;
                }
            } else {
                derCheck.take(reader, chunk, sizeof chunk);
            }
            if (token == Asn1BerReader::Error)
                line(base + reader.offset(), QByteArrayLiteral("error"),
                     Damage::errorText(reader));
            report(derCheck, base);
            if (m_out.closed())
                return false;
            if (inner) {
                const QByteArray data = QByteArray::fromRawData(inner, int(innerSize));
                const qint64 innerBase = base + reader.offset() + reader.headerSize()
                    + (reader.tag() == 3 ? 1 : 0);
                DerCheck innerCheck([data](qint64 offset, char *to, qint64 maxSize) -> qint64 {
                    const qint64 n = qBound<qint64>(0, data.size() - offset, maxSize);
                    std::memcpy(to, data.constData() + offset, size_t(n));
                    return n;
                });
                Asn1BerReader innerReader(data);
                if (!run(innerReader, innerCheck, innerBase, level + 1))
                    return false;
            }
        }
        derCheck.finish();
        report(derCheck, base);
        return !m_out.closed();
    }

    qint64 problems() const { return m_problems; }
    qint64 topLevel() const { return m_topLevel; }

private:
    bool mayEncapsulate(const Asn1BerReader &reader, int level) const
    {
        return m_encapsulated && level < Traversal::MaxEncapsulationLevels
            && !reader.isConstructed() && reader.hasDefiniteLength() && !reader.hasWrappedTag()
            && Traversal::mayEncapsulate(
                Values::kindOf(reader.tagClass(), false, reader.tag()), reader.length());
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

    void report(DerCheck &derCheck, qint64 base)
    {
        for (const DerCheck::Finding &finding : derCheck.takeFindings())
            line(base + finding.offset, finding.rule, finding.text);
    }

    const QByteArray &m_name;
    bool m_encapsulated;
    Output &m_out;
    qint64 m_problems = 0;
    qint64 m_topLevel = 0;
    // Contents read whole, one buffer per level of encapsulation.
    std::vector<QByteArray> m_buffers = std::vector<QByteArray>(Traversal::MaxEncapsulationLevels + 1);
};

} // namespace

qint64 check(Asn1BerReader &reader, Source &source, const QByteArray &name, bool encapsulated,
             Output &out, QString *message)
{
    DerCheck derCheck([&source](qint64 offset, char *to, qint64 maxSize) {
        return source.readAt(offset, to, maxSize);
    });
    Checker checker(name, encapsulated, out);
    if (!checker.run(reader, derCheck, 0, 0))
        return checker.problems();
    if (checker.topLevel() == 0 && checker.problems() == 0) {
        *message = QStringLiteral("no element in the input");
        return 1;
    }
    return checker.problems();
}
