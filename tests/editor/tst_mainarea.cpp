// SPDX-License-Identifier: MIT
//
// The main window end to end: files are chosen in the real open-file dialog, elements are
// picked with the mouse in the real tree view, and the detail widgets are read back.
// Dialogs run their own event loops, so a timer answers them from inside those loops.
//
// Under the sanitizer build the leak check at exit also covers the trees the window frees
// when it replaces a file and when it is destroyed.

#include "Asn1BerModel.h"
#include "Inputs.h"
#include "MainArea.h"
#include "SignalWrapper.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// SEQUENCE { [APPLICATION 1] 0a ff, [0] empty, [PRIVATE 1000] 07, INTEGER 5 }, then an
// OCTET STRING that claims five contents octets and has two.
const char mixedHex[] = "300e41020aff8000df8768010702010504054142";

// Calls handler with the first modal widget of type T that becomes active, from inside
// that widget's event loop, and tells through the returned flag whether it did.
template <typename T>
QSharedPointer<bool> whenModal(QObject *owner, std::function<void(T *)> handler)
{
    auto ran = QSharedPointer<bool>::create(false);
    auto *timer = new QTimer(owner);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, handler, ran]() {
        auto *widget = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!widget)
            return;
        timer->stop();
        timer->deleteLater();
        *ran = true;
        handler(widget);
    });
    timer->start();
    return ran;
}

// Makes the parser's progress dialog show at once instead of after seconds, so that it
// processes events from the first reports on, and calls onShown from inside the decoding the
// first time it does. The dialog is set up once the parser has removed its cancel button,
// when it is fully built.
class ProgressHook : public QObject
{
public:
    std::function<void()> onShown;
    bool shown = false;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = qobject_cast<QProgressDialog *>(watched);
        if (dialog && event->type() == QEvent::ChildRemoved)
            dialog->setMinimumDuration(0);
        if (dialog && event->type() == QEvent::Show && !shown) {
            shown = true;
            // Queued: the dialog's next report runs it, in the middle of the decoding.
            QTimer::singleShot(0, this, onShown);
        }
        return false;
    }
};

// Every element of the model, depth first, one line each: its depth and display text.
QStringList listing(const QAbstractItemModel *model)
{
    QStringList lines;
    QVector<QPair<QModelIndex, int>> pending;
    for (int row = model->rowCount(QModelIndex()) - 1; row >= 0; --row)
        pending.append({ model->index(row, 0, QModelIndex()), 0 });
    while (!pending.isEmpty()) {
        const auto [index, depth] = pending.takeLast();
        lines << QString::number(depth) + QLatin1Char(' ') + index.data().toString();
        for (int row = model->rowCount(index) - 1; row >= 0; --row)
            pending.append({ model->index(row, 0, index), depth + 1 });
    }
    return lines;
}

// The octets as a PEM block (RFC 7468): Base64 in lines of 64 characters.
QByteArray pem(const QByteArray &label, const QByteArray &octets)
{
    QByteArray text = "-----BEGIN " + label + "-----\n";
    const QByteArray base64 = octets.toBase64();
    for (int i = 0; i < base64.size(); i += 64)
        text += base64.mid(i, 64) + '\n';
    return text + "-----END " + label + "-----\n";
}

// The text as UTF-16LE after its byte order mark, as Windows tools write it.
QByteArray utf16(const QByteArray &text)
{
    QByteArray units("\xFF\xFE");
    for (const QChar c : QString::fromUtf8(text))
        units += QByteArray(1, char(c.unicode() & 0xff)) + char(c.unicode() >> 8);
    return units;
}

struct Details
{
    QString tag;
    bool constructed;
    bool definedLength;
    QString rawValue;
    QString checkedClass;
};

} // namespace

class tst_MainArea : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void startsEmpty();
    void opensCorpusFile();
    void detailsFollowPressedElement();
    void detailsFollowKeyboard_data();
    void detailsFollowKeyboard();
    void oneClickFillsPanelOnce();
    void largeContentsReachable();
    void noOpenWhileDecoding();
    void expandAllOnDeepFile();
    void expandAllOnShallowFile();
    void commandLine_data();
    void commandLine();
    void loadFileOpensLikeTheDialog();
    void textFiles_data();
    void textFiles();
    void brokenTextFile_data();
    void brokenTextFile();
    void cancelChangesNothing();
    void secondFileReplacesFirst();
    void unreadableFile_data();
    void unreadableFile();
    void emptyFile();
    void manyTopLevelElements();
    void expandingResizesColumn();
    void aboutBox();

private:
    enum class Answer { TypeAndReturn, TypeAndForceAccept, Cancel };
    bool openThroughDialog(MainArea &window, const QString &path,
                           Answer answer = Answer::TypeAndReturn);
    static QTreeView *tree(MainArea &window);
    static Details details(MainArea &window);
    static void click(MainArea &window, const QModelIndex &index);
    QString fixture(const QString &name, const QByteArray &contents);
    static QByteArray readCorpus(const char *name);

    QTemporaryDir m_dir;
    QString m_mixed;
    QString m_certificate;
};

