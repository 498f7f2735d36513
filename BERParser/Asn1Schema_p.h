// SPDX-License-Identifier: MIT
#ifndef ASN1SCHEMA_P_H
#define ASN1SCHEMA_P_H

#include "Asn1Schema.h"

#include <QHash>
#include <QSharedData>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

// The resolved schema, laid out for a decoder that allocates nothing per element: every
// type, component, tag and constraint is an entry of a flat array addressed by a 32-bit
// index, and every name and octet string a span of one byte pool. A decoder holds indexes
// only; nothing here changes after loading.
//
// How a decoder follows a type: it matches the element's tag against the type's tags (one
// element per tag, EXPLICIT ones constructed around the next). Then, by kind: a SEQUENCE
// walks its components in order, taking an element for a component when the element's tag
// is the component type's first tag, or one its untagged CHOICE leads to (componentForTag()
// on that CHOICE), or any tag for an untagged open type; a component skipped must be
// OPTIONAL or DEFAULT. A SET and a CHOICE find the component by componentForTag(). SEQUENCE
// OF and SET OF decode each element as `element`. An open type with an openType table looks
// up the contents octets of the component its path names (kept while decoding the enclosing
// structure) with openEntry(); without a table, or without an entry, its element is shown
// as it is. Component and element types always exist; an OpenEntry's type may be None.
namespace Asn1SchemaModel {

using Kind = Asn1Schema::Kind;
using TagClass = Asn1Schema::TagClass;

constexpr std::uint32_t None = std::numeric_limits<std::uint32_t>::max();

// [first, first + count) of one of the arrays below.
struct Span
{
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// An octet span of Model::bytes: a name (UTF-8) or encoded contents octets.
struct Bytes
{
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

// One tag of a type's encoding. A type's tags run outermost first; all but the last are
// EXPLICIT tags, whose element is constructed and holds the next; the last is the tag of
// the element holding the contents (X.690 clause 8.14). A CHOICE or an open type has no tag
// of its own: each of its tags is an explicit one around the chosen alternative's element
// (or the open type's element), and with none that element stands in its place.
struct Tag
{
    TagClass tagClass = TagClass::Universal;
    std::uint32_t number = 0;
    bool operator==(const Tag &o) const { return tagClass == o.tagClass && number == o.number; }
    bool operator<(const Tag &o) const
    {
        return tagClass != o.tagClass ? tagClass < o.tagClass : number < o.number;
    }
};

enum TypeFlag : std::uint8_t {
    Extensible = 1, // SEQUENCE, SET, CHOICE, ENUMERATED with an extension marker (or implied)
};

struct Type
{
    Kind kind = Kind::Null;
    std::uint8_t flags = 0;
    Span tags;          // into Model::tags; empty for an untagged CHOICE or open type
    Span components;    // SEQUENCE, SET, CHOICE: into Model::components, in textual order
    Span tagLookup;     // SET and CHOICE: into Model::tagLookup, sorted by tag
    Span named;         // INTEGER named numbers, ENUMERATED items, BIT STRING named bits
    std::uint32_t element = None;     // SEQUENCE OF, SET OF: the element type
    Bytes elementName;                // SEQUENCE OF name Type: the name, else empty
    std::uint32_t constraint = None;  // into Model::constraints
    std::uint32_t openType = None;    // open type with a component relation: Model::openTypes
    std::uint32_t contained = None;   // BIT STRING or OCTET STRING (CONTAINING Type)
    Bytes name;                       // "Module.Type" of the assignment that defines it
    Bytes referenced;                 // the type reference it was written as ("IMSI"), if any
};

enum ComponentFlag : std::uint8_t {
    Optional = 1,
    HasDefault = 2,
    ExtensionAddition = 4,
};

struct Component
{
    Bytes name;
    std::uint32_t type = None;
    std::uint8_t flags = 0;
    std::uint16_t versionGroup = 0; // 1, 2, ... for the [[ ]] groups in order; 0 outside
    std::uint32_t defaultValue = None; // into Model::values
};

// SET and CHOICE: the outermost tag a component's encoding starts with and the component
// (its position within the type's components). An untagged CHOICE component lists every
// tag of its alternatives, all leading to it.
struct TagEntry
{
    Tag tag;
    std::uint32_t component = 0;
};

struct NamedItem
{
    Bytes name;
    qint64 value = 0;
    bool extension = false; // ENUMERATED: an extension addition
};

// An inclusive range of values, sizes or character codes. MIN and MAX are the limits of
// the type.
struct Range
{
    qint64 lower = std::numeric_limits<qint64>::min();
    qint64 upper = std::numeric_limits<qint64>::max();
};

// What a decoder checks of a type's constraints: the union of ranges its value (INTEGER,
// ENUMERATED by number), its size (strings, SEQUENCE OF, SET OF) and its characters lie
// in. A part that cannot be put this way (PATTERN, EXCEPT, WITH COMPONENTS, user-defined)
// is left out, so that a value is never reported against a rule it meets. An extensible
// constraint (X.680 clause 49) lets a value lie outside its root.
struct Constraint
{
    enum Flag : std::uint8_t {
        HasValues = 1, ValuesExtensible = 2, HasSizes = 4, SizesExtensible = 8,
        HasAlphabet = 16,
    };
    std::uint8_t flags = 0;
    Span values;   // into Model::ranges, sorted and disjoint
    Span sizes;    // into Model::ranges
    Span alphabet; // character codes, into Model::ranges
    std::uint64_t ascii[2] = {0, 0}; // the alphabet's codes below 128 as a bitmap
};

// A DEFAULT value: its text as written, and what the decoder compares with.
struct Value
{
    Bytes text;
    qint64 integer = 0;   // INTEGER, ENUMERATED, BOOLEAN (0 or 1)
    Bytes contents;       // the value's DER contents octets where they can be worked out
    bool hasContents = false;
};

// An open type whose object set is known (X.682 clause 10): the component whose value
// chooses the type, and per object of the set its identifier's contents octets and the
// type. The component is reached from a structure enclosing the open type: levels up from
// the innermost SEQUENCE, SET or CHOICE containing it (0 is that one itself), then down
// through the components of path.
struct OpenType
{
    std::uint32_t levelsUp = 0;
    Span path;     // into Model::path: component positions
    Span entries;  // into Model::openEntries, sorted by key (length, then octets as unsigned)
    bool extensible = false;
};

struct OpenEntry
{
    Bytes key;
    std::uint32_t type = None; // None: the object has no type for this field
};

struct Model
{
    QVector<Type> types;
    QVector<Tag> tags;
    QVector<Component> components;
    QVector<TagEntry> tagLookup;
    QVector<NamedItem> named;
    QVector<Range> ranges;
    QVector<Constraint> constraints;
    QVector<Value> values;
    QVector<OpenType> openTypes;
    QVector<OpenEntry> openEntries;
    QVector<std::uint32_t> path;
    QByteArray bytes;

