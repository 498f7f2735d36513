// SPDX-License-Identifier: MIT
//
// The DER rules of `lumadump --check`: hex fixtures run through Asn1BerReader and DerCheck
// the way the program feeds them, the contents handed over whole and octet by octet.

#include "Asn1BerReader.h"
#include "DerCheck.h"

#include <QByteArrayList>
#include <QFile>
#include <QMap>
#include <QTest>

#include <algorithm>
#include <cstring>

namespace {

// A primitive element with a short-form length.
QByteArray tlv(quint8 identifier, const QByteArray &contents)
{
    // The length goes into a single octet, so 127 is the greatest that fits. From 128 on the top
    // bit would be set and the octet would read as a long-form length.
    Q_ASSERT(contents.size() < 128);
    // The inner parentheses matter: two chars added first would give one integer sum instead of
    // two octets. tlv(0x13, "a@b") gives 13 03 61 40 62. Contents passed as a plain literal end at
    // the first zero octet, so contents holding one need an explicit size.
    return char(identifier) + (char(contents.size()) + contents);
}

// Gives the check random access to the input by offset, besides the octets it is handed in order.
// The lambda captures its own implicitly shared copy, so it stays valid when the argument is gone.
DerCheck::ReadAt readerOver(const QByteArray &data)
{
    return [data](qint64 offset, char *to, qint64 maxSize) -> qint64 {
        // An offset equal to the size is still valid and yields 0 octets; one past it is an error,
        // -1.
        if (offset < 0 || offset > data.size())
            return -1;
        // Near the end the read is short rather than failing: with 5 octets of data, offset 3 and
        // maxSize 10 it returns 2.
        const qint64 size = std::min<qint64>(maxSize, data.size() - offset);
        std::memcpy(to, data.constData() + offset, size_t(size));
        return size;
    };
}

// Goes through input as lumadump does and calls sink(finding) for every finding. chunk is
// the size of the contents chunks, or 0 for the whole contents at once. Findings are taken
// after every token when eager, else once at the end. Returns the check's count of findings.
template<typename Sink>
qint64 run(const QByteArray &input, qint64 chunk, bool eager, Sink sink)
{
    Asn1BerReader reader(input);
    // The check reads from the same input as the reader, so the offsets the reader reports are
    // valid for ReadAt too.
    DerCheck check(readerOver(input));
    const auto take = [&] {
        for (const DerCheck::Finding &finding : check.takeFindings())
            sink(finding);
    };
    // One token per turn. Any token other than EndOfInput and EndElement goes to element(), and
    // contents follow only after element() has seen the header, since wantsContents() is asked
    // about that element.
    for (;;) {
        const Asn1BerReader::Token token = reader.readNext();
        if (token == Asn1BerReader::EndOfInput)
            break;
        if (token == Asn1BerReader::EndElement) {
            check.end(reader);
        } else {
            check.element(reader);
            // Constructed elements have no contents to hand over here; their children arrive as
            // tokens of their own.
            if (token == Asn1BerReader::StartElement && !reader.isConstructed()
                && check.wantsContents()) {
                // An element of length 0 never enters the loop below, so this call is what tells
                // the check that its contents are complete.
                if (reader.contentsRemaining() == 0)
                    check.contents(nullptr, 0, true);
                while (reader.contentsRemaining() > 0) {
                    // A chunk of 0 becomes -1, which asks for everything that is left in one part.
                    const QByteArray part = reader.readContents(chunk > 0 ? chunk : -1);
                    // Nothing read while octets should remain means the input is cut off, as in 02
                    // 05 01. Without the break the loop would never end; the check then gets no
                    // part marked as last.
                    if (part.isEmpty())
                        break;
                    // The count is taken after the read, so the flag is true exactly on the part
                    // that completes the contents: three octets in chunks of 1 give false, false,
                    // true.
                    check.contents(part.constData(), part.size(), reader.contentsRemaining() == 0);
                }
            }
        }
        // Taking after each token keeps the list of pending findings short, but gives them in the
        // order they are made, not in the order of one final take.
        if (eager)
            take();
    }
    // Must come before the last take(), so that whatever finish() reports about the end of the
    // input still reaches the sink.
    check.finish();
    take();
    // Returned next to the calls to sink so that a caller can compare the two numbers, as
    // survivesDamagedInput() does.
    return check.findingCount();
}

// "offset rule" per finding, in the order takeFindings() gave them.
QByteArrayList findingsOf(const QByteArray &input, qint64 chunk)
{
    QByteArrayList found;
    // Not eager: the whole list comes from one takeFindings() after finish(), so its order can be
    // compared as well as its contents.
    run(input, chunk, false, [&found](const DerCheck::Finding &finding) {
        // The suffix never occurs in an expected row, so a finding that has no explanatory text
        // makes the comparison fail although offset and rule are right.
        found << QByteArray::number(finding.offset) + ' ' + finding.rule
                        + (finding.text.isEmpty() ? " (no text)" : "");
    });
    return found;
}

// 1,000,000 nested SETs, innermost a NULL.
constexpr int DeepLevels = 1000000;

// `31 80` all the way down; with a NULL beside each inner SET, before it or after it.
enum class Sibling { None, Before, After };
// Writes the opening headers from the outside in, the innermost NULL, then one pair of
// end-of-contents octets per level from the inside out. Nothing recurses, so the depth costs no
// stack.
QByteArray deepIndefinite(Sibling sibling)
{
    QByteArray data;
    // A level takes at most six octets: two for its header, two for its end and two for a NULL.
    // The buffer therefore never has to grow.
    data.reserve(qsizetype(8) * DeepLevels);
    for (int level = 0; level < DeepLevels; ++level) {
        data += "\x31\x80";
        // The NULL becomes the first child of the SET just opened. Three levels give 31 80, 31 80
        // 05 00, 31 80 05 00, then the innermost 05 00: a NULL (05) sorts before a SET (31), and
        // two equal NULLs are in order too. The size 2 is needed because a plain literal would end
        // at the zero octet.
        if (sibling == Sibling::Before && level > 0)
            data += QByteArray("\x05\x00", 2);
    }
    data += QByteArray::fromHex("0500");
    for (int level = 0; level < DeepLevels; ++level) {
        data += QByteArray("\0\0", 2);
        // This NULL follows the SET just closed, inside its parent. The last turn closes the
        // outermost SET, which has no parent, hence the limit.
        if (sibling == Sibling::After && level < DeepLevels - 1)
            data += QByteArray("\x05\x00", 2);
    }
    return data;
}

// Definite lengths, in the fewest octets or in four octets each (each level's length counts
// the levels inside it).
QByteArray deepDefinite(bool fourOctetLengths)
{
    // Sizes from the inside out, then the headers from the outside in.
    std::vector<quint32> lengths(DeepLevels);
    // Size of everything inside the level being worked on, headers included. It starts with the
    // two octets of the NULL and grows by one header per turn.
    quint32 inner = 2; // the NULL
    // A length can be written only when the size of all inner levels is known, so this runs from
    // the innermost level outwards. The lengths go 2, 4, 6 up to 126; the next one is 128 and
    // needs a header of three octets, so the one after it is 131.
    for (int level = DeepLevels - 1; level >= 0; --level) {
        lengths[size_t(level)] = inner;
        // Counts the octet that announces the long form as well: 5 is 84 and four octets. The last
        // case, 4, is enough because a level adds at most five octets here, which keeps the total
        // near five million, below 0x1000000.
        const int lengthOctets = fourOctetLengths ? 5 : inner < 0x80 ? 1 : inner < 0x100 ? 2
                : inner < 0x10000 ? 3 : 4;
        inner += 1 + quint32(lengthOctets);
    }
    QByteArray data;
    // By now this is the size of the complete encoding, the outermost header included.
    data.reserve(int(inner));
    for (int level = 0; level < DeepLevels; ++level) {
        const quint32 length = lengths[size_t(level)];
        data += '\x31';
        if (!fourOctetLengths && length < 0x80) {
            data += char(length);
            continue;
        }
        // The octets after the announcing one, so one less than in the first loop. The two choices
        // must agree, or the lengths of the outer levels would not match what is written.
        const int octets = fourOctetLengths ? 4 : length < 0x100 ? 1 : length < 0x10000 ? 2 : 3;
        // A length of 300 (0x012c) becomes 82 01 2c in the fewest octets and 84 00 00 01 2c in
        // four; the most significant octet goes first.
        data += char(0x80 | octets);
        for (int i = octets - 1; i >= 0; --i)
            data += char(length >> (8 * i));
    }
    return data + QByteArray::fromHex("0500");
}

} // namespace

