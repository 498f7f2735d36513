// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_OBJECTNAMES_H
#define LUMADUMP_OBJECTNAMES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// The names of OBJECT IDENTIFIERs that lumadump is built with: a table generated at build
// time by oids/make-oid-table from OpenSSL's object table and dumpasn1's configuration file
// (see oids/COPYRIGHT), OpenSSL's long name first where both name an identifier.
//
// Looked up for every OBJECT IDENTIFIER, so the generator lays it out as the open-addressing
// table itself, constant data that needs no building at run time: one hash of a few octets
// and usually one comparison.
namespace ObjectNames {

struct Entry
{
    const char *contents; // the contents octets of the identifier (X.690 8.19); null: empty
    int contentsSize;
    const char *name;
    int nameSize;
};

// A power of two, more than twice the entries (the generator checks): probe chains stay short.
constexpr std::size_t Slots = 8192;

// Where the search for contents starts (FNV-1a, folded); the generator places by it too.
inline std::size_t slotOf(const char *contents, std::ptrdiff_t size)
{
    std::uint32_t h = 2166136261u;
    for (std::ptrdiff_t i = 0; i < size; ++i)
        h = (h ^ static_cast<unsigned char>(contents[i])) * 16777619u;
    return (h ^ (h >> 15)) & (Slots - 1);
}

// Each identifier once, in the slot of its hash or the first free one after it.
extern const Entry table[Slots];

// The entry for these contents, or null.
inline const Entry *find(const char *contents, std::ptrdiff_t size)
{
    for (std::size_t slot = slotOf(contents, size);; slot = (slot + 1) & (Slots - 1)) {
        const Entry &entry = table[slot];
        if (!entry.contents)
            return nullptr;
        if (entry.contentsSize == size
            && std::memcmp(entry.contents, contents, static_cast<std::size_t>(size)) == 0)
            return &entry;
    }
}

} // namespace ObjectNames

#endif // LUMADUMP_OBJECTNAMES_H
