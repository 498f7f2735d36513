// SPDX-License-Identifier: MIT
//
// The lumadump program as users run it: each output mode on corpus files (JSON parsed back,
// offsets and header lengths against the corpus listings), every input format, --reencode,
// --extract, exit statuses, a million levels of nesting and a closed pipe.

#include <QJsonArray>
#include <QSet>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <vector>

#include "LumadumpRun.h"
#include "Output.h"
#include "Values.h"

namespace {

// The test data macro has to expand to a string literal, since the compiler joins it with the
// literal beside it. The name is appended unchecked, so a misspelt one shows up later as a file
// that cannot be opened.
QString corpus(const QString &name)
{
    return QStringLiteral(LUMARIN_TEST_DATA "/corpus/files/") + name;
}

// Gives the whole contents, or an empty array when the file does not open. The two cases look
// alike to a caller, so a test that needs real contents checks for emptiness itself, as
// cutAndFlippedCorpus() does.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// lumadump as "$0" of a shell script, with arguments as "$@".
Run lumadumpInShell(const QString &script, const QStringList &arguments,
                    const QByteArray &input = QByteArray())
{
    // After "-c" and the script, sh takes the next word as $0 and the rest as $1 onwards. Passing
    // the program and its arguments as separate words keeps them out of the script text, so spaces
    // or quotes in a path need no escaping there.
    return run(QStringLiteral("sh"),
               QStringList{QStringLiteral("-c"), script, QStringLiteral(LUMADUMP_BINARY)}
                   << arguments,
               input);
}

// The corpus listing format: "depth offset headerlen class cons tag len" per element in
// document order, from the JSON elements and their children (never their encapsulated ones).
void listJson(const QJsonArray &elements, int depth, QStringList *lines)
{
    // Class names of the JSON against the letters of the listing. A name outside the table gives
    // an empty column, so the row no longer matches and the comparison fails.
    static const QHash<QString, QString> classes = {
        {QStringLiteral("universal"), QStringLiteral("U")},
        {QStringLiteral("application"), QStringLiteral("A")},
        {QStringLiteral("context"), QStringLiteral("C")},
        {QStringLiteral("private"), QStringLiteral("P")}};
    // An element's row is added before its children are visited, which gives the document order of
    // the expected files. The list is appended to, so the caller passes an empty one.
    for (const QJsonValue &value : elements) {
        // JSON numbers are doubles, exact up to 2^53, which is ample for the offsets here. Offset,
        // tag and length go through qint64 because a tag number or a length can exceed a 32-bit
        // int.
        const QJsonObject e = value.toObject();
        // An indefinite length stands as null in the JSON and becomes "inf" in the row. A SEQUENCE
        // 30 80 at offset 0 thus gives the columns 0, 0, 2, U, 1, 16, inf.
        const QJsonValue length = e.value(QStringLiteral("length"));
        *lines << QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7")
                      .arg(depth)
                      .arg(qint64(e.value(QStringLiteral("offset")).toDouble()))
                      .arg(e.value(QStringLiteral("header")).toInt())
                      .arg(classes.value(e.value(QStringLiteral("class")).toString()))
                      .arg(e.value(QStringLiteral("constructed")).toBool() ? 1 : 0)
                      .arg(qint64(e.value(QStringLiteral("tag")).toDouble()))
                      .arg(length.isNull() ? QStringLiteral("inf")
                                           : QString::number(qint64(length.toDouble())));
        // An element without "children" gives an empty array here, and that ends the recursion.
        // Depth grows by one per level of children, so the caller starts it at 0.
        listJson(e.value(QStringLiteral("children")).toArray(), depth + 1, lines);
    }
}

// Reads the expected rows of one corpus file, still as text with tabs, so that tests can compare
// whole rows or pick out columns.
QStringList expectedListing(const QString &name)
{
    // A missing listing reads as empty and gives an empty list, which then fails the comparison
    // against the rows of a decoded file.
    const QByteArray text = readFile(QStringLiteral(LUMARIN_TEST_DATA "/corpus/expected/")
                                     + name + QStringLiteral(".tsv"));
    // The final newline would otherwise leave an empty last row that has no counterpart in the
    // output.
    return QString::fromLatin1(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The first top-level element of a --json output. Text that does not parse gives an empty array
// and so a null value, whose object form has no members.
QJsonValue jsonValue(const QByteArray &json)
{
    const QJsonArray top = QJsonDocument::fromJson(json).array();
    return top.isEmpty() ? QJsonValue() : top.first();
}

// Files of the corpus with indefinite lengths (files.tsv column indefinite_elements > 0).
QStringList indefiniteFiles()
{
    // Picks the files whose listing has indefinite lengths and whose status column is "ok". The
    // tests that use them expect exit status 0, so files recorded with another status must stay
    // out.
    QStringList names;
    const QList<QByteArray> rows =
        readFile(QStringLiteral(LUMARIN_TEST_DATA "/corpus/files.tsv")).split('\n');
    // The first row holds the column names and is skipped.
    for (const QByteArray &row : rows.mid(1)) {
        // The empty row after the last newline splits into a single field. The size test must
        // therefore come before fields 7 and 8 are read.
        const QList<QByteArray> f = row.split('\t');
        if (f.size() > 8 && f[7].toInt() > 0 && f[8] == "ok")
            names << QString::fromLatin1(f[0]);
    }
    return names;
}

} // namespace

// Qt Test runs the private slots in the order declared here, and a slot named with "_data" first
// fills the table of rows for the slot of the same name without it. A new test has to be declared
// in this list to run. The tests share no fields: each starts the program anew and judges it by
// exit status, standard output and standard error, except the last three, which call the writer
// classes directly.
class TestLumadump : public QObject
{
    Q_OBJECT

private slots:
    void jsonMatchesCorpusListing_data();
    void jsonMatchesCorpusListing();
    void listingMatchesCorpusListing_data();
    void listingMatchesCorpusListing();
    void values_data();
    void values();
    void listingValues_data();
    void listingValues();
    void inputFormats_data();
    void inputFormats();
    void reencodeIndefinite_data();
    void reencodeIndefinite();
    void reencodeLeavesOutFailures_data();
    void reencodeLeavesOutFailures();
    void extract();
    void errorsOfLumadump_data();
    void errorsOfLumadump();
    void malformed_data();
    void malformed();
    void sameFromEverySource_data();
    void sameFromEverySource();
    void cutAndFlippedCorpus();
    void jsonLines();
    void encapsulatedPaths();
    void checkEncapsulatedAndEmpty();
    void damagedPemBlockAndTextForms();
    void schemaJer_data();
    void schemaJer();
    void schemaShippedModules();
    void oneErrorPerFault_data();
    void oneErrorPerFault();
    void fullDevice_data();
    void fullDevice();
    void exitStatus_data();
    void exitStatus();
    void millionLevels_data();
    void millionLevels();
    void closedPipe();
    void standardInputAtOffset_data();
    void standardInputAtOffset();
    void fileWithoutSize();
    void temporaryCopyFails_data();
    void temporaryCopyFails();
    void fileNameNotUtf8();
    void progressLine_data();
    void progressLine();
    void paddedDecimals_data();
    void paddedDecimals();
    void growingNumbers_data();
    void growingNumbers();
    void stringsInWords_data();
    void stringsInWords();
};

void TestLumadump::jsonMatchesCorpusListing_data()
{
    // The file name doubles as the row name, so a failure names the corpus file and a single file
    // can be chosen on the command line of the test.
    QTest::addColumn<QString>("name");
    for (const char *name : {"ca-ISRG_Root_X1.der", "fs-ber_test.der",
                             "cv-pkcs12-cert-rc2-key-3des.p12", "cv-x509-custom-crl_almost_10k.der",
                             "cv-x509-bigoid.der", "cv-pkcs7-amazon-roots.p7b"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// Turns the JSON back into rows of the corpus listing with listJson() and compares them as lists,
// so offsets, header lengths, classes, tags, lengths and nesting are checked together and a
// failure tells the first row that differs.
void TestLumadump::jsonMatchesCorpusListing()
{
    QFETCH(QString, name);
    const Run run = lumadump({QStringLiteral("--json"), corpus(name)});
    QCOMPARE(run.status, 0);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
    // Comparing the message with that of a default QJsonParseError, which means no error, puts the
    // parser's own reason into the test log when the output is not JSON.
    QCOMPARE(error.errorString(), QJsonParseError().errorString());
    QStringList lines;
    listJson(document.array(), 0, &lines);
    QCOMPARE(lines, expectedListing(name));
}

void TestLumadump::listingMatchesCorpusListing_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : {"ca-ISRG_Root_X1.der", "fs-ber_test.der", "cv-x509-ocsp-resp-sha256.der"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// The text listing is read back through a regular expression and reduced to the columns it shares
// with the corpus listing: depth, offset, header length, form and length.
void TestLumadump::listingMatchesCorpusListing()
{
    QFETCH(QString, name);
    // The corpus listing has no rows for elements inside OCTET STRING contents, so the program has
    // to leave them out as well. The JSON test needs no such option because listJson() follows
    // only "children".
    const Run run = lumadump({QStringLiteral("--no-encapsulated"), corpus(name)});
    QCOMPARE(run.status, 0);
    // "  OFFSET d=DEPTH hl=HL l=LEN cons: ..." against "depth offset hl class cons tag len".
    static const QRegularExpression line(
        QStringLiteral("^ *(\\d+) d=(\\d+) +hl=(\\d+) +l= *(\\d+|inf) (cons|prim): "));
    QStringList got;
    const QList<QByteArray> rows = run.out.split('\n');
    for (const QByteArray &row : rows) {
        // The output ends in a newline, so the split leaves an empty last row.
        if (row.isEmpty())
            continue;
        // The match has to start at the line's first character and reach the form word. A line of
        // another shape fails the test here with its text, instead of vanishing from the
        // comparison.
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(row));
        QVERIFY2(m.hasMatch(), row.constData());
        // The captures are put in the order of the corpus columns, depth before offset. A line "
        // 4 d=1 hl=4 l= 851 cons: ..." becomes 1, 4, 4, 1, 851.
        got << m.captured(2) + QLatin1Char('\t') + m.captured(1) + QLatin1Char('\t')
                   + m.captured(3) + QLatin1Char('\t')
                   + (m.captured(5) == QStringLiteral("cons") ? QLatin1Char('1') : QLatin1Char('0'))
                   + QLatin1Char('\t') + m.captured(4);
    }
    QStringList expected;
    // Class and tag, fields 3 and 5, are dropped from the expected rows because the listing prints
    // a type name in their place. Both sides keep five columns in the same order.
    for (const QString &row : expectedListing(name)) {
        const QStringList f = row.split(QLatin1Char('\t'));
        expected << f[0] + QLatin1Char('\t') + f[1] + QLatin1Char('\t') + f[2] + QLatin1Char('\t')
                        + f[4] + QLatin1Char('\t') + f[6];
    }
    QCOMPARE(got, expected);
}

void TestLumadump::values_data()
{
    // Inputs are hexadecimal text, fed through standard input: 020101 is tag 02 (INTEGER), length
    // 1 and the contents 01. Expected values are JSON text, so strings carry their quotation
    // marks.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("value"); // the JSON of the first element's "value"
    QTest::newRow("integer") << QByteArray("020101") << QByteArray("\"1\"");
    // Leading 0x80 groups add nothing, however many there are.
    QTest::newRow("integer-over-1-KiB-cut") << "02820401" + QByteArray("01").repeated(1025)
                                            << "\"0x" + QByteArray("01").repeated(64) + "...\"";
    // The cut after 256 octets falls inside a character of two octets: it is left out.
    QTest::newRow("utf8-cut-inside-character")
        << "0C82012C" + QByteArray("41").repeated(255) + "C3A9" + QByteArray("41").repeated(43)
        << "\"" + QByteArray(255, 'A') + "...\"";
    // Contents are two's complement, so a single FF is -1 and not 255.
    QTest::newRow("integer-negative") << QByteArray("0201FF") << QByteArray("\"-1\"");
    // Eight octets starting with 80 are -2^63, the lowest value a signed 64-bit integer holds.
    QTest::newRow("integer-int64-min") << QByteArray("02088000000000000000")
                                       << QByteArray("\"-9223372036854775808\"");
    // Nine octets, 01 and eight zeros, are 2^64, the first value above the unsigned 64-bit range.
    QTest::newRow("integer-65-bits") << QByteArray("0209010000000000000000")
                                     << QByteArray("\"18446744073709551616\"");
    // FF followed by eight zeros is 2^72 - 2^64 read without a sign. Taking 2^72 off leaves -2^64.
    QTest::newRow("integer-65-bits-negative") << QByteArray("0209FF0000000000000000")
                                              << QByteArray("\"-18446744073709551616\"");
    // Around the 64-bit fast path and the base of the long conversion (10^19), inner groups
    // of zeros, leading 0x00 and 0xFF octets, and long values of either sign.
    QTest::newRow("integer-zero")
        << QByteArray("020100")
        << QByteArray("\"0\"");
    QTest::newRow("integer-int64-max")
        << QByteArray("02087FFFFFFFFFFFFFFF")
        << QByteArray("\"9223372036854775807\"");
    // The leading 00 keeps the number positive: without it the same eight octets would be -2^63.
    // The magnitude fits 64 bits but not a signed 64-bit integer.
    QTest::newRow("integer-2-to-63")
        << QByteArray("0209008000000000000000")
        << QByteArray("\"9223372036854775808\"");
    QTest::newRow("integer-uint64-max")
        << QByteArray("020900FFFFFFFFFFFFFFFF")
        << QByteArray("\"18446744073709551615\"");
    // One below the lowest signed 64-bit value. FF 7F FF... is -2^64 + (2^63 - 1), which is -2^63
    // - 1, so nine octets are needed.
    QTest::newRow("integer-below-int64-min")
        << QByteArray("0209FF7FFFFFFFFFFFFFFF")
        << QByteArray("\"-9223372036854775809\"");
    // Exactly the base of the long conversion. Divided by 10^19 it leaves quotient 1 and remainder
    // 0, and that remainder has to be printed as nineteen zeros.
    QTest::newRow("integer-10-to-19")
        << QByteArray("0209008AC7230489E80000")
        << QByteArray("\"10000000000000000000\"");
    // The largest number of two 19-digit groups, both full of nines. Adding one, as in the next
    // row, carries through both and starts a third group.
    QTest::newRow("integer-10-to-38-minus-1")
        << QByteArray("02104B3B4CA85A86C47A098A223FFFFFFFFF")
        << QByteArray("\"99999999999999999999999999999999999999\"");
    // Three groups: 1, 0 and 0. A conversion that printed inner groups without padding would give
    // "100" in place of 1 followed by 38 zeros.
    QTest::newRow("integer-10-to-38")
        << QByteArray("02104B3B4CA85A86C47A098A224000000000")
        << QByteArray("\"100000000000000000000000000000000000000\"");
    // Seventeen octets, of which the first is there just for the sign. The sixteen FF octets after
    // it are the magnitude 2^128 - 1.
    QTest::newRow("integer-2-to-128-minus-1")
        << QByteArray("021100FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF")
        << QByteArray("\"340282366920938463463374607431768211455\"");
    // The negative counterpart: -2^128 + 1. Negating the octets carries through the fifteen zeros,
    // which a conversion stopping after one octet or one word would miss.
    QTest::newRow("integer-2-to-128-minus-1-negative")
        << QByteArray("0211FF00000000000000000000000000000001")
        << QByteArray("\"-340282366920938463463374607431768211455\"");
    // Length octet 40 is 64. The contents are the octets 01 to 40 in order, so a swapped or
    // skipped octet changes the digits.
    QTest::newRow("integer-64-octets")
        << QByteArray("02400102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E"
                      "1F202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E"
                      "3F40")
        << QByteArray("\"527858336034648959245051964558353957498610941956424868081081"
                      "388634028695378520265445794666717528224142814018561436436604"
                      "16162921950916138504990605852480\"");
    // The top bit alone and a final 1 make -2^511 + 1, with a long run of zeros between them for
    // the carry of the negation to cross.
    QTest::newRow("integer-64-octets-negative")
        << QByteArray("0240800000000000000000000000000000000000000000000000000000000000"
                      "0000000000000000000000000000000000000000000000000000000000000000"
                      "0001")
        << QByteArray("\"-67039039649712985497870124991029230637396829102961966888617"
                      "807218608820150367734884009371490834517138450159290932430254"
                      "26876941405973284973216824503042047\"");
    QTest::newRow("enumerated") << QByteArray("0A0103") << QByteArray("\"3\"");
    QTest::newRow("boolean") << QByteArray("0101FF") << QByteArray("true");
    QTest::newRow("null") << QByteArray("0500") << QByteArray("null");
    // The first octet packs two arcs as 40 times the first plus the second. 2B is 43, hence 1 and
    // 3.
    QTest::newRow("oid") << QByteArray("06062B0601050507") << QByteArray("\"1.3.6.1.5.5.7\"");
    // The second subidentifier is a 1 followed by ten groups of seven zero bits, 2^70. Arcs
    // therefore cannot be held in a 64-bit integer.
    QTest::newRow("oid-arc-over-64-bits") << QByteArray("060C2A8180808080808080808000")
                                          << QByteArray("\"1.2.1180591620717411303424\"");
    // The first subidentifier is 2^63. For values from 80 up the first arc is 2 and the second is
    // the rest, so 80 is taken off: 9223372036854775808 becomes 9223372036854775728.
    QTest::newRow("oid-first-arc-over-64-bits") << QByteArray("060A81808080808080808000")
                                                << QByteArray("\"2.9223372036854775728\"");
    QTest::newRow("utf8") << QByteArray("0C03E282AC") << QByteArray("\"\u20AC\"");
    // C3 announces a second octet, but 28 cannot be one. The lead octet alone becomes a
    // replacement character and "(" is read on its own.
    QTest::newRow("utf8-invalid") << QByteArray("0C03C32841") << QByteArray("\"\uFFFD(A\"");
    // C0 AF would be "/" written in two octets, a form UTF-8 forbids. Neither octet can stand in
    // valid text, so there is one replacement character for each.
    QTest::newRow("utf8-overlong") << QByteArray("0C02C0AF") << QByteArray("\"\uFFFD\uFFFD\"");
    QTest::newRow("bmp") << QByteArray("1E0400E90041") << QByteArray("\"\u00E9A\"");
    // D83D and DE00 together name U+1F600. The pair has to be joined into one character and not
    // written as two.
    QTest::newRow("bmp-surrogate-pair") << QByteArray("1E04D83DDE00") << QByteArray("\"\U0001F600\"");
    // A high surrogate followed by an ordinary character: the half pair is replaced and the "A"
    // after it is kept.
    QTest::newRow("bmp-lone-surrogate") << QByteArray("1E04D83D0041") << QByteArray("\"\uFFFDA\"");
    // Four octets per character, highest first, so characters beyond 16 bits need no surrogates.
    QTest::newRow("universal-string") << QByteArray("1C080001F60000000041")
                                      << QByteArray("\"\U0001F600A\"");
    QTest::newRow("teletex-latin1") << QByteArray("1401E9") << QByteArray("\"\u00E9\"");
    // A newline, a quotation mark and a backslash: the three come out as JSON escapes and are
    // compared in compact form.
    QTest::newRow("ia5-control") << QByteArray("16030A225C") << QByteArray("\"\\n\\\"\\\\\"");
    QTest::newRow("utctime") << QByteArray("170D3235303130313132303030305A")
                             << QByteArray("\"250101120000Z\"");
    // The initial octet 07, the count of unused bits, is not part of the value. The value is the
    // bit octets in hexadecimal.
    QTest::newRow("bit-string") << QByteArray("03020780") << QByteArray("\"80\"");
    // 02 05 starts like an INTEGER of five octets but none follow. The contents therefore do not
    // count as encapsulated elements, and the value stays hexadecimal.
    QTest::newRow("octet-string-not-elements") << QByteArray("04020205")
                                               << QByteArray("\"0205\"");
}

// Runs one element through --json and compares the "value" member of the first element as JSON
// text. The type is checked that way too: the string "1" and the number 1 differ.
void TestLumadump::values()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, value);
    const Run run = lumadump({QStringLiteral("--json"), QStringLiteral("--input"),
                              QStringLiteral("hex")},
                             input);
    QCOMPARE(run.status, 0);
    const QJsonObject element = jsonValue(run.out).toObject();
    const QJsonValue got = element.value(QStringLiteral("value"));
    // A QJsonDocument takes just an array or an object at its top, so the single value is wrapped
    // in an array, and the expected text gets the same brackets.
    QCOMPARE(QJsonDocument(QJsonArray{got}).toJson(QJsonDocument::Compact),
             '[' + value + ']');
    // A value shown in part says so.
    QCOMPARE(element.value(QStringLiteral("truncated")).toBool(), value.endsWith("...\""));
}

void TestLumadump::listingValues_data()
{
    // Inputs are hexadecimal again. What is compared is the part of the listing's first line after
    // "cons: " or "prim: ".
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("line"); // the listing after the fixed columns
    QTest::newRow("integer") << QByteArray("020101") << QByteArray("INTEGER 1");
    // The same number that --json prints in decimal. The listing writes the sign and then the
    // magnitude 2^64 in hexadecimal, not the two's complement octets.
    QTest::newRow("integer-long-in-hex") << QByteArray("0209FF0000000000000000")
                                         << QByteArray("INTEGER -0x010000000000000000");
    // 55 is 85, which is 2 * 40 + 5, so the arcs are 2.5.4.3. The name follows the number in
    // parentheses when the program knows one.
    QTest::newRow("oid-named") << QByteArray("0603550403")
                               << QByteArray("OBJECT IDENTIFIER 2.5.4.3 (commonName)");
    // A newline and a quotation mark get short escapes. The octet 80 is outside the seven bits of
    // an IA5String and is shown as \x80.
    QTest::newRow("string-escaped") << QByteArray("1604410A2280")
                                    << QByteArray("IA5String \"A\\n\\\"\\x80\"");
    QTest::newRow("time-iso") << QByteArray("170D3939313233313233353935395A")
                              << QByteArray("UTCTime \"991231235959Z\" (1999-12-31 23:59:59 UTC)");
    // Two-digit years: 49 is 2049, 50 is 1950, with seconds and without.
    QTest::newRow("time-2049") << QByteArray("170D3439313233313233353935395A")
                               << QByteArray("UTCTime \"491231235959Z\" (2049-12-31 23:59:59 UTC)");
    // Eleven characters, YYMMDDhhmmZ: the time in parentheses takes the seconds as 00.
    QTest::newRow("time-1950-no-seconds")
        << QByteArray("170B353030313031303030305A")
        << QByteArray("UTCTime \"5001010000Z\" (1950-01-01 00:00:00 UTC)");
    // The last digit of the seconds is a colon, the character right after "9". The text is still
    // shown, but no time is made of it.
    QTest::newRow("time-not-digits") << QByteArray("170D34393132333132333539353A5A")
                                     << QByteArray("UTCTime \"49123123595:Z\"");
    // The listing tells the number of unused bits apart from the bits. The initial octet 00 does
    // not appear among them.
    QTest::newRow("bit-string") << QByteArray("030300FFFF") << QByteArray("BIT STRING unused=0 FFFF");
    QTest::newRow("null") << QByteArray("0500") << QByteArray("NULL");
    QTest::newRow("context-primitive") << QByteArray("8102ABCD") << QByteArray("[1] ABCD");
    QTest::newRow("application-constructed") << QByteArray("6100") << QByteArray("[APPLICATION 1]");
    // The low five bits of DF are all set, so the tag number follows in groups of seven bits: 81
    // 1F is 1 * 128 + 31 = 159. The final 00 is the length.
    QTest::newRow("private-high-tag") << QByteArray("DF811F00") << QByteArray("[PRIVATE 159]");
    // Length 50 is 80 octets, each AA. The listing stops after 64 of them, which is 128 digits,
    // and marks the cut with dots.
    QTest::newRow("long-contents-cut") << "0450" + QByteArray(160, 'A')
                                       << "OCTET STRING " + QByteArray(128, 'A') + "...";
}

// Checks the value column alone. Offsets and lengths are the subject of
// listingMatchesCorpusListing().
void TestLumadump::listingValues()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, line);
    const Run run = lumadump({QStringLiteral("--input"), QStringLiteral("hex")}, input);
    QCOMPARE(run.status, 0);
    const QByteArray first = run.out.left(run.out.indexOf('\n'));
    // The first ": " on the line is the one after the form word, because the fixed columns before
    // it hold no colon. A value with colons of its own, such as a time, is therefore not cut.
    QCOMPARE(first.mid(first.indexOf(": ") + 2), line);
}

void TestLumadump::inputFormats_data()
{
    // The rows are the same octets in different clothes. They are made here from the corpus file,
    // so they cannot drift away from the reference that inputFormats() takes from that file.
    const QByteArray der = readFile(corpus(QStringLiteral("cv-x509-ocsp-resp-sha256.der")));
    QByteArray base64Lines;
    const QByteArray base64 = der.toBase64();
    // Lines of 64 characters, the usual PEM width. The last one may be shorter and still gets its
    // newline.
    for (int i = 0; i < base64.size(); i += 64)
        base64Lines += base64.mid(i, 64) + '\n';
    QByteArray hexColons;
    // A colon after each octet, but a newline after every sixteenth. Except in the one case where
    // the size is a multiple of 16, the text ends in a colon that the reader has to accept.
    for (int i = 0; i < der.size(); ++i)
        hexColons += der.mid(i, 1).toHex() + (i % 16 == 15 ? "\n" : ":");

    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("options");
    QTest::newRow("der") << der << QStringList();
    QTest::newRow("pem-with-text-around")
        << "OCSP response\nSubject: text with UTF-8 \xC3\xA9\n-----BEGIN OCSP RESPONSE-----\n"
               + base64Lines + "-----END OCSP RESPONSE-----\ntrailing text\n"
        << QStringList();
    // As `openssl crl -text` writes a large CRL: pages of text before the block.
    QTest::newRow("pem-after-100-KB-of-text")
        << QByteArray("    Serial Number: 01:02:03 (0x10203), Name \xC3\xA9\n").repeated(2000)
               + "-----BEGIN OCSP RESPONSE-----\n" + base64Lines + "-----END OCSP RESPONSE-----\n"
        << QStringList();
    // No option is given here or in the colon row below, so the program has to recognise the form
    // from the text itself.
    QTest::newRow("base64") << base64Lines << QStringList();
    QTest::newRow("hex-with-colons") << hexColons << QStringList();
    QTest::newRow("hex-forced") << der.toHex() << QStringList{QStringLiteral("--input"), QStringLiteral("hex")};
    QTest::newRow("der-forced") << der << QStringList{QStringLiteral("--input"), QStringLiteral("der")};
}

// The JSON of each form has to equal, octet for octet, that of the plain DER file. Offsets are
// part of the JSON, so they must count decoded octets and not positions in the text.
void TestLumadump::inputFormats()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, options);
    const Run reference = lumadump({QStringLiteral("--json"),
                                    corpus(QStringLiteral("cv-x509-ocsp-resp-sha256.der"))});
    QCOMPARE(reference.status, 0);
    // Through a file and through standard input alike.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("input"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(input);
    // Closing writes out what QFile still buffers. The program started next would otherwise read a
    // shorter file.
    file.close();
    const Run fromFile = lumadump(QStringList{QStringLiteral("--json")} << options << path);
    QCOMPARE(fromFile.status, 0);
    QCOMPARE(fromFile.out, reference.out);
    // With no file name among the arguments the program reads standard input, where it can neither
    // ask for a size nor go back.
    const Run fromPipe = lumadump(QStringList{QStringLiteral("--json")} << options, input);
    QCOMPARE(fromPipe.status, 0);
    QCOMPARE(fromPipe.out, reference.out);
}

