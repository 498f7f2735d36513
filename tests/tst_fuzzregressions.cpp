// SPDX-License-Identifier: MIT
//
// Replays every input the fuzzer found (fuzz/regressions/: crashes, timeouts, failed
// properties and a few small inputs that reach rare paths) and every corpus file through the
// same property checks as the fuzz target (tests/support/DecoderChecks.h), in every build, so that
// what was fixed stays fixed without a fuzzing run.

#include "DecoderChecks.h"
#include "TreeListing.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

class tst_FuzzRegressions : public QObject
{
    Q_OBJECT

private slots:
    void replay_data();
    void replay();
};

void tst_FuzzRegressions::replay_data()
{
    QTest::addColumn<QString>("path");
    const struct
    {
        QString folder;
        QStringList filter;
        QString prefix;
    } sources[] = {
        { QDir::cleanPath(QStringLiteral(LUMARIN_TEST_DATA "/../../fuzz/regressions")),
          { QStringLiteral("*.ber") }, QStringLiteral("regression/") },
        { TreeListing::corpusDir() + QStringLiteral("/files"), {}, QStringLiteral("corpus/") },
    };
    for (const auto &source : sources) {
        const QFileInfoList files = QDir(source.folder).entryInfoList(source.filter, QDir::Files, QDir::Name);
        QVERIFY2(!files.isEmpty(), qPrintable(source.folder));
        for (const QFileInfo &file : files)
            QTest::newRow(qPrintable(source.prefix + file.fileName())) << file.filePath();
    }
}

void tst_FuzzRegressions::replay()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    const QByteArray input = file.readAll();
    const QStringList failures = DecoderChecks::checkInput(input);
    QVERIFY2(failures.isEmpty(),
             qPrintable(QStringLiteral("input %1:\n").arg(QString::fromLatin1(input.left(64).toHex(' ')))
                        + failures.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(tst_FuzzRegressions)
#include "tst_fuzzregressions.moc"
