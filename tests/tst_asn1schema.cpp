// SPDX-License-Identifier: MIT
//
// Asn1Schema: the notation of each feature in a module of a few lines, and what the resolved
// model holds for it (kind, tags, components, constraints, open-type tables); the errors
// with their exact positions; imports among sources and from folders; lookups and top-level
// types; the modules shipped with lumadump; inputs that only have to survive.

#include "Asn1Schema.h"
#include "Asn1Schema_p.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace Asn1SchemaModel;

namespace {

// The array is indexed with the integer value of a type's kind, so its order has to follow the
// enumerators of that kind one for one. A kind inserted in the middle of the enumeration needs its
// name at the same place here, or describe() prints the wrong names from there on.
const char *const kindNames[] = {
    "BOOLEAN", "INTEGER", "BIT STRING", "OCTET STRING", "NULL", "OBJECT IDENTIFIER",
    "ObjectDescriptor", "EXTERNAL", "REAL", "ENUMERATED", "EMBEDDED PDV", "UTF8String",
    "RELATIVE-OID", "TIME", "SEQUENCE", "SEQUENCE OF", "SET", "SET OF", "NumericString",
    "PrintableString", "TeletexString", "VideotexString", "IA5String", "UTCTime",
    "GeneralizedTime", "GraphicString", "VisibleString", "GeneralString", "UniversalString",
    "CHARACTER STRING", "BMPString", "DATE", "TIME-OF-DAY", "DATE-TIME", "DURATION", "OID-IRI",
    "RELATIVE-OID-IRI", "CHOICE", "OPEN",
};

// Prints a span of the model's shared range list, separated by commas. An empty span gives an
// empty array, which is why describe() asks the constraint's flags, and not this text, whether a
// constraint exists.
QByteArray ranges(const Model &m, Span s)
{
    QByteArray out;
    for (std::uint32_t i = 0; i < s.count; ++i) {
        const Range &r = m.ranges.at(int(s.first + i));
        // No bound prints as an empty string, so out is empty only before the first range, and the
        // comma goes between ranges only.
        if (!out.isEmpty())
            out += ',';
        // The two ends of the 64-bit range stand for the open bounds MIN and MAX. The expected
        // strings can then repeat the keywords of the notation instead of 19-digit numbers.
        const auto bound = [](qint64 v) {
            return v == std::numeric_limits<qint64>::min() ? QByteArray("MIN")
                : v == std::numeric_limits<qint64>::max()  ? QByteArray("MAX")
                                                           : QByteArray::number(v);
        };
        // A range of one value prints as that value. In (lo..hi | 7) with lo and hi both -5, the
        // first range comes out as -5 and not as -5..-5.
        out += r.lower == r.upper ? bound(r.lower) : bound(r.lower) + ".." + bound(r.upper);
    }
    return out;
}

// A one-line account of a resolved type: kind, tags outermost first ([C0] context, [A1]
// application, [U16] universal), constraints, named items, extensibility, and the
// components of structures (one level of referenced types, so that recursion ends).
QByteArray describe(const Model &m, std::uint32_t index, int depth = 0)
{
    // The index goes to at() unchecked, so a caller has to rule out the -1 of a failed lookup
    // first.
    const Type &t = m.types.at(int(index));
    // Below the top, a referenced type by its name, its components left out.
    const bool byName = depth > 2 || (depth > 0 && t.referenced.length);
    // A referenced type at the top still prints its kind, so that T ::= [2] Octets shows OCTET
    // STRING; one level down it would show Octets. An unnamed type deeper than two levels falls
    // back to its kind, and its components are left out as well.
    QByteArray out = byName && t.referenced.length ? m.text(t.referenced) : QByteArray(kindNames[int(t.kind)]);
    // An untagged CHOICE or open type has no tags and prints none. An explicit tag adds one in
    // front, as in [C0] [U2], while an implicit one replaces the tag behind it and leaves [C0]
    // alone.
    for (std::uint32_t i = 0; i < t.tags.count; ++i) {
        const Tag &tag = m.tags.at(int(t.tags.first + i));
        // The letters stand in the order of the tag class values: universal, application, context,
        // private.
        out += QByteArray(" [") + "UACP"[int(tag.tagClass)] + QByteArray::number(tag.number) + ']';
    }
    // Values, sizes and alphabet are separate parts of one constraint, each with its own flag. A
    // part whose flag is set but whose span is empty would still print its brackets, so "nothing
    // allowed" can be told from "not constrained".
    if (t.constraint != None) {
        const Constraint &c = m.constraints.at(int(t.constraint));
        if (c.flags & Constraint::HasValues)
            out += " (" + ranges(m, c.values) + ((c.flags & Constraint::ValuesExtensible) ? ",...)" : ")");
        if (c.flags & Constraint::HasSizes)
            out += " SIZE(" + ranges(m, c.sizes) + ((c.flags & Constraint::SizesExtensible) ? ",...)" : ")");
        // Permitted characters print as code numbers: FROM ("a".."c" | "xz") becomes
        // 97..99,120,122. No extension mark is printed for this part.
        if (c.flags & Constraint::HasAlphabet)
            out += " FROM(" + ranges(m, c.alphabet) + ')';
    }
    // Named numbers, named bits and enumeration items all come through here. A plus sign in front
    // marks an enumeration item that stands after the extension mark.
    if (t.named.count) {
        out += " {";
        for (std::uint32_t i = 0; i < t.named.count; ++i) {
            const NamedItem &n = m.named.at(int(t.named.first + i));
            out += (i ? ", " : "") + QByteArray(n.extension ? "+" : "") + m.text(n.name) + '('
                + QByteArray::number(n.value) + ')';
        }
        out += '}';
    }
    // The mark goes before the components, not where it stood in the notation. Which components
    // are additions is shown by the plus sign behind their names.
    if (t.flags & Extensible)
        out += " ...";
    // The contained type and the open-type table are printed before the early return below, so a
    // type shown by its name keeps them. Only its components and element are dropped.
    if (t.contained != None)
        out += " CONTAINING " + describe(m, t.contained, depth + 1);
    if (t.openType != None) {
        const OpenType &o = m.openTypes.at(int(t.openType));
        // The number after @ says how many structures to go up from the one holding the open type,
        // and the path gives component indexes from there. So @1/0 is the first component of the
        // structure one level further out.
        out += " @" + QByteArray::number(o.levelsUp);
        for (std::uint32_t i = 0; i < o.path.count; ++i)
            out += '/' + QByteArray::number(m.path.at(int(o.path.first + i)));
        // Each entry prints the key's content octets in hex and only the kind of its type, however
        // large that type is. A dash stands for an object that leaves its type field out.
        for (std::uint32_t i = 0; i < o.entries.count; ++i) {
            const OpenEntry &e = m.openEntries.at(int(o.entries.first + i));
            out += ' ' + m.text(e.key).toHex() + '=';
            out += e.type == None ? QByteArray("-") : QByteArray(kindNames[int(m.types.at(int(e.type)).kind)]);
        }
        if (o.extensible)
            out += " ...";
    }
    // Returning here keeps a type that refers to itself from being followed forever: in T ::=
    // SEQUENCE { v INTEGER, next T OPTIONAL } the inner T ends at its name and tag.
    if (byName)
        return out;
    if (t.components.count) {
        out += " {";
        for (std::uint32_t i = 0; i < t.components.count; ++i) {
            const Component &c = m.components.at(int(t.components.first + i));
            out += (i ? ", " : " ") + m.text(c.name);
            // An addition inside version brackets carries the number of its group, as in b+1. A
            // group number of zero means an addition outside such brackets and gives the bare plus
            // sign.
            if (c.flags & ExtensionAddition)
                out += c.versionGroup ? "+" + QByteArray::number(c.versionGroup) : QByteArray("+");
            out += ' ' + describe(m, c.type, depth + 1);
            if (c.flags & Optional)
                out += " OPTIONAL";
            // The default prints as it was written, followed by its encoded contents if the model
            // holds them. hasContents is asked, not the length, because NULL has contents of no
            // octets: it prints as "NULL=" with nothing after the sign.
            if (c.flags & HasDefault) {
                const Value &v = m.values.at(int(c.defaultValue));
                out += " DEFAULT " + m.text(v.text);
                if (v.hasContents)
                    out += '=' + m.text(v.contents).toHex();
            }
        }
        out += " }";
    }
    // The element name is optional in the notation and prints only if given, so "OF item INTEGER"
    // and "OF INTEGER" are both possible.
    if (t.element != None)
        out += " OF" + (t.elementName.length ? ' ' + m.text(t.elementName) : QByteArray()) + ' '
            + describe(m, t.element, depth + 1);
    return out;
}

QByteArray module(const QByteArray &header, const QByteArray &body)
{
    return "M DEFINITIONS " + header + " ::= BEGIN\n" + body + "\nEND\n";
}

// LUMARIN_TEST_DATA has to be a string literal set by the build, since it is joined with the
// literal next to it when compiling.
QString modulesFolder() { return QStringLiteral(LUMARIN_TEST_DATA "/../../lumadump/modules"); }

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the slot of the same name without that ending. The notation, error and garbage cases are
// therefore extended by adding rows alone.
class tst_Asn1Schema : public QObject
{
    Q_OBJECT
private slots:
    void notation_data();
    void notation();
    void errors_data();
    void errors();
    void importsAmongSources();
    void importsFromFolder();
    void lookupAndTopLevel();
    void nestingLimit();
    void shippedModules();
    void sharedBetweenThreads();
    void garbage_data();
    void garbage();
};

// Each row holds a module, the name of one type in it, and the exact line describe() must give for
// that type. A change to the format of describe() changes the expected text of nearly every row.
void tst_Asn1Schema::notation_data()
{
    // The columns have to be added before the first row, and their names and types have to be
    // those that notation() fetches.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("expected");

    // Built-in types and their universal tags (X.680 clause 8.6).
    QTest::newRow("builtins") << module("", "T ::= SEQUENCE { a BOOLEAN, b NULL, c REAL, d OCTET STRING,"
                                            " e OBJECT IDENTIFIER, f RELATIVE-OID, g EXTERNAL, h EMBEDDED PDV,"
                                            " i CHARACTER STRING, j UTCTime, k GeneralizedTime, l DATE,"
                                            " m TIME-OF-DAY, n DATE-TIME, o DURATION, p TIME, q OID-IRI,"
                                            " r ObjectDescriptor }")
                              << "T"
                              << QByteArray("SEQUENCE [U16] { a BOOLEAN [U1], b NULL [U5], c REAL [U9], d OCTET STRING [U4],"
                                            " e OBJECT IDENTIFIER [U6], f RELATIVE-OID [U13], g EXTERNAL [U8],"
                                            " h EMBEDDED PDV [U11], i CHARACTER STRING [U29], j UTCTime [U23],"
                                            " k GeneralizedTime [U24], l DATE [U31], m TIME-OF-DAY [U32],"
                                            " n DATE-TIME [U33], o DURATION [U34], p TIME [U14], q OID-IRI [U35],"
                                            " r ObjectDescriptor [U7] }");
    // T61String and ISO646String are other names for TeletexString and VisibleString, so e and j
    // repeat the kind and tag of the component before them.
    QTest::newRow("strings") << module("", "T ::= SEQUENCE { a UTF8String, b NumericString, c PrintableString,"
                                           " d TeletexString, e T61String, f VideotexString, g IA5String,"
                                           " h GraphicString, i VisibleString, j ISO646String, k GeneralString,"
                                           " l UniversalString, m BMPString }")
                             << "T"
                             << QByteArray("SEQUENCE [U16] { a UTF8String [U12], b NumericString [U18], c PrintableString [U19],"
                                           " d TeletexString [U20], e TeletexString [U20], f VideotexString [U21],"
                                           " g IA5String [U22], h GraphicString [U25], i VisibleString [U26],"
                                           " j VisibleString [U26], k GeneralString [U27], l UniversalString [U28],"
                                           " m BMPString [U30] }");
    // The upper named number is a reference to a value assigned further down, so the numbers can
    // only be settled once the whole module has been read.
    QTest::newRow("integer-named-numbers") << module("", "T ::= INTEGER { low(-1), high(ub) }\nub INTEGER ::= 10")
                                           << "T" << QByteArray("INTEGER [U2] {low(-1), high(10)}");
    // X.680 clauses 20.3 and 20.5: root items without a number take the least one not
    // used, extension additions one above the addition before.
    QTest::newRow("enumerated-extension") << module("", "T ::= ENUMERATED { a, b(0), c, ..., d(5), e, f(9) }")
                                          << "T" << QByteArray("ENUMERATED [U10] {a(1), b(0), c(2), +d(5), +e(6), +f(9)} ...");
    // With a at 1, the unnumbered root item b takes the free 0. The first addition has none before
    // it to count from and takes 2, since the root already uses 0 and 1.
    QTest::newRow("enumerated-first-addition") << module("", "T ::= ENUMERATED { a(1), b, ..., c }")
                                               << "T" << QByteArray("ENUMERATED [U10] {a(1), b(0), +c(2)} ...");
    // The size constraint follows the named bits in the notation but precedes them in the output,
    // because describe() prints constraints first.
    QTest::newRow("bit-string-named-bits") << module("", "T ::= BIT STRING { read(0), write(1) } (SIZE (2..8))")
                                           << "T" << QByteArray("BIT STRING [U3] SIZE(2..8) {read(0), write(1)}");
    // The default v2 is looked up among the component's own named numbers and encoded as 1. The
    // value -129 does not fit one octet of two's complement, whose lowest value is -128, so its
    // contents are ff7f. Contents never include the tags, although n carries two.
    QTest::newRow("optional-default") << module("", "T ::= SEQUENCE { v INTEGER { v1(0), v2(1) } DEFAULT v2,"
                                                    " f BOOLEAN DEFAULT TRUE, s IA5String OPTIONAL, n [1] INTEGER DEFAULT -129 }")
                                      << "T"
                                      << QByteArray("SEQUENCE [U16] { v INTEGER [U2] {v1(0), v2(1)} DEFAULT v2=01,"
                                                    " f BOOLEAN [U1] DEFAULT TRUE=ff, s IA5String [U22] OPTIONAL,"
                                                    " n INTEGER [C1] [U2] DEFAULT -129=ff7f }");
    // DER contents of the other DEFAULT values (X.690 clause 11.2.2 for named bits).
    QTest::newRow("default-contents")
        << module("", "Flags ::= BIT STRING { a(0), b(1), c(9) }\nroot OBJECT IDENTIFIER ::= { 1 2 }\n"
                      "T ::= SEQUENCE { f [0] Flags DEFAULT { a, c }, g [1] Flags DEFAULT {}, h [2] BIT STRING DEFAULT '1010'B,"
                      " o [3] OCTET STRING DEFAULT '0A1'H, i [4] OBJECT IDENTIFIER DEFAULT { root 3 },"
                      " s [5] BMPString DEFAULT \"\xc3\xa9\", u [6] UTF8String DEFAULT \"ok\", n [7] NULL DEFAULT NULL }")
        << "T"
        << QByteArray("SEQUENCE [U16] { f Flags [C0] [U3] {a(0), b(1), c(9)} DEFAULT { a, c }=068040,"
                      " g Flags [C1] [U3] {a(0), b(1), c(9)} DEFAULT {}=00,"
                      " h BIT STRING [C2] [U3] DEFAULT '1010'B=04a0, o OCTET STRING [C3] [U4] DEFAULT '0A1'H=0a10,"
                      " i OBJECT IDENTIFIER [C4] [U6] DEFAULT { root 3 }=2a03, s BMPString [C5] [U30] DEFAULT \"\xc3\xa9\"=00e9,"
                      " u UTF8String [C6] [U12] DEFAULT \"ok\"=6f6b, n NULL [C7] [U5] DEFAULT NULL= }");
    // The second "..." ends the additions, so z belongs to the root again and has no plus sign.
    // Both components of the first bracket share group 1, and e, outside the brackets, has no
    // group.
    QTest::newRow("extension-and-version-brackets")
        << module("", "T ::= SEQUENCE { a INTEGER, ..., [[ b BOOLEAN, c NULL ]], [[2: d REAL ]], e OCTET STRING, ..., z BOOLEAN }")
        << "T"
        << QByteArray("SEQUENCE [U16] ... { a INTEGER [U2], b+1 BOOLEAN [U1], c+1 NULL [U5], d+2 REAL [U9],"
                      " e+ OCTET STRING [U4], z BOOLEAN [U1] }");
    // Only the root components of A are taken over. Its addition y stays out, and T does not
    // become extensible through A.
    QTest::newRow("components-of") << module("", "A ::= SEQUENCE { x INTEGER, ..., y BOOLEAN }\n"
                                                 "T ::= SEQUENCE { COMPONENTS OF A, z NULL }")
                                   << "T" << QByteArray("SEQUENCE [U16] { x INTEGER [U2], z NULL [U5] }");
    // The SIZE before OF limits the number of elements, and the range at the end limits each
    // element. The two must not land on the same type.
    QTest::newRow("sequence-of-named") << module("", "T ::= SEQUENCE SIZE (1..MAX) OF item INTEGER (0..255)")
                                       << "T" << QByteArray("SEQUENCE OF [U16] SIZE(1..MAX) OF item INTEGER [U2] (0..255)");
    // The size may also stand in parentheses before OF, and it still belongs to the set and not to
    // the string.
    QTest::newRow("set-of-constraint-first") << module("", "T ::= SET (SIZE (3)) OF IA5String")
                                             << "T" << QByteArray("SET OF [U17] SIZE(3) OF IA5String [U22]");
    // X.680 clause 31.2: explicit by default; IMPLICIT replaces the tag.
    QTest::newRow("explicit-tags") << module("", "T ::= SEQUENCE { a [0] INTEGER, b [APPLICATION 3] IMPLICIT INTEGER,"
                                                 " c [PRIVATE 7] EXPLICIT BOOLEAN, d [UNIVERSAL 30] IMPLICIT OCTET STRING }")
                                   << "T"
                                   << QByteArray("SEQUENCE [U16] { a INTEGER [C0] [U2], b INTEGER [A3], c BOOLEAN [P7] [U1],"
                                                 " d OCTET STRING [U30] }");
    // X.680 clause 31.2.7: a CHOICE and an open type are tagged explicitly even there.
    QTest::newRow("implicit-tags") << module("IMPLICIT TAGS", "T ::= SEQUENCE { a [0] INTEGER, b [1] C, c [2] ANY,"
                                                              " d [3] EXPLICIT INTEGER, e [4] [5] NULL }\n"
                                                              "C ::= CHOICE { x INTEGER, y BOOLEAN }")
                                   << "T"
                                   << QByteArray("SEQUENCE [U16] { a INTEGER [C0], b C [C1], c OPEN [C2], d INTEGER [C3] [U2], e NULL [C4] }");
    // Numbers go to the root components first, including those after the second "...", and only
    // then to the additions. So d gets 2 and c gets 3, although c is written before d.
    QTest::newRow("automatic-tags") << module("AUTOMATIC TAGS", "T ::= SEQUENCE { a INTEGER, b C, ..., c BOOLEAN, ..., d OCTET STRING OPTIONAL }\n"
                                                                "C ::= CHOICE { x INTEGER, y BOOLEAN }")
                                    << "T"
                                    << QByteArray("SEQUENCE [U16] ... { a INTEGER [C0], b C [C1], c+ BOOLEAN [C3], d OCTET STRING [C2] OPTIONAL }");
    // X.680 clause 25.3: one tagged root component turns automatic tagging off.
    QTest::newRow("automatic-tags-off") << module("AUTOMATIC TAGS", "T ::= CHOICE { a [5] INTEGER, b BOOLEAN }")
                                        << "T" << QByteArray("CHOICE { a INTEGER [C5], b BOOLEAN [U1] }");
    // Each CHOICE numbers its own alternatives from 0. The inner one has no tag of its own to
    // replace, so b shows [C1] alone.
    QTest::newRow("automatic-choice") << module("AUTOMATIC TAGS", "T ::= CHOICE { a INTEGER, b CHOICE { x NULL, y REAL } }")
                                      << "T" << QByteArray("CHOICE { a INTEGER [C0], b CHOICE [C1] { x NULL [C0], y REAL [C1] } }");
    // The header makes the type extensible without any "..." in the body.
    QTest::newRow("extensibility-implied") << module("EXTENSIBILITY IMPLIED", "T ::= SEQUENCE { a INTEGER }")
                                           << "T" << QByteArray("SEQUENCE [U16] ... { a INTEGER [U2] }");
    // A selection type takes the alternative's type together with its tags, here the explicit [1]
    // in front of the universal tag. The CHOICE itself leaves no trace.
    QTest::newRow("selection-type") << module("", "C ::= CHOICE { a INTEGER, b [1] BOOLEAN }\nT ::= SEQUENCE { s b < C }")
                                    << "T" << QByteArray("SEQUENCE [U16] { s BOOLEAN [C1] [U1] }");
    // Each implicit tag replaces the outermost one before it: [APPLICATION 1] takes the place of
    // the universal tag, and [2] then takes the place of [APPLICATION 1]. The sizes are
    // intersected, and 2..4 within 1..8 is 2..4.
    QTest::newRow("reference-adds-tag-and-constraint")
        << module("IMPLICIT TAGS", "Octets ::= [APPLICATION 1] OCTET STRING (SIZE (1..8))\nT ::= [2] Octets (SIZE (2..4))")
        << "T" << QByteArray("OCTET STRING [C2] SIZE(2..4)");
    // The reference to T has to resolve to the type still being built, without being expanded
    // again.
    QTest::newRow("recursive") << module("", "T ::= SEQUENCE { v INTEGER, next T OPTIONAL }")
                               << "T" << QByteArray("SEQUENCE [U16] { v INTEGER [U2], next T [U16] OPTIONAL }");
    // DEFINED BY names a component but no object set, so there is no table to choose from and no @
    // part in the output.
    QTest::newRow("any-defined-by") << module("", "T ::= SEQUENCE { id OBJECT IDENTIFIER, v ANY DEFINED BY id }")
                                    << "T" << QByteArray("SEQUENCE [U16] { id OBJECT IDENTIFIER [U6], v OPEN }");

    // Constraints as the decoder checks them.
    QTest::newRow("value-range-min-max") << module("", "T ::= INTEGER (MIN..0 | 10<..<20 | 30..MAX)")
                                         << "T" << QByteArray("INTEGER [U2] (MIN..0,11..19,30..MAX)");
    // A value may refer to another value, so hi is -5 as well and the first range holds a single
    // number. The "..." makes the constraint extensible, which is separate from the type being
    // extensible.
    QTest::newRow("value-references") << module("", "lo INTEGER ::= -5\nhi INTEGER ::= lo\nT ::= INTEGER (lo..hi | 7, ...)")
                                      << "T" << QByteArray("INTEGER [U2] (-5,7,...)");
    // From left to right: 0..100 and 50..200 leave 50..100, and 60..MAX cuts that to 60..100.
    QTest::newRow("intersection") << module("", "T ::= INTEGER ((0..100) ^ (50..200) ^ (60..MAX))")
                                  << "T" << QByteArray("INTEGER [U2] (60..100)");
    // The excluded value is not taken out: the model keeps 0..10, 5 included. The kept range is
    // wider than the notation and so does not reject a value the notation allows.
    QTest::newRow("except-keeps-the-first") << module("", "T ::= INTEGER (0..10 EXCEPT 5)")
                                            << "T" << QByteArray("INTEGER [U2] (0..10)");
    // Inside the constraint, v1 and v2 are found among the named numbers of the very type being
    // constrained, with no value assignment in the module.
    QTest::newRow("named-number-in-constraint") << module("", "T ::= INTEGER { v1(1), v2(2) } (v1..v2, ...)")
                                                << "T" << QByteArray("INTEGER [U2] (1..2,...) {v1(1), v2(2)}");
    // A string inside FROM stands for each of its characters, not for a range, so "xz" adds 120
    // and 122 but not 121.
    QTest::newRow("size-and-alphabet") << module("", "T ::= IA5String (SIZE (1..4) ^ FROM (\"a\"..\"c\" | \"xz\"))")
                                       << "T" << QByteArray("IA5String [U22] SIZE(1..4) FROM(97..99,120,122)");
    // A string may satisfy either side of the union, so one of any length passes if it holds only
    // "a", and one of any alphabet if its length is 1. Neither bound holds by itself, and both are
    // dropped.
    QTest::newRow("union-of-size-and-from-bounds-nothing") << module("", "T ::= IA5String (SIZE (1) | FROM (\"a\"))")
                                                           << "T" << QByteArray("IA5String [U22]");
    // The contained type is linked from the octet string, and its range belongs to the INTEGER
    // inside. The OCTET STRING gets no value constraint of its own.
    QTest::newRow("containing") << module("", "T ::= OCTET STRING (CONTAINING INTEGER (0..7))")
                                << "T" << QByteArray("OCTET STRING [U4] CONTAINING INTEGER [U2] (0..7)");
    // These three forms must be read without an error, yet none of them sets a flag that
    // describe() would print.
    QTest::newRow("unchecked-constraints-kept-out")
        << module("", "T ::= SEQUENCE { s IA5String (PATTERN \"a*\"), c INTEGER (CONSTRAINED BY {}) }"
                      "(WITH COMPONENTS { ..., s PRESENT })")
        << "T" << QByteArray("SEQUENCE [U16] { s IA5String [U22], c INTEGER [U2] }");
    // A type or a value set named inside a constraint contributes its own values. Small appears
    // twice, once with INCLUDES, but its 0..9 is listed once.
    QTest::newRow("contained-subtype")
        << module("", "Small ::= INTEGER (0..9)\nOdd INTEGER ::= { 11 | 13 }\nT ::= INTEGER (Small | Odd | INCLUDES Small | 100)")
        << "T" << QByteArray("INTEGER [U2] (0..9,11,13,100)");
    // A contained subtype contributes its size too, not just values. Intersected with FROM, both
    // parts end up in one constraint.
    QTest::newRow("contained-subtype-size")
        << module("", "Short ::= IA5String (SIZE (1..3))\nS ::= IA5String (Short ^ FROM (\"a\"))")
        << "S" << QByteArray("IA5String [U22] SIZE(1..3) FROM(97)");
    // A value set assignment defines a type, so T is found by typeIndex() like any other.
    QTest::newRow("value-set-type") << module("", "T INTEGER ::= { 1 | 3..5 }")
                                    << "T" << QByteArray("INTEGER [U2] (1,3..5)");

    // X.681, X.682: classes, objects, object sets, open types chosen by a component.
    const QByteArray classes =
        "ALG ::= CLASS { &id OBJECT IDENTIFIER UNIQUE, &Params OPTIONAL } WITH SYNTAX { IDENTIFIED BY &id [PARAMS &Params] }\n"
        "pkcs OBJECT IDENTIFIER ::= { iso(1) member-body(2) us(840) 113549 }\n"
        "rsa ALG ::= { IDENTIFIED BY { pkcs 1 1 } PARAMS NULL }\n"
        "Algs ALG ::= { rsa | { IDENTIFIED BY { 1 3 14 3 2 26 } } | { IDENTIFIED BY { pkcs 2 } PARAMS INTEGER }, ... }\n";
    // Object keys are stored as the content octets of the identifier: 1.2.840.113549 begins with
    // 1*40+2 = 42, hex 2a. The table is not in source order; shorter keys come first, so
    // 2b0e03021a precedes 2a864886f70d02. The object without PARAMS gives "-", and the closing
    // "..." comes from the object set.
    QTest::newRow("open-type-with-syntax")
        << module("", classes + "T ::= SEQUENCE { alg ALG.&id({Algs}), params ALG.&Params({Algs}{@alg}) OPTIONAL }")
        << "T"
        << QByteArray("SEQUENCE [U16] { alg OBJECT IDENTIFIER [U6], params OPEN @0/0 2b0e03021a=- 2a864886f70d02=INTEGER"
                      " 2a864886f70d0101=NULL ... OPTIONAL }");
    // "@.a" is the innermost structure, every further dot one more up (X.682 clause 10.7).
    QTest::newRow("open-type-default-syntax-relative-at")
        << module("", "C ::= CLASS { &code INTEGER UNIQUE, &Type }\n"
                      "S C ::= { { &code 1, &Type BOOLEAN } | { &code 300, &Type IA5String } }\n"
                      "T ::= SEQUENCE { code C.&code({S}), inner SEQUENCE { v C.&Type({S}{@..code}) } }")
        << "T" << QByteArray("SEQUENCE [U16] { code INTEGER [U2], inner SEQUENCE [U16] { v OPEN @1/0 01=BOOLEAN 012c=IA5String } }");
    // A name without a dot after @ is sought from the outermost structure. Seen from inner, that
    // is one level up, where code is the second component after x, hence @1/1. The key 300 needs
    // two octets, 01 2c.
    QTest::newRow("open-type-at-outermost")
        << module("", "C ::= CLASS { &code INTEGER UNIQUE, &Type }\n"
                      "S C ::= { { &code 1, &Type BOOLEAN } | { &code 300, &Type IA5String } }\n"
                      "T ::= SEQUENCE { x NULL, code C.&code({S}), inner SEQUENCE { v C.&Type({S}{@code}) } }")
        << "T" << QByteArray("SEQUENCE [U16] { x NULL [U5], code INTEGER [U2], inner SEQUENCE [U16] { v OPEN @1/1 01=BOOLEAN 012c=IA5String } }");
    // An object's type that uses fields of many other classes, read while the object's
    // own class is in use.
    QByteArray manyClasses, fields;
    // Builds a hundred small classes and a matching list of components, "k0 K0.&id, k1 K1.&id" and
    // so on.
    for (int i = 0; i < 100; ++i) {
        const QByteArray n = QByteArray::number(i);
        manyClasses += "K" + n + " ::= CLASS { &id INTEGER UNIQUE }\n";
        fields += (i ? ", k" : "k") + n + " K" + n + ".&id";
    }
    // The classes are appended after T, so each one is a forward reference from inside the object.
    // Only the kind SEQUENCE shows in the table; that all hundred references resolved is proved by
    // the empty error list notation() asks for.
    QTest::newRow("open-type-inside-an-object")
        << module("", "C ::= CLASS { &id INTEGER UNIQUE, &Type }\n"
                      "S C ::= { { &id 7, &Type SEQUENCE { " + fields + " } } }\n"
                      "T ::= SEQUENCE { id C.&id({S}), v C.&Type({S}{@id}) }\n" + manyClasses)
        << "T" << QByteArray("SEQUENCE [U16] { id INTEGER [U2], v OPEN @0/0 07=SEQUENCE }");
    // TYPE-IDENTIFIER is used without being defined in the module, and its objects put the type
    // before IDENTIFIED BY. The key 2.9.1 starts with 2*40+9 = 89, hex 59. The [0] on the open
    // type adds a tag, as there is none it could replace.
    QTest::newRow("type-identifier-and-instance-of")
        << module("", "Doc ::= SEQUENCE { id TYPE-IDENTIFIER.&id({Known}), body [0] TYPE-IDENTIFIER.&Type({Known}{@id}) }\n"
                      "Known TYPE-IDENTIFIER ::= { { UTF8String IDENTIFIED BY { 2 9 1 } } }\n"
                      "I ::= INSTANCE OF TYPE-IDENTIFIER")
        << "Doc" << QByteArray("SEQUENCE [U16] { id OBJECT IDENTIFIER [U6], body OPEN [C0] @0/0 5901=UTF8String }");
    // INSTANCE OF stands for a SEQUENCE with the universal tag 8, which EXTERNAL has too. Without
    // an object set the value stays open and has no table.
    QTest::newRow("instance-of")
        << module("", "I ::= INSTANCE OF TYPE-IDENTIFIER")
        << "I" << QByteArray("SEQUENCE [U8] { type-id OBJECT IDENTIFIER [U6], value OPEN [C0] }");
    // With an object set after it, the value is chosen by type-id, the first component, although
    // the notation has no @ for it.
    QTest::newRow("instance-of-table")
        << module("", "I ::= INSTANCE OF TYPE-IDENTIFIER ({Known})\n"
                      "Known TYPE-IDENTIFIER ::= { { BOOLEAN IDENTIFIED BY { 2 9 1 } } | { NULL IDENTIFIED BY { 2 9 2 } } }")
        << "I" << QByteArray("SEQUENCE [U8] { type-id OBJECT IDENTIFIER [U6], value OPEN [C0] @0/0 5901=BOOLEAN 5902=NULL }");

    // X.683: parameterized types, values and object sets.
    QTest::newRow("parameterized-type")
        << module("IMPLICIT TAGS", "Pair{A, B} ::= SEQUENCE { first [0] A, second [1] B }\n"
                                   "T ::= Pair{INTEGER, Pair{BOOLEAN, C}}\nC ::= CHOICE { n NULL }")
        << "T"
        << QByteArray("SEQUENCE [U16] { first INTEGER [C0] [U2], second Pair [C1] [U16] }");
    // A tag on a parameter is explicit even in a module with IMPLICIT TAGS, because the parameter
    // may turn out to be a CHOICE. So BOOLEAN keeps its universal tag behind [C0], although
    // BOOLEAN alone could have been tagged implicitly.
    QTest::newRow("parameterized-instance")
        << module("IMPLICIT TAGS", "Pair{A, B} ::= SEQUENCE { first [0] A, second [1] B }\n"
                                   "T ::= Pair{BOOLEAN, C}\nC ::= CHOICE { n NULL }")
        << "T" << QByteArray("SEQUENCE [U16] { first BOOLEAN [C0] [U1], second C [C1] }");
    // The two uses of Bounded have to be separate instances with their own ranges, although both
    // print under the same name. One argument is a number, the other a value assigned later.
    QTest::newRow("parameterized-value-and-set")
        << module("", "Bounded{INTEGER:max} ::= INTEGER (0..max)\nT ::= SEQUENCE { a Bounded{7}, b Bounded{big} }\n"
                      "big INTEGER ::= 1000")
        << "T" << QByteArray("SEQUENCE [U16] { a Bounded [U2] (0..7), b Bounded [U2] (0..1000) }");
    // A value can take parameters as well, and each use is worked out with its own argument: 4 for
    // the lower end and 40 for the upper.
    QTest::newRow("parameterized-value")
        << module("", "same{INTEGER:n} INTEGER ::= n\nT ::= INTEGER (same{4}..same{big})\nbig INTEGER ::= 40")
        << "T" << QByteArray("INTEGER [U2] (4..40)");
    // The outer braces enclose the argument list and the inner ones an object set written in
    // place. Set must mean the same set in both components, or the identifier would not match the
    // table of the open type.
    QTest::newRow("parameterized-object-set")
        << module("", "C ::= CLASS { &id INTEGER UNIQUE, &Type }\n"
                      "Holder{C:Set} ::= SEQUENCE { id C.&id({Set}), v C.&Type({Set}{@id}) }\n"
                      "T ::= Holder{{ { &id 5, &Type REAL } }}")
        << "T" << QByteArray("SEQUENCE [U16] { id INTEGER [U2], v OPEN @0/0 05=REAL }");

    // The parameter extra is a single object used as an element of the set, while Payload is a
    // type inside an object. The result must keep the fixed objects and the supplied ones in one
    // table.
    QTest::newRow("parameterized-object-set-assignment")
        << module("", "C ::= CLASS { &id INTEGER UNIQUE, &Type }\n"
                      "Pick{C:extra, Payload} C ::= { { &id 1, &Type BOOLEAN } | extra | { &id 3, &Type Payload } }\n"
                      "more C ::= { &id 2, &Type NULL }\n"
                      "T ::= SEQUENCE { id C.&id({Pick{more, OCTET STRING}}), v C.&Type({Pick{more, OCTET STRING}}{@id}) }")
        << "T" << QByteArray("SEQUENCE [U16] { id INTEGER [U2], v OPEN @0/0 01=BOOLEAN 02=NULL 03=OCTET STRING }");

    // OBJECT IDENTIFIER values in their forms (X.680 clause 32.3).
    QTest::newRow("oid-forms-as-keys")
        << module("", "C ::= CLASS { &id OBJECT IDENTIFIER UNIQUE, &Type }\n"
                      "base OBJECT IDENTIFIER ::= { joint-iso-itu-t 16 840 }\n"
                      "arc INTEGER ::= 9\n"
                      "S C ::= { { &id { base 1 arc }, &Type NULL } | { &id { itu-t recommendation(0) 5 }, &Type NULL }"
                      " | { &id { iso identified-organization 6 1 }, &Type NULL } }\n"
                      "T ::= SEQUENCE { id C.&id({S}), v C.&Type({S}{@id}) }")
        << "T" << QByteArray("SEQUENCE [U16] { id OBJECT IDENTIFIER [U6], v OPEN @0/0 0005=NULL 2b0601=NULL 6086480109=NULL }");
    // TRUE encodes as ff also when it comes through a named value. The named string adds its two
    // characters to the alphabet, and as 97 and 98 are neighbours they print as one range.
    QTest::newRow("boolean-and-string-values")
        << module("", "yes BOOLEAN ::= TRUE\nletters IA5String ::= \"ab\"\n"
                      "T ::= SEQUENCE { f BOOLEAN DEFAULT yes, s IA5String (FROM (letters | \"z\")) }")
        << "T" << QByteArray("SEQUENCE [U16] { f BOOLEAN [U1] DEFAULT yes=ff, s IA5String [U22] FROM(97..98,122) }");
    // Block comments nest, so the first closing mark does not end the outer one. A line comment
    // also ends at the next "--" on its line, so the (1..2) between the two comments still counts.
    QTest::newRow("comments-of-both-kinds")
        << module("", "-- a line comment\nT ::= /* a /* nested */ block */ INTEGER -- ends here -- (1..2) -- to the end")
        << "T" << QByteArray("INTEGER [U2] (1..2)");
}

// Resolves the row's module and compares one type of it with the expected line.
void tst_Asn1Schema::notation()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, type);
    QFETCH(QByteArray, expected);
    const Asn1Schema schema = Asn1Schema::fromText(text, QStringLiteral("m.asn"));
    // The error list is compared before validity is checked, so that a failing row shows the
    // messages and not just a false value.
    QCOMPARE(schema.errorStrings(), QStringList());
    QVERIFY(schema.isValid());
    const int index = schema.typeIndex(type);
    // This has to come before the cast below: a missing type is -1, which is no index into the
    // model.
    QVERIFY(index >= 0);
    QCOMPARE(describe(Asn1SchemaPrivate::get(schema)->model, std::uint32_t(index)), expected);
}

