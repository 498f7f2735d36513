// SPDX-License-Identifier: MIT
#include "Asn1JerWriter.h"

#include "Asn1SchemaReader.h"
#include "Asn1Schema_p.h"
#include "Asn1Unicode.h"

#include <QIODevice>

#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

using Kind = Asn1Schema::Kind;
using Token = Asn1SchemaReader::Token;

namespace {

// The largest INTEGER written as a number: the decimal conversion is quadratic in the size.
constexpr qint64 IntegerLimit = 4096;
// Output is handed to the device in blocks of about this size.
constexpr int FlushSize = 64 * 1024;
// Caps the kept messages and not the counters: mismatches and errors go on counting after the list
// is full.
constexpr int MessageLimit = 100;

// What an open value asks of the values written inside it: an Object wants a key before each
// member, an Array just the commas. Transparent writes no bracket of its own and leaves both to
// the nearest container outside it.
enum class Ctx : quint8 { Object, Array, Transparent };

// One open value of the reader: writeValue() pushes it at StartValue and pops it at EndValue, and
// what it holds is enough to close the JSON that was opened for it.
struct Entry
{
    Ctx ctx = Ctx::Object;
    // Nothing written inside yet, so the next member or item goes without a comma; key() clears
    // it.
    bool first = true;
    bool keyDone = false; // Transparent: its mismatch wrapper took the member's key
    // Set by beginValue() once something is written inside; a Transparent entry that owes closing
    // braces and is still unfilled gets "null", so that "value": is not left without a value.
    bool filled = false;
    quint8 closing = 0; // '}' to write after the container's own close (wrappers)
    char close = '}';
};

const char Hex[] = "0123456789ABCDEF";

// The output being made, appended to inline. A value is written a few characters at a time,
// and QByteArray's append() goes out of line for each of them: a third of the instructions
// of writing call records went there.
class Buffer
{
public:
    qint64 size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    const char *constData() const { return m_bytes.constData(); }
    // The octets stay allocated, so after a flush the buffer refills without a new allocation.
    void clear() { m_size = 0; }
    // Exchanges contents and size without copying, which lets writeValue() build a mismatch object
    // aside and then get its output back.
    void swap(Buffer &other) noexcept
    {
        m_bytes.swap(other.m_bytes);
        std::swap(m_size, other.m_size);
    }
    // Room for n more characters, counted in the size: the caller fills them.
    char *grow(qint64 n)
    {
        if (m_bytes.size() - m_size < n)
            reserve(n);
        // Taken after reserve(), which may move the block; the pointer holds until the next call
        // that grows the buffer.
        char *at = m_bytes.data() + m_size;
        m_size += n;
        return at;
    }
    void append(char c) { *grow(1) = c; }
    void append(const char *p, qint64 n)
    {
        // With n == 0 the pointer may be null, which memcpy() does not allow even for no octets.
        if (n > 0)
            std::memcpy(grow(n), p, size_t(n));
    }
    void append(const char *text) { append(text, qint64(std::strlen(text))); }
    void append(const QByteArray &b) { append(b.constData(), b.size()); }

private:
    // At least doubles the block, so that many small appends cost linear time in total: a full
    // block of 4096 that needs one more character becomes 8192.
    void reserve(qint64 n)
    {
        // A first block that holds the JER of a typical record whole.
        const qint64 capacity = qMax(qMax(qint64(m_bytes.size()) * 2, m_size + n), qint64(4096));
        m_bytes.resize(static_cast<decltype(m_bytes.size())>(capacity));
    }

    QByteArray m_bytes; // its size is the capacity
    qint64 m_size = 0;
};

} // namespace

// State of the writer. The stack, the counters, the messages and pending start anew with each
// writeValue(); buf and ok are carried over, which matters when several records go to one device.
class Asn1JerWriterPrivate
{
public:
    void flush();
    void key(const QByteArray &k);
    void keyAt(const char *prefix, qint64 offset);
    void beginValue(Asn1SchemaReader &r);
    void endValue();
    void string(const QByteArray &text);
    void escape(const char *p, qint64 n);
    void hex(const char *p, qint64 n);
    void mismatchObject(Asn1SchemaReader &r, bool withValue);
    void structuralValue(Asn1SchemaReader &r);
    void primitive(Asn1SchemaReader &r);
    // The rest of the contents as a hex string, after head (hex digits already made).
    void hexContents(Asn1SchemaReader &r, const QByteArray &head = QByteArray());
    bool wholeContents(Asn1SchemaReader &r, qint64 limit);
    void integer(const unsigned char *p, qint64 n);
    bool objectIdentifier(const unsigned char *p, qint64 n, bool relative);
    bool real(const unsigned char *p, qint64 n);
    void text(Asn1SchemaReader &r, Kind k);
    void bitString(Asn1SchemaReader &r);
    void note(const QString &message);
    Entry *container();

