// SPDX-License-Identifier: MIT
//
// lumadump with --schema as users run it: the listing with component names, types and typed
// values (exact lines for a small module, every element of a certificate named), every
// stretch of a PEM text with a damaged block, and --extract by component names.

#include "LumadumpRun.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// An unreadable file gives an empty array, the same as an empty file, so callers cannot tell the
// two apart.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The macro has to be a string literal: it is joined to the rest at compile time, inside
// QStringLiteral. The offsets and lengths in the tests below belong to this one certificate of
// 1391 octets, so another file here would mean new numbers throughout.
const QString certificate = QStringLiteral(LUMARIN_TEST_DATA "/corpus/files/ca-ISRG_Root_X1.der");

// IMPLICIT tags, an untagged CHOICE, an EXPLICIT tag, OPTIONAL components, an extension
// marker, and a type at two depths (Inner).
const char module[] = "M DEFINITIONS IMPLICIT TAGS ::= BEGIN\n"
                      "R ::= SEQUENCE {\n"
                      "    a [0] INTEGER,\n"
                      "    b [1] BOOLEAN OPTIONAL,\n"
                      "    c [2] Colour,\n"
                      "    d Pick,\n"
                      "    e [5] EXPLICIT INTEGER OPTIONAL,\n"
                      "    f [6] Inner OPTIONAL,\n"
                      "    h [9] SEQUENCE OF Inner OPTIONAL,\n"
                      "    ...\n"
                      "}\n"
                      "Colour ::= ENUMERATED { red, green }\n"
                      "Pick ::= CHOICE { x [3] INTEGER, y [4] IA5String }\n"
                      "Inner ::= SEQUENCE { g [0] INTEGER }\n"
                      "END\n";

// The body goes in as given and may hold line breaks of its own, as the damaged block does. The
// line break after the END line lets blocks be joined with + into one text.
QByteArray pemBlock(const QByteArray &body)
{
    return "-----BEGIN CERTIFICATE-----\n" + body + "\n-----END CERTIFICATE-----\n";
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs each test once per row of the
// _data slot with the same name. The rows hold only input and expected output, and the test slot
// holds the checks, so a new case is normally just a new row. The tests keep no results for one
// another: they share only the module file that initTestCase writes.
class TestSchemaModes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void listing_data();
    void listing();
    void certificateEveryElementNamed();
    void damagedPemBlockInTheMiddle();
    void extractByNames_data();
    void extractByNames();
    void messages_data();
    void messages();
    void usage_data();
    void usage();

private:
    // lumadump over hexadecimal input with the module above, type R, and options.
    Run moduleRun(const QStringList &options, const QByteArray &input) const
    {
        // The row's options come after the schema options and may choose another mode, such as
        // --json-lines or --reencode --der. The input is hexadecimal text, and the spaces in the
        // rows only set the elements apart for the reader.
        return lumadump(QStringList{QStringLiteral("--schema"), m_module, QStringLiteral("--type"),
                                    QStringLiteral("R"), QStringLiteral("--input"),
                                    QStringLiteral("hex")}
                            + options,
                        input);
    }

    // Removed with its contents when the test object is destroyed, so the module file lasts
    // through all the tests.
    QTemporaryDir m_dir;
    // Path of the module file, empty until initTestCase has run. moduleRun passes it to --schema,
    // and so does extractByNames for rows without a module name.
    QString m_module;
};

// Qt Test calls this slot before the first test and runs none of the tests if a check here fails,
// so they can rely on the module file being there.
void TestSchemaModes::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_module = m_dir.filePath(QStringLiteral("m.asn1"));
    QFile file(m_module);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Written up to the terminating null. The data may still be buffered here; the file is closed
    // when it goes out of scope at the end of the function, before lumadump is first run on it.
    file.write(module);
}