// Qt Test runs the private slots in the order of declaration. A slot with the suffix _data fills
// the table of rows for the slot it is named after, and initTestCase_data() fills a global table,
// so each test below runs its rows once per global row.
class tst_DerCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void rules_data();
    void rules();
    void corpus_data();
    void corpus();
    void deep_data();
    void deep();
    void findingsInInputOrder();
    void survivesDamagedInput_data();
    void survivesDamagedInput();
};

// Feeding one octet at a time makes the check carry its state from call to call: half a surrogate
// pair, an unfinished UTF-8 sequence, a date in progress. Both ways must give the same findings.
void tst_DerCheck::initTestCase_data()
{
    QTest::addColumn<qint64>("chunk");
    QTest::newRow("whole") << qint64(0);
    QTest::newRow("octet-by-octet") << qint64(1);
}

// An expected entry names the offset of the element's identifier octet, not of the octet at fault
// inside it. Several findings in one row are listed in the order they are to be returned.
void tst_DerCheck::rules_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArrayList>("findings"); // "offset rule"

    // fromHex() skips what is not a hex digit, and adjacent literals join, so fixtures can be
    // split at element boundaries without changing the input.
    const auto hex = [](const char *text) { return QByteArray::fromHex(text); };
    const QByteArrayList none;

    // Lengths and tags (X.690 10.1, 8.1.2) and children past their parent.
    QTest::newRow("definite-short") << hex("3003020101") << none;
    QTest::newRow("indefinite") << hex("30800201010000") << QByteArrayList{ "0 X.690 10.1" };
    // 81 announces one length octet, 01, though a length of 1 fits the short form. The row with
    // 128 octets of contents below has the smallest length for which 81 is right.
    QTest::newRow("long-form-below-128") << hex("04810100") << QByteArrayList{ "0 X.690 10.1" };
    QTest::newRow("long-form-leading-zero") << hex("308200030201ff") << QByteArrayList{ "0 X.690 10.1" };
    QTest::newRow("long-form-needed") << hex("048180") + QByteArray(128, 'x') << none;
    QTest::newRow("high-tag-form-below-31") << hex("9f020105") << QByteArrayList{ "0 X.690 8.1.2" };
    // The tag number is built from groups of seven bits. A first octet of 80 adds only a leading
    // zero group, so 80 21 is 33, the same as 21 alone.
    QTest::newRow("high-tag-leading-0x80") << hex("9f802101ff") << QByteArrayList{ "0 X.690 8.1.2" };
    // 31 is the smallest number that needs this form. 81 22 is 1 * 128 + 34 = 162: a first group
    // that is not zero is fine.
    QTest::newRow("high-tag-form-needed") << hex("9f1f0100bf812200") << none;
    // Damage of every mode (the rule "error"), at the start or, for an indefinite length, the end.
    QTest::newRow("child-past-parent") << hex("300304020000") << QByteArrayList{ "2 error" };
    // The parent's contents cover offsets 2 to 4, and the second end-of-contents octet of the
    // child lies at 5. The child is named twice, first for its indefinite length and then for
    // running over.
    QTest::newRow("indefinite-child-past-parent")
            << hex("300330800000") << QByteArrayList{ "2 X.690 10.1", "2 error" };
    // One octet more in the parent and the child's end falls exactly on the parent's end at offset
    // 6, which is no error.
    QTest::newRow("child-ends-with-parent") << hex("3004308000000500") << QByteArrayList{ "2 X.690 10.1" };

    // BOOLEAN (X.690 8.2.1, 11.1).
    QTest::newRow("boolean-true") << hex("0101ff") << none;
    QTest::newRow("boolean-false") << hex("010100") << none;
    QTest::newRow("boolean-true-not-ff") << hex("010101") << QByteArrayList{ "0 X.690 11.1" };
    QTest::newRow("boolean-empty") << hex("0100") << QByteArrayList{ "0 X.690 8.2.1" };
    QTest::newRow("boolean-two-octets") << hex("01020000") << QByteArrayList{ "0 X.690 8.2.1" };
    QTest::newRow("boolean-constructed") << hex("2103010100") << QByteArrayList{ "0 X.690 8.2.1" };

    // INTEGER and ENUMERATED (X.690 8.3).
    QTest::newRow("integer-one-octet") << hex("020100020180") << none;
    // The first octet carries the sign here: 00 ff is 255 while ff alone would be -1, and ff 7f is
    // -129 while 7f alone would be 127.
    QTest::newRow("integer-leading-zero-needed") << hex("020200ff0202ff7f") << none;
    // The first octet is superfluous when it and the top bit of the second are all zeros, or all
    // ones as in ff 80 below. 7f alone is already 127.
    QTest::newRow("integer-leading-zero") << hex("0202007f") << QByteArrayList{ "0 X.690 8.3.2" };
    QTest::newRow("integer-leading-ff") << hex("3004" "0202ff80") << QByteArrayList{ "2 X.690 8.3.2" };
    QTest::newRow("integer-long-leading-zero")
            << hex("0205000000017f") << QByteArrayList{ "0 X.690 8.3.2" };
    QTest::newRow("integer-empty") << hex("0200") << QByteArrayList{ "0 X.690 8.3.1" };
    QTest::newRow("integer-constructed") << hex("2203020100") << QByteArrayList{ "0 X.690 8.3.1" };
    QTest::newRow("enumerated") << hex("0a01010a020080") << none;
    QTest::newRow("enumerated-leading-zero") << hex("0a020001") << QByteArrayList{ "0 X.690 8.3.2" };
    // A context-specific tag does not tell the type behind it, so 00 7f cannot be judged as an
    // INTEGER.
    QTest::newRow("integer-context-tag-not-checked") << hex("8202007f") << none;

    // NULL (X.690 8.8.2).
    QTest::newRow("null") << hex("0500") << none;
    QTest::newRow("null-with-contents") << hex("050100") << QByteArrayList{ "0 X.690 8.8.2" };

    // BIT STRING (X.690 8.6.2, 11.2.1).
    QTest::newRow("bitstring-empty") << hex("030100") << none;
    // The first contents octet says that the last six bits are unused. In c0 these are all zero;
    // in e0, a few rows below, the bit 20 is among them and is set.
    QTest::newRow("bitstring-unused-zero") << hex("030306ffc0") << none;
    QTest::newRow("bitstring-no-initial-octet") << hex("0300") << QByteArrayList{ "0 X.690 8.6.2" };
    QTest::newRow("bitstring-eight-unused") << hex("030208ff") << QByteArrayList{ "0 X.690 8.6.2.2" };
    // Seven unused bits are claimed, but there is no octet that could hold them.
    QTest::newRow("bitstring-unused-without-octets") << hex("030107") << QByteArrayList{ "0 X.690 8.6.2.3" };
    QTest::newRow("bitstring-unused-bits-set") << hex("030306ffe0") << QByteArrayList{ "0 X.690 11.2.1" };
    QTest::newRow("bitstring-constructed") << hex("2304030200ff") << QByteArrayList{ "0 X.690 10.2" };

    // Primitive string types (X.690 10.2).
    QTest::newRow("octetstring") << hex("040100") << none;
    // One element may break two rules at the same offset; the one on its length comes first.
    QTest::newRow("octetstring-constructed")
            << hex("2480040100040100" "0000") << QByteArrayList{ "0 X.690 10.1", "0 X.690 10.2" };
    QTest::newRow("utf8string-constructed") << hex("2c030c0141") << QByteArrayList{ "0 X.690 10.2" };
    QTest::newRow("printablestring-constructed") << hex("3303130141") << QByteArrayList{ "0 X.690 10.2" };
    QTest::newRow("bmpstring-constructed") << hex("3e041e020041") << QByteArrayList{ "0 X.690 10.2" };
    QTest::newRow("context-constructed-not-checked") << hex("a4030401ff") << none;

    // SEQUENCE and SET are constructed (X.690 8.9.1, 8.11.1).
    QTest::newRow("sequence-primitive") << hex("1000") << QByteArrayList{ "0 X.690 8.9.1" };
    QTest::newRow("set-primitive") << hex("1100") << QByteArrayList{ "0 X.690 8.11.1" };

    // OBJECT IDENTIFIER and RELATIVE-OID (X.690 8.19.2, 8.20.2).
    QTest::newRow("oid") << hex("06062a864886f70d") << none;
    // 80 at the start of a subidentifier is a leading zero group, the same padding as in a tag
    // number.
    QTest::newRow("oid-leading-0x80") << hex("06032a8001") << QByteArrayList{ "0 X.690 8.19.2" };
    QTest::newRow("oid-first-0x80") << hex("06028001") << QByteArrayList{ "0 X.690 8.19.2" };
    // The top bit of 86 promises another octet, but the contents end there.
    QTest::newRow("oid-unfinished") << hex("06022a86") << QByteArrayList{ "0 X.690 8.19.2" };
    QTest::newRow("oid-empty") << hex("0600") << QByteArrayList{ "0 X.690 8.19.2" };
    // 81 00 is 128: a zero group is allowed after the first one.
    QTest::newRow("relative-oid") << hex("0d03018100") << none;
    QTest::newRow("relative-oid-leading-0x80") << hex("0d03808101") << QByteArrayList{ "0 X.690 8.20.2" };
    QTest::newRow("relative-oid-empty") << hex("0d00") << QByteArrayList{ "0 X.690 8.20.2" };

    // SET elements in ascending order of their encodings (X.690 11.6).
    QTest::newRow("set-ascending") << hex("3106020101020102") << none;
    QTest::newRow("set-equal") << hex("3106020101020101") << none;
    // The later element of the pair is reported, here the one at offset 5, not the greater one
    // before it.
    QTest::newRow("set-descending") << hex("3106020102020101") << QByteArrayList{ "5 X.690 11.6" };
    // Octet strings, not lengths first: the longer encoding may well come first.
    QTest::newRow("set-longer-first") << hex("3106020200ff0400") << none;
    // The tag octet 04 is greater than 02, and that decides before any length is looked at.
    QTest::newRow("set-shorter-greater-first") << hex("3105" "0400" "020101") << QByteArrayList{ "4 X.690 11.6" };
    QTest::newRow("set-by-tag-octets") << hex("3105" "0500" "0101ff") << QByteArrayList{ "4 X.690 11.6" };
    QTest::newRow("set-constructed-children")
            << hex("310a" "3003020102" "3003020101") << QByteArrayList{ "7 X.690 11.6" };
    QTest::newRow("set-indefinite-children")
            << hex("310c" "30800201020000" "3003020101")
            << QByteArrayList{ "2 X.690 10.1", "9 X.690 11.6" };
    // Offset 8 repeats the first child but follows a greater one. The child at 5 is in order and
    // is not reported.
    QTest::newRow("set-three-children-last-out")
            << hex("3109020101020102020101") << QByteArrayList{ "8 X.690 11.6" };
    // The outer SET compares 31 06 with 31 05 and reports offset 10, while each inner SET keeps an
    // order of its own and reports 7 and 14.
    QTest::newRow("set-nested-each-own-order")
            << hex("310f" "3106" "020102" "020101" "3105" "0500" "0101ff")
            << QByteArrayList{ "7 X.690 11.6", "10 X.690 11.6", "14 X.690 11.6" };
    // Children with different tags may be of a SET (X.690 10.3: in tag order) or of a SET OF
    // a CHOICE (11.6: in octet order): either order will do. [0] constructed (A0) comes
    // before [1] primitive (81) in tag order only.
    QTest::newRow("set-tag-order") << hex("3108" "a003020101" "810105") << none;
    QTest::newRow("set-octet-order") << hex("3108" "810105" "a003020101") << none;
    QTest::newRow("sequence-not-ordered") << hex("3006020102020101") << none;
    QTest::newRow("implicit-set-not-ordered") << hex("a106020102020101") << none;
    // Errors of the reader are not findings, and an element that failed is not compared.
    QTest::newRow("set-child-failed") << hex("318030030201050205") << QByteArrayList{ "0 X.690 10.1" };
    // The INTEGER at offset 9 claims five octets where two are left, so the SEQUENCE at 7 never
    // ends and takes no part in the order. Just the two indefinite lengths are reported.
    QTest::newRow("set-after-failed-child")
            << hex("3180" "3003020105" "30800205" "0500") << QByteArrayList{ "0 X.690 10.1", "7 X.690 10.1" };
    QTest::newRow("truncated-header") << hex("30") << none;
    QTest::newRow("truncated-contents") << hex("020501") << none;
    // Cut at an element boundary: the innermost element cut short is an error of its own.
    QTest::newRow("cut-short") << hex("300a3008020101") << QByteArrayList{ "2 error" };
    // Values beyond 32 bits: decoded with their low 32 bits, not as the input has them.
    QTest::newRow("length-beyond-32-bits") << hex("04850100000005616263646505000500")
                                           << QByteArrayList{ "0 error" };
    // The groups are 20, 0, 0, 0 and 05, which make 2^33 + 5. The low 32 bits alone would be 5,
    // the tag number of NULL.
    QTest::newRow("tag-beyond-32-bits") << hex("9fa08080800500") << QByteArrayList{ "0 error" };
    // Its low 32 bits make a NULL with contents in a SET, but it is no NULL: no rule of a type
    // applies, and it is not compared with the INTEGER after it.
    QTest::newRow("tag-beyond-32-bits-in-set")
            << hex("310b" "1f9080808005" "0100" "020100") << QByteArrayList{ "2 error" };
    // The SET needs input up to offset 12 but it ends at 10. The SEQUENCE at 5 is the innermost
    // element cut short, so it is named and not the SET around it.
    QTest::newRow("cut-short-set-child")
            << hex("310a" "020101" "3005020102") << QByteArrayList{ "5 error" };

    // UTCTime (X.690 11.8).
    QTest::newRow("utctime") << tlv(0x17, "250101120000Z") << none;
    QTest::newRow("utctime-leap-day") << tlv(0x17, "240229235959Z") << none;
    // Second 60 is accepted at 23:59; the row with 12:00:60 below is a finding.
    QTest::newRow("utctime-leap-second") << tlv(0x17, "161231235960Z") << none;
    QTest::newRow("utctime-no-seconds") << tlv(0x17, "2501011200Z") << QByteArrayList{ "0 X.690 11.8" };
    QTest::newRow("utctime-offset") << tlv(0x17, "250101120000+0100") << QByteArrayList{ "0 X.690 11.8" };
    QTest::newRow("utctime-no-z") << tlv(0x17, "250101120000") << QByteArrayList{ "0 X.690 11.8" };
    QTest::newRow("utctime-not-digits") << tlv(0x17, "25010112 000Z") << QByteArrayList{ "0 X.690 11.8" };
    // Octets just above '9' share the digits' high nibble.
    QTest::newRow("utctime-colon") << tlv(0x17, "25010112:000Z") << QByteArrayList{ "0 X.690 11.8" };
    QTest::newRow("utctime-month-13") << tlv(0x17, "251301120000Z") << QByteArrayList{ "0 X.690 11.8" };
    QTest::newRow("utctime-day-0") << tlv(0x17, "250100120000Z") << QByteArrayList{ "0 X.690 11.8" };
    QTest::newRow("utctime-february-29") << tlv(0x17, "230229120000Z") << QByteArrayList{ "0 X.690 11.8" };
    QTest::newRow("utctime-april-31") << tlv(0x17, "250431120000Z") << QByteArrayList{ "0 X.690 11.8" };
    QTest::newRow("utctime-hour-24") << tlv(0x17, "250101240000Z") << QByteArrayList{ "0 X.690 11.8" };
    QTest::newRow("utctime-minute-60") << tlv(0x17, "250101126000Z") << QByteArrayList{ "0 X.690 11.8" };
    QTest::newRow("utctime-second-60") << tlv(0x17, "250101120060Z") << QByteArrayList{ "0 X.690 11.8" };

    // GeneralizedTime (X.690 11.7).
    QTest::newRow("gentime") << tlv(0x18, "20250101120000Z") << none;
    QTest::newRow("gentime-fraction") << tlv(0x18, "20250101120000.05Z") << none;
    // 2000 is divisible by 400 and so a leap year; 2100, further down, is divisible by 100 only
    // and is not.
    QTest::newRow("gentime-2000-february-29") << tlv(0x18, "20000229000000Z") << none;
    // The 21 digits are more than a 64-bit integer can hold, so the fraction has to be judged as
    // text.
    QTest::newRow("gentime-long-fraction") << tlv(0x18, "20250101120000.123456789012345678901Z") << none;
    QTest::newRow("gentime-trailing-zero") << tlv(0x18, "20250101120000.50Z") << QByteArrayList{ "0 X.690 11.7" };
    QTest::newRow("gentime-comma") << tlv(0x18, "20250101120000,5Z") << QByteArrayList{ "0 X.690 11.7" };
    QTest::newRow("gentime-point-only") << tlv(0x18, "20250101120000.Z") << QByteArrayList{ "0 X.690 11.7" };
    QTest::newRow("gentime-no-z") << tlv(0x18, "20250101120000") << QByteArrayList{ "0 X.690 11.7" };
    QTest::newRow("gentime-offset") << tlv(0x18, "20250101120000+0100") << QByteArrayList{ "0 X.690 11.7" };
    QTest::newRow("gentime-no-seconds") << tlv(0x18, "202501011200Z") << QByteArrayList{ "0 X.690 11.7" };
    QTest::newRow("gentime-question-mark") << tlv(0x18, "20250?01120000Z") << QByteArrayList{ "0 X.690 11.7" };
    QTest::newRow("gentime-slash-in-seconds") << tlv(0x18, "2025010112000/Z") << QByteArrayList{ "0 X.690 11.7" };
    QTest::newRow("gentime-fraction-letter") << tlv(0x18, "20250101120000.5aZ") << QByteArrayList{ "0 X.690 11.7" };
    // A Z ends the time only as the last octet; digits after it make the value wrong even though
    // it ends in Z again.
    QTest::newRow("gentime-z-inside") << tlv(0x18, "20250101120000.5Z5Z") << QByteArrayList{ "0 X.690 11.7" };
    QTest::newRow("gentime-2100-february-29") << tlv(0x18, "21000229000000Z") << QByteArrayList{ "0 X.690 11.7" };
    QTest::newRow("gentime-hour-24") << tlv(0x18, "20250101240000Z") << QByteArrayList{ "0 X.690 11.7" };
    QTest::newRow("gentime-empty") << hex("1800") << QByteArrayList{ "0 X.690 11.7" };

    // Character sets: PrintableString (X.680 41.4), IA5String, UTF8String (RFC 3629).
    QTest::newRow("printable") << tlv(0x13, "Az 09 '()+,-./:=?") << none;
    QTest::newRow("printable-at") << tlv(0x13, "a@b") << QByteArrayList{ "0 X.680 41.4" };
    QTest::newRow("printable-asterisk") << tlv(0x13, "a*") << QByteArrayList{ "0 X.680 41.4" };
    QTest::newRow("printable-latin1") << tlv(0x13, "caf\xe9") << QByteArrayList{ "0 X.680 41.4" };
    QTest::newRow("printable-empty") << hex("1300") << none;
    // The size is given because the contents hold a zero octet, at which a plain literal would
    // stop.
    QTest::newRow("ia5") << tlv(0x16, QByteArray("a@*\0\x7f", 5)) << none;
    QTest::newRow("ia5-high-octet") << tlv(0x16, "ab\x80") << QByteArrayList{ "0 X.680 41.1" };
    // Goes to the limits of each length: U+FFFF is the last character of three octets, U+10000 the
    // first of four and U+10FFFF the last there is.
    QTest::newRow("utf8") << tlv(0x0c, "a\xc3\xa9\xe2\x82\xac\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf")
                          << none;
    // This and the next two rows all decode to 2f, the slash, in two, three and four octets where
    // one is enough.
    QTest::newRow("utf8-overlong-2") << tlv(0x0c, "\xc0\xaf") << QByteArrayList{ "0 RFC 3629" };
    QTest::newRow("utf8-overlong-3") << tlv(0x0c, "a\xe0\x80\xaf") << QByteArrayList{ "0 RFC 3629" };
    QTest::newRow("utf8-overlong-4") << tlv(0x0c, "\xf0\x80\x80\xaf") << QByteArrayList{ "0 RFC 3629" };
    QTest::newRow("utf8-surrogate") << tlv(0x0c, "\xed\xa0\x80") << QByteArrayList{ "0 RFC 3629" };
    // f4 90 80 80 decodes to 0x110000, one past the last character, though f4 itself is a valid
    // first octet.
    QTest::newRow("utf8-above-10ffff") << tlv(0x0c, "\xf4\x90\x80\x80") << QByteArrayList{ "0 RFC 3629" };
    QTest::newRow("utf8-f5") << tlv(0x0c, "\xf5\x80\x80\x80") << QByteArrayList{ "0 RFC 3629" };
    QTest::newRow("utf8-lone-continuation") << tlv(0x0c, "a\x80") << QByteArrayList{ "0 RFC 3629" };
    QTest::newRow("utf8-missing-continuation") << tlv(0x0c, "\xe2\x82z") << QByteArrayList{ "0 RFC 3629" };
    // The fault shows only when the contents end, so the check has to act on the last part and not
    // just on a wrong octet.
    QTest::newRow("utf8-cut-off") << tlv(0x0c, "ab\xe2\x82") << QByteArrayList{ "0 RFC 3629" };
    // The unfinished c3 belongs to the string at offset 6 alone: the string before it and the NULL
    // after it must stay without a finding.
    QTest::newRow("utf8-in-sequence")
            << hex("3009") + tlv(0x0c, "ok") + tlv(0x0c, "\xc3") + hex("0500")
            << QByteArrayList{ "6 RFC 3629" };

    // The other character string types: octets outside their sets (X.680 41), BMPString and
    // UniversalString units (X.690 8.23.7, 8.23.8). GeneralString, TeletexString and
    // VideotexString may hold any octet: no rule.
    QTest::newRow("numeric") << tlv(0x12, "12 34") << none;
    QTest::newRow("numeric-hyphen") << tlv(0x12, "12-34") << QByteArrayList{ "0 X.680 41.2" };
    QTest::newRow("visible") << tlv(0x1a, "Az ~") << none;
    QTest::newRow("visible-tab") << tlv(0x1a, "A\tB") << QByteArrayList{ "0 X.680 41.1" };
    QTest::newRow("visible-del") << tlv(0x1a, "A\x7f") << QByteArrayList{ "0 X.680 41.1" };
    QTest::newRow("graphic-with-designation") << tlv(0x19, "A\x1b(B\xe9") << none;
    QTest::newRow("graphic-newline") << tlv(0x19, "A\nB") << QByteArrayList{ "0 X.680 41.1" };
    QTest::newRow("object-descriptor-c1") << tlv(0x07, "x\x85") << QByteArrayList{ "0 X.680 41.1" };
    QTest::newRow("general-any-octet") << tlv(0x1b, "\x01\xff") << none;
    QTest::newRow("teletex-any-octet") << tlv(0x14, "\x01\x9b") << none;
    // d83d de00 is a surrogate pair for U+1F600. The two units are accepted together, while the
    // rows below have one without the other.
    QTest::newRow("bmp") << hex("1e060041d83dde00") << none;
    QTest::newRow("bmp-odd-length") << hex("1e03004100") << QByteArrayList{ "0 X.690 8.23.8" };
    QTest::newRow("bmp-lone-high-surrogate") << hex("1e04d83d0041") << QByteArrayList{ "0 X.690 8.23.8" };
    QTest::newRow("bmp-lone-low-surrogate") << hex("1e040041de00") << QByteArrayList{ "0 X.690 8.23.8" };
    QTest::newRow("bmp-high-surrogate-at-end") << hex("1e040041d83d") << QByteArrayList{ "0 X.690 8.23.8" };
    QTest::newRow("universal") << hex("1c080001f60000000041") << none;
    QTest::newRow("universal-not-4-octets") << hex("1c03000041") << QByteArrayList{ "0 X.690 8.23.7" };
    QTest::newRow("universal-beyond-10ffff") << hex("1c0400110000") << QByteArrayList{ "0 X.690 8.23.7" };
    QTest::newRow("universal-surrogate") << hex("1c040000d800") << QByteArrayList{ "0 X.690 8.23.7" };

    // REAL: what BER forbids (X.690 8.5), then the DER forms (11.3).
    QTest::newRow("real-zero") << hex("0900") << none;
    QTest::newRow("real-binary") << hex("0903800001") << none; // 1 * 2^0
    // The first octet holds the sign in bit 40, and its low two bits give the exponent one octet.
    // fb is then the exponent -5, and 03 the mantissa.
    QTest::newRow("real-binary-negative-exponent") << hex("0903c0fb03") << none; // -3 * 2^-5
    QTest::newRow("real-special") << hex("090140") << none;
    QTest::newRow("real-minus-zero") << hex("090143") << none;
    QTest::newRow("real-constructed") << hex("2903090140") << QByteArrayList{ "0 X.690 8.5.1" };
    QTest::newRow("real-reserved-base") << hex("0903b00001") << QByteArrayList{ "0 X.690 8.5.7.2" };
    QTest::newRow("real-cut-in-exponent") << hex("090181") << QByteArrayList{ "0 X.690 8.5.7.4" };
    QTest::newRow("real-exponent-of-no-octets") << hex("0903830001") << QByteArrayList{ "0 X.690 8.5.7.4" };
    // With 83 the next octet gives the length of the exponent, here four octets for the value 1.
    // The padding breaks a BER rule in this form; the two-octet exponent 00 00 after 81 further
    // down breaks only the DER rule.
    QTest::newRow("real-long-exponent-not-fewest")
            << hex("090783040000000101") << QByteArrayList{ "0 X.690 8.5.7.4" };
    QTest::newRow("real-no-mantissa") << hex("09028000") << QByteArrayList{ "0 X.690 8.5.7.5" };
    QTest::newRow("real-zero-mantissa") << hex("0903800000") << QByteArrayList{ "0 X.690 8.5.2" };
    QTest::newRow("real-special-reserved") << hex("090144") << QByteArrayList{ "0 X.690 8.5.9" };
    QTest::newRow("real-special-two-octets") << hex("09024000") << QByteArrayList{ "0 X.690 8.5.9" };
    // The literal is split because a hex escape takes all hex digits after it: "\x043" would be
    // one escape, not the octet 04 and the digit 3.
    QTest::newRow("real-decimal-reserved-form") << tlv(0x09, "\x04" "3") << QByteArrayList{ "0 X.690 8.5.8" };
    QTest::newRow("real-decimal-not-iso-6093") << tlv(0x09, "\x03" "3.X") << QByteArrayList{ "0 X.690 8.5.8" };
    QTest::newRow("real-base-8") << hex("0903900001") << QByteArrayList{ "0 X.690 11.3.1" };
    QTest::newRow("real-scaling-factor") << hex("0903840001") << QByteArrayList{ "0 X.690 11.3.1" };
    // A mantissa of 2 could be 1 with an exponent greater by one, so the same value would have two
    // encodings.
    QTest::newRow("real-even-mantissa") << hex("0903800002") << QByteArrayList{ "0 X.690 11.3.1" };
    QTest::newRow("real-exponent-not-fewest") << hex("090481000001") << QByteArrayList{ "0 X.690 11.3.1" };
    QTest::newRow("real-exponent-length-octet")
            << hex("09048301ff01") << QByteArrayList{ "0 X.690 11.3.1" };
    QTest::newRow("real-decimal-nr3") << tlv(0x09, "\x03" "314.E-2") << none;
    // An exponent of zero is written with a plus sign, and it alone: 3.E0 and 3.E+1 are both
    // findings below.
    QTest::newRow("real-decimal-nr3-exponent-zero") << tlv(0x09, "\x03" "-3.E+0") << none;
    QTest::newRow("real-decimal-nr1") << tlv(0x09, "\x01" "3") << QByteArrayList{ "0 X.690 11.3.2" };
    QTest::newRow("real-decimal-space") << tlv(0x09, "\x03" " 3.E1") << QByteArrayList{ "0 X.690 11.3.2" };
    QTest::newRow("real-decimal-plus") << tlv(0x09, "\x03" "+3.E1") << QByteArrayList{ "0 X.690 11.3.2" };
    QTest::newRow("real-decimal-fraction") << tlv(0x09, "\x03" "3.1E1") << QByteArrayList{ "0 X.690 11.3.2" };
    QTest::newRow("real-decimal-leading-zero") << tlv(0x09, "\x03" "03.E1") << QByteArrayList{ "0 X.690 11.3.2" };
    QTest::newRow("real-decimal-trailing-zero") << tlv(0x09, "\x03" "30.E-1") << QByteArrayList{ "0 X.690 11.3.2" };
    QTest::newRow("real-decimal-exponent-plus") << tlv(0x09, "\x03" "3.E+1") << QByteArrayList{ "0 X.690 11.3.2" };
    QTest::newRow("real-decimal-exponent-zero") << tlv(0x09, "\x03" "3.E0") << QByteArrayList{ "0 X.690 11.3.2" };
    QTest::newRow("real-decimal-exponent-leading-zero")
            << tlv(0x09, "\x03" "3.E-01") << QByteArrayList{ "0 X.690 11.3.2" };

    // End-of-contents octets where no indefinite length ends (X.690 8.1.5).
    QTest::newRow("eoc-ends-indefinite") << hex("308005000000") << QByteArrayList{ "0 X.690 10.1" };
    // The octets 00 00 are an element of their own here, at offset 2, since no indefinite length
    // is open that they could end.
    QTest::newRow("eoc-top-level") << hex("0500" "0000") << QByteArrayList{ "2 X.690 8.1.5" };
    QTest::newRow("eoc-in-definite-length") << hex("3004" "0000" "0500") << QByteArrayList{ "2 X.690 8.1.5" };
    QTest::newRow("eoc-with-contents") << hex("000100") << QByteArrayList{ "0 X.690 8.1.5" };
}

