// SPDX-License-Identifier: MIT
#include "Asn1BerReader.h"

#include "Asn1BerFormat_p.h"
#include "Asn1BerInput_p.h"

#include <QBuffer>

#include <limits>
#include <memory>
#include <vector>

namespace {

const char ErrorTag[] = "Unexpected EOF parsing TAG";
const char ErrorLength[] = "Unexpected EOF parsing LENGTH";
const char ErrorValue[] = "Unexpected EOF parsing VALUE";
const char ErrorNoEndOfContents[] =
    "No end-of-contents octet inside unknown length node, found EOF instead";

constexpr qint64 NoLimit = std::numeric_limits<qint64>::max();

// One element as the reader reports it. Kept small: the levels of the stack are these.
struct Element
{
    qint64 offset = 0;
    qint64 bound = NoLimit; // constructed: a child starts only at positions up to this one
    qint64 limit = NoLimit; // constructed: end of the nearest definite-length element
    quint32 tag = 0;
    quint32 length = 0;
    quint8 headerSize = 0; // identifier and length octets; at most 6 + 128 in any input
    quint8 tagClass = 0;
    bool constructed = false;
    bool definite = false;
    bool longTagForm = false;
    bool longLengthForm = false;
    bool exceedsParent = false;
    bool truncated = false;
};

// Octets of a header as read; the long forms allow any number, so this saturates.
quint8 headerOctets(qint64 from, qint64 to)
{
    return quint8(qMin<qint64>(to - from, 255));
}

} // namespace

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

class Asn1BerReaderPrivate
{
public:
    explicit Asn1BerReaderPrivate(QIODevice *device)
        : m_input(device, Asn1BerInput::Mode::Stream)
        , m_base(m_input.pos())
    {
    }

    Asn1BerReader::Token next();
    Asn1BerReader::Token readElement();
    Asn1BerReader::Token endLevel();
    Asn1BerReader::Token fail(const char *text);
    // Where the next element stands: what its header is checked against.
    struct Level
    {
        qint64 start;
        qint64 bound;
        qint64 limit;
        bool indefinite;
    };
    Q_NEVER_INLINE Asn1BerReader::Token readHeaderSlow(const Level &level);
    Asn1BerReader::Token takeHeader(const Asn1BerFormat::Header &h,
                                    Asn1BerFormat::HeaderRead read, const Level &level);

    std::unique_ptr<QBuffer> m_ownedBuffer; // over the QByteArray given to the constructor
    Asn1BerInput m_input;
    qint64 m_base; // the device's position at the start: offsets count from there

    Asn1BerReader::Token m_token = Asn1BerReader::NoToken;
    Element m_current; // the element of the current token
    qint64 m_endOffset = -1;
    int m_depth = 0;
    qint64 m_contentsRemaining = 0;
    bool m_contentsFailed = false; // the input ended inside the current contents
    const char *m_error = nullptr;
    std::vector<Element> m_levels; // the open constructed elements, outermost first
};

// An Error token: the element of m_current failed, and with it the innermost level, which
// the next token ends (as Asn1BerParser ends the level a failure happens in).
Asn1BerReader::Token Asn1BerReaderPrivate::fail(const char *text)
{
    m_error = text;
    m_endOffset = -1;
    m_token = Asn1BerReader::Error;
    return m_token;
}

Asn1BerReader::Token Asn1BerReaderPrivate::endLevel()
{
    m_error = nullptr;
    if (m_levels.empty()) {
        m_token = Asn1BerReader::EndOfInput;
        m_current = Element();
        m_depth = 0;
        m_endOffset = -1;
        return m_token;
    }
    m_current = m_levels.back();
    m_levels.pop_back();
    m_depth = int(m_levels.size());
    if (m_current.definite) {
        m_endOffset = m_current.offset + m_current.headerSize + qint64(m_current.length);
        m_current.truncated = m_input.pos() < m_endOffset;
    } else {
        m_endOffset = m_input.pos();
        if (!m_levels.empty())
            m_current.exceedsParent = m_endOffset > m_levels.back().limit;
    }
    m_token = Asn1BerReader::EndElement;
    return m_token;
}

