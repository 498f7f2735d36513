// SPDX-License-Identifier: MIT
#ifndef ASN1BERSERIALIZER_P_H
#define ASN1BERSERIALIZER_P_H

class Asn1BerNode;
class QIODevice;

class Asn1BerSerializerPrivate
{
public:
    QIODevice *m_outputStream = nullptr;
    Asn1BerNode *m_currentNode = nullptr;
};

#endif // ASN1BERSERIALIZER_P_H
