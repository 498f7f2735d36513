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
                                      "Distributed under the MIT licence; see the LICENSE "
                                      "file that comes with the program.\n"
                                      "Built with Qt. Thanks to everyone who reported "
                                      "problems and sent sample files.\n"));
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
