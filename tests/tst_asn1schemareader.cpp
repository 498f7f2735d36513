// SPDX-License-Identifier: MIT
//
// Asn1SchemaReader and Asn1JerWriter: a module of a few lines per feature with a hex
// fixture and the JER expected (X.697), the mismatches each in place, the tokens and paths
// the reader reports, real certificates of the corpus against the shipped PKIX modules,
// and inputs that only have to survive.

#include "Asn1JerWriter.h"
#include "Asn1Schema.h"
#include "Asn1SchemaReader.h"
#include "Devices.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

namespace {

// The header is the tagging default, such as IMPLICIT TAGS, so the same body can be tried under
// another tagging. The newlines keep BEGIN and END apart from the body whatever it starts or ends
// with.
QByteArray module(const QByteArray &name, const QByteArray &header, const QByteArray &body)
{
    return name + " DEFINITIONS " + header + " ::= BEGIN\n" + body + "\nEND\n";
}

// Spaces are dropped first, so a fixture may group its octets freely: "3112 420104" and "31 12 42
// 01 04" give the same five octets.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The path is joined by the preprocessor from adjacent literals, so LUMARIN_TEST_DATA has to be
// defined as a quoted string.
QString modulesFolder() { return QStringLiteral(LUMARIN_TEST_DATA "/../../lumadump/modules"); }

// Every top-level value's JER, one per line.
QByteArray jer(const Asn1Schema &schema, const QString &type, const QByteArray &data,
               QStringList *messages = nullptr)
{
    // The writer pulls tokens from this reader, so a single reader serves the whole input and each
    // writeValue() goes on where the last one stopped.
    Asn1SchemaReader reader(data, schema, schema.typeIndex(type));
    QByteArray out;
    Asn1JerWriter writer(&out);
    while (writer.writeValue(reader)) {
        // The newline goes straight into the writer's own target, so this relies on writeValue()
        // having put the whole value there before it returns.
        out += '\n';
        if (messages)
            *messages += writer.messages();
    }
    // Trimming removes the newline after the last value, which is why the expected texts have
    // newlines between values but none at the end.
    return out.trimmed();
}

// The tokens, one line each: a letter for the token, the path, then what the reader says.
// The first field fields() gives otherwise than its own function, empty when none does.
QByteArray fieldsDisagree(const Asn1SchemaReader &r)
{
    const Asn1SchemaReader::Fields f = r.fields();
    // Kept in a local so that the pointer compared below stays valid. The comparison wants the
    // same address, not just equal characters: both calls must hand out the schema's own octets.
    const QByteArray name = r.name();
    const std::pair<bool, const char *> checks[] = {
        {f.offset == r.offset(), "offset"},
        {f.length == r.length(), "length"},
        {f.index == r.index(), "index"},
        // The schema's own octets, as name() gives them (Qt 5 gives an empty one elsewhere).
        {QByteArray(f.name, f.nameSize) == name && (name.isEmpty() || f.name == name.constData()),
         "name"},
        {f.headerSize == r.headerSize(), "headerSize"},
        {f.depth == r.depth(), "depth"},
        {f.typeIndex == r.typeIndex(), "typeIndex"},
        {f.tag == r.tag(), "tag"},
        {f.tagClass == r.tagClass(), "tagClass"},
        {f.hasElement == r.hasElement(), "hasElement"},
        {f.constructed == r.isConstructed(), "constructed"},
        {f.tagWrapper == r.isTagWrapper(), "tagWrapper"},
        {f.contained == r.isContained(), "contained"},
    };
    // The pairs were evaluated when the array was built; this loop picks the first that failed and
    // returns its label. Callers take an empty result as agreement.
    for (const auto &check : checks)
        if (!check.first)
            return check.second;
    return QByteArray();
}

// Without readValues, the contents of the values are left unread.
QByteArray tokens(const Asn1Schema &schema, const QString &type, const QByteArray &data,
                  bool readValues = true)
{
    Asn1SchemaReader r(data, schema, schema.typeIndex(type));
    QByteArray out;
    // Indexed by the numeric value of the token, so the letters must stay in step with the order
    // of the enum. The expected streams use S, E, V, M and X; the loop below stops before
    // EndOfInput is printed.
    static const char letters[] = "-SEVMXZ";
    while (r.readNext() != Asn1SchemaReader::EndOfInput) {
        out += letters[r.token()];
        out += ' ';
        // A disagreement is written into the line itself, so a comparison with the expected stream
        // fails and shows which field differed.
        const QByteArray differs = fieldsDisagree(r);
        if (!differs.isEmpty())
            out += "fields() differs: " + differs + ' ';
        // appendPath() adds to what the array already holds, so each token starts with a fresh
        // one.
        QByteArray path;
        r.appendPath(&path);
        out += path;
        // A mismatch or an error is printed with its message alone. The flags in the last branch
        // describe an element and are printed for the other tokens only.
        if (r.token() == Asn1SchemaReader::Mismatch) {
            out += " " + r.mismatchString().toUtf8();
        } else if (r.token() == Asn1SchemaReader::Error) {
            out += " " + r.errorString().toUtf8();
        } else {
            // A negative index means that no schema type applies, as for an open type whose
            // identifier is not in the object set: "V AlgId.params ? unresolved 05".
            if (r.typeIndex() < 0)
                out += " ?";
            if (!r.typeReference().isEmpty())
                out += " " + r.typeReference();
            if (r.isTagWrapper())
                out += " wrapper";
            if (r.isContained())
                out += " containing";
            if (r.isOpenType())
                out += " open";
            if (r.isUnresolvedOpenType())
                out += " unresolved";
            if (r.isUnknownExtension())
                out += " extension";
            if (!r.alternative().isEmpty())
                out += " alt=" + r.alternative();
            if (!r.valueName().isEmpty())
                out += " =" + r.valueName();
            if (r.paddingBefore())
                out += " padding=" + QByteArray::number(r.paddingBefore());
            // The contents come last on the line; streamed() depends on that when it cuts them off
            // again. With readValues false the next readNext() has to get past the unread octets
            // by itself.
            if (r.token() == Asn1SchemaReader::Value && readValues)
                out += " " + r.readContents().toHex();
        }
        out += '\n';
    }
    return out;
}

// With IMPLICIT tags a context tag replaces the universal one, so a is 80 and b is 81. The CHOICE
// d is the exception: a CHOICE has no tag of its own to replace, so [3] stays explicit and x true
// is a3 03 80 01 ff. Rec ends in an extension marker and S does not, which decides between
// extension and mismatch for an unknown tag.
const QByteArray recordModule = module("R", "IMPLICIT TAGS",
    "Rec ::= [APPLICATION 1] SEQUENCE {\n"
    "  a [0] INTEGER (0..1000),\n"
    "  b [1] OCTET STRING (SIZE (1..4)) OPTIONAL,\n"
    "  c [2] Colour OPTIONAL,\n"
    "  d [3] CHOICE { x [0] BOOLEAN, y [1] NULL } OPTIONAL,\n"
    "  e [4] SEQUENCE SIZE (0..3) OF INTEGER OPTIONAL,\n"
    "  f [5] BIT STRING { b0(0), b1(1) } OPTIONAL,\n"
    "  g [6] IA5String DEFAULT \"x\",\n"
    "  ... }\n"
    "Colour ::= ENUMERATED { red(0), green(1) }\n"
    "S ::= SEQUENCE { a [0] INTEGER, b [1] INTEGER }\n");

// Here a tag wraps the universal one unless IMPLICIT is written: a [0] INTEGER is a0 03 02 01 07.
// In wrapped, [APPLICATION 7] replaces the [3], which itself is explicit, so one wrapper remains:
// 67 03 02 01 01. Tree has no leaves, so nested SEQUENCE headers of whatever depth fit it.
const QByteArray typesModule = module("T", "EXPLICIT TAGS",
    "St ::= SET { a [0] INTEGER, b [1] BOOLEAN, c [2] IA5String OPTIONAL }\n"
    "Ch ::= CHOICE { i INTEGER, s IA5String, n Inner }\n"
    "Inner ::= CHOICE { o OBJECT IDENTIFIER, r RELATIVE-OID }\n"
    "Sq ::= SEQUENCE { first Ch, second [5] Ch OPTIONAL,\n"
    "                  wrapped [APPLICATION 7] IMPLICIT [3] INTEGER }\n"
    "Ct ::= SEQUENCE { x OCTET STRING (CONTAINING Sq), y BIT STRING (CONTAINING INTEGER) OPTIONAL }\n"
    "ALG ::= CLASS { &id OBJECT IDENTIFIER UNIQUE, &Type } WITH SYNTAX { ID &id TYPE &Type }\n"
    "Algs ALG ::= { { ID {1 2 3} TYPE INTEGER } | { ID {1 2 4} TYPE Sq } }\n"
    "AlgId ::= SEQUENCE { id ALG.&id ({Algs}), params ALG.&Type ({Algs}{@id}) OPTIONAL }\n"
    "R ::= REAL\n"
    "B4 ::= BIT STRING (SIZE (4))\n"
    "Str ::= SEQUENCE { u UTF8String, m BMPString, v VisibleString,\n"
    "                   p PrintableString (FROM (\"A\"..\"C\")), n NumericString }\n"
    "Ext ::= CHOICE { a INTEGER, ... }\n"
    "En ::= ENUMERATED { a, b, ... }\n"
    "Big ::= INTEGER\n"
    "Tree ::= SEQUENCE OF Tree\n");

// Open types whose identifier is inside another component, or inside EXPLICIT tags.
const QByteArray pathsModule = module("P", "EXPLICIT TAGS",
    "ALG ::= CLASS { &id INTEGER UNIQUE, &Type } WITH SYNTAX { ID &id TYPE &Type }\n"
    "Algs ALG ::= { { ID 1 TYPE INTEGER } | { ID 2 TYPE BOOLEAN } }\n"
    "Msg ::= SEQUENCE { hdr SEQUENCE { v INTEGER, id ALG.&id ({Algs}) },\n"
    "                   body ALG.&Type ({Algs}{@.hdr.id}) }\n"
    "Deep ::= SEQUENCE { a SEQUENCE { b [0] SEQUENCE { id ALG.&id ({Algs}) } },\n"
    "                    c SEQUENCE { body ALG.&Type ({Algs}{@a.b.id}) } }\n"
    "Tagged ::= SEQUENCE { id [0] ALG.&id ({Algs}), body [1] ALG.&Type ({Algs}{@id}) }\n"
    "D4 ::= SEQUENCE { a SEQUENCE { b SEQUENCE { c SEQUENCE { id ALG.&id ({Algs}) } } },\n"
    "                  body ALG.&Type ({Algs}{@.a.b.c.id}) }\n"
    "D5 ::= SEQUENCE { a SEQUENCE { b SEQUENCE { c SEQUENCE { d SEQUENCE {\n"
    "                  id ALG.&id ({Algs}) } } } }, body ALG.&Type ({Algs}{@.a.b.c.d.id}) }\n");

// Constraints on strings of every kind of contents: in memory, constructed, and long.
const QByteArray limitsModule = module("L", "AUTOMATIC TAGS",
    "U ::= UTF8String (FROM (\"a\"..\"z\" | \"\xc3\xa9\"))\n"
    "Bm ::= BMPString (FROM (\"a\"..\"z\"))\n"
    "Un ::= UniversalString (FROM (\"a\"..\"z\"))\n"
    "Uni ::= SEQUENCE { u U, m Bm, v Un }\n"
    "Os ::= OCTET STRING (SIZE (1..4))\n"
    "Bs ::= BIT STRING (SIZE (1..8))\n"
    "Ia ::= IA5String (SIZE (1..2))\n"
    "Us ::= UTF8String (SIZE (1..2))\n"
    "Seg ::= SEQUENCE { a OCTET STRING (SIZE (1..4)), b IA5String,\n"
    "                   c SEQUENCE OF UTF8String (SIZE (1)) }\n");

// The certificates and CRLs of the corpus that are valid DER of their PKIX type.
const char *const certificates[] = {
    "ca-Entrust.net_Premium_2048_Secure_Server_CA.der", "ca-ISRG_Root_X1.der",
    "cf-bundler-osx-003.der", "cv-x509-bigoid.der", "cv-x509-custom-all_supported_names.der",
    "cv-x509-custom-long-form-name-attribute.der", "cv-x509-e-trust.ru.der",
    "cv-x509-ed25519-root-ed25519.der", "cv-x509-v1_cert.der", "wp-misc-serial_neg.der",
};
const char *const crls[] = {
    "cv-pkits-crls-GoodCACRL.crl", "cv-x509-custom-crl_all_reasons.der",
    "cv-x509-custom-crl_almost_10k.der",
};

} // namespace

