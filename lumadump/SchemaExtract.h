// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_SCHEMAEXTRACT_H
#define LUMADUMP_SCHEMAEXTRACT_H

#include <Asn1Schema.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class Output;
class Source;

// --extract with component names: "0.tbsCertificate.subjectPublicKeyInfo" is the record of
// index 0 decoded with the schema, then its components by identifier and the elements of a
// SEQUENCE OF (or SET OF) by position ("0.tbsCertificate.extensions.2"), as the schema
// listing's paths name them. Writes the input octets of that component (with its EXPLICIT
// tags; an untagged CHOICE is the element of its alternative), or with a non-empty pemLabel
// the same octets as a PEM block.
class SchemaExtract
{
public:
    // Whether text is such a path: the record's index, then identifiers (a letter, then
    // letters, digits and single hyphens) and indices, at least one identifier.
    static bool isComponentPath(const QString &text);

    SchemaExtract(const QString &path, const Asn1Schema &schema, int type,
                  const QByteArray &pemLabel, Output &out);
    // Looks for the component in the input, or in the stretch of it after a damaged PEM
    // block that starts at base; false once the search is over.
    bool search(Source &source, qint64 base);
    // At the end: the number of problems (1 when the component is missing or not whole),
    // with *message saying which.
    qint64 finish(QString *message) const;

private:
    enum class Result { Searching, Written, Failed };
    void missing();

    QString m_text; // the path as given, for messages
    QStringList m_steps; // after the record's index
    qint64 m_record = 0;
    QByteArray m_wanted; // the reader's form of the path: "Certificate.tbsCertificate"
    Asn1Schema m_schema;
    int m_type;
    const QByteArray &m_pemLabel;
    Output &m_out;
    qint64 m_recordsBefore = 0; // records of earlier stretches
    int m_matched = 0; // steps found so far in the record
    Result m_result = Result::Searching;
    QString m_message;
};

#endif // LUMADUMP_SCHEMAEXTRACT_H
