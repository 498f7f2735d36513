// SPDX-License-Identifier: MIT
#include "Asn1SchemaReader.h"

#include "Asn1BerReader.h"
#include "Asn1Schema_p.h"
#include "Asn1Unicode.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

using namespace Asn1SchemaModel;

namespace {

// Primitive contents up to this size are taken into memory, where constraints are checked
// and CONTAINING is decoded; larger ones are streamed to the caller unchecked.
constexpr qint64 InHandLimit = qint64(64) * 1024;
// The longest identifier kept for open types: object identifiers and integers are short.
constexpr qint64 KeyLimit = 64;
// Untagged CHOICEs and open types followed for one element before giving up: a schema
// cannot nest more than this without a tag that a real value would have.
constexpr int ResolveLimit = 256;
// The components an open type's identifier path may go down ({@.a.b.c}): real tables name
// a component of the same structure or of one just inside it; each kept identifier holds
// its path, so the limit bounds a key's size.
constexpr int OpenPathLimit = 4;

enum class Mode : quint8 { Top, Structure, List, Wrapper, Structural, Contained, Virtual };
enum class Seg : quint8 { None, Top, Name, Index };

using MK = Asn1SchemaReader::MismatchKind;

struct Element
{
    qint64 offset = 0;
    qint64 headerSize = 0;
    qint64 length = 0; // -1 indefinite
    quint32 tag = 0;
    quint8 tagClass = 0;
    bool constructed = false;
};

struct Frame
{
    Mode mode = Mode::Top;
    Seg seg = Seg::None;
    bool structure = false;  // a SEQUENCE, SET or CHOICE, for open types' levels
    std::uint8_t tagPos = 0; // Wrapper: the tag its part has
    std::uint32_t type = None;
    Bytes name;
    qint64 index = -1;
    int berDepth = -1;
    int level = 0;
    std::uint32_t next = 0; // SEQUENCE: next position; List, Structural: parts; Wrapper: parts
    int seenMark = 0;
    int keyMark = 0;
    int owner = -1; // the structure whose component this is, for open types
    std::uint32_t position = None;
    std::uint32_t component = None; // Wrapper: the component inside the tags, for DEFAULT
    Element e;
};

struct Cur
{
    // The fields whose default has every bit set come first, then those that start as
    // zero: a token is made afresh for every element, in few stores.
    std::uint32_t type = None;
    std::uint32_t alternative = None; // component index
    std::uint32_t component = None;   // the component of a SEQUENCE or SET it is, if any
    std::uint32_t expType = None;
    int expTagPos = -1;
    int valueName = -1; // into Model::named
    qint64 index = -1;
    qint64 record = -1;
    Asn1SchemaReader::Token token = Asn1SchemaReader::NoToken;
    int parent = 0; // frames[1..parent] lead to it
    bool hasElement = false;
    Seg seg = Seg::None;
    bool tagWrapper = false, contained = false, unknownExt = false, openType = false;
    bool unresolvedOpen = false, constructedString = false, concernsNext = false;
    bool haveValue = false;
    MK mismatch = MK::None;
    Bytes name, expName;
    qint64 value = 0;
    qint64 padding = 0;
    const char *hand = nullptr; // contents in memory
    qint64 handSize = 0;
    Element e;
};

// An identifier kept for open types: the contents of the component at path (positions,
// from the structure of frame down).
struct Key
{
    int frame;
    int offset;
    int size;
    int depth;
    std::uint32_t path[OpenPathLimit];
};

struct Level
{
    std::unique_ptr<Asn1BerReader> own;
    Asn1BerReader *reader = nullptr;
    qint64 base = 0;
    int stringDepth = -1; // BER depth of a constructed string whose segments are being read
    QByteArray scratch;
    qint64 lastError = -1; // the offset of the latest Error, for telling consequences
    bool ended = false;    // the input ended inside an element: the others are consequences
};

// Sets of kinds as bits, tested without a branch on the kind.
constexpr quint64 kindBit(Kind k) { return quint64(1) << quint8(k); }
constexpr quint64 ConstructedKinds = kindBit(Kind::Sequence) | kindBit(Kind::Set)
    | kindBit(Kind::SequenceOf) | kindBit(Kind::SetOf) | kindBit(Kind::External)
    | kindBit(Kind::EmbeddedPdv) | kindBit(Kind::CharacterString);
constexpr quint64 PrimitiveKinds = kindBit(Kind::Boolean) | kindBit(Kind::Integer)
    | kindBit(Kind::Null) | kindBit(Kind::ObjectIdentifier) | kindBit(Kind::Real)
    | kindBit(Kind::Enumerated) | kindBit(Kind::RelativeOid) | kindBit(Kind::OidIri)
    | kindBit(Kind::RelativeOidIri);
static_assert(quint8(Kind::OpenType) < 64, "a kind is a bit of a 64-bit set");

bool isConstructedKind(Kind k) { return (ConstructedKinds >> quint8(k)) & 1; }

quint8 classBits(TagClass c) { return quint8(quint8(c) << 6); }

QString tagText(quint8 tagClass, quint32 tag)
{
    static const char *const names[] = {"UNIVERSAL ", "APPLICATION ", "", "PRIVATE "};
    return QStringLiteral("[%1%2]").arg(QLatin1String(names[tagClass >> 6])).arg(tag);
}

// Whether an element with this tag can start a value of type t: its outermost tag, one of
// an untagged CHOICE's alternatives, or anything for an untagged open type.
bool canStart(const Model &m, std::uint32_t t, quint8 tagClass, quint32 tag)
{
    const Type &ty = m.types.at(int(t));
    if (ty.tags.count) {
        const Tag &want = m.tags.at(int(ty.tags.first));
        return classBits(want.tagClass) == tagClass && want.number == tag;
    }
    if (ty.kind == Kind::OpenType)
        return true;
    return ty.kind == Kind::Choice && m.componentForTag(ty, Tag{TagClass(tagClass >> 6), tag}) != None;
}

// How an element can start a component's value, worked out once per reader from
// canStart()'s rules, so that finding a SEQUENCE's next component compares tags inline.
struct StartTag
{
    enum How : quint8 { Tagged, Any, Choice, Never };
    quint64 key = 0; // Tagged: tagKey() of the tag
    How how = Never;
    // Tagged, and the tag is the type's only one: an element with it is a value of the
    // type itself, without a CHOICE or an open type to follow.
    bool direct = false;
    // The position of the first mandatory component from this one on in its SEQUENCE (the
    // count of its components if none is): components skipped before it need no look.
    std::uint32_t nextMandatory = 0;
};

// A tag's class and number as one number, compared at once.
inline quint64 tagKey(quint8 tagClass, quint32 number)
{
    return quint64(number) << 8 | tagClass;
}

// Whether a string type's character may be there: one of the type's own set for the
// 8-bit types (X.680 41.4, 41.2), and of the permitted alphabet when there is one.
bool charAllowed(const Model &m, Kind kind, const Constraint *k, quint32 code)
{
    switch (kind) {
    case Kind::NumericString:
        if (code != ' ' && (code < '0' || code > '9'))
            return false;
        break;
    case Kind::PrintableString:
        if (!((code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z')
              || (code >= '0' && code <= '9')
              || (code != 0 && code < 128 && std::strchr(" '()+,-./:=?", int(code)) != nullptr)))
            return false;
        break;
    case Kind::IA5String:
        if (code >= 0x80)
            return false;
        break;
    case Kind::VisibleString:
        if (code < 0x20 || code >= 0x7F)
            return false;
        break;
    default:
        break;
    }
    if (!k || !(k->flags & Constraint::HasAlphabet))
        return true;
    if (code < 128)
        return (k->ascii[code / 64] >> (code % 64)) & 1;
    for (std::uint32_t i = 0; i < k->alphabet.count; ++i) {
        const Range &r = m.ranges.at(int(k->alphabet.first + i));
        if (qint64(code) >= r.lower && qint64(code) <= r.upper)
            return true;
    }
    return false;
}

bool withinSizes(const Model &m, const Constraint &k, qint64 units)
{
    for (std::uint32_t i = 0; i < k.sizes.count; ++i) {
        const Range &r = m.ranges.at(int(k.sizes.first + i));
        if (units >= r.lower && units <= r.upper)
            return true;
    }
    return false;
}

// The constraints of a string checked as its octets go by, for contents that are not in
// memory (a constructed string, X.690 8.23, or a primitive one over InHandLimit) and for
// the code points of the Unicode types: the characters one at a time, the size once all the
// octets have gone by. It holds one partial character at most, so memory stays constant.
struct StringCheck
{
    // Sets up for a string of type kind with constraint k (may be null); sizes: the SIZE
    // is checked at the end; characters: each character is.
    void begin(const Model *model, Kind kind, const Constraint *k, bool sizes, bool characters)
    {
        *this = StringCheck();
        m = model;
        this->kind = kind;
        this->k = k;
        this->sizes = sizes;
        this->characters = characters;
        active = sizes || characters;
    }

    void feed(const unsigned char *p, qint64 n)
    {
        if (n <= 0)
            return;
        if (kind == Kind::BitString && octets == 0)
            unused = p[0];
        octets += n;
        const bool counting = sizes && kind == Kind::UTF8String;
        if ((!characters && !counting) || found == MK::InvalidContents)
            return;
        for (qint64 i = 0; i < n; ++i) {
            qint32 code = Asn1Unicode::More;
            switch (kind) {
            case Kind::UTF8String:
                code = utf8.feed(p[i]);
                if (code == Asn1Unicode::Invalid || code == Asn1Unicode::Broken) {
                    found = MK::InvalidContents;
                    return;
                }
                break;
            case Kind::BMPString:
                partial = partial << 8 | p[i];
                if (++held == 2) {
                    code = utf16.feed(quint16(partial));
                    if (code == Asn1Unicode::Invalid || code == Asn1Unicode::Broken)
                        code = qint32(partial & 0xFFFF);
                    held = 0;
                    partial = 0;
                }
                break;
            case Kind::UniversalString:
                partial = partial << 8 | p[i];
                if (++held < 4)
                    continue;
                held = 0;
                code = qint32(partial);
                partial = 0;
                if (!Asn1Unicode::isScalarValue(quint32(code))) {
                    violation(quint32(code));
                    continue;
                }
                break;
            default:
                code = p[i];
                break;
            }
            if (code < 0)
                continue;
            ++count;
            if (characters && !charAllowed(*m, kind, k, quint32(code)))
                violation(quint32(code));
        }
    }

    // The mismatch found, once all the octets have gone by (complete false when the
    // contents were cut short: then neither the size nor a character cut at the end is
    // told).
    MK end(bool complete)
    {
        if (kind == Kind::UTF8String && utf8.pending() && found == MK::None && complete)
            found = MK::InvalidContents;
        if (complete && found == MK::None
            && octets % (kind == Kind::BMPString ? 2 : kind == Kind::UniversalString ? 4 : 1))
            found = MK::InvalidContents;
        // A size out of range is told before a character, as for contents in memory.
        if (found != MK::InvalidContents && sizes && complete && k) {
            qint64 units = octets;
            switch (kind) {
            case Kind::BitString:
                units = bitOctets >= 0 ? bitOctets * 8 - unused : (octets - 1) * 8 - unused;
                break;
            case Kind::UTF8String: units = count; break;
            case Kind::BMPString: units = octets / 2; break;
            case Kind::UniversalString: units = octets / 4; break;
            default: break;
            }
            if (units >= 0 && !withinSizes(*m, *k, units)) {
                found = MK::SizeOutOfRange;
                value = units;
            }
        }
        active = false;
        return found;
    }

    void violation(quint32 code)
    {
        if (found != MK::None)
            return;
        found = MK::AlphabetViolation;
        value = code;
    }

    const Model *m = nullptr;
    const Constraint *k = nullptr;
    Kind kind = Kind::OctetString;
    bool active = false, sizes = false, characters = false;
    bool broken = false; // an error inside a constructed string: its size is not known
    qint64 octets = 0;
    qint64 count = 0;       // characters
    qint64 bitOctets = -1;  // a constructed BIT STRING: its segments' octets of bits
    int unused = 0;         // BIT STRING: the unused bits of the last octet
    quint32 partial = 0;    // the octets of a BMPString or UniversalString unit so far
    int held = 0;
    Asn1Unicode::Utf8Decoder utf8;
    Asn1Unicode::Utf16Decoder utf16;
    MK found = MK::None;
    qint64 value = 0;
};

} // namespace

class Asn1SchemaReaderPrivate
{
public:
    Asn1SchemaReaderPrivate(const Asn1Schema &s, int typeIndex);