void TestLumadump::reencodeIndefinite_data()
{
    QTest::addColumn<QString>("name");
    const QStringList names = indefiniteFiles();
    // An unreadable files.tsv gives an empty list, and the test would then have no rows to fail
    // on. This check makes that a failure.
    QVERIFY(!names.isEmpty());
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << name;
}

// Re-encodes a file with indefinite lengths, decodes the result and compares the two trees. A
// second run over the result must then change nothing.
void TestLumadump::reencodeIndefinite()
{
    QFETCH(QString, name);
    const Run run = lumadump({QStringLiteral("--reencode"), corpus(name)});
    QCOMPARE(run.status, 0);
    // The same elements, every length definite: offsets and lengths change, nothing else.
    const Run decoded = lumadump({QStringLiteral("--json"), QStringLiteral("--input"),
                                  QStringLiteral("der")},
                                 run.out);
    QCOMPARE(decoded.status, 0);
    QStringList lines;
    listJson(QJsonDocument::fromJson(decoded.out).array(), 0, &lines);
    // Keeps depth, class, form and tag, fields 0, 3, 4 and 5. Offset, header length and length are
    // dropped because 30 80 ... 00 00 becomes 30 with a counted length, which moves what follows.
    auto shape = [](const QStringList &listing) {
        QStringList rows;
        for (const QString &row : listing) {
            const QStringList f = row.split(QLatin1Char('\t'));
            rows << QStringList{f[0], f[3], f[4], f[5]}.join(QLatin1Char('\t'));
        }
        return rows;
    };
    // The expected side comes from the corpus listing, not from a run of the program, so an
    // element lost in both decoding runs would still be noticed.
    QCOMPARE(shape(lines), shape(expectedListing(name)));
    // A null length is how --json shows an indefinite one, so none may be left in the new
    // encoding.
    QVERIFY(!decoded.out.contains("\"length\":null"));
    // Definite-length encoding is what DER asks for: it comes back unchanged.
    const Run again = lumadump({QStringLiteral("--reencode"), QStringLiteral("-")}, run.out);
    QCOMPARE(again.out, run.out);
}