void tst_DerCheck::rules()
{
    QFETCH_GLOBAL(qint64, chunk);
    QFETCH(QByteArray, input);
    QFETCH(QByteArrayList, findings);
    // Compares the order of the findings as well as their number, offsets and rules.
    QCOMPARE(findingsOf(input, chunk), findings);
}

// The DER files of the corpus (those without indefinite lengths) are DER, but for the one
// that was written with a long-form length on purpose (openssl asn1parse shows "hl=4 l= 159"
// at offset 0: 30 82 00 9F).
void tst_DerCheck::corpus_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArrayList>("findings");

    // The exceptions by file name. A name not listed gets an empty list from value(), which means
    // that no finding is expected.
    const QMap<QString, QByteArrayList> nonDer = {
        { QStringLiteral("wp-chromium-rsa-pkcs1-sha256-key-encoded-ber-1.der"),
          { "0 X.690 10.1" } },
    };
    const QString corpus = QStringLiteral(LUMARIN_TEST_DATA "/corpus");
    QFile list(corpus + QStringLiteral("/files.tsv"));
    QVERIFY(list.open(QIODevice::ReadOnly));
    list.readLine(); // the header
    int rows = 0;
    while (!list.atEnd()) {
        // trimmed() takes off the line end, and would take off trailing tabs too, so a line with
        // an empty last field fails the count below.
        const QList<QByteArray> fields = list.readLine().trimmed().split('\t');
        QCOMPARE(fields.size(), 9);
        if (fields[7] != "0" || fields[8] != "ok")
            continue;
        const QString name = QString::fromUtf8(fields[0]);
        QTest::newRow(fields[0].constData())
                << corpus + QStringLiteral("/files/") + name << nonDer.value(name);
        ++rows;
    }
    // Guards against a filter or list that yields next to no rows, with which corpus() would pass
    // without testing much.
    QVERIFY(rows >= 20);
}

