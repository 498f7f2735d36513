// SPDX-License-Identifier: MIT
#include "Asn1BerReader.h"

#include "Asn1BerFormat_p.h"
#include "Asn1BerInput_p.h"

#include <QIODevice>

#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {

using Asn1BerFormat::ErrorLength;
using Asn1BerFormat::ErrorNoEndOfContents;
using Asn1BerFormat::ErrorTag;
using Asn1BerFormat::ErrorValue;

constexpr qint64 NoLimit = std::numeric_limits<qint64>::max();
// Records of a run of tokens decoded ahead: few for a small input (a reader per nested
// value stays small), up to enough that a run costs little per token.
constexpr std::size_t MinRun = 16;
constexpr std::size_t MaxRun = 256;

// Reads header octets straight from the input's window: no call per octet. Runs dry at the
// end of the window, after which the header is read again through the input itself.
struct WindowSource
{
    const char *p;
    const char *end;
    bool getChar(char *c)
    {
        if (p == end)
            return false;
        *c = *p++;
        return true;
    }
};

} // namespace

class Asn1BerReaderPrivate
{
public:
    using Current = Asn1BerReader::Current;
    using Token = Asn1BerReader::Token;

    // An open constructed element: what its EndElement reports, and what its children are
    // checked against. Offsets, as in Current, count from m_base.
    struct Level
    {
        Current element;
        qint64 bound; // a child starts only at offsets up to this one
        qint64 limit; // end of the nearest definite-length element, or NoLimit
    };

    explicit Asn1BerReaderPrivate(QIODevice *device)
        : m_input(device, Asn1BerInput::Mode::Stream)
        , m_base(m_input.pos())
    {
    }
    explicit Asn1BerReaderPrivate(const QByteArray &data)
        : m_input(data)
        , m_base(0)
    {
    }

    // Starts again over another input, keeping the stack's memory.
    template<typename... Source>
    void restart(const Source &...source)
    {
        m_input.~Asn1BerInput();
        new (&m_input) Asn1BerInput(source...);
        m_base = m_input.pos();
        m_single = Current();
        m_contentsOf = &m_single;
        m_contentsRemaining = 0;
        m_contentsFailed = false;
        m_error = nullptr;
        m_depth = 0;
    }

    Token readElement(Current &c);
    Q_NEVER_INLINE Token readElementSlow(Current &c);
    Token startElement(Current &c, const Asn1BerFormat::Header &h, qint64 start,
                       qint64 headerSize);
    Token endLevel(Current &c, qint64 position, bool endOfContents = false);
    static void closeLevel(const Level &level, Current &c, qint64 offset, qint64 outerLimit,
                           bool endOfContents);
    Token fail(Current &c, const char *text);
    void skipToLimit();
    Level &openLevel(bool definite, qint64 end);
    static void setBounds(Level &level, bool definite, qint64 end, qint64 outerBound,
                          qint64 outerLimit);
    void growLevels() { m_levels.resize(qMax<std::size_t>(32, m_levels.size() * 2)); }
    void push(const Current &c);
    static quint8 headerFlags(const Asn1BerFormat::Header &h);
    // The reader's flags for Header::forms: the same bits, two places up.
    static constexpr quint8 formFlags(quint8 forms)
    {
        using Header = Asn1BerFormat::Header;
        static_assert(Header::LongTagForm << 2 == Asn1BerReader::LongTagForm
                          && Header::LongLengthForm << 2 == Asn1BerReader::LongLengthForm
                          && Header::TagWrapped << 2 == Asn1BerReader::WrappedTag
                          && Header::LengthWrapped << 2 == Asn1BerReader::WrappedLength,
                      "Asn1BerReader's flags follow Asn1BerFormat::Header::Form");
        return quint8(forms << 2);
    }
    static void store(Current &c, int depth, qint64 offset, quint32 tag, quint32 length,
                      qint64 headerSize, quint8 tagClass, quint8 flags);
    std::size_t decodeAhead();