    QByteArray text(Bytes b) const { return bytes.mid(int(b.offset), int(b.length)); }
    const char *data(Bytes b) const { return bytes.constData() + b.offset; }

    // The component of a SET or CHOICE whose encoding starts with tag: its position among
    // the type's components, or None. A binary search; nothing is allocated.
    std::uint32_t componentForTag(const Type &type, Tag tag) const
    {
        const TagEntry *first = tagLookup.constData() + type.tagLookup.first;
        const TagEntry *last = first + type.tagLookup.count;
        const TagEntry *at = std::lower_bound(first, last, tag,
                                              [](const TagEntry &e, const Tag &t) { return e.tag < t; });
        return at != last && at->tag == tag ? at->component : None;
    }

    // The entry of an open type's table for the identifier whose contents octets are
    // [contents, contents + length), or nullptr: a binary search over the keys ordered by
    // length, then octets.
    const OpenEntry *openEntry(const OpenType &open, const char *contents, std::uint32_t length) const
    {
        const OpenEntry *first = openEntries.constData() + open.entries.first;
        const OpenEntry *last = first + open.entries.count;
        const auto less = [this](const OpenEntry &e, const QPair<const char *, std::uint32_t> &key) {
            if (e.key.length != key.second)
                return e.key.length < key.second;
            return std::memcmp(data(e.key), key.first, key.second) < 0;
        };
        const OpenEntry *at = std::lower_bound(first, last, qMakePair(contents, length), less);
        return at != last && at->key.length == length && std::memcmp(data(at->key), contents, length) == 0
            ? at
            : nullptr;
    }
};

} // namespace Asn1SchemaModel

class Asn1SchemaPrivate : public QSharedData
{
public:
    static const Asn1SchemaPrivate *get(const Asn1Schema &schema) { return schema.d.data(); }
    static Asn1Schema make(Asn1SchemaPrivate *d) { return Asn1Schema(d); }

    Asn1SchemaModel::Model model;
    QVector<Asn1Schema::Error> errors;
    QStringList modules;
    // "Module.Type" of every named type, and its index; "Type" too where one module
    // defines it, else None for a name defined in more than one.
    QHash<QString, std::uint32_t> byName;
    QStringList typeNames;
    QStringList topLevel;
};

#endif
