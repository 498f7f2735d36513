// SPDX-License-Identifier: MIT
#include "Asn1SchemaResolver_p.h"

#include "Asn1SchemaParser_p.h"

#include <QSet>

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_map>

using namespace Asn1SchemaModel;

namespace {

// A parameterized type may instantiate another, itself too with other actuals: deeper than
// this, an instantiation is taken to never end (T{X} ::= SEQUENCE { a T{SEQUENCE OF X} }).
constexpr int MaxInstantiationDepth = 32;
// Values and imports refer to others; a chain longer than this is a cycle.
constexpr int MaxReferenceDepth = 64;
// Instances of parameterized types in one schema: the shipped modules need a few dozen;
// the limit stops a type whose instances multiply at each level (P{X} ::= SEQUENCE
// { a P{SEQUENCE OF X}, b P{SET OF X} }) from taking all memory before the depth limit.
constexpr int MaxInstances = 10000;

// Declared ahead because the two structures refer to each other: a Ctx points to the Scope in
// force, and the actuals a Scope holds each carry the Ctx of the place that wrote them.
struct Scope;

// Where a piece of notation is read: its module (for names and the tagging environment),
// the parameters in force, and the type assignment it belongs to (for the use count of
// top-level types; -1 outside a type assignment).
struct Ctx
{
    // Index into the resolver's modules. The functions that take a Ctx index the module list with
    // it directly, so a Ctx handed to them must have it set.
    int module = -1;
    // Null outside the body of a parameterized assignment. The resolver's m_scopes owns the Scope,
    // so that copies of a Ctx kept in pending constraints and default values can still be read
    // after the body has been resolved.
    const Scope *scope = nullptr;
    // The number gid() gives the assignment, not its index within the module.
    int assignment = -1;
};

// An actual parameter, kept as unread tokens. What it is (a type, a value, a class, an object or
// an object set) is known only where the dummy reference is used, so each use parses the range
// again. The parse takes the tokens and names of caller, not of the parameterized body: a name in
// the actual means what it means where the actual was written.
struct Actual
{
    AstRange range;
    Ctx caller;
};

// The parameters of one instantiation: byName maps a dummy's name to its position in actuals. It
// is filled once, before anything is read with it, so the pointers parameter() hands out into
// actuals stay valid.
struct Scope
{
    QHash<QByteArray, int> byName;
    std::vector<Actual> actuals;
    // The level of nested instantiation, 1 for an instance written outside a parameterized body
    // and one more for each instance inside another. It is compared with MaxInstantiationDepth.
    int depth = 0;
};

// How a type's own tag combines with the tags of its base in finish(). None takes the base's tags
// as they are. Implicit comes from the module's default or from automatic tagging and quietly acts
// as an explicit tag on an untagged CHOICE or open type; ImplicitKeyword was written out in the
// notation, and there the same case is an error.
enum class Mode : std::uint8_t { None, Explicit, Implicit, ImplicitKeyword };

} // namespace

namespace Asn1SchemaModel {
// Lets a QHash be keyed by Tag, as checkSequenceTags() does. It stands in the namespace of Tag so
// that argument-dependent lookup finds it from inside QHash. The class goes above the 32 bits of
// the number, so [1] and [APPLICATION 1] give different 64-bit keys before hashing.
inline size_t qHash(const Tag &tag, size_t seed = 0) noexcept
{
    return ::qHash((std::uint64_t(tag.tagClass) << 32) | tag.number, seed);
}
} // namespace Asn1SchemaModel

namespace {

// A component or CHOICE alternative while it is being resolved. One that stands for COMPONENTS OF
// has componentsOf set and type left at None; expandComponents() replaces it by copies of the
// components it names, so that none is left when the model is written.
struct RComponent
{
    QByteArray name;
    std::uint32_t type = None;
    std::uint8_t flags = 0;
    std::uint16_t group = 0;
    // Points into the syntax tree and is evaluated late, in emitDefault(), with defaultCtx. The
    // two travel together when COMPONENTS OF copies a component, so a default is still read in the
    // module, and with the parameters, where it was written.
    const AstValue *defaultValue = nullptr;
    Ctx defaultCtx;
    std::uint32_t componentsOf = None;
    Asn1SchemaPos pos;
    // The module whose file the position pos belongs to, for messages. After COMPONENTS OF it can
    // differ from the module of the structure that holds the component.
    int module = -1;
};

// A named number of an INTEGER, an item of an ENUMERATED or a named bit of a BIT STRING; extension
// marks an item added after the extension marker.
struct RNamed
{
    QByteArray name;
    qint64 value = 0;
    bool extension = false;
};

// The allowed set along one dimension of a constraint. With all true there is no limit and ranges
// is ignored; with all false and no ranges nothing is allowed. The ranges are kept sorted by lower
// bound and free of overlap, which intersect() depends on.
struct Dim
{
    bool all = true;
    QVector<Range> ranges;
};

// What a constraint allows, split into three independent sets: the value itself, the size, and the
// characters. A constraint that cannot be worked out stays at the defaults, which allow
// everything, so that it never leads to a mismatch on data that fits.
struct Eval
{
    Dim values, sizes, alphabet;
    bool extensible = false;
};

// A constraint kept unevaluated until finish(), when the base type is finished and the type's
// named numbers can be put in scope. The set points into a syntax tree, which must therefore live
// as long as the resolver: the modules' own trees do, and the ones parsed here are held in
// m_keepAlive and m_keepElements.
struct PendingConstraint
{
    const AstElement *set = nullptr;
    Ctx ctx;
};

// The table constraint of an open type: where the identifying component is, and which type each
// identifier value selects. The path is kept as names starting at frameType, because positions are
// not settled until COMPONENTS OF has been expanded; emitOpenType() turns it into positions.
struct ROpen
{
    bool present = false;
    // How many structures lie between the open type and the one the path starts in: 0 for the
    // structure that directly contains it.
    int frameLevelsUp = 0;
    QVector<QByteArray> path;
    std::uint32_t frameType = None;
    // The identifier's contents octets and the type index it selects, None where the object gives
    // no type for the field.
    QVector<QPair<QByteArray, std::uint32_t>> entries;
    bool extensible = false;
};

// A node in the graph of types. Nodes name each other by index into m_types, never by pointer,
// since the vector grows while types are resolved. A node either has a kind and parts itself or
// derives from base, adding a tag, constraints or a name; finish() then copies down what the base
// determines.
struct RType
{
    Kind kind = Kind::Null;
    bool own = false;
    // The type this one derives from: the target of a reference, the type under a tag, the
    // governor of a value set. None for a type that stands for itself.
    std::uint32_t base = None;
    Tag tag;
    Mode mode = Mode::None;
    std::uint32_t selectionOf = None;
    QByteArray selection;
    std::vector<RComponent> components;
    bool extensible = false;
    std::vector<RNamed> named;
    std::uint32_t element = None;
    QByteArray elementName;
    // In the order written; finish() intersects them one after another with what the base allows.
    std::vector<PendingConstraint> constraints;
    std::uint32_t contained = None;
    ROpen open;
    QByteArray name, referenced;
    int module = -1;
    Asn1SchemaPos pos;
    // Worked out when finished:
    int state = 0; // 0 not yet, 1 being finished, 2 finished
    // The complete tag chain, outermost first, as the elements nest in the encoding. It is empty
    // for an untagged CHOICE or open type, and gatherTags() and the IMPLICIT handling in finish()
    // recognise those by that.
    QVector<Tag> tags;
    std::uint32_t structure = None; // the type whose components (and named items) it has
    // The constraints of the whole base chain and of this type, intersected. It means something
    // only when hasEval is true.
    Eval eval;
    bool hasEval = false;
};

// The result of evaluating a value. Bad, the default, is what a failed evaluation returns, so
// callers test k for the kind they need rather than look for a separate error flag.
struct RValue
{
    enum K : std::uint8_t { Bad, Int, Bool, Oid, Str, Bits, NullValue, Other };
    K k = Bad;
    // The number for Int, and 0 or 1 for Bool. For Bits it tells how to read text: 1 for
    // hexadecimal digits, 0 for binary digits.
    qint64 i = 0;
    QVector<quint64> arcs;
    // The characters of a Str, or for Bits the digits as written, which may still have white space
    // among them; defaultContents() skips it.
    QByteArray text;
};

// A field of an information object class. The name keeps its leading '&', as do the keys of
// RObject::settings, so the two can be compared directly.
struct ClassField
{
    enum K : std::uint8_t { TypeField, FixedValue, VariableValue, ValueSet, ObjectField, ObjectSet };
    QByteArray name;
    K kind = TypeField;
    AstTypePtr type;
    bool optional = false;
};

// An information object class, read once per assignment. The field types stay unresolved and are
// read with ctx, the module that defines the class, wherever an object or a field reference needs
// them.
struct RClass
{
    std::vector<ClassField> fields;
    bool hasSyntax = false;
    // The range of the WITH SYNTAX braces within syntaxTokens, both braces included. The tokens
    // are held here by a shared pointer because those of the built-in TYPE-IDENTIFIER belong to no
    // module.
    AstRange syntax;
    QSharedPointer<const Asn1TokenList> syntaxTokens;
    Ctx ctx;
    // False while the class is being read and when reading it failed; classOfAssignment() gives a
    // null pointer in both cases.
    bool ok = false;
};

// What an object gives for one field: a type, a value, or the tokens of a set, according to kind.
// It is not resolved yet; ctx says where its names are to be looked up, which is the place the
// object is written and not the place it is used.
struct Setting
{
    enum K : std::uint8_t { None, Type, Value, Set };
    K kind = None;
    AstTypePtr type;
    AstValue value;
    AstRange range;
    Ctx ctx;
};

struct RObject
{
    QHash<QByteArray, Setting> settings;
};

// The universal tag number of a kind, or -1 for CHOICE and open types, which have no tag of their
// own. finish() turns the -1 into an empty tag chain.
int universalTag(Kind kind)
{
    switch (kind) {
    case Kind::Boolean: return 1;
    case Kind::Integer: return 2;
    case Kind::BitString: return 3;
    case Kind::OctetString: return 4;
    case Kind::Null: return 5;
    case Kind::ObjectIdentifier: return 6;
    case Kind::ObjectDescriptor: return 7;
    case Kind::External: return 8;
    case Kind::Real: return 9;
    case Kind::Enumerated: return 10;
    case Kind::EmbeddedPdv: return 11;
    case Kind::UTF8String: return 12;
    case Kind::RelativeOid: return 13;
    case Kind::Time: return 14;
    case Kind::Sequence: case Kind::SequenceOf: return 16;
    case Kind::Set: case Kind::SetOf: return 17;
    case Kind::NumericString: return 18;
    case Kind::PrintableString: return 19;
    case Kind::TeletexString: return 20;
    case Kind::VideotexString: return 21;
    case Kind::IA5String: return 22;
    case Kind::UTCTime: return 23;
    case Kind::GeneralizedTime: return 24;
    case Kind::GraphicString: return 25;
    case Kind::VisibleString: return 26;
    case Kind::GeneralString: return 27;
    case Kind::UniversalString: return 28;
    case Kind::CharacterString: return 29;
    case Kind::BMPString: return 30;
    case Kind::Date: return 31;
    case Kind::TimeOfDay: return 32;
    case Kind::DateTime: return 33;
    case Kind::Duration: return 34;
    case Kind::OidIri: return 35;
    case Kind::RelativeOidIri: return 36;
    case Kind::Choice: case Kind::OpenType: return -1;
    }
    return -1;
}

// The kinds whose values are character strings: a FROM constraint is emitted for these, and a
// DEFAULT given as a quoted string is accepted for them. BIT STRING and OCTET STRING are not among
// them.
bool isStringKind(Kind k)
{
    switch (k) {
    case Kind::UTF8String: case Kind::NumericString: case Kind::PrintableString:
    case Kind::TeletexString: case Kind::VideotexString: case Kind::IA5String:
    case Kind::GraphicString: case Kind::VisibleString: case Kind::GeneralString:
    case Kind::UniversalString: case Kind::BMPString: case Kind::ObjectDescriptor:
        return true;
    default:
        return false;
    }
}

// The kinds for which a SIZE constraint is emitted. For SEQUENCE OF and SET OF the size is a
// number of elements.
bool hasSizes(Kind k)
{
    return isStringKind(k) || k == Kind::BitString || k == Kind::OctetString
        || k == Kind::SequenceOf || k == Kind::SetOf;
}

// Brings ranges into the form Dim requires: sorted, without empty ones, and with overlapping or
// touching ones merged. For example {5..9, 1..4, 12..12} becomes {1..9, 12..12}: 5 is not above 4
// + 1, so the first two join, while 12 is above 9 + 1 and stays apart.
QVector<Range> normalised(QVector<Range> r)
{
    std::sort(r.begin(), r.end(), [](const Range &a, const Range &b) { return a.lower < b.lower; });
    QVector<Range> out;
    for (const Range &x : qAsConst(r)) {
        if (x.lower > x.upper)
            continue;
        // The test against the largest value comes first because adding 1 to it would overflow; a
        // range that reaches the top takes in whatever starts after it.
        if (!out.isEmpty() && (out.last().upper == std::numeric_limits<qint64>::max()
                               || x.lower <= out.last().upper + 1)) {
            out.last().upper = qMax(out.last().upper, x.upper);
        } else {
            out.append(x);
        }
    }
    return out;
}

// If either side is unlimited, so is the union; the default Dim says that.
Dim unite(const Dim &a, const Dim &b)
{
    if (a.all || b.all)
        return Dim();
    Dim d;
    d.all = false;
    d.ranges = normalised(a.ranges + b.ranges);
    return d;
}

// Walks both lists once, side by side, which works only because each is sorted and without
// overlap. {1..5, 10..20} with {4..12} gives 4..5, then moves on in the first list and gives
// 10..12. Lists with nothing in common leave a Dim that allows nothing, which differs from an
// unlimited one.
Dim intersect(const Dim &a, const Dim &b)
{
    if (a.all)
        return b;
    if (b.all)
        return a;
    Dim d;
    d.all = false;
    int i = 0, j = 0;
    while (i < a.ranges.size() && j < b.ranges.size()) {
        const Range &x = a.ranges.at(i);
        const Range &y = b.ranges.at(j);
        const qint64 lo = qMax(x.lower, y.lower);
        const qint64 hi = qMin(x.upper, y.upper);
        if (lo <= hi)
            d.ranges.append({lo, hi});
        // The range that ends first cannot meet anything later in the other list, so it is the one
        // to leave behind.
        if (x.upper < y.upper)
            ++i;
        else
            ++j;
    }
    return d;
}

// The set allowed by either of two constraints. SIZE (1) | SIZE (3) gives the sizes {1..1, 3..3}.
// An extension marker on either side makes the whole extensible.
Eval uniteEval(const Eval &a, const Eval &b)
{
    Eval e;
    e.values = unite(a.values, b.values);
    e.sizes = unite(a.sizes, b.sizes);
    e.alphabet = unite(a.alphabet, b.alphabet);
    // A union constraining different things (SIZE (1) | FROM ("a")) bounds none alone.
    if (a.values.all != b.values.all || a.sizes.all != b.sizes.all || a.alphabet.all != b.alphabet.all)
        e = Eval();
    e.extensible = a.extensible || b.extensible;
    return e;
}

// The set allowed by both constraints. The result is extensible only when both are: (0..10, ...)
// constrained further by (2..5) allows 2..5 and nothing beyond it.
Eval intersectEval(const Eval &a, const Eval &b)
{
    Eval e;
    e.values = intersect(a.values, b.values);
    e.sizes = intersect(a.sizes, b.sizes);
    e.alphabet = intersect(a.alphabet, b.alphabet);
    e.extensible = a.extensible && b.extensible;
    return e;
}

// One range as a Dim. With lo above hi the Dim allows nothing; it is not turned into an unlimited
// one.
Dim single(qint64 lo, qint64 hi)
{
    Dim d;
    d.all = false;
    if (lo <= hi)
        d.ranges.append({lo, hi});
    return d;
}

// The actual parameters in braces ("{A, {B}, C}"): the range of each, split at the commas
// outside inner braces.
std::vector<AstRange> splitActuals(const Asn1TokenList &tokens, AstRange braces)
{
    // The range includes both braces and its last is one past the closing one. For "{A, {B}, C}"
    // as tokens 0 to 8 the range is 0 to 9, and the result is 1 to 2, 3 to 6 and 7 to 8: the inner
    // braces stay in the second actual, where they mark an object, a set or a value in braces.
    std::vector<AstRange> actuals;
    int from = braces.first + 1;
    int nested = 0;
    for (int k = braces.first + 1; k < braces.last; ++k) {
        const bool closing = k == braces.last - 1;
        if (tokens.isSymbol(k, '{'))
            ++nested;
        else if (tokens.isSymbol(k, '}') && !closing)
            --nested;
        if (closing || (nested == 0 && tokens.isSymbol(k, ','))) {
            // An empty stretch gives no actual, so "{}" yields none at all and the callers'
            // comparison with the number of parameters sees 0.
            if (k > from)
                actuals.push_back({from, k});
            from = k + 1;
        }
    }
    return actuals;
}

// The contents octets of an OBJECT IDENTIFIER (X.690 clause 8.19) or RELATIVE-OID.
QByteArray encodeArcs(const QVector<quint64> &arcs, bool relative)
{
    QByteArray out;
    // Writes one number in base 128, seven bits an octet. The low groups are found first, so they
    // go to a buffer and are taken out backwards, with the high bit set on all but the last. 840
    // is 6 * 128 + 72 and becomes 86 48. Ten octets are enough for 64 bits.
    auto put = [&out](quint64 v) {
        char buf[10];
        int n = 0;
        do {
            buf[n++] = char(v & 0x7f);
            v >>= 7;
        } while (v != 0);
        while (n > 1)
            out.append(char(buf[--n] | 0x80));
        out.append(buf[0]);
    };
    int i = 0;
    // The first two arcs share one number, 40 times the first plus the second, so {1 2 840} starts
    // with 42 and encodes as 2A 86 48. A RELATIVE-OID has no such pair and each of its arcs is
    // written alone.
    if (!relative) {
        if (arcs.size() < 2)
            return QByteArray();
        put(arcs.at(0) * 40 + arcs.at(1));
        i = 2;
    }
    for (; i < arcs.size(); ++i)
        put(arcs.at(i));
    return out;
}

// The contents octets of an INTEGER (X.690 clause 8.3): the shortest two's complement.
QByteArray encodeInteger(qint64 v)
{
    QByteArray out;
    // Looks from the top for the first octet that matters. An octet that only repeats the sign of
    // the bit below it is dropped. 128 keeps its 00 and becomes 00 80, since 80 alone would mean
    // -128; -128 itself drops every FF and becomes 80.
    for (int shift = 56; shift > 0; shift -= 8) {
        const qint64 top = v >> shift;
        const qint64 nextBit = (v >> (shift - 1)) & 1;
        if ((top == 0 && nextBit == 0) || (top == -1 && nextBit == 1))
            continue;
        for (int s = shift; s >= 0; s -= 8)
            out.append(char((v >> s) & 0xff));
        return out;
    }
    // Values from -128 to 127 come here, where the lowest octet carries both the sign and the
    // value.
    out.append(char(v & 0xff));
    return out;
}

// Turns parsed modules into the flat model a decoder reads. It first builds a graph of types in
// m_types, creating a node before its body is read so that recursion finds it; then finish() works
// out tags and constraints along the base chains; then emitModel() writes the arrays. Errors are
// collected, and resolving goes on with a substitute, so that one run reports as many as it can.
class Resolver
{
public:
    Resolver(const std::vector<AstModule> &modules, QVector<Asn1SchemaDiagnostic> *errors)
        : m_modules(modules), m_errors(errors)
    {
    }

