// SPDX-License-Identifier: MIT
#include "Asn1BerReader.h"

#include "Asn1BerFormat_p.h"
#include "Asn1BerInput_p.h"

#include <QIODevice>

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

using Asn1BerFormat::ErrorLength;
using Asn1BerFormat::ErrorNoEndOfContents;
using Asn1BerFormat::ErrorTag;
using Asn1BerFormat::ErrorValue;

constexpr qint64 NoLimit = std::numeric_limits<qint64>::max();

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
    // checked against. Positions here are the input's, offsets in Current count from m_base.
    struct Level
    {
        Current element;
        qint64 bound; // a child starts only at positions up to this one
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
        m_contentsRemaining = 0;
        m_contentsFailed = false;
        m_error = nullptr;
        m_depth = 0;
    }

    Token readElement(Current &c);
    Q_NEVER_INLINE Token readElementSlow(Current &c);
    Token startElement(Current &c, const Asn1BerFormat::Header &h, qint64 start,
                       qint64 headerSize);
    Token endLevel(Current &c);
    Token fail(Current &c, const char *text);
    void push(const Current &c);
    void store(Current &c, qint64 offset, qint64 endOffset, quint32 tag, quint32 length,
               int headerSize, quint8 tagClass, quint8 flags);

    qint64 bound() const { return m_depth ? m_levels[m_depth - 1].bound : NoLimit; }
    qint64 limit() const { return m_depth ? m_levels[m_depth - 1].limit : NoLimit; }
    bool inIndefinite() const
    {
        return m_depth && !(m_levels[m_depth - 1].element.flags & Asn1BerReader::Definite);
    }

    Asn1BerInput m_input;
    qint64 m_base; // the device's position at the start: offsets count from there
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
    c.endOffset = -1;
    c.token = Asn1BerReader::Error;
    return c.token;
}

inline void Asn1BerReaderPrivate::push(const Current &c)
{
    if (Q_UNLIKELY(m_depth == m_levels.size()))
        m_levels.resize(qMax<std::size_t>(32, m_levels.size() * 2));
    Level &level = m_levels[m_depth];
    // Definite contents end after their last octet; indefinite ones inherit the bound.
    if (c.flags & Asn1BerReader::Definite) {
        const qint64 end = c.endOffset + m_base;
        level.bound = end - 1;
        level.limit = end;
    } else {
        level.bound = bound();
        level.limit = limit();
    }
    level.element = c;
    ++m_depth;
}

Asn1BerReader::Token Asn1BerReaderPrivate::endLevel(Current &c)
{
    m_error = nullptr;
    if (!m_depth) {
        c = Current();
        c.token = Asn1BerReader::EndOfInput;
        return c.token;
    }
    c = m_levels[--m_depth].element;
    const qint64 position = m_input.pos() - m_base;
    if (c.flags & Asn1BerReader::Definite) {
        if (position < c.endOffset)
            c.flags |= Asn1BerReader::Truncated;
    } else {
        c.endOffset = position;
        if (position + m_base > limit())
            c.flags |= Asn1BerReader::ExceedsParent;
    }
    c.token = Asn1BerReader::EndElement;
    return c.token;
}

// Fills c for the element of a StartElement (or of the Error a missing value turns it into)
// in whole 64-bit words. A caller reads the fields right after
// readNext() returns, and compilers load neighbouring fields together (tag and length, say):
// a load that spans two narrower stores still in flight waits for both to retire, which
// cost a dumper's walk over its elements a sixth of its time.
Q_ALWAYS_INLINE void Asn1BerReaderPrivate::store(Current &c, qint64 offset, qint64 endOffset,
                                                quint32 tag, quint32 length, int headerSize,
                                                quint8 tagClass, quint8 flags)
{
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    static_assert(sizeof(Current) == 40 && offsetof(Current, tag) == 16
                      && offsetof(Current, length) == 20 && offsetof(Current, depth) == 24
                      && offsetof(Current, token) == 28 && offsetof(Current, headerSize) == 32
                      && offsetof(Current, tagClass) == 36 && offsetof(Current, flags) == 37,
                  "the words below follow the layout of Asn1BerReader::Current");
    // One store per word, each from a register: a copy of the words through the stack
    // would stall on the same kind of load.
    const auto put = [&c](std::size_t at, quint64 word) {
        std::memcpy(reinterpret_cast<char *>(&c) + at, &word, sizeof word);
    };
    put(0, quint64(offset));
    put(8, quint64(endOffset));
    put(16, quint64(tag) | quint64(length) << 32);
    put(24, quint64(quint32(m_depth)) | quint64(Asn1BerReader::StartElement) << 32);
    put(32, quint64(quint32(headerSize)) | quint64(tagClass) << 32 | quint64(flags) << 40);
#else
    c.offset = offset;
    c.endOffset = endOffset;
    c.tag = tag;
    c.length = length;
    c.depth = int(m_depth);
    c.token = Asn1BerReader::StartElement;
    c.headerSize = headerSize;
    c.tagClass = tagClass;
    c.flags = flags;
#endif
}