// Qt Test runs the private slots in the order declared and calls each test once per row of the
// slot named like it with _data. The rows of values() go through jer(), those of tokens() and
// streamed() through the file-level tokens(); the other tests drive a reader or a writer
// themselves.
class tst_Asn1SchemaReader : public QObject
{
    Q_OBJECT
private slots:
    void values_data();
    void values();
    void tokens_data();
    // Inside the class this name hides the file-level function, which is therefore called as
    // ::tokens.
    void tokens();
    void derHelpers_data();
    void derHelpers();
    void devices();
    void pkix_data();
    void pkix();
    void streamed_data();
    void streamed();
    void depth();
    void survives();
    void erlang();
};

void tst_Asn1SchemaReader::values_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");

    // One record: IMPLICIT tags, OPTIONAL and DEFAULT left out, a tagged CHOICE, SEQUENCE OF,
    // ENUMERATED by name, BIT STRING with its length.
    QTest::newRow("record") << recordModule << "Rec"
        << hex("61 1b 80 01 05 81 02 ab cd 82 01 01 a3 03 80 01 ff a4 06 02 01 01 02 01 02"
               " 85 02 06 c0")
        << QByteArray(R"({"a":5,"b":"ABCD","c":"green","d":{"x":true},"e":[1,2],"f":{"value":"C0","length":2}})");
    // Indefinite and definite lengths mixed, a constructed OCTET STRING, zero padding
    // between records, every record of the input.
    QTest::newRow("lengths, pieces, padding") << recordModule << "Rec"
        << hex("61 80 80 01 05 a1 80 04 01 ab 04 01 cd 00 00 a4 80 02 01 01 00 00 00 00"
               " 0000 61 03 80 01 06")
        << QByteArray("{\"a\":5,\"b\":\"ABCD\",\"e\":[1]}\n{\"a\":6}");
    // The [9] element starts at offset 5, after the two header octets of Rec and three for a. Rec
    // is extensible, so it is kept under a key made from that offset instead of being a mismatch.
    QTest::newRow("unknown extension") << recordModule << "Rec"
        << hex("61 06 80 01 05 89 01 01")
        << QByteArray(R"({"a":5,"$extension@5":{"tag":"[9]","hex":"01"}})");
    // The output follows the order of the encoding, not of the schema: b was sent first and is
    // written first.
    QTest::newRow("SET in any order") << typesModule << "St"
        << hex("31 0f a1 03 01 01 ff a0 03 02 01 07 a2 03 16 01 41")
        << QByteArray(R"({"b":true,"a":7,"c":"A"})");
    // Each of the four values picks its alternative by universal tag, the last two through the
    // nested Inner. In the OBJECT IDENTIFIER 2a is 42 = 1*40 + 2, giving 1.2, and 86 48 is 6*128 +
    // 72 = 840. A RELATIVE-OID has no such folded first pair, so 01 02 reads as 1.2 directly.
    QTest::newRow("untagged CHOICEs") << typesModule << "Ch"
        << hex("02 01 07 16 01 41 06 03 2a 86 48 0d 02 01 02")
        << QByteArray("{\"i\":7}\n{\"s\":\"A\"}\n{\"n\":{\"o\":\"1.2.840\"}}\n{\"n\":{\"r\":\"1.2\"}}");
    // The tags a5 and 67 are wrappers around a complete inner element and leave no trace in the
    // JER: only the value inside them is written under the component's name.
    QTest::newRow("EXPLICIT tags") << typesModule << "Sq"
        << hex("30 0f 02 01 01 a5 05 16 03 61 62 63 67 03 02 01 01")
        << QByteArray(R"({"first":{"i":1},"second":{"s":"abc"},"wrapped":1})");
    // The OCTET STRING's 17 octets are a whole Sq. In the BIT STRING the first contents octet, 00,
    // counts the unused bits, so the contained INTEGER 02 01 09 begins one octet later.
    QTest::newRow("CONTAINING") << typesModule << "Ct"
        << hex("30 19 04 11 30 0f 02 01 01 a5 05 16 03 61 62 63 67 03 02 01 01 03 04 00 02 01 09")
        << QByteArray(R"({"x":{"first":{"i":1},"second":{"s":"abc"},"wrapped":1},"y":9})");
    // 2a 03 is 1.2.3, which Algs maps to INTEGER, so 01 00 becomes 256. The second record leaves
    // out the OPTIONAL params. 1.2.5 is not in Algs, so its value can't be typed and is written as
    // tag and hex.
    QTest::newRow("open types") << typesModule << "AlgId"
        << hex("30 08 06 02 2a 03 02 02 01 00  30 04 06 02 2a 04  30 07 06 02 2a 05 02 01 05")
        << QByteArray("{\"id\":\"1.2.3\",\"params\":256}\n{\"id\":\"1.2.4\"}\n"
                      "{\"id\":\"1.2.5\",\"params\":{\"tag\":\"[UNIVERSAL 2]\",\"hex\":\"05\"}}");
    // 1.2.4 selects Sq, so the open type is decoded as a structure, down through the untagged
    // CHOICE and the wrappers in it.
    QTest::newRow("open type to a SEQUENCE") << typesModule << "AlgId"
        << hex("30 15 06 02 2a 04 30 0f 02 01 01 a5 05 16 03 61 62 63 67 03 02 01 01")
        << QByteArray(R"({"id":"1.2.4","params":{"first":{"i":1},"second":{"s":"abc"},"wrapped":1}})");
    // 80 ff 03 is binary, base 2, exponent -1, mantissa 3: 3 * 2^-1 = 1.5. 90 fe 01 is base 8 with
    // exponent -2: 1/64 = 0.015625. 40 to 43 are the special values, and empty contents are zero.
    // A first octet of 03 announces decimal text, so "-2E3" becomes -2000.
    QTest::newRow("REAL") << typesModule << "R"
        << hex("09 03 80 ff 03  09 01 40  09 01 41  09 01 42  09 01 43  09 00"
               "  09 04 03 31 2e 35  09 05 03 2d 32 45 33  09 03 90 fe 01")
        << QByteArray("1.5\n\"INF\"\n\"-INF\"\n\"NaN\"\n\"-0\"\n0\n1.5\n-2000\n0.015625");
    // With a fixed SIZE the length is known from the schema and a plain string is written, unlike
    // f in Rec, which needs its length beside it. The four unused bits of ff are cleared, so it
    // gives F0 as well.
    QTest::newRow("BIT STRING of fixed size") << typesModule << "B4"
        << hex("03 02 04 f0  03 02 04 ff  23 80 03 02 00 f0 00 00")
        << QByteArray("\"F0\"\n\"F0\"\n\"F0\"");
    // Values on both sides of the 64-bit limit: 01 and eight zero octets are 2^64, one beyond an
    // unsigned 64-bit integer, and 80 with seven zero octets is -2^63. ff 7f is -129 in two's
    // complement.
    QTest::newRow("INTEGER of any size") << typesModule << "Big"
        << hex("02 09 01 00 00 00 00 00 00 00 00  02 02 ff 7f  02 01 00"
               "  02 08 80 00 00 00 00 00 00 00")
        << QByteArray("18446744073709551616\n-129\n0\n-9223372036854775808");
    // The quote, newline and backslash must come out escaped. In the BMPString 00e9 is é, while
    // d83d de00 is a surrogate pair that has to be joined into one character.
    QTest::newRow("strings") << typesModule << "Str"
        << hex("30 18 0c 03 22 0a 5c 1e 06 00 e9 d8 3d de 00 1a 00 13 02 41 42 12 03 31 20 32")
        << QByteArray(R"({"u":"\"\n\\","m":"é😀","v":"","p":"AB","n":"1 2"})");
    // The identifier in a component gone by, down a path of two and three components (the
    // last through an EXPLICIT tag), and inside an EXPLICIT tag of its own.
    QTest::newRow("open type, path into a component") << pathsModule << "Msg"
        << hex("30 0b 30 06 02 01 07 02 01 02 01 01 ff  30 0b 30 06 02 01 07 02 01 01 02 01 05"
               "  30 0b 30 06 02 01 07 02 01 03 02 01 05")
        << QByteArray("{\"hdr\":{\"v\":7,\"id\":2},\"body\":true}\n"
                      "{\"hdr\":{\"v\":7,\"id\":1},\"body\":5}\n"
                      "{\"hdr\":{\"v\":7,\"id\":3},\"body\":{\"tag\":\"[UNIVERSAL 2]\",\"hex\":\"05\"}}");
    // @a.b.id has no leading dot and so is resolved from the outermost SEQUENCE, though body sits
    // inside the sibling c. The identifier 2 selects BOOLEAN.
    QTest::newRow("open type, path from the outermost") << pathsModule << "Deep"
        << hex("30 0e 30 07 a0 05 30 03 02 01 02 30 03 01 01 00")
        << QByteArray(R"({"a":{"b":{"id":2}},"c":{"body":false}})");
    QTest::newRow("open type, identifier inside EXPLICIT tags") << pathsModule << "Tagged"
        << hex("30 0a a0 03 02 01 02 a1 03 01 01 ff")
        << QByteArray("{\"id\":2,\"body\":true}");
    // The longest path followed: four components.
    QTest::newRow("open type, path of four") << pathsModule << "D4"
        << hex("30 0c 30 07 30 05 30 03 02 01 02 01 01 ff")
        << QByteArray(R"({"a":{"b":{"c":{"id":2}}},"body":true})");
    // One component more than is followed: the identifier 2 would name BOOLEAN, but it isn't
    // looked up, so body is written as an unresolved open type with its tag and hex.
    QTest::newRow("open type, path of five") << pathsModule << "D5"
        << hex("30 0e 30 09 30 07 30 05 30 03 02 01 02 01 01 ff")
        << QByteArray(R"({"a":{"b":{"c":{"d":{"id":2}}}},"body":{"tag":"[UNIVERSAL 1]","hex":"FF"}})");
    // The second value has a tag that Ext doesn't list. As Ext is extensible it becomes an
    // extension, with the value's own offset 3 in the key.
    QTest::newRow("extensible CHOICE and ENUMERATED") << typesModule << "Ext"
        << hex("02 01 07 81 01 00")
        << QByteArray("{\"a\":7}\n{\"$extension@3\":{\"tag\":\"[1]\",\"hex\":\"00\"}}");
    // En has an extension marker, so 5 is written as a number. Colour has none, and there an
    // unlisted number is a mismatch.
    QTest::newRow("ENUMERATED beyond its items, extensible") << typesModule << "En"
        << hex("0a 01 01 0a 01 05") << QByteArray("\"b\"\n5");

    // Mismatches, each in place, and decoding goes on.
    const auto m = [](const char *offset, const char *path, const char *expected,
                      const char *found) {
        // Builds the object only as far as the closing quote of "found" and leaves two braces
        // open. A row then adds either a "value" member or the closing "}}" at once; further
        // braces belong to the values around it. The arguments are inserted unescaped, so they
        // must not need JSON escaping.
        return QByteArray("{\"$mismatch\":{\"offset\":") + offset + ",\"path\":\"" + path
            + "\",\"expected\":\"" + expected + "\",\"found\":\"" + found + '"';
    };
    // In the first record the absence of a shows when b turns up, so it is told at b's offset, 2.
    // The second record is empty and has no element to point at, so the offset is that of the
    // record itself, 5.
    QTest::newRow("missing mandatory") << recordModule << "Rec"
        << hex("61 03 81 01 ab 61 00")
        << "{\"$missing:a\":" + m("2", "Rec.a", "mandatory component a (INTEGER)", "none")
               + "}},\"b\":\"AB\"}\n{\"$missing:a\":"
               + m("5", "Rec.a", "mandatory component a (INTEGER)", "none") + "}}}";
    // S is not extensible, so the [9] element at offset 5 is a mismatch. It has no name, and its
    // path uses the index: S.1. It doesn't stand in for b either, which is reported missing at the
    // end with the offset of S.
    QTest::newRow("unexpected tag") << recordModule << "S"
        << hex("30 06 80 01 01 89 01 02")
        << "{\"a\":1,\"$mismatch@5\":"
               + m("5", "S.1", "tag [1] of b (INTEGER)", "[9] primitive element")
               + ",\"value\":{\"tag\":\"[9]\",\"hex\":\"02\"}}},\"$missing:b\":"
               + m("0", "S.b", "mandatory component b (INTEGER)", "none") + "}}}";
    // 07 d0 is 2000, above the limit of 1000. The value could be decoded, so it is written as a
    // number within the mismatch.
    QTest::newRow("value range") << recordModule << "Rec"
        << hex("61 04 80 02 07 d0")
        << "{\"a\":" + m("2", "Rec.a", "INTEGER in 0..1000", "2000") + ",\"value\":2000}}}";
    QTest::newRow("SIZE") << recordModule << "Rec"
        << hex("61 0a 80 01 01 81 05 01 02 03 04 05")
        << "{\"a\":1,\"b\":" + m("5", "Rec.b", "OCTET STRING of size 1..4", "size 5")
               + ",\"value\":\"0102030405\"}}}";
    // The bounds themselves fit; one octet short of the lower one does not.
    QTest::newRow("SIZE at its lower bound") << recordModule << "Rec"
        << hex("61 06 80 01 01 81 01 0a")
        << QByteArray("{\"a\":1,\"b\":\"0A\"}");
    QTest::newRow("SIZE at its upper bound") << recordModule << "Rec"
        << hex("61 09 80 01 01 81 04 01 02 03 04")
        << QByteArray("{\"a\":1,\"b\":\"01020304\"}");
    // An empty value is still a value: the mismatch carries "value" as an empty string rather than
    // leaving it out.
    QTest::newRow("SIZE below") << recordModule << "Rec"
        << hex("61 05 80 01 01 81 00")
        << "{\"a\":1,\"b\":" + m("5", "Rec.b", "OCTET STRING of size 1..4", "size 0")
               + ",\"value\":\"\"}}}";
    // The number of elements is known only after the last one, by which time they are written. The
    // mismatch therefore closes the array, points at e itself (offset 5) and has no "value".
    QTest::newRow("SIZE of SEQUENCE OF") << recordModule << "Rec"
        << hex("61 11 80 01 01 a4 0c 02 01 01 02 01 02 02 01 03 02 01 04")
        << "{\"a\":1,\"e\":[1,2,3,4," + m("5", "Rec.e", "SEQUENCE OF of size 0..3", "size 4")
               + "}}]}";
    QTest::newRow("unknown ENUMERATED") << recordModule << "Rec"
        << hex("61 06 80 01 01 82 01 07")
        << "{\"a\":1,\"c\":" + m("5", "Rec.c", "an item of Colour ::= ENUMERATED", "7")
               + ",\"value\":7}}}";
    // The wrapper [3] at offset 5 is right; it is the element inside, at offset 7, that fits no
    // alternative. Hence the path Rec.d.0 and a mismatch nested within d.
    QTest::newRow("unknown alternative") << recordModule << "Rec"
        << hex("61 08 80 01 01 a3 03 82 01 00")
        << "{\"a\":1,\"d\":{\"$mismatch@7\":"
               + m("7", "Rec.d.0", "an alternative of CHOICE", "[2] primitive element")
               + ",\"value\":{\"tag\":\"[2]\",\"hex\":\"00\"}}}}}";
    // Without a wrapper the unknown element is the CHOICE's own element, so both share offset 0,
    // and the key is still written inside an object as for a chosen alternative.
    QTest::newRow("unknown alternative, untagged") << typesModule << "Ch"
        << hex("04 00")
        << "{\"$mismatch@0\":"
               + m("0", "Ch.0", "an alternative of Ch ::= CHOICE", "[UNIVERSAL 4] primitive element")
               + ",\"value\":{\"tag\":\"[UNIVERSAL 4]\",\"hex\":\"\"}}}}";
    // A BOOLEAN has exactly one contents octet. With two there is no value to show, so "value"
    // falls back to the tag and the raw octets.
    QTest::newRow("invalid contents") << recordModule << "Rec"
        << hex("61 09 80 01 01 a3 04 80 02 01 01")
        << "{\"a\":1,\"d\":{\"x\":" + m("7", "Rec.d.x", "the contents of BOOLEAN", "2 contents octets")
               + ",\"value\":{\"tag\":\"[0]\",\"hex\":\"0101\"}}}}}";
    // a0 has the constructed bit set where an implicitly tagged INTEGER must be primitive. The
    // element is then shown without the schema, as a list of what it contains.
    QTest::newRow("constructed where primitive") << recordModule << "Rec"
        << hex("61 05 a0 03 02 01 05")
        << "{\"a\":" + m("2", "Rec.a", "a (INTEGER) in the primitive form", "[0] constructed element")
               + ",\"value\":{\"tag\":\"[0]\",\"elements\":[{\"tag\":\"[UNIVERSAL 2]\",\"hex\":\"05\"}]}}}}";
    // A SET accepts its components in whatever order they come, so the reader has to remember
    // which it has seen. The second [1] at offset 7 is refused, and a is found missing only when
    // the SET ends, hence the offset 0.
    QTest::newRow("SET component twice") << typesModule << "St"
        << hex("31 0a a1 03 01 01 ff a1 03 01 01 00")
        << "{\"b\":true,\"$mismatch@7\":"
               + m("7", "St", "component b (BOOLEAN) once", "[1] constructed element")
               + ",\"value\":{\"tag\":\"[1]\",\"elements\":[{\"tag\":\"[UNIVERSAL 1]\",\"hex\":\"00\"}]}}},"
                 "\"$missing:a\":" + m("0", "St.a", "mandatory component a (INTEGER)", "none") + "}}}";
    // VisibleString is refused for its type's own repertoire, PrintableString for the FROM
    // constraint "A".."C", which D (0x44) breaks. The text is written all the same, the octet c3
    // as the character with that code.
    QTest::newRow("alphabet") << typesModule << "Str"
        << hex("30 10 0c 00 1e 00 1a 01 c3 13 02 41 44 12 03 31 20 32")
        << "{\"u\":\"\",\"m\":\"\",\"v\":"
               + m("6", "Str.v", "characters of VisibleString", "character 0xc3")
               + ",\"value\":\"Ã\"}},\"p\":"
               + m("9", "Str.p", "characters of PrintableString", "character 0x44")
               + ",\"value\":\"AD\"}},\"n\":\"1 2\"}";
    // Code points of the Unicode types against FROM, beyond ASCII too.
    QTest::newRow("alphabet of Unicode strings") << limitsModule << "Uni"
        << hex("30 11 80 03 61 c3 a9 81 04 00 61 00 e9 82 04 00 00 03 a9"
               "  30 08 80 02 c3 a8 81 00 82 00")
        << "{\"u\":\"a\xc3\xa9\",\"m\":"
               + m("7", "Uni.m", "characters of Bm ::= BMPString", "character 0xe9")
               + ",\"value\":\"a\xc3\xa9\"}},\"v\":"
               + m("13", "Uni.v", "characters of Un ::= UniversalString", "character 0x3a9")
               + ",\"value\":\"\xce\xa9\"}}}\n{\"u\":"
               + m("21", "Uni.u", "characters of U ::= UTF8String", "character 0xe8")
               + ",\"value\":\"\xc3\xa8\"}},\"m\":\"\",\"v\":\"\"}";
    // Constraints of constructed strings, told once their segments have gone by; at the top
    // level, a value of its own.
    QTest::newRow("constructed strings") << limitsModule << "Os"
        << hex("24 80 04 02 01 02 04 03 03 04 05 00 00  24 04 04 02 01 02")
        << "\"0102030405\"\n"
               + m("0", "Os", "Os ::= OCTET STRING of size 1..4", "size 5") + "}}\n\"0102\"";
    QTest::newRow("constructed strings in a SEQUENCE") << limitsModule << "Seg"
        << hex("30 80 a0 80 04 02 01 02 04 03 03 04 05 00 00 a1 80 16 01 c3 00 00"
               "  a2 80 2c 80 0c 01 41 0c 01 42 00 00 00 00 00 00")
        << "{\"a\":\"0102030405\",\"$mismatch@2\":"
               + m("2", "Seg.a", "OCTET STRING of size 1..4", "size 5") + "}},\"b\":\"\xc3\x83\",\"$mismatch@15\":"
               + m("15", "Seg.b", "characters of IA5String", "character 0xc3") + "}},\"c\":[\"AB\","
               + m("24", "Seg.c.0", "UTF8String of size 1", "size 2") + "}}]}";
    // Two or four octets a character: an odd octet is no text, not U+FFFD.
    const QByteArray wideModule = "Wide DEFINITIONS ::= BEGIN U ::= UniversalString "
                                  "B ::= BMPString END";
    // The second value starts at offset 6. Three octets are not a multiple of four, so it is
    // reported as invalid contents with its octets in hex.
    QTest::newRow("UniversalString of 3 octets") << wideModule << "U"
        << hex("1c 04 00 00 00 41 1c 03 00 00 41")
        << "\"A\"\n" + m("6", "U", "the contents of U ::= UniversalString", "3 contents octets")
               + ",\"value\":{\"tag\":\"[UNIVERSAL 28]\",\"hex\":\"000041\"}}}";
    // Three octets leave half a character over, so the 00 41 before it isn't written as text
    // either.
    QTest::newRow("BMPString of 3 octets") << wideModule << "B" << hex("1e 03 00 41 00")
        << m("0", "B", "the contents of B ::= BMPString", "3 contents octets")
               + ",\"value\":{\"tag\":\"[UNIVERSAL 30]\",\"hex\":\"004100\"}}}";
    // A definite length past the end of the SEQUENCE around it: told before the element, as
    // the structural listing tells it.
    QTest::newRow("element past its parent")
        << QByteArray("Past DEFINITIONS IMPLICIT TAGS ::= BEGIN "
                      "R ::= SEQUENCE { a [0] INTEGER, c [2] OCTET STRING OPTIONAL } END")
        << "R" << hex("30 05 80 01 05 82 03 00 00 00")
        << QByteArray(R"x({"a":5,"$error@5":{"$error":{"offset":5,"message":"runs past the end )x"
                      R"x(of the element around it (X.690 8.1.3)"}},"c":"000000"})x");
    // An INTEGER needs at least one contents octet, so empty contents are a mismatch and not read
    // as 0.
    QTest::newRow("empty INTEGER") << typesModule << "Big" << hex("02 00")
        << m("0", "Big", "the contents of Big ::= INTEGER", "0 contents octets")
               + ",\"value\":{\"tag\":\"[UNIVERSAL 2]\",\"hex\":\"\"}}}";
    // Three reports from one cut. The wrapper at 5 claims five octets although its SEQUENCE ends
    // at 8; the 02 at 7 has no length octet; and so the wrapper ends without the INTEGER it should
    // hold, which is told at the wrapper's offset.
    QTest::newRow("BER error inside") << typesModule << "Sq"
        << hex("30 06 02 01 01 67 05 02")
        << "{\"first\":{\"i\":1},\"$error@5\":{\"$error\":{\"offset\":5,\"message\":"
           "\"runs past the end of the element around it (X.690 8.1.3)\"}},\"$error@7\":{\"$error\":{\"offset\":7,\"message\":"
           "\"Unexpected EOF parsing LENGTH\"}},\"$mismatch@5\":"
               + m("5", "Sq.wrapped", "a value inside [UNIVERSAL 2] wrapped (INTEGER)", "none")
               + "}}}";
}

