// SPDX-License-Identifier: MIT
//
// The text of values (Asn1ValueText) and the buffer it writes into (Asn1TextBuffer): INTEGER
// text, string escapes in both styles and in chunks of any size, dotted identifiers and their
// names through Asn1OidNames, tag names, the ISO form of times, and the UTF-8 check
// (Asn1Unicode) that every reader of strings shares.

#include <Asn1TextBuffer.h>
#include <Asn1Unicode.h>
#include <Asn1ValueText.h>

#include <QTest>

using namespace Asn1ValueText;

namespace {

// What f writes into a buffer in memory.
template<typename F>
QByteArray written(F f)
{
    Asn1TextBuffer out;
    f(out);
    return out.toByteArray();
}

// A buffer that hands its text on whenever it is full, as a program writing to a file does.
class HandingOn : public Asn1TextBuffer
{
public:
    explicit HandingOn(qsizetype capacity) : Asn1TextBuffer(capacity) {}
    QByteArray all() const { return m_handedOn + toByteArray(); }
    int handovers = 0;

protected:
    void makeRoom(qsizetype size) override
    {
        m_handedOn += toByteArray();
        clear();
        ++handovers;
        Asn1TextBuffer::makeRoom(size);
    }

private:
    QByteArray m_handedOn;
};

class TestNames : public Asn1OidNames
{
public:
    const char *name(const char *contents, qsizetype size, int *nameSize) const override
    {
        if (QByteArray(contents, int(size)) != QByteArray::fromHex("2a03"))
            return nullptr;
        *nameSize = 4;
        return "test";
    }
};

} // namespace

class tst_Asn1ValueText : public QObject
{
    Q_OBJECT

private slots:
    void integer_data();
    void integer();
    void escapes_data();
    void escapes();
    void cutCharacter();
    void objectIdentifier_data();
    void objectIdentifier();
    void objectNames();
    void tagNames_data();
    void tagNames();
    void isoTime_data();
    void isoTime();
    void handedOn();
    void decodeUtf8_data();
    void decodeUtf8();
};

void tst_Asn1ValueText::integer_data()
{
    QTest::addColumn<QByteArray>("contents"); // hex
    QTest::addColumn<bool>("json");
    QTest::addColumn<int>("limit"); // -1: no limit
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("small-negative") << QByteArray("ff7f") << false << -1 << QByteArray("-129");
    QTest::newRow("64-bit-minimum") << QByteArray("8000000000000000") << false << -1
                                    << QByteArray("-9223372036854775808");
    // An empty INTEGER is not valid BER: shown as the zero a decoder would take.
    QTest::newRow("empty") << QByteArray() << false << -1 << QByteArray("0");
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
        << (QByteArray("ff") + QByteArray(2 * MaxDecimalOctets, '0')) << true << -1
        << (QByteArray("-0x01") + QByteArray(2 * MaxDecimalOctets, '0'));
}

void tst_Asn1ValueText::integer()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, json);
    QFETCH(int, limit);
    QFETCH(QByteArray, text);
    const QByteArray octets = QByteArray::fromHex(contents);
    bool cut = false;
    const QByteArray got = written([&](Asn1TextBuffer &out) {
        cut = writeInteger(out, octets.constData(), octets.size(),
                           json ? Style::Json : Style::Listing, limit);
    });
    QCOMPARE(got, text);
    QCOMPARE(cut, text.endsWith("..."));
}

