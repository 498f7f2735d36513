// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_UNIVERSALTAGS_H
#define LUMADUMP_UNIVERSALTAGS_H

#include <Asn1ValueText.h>

// The tag numbers of the universal class are the library's, under the name lumadump's parts
// know them by.
namespace UniversalTag = Asn1UniversalTag;

#endif // LUMADUMP_UNIVERSALTAGS_H