void tst_Asn1SchemaReader::values()
{
    QFETCH(QByteArray, source);
    QFETCH(QString, type);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);
    const Asn1Schema schema = Asn1Schema::fromText(source);
    // Checked before decoding, so that a slip in a fixture's module fails here with the parser's
    // messages and not as a puzzling difference in the output.
    QVERIFY2(schema.isValid(), qPrintable(schema.errorStrings().join(QLatin1Char('\n'))));
    const QByteArray out = jer(schema, type, data);
    QCOMPARE(out, expected);
    // Every value is JSON.
    for (const QByteArray &line : out.split('\n')) {
        // The brackets make an array of the line, since QJsonDocument may refuse a bare number or
        // string at the top level and many rows give just that. Splitting at newlines works
        // because a newline within a string is written escaped.
        QJsonParseError error;
        QJsonDocument::fromJson("[" + line + "]", &error);
        QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
    }
}

void tst_Asn1SchemaReader::tokens_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");

    // The two zero octets before the record are reported as padding of the token that follows
    // them. Components are named in the path, while an element of a SEQUENCE OF is given by its
    // index, as in Rec.e.0.
    QTest::newRow("names, paths, padding") << recordModule << "Rec"
        << hex("0000 61 0b 80 01 05 82 01 00 a4 03 02 01 07")
        << QByteArray("S Rec padding=2\n"
                      "V Rec.a 05\n"
                      "V Rec.c Colour =red 00\n"
                      "S Rec.e\n"
                      "V Rec.e.0 07\n"
                      "E Rec.e\n"
                      "E Rec\n");
    // The input ends inside the definite length of S and of the INTEGER in it: one Error, at
    // the INTEGER; inside S only: one Error, for S.
    QTest::newRow("cut short by the end") << recordModule << "S" << hex("30 07 80 01 05 81 02 01")
        << QByteArray("S S\nV S.a 05\nV S.b 01\nX S Unexpected EOF parsing VALUE\nE S\n");
    // Its last subidentifier cut too: no mismatch about the contents before the Error.
    QTest::newRow("OBJECT IDENTIFIER cut short by the end") << typesModule << "Sq"
        << hex("30 05 06 03 2a 86")
        << QByteArray("S Sq\nS Sq.first Ch alt=n\nS Sq.first.n Inner alt=o\nV Sq.first.n.o 2a86\n"
                      "E Sq.first.n Inner\nE Sq.first Ch\nX Sq Unexpected EOF parsing VALUE\n"
                      "M Sq.wrapped 0: Sq.wrapped: expected mandatory component wrapped (INTEGER), "
                      "found none\nE Sq\n");
    // The end of the definite length around it before the end-of-contents octets: an
    // Error too, which the BER reader tells only as a truncated end.
    QTest::newRow("indefinite length ended by the element around it") << typesModule << "Tree"
        << hex("30 04 30 80 30 00")
        << QByteArray("S Tree\nS Tree.0 Tree\nS Tree.0.0 Tree\nE Tree.0.0 Tree\n"
                      "X Tree.0 no end-of-contents octets before the end of the element around it\n"
                      "E Tree.0 Tree\nE Tree\n");
    // The second S, at offset 5, claims six octets but only three are left. They end just after a
    // complete element, so nothing inside is damaged: the Error is for S itself, and b is then
    // missing as usual.
    QTest::newRow("definite length cut short by the end") << recordModule << "S"
        << hex("30 03 80 01 05 30 06 80 01 05")
        << QByteArray("S S\nV S.a 05\nM S.b 0: S.b: expected mandatory component b (INTEGER), "
                      "found none\nE S\n"
                      "S S\nV S.a 05\nX S contents cut short by the end of the input\n"
                      "M S.b 5: S.b: expected mandatory component b (INTEGER), found none\nE S\n");
    // One element can open several levels: 06 02 2a 03 starts first, then n, and only then gives
    // the value o, and the levels close in reverse order. A wrapper likewise has a start and an
    // end of its own, with the same path as the value inside it.
    QTest::newRow("CHOICE, EXPLICIT, open type") << typesModule << "Sq"
        << hex("30 0e 06 02 2a 03 a5 03 02 01 02 67 03 02 01 03")
        << QByteArray("S Sq\n"
                      "S Sq.first Ch alt=n\n"
                      "S Sq.first.n Inner alt=o\n"
                      "V Sq.first.n.o 2a03\n"
                      "E Sq.first.n Inner\n"
                      "E Sq.first Ch\n"
                      "S Sq.second Ch\n"
                      "V Sq.second.i 02\n"
                      "E Sq.second Ch\n"
                      "S Sq.wrapped wrapper\n"
                      "V Sq.wrapped 03\n"
                      "E Sq.wrapped wrapper\n"
                      "E Sq\n");
    // The same component in both states. With 1.2.3 it is open but typed; with 1.2.5 it has no
    // type, which the question mark shows, and the contents remain readable either way.
    QTest::newRow("open type, CONTAINING") << typesModule << "AlgId"
        << hex("30 08 06 02 2a 03 02 02 01 00 30 07 06 02 2a 05 02 01 05")
        << QByteArray("S AlgId\n"
                      "V AlgId.id 2a03\n"
                      "V AlgId.params open 0100\n"
                      "E AlgId\n"
                      "S AlgId\n"
                      "V AlgId.id 2a05\n"
                      "V AlgId.params ? unresolved 05\n"
                      "E AlgId\n");
    // A record of the wrong tag is told by the tag; an element after the last component is
    // one too many.
    QTest::newRow("record of another tag, element after the last") << recordModule << "S"
        << hex("02 01 05 30 09 80 01 05 81 01 01 02 01 07")
        << QByteArray("M S 0: S: expected tag [UNIVERSAL 16] of S ::= SEQUENCE, found [UNIVERSAL 2] "
                      "primitive element\nV S ? 05\nS S\nV S.a 05\nV S.b 01\n"
                      "M S.2 11: S.2: expected no further component of S ::= SEQUENCE, found "
                      "[UNIVERSAL 2] primitive element\nV S.2 ? 07\nE S\n");
    // a can be declared missing as soon as [1] is seen, so the mismatch comes before the value of
    // b and carries b's offset, 2. Both tokens stand between the start and the end of S.
    QTest::newRow("mismatch before its element") << recordModule << "S"
        << hex("30 03 81 01 02")
        << QByteArray("M S.a 2: S.a: expected mandatory component a (INTEGER), found none\n"
                      "V S.b 02\n")
               .prepend("S S\n")
               .append("E S\n");
}