    void start(Asn1BerReader *reader);
    Asn1SchemaReader::Token next();
    void step();
    void onStart();
    void onDamagedHeader();
    qint64 m_damagedAt = -1; // the offset of the last element told by onDamagedHeader()
    void onEnd(int berDepth);
    void onInnerEnd();
    void closeFrame(int i);
    void closeVirtual();
    void dropKeys(int i);
    std::uint32_t resolveOpen(const Type &t) const;
    void structural(Cur &c, const Element &e);
    void openVirtual(Cur &c, std::uint32_t type, std::uint32_t alt, const Element &e);
    void typedValue(Cur &c, std::uint32_t type);
    void typedComponent(Cur &c, std::uint32_t type, int parent, int owner, std::uint32_t position);
    void checkPrimitive(Cur &c, const Type &t);
    void startCheck(const Cur &c, const Type &t);
    qint64 readStreamed(char *to, qint64 maxSize);
    void endCheck();
    bool takeIntoHand(Cur &c);
    // The token of an element is made in m_element, where next() returns it from: only
    // its place among the queued tokens is noted.
    void queue(const Cur &c)
    {
        if (&c == &m_element)
            m_elementAt = m_queue.size();
        else
            m_queue.push_back(c);
    }
    void fillElement(Cur &c, int parent) const;
    // An Error token about the reader's current element (m_error says what), which is
    // noted as the latest Error's element.
    Cur errorCur()
    {
        Cur c;
        fillElement(c, m_depth);
        c.token = Asn1SchemaReader::Error;
        c.hasElement = false;
        level().lastError = c.e.offset;
        return c;
    }
    // A new frame on top, made in its place (references to the frames below may move).
    Frame &pushFrame()
    {
        if (++m_depth >= int(m_frames.size()))
            return m_frames.emplace_back();
        // Made afresh where it stands: an assignment would copy a whole Frame made aside.
        static_assert(std::is_trivially_destructible<Frame>::value, "a frame is reused in place");
        return *new (&m_frames[size_t(m_depth)]) Frame;
    }
    Level &level() { return *m_currentLevel; }
    Asn1BerReader &reader() { return *level().reader; }
    qint64 readString(char *to, qint64 maxSize);
    void finishString();
    bool stringCut();
    QByteArray bytes(Bytes b) const { return QByteArray::fromRawData(m.data(b), int(b.length)); }
    QString typeLabel(std::uint32_t t) const;
    void appendSeg(QByteArray *out, Seg seg, Bytes name, qint64 index, bool *first) const;