void tst_Asn1ValueText::escapes_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<QByteArray>("contents"); // hex
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QByteArray>("json");

    const int utf8 = Asn1UniversalTag::Utf8String;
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
    QTest::newRow("bmp-rlo") << int(Asn1UniversalTag::BmpString) << QByteArray("0041202e")
                             << QByteArray("A\\u202e") << QByteArray("A\\u202e");
    // Control characters: C0 in both styles, C1 in the listing only; quote and backslash.
    QTest::newRow("controls") << utf8 << QByteArray("0a01c2855c22")
                              << QByteArray("\\n\\x01\\u0085\\\\\\\"")
                              << QByteArray("\\n\\u0001\xc2\x85\\\\\\\"");
    // Each maximal ill-formed part is one invalid character (one U+FFFD in JSON).
    QTest::newRow("utf8-overlong-3") << utf8 << QByteArray("e08080")
                                     << QByteArray("\\xE0\\x80\\x80")
                                     << QByteArray("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
    QTest::newRow("utf8-cut-sequence") << utf8 << QByteArray("e282")
                                       << QByteArray("\\xE2\\x82") << QByteArray("\xef\xbf\xbd");
    QTest::newRow("bmp-lone-high-then-high")
        << int(Asn1UniversalTag::BmpString) << QByteArray("d800d83dde00")
        << QByteArray("\\xD8\\x00\xf0\x9f\x98\x80") << QByteArray("\xef\xbf\xbd\xf0\x9f\x98\x80");
    // The 8-bit and 7-bit kinds, and UTF-32 beyond the last code point.
    QTest::newRow("teletex-latin1") << int(Asn1UniversalTag::TeletexString) << QByteArray("41e9")
                                    << QByteArray("A\xc3\xa9") << QByteArray("A\xc3\xa9");
    QTest::newRow("ia5-high-octet") << int(Asn1UniversalTag::Ia5String) << QByteArray("41e9")
                                    << QByteArray("A\\xE9") << QByteArray("A\xef\xbf\xbd");
    QTest::newRow("universal-beyond-10ffff")
        << int(Asn1UniversalTag::UniversalString) << QByteArray("0001f60000110000")
        << QByteArray("\xf0\x9f\x98\x80\\x00\\x11\\x00\\x00")
        << QByteArray("\xf0\x9f\x98\x80\xef\xbf\xbd");
}

void tst_Asn1ValueText::escapes()
{
    QFETCH(int, tag);
    QFETCH(QByteArray, contents);
    QFETCH(QByteArray, listing);
    QFETCH(QByteArray, json);
    const QByteArray octets = QByteArray::fromHex(contents);
    const Kind kind = kindOf(0, false, quint32(tag));
    const Style styles[] = {Style::Listing, Style::Json};
    for (const Style style : styles) {
        // Whole, and octet by octet: a character split between chunks comes out the same.
        for (const qsizetype chunk : {qsizetype(octets.size()), qsizetype(1)}) {
            const QByteArray got = written([&](Asn1TextBuffer &out) {
                StringWriter writer(kind, style);
                for (qsizetype at = 0; at < octets.size(); at += chunk)
                    writer.write(out, octets.constData() + at, qMin(chunk, octets.size() - at));
                writer.finish(out);
            });
            QCOMPARE(got, style == Style::Listing ? listing : json);
        }
    }
}

// A character that a limit cuts is left out; one that the end of the contents cuts is shown.
void tst_Asn1ValueText::cutCharacter()
{
    const QByteArray octets = QByteArray::fromHex("41e282");
    const QByteArray cut = written([&](Asn1TextBuffer &out) {
        StringWriter writer(Kind::Utf8, Style::Listing);
        writer.write(out, octets.constData(), octets.size());
        writer.cut();
        writer.finish(out);
    });
    QCOMPARE(cut, QByteArray("A"));
}

