// SPDX-License-Identifier: MIT
#include "Asn1ValueText.h"

#include <QtEndian>

#include <cstring>

Asn1OidNames::~Asn1OidNames() = default;

namespace Asn1ValueText {

namespace {

// Evaluated at compile time, so that a name too long for NameRoom does not compile.
static_assert(universalNames.size[Asn1UniversalTag::ObjectIdentifier] == 17,
              "OBJECT IDENTIFIER, the longest name");

// Numbers of more than 64 bits are converted to decimal in limbs of 64 bits, least significant
// first, by repeated division by 10^19 (the largest power of ten below 2^64): each division
// step is two multiplications by a precomputed reciprocal, not a hardware division.
constexpr quint64 TenTo19 = Q_UINT64_C(10000000000000000000);

// The 128-bit product of a and b: its high half, the low half in *low.
inline quint64 multiplyWide(quint64 a, quint64 b, quint64 *low)
{
#ifdef __SIZEOF_INT128__
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    *low = quint64(product);
    return quint64(product >> 64);
#else
    const quint64 aLow = a & 0xFFFFFFFFu, aHigh = a >> 32;
    const quint64 bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
    const quint64 ll = aLow * bLow, lh = aLow * bHigh, hl = aHigh * bLow, hh = aHigh * bHigh;
    const quint64 middle = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    *low = (middle << 32) | (ll & 0xFFFFFFFFu);
    return hh + (lh >> 32) + (hl >> 32) + (middle >> 32);
#endif
}

// (high * 2^64 + low) / 10^19 for high < 10^19, the remainder in *remainder: division by an
// invariant divisor with its top bit set, as Moeller and Granlund give it ("Improved division
// by invariant integers", 2011, algorithm 4), with reciprocal floor((2^128 - 1) / d) - 2^64.
inline quint64 divideBy10To19(quint64 high, quint64 low, quint64 *remainder)
{
    constexpr quint64 reciprocal = Q_UINT64_C(0xD83C94FB6D2AC34A);
    quint64 q0;
    quint64 q1 = multiplyWide(reciprocal, high, &q0);
    q0 += low;
    q1 += high + (q0 < low) + 1;
    quint64 r = low - q1 * TenTo19;
    // Taken about half the time, unpredictably: with a mask instead of a branch.
    const quint64 over = quint64(0) - quint64(r > q0);
    q1 += over;
    r += TenTo19 & over;
    if (r >= TenTo19) {
        ++q1;
        r -= TenTo19;
    }
    *remainder = r;
    return q1;
}

// Writes value < 10^19 as exactly 19 digits, leading zeros included.
char *writeNineteenDigits(char *to, quint64 value)
{
    const quint32 top = quint32(value / Q_UINT64_C(10000000000000000)); // below 1000
    const quint64 rest = value % Q_UINT64_C(10000000000000000);
    to[0] = char('0' + top / 100);
    std::memcpy(to + 1, Asn1TextBuffer::digitPairs + 2 * std::size_t(top % 100), 2);
    const quint32 halves[2] = {quint32(rest / 100000000), quint32(rest % 100000000)};
    to += 3;
    for (quint32 half : halves) {
        // Eight digits as four pairs; the two halves of the eight do not wait for each other.
        const quint32 high = half / 10000, low = half % 10000;
        std::memcpy(to, Asn1TextBuffer::digitPairs + 2 * std::size_t(high / 100), 2);
        std::memcpy(to + 2, Asn1TextBuffer::digitPairs + 2 * std::size_t(high % 100), 2);
        std::memcpy(to + 4, Asn1TextBuffer::digitPairs + 2 * std::size_t(low / 100), 2);
        std::memcpy(to + 6, Asn1TextBuffer::digitPairs + 2 * std::size_t(low % 100), 2);
        to += 8;
    }
    return to;
}

// The longest magnitude putDecimal() takes, in limbs: an INTEGER of MaxDecimalOctets octets
// and an arc of 256 groups of seven bits both fit.
constexpr size_t MaxLimbs = MaxDecimalOctets / 8 + 1;

// Decimal digits of limbs[0, count) (least significant first; destroyed). Quadratic in the
// length, so callers bound it.
void putDecimal(Asn1TextBuffer &out, quint64 *limbs, size_t count)
{
    while (count && limbs[count - 1] == 0)
        --count;
    if (count <= 1) {
        out.putDecimal(count ? limbs[0] : 0);
        return;
    }
    // Groups of 19 digits, least significant first: 64 bits make fewer than 19.3 digits, so
    // n limbs give at most n + 1 groups.
    quint64 groups[MaxLimbs + 1];
    size_t groupCount = 0;
    while (count) {
        quint64 remainder = 0;
        for (size_t i = count; i-- > 0;)
            limbs[i] = divideBy10To19(remainder, limbs[i], &remainder);
        groups[groupCount++] = remainder;
        while (count && limbs[count - 1] == 0)
            --count;
    }
    out.putDecimal(groups[groupCount - 1]);
    char *p = out.reserve(19 * qsizetype(groupCount));
    for (size_t i = groupCount - 1; i-- > 0;)
        p = writeNineteenDigits(p, groups[i]);
    out.commit(p);
}

// An INTEGER as its sign and magnitude in hexadecimal ("0xFF", "-0x11D4"), without leading
// zero octets; at most limit octets of the magnitude, then "...". True when cut there.
bool putSignedHex(Asn1TextBuffer &out, const quint8 *octets, qsizetype size, qsizetype limit)
{
    if (!(octets[0] & 0x80)) {
        qsizetype from = 0;
        while (from < size - 1 && octets[from] == 0)
            ++from;
        out.putLiteral("0x");
        const qsizetype shown = size - from;
        out.putHex(reinterpret_cast<const char *>(octets) + from,
                   limit >= 0 ? qMin(shown, limit) : shown);
        if (limit >= 0 && shown > limit) {
            out.putLiteral("...");
            return true;
        }
        return false;
    }
    // The magnitude is ~x + 1: the carry of the + 1 runs through the zero octets at the end
    // and stops at the last nonzero one, so each octet of it follows from its position
    // against that one, from the front, in chunks as the output takes them.
    qsizetype lastNonzero = size - 1;
    while (lastNonzero > 0 && octets[lastNonzero] == 0)
        --lastNonzero;
    const auto magnitude = [&](qsizetype i) -> char {
        if (i < lastNonzero)
            return char(~octets[i]);
        return i == lastNonzero ? char(0x100 - octets[i]) : char(0);
    };
    qsizetype from = 0;
    while (from < size - 1 && magnitude(from) == 0)
        ++from;
    out.putLiteral("-0x");
    const qsizetype shown = size - from;
    const qsizetype count = limit >= 0 ? qMin(shown, limit) : shown;
    char chunk[256];
    for (qsizetype done = 0; done < count;) {
        const qsizetype n = qMin<qsizetype>(count - done, qsizetype(sizeof chunk));
        for (qsizetype k = 0; k < n; ++k)
            chunk[k] = magnitude(from + done + k);
        out.putHex(chunk, n);
        done += n;
    }
    if (count < shown) {
        out.putLiteral("...");
        return true;
    }
    return false;
}

} // namespace

char *writeTagName(char *to, quint8 tagClass, quint32 tag)
{
    if (tagClass == 0) {
        if (char *end = writeUniversalName(to, tag))
            return end;
    }
    static const char prefixes[4][16] = {"[UNIVERSAL ", "[APPLICATION ", "[", "[PRIVATE "};
    static const int prefixSizes[4] = {11, 13, 1, 9};
    std::memcpy(to, prefixes[tagClass >> 6], sizeof prefixes[0]);
    to = Asn1TextBuffer::writeDecimal(to + prefixSizes[tagClass >> 6], tag);
    *to++ = ']';
    return to;
}

const char *className(quint8 tagClass)
{
    static const char *const names[] = {"universal", "application", "context", "private"};
    return names[tagClass >> 6];
}

namespace {

// The two octets of a UTF-16 code unit, big-endian.
struct UnitOctets
{
    quint8 octets[2];
};
inline UnitOctets highOctets(quint16 unit)
{
    return {{quint8(unit >> 8), quint8(unit)}};
}

// Whether the eight octets at p are all printable ASCII but '"' and '\\', the two that JSON and
// the listing escape. In one word: no octet has its high bit set; (x - 0x20 * ones) & ~x has a
// high bit set exactly when some octet is below 0x20 (a borrow may set more, past an octet that
// failed already); and no octet is 0x7F, '"' or '\\' (a zero octet after the exclusive or with
// each). Each test is exact for whether any octet fails.
inline bool eightPlain(const quint8 *p)
{
    quint64 x;
    std::memcpy(&x, p, 8);
    constexpr quint64 ones = Q_UINT64_C(0x0101010101010101);
    constexpr quint64 high = Q_UINT64_C(0x8080808080808080);
    const auto anyZero = [](quint64 v) { return (v - ones) & ~v & high; };
    return !((x & high) | ((x - 0x20 * ones) & ~x & high) | anyZero(x ^ (0x7F * ones))
             | anyZero(x ^ (quint64('"') * ones)) | anyZero(x ^ (quint64('\\') * ones)));
}

} // namespace

void StringWriter::write(Asn1TextBuffer &out, const char *data, qsizetype size)
{
    // Octets copied as they are outside a multi-octet character: printable ASCII but for the
    // two that JSON and the listing escape.
    static constexpr struct PlainTable
    {
        bool plain[256];
        constexpr PlainTable() : plain()
        {
            for (int c = 0x20; c < 0x7F; ++c)
                plain[c] = c != '"' && c != '\\';
        }
    } plainAscii;
    const bool narrow = m_kind != Kind::Bmp && m_kind != Kind::Universal;
    const qsizetype step = qsizetype(16) * 1024;
    while (size > 0) {
        const qsizetype chunk = qMin(size, step);
        // Worst case per octet: "\u0085" or a U+FFFD per octet, so 6 octets of output.
        char *p = out.reserve(6 * chunk + 16);
        const quint8 *in = reinterpret_cast<const quint8 *>(data);
        const quint8 *const end = in + chunk;
        // Plain printable ASCII is copied as it is, in runs, the rest goes through the decoder.
        for (; in < end; ++in) {
            if (narrow && !m_utf8.pending()) {
                // Eight at a time while all eight are plain, then one at a time.
                while (end - in >= 8 && eightPlain(in)) {
                    std::memcpy(p, in, 8);
                    p += 8;
                    in += 8;
                }
                while (in < end && plainAscii.plain[*in])
                    *p++ = char(*in++);
                if (in == end)
                    break;
            }
            const quint8 c = *in;
            out.commit(p);
            switch (m_kind) {
            case Kind::Utf8: {
                const qint32 result = m_utf8.feed(c);
                if (result >= 0) {
                    codePoint(out, quint32(result));
                } else if (result != Asn1Unicode::More) {
                    invalid(out, m_utf8.held(), m_utf8.heldSize());
                    if (result == Asn1Unicode::Broken)
                        --in; // this octet starts afresh
                }
                break;
            }
            case Kind::Bmp:
            case Kind::Universal: {
                m_octets[m_have++] = c;
                if (m_have < (m_kind == Kind::Bmp ? 2 : 4))
                    break;
                m_have = 0;
                if (m_kind == Kind::Universal) {
                    const quint32 value = qFromBigEndian<quint32>(m_octets);
                    if (Asn1Unicode::isScalarValue(value))
                        codePoint(out, value);
                    else
                        invalid(out, m_octets, 4);
                    break;
                }
                const quint16 unit = qFromBigEndian<quint16>(m_octets);
                qint32 result = m_utf16.feed(unit);
                if (result == Asn1Unicode::Broken) {
                    invalid(out, highOctets(m_utf16.held()).octets, 2);
                    result = m_utf16.feed(unit);
                }
                if (result >= 0)
                    codePoint(out, quint32(result));
                else if (result == Asn1Unicode::Invalid)
                    invalid(out, m_octets, 2);
                break;
            }
            case Kind::Latin1:
                codePoint(out, c);
                break;
            default: // the 7-bit types
                if (c < 0x80)
                    codePoint(out, c);
                else
                    invalid(out, &c, 1);
                break;
            }
            p = out.reserve(6 * (end - in) + 16);
        }
        out.commit(p);
        data += chunk;
        size -= chunk;
    }
}

void StringWriter::finish(Asn1TextBuffer &out)
{
    if (m_utf16.pending())
        invalid(out, highOctets(m_utf16.held()).octets, 2);
    if (m_utf8.pending())
        invalid(out, m_utf8.held(), m_utf8.heldSize());
    if (m_have)
        invalid(out, m_octets, m_have);
    cut();
}

namespace {

// Characters that change how the text around them looks without showing themselves: the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) can make a
// name read backwards, the zero-width ones (U+200B-U+200D, U+2060, U+FEFF) make two
// different names look the same. Escaped like the control characters.
// Tested by code point range in codePoint(): U+061C is the only one below U+0800, all of the
// others but U+FEFF lie in the block U+2000-U+207F, and that block is ruled out first.
constexpr bool isDeceptiveInGeneralPunctuation(quint32 cp)
{
    return (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || cp == 0x2060
           || (cp >= 0x2066 && cp <= 0x2069);
}

char *writeUnicodeEscape(char *p, quint32 cp)
{
    static const char hex[] = "0123456789abcdef";
    *p++ = '\\';
    *p++ = 'u';
    for (int shift = 12; shift >= 0; shift -= 4)
        *p++ = hex[(cp >> shift) & 15];
    return p;
}

} // namespace

void StringWriter::codePoint(Asn1TextBuffer &out, quint32 cp)
{
    char *p = out.reserve(16);
    static const char hex[] = "0123456789abcdef";
    if (cp == '"' || cp == '\\') {
        *p++ = '\\';
        *p++ = char(cp);
    } else if (cp < 0x20 || (m_style == Style::Listing && cp >= 0x7F && cp < 0xA0)) {
        *p++ = '\\';
        switch (cp) {
        case '\n': *p++ = 'n'; break;
        case '\r': *p++ = 'r'; break;
        case '\t': *p++ = 't'; break;
        default:
            if (m_style == Style::Listing && cp < 0x80) {
                *p++ = 'x';
            } else {
                *p++ = 'u';
                *p++ = '0';
                *p++ = '0';
            }
            *p++ = hex[cp >> 4];
            *p++ = hex[cp & 15];
        }
    } else if (cp < 0x80) {
        *p++ = char(cp);
    } else if (cp < 0x800) {
        if (Q_UNLIKELY(cp == 0x061C)) {
            p = writeUnicodeEscape(p, cp);
        } else {
            *p++ = char(0xC0 | (cp >> 6));
            *p++ = char(0x80 | (cp & 0x3F));
        }
    } else if (cp < 0x10000) {
        if (Q_UNLIKELY(((cp >> 7) == (0x2000 >> 7) && isDeceptiveInGeneralPunctuation(cp))
                       || cp == 0xFEFF)) {
            p = writeUnicodeEscape(p, cp);
            out.commit(p);
            return;
        }
        *p++ = char(0xE0 | (cp >> 12));
        *p++ = char(0x80 | ((cp >> 6) & 0x3F));
        *p++ = char(0x80 | (cp & 0x3F));
    } else {
        *p++ = char(0xF0 | (cp >> 18));
        *p++ = char(0x80 | ((cp >> 12) & 0x3F));
        *p++ = char(0x80 | ((cp >> 6) & 0x3F));
        *p++ = char(0x80 | (cp & 0x3F));
    }
    out.commit(p);
}

void StringWriter::invalid(Asn1TextBuffer &out, const quint8 *octets, int count)
{
    if (m_style == Style::Json) {
        out.putLiteral("\xEF\xBF\xBD"); // U+FFFD for the whole broken character
        return;
    }
    static const char hex[] = "0123456789ABCDEF";
    char *p = out.reserve(4 * qsizetype(count));
    for (int i = 0; i < count; ++i) {
        *p++ = '\\';
        *p++ = 'x';
        *p++ = hex[octets[i] >> 4];
        *p++ = hex[octets[i] & 15];
    }
    out.commit(p);
}

bool writeInteger(Asn1TextBuffer &out, const char *data, qsizetype size, Style style,
                  qsizetype limit)
{
    const quint8 *octets = reinterpret_cast<const quint8 *>(data);
    if (size == 0) {
        out.put('0'); // an empty INTEGER is not valid BER; show what a decoder would take
        return false;
    }
    const bool negative = octets[0] & 0x80;
    if (size <= 8) {
        quint64 value = negative ? ~quint64(0) : 0;
        for (qsizetype i = 0; i < size; ++i)
            value = (value << 8) | octets[i];
        if (negative) {
            out.put('-');
            value = ~value + 1; // two's complement magnitude; fine for -2^63 too
        }
        out.putDecimal(value);
        return false;
    }
    if (style == Style::Listing || size > MaxDecimalOctets)
        return putSignedHex(out, octets, size, limit);
    // The magnitude in 64-bit limbs, least significant first: the octets eight at a time
    // from the end, the first few sign-extended into the top limb; for a negative number
    // then negated (~x + 1) over all the limbs.
    quint64 limbs[MaxLimbs];
    const size_t whole = size_t(size / 8);
    for (size_t k = 0; k < whole; ++k)
        limbs[k] = qFromBigEndian<quint64>(octets + size - 8 * qsizetype(k + 1));
    size_t count = whole;
    if (const qsizetype rest = size % 8) {
        quint64 top = negative ? ~quint64(0) : 0;
        for (qsizetype i = 0; i < rest; ++i)
            top = (top << 8) | octets[i];
        limbs[count++] = top;
    }
    if (negative) {
        out.put('-');
        bool carry = true;
        for (size_t k = 0; k < count; ++k) {
            limbs[k] = ~limbs[k] + (carry ? 1 : 0);
            carry = carry && limbs[k] == 0;
        }
    }
    putDecimal(out, limbs, count);
    return false;
}

bool writeObjectIdentifier(Asn1TextBuffer &out, const char *data, qsizetype size, bool relative)
{
    // Arcs of up to 256 groups of seven bits; more is no identifier anyone assigned, and the
    // base conversion would cost time quadratic in the length.
    const int maxGroups = 256;
    const quint8 *octets = reinterpret_cast<const quint8 *>(data);
    if (size == 0 || (octets[size - 1] & 0x80))
        return false;
    {
        int groups = 0;
        for (qsizetype i = 0; i < size; ++i) {
            if (++groups > maxGroups)
                return false;
            if (!(octets[i] & 0x80))
                groups = 0;
        }
    }
    bool first = !relative;
    for (qsizetype i = 0; i < size;) {
        qsizetype end = i;
        while (octets[end] & 0x80)
            ++end;
        ++end; // the arc is octets[i, end)
        if (!first || relative) {
            if (i > 0)
                out.put('.');
        }
        // Leading 0x80 groups add nothing (X.690 8.19.2 forbids them; --check reports them):
        // the value's size is that of the groups from its first nonzero one.
        qsizetype from = i;
        while (octets[from] == 0x80)
            ++from;
        if (end - from <= 9) { // up to 63 bits
            quint64 value = 0;
            for (qsizetype k = from; k < end; ++k)
                value = (value << 7) | (octets[k] & 0x7F);
            if (first) {
                // X.690 8.19.4: the first subidentifier joins the first two arcs.
                const quint64 top = value < 40 ? 0 : value < 80 ? 1 : 2;
                out.putDecimal(top);
                out.put('.');
                value -= 40 * top;
            }
            out.putDecimal(value);
        } else {
            // The arc's seven-bit groups packed into limbs from its last group up.
            quint64 limbs[MaxLimbs] = {};
            int bit = 0;
            for (qsizetype k = end; k-- > from; bit += 7) {
                const quint64 group = octets[k] & 0x7F;
                limbs[bit / 64] |= group << (bit % 64);
                if (bit % 64 > 57)
                    limbs[bit / 64 + 1] |= group >> (64 - bit % 64);
            }
            if (first) { // more than 63 bits: the first arc is 2, subtract 80
                out.putLiteral("2.");
                quint64 borrow = 80;
                for (quint64 &limb : limbs) {
                    const quint64 before = limb;
                    limb = before - borrow;
                    borrow = before < borrow ? 1 : 0;
                    if (!borrow)
                        break;
                }
            }
            putDecimal(out, limbs, size_t(bit) / 64 + 1);
        }
        first = false;
        i = end;
    }
    return true;
}

bool writeObjectIdentifier(Asn1TextBuffer &out, const char *data, qsizetype size, bool relative,
                           const Asn1OidNames &names)
{
    if (!writeObjectIdentifier(out, data, size, relative))
        return false;
    int nameSize = 0;
    const char *name = relative ? nullptr : names.name(data, size, &nameSize);
    if (name) {
        out.putLiteral(" (");
        out.put(name, nameSize);
        out.put(')');
    }
    return true;
}

namespace {

// A time in one of the forms that X.680 46 (GeneralizedTime) and 47 (UTCTime) allow:
// YYMMDDhhmm[ss] (UTCTime) or YYYYMMDDhh[mm[ss[.f+]]] (GeneralizedTime, point or comma),
// then Z, a +hhmm or -hhmm offset, or (GeneralizedTime only) nothing for local time. The
// pointers are into the parsed text; the ranges of the fields are not checked here.
struct TimeFields
{
    enum Zone { Local, Utc, Offset };
    char year[4]; // four digits: a UTCTime's century as X.509 reads it (utcCentury())
    const char *month = nullptr; // two digits each
    const char *day = nullptr;
    const char *hour = nullptr;
    char minute[2] = {'0', '0'}; // "00" when absent
    char second[2] = {'0', '0'};
    const char *fraction = nullptr; // the digits after the decimal mark, or null
    qsizetype fractionSize = 0;
    Zone zone = Local;
    const char *offset = nullptr; // Offset: the sign and four digits
};

// The century of a UTCTime's two-digit year, from the year's first digit, as utcTimeYear()
// reads it: "19" or "20".
inline const char *utcCentury(char firstDigit)
{
    return firstDigit >= '5' ? "19" : "20";
}

// Whether the eight octets at p are ASCII digits, all at once: each has the high nibble 3,
// and adding 6 to each leaves it 3 (a low nibble above 9 carries into it). Once every high
// nibble is 3 no addition carries from one octet into the next.
inline bool eightDigits(const void *p)
{
    quint64 x;
    std::memcpy(&x, p, 8);
    const quint64 high = Q_UINT64_C(0xF0F0F0F0F0F0F0F0);
    const quint64 threes = Q_UINT64_C(0x3030303030303030);
    return (x & high) == threes && ((x + Q_UINT64_C(0x0606060606060606)) & high) == threes;
}


bool isDigits(const char *p, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i)
        if (p[i] < '0' || p[i] > '9')
            return false;
    return true;
}

bool parseTime(const char *data, qsizetype size, bool generalized, TimeFields *fields)
{
    // The year and the three fields after it are always there: ten digits either way.
    if (size < 10 || !isDigits(data, 10))
        return false;
    qsizetype pos;
    if (generalized) {
        std::memcpy(fields->year, data, 4);
        pos = 4;
    } else {
        std::memcpy(fields->year, utcCentury(data[0]), 2);
        fields->year[2] = data[0];
        fields->year[3] = data[1];
        pos = 2;
    }
    fields->month = data + pos;
    fields->day = data + pos + 2;
    fields->hour = data + pos + 4;
    pos += 6;
    if (pos + 2 <= size && isDigits(data + pos, 2)) {
        std::memcpy(fields->minute, data + pos, 2);
        pos += 2;
        if (pos + 2 <= size && isDigits(data + pos, 2)) {
            std::memcpy(fields->second, data + pos, 2);
            pos += 2;
            if (generalized && pos < size && (data[pos] == '.' || data[pos] == ',')) {
                const char *fraction = data + pos + 1;
                qsizetype fractionSize = 0;
                while (pos + 1 + fractionSize < size && isDigits(fraction + fractionSize, 1))
                    ++fractionSize;
                if (fractionSize == 0)
                    return false;
                fields->fraction = fraction;
                fields->fractionSize = fractionSize;
                pos += 1 + fractionSize;
            }
        }
    } else if (!generalized) {
        return false; // UTCTime has its minutes
    }
    const char *zone = data + pos;
    const qsizetype zoneSize = size - pos;
    if (zoneSize == 0 && generalized) {
        fields->zone = TimeFields::Local;
    } else if (zoneSize == 1 && *zone == 'Z') {
        fields->zone = TimeFields::Utc;
    } else if (zoneSize == 5 && (*zone == '+' || *zone == '-') && isDigits(zone + 1, 4)) {
        fields->zone = TimeFields::Offset;
        fields->offset = zone;
    } else {
        return false;
    }
    return true;
}

// Copies text without its terminating zero (the output is no C string) and returns its end.
template<std::size_t N>
inline char *copyText(char *to, const char (&text)[N])
{
    std::memcpy(to, text, N - 1);
    return to + N - 1;
}

} // namespace

void writeIsoTime(Asn1TextBuffer &out, const char *data, qsizetype size, bool generalized)
{
    // The form of nearly every UTCTime in certificates and CRLs, YYMMDDhhmmssZ, in fixed
    // stores: its twelve digits checked as two words of eight.
    if (!generalized && size == 13 && data[12] == 'Z' && eightDigits(data)
        && eightDigits(data + 4)) {
        char *p = out.reserve(32);
        copyText(p, " (");
        std::memcpy(p + 2, utcCentury(data[0]), 2);
        std::memcpy(p + 4, data, 2);
        p[6] = '-';
        std::memcpy(p + 7, data + 2, 2);
        p[9] = '-';
        std::memcpy(p + 10, data + 4, 2);
        p[12] = ' ';
        std::memcpy(p + 13, data + 6, 2);
        p[15] = ':';
        std::memcpy(p + 16, data + 8, 2);
        p[18] = ':';
        std::memcpy(p + 19, data + 10, 2);
        copyText(p + 21, " UTC)");
        out.commit(p + 26);
        return;
    }
    TimeFields t;
    if (!parseTime(data, size, generalized, &t))
        return;
    char *p = out.reserve(64 + t.fractionSize);
    *p++ = ' ';
    *p++ = '(';
    std::memcpy(p, t.year, 4);
    p += 4;
    const char *parts[] = {t.month, t.day};
    for (const char *part : parts) {
        *p++ = '-';
        *p++ = part[0];
        *p++ = part[1];
    }
    *p++ = ' ';
    *p++ = t.hour[0];
    *p++ = t.hour[1];
    *p++ = ':';
    *p++ = t.minute[0];
    *p++ = t.minute[1];
    *p++ = ':';
    *p++ = t.second[0];
    *p++ = t.second[1];
    if (t.fraction) {
        *p++ = '.';
        std::memcpy(p, t.fraction, size_t(t.fractionSize));
        p += t.fractionSize;
    }
    switch (t.zone) {
    case TimeFields::Utc:
        p = copyText(p, " UTC");
        break;
    case TimeFields::Offset:
        *p++ = ' ';
        std::memcpy(p, t.offset, 3);
        p[3] = ':';
        std::memcpy(p + 4, t.offset + 3, 2);
        p += 6;
        break;
    case TimeFields::Local:
        p = copyText(p, " local");
        break;
    }
    *p++ = ')';
    out.commit(p);
}

} // namespace Asn1ValueText
