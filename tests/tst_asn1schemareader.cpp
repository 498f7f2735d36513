// SPDX-License-Identifier: MIT
//
// Asn1SchemaReader and Asn1JerWriter: a module of a few lines per feature with a hex
// fixture and the JER expected (X.697), the mismatches each in place, the tokens and paths
// the reader reports, real certificates of the corpus against the shipped PKIX modules,
// and inputs that only have to survive.

#include "Asn1JerWriter.h"
#include "Asn1Schema.h"
#include "Asn1SchemaReader.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray module(const QByteArray &header, const QByteArray &body)
{
    return "M DEFINITIONS " + header + " ::= BEGIN\n" + body + "\nEND\n";
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QString modulesFolder() { return QStringLiteral(LUMARIN_TEST_DATA "/../../lumadump/modules"); }

// Every top-level value's JER, one per line.
QByteArray jer(const Asn1Schema &schema, const QString &type, const QByteArray &data,
               QStringList *messages = nullptr)
{
    Asn1SchemaReader reader(data, schema, schema.typeIndex(type));
    QByteArray out;
    Asn1JerWriter writer(&out);
    while (writer.writeValue(reader)) {
        out += '\n';
        if (messages)
            *messages += writer.messages();
    }
    return out.trimmed();
}

// The tokens, one line each: a letter for the token, the path, then what the reader says.
QByteArray tokens(const Asn1Schema &schema, const QString &type, const QByteArray &data)
{
    Asn1SchemaReader r(data, schema, schema.typeIndex(type));
    QByteArray out;
    static const char letters[] = "-SEVMXZ";
    while (r.readNext() != Asn1SchemaReader::EndOfInput) {
        out += letters[r.token()];
        out += ' ';
        QByteArray path;
        r.appendPath(&path);
        out += path;
        if (r.token() == Asn1SchemaReader::Mismatch) {
            out += " " + r.mismatchString().toUtf8();
        } else if (r.token() == Asn1SchemaReader::Error) {
            out += " " + r.errorString().toUtf8();
        } else {
            if (r.typeIndex() < 0)
                out += " ?";
            if (!r.typeReference().isEmpty())
                out += " " + r.typeReference();
            if (r.isTagWrapper())
                out += " wrapper";
            if (r.isContained())
                out += " containing";
            if (r.isOpenType())
                out += " open";
            if (r.isUnresolvedOpenType())
                out += " unresolved";
            if (r.isUnknownExtension())
                out += " extension";
            if (!r.alternative().isEmpty())
                out += " alt=" + r.alternative();
            if (!r.valueName().isEmpty())
                out += " =" + r.valueName();
            if (r.paddingBefore())
                out += " padding=" + QByteArray::number(r.paddingBefore());
            if (r.token() == Asn1SchemaReader::Value)
                out += " " + r.readContents().toHex();
        }
        out += '\n';
    }
    return out;
}

const QByteArray recordModule = module("IMPLICIT TAGS",
    "Rec ::= [APPLICATION 1] SEQUENCE {\n"
    "  a [0] INTEGER (0..1000),\n"
    "  b [1] OCTET STRING (SIZE (1..4)) OPTIONAL,\n"
    "  c [2] Colour OPTIONAL,\n"
    "  d [3] CHOICE { x [0] BOOLEAN, y [1] NULL } OPTIONAL,\n"
    "  e [4] SEQUENCE SIZE (0..3) OF INTEGER OPTIONAL,\n"
    "  f [5] BIT STRING { b0(0), b1(1) } OPTIONAL,\n"
    "  g [6] IA5String DEFAULT \"x\",\n"
    "  ... }\n"
    "Colour ::= ENUMERATED { red(0), green(1) }\n");

} // namespace

class tst_Asn1SchemaReader : public QObject
{
    Q_OBJECT
private slots:
    void values_data();
    void values();
};

void tst_Asn1SchemaReader::values_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("record") << recordModule << "Rec"
        << hex("61 1a 80 01 05 81 02 ab cd 82 01 01 a3 03 80 01 ff a4 06 02 01 01 02 01 02"
               " 85 02 06 c0")
        << QByteArray(R"({"a":5,"b":"ABCD","c":"green","d":{"x":true},"e":[1,2],"f":{"value":"C0","length":2}})");
}

void tst_Asn1SchemaReader::values()
{
    QFETCH(QByteArray, source);
    QFETCH(QString, type);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);
    const Asn1Schema schema = Asn1Schema::fromText(source);
    QVERIFY2(schema.isValid(), qPrintable(schema.errorStrings().join(QLatin1Char('\n'))));
    const QByteArray out = jer(schema, type, data);
    if (out != expected)
        qWarning("%s", tokens(schema, type, data).constData());
    QCOMPARE(out, expected);
}

QTEST_GUILESS_MAIN(tst_Asn1SchemaReader)
#include "tst_asn1schemareader.moc"