// The exact lines, with the message on standard error for what does not fit.
void TestSchemaModes::listing_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("input");
    // The whole of standard output, compared octet for octet, including the column widths and the
    // indent of two spaces per depth.
    QTest::addColumn<QByteArray>("listing");
    // A part of standard error. Empty means that the input fits the type: the exit status must
    // then be 0 and standard error empty.
    QTest::addColumn<QByteArray>("message");
    // The optional b, f and h are left out and give no line or error. The EXPLICIT e takes two
    // lines, the [5] wrapper at 11 and the INTEGER inside it at 13, both with the name e; the
    // value 9 stands on the inner one.
    QTest::newRow("names-types-enumerated-choice-explicit-optional-absent")
        << QStringList() << QByteArray("300E 800105 820101 830107 A503020109")
        << QByteArray("       0 d=0   hl=2  l=   14 cons: SEQUENCE R ::= SEQUENCE\n"
                      "       2 d=1   hl=2  l=    1 prim:   [0] a INTEGER 5\n"
                      "       5 d=1   hl=2  l=    1 prim:   [2] c Colour ::= ENUMERATED green(1)\n"
                      "       8 d=1   hl=2  l=    1 prim:   [3] d Pick ::= CHOICE { x INTEGER } 7\n"
                      "      11 d=1   hl=2  l=    3 cons:   [5] e EXPLICIT\n"
                      "      13 d=2   hl=2  l=    1 prim:     INTEGER e INTEGER 9\n")
        << QByteArray();
    // Inner's lines at one depth and the other, in turn: each as its place has it.
    QTest::newRow("type-at-two-depths")
        << QStringList()
        << QByteArray("301A 800101 820100 830107 A603800102 A90A3003800103 3003800104"
                      "300E 800102 820100 830107 A603800105")
        << QByteArray("       0 d=0   hl=2  l=   26 cons: SEQUENCE R ::= SEQUENCE\n"
                      "       2 d=1   hl=2  l=    1 prim:   [0] a INTEGER 1\n"
                      "       5 d=1   hl=2  l=    1 prim:   [2] c Colour ::= ENUMERATED red(0)\n"
                      "       8 d=1   hl=2  l=    1 prim:   [3] d Pick ::= CHOICE { x INTEGER } 7\n"
                      "      11 d=1   hl=2  l=    3 cons:   [6] f Inner ::= SEQUENCE\n"
                      "      13 d=2   hl=2  l=    1 prim:     [0] g INTEGER 2\n"
                      "      16 d=1   hl=2  l=   10 cons:   [9] h SEQUENCE OF\n"
                      "      18 d=2   hl=2  l=    3 cons:     SEQUENCE #0 Inner ::= SEQUENCE\n"
                      "      20 d=3   hl=2  l=    1 prim:       [0] g INTEGER 3\n"
                      "      23 d=2   hl=2  l=    3 cons:     SEQUENCE #1 Inner ::= SEQUENCE\n"
                      "      25 d=3   hl=2  l=    1 prim:       [0] g INTEGER 4\n"
                      "      28 d=0   hl=2  l=   14 cons: SEQUENCE R ::= SEQUENCE\n"
                      "      30 d=1   hl=2  l=    1 prim:   [0] a INTEGER 2\n"
                      "      33 d=1   hl=2  l=    1 prim:   [2] c Colour ::= ENUMERATED red(0)\n"
                      "      36 d=1   hl=2  l=    1 prim:   [3] d Pick ::= CHOICE { x INTEGER } 7\n"
                      "      39 d=1   hl=2  l=    3 cons:   [6] f Inner ::= SEQUENCE\n"
                      "      41 d=2   hl=2  l=    1 prim:     [0] g INTEGER 5\n")
        << QByteArray();
    // The untagged CHOICE has no element of its own, yet its alternative is a step in the path:
    // tag [4] chooses y, so the element is R.d.y. The octet 68 is the letter h.
    QTest::newRow("paths")
        << QStringList{QStringLiteral("--paths")} << QByteArray("3009 800105 820100 840168")
        << QByteArray("       0 d=0   hl=2  l=    9 p=R cons: SEQUENCE R ::= SEQUENCE\n"
                      "       2 d=1   hl=2  l=    1 p=R.a prim:   [0] a INTEGER 5\n"
                      "       5 d=1   hl=2  l=    1 p=R.c prim:   [2] c Colour ::= ENUMERATED red(0)\n"
                      "       8 d=1   hl=2  l=    1 p=R.d.y prim:   [4] d Pick ::= CHOICE { y IA5String } \"h\"\n")
        << QByteArray();
    // Tag [7] is not in R, but the extension marker allows it, so it is listed without an error
    // and the status stays 0. The end-of-contents octets at 16 and 21 get no line of their own,
    // which is why the offsets go from 13 straight to 18.
    QTest::newRow("unknown-extension-indefinite")
        << QStringList()
        << QByteArray("3080 800101 820100 830107 A680 800101 0000 870100 0000")
        << QByteArray("       0 d=0   hl=2  l=  inf cons: SEQUENCE R ::= SEQUENCE\n"
                      "       2 d=1   hl=2  l=    1 prim:   [0] a INTEGER 1\n"
                      "       5 d=1   hl=2  l=    1 prim:   [2] c Colour ::= ENUMERATED red(0)\n"
                      "       8 d=1   hl=2  l=    1 prim:   [3] d Pick ::= CHOICE { x INTEGER } 7\n"
                      "      11 d=1   hl=2  l=  inf cons:   [6] f Inner ::= SEQUENCE\n"
                      "      13 d=2   hl=2  l=    1 prim:     [0] g INTEGER 1\n"
                      "      18 d=1   hl=2  l=    1 prim:   [7] (unknown extension) 00\n")
        << QByteArray();
    // Colour has only 0 and 1. The error line comes just before the element it is about, the value
    // 7 is then shown without a name, and decoding goes on with d.
    QTest::newRow("unknown-enumerated-in-place")
        << QStringList() << QByteArray("3009 800105 820107 830107")
        << QByteArray("       0 d=0   hl=2  l=    9 cons: SEQUENCE R ::= SEQUENCE\n"
                      "       2 d=1   hl=2  l=    1 prim:   [0] a INTEGER 5\n"
                      "       5 d=1   error:   expected an item of Colour ::= ENUMERATED, found 7\n"
                      "       5 d=1   hl=2  l=    1 prim:   [2] c Colour ::= ENUMERATED 7\n"
                      "       8 d=1   hl=2  l=    1 prim:   [3] d Pick ::= CHOICE { x INTEGER } 7\n")
        << QByteArray("lumadump: -: 5: R.c: expected an item of Colour ::= ENUMERATED, found 7\n");
    // The tag [6] matches f, but Inner is a SEQUENCE and has to be constructed. As f comes after
    // d, its arrival also shows that d is missing, so both errors stand at offset 8, ahead of the
    // element's own line.
    QTest::newRow("wrong-form-decoded-on")
        << QStringList() << QByteArray("3009 800105 820101 860100")
        << QByteArray("       0 d=0   hl=2  l=    9 cons: SEQUENCE R ::= SEQUENCE\n"
                      "       2 d=1   hl=2  l=    1 prim:   [0] a INTEGER 5\n"
                      "       5 d=1   hl=2  l=    1 prim:   [2] c Colour ::= ENUMERATED green(1)\n"
                      "       8 d=1   error:   expected mandatory component d (Pick ::= CHOICE), found none\n"
                      "       8 d=1   error:   expected f (Inner ::= SEQUENCE) in the constructed form, found [6] primitive element\n"
                      "       8 d=1   hl=2  l=    1 prim:   [6] f 00\n")
        << QByteArray("lumadump: -: 8: R.f: expected f");
    // The SEQUENCE announces 6 octets and the input has 5 of them, so c fits its parent but lacks
    // its one content octet. No element follows at which the missing d could be reported, so that
    // error takes the offset of the SEQUENCE, 0.
    QTest::newRow("cut-short")
        << QStringList() << QByteArray("3006 800105 8201")
        << QByteArray("       0 d=0   hl=2  l=    6 cons: SEQUENCE R ::= SEQUENCE\n"
                      "       2 d=1   hl=2  l=    1 prim:   [0] a INTEGER 5\n"
                      "       5 d=1   hl=2  l=    1 prim:   [2] c Colour ::= ENUMERATED\n"
                      "       5 d=1   error:   contents cut short: 0 of 1 octets\n"
                      "       0 d=1   error:   expected mandatory component d (Pick ::= CHOICE), found none\n")
        << QByteArray("lumadump: -: 5: R: contents cut short: 0 of 1 octets\n");
    // A definite length past the end of the SEQUENCE: one error, told before the element as
    // the structural listing tells it, and not a cut as well.
    QTest::newRow("runs-past-parent")
        << QStringList() << QByteArray("3005 800105 8201")
        << QByteArray("       0 d=0   hl=2  l=    5 cons: SEQUENCE R ::= SEQUENCE\n"
                      "       2 d=1   hl=2  l=    1 prim:   [0] a INTEGER 5\n"
                      "       5 d=1   error:   runs past the end of the element around it (X.690 8.1.3)\n"
                      "       5 d=1   hl=2  l=    1 prim:   [2] c Colour ::= ENUMERATED\n"
                      "       0 d=1   error:   expected mandatory component d (Pick ::= CHOICE), found none\n")
        << QByteArray("lumadump: -: 5: R: runs past the end of the element around it (X.690 8.1.3)\n");
    // The decoding errors in the structural listing's words.
    QTest::newRow("length-cut-short")
        << QStringList() << QByteArray("3005 800105 82")
        << QByteArray("       0 d=0   hl=2  l=    5 cons: SEQUENCE R ::= SEQUENCE\n"
                      "       2 d=1   hl=2  l=    1 prim:   [0] a INTEGER 5\n"
                      "       5 d=1   error:   length octets cut short by the end of the input\n"
                      "       0 d=1   error:   expected mandatory component c (Colour ::= ENUMERATED), found none\n"
                      "       0 d=1   error:   expected mandatory component d (Pick ::= CHOICE), found none\n")
        << QByteArray("lumadump: -: 5: R: length octets cut short by the end of the input\n");
    // The error is at 11, where the end-of-contents octets would have to start. All the mandatory
    // components are there, so it is the only one.
    QTest::newRow("no-end-of-contents")
        << QStringList() << QByteArray("3080 800105 820100 830101")
        << QByteArray("       0 d=0   hl=2  l=  inf cons: SEQUENCE R ::= SEQUENCE\n"
                      "       2 d=1   hl=2  l=    1 prim:   [0] a INTEGER 5\n"
                      "       5 d=1   hl=2  l=    1 prim:   [2] c Colour ::= ENUMERATED red(0)\n"
                      "       8 d=1   hl=2  l=    1 prim:   [3] d Pick ::= CHOICE { x INTEGER } 1\n"
                      "      11 d=1   error:   no end-of-contents octets before the end of the input\n")
        << QByteArray("lumadump: -: 11: R: no end-of-contents octets before the end of the input\n");
    // A constructed string cut short at its end: the string, not the record around it.
    QTest::newRow("constructed-string-cut-short")
        << QStringList() << QByteArray("300d 800105 820100 a405 160141")
        << QByteArray("       0 d=0   hl=2  l=   13 cons: SEQUENCE R ::= SEQUENCE\n"
                      "       2 d=1   hl=2  l=    1 prim:   [0] a INTEGER 5\n"
                      "       5 d=1   hl=2  l=    1 prim:   [2] c Colour ::= ENUMERATED red(0)\n"
                      "       8 d=1   hl=2  l=    5 cons:   [4] d Pick ::= CHOICE { y IA5String } \"A\"\n"
                      "       8 d=1   error:   contents cut short by the end of the input\n")
        << QByteArray("lumadump: -: 8: R: contents cut short by the end of the input\n");
    // The record has a definite length of 11, which ends at offset 13 together with the segment
    // 160141. The string's missing end is therefore measured against the element around it and not
    // against the input. The value read so far, "A", is still listed, and the error follows at the
    // string's own offset, 8.
    QTest::newRow("constructed-string-without-end-of-contents")
        << QStringList() << QByteArray("300b 800105 820100 a480 160141")
        << QByteArray("       0 d=0   hl=2  l=   11 cons: SEQUENCE R ::= SEQUENCE\n"
                      "       2 d=1   hl=2  l=    1 prim:   [0] a INTEGER 5\n"
                      "       5 d=1   hl=2  l=    1 prim:   [2] c Colour ::= ENUMERATED red(0)\n"
                      "       8 d=1   hl=2  l=  inf cons:   [4] d Pick ::= CHOICE { y IA5String } \"A\"\n"
                      "       8 d=1   error:   no end-of-contents octets before the end of the element around it\n")
        << QByteArray("lumadump: -: 8: R: no end-of-contents octets before the end of the element around it\n");
    // A record of another type: no name, no type, and no space for them.
    QTest::newRow("record-of-another-tag")
        << QStringList() << QByteArray("020105 3000")
        << QByteArray("       0 d=0   error: expected tag [UNIVERSAL 16] of R ::= SEQUENCE, found [UNIVERSAL 2] primitive element\n"
                      "       0 d=0   hl=2  l=    1 prim: INTEGER 5\n"
                      "       3 d=0   hl=2  l=    0 cons: SEQUENCE R ::= SEQUENCE\n"
                      "       3 d=1   error:   expected mandatory component a (INTEGER), found none\n"
                      "       3 d=1   error:   expected mandatory component c (Colour ::= ENUMERATED), found none\n"
                      "       3 d=1   error:   expected mandatory component d (Pick ::= CHOICE), found none\n")
        << QByteArray("lumadump: -: 0: R: expected tag [UNIVERSAL 16] of R ::= SEQUENCE, found [UNIVERSAL 2] primitive element\n");
    // At the top level the message has no path.
    QTest::newRow("tag-cut-short-top")
        << QStringList() << QByteArray("3009 800105 820100 830101 9f")
        << QByteArray("       0 d=0   hl=2  l=    9 cons: SEQUENCE R ::= SEQUENCE\n"
                      "       2 d=1   hl=2  l=    1 prim:   [0] a INTEGER 5\n"
                      "       5 d=1   hl=2  l=    1 prim:   [2] c Colour ::= ENUMERATED red(0)\n"
                      "       8 d=1   hl=2  l=    1 prim:   [3] d Pick ::= CHOICE { x INTEGER } 1\n"
                      "      11 d=0   error: identifier octets cut short by the end of the input\n")
        << QByteArray("lumadump: -: 11: identifier octets cut short by the end of the input\n");
}

