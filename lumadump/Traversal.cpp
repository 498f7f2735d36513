// SPDX-License-Identifier: MIT
#include "Traversal.h"

#include "Damage.h"
#include "Malformed.h"
#include "UniversalTags.h"
#include "JsonWriter.h"
#include "ListingWriter.h"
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

// The header fields of the reader's current token; the kind of a primitive element only.
Q_ALWAYS_INLINE Element elementOf(const Asn1BerReader &reader, qint64 base, int depthBase)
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
    if (!e.constructed && Q_LIKELY(!e.wrappedTag))
        e.kind = Values::kindOf(e.tagClass, false, e.tag);
    return e;
}

// The fault of a sound element: none. One object for all, so that handing it over costs
// nothing.
const QByteArray noFault;

// What X.690 clause 8 forbids in the contents of a universal element.
Malformed::Violation contentsFault(const Element &e, const char *data, qsizetype size)
{
    if (e.tagClass != 0 || e.wrappedTag)
        return Malformed::Violation();
    return Malformed::ofContents(e.tag, data, size, e.length);
}

} // namespace

Traversal::Traversal(Writer &writer, Output &out, const Options &options)
    : m_writer(writer)
    , m_out(out)
    , m_options(options)
    , m_paths(writer.wantsPaths())
    , m_buffers(size_t(MaxEncapsulationLevels + 1))
    , m_readers(size_t(MaxEncapsulationLevels + 1))
{
}

Traversal::~Traversal() = default;

qint64 Traversal::run(Asn1BerReader &reader, const std::function<bool()> &tick, qint64 base,
                      bool first)
{
    if (first)
        m_path.reset();
    // The writers of lumadump's own outputs are called directly, the calls for every element
    // bound at compile time; any other through the interface.
    if (auto *listing = dynamic_cast<ListingWriter *>(&m_writer))
        return walk(*listing, reader, base, 0, 0, false, &tick);
    if (auto *json = dynamic_cast<JsonWriter *>(&m_writer))
        return walk(*json, reader, base, 0, 0, false, &tick);
    if (auto *lines = dynamic_cast<JsonLinesWriter *>(&m_writer))
        return walk(*lines, reader, base, 0, 0, false, &tick);
    return walk(m_writer, reader, base, 0, 0, false, &tick);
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
        case Asn1BerReader::StartElement: {
            if (damage.found(reader))
                return false;
            if (reader.tagClass() != 0 || reader.hasWrappedTag())
                break;
            const qint64 length = reader.hasDefiniteLength() ? qint64(reader.length())
                                                             : Malformed::IndefiniteLength;
            qint64 inMemory = 0;
            const char *contents = reader.isConstructed() || length < 0
                ? nullptr
                : reader.takeContents(&inMemory);
            if (Malformed::of(reader.tag(), reader.isConstructed(), length, contents,
                              qsizetype(inMemory)))
                return false;
            break;
        }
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

template<typename W>
qint64 Traversal::walk(W &writer, Asn1BerReader &reader, qint64 base, int depthBase, int level,
                       bool trial, const std::function<bool()> *tick)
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
            if (m_paths) {
                m_path.enter(e.depth);
                e.path = &m_path;
            }
            const bool damaged = damage.atStart(reader);
            // The form that X.690 clause 8 forbids (a constructed INTEGER, a NULL with
            // contents, end-of-contents octets outside an indefinite length ...).
            const Malformed::Violation form = e.tagClass == 0 && Q_LIKELY(!e.wrappedTag)
                ? Malformed::ofForm(e.tag, e.constructed, e.definite ? qint64(e.length)
                                                                      : Malformed::IndefiniteLength)
                : Malformed::Violation();
            if (Q_UNLIKELY(damaged || form)) {
                if (trial)
                    return Failed;
                ++errors;
            }
            if (e.constructed) {
                if (Q_LIKELY(!damaged && !form))
                    writer.constructed(e, noFault);
                else if (damaged)
                    writer.constructed(e, Damage::text(reader));
                else
                    writer.constructed(e, Malformed::describe(form));
                break;
            }
            if (Q_UNLIKELY(damaged || form)) {
                // Its contents are passed over; if the input ends inside them, the reader's
                // Error for the element follows.
                writer.failed(e, damaged ? Damage::text(reader) : Malformed::describe(form));
                reportedAt = e.offset;
                break;
            }
            if (Q_UNLIKELY(primitive(writer, reader, e, level, trial))) {
                if (trial)
                    return Failed;
                ++errors;
                // A cut is followed by the reader's Error for the element; a malformed
                // value by nothing, and the mark stays behind it unused.
                reportedAt = e.offset;
            }
            break;
        }
        case Asn1BerReader::EndElement: {
            Element e = elementOf(reader, base, depthBase);
            if (m_paths) {
                m_path.leave(e.depth);
                e.path = &m_path;
            }
            // In a trial no failure came before: every element cut short is found.
            if (Q_UNLIKELY(damage.atEnd(reader))) {
                if (trial)
                    return Failed;
                ++errors;
                writer.failedAtEnd(e, base + reader.position(), Damage::text(reader));
                break;
            }
            writer.end(e);
            break;
        }
        case Asn1BerReader::Error: {
            const bool ownCause = damage.atError(reader);
            if (base + reader.offset() == reportedAt) {
                reportedAt = -1;
                break;
            }
            if (trial)
                return Failed;
            if (!ownCause)
                break; // the end of the input, reported already
            ++errors;
            Element e = elementOf(reader, base, depthBase);
            const QString text = reader.errorString();
            if (text.endsWith(QLatin1String("LENGTH")))
                e.header = Element::Identifier;
            else if (!text.endsWith(QLatin1String("VALUE")))
                e.header = Element::Nothing;
            if (m_paths) {
                m_path.enter(e.depth);
                e.path = &m_path;
            }
            writer.failed(e, Damage::errorText(reader));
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
// does not allow), which the writer has been told. This and streamed() are forced inline
// into walk(), their one caller: the calls saved and restored half a dozen registers per
// element.
template<typename W>
Q_ALWAYS_INLINE bool Traversal::primitive(W &writer, Asn1BerReader &reader, Element &e,
                                          int level, bool trial)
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
        // A REAL has no text of its own here, but rules for its contents (X.690 8.5).
        whole = e.tag == UniversalTag::Real && e.tagClass == 0 && !e.wrappedTag
            && length <= MaxValueSize;
        break;
    }
    if (!whole)
        return streamed(writer, reader, e);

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
            writer.failed(e, Damage::cutShort(size, e.length));
        return true;
    }
    if (const Malformed::Violation fault = contentsFault(e, data, size)) {
        if (!trial)
            writer.failed(e, Malformed::describe(fault));
        return true;
    }
    if (encapsulates && (kind == Kind::OctetString || data[0] == 0)
        && encapsulated(writer, e, data, size, level))
        return false;
    writer.value(e, data, size);
    return false;
}

