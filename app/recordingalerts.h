#ifndef MALVORANT_RECORDINGALERTS_H
#define MALVORANT_RECORDINGALERTS_H

#include <QString>

// The words of a recording whose file failed: the true cause from the
// system's error, and what became of the ECG recorded until then.
namespace recordingalerts {

struct Texts
{
    QString title;
    QString message;
    QString informativeText;
};

// What a failed recording left.
enum class Kept {
    Shown,     // its row is stored: it is shown, waiting for its patient
    NextStart, // its file is there, its row not: offered at the next start
    DiskGone,  // its file is on a disk that went away
    Nothing,   // nothing beyond the lead-in reached the file
};

// The file of a new recording could not be created in folder.
Texts creationFailed(int error, const QString& folder);
// The recording's file failed while it was written or closed; samples: the
// recorded ECG its file holds on the disk (500 a second), said in whole
// seconds rounded down, as the other alerts of a recording say them.
Texts writeFailed(int error, const QString& folder, Kept kept, int samples);

} // namespace recordingalerts

#endif