Asn1BerReader::Token Asn1BerReaderPrivate::next()
{
    switch (m_token) {
    case Asn1BerReader::StartElement:
        // Leave the current element: a constructed one becomes the innermost level, the
        // rest of a primitive one's contents is passed over.
        if (m_current.constructed) {
            m_levels.push_back(m_current);
        } else if (m_contentsRemaining > 0 && !m_contentsFailed) {
            if (m_contentsRemaining <= m_input.windowEnd() - m_input.cursor())
                m_input.advance(m_contentsRemaining);
            else if (m_input.skip(m_contentsRemaining) < m_contentsRemaining)
                m_contentsFailed = true;
        }
        m_contentsRemaining = 0;
        if (m_contentsFailed) {
            // The input ended (or failed) inside the contents just reported: the element
            // fails after all, as Asn1BerParser's does.
            m_contentsFailed = false;
            return fail(ErrorValue);
        }
        break;
    case Asn1BerReader::Error:
        return endLevel();
    case Asn1BerReader::EndOfInput:
        return m_token;
    default:
        break;
    }
    m_error = nullptr;
    return readElement();
}

Asn1BerReader::Token Asn1BerReaderPrivate::readElement()
{
    const std::size_t depth = m_levels.size();
    const Element *parent = depth ? &m_levels[depth - 1] : nullptr;
    Level level;
    level.start = m_input.windowedPos();
    level.bound = NoLimit;
    level.limit = NoLimit;
    level.indefinite = false;
    if (parent) {
        if (level.start > parent->bound)
            return endLevel();
        level.bound = parent->bound;
        level.limit = parent->limit;
        level.indefinite = !parent->definite;
    }
    m_depth = int(depth);

    // Most headers lie whole in the window. Read there, and build the element in locals
    // stored once at the end: a store of one octet into a member could alias any other
    // member and make the compiler reload them all.
    const char *const cursor = m_input.cursor();
    Asn1BerFormat::Header h;
    WindowSource window { cursor, m_input.windowEnd() };
    if (Q_UNLIKELY(cursor == window.end
                   || Asn1BerFormat::readHeader(window, h)
                       != Asn1BerFormat::HeaderRead::Complete))
        return readHeaderSlow(level);
    const qint64 headerSize = window.p - cursor;
    const qint64 contentsStart = level.start + headerSize;
    if (level.indefinite && Asn1BerFormat::isEndOfContents(h)) {
        m_input.advance(headerSize);
        return endLevel();
    }
    if (!h.constructed
        && (!h.definite || m_input.windowedEnd() - contentsStart < qint64(h.length)))
        return readHeaderSlow(level); // fails; the slow road says how
    m_input.advance(headerSize);

    Element e;
    e.offset = level.start;
    e.headerSize = headerOctets(level.start, contentsStart);
    e.tagClass = h.tagClass;
    e.constructed = h.constructed;
    e.tag = h.tag;
    e.longTagForm = h.longTagForm;
    e.definite = h.definite;
    e.length = h.length;
    e.longLengthForm = h.longLengthForm;
    const qint64 end = contentsStart + qint64(h.length);
    e.exceedsParent = h.definite && end > level.limit;
    if (h.constructed) {
        e.bound = h.definite ? end - 1 : level.bound;
        e.limit = h.definite ? end : level.limit;
    }
    m_current = e;
    m_endOffset = h.definite ? end : -1;
    m_contentsRemaining = h.constructed ? 0 : h.length;
    m_token = Asn1BerReader::StartElement;
    return m_token;
}

// Every case: a header not whole in the window, the end of the input, a failure.
Asn1BerReader::Token Asn1BerReaderPrivate::readHeaderSlow(const Level &level)
{
    if (m_input.atEnd()) {
        if (!level.indefinite)
            return endLevel();
        m_current = Element();
        m_current.offset = level.start;
        return fail(ErrorNoEndOfContents);
    }
    Asn1BerFormat::Header h;
    const Asn1BerFormat::HeaderRead read = Asn1BerFormat::readHeader(m_input, h);
    return takeHeader(h, read, level);
}

