// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_DERCHECK_H
#define LUMADUMP_DERCHECK_H

#include "Asn1BerReader.h"
#include "Damage.h"
#include "Malformed.h"
#include "Unicode.h"

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <vector>

// Checks the tokens of an Asn1BerReader against the Distinguished Encoding Rules (X.690
// clauses 10 and 11), the BER rules of clause 8 that every encoding must keep (Malformed.h),
// and the character sets of the string types (X.680 clause 41, RFC 3629). Every finding
// names the clause it comes from. The rules, as the man page lists them:
//
//   X.690 8.1.2    tag numbers below 31 in one octet; no leading 0x80 in a long tag
//   X.690 8.1.3    an element that runs past the end of its parent
//   X.690 8.1.5    end-of-contents octets where no indefinite length ends (at the top
//                  level, inside a definite length), or a universal tag 0 with contents
//   X.690 8.2.1    BOOLEAN primitive, of one octet
//   X.690 8.3.1    INTEGER and ENUMERATED primitive, with contents octets
//   X.690 8.3.2    INTEGER and ENUMERATED in the fewest octets
//   X.690 8.5.1    REAL primitive
//   X.690 8.5.2    the REAL zero without contents octets (no binary mantissa of zero)
//   X.690 8.5.7.2  binary REAL not in the reserved base
//   X.690 8.5.7.4  binary REAL exponent complete; a long-form exponent of at least one
//                  octet, its first nine bits neither all zero nor all one
//   X.690 8.5.7.5  binary REAL with mantissa octets
//   X.690 8.5.8    decimal REAL of form NR1, NR2 or NR3, its characters in that ISO 6093 form
//   X.690 8.5.9    special REAL values of one octet, not reserved
//   X.690 8.6.2    BIT STRING with its initial octet; 8.6.2.2 at most 7 unused bits;
//                  8.6.2.3 no unused bits without further octets
//   X.690 8.8.1    NULL primitive; 8.8.2 without contents
//   X.690 8.9.1    SEQUENCE constructed; 8.11.1 SET constructed
//   X.690 8.19.1   OBJECT IDENTIFIER primitive; 8.19.2 with subidentifiers, none starting
//                  with octet 80, the last one ended (8.20.1, 8.20.2: RELATIVE-OID alike)
//   X.690 8.23.7   UniversalString of 4 octets a character, each a Unicode scalar value
//   X.690 8.23.8   BMPString of 2 octets a character, surrogates only in pairs
//   X.690 10.1     definite lengths, in the fewest octets
//   X.690 10.2     strings (BIT STRING, OCTET STRING, the character strings, UTCTime,
//                  GeneralizedTime, ObjectDescriptor) primitive
//   X.690 11.1     BOOLEAN true as FF
//   X.690 11.2.1   the unused bits of a BIT STRING zero
//   X.690 11.3.1   binary REAL in base 2, without scaling factor, with an odd mantissa and
//                  its exponent in the fewest octets (the long form only past 3 octets)
//   X.690 11.3.2   decimal REAL in the NR3 form: no space, mantissa an integer without
//                  leading or trailing zeros and without "+", then ".E", the exponent
//                  without leading zeros or "+", "+0" for zero
//   X.690 11.6     the elements of a SET in ascending order of their encodings (a SET's
//                  elements in tag order, 10.3, pass too)
//   X.690 11.7     GeneralizedTime as YYYYMMDDHHMMSS[.f]Z, a point, no trailing zeros in
//                  the fraction, fields in range
//   X.690 11.8     UTCTime as YYMMDDHHMMSSZ, fields in range
//   X.680 41.1     IA5String octets below 80; VisibleString octets 20 to 7E; GraphicString
//                  and ObjectDescriptor no control octet (00-1F but ESC, 7F, 80-9F)
//   X.680 41.2     NumericString digits and space
//   X.680 41.4     PrintableString A-Z a-z 0-9 space ' ( ) + , - . / : = ?
//   RFC 3629       UTF8String well-formed UTF-8
// GeneralString, TeletexString and VideotexString hold any octet once ISO 2022 escape
// sequences designate their sets: a checker without the registered sets can tell nothing
// wrong about them. The trailing zero bits of named-bit BIT STRINGs (11.2.2) and the order
// of SET components by tag (10.3) need the ASN.1 schema: SchemaCheck.h checks them.
//
// It works as the reader does, one token at a time: the state is one octet per open level
// (plus the previous child of each open SET), so memory stays small whatever the depth, and
// only the contents of types that have a rule are looked at. Errors of the reader itself are
// not findings of the check (the caller reports them); the check only keeps its state in step
// with them. The damage of Damage.h (an element cut short, a tag number or length beyond 32
// bits) is a finding with the rule "error", as lumadump reports it elsewhere; the rules for
// its type are not applied to an element whose tag or length is not what the input says.
//
//     DerCheck check(readAt);
//     while (reader.readNext() != Asn1BerReader::EndOfInput) {
//         if (reader.token() == Asn1BerReader::EndElement) { check.end(reader); continue; }
//         check.element(reader);                   // StartElement and Error
//         if (reader.token() == Asn1BerReader::StartElement && !reader.isConstructed()
//                 && check.wantsContents())
//             ... hand the contents to check.contents() in chunks, last=true on the final one
//         for (const DerCheck::Finding &f : check.takeFindings()) ... // report them
//     }
//     check.finish();
class DerCheck
{
public:
    struct Finding
    {
        qint64 offset; // of the element's first identifier octet
        QByteArray rule; // the clause, e.g. "X.690 10.1"
        QByteArray text; // what is wrong, in a few plain words
    };
    // Random access to the input's decoded octets (for comparing the encodings of SET
    // elements); returns the number of octets read at offset, or -1. Only octets the reader
    // has already passed are asked for.
    using ReadAt = std::function<qint64(qint64 offset, char *to, qint64 maxSize)>;

