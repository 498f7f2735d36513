// SPDX-License-Identifier: MIT
#include "DerCheck.h"

#include "Values.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Flags of an open constructed element.
enum LevelFlag : quint8 {
    IsSet = 0x01, // a universal SET: its children must be in ascending order (X.690 11.6)
    // The encoding holds a decoding error: it is no complete child of its parent, and the
    // parent's children on either side of it are not compared.
    Broken = 0x02,
    Indefinite = 0x04, // it may run past its parent, which shows at its end
    HasSetChild = 0x08, // a SET with a complete child, whose offset is in m_setChildren
};

constexpr quint32 TagBoolean = 1;
constexpr quint32 TagInteger = 2;
constexpr quint32 TagBitString = 3;
constexpr quint32 TagNull = 5;
constexpr quint32 TagOid = 6;
constexpr quint32 TagEnumerated = 10;
constexpr quint32 TagUtf8String = 12;
constexpr quint32 TagRelativeOid = 13;
constexpr quint32 TagSequence = 16;
constexpr quint32 TagSet = 17;
constexpr quint32 TagPrintableString = 19;
constexpr quint32 TagIa5String = 22;
constexpr quint32 TagUtcTime = 23;
constexpr quint32 TagGeneralizedTime = 24;

constexpr quint32 IndefiniteLength = 0xFFFFFFFF; // what Asn1BerReader::length() gives

// SET elements are compared in chunks of this size, so that huge elements need no more.
constexpr qint64 CompareChunk = 4096;

// X.680 41.4: A-Z a-z 0-9 space ' ( ) + , - . / : = ?
struct PrintableTable
{
    bool allowed[256];
    constexpr PrintableTable() : allowed()
    {
        for (int c = 'A'; c <= 'Z'; ++c)
            allowed[c] = true;
        for (int c = 'a'; c <= 'z'; ++c)
            allowed[c] = true;
        for (int c = '0'; c <= '9'; ++c)
            allowed[c] = true;
        const char extra[] = " '()+,-./:=?";
        for (int i = 0; extra[i]; ++i)
            allowed[quint8(extra[i])] = true;
    }
};
constexpr PrintableTable printable;

constexpr bool isDigit(quint8 c) { return c >= '0' && c <= '9'; }
using Values::eightDigits;
int twoDigits(const quint8 *p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

int daysInMonth(int year, int month)
{
    static const int days[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))
        return 29;
    return days[month - 1];
}

// The fields of a time after its year: month, day, hour, minute, second, two digits each.
// Returns what is out of range, or nullptr.
const char *timeRangeError(int year, const quint8 *fields)
{
    const int month = twoDigits(fields);
    const int day = twoDigits(fields + 2);
    const int hour = twoDigits(fields + 4);
    const int minute = twoDigits(fields + 6);
    const int second = twoDigits(fields + 8);
    if (month < 1 || month > 12)
        return "month out of range";
    if (day < 1 || day > daysInMonth(year, month))
        return "day out of range";
    if (hour > 23)
        return "hour out of range";
    if (minute > 59)
        return "minute out of range";
    // A leap second is inserted at the end of a UTC day only.
    if (second > 60 || (second == 60 && (hour != 23 || minute != 59)))
        return "second out of range";
    return nullptr;
}

QByteArray literal(const char *text)
{
    // The rules and most texts are string literals: no copy, no allocation.
    return QByteArray::fromRawData(text, int(std::strlen(text)));
}

} // namespace

DerCheck::DerCheck(ReadAt readAt)
    : m_readAt(std::move(readAt)), m_compareBuffer(int(2 * CompareChunk), Qt::Uninitialized)
{
}

DerCheck::~DerCheck() = default;

void DerCheck::add(qint64 offset, const char *rule, const char *text)
{
    m_findings.push_back({ offset, literal(rule), literal(text) });
    ++m_findingCount;
}

void DerCheck::add(qint64 offset, const char *rule, const QByteArray &text)
{
    m_findings.push_back({ offset, literal(rule), text });
    ++m_findingCount;
}

// A finding on the reader's current element: its offset is asked for only now.
void DerCheck::addHere(const char *rule, const char *text)
{
    add(m_reader->offset(), rule, text);
}

void DerCheck::addHere(const char *rule, const QByteArray &text)
{
    add(m_reader->offset(), rule, text);
}