// Standard output must match exactly, while standard error only has to contain the message. A row
// can therefore name one message where its listing shows several errors, as wrong-form-decoded-on
// does.
void TestSchemaModes::listing()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, listing);
    QFETCH(QByteArray, message);
    const Run run = moduleRun(options, input);
    QCOMPARE(run.out, listing);
    QCOMPARE(run.status, message.isEmpty() ? 0 : 1);
    if (message.isEmpty())
        QCOMPARE(run.err, QByteArray());
    else
        QVERIFY2(run.err.contains(message), run.err.constData());
}

// Against the shipped PKIX module: the structural listing's columns on every line, and a
// name (or a SEQUENCE OF position) on every line but the top one.
void TestSchemaModes::certificateEveryElementNamed()
{
    // The schema listing is held against the structural listing of the same file by line number,
    // so both runs have to give the same number of lines before the lines themselves can be
    // compared.
    const Run named = lumadump({QStringLiteral("--schema"), QStringLiteral("PKIX1Explicit88"),
                                QStringLiteral("--type"), QStringLiteral("Certificate"),
                                certificate});
    QCOMPARE(named.status, 0);
    QCOMPARE(named.err, QByteArray());
    const Run structural = lumadump({QStringLiteral("--no-encapsulated"), certificate});
    const QList<QByteArray> lines = named.out.split('\n');
    const QList<QByteArray> columns = structural.out.split('\n');
    QCOMPARE(lines.size(), columns.size());
    QVERIFY(lines.first().contains("SEQUENCE Certificate ::= SEQUENCE"));
    // Starts at 1 because the top line has a type but no component name, and stops one early
    // because split leaves an empty piece after the last line break.
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        // The structural line, then the naming where its value would be.
        const QByteArray &line = lines.at(i);
        const QByteArray &plain = columns.at(i);
        qsizetype n = 0;
        // Find how far the two lines agree. From there the start of the naming is worked out in
        // one of two ways.
        while (n < plain.size() && n < line.size() && plain.at(n) == line.at(n))
            ++n;
        // If the whole structural line is a prefix, it shows no value, and the naming starts after
        // the one space added to it. Otherwise the lines part where one has a value and the other
        // a name. These may share their first characters, so n goes back to the start of that
        // word: for "INTEGER 2" and "INTEGER version" it ends up on the v.
        if (n == plain.size() && n < line.size() && line.at(n) == ' ')
            ++n;
        else
            n = line.lastIndexOf(' ', n - 1) + 1;
        // The naming has to start after the colon of prim: or cons:, which means that offset,
        // depth and lengths are the same in both lines.
        QVERIFY2(n > plain.indexOf(": ") && n < line.size(), line.constData());
        const char first = line.at(n);
        // ASN.1 component names begin with a small letter and type names with a capital, so a line
        // that has only a type fails here. The # begins a SEQUENCE OF position such as #0.
        QVERIFY2((first >= 'a' && first <= 'z') || first == '#', line.constData());
    }
    // The count of unused bits is shown apart from the contents, so the hexadecimal starts with
    // the key's own SEQUENCE header and not with the count octet.
    QVERIFY(named.out.contains(" subjectPublicKey BIT STRING unused=0 3082020A"));
    // The line break in the pattern makes sure that nothing follows the named number. This is the
    // INTEGER inside the EXPLICIT tag, which repeats the component's name.
    QVERIFY(named.out.contains(" INTEGER version Version ::= INTEGER v3(2)\n"));
    QVERIFY(named.out.contains(" notBefore Time ::= CHOICE { utcTime UTCTime } \"150604110438Z\""));
}