// The texts are written out in full rather than through module(), so that lines and columns can be
// counted in the row itself. Messages have the form file:line:column, with both numbers starting
// at 1.
void tst_Asn1Schema::errors_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("expected");

    // Three unrelated errors in one module are all reported, in the order of their positions. One
    // failed reference does not stop the others from being checked.
    QTest::newRow("every-error-sorted")
        << QByteArray("M DEFINITIONS ::= BEGIN\nA ::= SEQUENCE { a Undefined }\nB ::= INTEGER (0..x)\n"
                      "C ::= SEQUENCE { a INTEGER, a BOOLEAN }\nEND\n")
        << QStringList{QStringLiteral("m.asn:2:20: undefined reference 'Undefined'"),
                       QStringLiteral("m.asn:3:19: undefined reference 'x'"),
                       QStringLiteral("m.asn:4:29: 'a' is already a component, at line 4")};
    // After an error the parser picks up again at a place it can read. The missing element type of
    // C is noticed only at the next word, so it is reported at D, and D is still read as an
    // assignment with an error of its own.
    QTest::newRow("parser-keeps-going")
        << QByteArray("M DEFINITIONS ::= BEGIN\nA ::= SEQUENCE { a INTEGER,, }\nB ::= INTEGER\n"
                      "C ::= SEQUENCE OF\nD ::= ENUMERATED { }\nE ::= BOOLEAN\nEND\n")
        << QStringList{QStringLiteral("m.asn:2:28: expected a component, found ','"),
                       QStringLiteral("m.asn:5:1: expected a type, found 'D'"),
                       QStringLiteral("m.asn:5:20: expected an enumeration item, found '}'")};
    // The macro body is skipped up to its own END, which must not be taken for the END of the
    // module. One error is reported, and T after it is read normally.
    QTest::newRow("macro")
        << QByteArray("M DEFINITIONS ::= BEGIN\nOBJECT-TYPE MACRO ::= BEGIN TYPE NOTATION ::= \"x\" END\nT ::= INTEGER\nEND\n")
        << QStringList{QStringLiteral("m.asn:2:1: MACRO notation is not supported (macro 'OBJECT-TYPE')")};
    // The error stands at the second definition and names the line of the first.
    QTest::newRow("duplicate-assignment")
        << QByteArray("M DEFINITIONS ::= BEGIN\nT ::= INTEGER\n\nT ::= BOOLEAN\nEND\n")
        << QStringList{QStringLiteral("m.asn:4:1: 'T' is already defined at line 2")};
    QTest::newRow("missing-import")
        << QByteArray("M DEFINITIONS ::= BEGIN\nIMPORTS X FROM Other;\nT ::= X\nEND\n")
        << QStringList{QStringLiteral("m.asn:2:16: module 'Other' not found")};
    // Two rules are tested: values must be unique, and additions must rise, so 3 after 4 is wrong
    // although nothing else uses 3.
    QTest::newRow("enumerated-values")
        << QByteArray("M DEFINITIONS ::= BEGIN\nT ::= ENUMERATED { a(1), b(1), ..., c(4), d(3) }\nEND\n")
        << QStringList{QStringLiteral("m.asn:2:26: 'b' has the value of 'a'"),
                       QStringLiteral("m.asn:2:43: 'd' is not above the addition before it")};
    // A component is compared with the optional ones directly before it, back to the last
    // mandatory one, since a decoder could not tell which of them a tag means. So c clashes with a
    // across b. The mandatory c ends that run, which is why d may reuse the [0] of b, while f
    // clashes with the optional e.
    QTest::newRow("optional-run-tags")
        << QByteArray("M DEFINITIONS ::= BEGIN\nT ::= SEQUENCE { a INTEGER OPTIONAL, b [0] BOOLEAN DEFAULT TRUE,\n"
                      "c INTEGER, d [0] NULL, e [0] NULL OPTIONAL, f [0] REAL }\nEND\n")
        << QStringList{QStringLiteral("m.asn:3:1: 'c' has the same tag as 'a', which is OPTIONAL or DEFAULT"),
                       QStringLiteral("m.asn:3:45: 'f' has the same tag as 'e', which is OPTIONAL or DEFAULT")};
    // In a CHOICE all alternatives compete with each other, so the clash is found even with
    // another alternative in between.
    QTest::newRow("duplicate-choice-tag")
        << QByteArray("M DEFINITIONS ::= BEGIN\nT ::= CHOICE { a INTEGER, b [0] BOOLEAN, c INTEGER }\nEND\n")
        << QStringList{QStringLiteral("m.asn:2:42: 'c' has the same tag as 'a'")};
    // An untagged CHOICE has no single tag that IMPLICIT could replace. The error points at the
    // tag, not at the CHOICE.
    QTest::newRow("implicit-on-choice")
        << QByteArray("M DEFINITIONS ::= BEGIN\nT ::= [0] IMPLICIT CHOICE { a INTEGER }\nEND\n")
        << QStringList{QStringLiteral("m.asn:2:7: IMPLICIT tag on an untagged CHOICE or open type")};
    // The circle through A and B is reported once, at the first type in it, and not again for B.
    QTest::newRow("circular-type")
        << QByteArray("M DEFINITIONS ::= BEGIN\nA ::= B\nB ::= A\nT ::= INTEGER\nEND\n")
        << QStringList{QStringLiteral("m.asn:2:1: type is defined through itself")};
    // The position is that of the selection in T, not of the CHOICE that lacks the alternative.
    QTest::newRow("selection-without-alternative")
        << QByteArray("M DEFINITIONS ::= BEGIN\nC ::= CHOICE { a INTEGER }\nT ::= z < C\nEND\n")
        << QStringList{QStringLiteral("m.asn:3:7: no alternative 'z' in the CHOICE")};
    QTest::newRow("lexical")
        << QByteArray("M DEFINITIONS ::= BEGIN\nT ::= INTEGER (0..'12'B)\nS ::= IA5String (\"abc)\nEND\n")
        << QStringList{QStringLiteral("m.asn:2:19: invalid digit in bit string"),
                       QStringLiteral("m.asn:3:18: string not terminated"),
                       QStringLiteral("m.asn:5:1: expected ')', found end of file"),
                       QStringLiteral("m.asn:5:1: expected 'END' of module 'M', found end of file")};
    // An object is read by the syntax of its class, so the literal word expected comes from the
    // WITH SYNTAX of C.
    QTest::newRow("object-does-not-fit-syntax")
        << QByteArray("M DEFINITIONS ::= BEGIN\nC ::= CLASS { &id INTEGER } WITH SYNTAX { ID &id }\n"
                      "o C ::= { IDENT 5 }\nEND\n")
        << QStringList{QStringLiteral("m.asn:3:11: expected 'ID', found 'IDENT'")};
    QTest::newRow("class-without-field")
        << QByteArray("M DEFINITIONS ::= BEGIN\nC ::= CLASS { &id INTEGER }\nT ::= C.&Type\nEND\n")
        << QStringList{QStringLiteral("m.asn:3:7: class 'C' has no field '&Type'")};
    // The count is checked where P is used, before anything is made of the arguments.
    QTest::newRow("parameter-count")
        << QByteArray("M DEFINITIONS ::= BEGIN\nP{X} ::= SEQUENCE { x X }\nT ::= P{INTEGER, BOOLEAN}\nEND\n")
        << QStringList{QStringLiteral("m.asn:3:7: 'P' takes 1 parameters, 2 given")};
    // The first arc may only be 0, 1 or 2. The error points at the opening brace, as it concerns
    // the value as a whole.
    QTest::newRow("bad-oid")
        << QByteArray("M DEFINITIONS ::= BEGIN\no OBJECT IDENTIFIER ::= { 3 1 }\nEND\n")
        << QStringList{QStringLiteral("m.asn:2:25: invalid OBJECT IDENTIFIER value (X.660: two arcs at least, "
                                      "the first 0, 1 or 2, the second below 40 under 0 and 1)")};
    QTest::newRow("empty-text") << QByteArray("  -- nothing\n")
                                << QStringList{QStringLiteral("m.asn:2:1: no module in the file")};
}