void tst_Asn1SchemaReader::tokens()
{
    QFETCH(QByteArray, source);
    QFETCH(QString, type);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);
    const Asn1Schema schema = Asn1Schema::fromText(source);
    QVERIFY(schema.isValid());
    QCOMPARE(::tokens(schema, type, data), expected);
}

// The same JER from memory, a file and a pipe that hands over three octets at a time, whose
// block boundaries fall inside headers, contents and constructed strings.
// sortTag() and isDefaultValue(): the tag a SET sorts a component by (an untagged CHOICE's
// smallest), and DEFAULT values told by value, not by octets.
void tst_Asn1SchemaReader::derHelpers_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");
    // Each value equals its DEFAULT even where the octets needn't match: 01 for BOOLEAN is as true
    // as ff, and 06 40 leaves two bits, 01, which is { q }. For c the sort tag is 1, the smallest
    // tag among its alternatives, although the one chosen is x with tag 5.
    QTest::newRow("defaults") << hex("3112 420104 010101 87020640 a803020102 850101")
        << QByteArray("S S U17\nV S.d A2 default\nV S.b U1 default\nV S.f C7 default\n"
                      "S S.g C8\nV S.g C8 default\nS S.c C1\nV S.c.x C5\n");
    // In 07 c0 seven bits are unused, leaving the single bit 1, which is { p } and not { q }; the
    // second set bit of c0 doesn't count. a has no DEFAULT, so it can't be reported as one.
    QTest::newRow("not-defaults") << hex("3111 830100 420203e8 010100 870207c0 a803020103")
        << QByteArray("S S U17\nV S.a C3\nV S.d A2\nV S.b U1\nV S.f C7\nS S.g C8\n"
                      "V S.g C8\n");
}