std::vector<DerCheck::Finding> DerCheck::takeSorted()
{
    // A SET element out of order is found at its end, after what was found inside it.
    std::stable_sort(m_findings.begin(), m_findings.end(),
                     [](const Finding &a, const Finding &b) { return a.offset < b.offset; });
    std::vector<Finding> taken;
    taken.swap(m_findings);
    return taken;
}

void DerCheck::element(const Asn1BerReader &reader)
{
    m_contents = NoContents; // contents that never reached their last chunk are not judged
    m_reader = &reader;
    if (reader.token() == Asn1BerReader::Error) {
        m_damage.atError(reader);
        // A primitive element whose contents then failed is no complete child.
        if (m_pendingOffset >= 0 && m_pendingOffset == reader.offset())
            m_pendingOffset = -1;
        flushPending();
        // The failure ends the level it happened in; its EndElement comes next.
        if (!m_levels.empty()) {
            m_levels.back() |= Broken;
            forgetSetChild(m_levels.back());
        }
        return;
    }
    flushPending();
    const bool damaged = m_damage.atStart(reader);
    if (damaged) {
        // Not what the input says: an error, no rule of its type, no SET child to compare.
        addHere("error", Damage::text(reader));
        if (!m_levels.empty()) {
            m_levels.back() |= Broken;
            forgetSetChild(m_levels.back());
        }
    }

    // Every accessor of the reader is a call into the library, and this runs for every
    // element: the fields are asked once each, and only where a rule needs them.
    const int headerSize = reader.headerSize();
    const quint32 length = reader.length();
    const bool constructed = reader.isConstructed();
    // length() gives 0xFFFFFFFF for the indefinite form: only then is the form asked.
    const bool definite = length != IndefiniteLength || reader.hasDefiniteLength();
    // X.690 10.1: the definite form, in the fewest octets.
    if (!definite)
        addHere("X.690 10.1", "indefinite length");
    // One identifier and one length octet leave no room for a longer form than needed.
    if (headerSize > 2) {
        if (reader.hasLongLengthForm())
            addHere("X.690 10.1", "length not in the fewest octets");
        if (reader.hasLongTagForm())
            addHere("X.690 8.1.2", "tag number not in the fewest octets");
    }

    const quint32 tag = reader.tag();
    // Tag numbers above 30 have no rule; asking the class is a call, so the number goes first.
    const bool universal = tag <= 30 && !damaged && reader.tagClass() == 0;
    if (universal)
        checkUniversal(tag, length, constructed);

    if (constructed) {
        m_levels.push_back(quint8((universal && tag == TagSet ? IsSet : 0)
                                  | (definite ? 0 : Indefinite)));
    } else if (!damaged && !m_levels.empty() && (m_levels.back() & IsSet)) {
        // Compared once the reader has passed its contents.
        m_pendingOffset = reader.offset();
        m_pendingSize = headerSize + qint64(length);
        m_pendingTag = tag;
        m_pendingClass = reader.tagClass();
    }
}

void DerCheck::checkUniversal(quint32 tag, quint32 length, bool constructed)
{
    if (constructed) {
        switch (tag) {
        case TagBoolean:
            addHere("X.690 8.2.1", "BOOLEAN in the constructed form");
            break;
        case TagInteger:
        case TagEnumerated:
            addHere("X.690 8.3.1", "integer value in the constructed form");
            break;
        case TagNull:
            addHere("X.690 8.8.1", "NULL in the constructed form");
            break;
        case TagOid:
            addHere("X.690 8.19.1", "OBJECT IDENTIFIER in the constructed form");
            break;
        case TagRelativeOid:
            addHere("X.690 8.20.1", "RELATIVE-OID in the constructed form");
            break;
        // X.690 10.2: BIT STRING, OCTET STRING and the restricted character strings (with
        // ObjectDescriptor, UTCTime and GeneralizedTime, which are character strings too).
        case 3: case 4: case 7: case 12: case 18: case 19: case 20: case 21: case 22: case 23:
        case 24: case 25: case 26: case 27: case 28: case 30:
            addHere("X.690 10.2", "string in the constructed form");
            break;
        default:
            break;
        }
        return;
    }

    ContentsRule rule = NoContents;
    switch (tag) {
    case TagBoolean:
        if (length != 1)
            addHere("X.690 8.2.1", "BOOLEAN contents not one octet");
        else
            rule = BooleanContents;
        break;
    case TagInteger:
    case TagEnumerated:
        if (length == 0)
            addHere("X.690 8.3.1", "integer value without contents");
        else if (length > 1) // one octet is always the fewest
            rule = IntegerContents;
        break;
    case TagBitString:
        if (length == 0)
            addHere("X.690 8.6.2", "BIT STRING without its initial octet");
        else
            rule = BitStringContents;
        break;
    case TagNull:
        if (length != 0)
            addHere("X.690 8.8.2", "NULL with contents");
        break;
    case TagOid:
        if (length == 0)
            addHere("X.690 8.19.2", "OBJECT IDENTIFIER without subidentifiers");
        else
            rule = OidContents;
        break;
    case TagRelativeOid:
        if (length == 0)
            addHere("X.690 8.20.2", "RELATIVE-OID without subidentifiers");
        else
            rule = RelativeOidContents;
        break;
    case TagSequence:
        addHere("X.690 8.9.1", "SEQUENCE in the primitive form");
        break;
    case TagSet:
        addHere("X.690 8.11.1", "SET in the primitive form");
        break;
    case TagUtf8String:
        rule = Utf8Contents;
        break;
    case TagPrintableString:
        rule = PrintableContents;
        break;
    case TagIa5String:
        rule = Ia5Contents;
        break;
    case TagUtcTime:
        rule = UtcTimeContents;
        break;
    case TagGeneralizedTime:
        rule = GeneralizedTimeContents;
        break;
    default:
        break;
    }
    if (rule != NoContents) {
        m_contents = rule;
        m_contentsFailed = false;
        m_seen = 0;
        m_last = m_beforeLast = 0;
        m_need = 0;
        m_low = 0x80;
        m_high = 0xBF;
        m_atSubidentifierStart = true;
        m_fractionNonDigits = 0;
    }
}