void tst_Asn1Schema::errors()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, expected);
    const Asn1Schema schema = Asn1Schema::fromText(text, QStringLiteral("m.asn"));
    // The whole list is compared, so a needless follow-on error fails the row just as a missing
    // one does.
    QCOMPARE(schema.errorStrings(), expected);
    QVERIFY(!schema.isValid());
}

// Modules given together can import from each other, whether they come as separate sources or in
// one text.
void tst_Asn1Schema::importsAmongSources()
{
    const QByteArray a = "A DEFINITIONS IMPLICIT TAGS ::= BEGIN\nIMPORTS Inner, limit FROM B { 1 2 3 };\n"
                         "T ::= SEQUENCE { i [0] Inner (SIZE (1..limit)) }\nEND\n";
    // B has explicit tags by default and also a T of its own. If its tag default were applied to
    // the use in A, the component would print as [C0] [U4].
    const QByteArray b = "B { 1 2 3 } DEFINITIONS ::= BEGIN\nEXPORTS Inner, limit;\nInner ::= OCTET STRING\nlimit INTEGER ::= 9\n"
                         "T ::= BOOLEAN\nEND\n";
    const Asn1Schema schema = Asn1Schema::fromSources({{QStringLiteral("a.asn"), a}, {QStringLiteral("b.asn"), b}});
    QCOMPARE(schema.errorStrings(), QStringList());
    // Modules are listed in the order they were given.
    QCOMPARE(schema.moduleNames(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    // The tag default is the importing module's: [0] is implicit there.
    QCOMPARE(describe(Asn1SchemaPrivate::get(schema)->model, std::uint32_t(schema.typeIndex(QStringLiteral("A.T")))),
             QByteArray("SEQUENCE [U16] { i Inner [C0] SIZE(1..9) }"));
    // "T" is in both modules: only the full names find it.
    QCOMPARE(schema.typeIndex(QStringLiteral("T")), -1);
    QVERIFY(schema.typeIndex(QStringLiteral("B.T")) >= 0);

    // The same two modules in one text.
    const Asn1Schema oneText = Asn1Schema::fromText(a + b);
    QCOMPARE(oneText.errorStrings(), QStringList());
    QCOMPARE(oneText.moduleNames(), schema.moduleNames());

    // This B exists but defines neither symbol, so each name in the IMPORTS list gets its own
    // error at its own place. The list does not say that the module was not found.
    const Asn1Schema wrong = Asn1Schema::fromSources({{QStringLiteral("a.asn"), a},
                                                      {QStringLiteral("b.asn"), "B DEFINITIONS ::= BEGIN\nEND\n"}});
    QCOMPARE(wrong.errorStrings(), (QStringList{QStringLiteral("a.asn:2:9: 'Inner' is not defined in module 'B'"),
                                                QStringLiteral("a.asn:2:16: 'limit' is not defined in module 'B'")}));
}

// Covers how modules are found in folders: by file name, by the module name inside a file, and
// through the imports of an imported module.
void tst_Asn1Schema::importsFromFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The file is local to the lambda, so it is closed and its text written out before the next
    // step reads the folder.
    auto write = [&dir](const QString &name, const QByteArray &text) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    // One module found by its file name, one only by the name inside its file, one that
    // imports in turn.
    write(QStringLiteral("First.asn1"), "First DEFINITIONS ::= BEGIN\nIMPORTS S FROM Second;\nF ::= SEQUENCE { s S }\nEND\n");
    write(QStringLiteral("Third.asn"), "Third DEFINITIONS ::= BEGIN\nU ::= UTF8String\nEND\n");
    write(QStringLiteral("other-name.asn"), "Second DEFINITIONS ::= BEGIN\nS ::= IA5String\nEND\n");
    // Read as a module, this text would give an error, so the empty error lists below also show
    // that files with this ending are passed over.
    write(QStringLiteral("ignored.txt"), "not a module");
    const QByteArray main = "Main DEFINITIONS ::= BEGIN\nIMPORTS F FROM First U FROM Third;\nT ::= SEQUENCE { f F, u U }\nEND\n";
    const Asn1Schema schema = Asn1Schema::fromSources({{QStringLiteral("main.asn"), main}}, {dir.path()});
    QCOMPARE(schema.errorStrings(), QStringList());
    // Main's own imports come first, then what those import in turn: Second is named only by First
    // and therefore stands last.
    QCOMPARE(schema.moduleNames(), (QStringList{QStringLiteral("Main"), QStringLiteral("First"),
                                                QStringLiteral("Third"), QStringLiteral("Second")}));

    // A folder as a path, and a module by its name alone.
    const Asn1Schema folder = Asn1Schema::fromPaths({dir.path()});
    QCOMPARE(folder.errorStrings(), QStringList());
    // The order is that of the file names with capitals before small letters: First.asn1,
    // Third.asn, other-name.asn. Second is last because of its file's name.
    QCOMPARE(folder.moduleNames(), (QStringList{QStringLiteral("First"), QStringLiteral("Third"), QStringLiteral("Second")}));
    // "First" is neither a file nor a folder here, so it is looked up as a module name in the
    // folders of the second argument.
    const Asn1Schema byName = Asn1Schema::fromPaths({QStringLiteral("First")}, {dir.path()});
    QCOMPARE(byName.errorStrings(), QStringList());
    // S is missing from the list because F uses it. Third is not imported by First, and its U does
    // not show up either.
    QCOMPARE(byName.topLevelTypes(), QStringList{QStringLiteral("First.F")});

    const QString missing = dir.filePath(QStringLiteral("missing.asn"));
    const Asn1Schema none = Asn1Schema::fromPaths({missing});
    QCOMPARE(none.errors().size(), 1);
    // A file that cannot be read has no position: the line is 0, and the message follows the path
    // directly, without line and column.
    QCOMPARE(none.errors().first().line, 0);
    QVERIFY(none.errorStrings().first().startsWith(missing + QStringLiteral(": ")));
}

// Shows which names count as types and which of those are top-level, meaning not used by another
// type.
void tst_Asn1Schema::lookupAndTopLevel()
{
    const Asn1Schema schema = Asn1Schema::fromText(
        module("", "Record ::= SEQUENCE { a Part, b Shared }\nPart ::= SEQUENCE OF Shared\nShared ::= INTEGER\n"
                   "Other ::= BOOLEAN\nv Shared ::= 3\nP{X} ::= SEQUENCE { x X }\nC ::= CLASS { &id INTEGER }"),
        QStringLiteral("m.asn"));
    QCOMPARE(schema.errorStrings(), QStringList());
    // Part and Shared are used by other types and drop out. This list is sorted by name, while
    // typeNames() below keeps the order of the source.
    QCOMPARE(schema.topLevelTypes(), (QStringList{QStringLiteral("M.Other"), QStringLiteral("M.Record")}));
    // The value v, the class C and the parameterized P are left out: P is not a complete type
    // until it gets an argument.
    QCOMPARE(schema.typeNames(), (QStringList{QStringLiteral("M.Record"), QStringLiteral("M.Part"),
                                              QStringLiteral("M.Shared"), QStringLiteral("M.Other")}));
    const int record = schema.typeIndex(QStringLiteral("Record"));
    QVERIFY(record >= 0);
    // The short and the full name have to lead to the same index, and typeName() gives back the
    // full one.
    QCOMPARE(schema.typeIndex(QStringLiteral("M.Record")), record);
    QCOMPARE(schema.typeName(record), QStringLiteral("M.Record"));
    QCOMPARE(schema.typeIndex(QStringLiteral("v")), -1);
    QCOMPARE(schema.typeIndex(QStringLiteral("P")), -1);
    QCOMPARE(schema.typeIndex(QStringLiteral("C")), -1);
    // A module that does not exist makes the lookup fail; it does not fall back to the short name.
    QCOMPARE(schema.typeIndex(QStringLiteral("X.Record")), -1);
    QCOMPARE(schema.typeName(-1), QString());

    // A schema that has read nothing is invalid without having any error, so an empty error list
    // alone does not mean that a schema can be used.
    const Asn1Schema empty;
    QVERIFY(!empty.isValid());
    QCOMPARE(empty.typeIndex(QStringLiteral("Record")), -1);
    QVERIFY(empty.errors().isEmpty());
}

// Nesting stops at one named depth (100), so that no input exhausts the stack.
void tst_Asn1Schema::nestingLimit()
{
    // The INTEGER at the end is one of the levels, so the wrapper is repeated once less than the
    // depth asked for.
    auto nested = [](int depth) {
        return module("", "T ::= " + QByteArray("SEQUENCE OF ").repeated(depth - 1) + "INTEGER");
    };
    QCOMPARE(Asn1Schema::fromText(nested(100)).errorStrings(), QStringList());
    // The column is that of the 101st level: "T ::= " takes 6 columns and a hundred times
    // "SEQUENCE OF " takes 1200, so INTEGER starts at 1207.
    const QStringList errors = Asn1Schema::fromText(nested(101), QStringLiteral("m.asn")).errorStrings();
    QCOMPARE(errors, QStringList{QStringLiteral("m.asn:2:1207: types nest deeper than 100 levels")});
    // The first parenthesis is at column 15, after "T ::= INTEGER ", so the 100th is at 114. The
    // other hundred add no further errors.
    const QByteArray parens = module("", "T ::= INTEGER " + QByteArray(200, '(') + "1" + QByteArray(200, ')'));
    // The type the constraint belongs to is one of the levels: the 100th parenthesis fails.
    QCOMPARE(Asn1Schema::fromText(parens, QStringLiteral("m.asn")).errorStrings(),
             QStringList{QStringLiteral("m.asn:2:114: constraints nest deeper than 100 levels")});
}

// The modules in the folder have to resolve without errors, and a few of their types are compared
// in detail.
void tst_Asn1Schema::shippedModules()
{
    const QDir folder(modulesFolder());
    const QStringList files = folder.entryList({QStringLiteral("*.asn1")}, QDir::Files, QDir::Name);
    // Without a lower limit, a wrong path would give an empty list and the loop below would pass
    // without having tested anything.
    QVERIFY(files.size() >= 12);
    // Each module alone, finding what it imports in the folder, and all of them at once.
    for (const QString &file : files) {
        const Asn1Schema schema = Asn1Schema::fromPaths({folder.filePath(file)}, {folder.path()});
        QVERIFY2(schema.isValid(), qPrintable(file + QLatin1Char('\n') + schema.errorStrings().join(QLatin1Char('\n'))));
    }
    const Asn1Schema all = Asn1Schema::fromPaths({folder.path()});
    QCOMPARE(all.errorStrings(), QStringList());
    // This reference points into the data of the schema, which has to stay alive for as long as it
    // is used.
    const Model &m = Asn1SchemaPrivate::get(all)->model;
    QCOMPARE(describe(m, std::uint32_t(all.typeIndex(QStringLiteral("PKIX1Explicit88.Certificate")))),
             QByteArray("SEQUENCE [U16] { tbsCertificate TBSCertificate [U16], signatureAlgorithm AlgorithmIdentifier [U16],"
                        " signature BIT STRING [U3] }"));
    QCOMPARE(describe(m, std::uint32_t(all.typeIndex(QStringLiteral("PKIX1Implicit88.GeneralName")))),
             QByteArray("CHOICE { otherName AnotherName [C0], rfc822Name IA5String [C1], dNSName IA5String [C2],"
                        " x400Address ORAddress [C3], directoryName Name [C4], ediPartyName EDIPartyName [C5],"
                        " uniformResourceIdentifier IA5String [C6], iPAddress OCTET STRING [C7],"
                        " registeredID OBJECT IDENTIFIER [C8] }"));
    // directoryName is explicit in this IMPLICIT TAGS module: Name is a CHOICE.
    // The content of a PKCS #7 ContentInfo is chosen by its contentType (1.2.840.113549.1.7.n).
    QCOMPARE(describe(m, std::uint32_t(all.typeIndex(QStringLiteral("PKCS-7.ContentInfo")))),
             QByteArray("SEQUENCE [U16] { contentType OBJECT IDENTIFIER [U6], content OPEN [C0] @0/0"
                        " 2a864886f70d010701=OCTET STRING 2a864886f70d010702=SEQUENCE 2a864886f70d010703=SEQUENCE"
                        " 2a864886f70d010704=SEQUENCE 2a864886f70d010705=SEQUENCE 2a864886f70d010706=SEQUENCE ... OPTIONAL }"));
    // What a decoder asks: the alternative for a tag, the type for an identifier.
    const Type &generalName = m.types.at(all.typeIndex(QStringLiteral("PKIX1Implicit88.GeneralName")));
    // The result is a position among the components of this CHOICE, counted from 0: directoryName
    // is the fifth, so 4. It happens to equal the tag number here.
    QCOMPARE(m.componentForTag(generalName, {TagClass::Context, 4}), 4u);
    // The last alternative has tag 8, so 9 belongs to none of them.
    QCOMPARE(m.componentForTag(generalName, {TagClass::Context, 9}), None);
    // The class has to match as well as the number: a universal 4 is not the alternative tagged
    // [4].
    QCOMPARE(m.componentForTag(generalName, {TagClass::Universal, 4}), None);
    const Type &contentInfo = m.types.at(all.typeIndex(QStringLiteral("PKCS-7.ContentInfo")));
    // Component spans are offsets into one list for the whole model, so the second component of
    // ContentInfo is at first + 1.
    const Type &content = m.types.at(int(m.components.at(int(contentInfo.components.first + 1)).type));
    QVERIFY(content.openType != None);
    const OpenType &table = m.openTypes.at(int(content.openType));
    // The key is the identifier's contents alone, without tag and length, just as the table stores
    // it.
    const QByteArray signedData = QByteArray::fromHex("2a864886f70d010702");
    const OpenEntry *entry = m.openEntry(table, signedData.constData(), std::uint32_t(signedData.size()));
    QVERIFY(entry);
    QCOMPARE(m.text(m.types.at(int(entry->type)).referenced), QByteArray("SignedData"));
    // The table is extensible, but an identifier it does not list still gives no entry. It is up
    // to the caller to treat the value as unknown.
    const QByteArray unknown = QByteArray::fromHex("2a864886f70d010709");
    QVERIFY(!m.openEntry(table, unknown.constData(), std::uint32_t(unknown.size())));
    // The first three octets of a listed key must not match: the length counts too.
    QVERIFY(!m.openEntry(table, signedData.constData(), 3));
    // The short name has to be unique among all modules loaded. Otherwise typeIndex() gives -1,
    // typeName() an empty string, and the check fails.
    QVERIFY(all.topLevelTypes().contains(all.typeName(all.typeIndex(QStringLiteral("AS-REQ")))));
    QVERIFY(all.topLevelTypes().contains(QStringLiteral("ELDAPv3.LDAPMessage")));
    QVERIFY(all.topLevelTypes().contains(QStringLiteral("MEDIA-GATEWAY-CONTROL-v3.MegacoMessage")));
}

// One resolved schema is read from four threads at once, each through copies of its own.
void tst_Asn1Schema::sharedBetweenThreads()
{
    const Asn1Schema schema = Asn1Schema::fromPaths({modulesFolder()});
    QVERIFY(schema.isValid());
    const QStringList names = schema.typeNames();
    std::vector<std::thread> threads;
    // The threads count mismatches instead of using the test macros, which on failure would return
    // from the lambda only. The counter is atomic because all four may raise it.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        // The schema is captured by value and copied once more inside the thread, so copies are
        // made and destroyed while other threads read. The names are shared by reference and only
        // read.
        threads.emplace_back([schema, &names, &mismatches]() {
            const Asn1Schema copy = schema;
            for (const QString &name : names)
                if (copy.typeName(copy.typeIndex(name)) != name)
                    ++mismatches;
        });
    }
    // All threads have to end before the count is read and before names and mismatches go out of
    // scope.
    for (std::thread &t : threads)
        t.join();
    QCOMPARE(mismatches.load(), 0);
}

