// SPDX-License-Identifier: MIT
#include "Messages.h"

#include "Source.h"

#include <cstdio>
#include <unistd.h>

namespace {

// Whether the progress line is on standard error now.
bool progressLineShown = false;

void clearProgressLine()
{
    // The progress text ends without a newline, so returning to column 0 and erasing to the line's
    // end removes it.
    if (progressLineShown)
        (void)std::fputs("\r\x1b[K", stderr);
    progressLineShown = false;
}

} // namespace

void message(const QString &file, const QString &reason)
{
    clearProgressLine();
    const QByteArray line = QByteArrayLiteral("lumadump: ")
        + (file.isEmpty() ? QByteArray() : file.toLocal8Bit() + ": ") + reason.toLocal8Bit()
        + '\n';
    (void)std::fwrite(line.constData(), 1, size_t(line.size()), stderr); // nowhere else to tell
}

Progress::Progress(Source &source, const QString &name)
    : m_source(source), m_size(source.size()), m_name(name.toLocal8Bit())
{
    // Exactly 64 MiB stays disabled; an enabled size is never zero, which update() relies on when
    // it divides.
    m_enabled = m_size > qint64(64) * 1024 * 1024 && ::isatty(STDERR_FILENO);
    m_timer.start();
    if (m_enabled)
        m_source.setReadHook([this]() { update(); });
}

Progress::~Progress()
{
    // The hook captures this, so it must be gone before the members are.
    m_source.setReadHook(nullptr);
    clearProgressLine();
}

void Progress::update()
{
    // m_last starts at 0, so nothing shows in the first 250 ms.
    if (!m_enabled || m_timer.elapsed() - m_last < 250)
        return;
    m_last = m_timer.elapsed();
    const qint64 position = m_source.position();
    const double seconds = double(qMax<qint64>(m_last, 1)) / 1000.0;
    const int percent = int(100 * position / m_size);
    // Average since construction in decimal megabytes: 300,000,000 octets after 2 s give 150.
    const int speed = int(double(position) / seconds / 1e6);
    (void)std::fprintf(stderr, "\rlumadump: %s: %3d%% %d MB/s\x1b[K", m_name.constData(),
                       percent, speed);
    progressLineShown = true;
}
