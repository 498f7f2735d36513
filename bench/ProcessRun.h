// SPDX-License-Identifier: MIT
#ifndef BENCH_PROCESSRUN_H
#define BENCH_PROCESSRUN_H

#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// One run of a whole program.
struct Run
{
    double seconds = 1e30; // wall time; before any run, longer than every one
    double peakMB = 0;     // ru_maxrss, in millions of octets
    int status = -1;       // exit status, or 128 + signal
};

// Runs argv with standard output and error to /dev/null; wall time and ru_maxrss of the child.
inline Run runProcess(const QStringList &args)
{
    std::vector<std::string> storage;
    for (const QString &a : args)
        storage.push_back(a.toStdString());
    std::vector<char *> argv;
    for (std::string &s : storage)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);

    QElapsedTimer timer;
    timer.start();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    Run run;
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    run.peakMB = double(usage.ru_maxrss) * 1024 / 1e6;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

#endif // BENCH_PROCESSRUN_H
