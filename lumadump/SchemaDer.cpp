// SPDX-License-Identifier: MIT
#include "SchemaDer.h"

#include "Damage.h"
#include "Output.h"
#include "UniversalTags.h"

#include <Asn1Schema.h>
#include <Asn1SchemaReader.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using Kind = Asn1Schema::Kind;

// One element of the record being encoded, in an arena: its identifier, the octets that
// follow its length (the contents of a primitive element, the unused-bits octet of a BIT
// STRING that CONTAINS a value), then its children. The record is written once it ends, so
// that every length is known without copying an encoding into its parent's.
struct Node
{
    QByteArray contents;
    qint64 size = 0; // of the whole encoding, once the element has ended
    quint32 tag = 0;
    quint8 tagClass = 0;
    bool constructed = false;
    quint8 sortClass = 0; // the tag it sorts by among the components of a SET
    quint32 sortTag = 0;
    int first = -1; // children, as a list
    int last = -1;
    int next = -1;
};

// An open value whose parts are being encoded.
struct Level
{
    enum Form : quint8 {
        Element,   // an element: its parts after its identifier and length
        Choice,    // an untagged CHOICE: its alternative stands in its place
    };
    Form form = Element;
    bool sortByTag = false; // a SET (X.690 10.3)
    bool sortByEncoding = false; // a SET OF (X.690 11.6)
    bool tagWrapper = false;
    bool joinString = false; // a constructed universal string the schema does not know
    bool droppedDefault = false; // a part equal to its DEFAULT left out
    int node = -1;
};

// X.690 8.1.2 and 10.1: the identifier octets, and the length in the fewest octets, at to
// (room for HeaderRoom octets); returns their number.
constexpr int HeaderRoom = 16;
int writeHeader(char *to, quint8 tagClass, bool constructed, quint32 tag, qint64 length)
{
    char *p = to;
    const char first = char(tagClass | (constructed ? 0x20 : 0));
    if (tag < 31) {
        *p++ = char(first | char(tag));
    } else {
        *p++ = char(first | 0x1F);
        int shift = 28;
        while (shift > 0 && !(tag >> shift))
            shift -= 7;
        for (; shift > 0; shift -= 7)
            *p++ = char(0x80 | ((tag >> shift) & 0x7F));
        *p++ = char(tag & 0x7F);
    }
    if (length < 0x80) {
        *p++ = char(length);
        return int(p - to);
    }
    int octets = 1;
    while (octets < 8 && (length >> (8 * octets)))
        ++octets;
    *p++ = char(0x80 | octets);
    for (int i = octets - 1; i >= 0; --i)
        *p++ = char((length >> (8 * i)) & 0xFF);
    return int(p - to);
}

// X.690 11.6: encodings compared as octet strings, the shorter one padded with zero octets.
bool encodingLess(const QByteArray &a, const QByteArray &b)
{
    const qsizetype common = qMin(a.size(), b.size());
    if (const int c = std::memcmp(a.constData(), b.constData(), size_t(common)))
        return c < 0;
    // Equal so far: the longer one is greater unless the rest of it is zero.
    if (b.size() <= a.size())
        return false;
    return !std::all_of(b.constBegin() + common, b.constEnd(), [](char c) { return c == 0; });
}

qint64 headerSize(quint32 tag, qint64 length)
{
    qint64 size = 2;
    for (quint32 t = tag; tag >= 31 && t; t >>= 7)
        ++size;
    for (qint64 l = length; length >= 0x80 && l; l >>= 8)
        ++size;
    return size;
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

// The kind of a universal tag whose DER contents differ from BER's.
Kind universalKind(quint32 tag)
{
    switch (tag) {
    case UniversalTag::Boolean:
        return Kind::Boolean;
    case UniversalTag::Integer:
    case UniversalTag::Enumerated:
        return Kind::Integer;
    case UniversalTag::BitString:
        return Kind::BitString;
    default:
        return Kind::OctetString; // contents as they are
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
                if (reader.mismatchConcernsNext() && !reader.isConstructed())
                    m_mismatchAt = reader.offset();
                break;
            case Asn1SchemaReader::Error:
                // A primitive element cut short does not fit either: one problem.
                if (reader.offset() != m_mismatchAt)
                    problem(QString::fromUtf8(Damage::errorText(
                                reader, reader.offset() == m_valueAt ? m_valuePresent : -1)),
                            reader.offset());
                m_mismatchAt = -1;
                break;
            case Asn1SchemaReader::StartValue:
                start(reader);
                break;
            case Asn1SchemaReader::Value:
                m_valueAt = reader.offset();
                m_valuePresent = reader.contentsSize();
                value(reader);
                break;
            case Asn1SchemaReader::EndValue:
                end();
                break;
            default:
                break;
            }
        }
    }

    qint64 problems() const { return m_problems; }
    const QString &first() const { return m_first; }

