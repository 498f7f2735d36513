// SPDX-License-Identifier: MIT
#include "Inputs.h"

#include <vector>

namespace TestInputs {

namespace {

// The length goes out as 84 and four octets, most significant first, however small it is: length 6
// gives 84 00 00 00 06. The header thus has a fixed size of six octets, which fourOctetNesting()
// counts on.
void appendFourOctetHeader(QByteArray &out, char identifier, quint32 length)
{
    out.append(identifier);
    out.append('\x84');
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char(length >> shift));
}

} // namespace

QByteArray indefiniteNesting(int depth, const QByteArray &innermost)
{
    QByteArray out = unendedNesting(depth);
    // Two octets open and two close each level, so 4 * depth plus the innermost size is the exact
    // total.
    out.reserve(4 * qsizetype(depth) + innermost.size());
    out.append(innermost);
    out.append(QByteArray(2 * qsizetype(depth), '\0'));
    return out;
}

QByteArray unendedNesting(int depth)
{
    QByteArray out;
    out.reserve(2 * qsizetype(depth));
    for (int i = 0; i < depth; ++i)
        out.append("\x30\x80", 2);
    return out;
}

// The contents sizes first, from the inside out, then the octets from the outside in.
QByteArray definiteNesting(int depth)
{
    // contents[level] is the contents size of the SEQUENCE at that level, 1 being the outermost;
    // entry 0 stays unused.
    std::vector<quint32> contents(size_t(depth) + 1);
    contents[size_t(depth)] = 2; // 05 00 holds the innermost SEQUENCE's contents
    qint64 total = 2;
    for (int level = depth; level >= 1; --level) {
        const quint32 inner = contents[size_t(level)];
        int lengthOctets = 1;
        if (inner >= 0x80)
            for (quint32 v = inner; v; v >>= 8)
                ++lengthOctets;
        // From the inside out the contents are 2, 4, 6 and so on; the 64th has 128, which needs
        // the length 81 80, so its header takes three octets and the next contents are 131.
        total += 1 + lengthOctets;
        if (level > 1)
            contents[size_t(level) - 1] = quint32(1 + lengthOctets) + inner;
    }
    QByteArray out;
    out.reserve(qsizetype(total));
    for (int level = 1; level <= depth; ++level) {
        const quint32 length = contents[size_t(level)];
        out.append('\x30');
        if (length < 0x80) {
            out.append(char(length));
        } else {
            int octets = 0;
            for (quint32 v = length; v; v >>= 8)
                ++octets;
            out.append(char(0x80 | octets));
            for (int i = octets - 1; i >= 0; --i)
                out.append(char((length >> (8 * i)) & 0xFF));
        }
    }
    out.append("\x05\x00", 2);
    return out;
}

QByteArray fourOctetNesting(int depth)
{
    QByteArray out;
    out.reserve(6 * qsizetype(depth));
    // Level i holds the depth - 1 - i levels inside it, at six octets each: for depth 3 the
    // lengths are 12, 6 and 0.
    for (int i = 0; i < depth; ++i)
        appendFourOctetHeader(out, '\x30', quint32(depth - 1 - i) * 6);
    return out;
}

QByteArray integers(int count, bool inSequence)
{
    QByteArray out;
    out.reserve(6 + 3 * qsizetype(count));
    if (inSequence)
        appendFourOctetHeader(out, '\x30', quint32(3 * count));
    for (int i = 0; i < count; ++i) {
        out.append("\x02\x01", 2);
        // Seven bits keep the value to one non-negative contents octet; element 128 holds 0 again.
        out.append(char(i & 0x7F));
    }
    return out;
}

} // namespace TestInputs
