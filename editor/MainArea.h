// SPDX-License-Identifier: MIT
#ifndef MAINAREA_H
#define MAINAREA_H

#include "ui_mainAreaDialog.h"

#include <QWidget>

class Asn1BerModel;
class Asn1BerNode;
class SignalWrapper;

// The program's main window: the generated form, the tree of the open file with its item
// model, and the bridge that fills the detail panel from the selected element.
//
// The window owns the tree and the model; it frees both, the model first, when another file
// is opened and when it is destroyed.
class MainArea : public QWidget, private Ui::MainAreaDialog
{
    Q_OBJECT

public:
    explicit MainArea(QWidget *parent = nullptr);
    ~MainArea() override;

public slots:
    // Shows the About box and returns when it is closed.
    void about();
    // Asks for a file, decodes it and shows its tree in place of the previous one. A
    // cancelled dialog changes nothing; a file that cannot be read leaves an empty tree and
    // is reported in a warning box.
    void openFile();
    // Sizes the tree column to its contents.
    void updateSize();

private:
    void releaseTree();

    SignalWrapper *m_signalWrapper;
    Asn1BerModel *m_model;
    Asn1BerNode *m_rootNode;
};

#endif // MAINAREA_H
