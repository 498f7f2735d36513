// SPDX-License-Identifier: MIT
#ifndef ASN1BERMODEL_H
#define ASN1BERMODEL_H

#include "lumacodec_export.h"

#include <QAbstractItemModel>

class Asn1BerNode;
class Asn1BerModelPrivate;

// Presents an element tree to Qt's item views as a one-column tree: every item is one
// element (the index's internal pointer), top-level rows are the chain that starts at the
// root, and a constructed element's child rows are its children.
//
// The display text is "UNIVERSAL [n]", "APPLICATION [n]", "CONTEXT [n]" or "PRIVATE [n]",
// or "[[error text]]" for an element that failed to decode. The element's fields are read
// and changed through the item roles below; for an element with an error text every role
// but the display role reads as an invalid QVariant.
//
// The model owns nothing of the tree: the tree must outlive the model, and deleting the
// model leaves the tree as it is. It answers every query from the current tree, so the tree
// may be changed through Asn1BerNode while no view is attached. Views are told only about
// changes made through setData(): dataChanged() for the element, and, when ConstructedRole
// false deletes the element's children, the removal of their rows around the deletion.
//
// index(), parent() and rowCount() walk sibling chains, but start from the positions the
// model found last (dropped whenever the tree's links change), so that a view asking for
// neighbouring rows or for the parents of the rows it shows costs a few steps per query, also
// in chains of millions of elements.
class LUMACODEC_EXPORT Asn1BerModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    // The item roles; the numbers 33 to 38 are the interface.
    enum Roles {
        TagRole = 33, // uint: the tag number; set from the value's toInt()
        DefinedLengthRole = 34, // bool: definite length; set refused for primitive elements
        LengthRole = 35, // uint: len(), invalid for an indefinite length; set always refused
        ValueRole = 36, // QByteArray: the contents octets; setting makes the length definite
        ClassRole = 37, // int: the class octet as a signed 8-bit number (0, 64, -128, -64);
                        // set to the 8-bit code of the value's toChar() (0 above U+00FF)
        ConstructedRole = 38 // bool: constructed; setting false deletes the children
    };

    // root is the first element of a top-level chain (no parent, no previous sibling), or
    // null for an empty tree.
    Asn1BerModel(Asn1BerNode *root, QObject *parent);
    ~Asn1BerModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent) const override;
    // rowCount(parent) > 0, answered without counting the children: a view asks it of every
    // item it lays out, and an element may have millions of children.
    bool hasChildren(const QModelIndex &parent) const override;
    int columnCount(const QModelIndex &parent) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // Changes one field of the element, converting the value without validating it, emits
    // dataChanged(index, index) and returns true. Returns false, emitting and changing
    // nothing, for an invalid index, LengthRole, DefinedLengthRole on a primitive element
    // and every role outside 33 to 38. Elements with an error text are changed like others.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    // The model has no header text, and its rows cannot be inserted or removed: these four
    // return an invalid QVariant or false.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                       int role) override;
    bool insertRows(int row, int count, const QModelIndex &parent) override;
    bool removeRows(int row, int count, const QModelIndex &parent) override;
    // Selectable and enabled for a valid index, never editable.
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    Q_DISABLE_COPY(Asn1BerModel)
    Asn1BerModelPrivate *const d;
};

#endif // ASN1BERMODEL_H