void DerCheck::contents(const char *data, qint64 size, bool last)
{
    if (m_contents == NoContents)
        return;
    const quint8 *p = reinterpret_cast<const quint8 *>(data);
    if (!m_contentsFailed && size > 0) {
        switch (m_contents) {
        case BooleanContents:
        case IntegerContents:
        case BitStringContents:
        case UtcTimeContents:
        case GeneralizedTimeContents: {
            // These rules look at the first octets and the last ones only. Contents that
            // come whole in one chunk (the usual case) are judged in place before this call
            // returns; only chunked ones have their first octets copied.
            if (m_seen == 0 && last) {
                m_start = p;
            } else {
                m_start = m_first;
                const qint64 room = qint64(sizeof m_first);
                if (m_seen < room)
                    std::memcpy(m_first + m_seen, p, size_t(std::min(room - m_seen, size)));
            }
            if (m_contents == GeneralizedTimeContents) {
                for (qint64 i = std::max<qint64>(0, 15 - m_seen); i < size; ++i)
                    m_fractionNonDigits += !isDigit(p[i]);
            }
            m_beforeLast = size >= 2 ? p[size - 2] : m_last;
            m_last = p[size - 1];
            break;
        }
        case OidContents:
        case RelativeOidContents:
            // X.690 8.19.2: bit 8 set on every octet of a subidentifier but its last, and
            // never 0x80 first (that would be a leading zero group).
            for (qint64 i = 0; i < size; ++i) {
                if (m_atSubidentifierStart && p[i] == 0x80) {
                    addHere(m_contents == OidContents ? "X.690 8.19.2" : "X.690 8.20.2",
                        "subidentifier not in the fewest octets");
                    m_contentsFailed = true;
                    break;
                }
                m_atSubidentifierStart = !(p[i] & 0x80);
            }
            break;
        case Utf8Contents:
            // RFC 3629 section 4: the well-formed sequences, which leave out overlong forms,
            // surrogates and everything above U+10FFFF. m_need, m_low and m_high carry a
            // sequence over to the next chunk.
            for (qint64 i = 0; i < size; ++i) {
                const quint8 c = p[i];
                if (m_need == 0) {
                    if (c < 0x80)
                        continue;
                    m_low = 0x80;
                    m_high = 0xBF;
                    if (c >= 0xC2 && c <= 0xDF) {
                        m_need = 1;
                    } else if (c >= 0xE0 && c <= 0xEF) {
                        m_need = 2;
                        if (c == 0xE0)
                            m_low = 0xA0; // overlong
                        else if (c == 0xED)
                            m_high = 0x9F; // surrogates
                    } else if (c >= 0xF0 && c <= 0xF4) {
                        m_need = 3;
                        if (c == 0xF0)
                            m_low = 0x90; // overlong
                        else if (c == 0xF4)
                            m_high = 0x8F; // above U+10FFFF
                    } else {
                        m_contentsFailed = true;
                    }
                } else if (c < m_low || c > m_high) {
                    m_contentsFailed = true;
                } else {
                    --m_need;
                    m_low = 0x80;
                    m_high = 0xBF;
                }
                if (m_contentsFailed) {
                    addHere("RFC 3629",
                        "not well-formed UTF-8 at contents octet " + QByteArray::number(m_seen + i));
                    break;
                }
            }
            break;
        case PrintableContents:
        case Ia5Contents:
            for (qint64 i = 0; i < size; ++i) {
                const quint8 c = p[i];
                const bool allowed = m_contents == PrintableContents ? printable.allowed[c] : c < 0x80;
                if (!allowed) {
                    const bool isPrintable = m_contents == PrintableContents;
                    addHere(isPrintable ? "X.680 41.4" : "X.680 41.1",
                        "octet 0x" + QByteArray::number(c, 16).rightJustified(2, '0')
                                + (isPrintable ? " is no PrintableString character"
                                               : " is no IA5String character"));
                    m_contentsFailed = true;
                    break;
                }
            }
            break;
        case NoContents:
            break;
        }
    }
    m_seen += size;
    if (last)
        finishContents();
}

