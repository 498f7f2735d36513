// SPDX-License-Identifier: MIT
#include "MainArea.h"

#include "Asn1BerModel.h"
#include "Asn1BerNode.h"
#include "Asn1BerParser.h"
#include "Asn1BerTextDecoder.h"
#include "SignalWrapper.h"

#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>

#include <functional>

namespace {

// Hands the '*' key of a tree view to the window instead of the view, whose own handler
// expands every level below the current item.
class AsteriskFilter : public QObject
{
public:
    AsteriskFilter(QObject *parent, std::function<void()> handler)
        : QObject(parent)
        , m_handler(std::move(handler))
    {
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress
            && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Asterisk) {
            m_handler();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_handler;
};

} // namespace

MainArea::MainArea(QWidget *parent)
    : QWidget(parent)
{
    setupUi(this);
    // Every row is one line of text. Without this the view may sum the heights of all rows
    // above the visible ones on a mouse press, a cost that grows with the rows once a branch
    // with millions of elements is expanded (bench/README.md).
    treeMain->setUniformRowHeights(true);
    // Hexadecimal text has no word boundaries. Looking for one before every line break makes
    // wrapping quadratic in the length (bench/README.md); breaking anywhere wraps the same
    // text at the same places in linear time.
    edtRawVal->setWordWrapMode(QTextOption::WrapAnywhere);
    m_model = nullptr;
    m_rootNode = nullptr;
    m_signalWrapper = new SignalWrapper(this);

    m_signalWrapper->setEdtTag(edtTag);
    m_signalWrapper->setChkConstructed(chkConstructed);
    m_signalWrapper->setChkDefinedLength(chkDefinedLength);
    m_signalWrapper->setEdtRawVal(edtRawVal);
    m_signalWrapper->setClassRadios(radUniversal, radApplication, radContext, radPrivate);

    // A press, a click and an activation each show the element; loadFile() adds the moves
    // of the current item (keyboard included). One click delivers several of these, and
    // showElement() fills the panel only for the first.
    const auto show = [this](const QModelIndex &index) { showElement(index); };
    connect(treeMain, &QTreeView::activated, this, show);
    connect(treeMain, &QTreeView::clicked, this, show);
    connect(treeMain, &QTreeView::pressed, this, show);
    connect(treeMain, &QTreeView::expanded, this, &MainArea::updateSize);
    connect(actionOpen, &QAction::triggered, this, &MainArea::openFile);
    connect(actionAbout, &QAction::triggered, this, &MainArea::about);
    treeMain->installEventFilter(
            new AsteriskFilter(this, [this]() { expandAll(treeMain->currentIndex()); }));
}

MainArea::~MainArea()
{
    releaseTree();
}

void MainArea::about()
{
    QMessageBox::about(this, QStringLiteral("About lumarin - Asn.1 BER Editor"),
                       QStringLiteral("Copyright (c) 2026 The lumarin developers\n"
                                      "Distributed under the MIT licence: see the LICENSE file.\n"
                                      "Thanks to everyone who reported problems and sent "
                                      "sample files.\n"));
}

void MainArea::openFile()
{
    if (m_loading)
        return;
    const QString fileName = QFileDialog::getOpenFileName(this, tr("Open File"), QString(),
                                                          QString(), nullptr, {});
    if (fileName.isEmpty())
        return;
    loadFile(fileName);
}

bool MainArea::loadFile(const QString &fileName)
{
    if (m_loading)
        return false;

    releaseTree();

    QFile file(fileName);
    setWindowTitle(QStringLiteral("lumarin - %1").arg(fileName));

    // The parser needs a readable device; a directory, a vanished file or one without read
    // permission is reported instead and leaves the tree empty.
    if (!file.open(QIODevice::ReadOnly)) {
        QMessageBox::warning(this, tr("Open File"),
                             tr("Cannot open %1 for reading:\n%2")
                                     .arg(QDir::toNativeSeparators(fileName), file.errorString()));
        return true;
    }

    // The progress dialog has no parent and blocks nothing; while it processes events no
    // other file may be opened, and the action shows that.
    m_loading = true;
    actionOpen->setEnabled(false);
    QList<Asn1BerTextDecoder::DecodingError> textErrors;
    bool endedAtError = false; // no block follows the last error
    // The start of the file tells binary from BER written as text, as lumadump tells them.
    const auto format = Asn1BerTextDecoder::detect(&file);
    if (format == Asn1BerTextDecoder::Binary) {
        Asn1BerParser parser(&file, nullptr);
        parser.enableProgressDialog(true);
        m_rootNode = parser.parse(nullptr);
    } else {
        Asn1BerTextDecoder text(&file, format);
        if (text.open(QIODevice::ReadOnly)) {
            // A damaged PEM block ends a stretch of octets; each stretch is decoded on its
            // own, so that an element cut short by the damage does not take the next block
            // as its contents, and its elements follow those before in one top level.
            Asn1BerNode *last = nullptr;
            do {
                // Text is decoded to octets in one go, so that the progress dialog has their
                // number to go by; the tree holds those octets anyway.
                const QByteArray octets = text.readAll();
                Asn1BerParser parser(octets);
                parser.enableProgressDialog(true);
                Asn1BerNode *chain = parser.parse(nullptr);
                if (!chain)
                    continue;
                if (last) {
                    last->setNext(chain);
                    chain->setPrev(last);
                } else {
                    m_rootNode = chain;
                }
                for (last = chain; last->next(); last = last->next()) {
                }
            } while (text.resume());
            textErrors = text.decodingErrors();
            endedAtError = !text.decodingError().isEmpty();
        } else {
            Asn1BerTextDecoder::DecodingError error;
            error.text = text.errorString();
            textErrors << error;
            endedAtError = true;
        }
    }
    actionOpen->setEnabled(true);
    m_loading = false;

    m_model = new Asn1BerModel(m_rootNode, this);
    treeMain->setModel(m_model);
    // Each model gives the view and its header new selection models, and the previous ones
    // would stay their children until the window goes: one more pair per file opened.
    for (QAbstractItemView *view : { static_cast<QAbstractItemView *>(treeMain),
                                     static_cast<QAbstractItemView *>(treeMain->header()) }) {
        const auto owned = view->findChildren<QItemSelectionModel *>(
                QString(), Qt::FindDirectChildrenOnly);
        for (QItemSelectionModel *selection : owned) {
            if (selection != treeMain->selectionModel())
                delete selection;
        }
    }
    connect(treeMain->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) { showElement(current); });
    m_signalWrapper->setModel(m_model);
    m_signalWrapper->connectSignals();
    updateSize();

