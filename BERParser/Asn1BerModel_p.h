// SPDX-License-Identifier: MIT
#ifndef ASN1BERMODEL_P_H
#define ASN1BERMODEL_P_H

class Asn1BerNode;

class Asn1BerModelPrivate
{
public:
    Asn1BerNode *m_root = nullptr;
};

#endif // ASN1BERMODEL_P_H
