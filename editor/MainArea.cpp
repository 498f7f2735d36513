// SPDX-License-Identifier: MIT
#include "MainArea.h"

#include "Asn1BerModel.h"
#include "Asn1BerNode.h"
#include "Asn1BerParser.h"
#include "SignalWrapper.h"

#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>

MainArea::MainArea(QWidget *parent)
    : QWidget(parent)
{
    setupUi(this);
    // Every row is one line of text. Without this the view sums the heights of all rows
    // above the visible ones on every mouse press, which takes seconds once a branch with a
    // million elements is expanded.
    treeMain->setUniformRowHeights(true);
    // Hexadecimal text has no word boundaries. Looking for one before every line break makes
    // wrapping quadratic in the length (12 s for 100 KB of contents); breaking anywhere
    // wraps the same text at the same places in linear time.
    edtRawVal->setWordWrapMode(QTextOption::WrapAnywhere);
    m_model = nullptr;
    m_rootNode = nullptr;
    m_signalWrapper = new SignalWrapper(this);

    m_signalWrapper->setEdtTag(edtTag);
    m_signalWrapper->setChkConstructed(chkConstructed);
    m_signalWrapper->setChkDefinedLength(chkDefinedLength);
    m_signalWrapper->setEdtRawVal(edtRawVal);
    m_signalWrapper->setClassRadios(radUniversal, radApplication, radContext, radPrivate);

    connect(treeMain, &QTreeView::activated, m_signalWrapper, &SignalWrapper::changeTree);
    connect(treeMain, &QTreeView::clicked, m_signalWrapper, &SignalWrapper::changeTree);
    connect(treeMain, &QTreeView::pressed, m_signalWrapper, &SignalWrapper::changeTree);
    connect(treeMain, &QTreeView::expanded, this, &MainArea::updateSize);
    connect(actionOpen, &QAction::triggered, this, &MainArea::openFile);
    connect(actionAbout, &QAction::triggered, this, &MainArea::about);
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
    const QString fileName = QFileDialog::getOpenFileName(this, tr("Open File"), QString(),
                                                          QString(), nullptr, {});
    if (fileName.isEmpty())
        return;

    releaseTree();

    QFile file(fileName);
    setWindowTitle(QStringLiteral("lumarin - %1").arg(fileName));

    // The parser needs a readable device; a directory, a vanished file or one without read
    // permission is reported instead and leaves the tree empty.
    if (!file.open(QIODevice::ReadOnly)) {
        QMessageBox::warning(this, tr("Open File"),
                             tr("Cannot open %1 for reading:\n%2")
                                     .arg(QDir::toNativeSeparators(fileName), file.errorString()));
        return;
    }

    Asn1BerParser parser(&file, nullptr);
    parser.enableProgressDialog(true);
    m_rootNode = parser.parse(nullptr);

    m_model = new Asn1BerModel(m_rootNode, this);
    treeMain->setModel(m_model);
    m_signalWrapper->setModel(m_model);
    m_signalWrapper->connectSignals();
    updateSize();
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
