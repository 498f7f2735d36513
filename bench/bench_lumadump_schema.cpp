// SPDX-License-Identifier: MIT
//
// lumadump's modes with a schema, whole processes, output to /dev/null, against references
// measured in the same run:
//   - JER (--schema CallRecords.asn1 --type CallRecord --json, and --json-lines) of a file of
//     call records (SchemaInputs.h) against the C code Debian's asn1c generates for the
//     module, decoding the same file alone (-onull) and writing XER (-oxer);
//   - the schema listing (--schema ... --type CallRecord, no --json) against the structural
//     listing of the same file; a lumadump without that mode is reported, not fatal;
//   - the peak resident memory of the JER modes on a large file of call records;
//   - loading the PKIX modules: lumadump --schema PKIX1Explicit88 --type Certificate on one
//     certificate against lumadump listing it without modules.
// Each figure is the best of several runs, interleaved (one run of every program a round),
// so that a slow spell of a shared machine hits all of them alike.
//
// Usage: bench_lumadump_schema [--runs N] [--size MB] [--large-mb MB] [--no-asn1c]
//                              [--lumadump PATH]
// The inputs are written to a temporary folder and removed at the end; with --generate DIR
// the program only writes DIR/call-record-values.ber of --size MB, for measuring by hand (not
// bench_codec's call-records.ber, whose records are of no module).

#include "ProcessRun.h"
#include "SchemaInputs.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#ifndef LUMADUMP_BINARY
#error "LUMADUMP_BINARY must name the lumadump program"
#endif
#ifndef LUMARIN_SOURCE_DIR
#error "LUMARIN_SOURCE_DIR must name the source tree"
#endif

