// SPDX-License-Identifier: MIT
#include "SignalWrapper.h"

#include "Asn1BerModel.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>

namespace {

// Contents octets per line of the contents field. The field is a plain text edit, which lays
// out only the lines it shows but each of those whole, so one long line costs time and
// memory in its whole length. Each line also costs a text block to build, so short lines
// cost their number: 256 octets keep both small (bench_panel; figures in bench/README.md).
// The field wraps the lines to its width.
const int OctetsPerLine = 256;

// The octets as lower-case hexadecimal, two digits per octet, a line break after every
// OctetsPerLine octets and none at the end.
QString hexLines(const QByteArray &octets)
{
    static const char digits[] = "0123456789abcdef";
    const int size = int(octets.size());
    if (size == 0)
        return QString();
    QString text(2 * size + (size - 1) / OctetsPerLine, Qt::Uninitialized);
    QChar *out = text.data();
    const auto *in = reinterpret_cast<const uchar *>(octets.constData());
    for (int i = 0; i < size; ++i) {
        if (i != 0 && i % OctetsPerLine == 0)
            *out++ = QLatin1Char('\n');
        *out++ = QLatin1Char(digits[in[i] >> 4]);
        *out++ = QLatin1Char(digits[in[i] & 0x0F]);
    }
    return text;
}

} // namespace

SignalWrapper::SignalWrapper(QObject *parent)
    : QObject(parent)
{
}

void SignalWrapper::setEdtTag(QLineEdit *edit)
{
    m_edtTag = edit;
}

void SignalWrapper::setChkConstructed(QCheckBox *box)
{
    m_chkConstructed = box;
}

void SignalWrapper::setChkDefinedLength(QCheckBox *box)
{
    m_chkDefinedLength = box;
}

void SignalWrapper::setEdtRawVal(QPlainTextEdit *edit)
{
    m_edtRawVal = edit;
}

void SignalWrapper::setClassRadios(QRadioButton *universal, QRadioButton *application,
                                   QRadioButton *context, QRadioButton *privateClass)
{
    m_radUniversal = universal;
    m_radApplication = application;
    m_radContext = context;
    m_radPrivate = privateClass;
}

void SignalWrapper::setModel(QAbstractItemModel *model)
{
    m_model = model;
}

bool SignalWrapper::connectSignals()
{
    m_connected = m_edtTag && m_chkConstructed && m_chkDefinedLength && m_edtRawVal
            && m_radUniversal && m_radApplication && m_radContext && m_radPrivate && m_model;
    if (!m_connected)
        return false;

    // The main window runs this once per opened file; a unique connection keeps one
    // delivery per signal instead of one more for every file.
    const auto unique = Qt::UniqueConnection;
    connect(this, &SignalWrapper::changeTag, m_edtTag, &QLineEdit::setText, unique);
    connect(this, &SignalWrapper::changeConstructed, m_chkConstructed, &QCheckBox::setChecked,
            unique);
    connect(this, &SignalWrapper::changeDefinedLength, m_chkDefinedLength,
            &QCheckBox::setChecked, unique);
    connect(this, &SignalWrapper::changeRawValue, m_edtRawVal, &QPlainTextEdit::setPlainText,
            unique);
    connect(this, &SignalWrapper::changeClassUniversal, m_radUniversal,
            &QRadioButton::setChecked, unique);
    connect(this, &SignalWrapper::changeClassApplication, m_radApplication,
            &QRadioButton::setChecked, unique);
    connect(this, &SignalWrapper::changeClassContext, m_radContext, &QRadioButton::setChecked,
            unique);
    connect(this, &SignalWrapper::changeClassPrivate, m_radPrivate, &QRadioButton::setChecked,
            unique);
    return true;
}

void SignalWrapper::changeTree(const QModelIndex &index)
{
    if (!index.isValid() || !m_model)
        return;

    // Every value is read from m_model, not from index.model(), and each signal goes out
    // right after its role is read. An element that failed to decode answers every role
    // with an invalid QVariant, which converts to 0, false, no octets and class 0.
    // Read wide enough for every 32-bit tag number: converting the model's uint to int
    // would show tag numbers from 2^31 on as negative.
    const qlonglong tag = m_model->data(index, Asn1BerModel::TagRole).toLongLong();
    emit changeTag(QStringLiteral("%1").arg(tag, 0, 10, QLatin1Char(' ')));

    emit changeConstructed(m_model->data(index, Asn1BerModel::ConstructedRole).toBool());
    emit changeDefinedLength(m_model->data(index, Asn1BerModel::DefinedLengthRole).toBool());

    const QByteArray contents = m_model->data(index, Asn1BerModel::ValueRole).toByteArray();
    emit changeRawValue(hexLines(contents));

    // The low eight bits make the test independent of whether the class octet arrives as
    // a signed number (-128, -64) or an unsigned one (128, 192).
    const uchar tagClass = m_model->data(index, Asn1BerModel::ClassRole).toChar().cell();
    switch (tagClass) {
    case 0x00:
        emit changeClassUniversal(true);
        break;
    case 0x40:
        emit changeClassApplication(true);
        break;
    case 0x80:
        emit changeClassContext(true);
        break;
    case 0xC0:
        emit changeClassPrivate(true);
        break;
    default:
        break;
    }
}
