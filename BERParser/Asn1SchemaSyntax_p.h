// SPDX-License-Identifier: MIT
#ifndef ASN1SCHEMASYNTAX_P_H
#define ASN1SCHEMASYNTAX_P_H

#include "Asn1SchemaLexer_p.h"
#include "Asn1Schema_p.h"

#include <QSharedPointer>

#include <memory>
#include <vector>

// The syntax tree of ASN.1 modules as the parser reads them, before any name is resolved.
// Where the notation cannot tell what a piece is until its names are known (an object or a
// value in braces, an object set or a value set, a parameter's actual), the tree keeps the
// piece's token range and the resolver reads it once it knows what to expect.

struct AstType;
using AstTypePtr = QSharedPointer<AstType>;

// A token range [first, last) of one source.
struct AstRange
{
    int first = -1;
    int last = -1;
    bool isEmpty() const { return first >= last; }
};

struct AstValue
{
    enum Kind : std::uint8_t {
        None, Number, Real, Reference, CString, BString, HString, True, False, Null, Braced,
        Min, Max, PlusInfinity, MinusInfinity, NotANumber, Choice, Field
    };
    Kind kind = None;
    Asn1SchemaPos pos;
    QByteArray module; // Reference: the module of Module.value, else empty
    QByteArray text;   // Reference: the name; strings: the contents between the quotes
    qint64 number = 0;
    bool overflow = false; // Number: does not fit in 64 bits
    AstRange range;        // the whole value
    QSharedPointer<AstValue> inner; // Choice: the alternative's value
};

// "@a.b", "@.a", "@..a" (X.682 clause 10): levels is 0 for "@", else the count of dots.
struct AstAtNotation
{
    Asn1SchemaPos pos;
    int levels = 0;
    QVector<QByteArray> path;
};

struct AstElement
{
    enum Kind : std::uint8_t {
        Value, Range, Size, From, Containing, Reference, Braced, Union, Intersection, Except,
        AllExcept, Set, Pattern, InnerType, UserDefined, Table, Includes, Unsupported
    };
    Kind kind = Unsupported;
    Asn1SchemaPos pos;
    AstValue lower, upper; // Value: lower; Range: both (with the < flags)
    bool lowerOpen = false;
    bool upperOpen = false;
    // Union/Intersection/Except/AllExcept: the operands; Size/From: one Set; Set: the root
    // and, if there, the additional set.
    std::vector<AstElement> children;
    bool extensible = false; // Set: "..." is present
    bool hasAdditional = false;
    AstTypePtr type;      // Containing, Includes, Reference (a type or set reference)
    AstValue encodedBy;   // Containing
    AstRange braced;      // Braced and Table: the object or value set in braces
    std::vector<AstAtNotation> at; // Table
};

struct AstNamedNumber
{
    QByteArray name;
    Asn1SchemaPos pos;
    AstValue value;
    bool hasValue = false;
    bool extension = false; // ENUMERATED: after the extension marker
};

struct AstComponent
{
    QByteArray name;
    Asn1SchemaPos pos;
    AstTypePtr type;
    bool optional = false;
    bool hasDefault = false;
    AstValue defaultValue;
    bool componentsOf = false;
    bool extensionAddition = false;
    int versionGroup = 0; // 1, 2, ... for the [[ ]] groups, in order
};

struct AstType
{
    enum Form : std::uint8_t {
        Builtin, Reference, Structure, CollectionOf, Tagged, Selection, Any, InstanceOf, FieldOf,
        Class
    };
    enum TagMode : std::uint8_t { TagDefault, TagExplicit, TagImplicit };
    Form form = Builtin;
    Asn1SchemaPos pos;
    Asn1Schema::Kind kind = Asn1Schema::Kind::Null;
    QByteArray module, name;     // Reference, FieldOf (the class), Selection (the identifier)
    QVector<QByteArray> fields;  // FieldOf: "&Type", "&id" ...
    bool hasActuals = false;
    std::vector<AstRange> actuals;
    std::vector<AstNamedNumber> named;
    std::vector<AstComponent> components;
    bool extensible = false; // Structure, ENUMERATED: an extension marker is present
    AstTypePtr inner;        // CollectionOf element, Tagged, Selection, InstanceOf (class)
    QByteArray elementName;  // CollectionOf: SEQUENCE OF name Type
    Asn1Schema::TagClass tagClass = Asn1Schema::TagClass::Context;
    AstValue tagNumber;
    TagMode tagMode = TagDefault;
    std::vector<AstElement> constraints; // each a Set element, applied in order
    std::vector<AstElement> sizeBeforeOf; // CollectionOf: SEQUENCE SIZE (..) OF / (..) OF
    QByteArray definedBy;    // Any
    Asn1SchemaPos definedByPos;
    // Class: the fields and the WITH SYNTAX list.
    struct Field
    {
        QByteArray name;
        Asn1SchemaPos pos;
        AstTypePtr type; // null for a type field
        bool unique = false;
        bool optional = false;
        bool hasDefault = false;
        AstRange defaultRange;
    };
    std::vector<Field> classFields;
    bool hasSyntax = false;
    AstRange syntax;
};

struct AstParameter
{
    QByteArray name;
    Asn1SchemaPos pos;
    AstRange governor; // empty when there is none
};

struct AstAssignment
{
    enum Kind : std::uint8_t { Type, Value, Set };
    Kind kind = Type;
    QByteArray name;
    Asn1SchemaPos pos;
    std::vector<AstParameter> params;
    bool parameterized = false;
    AstTypePtr type;  // Type: the type; Value and Set: the governor
    AstValue value;   // Value
    AstRange set;     // Set: the braces
};

struct AstImport
{
    QByteArray module;
    Asn1SchemaPos pos;
    QVector<QByteArray> symbols;
    QVector<Asn1SchemaPos> symbolPos;
};

struct AstModule
{
    QByteArray name;
    Asn1SchemaPos pos;
    AstType::TagMode tagDefault = AstType::TagExplicit;
    bool automaticTags = false;
    bool extensibilityImplied = false;
    std::vector<AstImport> imports;
    std::vector<AstAssignment> assignments;
    QSharedPointer<const Asn1TokenList> tokens;
};

#endif