void tst_Asn1SchemaReader::derHelpers()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);
    // The components mix universal, application and context tags, with one untagged CHOICE and one
    // EXPLICIT tag, so that the sort tag can't simply be taken from a single place.
    const Asn1Schema schema = Asn1Schema::fromText(module("M", "IMPLICIT TAGS",
        "S ::= SET { a [3] INTEGER OPTIONAL, c CHOICE { x [5] INTEGER, y [1] NULL } OPTIONAL,\n"
        "  d [APPLICATION 2] INTEGER DEFAULT 4, b BOOLEAN DEFAULT TRUE,\n"
        "  f [7] BIT STRING { p(0), q(1) } DEFAULT { q }, g [8] EXPLICIT INTEGER DEFAULT 2 }"));
    QVERIFY2(schema.isValid(), qPrintable(schema.errorStrings().join(QLatin1Char('\n'))));
    Asn1SchemaReader r(data, schema, schema.typeIndex(QStringLiteral("S")));
    QByteArray out;
    while (r.readNext() != Asn1SchemaReader::EndOfInput) {
        // End tokens carry nothing to sort or compare, so only the starts and the values are
        // asked.
        if (r.token() != Asn1SchemaReader::StartValue && r.token() != Asn1SchemaReader::Value)
            continue;
        quint8 tagClass = 0;
        quint32 tag = 0;
        r.sortTag(&tagClass, &tag);
        QByteArray path;
        r.appendPath(&path);
        // The class is held in the top two bits of an identifier octet, so shifting by six gives
        // the index of the letter: 0x40 becomes 1, A for application, and 0x80 becomes 2, C for
        // context.
        out += (r.token() == Asn1SchemaReader::Value ? "V " : "S ") + path + ' '
            + "UACP"[tagClass >> 6] + QByteArray::number(tag)
            + (r.isDefaultValue() ? " default\n" : "\n");
    }
    QCOMPARE(out, expected);
}