// Every stretch of the text is decoded with the schema, at offsets of the whole input: the
// certificate before the damaged block and the one after it alike, in every schema mode.
void TestSchemaModes::damagedPemBlockInTheMiddle()
{
    const QByteArray der = readFile(certificate);
    // 180 is a multiple of 3, so its Base64 has no padding and all 180 octets come before the
    // asterisk, which is not a Base64 character. In the decoded input the first certificate takes
    // 0 to 1390, the cut one 1391 to 1570, and the last starts at 1571.
    const QByteArray text = pemBlock(der.toBase64())
        + pemBlock(der.left(180).toBase64() + "\n*broken*") + pemBlock(der.toBase64());
    const QStringList schema{QStringLiteral("--schema"), QStringLiteral("PKIX1Explicit88"),
                             QStringLiteral("--type"), QStringLiteral("Certificate")};
    const Run alone = lumadump(schema + QStringList{certificate});
    const Run listing = lumadump(schema, text);
    QCOMPARE(listing.status, 1);
    // The message counts PEM blocks from 1, while the record numbers of --extract further down
    // count from 0.
    QVERIFY2(listing.err.contains("lumadump: -: PEM block 2: invalid Base64 character"),
             listing.err.constData());
    // The cut certificate's fault at its offset in the whole input.
    QVERIFY2(listing.err.contains("lumadump: -: 1570: Certificate.tbsCertificate.subject"),
             listing.err.constData());
    // The first certificate starts at offset 0 in the text as it does in the file, so its lines
    // are the same down to the offsets.
    QVERIFY(listing.out.startsWith(alone.out));
    // 1391 + 180 = 1571. The offsets in this last part differ from those of the certificate alone,
    // so only the number of lines is compared.
    const qsizetype third = listing.out.indexOf("    1571 d=0   hl=4  l= 1387 cons: SEQUENCE Certificate");
    QVERIFY2(third > 0, listing.out.constData());
    QCOMPARE(listing.out.mid(third).count('\n'), alone.out.count('\n'));

    const Run alonejer = lumadump(schema + QStringList{QStringLiteral("--json-lines"), certificate});
    const Run lines = lumadump(schema + QStringList{QStringLiteral("--json-lines")}, text);
    QCOMPARE(lines.status, 1);
    const QList<QByteArray> values = lines.out.split('\n');
    // Three records, the cut one among them, and the empty piece after the last line break.
    QCOMPARE(values.size(), 4);
    // split takes the line breaks away, so one is put back before comparing. The values of an
    // undamaged certificate carry no offsets, which is why the third record can equal the first
    // although it lies elsewhere in the input.
    QCOMPARE(values.at(0) + '\n', alonejer.out);
    QCOMPARE(values.at(2) + '\n', alonejer.out);
    QVERIFY2(values.at(1).contains("\"offset\":1570"), values.at(1).constData());
    // --json gives one document for the whole input, so the three records have to parse together
    // as a single array.
    const Run json = lumadump(schema + QStringList{QStringLiteral("--json")}, text);
    QVERIFY(QJsonDocument::fromJson(json.out).isArray());
    QVERIFY(json.out.contains("\"offset\":1570"));

    // The cut certificate keeps its number, 1, so the one after the damage is record 2.
    const Run extract = lumadump(schema + QStringList{QStringLiteral("--extract"),
                                                      QStringLiteral("2.tbsCertificate.serialNumber")},
                                 text);
    // The serial number starts at 13, after two headers of 4 octets and the 5 octets of the
    // version. The 19 octets are the whole element: its header of 2 and 17 of contents.
    QCOMPARE(extract.out, der.mid(13, 19));
}

