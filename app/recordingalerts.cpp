/*
 * Builds the title, message and informative text of the alert for a recording whose file failed.
 * creationFailed covers a file that could not be made. writeFailed covers a file that failed
 * later: the Kept case picks a cause sentence and a sentence on what remains of the ECG.
 * secondsText turns the sample count into whole seconds for that second sentence.
 */
#include "recordingalerts.h"

#include "fileerror.h"

#include <QDir>

namespace recordingalerts {

namespace {

const char kTitle[] = "File Write Error";

// Whole seconds, never more than the file holds: 9.58 s are "9 seconds".
QString secondsText(int samples)
{
    // Integer division at 500 samples a second truncates, so 499 samples give 0 and fall to the
    // fraction wording.
    const int seconds = samples / 500;
    if (seconds < 1)
        return QStringLiteral("the fraction of a second");
    if (seconds == 1)
        return QStringLiteral("1 second");
    return QStringLiteral("%1 seconds").arg(seconds);
}

} // namespace

Texts creationFailed(int error, const QString& folder)
{
    return {QString::fromLatin1(kTitle), QStringLiteral("Unable to create the ECG file"),
            platform::fileErrorReason(error, folder, "created")
                + QStringLiteral(" Nothing was recorded; the live ECG goes on.")};
}

Texts writeFailed(int error, const QString& folder, Kept kept, int samples)
{
    // Written as the system-cause sentences write it: no trailing separator.
    const QString native = QDir::toNativeSeparators(QDir::cleanPath(folder));
    QString cause;
    QString what;
    switch (kept) {
    // The cause here names the folder itself, and error is not used, since a removed disk is what
    // the user must be told.
    case Kept::DiskGone:
        cause = QStringLiteral("The data folder %1 is no longer there: its disk was removed or unmounted.").arg(native);
        what = QStringLiteral("The ECG recorded until then stays in its file on that disk: when the disk is back, "
                              "the ECG is offered, waiting for its patient, the next time the program starts.");
        break;
    case Kept::Shown:
        cause = platform::fileErrorReason(error, folder, "written");
        what = QStringLiteral("The recording was stopped and keeps %1 of ECG, shown now: click \"Select Patient "
                              "& Save\" at the bottom to save it for a patient.")
                   .arg(secondsText(samples));
        break;
    case Kept::NextStart:
        cause = platform::fileErrorReason(error, folder, "written");
        what = QStringLiteral("The recording was stopped; its file in %1 keeps %2 of ECG, which is offered, "
                              "waiting for its patient, the next time the program starts.")
                   .arg(native, secondsText(samples));
        break;
    case Kept::Nothing:
        cause = platform::fileErrorReason(error, folder, "written");
        what = QStringLiteral("The recording was stopped before any ECG could be kept.");
        break;
    }
    // The cause and the kept-ECG sentence are joined with one space into the informative text; the
    // title is shared with creationFailed.
    return {QString::fromLatin1(kTitle), QStringLiteral("Unable to write to the ECG file"), cause + QLatin1Char(' ') + what};
}

} // namespace recordingalerts
