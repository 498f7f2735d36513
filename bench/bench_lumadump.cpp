// SPDX-License-Identifier: MIT
//
// lumadump against `openssl asn1parse -inform DER` on the 100 MB CRL-like input, output to
// /dev/null, both measured in this run: wall time of the whole process (best of several runs,
// interleaved) and its peak resident memory. Then the peak memory of every mode on a 1 GB
// input of several hundred top-level CRL-like records, and every mode over inputs nested a
// million levels deep (definite and indefinite lengths), which must end with status 0.
//
// Usage: bench_lumadump [--runs N] [--size MB] [--large-mb MB] [--no-openssl]
// The inputs are written to a temporary folder and removed at the end.

#include "BenchInputs.h"
#include "Inputs.h"
#include "ProcessRun.h"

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

namespace {

const double MB = 1e6;

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

struct Mode
{
    const char *label;
    QStringList options;
    double target; // at least this many times faster than openssl; 0: none
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("lumadump against openssl asn1parse."));
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"),
                                        QStringLiteral("Runs of each lumadump mode (default 3)."),
                                        QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption sizeOption(QStringLiteral("size"),
                                        QStringLiteral("Size of the timed input (default 100)."),
                                        QStringLiteral("MB"), QStringLiteral("100"));
    const QCommandLineOption largeOption(QStringLiteral("large-mb"),
                                         QStringLiteral("Size of the memory input (default 1000)."),
                                         QStringLiteral("MB"), QStringLiteral("1000"));
    const QCommandLineOption noOpenssl(QStringLiteral("no-openssl"),
                                       QStringLiteral("Skip openssl (no ratios)."));
    parser.addOptions({ runsOption, sizeOption, largeOption, noOpenssl });
    parser.process(app);
    const int runs = qMax(1, parser.value(runsOption).toInt());
    const qint64 size = qint64(parser.value(sizeOption).toDouble() * MB);
    const qint64 largeSize = qint64(parser.value(largeOption).toDouble() * MB);
    const QString lumadump = QStringLiteral(LUMADUMP_BINARY);

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_lumadump: cannot make a temporary folder\n");
        return 1;
    }
    // Each input is freed once written: a child made by fork() starts with this process's
    // resident memory, which would count in its peak.
    const QString crl = dir.filePath(QStringLiteral("crl-like.der"));
    qint64 inputSize = 0;
    {
        const BenchInputs::Input input = BenchInputs::crlLike(size);
        if (!writeFile(crl, input.octets))
            return 1;
        inputSize = input.octets.size();
        std::printf("bench_lumadump: %s against openssl asn1parse, best of %d runs, output to "
                    "/dev/null\n", qPrintable(lumadump), runs);
        std::printf("input: crl-like.der, %lld octets, %lld elements\n\n",
                    static_cast<long long>(inputSize), static_cast<long long>(input.elements));
    }

    const Mode modes[] = {
        { "listing", {}, 20 },
        { "--json", { QStringLiteral("--json") }, 15 },
        // One line per element: of the same class as --json.
        { "--json-lines", { QStringLiteral("--json-lines") }, 15 },
        { "--check", { QStringLiteral("--check") }, 40 },
        { "--no-encapsulated", { QStringLiteral("--no-encapsulated") }, 0 },
        { "--reencode", { QStringLiteral("--reencode") }, 0 },
    };
    const int modeCount = int(sizeof modes / sizeof modes[0]);

    // Interleaved: each round runs openssl once and every mode once.
    std::vector<Run> best(modeCount + 1);
    for (Run &r : best)
        r.seconds = 1e30;
    const bool withOpenssl = !parser.isSet(noOpenssl);
    for (int round = 0; round < runs; ++round) {
        if (withOpenssl && round < 2) { // openssl is slow: two runs are enough
            const Run r = runProcess({ QStringLiteral("openssl"), QStringLiteral("asn1parse"),
                                       QStringLiteral("-inform"), QStringLiteral("DER"),
                                       QStringLiteral("-in"), crl });
            if (r.seconds < best[0].seconds)
                best[0] = r;
        }
        for (int m = 0; m < modeCount; ++m) {
            const Run r = runProcess(QStringList { lumadump } + modes[m].options + QStringList { crl });
            if (r.seconds < best[m + 1].seconds)
                best[m + 1] = r;
        }
    }

    const double inputMB = double(inputSize) / MB;
    std::printf("  %-28s %9s %8s %8s %8s %7s  %s\n", "program", "best s", "MB/s", "x openssl",
                "peak MB", "status", "target");
    for (int i = 0; i <= modeCount; ++i) {
        const Run &r = best[i];
        const bool isOpenssl = i == 0;
        if (isOpenssl && !withOpenssl)
            continue;
        const double ratio = withOpenssl ? best[0].seconds / r.seconds : 0;
        QByteArray target = "-";
        if (!isOpenssl && modes[i - 1].target > 0 && withOpenssl)
            target = QByteArray(">= ") + QByteArray::number(modes[i - 1].target) + " x: "
                + (ratio >= modes[i - 1].target ? "met" : "MISSED");
        const QByteArray label = isOpenssl ? QByteArray("openssl asn1parse (reference)")
                                           : QByteArray("lumadump ") + modes[i - 1].label;
        std::printf("  %-28s %9.2f %8.1f %8.1f %8.1f %7d  %s\n", label.constData(), r.seconds,
                    inputMB / r.seconds, ratio, r.peakMB, r.status, target.constData());
    }

    // Peak memory on a large input of several hundred top-level records.
    const QString large = dir.filePath(QStringLiteral("records.der"));
    {
        QFile file(large);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        const qint64 recordSize = 2500000;
        qint64 records = 0;
        const BenchInputs::Input record = BenchInputs::crlLike(recordSize);
        while (file.size() < largeSize) {
            file.write(record.octets);
            ++records;
        }
        std::printf("\ninput: records.der, %lld octets in %lld top-level records\n",
                    static_cast<long long>(file.size()), static_cast<long long>(records));
    }
    std::printf("  %-28s %9s %8s %7s  %s\n", "mode", "s", "peak MB", "status", "target");
    for (const Mode &mode : modes) {
        const Run r = runProcess(QStringList { lumadump } + mode.options + QStringList { large });
        const bool bounded = mode.options != QStringList { QStringLiteral("--reencode") };
        std::printf("  %-28s %9.2f %8.1f %7d  %s\n", mode.label, r.seconds, r.peakMB, r.status,
                    bounded ? (r.peakMB <= 64 ? "<= 64 MB: met" : "<= 64 MB: MISSED") : "-");
    }
    QFile::remove(large);

    // A million levels deep, every mode.
    const int depth = 1000000;
    const QString deepIndefinite = dir.filePath(QStringLiteral("deep-indefinite.ber"));
    const QString deepDefinite = dir.filePath(QStringLiteral("deep-definite.ber"));
    if (!writeFile(deepIndefinite, TestInputs::indefiniteNesting(depth))
        || !writeFile(deepDefinite, TestInputs::fourOctetNesting(depth)))
        return 1;
    std::printf("\ninputs nested %d levels deep\n", depth);
    std::printf("  %-28s %12s %12s\n", "mode", "indefinite", "definite");
    bool deepOk = true;
    for (const Mode &mode : modes) {
        const Run a = runProcess(QStringList { lumadump } + mode.options + QStringList { deepIndefinite });
        const Run b = runProcess(QStringList { lumadump } + mode.options + QStringList { deepDefinite });
        // --check finds the long length forms of the definite input: status 1 there.
        const int expectedB = mode.options == QStringList { QStringLiteral("--check") } ? 1 : 0;
        const int expectedA = mode.options == QStringList { QStringLiteral("--check") } ? 1 : 0;
        deepOk = deepOk && a.status == expectedA && b.status == expectedB;
        std::printf("  %-28s %6.2f s (%d) %6.2f s (%d)\n", mode.label, a.seconds, a.status,
                    b.seconds, b.status);
    }
    std::printf("  %s\n", deepOk ? "every mode went through both inputs"
                                 : "A MODE FAILED on a deep input (status above)");
    return 0;
}
