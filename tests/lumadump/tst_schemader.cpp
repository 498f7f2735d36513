// SPDX-License-Identifier: MIT
//
// lumadump --check --schema and --reencode --der --schema as users run them: the DER rules
// that need the types (SET order by tag, SET OF order, DEFAULT, the schema's constraints)
// and the DER re-encoding, checked back with --check and on corpus certificates.

#include "LumadumpRun.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

QString corpus(const QString &name)
{
    return QStringLiteral(LUMARIN_TEST_DATA "/corpus/files/") + name;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The same values in BER that DER forbids: every constructed element with an indefinite
// length, every OCTET STRING of more than 4 octets in two segments. der is DER with lengths
// below 2^31.
QByteArray toBer(const QByteArray &der)
{
    QByteArray out;
    qsizetype i = 0;
    while (i < der.size()) {
        const qsizetype start = i;
        if ((quint8(der.at(i++)) & 0x1F) == 0x1F) {
            while (quint8(der.at(i)) & 0x80)
                ++i;
            ++i;
        }
        const QByteArray identifier = der.mid(start, i - start);
        qsizetype length = quint8(der.at(i++));
        if (length & 0x80) {
            const int octets = int(length & 0x7F);
            length = 0;
            for (int k = 0; k < octets; ++k)
                length = (length << 8) | quint8(der.at(i++));
        }
        const QByteArray contents = der.mid(i, length);
        i += length;
        if (quint8(identifier.at(0)) & 0x20) {
            out += identifier + '\x80' + toBer(contents) + QByteArray(2, '\0');
        } else if (identifier == QByteArray(1, '\x04') && contents.size() > 4) {
            const qsizetype half = contents.size() / 2;
            const QByteArray first = contents.left(half), second = contents.mid(half);
            // Each segment re-encoded with a definite length by the same rule.
            QByteArray segments;
            for (const QByteArray &part : {first, second}) {
                QByteArray length;
                for (qsizetype n = part.size(); n > 0; n >>= 8)
                    length.prepend(char(n & 0xFF));
                segments += '\x04';
                segments += part.size() < 0x80 ? QByteArray(1, char(part.size()))
                                               : char(0x80 | length.size()) + length;
                segments += part;
            }
            out += QByteArray("\x24\x80", 2) + segments + QByteArray(2, '\0');
        } else {
            out += der.mid(start, i - start);
        }
    }
    return out;
}

const char module[] =
    "M DEFINITIONS IMPLICIT TAGS ::= BEGIN\n"
    "R ::= SEQUENCE {\n"
    "  flag  BOOLEAN DEFAULT FALSE,\n"
    "  level INTEGER (0..10) DEFAULT 3,\n"
    "  name  [0] IA5String (SIZE (1..4)) OPTIONAL,\n"
    "  code  [1] PrintableString (FROM (\"A\"..\"F\")) OPTIONAL,\n"
    "  s     [2] T OPTIONAL,\n"
    "  l     [3] SET OF INTEGER OPTIONAL,\n"
    "  bits  [4] BIT STRING { r(0), w(1), x(2) } DEFAULT { r },\n"
    "  data  [5] OCTET STRING OPTIONAL,\n"
    "  raw   OCTET STRING OPTIONAL,\n"
    "  v     [6] EXPLICIT INTEGER DEFAULT 1,\n"
    "  ok    [7] BOOLEAN OPTIONAL\n"
    "}\n"
    "T ::= SET { a [0] INTEGER, c CHOICE { x [1] INTEGER, y [5] INTEGER }, d [3] INTEGER }\n"
    "U ::= SET { a [0] SEQUENCE { i INTEGER OPTIONAL }, b [1] INTEGER }\n"
    "A ::= SEQUENCE { v ANY }\n"
    "END\n";

} // namespace

class TestSchemaDer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void check_data();
    void check();
    void der_data();
    void der();
    void certificates_data();
    void certificates();
    void usage();

private:
    QStringList schema(const QString &type) const
    {
        return {QStringLiteral("--schema"), m_module, QStringLiteral("--type"), type,
                QStringLiteral("--input"), QStringLiteral("hex")};
    }
    QTemporaryDir m_dir;
    QString m_module;
};

void TestSchemaDer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_module = m_dir.filePath(QStringLiteral("m.asn1"));
    QFile file(m_module);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(module);
}