    // A token decoded ahead (not m_single): its contents lie whole in the window, and the
    // input stands after the last token of the run.
    bool isAhead(const Current *at) const { return at != &m_single; }
    // The contents octets of at not yet read, counted from its full length on first use.
    qint64 &remainingOf(const Current *at)
    {
        if (m_contentsOf != at) {
            m_contentsOf = at;
            m_contentsRemaining = at->token == Asn1BerReader::StartElement
                    && !(at->flags & Asn1BerReader::Constructed)
                ? qint64(at->length)
                : 0;
        }
        return m_contentsRemaining;
    }
    // Where the contents of at not yet read begin, in the window.
    const char *contentsOf(const Current *at)
    {
        const qint64 remaining = remainingOf(at);
        const qint64 from = m_base + Asn1BerReader::definiteEnd(*at) - remaining;
        return m_input.cursor() - (m_input.windowedPos() - from);
    }
    // position() at a token decoded ahead.
    qint64 positionOf(const Current *at)
    {
        if (at->token != Asn1BerReader::StartElement)
            return at->after;
        if (at->flags & Asn1BerReader::Constructed)
            return at->offset + at->headerSize;
        return Asn1BerReader::definiteEnd(*at) - remainingOf(at);
    }

    qint64 bound() const { return m_depth ? m_levels[m_depth - 1].bound : NoLimit; }
    qint64 limit() const { return m_depth ? m_levels[m_depth - 1].limit : NoLimit; }
    bool inIndefinite() const
    {
        return m_depth && !(m_levels[m_depth - 1].element.flags & Asn1BerReader::Definite);
    }

    Asn1BerInput m_input;
    qint64 m_base; // the device's position at the start: offsets count from there
    Asn1BerReader::Recovery m_recovery = Asn1BerReader::Recovery::LikeParser;
    // The record of a token read on its own (the first, and any that is not plain).
    Current m_single;
    // Tokens decoded ahead. The run grows from MinRun records while runs come back full.
    std::unique_ptr<Current[]> m_run;
    std::size_t m_runCapacity = 0;
    bool m_runFilled = false; // the last run filled every record
    // The contents state: what remains of the contents of m_contentsOf's element.
    const Current *m_contentsOf = &m_single;
    qint64 m_contentsRemaining = 0;
    bool m_contentsFailed = false; // the input ended inside the current contents
    const char *m_error = nullptr;
    // The open constructed elements, outermost first: the first m_depth of m_levels, which
    // only grows, so that opening a level is a plain store.
    std::vector<Level> m_levels;
    std::size_t m_depth = 0;
};

// An Error token for the element in c: it failed, and with it the innermost level, which the
// next token ends (as Asn1BerParser ends the level a failure happens in).
Asn1BerReader::Token Asn1BerReaderPrivate::fail(Current &c, const char *text)
{
    m_error = text;
    m_contentsRemaining = 0;
    c.token = Asn1BerReader::Error;
    return Token(c.token);
}

// Passes over the input to the end of the innermost definite-length element, or to the end
// of the input outside any.
void Asn1BerReaderPrivate::skipToLimit()
{
    const qint64 end = limit();
    const qint64 at = m_input.pos() - m_base;
    m_input.skip(end == NoLimit ? std::numeric_limits<qint64>::max() : qMax<qint64>(end - at, 0));
}

// The bounds of a level whose contents end at the offset end (unused for an indefinite
// length), inside a level with outerBound and outerLimit: definite contents end after their
// last octet, indefinite ones inherit the bounds.
inline void Asn1BerReaderPrivate::setBounds(Level &level, bool definite, qint64 end,
                                            qint64 outerBound, qint64 outerLimit)
{
    level.bound = definite ? end - 1 : outerBound;
    level.limit = definite ? end : outerLimit;
}

