// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_UNICODE_H
#define LUMADUMP_UNICODE_H

#include <Asn1Unicode.h>

// The Unicode rules of the string types are the library's, under the name lumadump's parts
// know them by.
namespace Unicode = Asn1Unicode;

#endif // LUMADUMP_UNICODE_H
