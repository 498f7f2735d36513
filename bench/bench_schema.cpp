// SPDX-License-Identifier: MIT
//
// Loading ASN.1 modules with Asn1Schema: the three PKIX modules of RFC 5280 (1988 syntax:
// PKIX1Explicit88, PKIX1Implicit88, PKIX1Algorithms88), and every module shipped with
// lumadump. Each figure is the best of several runs, beside the time of reading the same
// files and converting their text to QString in the same run (the least any loader pays).
// The target for the PKIX modules is below 50 ms.
//
// Usage: bench_schema [folder of the modules, default lumadump/modules of this tree]

#include "Asn1Schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <functional>

namespace {

const int Runs = 20;

double bestMs(const std::function<void()> &run)
{
    double fastest = 1e30;
    for (int i = 0; i < Runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        fastest = qMin(fastest, double(timer.nsecsElapsed()) / 1e6);
    }
    return fastest;
}

qint64 readText(const QStringList &files)
{
    qint64 total = 0;
    for (const QString &path : files) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            total += QString::fromUtf8(file.readAll()).size();
    }
    return total;
}

void report(const char *what, const QStringList &files)
{
    qint64 size = 0;
    for (const QString &f : files)
        size += QFileInfo(f).size();
    bool valid = true;
    const double load = bestMs([&] { valid = Asn1Schema::fromPaths(files).isValid() && valid; });
    // Kept so that the reading is not optimised away.
    static volatile qint64 sink = 0;
    const double read = bestMs([&] { sink = sink + readText(files); });
    std::printf("%-40s %3d modules %7.1f KB  %7.2f ms  (%.0f x reading the text: %.3f ms)%s\n", what,
                int(files.size()), double(size) / 1024, load, load / read, read,
                valid ? "" : "  ERRORS IN THE MODULES");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                    : QFileInfo(QStringLiteral(__FILE__)).dir().filePath(QStringLiteral("../lumadump/modules"));
    const QDir dir(folder);
    QStringList pkix;
    for (const char *name : {"PKIX1Explicit88", "PKIX1Implicit88", "PKIX1Algorithms88"})
        pkix.append(dir.filePath(QString::fromLatin1(name) + QStringLiteral(".asn1")));
    QStringList all;
    for (const QString &name : dir.entryList({QStringLiteral("*.asn1")}, QDir::Files, QDir::Name))
        all.append(dir.filePath(name));
    if (all.isEmpty()) {
        std::fprintf(stderr, "bench_schema: no modules in %s\n", qPrintable(folder));
        return 2;
    }
    std::printf("Asn1Schema loading, best of %d runs (target for PKIX: below 50 ms)\n", Runs);
    report("PKIX (Explicit88, Implicit88, Algorithms88)", pkix);
    report("every module shipped with lumadump", all);
    return 0;
}
