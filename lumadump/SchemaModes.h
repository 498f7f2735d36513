// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_SCHEMAMODES_H
#define LUMADUMP_SCHEMAMODES_H

#include <Asn1Schema.h>

#include <QString>
#include <QStringList>
#include <QtGlobal>

class Asn1SchemaReader;
class Output;

// Decoding with ASN.1 modules (--schema, --type): the modules loaded, the type of the
// records chosen, and the outputs that follow the schema.
namespace SchemaModes {

// The folders where modules are found by name: the installed ones, and the tree's own for a
// program run from its build folder.
QStringList moduleFolders();

// Loads the modules of paths (files, folders or module names); false with the errors (as
// "file:line:column: text") or the reason in *errors. The type: typeName as
// "[Module.]Type", or without one the single type no other type uses; -1 with the reason
// (and the candidates) in *errors.
bool load(const QStringList &paths, Asn1Schema *schema, QStringList *errors);
int chooseType(const Asn1Schema &schema, const QString &typeName, QString *error);

// The JSON Encoding Rules (X.697) of every record reader decodes: with lines, one value per
// line (JSON Lines), else the values as elements of the array that beginDocument() opened.
// Returns the number of mismatches and decoding errors; *messages gets their texts
// ("offset: path: text") while it holds fewer than maxMessages.
class JerOutput
{
public:
    JerOutput(Output &out, bool lines) : m_out(out), m_lines(lines) {}
    void beginDocument(bool severalFiles);
    void beginFile(const QString &name);
    void endFile();
    void endDocument();
    qint64 write(Asn1SchemaReader &reader, QStringList *messages, int maxMessages);

private:
    Output &m_out;
    bool m_lines;
    bool m_severalFiles = false;
    bool m_needComma = false;
};

} // namespace SchemaModes

#endif // LUMADUMP_SCHEMAMODES_H
