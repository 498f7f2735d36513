// SPDX-License-Identifier: MIT
#include "Asn1Schema.h"

#include "Asn1SchemaParser_p.h"
#include "Asn1SchemaResolver_p.h"
#include "Asn1Schema_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

// Turns ASN.1 source text into a resolved schema and answers lookups on the result. The static
// factories each fill a Loader, which tokenizes and parses sources into one module list while
// gathering diagnostics from every stage. Its finish() must come last: it pulls in imported
// modules from the folders, resolves the whole list together, then sorts and thins the errors. The
// outcome is a single Asn1SchemaPrivate that the Asn1Schema handle takes over, and the query
// methods just read from it.
const QStringList moduleSuffixes = {QStringLiteral("asn1"), QStringLiteral("asn")};

// Reads the sources given and the modules they import from the folders, then resolves them
// all. The errors carry the order of the files, to be sorted by.
class Loader
{
public:
    explicit Loader(const QStringList &folders) : m_folders(folders) {}

    void addSource(const QString &fileName, const QByteArray &text)
    {
        // The rank is the number of distinct names seen so far, so the third new name gets 2; a
        // name seen again keeps its first rank. finish() sorts errors by this rank.
        if (!m_fileOrder.contains(fileName))
            m_fileOrder.insert(fileName, int(m_fileOrder.size()));
        auto tokens = QSharedPointer<Asn1TokenList>::create(asn1Tokenize(fileName, text, &m_errors));
        std::vector<AstModule> parsed = Asn1SchemaParser(tokens, &m_errors).parseModules();
        for (AstModule &m : parsed) {
            // The name has to be recorded before the move on the next line, which may leave m.name
            // empty.
            m_defined.insert(m.name);
            m_modules.push_back(std::move(m));
        }
    }

    void addFile(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            // A file that cannot be opened still needs a rank, or its error would sort with the
            // first file, as a missing key reads as 0.
            if (!m_fileOrder.contains(path))
                m_fileOrder.insert(path, int(m_fileOrder.size()));
            m_errors.append({path, 0, 0, file.errorString()});
            return;
        }
        // Recorded only after a successful open, as an absolute path, so that addModuleByName()
        // recognizes a file first given by a relative path.
        m_read.insert(QFileInfo(path).absoluteFilePath());
        addSource(path, file.readAll());
    }

    // The file of a folder that defines module name: NAME.asn1 or NAME.asn first, else any
    // module file of the folders whose text defines it.
    QString findModule(const QString &name)
    {
        // The folder is the outer loop, so X.asn in the first folder is preferred to X.asn1 in the
        // second.
        for (const QString &folder : m_folders)
            for (const QString &suffix : moduleSuffixes) {
                QString path = QDir(folder).filePath(name + QLatin1Char('.') + suffix);
                if (QFileInfo(path).isFile())
                    return path;
            }
        // Parsing every module file is costly, so it is put off until a lookup by file name fails,
        // and done at most once per Loader.
        if (!m_scanned) {
            m_scanned = true;
            for (const QString &folder : m_folders)
                for (const QString &path : moduleFiles(folder)) {
                    QFile file(path);
                    if (!file.open(QIODevice::ReadOnly))
                        continue;
                    // Diagnostics from the scan are dropped because most scanned files may have
                    // nothing to do with the schema. A file that is chosen is parsed again by
                    // addFile(), which does report its errors.
                    QVector<Asn1SchemaDiagnostic> ignored;
                    auto tokens = QSharedPointer<Asn1TokenList>::create(asn1Tokenize(path, file.readAll(), &ignored));
                    for (const AstModule &m : Asn1SchemaParser(tokens, &ignored).parseModules())
                        m_folderModules.insert(QString::fromUtf8(m.name), path);
                }
        }
        // An empty string means that no folder has the module.
        return m_folderModules.value(name);
    }

    void addModuleByName(const QString &name)
    {
        const QString path = findModule(name);
        if (!path.isEmpty() && !m_read.contains(QFileInfo(path).absoluteFilePath()))
            addFile(path);
    }

    static QStringList moduleFiles(const QString &folder)
    {
        QStringList files;
        // Sorting by name gives a repeatable reading order, which also fixes the order in which
        // errors are reported.
        const QFileInfoList entries = QDir(folder).entryInfoList(
            {QStringLiteral("*.asn1"), QStringLiteral("*.asn")}, QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo &info : entries)
            files.append(info.filePath());
        return files;
    }

    Asn1SchemaPrivate *finish()
    {
        // Imports from modules not given, found in the folders, until none is missing.
        if (!m_folders.isEmpty()) {
            // Names already searched for, so that a module that cannot be found is looked up once,
            // however many modules import it.
            QSet<QByteArray> tried;
            // Uses an index and rereads size() because the list grows inside the loop. If A
            // imports B and B imports C, the pass over A appends B, and the later pass over B
            // appends C.
            for (size_t m = 0; m < m_modules.size(); ++m) {
                // A copy: reading a module found appends to m_modules.
                const std::vector<AstImport> imports = m_modules[m].imports;
                for (const AstImport &import : imports) {
                    if (m_defined.contains(import.module) || tried.contains(import.module))
                        continue;
                    tried.insert(import.module);
                    addModuleByName(QString::fromUtf8(import.module));
                }
            }
        }
        auto *d = new Asn1SchemaPrivate;
        // Runs once the import search has ended, so references can reach every loaded module, and
        // before the sort, because it adds errors of its own.
        asn1ResolveModules(m_modules, &m_errors, d);
        // Brings identical errors next to each other, which the duplicate check below relies on,
        // as it compares only with the last error kept. Errors at the same position stay in the
        // order they were found.
        std::stable_sort(m_errors.begin(), m_errors.end(),
                         [this](const Asn1SchemaDiagnostic &a, const Asn1SchemaDiagnostic &b) {
                             const int fa = m_fileOrder.value(a.fileName), fb = m_fileOrder.value(b.fileName);
                             // Files rank by reading order, not alphabetically: with b.asn1 given
                             // before a.asn1, the errors of b.asn1 come first.
                             if (fa != fb)
                                 return fa < fb;
                             return a.line != b.line ? a.line < b.line : a.column < b.column;
                         });
        for (const Asn1SchemaDiagnostic &e : qAsConst(m_errors)) {
            Asn1Schema::Error error{e.fileName, e.line, e.column, e.message};
            // One mistake reached along two paths (a type used twice) is reported once.
            if (!d->errors.isEmpty() && d->errors.last().fileName == error.fileName
                && d->errors.last().line == error.line && d->errors.last().column == error.column
                && d->errors.last().message == error.message)
                continue;
            d->errors.append(error);
        }
        return d;
    }

    // Absolute paths of the files opened successfully.
    QSet<QString> m_read;

