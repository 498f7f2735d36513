// SPDX-License-Identifier: MIT
#include "DerCheck.h"

#include "Malformed.h"
#include "Times.h"
#include "UniversalTags.h"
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

constexpr quint32 IndefiniteLength = 0xFFFFFFFF; // what Asn1BerReader::length() gives

// SET elements are compared in chunks of this size, so that huge elements need no more.
constexpr qint64 CompareChunk = 4096;

// The characters a restricted character string type may hold, by octet, for the types
// whose octets are one character each from a fixed set (X.680 41, table 8).
struct CharacterSet
{
    bool allowed[256];
    const char *rule;
    const char *text; // what the finding says after the octet
};

constexpr CharacterSet numericSet()
{
    // X.680 41.2, table 9: the digits and space.
    CharacterSet set {{}, "X.680 41.2", " is no NumericString character"};
    for (int c = '0'; c <= '9'; ++c)
        set.allowed[c] = true;
    set.allowed[int(' ')] = true;
    return set;
}

constexpr CharacterSet printableSet()
{
    // X.680 41.4, table 10: A-Z a-z 0-9 space ' ( ) + , - . / : = ?
    CharacterSet set {{}, "X.680 41.4", " is no PrintableString character"};
    for (int c = 'A'; c <= 'Z'; ++c)
        set.allowed[c] = true;
    for (int c = 'a'; c <= 'z'; ++c)
        set.allowed[c] = true;
    for (int c = '0'; c <= '9'; ++c)
        set.allowed[c] = true;
    const char extra[] = " '()+,-./:=?";
    for (int i = 0; extra[i]; ++i)
        set.allowed[quint8(extra[i])] = true;
    return set;
}

constexpr CharacterSet ia5Set()
{
    // X.680 41.1, table 8: the 128 characters of ISO 646 (IRV), controls included.
    CharacterSet set {{}, "X.680 41.1", " is no IA5String character"};
    for (int c = 0; c < 0x80; ++c)
        set.allowed[c] = true;
    return set;
}

constexpr CharacterSet visibleSet()
{
    // X.680 41.1, table 8: the graphic characters of ISO 646 and space, no control.
    CharacterSet set {{}, "X.680 41.1", " is no VisibleString character"};
    for (int c = 0x20; c < 0x7F; ++c)
        set.allowed[c] = true;
    return set;
}

constexpr CharacterSet graphicSet()
{
    // X.680 41.1, table 8: GraphicString (and ObjectDescriptor, X.680 48.3) holds the
    // graphic sets that ISO 2022 escape sequences designate, and space, but no control
    // function. Which graphic set an octet is in takes the designations, so only the control
    // octets can be told: C0 (but ESC, which starts a designation), DEL and C1.
    CharacterSet set {{}, "X.680 41.1", " is a control character, which GraphicString has not"};
    for (int c = 0x20; c < 0x7F; ++c)
        set.allowed[c] = true;
    for (int c = 0xA0; c < 0x100; ++c)
        set.allowed[c] = true;
    set.allowed[0x1B] = true;
    return set;
}

constexpr CharacterSet numericChars = numericSet();
constexpr CharacterSet printableChars = printableSet();
constexpr CharacterSet ia5Chars = ia5Set();
constexpr CharacterSet visibleChars = visibleSet();
constexpr CharacterSet graphicChars = graphicSet();

constexpr bool isDigit(quint8 c)
{
    return c >= '0' && c <= '9';
}
using Values::eightDigits;
int twoDigits(const quint8 *p)
{
    return (p[0] - '0') * 10 + (p[1] - '0');
}

