// SPDX-License-Identifier: MIT
#include "SchemaDer.h"

#include "Output.h"

#include <Asn1Schema.h>
#include <Asn1SchemaReader.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using Kind = Asn1Schema::Kind;

// One encoding, complete, and the tag it sorts by among the components of a SET.
struct Encoded
{
    QByteArray octets;
    quint8 sortClass = 0;
    quint32 sortTag = 0;
};

// An open value whose parts are being encoded.
struct Level
{
    enum Form : quint8 {
        Element,   // a constructed element: its parts inside its identifier and length
        Choice,    // an untagged CHOICE: its alternative stands in its place
        Contained, // OCTET STRING or BIT STRING CONTAINING: its parts are its contents
    };
    Form form = Element;
    bool bitString = false; // Contained: contents after an unused-bits octet of 0
    bool sortByTag = false; // a SET (X.690 10.3)
    bool sortByEncoding = false; // a SET OF (X.690 11.6)
    bool tagWrapper = false;
    bool droppedDefault = false; // a part equal to its DEFAULT left out
    quint8 tagClass = 0;
    quint32 tag = 0;
    quint8 sortClass = 0;
    quint32 sortTag = 0;
    std::vector<Encoded> parts;
};

// X.690 8.1.2 and 10.1: the identifier octets, and the length in the fewest octets.
void appendHeader(QByteArray *out, quint8 tagClass, bool constructed, quint32 tag,
                  qint64 length)
{
    const char first = char(tagClass | (constructed ? 0x20 : 0));
    if (tag < 31) {
        out->append(char(first | char(tag)));
    } else {
        out->append(char(first | 0x1F));
        int shift = 28;
        while (shift > 0 && !(tag >> shift))
            shift -= 7;
        for (; shift > 0; shift -= 7)
            out->append(char(0x80 | ((tag >> shift) & 0x7F)));
        out->append(char(tag & 0x7F));
    }
    if (length < 0x80) {
        out->append(char(length));
        return;
    }
    int octets = 1;
    while (octets < 8 && (length >> (8 * octets)))
        ++octets;
    out->append(char(0x80 | octets));
    for (int i = octets - 1; i >= 0; --i)
        out->append(char((length >> (8 * i)) & 0xFF));
}

// X.690 11.6: encodings compared as octet strings, the shorter one padded with zero octets.
bool encodingLess(const Encoded &a, const Encoded &b)
{
    const qsizetype common = qMin(a.octets.size(), b.octets.size());
    if (const int c = std::memcmp(a.octets.constData(), b.octets.constData(), size_t(common)))
        return c < 0;
    // Equal so far: the longer one is greater unless the rest of it is zero.
    const QByteArray &longer = a.octets.size() > b.octets.size() ? a.octets : b.octets;
    const bool restZero = std::all_of(longer.constBegin() + common, longer.constEnd(),
                                      [](char c) { return c == 0; });
    return !restZero && &longer == &b.octets;
}

// The DER contents of a primitive value of kind, from contents as the reader gives them
// (a constructed BIT STRING's without its unused-bits octet: unused is the last one's).
QByteArray derContents(Kind kind, QByteArray contents, bool constructed, int unused,
                       bool namedBits)
{
    switch (kind) {
    case Kind::Boolean:
        // X.690 11.1
        if (contents.size() == 1 && contents.at(0) != 0)
            contents[0] = '\xFF';
        return contents;
    case Kind::Integer:
    case Kind::Enumerated: {
        // X.690 8.3.2, which BER has too: the fewest octets.
        qsizetype skip = 0;
        while (contents.size() - skip > 1
               && ((contents.at(skip) == 0 && !(contents.at(skip + 1) & 0x80))
                   || (contents.at(skip) == '\xFF' && (contents.at(skip + 1) & 0x80))))
            ++skip;
        return skip ? contents.mid(skip) : contents;
    }
    case Kind::BitString: {
        QByteArray bits = constructed ? contents : contents.mid(1);
        if (!constructed)
            unused = contents.isEmpty() ? 0 : quint8(contents.at(0)) & 7;
        if (bits.isEmpty())
            unused = 0;
        // X.690 11.2.1: the unused bits zero.
        if (!bits.isEmpty())
            bits[bits.size() - 1] = char(bits.at(bits.size() - 1) & (0xFF << unused));
        // X.690 11.2.2: with named bits, no trailing zero bits.
        if (namedBits) {
            while (!bits.isEmpty() && bits.at(bits.size() - 1) == 0)
                bits.chop(1);
            unused = 0;
            if (!bits.isEmpty()) {
                const auto last = quint8(bits.at(bits.size() - 1));
                while (!((last >> unused) & 1))
                    ++unused;
            }
        }
        return char(unused) + bits;
    }
    default:
        return contents;
    }
}

class DerWriter
{
public:
    DerWriter(Output &out, qint64 base) : m_out(out), m_base(base) {}