// Paths by component names, with SEQUENCE OF positions, through EXPLICIT tags and untagged
// CHOICEs; the numbers-only paths as without a schema.
void TestSchemaModes::extractByNames_data()
{
    const QByteArray der = readFile(certificate);
    // Empty for the small module with type R; otherwise a module name, used with type Certificate.
    QTest::addColumn<QString>("module");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("octets");
    QTest::addColumn<QByteArray>("message");
    const QString pkix = QStringLiteral("PKIX1Explicit88");
    // Puts the path at index 1 of the options, where extractByNames looks for it. Further options
    // such as --pem have to be added after it.
    const auto path = [](const char *text) {
        return QStringList{QStringLiteral("--extract"), QString::fromLatin1(text)};
    };
    // The octets extracted are the whole element, identifier and length included: a header of 4
    // and 546 octets of contents.
    QTest::newRow("component") << pkix << path("0.tbsCertificate.subjectPublicKeyInfo") << der
                               << der.mid(241, 550) << QByteArray();
    // Positions count from 0, so this is the third extension. The EXPLICIT tag around the list
    // takes no step in a path by names.
    QTest::newRow("sequence-of-position") << pkix << path("0.tbsCertificate.extensions.2") << der
                                          << der.mid(828, 31) << QByteArray();
    // A name stands for the outermost element of its component: a003 is the EXPLICIT wrapper and
    // 020102 the INTEGER inside it.
    QTest::newRow("explicit-tag-kept") << pkix << path("0.tbsCertificate.version") << der
                                       << QByteArray::fromHex("a003020102") << QByteArray();
    // The path may stop at the CHOICE without naming the alternative. It then gives the element
    // that is there, here a UTCTime with a header of 2 and 13 characters.
    QTest::newRow("untagged-choice") << pkix << path("0.tbsCertificate.validity.notBefore") << der
                                     << der.mid(130, 15) << QByteArray();
    // The same element as in the first row: the public key information is child 6 of child 0. It
    // is also the path without letters, for which extractByNames leaves out the run without a
    // schema.
    QTest::newRow("numbers-only") << pkix << path("0.0.6") << der << der.mid(241, 550)
                                  << QByteArray();
    // 31 octets make 44 Base64 characters, less than a PEM line of 64, so the expected body needs
    // no line break.
    QTest::newRow("pem")
        << pkix
        << path("0.tbsCertificate.extensions.2") + QStringList{QStringLiteral("--pem"), QStringLiteral("X")}
        << der << QByteArray("-----BEGIN X-----\n" + der.mid(828, 31).toBase64() + "\n-----END X-----\n")
        << QByteArray();
    QTest::newRow("no-such-position")
        << pkix << path("0.tbsCertificate.extensions.3") << der << QByteArray()
        << QByteArray("no component 3 in path 0.tbsCertificate.extensions.3");
    // TBSCertificate does have a component subject; a name has to match as a whole, not by its
    // beginning.
    QTest::newRow("no-such-name")
        << pkix << path("0.tbsCertificate.subjectKey") << der << QByteArray()
        << QByteArray("no component subjectKey in path 0.tbsCertificate.subjectKey");
    QTest::newRow("no-such-record") << pkix << path("1.tbsCertificate") << der << QByteArray()
                                    << QByteArray("no record 1 in the input");
    // Both records also lack mandatory components, but the message looked for is about the path
    // alone. In record 1 the OPTIONAL e is absent, which for --extract is the same failure as a
    // name that does not exist.
    QTest::newRow("optional-absent") << QString() << path("1.e")
                                     << QByteArray::fromHex("3003800105" "3006800101820100")
                                     << QByteArray() << QByteArray("no component e in path 1.e");
    // The element's own end-of-contents octets belong to it and are extracted too; the last 0000
    // closes the record and is left out.
    QTest::newRow("indefinite-length")
        << QString() << path("0.f")
        << QByteArray::fromHex("3080 800105 820101 830107 a680 800101 0000 0000")
        << QByteArray::fromHex("a680 800101 0000") << QByteArray();
    // In the structural listing's words, as --extract by numbers.
    QTest::newRow("cut-short")
        << QString() << path("0.f") << QByteArray::fromHex("3080 800105 820101 830107 a680 8003 01")
        << QByteArray()
        << QByteArray("component 0.f failed to decode at offset 13: contents cut short: 1 of 3 octets");
    // Naming the alternative as a further step gives the element of the CHOICE itself, as there is
    // no tag between the two.
    QTest::newRow("choice-alternative")
        << QString() << path("0.d.x")
        << QByteArray::fromHex("3080 800105 820101 830107 0000")
        << QByteArray::fromHex("830107") << QByteArray();
}

