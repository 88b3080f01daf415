#ifndef MALVORANT_LOCALTIME_H
#define MALVORANT_LOCALTIME_H

#include <cstdint>
#include <ctime>

// Local wall-clock seconds: t shifted by the local offset from UTC in force at
// t, daylight saving included. Every time column the program computes
// (ecgTime, pacsTs, tsLastChanged, tsStudy) and the recording time of new
// .ecg headers use this one helper.
std::int64_t localTimeStamp(std::time_t t);
// localTimeStamp of the current time.
std::int64_t localTimeStampNow();

// The stamp a birth date is kept as, in the same wall-clock seconds: what
// localTimeStamp gives 01:00 local time on that day, whatever the zone and
// season, so the date read back (as UTC) is the date on every machine. The
// patient form and every import make birth dates with this one rule. 0 for a
// day that does not exist or lies before 1970 (0 means no birth date).
std::int64_t birthDateStamp(int year, int month, int day);

#endif