    if (!textErrors.isEmpty())
        warnAboutText(fileName, textErrors, endedAtError);
    return true;
}

// One warning for every error in the text: the elements of the blocks that decode are shown,
// and those of a damaged block up to its damage.
void MainArea::warnAboutText(const QString &fileName,
                             const QList<Asn1BerTextDecoder::DecodingError> &errors,
                             bool endedAtError)
{
    const QString name = QDir::toNativeSeparators(fileName);
    QString message;
    if (errors.size() == 1 && endedAtError) {
        message = tr("The text of %1 cannot be decoded to its end: %2.\n"
                     "The elements before that point are shown.")
                          .arg(name, errors.constFirst().text);
    } else if (errors.size() == 1) {
        message = tr("PEM block %1 of %2 cannot be decoded to its end: %3.\n"
                     "The elements before that point and those of the other blocks are shown.")
                          .arg(QString::number(errors.constFirst().block), name,
                               errors.constFirst().text);
    } else {
        QStringList lines;
        for (const Asn1BerTextDecoder::DecodingError &error : errors)
            lines << tr("PEM block %1: %2.").arg(QString::number(error.block), error.text);
        message = tr("Some PEM blocks of %1 cannot be decoded to their ends:\n%2\n"
                     "The elements before those points and those of the other blocks are shown.")
                          .arg(name, lines.join(QLatin1Char('\n')));
    }
    QMessageBox::warning(this, tr("Open File"), message);
}

void MainArea::updateSize()
{
    QHeaderView *header = treeMain->header();
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setStretchLastSection(false);
}

// Frees the model before the tree it refers to, then every top-level element of the tree:
// deleting an element frees its subtree but never its siblings.
void MainArea::releaseTree()
{
    m_signalWrapper->setModel(nullptr);
    delete m_model;
    m_model = nullptr;
    while (m_rootNode) {
        Asn1BerNode *next = m_rootNode->next();
        delete m_rootNode;
        m_rootNode = next;
    }
}

// Filling the panel with large contents takes a noticeable moment, so it is done once per
// element, however many of the view's signals report it.
void MainArea::showElement(const QModelIndex &index)
{
    if (!index.isValid() || index == m_shownElement)
        return;
    m_shownElement = index;
    m_signalWrapper->changeTree(index);
}

// Expands index and the elements below it, as the view's own '*' does, down to
// ExpandAllLevels levels from the top; below that, only index itself.
void MainArea::expandAll(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    int level = 0;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        ++level;
    treeMain->expandRecursively(index, qMax(0, ExpandAllLevels - 1 - level));
}
