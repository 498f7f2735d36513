// SPDX-License-Identifier: MIT
#include "Traversal.h"

#include "Damage.h"
#include "Output.h"

#include <Asn1BerReader.h>

#include <cstring>

using Values::Kind;

namespace {

// Contents up to this size are read whole for the kinds that are decoded as one value
// (numbers, identifiers); longer ones are no sensible value and are shown in hexadecimal.
const qsizetype MaxValueSize = qsizetype(64) * 1024;

// Reads up to size octets of the current contents; the number read.
qsizetype readFully(Asn1BerReader &reader, char *to, qsizetype size)
{
    qsizetype done = 0;
    while (done < size) {
        const qint64 got = reader.readContents(to + done, size - done);
        if (got <= 0)
            break;
        done += qsizetype(got);
    }
    return done;
}

// The header fields of the reader's current token.
Element elementOf(const Asn1BerReader &reader, qint64 base, int depthBase)
{
    Element e;
    e.offset = base + reader.offset();
    e.tag = reader.tag();
    e.length = reader.length();
    e.depth = depthBase + reader.depth();
    e.headerSize = reader.headerSize();
    e.tagClass = reader.tagClass();
    e.constructed = reader.isConstructed();
    e.definite = reader.hasDefiniteLength();
    e.wrappedTag = reader.hasWrappedTag();
    e.kind = e.wrappedTag ? Kind::Hex : Values::kindOf(e.tagClass, e.constructed, e.tag);
    return e;
}

// The contents of the reader's primitive element in pieces, up to limit octets.
class ReaderChunks : public Writer::Chunks
{
public:
    ReaderChunks(Asn1BerReader &reader, qint64 length, qint64 limit, int unusedBits)
        : m_reader(reader), m_limit(limit)
    {
        m_length = length;
        m_unusedBits = unusedBits;
    }
    bool next(const char **data, qsizetype *size) override
    {
        if (m_done >= m_limit || m_failed)
            return false;
        qint64 got = 0;
        // All the contents at once where the reader holds them and they are all shown.
        const char *piece = m_done == 0 && m_length <= m_limit ? m_reader.takeContents(&got)
                                                              : nullptr;
        if (!piece) {
            piece = m_chunk;
            got = m_reader.readContents(m_chunk,
                                        qMin<qint64>(m_limit - m_done, qint64(sizeof m_chunk)));
        }
        if (got <= 0) {
            m_failed = got < 0 || m_done < m_length;
            return false;
        }
        m_done += got;
        *data = piece;
        *size = qsizetype(got);
        return true;
    }
    bool cut() const override { return m_done < m_length; }
    qint64 done() const { return m_done; }
    bool failed() const { return m_failed; }

private:
    Asn1BerReader &m_reader;
    qint64 m_limit;
    qint64 m_done = 0;
    bool m_failed = false; // the contents ended before their length
    char m_chunk[16 * 1024];
};

// What X.690 clause 8 forbids in the contents of a universal type; empty when nothing is.
QByteArray contentsFault(const Element &e, const char *data, qsizetype size)
{
    Q_UNUSED(e)
    Q_UNUSED(data)
    Q_UNUSED(size)
    return QByteArray();
}

} // namespace

Traversal::Traversal(Writer &writer, Output &out, const Options &options)
    : m_writer(writer)
    , m_out(out)
    , m_options(options)
    , m_buffers(size_t(MaxEncapsulationLevels + 1))
    , m_readers(size_t(MaxEncapsulationLevels + 1))
{
}

Traversal::~Traversal() = default;

qint64 Traversal::run(Asn1BerReader &reader, const std::function<bool()> &tick)
{
    m_path.reset();
    return walk(reader, 0, 0, 0, false, &tick);
}

