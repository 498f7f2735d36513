// SPDX-License-Identifier: MIT
#include "SchemaModes.h"

#include "JsonWriter.h"
#include "Output.h"

#include <Asn1JerWriter.h>
#include <Asn1SchemaReader.h>

#include <QDir>
#include <QFileInfo>

namespace SchemaModes {

// Loads ASN.1 modules, settles which type the records are decoded as, and writes each decoded
// record as JSON. load() fills the schema, chooseType() turns a type name, or the lack of one,
// into an index in it, and JerOutput::write() then drains a reader record by record. In array mode
// the calls must nest: beginDocument(), then beginFile(), write() and endFile() for each file,
// then endDocument(). One flag, m_needComma, carries the separator state between them.
QStringList moduleFolders()
{
    QStringList folders;
#ifdef LUMADUMP_MODULES_DIR
    folders << QStringLiteral(LUMADUMP_MODULES_DIR);
#endif
#ifdef LUMADUMP_SOURCE_MODULES_DIR
    if (QFileInfo::exists(QStringLiteral(LUMADUMP_SOURCE_MODULES_DIR)))
        folders << QStringLiteral(LUMADUMP_SOURCE_MODULES_DIR);
#endif
    return folders;
}

bool load(const QStringList &paths, Asn1Schema *schema, QStringList *errors)
{
    *schema = Asn1Schema::fromPaths(paths, moduleFolders());
    *errors = schema->errorStrings();
    // Finding no module without an error counts as a failure too, so a false result comes with at
    // least one message.
    if (schema->moduleNames().isEmpty() && errors->isEmpty())
        *errors << QStringLiteral("no ASN.1 module in %1").arg(paths.join(QStringLiteral(", ")));
    return errors->isEmpty();
}

int chooseType(const Asn1Schema &schema, const QString &typeName, QString *error)
{
    if (!typeName.isEmpty()) {
        const int index = schema.typeIndex(typeName);
        if (index < 0)
            *error = QStringLiteral("no type %1 in the modules (one defined in several modules "
                                    "needs its module: Module.Type)")
                         .arg(typeName);
        return index;
    }
    const QStringList candidates = schema.topLevelTypes();
    // Only a sole candidate is taken unasked; with none or several, *error is set and -1 returned.
    if (candidates.size() == 1)
        return schema.typeIndex(candidates.first());
    *error = candidates.isEmpty()
        ? QStringLiteral("the modules have no type to decode with")
        : QStringLiteral("choose the type of the records with --type: %1")
              .arg(candidates.join(QStringLiteral(", ")));
    return -1;
}

void JerOutput::beginDocument(bool severalFiles)
{
    m_severalFiles = severalFiles;
    m_needComma = false;
    if (!m_lines)
        m_out.put('[');
}

// With files a (values 1, 2) and b (value 3) the document becomes
// [{"file":"a","values":[1,2]},{"file":"b","values":[3]}].
void JerOutput::beginFile(const QString &name)
{
    if (m_lines || !m_severalFiles)
        return;
    if (m_needComma)
        m_out.put(',');
    m_out.putLiteral("{\"file\":");
    JsonObjects::putString(m_out, name.toUtf8());
    m_out.putLiteral(",\"values\":[");
    // The flag now serves the inner array, whose first value takes no comma; endFile() sets it
    // again for the next file's object.
    m_needComma = false;
}

void JerOutput::endFile()
{
    if (m_lines || !m_severalFiles)
        return;
    m_out.putLiteral("]}");
    m_needComma = true;
}

void JerOutput::endDocument()
{
    if (!m_lines)
        m_out.putLiteral("]\n");
}

qint64 JerOutput::write(Asn1SchemaReader &reader, QStringList *messages, int maxMessages)
{
    QByteArray value;
    // One writer for all records: made for each, it cost 7 % of the instructions.
    Asn1JerWriter writer(&value);
    qint64 problems = 0;
    for (;;) {
        value.resize(0);
        if (!writer.writeValue(reader))
            break;
        // Counted in full, even when *messages is already at its limit.
        problems += writer.mismatchCount() + writer.errorCount();
        for (const QString &message : writer.messages()) {
            if (messages->size() < maxMessages)
                *messages << message;
        }
        if (m_lines) {
            m_out.put(value.constData(), value.size());
            m_out.put('\n');
        } else {
            if (m_needComma)
                m_out.put(',');
            // Kept in the member, so a further write() into the same array goes on with a comma.
            m_needComma = true;
            m_out.put(value.constData(), value.size());
        }
        if (m_out.closed())
            break;
    }
    return problems;
}

} // namespace SchemaModes