void tst_MainArea::initTestCase()
{
    // The Qt dialog, the only one a test can drive, also where a platform offers its own.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QVERIFY(m_dir.isValid());
    m_mixed = fixture(QStringLiteral("mixed.ber"), QByteArray::fromHex(mixedHex));
    m_certificate = QStringLiteral(LUMARIN_TEST_DATA "/corpus/files/ca-ISRG_Root_X1.der");
    QVERIFY(QFileInfo(m_certificate).isReadable());
}

void tst_MainArea::cleanup()
{
    // A dialog that never showed leaves its timer behind; it must not answer the next one.
    qDeleteAll(findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly));
}

QString tst_MainArea::fixture(const QString &name, const QByteArray &contents)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return QString();
    return path;
}

QByteArray tst_MainArea::readCorpus(const char *name)
{
    QFile file(QStringLiteral(LUMARIN_TEST_DATA "/corpus/files/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool tst_MainArea::openThroughDialog(MainArea &window, const QString &path, Answer answer)
{
    bool closed = false;
    auto ran = whenModal<QFileDialog>(this, [&](QFileDialog *dialog) {
        if (answer == Answer::Cancel) {
            dialog->reject();
        } else {
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (!edit) {
                dialog->reject();
                return;
            }
            // Typing a whole path makes the dialog walk and select each folder on the way;
            // go to the folder first, as a user would, and type the file's name there.
            const QFileInfo info(path);
            dialog->setDirectory(info.absolutePath());
            QTest::keyClicks(edit, info.fileName());
            if (answer == Answer::TypeAndReturn) {
                QTest::keyClick(edit, Qt::Key_Return);
            } else {
                // The Qt dialog refuses a directory or a missing name itself; a native dialog
                // or a file removed after it was chosen still hands such a name over.
                static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
            }
        }
        closed = !dialog->isVisible();
        if (!closed)
            dialog->reject(); // never leave the test hanging in the dialog
    });
    window.findChild<QAction *>(QStringLiteral("actionOpen"))->trigger();
    return *ran && closed;
}

QTreeView *tst_MainArea::tree(MainArea &window)
{
    return window.findChild<QTreeView *>(QStringLiteral("treeMain"));
}

Details tst_MainArea::details(MainArea &window)
{
    Details d;
    d.tag = window.findChild<QLineEdit *>(QStringLiteral("edtTag"))->text();
    d.constructed = window.findChild<QCheckBox *>(QStringLiteral("chkConstructed"))->isChecked();
    d.definedLength =
            window.findChild<QCheckBox *>(QStringLiteral("chkDefinedLength"))->isChecked();
    d.rawValue = window.findChild<QPlainTextEdit *>(QStringLiteral("edtRawVal"))->toPlainText();
    QStringList checked;
    for (const char *name : { "radUniversal", "radApplication", "radContext", "radPrivate" }) {
        if (window.findChild<QRadioButton *>(QString::fromLatin1(name))->isChecked())
            checked << QString::fromLatin1(name);
    }
    d.checkedClass = checked.join(QLatin1Char(' '));
    return d;
}

void tst_MainArea::click(MainArea &window, const QModelIndex &index)
{
    QTreeView *view = tree(window);
    view->scrollTo(index);
    const QRect rect = view->visualRect(index);
    QVERIFY(rect.isValid());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
}

#define COMPARE_DETAILS(window, expectedTag, expectedConstructed, expectedDefined, expectedRaw, \
                        expectedClass)                                                         \
    do {                                                                                       \
        const Details d = details(window);                                                     \
        QCOMPARE(d.tag, QStringLiteral(expectedTag));                                          \
        QCOMPARE(d.constructed, expectedConstructed);                                          \
        QCOMPARE(d.definedLength, expectedDefined);                                            \
        QCOMPARE(d.rawValue, QStringLiteral(expectedRaw));                                     \
        QCOMPARE(d.checkedClass, QStringLiteral(expectedClass));                               \
    } while (false)

void tst_MainArea::startsEmpty()
{
    MainArea window;
    QCOMPARE(window.windowTitle(), QStringLiteral("lumarin."));
    QCOMPARE(window.objectName(), QStringLiteral("MainAreaDialog"));
    QVERIFY(window.isWindow());
    QCOMPARE(tree(window)->model(), nullptr);
    COMPARE_DETAILS(window, "", false, false, "", "");
    // Both keep the window usable on big files: with rows of differing height a press sums
    // the heights of every row above it, and wrapping at word boundaries is quadratic in a
    // hexadecimal text, which has none.
    QVERIFY(tree(window)->uniformRowHeights());
    QCOMPARE(window.findChild<QPlainTextEdit *>(QStringLiteral("edtRawVal"))->wordWrapMode(),
             QTextOption::WrapAnywhere);

    const QMetaObject *meta = window.metaObject();
    QCOMPARE(meta->className(), "MainArea");
    QCOMPARE(meta->superClass(), &QWidget::staticMetaObject);
    QCOMPARE(meta->methodCount() - meta->methodOffset(), 3);
    const char *slotNames[] = { "about()", "openFile()", "updateSize()" };
    for (int i = 0; i < 3; ++i) {
        const QMetaMethod method = meta->method(meta->methodOffset() + i);
        QCOMPARE(method.methodSignature(), QByteArray(slotNames[i]));
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Public);
    }
}

void tst_MainArea::opensCorpusFile()
{
    MainArea window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(openThroughDialog(window, m_certificate));

    QCOMPARE(window.windowTitle(), QStringLiteral("lumarin - ") + m_certificate);
    QAbstractItemModel *model = tree(window)->model();
    QVERIFY(model);
    QCOMPARE(model->parent(), &window);
    QCOMPARE(model->rowCount(QModelIndex()), 1);
    QHeaderView *header = tree(window)->header();
    QCOMPARE(header->sectionResizeMode(0), QHeaderView::ResizeToContents);
    QVERIFY(!header->stretchLastSection());
    // The parser's progress dialog went with the parser.
    for (QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<QProgressDialog *>(widget));

    // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue }, and
    // tbsCertificate starts with [0] { INTEGER 2 } (version 3).
    const QModelIndex certificate = model->index(0, 0, QModelIndex());
    QCOMPARE(certificate.data().toString(), QStringLiteral("UNIVERSAL [16]"));
    QCOMPARE(model->rowCount(certificate), 3);
    click(window, certificate);
    COMPARE_DETAILS(window, "16", true, true, "", "radUniversal");

    const QModelIndex tbs = model->index(0, 0, certificate);
    tree(window)->expand(certificate);
    tree(window)->expand(tbs);
    const QModelIndex versionTag = model->index(0, 0, tbs);
    QCOMPARE(versionTag.data().toString(), QStringLiteral("CONTEXT [0]"));
    click(window, versionTag);
    COMPARE_DETAILS(window, "0", true, true, "", "radContext");

    tree(window)->expand(versionTag);
    click(window, model->index(0, 0, versionTag));
    COMPARE_DETAILS(window, "2", false, true, "02", "radUniversal");
}

void tst_MainArea::detailsFollowPressedElement()
{
    MainArea window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(openThroughDialog(window, m_mixed));
    QAbstractItemModel *model = tree(window)->model();
    QVERIFY(model);
    QCOMPARE(model->rowCount(QModelIndex()), 2);
    const QModelIndex sequence = model->index(0, 0, QModelIndex());
    tree(window)->expand(sequence);
    QCOMPARE(model->rowCount(sequence), 4);

    click(window, model->index(0, 0, sequence));
    COMPARE_DETAILS(window, "1", false, true, "0aff", "radApplication");
    click(window, model->index(2, 0, sequence));
    COMPARE_DETAILS(window, "1000", false, true, "07", "radPrivate");
    click(window, model->index(1, 0, sequence));
    COMPARE_DETAILS(window, "0", false, true, "", "radContext");
    click(window, model->index(3, 0, sequence));
    COMPARE_DETAILS(window, "2", false, true, "05", "radUniversal");
    click(window, model->index(2, 0, sequence));
    COMPARE_DETAILS(window, "1000", false, true, "07", "radPrivate");

    // The element that failed shows its error in the tree and reads as tag 0, universal,
    // with nothing else set.
    const QModelIndex broken = model->index(1, 0, QModelIndex());
    QCOMPARE(broken.data().toString(), QStringLiteral("[[Unexpected EOF parsing VALUE]]"));
    click(window, broken);
    COMPARE_DETAILS(window, "0", false, false, "", "radUniversal");

    click(window, sequence);
    COMPARE_DETAILS(window, "16", true, true, "", "radUniversal");
}

void tst_MainArea::detailsFollowKeyboard_data()
{
    // From the SEQUENCE's first child; rows of the expanded mixed file: SEQUENCE, its four
    // children, the broken OCTET STRING.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("expectedRow"); // 0 SEQUENCE, 1-4 its children, 5 the broken one
    QTest::newRow("down") << int(Qt::Key_Down) << 2;
    QTest::newRow("up") << int(Qt::Key_Up) << 0;
    QTest::newRow("end") << int(Qt::Key_End) << 5;
    QTest::newRow("home") << int(Qt::Key_Home) << 0;
    QTest::newRow("page-down") << int(Qt::Key_PageDown) << 5;
    QTest::newRow("page-up") << int(Qt::Key_PageUp) << 0;
    QTest::newRow("left-to-parent") << int(Qt::Key_Left) << 0;
}

void tst_MainArea::detailsFollowKeyboard()
{
    QFETCH(int, key);
    QFETCH(int, expectedRow);
    MainArea window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(openThroughDialog(window, m_mixed));
    QTreeView *view = tree(window);
    QAbstractItemModel *model = view->model();
    const QModelIndex sequence = model->index(0, 0, QModelIndex());
    view->expand(sequence);
    const QModelIndex rows[] = { sequence,
                                 model->index(0, 0, sequence),
                                 model->index(1, 0, sequence),
                                 model->index(2, 0, sequence),
                                 model->index(3, 0, sequence),
                                 model->index(1, 0, QModelIndex()) };

    click(window, rows[1]);
    COMPARE_DETAILS(window, "1", false, true, "0aff", "radApplication");
    view->setFocus();
    QTest::keyClick(view, Qt::Key(key));
    QCOMPARE(view->currentIndex(), rows[expectedRow]);
    switch (expectedRow) {
    case 0:
        COMPARE_DETAILS(window, "16", true, true, "", "radUniversal");
        break;
    case 2:
        COMPARE_DETAILS(window, "0", false, true, "", "radContext");
        break;
    case 5:
        COMPARE_DETAILS(window, "0", false, false, "", "radUniversal");
        break;
    default:
        QFAIL("no expected details for this row");
    }

    // Back down with the keyboard alone, and activation of the current element keeps it.
    QTest::keyClick(view, Qt::Key_Home);
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(view->currentIndex(), rows[3]);
    COMPARE_DETAILS(window, "1000", false, true, "07", "radPrivate");
    QTest::keyClick(view, Qt::Key_Return);
    COMPARE_DETAILS(window, "1000", false, true, "07", "radPrivate");
}

void tst_MainArea::oneClickFillsPanelOnce()
{
    MainArea window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(openThroughDialog(window, m_mixed));
    QTreeView *view = tree(window);
    const QModelIndex sequence = view->model()->index(0, 0, QModelIndex());
    view->expand(sequence);
    auto *wrapper = window.findChild<SignalWrapper *>();
    QVERIFY(wrapper);
    QSignalSpy fills(wrapper, &SignalWrapper::changeRawValue);

    // A click delivers pressed and clicked, and moves the current item.
    click(window, view->model()->index(0, 0, sequence));
    QCOMPARE(fills.size(), 1);
    QCOMPARE(fills.at(0).at(0).toString(), QStringLiteral("0aff"));
    // The element on show again: nothing to fill.
    click(window, view->model()->index(0, 0, sequence));
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {},
                       view->visualRect(view->model()->index(0, 0, sequence)).center());
    QTest::keyClick(view, Qt::Key_Return);
    QCOMPARE(fills.size(), 1);
    click(window, view->model()->index(2, 0, sequence));
    QCOMPARE(fills.size(), 2);
    QTest::keyClick(view, Qt::Key_Up);
    QCOMPARE(fills.size(), 3);
    QCOMPARE(fills.at(2).at(0).toString(), QString());

    // A new file: the same element position is a new element and is filled again.
    QVERIFY(openThroughDialog(window, m_mixed));
    view->expand(view->model()->index(0, 0, QModelIndex()));
    click(window, view->model()->index(1, 0, view->model()->index(0, 0, QModelIndex())));
    QCOMPARE(fills.size(), 4);
}

