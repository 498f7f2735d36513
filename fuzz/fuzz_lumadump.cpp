// SPDX-License-Identifier: MIT
//
// libFuzzer target for lumadump's own code (lumadump_core): the listing, the JSON and JSON
// Lines outputs (encapsulated elements on), the DER check and the re-encoding, each over the
// input as lumadump reads it (Contained recovery). Properties, besides no crash, leak or
// undefined behaviour:
// - the JSON output parses as JSON and is an array, and every JSON Lines line parses as an
//   object, from a byte array and from a sequential device with short reads;
// - the JSON output, the DER findings and the re-encoding are the same whether the reader
//   reads a byte array (contents in place), a random-access device or a sequential device
//   with short reads (contents in chunks), damaged inputs included: the same octets give
//   the same output from every kind of input;
// - the re-encoding counts one problem per decoding error, and writes octets that decode
//   without error (the elements that failed are left out), to as many elements as the input
//   has, and that re-encode to themselves; the DER check finds no length, tag form or
//   nesting fault in them (every length definite and shortest, tags in the fewest octets);
//   the same from a sequential device with short reads, whose reader may report an element
//   before its failure.
// - the listing with a schema (a small module built in, SchemaListing.h) is the same from a
//   byte array and from a sequential device with short reads.
// .ci/fuzz.sh builds and runs it.

#include "Damage.h"
#include "DerCheck.h"
#include "Devices.h"
#include "FailOnMessages.h"
#include "JsonWriter.h"
#include "ListingWriter.h"
#include "Output.h"
#include "Reencode.h"
#include "SchemaListing.h"
#include "Traversal.h"

#include <Asn1BerReader.h>
#include <Asn1Schema.h>
#include <Asn1SchemaReader.h>

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonParseError>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const QByteArray &input, const char *what, const QByteArray &detail = {})
{
    (void)std::fprintf(stderr, "Property failed for input %s:\n  %s\n%s\n",
                       input.toHex().constData(), what, detail.constData());
    std::abort();
}

// Whether json is one JSON text (RFC 8259) whose value is an array. At any depth: the
// document nests as deep as the input (two levels per element), while QJsonDocument stops at
// 1024 levels.
bool isJsonArray(const QByteArray &json)
{
    if (!nlohmann::json::accept(json.constData(), json.constData() + json.size()))
        return false;
    for (const char c : json) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return c == '[';
    }
    return false;
}

int nullFd = -1;
int memoryFd = -1; // Output writes to a descriptor: a memory file catches what it writes

// Runs write with an Output on the memory file and returns everything it wrote.
template<typename Write>
QByteArray capture(Write write)
{
    if (::ftruncate(memoryFd, 0) != 0 || ::lseek(memoryFd, 0, SEEK_SET) != 0)
        std::abort();
    {
        Output out(memoryFd, 64 * 1024);
        write(out);
    } // flushes
    const off_t size = ::lseek(memoryFd, 0, SEEK_CUR);
    QByteArray octets(qsizetype(size), Qt::Uninitialized);
    if (::pread(memoryFd, octets.data(), size_t(size), 0) != size)
        std::abort();
    return octets;
}

// A reader as lumadump sets it up.
void contain(Asn1BerReader &reader)
{
    reader.setRecovery(Asn1BerReader::Recovery::Contained);
}