void tst_Asn1ValueText::objectIdentifier_data()
{
    QTest::addColumn<QByteArray>("contents"); // hex
    QTest::addColumn<bool>("relative");
    QTest::addColumn<bool>("wellFormed");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("rsa") << QByteArray("2a864886f70d010101") << false << true
                         << QByteArray("1.2.840.113549.1.1.1");
    QTest::newRow("first-arc-2") << QByteArray("8837") << false << true << QByteArray("2.999");
    // Arcs beyond 64 bits, the first one split into 2 and the rest.
    QTest::newRow("first-arc-2-beyond-64-bits") << QByteArray("8180808080808080808050") << false
                                                << true << QByteArray("2.1180591620717411303424");
    QTest::newRow("relative-beyond-64-bits") << QByteArray("2a82808080808080808000") << true
                                             << true << QByteArray("42.18446744073709551616");
    // A leading 0x80 adds nothing to the value (--check reports it).
    QTest::newRow("relative-leading-0x80") << QByteArray("8001") << true << true << QByteArray("1");
    QTest::newRow("empty") << QByteArray() << false << false << QByteArray();
    QTest::newRow("cut-in-subidentifier") << QByteArray("2a86") << false << false << QByteArray();
    QTest::newRow("arc-of-257-groups") << (QByteArray(512, '8') + "01") << true << false
                                       << QByteArray();
}

void tst_Asn1ValueText::objectIdentifier()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, relative);
    QFETCH(bool, wellFormed);
    QFETCH(QByteArray, text);
    const QByteArray octets = QByteArray::fromHex(contents);
    bool ok = false;
    const QByteArray got = written([&](Asn1TextBuffer &out) {
        ok = writeObjectIdentifier(out, octets.constData(), octets.size(), relative);
    });
    QCOMPARE(ok, wellFormed);
    QCOMPARE(got, text);
}

// The caller's names follow the dotted text; a RELATIVE-OID and an unnamed one have none.
void tst_Asn1ValueText::objectNames()
{
    const TestNames names;
    const QByteArray named = QByteArray::fromHex("2a03");
    const QByteArray unnamed = QByteArray::fromHex("2a04");
    const auto text = [&](const QByteArray &octets, bool relative) {
        return written([&](Asn1TextBuffer &out) {
            writeObjectIdentifier(out, octets.constData(), octets.size(), relative, names);
        });
    };
    QCOMPARE(text(named, false), QByteArray("1.2.3 (test)"));
    QCOMPARE(text(unnamed, false), QByteArray("1.2.4"));
    QCOMPARE(text(named, true), QByteArray("42.3"));
}

void tst_Asn1ValueText::tagNames_data()
{
    QTest::addColumn<int>("tagClass");
    QTest::addColumn<quint32>("tag");
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("sequence") << 0x00 << quint32(16) << QByteArray("SEQUENCE");
    QTest::newRow("longest-universal") << 0x00 << quint32(6) << QByteArray("OBJECT IDENTIFIER");
    QTest::newRow("universal-unassigned") << 0x00 << quint32(15) << QByteArray("[UNIVERSAL 15]");
    QTest::newRow("universal-reserved") << 0x00 << quint32(99) << QByteArray("[UNIVERSAL 99]");
    QTest::newRow("application") << 0x40 << quint32(5) << QByteArray("[APPLICATION 5]");
    QTest::newRow("context") << 0x80 << quint32(0) << QByteArray("[0]");
    QTest::newRow("private-largest") << 0xC0 << quint32(0xFFFFFFFF)
                                     << QByteArray("[PRIVATE 4294967295]");
}

void tst_Asn1ValueText::tagNames()
{
    QFETCH(int, tagClass);
    QFETCH(quint32, tag);
    QFETCH(QByteArray, name);
    // The name stores at most 32 octets: the rest of the store stays as it was.
    char store[40];
    std::memset(store, '#', sizeof store);
    char *const end = writeTagName(store, quint8(tagClass), tag);
    QCOMPARE(QByteArray(store, int(end - store)), name);
    QCOMPARE(QByteArray(store + 32, 8), QByteArray(8, '#'));
}

