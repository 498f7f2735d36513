// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_TIMES_H
#define LUMADUMP_TIMES_H

#include <Asn1ValueText.h>

#include <QtGlobal>

// The calendar rules of UTCTime and GeneralizedTime values that the DER check applies; the
// forms themselves and their ISO 8601 text are the library's (Asn1ValueText).
namespace Times {

// The year of a UTCTime's two digits, as X.509 reads it: 1950 to 2049.
constexpr int utcYear(int twoDigitYear)
{
    return Asn1ValueText::utcTimeYear(twoDigitYear);
}

// The fields after the year as ten digits, MMDDhhmmss, checked against the calendar of that
// year: what is out of range ("month out of range", ...), or null. A leap second is allowed
// at the end of a UTC day (23:59:60) only.
const char *rangeError(int year, const quint8 *monthToSecond);

} // namespace Times

#endif // LUMADUMP_TIMES_H