// The next element, read in the window when its header lies whole there in a form that
// cannot fail; everything else takes readElementSlow(), which handles every case. The
// element is built in locals and stored once: a store of one octet into the record could
// alias anything, and make the compiler load every field again after it.
Q_ALWAYS_INLINE Asn1BerReader::Token Asn1BerReaderPrivate::readElement(Current &c)
{
    const qint64 start = m_input.windowedPos();
    if (start > bound())
        return endLevel(c);
    const char *const cursor = m_input.cursor();
    Asn1BerFormat::Header h;
    WindowSource window { cursor, m_input.windowEnd() };
    if (Q_UNLIKELY(cursor == window.end
                   || Asn1BerFormat::readHeader(window, h)
                       != Asn1BerFormat::HeaderRead::Complete))
        return readElementSlow(c);
    const qint64 headerSize = window.p - cursor;
    m_input.advance(headerSize);
    if (inIndefinite() && Asn1BerFormat::isEndOfContents(h))
        return endLevel(c);
    return startElement(c, h, start, headerSize);
}

// An element whose header was read whole at start: its StartElement, or the Error of a
// primitive element whose contents cannot be there.
Q_ALWAYS_INLINE Asn1BerReader::Token Asn1BerReaderPrivate::startElement(
    Current &c, const Asn1BerFormat::Header &h, qint64 start, qint64 headerSize)
{
    const qint64 contentsStart = start + headerSize;
    const qint64 end = contentsStart + qint64(h.length);
    quint8 flags = (h.constructed ? Asn1BerReader::Constructed : 0)
        | (h.longTagForm ? Asn1BerReader::LongTagForm : 0)
        | (h.longLengthForm ? Asn1BerReader::LongLengthForm : 0);
    if (h.definite)
        flags |= Asn1BerReader::Definite | (end > limit() ? Asn1BerReader::ExceedsParent : 0);
    store(c, start - m_base, h.definite ? end - m_base : -1, h.tag, h.length,
          int(qMin<qint64>(headerSize, std::numeric_limits<int>::max())), h.tagClass, flags);
    // As Asn1BerParser: contents beyond what a random-access input holds fail at once, and
    // are not taken; a sequential input tells only by ending inside them (the end it has is
    // not known before).
    if (!h.constructed
        && (!h.definite || m_input.windowedEnd() - contentsStart < qint64(h.length)))
        return fail(c, ErrorValue);
    m_contentsRemaining = h.constructed ? 0 : h.length;
    return Asn1BerReader::StartElement;
}

// Every other case: a header not whole in the window, the end of the input, a header cut
// short.
Asn1BerReader::Token Asn1BerReaderPrivate::readElementSlow(Current &c)
{
    const qint64 start = m_input.pos();
    const bool indefinite = inIndefinite();
    if (m_input.atEnd()) {
        if (!indefinite)
            return endLevel(c);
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
            return endLevel(c);
        return startElement(c, h, start, headerSize);
    }

    // The fields read before the input ran out.
    c = Current();
    c.offset = start - m_base;
    c.depth = int(m_depth);
    c.headerSize = int(qMin<qint64>(headerSize, std::numeric_limits<int>::max()));
    if (read == Asn1BerFormat::HeaderRead::NoIdentifier)
        return fail(c, ErrorTag);
    c.tagClass = h.tagClass;
    c.flags = h.constructed ? Asn1BerReader::Constructed : 0;
    if (read == Asn1BerFormat::HeaderRead::PartialIdentifier)
        return fail(c, ErrorTag);
    c.tag = h.tag;
    c.flags |= h.longTagForm ? Asn1BerReader::LongTagForm : 0;
    return fail(c, ErrorLength);
}

Asn1BerReader::Asn1BerReader(QIODevice *device)
    : d(new Asn1BerReaderPrivate(device))
{
    Q_ASSERT(device && device->isReadable());
}

Asn1BerReader::Asn1BerReader(const QByteArray &data)
    : d(new Asn1BerReaderPrivate(data))
{
}

void Asn1BerReader::setDevice(QIODevice *device)
{
    Q_ASSERT(device && device->isReadable());
    d->restart(device, Asn1BerInput::Mode::Stream);
    m_current = Current();
}

void Asn1BerReader::setData(const QByteArray &data)
{
    d->restart(data);
    m_current = Current();
}

Asn1BerReader::~Asn1BerReader()
{
    delete d;
}

Asn1BerReader::Token Asn1BerReader::readNext()
{
    Asn1BerReaderPrivate &p = *d;
    Current &c = m_current;
    switch (c.token) {
    case StartElement:
        // Leave the element: a constructed one becomes the innermost level, the rest of a
        // primitive one's contents is passed over.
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
                // The input ended (or failed) inside the contents just reported: the element
                // fails after all, as Asn1BerParser's does.
                p.m_contentsFailed = false;
                return p.fail(c, ErrorValue);
            }
        }
        break;
    case Error:
        return p.endLevel(c);
    case EndOfInput:
        return c.token;
    default:
        break;
    }
    p.m_error = nullptr;
    return p.readElement(c);
}

qint64 Asn1BerReader::contentsRemaining() const
{
    return m_current.token == StartElement ? d->m_contentsRemaining : 0;
}

qint64 Asn1BerReader::readContents(char *to, qint64 maxSize)
{
    if (m_current.token != StartElement || d->m_contentsFailed)
        return d->m_contentsFailed ? -1 : 0;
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
    if (m_current.token != StartElement || (m_current.flags & Constructed) || d->m_contentsFailed)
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
    const bool known = d->m_input.windowedEnd() != std::numeric_limits<qint64>::max();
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
    if (m_current.token != StartElement || d->m_contentsFailed)
        return !d->m_contentsFailed;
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
    return m_current.token == Error && d->m_error ? QString::fromLatin1(d->m_error) : QString();
}

qint64 Asn1BerReader::position() const
{
    return d->m_input.pos() - d->m_base;
}

bool Asn1BerReader::atEnd()
{
    return d->m_input.atEnd();
}
