// SPDX-License-Identifier: MIT
//
// Writes the table of OBJECT IDENTIFIER names that lumadump is built with, as C++ source:
// make-oid-table DUMPASN1_CFG OUTPUT. The names come from OpenSSL's object table (its long
// names) and from the configuration file of dumpasn1 (its "Description" lines, see
// COPYRIGHT), OpenSSL's first where both name an identifier. Run at build time, so that the
// program's names are the same on every machine and it needs no OpenSSL at run time.

#include "../ObjectNames.h"

#include <openssl/objects.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Entry
{
    std::string contents; // the identifier's contents octets (X.690 8.19)
    std::string name;
};

void appendBase128(std::string &to, std::uint64_t value)
{
    char groups[10];
    int count = 0;
    do {
        groups[count++] = char(value & 0x7F);
        value >>= 7;
    } while (value);
    while (count-- > 1)
        to += char(groups[count] | 0x80);
    to += groups[0];
}

// "1 2 840 113549" as contents octets; empty when it is no identifier this table takes.
std::string encodeArcs(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::uint64_t> arcs;
    std::string arc;
    while (in >> arc) {
        if (arc.empty() || arc.size() > 18 || arc.find_first_not_of("0123456789") != std::string::npos)
            return {}; // above 10^18: none in the file, and none worth a name
        arcs.push_back(std::stoull(arc));
    }
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40))
        return {};
    std::string contents;
    appendBase128(contents, arcs[0] * 40 + arcs[1]); // X.690 8.19.4
    for (size_t i = 2; i < arcs.size(); ++i)
        appendBase128(contents, arcs[i]);
    return contents;
}

std::string trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// dumpasn1.cfg: blocks of "Attribute = value" lines, each block starting with "OID = ".
bool readDumpasn1(const char *path, std::vector<Entry> *entries)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line, contents;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        if (key == "OID")
            contents = encodeArcs(value);
        else if (key == "Description" && !contents.empty() && !value.empty())
            entries->push_back({contents, value});
    }
    return !in.bad();
}

void readOpenssl(std::vector<Entry> *entries)
{
    // The table has no public size; its numbers are dense, so stop after a long gap.
    for (int nid = 1, misses = 0; misses < 256; ++nid) {
        const ASN1_OBJECT *object = OBJ_nid2obj(nid);
        const int length = object ? int(OBJ_length(object)) : 0;
        const char *name = length > 0 ? OBJ_nid2ln(nid) : nullptr;
        if (!name) {
            ++misses;
            continue;
        }
        misses = 0;
        entries->push_back(
            {std::string(reinterpret_cast<const char *>(OBJ_get0_data(object)), size_t(length)),
             name});
    }
}

// A C++ string literal: printable ASCII as it is, the rest as three-digit octal escapes
// (which, unlike \x, cannot run into a following digit).
std::string literal(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto octet = static_cast<unsigned char>(c);
        if (octet >= 0x20 && octet < 0x7F && c != '"' && c != '\\' && c != '?') {
            out += c;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", octet);
            out += escape;
        }
    }
    return out + '"';
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: make-oid-table DUMPASN1_CFG OUTPUT\n";
        return 2;
    }
    std::vector<Entry> all;
    readOpenssl(&all);
    const size_t fromOpenssl = all.size();
    if (!readDumpasn1(argv[1], &all)) {
        std::cerr << "make-oid-table: cannot read " << argv[1] << '\n';
        return 1;
    }
    // The first name of an identifier stays: OpenSSL's, then the file's first. Each goes in
    // the slot of its hash or the first free one after it, as ObjectNames::find() looks.
    std::vector<const Entry *> slots(ObjectNames::Slots, nullptr);
    std::set<std::string> seen;
    size_t kept = 0;
    for (const Entry &entry : all) {
        if (!seen.insert(entry.contents).second)
            continue;
        if (++kept > ObjectNames::Slots / 2) {
            std::cerr << "make-oid-table: more names than ObjectNames::Slots / 2\n";
            return 1;
        }
        size_t slot = ObjectNames::slotOf(entry.contents.data(), std::ptrdiff_t(entry.contents.size()));
        while (slots[slot])
            slot = (slot + 1) & (ObjectNames::Slots - 1);
        slots[slot] = &entry;
    }
    std::ostringstream out;
    out << "// Generated by make-oid-table from OpenSSL's object table (" << fromOpenssl
        << " names) and " << argv[1] << ", " << kept << " names in all: do not edit.\n"
        << "#include \"ObjectNames.h\"\n\n"
        << "const ObjectNames::Entry ObjectNames::table[ObjectNames::Slots] = {\n";
    for (const Entry *entry : slots) {
        if (!entry) {
            out << "    {nullptr, 0, nullptr, 0},\n";
            continue;
        }
        out << "    {" << literal(entry->contents) << ", " << entry->contents.size() << ", "
            << literal(entry->name) << ", " << entry->name.size() << "},\n";
    }
    out << "};\n";
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << out.str();
    file.close();
    if (!file) {
        std::cerr << "make-oid-table: cannot write " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