private:
    QStringList m_folders;
    QHash<QString, int> m_fileOrder;
    QVector<Asn1SchemaDiagnostic> m_errors;
    std::vector<AstModule> m_modules;
    QSet<QByteArray> m_defined;
    bool m_scanned = false;
    // Module name to the path of a file defining it, filled by the scan in findModule().
    QHash<QString, QString> m_folderModules;
};

} // namespace

QString Asn1Schema::Error::toString() const
{
    if (line <= 0)
        return fileName + QStringLiteral(": ") + message;
    return QStringLiteral("%1:%2:%3: %4").arg(fileName).arg(line).arg(column).arg(message);
}

Asn1Schema::Asn1Schema() : d(new Asn1SchemaPrivate) {}
// Takes ownership of dd; the shared pointer deletes it when the last copy of the schema goes.
Asn1Schema::Asn1Schema(Asn1SchemaPrivate *dd) : d(dd) {}
// The copy, move and destroy operations are defaulted here and not in the header because the
// shared pointer needs the complete Asn1SchemaPrivate, which the header only declares.
Asn1Schema::Asn1Schema(const Asn1Schema &other) = default;
// Leaves other without data. The lookups dereference d unchecked, so a moved-from schema may be
// assigned to or destroyed, but not queried.
Asn1Schema::Asn1Schema(Asn1Schema &&other) noexcept = default;
Asn1Schema &Asn1Schema::operator=(const Asn1Schema &other) = default;
Asn1Schema &Asn1Schema::operator=(Asn1Schema &&other) noexcept = default;
Asn1Schema::~Asn1Schema() = default;

Asn1Schema Asn1Schema::fromSources(const QVector<Source> &sources, const QStringList &moduleFolders)
{
    Loader loader(moduleFolders);
    for (const Source &s : sources)
        loader.addSource(s.fileName, s.text);
    return Asn1Schema(loader.finish());
}

