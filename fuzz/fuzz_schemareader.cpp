// SPDX-License-Identifier: MIT
//
// libFuzzer target for Asn1SchemaReader and Asn1JerWriter: the first octet of each input
// picks a type of the modules below (PKIX, the call records of the tests, and a module of
// the features the PKIX modules lack), the rest is decoded as values of that type, from
// memory and from a device that hands over its octets a few at a time. Decoding must end
// (no hang, no crash, no leak), every value written must be JSON, and the two must give the
// same JER, damaged input included (the schema reader reads with Contained recovery).
// .ci/fuzz.sh builds and runs it.

#include "FailOnMessages.h"
#include "Devices.h"

#include <Asn1JerWriter.h>
#include <Asn1Schema.h>
#include <Asn1SchemaReader.h>

#include <QByteArray>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace {

const char features[] =
    "F DEFINITIONS AUTOMATIC TAGS ::= BEGIN\n"
    "St ::= SET { a INTEGER (0..9), b BOOLEAN, c IA5String (SIZE (1..3)) OPTIONAL, ... }\n"
    "Ch ::= CHOICE { i INTEGER, s PrintableString (FROM (\"A\"..\"C\")), n Inner }\n"
    "Inner ::= CHOICE { o OBJECT IDENTIFIER, r RELATIVE-OID, e ENUMERATED { x, y } }\n"
    "Sq ::= SEQUENCE { first Ch, second [5] EXPLICIT Ch OPTIONAL, r REAL OPTIONAL,\n"
    "                  bits BIT STRING { a(0), b(1) } (SIZE (0..8)) OPTIONAL, list SEQUENCE OF Sq }\n"
    "Ct ::= SEQUENCE { x OCTET STRING (CONTAINING Sq), y BIT STRING (CONTAINING Ct) OPTIONAL }\n"
    "ALG ::= CLASS { &id OBJECT IDENTIFIER UNIQUE, &Type } WITH SYNTAX { ID &id TYPE &Type }\n"
    "Algs ALG ::= { { ID {1 2 3} TYPE INTEGER } | { ID {1 2 4} TYPE Sq } | { ID {1 2 5} TYPE AlgId } }\n"
    "AlgId ::= SEQUENCE { id ALG.&id ({Algs}), params ALG.&Type ({Algs}{@id}) OPTIONAL }\n"
    "Str ::= SEQUENCE { u UTF8String, m BMPString, w UniversalString, t TeletexString }\n"
    "END\n";

const char *const types[] = {
    "Certificate", "CertificateList", "CallRecord", "St", "Ch", "Sq", "Ct", "AlgId", "Str",
};

[[noreturn]] void fail(const QByteArray &input, const char *what)
{
    (void)std::fprintf(stderr, "Property failed for input %s:\n  %s\n", input.toHex().constData(), what);
    std::abort();
}

// nlohmann-json refuses numbers beyond a double, which JER writes for large INTEGERs: long
// runs of digits are shortened first (inside strings too, where it changes nothing).
QByteArray shortenNumbers(const QByteArray &line)
{
    QByteArray out;
    int digits = 0;
    for (const char c : line) {
        digits = c >= '0' && c <= '9' ? digits + 1 : 0;
        if (digits <= 15)
            out += c;
    }
    return out;
}

QByteArray decode(Asn1SchemaReader &reader)
{
    QByteArray out;
    Asn1JerWriter writer(&out);
    while (writer.writeValue(reader))
        out += '\n';
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    qInstallMessageHandler(failOnMessages);
    static const Asn1Schema schema = [] {
        QVector<Asn1Schema::Source> sources;
        sources.append({QStringLiteral("features"), QByteArray(features)});
        QFile calls(QStringLiteral(LUMARIN_SOURCE_DIR "/tests/data/schema/CallRecords.asn1"));
        if (calls.open(QIODevice::ReadOnly))
            sources.append({calls.fileName(), calls.readAll()});
        QFile pkix(QStringLiteral(LUMARIN_SOURCE_DIR "/lumadump/modules/PKIX1Explicit88.asn1"));
        if (pkix.open(QIODevice::ReadOnly))
            sources.append({pkix.fileName(), pkix.readAll()});
        return Asn1Schema::fromSources(sources, {QStringLiteral(LUMARIN_SOURCE_DIR "/lumadump/modules")});
    }();
    if (!schema.isValid())
        fail(QByteArray(), "the fuzzer's modules do not load");
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    const int type = schema.typeIndex(QString::fromLatin1(types[data[0] % (sizeof types / sizeof *types)]));

    Asn1SchemaReader fromMemory(input, schema, type);
    TrickleDevice device(input, data[0]);
    device.open(QIODevice::ReadOnly);
    Asn1SchemaReader fromDevice(&device, schema, type);
    const QByteArray jer = decode(fromMemory);
    if (decode(fromDevice) != jer)
        fail(input, "the JER differs between memory and a sequential device");
    for (const QByteArray &line : jer.split('\n')) {
        if (line.isEmpty())
            continue;
        // At any depth: a value nests as deep as its input, and QJsonDocument stops at 1024 levels.
        const QByteArray json = shortenNumbers(line);
        if (!nlohmann::json::accept(json.constData(), json.constData() + json.size()))
            fail(input, "a value's JER is not JSON");
    }
    return 0;
}
