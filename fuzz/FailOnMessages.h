// SPDX-License-Identifier: MIT
#ifndef FUZZ_FAILONMESSAGES_H
#define FUZZ_FAILONMESSAGES_H

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

// The message handler of the fuzz targets. A warning from Qt means the code used Qt wrongly
// (a device read past its end, an index of another model, ...): treat it as a failure.
inline void failOnMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    (void)std::fprintf(stderr, "Qt message: %s\n", qPrintable(message));
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::abort();
}

#endif // FUZZ_FAILONMESSAGES_H
