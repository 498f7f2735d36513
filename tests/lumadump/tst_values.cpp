// SPDX-License-Identifier: MIT
//
// The value rules of lumadump, below the program: the BER contents rules of Malformed, the
// built-in OBJECT IDENTIFIER names, and the reasons Output and Source give for their
// failures. The value text itself is the library's (tests/tst_asn1valuetext.cpp).

#include "Malformed.h"
#include "Output.h"
#include "Source.h"
#include "UniversalTags.h"
#include "Values.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Drives the lumadump helpers through Qt Test, one private slot per topic. A slot whose name ends
// in _data fills a table, and the slot of the same name without the suffix runs once per row,
// fetching the columns by name and comparing the helper's answer with the expected one. The
// contents checks run twice, over complete contents and over the first octets of longer ones. The
// two slots without a table exercise the process environment and a device that refuses writes, so
// they must leave TMPDIR as they found it.
class tst_Values : public QObject
{
    Q_OBJECT

private slots:
    void malformed_data();
    void malformed();
    void malformedFirstOctets_data();
    void malformedFirstOctets();
    void objectNames_data();
    void objectNames();
    void outputError();
    void temporaryFolder();
};

void tst_Values::malformed_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<bool>("constructed");
    QTest::addColumn<QByteArray>("contents"); // hex; "indefinite" for the indefinite form
    QTest::addColumn<QByteArray>("clause"); // empty: none

    using namespace UniversalTag;
    // The tag is cast to int because QFETCH needs the exact type the column was declared with;
    // malformed() casts it back.
    const auto row = [](const char *name, quint32 tag, bool constructed, const char *contents,
                        const char *clause) {
        QTest::newRow(name) << int(tag) << constructed << QByteArray(contents)
                            << QByteArray(clause);
    };
    row("integer", Integer, false, "00", "");
    row("integer-empty", Integer, false, "", "X.690 8.3.1");
    row("enumerated-empty", Enumerated, false, "", "X.690 8.3.1");
    row("integer-constructed", Integer, true, "020100", "X.690 8.3.1");
    row("boolean", Boolean, false, "ff", "");
    row("boolean-two-octets", Boolean, false, "0000", "X.690 8.2.1");
    row("boolean-constructed", Boolean, true, "010100", "X.690 8.2.1");
    row("null", Null, false, "", "");
    row("null-with-contents", Null, false, "00", "X.690 8.8.2");
    row("null-constructed", Null, true, "", "X.690 8.8.1");
    row("oid", ObjectIdentifier, false, "2a01", "");
    row("oid-empty", ObjectIdentifier, false, "", "X.690 8.19.2");
    row("oid-leading-0x80", ObjectIdentifier, false, "2a8001", "X.690 8.19.2");
    // 0x86 has its top bit set, so the subidentifier should go on, but the contents end there.
    row("oid-cut-in-subidentifier", ObjectIdentifier, false, "2a86", "X.690 8.19.2");
    row("oid-constructed", ObjectIdentifier, true, "06012a", "X.690 8.19.1");
    row("relative-oid-leading-0x80", RelativeOid, false, "8001", "X.690 8.20.2");
    row("relative-oid-empty", RelativeOid, false, "", "X.690 8.20.2");
    // Both empty and constructed: the clause on the form wins over the one on empty contents,
    // 8.20.2.
    row("relative-oid-constructed", RelativeOid, true, "", "X.690 8.20.1");
    // The initial octet counts unused bits in the last octet: 07 with 80 leaves a single bit.
    // Hence 08 is out of range, and 01 with nothing after it has no octet to leave bits unused in.
    row("bitstring", BitString, false, "0780", "");
    row("bitstring-empty-string", BitString, false, "00", "");
    row("bitstring-no-initial-octet", BitString, false, "", "X.690 8.6.2");
    row("bitstring-eight-unused", BitString, false, "08ff", "X.690 8.6.2.2");
    row("bitstring-unused-without-octets", BitString, false, "01", "X.690 8.6.2.3");
    row("bitstring-constructed-allowed", BitString, true, "03020000", "");
    row("real-zero", Real, false, "", "");
    row("real-constructed", Real, true, "", "X.690 8.5.1");
    // 0xb0 is 1011 0000: binary encoding, with the base bits 11, which are reserved.
    row("real-reserved-base", Real, false, "b00001", "X.690 8.5.7.2");
    // 0x81 announces a two-octet exponent, and no octet follows. In the next row 0x80 announces
    // one, 00, which leaves nothing for the mantissa.
    row("real-cut-in-exponent", Real, false, "81", "X.690 8.5.7.4");
    row("real-no-mantissa", Real, false, "8000", "X.690 8.5.7.5");
    // The octets after 02 spell "3.5". The next row spells "35", which lacks the decimal mark that
    // NR2 requires.
    row("real-decimal-nr2", Real, false, "02332e35", "");
    row("real-decimal-not-nr2", Real, false, "023335", "X.690 8.5.8");
    row("real-special-reserved", Real, false, "50", "X.690 8.5.9");
    row("sequence-primitive", Sequence, false, "", "X.690 8.9.1");
    row("set-primitive", Set, false, "", "X.690 8.11.1");
    row("primitive-indefinite", OctetString, false, "indefinite", "X.690 8.1.3.2");
    row("eoc", EndOfContents, false, "", "X.690 8.1.5");
    row("eoc-with-contents", EndOfContents, false, "00", "X.690 8.1.5");
    row("octetstring-anything", OctetString, false, "8000", "");
}