    // A constructor sets either this or out, and flush() looks at out first. Neither is deleted
    // here: both stay the caller's.
    QIODevice *device = nullptr;
    QByteArray *out = nullptr;
    Buffer buf;
    std::vector<Entry> stack;
    // Contents read by wholeContents(). It may be a view of the memory takeContents() returned and
    // not a copy, so it is used up before the reader moves to its next token.
    QByteArray scratch;
    QByteArray pendingMismatch; // the "$mismatch" object's members, without "value"
    // True from a mismatch that concerns the next value until beginValue() has put pendingMismatch
    // in front of that value. Callers that must close the wrapper read it before that call.
    bool pending = false;
    bool pendingInvalid = false; // the mismatch says the contents are not of the type
    int mismatches = 0;
    int errors = 0;
    QStringList messages;
    // Turns false when the device takes fewer octets than it was given, and stays so: writeValue()
    // does not reset it.
    bool ok = true;
    Asn1Schema schema;
};

// Hands over what has been made so far. It may be called in the middle of a value, even inside a
// string, because nothing already in buf is changed later. The buffer is emptied whether or not
// the device took it all, and ok keeps the failure.
void Asn1JerWriterPrivate::flush()
{
    if (out) {
        out->append(buf.constData(), static_cast<decltype(out->size())>(buf.size()));
    } else if (device && !buf.isEmpty()
               && device->write(buf.constData(), buf.size()) != buf.size()) {
        ok = false;
    }
    buf.clear();
}

// The innermost open value that has brackets of its own, or null at the top level. With Object,
// Transparent, Transparent on the stack it is the Object. The pointer goes into the vector, so it
// is used before the next push.
Entry *Asn1JerWriterPrivate::container()
{
    for (auto e = stack.rbegin(); e != stack.rend(); ++e)
        if (e->ctx != Ctx::Transparent)
            return &*e;
    return nullptr;
}

void Asn1JerWriterPrivate::string(const QByteArray &text)
{
    buf.append('"');
    escape(text.constData(), text.size());
    buf.append('"');
}

// The octets as the inside of a JSON string: runs that need no escape appended whole.
void Asn1JerWriterPrivate::escape(const char *p, qint64 n)
{
    // Start of the stretch not yet appended. For a"b the quote at 1 appends the a, then the
    // escaped quote, and sets run to 2; the b goes out after the loop.
    qint64 run = 0;
    for (qint64 i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        // Octets from 0x80 up pass as they are, so UTF-8 sequences stay whole; the caller must
        // supply valid UTF-8.
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        buf.append(p + run, int(i - run));
        run = i + 1;
        const char ch = p[i];
        if (c == '"' || c == '\\') {
            buf.append('\\');
            buf.append(ch);
        } else {
            static const char esc[] = "btn\0fr";
            if (c >= 8 && c <= 13 && c != 11) {
                buf.append('\\');
                buf.append(esc[c - 8]);
            } else {
                buf.append("\\u00");
                buf.append(Hex[c >> 4]);
                buf.append(Hex[c & 15]);
            }
        }
    }
    buf.append(p + run, int(n - run));
}

void Asn1JerWriterPrivate::hex(const char *p, qint64 n)
{
    // Makes room once for two digits per octet and fills it directly. Nothing may be appended to
    // buf during the loop, as that could move the block under o.
    char *o = buf.grow(2 * n);
    for (qint64 i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        *o++ = Hex[c >> 4];
        *o++ = Hex[c & 15];
    }
}

// Opens the place of the next value: a comma if something precedes it and, in an Object, the
// quoted key. In an Array k is ignored, which is why callers pass an empty one there; at the top
// level nothing is written.
void Asn1JerWriterPrivate::key(const QByteArray &k)
{
    Entry *c = container();
    if (!c)
        return;
    if (!c->first)
        buf.append(',');
    c->first = false;
    if (c->ctx == Ctx::Object) {
        // Identifiers and the '$' keys need no escape.
        buf.append('"');
        buf.append(k);
        buf.append("\":", 2);
    }
}

// A key for something that has no name of its own, built from where it stands in the source:
// "$error@" at offset 12 gives "$error@12".
void Asn1JerWriterPrivate::keyAt(const char *prefix, qint64 offset)
{
    key(QByteArray(prefix) + QByteArray::number(offset));
}

void Asn1JerWriterPrivate::note(const QString &message)
{
    if (messages.size() < MessageLimit)
        messages << message;
}

// Counts, notes and writes one mismatch. With withValue the object is left open after "value": and
// the caller owes the value and then two braces, one for the inner object and one for the outer;
// without it the object is complete.
void Asn1JerWriterPrivate::mismatchObject(Asn1SchemaReader &r, bool withValue)
{
    ++mismatches;
    note(r.mismatchString());
    Buffer &b = buf;
    b.append("{\"$mismatch\":{\"offset\":");
    b.append(QByteArray::number(r.offset()));
    b.append(",\"path\":");
    string(r.path().toUtf8());
    b.append(",\"expected\":");
    string(r.mismatchExpected().toUtf8());
    b.append(",\"found\":");
    string(r.mismatchFound().toUtf8());
    if (withValue)
        b.append(",\"value\":");
    else
        b.append("}}");
}

