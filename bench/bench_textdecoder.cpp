// SPDX-License-Identifier: MIT
//
// Throughput of Asn1BerTextDecoder on large text inputs: hex (openssl-style colons and
// plain), bare Base64 and PEM, read through the device from a QBuffer and from a file, and
// through decode(); each with its ratio to Qt's own whole-array decoder of the same text
// (QByteArray::fromHex / fromBase64) measured in the same run. Also how much the resident
// memory grows while a file is decoded through the device (it should not).
//
// Usage: bench_textdecoder [MB of text, default 100]

#include "Asn1BerTextDecoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace {

const int Runs = 3;

double residentMB()
{
#ifdef Q_OS_LINUX
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / 1e6 : 0;
#else
    return 0;
#endif
}

// Best time of Runs runs, in seconds.
double best(const std::function<void()> &run)
{
    double fastest = 1e30;
    for (int i = 0; i < Runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        fastest = qMin(fastest, double(timer.nsecsElapsed()) / 1e9);
    }
    return fastest;
}

qint64 readThrough(QIODevice *source, qint64 *sink)
{
    Asn1BerTextDecoder decoder(source);
    if (!decoder.open(QIODevice::ReadOnly))
        return -1;
    static char buffer[1 << 20];
    qint64 total = 0;
    quint64 sum = 0;
    for (;;) {
        const qint64 n = decoder.read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        total += n;
        sum += uchar(buffer[n - 1]);
    }
    *sink += qint64(sum);
    return decoder.decodingError().isEmpty() ? total : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 textMB = argc > 1 ? std::atoll(argv[1]) : 100;
    const qint64 textSize = textMB * 1000 * 1000;

    QByteArray octets(int(textSize / 4 * 3), Qt::Uninitialized);
    quint64 x = 0x6C756D6172696E31ull;
    for (char &c : octets) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        c = char(x >> 56);
    }

    struct Case
    {
        const char *name;
        QByteArray text;
        QByteArray octets;
        bool hex;
    };
    QByteArray colonHex;
    {
        const QByteArray plain = octets.left(int(textSize / 3)).toHex();
        colonHex.reserve(plain.size() / 2 * 3);
        for (int i = 0; i < plain.size(); i += 2) {
            colonHex.append(plain.constData() + i, 2);
            colonHex.append((i / 2) % 16 == 15 ? '\n' : ':');
        }
    }
    QByteArray pem = "-----BEGIN BENCH-----\n";
    {
        const QByteArray base64 = octets.toBase64();
        for (int i = 0; i < base64.size(); i += 64)
            pem += base64.mid(i, 64) + '\n';
        pem += "-----END BENCH-----\n";
    }
    const Case cases[] = {
        { "hex", octets.left(int(textSize / 2)).toHex(), octets.left(int(textSize / 2)), true },
        { "hex with colons", colonHex, octets.left(int(textSize / 3)), true },
        { "base64", octets.toBase64(), octets, false },
        { "pem", pem, octets, false },
    };

    QTemporaryDir dir;
    std::printf("bench_textdecoder: best of %d runs; MB/s of text\n", Runs);
    std::printf("  %-16s %8s %10s %10s %10s %10s %12s %10s\n", "input", "text MB", "QBuffer",
                "QFile", "decode()", "Qt fromX", "QBuffer/Qt", "file +RSS");
    qint64 sink = 0;
    for (const Case &c : cases) {
        const double mb = double(c.text.size()) / 1e6;
        const QByteArray &expected = c.octets;

        qint64 got = 0;
        const double buffer = best([&] {
            QBuffer source;
            source.setData(c.text);
            source.open(QIODevice::ReadOnly);
            got = readThrough(&source, &sink);
        });
        if (got != expected.size()) {
            std::fprintf(stderr, "bench_textdecoder: %s: decoded %lld octets, expected %lld\n",
                         c.name, static_cast<long long>(got), static_cast<long long>(expected.size()));
            return 1;
        }

        const QString path = dir.filePath(QStringLiteral("input.txt"));
        {
            QFile out(path);
            if (!out.open(QIODevice::WriteOnly) || out.write(c.text) != c.text.size())
                return 1;
        }
        double grew = 0;
        const double file = best([&] {
            QFile source(path);
            source.open(QIODevice::ReadOnly);
            const double before = residentMB();
            readThrough(&source, &sink);
            grew = qMax(grew, residentMB() - before);
        });

        QByteArray decoded;
        const double whole = best([&] { decoded = Asn1BerTextDecoder::decode(c.text); });
        if (decoded != expected)
            return 1;
        decoded.clear();
        const double qt = best([&] {
            decoded = c.hex ? QByteArray::fromHex(c.text) : QByteArray::fromBase64(c.text);
        });
        sink += decoded.size();

        std::printf("  %-16s %8.1f %10.0f %10.0f %10.0f %10.0f %11.2fx %9.1f MB\n", c.name, mb,
                    mb / buffer, mb / file, mb / whole, mb / qt, qt / buffer, grew);
    }
    std::printf("  (QBuffer/Qt > 1: the device is faster than Qt's whole-array decoding; "
                "checksum %lld)\n",
                static_cast<long long>(sink & 0xff));
    return 0;
}
