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

class Asn1BerReaderPrivate
{
public:
    explicit Asn1BerReaderPrivate(QIODevice *device)
        : m_input(device, Asn1BerInput::Mode::Stream)
        , m_sequential(device->isSequential())
        , m_base(m_input.pos())
    {
    }

    // Where the innermost level ends: what a failure or an end-of-contents hands on.
    Asn1BerReader::Token endLevel();
    Asn1BerReader::Token next();
    void finishToken();
    bool atEnd();

    std::unique_ptr<QBuffer> m_ownedBuffer; // over the QByteArray given to the constructor
    Asn1BerInput m_input;
    bool m_sequential;
    qint64 m_base; // the device's position at the start: offsets count from there

    Asn1BerReader::Token m_token = Asn1BerReader::NoToken;
    Element m_current; // the element of the current token
    qint64 m_endOffset = -1;
    int m_depth = 0;
    qint64 m_contentsRemaining = 0;
    bool m_contentsFailed = false; // the input ended inside the current contents
    bool m_levelFailed = false; // the current Error token ends the innermost level
    const char *m_error = nullptr;
    std::vector<Element> m_levels; // the open constructed elements, outermost first
};

// Moves the input past what the current token leaves behind: the rest of a primitive
// element's contents; a constructed element becomes the innermost level.
void Asn1BerReaderPrivate::finishToken()
{
    if (m_token == Asn1BerReader::StartElement) {
        if (m_current.constructed) {
            m_levels.push_back(m_current);
        } else if (m_contentsRemaining > 0 && !m_contentsFailed) {
            if (m_input.skip(m_contentsRemaining) < m_contentsRemaining)
                m_contentsFailed = true;
            m_contentsRemaining = 0;
        }
    }
}

Asn1BerReader::Token Asn1BerReaderPrivate::endLevel()
{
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

bool Asn1BerReaderPrivate::atEnd()
{
    return m_input.atEnd();
}

Asn1BerReader::Token Asn1BerReaderPrivate::next()
{
    if (m_token == Asn1BerReader::EndOfInput)
        return m_token;
    const bool failedLevel = m_levelFailed;
    finishToken();
    m_error = nullptr;
    m_levelFailed = false;
    if (m_contentsFailed) {
        // The input ended (or failed) inside the contents of the element just reported:
        // that element fails after all, as Asn1BerParser's does.
        m_contentsFailed = false;
        m_contentsRemaining = 0;
        m_endOffset = -1;
        m_error = ErrorValue;
        m_levelFailed = true;
        m_token = Asn1BerReader::Error;
        return m_token;
    }
    if (failedLevel)
        return endLevel();

    const Element *parent = m_levels.empty() ? nullptr : &m_levels.back();
    const qint64 start = m_input.pos();
    if (parent && start > parent->bound)
        return endLevel();
    const bool inIndefinite = parent && !parent->definite;
    if (m_input.atEnd()) {
        if (!inIndefinite)
            return endLevel();
        m_current = Element();
        m_current.offset = start;
        m_depth = int(m_levels.size());
        m_endOffset = -1;
        m_error = ErrorNoEndOfContents;
        m_levelFailed = true;
        m_token = Asn1BerReader::Error;
        return m_token;
    }

    Asn1BerFormat::Header h;
    const Asn1BerFormat::HeaderRead read = Asn1BerFormat::readHeader(m_input, h);
    const qint64 contentsStart = m_input.pos();
    if (read == Asn1BerFormat::HeaderRead::Complete && inIndefinite
        && Asn1BerFormat::isEndOfContents(h))
        return endLevel();

    Element e;
    e.offset = start;
    e.headerSize = headerOctets(start, contentsStart);
    m_depth = int(m_levels.size());
    m_endOffset = -1;
    m_current = e;
    if (read != Asn1BerFormat::HeaderRead::NoIdentifier) {
        m_current.tagClass = h.tagClass;
        m_current.constructed = h.constructed;
    }
    if (read == Asn1BerFormat::HeaderRead::NoIdentifier
        || read == Asn1BerFormat::HeaderRead::PartialIdentifier) {
        m_error = ErrorTag;
        m_levelFailed = true;
        m_token = Asn1BerReader::Error;
        return m_token;
    }
    m_current.tag = h.tag;
    m_current.longTagForm = h.longTagForm;
    if (read == Asn1BerFormat::HeaderRead::PartialLength) {
        m_error = ErrorLength;
        m_levelFailed = true;
        m_token = Asn1BerReader::Error;
        return m_token;
    }
    m_current.definite = h.definite;
    m_current.length = h.length;
    m_current.longLengthForm = h.longLengthForm;

    const qint64 parentLimit = parent ? parent->limit : NoLimit;
    if (h.definite) {
        m_endOffset = contentsStart + qint64(h.length);
        m_current.exceedsParent = m_endOffset > parentLimit;
    }
    if (!h.constructed) {
        // As Asn1BerParser: contents beyond what a random-access input holds fail at once,
        // and are not taken; a sequential input tells only by ending inside them.
        if (!h.definite
            || (!m_sequential && m_input.bytesAvailable() < qint64(h.length))) {
            m_endOffset = -1;
            m_error = ErrorValue;
            m_levelFailed = true;
            m_token = Asn1BerReader::Error;
            return m_token;
        }
        m_contentsRemaining = h.length;
        m_token = Asn1BerReader::StartElement;
        return m_token;
    }

    // Definite contents end after their last octet; indefinite ones inherit the bound.
    m_current.bound = h.definite ? m_endOffset - 1 : (parent ? parent->bound : NoLimit);
    m_current.limit = h.definite ? m_endOffset : parentLimit;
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
    return d->atEnd();
}