// The member or item a value is written as, and the mismatch wrapper around it.
void Asn1JerWriterPrivate::beginValue(Asn1SchemaReader &r)
{
    // Marks the wrappers around this value as filled, from the inside out. A wrapper that already
    // took the key ends the work: the output then stands where the value belongs, and another
    // comma or key would break the JSON.
    for (auto e = stack.rbegin(); e != stack.rend() && e->ctx == Ctx::Transparent; ++e) {
        e->filled = true;
        if (e->keyDone)
            return;
    }
    Entry *c = container();
    if (c && c->ctx == Ctx::Object) {
        // An unknown extension is keyed by its offset even if the reader has a name for it; a
        // value with no name that is not an extension gets a "$mismatch@" key.
        const QByteArray name = r.name();
        if (!name.isEmpty() && !r.isUnknownExtension())
            key(name);
        else if (r.isUnknownExtension())
            keyAt("$extension@", r.offset());
        else
            keyAt("$mismatch@", r.offset());
    } else {
        key(QByteArray());
    }
    // Comes after the key, so that the mismatch object becomes the member's value and the real
    // value lands behind its "value":.
    if (pending) {
        buf.append(pendingMismatch);
        pending = false;
    }
}

void Asn1JerWriterPrivate::hexContents(Asn1SchemaReader &r, const QByteArray &head)
{
    buf.append('"');
    buf.append(head);
    qint64 size = 0;
    // Contents the reader can give as one block are converted in one go; otherwise they are read
    // in chunks.
    if (const char *p = r.takeContents(&size)) {
        hex(p, size);
    } else {
        char chunk[8192];
        qint64 n;
        while ((n = r.readContents(chunk, sizeof chunk)) > 0) {
            hex(chunk, n);
            // Flushing inside the loop keeps the buffer small however long the contents are.
            if (buf.size() > FlushSize)
                flush();
        }
    }
    buf.append('"');
}

// Writes a value by its tag alone, for what no type describes or fits: {"tag":"[APPLICATION
// 5]","hex":"0A"}. For a constructed value it stops after opening "elements":[ and writeValue()
// closes the array and the object at EndValue.
void Asn1JerWriterPrivate::structuralValue(Asn1SchemaReader &r)
{
    static const char *const classes[] = {"UNIVERSAL ", "APPLICATION ", "", "PRIVATE "};
    buf.append("{\"tag\":\"[");
    // The class is in the top two bits of the identifier octet, so the shift gives 0 to 3. Index
    // 2, context-specific, has an empty word as in ASN.1 notation: [5].
    buf.append(classes[r.tagClass() >> 6]);
    buf.append(QByteArray::number(r.tag()));
    buf.append("]\",");
    if (r.token() == Asn1SchemaReader::StartValue) {
        buf.append("\"elements\":[");
        return;
    }
    buf.append("\"hex\":");
    hexContents(r);
    buf.append('}');
}

// Reads the contents into scratch; false when they are more than limit octets (scratch
// then holds what was read, and the rest is left in the reader).
bool Asn1JerWriterPrivate::wholeContents(Asn1SchemaReader &r, qint64 limit)
{
    qint64 size = 0;
    if (const char *p = r.takeContents(&size)) {
        // No copy is made. Here scratch holds the whole contents even when they exceed limit, so
        // the fallback in primitive() still has them.
        scratch = QByteArray::fromRawData(p, int(size));
        return size <= limit;
    }
    scratch.clear();
    char chunk[8192];
    qint64 n;
    while ((n = r.readContents(chunk, sizeof chunk)) > 0) {
        scratch.append(chunk, int(n));
        // Tested after the append, so scratch may pass limit by up to one chunk; none of what was
        // read is lost to the fallback.
        if (scratch.size() > limit)
            return false;
    }
    return true;
}

// Two's complement contents to decimal, by division of the magnitude in base 10^9.
void Asn1JerWriterPrivate::integer(const unsigned char *p, qint64 n)
{
    // Up to 8 octets fit a qint64 and need no long division. n must be at least 1 because p[0] is
    // read; primitive() checks for empty contents first.
    if (n <= 8) {
        // Starting from all ones extends the sign of a short negative number: FF 7F gives -1, then
        // -1, then -129.
        qint64 v = (p[0] & 0x80) ? -1 : 0;
        for (qint64 i = 0; i < n; ++i)
            v = qint64(quint64(v) << 8 | p[i]);
        // Digits from the end, the magnitude unsigned so that the least value fits.
        char digits[24];
        char *at = digits + sizeof digits;
        quint64 u = v < 0 ? 0 - quint64(v) : quint64(v);
        // The test is at the end so that zero still yields one digit.
        do {
            *--at = char('0' + u % 10);
            u /= 10;
        } while (u);
        if (v < 0)
            *--at = '-';
        buf.append(at, int(digits + sizeof digits - at));
        return;
    }
    const bool negative = n > 0 && (p[0] & 0x80);
    QVector<quint32> words; // base 2^32 magnitude, most significant first
    QByteArray copy(reinterpret_cast<const char *>(p), int(n));
    auto *mag = reinterpret_cast<unsigned char *>(copy.data());
    // Negates by inverting the octets and adding one from the end, the carry going on while an
    // octet wraps to 0: a tail of FF 00 becomes 00 FF and then 01 00, which is 256. The least
    // value, 80 followed by zeros, comes out as the same octets, right when read as unsigned.
    if (negative) {
        for (qint64 i = 0; i < n; ++i)
            mag[i] = static_cast<unsigned char>(~mag[i]);
        for (qint64 i = n; i-- > 0;)
            if (++mag[i] != 0)
                break;
    }
    // Leading zero octets would only add empty words to the division.
    int start = 0;
    while (start < n && mag[start] == 0)
        ++start;
    const int len = int(n) - start;
    words.fill(0, (len + 3) / 4);
    for (int i = 0; i < len; ++i) {
        // Distance from the last octet, which picks word and shift. With 9 octets there are 3
        // words: the first octet has distance 8 and goes to words[0] unshifted, the one at
        // distance 5 goes to words[1] shifted by 8.
        const int fromEnd = len - 1 - i;
        words[words.size() - 1 - fromEnd / 4]
            |= quint32(mag[start + i]) << (8 * (fromEnd % 4));
    }
    QVector<quint32> groups; // base 10^9, least significant first
    int lead = 0;
    while (lead < words.size()) {
        // One pass is a long division of the whole number by 10^9: the quotient replaces words and
        // the remainder is the next group of nine digits. As rem is below 10^9, cur fits 64 bits
        // and the quotient digit fits 32.
        quint64 rem = 0;
        for (int i = lead; i < words.size(); ++i) {
            const quint64 cur = rem << 32 | words[i];
            words[i] = quint32(cur / 1000000000u);
            rem = cur % 1000000000u;
        }
        groups.push_back(quint32(rem));
        // Words that became zero are left out of later passes; when all are zero the number is
        // used up.
        while (lead < words.size() && words[lead] == 0)
            ++lead;
    }
    if (negative)
        buf.append('-');
    // No groups means a magnitude of zero, from contents that are all zero octets. A negative
    // number has its top bit set and cannot end here, so there is no "-0".
    if (groups.isEmpty()) {
        buf.append('0');
        return;
    }
    // The top group goes without padding and the lower ones with nine digits, or their inner zeros
    // would be lost: groups 5 and 1 are 1000000005.
    buf.append(QByteArray::number(groups.back()));
    for (auto i = groups.size() - 1; i-- > 0;) {
        char digits[16];
        (void)std::snprintf(digits, sizeof digits, "%09u", groups[i]);
        buf.append(digits);
    }
}