void TestLumadump::reencodeLeavesOutFailures_data()
{
    // The second column is what may still be written: the sound elements, with the lengths of the
    // elements around them counted anew.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    // Contents cut by the end of the input: from standard input (a pipe) the reader reports
    // the element before its failure; neither a file nor a pipe may write it.
    QTest::newRow("cut-top-level") << QByteArray::fromHex("0104ff") << QByteArray();
    // The SEQUENCE has two octets of contents, 01 04, a header whose four octets lie outside it.
    // The child is dropped and the SEQUENCE is written empty, as 30 00.
    QTest::newRow("cut-in-definite") << QByteArray::fromHex("300201048080")
                                     << QByteArray::fromHex("3000");
    // The INTEGER 02 01 05 is whole, while the element after it has one of its four octets. The
    // length of the SEQUENCE shrinks from 6 to 3.
    QTest::newRow("cut-after-sibling") << QByteArray::fromHex("30060201050104ff")
                                       << QByteArray::fromHex("3003020105");
    // The same result when the element around the failure has an indefinite length and its
    // end-of-contents octets are missing.
    QTest::newRow("cut-in-indefinite") << QByteArray::fromHex("3080020105010400")
                                       << QByteArray::fromHex("3003020105");
    // A length of 4 GiB - 1 with one octet after it: read in pieces, never allocated whole.
    QTest::newRow("huge-length-cut") << QByteArray::fromHex("0484ffffffff00") << QByteArray();
}

// Runs the damaged input from a file and from a pipe. Status 1 together with the expected octets
// means that the sound part is written and the failure is told as well.
void TestLumadump::reencodeLeavesOutFailures()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(input);
    // Closing writes out the contents but does not delete the file, which lives as long as the
    // QTemporaryFile.
    file.close();
    const Run fromFile = lumadump({QStringLiteral("--reencode"), file.fileName()});
    QCOMPARE(fromFile.status, 1);
    // Compared as hexadecimal so that a failure prints octets that can be read.
    QCOMPARE(fromFile.out.toHex(), expected.toHex());
    const Run fromPipe = lumadump({QStringLiteral("--reencode"), QStringLiteral("--input"),
                                   QStringLiteral("der")},
                                  input);
    QCOMPARE(fromPipe.status, 1);
    QCOMPARE(fromPipe.out.toHex(), expected.toHex());
}

// Works out from the corpus listing where an element lies in the file and checks that --extract
// gives exactly those octets: from a file, from Base64 text, as PEM and for an indefinite length.
void TestLumadump::extract()
{
    const QString name = QStringLiteral("ca-ISRG_Root_X1.der");
    const QByteArray der = readFile(corpus(name));
    // 0.0.6 is the subjectPublicKeyInfo: the seventh child of tbsCertificate.
    qint64 offset = -1, size = -1;
    int child = -1;
    // Rows at depth 2 are counted from the top. The first child of the certificate comes first and
    // has more than six children, so the row that brings the counter to 6 is still one of its own.
    for (const QString &row : expectedListing(name)) {
        const QStringList f = row.split(QLatin1Char('\t'));
        if (f[0] == QStringLiteral("2") && ++child == 6) {
            offset = f[1].toLongLong();
            // Header and contents together, since --extract gives the complete element. The sum
            // works for definite lengths: "inf" would convert to 0.
            size = f[2].toLongLong() + f[6].toLongLong();
            break;
        }
    }
    // The start value -1 is still there if the listing was missing or had too few rows.
    QVERIFY(offset > 0);
    const QByteArray expected = der.mid(int(offset), int(size));

    const Run plain = lumadump({QStringLiteral("--extract"), QStringLiteral("0.0.6"), corpus(name)});
    QCOMPARE(plain.status, 0);
    QCOMPARE(plain.out, expected);
    // Here the input is Base64 text from standard input. The octets extracted are the decoded
    // ones.
    const Run piped = lumadump({QStringLiteral("--extract"), QStringLiteral("0.0.6")},
                               der.toBase64());
    QCOMPARE(piped.out, expected);

    const Run pem = lumadump({QStringLiteral("--extract"), QStringLiteral("0.0.6"),
                              QStringLiteral("--pem"), QStringLiteral("PUBLIC KEY"), corpus(name)});
    QCOMPARE(pem.status, 0);
    QVERIFY(pem.out.startsWith("-----BEGIN PUBLIC KEY-----\n"));
    QVERIFY(pem.out.endsWith("\n-----END PUBLIC KEY-----\n"));
    const QList<QByteArray> lines = pem.out.split('\n');
    // The first line of the body is a full one of 64 characters.
    QCOMPARE(lines.at(1).size(), 64);
    // 27 is the length of the BEGIN line with its newline: 26 characters and one more. The
    // newlines inside the body need no removal, because fromBase64() skips characters outside its
    // alphabet.
    QCOMPARE(QByteArray::fromBase64(pem.out.mid(27, pem.out.indexOf("-----END") - 27)), expected);

    // An indefinite-length element ends at its end-of-contents octets.
    const Run indefinite = lumadump({QStringLiteral("--extract"), QStringLiteral("0.1"),
                                     QStringLiteral("--input"), QStringLiteral("hex")},
                                    "3080 0500 A080 0201 05 0000 0000");
    // The element runs from A0 80 to its own 00 00. The last two zeros of the input end the
    // SEQUENCE around it and must not be included.
    QCOMPARE(indefinite.out.toHex(), QByteArray("a08002010500 00").replace(" ", ""));
}

void TestLumadump::errorsOfLumadump_data()
{
    // An empty list of offsets with status 0 stands for a sound input. Offsets are in ascending
    // order, as the tests gather them.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QList<qint64>>("offsets"); // of the elements reported
    QTest::addColumn<QByteArray>("text"); // of the first
    QTest::addColumn<int>("status");
    QTest::newRow("top-level") << QByteArray("3010020101") << QList<qint64>{0}
                               << QByteArray("contents cut short: 3 of 16 octets") << 1;
    // Both levels lack octets: the outer has 5 of 10, the inner 3 of 8. One fault is told, at the
    // inner element's offset 2.
    QTest::newRow("innermost-only") << QByteArray("300A3008020101") << QList<qint64>{2}
                                    << QByteArray("contents cut short: 3 of 8 octets") << 1;
    // The two adjacent literals are two records. The first is whole and takes five octets, so the
    // damaged one starts at offset 5.
    QTest::newRow("second-record") << QByteArray("3003020101" "3005020101") << QList<qint64>{5}
                                   << QByteArray("contents cut short: 3 of 5 octets") << 1;
    // The outer SEQUENCE holds exactly seven octets, and two indefinite elements inside it, at
    // offsets 2 and 4, are still open when it ends. The inner one is reported.
    QTest::newRow("indefinite-ended-by-parent")
        << QByteArray("300730803080020101") << QList<qint64>{4}
        << QByteArray("no end-of-contents octets before the end of the element around it") << 1;
    // A failure inside ends the levels around it early: the failure is the one error.
    QTest::newRow("after-failure") << QByteArray("300A3008020501") << QList<qint64>{4}
                                   << QByteArray("contents cut short: 1 of 5 octets") << 1;
    QTest::newRow("whole") << QByteArray("3003020101") << QList<qint64>{} << QByteArray() << 0;
    // Values beyond 32 bits: the element is decoded with their low 32 bits.
    QTest::newRow("length-beyond-32-bits")
        << QByteArray("3009048501000000026162020107") << QList<qint64>{2}
        << QByteArray("length beyond 32 bits (taken as its low 32 bits)") << 1;
    // The tag groups 20, 0, 0, 0 and 5 give 32 * 128^4 + 5 = 2^33 + 5, which needs 34 bits. Its
    // low 32 bits are 5.
    QTest::newRow("tag-beyond-32-bits") << QByteArray("3007" "9fa08080800500" "0500")
                                        << QList<qint64>{2}
                                        << QByteArray("tag number beyond 32 bits") << 1;
    QTest::newRow("leading-zeros-not-beyond")
        << QByteArray("04880000000000000002616205000500") << QList<qint64>{} << QByteArray()
        << 0;
}

// Errors that lumadump finds beyond the decoder's own: elements cut short and values beyond
// 32 bits. The listing, JSON and the DER check report the same elements, at their offsets.
void TestLumadump::errorsOfLumadump()
{
    QFETCH(QByteArray, input);
    QFETCH(QList<qint64>, offsets);
    QFETCH(QByteArray, text);
    QFETCH(int, status);
    // Picks out three kinds of message by their fixed parts. Other errors in the same output are
    // passed over, so the offsets gathered below cover these faults alone.
    const auto isDamage = [](const QByteArray &line) {
        return line.contains("contents cut short: ")
            || line.contains("no end-of-contents octets before the end of the element around it")
            || line.contains(" beyond 32 bits (taken as its low 32 bits)");
    };
    const QStringList hexInput{QStringLiteral("--input"), QStringLiteral("hex")};

    QList<qint64> listed;
    const Run listing = lumadump(hexInput, input);
    // The first column of the listing is the offset, padded with spaces on the left. Trimming
    // before the split keeps those spaces from giving empty first pieces.
    for (const QByteArray &row : listing.out.split('\n')) {
        if (isDamage(row))
            listed << row.trimmed().split(' ').first().toLongLong();
    }
    QCOMPARE(listed, offsets);
    if (!text.isEmpty())
        QVERIFY2(listing.out.contains(text), listing.out.constData());

    QList<qint64> inJson;
    const Run json = lumadump(QStringList{QStringLiteral("--json")} + hexInput, input);
    // A std::function, since a lambda held in an auto variable cannot call itself by name. It
    // captures the list and itself by reference, and both outlive the calls.
    std::function<void(const QJsonArray &)> collect = [&](const QJsonArray &elements) {
        for (const QJsonValue &value : elements) {
            const QJsonObject element = value.toObject();
            // An element without "error" gives an empty string here, which matches none of the
            // messages.
            if (isDamage(element.value(QStringLiteral("error")).toString().toUtf8())) {
                // The error is on the element itself, which keeps its fields.
                QVERIFY(element.contains(QStringLiteral("tag")));
                inJson << qint64(element.value(QStringLiteral("offset")).toDouble());
            }
            collect(element.value(QStringLiteral("children")).toArray());
        }
    };
    collect(QJsonDocument::fromJson(json.out).array());
    // The tree is walked parent before child. Sorting makes the result independent of the walk and
    // fits the ascending order of the expected offsets.
    std::sort(inJson.begin(), inJson.end());
    QCOMPARE(inJson, offsets);

    QList<qint64> checked;
    const Run check = lumadump(QStringList{QStringLiteral("--check")} + hexInput, input);
    for (const QByteArray &row : check.out.split('\n')) {
        // A finding reads "-:OFFSET: error: ...", so the second piece between colons is the
        // offset. That holds because the input is standard input, whose name "-" has no colon.
        if (row.contains(": error: ") && isDamage(row))
            checked << row.split(':').at(1).toLongLong();
    }
    QCOMPARE(checked, offsets);

    // The status of --check is not compared: a length written with leading zeros decodes without
    // error, status 0 in the table, but DER asks for the shortest form.
    QCOMPARE(listing.status, status);
    QCOMPARE(json.status, status);
}

