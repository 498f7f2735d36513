// SPDX-License-Identifier: MIT
#ifndef BENCHINPUTS_H
#define BENCHINPUTS_H

// Large, deterministic BER inputs for the benchmark programs.
//
// Both inputs use only the shortest identifier and length forms, with 00 00 as the end of
// contents, so decoding them and writing the tree back gives the same octets. Each is built
// in one pass into a buffer of the target size; only the outer header of the CRL-like input
// is put in front afterwards, with one copy.

#include <QByteArray>
#include <QtGlobal>

#include <cstring>

namespace BenchInputs {

// SplitMix64: a small generator whose fixed seed gives the same inputs on every machine.
class Random
{
public:
    explicit Random(quint64 seed)
        : m_state(seed)
    {
    }

    quint64 next()
    {
        quint64 z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // A value from lowest to highest, both included.
    int between(int lowest, int highest)
    {
        return lowest + int(next() % quint64(highest - lowest + 1));
    }

private:
    quint64 m_state;
};

const quint64 DefaultSeed = 0x6C756D6172696E31ull;

struct Input
{
    QByteArray octets;
    qint64 elements = 0; // identifier-length-contents triples; end-of-contents not counted
    qint64 records = 0; // entries of the SEQUENCE OF, or top-level records
    qint64 withExtension = 0; // CRL-like entries that carry the reason-code extension
};

namespace detail {

// An identifier octet (tag number below 31) and the shortest length form (X.690 8.1.3).
inline char *putHeader(char *p, quint8 identifier, quint64 length)
{
    *p++ = char(identifier);
    if (length < 0x80) {
        *p++ = char(length);
        return p;
    }
    int count = 0;
    for (quint64 rest = length; rest; rest >>= 8)
        ++count;
    *p++ = char(0x80 | count);
    for (int i = count - 1; i >= 0; --i)
        *p++ = char(length >> (8 * i));
    return p;
}

inline char *putDecimal2(char *p, int value)
{
    *p++ = char('0' + value / 10);
    *p++ = char('0' + value % 10);
    return p;
}

inline quint8 bcd(int value)
{
    return quint8((value / 10) << 4 | (value % 10));
}

// "YYMMDDHHMMSSZ" (X.680 clause 47, the 13-octet form DER requires).
inline char *putUtcTime(char *p, Random &random)
{
    p = putDecimal2(p, random.between(0, 49));
    p = putDecimal2(p, random.between(1, 12));
    p = putDecimal2(p, random.between(1, 28));
    p = putDecimal2(p, random.between(0, 23));
    p = putDecimal2(p, random.between(0, 59));
    p = putDecimal2(p, random.between(0, 59));
    *p++ = 'Z';
    return p;
}

} // namespace detail

// One SEQUENCE OF (definite length) of revoked-certificate entries, as in a large CRL:
//   30 L { 02 16..20 serialNumber, 17 0D revocationDate,
//          in about half of them: 30 0C { 30 0A { 06 03 55 1D 15, 04 03 0A 01 reason } } }
// About 44 octets and 5 elements per entry; the input stays within targetSize octets.
inline Input crlLike(qint64 targetSize, quint64 seed = DefaultSeed)
{
    using namespace detail;
    static const char reasonCodePrefix[] = {'\x30', '\x0C', '\x30', '\x0A', '\x06', '\x03', '\x55',
                                            '\x1D', '\x15', '\x04', '\x03', '\x0A', '\x01'};
    static const quint8 reasons[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10}; // CRLReason, 7 unused
    const int extensionSize = int(sizeof reasonCodePrefix) + 1;
    const int largestEntry = 2 + (2 + 20) + (2 + 13) + extensionSize;
    const int largestOuterHeader = 6; // 30 84 and four length octets

    Random random(seed);
    Input input;
    QByteArray body(int(qMax<qint64>(targetSize - largestOuterHeader, 0)), Qt::Uninitialized);
    char *const begin = body.data();
    char *const end = begin + body.size();
    char *p = begin;
    while (end - p >= largestEntry) {
        const int serialSize = random.between(16, 20);
        const bool extension = random.next() & 1;
        p = putHeader(p, 0x30, (2 + serialSize) + (2 + 13) + (extension ? extensionSize : 0));
        p = putHeader(p, 0x02, serialSize);
        *p++ = char(random.between(0x01, 0x7F)); // positive and minimal (X.690 8.3.2)
        for (int i = 1; i < serialSize; ++i)
            *p++ = char(random.next());
        p = putHeader(p, 0x17, 13);
        p = putUtcTime(p, random);
        input.elements += 3;
        if (extension) {
            std::memcpy(p, reasonCodePrefix, sizeof reasonCodePrefix);
            p += sizeof reasonCodePrefix;
            *p++ = char(reasons[random.between(0, int(sizeof reasons) - 1)]);
            input.elements += 4;
            ++input.withExtension;
        }
        ++input.records;
    }
    body.truncate(int(p - begin));

    char header[largestOuterHeader];
    const int headerSize = int(putHeader(header, 0x30, quint64(body.size())) - header);
    input.octets.reserve(headerSize + body.size());
    input.octets.append(header, headerSize);
    input.octets.append(body);
    input.elements += 1;
    return input;
}

// Top-level call records, one after another, each an indefinite-length [1] (A1 80 ... 00 00)
// of twelve primitive context-specific fields [0] to [11] of 1 to 12 octets: numbers,
// TBCD digit strings and BCD timestamps. About 96 octets and 13 elements per record; the
// input stays within targetSize octets.
inline Input callRecords(qint64 targetSize, quint64 seed = DefaultSeed)
{
    using namespace detail;
    enum Kind { Number, Digits, Timestamp };
    struct Field
    {
        Kind kind;
        int smallest;
        int largest;
    };
    static const Field fields[] = {
        {Number, 1, 1}, // [0] record type
        {Digits, 8, 8}, // [1] served IMSI
        {Digits, 8, 8}, // [2] served IMEI
        {Digits, 4, 10}, // [3] calling number
        {Digits, 4, 10}, // [4] called number
        {Digits, 3, 6}, // [5] recording entity
        {Timestamp, 9, 9}, // [6] seizure time
        {Timestamp, 9, 9}, // [7] answer time
        {Timestamp, 9, 9}, // [8] release time
        {Number, 1, 3}, // [9] call duration
        {Number, 1, 1}, // [10] cause for termination
        {Number, 1, 4}, // [11] record sequence number
    };
    const int fieldCount = int(sizeof fields / sizeof fields[0]);
    int largestRecord = 2 + 2; // A1 80 and 00 00
    for (const Field &field : fields)
        largestRecord += 2 + field.largest;

    Random random(seed);
    Input input;
    input.octets = QByteArray(int(qMax<qint64>(targetSize, 0)), Qt::Uninitialized);
    char *const begin = input.octets.data();
    char *const end = begin + input.octets.size();
    char *p = begin;
    while (end - p >= largestRecord) {
        *p++ = '\xA1';
        *p++ = '\x80';
        for (int tag = 0; tag < fieldCount; ++tag) {
            const Field &field = fields[tag];
            const int size = random.between(field.smallest, field.largest);
            p = putHeader(p, quint8(0x80 | tag), quint64(size));
            switch (field.kind) {
            case Number:
                *p++ = char(random.between(size > 1 ? 1 : 0, 0x7F));
                for (int i = 1; i < size; ++i)
                    *p++ = char(random.next());
                break;
            case Digits: // two digits an octet, low nibble first; an odd count ends in F
                for (int i = 0; i < size; ++i) {
                    const int low = random.between(0, 9); // drawn in order, on every compiler
                    const int high = random.between(0, 9);
                    *p++ = char(high << 4 | low);
                }
                if (random.next() & 1)
                    p[-1] = char(p[-1] | 0xF0);
                break;
            case Timestamp: // YYMMDDhhmmss, sign, hhmm offset from UTC
                *p++ = char(bcd(random.between(0, 49)));
                *p++ = char(bcd(random.between(1, 12)));
                *p++ = char(bcd(random.between(1, 28)));
                *p++ = char(bcd(random.between(0, 23)));
                *p++ = char(bcd(random.between(0, 59)));
                *p++ = char(bcd(random.between(0, 59)));
                *p++ = (random.next() & 1) ? '+' : '-';
                *p++ = char(bcd(random.between(0, 12)));
                *p++ = char(bcd(random.between(0, 1) * 30));
                break;
            }
        }
        *p++ = '\0';
        *p++ = '\0';
        input.elements += 1 + fieldCount;
        ++input.records;
    }
    input.octets.truncate(int(p - begin));
    return input;
}

} // namespace BenchInputs

#endif // BENCHINPUTS_H