void tst_MainArea::largeContentsReachable()
{
    // An OCTET STRING of a little over a megabyte, not a whole number of lines, whose
    // octets differ from line to line: the panel must hold every one of them, in order.
    const int size = 1024 * 1024 + 7;
    QByteArray contents(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        contents[i] = char((i * 7) ^ (i >> 8));
    QByteArray file = QByteArray::fromHex("0483");
    file.append(char(size >> 16)).append(char(size >> 8)).append(char(size));
    file += contents;
    const QString path = fixture(QStringLiteral("large.ber"), file);
    QVERIFY(!path.isEmpty());

    MainArea window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.loadFile(path));
    click(window, tree(window)->model()->index(0, 0, QModelIndex()));

    auto *field = window.findChild<QPlainTextEdit *>(QStringLiteral("edtRawVal"));
    const QString text = field->toPlainText();
    QCOMPARE(QString(text).remove(QLatin1Char('\n')), QString::fromLatin1(contents.toHex()));
    QCOMPARE(field->blockCount(), (size + 255) / 256);
    QCOMPARE(field->document()->firstBlock().text(),
             QString::fromLatin1(contents.left(256).toHex()));

    // The last octets are reachable in the field itself, by scrolling and with the cursor.
    field->verticalScrollBar()->setValue(field->verticalScrollBar()->maximum());
    field->viewport()->repaint();
    QVERIFY(field->cursorForPosition(QPoint(1, field->viewport()->height() - 2)).block()
            == field->document()->lastBlock());
    field->moveCursor(QTextCursor::End);
    QCOMPARE(field->textCursor().block().text(),
             QString::fromLatin1(contents.right(size % 256).toHex()));
}