    void run(Asn1SchemaPrivate *out);

private:
    // A place in the modules: module index and assignment index. A module of -1 means nothing was
    // found, and callers must test for it before using assignmentAt() or gid().
    struct Found
    {
        int module = -1;
        int index = -1;
    };

    // Records a message against the file of the module given. The position must therefore come
    // from that module's tokens, not from those of the module being resolved. It does not stop the
    // work; the caller chooses what to go on with.
    void error(int module, const Asn1SchemaPos &pos, const QString &message)
    {
        m_errors->append({m_modules.at(size_t(module)).tokens->fileName, pos.line, pos.column, message});
    }
    const AstAssignment &assignmentAt(Found f) const
    {
        return m_modules.at(size_t(f.module)).assignments.at(size_t(f.index));
    }
    // One number for each assignment across all modules, used as the key of the caches. If the
    // first module has 5 assignments, index 2 of the second is number 7. It needs the bases
    // indexModules() fills in.
    int gid(Found f) const { return m_assignmentBase.at(f.module) + f.index; }

    void indexModules();
    Found lookup(const Ctx &ctx, const QByteArray &qualifier, const QByteArray &name,
                 const Asn1SchemaPos &pos, bool report);
    Found lookupIn(int module, const QByteArray &name, int depth);
    const Actual *parameter(const Ctx &ctx, const QByteArray &qualifier, const QByteArray &name) const;

    // Appends a node and returns its index. The append can move the whole vector, so a pointer or
    // reference to an RType must be fetched again after any call that may come here.
    std::uint32_t newType(int module, const Asn1SchemaPos &pos)
    {
        RType t;
        t.module = module;
        t.pos = pos;
        m_types.push_back(std::move(t));
        return std::uint32_t(m_types.size() - 1);
    }
    std::uint32_t typeOfAssignment(Found f);
    std::uint32_t resolveType(const AstType &ast, const Ctx &ctx, std::uint32_t target = None);
    void resolveReference(const AstType &ast, const Ctx &ctx, std::uint32_t target);
    std::uint32_t resolveActualType(const Actual &actual);
    std::uint32_t instantiate(Found f, const AstType &ast, const Ctx &ctx);
    Ctx instanceCtx(Found f, const std::vector<AstRange> &actuals, const Ctx &ctx, int depth);
    void resolveStructure(const AstType &ast, const Ctx &ctx, std::uint32_t target);
    void resolveFieldOf(const AstType &ast, const Ctx &ctx, std::uint32_t target);
    void resolveInstanceOf(const AstType &ast, const Ctx &ctx, std::uint32_t target);
    void fillOpenEntries(const RClass &cls, const std::vector<RObject> &objects, const QByteArray &idField,
                         const QByteArray &typeField, ROpen *open);
    void resolveNamed(const AstType &ast, const Ctx &ctx, RType *t);
    void collectConstraints(const AstType &ast, const Ctx &ctx, std::uint32_t target);
    bool isClassReference(const AstType &ast, const Ctx &ctx, int depth = 0);

    const RClass *classOf(const AstType &ast, const Ctx &ctx);
    const RClass *classOfAssignment(Found f);
    bool parseObject(const RClass &cls, AstRange range, const Ctx &ctx, RObject *object);
    bool matchSyntax(const RClass &cls, int syntaxFirst, int syntaxLast, Asn1SchemaParser &parser,
                     const Ctx &ctx, RObject *object);
    void objectSet(const RClass &cls, AstRange braced, const Ctx &ctx, std::vector<RObject> *out,
                   bool *extensible, int depth);
    void objectSetReference(const RClass &cls, const QByteArray &qualifier, const QByteArray &name,
                            const Asn1SchemaPos &pos, const std::vector<AstRange> &actuals, const Ctx &ctx,
                            std::vector<RObject> *out, bool *extensible, int depth);
    bool objectReference(const RClass &cls, const QByteArray &qualifier, const QByteArray &name,
                         const Asn1SchemaPos &pos, const Ctx &ctx, RObject *out, int depth);

    Kind kindOf(const AstType &ast, const Ctx &ctx, int depth);
    RValue evalValue(const AstValue &v, const Ctx &ctx, Kind expected, int depth);
    RValue evalOid(const AstValue &v, const Ctx &ctx, bool relative, int depth);
    Eval evalElement(const AstElement &e, const Ctx &ctx, bool alphabet, int depth);
    Eval evalContainedSubtype(const AstElement &e, const Ctx &ctx);
    bool bound(const AstValue &v, const Ctx &ctx, bool alphabet, qint64 *out, int depth);

    void finish(std::uint32_t index);
    void expandComponents(std::uint32_t index);
    void gatherTags(std::uint32_t index, QVector<Tag> *out, int depth);
    void emitModel(Asn1SchemaPrivate *out);
    Bytes pooledText(const QByteArray &s);
    Bytes appendOctets(const QByteArray &s);
    std::uint32_t emitDefault(const RComponent &c);
    bool defaultContents(const RType &type, const AstValue &value, const Ctx &ctx, QByteArray *out);
    Span emitComponents(const RType &t);
    Span emitTagLookup(const RType &t);
    void checkSequenceTags(const RType &t);
    std::uint32_t emitConstraint(const RType &t);
    std::uint32_t emitOpenType(const ROpen &open);