// Forms and contents that X.690 clause 8 forbids: the reason in place of a value, in the
// listing and in JSON (no "value" there), and exit status 1; decoding goes on after them.
void TestLumadump::malformed_data()
{
    // The reasons are matched as parts of the message. Some rows give just the clause number,
    // which leaves the wording before it free.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("reason");
    // Takes the name first and the hexadecimal element second. malformed() appends another element
    // to it, so each input has to be complete in itself.
    const auto row = [](const char *name, const QByteArray &hex, const char *reason) {
        QTest::newRow(name) << hex << QByteArray(reason);
    };
    row("integer-without-octets", "0200", "integer value without contents (X.690 8.3.1)");
    row("enumerated-without-octets", "0A00", "integer value without contents (X.690 8.3.1)");
    row("integer-constructed", "2203020100", "integer value in the constructed form (X.690 8.3.1)");
    row("boolean-two-octets", "01020000", "BOOLEAN contents not one octet (X.690 8.2.1)");
    row("boolean-constructed", "2100", "BOOLEAN in the constructed form (X.690 8.2.1)");
    row("null-with-contents", "050100", "NULL with contents (X.690 8.8.2)");
    row("real-constructed", "2900", "REAL in the constructed form (X.690 8.5.1)");
    row("real-decimal-not-iso-6093", "09020341", "(X.690 8.5.8)");
    row("oid-without-octets", "0600", "(X.690 8.19.2)");
    row("oid-subidentifier-0x80", "06032A8001", "(X.690 8.19.2)");
    // Ten octets of which nine carry no value bits. A subidentifier must not start with 80,
    // however many such octets come before the first real one.
    row("oid-leading-0x80-groups", "060A80808080808080808001", "(X.690 8.19.2)");
    row("oid-cut-in-subidentifier", "06022B86", "(X.690 8.19.2)");
    // 81 64 is a length of 100. All hundred octets have the top bit set, which says that another
    // follows, so the subidentifier is still open at the end of the contents.
    row("oid-long-cut-in-subidentifier", "068164" + QByteArray("81").repeated(100), "(X.690 8.19.2)");
    row("relative-oid-without-octets", "0D00", "(X.690 8.20.2)");
    row("bit-string-without-octets", "0300", "BIT STRING without its initial octet (X.690 8.6.2)");
    // 08 as the count of unused bits would mean a whole unused octet, so 7 is the highest value
    // allowed.
    row("bit-string-8-unused", "030108", "more than 7 unused bits (X.690 8.6.2.2)");
    // A count of 7 is in range, but there is no octet after it in which bits could be unused.
    row("bit-string-unused-no-bits", "030107", "(X.690 8.6.2.3)");
    row("eoc-top-level", "0000", "end-of-contents octets where no indefinite length ends (X.690 8.1.5)");
    // The faulty element is a child here and not at the top. The search through "children" in
    // malformed() is for this row.
    row("eoc-in-definite", "30020000", "end-of-contents octets where no indefinite length ends (X.690 8.1.5)");
    row("sequence-primitive", "1000", "SEQUENCE in the primitive form (X.690 8.9.1)");
}

// Puts each forbidden element before a sound INTEGER 5 and checks listing, JSON, --check and
// --reencode. Then it wraps the element in an OCTET STRING, where it must not pass for
// encapsulated contents.
void TestLumadump::malformed()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, reason);
    const QStringList hexInput{QStringLiteral("--input"), QStringLiteral("hex")};
    // The element, then a sound one: decoding goes on.
    const QByteArray after = input + "020105";
    const Run listing = lumadump(hexInput, after);
    QCOMPARE(listing.status, 1);
    // The same from the octets themselves, through a pipe and from a file.
    const QByteArray octets = QByteArray::fromHex(after);
    const Run piped = lumadump({QStringLiteral("--input"), QStringLiteral("der")}, octets);
    // The hexadecimal run above is the reference. The three listings have to be equal to the last
    // character, offsets included.
    QCOMPARE(piped.out, listing.out);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("malformed.der"));
    {
        // The block ends the life of the QFile, which closes it and writes out its buffer before
        // the program opens the same path.
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(octets);
    }
    const Run fromFile = lumadump({QStringLiteral("--input"), QStringLiteral("der"), file});
    QCOMPARE(fromFile.out, listing.out);
    QCOMPARE(fromFile.status, 1);
    QVERIFY2(listing.out.contains(" error: ") && listing.out.contains(reason),
             listing.out.constData());
    // The appended element comes out last and decoded normally, so the fault before it neither
    // ended the run nor shifted the position of what follows.
    QVERIFY2(listing.out.endsWith("prim: INTEGER 5\n"), listing.out.constData());
    const Run json = lumadump(QStringList{QStringLiteral("--json")} + hexInput, after);
    QCOMPARE(json.status, 1);
    const QJsonArray elements = QJsonDocument::fromJson(json.out).array();
    // Exactly two elements at the top: the faulty one, or the one that holds it, and the INTEGER.
    QCOMPARE(elements.size(), 2);
    QJsonObject faulty = elements.at(0).toObject();
    // Steps down through first children to the object with the error. For 30 02 00 00 that is one
    // step; for the other rows the loop ends at once.
    while (!faulty.contains(QStringLiteral("error")) && faulty.contains(QStringLiteral("children")))
        faulty = faulty.value(QStringLiteral("children")).toArray().at(0).toObject();
    QVERIFY2(faulty.value(QStringLiteral("error")).toString().contains(QString::fromLatin1(reason)),
             json.out.constData());
    // No value beside the error: contents that break the rules must not look as if they had been
    // decoded.
    QVERIFY(!faulty.contains(QStringLiteral("value")));
    const Run check = lumadump(QStringList{QStringLiteral("--check")} + hexInput, after);
    QCOMPARE(check.status, 1);
    // --reencode reports the fault in its exit status too, although the sound element after it can
    // still be written.
    QCOMPARE(lumadump(QStringList{QStringLiteral("--reencode")} + hexInput, after).status, 1);
    // Such contents are no encapsulated elements: the OCTET STRING keeps its value.
    const QByteArray octetString = "04" + QByteArray::number(input.size() / 2, 16).rightJustified(2, '0')
                                   + input;
    const Run inside = lumadump(hexInput, octetString);
    // The wrapper's length is a single octet, which is a valid short form just below 128. For
    // longer inputs the wrapped element would be a different one, so the condition lets them pass.
    QVERIFY2(!inside.out.contains("encapsulates") || input.size() / 2 >= 128, inside.out.constData());
}

// Damaged inputs: the same octets give the same output and exit status from a file, a pipe
// and hexadecimal text, in every mode; each fault is told once, in place, with its reason.
void TestLumadump::sameFromEverySource_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("listed"); // a part of the listing, empty for none
    // The hexadecimal is turned into octets here, since the test needs the raw form for the file
    // and the pipe and writes the text form itself.
    const auto row = [](const char *name, const char *hex, int status, const char *listed) {
        QTest::newRow(name) << QByteArray::fromHex(hex) << status << QByteArray(listed);
    };
    // Contents past the end of the input take the rest of it: no element is made of them.
    row("value-past-input-end", "300a0408414243", 1,
        "prim:   OCTET STRING error: contents cut short: 3 of 8 octets\n");
    // Of eight characters three are there. Unlike an OCTET STRING, text is shown as far as it
    // goes, marked with dots and followed by the error.
    row("text-past-input-end", "300a0c08414243", 1,
        "prim:   UTF8String \"ABC...\" error: contents cut short: 3 of 8 octets\n");
    // The header is complete and the input ends right after it, so the count reads 0 of 1.
    row("integer-past-input-end", "30030201", 1,
        "prim:   INTEGER error: contents cut short: 0 of 1 octets\n");
    // The SEQUENCE has three octets of contents and the child asks for five after its header. The
    // input does have those octets, so the fault is the parent's end and not the end of the input.
    row("child-past-parent", "30030405414141414102010" "5", 1,
        "prim:   OCTET STRING error: runs past the end of the element around it");
    // The parent ends after the child's tag octet, before its length. The child is still told as
    // running past the parent.
    row("child-past-parent-short", "300104024141", 1,
        "prim:   OCTET STRING error: runs past the end of the element around it");
    row("constructed-child-past-parent", "3003300302010505" "00", 1,
        "cons:   SEQUENCE error: runs past the end of the element around it");
    // The parent's three octets are 30 80 00, so just half of the child's end-of-contents pair
    // lies inside it.
    row("indefinite-child-past-parent", "300330800000" "0500", 1,
        "error:   runs past the end of the element around it");
    // The length octet 80 is allowed for constructed elements alone: a primitive one has no child
    // elements among which an end could be found.
    row("primitive-indefinite", "0480414200000500", 1,
        "error: primitive element in the indefinite form (X.690 8.1.3.2)\n");
    row("primitive-indefinite-in-sequence", "3006048041420000" "0500", 1,
        "error: primitive element in the indefinite form (X.690 8.1.3.2)\n");
    // A whole input among the damaged ones, so that the modes are compared on plain output as
    // well.
    row("sound", "3006020105020106", 0, "prim:   INTEGER 6\n");
}

// Each mode runs three times on the same octets, from a binary file, a pipe and a hexadecimal text
// file, and the three outputs and statuses have to agree. No --input is given, so the form is
// recognised from the contents.
void TestLumadump::sameFromEverySource()
{
    QFETCH(QByteArray, input);
    QFETCH(int, status);
    QFETCH(QByteArray, listed);
    QTemporaryDir dir;
    const QString binary = dir.filePath(QStringLiteral("in.der"));
    const QString hex = dir.filePath(QStringLiteral("in.hex"));
    {
        QFile b(binary), h(hex);
        QVERIFY(b.open(QIODevice::WriteOnly) && h.open(QIODevice::WriteOnly));
        b.write(input);
        h.write(input.toHex(' ') + '\n');
    }
    // The empty list stands for the listing, the mode without an option.
    const QList<QStringList> modes{
        {}, {QStringLiteral("--json")}, {QStringLiteral("--json-lines")},
        {QStringLiteral("--check")}, {QStringLiteral("--reencode")},
        {QStringLiteral("--extract"), QStringLiteral("0")}, {QStringLiteral("--paths")}};
    for (const QStringList &mode : modes) {
        // The name of the input stands in --check lines: the same for all.
        const auto named = [](Run run, const QString &name) {
            run.out.replace(name.toUtf8() + ':', "INPUT:");
            return run;
        };
        const Run fromFile = named(lumadump(mode + QStringList{binary}), binary);
        const Run fromPipe = named(lumadump(mode, input), QStringLiteral("-"));
        const Run fromText = named(lumadump(mode + QStringList{hex}), hex);
        // The mode goes into the failure message, because the three runs are repeated for seven
        // modes within one row.
        const QByteArray what = mode.join(QLatin1Char(' ')).toUtf8();
        QVERIFY2(fromFile.out == fromPipe.out, what + "\n" + fromFile.out + "\n" + fromPipe.out);
        QVERIFY2(fromFile.out == fromText.out, what + "\n" + fromFile.out + "\n" + fromText.out);
        QCOMPARE(fromPipe.status, fromFile.status);
        QCOMPARE(fromText.status, fromFile.status);
        // The status of the table holds for the listing and JSON. Other modes may judge the same
        // input differently, so for them it is just compared between the sources.
        if (mode.isEmpty()) {
            QCOMPARE(fromFile.status, status);
            QVERIFY2(listed.isEmpty() || fromFile.out.contains(listed), fromFile.out.constData());
        } else if (mode.first() == QStringLiteral("--json")) {
            QCOMPARE(fromFile.status, status);
            // One object per element, no value beside an error.
            QSet<qint64> offsets;
            // Visits the elements in "children" and notes their offsets. A child starts after its
            // parent's header, so no two elements share an offset, and a repeated one means that
            // an element was written twice.
            std::function<void(const QJsonArray &)> walk = [&](const QJsonArray &elements) {
                for (const QJsonValue &value : elements) {
                    const QJsonObject element = value.toObject();
                    // An error and a value together are accepted for values shown in part, which
                    // "truncated" marks, as with the cut UTF8String above.
                    QVERIFY(!(element.contains(QStringLiteral("error"))
                              && element.contains(QStringLiteral("value"))
                              && !element.contains(QStringLiteral("truncated"))));
                    const qint64 offset = qint64(element.value(QStringLiteral("offset")).toDouble());
                    QVERIFY2(!offsets.contains(offset), fromFile.out.constData());
                    offsets.insert(offset);
                    walk(element.value(QStringLiteral("children")).toArray());
                }
            };
            walk(QJsonDocument::fromJson(fromFile.out).array());
        }
    }
}

