// SPDX-License-Identifier: MIT
#ifndef ASN1SCHEMA_H
#define ASN1SCHEMA_H

#include "lumacodec_export.h"

#include <QByteArray>
#include <QExplicitlySharedDataPointer>
#include <QString>
#include <QStringList>
#include <QVector>

class Asn1SchemaPrivate;

// A set of ASN.1 modules (ITU-T X.680 to X.683) read and resolved into the types a decoder
// follows: every reference, import, tag and constraint worked out once, when the schema is
// loaded.
//
// The notation read: module headers with EXPLICIT, IMPLICIT or AUTOMATIC TAGS and
// EXTENSIBILITY IMPLIED; IMPORTS (EXPORTS are read and not enforced); type and value
// assignments; every built-in type, SEQUENCE, SET and CHOICE with OPTIONAL, DEFAULT,
// COMPONENTS OF, extension markers and version brackets; SEQUENCE OF and SET OF; tagged and
// selection types; constraints (SIZE, value ranges, single values, FROM, CONTAINING, unions
// and intersections, and the others read and not checked); information object classes with
// and without WITH SYNTAX, objects, object sets, table and component relation constraints,
// TYPE-IDENTIFIER and INSTANCE OF (X.681, X.682); parameterized assignments (X.683); the ANY
// and ANY DEFINED BY of 1988 modules. MACRO notation is reported as an error.
//
// Loading never stops at the first error: every error found in every source is reported,
// sorted by file and position, and the rest is resolved as far as it can be. A schema with
// errors still answers its lookups for what resolved.
//
// An Asn1Schema is immutable once loaded and implicitly shared: copies are cheap and share
// the resolved types, and one schema may be used from any number of threads at once.
class LUMACODEC_EXPORT Asn1Schema
{
public:
    // The built-in types a resolved type comes down to (ITU-T X.680 clause 16); the
    // character string types and the useful types (UTCTime, GeneralizedTime,
    // ObjectDescriptor) by their own names. OpenType is an ANY or an open type of an object
    // class field (X.681 clause 14), whose contents are any type.
    enum class Kind : quint8 {
        Boolean, Integer, BitString, OctetString, Null, ObjectIdentifier, ObjectDescriptor,
        External, Real, Enumerated, EmbeddedPdv, UTF8String, RelativeOid, Time, Sequence,
        SequenceOf, Set, SetOf, NumericString, PrintableString, TeletexString, VideotexString,
        IA5String, UTCTime, GeneralizedTime, GraphicString, VisibleString, GeneralString,
        UniversalString, CharacterString, BMPString, Date, TimeOfDay, DateTime, Duration,
        OidIri, RelativeOidIri, Choice, OpenType
    };
    enum class TagClass : quint8 { Universal, Application, Context, Private };
    // The kind as the notation writes it ("OCTET STRING", "UTF8String"; "open type" for
    // OpenType): a static string.
    static const char *kindName(Kind kind);

    // One error in the notation: the file name given for its source, the 1-based line and
    // column (columns count octets) and the message.
    struct Error
    {
        QString fileName; // the name given for the source
        int line = 0; // 1-based; 0 for a source that cannot be read
        int column = 0; // 1-based, counting octets
        QString message; // what is wrong
        // "file:line:column: message", as compilers print their errors.
        QString toString() const;
    };

    // The text of one module source and the name its errors carry.
    struct Source
    {
        QString fileName; // the name its errors carry
        QByteArray text; // the modules, in UTF-8
    };

    // An empty schema: no module, no type, no error.
    Asn1Schema();
    Asn1Schema(const Asn1Schema &other);
    Asn1Schema(Asn1Schema &&other) noexcept;
    Asn1Schema &operator=(const Asn1Schema &other);
    Asn1Schema &operator=(Asn1Schema &&other) noexcept;
    ~Asn1Schema();

    // Reads every module of the sources (a source may hold several modules). A module that
    // one of them imports from and that none of them defines is looked for in
    // moduleFolders, in order: first the file named after the module (NAME.asn1, NAME.asn),
    // then any .asn1 or .asn file of the folder that defines it; modules found there may
    // import further ones the same way.
    static Asn1Schema fromSources(const QVector<Source> &sources,
                                  const QStringList &moduleFolders = QStringList());
    // One source given as text; fileName is the name its errors carry.
    static Asn1Schema fromText(const QByteArray &text,
                               const QString &fileName = QStringLiteral("<text>"));
    // Reads each path: a file, or a folder whose .asn1 and .asn files are read (not its
    // subfolders). A path that is neither but names a module found in moduleFolders (see
    // fromSources) loads that module. A path that cannot be read is an error with line 0.
    static Asn1Schema fromPaths(const QStringList &paths,
                                const QStringList &moduleFolders = QStringList());

    // True when at least one module was read and no error was found.
    bool isValid() const;
    // Every error, sorted by file name (in the order the sources were given), line and
    // column.
    QVector<Error> errors() const;
    // The errors as "file:line:column: message" lines.
    QStringList errorStrings() const;

    // The names of the modules read, in the order they were read.
    QStringList moduleNames() const;
    // Every type assignment resolved, as "Module.Type" (parameterized types, which need
    // their actual parameters, are not among them).
    QStringList typeNames() const;
    // The type named "Module.Type", or "Type" when exactly one module defines a type of
    // that name: its index, which stays valid as long as a copy of this schema lives, or -1
    // when there is no such type (or "Type" is defined in more than one module).
    int typeIndex(const QString &name) const;
    // The "Module.Type" name of a type index, or an empty string for an index that is not
    // one of a named type.
    QString typeName(int index) const;
    // The candidates for the top-level type of a value: the named types that no other type
    // uses, as "Module.Type", sorted. Value, class and object set assignments use no type
    // for this purpose.
    QStringList topLevelTypes() const;

private:
    friend class Asn1SchemaPrivate;
    explicit Asn1Schema(Asn1SchemaPrivate *d);
    QExplicitlySharedDataPointer<Asn1SchemaPrivate> d;
};

#endif