// What the --check mode writes, one line per finding or decoding error (offset, rule, text).
QByteArray derCheck(Asn1BerReader &reader, const QByteArray &input)
{
    DerCheck check([&input](qint64 offset, char *to, qint64 maxSize) -> qint64 {
        if (offset < 0 || offset > input.size())
            return -1;
        const qint64 n = qMin<qint64>(maxSize, input.size() - offset);
        memcpy(to, input.constData() + offset, size_t(n));
        return n;
    });
    QByteArray lines;
    auto line = [&lines](qint64 offset, const QByteArray &rule, const QByteArray &text) {
        lines += QByteArray::number(offset) + ": " + rule + ": " + text + '\n';
    };
    char chunk[256]; // small, so that long contents come in several chunks
    for (;;) {
        const Asn1BerReader::Token token = reader.readNext();
        if (token == Asn1BerReader::EndOfInput)
            break;
        check.take(reader, chunk, sizeof chunk);
        if (token == Asn1BerReader::Error)
            line(reader.offset(), QByteArrayLiteral("error"), reader.errorString().toUtf8());
        for (const DerCheck::Finding &finding : check.takeFindings())
            line(finding.offset, finding.rule, finding.text);
    }
    check.finish();
    for (const DerCheck::Finding &finding : check.takeFindings())
        line(finding.offset, finding.rule, finding.text);
    return lines;
}

// The number of elements the reader reports and of those that failed to decode, with the
// damage that lumadump reports as failed (Damage.h): the structure, not the contents. An
// element reported and then failing (its contents cut short: an Error at the offset of the
// StartElement just before) counts as a failure only, and the end of the input inside
// indefinite-length elements as one.
qint64 countElements(Asn1BerReader &reader, qint64 *errors)
{
    qint64 elements = 0;
    qint64 lastStart = -1;
    qint64 damagedAt = -1; // a primitive element counted as failed at its start
    Damage damage;
    *errors = 0;
    for (Asn1BerReader::Token token; (token = reader.readNext()) != Asn1BerReader::EndOfInput;) {
        if (token == Asn1BerReader::StartElement) {
            damagedAt = -1;
            if (damage.atStart(reader)) {
                ++*errors;
                damagedAt = reader.offset();
            }
            ++elements;
            lastStart = reader.isConstructed() ? -1 : reader.offset();
        } else if (token == Asn1BerReader::Error) {
            if (damage.atError(reader) && reader.offset() != damagedAt)
                ++*errors;
            if (reader.offset() == lastStart)
                --elements;
            lastStart = -1;
        } else {
            if (damage.atEnd(reader))
                ++*errors;
            lastStart = -1;
        }
    }
    return elements;
}

qint64 countElements(const QByteArray &data, qint64 *errors)
{
    Asn1BerReader reader(data);
    contain(reader);
    return countElements(reader, errors);
}

// reencode() over the byte array, or over a sequential device with short reads.
QByteArray reencode(const QByteArray &input, qint64 *problems, quint32 trickleSeed = 0)
{
    return capture([&](Output &out) {
        TrickleDevice device(input, trickleSeed);
        device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        Asn1BerReader reader(input);
        if (trickleSeed)
            reader.setDevice(&device);
        contain(reader);
        QString message;
        *problems = ::reencode(reader, out, &message);
    });
}

// For the schema listing: OPTIONAL components, an untagged CHOICE, an EXPLICIT tag, named
// numbers and bits, SEQUENCE OF, CONTAINING and an extension marker.
const char schemaText[] = "F DEFINITIONS IMPLICIT TAGS ::= BEGIN\n"
                          "R ::= SEQUENCE {\n"
                          "  a [0] INTEGER { zero(0) } OPTIONAL,\n"
                          "  b [1] ENUMERATED { red, green, ... } OPTIONAL,\n"
                          "  c Pick OPTIONAL,\n"
                          "  d [4] EXPLICIT SEQUENCE OF UTCTime OPTIONAL,\n"
                          "  e [5] BIT STRING { x(0), y(1) } OPTIONAL,\n"
                          "  f [6] OCTET STRING (CONTAINING R) OPTIONAL,\n"
                          "  g OBJECT IDENTIFIER OPTIONAL,\n"
                          "  ...\n"
                          "}\n"
                          "Pick ::= CHOICE { s [2] IA5String, t [3] UTF8String }\n"
                          "END\n";

