// SPDX-License-Identifier: MIT
//
// libFuzzer target for lumadump's --reencode --der (SchemaDer): the first octet of each
// input picks a type of the modules below (PKIX, and a module of SETs, SET OFs, DEFAULTs
// and CHOICEs), the rest is written in DER as values of that type, from memory and from a
// device that hands over its octets a few at a time. Writing must end (no hang, no crash, no
// leak), give the same octets from both, and, for an input without problems, give output
// that writes back to itself without problems: DER of DER is the same DER.
// .ci/fuzz.sh builds and runs it.

#include "Devices.h"
#include "FailOnMessages.h"
#include "Output.h"
#include "SchemaDer.h"

#include <Asn1Schema.h>

#include <QBuffer>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const char features[] =
    "F DEFINITIONS IMPLICIT TAGS ::= BEGIN\n"
    "R ::= SEQUENCE { flag BOOLEAN DEFAULT FALSE, level INTEGER (0..10) DEFAULT 3,\n"
    "  s [2] T OPTIONAL, l [3] SET OF INTEGER OPTIONAL,\n"
    "  bits [4] BIT STRING { r(0), w(1), x(2) } DEFAULT { r }, data [5] OCTET STRING OPTIONAL,\n"
    "  v [6] EXPLICIT INTEGER DEFAULT 1, any [7] EXPLICIT ANY OPTIONAL, ... }\n"
    "T ::= SET { a [0] INTEGER, c CHOICE { x [1] INTEGER, y [5] SET OF T }, d [3] IA5String }\n"
    "END\n";

const char *const types[] = {"Certificate", "CertificateList", "R", "T"};

[[noreturn]] void fail(const QByteArray &input, const char *what)
{
    (void)std::fprintf(stderr, "Property failed for input %s:\n  %s\n", input.toHex().constData(),
                       what);
    std::abort();
}

int memoryFd = -1; // Output writes to a descriptor: a memory file catches what it writes

// The DER of input from device, and the number of problems in *problems.
QByteArray der(QIODevice *device, const Asn1Schema &schema, int type, qint64 *problems)
{
    if (::ftruncate(memoryFd, 0) != 0 || ::lseek(memoryFd, 0, SEEK_SET) != 0)
        std::abort();
    {
        Output out(memoryFd, 64 * 1024);
        QString message;
        *problems = SchemaDer::reencode(device, schema, type, out, &message, 0);
    } // flushes
    const off_t size = ::lseek(memoryFd, 0, SEEK_CUR);
    QByteArray octets(qsizetype(size), Qt::Uninitialized);
    if (::pread(memoryFd, octets.data(), size_t(size), 0) != size)
        std::abort();
    return octets;
}

QByteArray fromMemory(const QByteArray &input, const Asn1Schema &schema, int type,
                      qint64 *problems)
{
    QBuffer buffer;
    buffer.setData(input);
    buffer.open(QIODevice::ReadOnly);
    return der(&buffer, schema, type, problems);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(failOnMessages);
    memoryFd = ::memfd_create("lumadump-der-fuzz", 0);
    if (memoryFd < 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    static const Asn1Schema schema = [] {
        QVector<Asn1Schema::Source> sources;
        sources.append({QStringLiteral("features"), QByteArray(features)});
        QFile pkix(QStringLiteral(LUMARIN_SOURCE_DIR "/lumadump/modules/PKIX1Explicit88.asn1"));
        if (pkix.open(QIODevice::ReadOnly))
            sources.append({pkix.fileName(), pkix.readAll()});
        return Asn1Schema::fromSources(sources,
                                       {QStringLiteral(LUMARIN_SOURCE_DIR "/lumadump/modules")});
    }();
    if (!schema.isValid())
        fail(QByteArray(), "the fuzzer's modules do not load");
    if (size == 0 || size > (size_t(1) << 16))
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    const int type =
        schema.typeIndex(QString::fromLatin1(types[data[0] % (sizeof types / sizeof *types)]));

    qint64 problems = 0;
    const QByteArray octets = fromMemory(input, schema, type, &problems);
    TrickleDevice device(input, data[0] | 1u);
    device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    qint64 sequentialProblems = 0;
    if (der(&device, schema, type, &sequentialProblems) != octets
        || sequentialProblems != problems)
        fail(input, "the DER differs between memory and a sequential device");
    if (problems == 0) {
        qint64 again = 0;
        if (fromMemory(octets, schema, type, &again) != octets || again != 0)
            fail(input, "the DER written does not write back to itself");
    }
    return 0;
}