    const std::vector<AstModule> &m_modules;
    QVector<Asn1SchemaDiagnostic> *m_errors;
    // Module name to index; of two modules with the same name, the first.
    QHash<QByteArray, int> m_moduleByName;
    // For each module, the name of an assignment to its index; of two with the same name, the
    // first.
    std::vector<QHash<QByteArray, int>> m_defined;
    std::vector<QHash<QByteArray, int>> m_importedFrom; // symbol -> module index (or -1)
    QVector<int> m_assignmentBase;
    // Filled before a type's body is resolved, so that a type that refers to itself finds its own
    // index instead of starting again.
    QHash<int, std::uint32_t> m_typeOfAssignment;
    // Classes by assignment; each on the heap, so that a pointer to one stays valid while
    // more are read.
    std::unordered_map<int, std::unique_ptr<RClass>> m_classes;
    // Values of assignments that take no parameters, by gid(). Failed ones are kept too, so a bad
    // value is evaluated, and its error reported, once however often it is used.
    QHash<int, RValue> m_values;
    // The assignments being evaluated at the moment; meeting one of them again means the value
    // depends on itself.
    QSet<int> m_valuesInProgress;
    // Instances by the key instantiate() builds. One entry with an empty key is added when the
    // limit is reached, to mark that the error has been reported.
    QHash<QByteArray, std::uint32_t> m_instances;
    // Held on the heap and kept for the whole run: Ctx copies in pending constraints, default
    // values and object settings point to them, and the address of a Scope is part of the instance
    // keys.
    std::vector<std::unique_ptr<Scope>> m_scopes;
    std::vector<RType> m_types;
    QSet<int> m_used; // type assignments used by another type assignment
    // Outermost first; each entry pairs the type's index with its syntax tree. The tree is needed
    // because '@' is resolved while the components of the structure are still being collected.
    std::vector<std::pair<std::uint32_t, const AstType *>> m_frames; // enclosing structures
    // Stands for both built-in classes. run() fills it before any module is looked at.
    RClass m_typeIdentifier;
    std::vector<AstTypePtr> m_keepAlive; // trees read by the resolver itself
    std::vector<std::unique_ptr<AstElement>> m_keepElements;
    std::vector<RNamed> m_namedInScope; // the named numbers of the type being constrained
    Model *m_model = nullptr;           // what emitModel() writes
    QHash<QByteArray, Bytes> m_pooled;  // names already in the model's bytes
};

// Builds the tables lookup() and gid() use, in three passes: the modules, then the definitions in
// each, then the imports. Every definition has to be indexed before the imports, because an import
// is checked by looking the symbol up in the module it comes from, and that may be a later one in
// the list.
void Resolver::indexModules()
{
    m_defined.resize(m_modules.size());
    m_importedFrom.resize(m_modules.size());
    int base = 0;
    for (size_t m = 0; m < m_modules.size(); ++m) {
        const AstModule &module = m_modules.at(m);
        // Added for a repeated module too, which keeps this list in step with the module indices.
        m_assignmentBase.append(base);
        base += int(module.assignments.size());
        if (m_moduleByName.contains(module.name)) {
            error(int(m), module.pos, QStringLiteral("module '%1' is defined twice")
                                          .arg(QString::fromUtf8(module.name)));
            continue;
        }
        m_moduleByName.insert(module.name, int(m));
    }
    for (size_t m = 0; m < m_modules.size(); ++m) {
        const AstModule &module = m_modules.at(m);
        for (size_t i = 0; i < module.assignments.size(); ++i) {
            const AstAssignment &a = module.assignments.at(i);
            // The first definition of a name stays in force and the later one is reported; run()
            // skips the later one by the same test.
            const auto it = m_defined[m].constFind(a.name);
            if (it != m_defined[m].constEnd()) {
                error(int(m), a.pos, QStringLiteral("'%1' is already defined at line %2")
                                         .arg(QString::fromUtf8(a.name))
                                         .arg(module.assignments.at(size_t(*it)).pos.line));
                continue;
            }
            m_defined[m].insert(a.name, int(i));
        }
    }
    for (size_t m = 0; m < m_modules.size(); ++m) {
        const AstModule &module = m_modules.at(m);
        for (const AstImport &import : module.imports) {
            const int from = m_moduleByName.value(import.module, -1);
            if (from < 0)
                error(int(m), import.pos, QStringLiteral("module '%1' not found")
                                              .arg(QString::fromUtf8(import.module)));
            for (int s = 0; s < import.symbols.size(); ++s) {
                // Recorded even when the module is missing, as -1. lookup() then knows the name
                // was imported and does not report each use of it again.
                m_importedFrom[m].insert(import.symbols.at(s), from);
                if (from >= 0 && lookupIn(from, import.symbols.at(s), 0).module < 0)
                    error(int(m), import.symbolPos.at(s),
                          QStringLiteral("'%1' is not defined in module '%2'")
                              .arg(QString::fromUtf8(import.symbols.at(s)), QString::fromUtf8(import.module)));
            }
        }
    }
}

// Finds a name among a module's own definitions first and then through its imports, going on from
// module to module when the exporting one has itself imported the symbol. The depth limit ends a
// ring of modules that import a name from each other without any defining it.
Resolver::Found Resolver::lookupIn(int module, const QByteArray &name, int depth)
{
    Found f;
    if (depth > MaxReferenceDepth)
        return f;
    const auto it = m_defined[size_t(module)].constFind(name);
    if (it != m_defined[size_t(module)].constEnd()) {
        f.module = module;
        f.index = *it;
        return f;
    }
    const auto imp = m_importedFrom[size_t(module)].constFind(name);
    if (imp != m_importedFrom[size_t(module)].constEnd() && *imp >= 0)
        return lookupIn(*imp, name, depth + 1);
    return f;
}

// Finds what a reference means in the module of ctx, or in the module the qualifier names. Dummy
// references are not looked at here: callers ask parameter() first, so that a parameter hides a
// definition of the same name. With report false it is a silent probe.
Resolver::Found Resolver::lookup(const Ctx &ctx, const QByteArray &qualifier, const QByteArray &name,
                                 const Asn1SchemaPos &pos, bool report)
{
    int module = ctx.module;
    if (!qualifier.isEmpty()) {
        module = m_moduleByName.value(qualifier, -1);
        if (module < 0) {
            if (report)
                error(ctx.module, pos, QStringLiteral("module '%1' not found").arg(QString::fromUtf8(qualifier)));
            return Found();
        }
    }
    const Found f = lookupIn(module, name, 0);
    if (f.module < 0 && report) {
        // An import from a module that is missing was reported with the import.
        const auto imp = m_importedFrom[size_t(module)].constFind(name);
        if (imp == m_importedFrom[size_t(module)].constEnd())
            error(ctx.module, pos, QStringLiteral("undefined reference '%1'").arg(QString::fromUtf8(name)));
    }
    return f;
}

// The actual a name stands for in the current instance, or null when it is no dummy reference. A
// name qualified with a module can never be one.
const Actual *Resolver::parameter(const Ctx &ctx, const QByteArray &qualifier, const QByteArray &name) const
{
    if (!qualifier.isEmpty() || !ctx.scope)
        return nullptr;
    const auto it = ctx.scope->byName.constFind(name);
    return it == ctx.scope->byName.constEnd() ? nullptr : &ctx.scope->actuals.at(size_t(*it));
}

// The type node of an assignment, created at the first request and shared by all later ones.
// Because references share it, its name and its constraints exist once, and a recursive type
// becomes a cycle in the graph.
std::uint32_t Resolver::typeOfAssignment(Found f)
{
    const int id = gid(f);
    const auto it = m_typeOfAssignment.constFind(id);
    if (it != m_typeOfAssignment.constEnd())
        return *it;
    const AstAssignment &a = assignmentAt(f);
    const std::uint32_t index = newType(f.module, a.pos);
    // This must come before the body is resolved: in A ::= SEQUENCE { next A OPTIONAL } the inner
    // A asks for the same assignment and has to be given this index.
    m_typeOfAssignment.insert(id, index);
    m_types[index].name = m_modules.at(size_t(f.module)).name + '.' + a.name;
    Ctx ctx;
    ctx.module = f.module;
    ctx.assignment = id;
    // The structures around the reference are put aside while the body is read. An '@' in the
    // named type counts from that type's own outermost structure, whoever refers to it, and the
    // node is shared by all of them.
    const auto frames = std::move(m_frames);
    m_frames.clear();
    if (a.kind == AstAssignment::Type && a.type && a.type->form != AstType::Class) {
        resolveType(*a.type, ctx, index);
    } else if (a.kind == AstAssignment::Set && a.type) {
        // A value set type (X.680 clause 15): the governor with the set as constraint.
        const std::uint32_t base = resolveType(*a.type, ctx);
        // The range of the set includes its braces; the parser is given what lies between them.
        Asn1SchemaParser parser(m_modules.at(size_t(f.module)).tokens, m_errors, {a.set.first + 1, a.set.last - 1});
        auto set = std::make_unique<AstElement>(parser.parseWholeElementSet());
        m_types[index].base = base;
        m_types[index].constraints.push_back({set.get(), ctx});
        m_keepElements.push_back(std::move(set));
    }
    m_frames = frames;
    return index;
}

// Parses an actual as a type and resolves it where the caller wrote it. Each use of the dummy
// makes a node of its own. None is returned when the tokens are no type, and the caller then has
// to leave its own type without a base.
std::uint32_t Resolver::resolveActualType(const Actual &actual)
{
    Asn1SchemaParser parser(m_modules.at(size_t(actual.caller.module)).tokens, m_errors, actual.range);
    const AstTypePtr type = parser.parseWholeType();
    if (!type)
        return None;
    // The tree must outlive the resolved type, whose constraints point into it.
    m_keepAlive.push_back(type);
    return resolveType(*type, actual.caller);
}

// Resolves a piece of type notation into a node: the one given as target, which lets the caller
// register the index beforehand, or a new one. The node is complete as far as notation goes; its
// tags, inherited kind and effective constraints come later, from finish(). The tree must outlive
// the resolver because constraints and defaults point into it.
std::uint32_t Resolver::resolveType(const AstType &ast, const Ctx &ctx, std::uint32_t target)
{
    if (target == None)
        target = newType(ctx.module, ast.pos);
    // Valid only until another node is created. The cases below that resolve an inner type fetch
    // the pointer again or go through the index.
    RType *t = &m_types[target];
    switch (ast.form) {
    case AstType::Builtin:
        t->kind = ast.kind;
        t->own = true;
        if (!ast.named.empty())
            resolveNamed(ast, ctx, t);
        t = &m_types[target];
        t->extensible = ast.extensible
            || (ast.kind == Kind::Enumerated && m_modules.at(size_t(ctx.module)).extensibilityImplied);
        break;
    case AstType::Structure:
        resolveStructure(ast, ctx, target);
        break;
    case AstType::CollectionOf: {
        t->kind = ast.kind;
        t->own = true;
        t->elementName = ast.elementName;
        // Resolved into a local first: the call can move m_types, so the element must not be
        // assigned through a pointer taken before it.
        const std::uint32_t element = resolveType(*ast.inner, ctx);
        m_types[target].element = element;
        // The size in SEQUENCE SIZE (1..5) OF X belongs to the collection, not to X, so it joins
        // the collection's own constraints.
        for (const AstElement &c : ast.sizeBeforeOf)
            m_types[target].constraints.push_back({&c, ctx});
        break;
    }
    case AstType::Tagged: {
        RValue number = evalValue(ast.tagNumber, ctx, Kind::Integer, 0);
        // The number may be a reference to a value. If it is not usable the tag becomes 0 and the
        // rest of the type is still resolved.
        if (number.k != RValue::Int || number.i < 0 || number.i > 0xffffffffLL) {
            error(ctx.module, ast.tagNumber.pos, QStringLiteral("tag number is not a non-negative integer"));
            number.i = 0;
        }
        const AstModule &module = m_modules.at(size_t(ctx.module));
        // A keyword at the tag decides; without one the module's default does, and any default
        // other than IMPLICIT counts as explicit here. The two implicit forms are kept apart for
        // the check in finish().
        Mode mode = ast.tagMode == AstType::TagExplicit ? Mode::Explicit
            : ast.tagMode == AstType::TagImplicit        ? Mode::ImplicitKeyword
            : module.tagDefault == AstType::TagImplicit  ? Mode::Implicit
                                                         : Mode::Explicit;
        // X.680 clause 31: a DummyReference is tagged explicitly unless IMPLICIT says so.
        if (mode == Mode::Implicit && ast.inner->form == AstType::Reference
            && parameter(ctx, ast.inner->module, ast.inner->name))
            mode = Mode::Explicit;
        const std::uint32_t base = resolveType(*ast.inner, ctx);
        t = &m_types[target];
        t->base = base;
        t->pos = ast.pos;
        t->mode = mode;
        t->tag = {ast.tagClass, std::uint32_t(number.i)};
        break;
    }
    case AstType::Reference:
        resolveReference(ast, ctx, target);
        break;
    case AstType::Selection: {
        // Only the CHOICE is resolved here. Picking the alternative waits for finish(), when the
        // components of the CHOICE are sure to be in place.
        const std::uint32_t of = resolveType(*ast.inner, ctx);
        t = &m_types[target];
        t->selectionOf = of;
        t->pos = ast.pos;
        t->selection = ast.name;
        break;
    }
    case AstType::Any:
        t->kind = Kind::OpenType;
        t->own = true;
        break;
    case AstType::InstanceOf:
        resolveInstanceOf(ast, ctx, target);
        break;
    case AstType::FieldOf:
        resolveFieldOf(ast, ctx, target);
        break;
    case AstType::Class:
        error(ctx.module, ast.pos, QStringLiteral("a class is not a type"));
        t->own = true;
        break;
    }
    // Done for every form of type and after its body, since a constraint can be written behind any
    // of them. Those collected here come after the SIZE in front of OF.
    collectConstraints(ast, ctx, target);
    return target;
}

// Queues the constraints of a type for finish() and resolves the type inside a CONTAINING at once,
// as this creates nodes and finish() must not. Nothing is evaluated yet, because a bound may name
// a number of a type that is not complete.
void Resolver::collectConstraints(const AstType &ast, const Ctx &ctx, std::uint32_t target)
{
    for (const AstElement &c : ast.constraints) {
        if (ast.form == AstType::FieldOf || ast.form == AstType::InstanceOf)
            continue; // table constraints, read with the type
        m_types[target].constraints.push_back({&c, ctx});
        // CONTAINING (X.682 clause 11) at the top of the constraint.
        for (const AstElement &e : c.children) {
            if (e.kind == AstElement::Containing && e.type) {
                const std::uint32_t contained = resolveType(*e.type, ctx);
                m_types[target].contained = contained;
            }
        }
    }
}

// Gives every named number or item its value in two passes: first the numbers written on root
// items, then each item in order. ENUMERATED { a, b(0), c, ..., d } starts with 0 taken, so a
// becomes 1, c becomes 2, and d, the first addition, takes the least free value, 3.
void Resolver::resolveNamed(const AstType &ast, const Ctx &ctx, RType *t)
{
    std::vector<RNamed> named;
    // X.680 clause 20: root items without a number take the least one that no numbered
    // root item has; each extension addition is above the additions before it.
    QSet<qint64> taken;
    for (const AstNamedNumber &n : ast.named)
        if (n.hasValue && !n.extension) {
            const RValue v = evalValue(n.value, ctx, Kind::Integer, 0);
            if (v.k == RValue::Int)
                taken.insert(v.i);
        }
    qint64 next = 0;
    bool anyAddition = false;
    qint64 lastAddition = 0;
    QHash<QByteArray, Asn1SchemaPos> names;
    QHash<qint64, QByteArray> values;
    for (const AstNamedNumber &n : ast.named) {
        RNamed r;
        r.name = n.name;
        r.extension = n.extension;
        if (n.hasValue) {
            const RValue v = evalValue(n.value, ctx, Kind::Integer, 0);
            if (v.k != RValue::Int)
                error(ctx.module, n.value.pos, QStringLiteral("'%1' needs an integer value")
                                                   .arg(QString::fromUtf8(n.name)));
            r.value = v.i;
            if (n.extension && anyAddition && r.value <= lastAddition)
                error(ctx.module, n.pos, QStringLiteral("'%1' is not above the addition before it")
                                             .arg(QString::fromUtf8(n.name)));
        } else if (n.extension) {
            // An addition without a number starts just above the addition before it, or at 0 if it
            // is the first, and steps over everything taken.
            qint64 candidate = anyAddition ? lastAddition + 1 : 0;
            while (taken.contains(candidate))
                ++candidate;
            r.value = candidate;
        } else {
            while (taken.contains(next))
                ++next;
            r.value = next;
            taken.insert(next);
        }
        if (n.extension) {
            anyAddition = true;
            lastAddition = r.value;
            taken.insert(r.value);
        }
        // Repeated names are reported for every kind; repeated values only for ENUMERATED. The
        // item is added in both cases, so the list keeps the length and order of the notation.
        if (names.contains(n.name))
            error(ctx.module, n.pos, QStringLiteral("'%1' is named twice").arg(QString::fromUtf8(n.name)));
        else if (ast.kind == Kind::Enumerated && values.contains(r.value))
            error(ctx.module, n.pos, QStringLiteral("'%1' has the value of '%2'")
                                         .arg(QString::fromUtf8(n.name), QString::fromUtf8(values.value(r.value))));
        names.insert(n.name, n.pos);
        values.insert(r.value, n.name);
        named.push_back(r);
    }
    t->named = std::move(named);
}

// Makes target derive from what a name refers to, instead of returning the referred node itself.
// The separate node keeps the name as written and can take constraints of its own. When the name
// leads nowhere the node has no base and keeps the default kind, Null.
void Resolver::resolveReference(const AstType &ast, const Ctx &ctx, std::uint32_t target)
{
    RType *t = &m_types[target];
    // A dummy reference shows as what its actual refers to.
    if (const Actual *actual = parameter(ctx, ast.module, ast.name)) {
        const std::uint32_t base = resolveActualType(*actual);
        m_types[target].base = base;
        if (base == None)
            m_types[target].own = true;
        return;
    }
    // These two are built in and defined in no module, so they are recognised before lookup()
    // would report them as undefined.
    if (ast.name == "TYPE-IDENTIFIER" || ast.name == "ABSTRACT-SYNTAX") {
        t->referenced = ast.name;
        error(ctx.module, ast.pos, QStringLiteral("'%1' is a class, not a type").arg(QString::fromUtf8(ast.name)));
        t->own = true;
        return;
    }
    t->referenced = ast.name;
    const Found f = lookup(ctx, ast.module, ast.name, ast.pos, true);
    if (f.module < 0) {
        t->own = true; // an unresolved reference decodes as NULL, never crashes the decoder
        return;
    }
    const AstAssignment &a = assignmentAt(f);
    if (a.kind != AstAssignment::Type || !a.type || a.type->form == AstType::Class
        || isClassReference(*a.type, Ctx{f.module, nullptr, -1})) {
        error(ctx.module, ast.pos, QStringLiteral("'%1' is not a type").arg(QString::fromUtf8(ast.name)));
        m_types[target].own = true;
        return;
    }
    // A reference from a type to itself does not count as use: a recursive type that nothing else
    // refers to is still listed as top-level.
    if (ctx.assignment >= 0 && ctx.assignment != gid(f))
        m_used.insert(gid(f));
    std::uint32_t base = None;
    if (a.parameterized != ast.hasActuals) {
        error(ctx.module, ast.pos, a.parameterized
                  ? QStringLiteral("'%1' needs actual parameters").arg(QString::fromUtf8(ast.name))
                  : QStringLiteral("'%1' has no parameters").arg(QString::fromUtf8(ast.name)));
    } else if (a.parameterized) {
        base = instantiate(f, ast, ctx);
    } else {
        base = typeOfAssignment(f);
    }
    // Fetched again, because resolving the base may have added nodes and moved the vector.
    t = &m_types[target];
    t->base = base;
    if (base == None)
        t->own = true;
}

// Where the body of a parameterized assignment is read: its module, with each dummy
// reference standing for its actual as the caller wrote it (X.683 clause 9).
Ctx Resolver::instanceCtx(Found f, const std::vector<AstRange> &actuals, const Ctx &ctx, int depth)
{
    // Pairs the parameters with the ranges of the actuals by position, stopping at the shorter
    // list; callers that need equal numbers check them beforehand. Nothing is parsed here.
    const AstAssignment &a = assignmentAt(f);
    auto scope = std::make_unique<Scope>();
    scope->depth = depth;
    for (size_t i = 0; i < a.params.size() && i < actuals.size(); ++i) {
        Actual actual;
        actual.range = actuals.at(i);
        actual.caller = ctx;
        scope->byName.insert(a.params.at(i).name, int(i));
        scope->actuals.push_back(actual);
    }
    Ctx inner;
    inner.module = f.module;
    inner.scope = scope.get();
    // Stays that of the caller: types used inside the instance are then counted as used by the
    // assignment that asked for it, since the parameterized one is no type by itself.
    inner.assignment = ctx.assignment;
    // The pointer taken just above stays good, as the move hands over ownership of the Scope
    // without moving the Scope.
    m_scopes.push_back(std::move(scope));
    return inner;
}

// The node of a parameterized type with given actuals, shared between uses with the same key. None
// is returned, after an error, when the number of actuals is wrong or a limit is reached. Both
// limits are needed: one stops nesting that never ends, the other stops a few levels from
// multiplying into too many types.
std::uint32_t Resolver::instantiate(Found f, const AstType &ast, const Ctx &ctx)
{
    const AstAssignment &a = assignmentAt(f);
    if (a.params.size() != ast.actuals.size()) {
        error(ctx.module, ast.pos, QStringLiteral("'%1' takes %2 parameters, %3 given")
                                       .arg(QString::fromUtf8(a.name)).arg(a.params.size()).arg(ast.actuals.size()));
        return None;
    }
    const int depth = ctx.scope ? ctx.scope->depth + 1 : 1;
    if (depth > MaxInstantiationDepth) {
        error(ctx.module, ast.pos, QStringLiteral("'%1' is instantiated more than %2 levels deep")
                                       .arg(QString::fromUtf8(a.name)).arg(MaxInstantiationDepth));
        return None;
    }
    const Asn1TokenList &tokens = *m_modules.at(size_t(ctx.module)).tokens;
    // What the actuals mean depends on where they are written, so the key holds the assignment,
    // the scope and the module besides the text. Within two different instances the same "X" can
    // stand for different types, and the scope's address keeps those apart.
    QByteArray key = QByteArray::number(gid(f)) + '@' + QByteArray::number(quintptr(ctx.scope), 16)
        + '@' + QByteArray::number(ctx.module);
    for (const AstRange &r : ast.actuals)
        for (int i = r.first; i < r.last; ++i)
            key += ' ' + tokens.text(tokens.tokens.at(i));
    const auto it = m_instances.constFind(key);
    if (it != m_instances.constEnd())
        return *it;
    if (m_instances.size() >= MaxInstances) {
        // The marker entry raises the size to one above the limit, so this test holds only the
        // first time. Real keys always contain a number and an '@' and cannot equal the empty one.
        if (m_instances.size() == MaxInstances) {
            error(ctx.module, ast.pos, QStringLiteral("more than %1 instances of parameterized types").arg(MaxInstances));
            m_instances.insert(QByteArray(), None); // reported once
        }
        return None;
    }
    const Ctx inner = instanceCtx(f, ast.actuals, ctx, depth);
    const std::uint32_t index = newType(f.module, a.pos);
    // Registered before the body is read, like a plain type assignment, so that the same key met
    // while resolving finds this node.
    m_instances.insert(key, index);
    m_types[index].name = m_modules.at(size_t(f.module)).name + '.' + a.name;
    const auto frames = std::move(m_frames);
    m_frames.clear();
    resolveType(*a.type, inner, index);
    m_frames = frames;
    return index;
}

// Resolves a SEQUENCE, SET or CHOICE. The components are gathered in a local vector and stored at
// the end, since resolving each one can move m_types. During the loop the structure is on
// m_frames, which is how an open type among the components, at any depth, finds the structure its
// '@' refers to.
void Resolver::resolveStructure(const AstType &ast, const Ctx &ctx, std::uint32_t target)
{
    const AstModule &module = m_modules.at(size_t(ctx.module));
    {
        RType &t = m_types[target];
        t.kind = ast.kind;
        t.own = true;
        t.extensible = ast.extensible || module.extensibilityImplied;
    }
    // X.680 clause 25: automatic tagging when no root component is a tagged type.
    bool automatic = module.automaticTags;
    // One tag written by hand on a root component switches automatic tagging off for the whole
    // structure. Tags on extension additions do not count for this.
    for (const AstComponent &c : ast.components)
        if (!c.extensionAddition && !c.componentsOf && c.type && c.type->form == AstType::Tagged)
            automatic = false;
    std::vector<RComponent> components;
    QHash<QByteArray, Asn1SchemaPos> names;
    m_frames.push_back({target, &ast});
    std::uint32_t autoNumber = 0;
    for (const AstComponent &c : ast.components) {
        RComponent r;
        r.name = c.name;
        r.pos = c.pos;
        r.module = ctx.module;
        r.group = std::uint16_t(c.versionGroup);
        if (c.optional)
            r.flags |= Optional;
        if (c.hasDefault) {
            r.flags |= HasDefault;
            r.defaultValue = &c.defaultValue;
            r.defaultCtx = ctx;
        }
        if (c.extensionAddition)
            r.flags |= ExtensionAddition;
        if (c.componentsOf) {
            // Kept as a placeholder in its place in the list; finish() can expand it only once the
            // named type is itself complete.
            r.componentsOf = resolveType(*c.type, ctx);
        } else {
            if (!c.name.isEmpty()) {
                if (names.contains(c.name))
                    error(ctx.module, c.pos, QStringLiteral("'%1' is already a component, at line %2")
                                                 .arg(QString::fromUtf8(c.name)).arg(names.value(c.name).line));
                names.insert(c.name, c.pos);
            }
            r.type = resolveType(*c.type, ctx);
            if (automatic && !c.extensionAddition)
                ++autoNumber;
        }
        components.push_back(r);
    }
    m_frames.pop_back();
    if (automatic) {
        std::uint32_t rootNumber = 0;
        // Root components are numbered first, also those after the second extension marker, and
        // the additions follow. In { a, ..., x, ..., b } the numbers are a 0, b 1 and x 2,
        // although x is written before b.
        std::uint32_t additionNumber = autoNumber;
        for (RComponent &r : components) {
            if (r.componentsOf != None)
                continue;
            // The tag goes on a new node around the component's type, because that type may be
            // shared by other references. Mode::Implicit rather than ImplicitKeyword lets an
            // untagged CHOICE take the tag explicitly without an error.
            const std::uint32_t tagged = newType(ctx.module, r.pos);
            m_types[tagged].base = r.type;
            m_types[tagged].mode = Mode::Implicit;
            const std::uint32_t n = (r.flags & ExtensionAddition) ? additionNumber++ : rootNumber++;
            m_types[tagged].tag = {TagClass::Context, n};
            r.type = tagged;
        }
    }
    m_types[target].components = std::move(components);
}

// Tells whether a name leads to a class instead of a type, following references through the
// modules. It works on the syntax alone, creating no node and reporting nothing, so it can be
// asked before deciding how to resolve an assignment. A dummy reference gives false, and a chain
// beyond the depth limit ends as false too.
bool Resolver::isClassReference(const AstType &ast, const Ctx &ctx, int depth)
{
    if (ast.form == AstType::Class)
        return true;
    if (ast.form != AstType::Reference)
        return false;
    if (ast.name == "TYPE-IDENTIFIER" || ast.name == "ABSTRACT-SYNTAX")
        return true;
    if (parameter(ctx, ast.module, ast.name))
        return false;
    const Found f = lookup(ctx, ast.module, ast.name, ast.pos, false);
    if (f.module < 0)
        return false;
    const AstAssignment &a = assignmentAt(f);
    if (a.kind != AstAssignment::Type || !a.type)
        return false;
    if (a.type->form == AstType::Class)
        return true;
    return depth <= MaxReferenceDepth && isClassReference(*a.type, Ctx{f.module, nullptr, -1}, depth + 1);
}

// Reads the class an assignment defines, once. Callers have already made sure that the assignment
// is a class; the pointer returned stays valid for the run. Null means the class could not be read
// or is still being read further up the call chain.
const RClass *Resolver::classOfAssignment(Found f)
{
    const int id = gid(f);
    const auto it = m_classes.find(id);
    if (it != m_classes.end())
        return it->second->ok ? it->second.get() : nullptr;
    // Not ok until read: a class defined through itself ends here.
    RClass &cls = *m_classes.emplace(id, std::make_unique<RClass>()).first->second;
    const AstAssignment &a = assignmentAt(f);
    Ctx ctx{f.module, nullptr, -1};
    if (a.type->form != AstType::Class) {
        const RClass *alias = classOf(*a.type, ctx);
        if (!alias)
            return nullptr;
        // A copy, including the ctx and syntax tokens of the class behind the alias, so fields are
        // still looked up in the module that defined them.
        cls = *alias;
        return &cls;
    }
    cls.ctx = ctx;
    cls.syntaxTokens = m_modules.at(size_t(f.module)).tokens;
    cls.hasSyntax = a.type->hasSyntax;
    cls.syntax = a.type->syntax;
    for (const AstType::Field &f2 : a.type->classFields) {
        ClassField field;
        field.name = f2.name;
        field.type = f2.type;
        field.optional = f2.optional || f2.hasDefault;
        // The name starts with '&', so the letter that tells the sort of field is the second
        // character: upper case for a type or a set, lower case for a value or an object.
        const bool upper = f2.name.size() > 1 && f2.name.at(1) >= 'A' && f2.name.at(1) <= 'Z';
        const bool cls2 = f2.type && isClassReference(*f2.type, ctx);
        // An upper-case field without a type is a type field. With a class behind its type it
        // holds object sets, otherwise value sets.
        if (upper)
            field.kind = !f2.type ? ClassField::TypeField : cls2 ? ClassField::ObjectSet : ClassField::ValueSet;
        else if (f2.type && f2.type->form == AstType::FieldOf && !f2.type->inner)
            field.kind = ClassField::VariableValue;
        else
            field.kind = cls2 ? ClassField::ObjectField : ClassField::FixedValue;
        if (!upper && !f2.type)
            error(f.module, f2.pos, QStringLiteral("value field '%1' needs a type").arg(QString::fromUtf8(f2.name)));
        cls.fields.push_back(field);
    }
    cls.ok = true;
    return &cls;
}

// The class a piece of notation names, or null after an error. It accepts the built-in classes, a
// class passed as an actual parameter, which is parsed and followed in the caller's context, and a
// class assignment.
const RClass *Resolver::classOf(const AstType &ast, const Ctx &ctx)
{
    if (ast.form != AstType::Reference) {
        error(ctx.module, ast.pos, QStringLiteral("expected a class"));
        return nullptr;
    }
    if (ast.name == "TYPE-IDENTIFIER" || ast.name == "ABSTRACT-SYNTAX")
        return &m_typeIdentifier;
    if (const Actual *actual = parameter(ctx, ast.module, ast.name)) {
        Asn1SchemaParser parser(m_modules.at(size_t(actual->caller.module)).tokens, m_errors, actual->range);
        const AstTypePtr type = parser.parseWholeType();
        if (!type)
            return nullptr;
        m_keepAlive.push_back(type);
        return classOf(*type, actual->caller);
    }
    const Found f = lookup(ctx, ast.module, ast.name, ast.pos, true);
    if (f.module < 0)
        return nullptr;
    const AstAssignment &a = assignmentAt(f);
    if (a.kind != AstAssignment::Type || !a.type || !isClassReference(*a.type, Ctx{f.module, nullptr, -1})) {
        error(ctx.module, ast.pos, QStringLiteral("'%1' is not a class").arg(QString::fromUtf8(ast.name)));
        return nullptr;
    }
    return classOfAssignment(f);
}

// Resolves CLASS.&field. The node is made an open type first, so that every early return below
// leaves something that can be decoded. A fixed-type value field replaces that by the field's
// type; a type field gets the table that chooses its type when its constraint is of the form
// ({Set}{@component}).
void Resolver::resolveFieldOf(const AstType &ast, const Ctx &ctx, std::uint32_t target)
{
    m_types[target].kind = Kind::OpenType;
    m_types[target].own = true;
    const RClass *cls = classOf(*ast.inner, ctx);
    if (!cls || ast.fields.isEmpty())
        return;
    const QByteArray &fieldName = ast.fields.first();
    const auto field = std::find_if(cls->fields.begin(), cls->fields.end(),
                                    [&](const ClassField &f) { return f.name == fieldName; });
    if (field == cls->fields.end()) {
        error(ctx.module, ast.pos, QStringLiteral("class '%1' has no field '%2'")
                                       .arg(QString::fromUtf8(ast.inner->name), QString::fromUtf8(fieldName)));
        return;
    }
    if (field->kind == ClassField::FixedValue && field->type) {
        // X.681 clause 14: a fixed-type value field has the type of the field.
        m_types[target].own = false;
        m_types[target].base = resolveType(*field->type, cls->ctx);
        return;
    }
    if (field->kind != ClassField::TypeField && field->kind != ClassField::VariableValue)
        return;
    // The first table constraint that names a component decides; a constraint of another form is
    // passed over here and leaves the type open.
    for (const AstElement &set : ast.constraints) {
        if (set.children.empty() || set.children.front().kind != AstElement::Table)
            continue;
        const AstElement &table = set.children.front();
        const AstAtNotation &at = table.at.front();
        if (m_frames.empty()) {
            error(ctx.module, at.pos, QStringLiteral("'@' outside a SEQUENCE, SET or CHOICE"));
            return;
        }
        // Level 0 starts from the outermost structure, and level 1 from the innermost, the one
        // directly around the open type. With three structures open, level 1 gives frame 2 and
        // level 2 gives frame 1; a level above 3 is negative and reported.
        const int frame = at.levels == 0 ? 0 : int(m_frames.size()) - at.levels;
        if (frame < 0) {
            error(ctx.module, at.pos, QStringLiteral("'@' reaches above the outermost type"));
            return;
        }
        // The referenced component, in the syntax tree of its structure.
        const AstType *structure = m_frames.at(size_t(frame)).second;
        const AstComponent *component = nullptr;
        for (int step = 0; step < at.path.size(); ++step) {
            if (!structure) {
                error(ctx.module, at.pos, QStringLiteral("'%1' has no components")
                                              .arg(QString::fromUtf8(at.path.at(step - 1))));
                return;
            }
            // Follows the path one name at a time through the syntax trees. Tags around a
            // component's type are looked through, and each step but the last must end at a
            // structure written in place.
            component = nullptr;
            for (const AstComponent &c : structure->components)
                if (c.name == at.path.at(step))
                    component = &c;
            if (!component) {
                error(ctx.module, at.pos, QStringLiteral("no component '%1' for '@'")
                                              .arg(QString::fromUtf8(at.path.at(step))));
                return;
            }
            structure = component->type.data();
            while (structure && structure->form == AstType::Tagged)
                structure = structure->inner.data();
            if (structure && structure->form != AstType::Structure && step + 1 < at.path.size())
                structure = nullptr;
        }
        // The component must itself be written as a field of a class, possibly tagged, because the
        // name of that field tells which setting of each object holds the identifier.
        const AstType *idType = component ? component->type.data() : nullptr;
        while (idType && idType->form == AstType::Tagged)
            idType = idType->inner.data();
        if (!idType || idType->form != AstType::FieldOf || idType->fields.isEmpty()) {
            QByteArray path;
            for (const QByteArray &step : at.path)
                path += (path.isEmpty() ? "" : ".") + step;
            error(ctx.module, at.pos, QStringLiteral("component '%1' is not a field of a class")
                                          .arg(QString::fromUtf8(path)));
            return;
        }
        ROpen open;
        open.present = true;
        // The distance counted from the innermost structure outwards: with three open structures,
        // frame 2 gives 0 and frame 0 gives 2.
        open.frameLevelsUp = int(m_frames.size()) - 1 - frame;
        open.frameType = m_frames.at(size_t(frame)).first;
        open.path = at.path;
        std::vector<RObject> objects;
        objectSet(*cls, table.braced, ctx, &objects, &open.extensible, 0);
        fillOpenEntries(*cls, objects, idType->fields.first(), fieldName, &open);
        m_types[target].open = std::move(open);
        return;
    }
}

// Per object, the DER contents of its identifier field (an OBJECT IDENTIFIER or INTEGER)
// and the type of its type field; the first object of an identifier counts.
void Resolver::fillOpenEntries(const RClass &cls, const std::vector<RObject> &objects,
                               const QByteArray &idField, const QByteArray &typeField, ROpen *open)
{
    // The kind of the identifier field decides how a value in braces is read. It is taken from the
    // class, with OBJECT IDENTIFIER assumed when the field is not found there.
    Kind idKind = Kind::ObjectIdentifier;
    for (const ClassField &f : cls.fields)
        if (f.name == idField && f.type)
            idKind = kindOf(*f.type, cls.ctx, 0);
    QSet<QByteArray> keys;
    for (const RObject &object : objects) {
        const Setting id = object.settings.value(idField);
        if (id.kind != Setting::Value)
            continue;
        const RValue v = evalValue(id.value, id.ctx, idKind, 0);
        QByteArray key;
        if (v.k == RValue::Oid)
            key = encodeArcs(v.arcs, idKind == Kind::RelativeOid);
        else if (v.k == RValue::Int)
            key = encodeInteger(v.i);
        else
            continue;
        // Equal identifiers are recognised by their encoded octets, so two objects that write the
        // same OBJECT IDENTIFIER differently still count as one.
        if (keys.contains(key))
            continue;
        keys.insert(key);
        const Setting type = object.settings.value(typeField);
        // An object that has an identifier but no type keeps its entry with None, which tells a
        // known identifier from one that is missing in the set.
        std::uint32_t index = None;
        if (type.kind == Setting::Type && type.type) {
            // The object's type is read where the object is written, outside the
            // structures that reach it.
            const auto frames = std::move(m_frames);
            m_frames.clear();
            index = resolveType(*type.type, type.ctx);
            m_frames = frames;
        }
        open->entries.append(qMakePair(key, index));
    }
}

// INSTANCE OF (X.681 annex C): SEQUENCE { type-id CLASS.&id, value [0] EXPLICIT CLASS.&Type }
// with the tag of EXTERNAL.
void Resolver::resolveInstanceOf(const AstType &ast, const Ctx &ctx, std::uint32_t target)
{
    // Builds the equivalent SEQUENCE out of separate nodes and makes target an implicitly tagged
    // type over it. From the first new node on, everything goes through indices, as this reference
    // may no longer be valid. If the class cannot be read the target stays a SEQUENCE without
    // components.
    RType &t = m_types[target];
    t.kind = Kind::Sequence;
    t.own = true;
    const RClass *cls = classOf(*ast.inner, ctx);
    if (!cls)
        return;
    const std::uint32_t id = newType(ctx.module, ast.pos);
    m_types[id].kind = Kind::ObjectIdentifier;
    m_types[id].own = true;
    const std::uint32_t open = newType(ctx.module, ast.pos);
    m_types[open].kind = Kind::OpenType;
    m_types[open].own = true;
    const std::uint32_t value = newType(ctx.module, ast.pos);
    m_types[value].base = open;
    m_types[value].mode = Mode::Explicit;
    m_types[value].tag = {TagClass::Context, 0};
    RComponent c1;
    c1.name = "type-id";
    c1.type = id;
    RComponent c2;
    c2.name = "value";
    c2.type = value;
    const std::uint32_t seq = newType(ctx.module, ast.pos);
    m_types[seq].kind = Kind::Sequence;
    m_types[seq].own = true;
    m_types[seq].components = {c1, c2};
    m_types[seq].structure = None;
    // INSTANCE OF CLASS ({Set}): the value's type chosen by type-id from the set.
    for (const AstElement &set : ast.constraints) {
        if (set.children.empty())
            continue;
        const AstElement &e = set.children.front();
        std::vector<RObject> objects;
        ROpen table;
        // The set may be written in braces or be a plain reference to one; for any other
        // constraint the value stays open.
        if (e.kind == AstElement::Braced)
            objectSet(*cls, e.braced, ctx, &objects, &table.extensible, 0);
        else if (e.kind == AstElement::Reference && e.type && e.type->form == AstType::Reference)
            objectSetReference(*cls, e.type->module, e.type->name, e.pos, {}, ctx, &objects, &table.extensible, 0);
        else
            continue;
        table.present = true;
        // The path starts in the new SEQUENCE itself, the structure directly around the value, so
        // frameLevelsUp keeps its 0.
        table.frameType = seq;
        table.path = {QByteArrayLiteral("type-id")};
        fillOpenEntries(*cls, objects, "&id", "&Type", &table);
        m_types[open].open = std::move(table);
        break;
    }
    // finish() replaces the outermost tag of the SEQUENCE, universal 16, by this one.
    RType &instance = m_types[target];
    instance.own = false;
    instance.base = seq;
    instance.mode = Mode::Implicit;
    instance.tag = {TagClass::Universal, 8};
}

// Collects the objects of a set into out, in the order written, going into sets named inside it.
// The range includes the braces and must belong to the module of ctx. Objects that fail to parse
// are left out; a token that fits nowhere ends the walk, and what was found until then is kept. An
// ellipsis at any level marks the whole result as extensible.
void Resolver::objectSet(const RClass &cls, AstRange braced, const Ctx &ctx, std::vector<RObject> *out,
                         bool *extensible, int depth)
{
    if (depth > MaxReferenceDepth) {
        error(ctx.module, m_modules.at(size_t(ctx.module)).tokens->tokens.at(braced.first).pos,
              QStringLiteral("object sets refer to each other in a cycle"));
        return;
    }
    const Asn1TokenList &tokens = *m_modules.at(size_t(ctx.module)).tokens;
    int i = braced.first + 1;
    const int end = braced.last - 1;
    while (i < end) {
        const Asn1Token &t = tokens.tokens.at(i);
        if (t.kind == Asn1TokenKind::Ellipsis) {
            *extensible = true;
            ++i;
        } else if (tokens.isSymbol(i, '|') || tokens.isSymbol(i, ',') || tokens.isWord(i, "UNION")) {
            ++i;
        } else if (tokens.isSymbol(i, '{')) {
            Asn1SchemaParser parser(m_modules.at(size_t(ctx.module)).tokens, m_errors, {i, end});
            AstRange object;
            if (!parser.tryBraces(&object))
                return;
            // An object written in place. The parser is used to find its closing brace, and
            // reading goes on after it even when the object itself was bad.
            RObject o;
            if (parseObject(cls, object, ctx, &o))
                out->push_back(std::move(o));
            i = object.last;
        } else if (t.kind == Asn1TokenKind::Word) {
            QByteArray qualifier;
            QByteArray name = tokens.text(t);
            Asn1SchemaPos pos = t.pos;
            ++i;
            if (tokens.isSymbol(i, '.') && tokens.tokens.at(i + 1).kind == Asn1TokenKind::Word) {
                qualifier = name;
                name = tokens.text(tokens.tokens.at(i + 1));
                i += 2;
            }
            // The case of the first letter is what tells a set, upper case, from a single object,
            // lower case.
            const bool upper = name.at(0) >= 'A' && name.at(0) <= 'Z';
            std::vector<AstRange> actuals;
            if (upper && tokens.isSymbol(i, '{')) {
                // A parameterized object set: Set{Actual, ...}.
                Asn1SchemaParser parser(m_modules.at(size_t(ctx.module)).tokens, m_errors, {i, end});
                AstRange r;
                if (!parser.tryBraces(&r))
                    return;
                actuals = splitActuals(tokens, r);
                i = r.last;
            }
            if (upper) {
                objectSetReference(cls, qualifier, name, pos, actuals, ctx, out, extensible, depth + 1);
            } else {
                RObject o;
                if (objectReference(cls, qualifier, name, pos, ctx, &o, depth + 1))
                    out->push_back(std::move(o));
            }
        } else {
            error(ctx.module, t.pos, QStringLiteral("expected an object or an object set, found %1")
                                         .arg(asn1DescribeToken(tokens, i)));
            return;
        }
    }
}

// Adds the objects of a named set. A dummy reference is replaced by its actual, which may be a set
// in braces or again a name, both read in the caller's context. Each step passes a greater depth,
// which objectSet() checks to end sets that contain each other.
void Resolver::objectSetReference(const RClass &cls, const QByteArray &qualifier, const QByteArray &name,
                                  const Asn1SchemaPos &pos, const std::vector<AstRange> &actuals,
                                  const Ctx &ctx, std::vector<RObject> *out, bool *extensible, int depth)
{
    if (const Actual *actual = parameter(ctx, qualifier, name)) {
        const Asn1TokenList &tokens = *m_modules.at(size_t(actual->caller.module)).tokens;
        if (tokens.isSymbol(actual->range.first, '{')) {
            objectSet(cls, actual->range, actual->caller, out, extensible, depth + 1);
        } else if (tokens.tokens.at(actual->range.first).kind == Asn1TokenKind::Word) {
            objectSetReference(cls, QByteArray(), tokens.text(tokens.tokens.at(actual->range.first)),
                               tokens.tokens.at(actual->range.first).pos, {}, actual->caller, out,
                               extensible, depth + 1);
        }
        return;
    }
    const Found f = lookup(ctx, qualifier, name, pos, true);
    if (f.module < 0)
        return;
    const AstAssignment &a = assignmentAt(f);
    if (a.kind != AstAssignment::Set) {
        error(ctx.module, pos, QStringLiteral("'%1' is not an object set").arg(QString::fromUtf8(name)));
        return;
    }
    if (a.parameterized != !actuals.empty() || (a.parameterized && a.params.size() != actuals.size())) {
        error(ctx.module, pos, QStringLiteral("'%1' takes %2 parameters, %3 given")
                                   .arg(QString::fromUtf8(name)).arg(a.params.size()).arg(actuals.size()));
        return;
    }
    // A set without parameters is read with no scope, so that the dummies of the referring body
    // are not visible in it. The assignment is carried along so that types reached through the
    // set's objects count as used by the type that names the set.
    const Ctx inner = a.parameterized ? instanceCtx(f, actuals, ctx, ctx.scope ? ctx.scope->depth + 1 : 1)
                                      : Ctx{f.module, nullptr, ctx.assignment};
    objectSet(cls, a.set, inner, out, extensible, depth + 1);
}

// Reads the object a name stands for into out, following a chain of names until there is a
// definition in braces. It returns false when there is none, and the object is then left out of
// the set.
bool Resolver::objectReference(const RClass &cls, const QByteArray &qualifier, const QByteArray &name,
                               const Asn1SchemaPos &pos, const Ctx &ctx, RObject *out, int depth)
{
    if (depth > MaxReferenceDepth)
        return false;
    if (const Actual *actual = parameter(ctx, qualifier, name)) {
        const Asn1TokenList &tokens = *m_modules.at(size_t(actual->caller.module)).tokens;
        if (tokens.isSymbol(actual->range.first, '{'))
            return parseObject(cls, actual->range, actual->caller, out);
        return objectReference(cls, QByteArray(), tokens.text(tokens.tokens.at(actual->range.first)),
                               tokens.tokens.at(actual->range.first).pos, actual->caller, out, depth + 1);
    }
    const Found f = lookup(ctx, qualifier, name, pos, true);
    if (f.module < 0)
        return false;
    const AstAssignment &a = assignmentAt(f);
    if (a.kind != AstAssignment::Value) {
        error(ctx.module, pos, QStringLiteral("'%1' is not an object").arg(QString::fromUtf8(name)));
        return false;
    }
    // Names in the object are looked up in the module that defines it, while the assignment stays
    // that of the type that led here, for the count of uses.
    const Ctx objectCtx{f.module, nullptr, ctx.assignment};
    if (a.value.kind == AstValue::Braced)
        return parseObject(cls, a.value.range, objectCtx, out);
    if (a.value.kind == AstValue::Reference)
        return objectReference(cls, a.value.module, a.value.text, a.value.pos, objectCtx, out, depth + 1);
    error(f.module, a.value.pos, QStringLiteral("expected an object definition in braces"));
    return false;
}

// An object in braces, in the class's default syntax (&field setting, ...) or in the syntax
// its WITH SYNTAX defines (X.681 clauses 10 and 11).
bool Resolver::parseObject(const RClass &cls, AstRange range, const Ctx &ctx, RObject *object)
{
    // Fills object with one setting for each field given. Parsing starts between the braces, in
    // the tokens of ctx's module. It stops with false at the first thing that does not fit, and
    // settings read before that may already be in the object.
    const QSharedPointer<const Asn1TokenList> list = m_modules.at(size_t(ctx.module)).tokens;
    Asn1SchemaParser parser(list, m_errors, {range.first + 1, range.last - 1});
    // Reads the setting of one field at the parser's position, in the way the field's kind calls
    // for, and leaves the parser after it. False means the tokens there cannot be such a setting.
    auto settingFor = [&](const ClassField &field, Setting *setting) {
        setting->ctx = ctx;
        if (field.kind == ClassField::TypeField) {
            setting->kind = Setting::Type;
            setting->type = parser.tryType();
            // The tree has to outlive the object: a type resolved from it keeps pointers into its
            // constraints after the object is gone.
            if (setting->type)
                m_keepAlive.push_back(setting->type);
            return bool(setting->type);
        }
        if (field.kind == ClassField::ValueSet || field.kind == ClassField::ObjectSet) {
            setting->kind = Setting::Set;
            // A set is kept as a token range to be read when needed. One without braces is skipped
            // over as a value or a type merely to find where it ends.
            const int start = parser.position();
            if (list->isSymbol(start, '{'))
                return parser.tryBraces(&setting->range);
            AstValue v;
            if (!parser.tryValue(&v) && !parser.tryType())
                return false;
            setting->range = {start, parser.position()};
            return true;
        }
        setting->kind = Setting::Value;
        return parser.tryValue(&setting->value);
    };
    if (!cls.hasSyntax) {
        while (!parser.atEnd()) {
            const int at = parser.position();
            const Asn1Token &t = list->tokens.at(at);
            if (t.kind != Asn1TokenKind::FieldWord) {
                error(ctx.module, t.pos, QStringLiteral("expected a field name ('&name'), found %1")
                                             .arg(asn1DescribeToken(*list, at)));
                return false;
            }
            const QByteArray name = list->text(t);
            const auto field = std::find_if(cls.fields.begin(), cls.fields.end(),
                                            [&](const ClassField &f) { return f.name == name; });
            if (field == cls.fields.end()) {
                error(ctx.module, t.pos, QStringLiteral("the class has no field '%1'").arg(QString::fromUtf8(name)));
                return false;
            }
            parser.setPosition(at + 1);
            Setting setting;
            if (!settingFor(*field, &setting))
                return false;
            object->settings.insert(name, setting);
            // The comma between settings is passed over when it is there.
            if (!parser.atEnd() && list->isSymbol(parser.position(), ','))
                parser.setPosition(parser.position() + 1);
        }
        return true;
    }
    // The literals of the syntax, which no setting starts with.
    const Asn1TokenList &syntax = *cls.syntaxTokens;
    QSet<QByteArray> literals;
    for (int i = cls.syntax.first + 1; i < cls.syntax.last - 1; ++i)
        if (syntax.tokens.at(i).kind == Asn1TokenKind::Word)
            literals.insert(syntax.text(syntax.tokens.at(i)));
    // Compares the object with the tokens first to last of the class's syntax, moving the parser
    // along. It calls itself for the part inside square brackets. For "{ &Type IDENTIFIED BY &id
    // }" it reads a type, the two words, then a value.
    std::function<bool(int, int, bool)> match = [&](int first, int last, bool optional) -> bool {
        for (int s = first; s < last; ++s) {
            const Asn1Token &st = syntax.tokens.at(s);
            if (syntax.isSymbol(s, '[')) {
                // Finds the bracket that closes this group, counting inner ones, so that s can
                // continue behind it whether or not the group was present.
                int depth = 1;
                int e = s + 1;
                while (e < last && depth > 0) {
                    if (syntax.isSymbol(e, '['))
                        ++depth;
                    else if (syntax.isSymbol(e, ']'))
                        --depth;
                    if (depth > 0)
                        ++e;
                }
                if (!match(s + 1, e, true))
                    return false;
                s = e;
                continue;
            }
            const bool at = !parser.atEnd();
            // At the end of the object this is its closing brace, which gives messages about
            // something missing a position to point to.
            const Asn1Token &ot = list->tokens.at(qMin(parser.position(), range.last - 1));
            if (st.kind == Asn1TokenKind::FieldWord) {
                const QByteArray name = syntax.text(st);
                const auto field = std::find_if(cls.fields.begin(), cls.fields.end(),
                                                [&](const ClassField &f) { return f.name == name; });
                // A setting is missing when the object has ended or a literal of the syntax stands
                // in its place; without the literal test, the next keyword would be read as the
                // name of a type.
                if (!at || field == cls.fields.end()
                    || (ot.kind == Asn1TokenKind::Word && literals.contains(list->text(ot)))) {
                    // An optional group is taken as absent only if its very first token does not
                    // match. Once it has begun, the rest of it is required.
                    if (optional && s == first)
                        return true;
                    error(ctx.module, ot.pos, QStringLiteral("expected a setting for '%1'").arg(QString::fromUtf8(name)));
                    return false;
                }
                Setting setting;
                if (!settingFor(*field, &setting))
                    return false;
                object->settings.insert(name, setting);
                continue;
            }
            const bool same = at && ot.kind == st.kind && ot.symbol == st.symbol
                && list->text(ot) == syntax.text(st);
            if (!same) {
                if (optional && s == first)
                    return true;
                error(ctx.module, ot.pos, QStringLiteral("expected %1, found %2")
                                              .arg(asn1DescribeToken(syntax, s),
                                                   at ? asn1DescribeToken(*list, parser.position())
                                                      : QStringLiteral("'}'")));
                return false;
            }
            parser.setPosition(parser.position() + 1);
        }
        return true;
    };
    if (!match(cls.syntax.first + 1, cls.syntax.last - 1, false))
        return false;
    // Tokens left over after the whole syntax has matched belong to nothing and make the object
    // invalid.
    if (!parser.atEnd()) {
        error(ctx.module, list->tokens.at(parser.position()).pos,
              QStringLiteral("unexpected %1 in the object").arg(asn1DescribeToken(*list, parser.position())));
        return false;
    }
    return true;
}

// The built-in kind behind a type, found from the notation alone. Values have to be evaluated
// while types are still being resolved, when no finished node can be asked, and this creates none.
// Null is the answer for whatever cannot be followed: an unknown name, a selection type, a class,
// or a chain beyond the depth limit.
Kind Resolver::kindOf(const AstType &ast, const Ctx &ctx, int depth)
{
    if (depth > MaxReferenceDepth)
        return Kind::Null;
    switch (ast.form) {
    case AstType::Builtin: case AstType::Structure: case AstType::CollectionOf:
        return ast.kind;
    case AstType::Tagged:
        return kindOf(*ast.inner, ctx, depth + 1);
    case AstType::Any: case AstType::FieldOf:
        return Kind::OpenType;
    case AstType::InstanceOf:
        return Kind::Sequence;
    case AstType::Reference: {
        if (const Actual *actual = parameter(ctx, ast.module, ast.name)) {
            Asn1SchemaParser parser(m_modules.at(size_t(actual->caller.module)).tokens, m_errors, actual->range);
            const AstTypePtr type = parser.parseWholeType();
            return type ? kindOf(*type, actual->caller, depth + 1) : Kind::Null;
        }
        const Found f = lookup(ctx, ast.module, ast.name, ast.pos, false);
        if (f.module < 0)
            return Kind::Null;
        const AstAssignment &a = assignmentAt(f);
        if (a.kind != AstAssignment::Type || !a.type)
            return Kind::Null;
        return kindOf(*a.type, Ctx{f.module, nullptr, -1}, depth + 1);
    }
    case AstType::Selection: case AstType::Class:
        return Kind::Null;
    }
    return Kind::Null;
}

// Evaluates a value, following references and parameters. The expected kind matters for a value in
// braces, which is read as arcs only for OBJECT IDENTIFIER and RELATIVE-OID; other kinds are not
// converted or checked, and callers test the result's k. On failure the result is Bad.
RValue Resolver::evalValue(const AstValue &v, const Ctx &ctx, Kind expected, int depth)
{
    RValue r;
    if (depth > MaxReferenceDepth)
        return r;
    switch (v.kind) {
    case AstValue::Number:
        if (v.overflow) {
            error(ctx.module, v.pos, QStringLiteral("number does not fit in 64 bits"));
            return r;
        }
        r.k = RValue::Int;
        r.i = v.number;
        return r;
    case AstValue::True: case AstValue::False:
        r.k = RValue::Bool;
        r.i = v.kind == AstValue::True;
        return r;
    case AstValue::Null:
        r.k = RValue::NullValue;
        return r;
    case AstValue::CString:
        r.k = RValue::Str;
        r.text = v.text;
        return r;
    case AstValue::BString: case AstValue::HString:
        r.k = RValue::Bits;
        r.i = v.kind == AstValue::HString; // 4 bits a digit, else 1
        r.text = v.text;
        return r;
    case AstValue::Braced:
        if (expected == Kind::ObjectIdentifier || expected == Kind::RelativeOid)
            return evalOid(v, ctx, expected == Kind::RelativeOid, depth);
        r.k = RValue::Other;
        return r;
    case AstValue::Reference: {
        // Named numbers of the type being constrained come before parameters and definitions of
        // the same name. The list is filled by finish() while it evaluates constraints and empty
        // otherwise.
        if (v.module.isEmpty())
            for (const RNamed &n : m_namedInScope)
                if (n.name == v.text) {
                    r.k = RValue::Int;
                    r.i = n.value;
                    return r;
                }
        if (const Actual *actual = parameter(ctx, v.module, v.text)) {
            Asn1SchemaParser parser(m_modules.at(size_t(actual->caller.module)).tokens, m_errors, actual->range);
            const AstValue value = parser.parseWholeValue();
            return evalValue(value, actual->caller, expected, depth + 1);
        }
        const Found f = lookup(ctx, v.module, v.text, v.pos, true);
        if (f.module < 0)
            return r;
        const AstAssignment &a = assignmentAt(f);
        if (a.kind != AstAssignment::Value) {
            error(ctx.module, v.pos, QStringLiteral("'%1' is not a value").arg(QString::fromUtf8(v.text)));
            return r;
        }
        if (a.parameterized) {
            // A parameterized value (X.683): name{Actual, ...}, read with its actuals.
            const Asn1TokenList &tokens = *m_modules.at(size_t(ctx.module)).tokens;
            // The token of the brace that opens the actuals: after "name" it is the second of the
            // value's tokens, after "Module.name" the fourth.
            const int open = v.range.first + (v.module.isEmpty() ? 1 : 3);
            const std::vector<AstRange> actuals = open < v.range.last && tokens.isSymbol(open, '{')
                ? splitActuals(tokens, {open, v.range.last})
                : std::vector<AstRange>();
            if (actuals.size() != a.params.size()) {
                error(ctx.module, v.pos, QStringLiteral("'%1' takes %2 parameters, %3 given")
                                             .arg(QString::fromUtf8(v.text)).arg(a.params.size()).arg(actuals.size()));
                return r;
            }
            const int level = ctx.scope ? ctx.scope->depth + 1 : 1;
            if (level > MaxInstantiationDepth)
                return r;
            const Ctx inner = instanceCtx(f, actuals, ctx, level);
            return evalValue(a.value, inner, kindOf(*a.type, inner, 0), depth + 1);
        }
        // Values that take no parameters are the same everywhere, so they are evaluated in the
        // context of their own module and kept. Parameterized ones return above and are worked out
        // anew each time.
        const int id = gid(f);
        const auto it = m_values.constFind(id);
        if (it != m_values.constEnd())
            return *it;
        if (m_valuesInProgress.contains(id)) {
            error(ctx.module, v.pos, QStringLiteral("'%1' is defined through itself").arg(QString::fromUtf8(v.text)));
            return r;
        }
        m_valuesInProgress.insert(id);
        const Ctx def{f.module, nullptr, -1};
        // The referenced value is read by the type written at its own definition, not by the kind
        // the caller expects.
        r = evalValue(a.value, def, kindOf(*a.type, def, 0), depth + 1);
        m_valuesInProgress.remove(id);
        m_values.insert(id, r);
        return r;
    }
    default:
        r.k = RValue::Other;
        return r;
    }
}

// OBJECT IDENTIFIER and RELATIVE-OID values (X.680 clauses 32 and 33): numbers, name(number),
// a value reference to an OBJECT IDENTIFIER first ({ id-pkix 3 }), INTEGER references and the
// arc names of X.660 annex A at the top.
RValue Resolver::evalOid(const AstValue &v, const Ctx &ctx, bool relative, int depth)
{
    // Gathers the arcs from left to right between the braces. Any part that cannot be evaluated
    // makes the whole value Bad; no shortened identifier is returned.
    RValue r;
    const Asn1TokenList &tokens = *m_modules.at(size_t(ctx.module)).tokens;
    int i = v.range.first + 1;
    const int end = v.range.last - 1;
    QVector<quint64> arcs;
    auto number = [&](int at, quint64 *out) {
        const Asn1Token &t = tokens.tokens.at(at);
        bool ok = false;
        *out = tokens.text(t).toULongLong(&ok);
        if (!ok)
            error(ctx.module, t.pos, QStringLiteral("arc does not fit in 64 bits"));
        return ok;
    };
    while (i < end) {
        const Asn1Token &t = tokens.tokens.at(i);
        quint64 arc = 0;
        if (t.kind == Asn1TokenKind::Number) {
            if (!number(i, &arc))
                return r;
            arcs.append(arc);
            ++i;
            continue;
        }
        if (t.kind != Asn1TokenKind::Word) {
            error(ctx.module, t.pos, QStringLiteral("unexpected %1 in an OBJECT IDENTIFIER value")
                                         .arg(asn1DescribeToken(tokens, i)));
            return r;
        }
        const QByteArray name = tokens.text(t);
        // The form name(number) takes four tokens, and the name before the parenthesis is only a
        // label: the arc comes from the number or from the INTEGER value named inside.
        if (tokens.isSymbol(i + 1, '(') && i + 3 < end + 1 && tokens.isSymbol(i + 3, ')')) {
            const Asn1Token &n = tokens.tokens.at(i + 2);
            if (n.kind == Asn1TokenKind::Number) {
                if (!number(i + 2, &arc))
                    return r;
            } else {
                AstValue ref;
                ref.kind = AstValue::Reference;
                ref.text = tokens.text(n);
                ref.pos = n.pos;
                const RValue x = evalValue(ref, ctx, Kind::Integer, depth + 1);
                if (x.k != RValue::Int || x.i < 0)
                    return r;
                arc = quint64(x.i);
            }
            arcs.append(arc);
            i += 4;
            continue;
        }
        AstValue ref;
        ref.kind = AstValue::Reference;
        ref.text = name;
        ref.pos = t.pos;
        int next = i + 1;
        if (tokens.isSymbol(i + 1, '.') && i + 2 < end) {
            ref.module = name;
            ref.text = tokens.text(tokens.tokens.at(i + 2));
            next = i + 3;
        }
        // Asked without reporting, because a name with no definition may still be one of the
        // standard arc names below. A definition in the modules therefore comes before those.
        const bool known = parameter(ctx, ref.module, ref.text)
            || lookup(ctx, ref.module, ref.text, ref.pos, false).module >= 0;
        if (known) {
            // The first name may stand for a whole OBJECT IDENTIFIER, whose arcs then start this
            // one. With id-x as {1 2 840}, { id-x 5 } gives {1 2 840 5}. Later names are read as
            // single integers.
            const RValue x = evalValue(ref, ctx, arcs.isEmpty() ? (relative ? Kind::RelativeOid : Kind::ObjectIdentifier)
                                                                : Kind::Integer, depth + 1);
            if (x.k == RValue::Oid && arcs.isEmpty())
                arcs = x.arcs;
            else if (x.k == RValue::Int && x.i >= 0)
                arcs.append(quint64(x.i));
            else
                return r;
            i = next;
            continue;
        }
        static const struct { int position; qint64 parent; const char *name; quint64 arc; } wellKnown[] = {
            {0, -1, "itu-t", 0}, {0, -1, "ccitt", 0}, {0, -1, "iso", 1}, {0, -1, "joint-iso-itu-t", 2},
            {0, -1, "joint-iso-ccitt", 2}, {1, 1, "standard", 0}, {1, 1, "registration-authority", 1},
            {1, 1, "member-body", 2}, {1, 1, "identified-organization", 3}, {1, 0, "recommendation", 0},
            {1, 0, "question", 1}, {1, 0, "administration", 2}, {1, 0, "network-operator", 3},
            {1, 0, "identified-organization", 4},
        };
        bool found = false;
        for (const auto &w : wellKnown) {
            // A standard name counts only in its own position and under its own first arc: { iso
            // member-body 840 } gives 1, then 2 because the first arc is 1, then 840. They are not
            // used in a RELATIVE-OID, which has no top.
            if (!relative && w.position == arcs.size() && name == w.name
                && (w.parent < 0 || qint64(arcs.first()) == w.parent)) {
                arcs.append(w.arc);
                found = true;
                break;
            }
        }
        if (!found) {
            error(ctx.module, t.pos, QStringLiteral("undefined reference '%1'").arg(QString::fromUtf8(name)));
            return r;
        }
        ++i;
    }
    // The limit of 39 under 0 and 1 keeps the combined first number unambiguous: {1 40} would give
    // 80, which is also what {2 0} gives.
    if (!relative && (arcs.size() < 2 || arcs.at(0) > 2 || (arcs.at(0) < 2 && arcs.at(1) > 39))) {
        error(ctx.module, v.pos, QStringLiteral("invalid OBJECT IDENTIFIER value (X.660: two arcs at least, "
                                                "the first 0, 1 or 2, the second below 40 under 0 and 1)"));
        return r;
    }
    r.k = RValue::Oid;
    r.arcs = arcs;
    return r;
}

// One end of a range as a number. MIN and MAX become the limits of 64 bits, or the first and last
// code point within FROM, where a string of one character also counts, by its code: "a".."z" is 97
// to 122. False means the bound is not known, and the caller then drops the limit altogether.
bool Resolver::bound(const AstValue &v, const Ctx &ctx, bool alphabet, qint64 *out, int depth)
{
    if (v.kind == AstValue::Min) {
        *out = alphabet ? 0 : std::numeric_limits<qint64>::min();
        return true;
    }
    if (v.kind == AstValue::Max) {
        *out = alphabet ? 0x10ffff : std::numeric_limits<qint64>::max();
        return true;
    }
    const RValue r = evalValue(v, ctx, Kind::Integer, depth + 1);
    if (r.k == RValue::Int) {
        *out = r.i;
        return true;
    }
    if (alphabet && r.k == RValue::Str) {
        const QVector<uint> codes = QString::fromUtf8(r.text).toUcs4();
        if (codes.size() == 1) {
            *out = codes.first();
            return true;
        }
    }
    return false;
}

// Works out what a constraint allows. With alphabet true it is inside FROM, where strings stand
// for their characters. What it cannot evaluate, such as a constraint by a user-defined rule or a
// bound that is no number, allows everything. A type may thus be checked too loosely but data that
// fits is not reported.
Eval Resolver::evalElement(const AstElement &e, const Ctx &ctx, bool alphabet, int depth)
{
    Eval r;
    if (depth > MaxReferenceDepth)
        return r;
    switch (e.kind) {
    case AstElement::Set:
        if (!e.children.empty())
            r = evalElement(e.children.front(), ctx, alphabet, depth + 1);
        r.extensible = r.extensible || e.extensible;
        return r;
    case AstElement::Value: {
        const RValue v = evalValue(e.lower, ctx, Kind::Integer, depth + 1);
        if (v.k == RValue::Int) {
            r.values = single(v.i, v.i);
        } else if (alphabet && v.k == RValue::Str) {
            r.values.all = false;
            // Inside FROM a string names a set of characters, so "abc" becomes the three codes 97,
            // 98 and 99 and, once normalised, the range 97 to 99.
            const QVector<uint> codes = QString::fromUtf8(v.text).toUcs4();
            for (uint c : codes)
                r.values.ranges.append({qint64(c), qint64(c)});
            r.values.ranges = normalised(r.values.ranges);
        }
        return r;
    }
    case AstElement::Range: {
        qint64 lo = 0, hi = 0;
        if (!bound(e.lower, ctx, alphabet, &lo, depth) || !bound(e.upper, ctx, alphabet, &hi, depth))
            return r;
        // An open end is moved inwards by one: 1<..<10 allows 2 to 9. The comparisons keep the
        // step from overflowing at the limits of 64 bits.
        if (e.lowerOpen && lo < std::numeric_limits<qint64>::max())
            ++lo;
        if (e.upperOpen && hi > std::numeric_limits<qint64>::min())
            --hi;
        if (lo > hi)
            error(ctx.module, e.pos, QStringLiteral("empty range: the lower bound is above the upper"));
        r.values = single(lo, hi);
        return r;
    }
    case AstElement::Size: {
        // The inner constraint is evaluated as plain numbers and then used as the sizes. Cutting
        // it at 0 gives SIZE (MIN..5) the meaning 0 to 5.
        const Eval inner = evalElement(e.children.front(), ctx, false, depth + 1);
        r.sizes = intersect(inner.values, single(0, std::numeric_limits<qint64>::max()));
        r.extensible = inner.extensible;
        return r;
    }
    case AstElement::From: {
        // Evaluated with alphabet set, so the result arrives in values as code points and is moved
        // to alphabet.
        const Eval inner = evalElement(e.children.front(), ctx, true, depth + 1);
        r.alphabet = inner.values;
        r.extensible = inner.extensible;
        return r;
    }
    case AstElement::Union: {
        r = evalElement(e.children.front(), ctx, alphabet, depth + 1);
        for (size_t i = 1; i < e.children.size(); ++i)
            r = uniteEval(r, evalElement(e.children.at(i), ctx, alphabet, depth + 1));
        return r;
    }
    case AstElement::Intersection: {
        r = evalElement(e.children.front(), ctx, alphabet, depth + 1);
        for (size_t i = 1; i < e.children.size(); ++i)
            r = intersectEval(r, evalElement(e.children.at(i), ctx, alphabet, depth + 1));
        return r;
    }
    case AstElement::Except:
        // A EXCEPT B lies within A: checking A alone never reports a value that fits.
        return evalElement(e.children.front(), ctx, alphabet, depth + 1);
    case AstElement::Reference: case AstElement::Includes:
        return evalContainedSubtype(e, ctx);
    default:
        return r;
    }
}

// A contained subtype (X.680 clause 51): the values a named type (or value set) allows.
Eval Resolver::evalContainedSubtype(const AstElement &e, const Ctx &ctx)
{
    // Only a plain reference to a named type or value set is followed. With actual parameters, or
    // with a dummy reference, the answer is no limit.
    if (!e.type || e.type->form != AstType::Reference || e.type->hasActuals
        || parameter(ctx, e.type->module, e.type->name))
        return Eval();
    const Found f = lookup(ctx, e.type->module, e.type->name, e.pos, false);
    if (f.module < 0)
        return Eval();
    const AstAssignment &a = assignmentAt(f);
    const Ctx def{f.module, nullptr, -1};
    if (a.parameterized || !a.type || a.kind == AstAssignment::Value || isClassReference(*a.type, def))
        return Eval();
    // Every named type was resolved before any is finished: this creates no type.
    const std::uint32_t index = typeOfAssignment(f);
    // The limits of the named type are known only once it is finished. A type that includes itself
    // in its own constraint meets the check for cycles there.
    finish(index);
    const RType &t = m_types[index];
    return t.hasEval ? t.eval : Eval();
}

// Completes a node: kind, structure, tags and effective constraints, taking the base first so that
// its results can be copied. It recurses along bases, selections, COMPONENTS OF and included
// subtypes, but not into ordinary components or elements, so a SEQUENCE that contains itself is
// fine while A ::= B with B ::= A is not. It creates no nodes.
void Resolver::finish(std::uint32_t index)
{
    if (m_types[index].state == 2)
        return;
    // Reached again while being finished: the type depends on itself with nothing in between. It
    // is cut off from its base and turned into a NULL without components, so the calls still in
    // progress can return and complete.
    if (m_types[index].state == 1) {
        RType &t = m_types[index];
        error(t.module, t.pos, QStringLiteral("type is defined through itself"));
        t.base = None;
        t.selectionOf = None;
        t.own = true;
        t.kind = Kind::Null;
        t.components.clear();
        return;
    }
    m_types[index].state = 1;
    if (m_types[index].selectionOf != None) {
        // A selection type (X.680 clause 30): the type of the CHOICE's alternative.
        const std::uint32_t of = m_types[index].selectionOf;
        finish(of);
        // The alternatives are held by the node that wrote the CHOICE, which is reached through
        // structure when the selection names a reference.
        const std::uint32_t owner = m_types[of].structure;
        std::uint32_t chosen = None;
        if (m_types[of].kind == Kind::Choice && owner != None)
            for (const RComponent &c : m_types[owner].components)
                if (c.name == m_types[index].selection)
                    chosen = c.type;
        if (chosen == None)
            error(m_types[index].module, m_types[index].pos,
                  QStringLiteral("no alternative '%1' in the CHOICE").arg(QString::fromUtf8(m_types[index].selection)));
        m_types[index].base = chosen;
        m_types[index].own = chosen == None;
    }
    const std::uint32_t base = m_types[index].base;
    if (base != None) {
        finish(base);
        const RType &b = m_types[base];
        RType &t = m_types[index];
        t.kind = b.kind;
        // The components stay with the node that defined them; types derived from it point there
        // instead of copying them.
        t.structure = b.structure;
        if (t.contained == None)
            t.contained = b.contained;
        if (!t.open.present && b.open.present)
            t.open = b.open;
        t.eval = b.eval;
        t.hasEval = b.hasEval;
        // The nearest name wins. A component written as Foo keeps "Foo" even if Foo ::= Bar, while
        // [1] Foo, which has no name itself, takes "Foo" from the reference below the tag.
        if (t.referenced.isEmpty())
            t.referenced = b.referenced;
        switch (t.mode) {
        case Mode::None:
            t.tags = b.tags;
            break;
        case Mode::Explicit:
            // Adds an element around the value: [1] EXPLICIT INTEGER has the chain [1], universal
            // 2.
            t.tags = QVector<Tag>{t.tag} + b.tags;
            break;
        case Mode::ImplicitKeyword:
        case Mode::Implicit:
            // X.680 clause 31: an untagged CHOICE or open type is always
            // tagged explicitly.
            if (b.tags.isEmpty()) {
                // The base has no tag to replace, so the tag becomes a chain of one around
                // whatever the CHOICE or open type turns out to be.
                if (t.mode == Mode::ImplicitKeyword)
                    error(t.module, t.pos, QStringLiteral("IMPLICIT tag on an untagged CHOICE or open type"));
                t.tags = {t.tag};
            } else {
                // Replaces the outermost tag and keeps the inner ones. [1] IMPLICIT INTEGER has
                // just [1]; [1] IMPLICIT over [2] EXPLICIT INTEGER has [1], universal 2.
                t.tags = QVector<Tag>{t.tag} + b.tags.mid(1);
            }
            break;
        }
    } else {
        RType &t = m_types[index];
        // A type without a base is its own structure. emitModel() recognises by this which nodes
        // own components and named items.
        t.structure = index;
        t.own = true;
        const int number = universalTag(t.kind);
        t.tags.clear();
        if (number >= 0)
            t.tags.append({TagClass::Universal, std::uint32_t(number)});
        expandComponents(index);
    }
    // X.680 clause 19: a named number of the type stands for its value in the type's
    // own constraints, as in INTEGER { v1(0) } (v1, ...).
    const std::uint32_t owner = m_types[index].structure;
    std::vector<RNamed> named = owner != None ? m_types[owner].named : std::vector<RNamed>();
    std::swap(m_namedInScope, named);
    for (const PendingConstraint &c : m_types[index].constraints) {
        const Eval e = evalElement(*c.set, c.ctx, false, 0);
        RType &t = m_types[index];
        // A further constraint narrows what the base allows: INTEGER (0..100) constrained by
        // (50..200) leaves 50 to 100. Without an earlier constraint this one is taken as it is.
        t.eval = t.hasEval ? intersectEval(t.eval, e) : e;
        t.hasEval = true;
    }
    m_namedInScope.clear();
    m_types[index].state = 2;
}

// COMPONENTS OF (X.680 clause 25): the root components of the type named, in place.
void Resolver::expandComponents(std::uint32_t index)
{
    std::vector<RComponent> expanded;
    // A copy, because finishing the type named by COMPONENTS OF can come back to this one when the
    // two depend on each other, and the cycle check then clears the component list being walked.
    const std::vector<RComponent> components = m_types[index].components;
    for (const RComponent &c : components) {
        if (c.componentsOf == None) {
            expanded.push_back(c);
            continue;
        }
        // Finished first, so that a COMPONENTS OF inside it has been expanded already and its list
        // holds real components.
        finish(c.componentsOf);
        const RType &of = m_types[c.componentsOf];
        const bool fits = (m_types[index].kind == Kind::Sequence && of.kind == Kind::Sequence)
            || (m_types[index].kind == Kind::Set && of.kind == Kind::Set);
        if (!fits || of.structure == None) {
            error(c.module, c.pos, QStringLiteral("COMPONENTS OF needs a type of the same kind (SEQUENCE or SET)"));
            continue;
        }
        for (const RComponent &inner : m_types[of.structure].components)
            if (!(inner.flags & ExtensionAddition)) {
                RComponent copy = inner;
                // Components brought in by a COMPONENTS OF that stands among the extension
                // additions become additions themselves. All else, the default value and its
                // context included, is kept from the original.
                copy.flags |= c.flags & ExtensionAddition;
                expanded.push_back(copy);
            }
    }
    m_types[index].components = std::move(expanded);
}

// Appends the tags an encoding of the type can begin with: its outermost tag, or for an untagged
// CHOICE those of every alternative, going down through nested ones. An untagged open type can
// begin with any tag and adds none. The types must be finished.
void Resolver::gatherTags(std::uint32_t index, QVector<Tag> *out, int depth)
{
    const RType &t = m_types[index];
    if (!t.tags.isEmpty()) {
        out->append(t.tags.first());
        return;
    }
    if (t.kind != Kind::Choice || t.structure == None)
        return;
    // Only untagged CHOICEs lead deeper, so going this deep means that one is reached from itself
    // without a tag between, and the walk would not end.
    if (depth > MaxReferenceDepth) {
        error(t.module, t.pos, QStringLiteral("an untagged CHOICE contains itself"));
        return;
    }
    for (const RComponent &c : m_types[t.structure].components)
        if (c.type != None)
            gatherTags(c.type, out, depth + 1);
}

// Stores a name in the model's bytes once and gives the same place for every later use. The empty
// string takes no room.
Bytes Resolver::pooledText(const QByteArray &s)
{
    if (s.isEmpty())
        return Bytes();
    const auto it = m_pooled.constFind(s);
    if (it != m_pooled.constEnd())
        return *it;
    const Bytes b = appendOctets(s);
    m_pooled.insert(s, b);
    return b;
}

// Appends the octets and returns where they are, as offset and length. An offset stays right when
// the byte array grows, which a pointer would not. The offset is taken before the append.
Bytes Resolver::appendOctets(const QByteArray &s)
{
    Bytes b{std::uint32_t(m_model->bytes.size()), std::uint32_t(s.size())};
    m_model->bytes.append(s);
    return b;
}

// A DEFAULT value: its text as written and, for INTEGER, ENUMERATED and BOOLEAN (named
// numbers and items by their names), its value and DER contents octets.
std::uint32_t Resolver::emitDefault(const RComponent &c)
{
    const RType &ct = m_types[c.type];
    Value v;
    const Asn1TokenList &tokens = *m_modules.at(size_t(c.defaultCtx.module)).tokens;
    const Asn1Token &first = tokens.tokens.at(c.defaultValue->range.first);
    const Asn1Token &last = tokens.tokens.at(c.defaultValue->range.last - 1);
    // Cut from the source by the offsets of the value's first and last token, so the text keeps
    // the spacing it was written with.
    v.text = pooledText(tokens.source.mid(first.pos.offset, last.pos.offset + last.length - first.pos.offset));
    const bool numeric = ct.kind == Kind::Integer || ct.kind == Kind::Boolean || ct.kind == Kind::Enumerated;
    bool resolved = false;
    // A name is looked for among the type's own named numbers or items first, as the same word may
    // also be defined as a value in the module.
    if (c.defaultValue->kind == AstValue::Reference && ct.structure != None)
        for (const RNamed &n : m_types[ct.structure].named)
            if (n.name == c.defaultValue->text) {
                v.integer = n.value;
                resolved = true;
            }
    if (!resolved && numeric) {
        const RValue r = evalValue(*c.defaultValue, c.defaultCtx, ct.kind, 0);
        if (r.k == RValue::Int || r.k == RValue::Bool) {
            v.integer = r.i;
            resolved = true;
        } else {
            error(c.defaultCtx.module, c.defaultValue->pos, QStringLiteral("DEFAULT value does not fit the type"));
        }
    }
    if (resolved) {
        // DER writes TRUE as FF and no other octet, so that is what an encoded TRUE is compared
        // with.
        v.contents = appendOctets(ct.kind == Kind::Boolean ? QByteArray(1, v.integer ? '\xff' : '\0')
                                                           : encodeInteger(v.integer));
        v.hasContents = true;
    } else if (!numeric) {
        // For these kinds a value that cannot be turned into octets is no error: it is stored with
        // its text and without contents.
        QByteArray contents;
        if (defaultContents(ct, *c.defaultValue, c.defaultCtx, &contents)) {
            v.contents = appendOctets(contents);
            v.hasContents = true;
        }
    }
    // Through resize(): GCC 12 warns wrongly about Qt 5's QVector::append here.
    m_model->values.resize(m_model->values.size() + 1);
    m_model->values.last() = v;
    return std::uint32_t(m_model->values.size() - 1);
}

// The DER contents octets of a DEFAULT value of a string, BIT STRING, NULL or OBJECT
// IDENTIFIER type, where the notation gives them: a BIT STRING without its trailing 0 bits
// when the type names its bits (X.690 clause 11.2.2), BMPString in UTF-16 and
// UniversalString in UCS-4, both big-endian.
bool Resolver::defaultContents(const RType &type, const AstValue &value, const Ctx &ctx, QByteArray *out)
{
    const std::vector<RNamed> named = type.structure != None ? m_types[type.structure].named
                                                              : std::vector<RNamed>();
    QByteArray bits; // one octet a bit, 0 or 1
    if (type.kind == Kind::BitString && value.kind == AstValue::Braced) {
        // A named bit list: { read, write }.
        const Asn1TokenList &tokens = *m_modules.at(size_t(ctx.module)).tokens;
        // Anything but a word is passed over, so commas need no handling and "{}" gives an empty
        // list.
        for (int i = value.range.first + 1; i < value.range.last - 1; ++i) {
            if (tokens.tokens.at(i).kind != Asn1TokenKind::Word)
                continue;
            const QByteArray name = tokens.text(tokens.tokens.at(i));
            const auto bit = std::find_if(named.begin(), named.end(), [&](const RNamed &n) { return n.name == name; });
            // The upper limit keeps the buffer small, since it uses one octet for each bit up to
            // the highest one named.
            if (bit == named.end() || bit->value < 0 || bit->value > 0xffff) {
                error(ctx.module, tokens.tokens.at(i).pos, QStringLiteral("no bit '%1' in the type").arg(QString::fromUtf8(name)));
                return false;
            }
            // Fills with zeros up to the named bit, so the names can come in any order.
            if (bits.size() <= int(bit->value))
                bits.append(QByteArray(int(bit->value) + 1 - int(bits.size()), '\0'));
            bits[int(bit->value)] = 1;
        }
    } else {
        const RValue r = evalValue(value, ctx, type.kind, 0);
        switch (type.kind) {
        case Kind::Null:
            return r.k == RValue::NullValue;
        case Kind::ObjectIdentifier: case Kind::RelativeOid:
            if (r.k != RValue::Oid)
                return false;
            *out = encodeArcs(r.arcs, type.kind == Kind::RelativeOid);
            return true;
        case Kind::BitString: case Kind::OctetString:
            if (r.k != RValue::Bits)
                return false;
            for (const char c : r.text) {
                const int digit = c >= 'A' ? c - 'A' + 10 : c - '0';
                if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                    continue;
                // Each digit gives its bits from the highest down, four for hexadecimal and one
                // for binary.
                for (int b = r.i ? 3 : 0; b >= 0; --b)
                    bits.append(char((digit >> b) & 1));
            }
            break;
        default:
            if (!isStringKind(type.kind) || r.k != RValue::Str)
                return false;
            if (type.kind == Kind::BMPString || type.kind == Kind::UniversalString) {
                // One character makes two octets in a BMPString and four in a UniversalString,
                // highest first: "A" is 00 41 and 00 00 00 41.
                for (const uint code : QString::fromUtf8(r.text).toUcs4())
                    for (int shift = type.kind == Kind::BMPString ? 8 : 24; shift >= 0; shift -= 8)
                        out->append(char((code >> shift) & 0xff));
            } else {
                *out = r.text;
            }
            return true;
        }
    }
    if (type.kind == Kind::BitString && !named.empty())
        while (!bits.isEmpty() && bits.at(bits.size() - 1) == '\0')
            bits.chop(1);
    // Packs the bits from the top of each octet and leaves zeros at the end. '101'B gives A0.
    QByteArray octets((int(bits.size()) + 7) / 8, '\0');
    for (int b = 0; b < bits.size(); ++b)
        if (bits.at(b))
            octets[b / 8] = char(octets.at(b / 8) | (0x80 >> (b % 8)));
    // A BIT STRING starts with the number of unused bits in its last octet: for 3 bits that is 5,
    // so '101'B becomes 05 A0. The outer remainder turns 8 into 0 when the bits fill their octets
    // or there are none.
    if (type.kind == Kind::BitString)
        octets.prepend(char((8 - bits.size() % 8) % 8));
    *out = octets;
    return true;
}

// Writes the components of one structure as a run without gaps. The start is noted before the
// loop; this holds because emitDefault() adds to other arrays of the model and never to
// components.
Span Resolver::emitComponents(const RType &t)
{
    const Span span{std::uint32_t(m_model->components.size()), std::uint32_t(t.components.size())};
    for (const RComponent &c : t.components) {
        Component mc;
        mc.name = pooledText(c.name);
        mc.type = c.type;
        mc.flags = c.flags;
        mc.versionGroup = c.group;
        if ((c.flags & HasDefault) && c.defaultValue && c.type != None)
            mc.defaultValue = emitDefault(c);
        m_model->components.append(mc);
    }
    return span;
}

// SET and CHOICE: the tags their components start with, sorted for a binary search; no
// two alike (X.680 clauses 27 and 29).
Span Resolver::emitTagLookup(const RType &t)
{
    QVector<TagEntry> entries;
    for (std::uint32_t p = 0; p < t.components.size(); ++p) {
        if (t.components[p].type == None)
            continue;
        // An alternative that is itself an untagged CHOICE gives several entries, all with the
        // position of that alternative, so one search finds it from any of its inner tags.
        QVector<Tag> tags;
        gatherTags(t.components[p].type, &tags, 0);
        for (const Tag &tag : qAsConst(tags))
            entries.append({tag, p});
    }
    // Stable, so components with equal tags stay in the order written and the message names the
    // later one as the repeat of the earlier.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TagEntry &a, const TagEntry &b) { return a.tag < b.tag; });
    for (int k = 1; k < entries.size(); ++k) {
        if (entries.at(k).tag == entries.at(k - 1).tag) {
            const RComponent &a = t.components[entries.at(k - 1).component];
            const RComponent &b = t.components[entries.at(k).component];
            error(b.module, b.pos, QStringLiteral("'%1' has the same tag as '%2'")
                                       .arg(QString::fromUtf8(b.name), QString::fromUtf8(a.name)));
        }
    }
    const Span span{std::uint32_t(m_model->tagLookup.size()), std::uint32_t(entries.size())};
    m_model->tagLookup += entries;
    return span;
}

// SEQUENCE: a decoder tells an absent OPTIONAL or DEFAULT component from the next one by
// its tag, so the tags of a run of them and of the component after it differ (X.680
// clause 25).
void Resolver::checkSequenceTags(const RType &t)
{
    // The tags of the OPTIONAL and DEFAULT components since the last mandatory one. In { a [0]
    // OPTIONAL, b [0] } the second is reported; in { a [0], b [0] } it is not, as a is always
    // there and nothing has to be told apart.
    QHash<Tag, const RComponent *> run;
    for (const RComponent &c : t.components) {
        if (c.type == None)
            continue;
        QVector<Tag> tags;
        gatherTags(c.type, &tags, 0);
        for (const Tag &tag : qAsConst(tags)) {
            const RComponent *before = run.value(tag);
            if (before)
                error(c.module, c.pos, QStringLiteral("'%1' has the same tag as '%2', which is OPTIONAL or DEFAULT")
                                           .arg(QString::fromUtf8(c.name), QString::fromUtf8(before->name)));
        }
        // Nothing after a mandatory component can be mistaken for something before it, so the run
        // starts anew. This comes after the check, because the mandatory component itself must
        // differ from the run.
        if (!(c.flags & (Optional | HasDefault))) {
            run.clear();
            continue;
        }
        for (const Tag &tag : qAsConst(tags))
            run.insert(tag, &c);
    }
}

// Writes the parts of a constraint that apply to the type's kind and returns its index, or None
// when no part does, so that an unconstrained type costs a decoder nothing to check.
std::uint32_t Resolver::emitConstraint(const RType &t)
{
    Constraint c;
    auto put = [this](const Dim &d, Span *span) {
        *span = {std::uint32_t(m_model->ranges.size()), std::uint32_t(d.ranges.size())};
        m_model->ranges += d.ranges;
    };
    if ((t.kind == Kind::Integer || t.kind == Kind::Enumerated) && !t.eval.values.all) {
        c.flags |= Constraint::HasValues | (t.eval.extensible ? Constraint::ValuesExtensible : 0);
        put(t.eval.values, &c.values);
    }
    if (hasSizes(t.kind) && !t.eval.sizes.all) {
        c.flags |= Constraint::HasSizes | (t.eval.extensible ? Constraint::SizesExtensible : 0);
        put(t.eval.sizes, &c.sizes);
    }
    if (isStringKind(t.kind) && !t.eval.alphabet.all) {
        c.flags |= Constraint::HasAlphabet;
        put(t.eval.alphabet, &c.alphabet);
        // A bitmap of the allowed codes below 128, 64 to a word, beside the ranges for the full
        // set. 'A' is 65 and sets bit 1 of the second word. The bounds are cut to 0 and 127 first,
        // since a range may reach up to the last code point.
        for (const Range &r : t.eval.alphabet.ranges)
            for (qint64 code = qMax<qint64>(r.lower, 0); code <= qMin<qint64>(r.upper, 127); ++code)
                c.ascii[code / 64] |= std::uint64_t(1) << (code % 64);
    }
    if (c.flags == 0)
        return None;
    m_model->constraints.append(c);
    return std::uint32_t(m_model->constraints.size() - 1);
}

// The component path of an open type's table by positions, once COMPONENTS OF has put
// every component in place, and the entries sorted by key.
std::uint32_t Resolver::emitOpenType(const ROpen &open)
{
    OpenType o;
    o.levelsUp = std::uint32_t(open.frameLevelsUp);
    o.extensible = open.extensible;
    QVector<std::uint32_t> path;
    std::uint32_t at = open.frameType;
    // Each step looks for the name in the structure reached so far and goes on with that
    // component's type, so references and tags along the path need no special handling.
    for (const QByteArray &step : open.path) {
        const std::uint32_t owner = at == None ? None : m_types[at].structure;
        std::uint32_t found = None;
        if (owner != None)
            for (std::uint32_t p = 0; p < m_types[owner].components.size() && found == None; ++p)
                if (m_types[owner].components[p].name == step) {
                    found = p;
                    at = m_types[owner].components[p].type;
                }
        // Nothing has been added to the model at this point; the type is then an open type without
        // a table.
        if (found == None)
            return None;
        path.append(found);
    }
    o.path = {std::uint32_t(m_model->path.size()), std::uint32_t(path.size())};
    m_model->path += path;
    QVector<QPair<QByteArray, std::uint32_t>> entries = open.entries;
    // Shorter keys first and equal lengths by octets, which is not plain dictionary order: 2A 03
    // comes before 01 02 03. A binary search over these entries has to compare in the same way.
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
    });
    o.entries = {std::uint32_t(m_model->openEntries.size()), std::uint32_t(entries.size())};
    for (const auto &e : qAsConst(entries))
        m_model->openEntries.append({appendOctets(e.first), e.second});
    m_model->openTypes.append(o);
    return std::uint32_t(m_model->openTypes.size() - 1);
}

