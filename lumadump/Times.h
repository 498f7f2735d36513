// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_TIMES_H
#define LUMADUMP_TIMES_H

#include <QtGlobal>

// The fields of UTCTime and GeneralizedTime values, read once for the listing's ISO 8601
// form and for the DER check.
namespace Times {

// A time in one of the forms that X.680 46 (GeneralizedTime) and 47 (UTCTime) allow:
// YYMMDDhhmm[ss] (UTCTime) or YYYYMMDDhh[mm[ss[.f+]]] (GeneralizedTime, point or comma),
// then Z, a +hhmm or -hhmm offset, or (GeneralizedTime only) nothing for local time. The
// pointers are into the parsed text; the ranges of the fields are not checked here.
struct Fields
{
    enum Zone { Local, Utc, Offset };
    char year[4]; // four digits: a UTCTime's century as X.509 reads it (utcCentury())
    const char *month = nullptr; // two digits each
    const char *day = nullptr;
    const char *hour = nullptr;
    char minute[2] = {'0', '0'}; // "00" when absent
    char second[2] = {'0', '0'};
    const char *fraction = nullptr; // the digits after the decimal mark, or null
    qsizetype fractionSize = 0;
    Zone zone = Local;
    const char *offset = nullptr; // Offset: the sign and four digits
};

// True, with the fields, when data is such a time; false for anything else.
bool parse(const char *data, qsizetype size, bool generalized, Fields *fields);

// The century of a UTCTime's two-digit year, from the year's first digit, as X.509 reads it
// (RFC 5280 4.1.2.5.1: 50..99 are 19xx, 00..49 are 20xx): "19" or "20".
inline const char *utcCentury(char firstDigit)
{
    return firstDigit >= '5' ? "19" : "20";
}
// The same for a two-digit year as a number: 1950 to 2049.
constexpr int utcYear(int twoDigitYear)
{
    return twoDigitYear >= 50 ? 1900 + twoDigitYear : 2000 + twoDigitYear;
}

// The fields after the year as ten digits, MMDDhhmmss, checked against the calendar of that
// year: what is out of range ("month out of range", ...), or null. A leap second is allowed
// at the end of a UTC day (23:59:60) only.
const char *rangeError(int year, const quint8 *monthToSecond);

} // namespace Times

#endif // LUMADUMP_TIMES_H