void tst_MainArea::noOpenWhileDecoding()
{
    // 20,000 NULLs: a thousand progress reports, each of which processes events once the
    // dialog shows.
    QByteArray nulls;
    for (int i = 0; i < 20000; ++i)
        nulls.append("\x05\x00", 2);
    const QString first = fixture(QStringLiteral("nulls-20000.ber"), nulls);
    QVERIFY(!first.isEmpty());

    MainArea window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *open = window.findChild<QAction *>(QStringLiteral("actionOpen"));

    // From inside the first decode: File, Open as a user would choose it, then the command
    // line's road. The dialog, should it come, would pick the certificate.
    bool openEnabled = true;
    bool nestedLoad = true;
    auto dialogShown = whenModal<QFileDialog>(this, [&](QFileDialog *dialog) {
        dialog->setDirectory(QFileInfo(m_certificate).absolutePath());
        dialog->selectFile(QFileInfo(m_certificate).fileName());
        static_cast<QDialog *>(dialog)->accept();
    });
    ProgressHook hook;
    hook.onShown = [&]() {
        openEnabled = open->isEnabled();
        open->trigger();
        nestedLoad = window.loadFile(m_certificate);
    };
    qApp->installEventFilter(&hook);
    QVERIFY(window.loadFile(first));
    qApp->removeEventFilter(&hook);

    QVERIFY(hook.shown);
    QVERIFY(!openEnabled);
    QVERIFY(!nestedLoad);
    QTest::qWait(50); // a file dialog would have been answered by now
    QVERIFY(!*dialogShown);
    cleanup(); // the answer to a dialog that never came
    QVERIFY(open->isEnabled());
    QCOMPARE(window.windowTitle(), QStringLiteral("lumarin - ") + first);
    QCOMPARE(tree(window)->model()->rowCount(QModelIndex()), 20000);
    // One model, the one on show: no other was built and left behind.
    QCOMPARE(window.findChildren<Asn1BerModel *>().size(), 1);
    const int selectionModels = tree(window)->findChildren<QItemSelectionModel *>().size();

    // Once the decode is over, the next file opens as usual, and the view keeps no
    // selection model of the previous one.
    QVERIFY(openThroughDialog(window, m_certificate));
    QCOMPARE(window.windowTitle(), QStringLiteral("lumarin - ") + m_certificate);
    QCOMPARE(tree(window)->model()->rowCount(QModelIndex()), 1);
    QCOMPARE(window.findChildren<Asn1BerModel *>().size(), 1);
    QCOMPARE(tree(window)->findChildren<QItemSelectionModel *>().size(), selectionModels);
}