// Real files cut and flipped: a file and a pipe of the same octets give the same listing.
void TestLumadump::cutAndFlippedCorpus()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("damaged.der"));
    // A fixed seed makes the damage the same in every run, so a failure can be repeated.
    quint32 seed = 12345;
    const auto random = [&seed]() {
        // The arithmetic is unsigned and wraps at 2^32. The low bits of such a generator repeat
        // after short periods, hence the shift: the lowest bit would simply alternate.
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    const QStringList names{QStringLiteral("ca-ISRG_Root_X1.der"),
                            QStringLiteral("cv-pkcs7-amazon-roots.der"),
                            QStringLiteral("fs-ber_test.der")};
    for (const QString &name : names) {
        const QByteArray original = readFile(corpus(name));
        // The remainders below divide by the size, which must not be zero, and readFile() gives an
        // empty array for a missing file.
        QVERIFY(!original.isEmpty());
        for (int round = 0; round < 6; ++round) {
            // The remainder lies between 0 and size - 1, so between one octet and the whole file
            // is kept and the damaged input is not empty.
            QByteArray damaged = original.left(int(random() % quint32(original.size())) + 1);
            // Even rounds cut the file alone. Odd ones flip a single bit as well, which can turn a
            // tag or a length into another one in the midst of sound data.
            if (round % 2) {
                const int at = int(random() % quint32(damaged.size()));
                damaged[at] = char(damaged.at(at) ^ char(1 << (random() % 8)));
            }
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(damaged);
            file.close();
            for (const QStringList &mode : {QStringList(), QStringList{QStringLiteral("--json")},
                                            QStringList{QStringLiteral("--reencode")}}) {
                const Run fromFile = lumadump(mode + QStringList{path});
                const Run fromPipe = lumadump(mode, damaged);
                // The message carries the file name, the mode and the damaged octets in
                // hexadecimal, enough to run the case by hand.
                QVERIFY2(fromFile.out == fromPipe.out && fromFile.status == fromPipe.status,
                         qPrintable(name + QLatin1Char(' ') + mode.join(QLatin1Char(' ')) + QLatin1Char(' ')
                                    + QString::fromLatin1(damaged.toHex())));
            }
        }
    }
}

// One object per line, in input order, with the path --extract takes and the depth.
void TestLumadump::jsonLines()
{
    // Six elements at offsets 0, 2, 4, 7, 9 and 11. The last, 02 01 07, stands inside an OCTET
    // STRING and gets a line like the others.
    const Run run = lumadump({QStringLiteral("--json-lines"), QStringLiteral("--input"),
                              QStringLiteral("hex")},
                             "3007 3003 020105 0500 0403 020107");
    QCOMPARE(run.status, 0);
    QList<QByteArray> lines = run.out.split('\n');
    // Output ending in a newline leaves an empty piece after the last line. Taking it off checks
    // that newline and leaves the records alone.
    QCOMPARE(lines.takeLast(), QByteArray());
    QStringList seen;
    for (const QByteArray &line : lines) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        // The nesting is carried by path and depth, so no record contains another.
        QVERIFY(!object.contains(QStringLiteral("children")));
        seen << object.value(QStringLiteral("path")).toString() + QLatin1Char('@')
                    + QString::number(object.value(QStringLiteral("depth")).toInt()) + QLatin1Char('@')
                    + QString::number(object.value(QStringLiteral("offset")).toInt());
    }
    // In "1.0@1@11" the second top-level element, an OCTET STRING, has the path 1, and the INTEGER
    // inside it is child 0, one level deeper.
    QCOMPARE(seen, QStringList({QStringLiteral("0@0@0"), QStringLiteral("0.0@1@2"),
                                QStringLiteral("0.0.0@2@4"), QStringLiteral("0.1@1@7"),
                                QStringLiteral("1@0@9"), QStringLiteral("1.0@1@11")}));
    // A constructed element cut short gets a second line at its end.
    const Run cut = lumadump({QStringLiteral("--json-lines"), QStringLiteral("--input"),
                              QStringLiteral("hex")}, "3005020105");
    // The shortfall is known after the element's own line has been written, which is why the error
    // comes on a line of its own.
    QCOMPARE(cut.status, 1);
    // "end" is where the input stopped: two header octets and three of the five contents octets
    // make 5.
    QVERIFY(cut.out.endsWith("{\"path\":\"0\",\"depth\":0,\"offset\":0,\"end\":5,"
                             "\"error\":\"contents cut short: 3 of 5 octets\"}\n"));
    // Several inputs: each line names its own.
    const Run two = lumadump({QStringLiteral("--json-lines"), corpus(QStringLiteral("ca-ISRG_Root_X1.der")),
                              corpus(QStringLiteral("ca-ISRG_Root_X1.der"))});
    // With a single input there is no such member: the runs above name no file.
    QVERIFY(two.out.startsWith("{\"file\":\""));
}

// Paths step into encapsulated elements as into children, and the listing shows them.
void TestLumadump::encapsulatedPaths()
{
    // Uses a small input with two OCTET STRINGs inside each other and then a certificate, to check
    // that the listing with --paths and --extract count the same way.
    const QStringList hexInput{QStringLiteral("--input"), QStringLiteral("hex")};
    const QByteArray input("3009 0407 3005 0403 020107");
    const Run listing = lumadump(QStringList{QStringLiteral("--paths")} + hexInput, input);
    // Five numbers for five levels: SEQUENCE, OCTET STRING, SEQUENCE, OCTET STRING, INTEGER. The
    // two SEQUENCE contents and the two OCTET STRING contents each add a 0.
    QVERIFY2(listing.out.contains(" p=0.0.0.0.0 prim:         INTEGER 7\n"), listing.out.constData());
    const Run inner = lumadump(QStringList{QStringLiteral("--extract"), QStringLiteral("0.0.0.0.0")}
                                   + hexInput, input);
    QCOMPARE(inner.status, 0);
    QCOMPARE(inner.out.toHex(), QByteArray("020107"));
    const Run middle = lumadump(QStringList{QStringLiteral("--extract"), QStringLiteral("0.0.0")}
                                    + hexInput, input);
    QCOMPARE(middle.out.toHex(), QByteArray("3005040302010" "7"));
    const Run off = lumadump(QStringList{QStringLiteral("--extract"), QStringLiteral("0.0.0"),
                                         QStringLiteral("--no-encapsulated")} + hexInput, input);
    // With encapsulated elements turned off the OCTET STRING has no children, so the path that
    // worked above leads nowhere.
    QCOMPARE(off.status, 1);
    QVERIFY(off.err.contains("no element 0.0.0"));
    // The same path in a real certificate: beneath the extension's OCTET STRING.
    const QString name = corpus(QStringLiteral("ca-ISRG_Root_X1.der"));
    const Run paths = lumadump({QStringLiteral("--paths"), name});
    // The space after the path keeps a deeper element, whose path goes on with a dot, from
    // matching.
    const int at = paths.out.indexOf(" p=0.0.7.0.0.2.0 ");
    QVERIFY2(at > 0, paths.out.constData());
    const Run extracted = lumadump({QStringLiteral("--extract"), QStringLiteral("0.0.7.0.0.2.0"), name});
    QCOMPARE(extracted.status, 0);
    QVERIFY(!extracted.out.isEmpty());
    // The text up to the match ends in the start of the wanted line. Its last line, trimmed,
    // begins with the offset column.
    const qint64 offset = paths.out.left(at).split('\n').last().trimmed().split(' ').first().toLongLong();
    // The size is taken from the extracted octets, so this shows that they begin at the listed
    // offset and agree with the file from there on.
    QCOMPARE(extracted.out, readFile(name).mid(int(offset), extracted.out.size()));
}

// --check looks into encapsulated elements (at their offsets in the input), and an input
// without any element is no DER.
void TestLumadump::checkEncapsulatedAndEmpty()
{
    // The input is an OCTET STRING around a SEQUENCE around the BOOLEAN 01 01 01.
    const QStringList check{QStringLiteral("--check"), QStringLiteral("--input"), QStringLiteral("hex")};
    const Run inner = lumadump(check, "0405 3003 010101");
    QCOMPARE(inner.status, 1);
    // DER writes TRUE as FF, so 01 is a finding. The offset 4 counts from the start of the input,
    // after the headers 04 05 and 30 03.
    QVERIFY2(inner.out.startsWith("-:4: X.690 11.1: "), inner.out.constData());
    const Run off = lumadump(QStringList{QStringLiteral("--no-encapsulated")} + check, "0405 3003 010101");
    // Without looking inside, the OCTET STRING is just five octets of contents, and nothing about
    // it breaks DER.
    QCOMPARE(off.status, 0);
    const Run empty = lumadump({QStringLiteral("--check")}, QByteArray());
    QCOMPARE(empty.status, 1);
    QVERIFY(empty.err.contains("no element in the input"));
}

// A damaged PEM block is told and the blocks after it are decoded, each element from its
// own block, in every mode; UTF-16 text and Base64url read as the same octets.
void TestLumadump::damagedPemBlockAndTextForms()
{
    const QString name = corpus(QStringLiteral("ca-ISRG_Root_X1.der"));
    const QByteArray der = readFile(name);
    const auto block = [](const QByteArray &body) {
        return "-----BEGIN CERTIFICATE-----\n" + body + "\n-----END CERTIFICATE-----\n";
    };
    const QByteArray good = block(der.toBase64());
    // 180 is divisible by 3, so the Base64 of the first part ends without padding. The line after
    // it has characters outside the alphabet, so the block yields 180 octets and then fails.
    const QByteArray damaged = block(der.left(180).toBase64() + "\n*broken*");
    const QByteArray text = damaged + "text between the blocks\n" + good;
    // The first argument is the empty option list, so the mixed text is read from standard input
    // in the listing mode.
    const Run listing = lumadump({}, text);
    QCOMPARE(listing.status, 1);
    QVERIFY2(listing.err.contains("lumadump: -: PEM block 1: invalid Base64 character"),
             listing.err.constData());
    const Run alone = lumadump({name});
    // The second block's elements, at offsets after the first block's 180 octets.
    QList<QByteArray> lines = listing.out.split('\n');
    QList<QByteArray> expected = alone.out.split('\n');
    QVERIFY(lines.size() > expected.size());
    // Offsets run on through the blocks: the first gave 180 octets, so the certificate of the
    // second starts at 180 and not at 0.
    QVERIFY2(lines.contains("     180 d=0   hl=4  l= 1387 cons: SEQUENCE"), listing.out.constData());
    // Top-level elements are counted across the blocks too. Number 0 is the damaged certificate
    // and number 1 the whole one, which comes out unchanged.
    QCOMPARE(lumadump({QStringLiteral("--extract"), QStringLiteral("1")}, text).out, der);
    const Run json = lumadump({QStringLiteral("--json")}, text);
    QCOMPARE(QJsonDocument::fromJson(json.out).array().size(), 2);
    const Run check = lumadump({QStringLiteral("--check")}, text);
    QCOMPARE(check.status, 1);
    QVERIFY2(!check.out.contains(":18"), check.out.constData()); // the second block is DER
    // What --reencode can still write of the damaged block comes first, so the comparison takes
    // the end of the output.
    QCOMPARE(lumadump({QStringLiteral("--reencode")}, text).out.right(der.size()), der);

    // The same certificate as UTF-16 text (with its byte order mark) and as Base64url.
    QByteArray utf16("\xff\xfe");
    // The text is ASCII, so a zero octet after each character makes it UTF-16 with the low octet
    // first, in line with the mark FF FE at its start.
    for (const char c : good) {
        utf16 += c;
        utf16 += '\0';
    }
    const Run fromUtf16 = lumadump({QStringLiteral("--verbose")}, utf16);
    QCOMPARE(fromUtf16.status, 0);
    QCOMPARE(fromUtf16.out, alone.out);
    QVERIFY2(fromUtf16.err.contains("read as PEM text (UTF-16LE)"), fromUtf16.err.constData());
    const QByteArray url = der.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // The test needs one of the two characters in which Base64url differs from plain Base64.
    // Without one the text would read the same in both alphabets and prove nothing.
    QVERIFY(url.contains('-') || url.contains('_'));
    const Run fromUrl = lumadump({QStringLiteral("--verbose")}, url);
    QCOMPARE(fromUrl.out, alone.out);
    QVERIFY(fromUrl.err.contains("read as Base64 text"));
}