// Opens the level of a constructed element whose contents end at the offset end (unused for
// an indefinite length), and returns it for the element's record.
inline Asn1BerReaderPrivate::Level &Asn1BerReaderPrivate::openLevel(bool definite, qint64 end)
{
    if (Q_UNLIKELY(m_depth == m_levels.size()))
        growLevels();
    Level &level = m_levels[m_depth];
    setBounds(level, definite, end, bound(), limit());
    ++m_depth;
    return level;
}

inline void Asn1BerReaderPrivate::push(const Current &c)
{
    openLevel(c.flags & Asn1BerReader::Definite, Asn1BerReader::definiteEnd(c)).element = c;
}

// Fills c with the EndElement of level, whose contents ended at offset, after end-of-contents
// octets or not; outerLimit is the limit of the level around it.
Q_ALWAYS_INLINE void Asn1BerReaderPrivate::closeLevel(const Level &level, Current &c,
                                                     qint64 offset, qint64 outerLimit,
                                                     bool endOfContents)
{
    c = level.element;
    c.after = offset;
    if (c.flags & Asn1BerReader::Definite) {
        if (offset < Asn1BerReader::definiteEnd(c))
            c.flags |= Asn1BerReader::Truncated;
    } else {
        if (offset > outerLimit)
            c.flags |= Asn1BerReader::ExceedsParent;
        if (!endOfContents)
            c.flags |= Asn1BerReader::Truncated;
    }
    c.token = Asn1BerReader::EndElement;
}

// The EndElement of the innermost level, whose contents ended at position (the input's), after
// end-of-contents octets or not, or EndOfInput at the top level.
Asn1BerReader::Token Asn1BerReaderPrivate::endLevel(Current &c, qint64 position,
                                                    bool endOfContents)
{
    m_error = nullptr;
    if (!m_depth) {
        c = Current();
        c.token = Asn1BerReader::EndOfInput;
        return Token(c.token);
    }
    --m_depth;
    closeLevel(m_levels[m_depth], c, position - m_base, limit(), endOfContents);
    return Token(c.token);
}

// The flags a header alone sets.
inline quint8 Asn1BerReaderPrivate::headerFlags(const Asn1BerFormat::Header &h)
{
    return (h.constructed ? Asn1BerReader::Constructed : 0)
        | (h.definite ? Asn1BerReader::Definite : 0) | formFlags(h.forms);
}

// Fills c for the element of a StartElement (or of the Error a missing value turns it into)
// in whole 64-bit words. Records are read soon after they are written (a level's copy when
// its element is empty, a token read on its own right after readNext() returns), and
// compilers load neighbouring fields together (tag and length, say): a load that spans two
// narrower stores still in flight waits for both to retire, which slows a dumper's walk over
// its elements markedly (bench/README.md).
Q_ALWAYS_INLINE void Asn1BerReaderPrivate::store(Current &c, int depth, qint64 offset,
                                                quint32 tag, quint32 length,
                                                qint64 headerSize, quint8 tagClass,
                                                quint8 flags)
{
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    static_assert(sizeof(Current) == 40 && offsetof(Current, tag) == 8
                      && offsetof(Current, length) == 12 && offsetof(Current, depth) == 16
                      && offsetof(Current, token) == 20 && offsetof(Current, tagClass) == 21
                      && offsetof(Current, flags) == 22 && offsetof(Current, headerSize) == 24,
                  "the words below follow the layout of Asn1BerReader::Current");
    // One store per word, each from a register: a copy of the words through the stack
    // would stall on the same kind of load.
    const auto put = [&c](std::size_t at, quint64 word) {
        std::memcpy(reinterpret_cast<char *>(&c) + at, &word, sizeof word);
    };
    put(0, quint64(offset));
    put(8, quint64(tag) | quint64(length) << 32);
    put(16, quint64(quint32(depth)) | quint64(Asn1BerReader::StartElement) << 32
            | quint64(tagClass) << 40 | quint64(flags) << 48);
    put(24, quint64(headerSize));
#else
    c.offset = offset;
    c.tag = tag;
    c.length = length;
    c.depth = depth;
    c.token = Asn1BerReader::StartElement;
    c.tagClass = tagClass;
    c.flags = flags;
    c.headerSize = headerSize;
#endif
}