void tst_MainArea::expandAllOnDeepFile()
{
    // 60,000 nested indefinite-length SEQUENCEs: expanding them all overflows the view's
    // recursive layout, so '*' opens ExpandAllLevels levels and no more.
    const QString path =
        fixture(QStringLiteral("deep-60000.ber"), TestInputs::unendedNesting(60000));
    QVERIFY(!path.isEmpty());

    MainArea window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.loadFile(path));
    QTreeView *view = tree(window);
    QAbstractItemModel *model = view->model();
    const auto atLevel = [model](int level) {
        QModelIndex index = model->index(0, 0, QModelIndex());
        for (int i = 0; i < level; ++i)
            index = model->index(0, 0, index);
        return index;
    };
    const int last = MainArea::ExpandAllLevels - 1;

    click(window, atLevel(0));
    QTest::keyClick(view, Qt::Key_Asterisk);
    view->viewport()->repaint();
    QVERIFY(view->isExpanded(atLevel(0)));
    QVERIFY(view->isExpanded(atLevel(last)));
    QVERIFY(!view->isExpanded(atLevel(last + 1)));
    QTest::keyClick(view, Qt::Key_Asterisk, Qt::KeypadModifier); // again: nothing more
    QVERIFY(!view->isExpanded(atLevel(last + 1)));

    // Below the limit '*' opens the current element only.
    view->setCurrentIndex(atLevel(last + 1));
    QTest::keyClick(view, Qt::Key_Asterisk);
    view->viewport()->repaint();
    QVERIFY(view->isExpanded(atLevel(last + 1)));
    QVERIFY(!view->isExpanded(atLevel(last + 2)));

    // From the middle, it opens down to the same level.
    view->collapse(atLevel(100));
    view->setCurrentIndex(atLevel(100));
    QTest::keyClick(view, Qt::Key_Asterisk);
    view->scrollTo(atLevel(last));
    view->viewport()->repaint();
    QVERIFY(view->isExpanded(atLevel(100)));
    QVERIFY(view->isExpanded(atLevel(last)));
    QCOMPARE(view->header()->sectionResizeMode(0), QHeaderView::ResizeToContents);
}

void tst_MainArea::expandAllOnShallowFile()
{
    MainArea window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.loadFile(m_certificate));
    QTreeView *view = tree(window);
    QAbstractItemModel *model = view->model();
    click(window, model->index(0, 0, QModelIndex()));
    QTest::keyClick(view, Qt::Key_Asterisk);

    // Every constructed element of the certificate is open, as the view's own '*' does.
    int constructed = 0;
    QVector<QModelIndex> pending = { model->index(0, 0, QModelIndex()) };
    while (!pending.isEmpty()) {
        const QModelIndex index = pending.takeLast();
        if (model->rowCount(index) == 0)
            continue;
        ++constructed;
        QVERIFY(view->isExpanded(index));
        for (int row = 0; row < model->rowCount(index); ++row)
            pending.append(model->index(row, 0, index));
    }
    QVERIFY(constructed > 10);
}