void tst_DerCheck::corpus()
{
    QFETCH_GLOBAL(qint64, chunk);
    QFETCH(QString, path);
    QFETCH(QByteArrayList, findings);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    QCOMPARE(findingsOf(file.readAll(), chunk), findings);
}

// A million levels go through in one pass, the findings taken after every token as the
// program takes them.
void tst_DerCheck::deep_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArrayList>("counts"); // "rule: number of findings"

    const QByteArray levels = QByteArray::number(DeepLevels);
    const QByteArray inner = QByteArray::number(DeepLevels - 1);
    QTest::newRow("indefinite") << deepIndefinite(Sibling::None)
                                << QByteArrayList{ "X.690 10.1: " + levels };
    // Only the lengths are reported: a NULL comes before a SET in ascending order, so the extra
    // elements break no rule.
    QTest::newRow("indefinite-null-before-each-set")
            << deepIndefinite(Sibling::Before) << QByteArrayList{ "X.690 10.1: " + levels };
    // Each NULL follows a SET, and 05 is less than 31. There is one for each level but the
    // outermost, hence one finding less than for the lengths.
    QTest::newRow("indefinite-null-after-each-set")
            << deepIndefinite(Sibling::After)
            << QByteArrayList{ "X.690 10.1: " + levels, "X.690 11.6: " + inner };
    QTest::newRow("definite-fewest-octets") << deepDefinite(false) << QByteArrayList();
    // The whole input is about six million octets, below 0x1000000, so the first of the four
    // octets is zero at each level and no length is in the fewest octets.
    QTest::newRow("definite-four-octet-lengths")
            << deepDefinite(true) << QByteArrayList{ "X.690 10.1: " + levels };
}