// A value shown as its contents are read; the contents not shown are skipped.
template<typename W>
Q_ALWAYS_INLINE bool Traversal::streamed(W &writer, Asn1BerReader &reader, const Element &e)
{
    qint64 length = e.length;
    // A BIT STRING's unused bits come first, shown apart from the bits.
    int unusedBits = -1;
    bool failed = false;
    if (e.kind == Kind::BitString && length > 0) {
        char unused = 0;
        failed = readFully(reader, &unused, 1) != 1;
        if (!failed) {
            if (const Malformed::Violation fault = contentsFault(e, &unused, 1)) {
                writer.failed(e, Malformed::describe(fault));
                return true;
            }
        }
        unusedBits = quint8(unused);
        --length;
    }
    const bool text = Values::isString(e.kind);
    const qint64 limit =
        m_options.full ? length : qMin<qint64>(length, text ? TextOctets : HexOctets);
    Writer::Chunks chunks(reader, length, failed ? 0 : limit, failed ? -1 : unusedBits);
    writer.streamed(e, chunks);
    // What was not shown is passed over; only then is it known whether the contents are all
    // there.
    failed = failed || chunks.failed();
    if (!failed && chunks.done() < length)
        failed = !reader.skipContents();
    if (!failed) {
        writer.streamedEnd(e, noFault);
        return false;
    }
    const qint64 present = reader.position() - reader.offset() - reader.headerSize();
    writer.streamedEnd(e, Damage::cutShort(present, e.length));
    return true;
}

// Writes the element with its encapsulated elements if data holds complete BER elements
// without a fault; false (nothing written) otherwise. The usual case is one pass on trial:
// the output is held and taken back at the first fault. A trial that holds too much is
// given up, and the outermost one checks the contents first and writes them in a second
// pass.
template<typename W>
bool Traversal::encapsulated(W &writer, const Element &e, const char *data, qsizetype size,
                             int level)
{
    const qsizetype skip = e.kind == Kind::BitString ? 1 : 0;
    const QByteArray inner = QByteArray::fromRawData(data + skip, int(size - skip));
    const qint64 base = e.offset + e.headerSize + skip;
    const Path::Mark where = m_path.mark();
    auto write = [&](bool trial) {
        writer.encapsulating(e, data, size);
        // One reader per level, started again over each value: inner shares the raw data.
        std::unique_ptr<Asn1BerReader> &reader = m_readers[size_t(level)];
        if (!reader)
            reader.reset(new Asn1BerReader(inner));
        else
            reader->setData(inner);
        if (walk(writer, *reader, base, e.depth + 1, level + 1, trial, nullptr) == Failed)
            return false;
        writer.end(e);
        return true;
    };

    const qsizetype mark = m_out.hold();
    const int state = writer.state();
    ++m_trials;
    const bool written = write(true);
    --m_trials;
    if (!written)
        m_out.rollBack(mark);
    m_out.release();
    m_path.restore(where);
    if (written)
        return true;
    writer.restore(state);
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