Asn1Schema Asn1Schema::fromText(const QByteArray &text, const QString &fileName)
{
    // No module folders are passed, so imports are met only by modules within the text itself.
    return fromSources({Source{fileName, text}});
}

Asn1Schema Asn1Schema::fromPaths(const QStringList &paths, const QStringList &moduleFolders)
{
    Loader loader(moduleFolders);
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.isDir()) {
            for (const QString &file : Loader::moduleFiles(path))
                loader.addFile(file);
        } else if (info.exists() || moduleFolders.isEmpty() || loader.findModule(path).isEmpty()) {
            // Also taken by a path that neither exists nor names a module: opening it fails, and
            // that records the error.
            loader.addFile(path);
        } else {
            // Searches again for the module just found, but the folder scan is not repeated.
            loader.addModuleByName(path);
        }
    }
    return Asn1Schema(loader.finish());
}

// An empty schema has no errors either, so the module test is what makes it invalid.
bool Asn1Schema::isValid() const { return d->errors.isEmpty() && !d->modules.isEmpty(); }

QVector<Asn1Schema::Error> Asn1Schema::errors() const { return d->errors; }

QStringList Asn1Schema::errorStrings() const
{
    QStringList lines;
    for (const Error &e : d->errors)
        lines.append(e.toString());
    return lines;
}

QStringList Asn1Schema::moduleNames() const { return d->modules; }

QStringList Asn1Schema::typeNames() const { return d->typeNames; }

int Asn1Schema::typeIndex(const QString &name) const
{
    // None serves as the default, so an unknown name and a name stored as None both come out as
    // -1.
    const std::uint32_t index = d->byName.value(name, Asn1SchemaModel::None);
    return index == Asn1SchemaModel::None ? -1 : int(index);
}

QString Asn1Schema::typeName(int index) const
{
    // Rejecting negative indexes lets the -1 of typeIndex() be passed straight in.
    if (index < 0 || index >= d->model.types.size())
        return QString();
    return QString::fromUtf8(d->model.text(d->model.types.at(index).name));
}

QStringList Asn1Schema::topLevelTypes() const { return d->topLevel; }

const char *Asn1Schema::kindName(Kind kind)
{
    // There is no default label, so compilers that check enum switches can warn when a new Kind is
    // not handled here.
    switch (kind) {
    case Kind::Boolean: return "BOOLEAN";
    case Kind::Integer: return "INTEGER";
    case Kind::BitString: return "BIT STRING";
    case Kind::OctetString: return "OCTET STRING";
    case Kind::Null: return "NULL";
    case Kind::ObjectIdentifier: return "OBJECT IDENTIFIER";
    case Kind::ObjectDescriptor: return "ObjectDescriptor";
    case Kind::External: return "EXTERNAL";
    case Kind::Real: return "REAL";
    case Kind::Enumerated: return "ENUMERATED";
    case Kind::EmbeddedPdv: return "EMBEDDED PDV";
    case Kind::UTF8String: return "UTF8String";
    case Kind::RelativeOid: return "RELATIVE-OID";
    case Kind::Time: return "TIME";
    case Kind::Sequence: return "SEQUENCE";
    case Kind::SequenceOf: return "SEQUENCE OF";
    case Kind::Set: return "SET";
    case Kind::SetOf: return "SET OF";
    case Kind::NumericString: return "NumericString";
    case Kind::PrintableString: return "PrintableString";
    case Kind::TeletexString: return "TeletexString";
    case Kind::VideotexString: return "VideotexString";
    case Kind::IA5String: return "IA5String";
    case Kind::UTCTime: return "UTCTime";
    case Kind::GeneralizedTime: return "GeneralizedTime";
    case Kind::GraphicString: return "GraphicString";
    case Kind::VisibleString: return "VisibleString";
    case Kind::GeneralString: return "GeneralString";
    case Kind::UniversalString: return "UniversalString";
    case Kind::CharacterString: return "CHARACTER STRING";
    case Kind::BMPString: return "BMPString";
    case Kind::Date: return "DATE";
    case Kind::TimeOfDay: return "TIME-OF-DAY";
    case Kind::DateTime: return "DATE-TIME";
    case Kind::Duration: return "DURATION";
    case Kind::OidIri: return "OID-IRI";
    case Kind::RelativeOidIri: return "RELATIVE-OID-IRI";
    case Kind::Choice: return "CHOICE";
    case Kind::OpenType: return "open type";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "";
}
