// SPDX-License-Identifier: MIT
#ifndef TESTS_LUMADUMP_LUMADUMPRUN_H
#define TESTS_LUMADUMP_LUMADUMPRUN_H

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// A finished program: its exit code (-1 when it did not start or did not exit normally),
// what it wrote to its standard output and to its standard error.
struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs program with arguments, input on its standard input, until it ends.
inline Run run(const QString &program, const QStringList &arguments,
               const QByteArray &input = QByteArray())
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted())
        return {};
    process.write(input);
    process.closeWriteChannel();
    Run run;
    // Read while it runs: a big output would otherwise fill the pipe.
    while (!process.waitForFinished(50))
        run.out += process.readAllStandardOutput();
    run.out += process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// The lumadump of this build.
inline Run lumadump(const QStringList &arguments, const QByteArray &input = QByteArray())
{
    return run(QStringLiteral(LUMADUMP_BINARY), arguments, input);
}

#endif // TESTS_LUMADUMP_LUMADUMPRUN_H
