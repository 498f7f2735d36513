// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_OBJECTNAMES_H
#define LUMADUMP_OBJECTNAMES_H

// The names of OBJECT IDENTIFIERs that lumadump is built with: generated at build time by
// oids/make-oid-table from OpenSSL's object table and dumpasn1's configuration file (see
// oids/COPYRIGHT), OpenSSL's long name first where both name an identifier. Values::
// objectName() looks them up.
namespace ObjectNames {

struct Entry
{
    const char *contents; // the contents octets of the identifier (X.690 8.19)
    int contentsSize;
    const char *name;
    int nameSize;
};

// Each identifier once.
extern const Entry entries[];
extern const int entryCount;

} // namespace ObjectNames

#endif // LUMADUMP_OBJECTNAMES_H
