// SPDX-License-Identifier: MIT
//
// The value rules of lumadump, below the program: INTEGER text, string escapes, the BER
// contents rules of Malformed, the built-in OBJECT IDENTIFIER names, and the reasons Output
// and Source give for their failures.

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

namespace {

// What f writes through an Output.
template<typename F>
QByteArray written(F f)
{
    QTemporaryFile file;
    if (!file.open())
        return "(no temporary file)";
    {
        Output out(file.handle());
        f(out);
    }
    QFile back(file.fileName());
    return back.open(QIODevice::ReadOnly) ? back.readAll() : QByteArray("(unreadable)");
}

} // namespace

class tst_Values : public QObject
{
    Q_OBJECT

private slots:
    void integer_data();
    void integer();
    void escapes_data();
    void escapes();
    void malformed_data();
    void malformed();
    void malformedFirstOctets_data();
    void malformedFirstOctets();
    void objectNames_data();
    void objectNames();
    void outputError();
    void temporaryFolder();
};

void tst_Values::integer_data()
{
    QTest::addColumn<QByteArray>("contents"); // hex
    QTest::addColumn<bool>("json");
    QTest::addColumn<int>("limit"); // -1: no limit
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("small-negative") << QByteArray("ff7f") << false << -1 << QByteArray("-129");
    QTest::newRow("64-bit-minimum") << QByteArray("8000000000000000") << false << -1
                                    << QByteArray("-9223372036854775808");
    // Wider than 64 bits: sign and magnitude, no sign octet.
    QTest::newRow("positive-sign-octet") << QByteArray("00ff00000000000000") << false << -1
                                         << QByteArray("0xFF00000000000000");
    QTest::newRow("positive-leading-zeros") << QByteArray("000000010000000000") << false << -1
                                            << QByteArray("0x010000000000");
    QTest::newRow("negative-power-of-two") << QByteArray("ff0000000000000000") << false << -1
                                           << QByteArray("-0x010000000000000000");
    QTest::newRow("negative-carry-through-zeros") << QByteArray("ffffff00000000000000") << false
                                                  << -1 << QByteArray("-0x0100000000000000");
    QTest::newRow("negative-minimum-of-width") << QByteArray("800000000000000000") << false << -1
                                               << QByteArray("-0x800000000000000000");
    // The corpus' negative serial (wp-misc-serial_neg.der), as openssl shows it.
    QTest::newRow("negative-serial") << QByteArray("ee2b3debd421de14a862ac04f3ddc401") << false
                                     << -1 << QByteArray("-0x11D4C2142BDE21EB579D53FB0C223BFF");
    QTest::newRow("negative-serial-cut") << QByteArray("ee2b3debd421de14a862ac04f3ddc401")
                                         << false << 4 << QByteArray("-0x11D4C214...");
    QTest::newRow("positive-cut-after-sign-octet") << QByteArray("00aabbccddeeff00112233") << false
                                                   << 2 << QByteArray("0xAABB...");
    QTest::newRow("json-negative-decimal") << QByteArray("ee2b3debd421de14a862ac04f3ddc401")
                                           << true << -1
                                           << QByteArray("-23701579247955709139626555126524820479");
    // Beyond the decimal limit JSON shows the listing's form.
    QTest::newRow("json-beyond-decimal-limit")
        << (QByteArray("ff") + QByteArray(2 * Values::MaxDecimalOctets, '0')) << true << -1
        << (QByteArray("-0x01") + QByteArray(2 * Values::MaxDecimalOctets, '0'));
}

void tst_Values::integer()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, json);
    QFETCH(int, limit);
    QFETCH(QByteArray, text);
    const QByteArray octets = QByteArray::fromHex(contents);
    bool cut = false;
    const QByteArray got = written([&](Output &out) {
        cut = Values::writeInteger(out, octets.constData(), octets.size(),
                                   json ? Values::Style::Json : Values::Style::Listing, limit);
    });
    QCOMPARE(got, text);
    QCOMPARE(cut, text.endsWith("..."));
}

void tst_Values::escapes_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<QByteArray>("contents"); // hex
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QByteArray>("json");

    const int utf8 = UniversalTag::Utf8String;
    // The bidirectional controls and the zero-width characters, at the ends of their ranges.
    QTest::newRow("rlo") << utf8 << QByteArray("41e280ae42") << QByteArray("A\\u202eB")
                         << QByteArray("A\\u202eB");
    QTest::newRow("lre") << utf8 << QByteArray("e280aa") << QByteArray("\\u202a")
                         << QByteArray("\\u202a");
    QTest::newRow("lri-pdi") << utf8 << QByteArray("e281a6e281a9") << QByteArray("\\u2066\\u2069")
                             << QByteArray("\\u2066\\u2069");
    QTest::newRow("lrm-rlm-alm") << utf8 << QByteArray("e2808ee2808fd89c")
                                 << QByteArray("\\u200e\\u200f\\u061c")
                                 << QByteArray("\\u200e\\u200f\\u061c");
    QTest::newRow("zero-width") << utf8 << QByteArray("e2808be2808de281a0efbbbf")
                                << QByteArray("\\u200b\\u200d\\u2060\\ufeff")
                                << QByteArray("\\u200b\\u200d\\u2060\\ufeff");
    // Their neighbours stay as they are.
    QTest::newRow("neighbours") << utf8 << QByteArray("e280aae280afe281a5e281aa")
                                << QByteArray("\\u202a\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa")
                                << QByteArray("\\u202a\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa");
    QTest::newRow("bmp-rlo") << int(UniversalTag::BmpString) << QByteArray("0041202e")
                             << QByteArray("A\\u202e") << QByteArray("A\\u202e");
    // Each maximal ill-formed part is one invalid character (one U+FFFD in JSON).
    QTest::newRow("utf8-overlong-3") << utf8 << QByteArray("e08080")
                                     << QByteArray("\\xE0\\x80\\x80")
                                     << QByteArray("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
    QTest::newRow("utf8-cut-sequence") << utf8 << QByteArray("e282")
                                       << QByteArray("\\xE2\\x82") << QByteArray("\xef\xbf\xbd");
    QTest::newRow("bmp-lone-high-then-high")
        << int(UniversalTag::BmpString) << QByteArray("d800d83dde00")
        << QByteArray("\\xD8\\x00\xf0\x9f\x98\x80") << QByteArray("\xef\xbf\xbd\xf0\x9f\x98\x80");
}