// The next element, read in the window when its header lies whole there in a form that
// cannot fail; everything else takes readElementSlow(), which handles every case. The
// element is built in locals and stored once: a store of one octet into the record could
// alias anything, and make the compiler load every field again after it.
Q_ALWAYS_INLINE Asn1BerReader::Token Asn1BerReaderPrivate::readElement(Current &c)
{
    const qint64 start = m_input.windowedPos();
    if (start - m_base > bound())
        return endLevel(c, m_input.pos());
    const char *const cursor = m_input.cursor();
    Asn1BerFormat::Header h;
    WindowSource window { cursor, m_input.windowEnd() };
    if (Q_UNLIKELY(cursor == window.end
                   || Asn1BerFormat::readHeaderInline(window, h)
                       != Asn1BerFormat::HeaderRead::Complete))
        return readElementSlow(c);
    const qint64 headerSize = window.p - cursor;
    m_input.advance(headerSize);
    if (inIndefinite() && Asn1BerFormat::isEndOfContents(h))
        return endLevel(c, m_input.pos(), true);
    return startElement(c, h, start, headerSize);
}

// An element whose header was read whole at start: its StartElement, or the Error of a
// primitive element whose contents cannot be there.
Q_ALWAYS_INLINE Asn1BerReader::Token Asn1BerReaderPrivate::startElement(
    Current &c, const Asn1BerFormat::Header &h, qint64 start, qint64 headerSize)
{
    const qint64 contentsStart = start + headerSize;
    const qint64 end = contentsStart + qint64(h.length);
    const quint8 flags = headerFlags(h)
        | (h.definite && end - m_base > limit() ? Asn1BerReader::ExceedsParent : 0);
    store(c, int(m_depth), start - m_base, h.tag, h.length, headerSize, h.tagClass, flags);
    // As Asn1BerParser: contents beyond what a random-access input holds fail at once, and
    // are not taken; a sequential input tells only by ending inside them (the end it has is
    // not known before). Contained recovery takes them as a sequential input does.
    if (!h.constructed) {
        if (!h.definite) {
            if (m_recovery == Asn1BerReader::Recovery::Contained)
                skipToLimit();
            return fail(c, ErrorValue);
        }
        if (m_input.windowedEnd() - contentsStart < qint64(h.length)
            && m_recovery == Asn1BerReader::Recovery::LikeParser)
            return fail(c, ErrorValue);
    }
    m_contentsRemaining = h.constructed ? 0 : h.length;
    return Asn1BerReader::StartElement;
}

