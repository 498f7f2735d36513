// SPDX-License-Identifier: MIT
#include "Asn1BerSerializer.h"
#include "Asn1BerSerializer_p.h"

#include "Asn1BerFormat_p.h"
#include "Asn1BerNode.h"
#include "Asn1BerNode_p.h"

#include <QBuffer>
#include <QByteArray>

#include <cstring>
#include <memory>
#include <vector>

// How a write works. The octets are those of a depth-first walk that writes, per element,
// its identifier, its length (len() when definite), its contents and, for an
// indefinite-length constructed element, 00 00 (X.690 8.1.5). Asking len() at every
// definite-length level would walk each subtree once per enclosing element, which is
// quadratic on deep trees, so a write takes two passes over the elements to be written,
// both with an explicit stack:
//  1. sizing: a post-order pass that computes the contents size of every definite-length
//     constructed element by the same encoded-size rule (and the same unsigned 32-bit
//     arithmetic) that len() uses, recorded in the order the elements start;
//  2. writing: the depth-first walk itself, which takes those sizes in the same order.
// Octets are gathered in a buffer and handed to the device in large writes, since a device
// call per header costs more than encoding the header; long values go to the device directly.
// A device may take fewer octets than it is offered, so each write is repeated until the
// device has taken them all; the first write it takes nothing of ends the output.

namespace {

using Node = Asn1BerNodePrivate;

// Visits the elements to be written in document order without recursion: start with its
// subtree and, if withSiblings, each following sibling of start with its subtree. A
// constructed element with children gets enter() before them and leave() after them; every
// other element gets leaf(). The contents of a primitive element are never descended into,
// even if it has children (only raw link setters can give it any).
template<typename Visitor>
void walk(const Asn1BerNode *start, bool withSiblings, Visitor &visitor,
          std::vector<const Node *> &open)
{
    open.clear();
    const Node *n = Node::get(start);
    for (;;) {
        if (const Asn1BerNode *child = n->isPrimitive() ? nullptr : n->firstChild()) {
            visitor.enter(n);
            open.push_back(n);
            n = Node::get(child);
            continue;
        }
        visitor.leaf(n);
        for (;;) {
            const Asn1BerNode *next = n->next();
            if (open.empty()) {
                if (!withSiblings || !next)
                    return;
                n = Node::get(next);
                break;
            }
            if (next) {
                n = Node::get(next);
                break;
            }
            n = open.back();
            open.pop_back();
            visitor.leave(n);
        }
    }
}


// Contents sizes in the order the writer takes them. The element type is this file's own, so
// that the vector's out-of-line code is not exported from the library with default visibility.
struct ContentsSize
{
    quint32 octets;
};
using ContentsSizes = std::vector<ContentsSize>;

// Pass 1: the contents size of each definite-length constructed element with children, in
// the order enter() reaches them. Elements of indefinite length are summed too (their
// encoded size counts in an enclosing definite length) but not recorded.
class Sizer
{
public:
    explicit Sizer(ContentsSizes &sizes)
        : m_sizes(sizes)
    {
    }

    void leaf(const Node *n) { m_sum += n->encodedSize(n->ownContentsSize()); }

    void enter(const Node *n)
    {
        quint32 slot = NoSlot;
        if (n->hasDefinedLength()) {
            slot = quint32(m_sizes.size());
            m_sizes.push_back({ 0 });
        }
        m_frames.push_back({ m_sum, slot });
        m_sum = 0;
    }

    void leave(const Node *n)
    {
        const Frame frame = m_frames.back();
        m_frames.pop_back();
        if (frame.slot != NoSlot)
            m_sizes[frame.slot].octets = m_sum;
        m_sum = frame.outerSum + n->encodedSize(m_sum);
    }

private:
    static constexpr quint32 NoSlot = 0xFFFFFFFFu;
    struct Frame
    {
        quint32 outerSum; // the enclosing level's sum so far
        quint32 slot; // where this element's size goes, or NoSlot
    };
    ContentsSizes &m_sizes;
    std::vector<Frame> m_frames;
    quint32 m_sum = 0;
};

// Collects output octets and hands them to the device in writes of up to Capacity octets.
class Output
{
public:
    explicit Output(QIODevice *device)
        : m_device(device)
        , m_data(new char[Capacity])
    {
    }

    void header(const Node *n, quint32 length)
    {
        if (Capacity - m_used < HeaderRoom)
            flush();
        char *out = m_data.get() + m_used;
        int size = Asn1BerFormat::encodeIdentifier(out, quint8(n->m_class), !n->isPrimitive(),
                                                   n->m_tag);
        size += Asn1BerFormat::encodeLength(out + size, n->hasDefinedLength(), length);
        m_used += size;
    }

    void endOfContents()
    {
        if (Capacity - m_used < 2)
            flush();
        m_data[m_used++] = 0;
        m_data[m_used++] = 0;
    }