// --schema with --json-lines: each record's JER on a line; what does not fit is kept in
// "$mismatch" members, told on standard error with its offset and path, and exit status 1.
void TestLumadump::schemaJer_data()
{
    QTest::addColumn<QByteArray>("module");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("jer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("message");
    // Automatic tags number the components from 0, so a, b and c are encoded as 80, 81 and 82. The
    // last line of the module declares the type that component c uses.
    const QByteArray record("M DEFINITIONS AUTOMATIC TAGS ::= BEGIN\n"
                            "R ::= SEQUENCE { a INTEGER, b BOOLEAN OPTIONAL, c Colour }\n"
                            "Colour ::= ENUMERATED { red, green }\n"
                            "END\n");
    // 80 01 05 is a = 5, 81 01 ff is b = true and 82 01 01 is item 1 of the enumeration, "green".
    QTest::newRow("fits") << record << QByteArray("3009 800105 8101ff 820101")
                          << QByteArray("{\"a\":5,\"b\":true,\"c\":\"green\"}\n") << 0
                          << QByteArray();
    QTest::newRow("optional-absent-two-records")
        << record << QByteArray("3006 800107 820100 3006 800108 820101")
        << QByteArray("{\"a\":7,\"c\":\"red\"}\n{\"a\":8,\"c\":\"green\"}\n") << 0 << QByteArray();
    // An empty jer column means that the output is not compared with a fixed text. The offset in
    // the message is that of the SEQUENCE, since the absent component has none.
    QTest::newRow("missing-component") << record << QByteArray("3003 800105") << QByteArray()
                                       << 1 << QByteArray(": 0: R.c: expected mandatory component c");
    // The record starts at 0, a at 2 and c at 5, and c holds 7, which the enumeration does not
    // have. The offset told is that of the component.
    QTest::newRow("unknown-enumerated") << record << QByteArray("3006 800105 820107")
                                        << QByteArray() << 1 << QByteArray(": 5: R.c: expected an item of Colour");
}

// Writes the module to a file, decodes the input as type R and checks status, records and messages
// together.
void TestLumadump::schemaJer()
{
    QFETCH(QByteArray, module);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, jer);
    QFETCH(int, status);
    QFETCH(QByteArray, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("m.asn1"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(module);
    }
    const Run run = lumadump({QStringLiteral("--schema"), path, QStringLiteral("--type"),
                              QStringLiteral("R"), QStringLiteral("--json-lines"),
                              QStringLiteral("--input"), QStringLiteral("hex")},
                             input);
    QCOMPARE(run.status, status);
    if (!jer.isEmpty())
        QCOMPARE(run.out, jer);
    // Also for rows without an expected text: a record that does not fit the type still has to be
    // one JSON object on one line.
    for (const QByteArray &line : run.out.split('\n')) {
        if (!line.isEmpty())
            QVERIFY2(QJsonDocument::fromJson(line).isObject(), line.constData());
    }
    // Where no message is expected, standard error has to be empty, so a warning on a record that
    // fits fails the test.
    if (!message.isEmpty())
        QVERIFY2(run.err.contains(message), run.err.constData());
    else
        QCOMPARE(run.err, QByteArray());
}

// The modules lumadump ships, by name: a certificate with every field named, usage errors.
void TestLumadump::schemaShippedModules()
{
    const QString cert = corpus(QStringLiteral("ca-ISRG_Root_X1.der"));
    // A module name in place of a path. The options are kept apart from --type so that the runs
    // below can leave it out or give a wrong one.
    const QStringList pkix{QStringLiteral("--schema"), QStringLiteral("PKIX1Explicit88")};
    const Run json = lumadump(pkix + QStringList{QStringLiteral("--type"),
                                                 QStringLiteral("Certificate"),
                                                 QStringLiteral("--json"), cert});
    QCOMPARE(json.status, 0);
    const QJsonArray values = QJsonDocument::fromJson(json.out).array();
    QCOMPARE(values.size(), 1);
    const QJsonObject tbs = values.at(0).toObject().value(QStringLiteral("tbsCertificate")).toObject();
    // Versions count from 0 in the encoding, so 2 means version 3.
    QCOMPARE(tbs.value(QStringLiteral("version")).toInt(), 2);
    QVERIFY(tbs.contains(QStringLiteral("subjectPublicKeyInfo")));
    QVERIFY(tbs.value(QStringLiteral("validity")).toObject().contains(QStringLiteral("notBefore")));

    // Without --type: the candidates are named.
    const Run candidates = lumadump(pkix + QStringList{QStringLiteral("--json"), cert});
    // Status 2 marks a wrong call, in contrast to 1 for an input with faults: the certificate
    // itself is sound here.
    QCOMPARE(candidates.status, 2);
    QVERIFY(candidates.err.contains("PKIX1Explicit88.Certificate"));
    const Run noType = lumadump(pkix + QStringList{QStringLiteral("--type"), QStringLiteral("Nothing"),
                                                   QStringLiteral("--json"), cert});
    QCOMPARE(noType.status, 2);
    // --type names nothing without a module to look in.
    QCOMPARE(lumadump({QStringLiteral("--type"), QStringLiteral("Certificate"), cert}).status, 2);
    QCOMPARE(lumadump(pkix + QStringList{cert}).status, 2); // the listing too needs the type
    // Errors in a module: every one, as file:line:column.
    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("broken.asn1"));
    {
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("M DEFINITIONS ::= BEGIN\nR ::= SEQUENCE { a INTEGER\nEND\n");
    }
    const Run errors = lumadump({QStringLiteral("--schema"), broken, QStringLiteral("--json"), cert});
    QCOMPARE(errors.status, 2);
    QVERIFY2(errors.err.contains(broken.toUtf8() + ":3:1: "), errors.err.constData());
}

// One fault, one error, in every mode: the end of the input inside nested indefinite-length
// elements, an element flagged at its header and cut short as well; --check looks only into
// the encapsulated elements the listing shows, and --extract counts elements as it does.
void TestLumadump::oneErrorPerFault_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("errors");
    // Three levels are open when the input ends. A program reporting each of them would count 3.
    QTest::newRow("end-inside-three-indefinite") << QByteArray("308030803080") << 1;
    // The innermost element has a tag and no length. That fault ends both levels around it, and
    // neither is told as unfinished.
    QTest::newRow("length-cut-inside-indefinite") << QByteArray("3080308002") << 1;
    // The child asks for two octets in a parent that ended after its tag, and the input has just
    // one of them. Both facts concern the same element.
    QTest::newRow("past-parent-and-cut") << QByteArray("3001040241") << 1;
    QTest::newRow("length-wrapped-and-cut") << QByteArray("3009048501000000026162") << 1;
    // The OCTET STRING runs past its parent, and its octets would read as a SEQUENCE of indefinite
    // length. Looking into it would add a second finding.
    QTest::newRow("failed-octet-string-not-looked-into") << QByteArray("3003040730800201010000")
                                                         << 1;
}

// Counts errors by the summary on standard error for the listing and --reencode, and by finding
// lines for --check.
void TestLumadump::oneErrorPerFault()
{
    QFETCH(QByteArray, input);
    QFETCH(int, errors);
    const QStringList hexInput{QStringLiteral("--input"), QStringLiteral("hex")};
    const QByteArray counted = QByteArray::number(errors) + " decoding error(s)";
    const Run listing = lumadump(hexInput, input);
    QVERIFY2(listing.err.contains(counted), listing.err.constData());
    const Run reencode = lumadump(QStringList{QStringLiteral("--reencode")} + hexInput, input);
    QVERIFY2(reencode.err.contains(counted), reencode.err.constData());
    const Run check = lumadump(QStringList{QStringLiteral("--check")} + hexInput, input);
    QCOMPARE(int(check.out.count(": error: ")), errors);
    // Clause 10.1 is the DER rule on lengths. The row starting with 300304 must not bring it up,
    // because its indefinite length lies inside the element that failed. Other rows do have
    // indefinite lengths and are let through.
    QVERIFY2(!check.out.contains("X.690 10.1") || !input.startsWith("300304"), check.out.constData());
}

// Output that cannot be written is no success, whatever the mode, and the reason is told.
void TestLumadump::fullDevice_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("help") << QStringList{QStringLiteral("--help")};
    QTest::newRow("version") << QStringList{QStringLiteral("--version")};
    QTest::newRow("listing") << QStringList{corpus(QStringLiteral("ca-ISRG_Root_X1.der"))};
}

// Sends the output to a device that refuses each write as if the disk were full. The failure has
// to reach the exit status even when the output is short enough to sit in a buffer until the end.
void TestLumadump::fullDevice()
{
    QFETCH(QStringList, arguments);
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");
    // The shell opens the device before it turns into the program, so the program finds it as its
    // ordinary standard output.
    const Run run = lumadumpInShell(QStringLiteral("exec \"$0\" \"$@\" > /dev/full"), arguments);
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains("lumadump: cannot write the output: "), run.err.constData());
    // The fixed part of the message is followed by something, the reason given by the system.
    QVERIFY(run.err.trimmed().size() > QByteArray("lumadump: cannot write the output: ").size());
}

void TestLumadump::exitStatus_data()
{
    const QString ok = corpus(QStringLiteral("ca-ISRG_Root_X1.der"));
    // The rows follow one scheme: 0 when nothing is wrong, 1 when the input was read but is
    // faulty, breaks DER or lacks the element asked for, and 2 when the call is wrong or a file
    // cannot be read.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("message"); // a part of standard error, empty for none

    QTest::newRow("ok") << QStringList{ok} << QByteArray() << 0 << QByteArray();
    QTest::newRow("several-ok") << QStringList{ok, ok} << QByteArray() << 0 << QByteArray();
    QTest::newRow("truncated") << QStringList{} << readFile(ok).left(300) << 1
                               << QByteArray("lumadump: -: ");
    QTest::newRow("truncated-json") << QStringList{QStringLiteral("--json")}
                                    << readFile(ok).left(300) << 1 << QByteArray("lumadump: -: ");
    // The form is forced, so the asterisk is an error in the text and not a hint that it might be
    // something else.
    QTest::newRow("bad-base64") << QStringList{QStringLiteral("--input"), QStringLiteral("base64")}
                                << QByteArray("MAMCAQ*") << 1 << QByteArray("lumadump: -: ");
    QTest::newRow("check-finding") << QStringList{QStringLiteral("--check"),
                                                  corpus(QStringLiteral("fs-ber_test.der"))}
                                   << QByteArray() << 1 << QByteArray();
    QTest::newRow("check-clean") << QStringList{QStringLiteral("--check"), ok} << QByteArray() << 0
                                 << QByteArray();
    // The path is well formed and the certificate sound. It just has fewer than ten children,
    // which gives 1 and not 2.
    QTest::newRow("extract-missing") << QStringList{QStringLiteral("--extract"),
                                                    QStringLiteral("0.9"), ok}
                                     << QByteArray() << 1 << QByteArray("no element 0.9");
    // Cut at an element boundary: no error of the decoder, but the input is not whole.
    const QByteArray cutShort("3010020101");
    QTest::newRow("cut-short") << QStringList{QStringLiteral("--input"), QStringLiteral("hex")}
                               << cutShort << 1 << QByteArray("1 decoding error(s)");
    QTest::newRow("cut-short-check")
        << QStringList{QStringLiteral("--check"), QStringLiteral("--input"), QStringLiteral("hex")}
        << cutShort << 1 << QByteArray();
    QTest::newRow("cut-short-reencode")
        << QStringList{QStringLiteral("--reencode"), QStringLiteral("--input"), QStringLiteral("hex")}
        << cutShort << 1 << QByteArray("contents cut short: 3 of 16 octets at offset 0");
    QTest::newRow("extract-cut-short")
        << QStringList{QStringLiteral("--extract"), QStringLiteral("0"), QStringLiteral("--input"),
                       QStringLiteral("hex")}
        << cutShort << 1 << QByteArray("element 0 failed to decode at offset 0");
    // The SEQUENCE asked for is complete with eight octets, but its second child asks for 16 and
    // runs past it. An element with a failure inside is not written as a success, and the message
    // gives the child's offset.
    QTest::newRow("extract-failed-inside")
        << QStringList{QStringLiteral("--extract"), QStringLiteral("0"), QStringLiteral("--input"),
                       QStringLiteral("hex")}
        << QByteArray("30080201010410414141") << 1
        << QByteArray("element 0 failed to decode at offset 5: runs past the end of the element "
                      "around it");
    // From a pipe the reader learns only at the end that the contents are cut.
    QTest::newRow("extract-cut-from-pipe")
        << QStringList{QStringLiteral("--extract"), QStringLiteral("0.0")}
        << QByteArray("\x30\x07\x04\x05\x01\x02", 6) << 1
        << QByteArray("element 0.0 failed to decode at offset 2: contents cut short: 2 of 5 "
                      "octets");
    // A primitive element cut short is one element (its StartElement and Error), as listed.
    QTest::newRow("extract-after-cut-primitive")
        << QStringList{QStringLiteral("--extract"), QStringLiteral("0.1"), QStringLiteral("--input"),
                       QStringLiteral("hex")}
        << QByteArray("308004054141") << 1 << QByteArray("no element 0.1 in the input");
    // The length of the OCTET STRING is 2^32 + 2. It can be decoded with the low 32 bits, but
    // --extract refuses an element whose size was not taken as written.
    QTest::newRow("extract-length-beyond-32-bits")
        << QStringList{QStringLiteral("--extract"), QStringLiteral("0.0"), QStringLiteral("--input"),
                       QStringLiteral("hex")}
        << QByteArray("3009048501000000026162020107") << 1
        << QByteArray("element 0.0 failed to decode at offset 2: length beyond 32 bits");
    QTest::newRow("missing-file") << QStringList{QStringLiteral("/nonexistent/x.der")}
                                  << QByteArray() << 2
                                  << QByteArray("lumadump: /nonexistent/x.der: ");
    // The readable file does not make up for the missing one: the status is the same as for the
    // missing file alone.
    QTest::newRow("missing-among-good") << QStringList{ok, QStringLiteral("/nonexistent/x.der")}
                                        << QByteArray() << 2 << QByteArray("/nonexistent/x.der");
    QTest::newRow("directory") << QStringList{QStringLiteral(LUMARIN_TEST_DATA)} << QByteArray()
                               << 2 << QByteArray(LUMARIN_TEST_DATA ": ");
    QTest::newRow("bad-option") << QStringList{QStringLiteral("--frobnicate")} << QByteArray() << 2
                                << QByteArray("frobnicate");
    QTest::newRow("bad-input-format") << QStringList{QStringLiteral("--input"), QStringLiteral("xml")}
                                      << QByteArray() << 2 << QByteArray("xml");
    QTest::newRow("bad-path") << QStringList{QStringLiteral("--extract"), QStringLiteral("1.x")}
                              << QByteArray() << 2 << QByteArray("1.x");
    // The two options ask for different outputs of the same input, so they are refused together
    // before reading.
    QTest::newRow("two-modes") << QStringList{QStringLiteral("--json"), QStringLiteral("--check")}
                               << QByteArray() << 2 << QByteArray("exclude");
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << QByteArray() << 0 << QByteArray();
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << QByteArray() << 0
                             << QByteArray();
    QTest::newRow("pem-without-block")
        << QStringList{QStringLiteral("--input"), QStringLiteral("pem")} << QByteArray("hello\n")
        << 1 << QByteArray("lumadump: -: no PEM block found");
    // Builds the same call around different labels, so what decides between 0 and 2 is the label
    // alone.
    const auto extractPem = [&ok](const QString &label) {
        return QStringList{QStringLiteral("--extract"), QStringLiteral("0"),
                           QStringLiteral("--pem"), label, ok};
    };
    // A dot, digits, a single space and a hyphen inside are accepted. The rows after it vary one
    // thing each: empty, a line break, two spaces, a leading hyphen, a trailing space and a letter
    // outside ASCII.
    QTest::newRow("pem-label") << extractPem(QStringLiteral("X9.42 DH-PARAMETERS"))
                               << QByteArray() << 0 << QByteArray();
    QTest::newRow("pem-label-empty") << extractPem(QString()) << QByteArray() << 2
                                     << QByteArray("--pem");
    QTest::newRow("pem-label-newline") << extractPem(QStringLiteral("A\nB"))
                                       << QByteArray() << 2 << QByteArray("--pem");
    QTest::newRow("pem-label-two-spaces") << extractPem(QStringLiteral("A  B"))
                                          << QByteArray() << 2 << QByteArray("--pem");
    QTest::newRow("pem-label-hyphen-first") << extractPem(QStringLiteral("-A"))
                                            << QByteArray() << 2 << QByteArray("--pem");
    QTest::newRow("pem-label-space-last") << extractPem(QStringLiteral("A "))
                                          << QByteArray() << 2 << QByteArray("--pem");
    QTest::newRow("pem-label-not-ascii") << extractPem(QStringLiteral("\u00C9"))
                                         << QByteArray() << 2 << QByteArray("--pem");
    QTest::newRow("pem-without-extract") << QStringList{QStringLiteral("--pem"),
                                                        QStringLiteral("X"), ok}
                                         << QByteArray() << 2 << QByteArray("--pem");
    // Signs, spaces and empty parts are refused although a lenient number parser would take some
    // of them. The last is 2^63, one more than a signed 64-bit integer holds.
    for (const char *path : {" 0", "-0", "0 ", "0. 1", "0..1", "9223372036854775808"}) {
        QTest::newRow(qPrintable(QStringLiteral("bad-path '%1'").arg(QLatin1String(path))))
            << QStringList{QStringLiteral("--extract"), QLatin1String(path), ok} << QByteArray()
            << 2 << QByteArray("bad --extract path");
    }
    // The largest number a path may contain: it is accepted as a path, and the answer is that
    // there is no such element.
    QTest::newRow("path-int64-max") << QStringList{QStringLiteral("--extract"),
                                                   QStringLiteral("9223372036854775807"), ok}
                                    << QByteArray() << 1 << QByteArray("no element");
    // Reading fails at offset 0 (no page mapped there); a size of 0 is no end.
    QTest::newRow("read-error") << QStringList{QStringLiteral("--input"), QStringLiteral("der"),
                                               QStringLiteral("/proc/self/mem")}
                                << QByteArray() << 2
                                << QByteArray("lumadump: /proc/self/mem: read failed: ");
}

