// SPDX-License-Identifier: MIT
#ifndef SIGNALWRAPPER_H
#define SIGNALWRAPPER_H

#include <QModelIndex>
#include <QObject>
#include <QString>

class QAbstractItemModel;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

// Fills the detail widgets of the main window with the fields of the element the user picks
// in the tree view. changeTree() reads the element through the item roles of Asn1BerModel
// and emits one signal per field; connectSignals() wires those signals to the widgets. Data
// flows one way only: nothing in the widgets reaches back to the model.
//
// The bridge owns none of the widgets or the model it points to.
class SignalWrapper : public QObject
{
    Q_OBJECT

public:
    explicit SignalWrapper(QObject *parent);

    // Each setter only stores its argument; connectSignals() makes the connections.
    void setEdtTag(QLineEdit *edit);
    void setChkConstructed(QCheckBox *box);
    void setChkDefinedLength(QCheckBox *box);
    void setEdtRawVal(QPlainTextEdit *edit);
    void setClassRadios(QRadioButton *universal, QRadioButton *application,
                        QRadioButton *context, QRadioButton *privateClass);
    // The model whose roles changeTree() reads; null detaches the bridge from any model.
    void setModel(QAbstractItemModel *model);

    // Connects the eight signals to the widgets when all eight widgets and the model are
    // set, and returns whether they were. Running it again keeps a single set of
    // connections.
    bool connectSignals();

signals:
    void changeTag(const QString &);
    void changeConstructed(bool);
    void changeDefinedLength(bool);
    void changeRawValue(const QString &);
    void changeClassUniversal(bool);
    void changeClassApplication(bool);
    void changeClassContext(bool);
    void changeClassPrivate(bool);

public slots:
    // Emits the fields of the element at index, read from the model given to setModel():
    // the tag number in decimal, the constructed and definite-length flags, the contents
    // octets as lower-case hexadecimal in lines of 256 octets (no other separators), and true
    // on the one class signal that matches the class octet. Does nothing for an invalid
    // index or without a model.
    void changeTree(const QModelIndex &index);

private:
    QLineEdit *m_edtTag = nullptr;
    QCheckBox *m_chkConstructed = nullptr;
    QCheckBox *m_chkDefinedLength = nullptr;
    QPlainTextEdit *m_edtRawVal = nullptr;
    QRadioButton *m_radUniversal = nullptr;
    QRadioButton *m_radApplication = nullptr;
    QRadioButton *m_radContext = nullptr;
    QRadioButton *m_radPrivate = nullptr;
    QAbstractItemModel *m_model = nullptr;
    bool m_connected = false;
};

#endif // SIGNALWRAPPER_H
