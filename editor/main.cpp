// SPDX-License-Identifier: MIT
#include "MainArea.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(LUMARIN_VERSION));

    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral(
            "Shows the elements of ASN.1 BER or DER data (ITU-T X.690) as a tree; PEM, Base64 "
            "and hexadecimal text is decoded first."));
    options.addHelpOption();
    options.addVersionOption();
    options.addPositionalArgument(QStringLiteral("file"),
                                  QStringLiteral("The file to open at start."),
                                  QStringLiteral("[file]"));
    options.process(app);
    const QStringList files = options.positionalArguments();
    if (files.size() > 1) {
        (void)std::fprintf(stderr, "lumarin: one file at most\n%s",
                           qPrintable(options.helpText()));
        return 2;
    }

    auto *window = new MainArea(nullptr);
    window->show();
    if (!files.isEmpty()) {
        // Named in full, as the open-file dialog names the files it returns. The window is
        // up already; the progress dialog lets its events through while the file decodes.
        window->loadFile(QDir::current().absoluteFilePath(files.first()));
    }
    const int result = app.exec();
    // Freed here rather than left to the process's end, so that leak checkers see a clean
    // exit.
    delete window;
    return result;
}