void tst_Asn1ValueText::isoTime_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("generalized");
    QTest::addColumn<QByteArray>("text"); // empty: none

    QTest::newRow("utc") << QByteArray("250101120000Z") << false
                         << QByteArray(" (2025-01-01 12:00:00 UTC)");
    QTest::newRow("utc-1950") << QByteArray("500101000000Z") << false
                              << QByteArray(" (1950-01-01 00:00:00 UTC)");
    QTest::newRow("utc-no-seconds-offset") << QByteArray("2501011200-0130") << false
                                           << QByteArray(" (2025-01-01 12:00:00 -01:30)");
    QTest::newRow("generalized-fraction") << QByteArray("20250101120000.5+0100") << true
                                          << QByteArray(" (2025-01-01 12:00:00.5 +01:00)");
    QTest::newRow("generalized-local-hour") << QByteArray("2025010112") << true
                                            << QByteArray(" (2025-01-01 12:00:00 local)");
    QTest::newRow("utc-without-minutes") << QByteArray("25010112Z") << false << QByteArray();
    QTest::newRow("fraction-without-digits") << QByteArray("20250101120000.Z") << true
                                             << QByteArray();
    QTest::newRow("short") << QByteArray("2501") << false << QByteArray();
}

void tst_Asn1ValueText::isoTime()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, generalized);
    QFETCH(QByteArray, text);
    const QByteArray got = written([&](Asn1TextBuffer &out) {
        writeIsoTime(out, contents.constData(), contents.size(), generalized);
    });
    QCOMPARE(got, text);
}

// A buffer that hands its text on as it fills gives the text one in memory holds, whatever
// the sizes of the pieces against its room.
void tst_Asn1ValueText::handedOn()
{
    const QByteArray piece("\xa9\x01" "A\xc3", 4); // a character split between pieces
    const auto write = [&](Asn1TextBuffer &out) {
        StringWriter writer(Kind::Utf8, Style::Listing);
        for (int i = 0; i < 1000; ++i) {
            writer.write(out, piece.constData(), piece.size());
            out.putHex(piece.constData(), piece.size());
            out.putDecimal(quint64(i) * Q_UINT64_C(18446744073709551));
        }
        writer.finish(out);
        out.put(QByteArray(300, 'x').constData(), 300); // larger than the room
    };
    HandingOn small(64);
    write(small);
    QVERIFY(small.handovers > 100);
    QCOMPARE(small.all(), written(write));
}

void tst_Asn1ValueText::decodeUtf8_data()
{
    QTest::addColumn<QByteArray>("octets"); // hex
    QTest::addColumn<int>("length"); // 0: a valid start that needs more; -1: invalid
    QTest::addColumn<quint32>("code");

    QTest::newRow("ascii") << QByteArray("41") << 1 << quint32('A');
    QTest::newRow("two-octets") << QByteArray("c3a9") << 2 << quint32(0xE9);
    QTest::newRow("four-octets-then-more") << QByteArray("f09f988041") << 4 << quint32(0x1F600);
    QTest::newRow("cut") << QByteArray("e282") << 0 << quint32(0);
    QTest::newRow("continuation-first") << QByteArray("80") << -1 << quint32(0);
    QTest::newRow("overlong-two") << QByteArray("c0af") << -1 << quint32(0);
    // Overlong, surrogate and beyond U+10FFFF show at the second octet already.
    QTest::newRow("overlong-three-prefix") << QByteArray("e080") << -1 << quint32(0);
    QTest::newRow("surrogate-prefix") << QByteArray("eda0") << -1 << quint32(0);
    QTest::newRow("beyond-10ffff-prefix") << QByteArray("f490") << -1 << quint32(0);
    QTest::newRow("not-continued") << QByteArray("e28241") << -1 << quint32(0);
}

void tst_Asn1ValueText::decodeUtf8()
{
    QFETCH(QByteArray, octets);
    QFETCH(int, length);
    QFETCH(quint32, code);
    const QByteArray bytes = QByteArray::fromHex(octets);
    quint32 got = 0;
    QCOMPARE(Asn1Unicode::decodeUtf8(reinterpret_cast<const unsigned char *>(bytes.constData()),
                                     bytes.size(), &got),
             length);
    if (length > 0)
        QCOMPARE(got, code);
}

QTEST_GUILESS_MAIN(tst_Asn1ValueText)
#include "tst_asn1valuetext.moc"