// Collects the dotted text aside and writes it at the end, so that a false return leaves the
// output untouched and primitive() can write the value by its tag.
bool Asn1JerWriterPrivate::objectIdentifier(const unsigned char *p, qint64 n, bool relative)
{
    QByteArray text;
    quint64 arc = 0;
    bool firstArc = !relative;
    for (qint64 i = 0; i < n; ++i) {
        if (arc > (std::numeric_limits<quint64>::max() >> 7))
            return false; // an arc beyond 64 bits: written structurally
        // Seven bits per octet, the top bit telling that more follow: 86 48 is 6 * 128 + 72 = 840.
        arc = arc << 7 | (p[i] & 0x7F);
        if (p[i] & 0x80)
            continue;
        if (!text.isEmpty())
            text.append('.');
        if (firstArc) {
            // The first number holds two arcs as 40 * x + y, where x is at most 2 and y is below
            // 40 unless x is 2. So 42 is 1.2, while 120 is 2.40 and 1079 is 2.999. A relative
            // identifier has no such pair.
            const quint64 x = arc < 80 ? arc / 40 : 2;
            text.append(QByteArray::number(x));
            text.append('.');
            text.append(QByteArray::number(arc - 40 * x));
            firstArc = false;
        } else {
            text.append(QByteArray::number(arc));
        }
        arc = 0;
    }
    // The last octet must end an arc; a set top bit there means the contents stop inside one. The
    // test of n comes first to keep p[n - 1] in range.
    if (n == 0 || (p[n - 1] & 0x80))
        return false;
    string(text);
    return true;
}