void DerCheck::finishContents()
{
    if (!m_contentsFailed) {
        switch (m_contents) {
        case BooleanContents:
            if (m_seen == 1 && m_start[0] != 0x00 && m_start[0] != 0xFF)
                addHere("X.690 11.1", "BOOLEAN true not encoded as FF");
            break;
        case IntegerContents:
            // X.690 8.3.2: the first nine bits are neither all zero nor all one.
            if (m_seen >= 2
                && ((m_start[0] == 0x00 && !(m_start[1] & 0x80))
                    || (m_start[0] == 0xFF && (m_start[1] & 0x80))))
                addHere("X.690 8.3.2", "integer value not in the fewest octets");
            break;
        case BitStringContents: {
            // The trailing zero bits that X.690 11.2.2 forbids are a matter of named bits,
            // which only the ASN.1 schema knows: not checked here.
            const quint8 unused = m_start[0];
            if (unused > 7)
                addHere("X.690 8.6.2.2", "more than 7 unused bits");
            else if (m_seen == 1 && unused != 0)
                addHere("X.690 8.6.2.3", "unused bits in an empty BIT STRING");
            else if (m_last & ((1u << unused) - 1))
                addHere("X.690 11.2.1", "unused bits not zero");
            break;
        }
        case OidContents:
        case RelativeOidContents:
            if (!m_atSubidentifierStart)
                addHere(m_contents == OidContents ? "X.690 8.19.2" : "X.690 8.20.2",
                    "last subidentifier not ended");
            break;
        case Utf8Contents:
            if (m_need != 0)
                addHere("RFC 3629", "UTF-8 sequence cut off at the end");
            break;
        case UtcTimeContents:
        case GeneralizedTimeContents:
            checkTime();
            break;
        case PrintableContents:
        case Ia5Contents:
        case NoContents:
            break;
        }
    }
    m_contents = NoContents;
}

void DerCheck::checkTime()
{
    const quint8 *t = m_start;
    if (m_contents == UtcTimeContents) {
        // X.690 11.8: YYMMDDHHMMSSZ, seconds present, UTC.
        const bool form = m_seen == 13 && t[12] == 'Z' && eightDigits(t) && eightDigits(t + 4);
        if (!form) {
            addHere("X.690 11.8", "UTCTime not in the form YYMMDDHHMMSSZ");
            return;
        }
        // Two-digit years as X.509 reads them: 1950 to 2049.
        const int yy = twoDigits(t);
        if (const char *error = timeRangeError(yy < 50 ? 2000 + yy : 1900 + yy, t + 2))
            addHere("X.690 11.8", error);
        return;
    }

    // X.690 11.7: YYYYMMDDHHMMSS[.f+]Z, UTC, a point before a fraction without trailing
    // zeros.
    bool form = m_seen >= 15 && m_last == 'Z' && eightDigits(t) && eightDigits(t + 6);
    if (form && m_seen > 15) {
        // Past the point only digits, then the final 'Z'.
        form = (t[14] == '.' || t[14] == ',') && m_fractionNonDigits == 1;
    }
    if (!form) {
        addHere("X.690 11.7", "GeneralizedTime not in the form YYYYMMDDHHMMSS[.f]Z");
        return;
    }
    if (m_seen > 15) {
        if (t[14] == ',') {
            addHere("X.690 11.7", "decimal comma instead of point");
            return;
        }
        if (m_seen == 16) {
            addHere("X.690 11.7", "decimal point without digits");
            return;
        }
        if (m_beforeLast == '0') {
            addHere("X.690 11.7", "fraction with trailing zeros");
            return;
        }
    }
    const int year = twoDigits(t) * 100 + twoDigits(t + 2);
    if (const char *error = timeRangeError(year, t + 4))
        addHere("X.690 11.7", error);
}