void tst_Asn1SchemaReader::devices()
{
    // Both modules go into one schema, as Ct comes from the first and Rec, used at the end, from
    // the second.
    const Asn1Schema schema = Asn1Schema::fromText(typesModule + recordModule);
    QVERIFY(schema.isValid());
    QByteArray data;
    // Each record takes 27 octets, two of header and 25 (0x19) of contents, so the input is 5400
    // octets of complete Ct values.
    for (int i = 0; i < 200; ++i)
        data += hex("30 19 04 11 30 0f 02 01 01 a5 05 16 03 61 62 63 67 03 02 01 01 03 04 00 02 01 09");
    const int type = schema.typeIndex(QStringLiteral("Ct"));
    QByteArray fromMemory;
    {
        // The block ends the reader and the writer before their output is looked at; the two below
        // do the same.
        Asn1SchemaReader reader(data, schema, type);
        Asn1JerWriter writer(&fromMemory);
        while (writer.writeValue(reader))
            fromMemory += '\n';
    }
    // Guards the comparisons that follow: without it, outputs that were equally short or empty
    // would pass.
    QCOMPARE(fromMemory.count('\n'), 200);
    ChunkedDevice pipe(data, 3);
    QByteArray fromPipe;
    {
        Asn1SchemaReader reader(&pipe, schema, type);
        Asn1JerWriter writer(&fromPipe);
        while (writer.writeValue(reader))
            fromPipe += '\n';
    }
    QCOMPARE(fromPipe, fromMemory);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QBuffer in(&data);
    in.open(QIODevice::ReadOnly);
    {
        // Now the output is a device too. The newlines are written to it directly between values,
        // so the writer must have handed over each value by the time writeValue() returns.
        Asn1SchemaReader reader(&in, schema, type);
        Asn1JerWriter writer(&out);
        while (writer.writeValue(reader))
            out.write("\n");
        QVERIFY(writer.isOk());
    }
    QCOMPARE(out.data(), fromMemory);

    // With an offset base every offset moves by it, those inside CONTAINING too.
    Asn1SchemaReader plain(data.left(54), schema, type);
    // 54 octets are two whole records, enough to show that the base also holds after the first
    // top-level value.
    Asn1SchemaReader moved(data.left(54), schema, type);
    // Set before the first readNext(), so the first token is shifted as well.
    moved.setOffsetBase(1000);
    int tokens = 0;
    while (plain.readNext() != Asn1SchemaReader::EndOfInput) {
        // The two readers advance in step, one token each per round; comparing the tokens first
        // makes sure that the offsets compared belong to the same element.
        QCOMPARE(moved.readNext(), plain.token());
        QCOMPARE(moved.offset(), plain.offset() + 1000);
        ++tokens;
    }
    // Keeps the loop from passing because it hardly ran.
    QVERIFY(tokens > 10);

    // A constructed OCTET STRING read in chunks through the pipe.
    const QByteArray pieces = hex("61 80 80 01 05 a1 80 04 02 ab cd 24 80 04 01 ef 00 00 04 00 00 00 00 00");
    // One octet at a time, so headers, segments and end-of-contents octets arrive split. The value
    // has a segment nested in another constructed one and an empty one, 04 00, which must not be
    // taken for the end of the contents.
    ChunkedDevice slow(pieces, 1);
    Asn1SchemaReader reader(&slow, schema, schema.typeIndex(QStringLiteral("Rec")));
    QByteArray contents;
    while (reader.readNext() != Asn1SchemaReader::EndOfInput)
        if (reader.token() == Asn1SchemaReader::Value && reader.name() == "b") {
            // The segments lie ahead and their total isn't known yet, so the size is -1 and the
            // caller has to read until nothing comes.
            QCOMPARE(reader.contentsSize(), qint64(-1));
            char chunk[2];
            qint64 n;
            // A buffer of two octets for three of contents makes at least two calls necessary,
            // across a segment boundary. Zero or a negative result ends the loop.
            while ((n = reader.readContents(chunk, 2)) > 0)
                contents.append(chunk, int(n));
        }
    QCOMPARE(contents, hex("ab cd ef"));
}

void tst_Asn1SchemaReader::pkix_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("type");
    // The file name doubles as the row name, so a failure says which file it was.
    for (const char *file : certificates)
        QTest::newRow(file) << QString::fromLatin1(file) << QStringLiteral("Certificate");
    for (const char *file : crls)
        QTest::newRow(file) << QString::fromLatin1(file) << QStringLiteral("CertificateList");
}