void tst_DerCheck::deep()
{
    QFETCH_GLOBAL(qint64, chunk);
    QFETCH(QByteArray, input);
    QFETCH(QByteArrayList, counts);

    QMap<QByteArray, qint64> found;
    // Counts per rule instead of keeping the findings, of which there can be nearly two million. A
    // rule seen for the first time starts at 0.
    run(input, chunk, true, [&found](const DerCheck::Finding &finding) { ++found[finding.rule]; });
    QByteArrayList actual;
    // QMap iterates in ascending order of its keys, so the expected lists must name 10.1 before
    // 11.6.
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        actual << it.key() + ": " + QByteArray::number(it.value());
    QCOMPARE(actual, counts);
}

// A SET element out of order is found at its end, after the findings inside it; taken
// together, the findings come in the order of their offsets.
void tst_DerCheck::findingsInInputOrder()
{
    QFETCH_GLOBAL(qint64, chunk);
    // The SEQUENCE at 2 starts with 30 05 and the one at 9 with 30 04, so the latter is out of
    // order, which is settled only at its end. By then the INTEGER 00 01 inside it, at 11, has
    // already been reported.
    const QByteArray input = QByteArray::fromHex("310d" "30050203010000" "300402020001");
    // The extra parentheses keep the comma inside the braces from splitting the argument of the
    // macro.
    QCOMPARE(findingsOf(input, chunk), (QByteArrayList{ "9 X.690 11.6", "11 X.690 8.3.2" }));
}

