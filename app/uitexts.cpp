/*
 * Turns stored patient and recording values into the texts shown to the user: sex codes, age,
 * weight, file date, time of day, case state and two fixed sentences. Each function stands alone
 * with no shared state. Fixed formats and the C locale keep the output the same whatever locale
 * the user runs.
 */
#include "uitexts.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>

namespace uitexts {

QString gender(int sex)
{
    switch (sex) {
    case 1: return QStringLiteral("Male");
    case 2: return QStringLiteral("Female");
    case 3: return QStringLiteral("Male, Neutered");
    case 4: return QStringLiteral("Female, Spayed");
    case 5: return QStringLiteral("Not Specified");
    default: return QStringLiteral("Unknown");
    }
}

QString age(std::int64_t birthdate, std::int64_t now)
{
    if (birthdate == 0)
        return QString();
    // Whole days elapsed, truncated. Example: 2700 days gives 7 years with 145 days left, 145 / 30
    // = 4 months, so the text is "7Y4M". A birth time after now gives negative counts.
    const std::int64_t days = (now - birthdate) / 86400;
    const std::int64_t years = days / 365;
    // 360 to 364 days past a year would give 12 months: that is the next
    // year in all but name, so the months stop at 11.
    const std::int64_t months = std::min<std::int64_t>((days % 365) / 30, 11);
    return QString::number(years) + QLatin1Char('Y') + QString::number(months) + QLatin1Char('M');
}

QString weight(float weight, bool unitIsPound)
{
    // Zero gives an empty string rather than "0Kg".
    if (weight == 0.0f)
        return QString();
    return QString::number(static_cast<double>(weight), 'g', 6)
           + (unitIsPound ? QLatin1String("Lb") : QLatin1String("Kg"));
}

QString fileDate(std::int64_t time)
{
    // The stamp already holds local wall-clock seconds: read it as UTC.
    const QDate date = QDateTime::fromSecsSinceEpoch(time, Qt::UTC).date();
    // The C locale keeps the month abbreviation English whatever the user's locale.
    return QLocale::c().toString(date, QStringLiteral("dd-MMM-yyyy"));
}

QString timeOfDay(std::int64_t time)
{
    // The C++ remainder keeps the dividend's sign, so a stamp before the epoch gives a negative
    // remainder. Adding one day brings it into 0..86399. Example: -3600 becomes 82800, which shows
    // as "23:00:00".
    std::int64_t seconds = time % 86400;
    if (seconds < 0)
        seconds += 86400;
    return QString::asprintf("%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                             static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
}

QString qvlCaseStatus(int status)
{
    static const char* const kTexts[] = {"unfiled",     "started",         "sending",
                                         "received",    "receipt failure", "in process",
                                         "needs attention", "cancelled",   "completed",
                                         "pending upload"};
    // Only codes 0 to 9 index the ten texts. Any other code reads "initializing".
    if (status < 0 || status > 9)
        return QStringLiteral("initializing");
    return QString::fromLatin1(kTexts[status]);
}

QString refusedRecording(const QString& reason)
{
    return reason + QStringLiteral(" This ECG can't be shown, exported or sent.");
}

QString importGone()
{
    return QStringLiteral("The imported ECG is no longer there: import the file again.");
}

} // namespace uitexts
