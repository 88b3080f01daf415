#include "localtime.h"

#include "fileecg.h"

#include <cstdio>

std::int64_t localTimeStamp(std::time_t t)
{
    std::tm tmLocal{};
    if (!localtime_r(&t, &tmLocal))
        return static_cast<std::int64_t>(t);
    return static_cast<std::int64_t>(t) + tmLocal.tm_gmtoff;
}

std::int64_t localTimeStampNow()
{
    return localTimeStamp(std::time(nullptr));
}

std::int64_t birthDateStamp(int year, int month, int day)
{
    // Local 01:00 read as wall-clock seconds is 01:00 of that date counted as
    // UTC: calendar arithmetic alone, so no zone's offset, daylight saving or
    // change of offset in its history can move the day.
    if (year < 1970 || year > 9999)
        return 0;
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d010000", year, month, day);
    const std::int64_t stamp = CFileEcg::utcSecondsOf(text);
    return stamp > 0 ? stamp : 0;
}
