// SPDX-License-Identifier: MIT
#include "Times.h"

#include <cstring>

namespace Times {

namespace {

bool isDigits(const char *p, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i)
        if (p[i] < '0' || p[i] > '9')
            return false;
    return true;
}

int twoDigits(const quint8 *p)
{
    return (p[0] - '0') * 10 + (p[1] - '0');
}

int daysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))
        return 29;
    return days[month - 1];
}

} // namespace

bool parse(const char *data, qsizetype size, bool generalized, Fields *fields)
{
    // The year and the three fields after it are always there: ten digits either way.
    if (size < 10 || !isDigits(data, 10))
        return false;
    qsizetype pos;
    if (generalized) {
        std::memcpy(fields->year, data, 4);
        pos = 4;
    } else {
        std::memcpy(fields->year, utcCentury(data[0]), 2);
        fields->year[2] = data[0];
        fields->year[3] = data[1];
        pos = 2;
    }
    fields->month = data + pos;
    fields->day = data + pos + 2;
    fields->hour = data + pos + 4;
    pos += 6;
    if (pos + 2 <= size && isDigits(data + pos, 2)) {
        std::memcpy(fields->minute, data + pos, 2);
        pos += 2;
        if (pos + 2 <= size && isDigits(data + pos, 2)) {
            std::memcpy(fields->second, data + pos, 2);
            pos += 2;
            if (generalized && pos < size && (data[pos] == '.' || data[pos] == ',')) {
                const char *fraction = data + pos + 1;
                qsizetype fractionSize = 0;
                while (pos + 1 + fractionSize < size && isDigits(fraction + fractionSize, 1))
                    ++fractionSize;
                if (fractionSize == 0)
                    return false;
                fields->fraction = fraction;
                fields->fractionSize = fractionSize;
                pos += 1 + fractionSize;
            }
        }
    } else if (!generalized) {
        return false; // UTCTime has its minutes
    }
    const char *zone = data + pos;
    const qsizetype zoneSize = size - pos;
    if (zoneSize == 0 && generalized) {
        fields->zone = Fields::Local;
    } else if (zoneSize == 1 && *zone == 'Z') {
        fields->zone = Fields::Utc;
    } else if (zoneSize == 5 && (*zone == '+' || *zone == '-') && isDigits(zone + 1, 4)) {
        fields->zone = Fields::Offset;
        fields->offset = zone;
    } else {
        return false;
    }
    return true;
}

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
    if (hour > 23)
        return "hour out of range";
    if (minute > 59)
        return "minute out of range";
    if (second > 60 || (second == 60 && (hour != 23 || minute != 59)))
        return "second out of range";
    return nullptr;
}

} // namespace Times