// X.690 11.3.1: a binary REAL in base 2, without scaling factor, with an odd mantissa and
// its exponent in the fewest octets. p holds the first size of the length contents octets
// (its first octet at least); last is the last contents octet.
Malformed::Violation derBinaryReal(const quint8 *p, qsizetype size, qint64 length, quint8 last)
{
    const quint8 first = p[0];
    if ((first >> 4) & 3)
        return {"X.690 11.3.1", "binary REAL not in base 2"};
    if ((first >> 2) & 3)
        return {"X.690 11.3.1", "binary REAL with a scaling factor"};
    if (!(last & 1))
        return {"X.690 11.3.1", "binary REAL with an even mantissa"};
    const int format = first & 3;
    const qsizetype start = format == 3 ? 2 : 1;
    const qint64 exponentSize = format == 3 ? (size >= 2 ? p[1] : 4) : format + 1;
    if (format == 3 && exponentSize <= 3)
        return {"X.690 11.3.1", "binary REAL exponent length in an octet of its own"};
    if (exponentSize > 1 && size >= start + 2 && length >= start + exponentSize) {
        const quint8 a = p[start], b = p[start + 1];
        if ((a == 0x00 && !(b & 0x80)) || (a == 0xFF && (b & 0x80)))
            return {"X.690 11.3.1", "binary REAL exponent not in the fewest octets"};
    }
    return {};
}

// X.690 11.3.2: a decimal REAL in the NR3 form, without spaces, as an integer mantissa
// without leading or trailing zeros (a minus sign, no plus), ".E", and an exponent without
// leading zeros and plus sign, "+0" for zero. text is what follows the first octet.
Malformed::Violation derDecimalReal(const quint8 *text, qsizetype size)
{
    const quint8 *end = text + size;
    if (std::find(text, end, quint8(' ')) != end)
        return {"X.690 11.3.2", "decimal REAL with a space"};
    const quint8 *p = text;
    if (p < end && *p == '+')
        return {"X.690 11.3.2", "decimal REAL with a plus sign before its mantissa"};
    if (p < end && *p == '-')
        ++p;
    const quint8 *mantissa = p;
    while (p < end && isDigit(*p))
        ++p;
    if (p == mantissa || end - p < 2 || p[0] != '.' || p[1] != 'E')
        return {"X.690 11.3.2", "decimal REAL mantissa not an integer followed by \".E\""};
    if (*mantissa == '0')
        return {"X.690 11.3.2", "decimal REAL mantissa with leading zeros"};
    if (p[-1] == '0')
        return {"X.690 11.3.2", "decimal REAL mantissa with trailing zeros"};
    p += 2;
    const bool plus = p < end && *p == '+';
    if (p < end && (*p == '+' || *p == '-'))
        ++p;
    if (p < end && *p == '0') {
        if (!plus || end - p != 1)
            return {"X.690 11.3.2", "decimal REAL exponent with leading zeros, or zero not +0"};
    } else if (plus) {
        return {"X.690 11.3.2", "decimal REAL exponent with a plus sign"};
    }
    return {};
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
        m_lastFaulty = m_damage.atError(reader);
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
    m_lastFaulty = damaged;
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
    const bool universal = tag <= UniversalTag::BmpString && !damaged && reader.tagClass() == 0;
    if (universal)
        checkUniversal(tag, length, constructed, definite);

    if (constructed) {
        m_levels.push_back(quint8((universal && tag == UniversalTag::Set ? IsSet : 0)
                                  | (definite ? 0 : Indefinite)));
    } else if (!damaged && !m_levels.empty() && (m_levels.back() & IsSet)) {
        // Compared once the reader has passed its contents.
        m_pendingOffset = reader.offset();
        m_pendingSize = headerSize + qint64(length);
        m_pendingTag = tag;
        m_pendingClass = reader.tagClass();
    }
}