// Real certificates and CRLs against the shipped PKIX1Explicit88 (which imports
// PKIX1Implicit88): no mismatch, every element named or numbered, the JER valid JSON.
void tst_Asn1SchemaReader::pkix()
{
    QFETCH(QString, file);
    QFETCH(QString, type);
    // Static, so the modules are found and parsed once and the schema is shared by the rows, which
    // only read it.
    static const Asn1Schema schema
        = Asn1Schema::fromPaths({QStringLiteral("PKIX1Explicit88")}, {modulesFolder()});
    QVERIFY2(schema.isValid(), qPrintable(schema.errorStrings().join(QLatin1Char('\n'))));
    QFile f(QStringLiteral(LUMARIN_TEST_DATA "/corpus/files/") + file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();
    Asn1SchemaReader reader(data, schema, schema.typeIndex(type));
    int values = 0;
    while (reader.readNext() != Asn1SchemaReader::EndOfInput) {
        QVERIFY2(reader.token() != Asn1SchemaReader::Mismatch, qPrintable(reader.mismatchString()));
        QVERIFY2(reader.token() != Asn1SchemaReader::Error, qPrintable(reader.errorString()));
        QVERIFY2(fieldsDisagree(reader).isEmpty(), fieldsDisagree(reader).constData());
        // A top-level value is no component and has neither name nor index, so depth 0 is left
        // out; so are the end tokens.
        if (reader.depth() > 0 && reader.token() != Asn1SchemaReader::EndValue)
            QVERIFY2(!reader.name().isEmpty() || reader.index() >= 0, qPrintable(reader.path()));
        // The comparison adds 1 for a Value and 0 otherwise. The check after the loop makes sure
        // that the file really was decoded.
        values += reader.token() == Asn1SchemaReader::Value;
    }
    QVERIFY(values > 10);
    QStringList messages;
    // A second pass, from the start and through the writer, which has to be without messages too.
    const QByteArray out = jer(schema, type, data, &messages);
    QVERIFY(messages.isEmpty());
    QJsonParseError error;
    // The output is parsed as it is, without brackets: it must be a single object, so a file
    // giving a second value would fail here.
    const QJsonDocument doc = QJsonDocument::fromJson(out, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QVERIFY(doc.object().contains(type == QLatin1String("Certificate") ? QLatin1String("tbsCertificate")
                                                                    : QLatin1String("tbsCertList")));
}

// Nesting far beyond any recursion limit, in both length forms: explicit stacks only.
// Strings whose contents are not in memory, read by the caller or left unread: their
// constraints are told right after their Value, once all the octets have gone by.
void tst_Asn1SchemaReader::streamed_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");

    // 2 + 3 = 5 octets, over the limit of 4. The total is known only after the segments, so the
    // mismatch follows the Value but still has the offset of the string, 0.
    QTest::newRow("constructed OCTET STRING, SIZE") << QByteArray("Os")
        << hex("24 80 04 02 01 02 04 03 03 04 05 00 00")
        << QByteArray("V Os\nM Os 0: Os: expected Os ::= OCTET STRING of size 1..4, found size 5\n");
    QTest::newRow("constructed OCTET STRING, SIZE fits") << QByteArray("Os")
        << hex("24 08 04 02 01 02 04 02 03 04") << QByteArray("V Os\n");
    // Bits: the unused bits of the last segment left out (X.690 8.6.4).
    QTest::newRow("constructed BIT STRING, SIZE") << QByteArray("Bs")
        << hex("23 80 03 02 00 ff 03 02 07 80 00 00")
        << QByteArray("V Bs\nM Bs 0: Bs: expected Bs ::= BIT STRING of size 1..8, found size 9\n");
    // The second segment holds only its count of unused bits, 00, and adds nothing: 8 bits fit
    // exactly.
    QTest::newRow("constructed BIT STRING, SIZE fits") << QByteArray("Bs")
        << hex("23 80 03 02 00 ff 03 01 00 00 00") << QByteArray("V Bs\n");
    // Two characters fit the SIZE, so the check of the characters is the one that reports.
    QTest::newRow("constructed IA5String, character") << QByteArray("Ia")
        << hex("36 06 16 01 41 16 01 c3")
        << QByteArray("V Ia\nM Ia 0: Ia: expected characters of Ia ::= IA5String, "
                      "found character 0xc3\n");
    // The string breaks both constraints, with three characters and with c3. Just one mismatch is
    // told, that of the size.
    QTest::newRow("constructed IA5String, SIZE before character") << QByteArray("Ia")
        << hex("36 80 16 01 c3 16 02 41 42 00 00")
        << QByteArray("V Ia\nM Ia 0: Ia: expected Ia ::= IA5String of size 1..2, found size 3\n");
    // Characters, not octets, and one split between segments.
    QTest::newRow("constructed UTF8String, SIZE fits") << QByteArray("Us")
        << hex("2c 80 0c 01 c3 0c 02 a9 41 00 00") << QByteArray("V Us\n");
    // Four octets, c3 a9 41 42, but three characters: é, A and B. The size found is 3.
    QTest::newRow("constructed UTF8String, SIZE") << QByteArray("Us")
        << hex("2c 80 0c 02 c3 a9 0c 02 41 42 00 00")
        << QByteArray("V Us\nM Us 0: Us: expected Us ::= UTF8String of size 1..2, found size 3\n");
    // Here the string ends properly and yet its last character is incomplete, so the contents
    // themselves are invalid. The number found is that of the octets, 41 and c3.
    QTest::newRow("constructed UTF8String, cut character") << QByteArray("Us")
        << hex("2c 80 0c 01 41 0c 01 c3 00 00")
        << QByteArray("V Us\nM Us 0: Us: expected the contents of Us ::= UTF8String, "
                      "found 2 contents octets\n");
    // Cut short by the end of the input: the size and a character cut at the end untold.
    QTest::newRow("constructed UTF8String, cut short") << QByteArray("Us")
        << hex("2c 0c 0c 02 c3 a9 0c 02 41 42 0c 02 c3")
        << QByteArray("V Us\nX  Unexpected EOF parsing VALUE\n");
    // Long enough to be read in pieces. 70000 is 0x011170, hence the length octets 83 01 11 70
    // below.
    const QByteArray letters(70000, 'a');
    QTest::newRow("long UTF8String, SIZE") << QByteArray("Us")
        << hex("0c 83 01 11 70") + letters
        << QByteArray("V Us\nM Us 0: Us: expected Us ::= UTF8String of size 1..2, found size 70000\n");
    // 70004 octets: the letters, one more a, two octets for é and the Z. U permits é, so the first
    // character out of range is Z, at the very end of the value.
    QTest::newRow("long UTF8String, character") << QByteArray("U")
        << hex("0c 83 01 11 74") + letters + "a\xc3\xa9Z"
        << QByteArray("V U\nM U 0: U: expected characters of U ::= UTF8String, "
                      "found character 0x5a\n");
    // mid(1) drops a letter to make room for the count of unused bits, 04. That leaves 69999
    // octets: 69999 * 8 - 4 = 559988 bits.
    QTest::newRow("long BIT STRING, SIZE") << QByteArray("Bs")
        << hex("03 83 01 11 70 04") + letters.mid(1)
        << QByteArray("V Bs\nM Bs 0: Bs: expected Bs ::= BIT STRING of size 1..8, found size 559988\n");
    // The length says 70001, one more than there is. The value is incomplete, so the Error is told
    // and the size is not, although it is already far over the limit. The Error belongs to no
    // value then and its path is empty, hence the two spaces.
    QTest::newRow("long UTF8String, cut short") << QByteArray("Us")
        << hex("0c 83 01 11 71") + letters
        << QByteArray("V Us\nX  Unexpected EOF parsing VALUE\n");
    // For an OCTET STRING with a definite length the header alone gives the size, so the mismatch
    // comes before the Value, unlike for the strings whose characters or bits have to be counted.
    QTest::newRow("long OCTET STRING, SIZE") << QByteArray("Os")
        << hex("04 83 01 11 70") + letters
        << QByteArray("M Os 0: Os: expected Os ::= OCTET STRING of size 1..4, found size 70000\nV Os\n");
}

void tst_Asn1SchemaReader::streamed()
{
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);
    const Asn1Schema schema = Asn1Schema::fromText(limitsModule);
    QVERIFY2(schema.isValid(), qPrintable(schema.errorStrings().join(QLatin1Char('\n'))));
    // With false the contents are never asked for, so the reader has to check them while it skips
    // them.
    QCOMPARE(::tokens(schema, QString::fromLatin1(type), data, false), expected);
    // Read, the tokens are the same.
    QByteArrayList lines = ::tokens(schema, QString::fromLatin1(type), data).split('\n');
    // Cuts the hex from the Value lines, so that the same expected text serves both ways of
    // reading. The last space is the right place because the contents end the line.
    for (QByteArray &line : lines)
        if (line.startsWith("V "))
            line.truncate(line.lastIndexOf(' '));
    QCOMPARE(lines.join('\n'), expected);
}