// X.690 8.5: binary through a double, decimal (ISO 6093) reparsed, the special values.
bool Asn1JerWriterPrivate::real(const unsigned char *p, qint64 n)
{
    // A REAL without contents octets is zero, so empty contents are valid here, unlike for an
    // INTEGER.
    if (n == 0) {
        buf.append('0');
        return true;
    }
    const unsigned char b = p[0];
    double value = 0;
    if (b & 0x80) {
        // Values 0, 1 and 2 stand for base 2, 8 and 16; 3 is reserved and refused.
        const int base = (b >> 4) & 3;
        if (base == 3)
            return false;
        const int scale = (b >> 2) & 3;
        qint64 i = 1;
        // The low two bits give an exponent of 1 to 3 octets, or, when both are set, say that the
        // next octet holds the length.
        qint64 expLen = (b & 3) + 1;
        if ((b & 3) == 3) {
            if (n < 2)
                return false;
            expLen = p[1];
            i = 2;
        }
        // Four octets keep the exponent far inside a qint64 even after it is multiplied and scaled
        // below, and the last test keeps the reads inside the contents.
        if (expLen == 0 || expLen > 4 || i + expLen > n)
            return false;
        qint64 exponent = (p[i] & 0x80) ? -1 : 0;
        for (qint64 k = 0; k < expLen; ++k)
            exponent = qint64(quint64(exponent) << 8 | p[i + k]);
        i += expLen;
        // Gathered in a double, so a mantissa of more than 53 significant bits is rounded, and a
        // huge one becomes infinite and is refused below.
        double mantissa = 0;
        for (; i < n; ++i)
            mantissa = mantissa * 256 + p[i];
        // Bits per step of the exponent, which turns any of the bases into a power of two.
        // Example: 80 FF 05 has base 2, exponent -1 and mantissa 5, giving 2.5.
        const int bits = base == 0 ? 1 : base == 1 ? 3 : 4;
        // The bounds make the exponent fit an int and lie far outside the range of a double, so
        // clamping does not change whether the result overflows or becomes zero.
        value = std::ldexp(mantissa, int(qBound<qint64>(qint64(-100000), exponent * bits + scale, qint64(100000))));
        if (b & 0x40)
            value = -value;
        if (!std::isfinite(value))
            return false;
    } else if (b & 0x40) {
        // Indexed by 0x40 to 0x43. They are written as strings because JSON numbers have no
        // infinity, NaN or distinct minus zero.
        static const char *const specials[] = {"\"INF\"", "\"-INF\"", "\"NaN\"", "\"-0\""};
        if (n != 1 || b > 0x43)
            return false;
        buf.append(specials[b - 0x40]);
        return true;
    } else {
        // What follows the first octet is the number as text. from_chars() takes neither a decimal
        // comma nor a leading plus, so both are adapted: "+1,50" is parsed as 1.50.
        QByteArray text(reinterpret_cast<const char *>(p + 1), int(n - 1));
        text = text.trimmed().replace(',', '.');
        const char *s = text.constData();
        const char *e = s + text.size();
        if (s != e && *s == '+')
            ++s;
        const auto parsed = std::from_chars(s, e, value);
        // parsed.ptr must reach the end, or trailing characters would be dropped unnoticed.
        if (parsed.ec != std::errc() || parsed.ptr != e || !std::isfinite(value))
            return false;
    }
    // Reached by a binary value with the sign bit and a zero mantissa, or by a decimal "-0"; it
    // gets the same string as the special value.
    if (value == 0 && std::signbit(value)) {
        buf.append("\"-0\"");
        return true;
    }
    char digits[64];
    // Gives the shortest digits that read back as the same double, regardless of the locale.
    const auto res = std::to_chars(digits, digits + sizeof digits, value);
    buf.append(digits, int(res.ptr - digits));
    return true;
}

// Character strings and times: UTF-8 out, escaped.
void Asn1JerWriterPrivate::text(Asn1SchemaReader &r, Kind k)
{
    QByteArray utf8;
    // Appends one code point as UTF-8. Surrogates and values above 0x10FFFF become U+FFFD, which
    // keeps the output valid UTF-8 whatever the contents hold. U+20AC takes the three-octet
    // branch: E2 82 AC.
    const auto appendCode = [&utf8](quint32 u) {
        if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
            u = 0xFFFD;
        if (u < 0x80) {
            utf8.append(char(u));
        } else if (u < 0x800) {
            utf8.append(char(0xC0 | u >> 6));
            utf8.append(char(0x80 | (u & 0x3F)));
        } else if (u < 0x10000) {
            utf8.append(char(0xE0 | u >> 12));
            utf8.append(char(0x80 | ((u >> 6) & 0x3F)));
            utf8.append(char(0x80 | (u & 0x3F)));
        } else {
            utf8.append(char(0xF0 | u >> 18));
            utf8.append(char(0x80 | ((u >> 12) & 0x3F)));
            utf8.append(char(0x80 | ((u >> 6) & 0x3F)));
            utf8.append(char(0x80 | (u & 0x3F)));
        }
    };
    const int unit = k == Kind::BMPString ? 2 : k == Kind::UniversalString ? 4 : 1;
    // For these types the octets are UTF-8 already. In the other types of one octet per character,
    // an octet from 0x80 up is taken as the code point of that number: E9 becomes U+00E9, written
    // C3 A9.
    const bool passUtf8 = k == Kind::UTF8String || k == Kind::OidIri || k == Kind::RelativeOidIri;
    buf.append('"');
    qint64 size = 0;
    const char *taken = nullptr;
    qint64 takenAt = 0;
    if (unit == 1 && r.contentsSize() >= 0) {
        // Contents in memory that are ASCII (or valid UTF-8 for the UTF-8 types) go out
        // escaped as they are, the usual case.
        if (const char *p = r.takeContents(&size)) {
            const auto *u = reinterpret_cast<const unsigned char *>(p);
            bool plain = true;
            quint32 code = 0;
            for (qint64 i = 0; i < size && plain;) {
                if (u[i] < 0x80) {
                    ++i;
                    continue;
                }
                // For a type that is not UTF-8 the first octet from 0x80 up ends the quick path;
                // for the UTF-8 types an invalid or cut sequence does.
                const int len = passUtf8 ? Asn1Unicode::decodeUtf8(u + i, size - i, &code) : -1;
                plain = len > 0;
                i += qMax(len, 1);
            }
            if (plain) {
                escape(p, size);
                buf.append('"');
                return;
            }
            // The reader has already given up the contents, so the general path has to draw them
            // from this block.
            taken = p; // for the general path below
        }
    }
    // One source for the loop below: the reader itself, or the block already taken from it, served
    // in pieces of the same size.
    const auto read = [&](char *to, qint64 max) -> qint64 {
        if (!taken)
            return r.readContents(to, max);
        const qint64 n = qMin(max, size - takenAt);
        std::memcpy(to, taken + takenAt, size_t(n));
        takenAt += n;
        return n;
    };
    // The 4 extra octets leave room in front of a full read for what the last chunk left over: at
    // most 3, from a cut UTF-8 sequence or a cut code unit.
    char chunk[8192 + 4];
    int carry = 0;
    qint64 n;
    quint32 high = 0; // a UTF-16 high surrogate waiting for its pair
    while ((n = read(chunk + carry, 8192)) > 0) {
        const qint64 total = carry + n;
        // Octets that form whole units: 5 octets of a BMPString give 4, and the fifth waits for
        // the next chunk.
        const qint64 whole = total - total % unit;
        utf8.clear();
        qint64 consumed = whole;
        for (qint64 i = 0; i < whole; i += unit) {
            const auto *u = reinterpret_cast<const unsigned char *>(chunk + i);
            if (unit == 1 && passUtf8) {
                quint32 code = 0;
                const int len = Asn1Unicode::decodeUtf8(u, whole - i, &code);
                if (len == 0) {
                    // A sequence cut by the chunk: kept for the next one.
                    consumed = i;
                    break;
                }
                // An invalid sequence costs one octet and one U+FFFD, and decoding resumes at the
                // very next octet.
                if (len <= 0) {
                    appendCode(0xFFFD);
                } else {
                    utf8.append(reinterpret_cast<const char *>(u), len);
                    // The loop adds the remaining one.
                    i += len - 1;
                }
            } else if (unit == 1) {
                if (u[0] < 0x80)
                    utf8.append(char(u[0]));
                else
                    appendCode(u[0]);
            } else if (unit == 2) {
                const quint32 c = quint32(u[0]) << 8 | u[1];
                // A high surrogate writes nothing until its partner is seen, which may be in the
                // next chunk; one that was still waiting has lost its partner and becomes U+FFFD.
                if (c >= 0xD800 && c < 0xDC00) {
                    if (high)
                        appendCode(0xFFFD);
                    high = c;
                    continue;
                }
                if (high && c >= 0xDC00 && c < 0xE000) {
                    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                    appendCode(0x10000 + ((high - 0xD800) << 10) + (c - 0xDC00));
                    high = 0;
                    continue;
                }
                if (high)
                    appendCode(0xFFFD);
                high = 0;
                appendCode(c);
            } else {
                appendCode(quint32(u[0]) << 24 | quint32(u[1]) << 16 | quint32(u[2]) << 8 | u[3]);
            }
        }
        // Moves the unread tail to the front, where the next read continues it. The regions may
        // overlap, hence memmove().
        carry = int(total - consumed);
        std::memmove(chunk, chunk + consumed, size_t(carry));
        escape(utf8.constData(), utf8.size());
        if (buf.size() > FlushSize)
            flush();
    }
    // A sequence or code unit the contents ended inside.
    if (high || carry)
        buf.append("\\uFFFD");
    buf.append('"');
}

