// SPDX-License-Identifier: MIT
#include "Path.h"

#include "Output.h"

#include <QStringList>

bool Path::parse(const QString &text, std::vector<qint64> *indices)
{
    indices->clear();
    const QStringList parts = text.split(QLatin1Char('.'));
    for (const QString &part : parts) {
        // Digits only: toLongLong() also takes a sign and spaces around the number.
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        bool ok = false;
        const qint64 index = part.toLongLong(&ok); // false for an empty part and for overflow
        if (!ok)
            return false;
        indices->push_back(index);
    }
    return !indices->empty();
}

QString Path::text(const std::vector<qint64> &indices)
{
    QString text;
    for (size_t i = 0; i < indices.size(); ++i) {
        if (i)
            text += QLatin1Char('.');
        text += QString::number(indices[i]);
    }
    return text;
}

char *Path::write(char *to) const
{
    Q_ASSERT(writable());
    for (int level = 0; level <= m_depth; ++level) {
        if (level)
            *to++ = '.';
        to = Output::writeDecimal(to, quint64(indexAt(level)));
    }
    return to;
}