    explicit DerCheck(ReadAt readAt);
    ~DerCheck();
    Q_DISABLE_COPY(DerCheck)

    // For every StartElement and Error token of the reader, in order.
    void element(const Asn1BerReader &reader);
    // After element() of a primitive StartElement: whether the rules need its contents; if
    // so, the caller hands them over in order in chunks, last=true on the final chunk (also
    // for empty contents). Contents that never reach their last chunk (a device that failed)
    // are dropped without a finding at the next token.
    bool wantsContents() const { return m_contents != NoContents; }
    void contents(const char *data, qint64 size, bool last);
    // For every EndElement token.
    void end(const Asn1BerReader &reader);
    // At EndOfInput (the end of one input): the next token starts a new input at offset 0.
    void finish();

    // The current token of reader handed to the calls above, as a program does: element()
    // or end(), and the contents of a primitive element when the rules want them, in place
    // where the reader holds them, else read through scratch in chunks of scratchSize.
    // Inline below: it runs for every token.
    void take(Asn1BerReader &reader, char *scratch, qint64 scratchSize);
    // The contents part of take(), after element().
    void takeContents(Asn1BerReader &reader, char *scratch, qint64 scratchSize);
    // Whether the last token handed over was a fault of lumadump's every mode: a StartElement
    // with damage (Damage.h) or a form that X.690 clause 8 forbids, an Error that is a cause
    // of its own (Damage::atError()), an EndElement with damage. For a caller that reports
    // or acts on them besides the findings.
    bool lastFaulty() const { return m_lastFaulty; }

