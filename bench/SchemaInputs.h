// SPDX-License-Identifier: MIT
#ifndef SCHEMAINPUTS_H
#define SCHEMAINPUTS_H

// What the benchmarks of decoding with a schema share: files of CallRecord values of
// tests/data/schema/CallRecords.asn1 (many OPTIONAL context-tagged fields, CHOICE, SEQUENCE
// OF, ENUMERATED, named bits), the same on every machine, and the C decoder Debian's asn1c
// generates for that module, the reference they are measured against.

#include <QByteArray>
#include <QDir>
#include <QIODevice>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace SchemaInputs {

namespace detail {

inline QByteArray tlv(quint8 tag, const QByteArray &contents)
{
    QByteArray out(1, char(tag));
    const int n = int(contents.size());
    if (n < 128) {
        out += char(n);
    } else if (n < 256) {
        out += '\x81';
        out += char(n);
    } else {
        out += '\x82';
        out += char(n >> 8);
        out += char(n & 0xFF);
    }
    return out + contents;
}

inline QByteArray octets(QRandomGenerator &random, int n)
{
    QByteArray out(n, '\0');
    for (char &c : out)
        c = char(random.bounded(256));
    return out;
}

inline QByteArray integer(qint64 v)
{
    QByteArray out;
    do {
        out.prepend(char(v & 0xFF));
        v >>= 8;
    } while (!((v == 0 && !(out.at(0) & 0x80)) || (v == -1 && (out.at(0) & 0x80))));
    return out;
}

} // namespace detail

// One CallRecord in BER, the OPTIONAL fields present two times out of three.
inline QByteArray callRecord(QRandomGenerator &random, qint64 index)
{
    using namespace detail;
    const auto maybe = [&random] { return random.bounded(3) != 0; };
    const auto location = [&] {
        QByteArray l = tlv(0x80, octets(random, 2));
        if (maybe())
            l += tlv(0x81, octets(random, 2));
        return l;
    };
    QByteArray r = tlv(0x80, integer(random.bounded(4)));
    if (maybe()) r += tlv(0x81, octets(random, 8));
    if (maybe()) r += tlv(0x82, octets(random, 7));
    if (maybe()) r += tlv(0x83, octets(random, 6));
    if (maybe()) r += tlv(0x84, octets(random, 1 + int(random.bounded(19))));
    if (maybe()) r += tlv(0x85, octets(random, 5));
    if (maybe()) r += tlv(0xA6, location());
    if (maybe()) {
        QByteArray list;
        for (int i = 0, n = 1 + int(random.bounded(3)); i < n; ++i)
            list += tlv(0x30, location());
        r += tlv(0xA7, list);
    }
    if (maybe()) r += tlv(0xA8, tlv(random.bounded(2) ? 0x80 : 0x81, octets(random, 1)));
    if (maybe()) {
        QByteArray list;
        for (int i = 0, n = 1 + int(random.bounded(2)); i < n; ++i)
            list += tlv(0x30, tlv(0x80, octets(random, 1)) + tlv(0x81, integer(random.bounded(5))));
        r += tlv(0xA9, list);
    }
    if (maybe()) r += tlv(0x8A, octets(random, 9));
    if (maybe()) r += tlv(0x8B, octets(random, 9));
    if (maybe()) r += tlv(0x8C, octets(random, 9));
    r += tlv(0x8D, integer(qint64(random.bounded(1u << 31)) * 2));
    if (maybe()) r += tlv(0x8E, integer(random.bounded(4)));
    if (maybe()) r += tlv(0xAF, tlv(0x80, integer(random.bounded(128))));
    if (maybe()) r += QByteArray("\x9f\x10", 2) + tlv(0, integer(index)).mid(1);
    if (maybe()) r += QByteArray("\x9f\x11\x02\x04", 4) + char(0xA0);
    if (maybe()) r += QByteArray("\x9f\x12\x01", 3) + char(random.bounded(3));
    return tlv(0x61, r);
}

// Writes call records to file, from its current size, until the next one would reach
// targetSize octets, a megabyte at a time (the whole is never in memory). Returns the number
// of records, -1 when a write fails. The same seed gives the same records.
inline qint64 writeCallRecords(QIODevice *file, qint64 targetSize, quint32 seed = 21)
{
    QRandomGenerator random(seed);
    qint64 records = 0;
    qint64 written = file->size();
    QByteArray block;
    while (written + block.size() < targetSize) {
        block += callRecord(random, records++);
        if (block.size() > (1 << 20)) {
            if (file->write(block) != block.size())
                return -1;
            written += block.size();
            block.clear();
        }
    }
    if (file->write(block) != block.size())
        return -1;
    return records;
}

// asn1c's converter-example program for the module, generated and compiled (-O2) in folder,
// with pdu as its type; empty when asn1c or cc is missing or the code does not build.
inline QString buildAsn1cDecoder(const QString &module, const QString &pdu, const QString &folder)
{
    const QString asn1c = QStandardPaths::findExecutable(QStringLiteral("asn1c"));
    const QString cc = QStandardPaths::findExecutable(QStringLiteral("cc"));
    if (asn1c.isEmpty() || cc.isEmpty())
        return QString();
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(asn1c, {QStringLiteral("-fcompound-names"), QStringLiteral("-pdu=") + pdu, module});
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return QString();
    QStringList arguments = {QStringLiteral("-O2"), QStringLiteral("-I."),
                             QStringLiteral("-DPDU=") + pdu, QStringLiteral("-o"),
                             QStringLiteral("decoder")};
    arguments += QDir(folder).entryList({QStringLiteral("*.c")}, QDir::Files);
    p.start(cc, arguments);
    if (!p.waitForFinished(300000) || p.exitCode() != 0)
        return QString();
    return QDir(folder).filePath(QStringLiteral("decoder"));
}

} // namespace SchemaInputs

#endif // SCHEMAINPUTS_H