void TestLumadump::exitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, status);
    QFETCH(QByteArray, message);
    const Run run = lumadump(arguments, input);
    QCOMPARE(run.status, status);
    // Rows with status 0 and no message demand silence on standard error. Rows with another status
    // and no message leave it unchecked.
    if (message.isEmpty() && status == 0)
        QCOMPARE(run.err, QByteArray());
    else if (!message.isEmpty())
        QVERIFY2(run.err.contains(message), run.err.constData());
}

void TestLumadump::millionLevels_data()
{
    const int depth = 1000000;
    // Each 30 becomes 30 80 and two zero octets per level follow at the end, which makes four
    // million octets in all.
    const QByteArray indefinite = QByteArray(depth, '\x30').replace("\x30", "\x30\x80")
                                  + QByteArray(2 * depth, '\0');
    // The same nesting with definite lengths, built from the inside out.
    QByteArray definite;
    {
        // The innermost header is made first because the length of a level depends on what it
        // holds. Appending backwards headers and reversing once at the end avoids moving the whole
        // array for each of the million levels.
        QByteArray reversed; // headers, innermost first, each written backwards
        quint64 length = 0;
        for (int i = 0; i < depth; ++i) {
            QByteArray header(1, '\x30');
            // Lengths below 128 take one octet. The first headers are 30 00, 30 02, 30 04 and so
            // on; when 128 octets are inside, the header becomes 30 81 80.
            if (length < 0x80) {
                header += char(length);
            } else {
                QByteArray octets;
                // Takes the length eight bits at a time and puts each octet in front, which leaves
                // the highest first and no leading zeros. The count of octets then goes into the
                // low bits of the first length octet.
                for (quint64 rest = length; rest; rest >>= 8)
                    octets.prepend(char(rest & 0xFF));
                header += char(0x80 | octets.size()) + octets;
            }
            // The header just made is part of the contents of the next level out.
            length += quint64(header.size());
            // Turned around here so that the reversal of the whole array restores the order within
            // the header as well.
            std::reverse(header.begin(), header.end());
            reversed += header;
        }
        definite = reversed;
        std::reverse(definite.begin(), definite.end());
    }
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("definite");
    // The second column is what --reencode has to give: both rows lead to the same definite
    // encoding, and the second is unchanged by it.
    QTest::newRow("indefinite") << indefinite << definite;
    QTest::newRow("definite") << definite << definite;
}

// Runs the modes over input nested so deeply that handling one level per call of a function would
// exhaust an ordinary stack.
void TestLumadump::millionLevels()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, definite);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("deep.ber"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(input);
    file.close();

    const Run listing = lumadump({path});
    QCOMPARE(listing.status, 0);
    QCOMPARE(listing.out.count('\n'), 1000000);
    // The search starts at the last character but one, which passes over the final newline and
    // finds the one before the last line.
    const QByteArray last = listing.out.mid(listing.out.lastIndexOf('\n', -2) + 1);
    // Depth counts from 0, so the innermost of a million levels is 999999. Its header has two
    // octets in both encodings.
    QVERIFY2(last.contains(" d=999999 hl=2 ") && last.endsWith(QByteArray(64, ' ') + "SEQUENCE\n"),
             last.constData());
    const Run json = lumadump({QStringLiteral("--json"), path});
    QCOMPARE(json.status, 0);
    // One "]}" for each level and one bracket for the array around the top-level elements. The
    // innermost SEQUENCE, which is empty, has a "children" array too.
    QVERIFY(json.out.endsWith(QByteArray("]}").repeated(1000000) + "]\n"));
    const Run check = lumadump({QStringLiteral("--check"), path});
    // Indefinite lengths are findings under DER and definite ones are not, so both results are
    // accepted. What matters here is a regular end with nothing on standard error.
    QVERIFY(check.status == 0 || check.status == 1);
    QVERIFY(check.err.isEmpty());
    const Run reencode = lumadump({QStringLiteral("--reencode"), path});
    QCOMPARE(reencode.status, 0);
    QVERIFY(reencode.out == definite);
    const Run extract = lumadump({QStringLiteral("--extract"), QStringLiteral("0.0.0"), path});
    QCOMPARE(extract.status, 0);
    // Path 0.0.0 is the third level, so two levels are left off. With indefinite lengths each
    // costs a header of 2 octets and 2 at the end, 8 in all. With definite ones each header is 30
    // 83 and three octets, 10 in all.
    QCOMPARE(extract.out.size(), input.size() - (input.startsWith("\x30\x80") ? 8 : 10));
}

void TestLumadump::closedPipe()
{
    // Far more output than a pipe holds; the reader goes away after the first block.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("many.der"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray certificate = readFile(corpus(QStringLiteral("ca-ISRG_Root_X1.der")));
    // A certificate has 1391 octets, so the input is nearly 3 MB and its listing is larger still.
    for (int i = 0; i < 2000; ++i)
        file.write(certificate);
    file.close();
    for (const QString &mode : {QStringLiteral("--full"), QStringLiteral("--json")}) {
        QProcess process;
        process.start(QStringLiteral(LUMADUMP_BINARY), {mode, path});
        // Waits for the first output, so the channel is closed while the program is in the middle
        // of writing and not before it has begun.
        QVERIFY(process.waitForReadyRead());
        process.closeReadChannel(QProcess::StandardOutput);
        QVERIFY(process.waitForFinished());
        // A process ended by the signal for a broken pipe would count as a crash here. The program
        // has to notice the closed pipe, stop by itself and return 0 without a message.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.readAllStandardError(), QByteArray());
    }
}

// Standard input that is a file read into already: offsets count from where it stood, and
// the octets written or compared are read back from there.
void TestLumadump::standardInputAtOffset_data()
{
    QTest::addColumn<QByteArray>("input"); // after three octets of something else
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("extract") << QByteArray::fromHex("30060201010401ff")
                             << QStringList{QStringLiteral("--extract"), QStringLiteral("0")} << 0
                             << QByteArray::fromHex("30060201010401ff");
    // The second child starts at offset 5 of the elements, which is octet 8 of the file. Reading
    // back from the file's start would give other octets.
    QTest::newRow("extract-inner") << QByteArray::fromHex("30060201010401ff")
                                   << QStringList{QStringLiteral("--extract"), QStringLiteral("0.1")}
                                   << 0 << QByteArray::fromHex("0401ff");
    // The elements of a SET OF compared as read back: in order, and out of order.
    QTest::newRow("check-set-sorted") << QByteArray::fromHex("3106020101020102")
                                      << QStringList{QStringLiteral("--check")} << 0 << QByteArray();
    // INTEGER 2 comes before INTEGER 1. The second, at offset 5, is the one out of order, and that
    // offset does not count the three octets skipped before.
    QTest::newRow("check-set-unsorted") << QByteArray::fromHex("3106020102020101")
                                        << QStringList{QStringLiteral("--check")} << 1
                                        << QByteArray("-:5: ");
}

void TestLumadump::standardInputAtOffset()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write("XYZ" + input);
    file.close();
    // The shell makes the file its standard input and drops the name from the arguments. Then dd
    // takes exactly three octets, one at a time, and the program started by exec inherits the file
    // at that position.
    const Run run = lumadumpInShell(
        QStringLiteral("exec <\"$1\" && shift && dd bs=1 count=3 of=/dev/null status=none "
                       "&& exec \"$0\" \"$@\""),
        QStringList{file.fileName()} << arguments << QStringLiteral("-"));
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    // With status 0 the output is compared whole, in hexadecimal. For a finding just its beginning
    // is given, since the wording after the offset is not the subject here.
    if (status == 0)
        QCOMPARE(run.out.toHex(), out.toHex());
    else
        QVERIFY2(run.out.startsWith(out), run.out.constData());
}

// Files of /proc and /sys tell a size of 0 and have contents all the same. The environment
// of lumadump is the OCTET STRING 04 04 "=BC\0".
void TestLumadump::fileWithoutSize()
{
    // Uses QProcess directly because the program's environment is the input here.
    QProcess process;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("\x04\x04"), QStringLiteral("BC"));
    // Replaces the whole environment, so /proc/self/environ holds this one variable: name 04 04,
    // an equals sign, "BC" and a zero octet. That is a tag, a length of 4 and four octets.
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(LUMADUMP_BINARY),
                  {QStringLiteral("--no-encapsulated"), QStringLiteral("/proc/self/environ")});
    QVERIFY(process.waitForFinished());
    // The same six octets through a pipe serve as the reference for output, messages and status.
    const Run fromPipe = lumadump({QStringLiteral("--no-encapsulated")},
                                  QByteArray::fromHex("04043d424300"));
    QVERIFY(fromPipe.out.endsWith("OCTET STRING 3D424300\n"));
    QCOMPARE(process.readAllStandardOutput(), fromPipe.out);
    QCOMPARE(process.readAllStandardError(), fromPipe.err);
    QCOMPARE(process.exitCode(), fromPipe.status);
}

// The copy of standard input that --check and --extract read back cannot be written (here
// beyond a file size limit, as in a full TMPDIR): an unreadable input, not a short one.
void TestLumadump::temporaryCopyFails_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("extract") << QStringList{QStringLiteral("--extract"), QStringLiteral("0")};
    QTest::newRow("check") << QStringList{QStringLiteral("--check")};
}

