// SPDX-License-Identifier: MIT
#include "Extract.h"

#include "Damage.h"
#include "Output.h"
#include "Path.h"
#include "Source.h"
#include "Traversal.h"

#include <Asn1BerReader.h>

#include <cstring>
#include <functional>

namespace {

// From the source, or from memory for encapsulated elements.
using ReadAt = Extract::ReadAt;

void putPem(Output &out, const QByteArray &label, const ReadAt &readAt, qint64 begin, qint64 end)
{
    out.putLiteral("-----BEGIN ");
    out.put(label.constData(), label.size());
    out.putLiteral("-----\n");
    // 48 octets make one line of 64 Base64 characters; read many lines at a time.
    const qint64 step = qint64(48) * 1024;
    QByteArray chunk(int(step), Qt::Uninitialized);
    for (qint64 at = begin; at < end;) {
        const qint64 got = readAt(at, chunk.data(), qMin(step, end - at));
        if (got <= 0)
            break;
        const QByteArray base64 = QByteArray::fromRawData(chunk.constData(), int(got)).toBase64();
        for (int line = 0; line < base64.size(); line += 64) {
            out.put(base64.constData() + line, qMin(64, base64.size() - line));
            out.put('\n');
        }
        at += got;
    }
    out.putLiteral("-----END ");
    out.put(label.constData(), label.size());
    out.putLiteral("-----\n");
}

// The octets [begin, end) of the input, as they are or as a PEM block.
void writeRange(Output &out, const ReadAt &readAt, qint64 begin, qint64 end,
                const QByteArray &pemLabel)
{
    if (!pemLabel.isEmpty()) {
        putPem(out, pemLabel, readAt, begin, end);
        return;
    }
    QByteArray chunk(int(64 * 1024), Qt::Uninitialized);
    for (qint64 at = begin; at < end;) {
        const qint64 got = readAt(at, chunk.data(), qMin<qint64>(chunk.size(), end - at));
        if (got <= 0)
            break;
        out.put(chunk.constData(), got);
        at += got;
    }
}

struct Search
{
    const std::vector<qint64> &path;
    bool encapsulated;
    const QByteArray &pemLabel;
    Output &out;
    QString *message;
    qint64 offsetBase; // of the reader's offset 0 in the input, for messages
    qint64 topLevel; // the index of the first top-level element of the reader's
};

// Missing: the path is not there, or (Unfinished) not in what was read so far, with
// Search::topLevel counting the top-level elements passed.
enum class Found { Written, Failed, Missing, Unfinished };

Found find(Search &search, Asn1BerReader &reader, const ReadAt &readAt, size_t from, int level);

// At the StartElement of a primitive element on the path: the rest of the path, from, is
// looked for among the elements it encapsulates, if it is an OCTET STRING or BIT STRING that
// the listing shows with encapsulated elements.
Found encapsulatedFind(Search &search, Asn1BerReader &reader, size_t from, int level)
{
    const Values::Kind kind = Values::kindOf(reader.tagClass(), false, reader.tag());
    if (!search.encapsulated || level >= Traversal::MaxEncapsulationLevels
        || reader.hasWrappedTag() || !reader.hasDefiniteLength()
        || !Traversal::mayEncapsulate(kind, reader.length()))
        return Found::Missing;
    qint64 size = 0;
    const char *data = reader.takeContents(&size);
    QByteArray copy;
    if (!data) {
        copy = reader.readContents();
        data = copy.constData();
        size = copy.size();
    }
    const qsizetype skip = kind == Values::Kind::BitString ? 1 : 0;
    if (size < qint64(reader.length()) || (skip && data[0] != 0)
        || !Traversal::holdsElements(data + skip, qsizetype(size) - skip))
        return Found::Missing;
    // The octets lie in memory, valid while this reader stays at the element.
    const QByteArray inner = QByteArray::fromRawData(data + skip, int(size - skip));
    Asn1BerReader innerReader(inner);
    const ReadAt readAt = [&inner](qint64 offset, char *to, qint64 maxSize) -> qint64 {
        const qint64 n = qBound<qint64>(0, inner.size() - offset, maxSize);
        std::memcpy(to, inner.constData() + offset, size_t(n));
        return n;
    };
    return find(search, innerReader, readAt, from, level + 1);
}

// Looks for path[from...] among the elements of reader, a level of the input whose offset 0
// is base and whose octets readAt gives; level counts the encapsulations around it.
Found find(Search &search, Asn1BerReader &reader, const ReadAt &readAt, size_t from, int level)
{
    const std::vector<qint64> &path = search.path;
    // Only the chain of elements on the path is followed: matched of them are open (counting
    // from the level's top), and index counts the elements met so far on the level below the
    // last of them.
    const int targetDepth = int(path.size() - from) - 1;
    int matched = 0;
    qint64 index = from == 0 && level == 0 ? search.topLevel : 0;
    qint64 begin = -1;
    qint64 lastPrimitive = -1; // offset of the last primitive element met on the level
    Damage damage;
    for (;;) {
        const Asn1BerReader::Token token = reader.readNext();
        if (token == Asn1BerReader::EndOfInput) {
            if (matched > 0 || from > 0 || level > 0)
                return Found::Missing;
            search.topLevel = index;
            return Found::Unfinished;
        }
        // A failure or damage (Damage.h), in the element found or in itself, makes it no
        // whole element: nothing is written.
        const bool damaged = damage.found(reader);
        const auto failed = [&]() {
            *search.message = QStringLiteral("element %1 failed to decode at offset %2: %3")
                                  .arg(Path::text(path))
                                  .arg(search.offsetBase + reader.offset())
                                  .arg(QString::fromUtf8(Damage::text(reader)));
            return Found::Failed;
        };
        if (begin >= 0 && (token == Asn1BerReader::Error || damaged))
            return failed();
        if (token == Asn1BerReader::EndElement) {
            if (begin >= 0 && reader.depth() == targetDepth) {
                writeRange(search.out, readAt, begin, reader.endOffset(), search.pemLabel);
                return Found::Written;
            }
            if (reader.depth() == matched - 1)
                return Found::Missing; // the last element matched ended before the one looked for
            continue;
        }
        // Inside the element found, only its end matters.
        if (begin >= 0 || reader.depth() != matched)
            continue;
        // A primitive element cut short comes as its StartElement and then its Error: one
        // element, as the listing counts it.
        if (token == Asn1BerReader::Error && reader.offset() == lastPrimitive) {
            lastPrimitive = -1;
            continue;
        }
        lastPrimitive = token == Asn1BerReader::StartElement && !reader.isConstructed()
            ? reader.offset()
            : -1;
        if (index != path[from + size_t(matched)]) {
            ++index;
            continue;
        }
        if (token == Asn1BerReader::Error || (matched == targetDepth && damaged))
            return failed();
        if (matched == targetDepth) {
            begin = reader.offset();
            if (reader.hasDefiniteLength() && !reader.isConstructed()) {
                // Its end is known now; the reader has passed the header only, so skip the
                // contents to have every octet of it read (and spooled) before copying.
                // The input may end inside them: the reader's Error follows.
                if (!reader.skipContents()) {
                    if (reader.readNext() == Asn1BerReader::Error)
                        return failed();
                    return Found::Missing;
                }
                writeRange(search.out, readAt, begin, reader.endOffset(), search.pemLabel);
                return Found::Written;
            }
            ++matched; // its EndElement is where its octets end
            continue;
        }
        if (!reader.isConstructed())
            return encapsulatedFind(search, reader, from + size_t(matched) + 1, level);
        ++matched;
        index = 0;
    }
}

} // namespace