// Decodes the tokens that follow into a run of records, as long as each is plain: its
// header whole in the window, a primitive element's contents too (the window's end, which
// may be the input's, is left to readElement()). Each token is left as readNext() would
// leave it: a constructed element opens its level, a primitive one's contents are passed.
// Returns the number of records; 0 when the next token needs readElement().
std::size_t Asn1BerReaderPrivate::decodeAhead()
{
    if (!m_run || (m_runFilled && m_runCapacity < MaxRun)) {
        m_runCapacity = m_run ? m_runCapacity * 2 : MinRun;
        m_run.reset(new Current[m_runCapacity]);
    }
    // The loop keeps its state in locals: store() writes the records with memcpy, which may
    // alias any member, so a member would be loaded again after each record (the same loop
    // over bound(), limit() and openLevel() measured slower: bench/README.md).
    Current *const first = m_run.get();
    Current *const last = first + m_runCapacity;
    Current *r = first;
    std::size_t depth = m_depth;
    Level *levels = m_levels.data();
    const char *const from = m_input.cursor();
    const char *const windowEnd = m_input.windowEnd();
    const qint64 fromOffset = m_input.windowedPos() - m_base;
    const char *p = from;
    // The innermost level's bound() and limit().
    qint64 levelBound = depth ? levels[depth - 1].bound : NoLimit;
    qint64 levelLimit = depth ? levels[depth - 1].limit : NoLimit;
    while (r != last) {
        const qint64 start = fromOffset + (p - from);
        qint64 closedAt = start; // where the innermost level ends, if it does
        if (start <= levelBound) {
            Asn1BerFormat::Header h;
            WindowSource window { p, windowEnd };
            if (Asn1BerFormat::readHeaderInline(window, h) != Asn1BerFormat::HeaderRead::Complete) {
                // The end of an input whose end is known, at the top level: EndOfInput, as
                // readElement() would give it. (A small input, a value decoded as elements,
                // then needs no call past its last token.)
                if (p == windowEnd && !depth && start + m_base == m_input.windowedEnd()) {
                    *r = Current();
                    r->token = Asn1BerReader::EndOfInput;
                    r->after = start;
                    ++r;
                }
                break;
            }
            const qint64 headerSize = window.p - p;
            if (Asn1BerFormat::isEndOfContents(h) && depth
                && !(levels[depth - 1].element.flags & Asn1BerReader::Definite)) {
                p = window.p;
                closedAt = start + headerSize;
            } else {
                if (!h.constructed && (!h.definite || qint64(h.length) > windowEnd - window.p))
                    break;
                const qint64 end = start + headerSize + qint64(h.length);
                const quint8 flags = headerFlags(h)
                    | (h.definite && end > levelLimit ? Asn1BerReader::ExceedsParent : 0);
                store(*r++, int(depth), start, h.tag, h.length, headerSize, h.tagClass, flags);
                if (!h.constructed) {
                    p = window.p + h.length;
                    continue;
                }
                p = window.p;
                if (Q_UNLIKELY(depth == m_levels.size())) {
                    growLevels();
                    levels = m_levels.data();
                }
                // The level gets its own copy from the same registers: reading the record
                // back at once would wait for the stores above.
                Level &level = levels[depth];
                setBounds(level, h.definite, end, levelBound, levelLimit);
                levelBound = level.bound;
                levelLimit = level.limit;
                store(level.element, int(depth), start, h.tag, h.length, headerSize,
                      h.tagClass, flags);
                ++depth;
                continue;
            }
        }
        // The innermost level ended at closedAt: its EndElement.
        --depth;
        levelBound = depth ? levels[depth - 1].bound : NoLimit;
        levelLimit = depth ? levels[depth - 1].limit : NoLimit;
        closeLevel(levels[depth], *r++, closedAt, levelLimit, closedAt != start);
    }
    m_depth = depth;
    m_input.advance(p - from);
    m_contentsOf = nullptr;
    m_runFilled = r == last;
    return std::size_t(r - first);
}

// Every other case: a header not whole in the window, the end of the input, a header cut
// short.
Asn1BerReader::Token Asn1BerReaderPrivate::readElementSlow(Current &c)
{
    const qint64 start = m_input.pos();
    const bool indefinite = inIndefinite();
    if (m_input.atEnd()) {
        if (!indefinite)
            return endLevel(c, m_input.pos());
        c = Current();
        c.offset = start - m_base;
        c.depth = int(m_depth);
        return fail(c, ErrorNoEndOfContents);
    }

    Asn1BerFormat::Header h;
    const Asn1BerFormat::HeaderRead read = Asn1BerFormat::readHeader(m_input, h);
    const qint64 headerSize = m_input.pos() - start;
    if (read == Asn1BerFormat::HeaderRead::Complete) {
        if (indefinite && Asn1BerFormat::isEndOfContents(h))
            return endLevel(c, m_input.pos(), true);
        return startElement(c, h, start, headerSize);
    }

    // The fields read before the input ran out.
    c = Current();
    c.offset = start - m_base;
    c.depth = int(m_depth);
    c.headerSize = headerSize;
    if (read == Asn1BerFormat::HeaderRead::NoIdentifier)
        return fail(c, ErrorTag);
    c.tagClass = h.tagClass;
    c.flags = h.constructed ? Asn1BerReader::Constructed : 0;
    if (read == Asn1BerFormat::HeaderRead::PartialIdentifier)
        return fail(c, ErrorTag);
    c.tag = h.tag;
    c.flags |= formFlags(h.forms & (Asn1BerFormat::Header::LongTagForm
                                    | Asn1BerFormat::Header::TagWrapped));
    return fail(c, ErrorLength);
}

