// SPDX-License-Identifier: MIT
#ifndef ASN1BERPARSER_P_H
#define ASN1BERPARSER_P_H

#include <QPointer>
#include <QProgressDialog>
#include <QtGlobal>

class QIODevice;

class Asn1BerParserPrivate
{
public:
    QIODevice *m_inputDevice = nullptr;
    // 64-bit, so that inputs of 2 GiB and more keep their bounds.
    qint64 m_maxOffset = 0;
    bool m_ownsInputDevice = false;
    bool m_progressDialogEnabled = false;
    // Guarded, since a dialog shared from a parent parser dies with that parser.
    QPointer<QProgressDialog> m_progressDialog;
    bool m_ownsProgressDialog = false;
};

#endif // ASN1BERPARSER_P_H
