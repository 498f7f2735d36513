// SPDX-License-Identifier: MIT
// Placeholder until the model is written: an empty model.
#include "Asn1BerModel.h"
#include "Asn1BerModel_p.h"

Asn1BerModel::Asn1BerModel(Asn1BerNode *root, QObject *parent)
    : QAbstractItemModel(parent), d(new Asn1BerModelPrivate)
{
    d->m_root = root;
}
Asn1BerModel::~Asn1BerModel() { delete d; }
QModelIndex Asn1BerModel::index(int, int, const QModelIndex &) const { return {}; }
QModelIndex Asn1BerModel::parent(const QModelIndex &) const { return {}; }
int Asn1BerModel::rowCount(const QModelIndex &) const { return 0; }
int Asn1BerModel::columnCount(const QModelIndex &) const { return 1; }
QVariant Asn1BerModel::data(const QModelIndex &, int) const { return {}; }
bool Asn1BerModel::setData(const QModelIndex &, const QVariant &, int) { return false; }
QVariant Asn1BerModel::headerData(int, Qt::Orientation, int) const { return {}; }
bool Asn1BerModel::setHeaderData(int, Qt::Orientation, const QVariant &, int) { return false; }
bool Asn1BerModel::insertRows(int, int, const QModelIndex &) { return false; }
bool Asn1BerModel::removeRows(int, int, const QModelIndex &) { return false; }
Qt::ItemFlags Asn1BerModel::flags(const QModelIndex &) const { return {}; }
