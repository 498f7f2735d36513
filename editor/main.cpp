// SPDX-License-Identifier: MIT
#include "MainArea.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    auto *window = new MainArea(nullptr);
    window->show();
    const int result = app.exec();
    // Freed here rather than left to the process's end, so that leak checkers see a clean
    // exit.
    delete window;
    return result;
}