    void append(const char *data, qint64 size)
    {
        const qint64 room = Capacity - m_used;
        if (size <= room) {
            if (size > 0)
                std::memcpy(m_data.get() + m_used, data, std::size_t(size));
            m_used += int(size);
            return;
        }
        flush();
        if (size >= DirectWrite) {
            send(data, size);
            return;
        }
        std::memcpy(m_data.get(), data, std::size_t(size));
        m_used = int(size);
    }

    void flush()
    {
        send(m_data.get(), m_used);
        m_used = 0;
    }

private:
    // QIODevice::write() returns how many octets the device took, which may be fewer than
    // offered (an unbuffered or pipe-like device); the rest is offered again. A write that
    // takes none (-1 on a failure, or 0) stops all output for good, so that the device holds
    // a prefix of the encoding, with its position and errorString() telling where and why.
    void send(const char *data, qint64 size)
    {
        while (size > 0 && !m_failed) {
            const qint64 taken = m_device->write(data, size);
            if (taken <= 0) {
                m_failed = true;
                return;
            }
            data += taken;
            size -= taken;
        }
    }

    static constexpr int Capacity = 64 * 1024;
    // Values of this size and above skip the buffer: one device call is cheap next to
    // copying that many octets.
    static constexpr qint64 DirectWrite = qint64(16) * 1024;
    static constexpr int HeaderRoom =
        Asn1BerFormat::MaxIdentifierSize + Asn1BerFormat::MaxLengthSize;
    static_assert(DirectWrite <= Capacity, "shorter values must fit an empty buffer");

    QIODevice *m_device;
    std::unique_ptr<char[]> m_data;
    int m_used = 0;
    bool m_failed = false;
};

// Pass 2: the octets, with the definite lengths of pass 1.
class Writer
{
public:
    Writer(Output &out, const ContentsSizes &sizes)
        : m_out(out)
        , m_sizes(sizes)
    {
    }

    void leaf(const Node *n)
    {
        m_out.header(n, n->ownContentsSize());
        if (n->isPrimitive()) {
            // The whole value, as val() would give it; only its length wraps at 32 bits.
            m_out.append(n->valueData(), n->valueLength());
        } else if (!n->hasDefinedLength()) {
            m_out.endOfContents();
        }
    }

    void enter(const Node *n)
    {
        m_out.header(n, n->hasDefinedLength() ? m_sizes[m_next++].octets : 0);
    }

    void leave(const Node *n)
    {
        if (!n->hasDefinedLength())
            m_out.endOfContents();
    }

private:
    Output &m_out;
    const ContentsSizes &m_sizes;
    std::size_t m_next = 0;
};

// The precondition of every write. A device that is not open for writing gets nothing.
bool canWrite(const Asn1BerSerializerPrivate *d)
{
    if (!d->m_outputStream)
        return false;
    Q_ASSERT(d->m_outputStream->isWritable());
    return d->m_outputStream->isWritable();
}

} // namespace

Asn1BerSerializerPrivate::~Asn1BerSerializerPrivate()
{
    delete m_ownedBuffer;
}

void Asn1BerSerializerPrivate::write(const Asn1BerNode *start, bool withSiblings) const
{
    std::vector<const Node *> open;
    ContentsSizes sizes;
    {
        Sizer sizer(sizes);
        walk(start, withSiblings, sizer, open);
    }
    Output out(m_outputStream);
    Writer writer(out, sizes);
    walk(start, withSiblings, writer, open);
    out.flush();
}

Asn1BerSerializer::Asn1BerSerializer(Asn1BerNode *current, QIODevice *device)
    : d(new Asn1BerSerializerPrivate)
{
    d->m_outputStream = device;
    d->m_currentNode = current;
}

Asn1BerSerializer::Asn1BerSerializer(Asn1BerNode *current, QByteArray *array)
    : d(new Asn1BerSerializerPrivate)
{
    // Write-only without Truncate or Append: writing starts at the array's first octet and
    // overwrites, the array grows as needed, and octets after the last one written stay.
    d->m_ownedBuffer = new QBuffer(array);
    d->m_ownedBuffer->open(QIODevice::WriteOnly);
    d->m_outputStream = d->m_ownedBuffer;
    d->m_currentNode = current;
}

Asn1BerSerializer::~Asn1BerSerializer()
{
    delete d;
}

void Asn1BerSerializer::serializeCurrentOnly()
{
    if (!canWrite(d) || !d->m_currentNode)
        return;
    d->write(d->m_currentNode, false);
}

void Asn1BerSerializer::serializeFromCurrent()
{
    if (!canWrite(d) || !d->m_currentNode)
        return;
    d->write(d->m_currentNode, true);
}

void Asn1BerSerializer::serializeAllTree()
{
    if (!d->m_currentNode || !canWrite(d))
        return;
    d->write(d->m_currentNode->first(), true);
}