Asn1BerReader::Asn1BerReader(QIODevice *device)
    : d(new Asn1BerReaderPrivate(device))
    , m_at(&d->m_single)
    , m_last(m_at)
{
    Q_ASSERT(device && device->isReadable());
}

Asn1BerReader::Asn1BerReader(const QByteArray &data)
    : d(new Asn1BerReaderPrivate(data))
    , m_at(&d->m_single)
    , m_last(m_at)
{
}

void Asn1BerReader::setDevice(QIODevice *device)
{
    Q_ASSERT(device && device->isReadable());
    d->restart(device, Asn1BerInput::Mode::Stream);
    m_at = m_last = &d->m_single;
}

void Asn1BerReader::setData(const QByteArray &data)
{
    d->restart(data);
    m_at = m_last = &d->m_single;
}

void Asn1BerReader::setRecovery(Recovery recovery)
{
    d->m_recovery = recovery;
}

Asn1BerReader::Recovery Asn1BerReader::recovery() const
{
    return d->m_recovery;
}

Asn1BerReader::~Asn1BerReader()
{
    delete d;
}

// Past the last token decoded ahead, or at a token read on its own.
Asn1BerReader::Token Asn1BerReader::readNextSlow()
{
    Asn1BerReaderPrivate &p = *d;
    Current &c = p.m_single;
    if (m_at->token == EndOfInput)
        return EndOfInput;
    if (m_at == &c) {
        switch (c.token) {
        case StartElement:
            // Leave the element: a constructed one becomes the innermost level, the rest of
            // a primitive one's contents is passed over.
            if (c.flags & Constructed) {
                p.push(c);
            } else if (p.m_contentsRemaining > 0 || p.m_contentsFailed) {
                if (!p.m_contentsFailed) {
                    if (p.m_contentsRemaining <= p.m_input.windowEnd() - p.m_input.cursor())
                        p.m_input.advance(p.m_contentsRemaining);
                    else if (p.m_input.skip(p.m_contentsRemaining) < p.m_contentsRemaining)
                        p.m_contentsFailed = true;
                    p.m_contentsRemaining = 0;
                }
                if (p.m_contentsFailed) {
                    // The input ended (or failed) inside the contents just reported: the
                    // element fails after all, as Asn1BerParser's does.
                    p.m_contentsFailed = false;
                    return p.fail(c, ErrorValue);
                }
            }
            break;
        case Error:
            return p.endLevel(c, p.m_input.pos());
        case EndOfInput:
            return Token(c.token);
        default:
            break;
        }
    }
    // A token decoded ahead was left when it was decoded.
    if (const std::size_t count = p.decodeAhead()) {
        m_at = p.m_run.get();
        m_last = m_at + count - 1;
        return Token(m_at->token);
    }
    m_at = m_last = &c;
    p.m_contentsOf = &c;
    p.m_contentsRemaining = 0;
    p.m_error = nullptr;
    return p.readElement(c);
}

qint64 Asn1BerReader::contentsRemaining() const
{
    if (m_at->token != StartElement)
        return 0;
    return d->isAhead(m_at) ? d->remainingOf(m_at) : d->m_contentsRemaining;
}