    void run(Asn1SchemaReader &reader)
    {
        for (;;) {
            const Asn1SchemaReader::Token token = reader.readNext();
            if (token == Asn1SchemaReader::EndOfInput || m_out.closed())
                break;
            switch (token) {
            case Asn1SchemaReader::Mismatch:
                problem(reader.path() + QStringLiteral(": expected ") + reader.mismatchExpected()
                            + QStringLiteral(", found ") + reader.mismatchFound(),
                        reader.offset());
                break;
            case Asn1SchemaReader::Error:
                problem(reader.errorString(), reader.offset());
                break;
            case Asn1SchemaReader::StartValue:
                start(reader);
                break;
            case Asn1SchemaReader::Value:
                value(reader);
                break;
            case Asn1SchemaReader::EndValue:
                end();
                break;
            default:
                break;
            }
        }
        m_levels.clear(); // a closed output: what is open is not written
    }

    qint64 problems() const { return m_problems; }
    const QString &first() const { return m_first; }

private:
    void problem(const QString &text, qint64 offset)
    {
        if (!m_problems++)
            m_first = QStringLiteral("%1 at offset %2").arg(text).arg(m_base + offset);
    }

    void start(const Asn1SchemaReader &reader)
    {
        Level level;
        reader.sortTag(&level.sortClass, &level.sortTag);
        if (!reader.hasElement()) {
            level.form = Level::Choice;
        } else if (reader.isContained()) {
            level.form = Level::Contained;
            level.bitString = reader.kind() == Kind::BitString;
        } else {
            level.tagWrapper = reader.isTagWrapper();
            const bool typed = reader.typeIndex() >= 0 && !level.tagWrapper;
            level.sortByTag = typed && reader.kind() == Kind::Set;
            level.sortByEncoding = typed && reader.kind() == Kind::SetOf;
        }
        level.tagClass = reader.tagClass();
        level.tag = reader.tag();
        m_levels.push_back(std::move(level));
    }

    void value(Asn1SchemaReader &reader)
    {
        if (reader.isDefaultValue()) {
            // X.690 11.5; inside EXPLICIT tags, they go too.
            if (!m_levels.empty())
                m_levels.back().droppedDefault = true;
            return;
        }
        Encoded encoded;
        reader.sortTag(&encoded.sortClass, &encoded.sortTag);
        const bool typed = reader.typeIndex() >= 0;
        QByteArray contents = reader.readContents();
        if (typed) {
            const bool namedBits =
                reader.kind() == Kind::BitString && reader.namedItemCount() > 0;
            contents = derContents(reader.kind(), std::move(contents), reader.isConstructed(),
                                   reader.unusedBits(), namedBits);
        }
        encoded.octets.reserve(contents.size() + 12);
        appendHeader(&encoded.octets, reader.tagClass(), false, reader.tag(), contents.size());
        encoded.octets += contents;
        deliver(std::move(encoded));
    }

    void end()
    {
        if (m_levels.empty())
            return;
        Level level = std::move(m_levels.back());
        m_levels.pop_back();
        if (level.form == Level::Choice) {
            for (Encoded &part : level.parts) {
                part.sortClass = level.sortClass;
                part.sortTag = level.sortTag;
                deliver(std::move(part));
            }
            if (level.droppedDefault && !m_levels.empty())
                m_levels.back().droppedDefault = true;
            return;
        }
        if (level.tagWrapper && level.parts.empty() && level.droppedDefault) {
            if (!m_levels.empty())
                m_levels.back().droppedDefault = true;
            return;
        }
        if (level.sortByTag)
            std::stable_sort(level.parts.begin(), level.parts.end(),
                             [](const Encoded &a, const Encoded &b) {
                                 return a.sortClass != b.sortClass ? a.sortClass < b.sortClass
                                                                   : a.sortTag < b.sortTag;
                             });
        else if (level.sortByEncoding)
            std::stable_sort(level.parts.begin(), level.parts.end(), encodingLess);
        qint64 size = level.form == Level::Contained && level.bitString ? 1 : 0;
        for (const Encoded &part : level.parts)
            size += part.octets.size();
        Encoded encoded;
        encoded.sortClass = level.sortClass;
        encoded.sortTag = level.sortTag;
        encoded.octets.reserve(int(size) + 12);
        appendHeader(&encoded.octets, level.tagClass, level.form == Level::Element, level.tag,
                     size);
        if (level.form == Level::Contained && level.bitString)
            encoded.octets.append('\0');
        for (const Encoded &part : level.parts)
            encoded.octets += part.octets;
        deliver(std::move(encoded));
    }

    // A complete encoding: a part of the open value, or a record to write.
    void deliver(Encoded &&encoded)
    {
        if (m_levels.empty())
            m_out.put(encoded.octets.constData(), encoded.octets.size());
        else
            m_levels.back().parts.push_back(std::move(encoded));
    }

    Output &m_out;
    qint64 m_base;
    std::vector<Level> m_levels; // outermost first
    qint64 m_problems = 0;
    QString m_first;
};

} // namespace

namespace SchemaDer {

qint64 reencode(QIODevice *device, const Asn1Schema &schema, int type, Output &out,
                QString *message, qint64 base)
{
    Asn1SchemaReader reader(device, schema, type);
    DerWriter writer(out, base);
    writer.run(reader);
    if (writer.problems())
        *message = QStringLiteral("%1 value(s) that do not fit %2, or decoding errors, "
                                  "written as decoded; the first: %3")
                       .arg(writer.problems())
                       .arg(schema.typeName(type), writer.first());
    return writer.problems();
}

} // namespace SchemaDer