    Asn1Schema schema;
    const Model &m;
    // The schema's octets (m.data()'s base), which names point into.
    const char *const m_bytes = m.bytes.constData();
    std::uint32_t top = None;
    Bytes topName;
    std::vector<Frame> m_frames;
    int m_depth = 0;
    std::vector<Level> m_levels;
    int m_level = 0;
    // m_levels[m_level], kept as the reader of every element is reached through it.
    Level *m_currentLevel = nullptr;
    void setLevel(int level)
    {
        m_level = level;
        m_currentLevel = &m_levels[size_t(level)];
    }
    // Tokens made but not yet returned; the current one, when it is not m_element, stays in
    // place at m_queueHead - 1 rather than being copied out (a token is 144 octets).
    std::vector<Cur> m_queue;
    size_t m_queueHead = 0;
    // The token of the element onStart() decodes, and its place in the queue (before the
    // queued token of that index), NoPlace once returned.
    static constexpr size_t NoPlace = ~size_t(0);
    Cur m_element;
    size_t m_elementAt = NoPlace;
    // The token before the first and at the end of the input, which the queue does not hold.
    Cur m_outside;
    const Cur *m_cur = &m_outside;
    const Cur &cur() const { return *m_cur; }
    // Puts c next, before the tokens already queued.
    void queueNext(const Cur &c);
    QVector<quint64> m_seen;
    std::vector<Key> m_keys;
    QByteArray m_keyBytes;
    // Identifiers are kept for open types only when the schema has an open type to resolve.
    bool m_keep = false;
    // Identifiers are kept beyond their structure when an open type's path goes down.
    bool m_deepPaths = false;
    qint64 m_record = -1;
    qint64 m_padding = 0;
    bool m_ended = false;
    // The contents of the current primitive Value when in memory.
    const char *m_hand = nullptr;
    qint64 m_handSize = 0;
    qint64 m_handPos = 0;
    bool m_inHand = false;
    int m_unusedBits = 0;
    bool m_pieceOpen = false;
    // The constraints of the current Value when its contents are not in memory.
    StringCheck m_check;
    QString m_error;
    // For each of the model's components, the tag its value starts with.
    std::vector<StartTag> m_startTags;
    // For each of the model's types: an OCTET STRING whose only constraint is a range of
    // sizes (or none), and that range; a primitive value in memory within it is as valid as
    // checkPrimitive() would find it.
    struct PlainOctets
    {
        bool yes = false;
        qint64 lower = 0;
        qint64 upper = std::numeric_limits<qint64>::max();
    };
    std::vector<PlainOctets> m_plainOctets;
    bool startsComponent(std::uint32_t component, quint8 tagClass, quint32 tag) const;
};

Asn1SchemaReaderPrivate::Asn1SchemaReaderPrivate(const Asn1Schema &s, int typeIndex)
    : schema(s), m(Asn1SchemaPrivate::get(schema)->model)
{
    if (typeIndex >= 0 && typeIndex < m.types.size()) {
        top = std::uint32_t(typeIndex);
        const Bytes full = m.types.at(typeIndex).name;
        const char *p = m.data(full);
        const void *dot = std::memchr(p, '.', full.length);
        topName = full;
        if (dot) {
            const auto skip = std::uint32_t(static_cast<const char *>(dot) - p + 1);
            topName = {full.offset + skip, full.length - skip};
        }
    }
    m_levels.resize(1);
    setLevel(0);
    m_startTags.resize(size_t(m.components.size()));
    for (int i = 0; i < int(m.components.size()); ++i) {
        const Type &ty = m.types.at(int(m.components.at(i).type));
        StartTag &st = m_startTags[size_t(i)];
        if (ty.tags.count) {
            const Tag &first = m.tags.at(int(ty.tags.first));
            st.how = StartTag::Tagged;
            st.key = tagKey(classBits(first.tagClass), first.number);
            st.direct = ty.tags.count == 1 && ty.kind != Kind::Choice && ty.kind != Kind::OpenType;
        } else if (ty.kind == Kind::OpenType) {
            st.how = StartTag::Any;
        } else if (ty.kind == Kind::Choice) {
            st.how = StartTag::Choice;
        }
    }
    for (const Type &ty : m.types) {
        if (ty.kind != Kind::Sequence || !ty.components.count)
            continue;
        std::uint32_t next = ty.components.count;
        for (std::uint32_t i = ty.components.count; i-- > 0;) {
            if (!(m.components.at(int(ty.components.first + i)).flags
                  & (Optional | HasDefault | ExtensionAddition)))
                next = i;
            m_startTags[size_t(ty.components.first) + i].nextMandatory = next;
        }
    }
    m_plainOctets.resize(size_t(m.types.size()));
    for (int i = 0; i < int(m.types.size()); ++i) {
        const Type &ty = m.types.at(i);
        if (ty.kind != Kind::OctetString || ty.contained != None)
            continue;
        PlainOctets &plain = m_plainOctets[size_t(i)];
        if (ty.constraint == None) {
            plain.yes = true;
            continue;
        }
        const Constraint &k = m.constraints.at(int(ty.constraint));
        if (k.flags == Constraint::HasSizes && k.sizes.count == 1) {
            plain.yes = true;
            plain.lower = m.ranges.at(int(k.sizes.first)).lower;
            plain.upper = m.ranges.at(int(k.sizes.first)).upper;
        }
    }
    m_keep = !m.openTypes.isEmpty();
    for (const OpenType &o : m.openTypes)
        m_deepPaths = m_deepPaths || o.path.count > 1;
}

void Asn1SchemaReaderPrivate::start(Asn1BerReader *reader)
{
    // The same octets give the same values from every kind of device, and no element is
    // made of another's octets after a failure.
    reader->setRecovery(Asn1BerReader::Recovery::Contained);
    m_levels[0].reader = reader;
    m_frames.assign(1, Frame());
    m_depth = 0;
}

// Inlined, so that its caller takes the element's fields from registers rather than loading
// them whole right after they were stored one by one: 4 % of the reader's time.
Q_ALWAYS_INLINE void Asn1SchemaReaderPrivate::fillElement(Cur &c, int parent) const
{
    Asn1BerReader &r = *m_currentLevel->reader;
    c.hasElement = true;
    c.parent = parent;
    c.record = m_record;
    c.e.offset = m_currentLevel->base + r.offset();
    c.e.headerSize = r.headerSize();
    c.e.length = r.hasDefiniteLength() ? qint64(r.length()) : -1;
    c.e.tag = r.tag();
    c.e.tagClass = r.tagClass();
    c.e.constructed = r.isConstructed();
}

// canStart() for the type of component (an index into the model's components).
inline bool Asn1SchemaReaderPrivate::startsComponent(std::uint32_t component, quint8 tagClass,
                                                     quint32 tag) const
{
    const StartTag &st = m_startTags[component];
    if (Q_LIKELY(st.how == StartTag::Tagged))
        return st.key == tagKey(tagClass, tag);
    if (st.how == StartTag::Any)
        return true;
    return st.how == StartTag::Choice
        && canStart(m, m.components.at(int(component)).type, tagClass, tag);
}

// After a value: the untagged CHOICEs it was the alternative of end with it (the first
// frame is never one).
inline void Asn1SchemaReaderPrivate::closeVirtual()
{
    while (Q_UNLIKELY(m_frames[size_t(m_depth)].mode == Mode::Virtual))
        closeFrame(m_depth);
}

void Asn1SchemaReaderPrivate::queueNext(const Cur &c)
{
    // Only a Value being read adds a token after it: the current token is in the queue or
    // is m_element.
    m_queue.insert(m_queue.begin() + qint64(m_queueHead), c);
    if (m_elementAt != NoPlace && m_elementAt >= m_queueHead)
        ++m_elementAt;
    if (m_cur != &m_element)
        m_cur = &m_queue[m_queueHead - 1];
}

Q_ALWAYS_INLINE Asn1SchemaReader::Token Asn1SchemaReaderPrivate::next()
{
    if (Q_UNLIKELY(m_check.active) && cur().token == Asn1SchemaReader::Value)
        endCheck();
    m_inHand = false;
    m_hand = nullptr;
    m_pieceOpen = false;
    for (;;) {
        const Cur *c = nullptr;
        if (m_elementAt == m_queueHead) {
            c = &m_element;
            m_elementAt = NoPlace;
        } else if (m_queue.begin() + qint64(m_queueHead) != m_queue.end()) {
            // (compared as places: the count of 144-octet tokens would take a division)
            c = &m_queue[m_queueHead++];
        }
        if (c) {
            m_cur = c;
            if (c->token == Asn1SchemaReader::Value && c->hand) {
                m_inHand = true;
                m_hand = c->hand;
                m_handSize = c->handSize;
                m_handPos = 0;
            }
            return c->token;
        }
        m_queue.clear();
        m_queueHead = 0;
        if (m_ended) {
            m_outside = Cur();
            m_outside.token = Asn1SchemaReader::EndOfInput;
            m_outside.record = m_record;
            m_cur = &m_outside;
            return m_outside.token;
        }
        step();
    }
}

// At the end of a constructed string: whether it was cut short there (the input ends inside
// its definite length, or the element around it before its end-of-contents octets), which
// step() tells of other constructed elements; m_error says how.
bool Asn1SchemaReaderPrivate::stringCut()
{
    Level &l = level();
    const Asn1BerReader &r = *l.reader;
    if (!r.isTruncated() || (l.ended && r.hasDefiniteLength())
        || l.lastError >= l.base + r.offset())
        return false;
    if (r.hasDefiniteLength()) {
        m_error = QStringLiteral("contents cut short by the end of the input");
        l.ended = true;
    } else {
        m_error = QStringLiteral("no end-of-contents octets before the end of the element "
                                 "around it");
    }
    return true;
}

void Asn1SchemaReaderPrivate::finishString()
{
    Level &l = level();
    while (l.stringDepth >= 0) {
        const Asn1BerReader::Token t = l.reader->readNext();
        if ((t == Asn1BerReader::EndElement && l.reader->depth() == l.stringDepth)
            || t == Asn1BerReader::EndOfInput) {
            l.stringDepth = -1;
            if (t == Asn1BerReader::EndElement && Q_UNLIKELY(stringCut()))
                queue(errorCur());
        } else if (t == Asn1BerReader::Error) {
            m_error = l.reader->errorString();
            queue(errorCur());
        }
    }
}

Q_ALWAYS_INLINE void Asn1SchemaReaderPrivate::step()
{
    if (level().stringDepth >= 0) {
        finishString();
        if (!m_queue.empty())
            return;
    }
    Asn1BerReader &r = reader();
    const Asn1BerReader::Token token = r.readNext();
    // The two tokens of nearly every step are told apart by tests, which a processor
    // predicts better than a jump through a table.
    if (Q_LIKELY(token == Asn1BerReader::StartElement)) {
        // Damage its header shows: told before the element, which is decoded as it is.
        if (Q_UNLIKELY(r.hasWrappedTag() || r.hasWrappedLength()
                       || (r.exceedsParent() && r.hasDefiniteLength())))
            onDamagedHeader();
        onStart();
        return;
    }
    if (Q_LIKELY(token == Asn1BerReader::EndElement)) {
        // A definite length that the input ends inside, or an indefinite length whose
        // end-of-contents octets the end of the element around it comes before: the BER
        // reader tells them at the end of the element only, and not as an error. A failure
        // inside it, or the end of the input inside an element it holds, was told already.
        if (Q_UNLIKELY(r.isTruncated()) && stringCut())
            queue(errorCur());
        onEnd(r.depth());
        return;
    }
    if (token == Asn1BerReader::Error) {
        // An element told at its start as running past the element around it: the end of
        // the input inside it is the same fault.
        if (Q_UNLIKELY(m_currentLevel->base + r.offset() == m_damagedAt))
            return;
        m_error = r.errorString();
        queue(errorCur());
        return;
    }
    // EndOfInput (or NoToken)
    if (m_level > 0)
        onInnerEnd();
    else
        m_ended = true;
}

void Asn1SchemaReaderPrivate::onDamagedHeader()
{
    const Asn1BerReader &r = reader();
    if (r.hasWrappedLength())
        m_error = QStringLiteral("length beyond 32 bits (taken as its low 32 bits)");
    else if (r.hasWrappedTag())
        m_error = QStringLiteral("tag number beyond 32 bits (taken as its low 32 bits)");
    else
        m_error = QStringLiteral("runs past the end of the element around it (X.690 8.1.3)");
    const Cur c = errorCur();
    m_damagedAt = c.e.offset;
    queue(c);
}

Q_ALWAYS_INLINE void Asn1SchemaReaderPrivate::onStart()
{
    Asn1BerReader &r = reader();
    Frame &p = m_frames[size_t(m_depth)];
    const int parent = m_depth;
    if (p.mode == Mode::Top) {
        if (r.tagClass() == 0 && r.tag() == 0 && !r.isConstructed() && r.hasDefiniteLength()
            && r.length() == 0) {
            m_padding += r.headerSize();
            return;
        }
        ++m_record;
    }
    // The element's token is made where next() returns it from: queue(c) notes its place,
    // once, and nothing changes c after that.
    // Made afresh in its place: an assignment would copy a whole token made aside.
    static_assert(std::is_trivially_destructible<Cur>::value, "a token is reused in place");
    Cur &c = *new (&m_element) Cur;
    fillElement(c, parent);
    c.padding = p.mode == Mode::Top ? m_padding : 0;
    if (p.mode == Mode::Top)
        m_padding = 0;
    const Element &e = c.e;
    // What the element is expected to be: a type at one of its tags, and who owns it.
    std::uint32_t type = None;
    int tagPos = 0;
    int owner = -1;
    std::uint32_t position = None;
    bool fits = true;
    bool direct = false; // the element is a value of type, at its last tag
    // A component of a SEQUENCE or SET, nearly every element, is told by a test rather than
    // a jump through a table.
    if (Q_LIKELY(p.mode == Mode::Structure)) {
        const Type &st = m.types.at(int(p.type));
        const Component *comps = m.components.constData() + st.components.first;
        std::uint32_t found = None;
        if (st.kind == Kind::Set) {
            found = m.componentForTag(st, Tag{TagClass(e.tagClass >> 6), e.tag});
            if (found == None)
                for (std::uint32_t i = 0; i < st.components.count && found == None; ++i)
                    if (m.types.at(int(comps[i].type)).kind == Kind::OpenType
                        && canStart(m, comps[i].type, e.tagClass, e.tag))
                        found = i; // an untagged open type takes any tag
            if (found != None) {
                quint64 &word = m_seen[p.seenMark + int(found / 64)];
                const quint64 bit = quint64(1) << (found % 64);
                if (word & bit) {
                    c.mismatch = MK::DuplicateComponent;
                    c.expName = comps[found].name;
                    c.expType = comps[found].type;
                    found = None;
                    fits = false;
                }
                word |= bit;
            }
        } else {
            for (std::uint32_t i = p.next; i < st.components.count && found == None; ++i)
                if (startsComponent(st.components.first + i, e.tagClass, e.tag))
                    found = i;
            if (found != None) {
                for (std::uint32_t i = m_startTags[st.components.first + p.next].nextMandatory;
                     i < found; ++i) {
                    if (comps[i].flags & (Optional | HasDefault | ExtensionAddition))
                        continue;
                    Cur miss = c;
                    miss.token = Asn1SchemaReader::Mismatch;
                    miss.hasElement = false;
                    miss.mismatch = MK::MissingComponent;
                    miss.seg = Seg::Name;
                    miss.name = comps[i].name;
                    miss.expName = comps[i].name;
                    miss.expType = comps[i].type;
                    queue(miss);
                }
                p.next = found + 1;
            }
        }
        if (found != None) {
            type = comps[found].type;
            c.name = comps[found].name;
            c.seg = Seg::Name;
            owner = parent;
            position = found;
            c.component = st.components.first + found;
            // Nearly every component: its tag is its type's only one, matched already.
            direct = m_startTags[c.component].direct;
        } else if (fits) {
            c.seg = Seg::Index;
            c.index = p.next;
            if (st.flags & Extensible) {
                c.unknownExt = true;
            } else {
                fits = false;
                c.mismatch = MK::UnexpectedTag;
                c.expType = p.type;
                if (st.kind == Kind::Sequence) {
                    for (std::uint32_t i = p.next; i < st.components.count; ++i)
                        if (!(comps[i].flags & (Optional | HasDefault | ExtensionAddition))) {
                            c.expName = comps[i].name;
                            c.expType = comps[i].type;
                            c.expTagPos = 0;
                            break;
                        }
                }
            }
        }
    } else {
        switch (p.mode) {
        case Mode::Top:
            type = top;
            c.seg = Seg::Top;
            break;
        case Mode::Contained:
        case Mode::Wrapper:
            c.name = p.name;
            if (p.next++ > 0) {
                c.mismatch = MK::ExtraElement;
                c.expType = p.type;
                fits = false;
                c.seg = Seg::Index;
                c.index = p.next - 1;
            } else if (p.mode == Mode::Contained) {
                type = m.types.at(int(p.type)).contained;
            } else {
                type = p.type;
                tagPos = p.tagPos;
                owner = p.owner;
                position = p.position;
                c.component = p.component;
            }
            break;
        case Mode::List: {
            const Type &lt = m.types.at(int(p.type));
            type = lt.element;
            c.seg = Seg::Index;
            c.index = p.next++;
            c.name = lt.elementName;
            break;
        }
        case Mode::Structural:
            c.seg = Seg::Index;
            c.index = p.next++;
            break;
        case Mode::Virtual:
        case Mode::Structure: // above
            break;
        }
    }

    // Follow untagged CHOICEs and open types down to the type whose tag the element has.
    for (int guard = 0; fits && type != None && !direct; ++guard) {
        const Type &t = m.types.at(int(type));
        const int n = int(t.tags.count);
        const bool choiceLike = t.kind == Kind::Choice || t.kind == Kind::OpenType;
        if (guard >= ResolveLimit)
            break;
        if (tagPos < n) {
            const Tag &want = m.tags.at(int(t.tags.first) + tagPos);
            if (classBits(want.tagClass) != e.tagClass || want.number != e.tag) {
                c.mismatch = MK::UnexpectedTag;
                c.expType = type;
                c.expTagPos = tagPos;
                c.expName = c.name;
                break;
            }
            if (tagPos + 1 < n || choiceLike) {
                if (!e.constructed) {
                    c.mismatch = MK::WrongForm;
                    c.expType = type;
                    c.expName = c.name;
                    break;
                }
                const bool isChoice = tagPos + 1 == n && t.kind == Kind::Choice;
                c.token = Asn1SchemaReader::StartValue;
                c.type = type;
                c.tagWrapper = !isChoice;
                queue(c);
                Frame &f = pushFrame();
                f.mode = Mode::Wrapper;
                f.structure = isChoice;
                f.seg = c.seg;
                f.name = c.name;
                f.index = c.index;
                f.type = type;
                f.tagPos = std::uint8_t(tagPos + 1);
                f.berDepth = r.depth();
                f.level = m_level;
                f.keyMark = int(m_keys.size());
                f.e = e;
                // A component inside EXPLICIT tags still belongs to the structure around
                // them, for the open types that name it.
                f.owner = owner;
                f.position = position;
                f.component = c.component;
                return;
            }
            direct = true;
            break;
        }
        if (t.kind == Kind::Choice) {
            const std::uint32_t chosen = m.componentForTag(t, Tag{TagClass(e.tagClass >> 6), e.tag});
            if (chosen == None) {
                // Inside the CHOICE's own tag the element is the alternative, not the
                // component the CHOICE is.
                if (n > 0)
                    c.name = Bytes();
                if (t.flags & Extensible) {
                    c.unknownExt = true;
                } else {
                    c.mismatch = MK::UnknownAlternative;
                    c.expType = type;
                    c.expName = c.name;
                }
                if (n == 0)
                    openVirtual(c, type, None, e);
                c.name = Bytes();
                c.seg = Seg::Index;
                c.index = 0;
                break;
            }
            const std::uint32_t alt = t.components.first + chosen;
            if (n == 0)
                openVirtual(c, type, alt, e);
            c.component = None; // an alternative has no DEFAULT
            owner = m_depth;
            position = chosen;
            c.name = m.components.at(int(alt)).name;
            c.seg = Seg::Name;
            c.index = -1;
            type = m.components.at(int(alt)).type;
            tagPos = 0;
            continue;
        }
        if (t.kind == Kind::OpenType) {
            const std::uint32_t resolved = resolveOpen(t);
            if (resolved == None) {
                c.unresolvedOpen = true;
                break;
            }
            c.openType = true;
            type = resolved;
            tagPos = 0;
            continue;
        }
        type = None;
    }
    if (direct)
        typedComponent(c, type, parent, owner, position);
    else
        structural(c, e);
}

// The element c, at the last of its type's tags, is a value of type: component position of
// the structure of frame owner, when it is one, in frame parent.
inline void Asn1SchemaReaderPrivate::typedComponent(Cur &c, std::uint32_t type, int parent, int owner,
                                             std::uint32_t position)
{
    typedValue(c, type);
    // A SEQUENCE or SET that is a component: the identifiers inside it stay, for the open
    // types whose path goes down through it.
    if (m_depth > parent && m_frames[size_t(m_depth)].mode == Mode::Structure) {
        m_frames[size_t(m_depth)].owner = owner;
        m_frames[size_t(m_depth)].position = position;
    }
    if (m_keep && owner >= 0 && position != None && c.token == Asn1SchemaReader::Value
        && c.hand && c.handSize <= KeyLimit) {
        m_keys.push_back({owner, int(m_keyBytes.size()), int(c.handSize), 1, {position}});
        m_keyBytes.append(c.hand, int(c.handSize));
    }
}

// The StartValue and frame of an untagged CHOICE, around the element c of its alternative.
void Asn1SchemaReaderPrivate::openVirtual(Cur &c, std::uint32_t type, std::uint32_t alt,
                                          const Element &e)
{
    Cur v = c;
    v.token = Asn1SchemaReader::StartValue;
    v.hasElement = false;
    v.type = type;
    v.alternative = alt;
    v.mismatch = MK::None;
    v.unknownExt = false;
    queue(v);
    Frame &f = pushFrame();
    f.mode = Mode::Virtual;
    f.structure = true;
    f.seg = c.seg;
    f.name = c.name;
    f.index = c.index;
    f.type = type;
    f.level = m_level;
    f.keyMark = int(m_keys.size());
    f.e = e;
    c.parent = m_depth;
}

void Asn1SchemaReaderPrivate::structural(Cur &c, const Element &e)
{
    if (c.mismatch != MK::None) {
        Cur mm = c;
        mm.token = Asn1SchemaReader::Mismatch;
        mm.concernsNext = true;
        queue(mm);
        c.mismatch = MK::None;
    }
    c.type = None;
    if (e.constructed) {
        c.token = Asn1SchemaReader::StartValue;
        queue(c);
        Frame &f = pushFrame();
        f.mode = Mode::Structural;
        f.seg = c.seg;
        f.name = c.name;
        f.index = c.index;
        f.berDepth = reader().depth();
        f.level = m_level;
        f.keyMark = int(m_keys.size());
        f.seenMark = -1;
        f.e = e;
        return;
    }
    c.token = Asn1SchemaReader::Value;
    c.haveValue = takeIntoHand(c);
    queue(c);
    closeVirtual();
}

Q_ALWAYS_INLINE bool Asn1SchemaReaderPrivate::takeIntoHand(Cur &c)
{
    if (c.e.constructed || c.e.length < 0 || c.e.length > InHandLimit)
        return false;
    Asn1BerReader &r = reader();
    qint64 size = 0;
    const char *p = r.takeContents(&size);
    if (!p) {
        QByteArray &s = level().scratch;
        const qint64 want = r.contentsRemaining();
        if (want < 0 || want > InHandLimit)
            return false;
        s.resize(int(want));
        const qint64 got = r.readContents(s.data(), want);
        size = qMax<qint64>(got, 0);
        p = s.constData();
    }
    m_hand = p;
    m_handSize = size;
    m_handPos = 0;
    c.hand = p;
    c.handSize = size;
    return true;
}

void Asn1SchemaReaderPrivate::typedValue(Cur &c, std::uint32_t type)
{
    const Type &t = m.types.at(int(type));
    const Element &e = c.e;
    c.type = type;
    if (((ConstructedKinds | PrimitiveKinds) >> quint8(t.kind)) & 1) {
        if (e.constructed != isConstructedKind(t.kind)) {
            c.mismatch = MK::WrongForm;
            c.expType = type;
            c.expName = c.name;
            structural(c, e);
            return;
        }
    }
    if (e.constructed) {
        c.token = isConstructedKind(t.kind) ? Asn1SchemaReader::StartValue
                                            : Asn1SchemaReader::Value;
        if (c.token == Asn1SchemaReader::Value) {
            // A constructed string: its segments are read as the contents of one value.
            c.constructedString = true;
            queue(c);
            level().stringDepth = reader().depth();
            m_unusedBits = 0;
            startCheck(c, t);
            closeVirtual();
            return;
        }
        queue(c);
        Frame &f = pushFrame();
        f.mode = t.kind == Kind::SequenceOf || t.kind == Kind::SetOf ? Mode::List
               : t.kind == Kind::Sequence || t.kind == Kind::Set ? Mode::Structure
               : Mode::Structural;
        f.structure = f.mode == Mode::Structure;
        f.seg = c.seg;
        f.name = c.name;
        f.index = c.index;
        f.type = type;
        f.berDepth = reader().depth();
        f.level = m_level;
        f.keyMark = int(m_keys.size());
        f.seenMark = int(m_seen.size());
        if (t.kind == Kind::Set)
            m_seen.resize(m_seen.size() + int(t.components.count + 63) / 64);
        f.e = e;
        return;
    }
    c.token = Asn1SchemaReader::Value;
    c.haveValue = takeIntoHand(c);
    const PlainOctets &plain = m_plainOctets[type];
    if (plain.yes && c.haveValue && m_handSize == e.length && m_handSize >= plain.lower
        && m_handSize <= plain.upper) {
        // Nearly every value of a call record: nothing of it to check further.
        queue(c);
        closeVirtual();
        return;
    }
    checkPrimitive(c, t);
    // Contents cut short by the end of the input: the Error that follows tells the fault,
    // once; what they lack is no mismatch of their own.
    if (c.haveValue && m_handSize < e.length)
        c.mismatch = MK::None;
    if (c.mismatch != MK::None && c.expType == None)
        c.expType = type;
    if (!c.haveValue && c.mismatch == MK::None)
        startCheck(c, t);
    if (c.mismatch != MK::None) {
        Cur mm = c;
        mm.token = Asn1SchemaReader::Mismatch;
        mm.concernsNext = true;
        queue(mm);
        c.mismatch = MK::None;
    }
    if (t.contained != None && c.haveValue
        && (t.kind == Kind::OctetString || (t.kind == Kind::BitString && m_handSize > 0
                                            && m_hand[0] == 0))) {
        // CONTAINING: the contents are decoded as the contained type, from memory.
        const int skip = t.kind == Kind::BitString ? 1 : 0;
        c.token = Asn1SchemaReader::StartValue;
        c.contained = true;
        queue(c);
        Frame &f = pushFrame();
        f.mode = Mode::Contained;
        f.seg = c.seg;
        f.name = c.name;
        f.index = c.index;
        f.type = type;
        f.berDepth = reader().depth();
        f.level = m_level;
        f.keyMark = int(m_keys.size());
        f.e = e;
        const qint64 base = e.offset + e.headerSize + skip;
        const char *data = m_hand + skip;
        const int size = int(m_handSize - skip);
        if (int(m_levels.size()) <= m_level + 1)
            m_levels.emplace_back();
        setLevel(m_level + 1);
        Level &l = level();
        if (!l.own) {
            l.own = std::make_unique<Asn1BerReader>(QByteArray());
            l.own->setRecovery(Asn1BerReader::Recovery::Contained);
        }
        l.reader = l.own.get();
        l.base = base;
        l.stringDepth = -1;
        l.lastError = -1;
        l.ended = false;
        l.reader->setData(QByteArray::fromRawData(data, size));
        return;
    }
    queue(c);
    closeVirtual();
}

void Asn1SchemaReaderPrivate::checkPrimitive(Cur &c, const Type &t)
{
    const Constraint *k = t.constraint == None ? nullptr : &m.constraints.at(int(t.constraint));
    const auto within = [&](Span s, qint64 v, bool big, bool negative) {
        for (std::uint32_t i = 0; i < s.count; ++i) {
            const Range &r = m.ranges.at(int(s.first + i));
            if (big) {
                if (negative ? r.lower == std::numeric_limits<qint64>::min()
                             : r.upper == std::numeric_limits<qint64>::max())
                    return true;
            } else if (v >= r.lower && v <= r.upper) {
                return true;
            }
        }
        return false;
    };
    const qint64 size = c.haveValue ? m_handSize : c.e.length;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(m_hand);
    switch (t.kind) {
    case Kind::Boolean:
        if (c.haveValue && size != 1)
            c.mismatch = MK::InvalidContents;
        return;
    case Kind::Null:
        if (size != 0)
            c.mismatch = MK::InvalidContents;
        return;
    case Kind::ObjectIdentifier:
    case Kind::RelativeOid:
        if (c.haveValue && (size == 0 || (p[size - 1] & 0x80)))
            c.mismatch = MK::InvalidContents;
        return;
    case Kind::Integer:
    case Kind::Enumerated: {
        if (!c.haveValue)
            return;
        if (size == 0) {
            c.mismatch = MK::InvalidContents;
            return;
        }
        const bool big = size > 8;
        const bool negative = p[0] & 0x80;
        qint64 v = negative ? -1 : 0;
        if (!big) {
            for (qint64 i = 0; i < size; ++i)
                v = qint64(quint64(v) << 8 | p[i]);
            c.value = v;
        }
        c.haveValue = !big;
        if (!big)
            for (std::uint32_t i = 0; i < t.named.count; ++i)
                if (m.named.at(int(t.named.first + i)).value == v) {
                    c.valueName = int(t.named.first + i);
                    break;
                }
        c.haveValue = true;
        if (t.kind == Kind::Enumerated && c.valueName < 0) {
            if (t.flags & Extensible)
                c.unknownExt = true;
            else
                c.mismatch = MK::UnknownEnumerated;
            c.expType = c.type;
        }
        if (k && (k->flags & Constraint::HasValues) && !(k->flags & Constraint::ValuesExtensible)
            && !within(k->values, v, big, negative) && c.mismatch == MK::None) {
            c.mismatch = MK::ValueOutOfRange;
            c.expType = c.type;
        }
        if (big)
            c.value = 0;
        return;
    }
    default:
        break;
    }
    // Strings: the size in the type's own units, and the alphabet.
    qint64 units = size;
    if (t.kind == Kind::BitString) {
        if (c.haveValue) {
            if (size == 0 || p[0] > 7 || (size == 1 && p[0] != 0)) {
                c.mismatch = MK::InvalidContents;
                return;
            }
            m_unusedBits = p[0];
            units = (size - 1) * 8 - p[0];
        } else {
            units = -1;
        }
    } else if (t.kind == Kind::BMPString || t.kind == Kind::UniversalString) {
        // Two or four octets a character (X.690 8.23.7, 8.23.8): a part of one is no text.
        const int unit = t.kind == Kind::BMPString ? 2 : 4;
        if (c.haveValue && size % unit) {
            c.mismatch = MK::InvalidContents;
            return;
        }
        units = size / unit;
    } else if (t.kind == Kind::UTF8String) {
        if (!c.haveValue) {
            units = -1;
        } else {
            units = 0;
            quint32 code = 0;
            for (qint64 i = 0; i < size; ++units) {
                const int n = Asn1Unicode::decodeUtf8(p + i, size - i, &code);
                if (n <= 0) {
                    c.mismatch = MK::InvalidContents;
                    return;
                }
                i += n;
            }
        }
    }
    if (k && (k->flags & Constraint::HasSizes) && !(k->flags & Constraint::SizesExtensible)
        && units >= 0 && !within(k->sizes, units, false, false)) {
        c.mismatch = MK::SizeOutOfRange;
        c.value = units;
        c.expType = c.type;
        return;
    }
    if (!c.haveValue)
        return;
    const bool octetChars = t.kind == Kind::NumericString || t.kind == Kind::PrintableString
        || t.kind == Kind::IA5String || t.kind == Kind::VisibleString;
    if (!octetChars) {
        if (k && (k->flags & Constraint::HasAlphabet)
            && (t.kind == Kind::UTF8String || t.kind == Kind::BMPString
                || t.kind == Kind::UniversalString)) {
            StringCheck check;
            check.begin(&m, t.kind, k, false, true);
            check.feed(p, size);
            if (check.end(true) == MK::AlphabetViolation) {
                c.mismatch = MK::AlphabetViolation;
                c.value = check.value;
                c.expType = c.type;
            }
        }
        return;
    }
    for (qint64 i = 0; i < size; ++i) {
        const unsigned char ch = p[i];
        bool ok = true;
        switch (t.kind) {
        case Kind::NumericString: ok = ch == ' ' || (ch >= '0' && ch <= '9'); break;
        case Kind::PrintableString:
            ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')
                || (ch != 0 && std::strchr(" '()+,-./:=?", ch) != nullptr);
            break;
        case Kind::IA5String: ok = ch < 0x80; break;
        case Kind::VisibleString: ok = ch >= 0x20 && ch < 0x7F; break;
        default: break;
        }
        if (ok && octetChars && k && (k->flags & Constraint::HasAlphabet))
            ok = ch < 128 ? (k->ascii[ch / 64] >> (ch % 64)) & 1 : false;
        if (!ok) {
            c.mismatch = MK::AlphabetViolation;
            c.value = ch;
            c.expType = c.type;
            return;
        }
    }
}

// A string Value whose contents are not in memory: what of its constraints the octets going
// by can tell. SIZE in octets, BMPString and UniversalString units was checked from the
// length already, for a primitive element.
void Asn1SchemaReaderPrivate::startCheck(const Cur &c, const Type &t)
{
    const Constraint *k = t.constraint == None ? nullptr : &m.constraints.at(int(t.constraint));
    const bool sizes = k && (k->flags & Constraint::HasSizes)
        && !(k->flags & Constraint::SizesExtensible)
        && (c.e.constructed || t.kind == Kind::BitString || t.kind == Kind::UTF8String);
    const bool alphabet = k && (k->flags & Constraint::HasAlphabet);
    bool characters = false;
    switch (t.kind) {
    case Kind::NumericString: case Kind::PrintableString: case Kind::IA5String:
    case Kind::VisibleString: case Kind::UTF8String:
        characters = true;
        break;
    case Kind::BMPString: case Kind::UniversalString:
        characters = alphabet;
        break;
    default:
        // The characters of the other string types are not checked, only a SIZE.
        break;
    }
    m_check.begin(&m, t.kind, k, sizes, characters);
    if (c.e.constructed && t.kind == Kind::BitString)
        m_check.bitOctets = 0;
}

// Reads contents not in memory, the check seeing them go by.
qint64 Asn1SchemaReaderPrivate::readStreamed(char *to, qint64 maxSize)
{
    const qint64 n = cur().constructedString ? readString(to, maxSize)
                                             : reader().readContents(to, maxSize);
    if (m_check.active && n > 0)
        m_check.feed(reinterpret_cast<const unsigned char *>(to), n);
    return n;
}

// The end of a Value checked as it went by: the rest of its contents read (in a buffer of
// constant size), and a mismatch, if any, told right after it.
void Asn1SchemaReaderPrivate::endCheck()
{
    char buffer[4096];
    while (readStreamed(buffer, qint64(sizeof buffer)) > 0) {
    }
    // A segment cut short ends the reading with the string still open.
    const bool complete = cur().constructedString ? !m_check.broken && level().stringDepth < 0
                                                  : m_check.octets == cur().e.length;
    const MK found = m_check.end(complete);
    if (found == MK::None)
        return;
    Cur mm = cur();
    mm.token = Asn1SchemaReader::Mismatch;
    mm.mismatch = found;
    // Invalid contents of a constructed string: its segments' octets joined.
    mm.value = found == MK::InvalidContents ? m_check.octets : m_check.value;
    mm.expType = cur().type;
    mm.concernsNext = false;
    mm.hand = nullptr;
    queueNext(mm);
}

std::uint32_t Asn1SchemaReaderPrivate::resolveOpen(const Type &t) const
{
    if (t.openType == None)
        return None;
    const OpenType &o = m.openTypes.at(int(t.openType));
    if (o.path.count == 0 || o.path.count > std::uint32_t(OpenPathLimit))
        return None;
    std::uint32_t levels = 0;
    int frame = -1;
    for (int i = m_depth; i > 0; --i) {
        if (!m_frames[size_t(i)].structure)
            continue;
        if (levels++ == o.levelsUp) {
            frame = i;
            break;
        }
    }
    if (frame < 0)
        return None;
    const std::uint32_t *path = m.path.constData() + o.path.first;
    for (auto k = m_keys.rbegin(); k != m_keys.rend(); ++k) {
        if (k->frame != frame || std::uint32_t(k->depth) != o.path.count
            || !std::equal(path, path + o.path.count, k->path))
            continue;
        const OpenEntry *e = m.openEntry(o, m_keyBytes.constData() + k->offset,
                                         std::uint32_t(k->size));
        return e ? e->type : None;
    }
    return None;
}



// Queues what ends with frame i, the top one, and pops it.
void Asn1SchemaReaderPrivate::closeFrame(int i)
{
    const Frame &f = m_frames[size_t(i)];
    // The fields of the mismatches found at the end, about the structure.
    const auto about = [&]() {
        Cur c;
        c.record = m_record;
        c.hasElement = f.mode != Mode::Virtual;
        c.e = f.e;
        c.parent = i;
        c.seg = Seg::None;
        return c;
    };
    if (f.mode == Mode::Structure) {
        const Type &t = m.types.at(int(f.type));
        const Component *comps = m.components.constData() + t.components.first;
        std::uint32_t p = 0;
        if (t.kind != Kind::Set)
            p = f.next < t.components.count
                ? m_startTags[t.components.first + f.next].nextMandatory
                : t.components.count;
        for (; p < t.components.count; ++p) {
            if (comps[p].flags & (Optional | HasDefault | ExtensionAddition))
                continue;
            if (t.kind == Kind::Set && (m_seen[f.seenMark + int(p / 64)] >> (p % 64)) & 1)
                continue;
            Cur miss = about();
            miss.token = Asn1SchemaReader::Mismatch;
            miss.hasElement = false;
            miss.mismatch = MK::MissingComponent;
            miss.seg = Seg::Name;
            miss.name = comps[p].name;
            miss.expName = comps[p].name;
            miss.expType = comps[p].type;
            queue(miss);
        }
        if (t.kind == Kind::Set)
            m_seen.resize(f.seenMark);
    } else if (f.mode == Mode::List) {
        const Type &t = m.types.at(int(f.type));
        const Constraint *k = t.constraint == None ? nullptr : &m.constraints.at(int(t.constraint));
        if (k && (k->flags & Constraint::HasSizes) && !(k->flags & Constraint::SizesExtensible)) {
            bool ok = false;
            for (std::uint32_t r = 0; r < k->sizes.count && !ok; ++r) {
                const Range &range = m.ranges.at(int(k->sizes.first + r));
                ok = qint64(f.next) >= range.lower && qint64(f.next) <= range.upper;
            }
            if (!ok) {
                Cur mm = about();
                mm.token = Asn1SchemaReader::Mismatch;
                mm.mismatch = MK::SizeOutOfRange;
                mm.type = f.type;
                mm.expType = f.type;
                mm.value = f.next;
                mm.seg = f.seg;
                mm.name = f.name;
                mm.index = f.index;
                mm.parent = i - 1;
                queue(mm);
            }
        }
    } else if ((f.mode == Mode::Wrapper || f.mode == Mode::Contained) && f.next == 0) {
        Cur miss = about();
        miss.token = Asn1SchemaReader::Mismatch;
        miss.mismatch = MK::MissingComponent;
        miss.expType = f.type;
        miss.expName = f.name;
        miss.expTagPos = f.tagPos;
        queue(miss);
    }
    // Made where next() returns it from.
    Cur &c = m_queue.emplace_back();
    c.record = m_record;
    c.hasElement = f.mode != Mode::Virtual;
    c.e = f.e;
    c.token = Asn1SchemaReader::EndValue;
    c.parent = i - 1;
    c.seg = f.seg;
    c.name = f.name;
    c.index = f.index;
    c.type = f.mode == Mode::Structural ? None : f.type;
    c.tagWrapper = f.mode == Mode::Wrapper && !f.structure;
    c.contained = f.mode == Mode::Contained;
    if (f.mode == Mode::Wrapper || f.mode == Mode::Contained)
        c.index = -1;
    if (int(m_keys.size()) > f.keyMark)
        dropKeys(i);
    --m_depth;
}

// The identifiers of the components of frame i, which ends: those of a structure that is a
// component go to the structure around it, their paths one longer; those of the
// structures around it (the component inside EXPLICIT tags) stay; the others go.
void Asn1SchemaReaderPrivate::dropKeys(int i)
{
    const Frame &f = m_frames[size_t(i)];
    const bool rehome = m_deepPaths && f.mode == Mode::Structure && f.owner >= 0
        && f.position != None;
    size_t to = size_t(f.keyMark);
    int bytes = m_keys[to].offset;
    for (size_t from = to; from < m_keys.size(); ++from) {
        Key k = m_keys[from];
        if (k.frame == i && rehome && k.depth < OpenPathLimit) {
            std::copy_backward(k.path, k.path + k.depth, k.path + k.depth + 1);
            k.path[0] = f.position;
            ++k.depth;
            k.frame = f.owner;
        } else if (k.frame >= i) {
            continue;
        }
        std::memmove(m_keyBytes.data() + bytes, m_keyBytes.constData() + k.offset, size_t(k.size));
        k.offset = bytes;
        bytes += k.size;
        m_keys[to++] = k;
    }
    m_keys.resize(to);
    m_keyBytes.truncate(bytes);
}

void Asn1SchemaReaderPrivate::onEnd(int berDepth)
{
    int i = m_depth;
    while (i > 0 && !(m_frames[size_t(i)].mode != Mode::Virtual
                      && m_frames[size_t(i)].level == m_level
                      && m_frames[size_t(i)].berDepth == berDepth))
        --i;
    if (i == 0)
        return;
    while (m_depth >= i)
        closeFrame(m_depth);
    closeVirtual();
}

void Asn1SchemaReaderPrivate::onInnerEnd()
{
    setLevel(m_level - 1);
    int i = m_depth;
    while (i > 0 && !(m_frames[size_t(i)].mode == Mode::Contained
                      && m_frames[size_t(i)].level == m_level))
        --i;
    if (i == 0)
        return;
    while (m_depth >= i)
        closeFrame(m_depth);
    closeVirtual();
}

qint64 Asn1SchemaReaderPrivate::readString(char *to, qint64 maxSize)
{
    Level &l = level();
    Asn1BerReader &r = *l.reader;
    while (l.stringDepth >= 0) {
        if (m_pieceOpen && r.contentsRemaining() > 0)
            return r.readContents(to, maxSize);
        m_pieceOpen = false;
        const Asn1BerReader::Token t = r.readNext();
        if ((t == Asn1BerReader::EndElement && r.depth() == l.stringDepth)
            || t == Asn1BerReader::EndOfInput) {
            l.stringDepth = -1;
            if (t == Asn1BerReader::EndOfInput || r.isTruncated())
                m_check.broken = true;
            if (t == Asn1BerReader::EndElement && Q_UNLIKELY(stringCut()))
                queueNext(errorCur());
        } else if (t == Asn1BerReader::StartElement && !r.isConstructed()) {
            m_pieceOpen = true;
            if (m.types.at(int(cur().type)).kind == Kind::BitString && r.contentsRemaining() > 0) {
                char unused = 0;
                if (r.readContents(&unused, 1) == 1)
                    m_unusedBits = quint8(unused) & 7;
                m_check.bitOctets += r.contentsRemaining();
                m_check.unused = quint8(unused);
            }
        } else if (t == Asn1BerReader::Error) {
            m_error = r.errorString();
            m_check.broken = true;
            queueNext(errorCur());
        }
    }
    return 0;
}

QString Asn1SchemaReaderPrivate::typeLabel(std::uint32_t t) const
{
    if (t == None)
        return QString();
    const Type &ty = m.types.at(int(t));
    QString kind = QString::fromLatin1(Asn1Schema::kindName(ty.kind));
    if (ty.referenced.length)
        return QString::fromUtf8(m.data(ty.referenced), int(ty.referenced.length))
            + QStringLiteral(" ::= ") + kind;
    if (ty.name.length) {
        const QString full = QString::fromUtf8(m.data(ty.name), int(ty.name.length));
        return full.mid(full.lastIndexOf(QLatin1Char('.')) + 1) + QStringLiteral(" ::= ") + kind;
    }
    return kind;
}

void Asn1SchemaReaderPrivate::appendSeg(QByteArray *out, Seg seg, Bytes name, qint64 index,
                                        bool *first) const
{
    if (seg == Seg::None)
        return;
    if (!*first)
        out->append('.');
    *first = false;
    if (seg == Seg::Top)
        out->append(m.data(topName), int(topName.length));
    else if (seg == Seg::Name)
        out->append(m.data(name), int(name.length));
    else
        out->append(QByteArray::number(index));
}

// ---------------------------------------------------------------------------------------

Asn1SchemaReader::Asn1SchemaReader(QIODevice *device, const Asn1Schema &schema, int typeIndex)
    : d(new Asn1SchemaReaderPrivate(schema, typeIndex))
{
    d->m_levels[0].own = std::make_unique<Asn1BerReader>(device);
    d->start(d->m_levels[0].own.get());
}

Asn1SchemaReader::Asn1SchemaReader(const QByteArray &data, const Asn1Schema &schema,
                                   int typeIndex)
    : d(new Asn1SchemaReaderPrivate(schema, typeIndex))
{
    d->m_levels[0].own = std::make_unique<Asn1BerReader>(data);
    d->start(d->m_levels[0].own.get());
}

Asn1SchemaReader::~Asn1SchemaReader()
{
    delete d;
}

void Asn1SchemaReader::setOffsetBase(qint64 base)
{
    d->m_levels[0].base = base;
}

Asn1SchemaReader::Token Asn1SchemaReader::readNext() { return d->next(); }
Asn1SchemaReader::Token Asn1SchemaReader::token() const { return d->cur().token; }
Asn1Schema Asn1SchemaReader::schema() const { return d->schema; }
bool Asn1SchemaReader::hasElement() const { return d->cur().hasElement; }
qint64 Asn1SchemaReader::offset() const { return d->cur().e.offset; }
int Asn1SchemaReader::headerSize() const { return int(d->cur().e.headerSize); }
qint64 Asn1SchemaReader::length() const { return d->cur().e.length; }
quint8 Asn1SchemaReader::tagClass() const { return d->cur().e.tagClass; }
quint32 Asn1SchemaReader::tag() const { return d->cur().e.tag; }
bool Asn1SchemaReader::isConstructed() const { return d->cur().e.constructed; }
int Asn1SchemaReader::depth() const { return d->cur().parent; }
qint64 Asn1SchemaReader::recordIndex() const { return d->cur().record; }
qint64 Asn1SchemaReader::paddingBefore() const { return d->cur().padding; }
QByteArray Asn1SchemaReader::name() const { return d->bytes(d->cur().name); }
qint64 Asn1SchemaReader::index() const
{
    return d->cur().seg == Seg::Index ? d->cur().index : -1;
}

Asn1SchemaReader::Fields Asn1SchemaReader::fields() const
{
    const Cur &c = d->cur();
    Fields f;
    f.offset = c.e.offset;
    f.length = c.e.length;
    f.index = c.seg == Seg::Index ? c.index : -1;
    f.name = d->m_bytes + c.name.offset;
    f.nameSize = int(c.name.length);
    f.headerSize = int(c.e.headerSize);
    f.depth = c.parent;
    f.typeIndex = c.type == None ? -1 : int(c.type);
    f.tag = c.e.tag;
    f.tagClass = c.e.tagClass;
    f.hasElement = c.hasElement;
    f.constructed = c.e.constructed;
    f.tagWrapper = c.tagWrapper;
    f.contained = c.contained;
    return f;
}

void Asn1SchemaReader::appendPath(QByteArray *out) const
{
    bool first = true;
    for (int i = 1; i <= d->cur().parent && i < int(d->m_frames.size()); ++i) {
        const Frame &f = d->m_frames[size_t(i)];
        d->appendSeg(out, f.seg, f.name, f.index, &first);
    }
    d->appendSeg(out, d->cur().seg, d->cur().name, d->cur().index, &first);
}

QString Asn1SchemaReader::path() const
{
    QByteArray out;
    appendPath(&out);
    return QString::fromUtf8(out);
}

int Asn1SchemaReader::typeIndex() const
{
    return d->cur().type == None ? -1 : int(d->cur().type);
}

Asn1Schema::Kind Asn1SchemaReader::kind() const
{
    return d->cur().type == None ? Asn1Schema::Kind::OpenType : d->m.types.at(int(d->cur().type)).kind;
}

QByteArray Asn1SchemaReader::typeReference() const
{
    return d->cur().type == None ? QByteArray() : d->bytes(d->m.types.at(int(d->cur().type)).referenced);
}

QByteArray Asn1SchemaReader::definingTypeName() const
{
    return d->cur().type == None ? QByteArray() : d->bytes(d->m.types.at(int(d->cur().type)).name);
}

bool Asn1SchemaReader::isTagWrapper() const { return d->cur().tagWrapper; }
bool Asn1SchemaReader::isContained() const { return d->cur().contained; }
bool Asn1SchemaReader::isUnknownExtension() const { return d->cur().unknownExt; }
bool Asn1SchemaReader::isOpenType() const { return d->cur().openType; }
bool Asn1SchemaReader::isUnresolvedOpenType() const { return d->cur().unresolvedOpen; }

QByteArray Asn1SchemaReader::alternative() const
{
    return d->cur().alternative == None
        ? QByteArray() : d->bytes(d->m.components.at(int(d->cur().alternative)).name);
}

QByteArray Asn1SchemaReader::valueName() const
{
    return d->cur().valueName < 0 ? QByteArray() : d->bytes(d->m.named.at(d->cur().valueName).name);
}

qint64 Asn1SchemaReader::integerValue(bool *ok) const
{
    const Kind k = kind();
    const bool have = d->cur().token == Value && d->cur().haveValue && d->cur().type != None
        && (k == Asn1Schema::Kind::Integer || k == Asn1Schema::Kind::Enumerated)
        && d->m_handSize <= 8;
    if (ok)
        *ok = have;
    return have ? d->cur().value : 0;
}

int Asn1SchemaReader::namedItemCount() const
{
    return d->cur().type == None ? 0 : int(d->m.types.at(int(d->cur().type)).named.count);
}

QByteArray Asn1SchemaReader::namedItemName(int i) const
{
    if (i < 0 || i >= namedItemCount())
        return QByteArray();
    return d->bytes(d->m.named.at(int(d->m.types.at(int(d->cur().type)).named.first) + i).name);
}

qint64 Asn1SchemaReader::namedItemValue(int i) const
{
    if (i < 0 || i >= namedItemCount())
        return 0;
    return d->m.named.at(int(d->m.types.at(int(d->cur().type)).named.first) + i).value;
}

qint64 Asn1SchemaReader::contentsSize() const
{
    if (d->cur().token != Value || d->cur().constructedString)
        return -1;
    return d->m_inHand ? d->m_handSize : d->cur().e.length;
}

qint64 Asn1SchemaReader::readContents(char *to, qint64 maxSize)
{
    if (d->cur().token != Value || maxSize < 0)
        return 0;
    if (d->cur().constructedString)
        return d->readStreamed(to, maxSize);
    if (d->m_inHand) {
        const qint64 n = qMin(maxSize, d->m_handSize - d->m_handPos);
        if (n > 0)
            std::memcpy(to, d->m_hand + d->m_handPos, size_t(n));
        d->m_handPos += qMax<qint64>(n, 0);
        return qMax<qint64>(n, 0);
    }
    return d->readStreamed(to, maxSize);
}

QByteArray Asn1SchemaReader::readContents(qint64 maxSize)
{
    QByteArray out;
    char buffer[16384];
    for (;;) {
        const qint64 want = maxSize < 0 ? qint64(sizeof buffer)
                                        : qMin<qint64>(qint64(sizeof buffer), maxSize - out.size());
        if (want <= 0)
            break;
        const qint64 n = readContents(buffer, want);
        if (n <= 0)
            break;
        out.append(buffer, int(n));
    }
    return out;
}

const char *Asn1SchemaReader::takeContents(qint64 *size)
{
    *size = 0;
    if (d->cur().token != Value || d->cur().constructedString)
        return nullptr;
    if (d->m_inHand) {
        const char *p = d->m_hand + d->m_handPos;
        *size = d->m_handSize - d->m_handPos;
        d->m_handPos = d->m_handSize;
        return p;
    }
    const char *p = d->reader().takeContents(size);
    if (p && d->m_check.active)
        d->m_check.feed(reinterpret_cast<const unsigned char *>(p), *size);
    return p;
}

int Asn1SchemaReader::unusedBits() const { return d->m_unusedBits; }

void Asn1SchemaReader::sortTag(quint8 *tagClass, quint32 *tag) const
{
    const Cur &c = d->cur();
    *tagClass = c.e.tagClass;
    *tag = c.e.tag;
    if (c.type == None)
        return;
    const Type &t = d->m.types.at(int(c.type));
    // The lookup of an untagged CHOICE holds its alternatives' tags sorted: the first is
    // the smallest.
    if (t.tags.count) {
        const Tag &first = d->m.tags.at(int(t.tags.first));
        *tagClass = classBits(first.tagClass);
        *tag = first.number;
    } else if (t.kind == Kind::Choice && t.tagLookup.count) {
        const Tag &first = d->m.tagLookup.at(int(t.tagLookup.first)).tag;
        *tagClass = classBits(first.tagClass);
        *tag = first.number;
    }
}

bool Asn1SchemaReader::isDefaultValue() const
{
    const Cur &c = d->cur();
    if (c.token != Value || c.component == None || c.type == None || !d->m_inHand)
        return false;
    const Component &component = d->m.components.at(int(c.component));
    if (!(component.flags & HasDefault) || component.defaultValue == None)
        return false;
    const Asn1SchemaModel::Value &value = d->m.values.at(int(component.defaultValue));
    if (!value.hasContents)
        return false;
    const Type &t = d->m.types.at(int(c.type));
    const char *p = d->m_hand;
    const qint64 size = d->m_handSize;
    switch (t.kind) {
    case Kind::Boolean:
        return size == 1 && (p[0] != 0) == (value.integer != 0);
    case Kind::Integer:
    case Kind::Enumerated: {
        bool ok = false;
        const qint64 v = integerValue(&ok);
        return ok && v == value.integer;
    }
    case Kind::BitString: {
        // As bits: the unused bits aside, and with named bits the trailing zero bits too
        // (X.680 22.7), which the DEFAULT's contents already leave out.
        const auto bits = [](const char *q, qint64 n, bool trim) {
            QByteArray out;
            if (n < 1)
                return out;
            const qint64 count = (n - 1) * 8 - (quint8(q[0]) & 7);
            for (qint64 i = 0; i < count; ++i)
                out.append((quint8(q[1 + i / 8]) >> (7 - i % 8)) & 1 ? '1' : '0');
            while (trim && out.endsWith('0'))
                out.chop(1);
            return out;
        };
        const bool named = t.named.count > 0;
        return size >= 1 && size <= 4096
            && bits(p, size, named)
            == bits(d->m.data(value.contents), qint64(value.contents.length), named);
    }
    default:
        return size == qint64(value.contents.length)
            && std::memcmp(p, d->m.data(value.contents), size_t(size)) == 0;
    }
}

Asn1SchemaReader::MismatchKind Asn1SchemaReader::mismatch() const
{
    return d->cur().token == Mismatch ? d->cur().mismatch : MismatchKind::None;
}

bool Asn1SchemaReader::mismatchConcernsNext() const
{
    return d->cur().token == Mismatch && d->cur().concernsNext;
}

QString Asn1SchemaReader::mismatchExpected() const
{
    const Cur &c = d->cur();
    if (c.token != Mismatch)
        return QString();
    QString what;
    if (c.expName.length)
        what = QString::fromUtf8(d->m.data(c.expName), int(c.expName.length));
    const QString type = d->typeLabel(c.expType);
    const auto withType = [&]() {
        return what.isEmpty() ? type : type.isEmpty() ? what : what + QStringLiteral(" (") + type + QLatin1Char(')');
    };
    QString tag;
    if (c.expType != None && c.expTagPos >= 0) {
        const Type &t = d->m.types.at(int(c.expType));
        if (std::uint32_t(c.expTagPos) < t.tags.count) {
            const Tag &want = d->m.tags.at(int(t.tags.first) + c.expTagPos);
            tag = tagText(classBits(want.tagClass), want.number) + QLatin1Char(' ');
        }
    }
    const Constraint *k = nullptr;
    if (c.expType != None && d->m.types.at(int(c.expType)).constraint != None)
        k = &d->m.constraints.at(int(d->m.types.at(int(c.expType)).constraint));
    const auto ranges = [&](Span s) {
        QStringList parts;
        for (std::uint32_t i = 0; i < s.count; ++i) {
            const Range &r = d->m.ranges.at(int(s.first + i));
            const QString lo = r.lower == std::numeric_limits<qint64>::min() ? QStringLiteral("MIN") : QString::number(r.lower);
            const QString hi = r.upper == std::numeric_limits<qint64>::max() ? QStringLiteral("MAX") : QString::number(r.upper);
            parts << (lo == hi ? lo : lo + QStringLiteral("..") + hi);
        }
        return parts.join(QStringLiteral(" | "));
    };
    switch (c.mismatch) {
    case MismatchKind::UnexpectedTag:
        // A record of a SEQUENCE type has its tag; an element after the last component none.
        if (!tag.isEmpty())
            return QStringLiteral("tag ") + tag + QStringLiteral("of ") + withType();
        if (what.isEmpty() && c.expType != None && d->m.types.at(int(c.expType)).kind == Asn1Schema::Kind::Sequence)
            return QStringLiteral("no further component of ") + type;
        return QStringLiteral("a component of ") + withType();
    case MismatchKind::WrongForm:
        return withType() + (c.e.constructed ? QStringLiteral(" in the primitive form")
                                            : QStringLiteral(" in the constructed form"));
    case MismatchKind::MissingComponent:
        if (c.expTagPos >= 0)
            return QStringLiteral("a value inside ") + (tag.isEmpty() ? QString() : tag) + withType();
        return QStringLiteral("mandatory component ") + withType();
    case MismatchKind::DuplicateComponent:
        return QStringLiteral("component ") + withType() + QStringLiteral(" once");
    case MismatchKind::ExtraElement:
        return QStringLiteral("one element inside ") + withType();
    case MismatchKind::UnknownAlternative:
        return QStringLiteral("an alternative of ") + withType();
    case MismatchKind::UnknownEnumerated:
        return QStringLiteral("an item of ") + withType();
    case MismatchKind::ValueOutOfRange:
        return withType() + QStringLiteral(" in ") + (k ? ranges(k->values) : QString());
    case MismatchKind::SizeOutOfRange:
        return withType() + QStringLiteral(" of size ") + (k ? ranges(k->sizes) : QString());
    case MismatchKind::AlphabetViolation:
        return QStringLiteral("characters of ") + withType();
    case MismatchKind::InvalidContents:
        return QStringLiteral("the contents of ") + withType();
    case MismatchKind::None:
        break;
    }
    return QString();
}

QString Asn1SchemaReader::mismatchFound() const
{
    const Cur &c = d->cur();
    if (c.token != Mismatch)
        return QString();
    QString element = tagText(c.e.tagClass, c.e.tag)
        + (c.e.constructed ? QStringLiteral(" constructed") : QStringLiteral(" primitive"))
        + QStringLiteral(" element");
    switch (c.mismatch) {
    case MismatchKind::MissingComponent:
        return QStringLiteral("none");
    case MismatchKind::UnknownEnumerated:
    case MismatchKind::ValueOutOfRange:
        return c.haveValue && d->m_handSize <= 8 ? QString::number(c.value)
                                               : QStringLiteral("a value beyond 64 bits");
    case MismatchKind::SizeOutOfRange:
        return QStringLiteral("size %1").arg(c.value);
    case MismatchKind::AlphabetViolation:
        return QStringLiteral("character 0x%1").arg(c.value, 2, 16, QLatin1Char('0'));
    case MismatchKind::InvalidContents:
        return QStringLiteral("%1 contents octets").arg(c.constructedString ? c.value : c.e.length);
    default:
        return element;
    }
}

QString Asn1SchemaReader::mismatchString() const
{
    if (d->cur().token != Mismatch)
        return QString();
    return QStringLiteral("%1: %2: expected %3, found %4")
        .arg(offset()).arg(path(), mismatchExpected(), mismatchFound());
}

QString Asn1SchemaReader::errorString() const
{
    return d->cur().token == Error ? d->m_error : QString();
}