void DerCheck::end(const Asn1BerReader &reader)
{
    m_contents = NoContents;
    m_reader = &reader;
    flushPending();
    if (m_levels.empty())
        return; // an EndElement without its StartElement: nothing to keep in step
    forgetSetChild(m_levels.back());
    quint8 flags = m_levels.back();
    m_levels.pop_back();
    if (m_damage.atEnd(reader)) {
        addHere("error", Damage::text(reader));
        flags |= Broken; // no whole child of its parent either
    }
    if (flags & Broken) {
        if (!m_levels.empty()) {
            m_levels.back() |= Broken;
            forgetSetChild(m_levels.back());
        }
        return;
    }
    if (!m_levels.empty() && (m_levels.back() & IsSet)) {
        const qint64 offset = reader.offset();
        const qint64 endOffset = reader.endOffset();
        if (endOffset >= 0)
            childComplete(offset, endOffset - offset, reader.tagClass(), reader.tag());
    }
}

void DerCheck::finish()
{
    m_contents = NoContents;
    flushPending();
    m_levels.clear();
    m_setChildren.clear();
    m_pendingOffset = -1;
    m_damage = Damage(); // offsets start again at 0
}

void DerCheck::comparePending()
{
    const qint64 offset = m_pendingOffset;
    m_pendingOffset = -1;
    childComplete(offset, m_pendingSize, m_pendingClass, m_pendingTag);
}

void DerCheck::forgetSetChild(quint8 &level)
{
    if (level & HasSetChild) {
        m_setChildren.pop_back();
        level &= quint8(~HasSetChild);
    }
}

void DerCheck::childComplete(qint64 offset, qint64 size, quint8 tagClass, quint32 tag)
{
    if (m_levels.empty() || !(m_levels.back() & IsSet))
        return;
    quint8 &level = m_levels.back();
    if (!(level & HasSetChild)) {
        level |= HasSetChild;
        m_setChildren.push_back({offset, tag, tagClass});
        return;
    }
    SetChild &previous = m_setChildren.back();
    // Without the schema a SET (X.690 10.3: components in the canonical order of their tags,
    // X.680 8.6) and a SET OF (11.6: encodings in ascending order) look alike. Children with
    // the same tag can only be of a SET OF; children with different tags may be of either
    // (a SET OF a CHOICE), so they are in order if either order holds.
    const bool tagOrder = tagClass != previous.tagClass ? tagClass > previous.tagClass
                                                        : tag > previous.tag;
    // The children of a level follow each other without a gap: the previous one ends here.
    if (!tagOrder && encodingGreater(previous.offset, offset - previous.offset, offset, size))
        add(offset, "X.690 11.6", "SET element not in ascending order");
    previous = {offset, tag, tagClass};
}

// X.690 11.6: the encodings compared as octet strings, the shorter one padded at its end with
// zero octets. Stops at the first difference.
bool DerCheck::encodingGreater(qint64 aOffset, qint64 aSize, qint64 bOffset, qint64 bSize)
{
    char *a = m_compareBuffer.data();
    char *b = a + CompareChunk;
    const qint64 common = std::min(aSize, bSize);
    qint64 done = 0;
    while (done < common) {
        const qint64 gotA = m_readAt(aOffset + done, a, std::min(CompareChunk, common - done));
        if (gotA <= 0)
            return false; // the input cannot tell: no finding
        const qint64 gotB = m_readAt(bOffset + done, b, gotA);
        if (gotB <= 0)
            return false;
        const int order = std::memcmp(a, b, size_t(gotB));
        if (order != 0)
            return order > 0;
        done += gotB;
    }
    // Equal as far as both go: the longer one is the greater unless the rest is zero octets.
    if (aSize <= bSize)
        return false;
    while (done < aSize) {
        const qint64 got = m_readAt(aOffset + done, a, std::min(CompareChunk, aSize - done));
        if (got <= 0)
            return false;
        if (std::any_of(a, a + got, [](char c) { return c != 0; }))
            return true;
        done += got;
    }
    return false;
}
