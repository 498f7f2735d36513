// SPDX-License-Identifier: MIT
#include "Asn1TextBuffer.h"

#include <cstdlib>
#include <new>

// Keeps text in one malloc block marked by begin, end and limit pointers: appending moves the end,
// and makeRoom() replaces the block when it must grow. Long input is split into pieces, so an
// override of makeRoom() that empties the buffer can keep it small. Growth may move the block, so
// earlier pointers into it do not outlast it.
Asn1TextBuffer::Asn1TextBuffer(qsizetype capacity)
    : m_begin(static_cast<char *>(std::malloc(size_t(qMax<qsizetype>(capacity, 1)))))
    , m_end(m_begin)
    , m_limit(m_begin + qMax<qsizetype>(capacity, 1))
{
    if (!m_begin)
        throw std::bad_alloc();
}

Asn1TextBuffer::~Asn1TextBuffer()
{
    std::free(m_begin);
}

void Asn1TextBuffer::putInPieces(const char *data, qsizetype size)
{
    // A subclass that hands text on takes a large piece in the room it has, never growing.
    while (size > 0) {
        if (m_end == m_limit)
            makeRoom(1);
        const qsizetype chunk = qMin<qsizetype>(size, m_limit - m_end);
        std::memcpy(m_end, data, size_t(chunk));
        m_end += chunk;
        data += chunk;
        size -= chunk;
    }
}

void Asn1TextBuffer::putHex(const char *data, qsizetype size)
{
    // At most 64 KiB of digits are reserved per round, however long the value.
    const qsizetype step = qsizetype(32) * 1024;
    for (qsizetype done = 0; done < size; done += step) {
        const qsizetype chunk = qMin(step, size - done);
        commit(writeHex(reserve(2 * chunk), data + done, chunk));
    }
}

QByteArray Asn1TextBuffer::toByteArray() const
{
    // Qt 5 sizes a QByteArray in int.
    return QByteArray(m_begin, decltype(QByteArray().size())(size()));
}

void Asn1TextBuffer::makeRoom(qsizetype size)
{
    const qsizetype used = m_end - m_begin;
    // An override that cleared the buffer first may have freed enough already.
    if (m_limit - m_end >= size)
        return;
    // A full 4096-octet buffer asked for 10000 more grows to 14096, since doubling gives only
    // 8192.
    const qsizetype capacity = qMax<qsizetype>(2 * (m_limit - m_begin), used + size);
    char *grown = static_cast<char *>(std::realloc(m_begin, size_t(capacity)));
    // A failed realloc leaves the old block and the members valid.
    if (!grown)
        throw std::bad_alloc();
    m_begin = grown;
    m_end = grown + used;
    m_limit = grown + capacity;
}

char *Asn1TextBuffer::writeHex(char *to, const char *data, qsizetype size)
{
    // Two characters per octet from one table look-up.
    static const struct Table
    {
        char pairs[512];
        Table()
        {
            static const char digits[] = "0123456789ABCDEF";
            for (int i = 0; i < 256; ++i) {
                pairs[2 * std::size_t(i)] = digits[i >> 4];
                pairs[2 * i + 1] = digits[i & 15];
            }
        }
    } table;
    for (qsizetype i = 0; i < size; ++i) {
        // Without the quint8 cast, octets from 0x80 up could index negatively; 0x4F reads "4F" at
        // 158.
        std::memcpy(to, table.pairs + 2 * std::size_t(quint8(data[i])), 2);
        to += 2;
    }
    return to;
}