// Writes the bits as a hex string, alone when the type fixes their number and otherwise in an
// object with the length, since the digits cannot tell how many of the last bits count: four bits
// 1010 are {"value":"A0","length":4}.
void Asn1JerWriterPrivate::bitString(Asn1SchemaReader &r)
{
    bool fixed = false;
    if (r.typeIndex() >= 0) {
        const Asn1SchemaModel::Model &m = Asn1SchemaPrivate::get(schema)->model;
        const Asn1SchemaModel::Type &t = m.types.at(r.typeIndex());
        if (t.constraint != Asn1SchemaModel::None) {
            const Asn1SchemaModel::Constraint &k = m.constraints.at(int(t.constraint));
            // Fixed means a single size range, not extensible, whose lower and upper bounds are
            // equal.
            fixed = (k.flags & Asn1SchemaModel::Constraint::HasSizes)
                && !(k.flags & Asn1SchemaModel::Constraint::SizesExtensible) && k.sizes.count == 1
                && m.ranges.at(int(k.sizes.first)).lower == m.ranges.at(int(k.sizes.first)).upper;
        }
    }
    if (!fixed)
        buf.append("{\"value\":");
    buf.append('"');
    // The first octet of a primitive BIT STRING is its unused-bits count; the last data
    // octet is held back until the end so that its unused bits are written as zeros.
    const bool primitive = !r.isConstructed();
    bool seenFirst = !primitive;
    int unused = 0;
    int held = -1;
    qint64 octets = 0;
    char chunk[8192];
    qint64 n;
    while ((n = r.readContents(chunk, sizeof chunk)) > 0) {
        for (qint64 i = 0; i < n; ++i) {
            const auto c = static_cast<unsigned char>(chunk[i]);
            if (!seenFirst) {
                seenFirst = true;
                // The mask keeps the count within 0 to 7, so the shift and the length below stay
                // meaningful for any octet.
                unused = c & 7;
                continue;
            }
            if (held >= 0) {
                buf.append(Hex[held >> 4]);
                buf.append(Hex[held & 15]);
            }
            held = c;
            ++octets;
        }
        if (buf.size() > FlushSize)
            flush();
    }
    // In the constructed form no octet was taken as the count above; the reader is asked for it
    // after the contents have been read.
    if (!primitive)
        unused = r.unusedBits();
    if (held >= 0) {
        // With 4 unused bits AF is written as A0.
        held &= 0xFF << unused;
        buf.append(Hex[held >> 4]);
        buf.append(Hex[held & 15]);
    } else {
        // Without data octets there are no bits to leave out, and the length must be 0 and not
        // negative.
        unused = 0;
    }
    buf.append('"');
    if (!fixed) {
        buf.append(",\"length\":");
        buf.append(QByteArray::number(octets * 8 - unused));
        buf.append('}');
    }
}

