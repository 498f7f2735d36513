// SPDX-License-Identifier: MIT
//
// How long the window takes to show an element with large contents in its detail panel, and
// how much memory that takes: the window opens a file holding one OCTET STRING, the element
// is made current (as a click or a key does) and the panel is painted. Beside it the same run
// measures the reference, the contents field given the contents as one line of hexadecimal
// (what the panel showed before), at a tenth of the size because it is that slow.
//
// Usage: bench_panel [megabytes]   (default 10)
// Run a release build, offscreen or on a display (QT_QPA_PLATFORM=xcb). Memory is the growth of the peak resident set while the element is
// shown, and the growth of the resident set that stays while it is on show (glibc and
// Linux's /proc only).

#include "MainArea.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTemporaryDir>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include <malloc.h>

namespace {

// A field of /proc/self/status in MiB.
double statusMiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Lets the next statusMiB("VmHWM") report the peak from now on.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

struct Figures
{
    double ms = 0;
    double peakMiB = 0;
    double keptMiB = 0;
};

Figures measure(const std::function<void()> &show)
{
    malloc_trim(0); // what earlier steps freed must not hide this step's growth
    resetPeak();
    const double before = statusMiB("VmRSS");
    QElapsedTimer timer;
    timer.start();
    show();
    Figures f;
    f.ms = double(timer.nsecsElapsed()) / 1e6;
    f.peakMiB = statusMiB("VmHWM") - before;
    f.keptMiB = statusMiB("VmRSS") - before;
    return f;
}

// An INTEGER, then an OCTET STRING of size octets: the view makes the first element
// current when it takes the focus, so the second is shown only when asked for.
QByteArray octetString(int size)
{
    QByteArray octets("\x02\x01\x05\x04\x84", 5);
    for (int shift = 24; shift >= 0; shift -= 8)
        octets.append(char(quint32(size) >> shift));
    QByteArray contents(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        contents[i] = char((i * 7) ^ (i >> 8));
    return octets + contents;
}

void print(const char *name, int size, const Figures &f)
{
    std::printf("%-28s %10d %10.1f %12.1f %12.1f\n", name, size, f.ms, f.peakMiB, f.keptMiB);
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) // a display can be chosen
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int size = (argc > 1 ? std::atoi(argv[1]) : 10) * 1024 * 1024;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("contents.ber"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(octetString(size)) < size)
            return 1;
    }

    std::printf("%-28s %10s %10s %12s %12s\n", "", "octets", "ms", "peak MiB", "kept MiB");
    {
        MainArea window;
        window.show();
        if (!window.loadFile(path))
            return 1;
        auto *view = window.findChild<QTreeView *>(QStringLiteral("treeMain"));
        auto *field = window.findChild<QPlainTextEdit *>(QStringLiteral("edtRawVal"));
        QCoreApplication::processEvents();
        const Figures f = measure([&] {
            view->setCurrentIndex(view->model()->index(1, 0, QModelIndex()));
            field->viewport()->repaint();
            QCoreApplication::processEvents();
        });
        print("panel", size, f);
        const Figures end = measure([&] {
            field->verticalScrollBar()->setValue(field->verticalScrollBar()->maximum());
            field->viewport()->repaint();
            QCoreApplication::processEvents();
        });
        print("panel, scrolled to the end", size, end);
        if (field->document()->lastBlock().text().isEmpty())
            std::fprintf(stderr, "warning: the panel shows no contents\n");
    }
    {
        // The form's contents field as the window sets it up, filled with one line.
        const int referenceSize = size / 10;
        const QByteArray contents = octetString(referenceSize).mid(9);
        MainArea window;
        window.show();
        auto *field = window.findChild<QPlainTextEdit *>(QStringLiteral("edtRawVal"));
        QCoreApplication::processEvents();
        const Figures f = measure([&] {
            field->setPlainText(QString::fromLatin1(contents.toHex()));
            field->viewport()->repaint();
            QCoreApplication::processEvents();
        });
        print("reference: one line", referenceSize, f);
    }
    return 0;
}
