// SPDX-License-Identifier: MIT
//
// Decoding with a schema: a file of call records (tests/data/schema/CallRecords.asn1: many
// OPTIONAL context-tagged fields, CHOICE, SEQUENCE OF, ENUMERATED, named bits) read in the
// same run by
//   - Asn1BerReader alone (every header, every primitive's contents taken): the reference;
//   - Asn1SchemaReader (every token, every value's contents taken);
//   - Asn1SchemaReader with Asn1JerWriter writing every record's JER to a null device;
// each the best of a few runs, in MB/s of input and as a ratio to the reference, and the
// peak resident memory of the process after all of them (the file is read from disk, never
// held whole: the figure stays flat whatever the size). When Debian's asn1c and a C
// compiler are installed, the C code asn1c generates for the module (its converter-sample
// program, -O2) decodes the same file too, alone (-onull) and writing XER (-oxer), timed
// from the start of its process to its end; the bench says so when they are not.
//
// Usage: bench_schemareader [megabytes of records, default 100]

#include "Asn1BerReader.h"
#include "Asn1JerWriter.h"
#include "Asn1Schema.h"
#include "Asn1SchemaReader.h"
#include "SchemaInputs.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QTemporaryFile>

#include <cstdio>
#include <functional>

namespace {

const int Runs = 3;

double bestSeconds(const std::function<void()> &run)
{
    double fastest = 1e30;
    for (int i = 0; i < Runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        fastest = qMin(fastest, double(timer.nsecsElapsed()) / 1e9);
    }
    return fastest;
}

double runSeconds(const QString &program, const QStringList &arguments, bool *ok)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    p.start(program, arguments);
    *ok = p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return double(timer.nsecsElapsed()) / 1e9;
}

qint64 peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
    const QString module = QFileInfo(QStringLiteral(__FILE__)).dir().filePath(
        QStringLiteral("../tests/data/schema/CallRecords.asn1"));
    const Asn1Schema schema = Asn1Schema::fromPaths({module});
    if (!schema.isValid()) {
        std::fprintf(stderr, "bench_schemareader: %s\n",
                     qPrintable(schema.errorStrings().join(QLatin1Char('\n'))));
        return 2;
    }
    const int type = schema.typeIndex(QStringLiteral("CallRecord"));

    QTemporaryFile file;
    if (!file.open())
        return 2;
    const qint64 records = SchemaInputs::writeCallRecords(&file, megabytes * 1000000);
    if (records < 0 || !file.flush())
        return 2;
    const double size = double(file.size()) / 1e6;
    const qint64 afterWriting = peakKiB();

    qint64 sink = 0;
    const double structural = bestSeconds([&] {
        file.seek(0);
        Asn1BerReader reader(&file);
        qint64 n = 0;
        while (reader.readNext() != Asn1BerReader::EndOfInput)
            if (reader.token() == Asn1BerReader::StartElement && !reader.isConstructed())
                reader.takeContents(&n);
        sink += n;
    });
    qint64 mismatches = 0;
    const double schemaRead = bestSeconds([&] {
        file.seek(0);
        Asn1SchemaReader reader(&file, schema, type);
        qint64 n = 0;
        mismatches = 0;
        while (reader.readNext() != Asn1SchemaReader::EndOfInput) {
            if (reader.token() == Asn1SchemaReader::Value && !reader.takeContents(&n))
                reader.readContents();
            mismatches += reader.token() == Asn1SchemaReader::Mismatch;
        }
        sink += n;
    });
    QFile null(QStringLiteral("/dev/null"));
    null.open(QIODevice::WriteOnly);
    qint64 written = 0;
    const double jer = bestSeconds([&] {
        file.seek(0);
        Asn1SchemaReader reader(&file, schema, type);
        Asn1JerWriter writer(&null);
        written = 0;
        while (writer.writeValue(reader)) {
            null.write("\n", 1);
            ++written;
        }
    });

    std::printf("%lld call records, %.1f MB (best of %d runs)%s\n", records, size, Runs,
                mismatches || written != records ? "  DECODING FAILED" : "");
    std::printf("  Asn1BerReader (structure)        %7.1f MB/s\n", size / structural);
    std::printf("  Asn1SchemaReader                 %7.1f MB/s  %.2f x the structure\n",
                size / schemaRead, structural / schemaRead);
    std::printf("  Asn1SchemaReader + Asn1JerWriter %7.1f MB/s  %.2f x the structure\n",
                size / jer, structural / jer);
    std::printf("  peak resident memory %lld KiB (%lld KiB after writing the file)\n", peakKiB(),
                afterWriting);

    QTemporaryDir dir;
    const QString pdu = QStringLiteral("CallRecord");
    const QString decoder =
        dir.isValid() ? SchemaInputs::buildAsn1cDecoder(module, pdu, dir.path()) : QString();
    if (decoder.isEmpty()) {
        std::printf("  asn1c: not installed (or its code did not build): no comparison\n");
        return sink == -1;
    }
    bool ok = true, okXer = true;
    const double asn1cNull = bestSeconds([&] {
        runSeconds(decoder, {QStringLiteral("-iber"), QStringLiteral("-onull"), file.fileName()}, &ok);
    });
    const double asn1cXer = bestSeconds([&] {
        runSeconds(decoder, {QStringLiteral("-iber"), QStringLiteral("-oxer"), file.fileName()}, &okXer);
    });
    std::printf("  asn1c BER decode (-onull)        %7.1f MB/s  JER here %.2f x its speed%s\n",
                size / asn1cNull, asn1cNull / jer, ok ? "" : "  ASN1C FAILED");
    std::printf("  asn1c BER decode + XER (-oxer)   %7.1f MB/s  JER here %.2f x its speed%s\n",
                size / asn1cXer, asn1cXer / jer, okXer ? "" : "  ASN1C FAILED");
    return sink == -1;
}
