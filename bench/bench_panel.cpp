// SPDX-License-Identifier: MIT
//
// How long the window takes to show an element with large contents in its detail panel, and
// how much memory that takes: the window opens a file holding one OCTET STRING, the element
// is made current (as a click or a key does) and the panel is painted. Beside it the same run
// measures the reference, the contents field given the contents as one line of hexadecimal
// (what the panel showed before), at a tenth of the size because it is that slow.
//
// Usage: bench_panel [megabytes] [--line-octets N]... [--word-wrap KB]
//   megabytes        size of the contents (default 10)
//   --line-octets N  also the field given the contents as hexadecimal lines of N octets, at
//                    the full size (the window's lines are of 256)
//   --word-wrap KB   also the field wrapping at word boundaries (its default, which the
//                    window turns off) given one line of KB kilobytes of contents
//   --press N        also a mouse press on a row of an expanded SEQUENCE of N elements,
//                    scrolled to its end, in the window as it is and in the window with
//                    the tree view asking each row for its height
// Run a release build, offscreen or on a display (QT_QPA_PLATFORM=xcb). Memory is the growth of the peak resident set while the element is
// shown, and the growth of the resident set that stays while it is on show (glibc and
// Linux's /proc only).

#include "Inputs.h"
#include "MainArea.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTemporaryDir>
#include <QTreeView>

#include <cstdio>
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

// The contents as lower-case hexadecimal, a line break after every perLine octets.
QString hexLines(const QByteArray &contents, int perLine)
{
    QByteArray text;
    text.reserve(2 * contents.size() + contents.size() / perLine);
    for (int at = 0; at < contents.size(); at += perLine) {
        if (at)
            text.append('\n');
        text.append(contents.mid(at, perLine).toHex());
    }
    return QString::fromLatin1(text);
}

void print(const char *name, int size, const Figures &f)
{
    std::printf("%-28s %10d %10.1f %12.1f %12.1f\n", name, size, f.ms, f.peakMiB, f.keptMiB);
}

// The form's contents field as the window sets it up (unless wordWrap), given text.
Figures fillField(const QString &text, bool wordWrap)
{
    MainArea window;
    window.show();
    auto *field = window.findChild<QPlainTextEdit *>(QStringLiteral("edtRawVal"));
    if (wordWrap)
        field->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QCoreApplication::processEvents();
    return measure([&] {
        field->setPlainText(text);
        field->viewport()->repaint();
        QCoreApplication::processEvents();
    });
}

// The window over path with its first element expanded and the tree scrolled to the end;
// then a press and release of the mouse on a row, and the time until it is painted.
Figures pressInWindow(const QString &path, bool uniformRowHeights)
{
    MainArea window;
    window.show();
    if (!window.loadFile(path))
        return {};
    auto *view = window.findChild<QTreeView *>(QStringLiteral("treeMain"));
    view->setUniformRowHeights(uniformRowHeights);
    view->expand(view->model()->index(0, 0, QModelIndex()));
    view->scrollToBottom();
    QCoreApplication::processEvents();
    QWidget *viewport = view->viewport();
    const QPoint at(20, viewport->height() / 2);
    const Figures f = measure([&] {
        QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &press);
        QCoreApplication::sendEvent(viewport, &release);
        viewport->repaint();
        QCoreApplication::processEvents();
    });
    if (!view->currentIndex().parent().isValid())
        std::fprintf(stderr, "warning: the press made no child current\n");
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) // a display can be chosen
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("megabytes"),
                                 QStringLiteral("Size of the contents (default 10)."));
    const QCommandLineOption lineOctetsOption(
        QStringLiteral("line-octets"),
        QStringLiteral("Also the field given the contents in lines of N octets."),
        QStringLiteral("N"));
    const QCommandLineOption wordWrapOption(
        QStringLiteral("word-wrap"),
        QStringLiteral("Also the field wrapping at word boundaries, one line of KB kilobytes."),
        QStringLiteral("KB"));
    const QCommandLineOption pressOption(
        QStringLiteral("press"),
        QStringLiteral("Also a press on a row of an expanded SEQUENCE of N elements."),
        QStringLiteral("N"));
    parser.addOptions({ lineOctetsOption, wordWrapOption, pressOption });
    parser.process(app);
    const QStringList positional = parser.positionalArguments();
    const int size = (positional.isEmpty() ? 10 : positional.first().toInt()) * 1024 * 1024;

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
        print("reference: one line", referenceSize,
              fillField(QString::fromLatin1(contents.toHex()), false));
    }
    const QStringList lineOctets = parser.values(lineOctetsOption);
    for (const QString &value : lineOctets) {
        const int perLine = qMax(1, value.toInt());
        const QByteArray name = "reference: lines of " + QByteArray::number(perLine);
        print(name.constData(), size, fillField(hexLines(octetString(size).mid(9), perLine), false));
    }
    if (parser.isSet(wordWrapOption)) {
        const int referenceSize = qMax(1, parser.value(wordWrapOption).toInt()) * 1024;
        const QByteArray contents = octetString(referenceSize).mid(9);
        print("reference: one line, words", referenceSize,
              fillField(QString::fromLatin1(contents.toHex()), true));
    }
    if (parser.isSet(pressOption)) {
        const int count = qMax(1, parser.value(pressOption).toInt());
        const QString wide = dir.filePath(QStringLiteral("wide.ber"));
        QFile file(wide);
        if (!file.open(QIODevice::WriteOnly) || file.write(TestInputs::integers(count, true)) < 0)
            return 1;
        file.close();
        print("press: the window", count, pressInWindow(wide, true));
        print("press: rows' own heights", count, pressInWindow(wide, false));
    }
    return 0;
}
