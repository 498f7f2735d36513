// SPDX-License-Identifier: MIT
#ifndef MAINAREA_H
#define MAINAREA_H

#include "ui_mainAreaDialog.h"

#include "Asn1BerTextDecoder.h"

#include <QPersistentModelIndex>
#include <QWidget>

class Asn1BerModel;
class Asn1BerNode;
class SignalWrapper;

// The program's main window: the generated form, the tree of the open file with its item
// model, and the bridge that fills the detail panel from the current element.
//
// The window owns the tree and the model; it frees both, the model first, when another file
// is opened and when it is destroyed.
class MainArea : public QWidget, private Ui::MainAreaDialog
{
    Q_OBJECT

public:
    explicit MainArea(QWidget *parent = nullptr);
    ~MainArea() override;

    // Decodes the file fileName and shows its tree in place of the previous one, the title
    // naming it as given: what openFile() does with the name chosen in its dialog. BER
    // written as text (PEM, Base64, hexadecimal) is decoded to its octets first; the tree
    // holds the elements of every PEM block that decodes, and a warning box names each
    // damaged block (its elements are shown up to the damage). A file that cannot be read
    // leaves an empty tree and is reported in a warning box. Returns false,
    // changing nothing, while another file is being decoded: the progress dialog lets events
    // through, and a second open from inside the first would leave title and tree naming
    // different files.
    bool loadFile(const QString &fileName);

    // The deepest level, counted from the top-level elements (level 0), that expanding all
    // with the '*' key opens. The view lays out expanded branches by recursion, one call per
    // level, and runs out of stack somewhere between 10,000 and 50,000 levels; a tenth of
    // the lower figure leaves room for sanitizer builds, whose frames are several times
    // larger, and is far beyond the nesting of any real certificate or message.
    static constexpr int ExpandAllLevels = 1000;

public slots:
    // Shows the About box and returns when it is closed.
    void about();
    // Asks for a file and hands it to loadFile(). A cancelled dialog changes nothing.
    void openFile();
    // Sizes the tree column to its contents.
    void updateSize();

private:
    void releaseTree();
    void warnAboutText(const QString &fileName,
                       const QList<Asn1BerTextDecoder::DecodingError> &errors, bool endedAtError);
    void showElement(const QModelIndex &index);
    void expandAll(const QModelIndex &index);

    SignalWrapper *m_signalWrapper;
    Asn1BerModel *m_model;
    Asn1BerNode *m_rootNode;
    // The element the detail panel shows; invalid once its model is gone.
    QPersistentModelIndex m_shownElement;
    bool m_loading = false;
};

#endif // MAINAREA_H