// Writes one primitive value by its kind. A case that returns has written it; a case that breaks
// has written nothing, which lets the end of the function write the tag and the octets instead.
void Asn1JerWriterPrivate::primitive(Asn1SchemaReader &r)
{
    if (r.typeIndex() < 0) {
        structuralValue(r);
        return;
    }
    const Kind k = r.kind();
    // A function and not a pointer, because scratch gets its contents after this line.
    const auto p = [&]() { return reinterpret_cast<const unsigned char *>(scratch.constData()); };
    switch (k) {
    case Kind::Null:
        buf.append("null");
        return;
    case Kind::Boolean:
        // Exactly one octet will do: wholeContents() refuses more, and the size test refuses none.
        if (wholeContents(r, 1) && scratch.size() == 1) {
            buf.append(scratch.at(0) ? "true" : "false");
            return;
        }
        break;
    case Kind::Enumerated:
        // A known value goes by its name, any other by its number.
        if (!r.valueName().isEmpty()) {
            string(r.valueName());
            return;
        }
        if (wholeContents(r, IntegerLimit) && !scratch.isEmpty()) {
            integer(p(), scratch.size());
            return;
        }
        break;
    case Kind::Integer:
        if (wholeContents(r, IntegerLimit) && !scratch.isEmpty()) {
            integer(p(), scratch.size());
            return;
        }
        break;
    case Kind::Real:
        if (wholeContents(r, IntegerLimit) && real(p(), scratch.size()))
            return;
        break;
    case Kind::ObjectIdentifier:
    case Kind::RelativeOid:
        if (wholeContents(r, IntegerLimit)
            && objectIdentifier(p(), scratch.size(), k == Kind::RelativeOid))
            return;
        break;
    case Kind::OctetString:
        hexContents(r);
        return;
    case Kind::BitString:
        bitString(r);
        return;
    default:
        text(r, k);
        return;
    }
    // Contents the type cannot have, already read: written as they are.
    static const char *const classes[] = {"UNIVERSAL ", "APPLICATION ", "", "PRIVATE "};
    buf.append("{\"tag\":\"[");
    buf.append(classes[r.tagClass() >> 6]);
    buf.append(QByteArray::number(r.tag()));
    buf.append("]\",\"hex\":");
    // These octets have left the reader, so their digits are made here and hexContents() puts them
    // before whatever is still unread: an INTEGER beyond IntegerLimit comes out whole, the first
    // part from scratch and the rest from the reader.
    QByteArray head(scratch.size() * 2, Qt::Uninitialized);
    char *o = head.data();
    // qAsConst() keeps the loop from detaching scratch, which would copy the octets.
    for (const char ch : qAsConst(scratch)) {
        *o++ = Hex[static_cast<unsigned char>(ch) >> 4];
        *o++ = Hex[static_cast<unsigned char>(ch) & 15];
    }
    hexContents(r, head);
    buf.append('}');
}

Asn1JerWriter::Asn1JerWriter(QIODevice *device) : d(new Asn1JerWriterPrivate)
{
    d->device = device;
}

Asn1JerWriter::Asn1JerWriter(QByteArray *out) : d(new Asn1JerWriterPrivate)
{
    d->out = out;
}

// Writes nothing: writeValue() flushes before each of its returns, so no output waits here.
Asn1JerWriter::~Asn1JerWriter()
{
    delete d;
}