// Finishes every type and writes the model. The order matters: tag lookups and '@' paths need all
// types finished, and the spans of the owners must exist before the types that share them are
// written. A type keeps its index from m_types, so indices held in components, elements and open
// type entries can be copied unchanged.
void Resolver::emitModel(Asn1SchemaPrivate *out)
{
    m_model = &out->model;
    for (std::uint32_t i = 0; i < m_types.size(); ++i)
        finish(i);
    // What the owners of components, named items and tag lookups hold, once each; the
    // types reached through references share them.
    const int count = int(m_types.size());
    QVector<Span> componentSpan(count), namedSpan(count), lookupSpan(count);
    for (std::uint32_t i = 0; i < m_types.size(); ++i) {
        const RType &t = m_types[i];
        if (t.structure != i)
            continue;
        componentSpan[int(i)] = emitComponents(t);
        namedSpan[int(i)] = {std::uint32_t(m_model->named.size()), std::uint32_t(t.named.size())};
        for (const RNamed &n : t.named)
            m_model->named.append({pooledText(n.name), n.value, n.extension});
        // SET and CHOICE components are found by tag, so they get a lookup table. A SEQUENCE is
        // decoded in order and needs only the check that its optional components can be told
        // apart.
        if (t.kind == Kind::Set || t.kind == Kind::Choice)
            lookupSpan[int(i)] = emitTagLookup(t);
        else if (t.kind == Kind::Sequence)
            checkSequenceTags(t);
    }
    // Sized in one step before the loop, so the reference to an entry stays valid while the other
    // arrays grow.
    m_model->types.resize(count);
    for (std::uint32_t i = 0; i < m_types.size(); ++i) {
        const RType &t = m_types[i];
        Type &mt = m_model->types[int(i)];
        mt.kind = t.kind;
        mt.tags = {std::uint32_t(m_model->tags.size()), std::uint32_t(t.tags.size())};
        m_model->tags += t.tags;
        if (t.structure != None) {
            const RType &owner = m_types[t.structure];
            mt.components = componentSpan.at(int(t.structure));
            mt.named = namedSpan.at(int(t.structure));
            mt.tagLookup = lookupSpan.at(int(t.structure));
            mt.element = owner.element;
            mt.elementName = pooledText(owner.elementName);
            if (owner.extensible)
                mt.flags |= Extensible;
        }
        mt.contained = t.contained;
        mt.name = pooledText(t.name);
        mt.referenced = pooledText(t.referenced);
        if (t.hasEval)
            mt.constraint = emitConstraint(t);
        if (t.open.present)
            mt.openType = emitOpenType(t.open);
    }
}

