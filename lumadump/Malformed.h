// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_MALFORMED_H
#define LUMADUMP_MALFORMED_H

#include "UniversalTags.h"

#include <QByteArray>
#include <QtGlobal>

// What BER itself (X.690 clause 8, not the DER rules) forbids in the form or the contents of
// a universal element: the element is malformed and its contents are no value of its type.
// The listing shows the reason in place of a value, JSON gives it as "error", and --check
// reports it with its clause. Each rule is written here once for all of them.
//
// The rules (every clause is of X.690):
//   8.1.3.2  a primitive element in the indefinite form
//   8.1.5    end-of-contents octets (a universal tag 0) where no indefinite length ends
//   8.2.1    BOOLEAN constructed, or its contents not one octet
//   8.3.1    INTEGER or ENUMERATED (8.4) constructed, or without contents octets
//   8.5.1    REAL constructed
//   8.5.2    REAL of the value zero with contents octets (a binary mantissa of zero)
//   8.5.7.2  binary REAL with the reserved base (bits 6-5 both set)
//   8.5.7.4  binary REAL cut inside its exponent, with a long-form exponent of no octets,
//            or one whose first nine bits are all zero or all one
//   8.5.7.5  binary REAL without mantissa octets
//   8.5.8    decimal REAL of a reserved form, or whose characters are not in the ISO 6093
//            form (NR1, NR2 or NR3) that its first octet names
//   8.5.9    special REAL value reserved, or not of one octet
//   8.6.2    BIT STRING without its initial octet
//   8.6.2.2  BIT STRING with more than 7 unused bits
//   8.6.2.3  BIT STRING with unused bits and no further octet
//   8.8.1    NULL constructed
//   8.8.2    NULL with contents octets
//   8.9.1    SEQUENCE primitive
//   8.11.1   SET primitive
//   8.19.1   OBJECT IDENTIFIER constructed
//   8.19.2   OBJECT IDENTIFIER without subidentifiers, with a subidentifier that starts
//            with an octet 80, or cut inside its last subidentifier
//   8.20.1/2 RELATIVE-OID: the same as OBJECT IDENTIFIER
namespace Malformed {

// A rule broken: the clause ("X.690 8.3.1") and the reason in a few plain words ("integer
// value without contents"), both static text; null for none.
struct Violation
{
    const char *clause = nullptr;
    const char *reason = nullptr;
    explicit operator bool() const { return reason != nullptr; }
};

// "integer value without contents (X.690 8.3.1)": what the outputs say of a violation.
inline QByteArray describe(const Violation &v)
{
    return QByteArray(v.reason) + " (" + v.clause + ')';
}

// The length given for the indefinite form.
constexpr qint64 IndefiniteLength = -1;

// The rules that the header alone decides: the form (constructed or primitive, definite or
// indefinite length) and the length of a universal element with this tag number. For the
// identifier and length octets, before any contents octet is read. Inline: it runs for
// every universal element, and its switch joins the caller's.
Q_ALWAYS_INLINE Violation ofForm(quint32 tag, bool constructed, qint64 length)
{
    using namespace UniversalTag;
    if (tag == EndOfContents) {
        if (!constructed && length == 0)
            return {"X.690 8.1.5", "end-of-contents octets where no indefinite length ends"};
        return {"X.690 8.1.5", "tag 0 is reserved for end-of-contents octets"};
    }
    if (constructed) {
        switch (tag) {
        case Boolean: return {"X.690 8.2.1", "BOOLEAN in the constructed form"};
        case Integer:
        case Enumerated: return {"X.690 8.3.1", "integer value in the constructed form"};
        case Real: return {"X.690 8.5.1", "REAL in the constructed form"};
        case Null: return {"X.690 8.8.1", "NULL in the constructed form"};
        case ObjectIdentifier:
            return {"X.690 8.19.1", "OBJECT IDENTIFIER in the constructed form"};
        case RelativeOid: return {"X.690 8.20.1", "RELATIVE-OID in the constructed form"};
        default: return {};
        }
    }
    if (length == IndefiniteLength)
        return {"X.690 8.1.3.2", "primitive element in the indefinite form"};
    switch (tag) {
    case Boolean:
        if (length != 1)
            return {"X.690 8.2.1", "BOOLEAN contents not one octet"};
        break;
    case Integer:
    case Enumerated:
        if (length == 0)
            return {"X.690 8.3.1", "integer value without contents"};
        break;
    case BitString:
        if (length == 0)
            return {"X.690 8.6.2", "BIT STRING without its initial octet"};
        break;
    case Null:
        if (length != 0)
            return {"X.690 8.8.2", "NULL with contents"};
        break;
    case Sequence:
        return {"X.690 8.9.1", "SEQUENCE in the primitive form"};
    case Set:
        return {"X.690 8.11.1", "SET in the primitive form"};
    case ObjectIdentifier:
        if (length == 0)
            return {"X.690 8.19.2", "OBJECT IDENTIFIER without subidentifiers"};
        break;
    case RelativeOid:
        if (length == 0)
            return {"X.690 8.20.2", "RELATIVE-OID without subidentifiers"};
        break;
    default:
        break;
    }
    return {};
}

// The rules of the contents of a primitive universal element of length octets, of which the
// first size are at data (size <= length: all of them, or the first ones of long contents,
// such as the octets the reader has at hand). With only the first octets, only what those
// decide is told: nothing that depends on the rest (a subidentifier cut at the very end).
// The form rules are not applied again: call ofForm() first.
Violation ofContents(quint32 tag, const char *data, qsizetype size, qint64 length);

// Both: ofForm(), then for a primitive element ofContents().
inline Violation of(quint32 tag, bool constructed, qint64 length, const char *data,
                    qsizetype size)
{
    const Violation form = ofForm(tag, constructed, length);
    if (form || constructed || length == IndefiniteLength)
        return form;
    return ofContents(tag, data, size, length);
}

// The subidentifier rules of OBJECT IDENTIFIER and RELATIVE-OID contents (X.690 8.19.2,
// 8.20.2) over contents that come in chunks of any size: feed() each chunk in order, then
// end(). Both give the first violation; once one is found the rest is not looked at.
class SubidentifierScan
{
public:
    explicit SubidentifierScan(bool relative) : m_relative(relative) {}
    Violation feed(const char *data, qsizetype size);
    Violation end() const;

private:
    bool m_relative;
    bool m_atStart = true; // the next octet starts a subidentifier
    bool m_failed = false;
};

} // namespace Malformed

#endif // LUMADUMP_MALFORMED_H