void DerCheck::checkUniversal(quint32 tag, quint32 length, bool constructed, bool definite)
{
    using namespace UniversalTag;
    // The rules of BER itself (X.690 clause 8), which lumadump's listing applies too. A
    // primitive element in the indefinite form is an error of the reader.
    if (constructed || definite) {
        if (const Malformed::Violation broken
            = Malformed::ofForm(tag, constructed, definite ? qint64(length) : -1)) {
            addHere(broken.clause, broken.reason);
            m_lastFaulty = true;
            return;
        }
    }
    if (constructed) {
        if (isStringType(tag))
            addHere("X.690 10.2", "string in the constructed form");
        return;
    }

    ContentsRule rule = NoContents;
    switch (tag) {
    case Boolean:
        rule = BooleanContents;
        break;
    case Integer:
    case Enumerated:
        if (length > 1) // one octet is always the fewest
            rule = IntegerContents;
        break;
    case BitString:
        rule = BitStringContents;
        break;
    case ObjectIdentifier:
        rule = OidContents;
        break;
    case RelativeOid:
        rule = RelativeOidContents;
        break;
    case Real:
        if (length > 0) // the value zero
            rule = RealContents;
        break;
    case Utf8String:
        rule = Utf8Contents;
        break;
    case BmpString:
        rule = BmpContents;
        break;
    case UniversalString:
        rule = UniversalContents;
        break;
    case NumericString:
        rule = NumericContents;
        break;
    case PrintableString:
        rule = PrintableContents;
        break;
    case Ia5String:
        rule = Ia5Contents;
        break;
    case VisibleString:
        rule = VisibleContents;
        break;
    case GraphicString:
    case ObjectDescriptor:
        rule = GraphicContents;
        break;
    case UtcTime:
        rule = UtcTimeContents;
        break;
    case GeneralizedTime:
        rule = GeneralizedTimeContents;
        break;
    default:
        break;
    }
    if (rule == NoContents)
        return;
    m_contents = rule;
    m_contentsFailed = false;
    m_whole = false;
    m_seen = 0;
    m_last = m_beforeLast = 0;
    // Only the state of this rule: this runs for most elements.
    switch (rule) {
    case OidContents:
    case RelativeOidContents:
        m_oidScan = Malformed::SubidentifierScan(rule == RelativeOidContents);
        break;
    case Utf8Contents:
        m_utf8.reset();
        break;
    case BmpContents:
    case UniversalContents:
        m_utf16.reset();
        m_unit = 0;
        m_unitHave = 0;
        break;
    case GeneralizedTimeContents:
        m_fractionNonDigits = 0;
        break;
    default:
        break;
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
        case RealContents:
        case UtcTimeContents:
        case GeneralizedTimeContents: {
            // These rules look at the first octets and the last ones only. Contents that
            // come whole in one chunk (the usual case) are judged in place before this call
            // returns; only chunked ones have their first octets copied.
            if (m_seen == 0 && last) {
                m_start = p;
                m_whole = true;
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
            if (const Malformed::Violation broken = m_oidScan.feed(data, size)) {
                addHere(broken.clause, broken.reason);
                m_contentsFailed = true;
            }
            break;
        case Utf8Contents:
            for (qint64 i = 0; i < size; ++i) {
                const quint8 c = p[i];
                if (c < 0x80 && !m_utf8.pending())
                    continue;
                const qint32 result = m_utf8.feed(c);
                if (result == Unicode::Invalid || result == Unicode::Broken) {
                    addHere("RFC 3629",
                        "not well-formed UTF-8 at contents octet " + QByteArray::number(m_seen + i));
                    m_contentsFailed = true;
                    break;
                }
            }
            break;
        case BmpContents:
        case UniversalContents:
            wideContents(p, size);
            break;
        case NumericContents:
        case PrintableContents:
        case Ia5Contents:
        case VisibleContents:
        case GraphicContents: {
            const CharacterSet &set = m_contents == NumericContents     ? numericChars
                                      : m_contents == PrintableContents ? printableChars
                                      : m_contents == Ia5Contents       ? ia5Chars
                                      : m_contents == VisibleContents   ? visibleChars
                                                                        : graphicChars;
            for (qint64 i = 0; i < size; ++i) {
                const quint8 c = p[i];
                if (!set.allowed[c]) {
                    addHere(set.rule,
                        "octet 0x" + QByteArray::number(c, 16).rightJustified(2, '0') + set.text);
                    m_contentsFailed = true;
                    break;
                }
            }
            break;
        }
        case NoContents:
            break;
        }
    }
    m_seen += size;
    if (last)
        finishContents();
}

// BMPString (X.690 8.23.8: two octets a character, of the BMP or a surrogate pair) and
// UniversalString (8.23.7: four octets a character, a Unicode scalar value).
void DerCheck::wideContents(const quint8 *p, qint64 size)
{
    const bool bmp = m_contents == BmpContents;
    const int unitSize = bmp ? 2 : 4;
    for (qint64 i = 0; i < size; ++i) {
        m_unit = (m_unit << 8) | p[i];
        if (++m_unitHave < unitSize)
            continue;
        m_unitHave = 0;
        const quint32 unit = m_unit;
        m_unit = 0;
        const qint64 at = m_seen + i + 1 - unitSize; // the unit's first octet
        if (!bmp) {
            if (!Unicode::isScalarValue(unit)) {
                addHere("X.690 8.23.7",
                    "no Unicode character at contents octet " + QByteArray::number(at));
                m_contentsFailed = true;
                return;
            }
            continue;
        }
        const qint32 result = m_utf16.feed(quint16(unit));
        if (result == Unicode::Invalid || result == Unicode::Broken) {
            addHere("X.690 8.23.8",
                "lone surrogate at contents octet "
                    + QByteArray::number(result == Unicode::Broken ? at - 2 : at));
            m_contentsFailed = true;
            return;
        }
    }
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
            const char *first = reinterpret_cast<const char *>(m_start);
            if (const Malformed::Violation broken = Malformed::ofContents(
                    UniversalTag::BitString, first, qMin<qint64>(m_seen, 1), m_seen)) {
                addHere(broken.clause, broken.reason);
                break;
            }
            // The trailing zero bits that X.690 11.2.2 forbids are a matter of named bits,
            // which only the ASN.1 schema knows: not checked here.
            const quint8 unused = m_start[0];
            if (m_last & ((1u << unused) - 1))
                addHere("X.690 11.2.1", "unused bits not zero");
            break;
        }
        case OidContents:
        case RelativeOidContents:
            if (const Malformed::Violation broken = m_oidScan.end())
                addHere(broken.clause, broken.reason);
            break;
        case RealContents:
            checkReal();
            break;
        case Utf8Contents:
            if (m_utf8.pending())
                addHere("RFC 3629", "UTF-8 sequence cut off at the end");
            break;
        case BmpContents:
            if (m_unitHave)
                addHere("X.690 8.23.8", "BMPString of an odd number of octets");
            else if (m_utf16.pending())
                addHere("X.690 8.23.8",
                    "lone surrogate at contents octet " + QByteArray::number(m_seen - 2));
            break;
        case UniversalContents:
            if (m_unitHave)
                addHere("X.690 8.23.7", "UniversalString not a multiple of 4 octets");
            break;
        case UtcTimeContents:
        case GeneralizedTimeContents:
            checkTime();
            break;
        case NumericContents:
        case PrintableContents:
        case Ia5Contents:
        case VisibleContents:
        case GraphicContents:
        case NoContents:
            break;
        }
    }
    m_contents = NoContents;
}