void TestLumadump::temporaryCopyFails()
{
    QFETCH(QStringList, arguments);
    // 02 00 00 is a length of 131072, and as many zeros follow, so the input is sound. The failure
    // can come from the copy alone.
    const QByteArray input = QByteArray::fromHex("0483020000") + QByteArray(0x20000, '\0');
    // The limit is one block, far less than the input. It applies to files and not to pipes, so
    // results and messages still get through. Going over it raises a signal that by default ends a
    // process, so status 2 also means that the program got past that.
    const Run run = lumadumpInShell(QStringLiteral("ulimit -f 1 && exec \"$0\" \"$@\""),
                                    arguments, input);
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.startsWith("lumadump: -: cannot write the temporary copy of the input: "),
             run.err.constData());
}

// A name that is not UTF-8 opens by its bytes.
void TestLumadump::fileNameNotUtf8()
{
    // The octet FF occurs nowhere in UTF-8, so the name is put together in the shell with printf
    // instead of being passed as a QString. The file holds 05 00, a NULL.
    QTemporaryDir dir;
    // The status is saved before rm runs, which would otherwise replace it with its own.
    const Run run = lumadumpInShell(
        QStringLiteral("f=\"$1/x$(printf '\\377').der\" && printf '\\005\\000' >\"$f\" "
                       "&& \"$0\" \"$f\"; s=$?; rm -f \"$f\"; exit $s"),
        {dir.path()});
    QCOMPARE(run.status, 0);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    QVERIFY2(run.out.endsWith("NULL\n"), run.out.constData());
}

// The progress line (a terminal, an input over 64 MiB) is cleared before anything else is
// written to the terminal, and every mode shows it. The input is a sparse file ending in a
// cut element; the listing and --reencode are held up by a reader that starts late, --check
// takes its time over many small elements.
void TestLumadump::progressLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("sparse");
    QTest::addColumn<QByteArray>("after"); // written right after the line is cleared
    QTest::newRow("listing") << QStringList{QStringLiteral("--full")} << true
                             << QByteArray("lumadump: big.der: 1 decoding error(s)");
    QTest::newRow("reencode") << QStringList{QStringLiteral("--reencode")} << true
                              << QByteArray("lumadump: big.der: 1 decoding error(s)");
    // 71303174 is the six header octets plus 0x4400000 octets of contents, where the cut INTEGER
    // 02 03 01 begins.
    QTest::newRow("check") << QStringList{QStringLiteral("--check")} << false
                           << QByteArray("big.der:71303174: error: ");
}

void TestLumadump::progressLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, sparse);
    QFETCH(QByteArray, after);
    // script(1) provides a pseudo-terminal. Without one the program's standard error is a pipe and
    // there is no terminal to show progress on.
    if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty())
        QSKIP("needs script(1) for a terminal");
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("big.der")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const qint64 size = qint64(0x4400000); // 68 MiB of contents
    if (sparse) {
        file.write(QByteArray::fromHex("048404400000"));
        // Enlarging the file leaves a hole that reads as zeros and takes hardly any disk space.
        // Resizing does not move the write position, so the seek is needed to put the last element
        // after the hole.
        QVERIFY(file.resize(6 + size));
        QVERIFY(file.seek(6 + size));
    } else {
        file.write(QByteArray::fromHex("308404400000"));
        const QByteArray nulls = QByteArray::fromHex("0500").repeated(512 * 1024);
        // One block is 524288 NULL elements of two octets, 1 MiB, so 68 rounds fill the declared
        // length exactly.
        for (qint64 done = 0; done < size; done += nulls.size())
            file.write(nulls);
    }
    // An INTEGER that declares three octets and has one. It stands after the large element and
    // gives each mode something to say once the progress line has been shown.
    file.write(QByteArray::fromHex("020301"));
    file.close();
    QProcess process;
    process.setWorkingDirectory(dir.path());
    // The reader sleeps before it takes anything, so the pipe fills up and the program waits in a
    // write long enough for progress to appear.
    const QString command = QStringLiteral("'%1' %2 big.der | (sleep 0.5; cat >/dev/null)")
                                .arg(QStringLiteral(LUMADUMP_BINARY), arguments.join(QLatin1Char(' ')));
    // For --check the command is cut before the bar: its findings go to standard output, which
    // then is the terminal itself, where the order against the progress line can be seen.
    process.start(QStringLiteral("script"),
                  {QStringLiteral("-qec"), sparse ? command : command.left(command.indexOf(QLatin1Char('|'))),
                   QStringLiteral("/dev/null")});
    QVERIFY(process.waitForFinished(120000));
    const QByteArray terminal = process.readAllStandardOutput();
    // A carriage return, the name, percentage and speed, and the terminal sequence that erases the
    // rest of the line, so a shorter text leaves nothing of a longer one behind.
    static const QRegularExpression line(
        QStringLiteral("\\rlumadump: big\\.der: +\\d+% \\d+ MB/s\\x1b\\[K"));
    QString rest = QString::fromLatin1(terminal);
    QVERIFY2(rest.contains(line), terminal.constData());
    // With the progress lines taken out, the output has to start with an empty line of the same
    // kind, the clearing, and the message right after it.
    rest.remove(line);
    QVERIFY2(rest.startsWith(QStringLiteral("\r\x1b[K") + QLatin1String(after)),
             terminal.constData());
}

// Right-aligned numbers: short ones take a path of their own that must pad as the general one
// does, and anything wider than its column widens it.
void TestLumadump::paddedDecimals_data()
{
    // Around the change from one to two digits and to three, with columns wider than the number,
    // equal to it and narrower.
    QTest::addColumn<quint64>("value");
    QTest::addColumn<int>("width");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("0 in 5") << quint64(0) << 5 << QByteArray("    0");
    QTest::newRow("9 in 2") << quint64(9) << 2 << QByteArray(" 9");
    QTest::newRow("10 in 5") << quint64(10) << 5 << QByteArray("   10");
    QTest::newRow("99 in 2") << quint64(99) << 2 << QByteArray("99");
    QTest::newRow("99 in 8") << quint64(99) << 8 << QByteArray("      99");
    // Three digits in a column of two: nothing is cut off, the text is just longer than the width.
    QTest::newRow("100 in 2") << quint64(100) << 2 << QByteArray("100");
    QTest::newRow("7 in 1") << quint64(7) << 1 << QByteArray("7");
    QTest::newRow("42 in 1") << quint64(42) << 1 << QByteArray("42");
    QTest::newRow("123456 in 5") << quint64(123456) << 5 << QByteArray("123456");
    QTest::newRow("99999999 in 8") << quint64(99999999) << 8 << QByteArray("99999999");
    // Twenty digits, the longest a 64-bit number can have.
    QTest::newRow("2^64-1 in 8") << Q_UINT64_C(18446744073709551615) << 8
                                << QByteArray("18446744073709551615");
    QTest::newRow("5 in 10") << quint64(5) << 10 << QByteArray("         5");
}

// Calls the writer directly, without running the program. It returns the end of the text, from
// which the length follows, and adds no zero octet.
void TestLumadump::paddedDecimals()
{
    QFETCH(quint64, value);
    QFETCH(int, width);
    QFETCH(QByteArray, text);
    // Exactly the room it may store into, on the heap: a sanitizer build sees any octet past.
    std::vector<char> out(size_t(qMax(8, qMax(width, int(text.size())))));
    char *const end = Output::writeDecimalPadded(out.data(), value, width);
    QCOMPARE(QByteArray(out.data(), end - out.data()), text);
}

// Offsets are written by stepping the last two digits of the previous one; each must read as
// if written anew, across a hundred, a new digit, a step back and numbers too short or too
// long to step, padded as the listing's column and unpadded as in JSON.
void TestLumadump::growingNumbers_data()
{
    // Width 0 means no padding and selects the plain writer as the reference in growingNumbers().
    QTest::addColumn<int>("width");
    QTest::newRow("listing column") << 8;
    QTest::newRow("JSON") << 0;
}

void TestLumadump::growingNumbers()
{
    QFETCH(int, width);
    // The order matters, since each number is written from the one before: 9 to 10 adds a digit,
    // 99 to 100 carries, 100000100 comes twice, 57 to 56 goes back, and after the twenty digits of
    // 2^64 - 1 comes a single 3.
    const quint64 offsets[] = {0,  2,  9,         10,        11,  97,  99,  100, 101, 198,
                               199, 1099, 1100, 99999998, 99999999, 100000000, 100000001,
                               100000099, 100000100, 100000100, 57, 56, 9, 12, 10000099,
                               10000100, Q_UINT64_C(9999999999999998),
                               Q_UINT64_C(9999999999999999), Q_UINT64_C(10000000000000000),
                               Q_UINT64_C(10000000000000001), Q_UINT64_C(18446744073709551615), 3};
    // One object for the whole list, because what it remembers from the previous number is what is
    // being tested.
    GrowingNumber number(width);
    for (const quint64 offset : offsets) {
        // Exactly the 20 octets it may store into, on the heap: a sanitizer build sees more.
        std::vector<char> stepped(20);
        char anew[40] = {};
        // The buffer is new for each number, so the earlier digits have to come from the object
        // and not from what was left in the buffer.
        const qsizetype size = number.write(stepped.data(), offset) - stepped.data();
        // The reference is written from scratch by the functions that paddedDecimals() covers.
        char *const end = width ? Output::writeDecimalPadded(anew, offset, width)
                                : Output::writeDecimal(anew, offset);
        QCOMPARE(QByteArray(stepped.data(), size), QByteArray(anew, end - anew));
    }
}

// Strings are copied eight octets at a time while all eight are plain; the octets that are
// not (controls, '"', '\\', DEL, non-ASCII, characters of several octets) must come out as they
// do one at a time, wherever they stand in the eight, in texts of every length around a word
// and across the writer's 16 KiB pieces.
void TestLumadump::stringsInWords_data()
{
    // The style travels as an int because a column of an enum type would first have to be made
    // known to Qt's type system.
    QTest::addColumn<int>("style");
    QTest::newRow("listing") << int(Values::Style::Listing);
    QTest::newRow("JSON") << int(Values::Style::Json);
}

// Writes the same texts twice through a StringWriter, once whole and once octet by octet, to two
// files, and compares the files.
void TestLumadump::stringsInWords()
{
    QFETCH(int, style);
    QTemporaryFile whole, octetwise;
    QVERIFY(whole.open() && octetwise.open());
    {
        // Both Outputs end with this block, before the files are read. Nothing else in the test
        // asks them to hand over what they may still hold.
        Output wholeOut(whole.handle()), octetwiseOut(octetwise.handle());
        const auto writeBoth = [&](const QByteArray &text) {
            Values::StringWriter wholeWriter(Values::Kind::Utf8, Values::Style(style));
            wholeWriter.write(wholeOut, text.constData(), text.size());
            wholeWriter.finish(wholeOut);
            wholeOut.put('\n');
            Values::StringWriter octetWriter(Values::Kind::Utf8, Values::Style(style));
            // With one octet per call there are never eight to take at once, so this side shows
            // the slow way. Characters of several octets arrive in pieces, and the writer has to
            // keep them until they are complete or finish() is called.
            for (const char c : text)
                octetWriter.write(octetwiseOut, &c, 1);
            octetWriter.finish(octetwiseOut);
            octetwiseOut.put('\n');
        };
        // Seventeen characters are two words of eight and one octet more, so the lengths from 1 to
        // 17 cover texts shorter than, equal to and just over one and two words.
        const QByteArray plain("abcdefghijklmnopq");
        for (int size = 1; size <= plain.size(); ++size) {
            for (int at = 0; at < size; ++at) {
                // Every octet value goes to every position. Those from 80 up do not form valid
                // UTF-8 between plain letters, so the replacement of invalid text is compared too.
                for (int octet = 0; octet < 256; ++octet) {
                    QByteArray text = plain.left(size);
                    text[at] = char(octet);
                    writeBoth(text);
                }
                // Whole characters of two and three octets are inserted here, not put in place of
                // a letter, so the text grows and the character can lie across the border of two
                // words.
                for (const QByteArray &character : {QByteArray("\xC3\xA9"), QByteArray("\xE2\x82\xAC")})
                    writeBoth(plain.left(at) + character + plain.mid(at, size - at));
            }
        }
        QByteArray longText(16 * 1024 + 5, 'x');
        // The three octets stand at 16383, 16384 and 16385, one before the 16 KiB border and two
        // after it. The length of the text does not change.
        longText.replace(16 * 1024 - 1, 3, "\xE2\x82\xAC");
        writeBoth(longText);
    }
    // The writing went through the descriptors these files share, so the position is at the end
    // and has to be set back before reading.
    QVERIFY(whole.seek(0) && octetwise.seek(0));
    const QByteArray expected = octetwise.readAll();
    // There are 17 * 18 / 2 = 153 pairs of length and position, each with 256 octets and 2
    // characters, which is 39474 lines, and one more for the long text. A newline inside a text
    // that came out unescaped would raise the count.
    QCOMPARE(expected.count('\n'), (17 * 18 / 2) * (256 + 2) + 1);
    QCOMPARE(whole.readAll(), expected);
}

// A main function with an application object that needs no display. The include after it brings in
// the code moc generates for the class, which is needed here because the class is declared in a
// source file and not in a header.
QTEST_GUILESS_MAIN(TestLumadump)
#include "tst_lumadump.moc"