void tst_MainArea::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // in standard output or, if it fails, standard error
    QTest::newRow("version") << QStringList { QStringLiteral("--version") } << 0
                             << QStringLiteral("lumarin 0.1.0");
    QTest::newRow("help") << QStringList { QStringLiteral("--help") } << 0
                          << QStringLiteral("lumarin [options] [file]\n");
    QTest::newRow("two-files") << QStringList { QStringLiteral("a.der"), QStringLiteral("b.der") }
                               << 2 << QStringLiteral("lumarin: one file at most");
    QTest::newRow("unknown-option") << QStringList { QStringLiteral("--frobnicate") } << 1
                                    << QStringLiteral("Unknown option 'frobnicate'.");
}

void tst_MainArea::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QProcess program;
    program.start(QStringLiteral(LUMARIN_PROGRAM), arguments);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    const QByteArray text = exitCode == 0 ? program.readAllStandardOutput()
                                          : program.readAllStandardError();
    QVERIFY2(QString::fromLocal8Bit(text).contains(output), text.constData());
}

void tst_MainArea::loadFileOpensLikeTheDialog()
{
    // What the program does with the file named on its command line.
    MainArea window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.loadFile(m_certificate));
    QCOMPARE(window.windowTitle(), QStringLiteral("lumarin - ") + m_certificate);
    QAbstractItemModel *model = tree(window)->model();
    QCOMPARE(model->rowCount(QModelIndex()), 1);
    click(window, model->index(0, 0, QModelIndex()));
    COMPARE_DETAILS(window, "16", true, true, "", "radUniversal");

    QVERIFY(window.loadFile(m_mixed));
    QCOMPARE(window.windowTitle(), QStringLiteral("lumarin - ") + m_mixed);
    QCOMPARE(tree(window)->model()->rowCount(QModelIndex()), 2);
}

void tst_MainArea::textFiles_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("octets"); // what the text stands for

    const QByteArray root = readCorpus("ca-ISRG_Root_X1.der");
    const QByteArray other = readCorpus("ca-Entrust.net_Premium_2048_Secure_Server_CA.der");
    const QByteArray crl = readCorpus("cv-pkits-crls-GoodCACRL.crl");
    QTest::newRow("pem-certificate") << pem("CERTIFICATE", root) << root;
    QTest::newRow("pem-two-certificates")
            << pem("CERTIFICATE", root) + pem("CERTIFICATE", other) << root + other;
    QTest::newRow("pem-text-around-and-between")
            << "Certificate:\n    Data: ...\n" + pem("CERTIFICATE", root)
                    + "\nsubject=CN = x\n" + pem("X509 CRL", crl) + "trailing words\n"
            << root + crl;
    QTest::newRow("base64-lines") << root.toBase64() + '\n' << root;
    QTest::newRow("hex-colons") << QByteArray("30:03:02:01:05\n") << QByteArray::fromHex("3003020105");
    QTest::newRow("hex-spaced-lines") << QByteArray("30 06\n02 01 05\n05 00\n")
                                      << QByteArray::fromHex("300602010505 00");
    QTest::newRow("hex-certificate") << root.toHex() << root;
    QTest::newRow("pem-utf16") << utf16("Certificate: \xc3\xa9\r\n" + pem("CERTIFICATE", root)) << root;
    QTest::newRow("base64url") << root.toBase64(QByteArray::Base64UrlEncoding) << root;
}

void tst_MainArea::textFiles()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, octets);
    const QString textPath = fixture(QStringLiteral("input.txt"), text);
    const QString binaryPath = fixture(QStringLiteral("input.der"), octets);
    QVERIFY(!textPath.isEmpty() && !binaryPath.isEmpty());

    MainArea window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(openThroughDialog(window, binaryPath));
    const QStringList expected = listing(tree(window)->model());
    QVERIFY(!expected.isEmpty());
    QVERIFY(expected.filter(QLatin1String("[[")).isEmpty()); // well-formed octets

    QVERIFY(openThroughDialog(window, textPath));
    QCOMPARE(window.windowTitle(), QStringLiteral("lumarin - ") + textPath);
    QAbstractItemModel *model = tree(window)->model();
    QCOMPARE(listing(model), expected);
    // The contents in the panel are the decoded octets' too.
    const QModelIndex first = model->index(0, 0, QModelIndex());
    tree(window)->expand(first);
    const QModelIndex firstChild = model->index(model->rowCount(first) - 1, 0, first);
    click(window, firstChild.isValid() ? firstChild : first);
    QVERIFY(!details(window).tag.isEmpty());
}