void DerCheck::checkReal()
{
    // The first octets only, unless the contents came whole or fit in m_first: enough for
    // all but the characters of a long decimal form.
    const qint64 have = m_whole ? m_seen : std::min<qint64>(m_seen, qint64(sizeof m_first));
    const char *contents = reinterpret_cast<const char *>(m_start);
    if (const Malformed::Violation broken
        = Malformed::ofContents(UniversalTag::Real, contents, qsizetype(have), m_seen)) {
        addHere(broken.clause, broken.reason);
        return;
    }
    const quint8 first = m_start[0];
    Malformed::Violation der;
    if (first & 0x80)
        der = derBinaryReal(m_start, qsizetype(have), m_seen, m_last);
    else if (!(first & 0x40) && (first & 0x3F) != 3)
        der = {"X.690 11.3.2", "decimal REAL not in the NR3 form"};
    else if (!(first & 0x40) && have == m_seen)
        der = derDecimalReal(m_start + 1, qsizetype(m_seen - 1));
    if (der)
        addHere(der.clause, der.reason);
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
        if (const char *error = Times::rangeError(Times::utcYear(twoDigits(t)), t + 2))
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
    if (const char *error = Times::rangeError(year, t + 4))
        addHere("X.690 11.7", error);
}

void DerCheck::end(const Asn1BerReader &reader)
{
    m_lastFaulty = false;
    m_contents = NoContents;
    m_reader = &reader;
    flushPending();
    if (m_levels.empty())
        return; // an EndElement without its StartElement: nothing to keep in step
    forgetSetChild(m_levels.back());
    quint8 flags = m_levels.back();
    m_levels.pop_back();
    m_lastFaulty = m_damage.atEnd(reader);
    if (m_lastFaulty) {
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