    // The findings since the last call, in input order of their offsets as far as possible
    // (a SET element out of order is found when it ends, after the findings inside it).
    // Take them after every token or so: they are kept until taken.
    std::vector<Finding> takeFindings()
    {
        return m_findings.empty() ? std::vector<Finding>() : takeSorted(); // the common case
    }
    bool hasFindings() const { return !m_findings.empty(); }
    // All findings since construction, taken or not.
    qint64 findingCount() const { return m_findingCount; }

private:
    // What the contents of the current primitive element are checked for.
    enum ContentsRule : quint8 {
        NoContents,
        BooleanContents,
        IntegerContents,
        BitStringContents,
        OidContents,
        RelativeOidContents,
        RealContents,
        Utf8Contents,
        BmpContents,
        UniversalContents,
        NumericContents,
        PrintableContents,
        Ia5Contents,
        VisibleContents,
        GraphicContents,
        UtcTimeContents,
        GeneralizedTimeContents,
    };
    void add(qint64 offset, const char *rule, const char *text);
    void add(qint64 offset, const char *rule, const QByteArray &text);
    void addHere(const char *rule, const char *text);
    void addHere(const char *rule, const QByteArray &text);
    void checkUniversal(quint32 tag, quint32 length, bool constructed, bool definite);
    void flushPending()
    {
        if (m_pendingOffset >= 0)
            comparePending();
    }
    void comparePending();
    std::vector<Finding> takeSorted();
    void childComplete(qint64 offset, qint64 size, quint8 tagClass, quint32 tag);
    bool encodingGreater(qint64 aOffset, qint64 aSize, qint64 bOffset, qint64 bSize);
    void finishContents();
    void wideContents(const quint8 *p, qint64 size);
    void checkReal();
    void checkTime();
    void forgetSetChild(quint8 &level);

    ReadAt m_readAt;
    std::vector<Finding> m_findings;
    qint64 m_findingCount = 0;

    // One octet of flags per open constructed element (see DerCheck.cpp).
    std::vector<quint8> m_levels;
    // For each open SET that has a complete child (flagged on its level), in the order of
    // the levels: the offset and tag of its latest child. That child ends where the next one
    // starts, so its size needs no field of its own.
    struct SetChild
    {
        qint64 offset;
        quint32 tag;
        quint8 tagClass;
    };
    std::vector<SetChild> m_setChildren;
    // A primitive child of a SET whose contents the reader has not passed yet: compared with
    // its predecessor at the next token.
    qint64 m_pendingOffset = -1;
    qint64 m_pendingSize = 0;
    quint32 m_pendingTag = 0;
    quint8 m_pendingClass = 0;
    Damage m_damage;

    // The contents check of the current primitive element.
    ContentsRule m_contents = NoContents;
    bool m_contentsFailed = false; // a finding was made: the rest is not looked at
    // The reader of the current token, for the offset of a finding on its element (asked
    // only then: every accessor is a call into the library).
    const Asn1BerReader *m_reader = nullptr;
    qint64 m_seen = 0; // contents octets handed over so far
    // Per rule: the first octets (INTEGER, BIT STRING, REAL, times), the last octets, the
    // decoders' states, the subidentifier rules' state.
    quint8 m_first[16] = {};
    // The first octets as the rules read them: in the caller's chunk while contents() runs
    // on contents that came whole (m_whole), else m_first.
    const quint8 *m_start = m_first;
    bool m_whole = false;
    quint8 m_last = 0;
    quint8 m_beforeLast = 0;
    Unicode::Utf8Decoder m_utf8;
    Unicode::Utf16Decoder m_utf16;
    quint32 m_unit = 0; // BMPString, UniversalString: the octets of a character so far
    int m_unitHave = 0;
    Malformed::SubidentifierScan m_oidScan {false};
    bool m_lastFaulty = false;
    qint64 m_fractionNonDigits = 0; // GeneralizedTime: octets after the 15th that are no digit

    // Two chunks for comparing SET elements, allocated once.
    QByteArray m_compareBuffer;
};

inline void DerCheck::take(Asn1BerReader &reader, char *scratch, qint64 scratchSize)
{
    if (reader.token() == Asn1BerReader::EndElement) {
        end(reader);
        return;
    }
    element(reader);
    takeContents(reader, scratch, scratchSize);
}

inline void DerCheck::takeContents(Asn1BerReader &reader, char *scratch, qint64 scratchSize)
{
    if (reader.token() != Asn1BerReader::StartElement || reader.isConstructed()
        || !wantsContents())
        return;
    qint64 size = 0;
    if (const char *inPlace = reader.takeContents(&size)) {
        contents(inPlace, size, true);
        return;
    }
    qint64 remaining = reader.contentsRemaining();
    for (;;) {
        const qint64 got = reader.readContents(scratch, qMin(remaining, scratchSize));
        if (got < 0)
            break;
        remaining -= got;
        contents(scratch, got, remaining == 0);
        if (remaining == 0 || got == 0)
            break;
    }
}

#endif // LUMADUMP_DERCHECK_H
