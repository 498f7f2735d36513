// SPDX-License-Identifier: MIT
//
// libFuzzer target for Asn1Schema: each input is read as the text of ASN.1 modules. Loading
// must end (no hang, no crash, no leak), report its errors sorted by position with lines and
// columns inside the text, give the same errors when loaded again, and leave a model whose
// every index points inside its arrays, so that a decoder following it cannot go astray.
// .ci/fuzz.sh builds and runs it.

#include "FailOnMessages.h"

#include <Asn1Schema.h>
#include <Asn1Schema_p.h>

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Prints the input as hex, so that even unprintable octets can be rebuilt from the log. It never
// returns, so code after a failed check may rely on what was checked.
[[noreturn]] void fail(const QByteArray &input, const char *what)
{
    (void)std::fprintf(stderr, "Property failed for input %s:\n  %s\n", input.toHex().constData(), what);
    // Ending by a signal makes libFuzzer report a crash and keep the input.
    std::abort();
}

// Whether a span fits an array of size elements. An empty span may start right at the end: first
// 10, count 0 fits size 10.
bool inside(Asn1SchemaModel::Span span, int size)
{
    // Adding first and count could wrap around 32 bits: first 4294967295 and count 2 would give 1.
    // The left test runs first and keeps the subtraction from going below zero. With size 10,
    // first 8 and count 3, 3 <= 2 fails.
    return span.first <= std::uint32_t(size) && span.count <= std::uint32_t(size) - span.first;
}

void checkModel(const QByteArray &input, const Asn1SchemaModel::Model &m)
{
    using namespace Asn1SchemaModel;
    // None stands for no type and passes, so it must be compared before the range.
    const auto type = [&](std::uint32_t index) { return index == None || index < std::uint32_t(m.types.size()); };
    const auto bytes = [&](Bytes b) {
        return b.offset <= std::uint32_t(m.bytes.size()) && b.length <= std::uint32_t(m.bytes.size()) - b.offset;
    };
    for (const Type &t : m.types) {
        if (!inside(t.tags, m.tags.size()) || !inside(t.components, m.components.size())
            || !inside(t.tagLookup, m.tagLookup.size()) || !inside(t.named, m.named.size()))
            fail(input, "a span of a type lies outside its array");
        if (!type(t.element) || !type(t.contained) || !bytes(t.name) || !bytes(t.referenced) || !bytes(t.elementName))
            fail(input, "an index of a type lies outside its array");
        if (t.constraint != None && t.constraint >= std::uint32_t(m.constraints.size()))
            fail(input, "a constraint index lies outside its array");
        if (t.openType != None && t.openType >= std::uint32_t(m.openTypes.size()))
            fail(input, "an open type index lies outside its array");
        // The component number counts from the start of the type's own components, not of
        // m.components, hence the comparison with the span's count. The span was checked above, so
        // at() stays in range.
        for (std::uint32_t i = 0; i < t.tagLookup.count; ++i)
            if (m.tagLookup.at(int(t.tagLookup.first + i)).component >= t.components.count)
                fail(input, "a tag leads to no component");
    }
    for (const Component &c : m.components)
        if (!type(c.type) || !bytes(c.name) || (c.defaultValue != None && c.defaultValue >= std::uint32_t(m.values.size())))
            fail(input, "an index of a component lies outside its array");
    for (const Constraint &c : m.constraints)
        if (!inside(c.values, m.ranges.size()) || !inside(c.sizes, m.ranges.size()) || !inside(c.alphabet, m.ranges.size()))
            fail(input, "a span of a constraint lies outside its array");
    for (const OpenType &o : m.openTypes) {
        if (!inside(o.path, m.path.size()) || !inside(o.entries, m.openEntries.size()))
            fail(input, "a span of an open type lies outside its array");
        // Needs the check of o.entries above, as it indexes openEntries through that span.
        for (std::uint32_t i = 0; i < o.entries.count; ++i) {
            const OpenEntry &e = m.openEntries.at(int(o.entries.first + i));
            if (!type(e.type) || !bytes(e.key))
                fail(input, "an open type entry lies outside its arrays");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    qInstallMessageHandler(failOnMessages);
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    const Asn1Schema schema = Asn1Schema::fromText(input, QStringLiteral("f"));
    const QVector<Asn1Schema::Error> errors = schema.errors();
    const int lines = int(input.count('\n')) + 1;
    for (int i = 0; i < errors.size(); ++i) {
        const Asn1Schema::Error &e = errors.at(i);
        // The column is bounded by the whole text, not by its line: 5 octets allow columns 1 to 6,
        // the last being just past the end.
        if (e.line < 1 || e.line > lines || e.column < 1 || e.column > int(size) + 1)
            fail(input, "an error lies outside the text");
        // Two errors at the same position are allowed.
        if (i > 0 && (errors.at(i - 1).line > e.line
                      || (errors.at(i - 1).line == e.line && errors.at(i - 1).column > e.column)))
            fail(input, "the errors are not sorted by position");
    }
    if (Asn1Schema::fromText(input, QStringLiteral("f")).errorStrings() != schema.errorStrings())
        fail(input, "loading the same text again gives other errors");
    // Two names sharing one index would fail here, since an index gives back a single name.
    for (const QString &name : schema.typeNames())
        if (schema.typeName(schema.typeIndex(name)) != name)
            fail(input, "a type name does not lead back to itself");
    // Runs whether or not errors were reported: the model left by a faulty text must hold too.
    checkModel(input, Asn1SchemaPrivate::get(schema)->model);
    return 0;
}