private:
    void problem(const QString &text, qint64 offset)
    {
        if (!m_problems++)
            m_first = QStringLiteral("%1 at offset %2").arg(text).arg(m_base + offset);
    }

    int newNode(const Asn1SchemaReader &reader)
    {
        m_nodes.emplace_back();
        Node &node = m_nodes.back();
        node.tag = reader.tag();
        node.tagClass = reader.tagClass();
        reader.sortTag(&node.sortClass, &node.sortTag);
        return int(m_nodes.size() - 1);
    }

    void start(const Asn1SchemaReader &reader)
    {
        Level level;
        level.node = newNode(reader);
        Node &node = m_nodes.back();
        if (!reader.hasElement()) {
            level.form = Level::Choice;
        } else if (reader.isContained()) {
            // Its parts are its contents: after the unused-bits octet of a BIT STRING.
            if (reader.kind() == Kind::BitString)
                node.contents = QByteArray(1, '\0');
        } else {
            node.constructed = true;
            level.tagWrapper = reader.isTagWrapper();
            const bool typed = reader.typeIndex() >= 0 && !level.tagWrapper;
            level.sortByTag = typed && reader.kind() == Kind::Set;
            level.sortByEncoding = typed && reader.kind() == Kind::SetOf;
            // An element decoded structurally keeps the rules of its universal tag: a SET
            // in the order of encodings satisfies both orders.
            if (reader.typeIndex() < 0 && reader.tagClass() == 0) {
                level.joinString = UniversalTag::isStringType(reader.tag());
                level.sortByEncoding = reader.tag() == UniversalTag::Set;
            }
        }
        m_levels.push_back(level);
    }

    void value(Asn1SchemaReader &reader)
    {
        if (reader.isDefaultValue()) {
            // X.690 11.5; inside EXPLICIT tags, they go too.
            if (!m_levels.empty())
                m_levels.back().droppedDefault = true;
            return;
        }
        const int index = newNode(reader);
        // In place when the reader holds the contents: one copy, not two.
        qint64 size = 0;
        const char *inPlace = reader.takeContents(&size);
        QByteArray contents = inPlace ? QByteArray(inPlace, int(size)) : reader.readContents();
        if (reader.typeIndex() >= 0) {
            const bool namedBits =
                reader.kind() == Kind::BitString && reader.namedItemCount() > 0;
            contents = derContents(reader.kind(), std::move(contents), reader.isConstructed(),
                                   reader.unusedBits(), namedBits);
        } else if (reader.tagClass() == 0 && !(!m_levels.empty() && m_levels.back().joinString)) {
            // A segment of a string is taken as it is, for the whole to follow the rules.
            contents = derContents(universalKind(reader.tag()), std::move(contents), false, 0,
                                   false);
        }
        Node &node = m_nodes[size_t(index)];
        node.size = headerSize(node.tag, contents.size()) + contents.size();
        node.contents = std::move(contents);
        deliver(index);
    }

    void end()
    {
        if (m_levels.empty())
            return;
        const Level level = m_levels.back();
        m_levels.pop_back();
        Node &node = m_nodes[size_t(level.node)];
        const bool dropped = level.droppedDefault
            && (level.form == Level::Choice || (level.tagWrapper && node.first < 0));
        if (dropped && !m_levels.empty())
            m_levels.back().droppedDefault = true;
        if (level.form == Level::Choice) {
            // The alternative in the CHOICE's place, sorting by the CHOICE's tag.
            const quint8 sortClass = node.sortClass;
            const quint32 sortTag = node.sortTag;
            for (int child = node.first; child >= 0;) {
                const int next = m_nodes[size_t(child)].next;
                m_nodes[size_t(child)].next = -1;
                m_nodes[size_t(child)].sortClass = sortClass;
                m_nodes[size_t(child)].sortTag = sortTag;
                deliver(child);
                child = next;
            }
            return;
        }
        if (dropped)
            return;
        if (level.joinString)
            join(level.node);
        if (level.sortByTag || level.sortByEncoding)
            sortChildren(level.node, level.sortByTag);
        Node &ended = m_nodes[size_t(level.node)];
        qint64 length = ended.contents.size();
        for (int child = ended.first; child >= 0; child = m_nodes[size_t(child)].next)
            length += m_nodes[size_t(child)].size;
        ended.size = headerSize(ended.tag, length) + length;
        deliver(level.node);
    }

    // X.690 10.2: the segments of a constructed string as one primitive element, when each
    // is primitive (a BIT STRING's unused bits those of the last).
    void join(int index)
    {
        Node &node = m_nodes[size_t(index)];
        const bool bitString = node.tag == UniversalTag::BitString;
        QByteArray joined;
        int unused = 0;
        for (int child = node.first; child >= 0; child = m_nodes[size_t(child)].next) {
            const Node &segment = m_nodes[size_t(child)];
            // X.690 8.6.4, 8.7.3, 8.23.6: BIT STRING segments, OCTET STRING ones for the rest.
            const quint32 want = bitString ? quint32(UniversalTag::BitString)
                                           : quint32(UniversalTag::OctetString);
            if (segment.constructed || segment.first >= 0 || segment.tagClass != 0
                || (segment.tag != want && segment.tag != node.tag)
                || (bitString && segment.contents.isEmpty()))
                return; // no string BER allows: left as it is
            joined += bitString ? segment.contents.mid(1) : segment.contents;
            if (bitString)
                unused = quint8(segment.contents.at(0)) & 7;
        }
        node.contents = bitString ? derContents(Kind::BitString, joined, true, unused, false)
                                  : joined;
        node.constructed = false;
        node.first = node.last = -1;
    }

    void sortChildren(int parent, bool byTag)
    {
        std::vector<int> children;
        for (int child = m_nodes[size_t(parent)].first; child >= 0;
             child = m_nodes[size_t(child)].next)
            children.push_back(child);
        if (byTag) {
            std::stable_sort(children.begin(), children.end(), [this](int a, int b) {
                const Node &x = m_nodes[size_t(a)];
                const Node &y = m_nodes[size_t(b)];
                return x.sortClass != y.sortClass ? x.sortClass < y.sortClass
                                                  : x.sortTag < y.sortTag;
            });
        } else {
            // The encodings, for comparing: once per SET OF.
            std::vector<QByteArray> encodings(children.size());
            for (size_t i = 0; i < children.size(); ++i)
                write(children[i], [&encodings, i](const char *data, qsizetype size) {
                    encodings[i].append(data, int(size));
                });
            std::vector<size_t> order(children.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            std::stable_sort(order.begin(), order.end(), [&encodings](size_t a, size_t b) {
                return encodingLess(encodings[a], encodings[b]);
            });
            std::vector<int> sorted;
            sorted.reserve(children.size());
            for (const size_t i : order)
                sorted.push_back(children[i]);
            children.swap(sorted);
        }
        Node &node = m_nodes[size_t(parent)];
        node.first = node.last = -1;
        for (const int child : children) {
            m_nodes[size_t(child)].next = -1;
            link(parent, child);
        }
    }

    void link(int parent, int child)
    {
        Node &node = m_nodes[size_t(parent)];
        if (node.last >= 0)
            m_nodes[size_t(node.last)].next = child;
        else
            node.first = child;
        node.last = child;
    }

    // A complete element: a part of the open value, or a record to write.
    void deliver(int index)
    {
        if (!m_levels.empty()) {
            link(m_levels.back().node, index);
            return;
        }
        write(index, [this](const char *data, qsizetype size) { m_out.put(data, size); });
        m_nodes.clear();
    }

    // The encoding of the element at index, to sink in pieces: the elements in document
    // order, without recursion.
    template<typename Sink>
    void write(int index, Sink sink)
    {
        const auto element = [&](int i) {
            const Node &node = m_nodes[size_t(i)];
            char header[HeaderRoom];
            qint64 length = node.contents.size();
            for (int child = node.first; child >= 0; child = m_nodes[size_t(child)].next)
                length += m_nodes[size_t(child)].size;
            sink(header, writeHeader(header, node.tagClass, node.constructed, node.tag, length));
            sink(node.contents.constData(), node.contents.size());
        };
        element(index);
        std::vector<int> &next = m_cursor; // per open element: its next child to write
        next.assign(1, m_nodes[size_t(index)].first);
        while (!next.empty()) {
            const int child = next.back();
            if (child < 0) {
                next.pop_back();
                continue;
            }
            next.back() = m_nodes[size_t(child)].next;
            element(child);
            next.push_back(m_nodes[size_t(child)].first);
        }
    }

    Output &m_out;
    qint64 m_base;
    std::vector<Node> m_nodes; // the record being encoded
    std::vector<Level> m_levels; // outermost first
    std::vector<int> m_cursor;
    qint64 m_mismatchAt = -1; // a mismatch about the primitive element there
    // The last primitive element's offset and contents octets, for an Error there.
    qint64 m_valueAt = -1;
    qint64 m_valuePresent = -1;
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