void tst_Values::escapes()
{
    QFETCH(int, tag);
    QFETCH(QByteArray, contents);
    QFETCH(QByteArray, listing);
    QFETCH(QByteArray, json);
    const QByteArray octets = QByteArray::fromHex(contents);
    const Values::Kind kind = Values::kindOf(0, false, quint32(tag));
    const Values::Style styles[] = {Values::Style::Listing, Values::Style::Json};
    for (const Values::Style style : styles) {
        // Whole, and octet by octet: a character split between chunks comes out the same.
        for (const qsizetype chunk : {qsizetype(octets.size()), qsizetype(1)}) {
            const QByteArray got = written([&](Output &out) {
                Values::StringWriter writer(kind, style);
                for (qsizetype at = 0; at < octets.size(); at += chunk)
                    writer.write(out, octets.constData() + at, qMin(chunk, octets.size() - at));
                writer.finish(out);
            });
            QCOMPARE(got, style == Values::Style::Listing ? listing : json);
        }
    }
}

void tst_Values::malformed_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<bool>("constructed");
    QTest::addColumn<QByteArray>("contents"); // hex; "indefinite" for the indefinite form
    QTest::addColumn<QByteArray>("clause"); // empty: none

    using namespace UniversalTag;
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
    row("oid-cut-in-subidentifier", ObjectIdentifier, false, "2a86", "X.690 8.19.2");
    row("oid-constructed", ObjectIdentifier, true, "06012a", "X.690 8.19.1");
    row("relative-oid-leading-0x80", RelativeOid, false, "8001", "X.690 8.20.2");
    row("relative-oid-empty", RelativeOid, false, "", "X.690 8.20.2");
    row("relative-oid-constructed", RelativeOid, true, "", "X.690 8.20.1");
    row("bitstring", BitString, false, "0780", "");
    row("bitstring-empty-string", BitString, false, "00", "");
    row("bitstring-no-initial-octet", BitString, false, "", "X.690 8.6.2");
    row("bitstring-eight-unused", BitString, false, "08ff", "X.690 8.6.2.2");
    row("bitstring-unused-without-octets", BitString, false, "01", "X.690 8.6.2.3");
    row("bitstring-constructed-allowed", BitString, true, "03020000", "");
    row("real-zero", Real, false, "", "");
    row("real-constructed", Real, true, "", "X.690 8.5.1");
    row("real-reserved-base", Real, false, "b00001", "X.690 8.5.7.2");
    row("real-cut-in-exponent", Real, false, "81", "X.690 8.5.7.4");
    row("real-no-mantissa", Real, false, "8000", "X.690 8.5.7.5");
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
    const bool indefinite = contents == "indefinite";
    const QByteArray octets = indefinite ? QByteArray() : QByteArray::fromHex(contents);
    const qint64 length = indefinite ? Malformed::IndefiniteLength : octets.size();
    const Malformed::Violation found
        = Malformed::of(quint32(tag), constructed, length, octets.constData(), octets.size());
    QCOMPARE(QByteArray(found.clause), clause);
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
    QTest::newRow("oid-open-subidentifier") << int(ObjectIdentifier) << QByteArray("2a86")
                                            << qint64(300) << QByteArray();
    QTest::newRow("bitstring-eight-unused") << int(BitString) << QByteArray("08") << qint64(300)
                                            << QByteArray("X.690 8.6.2.2");
    QTest::newRow("bitstring-seven-unused") << int(BitString) << QByteArray("07") << qint64(300)
                                            << QByteArray();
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
    if (name.isEmpty()) {
        QVERIFY(!found);
        return;
    }
    QVERIFY(found);
    QCOMPARE(QByteArray(found, size), name);
}

void tst_Values::outputError()
{
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        QSKIP("no /dev/full");
    {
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
    const bool wasSet = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", "/nonexistent/lumadump-test");
    const QString fallback = Source::temporaryFolder();
    qputenv("TMPDIR", QFile::encodeName(existing.path()) + '/');
    const QString chosen = Source::temporaryFolder();
    if (wasSet)
        qputenv("TMPDIR", saved);
    else
        qunsetenv("TMPDIR");
    QCOMPARE(fallback, QDir::cleanPath(QStringLiteral(P_tmpdir)));
    QCOMPARE(chosen, existing.path());
}

QTEST_GUILESS_MAIN(tst_Values)
#include "tst_values.moc"