// Takes tokens until one top-level value is complete and returns true, or false when the input
// ended with nothing begun. For a SEQUENCE with a member a of 5, StartValue writes the brace,
// Value writes "a":5 and EndValue closes it. Call it again for the next record.
bool Asn1JerWriter::writeValue(Asn1SchemaReader &r)
{
    d->stack.clear();
    d->mismatches = 0;
    d->errors = 0;
    d->messages.clear();
    d->pending = false;
    // Kept for bitString(), which looks up the size constraint of the type there.
    d->schema = r.schema();
    bool started = false;
    for (;;) {
        const Token t = r.readNext();
        switch (t) {
        case Asn1SchemaReader::NoToken:
        case Asn1SchemaReader::EndOfInput:
            // The input ended inside the value: the open containers are closed from the inside
            // out, so an Array in an Object gets ]}.
            while (!d->stack.empty()) {
                const Entry e = d->stack.back();
                d->stack.pop_back();
                if (e.ctx != Ctx::Transparent)
                    d->buf.append(e.close);
                for (int i = 0; i < e.closing; ++i)
                    d->buf.append('}');
            }
            if (d->pending) {
                d->buf.append("null}}");
                d->pending = false;
            }
            d->flush();
            return started;
        case Asn1SchemaReader::Error: {
            ++d->errors;
            // Between records (the input cut inside a header) there is no path to tell.
            const QString path = r.path();
            d->note(path.isEmpty()
                        ? QStringLiteral("%1: %2").arg(r.offset()).arg(r.errorString())
                        : QStringLiteral("%1: %2: %3").arg(r.offset()).arg(path, r.errorString()));
            // The error takes a place of its own in the open container, as a member or an item,
            // and reading goes on after it.
            Entry *c = d->container();
            if (c && c->ctx == Ctx::Object)
                d->keyAt("$error@", r.offset());
            else
                d->key(QByteArray());
            d->buf.append("{\"$error\":{\"offset\":");
            d->buf.append(QByteArray::number(r.offset()));
            d->buf.append(",\"message\":");
            d->string(r.errorString().toUtf8());
            d->buf.append("}}");
            // Outside any value the error stands as the whole record.
            if (d->stack.empty()) {
                d->flush();
                return true;
            }
            break;
        }
        case Asn1SchemaReader::Mismatch: {
            started = true;
            // The key of the value concerned is not known yet, so the object is built in an empty
            // buffer and kept. beginValue() inserts it after the key.
            if (r.mismatchConcernsNext()) {
                Buffer saved;
                saved.swap(d->buf);
                d->mismatchObject(r, true);
                d->pendingMismatch = QByteArray(d->buf.constData(), int(d->buf.size()));
                d->buf.swap(saved);
                d->pending = true;
                d->pendingInvalid = r.mismatch() == Asn1SchemaReader::MismatchKind::InvalidContents;
                break;
            }
            Entry *c = d->container();
            if (c && c->ctx == Ctx::Object) {
                // A component that is absent has no value to wrap, so it is reported under its own
                // name: "$missing:" and the name.
                if (r.mismatch() == Asn1SchemaReader::MismatchKind::MissingComponent
                    && !r.name().isEmpty())
                    d->key(QByteArray("$missing:") + r.name());
                else
                    d->keyAt("$mismatch@", r.offset());
            } else {
                d->key(QByteArray());
            }
            d->mismatchObject(r, false);
            break;
        }
        case Asn1SchemaReader::StartValue: {
            started = true;
            // A tag wrapper or a container of another encoding has no JSON of its own; the value
            // inside takes the key. With a mismatch pending it cannot be skipped, since the
            // mismatch object has to go around it.
            if ((r.isTagWrapper() || r.isContained()) && !d->pending) {
                Entry e;
                e.ctx = Ctx::Transparent;
                d->stack.push_back(e);
                break;
            }
            // Read before beginValue(), which clears it.
            const bool wrapped = d->pending;
            d->beginValue(r);
            Entry e;
            e.closing = wrapped ? 2 : 0;
            if (r.isTagWrapper() || r.isContained()) {
                // The key and the open mismatch object are written already, and keyDone tells
                // beginValue() to write the inner value straight into it.
                e.ctx = Ctx::Transparent;
                e.keyDone = true;
            } else if (r.typeIndex() < 0) {
                d->structuralValue(r);
                e.ctx = Ctx::Array;
                e.close = ']';
                // One more brace for the object structuralValue() opened: the end is ]} here, and
                // ]}}} inside a mismatch wrapper.
                e.closing += 1;
            } else {
                switch (r.kind()) {
                case Kind::Sequence: case Kind::Set: case Kind::Choice:
                    d->buf.append('{');
                    break;
                case Kind::SequenceOf: case Kind::SetOf:
                    d->buf.append('[');
                    e.ctx = Ctx::Array;
                    e.close = ']';
                    break;
                // A constructed value of any other kind has no members or items to name, so it is
                // written by its tag with its elements.
                default:
                    d->structuralValue(r);
                    e.ctx = Ctx::Array;
                    e.close = ']';
                    e.closing += 1;
                    break;
                }
            }
            d->stack.push_back(e);
            break;
        }
        case Asn1SchemaReader::EndValue: {
            if (d->stack.empty())
                break;
            const Entry e = d->stack.back();
            d->stack.pop_back();
            if (e.ctx == Ctx::Transparent && e.closing && !e.filled) {
                d->buf.append("null"); // a wrapper whose value never came
            } else if (e.ctx != Ctx::Transparent) {
                d->buf.append(e.close);
            }
            for (int i = 0; i < e.closing; ++i)
                d->buf.append('}');
            // The last open value has ended, and with it the record.
            if (d->stack.empty()) {
                d->flush();
                return true;
            }
            if (d->buf.size() > FlushSize)
                d->flush();
            break;
        }
        case Asn1SchemaReader::Value: {
            started = true;
            const bool wrapped = d->pending;
            // pendingInvalid keeps its value from the last mismatch, so it counts just while one
            // is pending.
            const bool invalid = wrapped && d->pendingInvalid;
            d->beginValue(r);
            // Contents known not to fit the type are shown as tag and hex and not converted.
            if (invalid)
                d->structuralValue(r);
            else
                d->primitive(r);
            if (wrapped)
                d->buf.append("}}");
            // With nothing open, this primitive value was the whole record.
            if (d->stack.empty()) {
                d->flush();
                return true;
            }
            if (d->buf.size() > FlushSize)
                d->flush();
            break;
        }
        }
    }
}

// Counters and messages are those of the last writeValue().
int Asn1JerWriter::mismatchCount() const { return d->mismatches; }
int Asn1JerWriter::errorCount() const { return d->errors; }
QStringList Asn1JerWriter::messages() const { return d->messages; }
// Unlike the counters, this covers all the writes since the writer was made.
bool Asn1JerWriter::isOk() const { return d->ok; }
