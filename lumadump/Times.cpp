// SPDX-License-Identifier: MIT
#include "Times.h"

namespace Times {

namespace {

// Turns pairs of ASCII digits into numbers and checks them from month to second, the first bad
// field deciding the message. The octets must already be digits.
int twoDigits(const quint8 *p)
{
    return (p[0] - '0') * 10 + (p[1] - '0');
}

// Needs a month of 1 to 12, since it indexes the table; rangeError() tests that first.
int daysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 gives 29, 1900 gives 28.
    if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))
        return 29;
    return days[month - 1];
}

} // namespace

const char *rangeError(int year, const quint8 *monthToSecond)
{
    const quint8 *f = monthToSecond;
    const int month = twoDigits(f);
    const int day = twoDigits(f + 2);
    const int hour = twoDigits(f + 4);
    const int minute = twoDigits(f + 6);
    const int second = twoDigits(f + 8);
    if (month < 1 || month > 12)
        return "month out of range";
    if (day < 1 || day > daysInMonth(year, month))
        return "day out of range";
    // Digit pairs give 0 to 99, so no lower bound is needed.
    if (hour > 23)
        return "hour out of range";
    if (minute > 59)
        return "minute out of range";
    if (second > 60 || (second == 60 && (hour != 23 || minute != 59)))
        return "second out of range";
    return nullptr;
}

} // namespace Times
