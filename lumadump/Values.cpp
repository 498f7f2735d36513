// SPDX-License-Identifier: MIT
#include "Values.h"

#include "ObjectNames.h"

namespace Values {

namespace {

class BuiltInNames final : public Asn1OidNames
{
public:
    const char *name(const char *contents, qsizetype size, int *nameSize) const override
    {
        return objectName(contents, size, nameSize);
    }
};

// Constant-initialised: ready before any code runs, no guard on each use.
const BuiltInNames names;

} // namespace

const Asn1OidNames &builtInNames()
{
    return names;
}

const char *objectName(const char *data, qsizetype size, int *nameSize)
{
    const ObjectNames::Entry *entry = ObjectNames::find(data, size);
    if (!entry)
        return nullptr;
    *nameSize = entry->nameSize;
    return entry->name;
}

} // namespace Values