void tst_Asn1SchemaReader::depth()
{
    const Asn1Schema schema = Asn1Schema::fromText(typesModule);
    // Far more levels than a call stack would bear if each took a frame or more.
    const int levels = 200000;
    QByteArray data;
    // Four octets a level: the header 30 80 and, after the innermost start, the end-of-contents
    // octets 00 00.
    data.reserve(levels * 4);
    for (int i = 0; i < levels; ++i)
        data += i % 2 ? "\x30\x80" : "\x30\x80";
    // Built with an explicit length, as zero octets in a plain string literal would be taken for
    // its end.
    for (int i = 0; i < levels; ++i)
        data += QByteArray(2, '\0');
    Asn1SchemaReader reader(data, schema, schema.typeIndex(QStringLiteral("Tree")));
    int starts = 0, ends = 0, maxDepth = 0;
    while (reader.readNext() != Asn1SchemaReader::EndOfInput) {
        // A mismatch, an error or a value would each fail here: the input has nothing but starts
        // and ends.
        QVERIFY(reader.token() == Asn1SchemaReader::StartValue
                || reader.token() == Asn1SchemaReader::EndValue);
        starts += reader.token() == Asn1SchemaReader::StartValue;
        ends += reader.token() == Asn1SchemaReader::EndValue;
        maxDepth = qMax(maxDepth, reader.depth());
    }
    QCOMPARE(starts, levels);
    QCOMPARE(ends, levels);
    // The outermost value has depth 0, so the innermost of 200000 is at 199999.
    QCOMPARE(maxDepth, levels - 1);
    // The first reader is at the end of its input, so the writer gets a new one.
    Asn1SchemaReader again(data, schema, schema.typeIndex(QStringLiteral("Tree")));
    QByteArray out;
    Asn1JerWriter writer(&out);
    QVERIFY(writer.writeValue(again));
    // Each level is an array with at most one element, so it needs no commas and gives just two
    // characters, "[" and "]": 400000 in all.
    QCOMPARE(out.size(), 2 * levels);
}

// Fixtures cut short and with octets changed: every token stream ends, the JER stays JSON.
void tst_Asn1SchemaReader::survives()
{
    const Asn1Schema schema = Asn1Schema::fromText(typesModule + recordModule);
    const QByteArray seeds[] = {
        hex("30 19 04 11 30 0f 02 01 01 a5 05 16 03 61 62 63 67 03 02 01 01 03 04 00 02 01 09"),
        hex("61 80 80 01 05 a1 80 04 01 ab 04 01 cd 00 00 a4 80 02 01 01 00 00 00 00"),
        hex("30 15 06 02 2a 04 30 0f 02 01 01 a5 05 16 03 61 62 63 67 03 02 01 01"),
        hex("30 19 0c 03 22 0a 5c 1e 06 00 e9 d8 3d de 00 1a 00 13 02 41 42 12 03 31 20 32"),
    };
    // A seed is also read as types it wasn't made for: rounds 0 and 4 take the first seed as Ct
    // and as Sq, rounds 3 and 7 the last one as Str and as Tree.
    const char *const types[] = {"Ct", "Rec", "AlgId", "Str", "Sq", "Ch", "St", "Tree"};
    // A fixed seed repeats the same inputs in each run, so a failing round can be found again.
    QRandomGenerator random(21);
    for (int round = 0; round < 3000; ++round) {
        QByteArray data = seeds[round % 4];
        // Every third round keeps between none and all but one of the octets, which may leave no
        // data at all.
        if (round % 3 == 0)
            data.truncate(int(random.bounded(data.size())));
        // One to four octets are overwritten. The check for empty data keeps an index from being
        // drawn out of nothing.
        for (int i = 0; i < 1 + round % 4 && !data.isEmpty(); ++i)
            data[int(random.bounded(data.size()))] = char(random.bounded(256));
        const QString type = QString::fromLatin1(types[round % 8]);
        QByteArray out;
        Asn1SchemaReader reader(data, schema, schema.typeIndex(type));
        Asn1JerWriter writer(&out);
        int values = 0;
        while (writer.writeValue(reader) && values < 10000) {
            out += '\n';
            ++values;
        }
        // The bound turns a reader that makes no progress into a failure instead of an endless
        // test.
        QVERIFY(values < 10000);
        for (const QByteArray &line : out.trimmed().split('\n')) {
            // Empty input gives no values, and splitting the empty output still yields one empty
            // line.
            if (line.isEmpty())
                continue;
            QJsonParseError error;
            QJsonDocument::fromJson("[" + line + "]", &error);
            // The type and the input in hex are part of the message, so the case can be made into
            // a fixture of its own.
            QVERIFY2(error.error == QJsonParseError::NoError,
                     qPrintable(type + QLatin1Char(' ') + QString::fromLatin1(data.toHex()) + QLatin1Char(' ') + QString::fromUtf8(line)));
        }
    }
}

// Call records encoded by an independent encoder, Erlang's asn1 (erlang-asn1): its BER
// decoded here gives the JER its own JER encoder writes. The JSON library its encoders call
// is stood in for by tests/erlang/jsx.erl.
void tst_Asn1SchemaReader::erlang()
{
    const QString erlc = QStandardPaths::findExecutable(QStringLiteral("erlc"));
    const QString escript = QStandardPaths::findExecutable(QStringLiteral("escript"));
    if (erlc.isEmpty() || escript.isEmpty())
        QSKIP("erlc and escript (Debian's erlang-asn1) are not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString data = QStringLiteral(LUMARIN_TEST_DATA);
    // The local name hides the function module() for the rest of this test.
    QFile module(data + QStringLiteral("/schema/CallRecords.asn1"));
    QVERIFY(module.open(QIODevice::ReadOnly));
    const QByteArray text = module.readAll();
    // Reports failure when the file can't be opened or is written short, so the QVERIFY around
    // each call catches both. The file is closed when f goes out of scope.
    const auto write = [&](const QString &name, const QByteArray &contents) {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write(contents) == contents.size();
    };
    QVERIFY(write(QStringLiteral("CallRecords.asn1"), text));
    // The module is compiled twice, once per encoding. The copy has a different name, in the file
    // and in the text, so that the second compilation doesn't replace the first.
    QVERIFY(write(QStringLiteral("CallRecordsJ.asn1"),
                  QByteArray(text).replace("CallRecords DEFINITIONS", "CallRecordsJ DEFINITIONS")));
    for (const char *file : {"jsx.erl", "callrecords.escript"})
        QVERIFY(QFile::copy(data + QStringLiteral("/../erlang/") + QLatin1String(file),
                            dir.filePath(QLatin1String(file))));
    // Runs in the temporary directory, where the sources lie and the compiled modules are put. An
    // empty result means failure, so "ok" is appended to the output: a compiler that succeeds
    // silently is then still told from one that failed.
    const auto run = [&](const QString &program, const QStringList &arguments) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(program, arguments);
        // Two minutes at most. waitForFinished() is also false when the program couldn't be
        // started; a crash and a nonzero exit code are caught by the other two conditions.
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            qWarning("%s", p.readAllStandardError().constData());
            return QByteArray();
        }
        return p.readAllStandardOutput() + "ok";
    };
    QVERIFY(!run(erlc, {QStringLiteral("-bber"), QStringLiteral("CallRecords.asn1")}).isEmpty());
    QVERIFY(!run(erlc, {QStringLiteral("-bjer"), QStringLiteral("CallRecordsJ.asn1")}).isEmpty());
    // Compiled before the script runs, because the generated JER encoder calls it.
    QVERIFY(!run(erlc, {QStringLiteral("jsx.erl")}).isEmpty());
    // The number of records is repeated in the comparison at the end; the two have to be changed
    // together.
    QByteArray lines = run(escript, {QStringLiteral("callrecords.escript"), QStringLiteral("200")});
    QVERIFY(lines.endsWith("ok"));
    // Takes off the two characters of "ok" that run() added, or they would end up in the last
    // line.
    lines.chop(2);

    const Asn1Schema schema = Asn1Schema::fromText(text);
    QVERIFY(schema.isValid());
    int compared = 0;
    for (const QByteArray &line : lines.trimmed().split('\n')) {
        const int tab = line.indexOf('\t');
        // A line is the BER in hex, a tab, then the JSON. Zero is refused as well as -1, so a line
        // without BER fails.
        QVERIFY(tab > 0);
        QStringList messages;
        const QByteArray ours = jer(schema, QStringLiteral("CallRecord"),
                                    QByteArray::fromHex(line.left(tab)), &messages);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
        const QJsonDocument mine = QJsonDocument::fromJson(ours);
        const QJsonDocument theirs = QJsonDocument::fromJson(line.mid(tab + 1));
        // Two texts that can't be parsed would both give null documents, which compare equal.
        // Checking one of them rules that out.
        QVERIFY(!theirs.isNull());
        // Compared as documents, so the order of the members and the spacing, which the two
        // encoders may choose differently, don't matter.
        QVERIFY2(mine == theirs, (ours + "\n" + line.mid(tab + 1)).constData());
        ++compared;
    }
    // Makes sure that the script produced all the records asked for and that none was lost in
    // splitting.
    QCOMPARE(compared, 200);
}

// Guiless: a QCoreApplication is enough, so the test runs without a display. The moc include below
// is needed because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_Asn1SchemaReader)
#include "tst_asn1schemareader.moc"