Asn1BerReader::Token Asn1BerReaderPrivate::takeHeader(const Asn1BerFormat::Header &h,
                                                             Asn1BerFormat::HeaderRead read,
                                                             const Level &level)
{
    const qint64 contentsStart = m_input.pos();
    if (read == Asn1BerFormat::HeaderRead::Complete && level.indefinite
        && Asn1BerFormat::isEndOfContents(h))
        return endLevel();

    Element e;
    e.offset = level.start;
    e.headerSize = headerOctets(level.start, contentsStart);
    const char *error = nullptr;
    if (read != Asn1BerFormat::HeaderRead::NoIdentifier) {
        e.tagClass = h.tagClass;
        e.constructed = h.constructed;
    }
    if (read == Asn1BerFormat::HeaderRead::NoIdentifier
        || read == Asn1BerFormat::HeaderRead::PartialIdentifier) {
        error = ErrorTag;
    } else {
        e.tag = h.tag;
        e.longTagForm = h.longTagForm;
        if (read == Asn1BerFormat::HeaderRead::PartialLength)
            error = ErrorLength;
    }
    if (!error) {
        e.definite = h.definite;
        e.length = h.length;
        e.longLengthForm = h.longLengthForm;
    }
    const qint64 end = contentsStart + qint64(h.length);
    if (!error && h.definite)
        e.exceedsParent = end > level.limit;
    if (!error && !h.constructed) {
        // As Asn1BerParser: contents beyond what a random-access input holds fail at once,
        // and are not taken; a sequential input tells only by ending inside them.
        if (!h.definite || m_input.bytesAvailable() < qint64(h.length))
            error = ErrorValue;
    } else if (!error) {
        // Definite contents end after their last octet; indefinite ones inherit the bound.
        e.bound = h.definite ? end - 1 : level.bound;
        e.limit = h.definite ? end : level.limit;
    }
    m_current = e;
    if (error)
        return fail(error);
    m_endOffset = h.definite ? end : -1;
    m_contentsRemaining = h.constructed ? 0 : h.length;
    m_token = Asn1BerReader::StartElement;
    return m_token;
}

Asn1BerReader::Asn1BerReader(QIODevice *device)
    : d(new Asn1BerReaderPrivate(device))
{
    Q_ASSERT(device && device->isReadable());
}

namespace {
QBuffer *openBuffer(const QByteArray &data)
{
    auto *buffer = new QBuffer;
    buffer->setData(data);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}
} // namespace

Asn1BerReader::Asn1BerReader(const QByteArray &data)
    : Asn1BerReader(openBuffer(data))
{
    d->m_ownedBuffer.reset(static_cast<QBuffer *>(d->m_input.device()));
}

Asn1BerReader::~Asn1BerReader()
{
    delete d;
}

Asn1BerReader::Token Asn1BerReader::readNext()
{
    return d->next();
}

Asn1BerReader::Token Asn1BerReader::token() const
{
    return d->m_token;
}

qint64 Asn1BerReader::offset() const
{
    return d->m_current.offset - d->m_base;
}

int Asn1BerReader::headerSize() const
{
    return d->m_current.headerSize;
}

int Asn1BerReader::depth() const
{
    return d->m_depth;
}

quint8 Asn1BerReader::tagClass() const
{
    return d->m_current.tagClass;
}

bool Asn1BerReader::isConstructed() const
{
    return d->m_current.constructed;
}

quint32 Asn1BerReader::tag() const
{
    return d->m_current.tag;
}

bool Asn1BerReader::hasDefiniteLength() const
{
    return d->m_current.definite;
}

quint32 Asn1BerReader::length() const
{
    return d->m_current.definite ? d->m_current.length : Asn1BerFormat::IndefiniteLengthValue;
}

qint64 Asn1BerReader::endOffset() const
{
    return d->m_endOffset < 0 ? -1 : d->m_endOffset - d->m_base;
}

bool Asn1BerReader::hasLongTagForm() const
{
    return d->m_current.longTagForm;
}

bool Asn1BerReader::hasLongLengthForm() const
{
    return d->m_current.longLengthForm;
}

bool Asn1BerReader::exceedsParent() const
{
    return d->m_current.exceedsParent;
}

bool Asn1BerReader::isTruncated() const
{
    return d->m_token == EndElement && d->m_current.truncated;
}

qint64 Asn1BerReader::contentsRemaining() const
{
    return d->m_token == StartElement ? d->m_contentsRemaining : 0;
}

qint64 Asn1BerReader::readContents(char *to, qint64 maxSize)
{
    if (d->m_token != StartElement || d->m_contentsFailed)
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
    out.resize(int(wanted));
    const qint64 got = readContents(out.data(), wanted);
    out.resize(int(qMax<qint64>(got, 0)));
    return out;
}

bool Asn1BerReader::skipContents()
{
    if (d->m_token != StartElement || d->m_contentsFailed)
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
    return d->m_token == Error && d->m_error ? QString::fromLatin1(d->m_error) : QString();
}

qint64 Asn1BerReader::position() const
{
    return d->m_input.pos() - d->m_base;
}

bool Asn1BerReader::atEnd()
{
    return d->m_input.atEnd();
}