// --check --schema: each finding once, at its offset, with the component's path; the
// structural findings as --check has them.
void TestSchemaDer::check_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("findings");
    // The CHOICE c sorts by its smallest tag [1]: y [5] before d [3] is in order, which
    // the structural check (neither tag nor encoding order) cannot tell.
    QTest::newRow("set-canonical-with-choice") << "T" << QByteArray("3109 800101 850102 830103")
                                               << QByteArray();
    QTest::newRow("set-in-context-tag") << "R" << QByteArray("300b a209 800101 850102 830103")
                                        << QByteArray();
    // Out of tag order and of encoding order: one finding, not the structural one too.
    QTest::newRow("set-out-of-tag-order")
        << "T" << QByteArray("3109 830103 800101 810102")
        << QByteArray("-:5: X.690 10.3: T.a: SET component not in the canonical order of tags\n");
    // [1] 81 before [0] A0 is in encoding order, not in tag order.
    QTest::newRow("set-encoding-order-only")
        << "U" << QByteArray("3105 810101 a000")
        << QByteArray("-:5: X.690 10.3: U.a: SET component not in the canonical order of tags\n");
    QTest::newRow("set-of-unsorted")
        << "R" << QByteArray("3008 a306 020102 020101")
        << QByteArray("-:7: X.690 11.6: R.l.1: SET OF element not in ascending order of encodings\n");
    // A SET the schema does not know (in an ANY) keeps the structural rule and text.
    QTest::newRow("set-in-any") << "A" << QByteArray("3008 3106 020102 020101")
                                << QByteArray("-:7: X.690 11.6: SET element not in ascending order\n");
    QTest::newRow("default-encoded")
        << "R" << QByteArray("300f 010100 020103 84020780 a603020101")
        << QByteArray("-:2: X.690 11.5: R.flag: component equal to its DEFAULT value is encoded\n"
                      "-:5: X.690 11.5: R.level: component equal to its DEFAULT value is encoded\n"
                      "-:8: X.690 11.5: R.bits: component equal to its DEFAULT value is encoded\n"
                      "-:14: X.690 11.5: R.v: component equal to its DEFAULT value is encoded\n");
    QTest::newRow("default-differs") << "R" << QByteArray("300f 0101ff 020104 840206c0 a603020102")
                                     << QByteArray();
    // The rules for universal types, on those an IMPLICIT tag hides; named bits.
    QTest::newRow("implicit-constructed-string")
        << "R" << QByteArray("3008 a506 040141 040142")
        << QByteArray("-:2: X.690 10.2: R.data: string in the constructed form\n");
    QTest::newRow("implicit-boolean") << "R" << QByteArray("3003 870101")
                                      << QByteArray("-:2: X.690 11.1: R.ok: BOOLEAN true not "
                                                    "encoded as FF\n");
    QTest::newRow("implicit-bits-unused")
        << "R" << QByteArray("3004 840206e1")
        << QByteArray("-:2: X.690 11.2.1: R.bits: unused bits not zero\n");
    QTest::newRow("named-bits-trailing-zero")
        << "R" << QByteArray("3005 840305c000")
        << QByteArray("-:2: X.690 11.2.2: R.bits: named bits with trailing zero bits\n");
    QTest::newRow("size")
        << "R" << QByteArray("3007 800561626364 65")
        << QByteArray("-:2: schema: R.name: expected IA5String of size 1..4, found size 5\n");
    QTest::newRow("range")
        << "R" << QByteArray("3003 02010b")
        << QByteArray("-:2: schema: R.level: expected INTEGER in 0..10, found 11\n");
    QTest::newRow("alphabet")
        << "R" << QByteArray("3003 810147")
        << QByteArray("-:2: schema: R.code: expected characters of PrintableString, found "
                      "character 0x47\n");
    // The structural findings come first, then the schema's.
    QTest::newRow("structural-and-schema")
        << "R" << QByteArray("3080 02010b 0000")
        << QByteArray("-:0: X.690 10.1: indefinite length\n"
                      "-:2: schema: R.level: expected INTEGER in 0..10, found 11\n");
}

void TestSchemaDer::check()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, findings);
    const Run run = lumadump(schema(type) << QStringLiteral("--check"), input);
    QCOMPARE(run.out, findings);
    QCOMPARE(run.status, findings.isEmpty() ? 0 : 1);
}