qint64 Asn1BerReader::readContents(char *to, qint64 maxSize)
{
    if (m_at->token != StartElement)
        return 0;
    if (d->isAhead(m_at)) {
        qint64 &remaining = d->remainingOf(m_at);
        const qint64 n = qMax<qint64>(qMin(maxSize, remaining), 0);
        if (n)
            std::memcpy(to, d->contentsOf(m_at), std::size_t(n));
        remaining -= n;
        return n;
    }
    if (d->m_contentsFailed)
        return -1;
    const qint64 wanted = qMin(maxSize, d->m_contentsRemaining);
    if (wanted <= 0)
        return 0;
    const qint64 got = d->m_input.read(to, wanted);
    d->m_contentsRemaining -= qMax<qint64>(got, 0);
    if (got < wanted) {
        d->m_contentsFailed = true;
        return got > 0 ? got : -1;
    }
    return got;
}

const char *Asn1BerReader::takeContents(qint64 *size)
{
    *size = 0;
    if (m_at->token != StartElement || (m_at->flags & Constructed))
        return nullptr;
    if (d->isAhead(m_at)) {
        const char *const at = d->contentsOf(m_at);
        qint64 &remaining = d->remainingOf(m_at);
        *size = remaining;
        remaining = 0;
        return at;
    }
    if (d->m_contentsFailed)
        return nullptr;
    const qint64 n = d->m_contentsRemaining;
    const char *const at = d->m_input.cursor();
    if (n > d->m_input.windowEnd() - at)
        return nullptr;
    d->m_input.advance(n);
    d->m_contentsRemaining = 0;
    *size = n;
    return at;
}

QByteArray Asn1BerReader::readContents(qint64 maxSize)
{
    qint64 wanted = contentsRemaining();
    if (maxSize >= 0)
        wanted = qMin(wanted, maxSize);
    // A QByteArray holds less than 2 GiB on Qt 5; larger contents are read in chunks.
    wanted = qMin<qint64>(wanted, std::numeric_limits<int>::max() - 32);
    QByteArray out;
    if (wanted <= 0)
        return out;
    // What a sequential input holds is known only once it ends: there the length is a claim,
    // and the array grows with the octets that come instead of being sized by it.
    const bool known = d->isAhead(m_at)
        || d->m_input.windowedEnd() != std::numeric_limits<qint64>::max();
    // Contained recovery hands out contents that run past a known end too: not beyond it.
    if (known && !d->isAhead(m_at))
        wanted = qMin(wanted, qMax<qint64>(d->m_input.windowedEnd() - d->m_input.pos(), 0));
    qint64 step = known ? wanted : qMin<qint64>(wanted, 64 * 1024);
    while (out.size() < wanted) {
        const qint64 have = out.size();
        const qint64 piece = qMin(step, wanted - have);
        out.resize(int(have + piece));
        const qint64 got = readContents(out.data() + have, piece);
        out.resize(int(have + qMax<qint64>(got, 0)));
        if (got < piece)
            break;
        step = qMax(step, have + piece); // doubling: linear in the contents
    }
    return out;
}

bool Asn1BerReader::skipContents()
{
    if (m_at->token != StartElement)
        return true;
    if (d->isAhead(m_at)) {
        d->remainingOf(m_at) = 0;
        return true;
    }
    if (d->m_contentsFailed)
        return false;
    const qint64 wanted = d->m_contentsRemaining;
    const qint64 got = d->m_input.skip(wanted);
    d->m_contentsRemaining = 0;
    if (got < wanted) {
        d->m_contentsFailed = true;
        return false;
    }
    return true;
}

QString Asn1BerReader::errorString() const
{
    return m_at->token == Error && d->m_error ? QString::fromLatin1(d->m_error) : QString();
}

qint64 Asn1BerReader::position() const
{
    return d->isAhead(m_at) ? d->positionOf(m_at) : d->m_input.pos() - d->m_base;
}

bool Asn1BerReader::atEnd()
{
    // Ahead of the current token, the input has octets of later ones.
    if (d->isAhead(m_at) && d->positionOf(m_at) + d->m_base < d->m_input.pos())
        return false;
    // The window may hold the contents takeContents() handed out: it must stay as it is.
    return d->m_input.atEndKeepingWindow();
}