void tst_MainArea::brokenTextFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("expected"); // listing of what decodes before the fault
    QTest::addColumn<QString>("reason"); // in the warning

    // A fault in the first 64 KiB would make the file read as binary: an OCTET STRING of
    // 40,000 octets in hexadecimal (80,008 digits), then a letter that is no digit.
    const QByteArray contents(40000, '\x5a');
    QTest::newRow("hex-bad-digit-late")
            << QByteArray("04829c40") + contents.toHex() + "zz"
            << QStringList { QStringLiteral("0 UNIVERSAL [4]") } << QStringLiteral("80008");
    QTest::newRow("pem-cut-off") << QByteArray("-----BEGIN X-----\nMAMCAQU=\n")
                                 << QStringList { QStringLiteral("0 UNIVERSAL [16]"),
                                                  QStringLiteral("1 UNIVERSAL [2]") }
                                 << QStringLiteral("END");
    // A damaged block between sound ones: every element of the others is shown, and those
    // of the damaged block up to the damage, each block's in a level of its own.
    const QByteArray good = pem("X", QByteArray::fromHex("3003020105"));
    const QByteArray damaged("-----BEGIN Y-----\nMAMC\nAQ*\n-----END Y-----\n"); // 30030201
    const QStringList goodListing { QStringLiteral("0 UNIVERSAL [16]"),
                                    QStringLiteral("1 UNIVERSAL [2]") };
    const QStringList damagedListing { QStringLiteral("0 UNIVERSAL [16]"),
                                       QStringLiteral("1 [[Unexpected EOF parsing VALUE]]") };
    QTest::newRow("pem-damaged-between-sound")
            << good + damaged + pem("Z", QByteArray::fromHex("0500"))
            << goodListing + damagedListing + QStringList { QStringLiteral("0 UNIVERSAL [5]") }
            << QStringLiteral("PEM block 2 of ");
    QTest::newRow("pem-several-damaged")
            << damaged + damaged + good << damagedListing + damagedListing + goodListing
            << QStringLiteral("PEM block 2: invalid Base64 character at offset 68.");
    QTest::newRow("pem-damaged-last") << good + damaged << goodListing + damagedListing
                                      << QStringLiteral("invalid Base64 character at offset 68");
}

void tst_MainArea::brokenTextFile()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, expected);
    QFETCH(QString, reason);
    const QString path = fixture(QStringLiteral("broken.txt"), text);
    QVERIFY(!path.isEmpty());
    MainArea window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QString warning;
    auto warned = whenModal<QMessageBox>(this, [&](QMessageBox *box) {
        warning = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    QVERIFY(window.loadFile(path));
    QVERIFY(*warned);
    QVERIFY2(warning.contains(path) && warning.contains(reason), qPrintable(warning));
    QCOMPARE(window.windowTitle(), QStringLiteral("lumarin - ") + path);
    QCOMPARE(listing(tree(window)->model()), expected);
}

void tst_MainArea::cancelChangesNothing()
{
    MainArea window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(openThroughDialog(window, QString(), Answer::Cancel));
    QCOMPARE(window.windowTitle(), QStringLiteral("lumarin."));
    QCOMPARE(tree(window)->model(), nullptr);

    QVERIFY(openThroughDialog(window, m_mixed));
    QPointer<QAbstractItemModel> model = tree(window)->model();
    click(window, model->index(0, 0, QModelIndex()));

    QVERIFY(openThroughDialog(window, QString(), Answer::Cancel));
    QCOMPARE(window.windowTitle(), QStringLiteral("lumarin - ") + m_mixed);
    QVERIFY(model);
    QCOMPARE(tree(window)->model(), model.data());
    QCOMPARE(model->rowCount(QModelIndex()), 2);
    COMPARE_DETAILS(window, "16", true, true, "", "radUniversal");
    click(window, model->index(1, 0, QModelIndex()));
    COMPARE_DETAILS(window, "0", false, false, "", "radUniversal");
}

void tst_MainArea::secondFileReplacesFirst()
{
    MainArea window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(openThroughDialog(window, m_mixed));
    QPointer<QAbstractItemModel> first = tree(window)->model();
    const QModelIndex sequence = first->index(0, 0, QModelIndex());
    tree(window)->expand(sequence);
    click(window, first->index(2, 0, sequence));
    COMPARE_DETAILS(window, "1000", false, true, "07", "radPrivate");

    QVERIFY(openThroughDialog(window, m_certificate));
    QVERIFY(!first);
    QCOMPARE(window.windowTitle(), QStringLiteral("lumarin - ") + m_certificate);
    QAbstractItemModel *second = tree(window)->model();
    QVERIFY(second);
    QCOMPARE(second->rowCount(QModelIndex()), 1);
    // The panel keeps the last element of the first file until a new one is picked.
    COMPARE_DETAILS(window, "1000", false, true, "07", "radPrivate");

    click(window, second->index(0, 0, QModelIndex()));
    COMPARE_DETAILS(window, "16", true, true, "", "radUniversal");

    // Back to the first file: one set of connections still serves the panel.
    QVERIFY(openThroughDialog(window, m_mixed));
    click(window, tree(window)->model()->index(1, 0, QModelIndex()));
    COMPARE_DETAILS(window, "0", false, false, "", "radUniversal");
}

void tst_MainArea::unreadableFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("throughDialog"); // else as named on the command line
    QTest::newRow("directory") << QStringLiteral("folder") << true;
    QTest::newRow("missing") << QStringLiteral("gone.ber") << true;
    QTest::newRow("directory-named") << QStringLiteral("folder") << false;
    QTest::newRow("missing-named") << QStringLiteral("gone.ber") << false;
    // Denied permission cannot be shown here: the tests may run as root.
}

