// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_VALUES_H
#define LUMADUMP_VALUES_H

#include "Unicode.h"
#include "UniversalTags.h"

#include <Asn1ValueText.h>

#include <QtGlobal>

#include <cstring>

class Output;

// How the contents of elements are shown: the library's value text (Asn1ValueText), written
// straight into the output buffer, with the names of OBJECT IDENTIFIERs lumadump is built
// with. The names here are those lumadump's writers use.
namespace Values {

using Kind = Asn1ValueText::Kind;
using Style = Asn1ValueText::Style;
using StringWriter = Asn1ValueText::StringWriter;
using UniversalNames = Asn1ValueText::UniversalNames;
using Asn1ValueText::className;
using Asn1ValueText::isString;
using Asn1ValueText::kindOf;
using Asn1ValueText::MaxDecimalOctets;
using Asn1ValueText::universalNames;
using Asn1ValueText::writeInteger;
using Asn1ValueText::writeIsoTime;
using Asn1ValueText::writeObjectIdentifier;
using Asn1ValueText::writeTagName;
using Asn1ValueText::writeUniversalName;

// The names lumadump is built with (ObjectNames.h): OpenSSL's long names, then dumpasn1's.
const Asn1OidNames &builtInNames();
// The name of the identifier with these contents, or null; its strlen() in *nameSize.
const char *objectName(const char *data, qsizetype size, int *nameSize);

// Whether the eight octets at p are ASCII digits, all at once: each has the high nibble 3,
// and adding 6 to each leaves it 3 (a low nibble above 9 carries into it). Once every high
// nibble is 3 no addition carries from one octet into the next.
inline bool eightDigits(const void *p)
{
    quint64 x;
    std::memcpy(&x, p, 8);
    const quint64 high = Q_UINT64_C(0xF0F0F0F0F0F0F0F0);
    const quint64 threes = Q_UINT64_C(0x3030303030303030);
    return (x & high) == threes && ((x + Q_UINT64_C(0x0606060606060606)) & high) == threes;
}

} // namespace Values

#endif // LUMADUMP_VALUES_H