namespace {

const double MB = 1e6;
// lumadump's status for a usage error: what a lumadump without a mode answers.
const int UsageStatus = 2;

// A program measured in rounds: the best of its runs, and how many rounds it takes part in
// (the slow references fewer).
struct Program
{
    const char *label;
    QStringList command;
    int rounds;
    Run best;
};

void runRounds(std::vector<Program> &programs, int runs)
{
    for (int round = 0; round < runs; ++round) {
        for (Program &p : programs) {
            if (p.command.isEmpty() || round >= p.rounds)
                continue;
            const Run r = runProcess(p.command);
            if (r.seconds < p.best.seconds)
                p.best = r;
        }
    }
}

bool available(const Program &p)
{
    return !p.command.isEmpty() && p.best.status != UsageStatus;
}

// "faster / slower x: met" against a target ratio, or why there is no ratio.
QByteArray ratioText(const Program &p, const Program &reference, double target)
{
    if (!available(p) || !available(reference))
        return "not available";
    const double ratio = reference.best.seconds / p.best.seconds;
    return QByteArray::number(ratio, 'f', 2) + " x " + reference.label + " (target >= "
        + QByteArray::number(target) + " x: " + (ratio >= target ? "met" : "MISSED") + ")";
}

void printRows(const std::vector<Program> &programs, double inputMB)
{
    std::printf("  %-34s %9s %8s %8s %7s\n", "program", "best s", "MB/s", "peak MB", "status");
    for (const Program &p : programs) {
        if (p.command.isEmpty()) {
            std::printf("  %-34s not available\n", p.label);
        } else if (p.best.status == UsageStatus) {
            std::printf("  %-34s not available (usage error: the mode is not in this lumadump)\n",
                        p.label);
        } else {
            std::printf("  %-34s %9.3f %8.1f %8.1f %7d\n", p.label, p.best.seconds,
                        inputMB / p.best.seconds, p.best.peakMB, p.best.status);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("lumadump's schema modes against asn1c."));
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"),
                                        QStringLiteral("Runs of each lumadump mode (default 3)."),
                                        QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption sizeOption(QStringLiteral("size"),
                                        QStringLiteral("Size of the timed input (default 100)."),
                                        QStringLiteral("MB"), QStringLiteral("100"));
    const QCommandLineOption largeOption(
        QStringLiteral("large-mb"),
        QStringLiteral("Size of the memory input (default 250; the target is for 1000)."),
        QStringLiteral("MB"), QStringLiteral("250"));
    const QCommandLineOption noAsn1c(QStringLiteral("no-asn1c"),
                                     QStringLiteral("Skip asn1c (no ratios against it)."));
    const QCommandLineOption generateOption(
        QStringLiteral("generate"),
        QStringLiteral("Only write DIR/call-record-values.ber of --size MB, and end."),
        QStringLiteral("DIR"));
    const QCommandLineOption lumadumpOption(
        QStringLiteral("lumadump"),
        QStringLiteral("The lumadump to measure (default: the one of this build)."),
        QStringLiteral("PATH"), QStringLiteral(LUMADUMP_BINARY));
    parser.addOptions(
        {runsOption, sizeOption, largeOption, noAsn1c, generateOption, lumadumpOption});
    parser.process(app);
    const int runs = qMax(1, parser.value(runsOption).toInt());
    const qint64 size = qint64(parser.value(sizeOption).toDouble() * MB);
    const qint64 largeSize = qint64(parser.value(largeOption).toDouble() * MB);
    const QString lumadump = parser.value(lumadumpOption);
    const QString source = QStringLiteral(LUMARIN_SOURCE_DIR);
    const QString module = source + QStringLiteral("/tests/data/schema/CallRecords.asn1");
    const QString certificate =
        source + QStringLiteral("/tests/data/corpus/files/ca-ISRG_Root_X1.der");

    if (parser.isSet(generateOption)) {
        const QDir folder(parser.value(generateOption));
        QFile file(folder.filePath(QStringLiteral("call-record-values.ber")));
        const qint64 written = file.open(QIODevice::WriteOnly)
            ? SchemaInputs::writeCallRecords(&file, size) : -1;
        if (written < 0) {
            std::fprintf(stderr, "bench_lumadump_schema: cannot write %s\n",
                         qPrintable(file.fileName()));
            return 1;
        }
        std::printf("%s: %lld octets, %lld CallRecord values\n", qPrintable(file.fileName()),
                    static_cast<long long>(file.size()), static_cast<long long>(written));
        return 0;
    }

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_lumadump_schema: cannot make a temporary folder\n");
        return 1;
    }
    // Written a megabyte at a time: a child made by fork() starts with this process's
    // resident memory, which would count in its peak.
    const QString calls = dir.filePath(QStringLiteral("call-record-values.ber"));
    qint64 records = 0;
    qint64 inputSize = 0;
    {
        QFile file(calls);
        if (!file.open(QIODevice::WriteOnly)
            || (records = SchemaInputs::writeCallRecords(&file, size)) < 0)
            return 1;
        inputSize = file.size();
    }
    QString decoder;
    if (!parser.isSet(noAsn1c)) {
        const QString folder = dir.filePath(QStringLiteral("asn1c"));
        QDir().mkpath(folder);
        decoder = SchemaInputs::buildAsn1cDecoder(module, QStringLiteral("CallRecord"), folder);
    }
    std::printf("bench_lumadump_schema: %s, best of %d runs, interleaved, output to /dev/null\n",
                qPrintable(lumadump), runs);
    std::printf("input: call-record-values.ber, %lld octets, %lld CallRecord values\n",
                static_cast<long long>(inputSize), static_cast<long long>(records));
    if (decoder.isEmpty())
        std::printf("asn1c: %s: no ratios against it\n",
                    parser.isSet(noAsn1c) ? "skipped" : "not installed, or its code did not build");
    std::printf("\n");

    const QStringList schema = {lumadump, QStringLiteral("--schema"), module,
                                QStringLiteral("--type"), QStringLiteral("CallRecord")};
    const auto asn1c = [&](const char *output) {
        return decoder.isEmpty() ? QStringList()
                                 : QStringList{decoder, QStringLiteral("-iber"),
                                               QString::fromLatin1(output), calls};
    };
    enum { Decode, Xer, Jer, JerLines, Listing, SchemaListing };
    // asn1c writing XER is slow: two runs are enough.
    std::vector<Program> timed = {
        {"asn1c BER decode (-onull)", asn1c("-onull"), runs, {}},
        {"asn1c BER decode + XER (-oxer)", asn1c("-oxer"), qMin(runs, 2), {}},
        {"lumadump --schema --json", schema + QStringList{QStringLiteral("--json"), calls}, runs,
         {}},
        {"lumadump --schema --json-lines",
         schema + QStringList{QStringLiteral("--json-lines"), calls}, runs, {}},
        {"lumadump (structural listing)", {lumadump, calls}, runs, {}},
        {"lumadump --schema (listing)", schema + QStringList{calls}, runs, {}},
    };
    runRounds(timed, runs);
    printRows(timed, double(inputSize) / MB);
    std::printf("\n  --json:       %s\n", ratioText(timed[Jer], timed[Xer], 2).constData());
    std::printf("  --json:       %s\n", ratioText(timed[Jer], timed[Decode], 1).constData());
    std::printf("  --json-lines: %s\n", ratioText(timed[JerLines], timed[Xer], 2).constData());
    std::printf("  --json-lines: %s\n", ratioText(timed[JerLines], timed[Decode], 1).constData());
    std::printf("  listing:      %s\n",
                ratioText(timed[SchemaListing], timed[Listing], 0.5).constData());
    QFile::remove(calls);

    // Peak memory on a large input: the records are read as they come, never held whole.
    const QString large = dir.filePath(QStringLiteral("large-call-record-values.ber"));
    {
        QFile file(large);
        if (!file.open(QIODevice::WriteOnly)
            || (records = SchemaInputs::writeCallRecords(&file, largeSize)) < 0)
            return 1;
        std::printf("\ninput: large-call-record-values.ber, %lld octets, %lld CallRecord values\n",
                    static_cast<long long>(file.size()), static_cast<long long>(records));
    }
    std::vector<Program> memory = {
        {"lumadump --schema --json", schema + QStringList{QStringLiteral("--json"), large}, 1, {}},
        {"lumadump --schema --json-lines",
         schema + QStringList{QStringLiteral("--json-lines"), large}, 1, {}},
    };
    runRounds(memory, 1);
    std::printf("  %-34s %9s %8s %7s  %s\n", "mode", "s", "peak MB", "status", "target");
    for (const Program &p : memory)
        std::printf("  %-34s %9.2f %8.1f %7d  %s\n", p.label, p.best.seconds, p.best.peakMB,
                    p.best.status, p.best.peakMB <= 64 ? "<= 64 MB: met" : "<= 64 MB: MISSED");
    QFile::remove(large);

    // Loading the PKIX modules: the whole process with them against the same without.
    const QStringList pkix = {lumadump, QStringLiteral("--schema"),
                              QStringLiteral("PKIX1Explicit88"), QStringLiteral("--type"),
                              QStringLiteral("Certificate")};
    std::vector<Program> loading = {
        {"lumadump (no modules)", {lumadump, certificate}, 20, {}},
        {"lumadump --schema PKIX --json", pkix + QStringList{QStringLiteral("--json"), certificate},
         20, {}},
        {"lumadump --schema PKIX (listing)", pkix + QStringList{certificate}, 20, {}},
    };
    runRounds(loading, 20);
    std::printf("\ninput: %s, best of 20 runs, interleaved\n", qPrintable(certificate));
    std::printf("  %-34s %9s %8s %7s  %s\n", "program", "best ms", "peak MB", "status",
                "loading the modules (target < 50 ms)");
    for (const Program &p : loading) {
        if (p.best.status == UsageStatus) {
            std::printf("  %-34s not available (usage error: the mode is not in this lumadump)\n",
                        p.label);
            continue;
        }
        QByteArray cost = "(reference)";
        if (&p != &loading.front()) {
            const double ms = (p.best.seconds - loading.front().best.seconds) * 1000;
            cost = QByteArray::number(ms, 'f', 1) + " ms: " + (ms < 50 ? "met" : "MISSED");
        }
        std::printf("  %-34s %9.1f %8.1f %7d  %s\n", p.label, p.best.seconds * 1000,
                    p.best.peakMB, p.best.status, cost.constData());
    }
    return 0;
}