void TestSchemaModes::extractByNames()
{
    QFETCH(QString, module);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, octets);
    QFETCH(QByteArray, message);
    const bool own = module.isEmpty();
    const QStringList schema{QStringLiteral("--schema"), own ? m_module : module,
                             QStringLiteral("--type"),
                             own ? QStringLiteral("R") : QStringLiteral("Certificate")};
    // The input here is raw octets, not the hexadecimal text that moduleRun passes with --input
    // hex, so the rows convert theirs with fromHex.
    const Run run = lumadump(schema + options + QStringList{QStringLiteral("-")}, input);
    QCOMPARE(run.out, octets);
    QCOMPARE(run.status, message.isEmpty() ? 0 : 1);
    if (message.isEmpty())
        QCOMPARE(run.err, QByteArray());
    else
        QVERIFY2(run.err.contains(message), run.err.constData());
    // Names need the schema.
    static const QRegularExpression letters(QStringLiteral("[a-z]"));
    // The same options are run once more without --schema: a path with letters is then a usage
    // error with status 2. Paths of numbers alone work without a schema and are not run again.
    if (options.at(1).contains(letters))
        QCOMPARE(lumadump(options, input).status, 2);
}

// Standard error of the other schema modes for a decoding error: no empty path between
// records, and --reencode --der in the structural listing's words.
void TestSchemaModes::messages_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("message");
    // The first record is complete and ends at 11. There 9f announces a tag number in further
    // octets, which never come. The fault lies outside any record, so no path stands between the
    // offset and the text.
    QTest::newRow("jer-cut-between-records")
        << QStringList{QStringLiteral("--json-lines")} << QByteArray("3009 800105 820100 830101 9f")
        << QByteArray("lumadump: -: 11: Unexpected EOF parsing TAG\n"
                      "lumadump: -: 1 value(s) that do not fit M.R, or decoding errors\n");
    // The same input as the cut-short row of the listing, with the same two problems: c has no
    // contents and d is missing. Both are counted, and only the first is described.
    QTest::newRow("der-cut-value")
        << QStringList{QStringLiteral("--reencode"), QStringLiteral("--der")}
        << QByteArray("3006 800105 8201")
        << QByteArray("lumadump: -: 2 value(s) that do not fit M.R, or decoding errors, written "
                      "as decoded; the first: contents cut short: 0 of 1 octets at offset 5\n");
}

// Standard error is compared as a whole here, unlike in listing, so an additional line or an empty
// path between the colons fails the test.
void TestSchemaModes::messages()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, message);
    const Run run = moduleRun(options, input);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, message);
}

// Usage errors of the schema options: exit status 2 and one message, before any input.
void TestSchemaModes::usage_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("empty-schema") << QStringList{QStringLiteral("--schema"), QString()}
                                  << QByteArray("lumadump: --schema needs a file, a folder or "
                                                "a module name\n");
    // The schema is a valid one, so the empty type name is the only thing left to complain about.
    QTest::newRow("empty-type")
        << QStringList{QStringLiteral("--schema"), QStringLiteral("PKIX1Explicit88"),
                       QStringLiteral("--type"), QString()}
        << QByteArray("lumadump: --type needs a type name\n");
}

void TestSchemaModes::usage()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, message);
    // A readable certificate is given as well, so the status of 2 can only come from the options,
    // and the empty standard output shows that nothing of it was listed.
    const Run run = lumadump(options + QStringList{certificate});
    QCOMPARE(run.status, 2);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(run.err, message);
}

// Runs the tests with a QCoreApplication, so they need no display. The include after it is needed
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSchemaModes)
#include "tst_schemamodes.moc"
