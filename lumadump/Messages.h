// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_MESSAGES_H
#define LUMADUMP_MESSAGES_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

class Source;

// What lumadump tells on standard error: "lumadump: FILE: reason" (without FILE when the
// message is about no input), and on a terminal the progress line, rewritten in place.
// A message clears the progress line first.
void message(const QString &file, const QString &reason);

// The progress line on a terminal, for inputs larger than 64 MiB: percent and speed,
// rewritten in place a few times a second and cleared at the end. It follows the reads of
// the input, so every mode shows it at no cost per element.
class Progress
{
public:
    Progress(Source &source, const QString &name);
    ~Progress();
    Q_DISABLE_COPY(Progress)

private:
    void update();

    Source &m_source;
    qint64 m_size;
    QByteArray m_name;
    QElapsedTimer m_timer;
    qint64 m_last = 0;
    bool m_enabled = false;
};

#endif // LUMADUMP_MESSAGES_H