// The schema listing of input, from the byte array or a sequential device with short reads.
QByteArray schemaListingOf(const QByteArray &input, bool full, bool paths, quint32 trickleSeed)
{
    static const Asn1Schema schema = Asn1Schema::fromText(QByteArray(schemaText));
    static const int type = schema.typeIndex(QStringLiteral("R"));
    return capture([&](Output &out) {
        TrickleDevice device(input, trickleSeed);
        device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        const std::unique_ptr<Asn1SchemaReader> reader = trickleSeed
            ? std::make_unique<Asn1SchemaReader>(&device, schema, type)
            : std::make_unique<Asn1SchemaReader>(input, schema, type);
        SchemaListing listing(out, full, paths);
        QStringList messages;
        listing.run(*reader, [] { return true; }, &messages, 100);
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(failOnMessages);
    nullFd = ::open("/dev/null", O_WRONLY);
    memoryFd = ::memfd_create("lumadump-fuzz", 0);
    if (nullFd < 0 || memoryFd < 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > std::size_t(1) << 16)
        return 0;
    // Over the fuzzer's own buffer, so that a read past the input's end is caught.
    const QByteArray input =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const auto tick = [] { return true; };
    const quint32 seed = quint32(qHash(input));
    // Contents cut short or in full, one file or several, as the input's hash says.
    const bool full = seed & 8;
    const bool severalFiles = seed & 16;

    Traversal::Options options;
    options.full = full;
    options.encapsulated = true;
    // The faults and decoding errors of the listing, which every mode reports alike.
    const auto listingErrorsOf = [&](const QByteArray &data) {
        Output out(nullFd, 64 * 1024);
        ListingWriter writer(out, full, seed & 32);
        Traversal traversal(writer, out, options);
        Asn1BerReader reader(data);
        contain(reader);
        writer.beginDocument(false);
        const qint64 errors = traversal.run(reader, tick);
        writer.endDocument();
        return errors;
    };
    const qint64 listingErrors = listingErrorsOf(input);

    const auto outputOf = [&](Asn1BerReader &reader, bool lines) {
        contain(reader);
        return capture([&](Output &out) {
            JsonWriter json(out, full);
            JsonLinesWriter jsonLines(out, full);
            Writer &writer = lines ? static_cast<Writer &>(jsonLines) : json;
            Traversal traversal(writer, out, options);
            writer.beginDocument(severalFiles);
            writer.beginFile(QStringLiteral("input"));
            traversal.run(reader, tick);
            writer.endFile();
            writer.endDocument();
        });
    };
    const auto jsonOf = [&](Asn1BerReader &reader) { return outputOf(reader, false); };
    qint64 inputErrors = 0;
    const qint64 inputElements = countElements(input, &inputErrors);
    Asn1BerReader arrayReader(input);
    const QByteArray json = jsonOf(arrayReader);
    QByteArray fromDevice;
    {
        TrickleDevice device(input, seed);
        device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        Asn1BerReader reader(&device);
        fromDevice = jsonOf(reader);
    }
    if (fromDevice != json)
        fail(input, "the JSON output differs between a byte array and a sequential device",
             "byte array:\n" + json.left(4096) + "\ndevice:\n" + fromDevice.left(4096));
    const QByteArray *const outputs[] = {&json, &fromDevice};
    for (const QByteArray *output : outputs) {
        if (!isJsonArray(*output)) {
            QJsonParseError parseError;
            (void)QJsonDocument::fromJson(*output, &parseError); // for where it goes wrong
            fail(input, "the JSON output does not parse as an array",
                 parseError.errorString().toUtf8() + " at "
                     + QByteArray::number(parseError.offset) + ":\n" + output->left(4096));
        }
    }
    {
        Asn1BerReader reader(input);
        const QByteArray lines = outputOf(reader, true);
        TrickleDevice device(input, seed);
        device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        Asn1BerReader deviceReader(&device);
        if (outputOf(deviceReader, true) != lines)
            fail(input, "the JSON Lines output differs between a byte array and a sequential "
                        "device");
        for (const QByteArray &line : lines.split('\n')) {
            if (line.isEmpty())
                continue;
            QJsonParseError parseError;
            if (!QJsonDocument::fromJson(line, &parseError).isObject())
                fail(input, "a JSON Lines line is no object", line);
        }
    }

    QByteArray inPlace, buffered, chunked;
    {
        Asn1BerReader reader(input);
        contain(reader);
        inPlace = derCheck(reader, input);
    }
    {
        QBuffer buffer;
        buffer.setData(input);
        buffer.open(QIODevice::ReadOnly);
        Asn1BerReader reader(&buffer);
        contain(reader);
        buffered = derCheck(reader, input);
    }
    {
        TrickleDevice device(input, seed);
        device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        Asn1BerReader reader(&device);
        contain(reader);
        chunked = derCheck(reader, input);
    }
    if (inPlace != buffered || inPlace != chunked)
        fail(input, "the DER check differs between a byte array, a buffer and a sequential device",
             "byte array:\n" + inPlace + "buffer:\n" + buffered + "sequential:\n" + chunked);

    qint64 problems = 0;
    const QByteArray reencoded = reencode(input, &problems);
    if (problems != listingErrors)
        fail(input, "the re-encoding counts another number of problems than the listing errors",
             QByteArray::number(problems) + " vs " + QByteArray::number(listingErrors));
    qint64 errors = 0;
    const qint64 elements = countElements(reencoded, &errors);
    if (errors)
        fail(input, "the re-encoding fails to decode", reencoded.toHex());
    if (elements != inputElements)
        fail(input, "the re-encoding has another number of elements",
             QByteArray::number(inputElements) + " -> " + QByteArray::number(elements) + ": "
                 + reencoded.toHex());
    // What X.690 clause 8 forbids in the contents is written as it is, and found again.
    qint64 again = 0;
    if (reencode(reencoded, &again) != reencoded || again != listingErrorsOf(reencoded))
        fail(input, "re-encoding the re-encoding changes it", reencoded.toHex());
    {
        qint64 sequentialProblems = 0;
        const QByteArray sequential = reencode(input, &sequentialProblems, seed | 1);
        if (sequential != reencoded)
            fail(input, "the re-encoding differs between a byte array and a sequential device",
                 reencoded.toHex() + "\n" + sequential.toHex());
        TrickleDevice device(input, seed | 1);
        device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        Asn1BerReader reader(&device);
        contain(reader);
        qint64 sequentialErrors = 0;
        const qint64 sequentialElements = countElements(reader, &sequentialErrors);
        if (sequentialProblems != listingErrors)
            fail(input, "the re-encoding from a sequential device counts another number of "
                        "problems than the listing errors",
                 QByteArray::number(sequentialProblems) + " vs "
                     + QByteArray::number(listingErrors));
        const qint64 written = countElements(sequential, &errors);
        if (errors || written != sequentialElements)
            fail(input, "the re-encoding from a sequential device fails to decode or has "
                        "another number of elements",
                 QByteArray::number(sequentialElements) + " -> " + QByteArray::number(written)
                     + ": " + sequential.toHex());
    }
    {
        Asn1BerReader reader(reencoded);
        const QByteArray findings = derCheck(reader, reencoded);
        for (const char *rule :
             {": X.690 10.1: ", ": X.690 8.1.2: ", ": error: "}) {
            if (findings.contains(rule))
                fail(input, "the DER check finds a fault that re-encoding removes",
                     reencoded.toHex() + '\n' + findings);
        }
    }
    {
        const QByteArray fromArray = schemaListingOf(input, full, seed & 32, 0);
        const QByteArray fromDevice = schemaListingOf(input, full, seed & 32, seed | 1);
        if (fromArray != fromDevice)
            fail(input, "the schema listing differs between a byte array and a sequential device",
                 "byte array:\n" + fromArray.left(4096) + "\ndevice:\n" + fromDevice.left(4096));
    }
    return 0;
}