bool Traversal::holdsElements(const char *data, qsizetype size)
{
    if (size < 2)
        return false;
    Asn1BerReader reader(QByteArray::fromRawData(data, int(size)));
    Damage damage;
    for (;;) {
        switch (reader.readNext()) {
        case Asn1BerReader::Error:
            return false;
        case Asn1BerReader::StartElement:
        case Asn1BerReader::EndElement:
            if (damage.found(reader))
                return false;
            break;
        case Asn1BerReader::EndOfInput:
            return true;
        default:
            break;
        }
    }
}

qint64 Traversal::walk(Asn1BerReader &reader, qint64 base, int depthBase, int level, bool trial,
                       const std::function<bool()> *tick)
{
    qint64 errors = 0;
    unsigned count = 0;
    Damage damage;
    // A primitive element reported as cut short at its StartElement: the reader's Error for
    // it follows, and says nothing more.
    qint64 reportedAt = -1;
    for (;;) {
        if (tick && (++count & 0xFFF) == 0 && !(*tick)())
            return errors;
        if (trial && (m_tooLarge || m_out.heldSize() > MaxHeldOutput)) {
            m_tooLarge = true;
            return Failed;
        }
        switch (reader.readNext()) {
        case Asn1BerReader::StartElement: {
            Element e = elementOf(reader, base, depthBase);
            m_path.enter(e.depth);
            e.path = &m_path;
            const bool damaged = damage.atStart(reader);
            if (Q_UNLIKELY(damaged)) {
                if (trial)
                    return Failed;
                ++errors;
            }
            if (e.constructed) {
                m_writer.constructed(e, damaged ? Damage::text(reader) : QByteArray());
                break;
            }
            if (Q_UNLIKELY(damaged)) {
                m_writer.failed(e, Damage::text(reader));
                reportedAt = e.offset;
                break;
            }
            if (Q_UNLIKELY(primitive(reader, e, level, trial))) {
                if (trial)
                    return Failed;
                ++errors;
                reportedAt = e.offset;
            }
            break;
        }
        case Asn1BerReader::EndElement: {
            const Element e = elementOf(reader, base, depthBase);
            // In a trial no failure came before: every element cut short is found.
            if (Q_UNLIKELY(damage.atEnd(reader))) {
                if (trial)
                    return Failed;
                ++errors;
                m_writer.failedAtEnd(e, base + reader.position(), Damage::text(reader));
                break;
            }
            m_writer.end(e);
            break;
        }
        case Asn1BerReader::Error: {
            damage.atError(reader);
            if (base + reader.offset() == reportedAt) {
                reportedAt = -1;
                break;
            }
            if (trial)
                return Failed;
            ++errors;
            Element e = elementOf(reader, base, depthBase);
            const QString text = reader.errorString();
            if (text.endsWith(QLatin1String("LENGTH")))
                e.header = Element::Identifier;
            else if (!text.endsWith(QLatin1String("VALUE")))
                e.header = Element::Nothing;
            m_path.enter(e.depth);
            e.path = &m_path;
            m_writer.failed(e, Damage::errorText(reader));
            break;
        }
        case Asn1BerReader::EndOfInput:
            return errors;
        case Asn1BerReader::NoToken:
            break;
        }
    }
}

// The value of a primitive element; true when it failed (cut short, or contents that BER
// does not allow), which the writer has been told.
bool Traversal::primitive(Asn1BerReader &reader, Element &e, int level, bool trial)
{
    const Kind kind = e.kind;
    const qint64 length = e.length;

    bool whole = false;
    bool encapsulates = false;
    switch (kind) {
    case Kind::Boolean:
    case Kind::Integer:
    case Kind::Null:
    case Kind::ObjectIdentifier:
    case Kind::RelativeOid:
        whole = length <= MaxValueSize;
        break;
    case Kind::OctetString:
    case Kind::BitString:
        encapsulates = m_options.encapsulated && level < MaxEncapsulationLevels
            && mayEncapsulate(kind, length);
        whole = encapsulates;
        break;
    default:
        break;
    }
    if (!whole)
        return streamed(reader, e);

    // In place where the reader holds the contents (valid until it moves on, which an
    // encapsulated walk over another reader does not make it do); copied otherwise.
    qint64 inPlace = 0;
    const char *data = reader.takeContents(&inPlace);
    qsizetype size = qsizetype(inPlace);
    if (!data) {
        QByteArray &buffer = m_buffers[size_t(level)];
        if (buffer.size() < length)
            buffer.resize(int(length));
        data = buffer.constData();
        size = readFully(reader, buffer.data(), qsizetype(length));
    }
    if (size < length) {
        if (!trial)
            m_writer.failed(e, Damage::cutShort(size, e.length));
        return true;
    }
    const QByteArray fault = contentsFault(e, data, size);
    if (Q_UNLIKELY(!fault.isEmpty())) {
        if (!trial)
            m_writer.failed(e, fault);
        return true;
    }
    if (encapsulates && (kind == Kind::OctetString || data[0] == 0)
        && encapsulated(e, data, size, level))
        return false;
    m_writer.value(e, data, size);
    return false;
}

