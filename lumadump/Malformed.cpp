// SPDX-License-Identifier: MIT
#include "Malformed.h"

#include "UniversalTags.h"

namespace Malformed {

namespace {

constexpr bool isDigit(quint8 c)
{
    return c >= '0' && c <= '9';
}

// ISO 6093 forms of a decimal REAL (X.690 8.5.8), the form number being 1, 2 or 3: leading
// spaces, an optional sign, then NR1 digits; NR2 digits with a decimal mark (point or comma)
// and at least one digit on either side of it; NR3 an NR2 significand, E or e, and an
// exponent of optionally signed digits.
bool isIso6093(const quint8 *p, qsizetype size, int form)
{
    qsizetype i = 0;
    while (i < size && p[i] == ' ')
        ++i;
    if (i < size && (p[i] == '+' || p[i] == '-'))
        ++i;
    qsizetype digits = 0;
    for (; i < size && isDigit(p[i]); ++i)
        ++digits;
    if (form == 1)
        return digits > 0 && i == size;
    if (i == size || (p[i] != '.' && p[i] != ','))
        return false;
    for (++i; i < size && isDigit(p[i]); ++i)
        ++digits;
    if (digits == 0)
        return false;
    if (form == 2)
        return i == size;
    if (i == size || (p[i] != 'E' && p[i] != 'e'))
        return false;
    ++i;
    if (i < size && (p[i] == '+' || p[i] == '-'))
        ++i;
    const qsizetype exponentStart = i;
    while (i < size && isDigit(p[i]))
        ++i;
    return i > exponentStart && i == size;
}

Violation realContents(const quint8 *p, qsizetype size, qint64 length)
{
    if (length == 0)
        return {}; // the value zero (8.5.2)
    const quint8 first = p[0];
    if (first & 0x80) { // binary (8.5.7)
        if (((first >> 4) & 3) == 3)
            return {"X.690 8.5.7.2", "binary REAL with the reserved base"};
        qint64 exponentStart = 1;
        qint64 exponentSize = (first & 3) + 1;
        if ((first & 3) == 3) {
            if (length < 2)
                return {"X.690 8.5.7.4", "binary REAL cut inside its exponent"};
            if (size < 2)
                return {};
            exponentStart = 2;
            exponentSize = p[1];
            if (exponentSize == 0)
                return {"X.690 8.5.7.4", "binary REAL with an exponent of no octets"};
        }
        if (length < exponentStart + exponentSize)
            return {"X.690 8.5.7.4", "binary REAL cut inside its exponent"};
        // 8.5.7.4 d): a long-form exponent has no first nine bits all zero or all one.
        if ((first & 3) == 3 && exponentSize > 1 && size >= 4) {
            const bool zeros = p[2] == 0x00 && !(p[3] & 0x80);
            const bool ones = p[2] == 0xFF && (p[3] & 0x80);
            if (zeros || ones)
                return {"X.690 8.5.7.4", "binary REAL exponent not in the fewest octets"};
        }
        const qint64 mantissaStart = exponentStart + exponentSize;
        if (length == mantissaStart)
            return {"X.690 8.5.7.5", "binary REAL without mantissa octets"};
        if (size == length) {
            bool zero = true;
            for (qsizetype i = qsizetype(mantissaStart); i < size && zero; ++i)
                zero = p[i] == 0;
            if (zero)
                return {"X.690 8.5.2", "REAL zero with contents octets"};
        }
        return {};
    }
    if (first & 0x40) { // a special real value (8.5.9)
        if (length != 1)
            return {"X.690 8.5.9", "special REAL value not of one octet"};
        if (first > 0x43)
            return {"X.690 8.5.9", "reserved special REAL value"};
        return {};
    }
    const int form = first & 0x3F; // decimal (8.5.8)
    if (form < 1 || form > 3)
        return {"X.690 8.5.8", "decimal REAL of a reserved form"};
    if (size == length && !isIso6093(p + 1, size - 1, form))
        return {"X.690 8.5.8", "decimal REAL not in its ISO 6093 form"};
    return {};
}

} // namespace

Violation ofContents(quint32 tag, const char *data, qsizetype size, qint64 length)
{
    Q_ASSERT(size >= 0 && size <= length);
    const quint8 *p = reinterpret_cast<const quint8 *>(data);
    switch (tag) {
    case UniversalTag::BitString:
        if (size == 0)
            return {};
        if (p[0] > 7)
            return {"X.690 8.6.2.2", "more than 7 unused bits"};
        if (length == 1 && p[0] != 0)
            return {"X.690 8.6.2.3", "unused bits in an empty BIT STRING"};
        return {};
    case UniversalTag::ObjectIdentifier:
    case UniversalTag::RelativeOid: {
        SubidentifierScan scan(tag == UniversalTag::RelativeOid);
        const Violation found = scan.feed(data, size);
        return found || size < length ? found : scan.end();
    }
    case UniversalTag::Real:
        return size == 0 && length > 0 ? Violation() : realContents(p, size, length);
    default:
        return {};
    }
}

Violation SubidentifierScan::feed(const char *data, qsizetype size)
{
    if (m_failed)
        return {};
    const quint8 *p = reinterpret_cast<const quint8 *>(data);
    for (qsizetype i = 0; i < size; ++i) {
        // Bit 8 set on every octet of a subidentifier but its last, and never 0x80 first:
        // that would be a leading group of zeros.
        if (m_atStart && p[i] == 0x80) {
            m_failed = true;
            return {m_relative ? "X.690 8.20.2" : "X.690 8.19.2",
                    "subidentifier not in the fewest octets"};
        }
        m_atStart = !(p[i] & 0x80);
    }
    return {};
}

Violation SubidentifierScan::end() const
{
    if (m_failed || m_atStart)
        return {};
    return {m_relative ? "X.690 8.20.2" : "X.690 8.19.2", "last subidentifier not ended"};
}

} // namespace Malformed