void tst_Values::malformed()
{
    QFETCH(int, tag);
    QFETCH(bool, constructed);
    QFETCH(QByteArray, contents);
    QFETCH(QByteArray, clause);
    // The marker is no hex text: it stands for a row that passes IndefiniteLength as the length,
    // along with zero octets.
    const bool indefinite = contents == "indefinite";
    const QByteArray octets = indefinite ? QByteArray() : QByteArray::fromHex(contents);
    const qint64 length = indefinite ? Malformed::IndefiniteLength : octets.size();
    const Malformed::Violation found
        = Malformed::of(quint32(tag), constructed, length, octets.constData(), octets.size());
    QCOMPARE(QByteArray(found.clause), clause);
    // The violation must convert to true exactly when a clause is expected, so callers can test it
    // without looking at the clause.
    QCOMPARE(bool(found), !clause.isEmpty());
    if (found)
        QVERIFY(QByteArray(found.reason).size() > 10);
}

// Long contents judged by their first octets: what those decide, nothing that needs the rest.
void tst_Values::malformedFirstOctets_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<QByteArray>("first"); // hex
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QByteArray>("clause");

    using namespace UniversalTag;
    QTest::newRow("oid-leading-0x80") << int(ObjectIdentifier) << QByteArray("2a8001") << qint64(300)
                                      << QByteArray("X.690 8.19.2");
    // The same octets are a violation as complete contents, but here 298 more follow and may
    // finish the subidentifier, so no clause may be given.
    QTest::newRow("oid-open-subidentifier") << int(ObjectIdentifier) << QByteArray("2a86")
                                            << qint64(300) << QByteArray();
    QTest::newRow("bitstring-eight-unused") << int(BitString) << QByteArray("08") << qint64(300)
                                            << QByteArray("X.690 8.6.2.2");
    QTest::newRow("bitstring-seven-unused") << int(BitString) << QByteArray("07") << qint64(300)
                                            << QByteArray();
    // The mantissa may lie in the octets not passed, unlike in real-no-mantissa, where the
    // contents end after 8000.
    QTest::newRow("real-mantissa-unseen") << int(Real) << QByteArray("8000") << qint64(300)
                                          << QByteArray();
    QTest::newRow("real-nothing-seen") << int(Real) << QByteArray() << qint64(300) << QByteArray();
}

