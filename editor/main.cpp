// SPDX-License-Identifier: MIT
#include "MainArea.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QTimer>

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
        std::fprintf(stderr, "lumarin: one file at most\n%s",
                     qPrintable(options.helpText()));
        return 2;
    }

    auto *window = new MainArea(nullptr);
    window->show();
    if (!files.isEmpty()) {
        // Named in full, as the open-file dialog names the files it returns; opened from
        // the event loop, so that the window and the progress dialog are up meanwhile.
        const QString fileName = QDir::current().absoluteFilePath(files.first());
        QTimer::singleShot(0, window, [window, fileName]() { window->loadFile(fileName); });
    }
    const int result = app.exec();
    // Freed here rather than left to the process's end, so that leak checkers see a clean
    // exit.
    delete window;
    return result;
}