Extract::Extract(const std::vector<qint64> &path, bool encapsulated, const QByteArray &pemLabel,
                 Output &out)
    : m_path(path), m_encapsulated(encapsulated), m_pemLabel(pemLabel), m_out(out)
{
}

bool Extract::search(Asn1BerReader &reader, Source &source, qint64 base)
{
    if (m_result >= 0)
        return false;
    Search search{m_path, m_encapsulated, m_pemLabel, m_out, &m_message, base, m_topLevel};
    const ReadAt readAt = [&source, base](qint64 offset, char *to, qint64 maxSize) {
        return source.readAt(base + offset, to, maxSize);
    };
    switch (find(search, reader, readAt, 0, 0)) {
    case Found::Written:
        m_result = 0;
        return false;
    case Found::Failed:
        m_result = 1;
        return false;
    case Found::Missing:
        m_result = 1;
        m_message = QStringLiteral("no element %1 in the input").arg(Path::text(m_path));
        return false;
    case Found::Unfinished:
        m_topLevel = search.topLevel;
        break;
    }
    return true;
}

void Extract::writeOctets(Output &out, const ReadAt &readAt, qint64 begin, qint64 end,
                          const QByteArray &pemLabel)
{
    writeRange(out, readAt, begin, end, pemLabel);
}

qint64 Extract::finish(QString *message) const
{
    if (m_result == 0)
        return 0;
    *message = m_result < 0 ? QStringLiteral("no element %1 in the input").arg(Path::text(m_path))
                            : m_message;
    return 1;
}