// --reencode --der: each transformation, and its output passes --check --schema.
void TestSchemaDer::der_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("status");
    QTest::newRow("indefinite-to-definite-true-as-ff") << "R"
        << QByteArray("3080 010101 0000") << QByteArray("3003 0101ff") << 0;
    QTest::newRow("constructed-strings-joined") << "R"
        << QByteArray("3080 a580 040141 040142 0000 2480 040141 040142 0000 0000")
        << QByteArray("3008 85024142 04024142") << 0;
    QTest::newRow("set-sorted") << "R" << QByteArray("300b a209 830103 800101 850102")
                                << QByteArray("300b a209 800101 850102 830103") << 0;
    QTest::newRow("set-of-sorted") << "R" << QByteArray("3008 a306 020102 020101")
                                   << QByteArray("3008 a306 020101 020102") << 0;
    QTest::newRow("defaults-dropped") << "R" << QByteArray("300f 010100 020103 84020780 a603020101")
                                      << QByteArray("3000") << 0;
    QTest::newRow("bits-unused-zeroed")
        << "R" << QByteArray("3004 840206e1") << QByteArray("3004 840206c0") << 0;
    QTest::newRow("named-bits-trailing-zeros") << "R" << QByteArray("3005 840305c000")
                                               << QByteArray("3004 840206c0") << 0;
    QTest::newRow("integer-fewest-octets")
        << "R" << QByteArray("3004 02020004") << QByteArray("3003 020104") << 0;
    QTest::newRow("two-records") << "R" << QByteArray("3080 0000 3003 020104")
                                 << QByteArray("3000 3003 020104") << 0;
    // An element the schema does not know keeps the rules of its universal tag.
    QTest::newRow("any-universal-rules") << "A"
        << QByteArray("3080 3080 2480 040141 040142 0000 010101 3180 020102 020101 0000"
                      "2380 03020740 03020681 0000 0000 0000")
        << QByteArray("3016 3014 04024142 0101ff 3106 020101 020102 0303064080") << 0;
    // What does not fit is written as decoded, and is a problem.
    QTest::newRow("mismatch-as-decoded") << "R" << QByteArray("3080 02010b 0000")
                                         << QByteArray("3003 02010b") << 1;
}

void TestSchemaDer::der()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    QFETCH(int, status);
    const Run run = lumadump(schema(type) << QStringLiteral("--reencode")
                                                          << QStringLiteral("--der"),
                             input);
    QCOMPARE(run.out.toHex(), output.replace(' ', QByteArray()));
    QCOMPARE(run.status, status);
    QCOMPARE(run.err.isEmpty(), status == 0);
    if (status)
        return;
    const Run check = lumadump(schema(type) << QStringLiteral("--check"),
                               run.out.toHex());
    QCOMPARE(check.out, QByteArray());
    QCOMPARE(check.status, 0);
}

// Certificates of the corpus: DER gives the same octets, and the same values in BER give
// that DER.
void TestSchemaDer::certificates_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("isrg-root") << QStringLiteral("ca-ISRG_Root_X1.der");
    QTest::newRow("v1") << QStringLiteral("cv-x509-v1_cert.der");
    QTest::newRow("all-names") << QStringLiteral("cv-x509-custom-all_supported_names.der");
}

void TestSchemaDer::certificates()
{
    QFETCH(QString, file);
    const QByteArray der = readFile(corpus(file));
    QVERIFY(!der.isEmpty());
    const QStringList options{QStringLiteral("--schema"), QStringLiteral("PKIX1Explicit88"),
                              QStringLiteral("--type"), QStringLiteral("Certificate")};
    const Run check = lumadump(options + QStringList{QStringLiteral("--check"), corpus(file)});
    QCOMPARE(check.out, QByteArray());
    QCOMPARE(check.status, 0);
    const QStringList reencode = options + QStringList{QStringLiteral("--reencode"),
                                                       QStringLiteral("--der")};
    const Run same = lumadump(reencode + QStringList{corpus(file)});
    QCOMPARE(same.status, 0);
    QVERIFY(same.out == der);
    const QByteArray ber = toBer(der);
    QVERIFY(ber.size() > der.size());
    const Run fromBer = lumadump(reencode, ber);
    QCOMPARE(fromBer.status, 0);
    QVERIFY(fromBer.out == der);
}

void TestSchemaDer::usage()
{
    const QString cert = corpus(QStringLiteral("ca-ISRG_Root_X1.der"));
    const QStringList pkix{QStringLiteral("--schema"), QStringLiteral("PKIX1Explicit88"),
                           QStringLiteral("--type"), QStringLiteral("Certificate")};
    QCOMPARE(lumadump({QStringLiteral("--reencode"), QStringLiteral("--der"), cert}).status, 2);
    QCOMPARE(lumadump(pkix + QStringList{QStringLiteral("--check"), QStringLiteral("--der"), cert})
                 .status,
             2);
    QCOMPARE(lumadump(pkix + QStringList{QStringLiteral("--reencode"), cert}).status, 2);
}

QTEST_GUILESS_MAIN(TestSchemaDer)
#include "tst_schemader.moc"