// Damaged DER: every truncation and many flipped octets of real files, through the rules and
// the reader's errors. Nothing to find out but that the state stays in step: no crash, no
// assertion, no leak (under the sanitizers), and every finding counted once.
void tst_DerCheck::survivesDamagedInput_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("certificate") << QStringLiteral("cv-x509-custom-all_supported_names.der");
    QTest::newRow("cms") << QStringLiteral("cv-pkcs7-enveloped.der");
    QTest::newRow("indefinite-cms") << QStringLiteral("fs-ber_test.der");
}

void tst_DerCheck::survivesDamagedInput()
{
    QFETCH_GLOBAL(qint64, chunk);
    QFETCH(QString, name);
    QFile file(QStringLiteral(LUMARIN_TEST_DATA "/corpus/files/") + name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray original = file.readAll();

    // True when the sink was called exactly as often as the check says it has counted; a finding
    // lost or handed over twice makes it false.
    const auto survives = [chunk](const QByteArray &input) {
        qint64 taken = 0;
        const qint64 counted =
                run(input, chunk, false, [&taken](const DerCheck::Finding &) { ++taken; });
        return taken == counted;
    };
    // Prefixes of 0, 7, 14 and so on octets, starting with empty input and stopping short of the
    // complete file.
    for (int size = 0; size < original.size(); size += 7)
        QVERIFY(survives(original.left(size)));
    quint64 state = 0x6465726368656b31ull; // a fixed seed: the same inputs on every run
    for (int round = 0; round < 300; ++round) {
        // Starts from the undamaged file in each round, so the damage does not add up. Writing to
        // the copy detaches it and leaves original as it was.
        QByteArray damaged = original;
        for (int flips = 0; flips < 4; ++flips) {
            // A linear congruential step; the unsigned product wraps modulo 2^64, which is well
            // defined and part of the generator.
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            // Position and value come from higher bits of the state, as the lowest bits of such a
            // generator repeat after few steps. The remainder needs a file that is not empty. Two
            // flips may hit one place or write the value already there, so a round changes at most
            // four octets.
            damaged[int((state >> 33) % quint64(damaged.size()))] = char(state >> 24);
        }
        QVERIFY(survives(damaged));
    }
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_DerCheck)
#include "tst_dercheck.moc"