void tst_MainArea::unreadableFile()
{
    QFETCH(QString, name);
    QFETCH(bool, throughDialog);
    const QString path = m_dir.filePath(name);
    if (name == QLatin1String("folder"))
        QVERIFY(QDir(m_dir.path()).mkpath(name));
    QFile probe(path);
    QVERIFY(!probe.open(QIODevice::ReadOnly));
    const QString reason = probe.errorString();
    QVERIFY(!reason.isEmpty());

    MainArea window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(openThroughDialog(window, m_mixed));
    QPointer<QAbstractItemModel> previous = tree(window)->model();

    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    auto warned = whenModal<QMessageBox>(this, [&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });
    if (throughDialog)
        QVERIFY(openThroughDialog(window, path, Answer::TypeAndForceAccept));
    else
        QVERIFY(window.loadFile(path));
    QVERIFY(*warned);
    QCOMPARE(icon, QMessageBox::Warning);
    QVERIFY2(text.contains(path) && text.contains(reason), qPrintable(text));
    QVERIFY(!title.isEmpty());

    QCOMPARE(window.windowTitle(), QStringLiteral("lumarin - ") + path);
    QVERIFY(!previous);
    QCOMPARE(tree(window)->model(), nullptr);

    // The window carries on with the next file.
    QVERIFY(openThroughDialog(window, m_mixed));
    click(window, tree(window)->model()->index(0, 0, QModelIndex()));
    COMPARE_DETAILS(window, "16", true, true, "", "radUniversal");
}

void tst_MainArea::emptyFile()
{
    const QString path = fixture(QStringLiteral("empty.ber"), QByteArray());
    QVERIFY(!path.isEmpty());
    MainArea window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(openThroughDialog(window, path));
    QCOMPARE(window.windowTitle(), QStringLiteral("lumarin - ") + path);
    QVERIFY(tree(window)->model());
    QCOMPARE(tree(window)->model()->rowCount(QModelIndex()), 0);
}

void tst_MainArea::manyTopLevelElements()
{
    // 5000 NULLs one after another: every one of them is a top-level element the window
    // owns and must free, not only the first.
    QByteArray nulls;
    for (int i = 0; i < 5000; ++i)
        nulls.append("\x05\x00", 2);
    const QString path = fixture(QStringLiteral("nulls.ber"), nulls);
    QVERIFY(!path.isEmpty());

    auto window = std::make_unique<MainArea>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(openThroughDialog(*window, path));
    QAbstractItemModel *model = tree(*window)->model();
    QCOMPARE(model->rowCount(QModelIndex()), 5000);
    QCOMPARE(model->index(4999, 0, QModelIndex()).data().toString(),
             QStringLiteral("UNIVERSAL [5]"));

    QVERIFY(openThroughDialog(*window, path)); // replaces the first 5000
    QCOMPARE(tree(*window)->model()->rowCount(QModelIndex()), 5000);
    window.reset(); // frees the second 5000
}

void tst_MainArea::expandingResizesColumn()
{
    MainArea window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(openThroughDialog(window, m_mixed));
    QHeaderView *header = tree(window)->header();
    header->setSectionResizeMode(0, QHeaderView::Interactive);
    header->setStretchLastSection(true);

    tree(window)->expand(tree(window)->model()->index(0, 0, QModelIndex()));
    QCOMPARE(header->sectionResizeMode(0), QHeaderView::ResizeToContents);
    QVERIFY(!header->stretchLastSection());
}

void tst_MainArea::aboutBox()
{
    MainArea window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QString title, text;
    QWidget *parent = nullptr;
    auto shown = whenModal<QMessageBox>(this, [&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        parent = box->parentWidget();
        box->button(QMessageBox::Ok)->click();
    });
    window.findChild<QAction *>(QStringLiteral("actionAbout"))->trigger();
    QVERIFY(*shown);
    QCOMPARE(title, QStringLiteral("About lumarin - Asn.1 BER Editor"));
    QCOMPARE(parent, &window);

    // Three lines, each ending in a line break: copyright, licence file, acknowledgement.
    QVERIFY(text.endsWith(QLatin1Char('\n')));
    const QStringList lines = text.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines.at(0).startsWith(QLatin1String("Copyright (c) 2026 The lumarin developers")));
    QVERIFY(lines.at(1).contains(QLatin1String("LICENSE")));
    QVERIFY(!lines.at(2).isEmpty());
    QCOMPARE(window.windowTitle(), QStringLiteral("lumarin."));
}

QTEST_MAIN(tst_MainArea)
#include "tst_mainarea.moc"