// Runs the whole resolution. The names are indexed first, then every assignment is resolved, also
// those nothing refers to, so that their errors are found. Only then is the model written, because
// evaluating constraints relies on all named types having their nodes. Last come the name tables
// by which a type is looked up.
void Resolver::run(Asn1SchemaPrivate *out)
{
    {
        // TYPE-IDENTIFIER (X.681 annex A) and ABSTRACT-SYNTAX (annex B), as the class
        // TYPE-IDENTIFIER: only their &id and &Type matter to a decoder.
        auto oid = QSharedPointer<AstType>::create();
        oid->kind = Kind::ObjectIdentifier;
        m_typeIdentifier.fields.push_back({"&id", ClassField::FixedValue, oid, false});
        m_typeIdentifier.fields.push_back({"&Type", ClassField::TypeField, nullptr, false});
        QVector<Asn1SchemaDiagnostic> none;
        m_typeIdentifier.syntaxTokens = QSharedPointer<Asn1TokenList>::create(
            asn1Tokenize(QString(), QByteArrayLiteral("{ &Type IDENTIFIED BY &id }"), &none));
        // The range leaves out the last token of the list, so it ends just past the closing brace,
        // like the brace ranges of the modules.
        m_typeIdentifier.syntax = {0, int(m_typeIdentifier.syntaxTokens->tokens.size()) - 1};
        m_typeIdentifier.hasSyntax = true;
        m_typeIdentifier.ctx.module = 0;
        m_typeIdentifier.ok = true;
    }
    // Without a module there is nothing to index; the class set up above also names module 0 as
    // its context, which must exist when it is used.
    if (m_modules.empty())
        return;
    indexModules();
    for (size_t m = 0; m < m_modules.size(); ++m) {
        const AstModule &module = m_modules.at(m);
        for (size_t i = 0; i < module.assignments.size(); ++i) {
            const AstAssignment &a = module.assignments.at(i);
            const Found f{int(m), int(i)};
            // A parameterized assignment has no meaning until it is given actuals, so it is read
            // where it is instantiated. Of two assignments with one name, the second was reported
            // in indexModules() and is passed over.
            if (a.parameterized || !a.type || m_defined[m].value(a.name) != int(i))
                continue;
            const Ctx ctx{int(m), nullptr, -1};
            if (a.kind == AstAssignment::Type) {
                if (isClassReference(*a.type, ctx))
                    classOfAssignment(f);
                else
                    typeOfAssignment(f);
            } else if (a.kind == AstAssignment::Value) {
                if (isClassReference(*a.type, ctx)) {
                    if (const RClass *cls = classOf(*a.type, ctx)) {
                        // The object is read only for the errors it may give and then dropped;
                        // object sets read it again when they need it.
                        RObject object;
                        objectReference(*cls, QByteArray(), a.name, a.pos, ctx, &object, 0);
                    }
                } else {
                    // Evaluated through a reference to its name rather than directly, so that the
                    // result goes into the cache and a value defined through itself is noticed.
                    AstValue ref;
                    ref.kind = AstValue::Reference;
                    ref.text = a.name;
                    ref.pos = a.pos;
                    evalValue(ref, ctx, Kind::Null, 0);
                }
            } else if (isClassReference(*a.type, ctx)) {
                if (const RClass *cls = classOf(*a.type, ctx)) {
                    std::vector<RObject> objects;
                    bool extensible = false;
                    objectSet(*cls, a.set, ctx, &objects, &extensible, 0);
                }
            } else {
                typeOfAssignment(f);
            }
        }
    }
    emitModel(out);
    QHash<QString, int> shortCount;
    for (size_t m = 0; m < m_modules.size(); ++m) {
        const AstModule &module = m_modules.at(m);
        out->modules.append(QString::fromUtf8(module.name));
        for (size_t i = 0; i < module.assignments.size(); ++i) {
            const Found f{int(m), int(i)};
            // Assignments that gave no type node, such as values, classes, object sets and
            // parameterized types, have no entry and are left out of the lists.
            const auto it = m_typeOfAssignment.constFind(gid(f));
            if (it == m_typeOfAssignment.constEnd())
                continue;
            const QString name = QString::fromUtf8(module.assignments.at(i).name);
            const QString full = QString::fromUtf8(module.name) + QLatin1Char('.') + name;
            out->byName.insert(full, *it);
            out->typeNames.append(full);
            // A type no other type assignment refers to is taken as a candidate for the outermost
            // type of a file.
            if (!m_used.contains(gid(f)))
                out->topLevel.append(full);
            // The short name works only while it is unique. When a second module defines the same
            // one, the entry becomes None, and the type can then be found only as "Module.Type".
            if (++shortCount[name] == 1)
                out->byName.insert(name, *it);
            else
                out->byName.insert(name, None);
        }
    }
    out->topLevel.sort();
}

} // namespace

// Entry point: resolves modules into out and appends what is wrong to errors, which must not be
// null. The modules are read in place through references and have to stay unchanged during the
// call. The model gets its own copies of names and octets and refers to them by offset, so it does
// not depend on the syntax trees afterwards.
void asn1ResolveModules(const std::vector<AstModule> &modules, QVector<Asn1SchemaDiagnostic> *errors,
                        Asn1SchemaPrivate *out)
{
    Resolver(modules, errors).run(out);
}
