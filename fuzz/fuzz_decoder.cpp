// SPDX-License-Identifier: MIT
//
// libFuzzer target: decodes the input every way the library offers, walks the result through
// the item model, writes it back and decodes that again, and aborts when any property of
// DecoderChecks.h fails. Memory errors, leaks and undefined behaviour are the sanitizers' to
// report. .ci/fuzz.sh builds and runs it.

#include "DecoderChecks.h"
#include "FailOnMessages.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(failOnMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > std::size_t(1) << 24)
        return 0;
    // Over the fuzzer's own buffer, so that a read past the input's end is caught.
    const QByteArray input =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const QStringList failures = DecoderChecks::checkInput(input);
    if (!failures.isEmpty()) {
        (void)std::fprintf(stderr, "Property failed for input %s:\n", input.toHex().constData());
        for (const QString &failure : failures)
            (void)std::fprintf(stderr, "  %s\n", qPrintable(failure));
        std::abort();
    }
    return 0;
}