// These rows have no expected result. They pass if the text is read to an end without a crash or
// an endless loop and the checks in garbage() hold.
void tst_Asn1Schema::garbage_data()
{
    QTest::addColumn<QByteArray>("text");
    const QByteArray real = module("AUTOMATIC TAGS",
        "C ::= CLASS { &id INTEGER UNIQUE, &Type } WITH SYNTAX { &Type ID &id }\n"
        "S C ::= { { INTEGER ID 1 } | { BOOLEAN ID 2 }, ... }\n"
        "P{X, C:Set} ::= SEQUENCE { id C.&id({Set}), v C.&Type({Set}{@id}), x X (SIZE (1..4)) }\n"
        "T ::= P{IA5String, {S}}\nE ::= ENUMERATED { a, ..., b }\n");
    // Every cut of a module that uses most of the notation.
    for (int cut = 0; cut < real.size(); cut += 7)
        QTest::newRow(qPrintable(QStringLiteral("cut-%1").arg(cut))) << real.left(cut);
    QTest::newRow("only-symbols") << QByteArray("{{{{(((([[[[ ]]]]))))}}}} ::= ::= ... .. @@ !");
    // The length is given because the text begins with a zero octet, at which a plain C string
    // would end.
    QTest::newRow("octets") << QByteArray("\x00\xff\x80 M DEFINITIONS ::= BEGIN \x01 END", 31);
    // Block comments nest, so the single closing mark ends only the inner one, and the outer one
    // runs to the end of the text.
    QTest::newRow("unclosed-comment") << QByteArray("M DEFINITIONS ::= BEGIN /* /* */ END");
    // Each instance of P needs two new ones with a longer argument, so their number doubles at
    // every level: 2, 4, 8 and so on. A limit on depth alone would still allow an enormous number.
    QTest::newRow("instances-multiply")
        << module("", "P{X} ::= SEQUENCE { a P{SEQUENCE OF X}, b P{SET OF X} }\nT ::= P{INTEGER}");
    // Here each instance needs just one more, so the chain grows in depth and not in width, and
    // never comes back to an argument already seen.
    QTest::newRow("self-parameterized")
        << module("", "P{X} ::= SEQUENCE { a P{SEQUENCE OF X} }\nT ::= P{INTEGER}");
    QTest::newRow("value-cycle") << module("", "a INTEGER ::= b\nb INTEGER ::= a\nT ::= INTEGER (a..b)");
    // The object set holds nothing but itself, so collecting its objects has to notice the circle.
    QTest::newRow("set-cycle") << module("", "C ::= CLASS { &id INTEGER }\nS C ::= { S }\nT ::= SEQUENCE { i C.&id({S}) }");
    QTest::newRow("components-of-self") << module("", "T ::= SEQUENCE { COMPONENTS OF T }");
    // A CHOICE has the tags of its alternatives, so checking them for duplicates leads from a back
    // to T.
    QTest::newRow("choice-in-itself") << module("", "T ::= CHOICE { a T, b INTEGER }");
    // The open type stands in no structure, so there is nothing that @id could refer to.
    QTest::newRow("at-outside") << module("", "C ::= CLASS { &id INTEGER, &Type }\nT ::= C.&Type({S}{@id})");
}

// Neither validity nor messages are compared, as a row may resolve, partly or fully, or fail.
void tst_Asn1Schema::garbage()
{
    QFETCH(QByteArray, text);
    const Asn1Schema schema = Asn1Schema::fromText(text);
    // Whatever was read answers its lookups.
    for (const QString &name : schema.typeNames())
        QVERIFY(schema.typeIndex(name) >= 0);
    for (const Asn1Schema::Error &e : schema.errors())
        QVERIFY(e.line >= 1 && e.column >= 1);
}

// The test needs an event-loop application object but no display, so this variant of the main
// function is enough. The .moc file is included at the end because the class with Q_OBJECT is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_Asn1Schema)
#include "tst_asn1schema.moc"