void tst_Values::malformedFirstOctets()
{
    QFETCH(int, tag);
    QFETCH(QByteArray, first);
    QFETCH(qint64, length);
    QFETCH(QByteArray, clause);
    const QByteArray octets = QByteArray::fromHex(first);
    // The number of octets at hand comes before the full length here, whereas of() takes the
    // length first.
    const Malformed::Violation found
        = Malformed::ofContents(quint32(tag), octets.constData(), octets.size(), length);
    QCOMPARE(QByteArray(found.clause), clause);
}

void tst_Values::objectNames_data()
{
    QTest::addColumn<QByteArray>("contents"); // hex
    QTest::addColumn<QByteArray>("name"); // empty: none

    // Named by OpenSSL and dumpasn1 ("keyUsage"): OpenSSL's long name.
    QTest::newRow("both-openssl-first") << QByteArray("551d0f") << QByteArray("X509v3 Key Usage");
    QTest::newRow("both-same") << QByteArray("2a864886f70d010101") << QByteArray("rsaEncryption");
    // Named by dumpasn1 only.
    QTest::newRow("dumpasn1-telesec") << QByteArray("028206010a") << QByteArray("Telesec");
    QTest::newRow("dumpasn1-digicert") << QByteArray("6086480186fd6c0102")
                                       << QByteArray("digiCertDVCert");
    QTest::newRow("unnamed") << QByteArray("2a0304") << QByteArray();
}

void tst_Values::objectNames()
{
    QFETCH(QByteArray, contents);
    QFETCH(QByteArray, name);
    const QByteArray octets = QByteArray::fromHex(contents);
    int size = -1;
    const char *found = Values::objectName(octets.constData(), octets.size(), &size);
    // The library's value text asks the same table through its interface.
    int sizeThere = -1;
    // QCOMPARE compares const char pointers by their text, and two null pointers count as equal,
    // so this line covers the unnamed row too.
    QCOMPARE(Values::builtInNames().name(octets.constData(), octets.size(), &sizeThere), found);
    if (name.isEmpty()) {
        QVERIFY(!found);
        return;
    }
    QVERIFY(found);
    QCOMPARE(QByteArray(found, size), name);
}

void tst_Values::outputError()
{
    // Opening /dev/full succeeds, but every write to it fails with ENOSPC.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        QSKIP("no /dev/full");
    {
        // The inner scope ends the life of out before its descriptor is closed.
        Output out(fd);
        QVERIFY(out.errorString().isEmpty());
        out.putLiteral("text");
        out.flush();
        QVERIFY(out.failed());
        QCOMPARE(out.errorString(), QString::fromLocal8Bit(std::strerror(ENOSPC)));
    }
    ::close(fd);
}

void tst_Values::temporaryFolder()
{
    QTemporaryDir existing;
    QVERIFY(existing.isValid());
    const QByteArray saved = qgetenv("TMPDIR");
    // qgetenv() gives an empty array both for an unset and for an empty variable, so this flag
    // decides how to restore it.
    const bool wasSet = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", "/nonexistent/lumadump-test");
    const QString fallback = Source::temporaryFolder();
    // The added slash checks that the folder comes back without it.
    qputenv("TMPDIR", QFile::encodeName(existing.path()) + '/');
    const QString chosen = Source::temporaryFolder();
    // Restored before the comparisons, because a failing QCOMPARE returns at once and would leave
    // the changed TMPDIR to whatever runs later in the process.
    if (wasSet)
        qputenv("TMPDIR", saved);
    else
        qunsetenv("TMPDIR");
    QCOMPARE(fallback, QDir::cleanPath(QStringLiteral(P_tmpdir)));
    QCOMPARE(chosen, existing.path());
}

QTEST_GUILESS_MAIN(tst_Values)
#include "tst_values.moc"