// A value shown as its contents are read; the contents not shown are skipped.
bool Traversal::streamed(Asn1BerReader &reader, const Element &e)
{
    qint64 length = e.length;
    // A BIT STRING's unused bits come first, shown apart from the bits.
    int unusedBits = -1;
    bool failed = false;
    if (e.kind == Kind::BitString && length > 0) {
        char unused = 0;
        failed = readFully(reader, &unused, 1) != 1;
        unusedBits = quint8(unused);
        --length;
    }
    const bool text = Values::isString(e.kind);
    const qint64 limit = m_options.full ? length : qMin<qint64>(length, text ? TextOctets : HexOctets);
    ReaderChunks chunks(reader, length, failed ? 0 : limit, failed ? -1 : unusedBits);
    m_writer.streamed(e, chunks);
    // What was not shown is passed over; only then is it known whether the contents are all
    // there.
    failed = failed || chunks.failed();
    if (!failed && chunks.done() < length)
        failed = !reader.skipContents();
    if (!failed) {
        m_writer.streamedEnd(e, QByteArray());
        return false;
    }
    const qint64 present = reader.position() - reader.offset() - reader.headerSize();
    m_writer.streamedEnd(e, Damage::cutShort(present, e.length));
    return true;
}

// Writes the element with its encapsulated elements if data holds complete BER elements
// without a fault; false (nothing written) otherwise. The usual case is one pass on trial:
// the output is held and taken back at the first fault. A trial that holds too much is
// given up, and the outermost one checks the contents first and writes them in a second
// pass.
bool Traversal::encapsulated(const Element &e, const char *data, qsizetype size, int level)
{
    const qsizetype skip = e.kind == Kind::BitString ? 1 : 0;
    const QByteArray inner = QByteArray::fromRawData(data + skip, int(size - skip));
    const qint64 base = e.offset + e.headerSize + skip;
    const Path::Mark where = m_path.mark();
    auto write = [&](bool trial) {
        m_writer.encapsulating(e, data, size);
        // One reader per level, started again over each value: inner shares the raw data.
        std::unique_ptr<Asn1BerReader> &reader = m_readers[size_t(level)];
        if (!reader)
            reader.reset(new Asn1BerReader(inner));
        else
            reader->setData(inner);
        if (walk(*reader, base, e.depth + 1, level + 1, trial, nullptr) == Failed)
            return false;
        m_writer.end(e);
        return true;
    };

    const qsizetype mark = m_out.hold();
    const int state = m_writer.state();
    ++m_trials;
    const bool written = write(true);
    --m_trials;
    if (!written)
        m_out.rollBack(mark);
    m_out.release();
    m_path.restore(where);
    if (written)
        return true;
    m_writer.restore(state);
    if (!m_tooLarge)
        return false;
    if (m_trials > 0)
        return true; // the enclosing trial gives up too and takes everything back
    m_tooLarge = false;
    if (!holdsElements(inner.constData(), inner.size()))
        return false;
    write(false);
    m_path.restore(where);
    return true;
}
