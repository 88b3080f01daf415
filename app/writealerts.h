#ifndef MALVORANT_WRITEALERTS_H
#define MALVORANT_WRITEALERTS_H

#include <QString>

class CSettingsMan;
class QmlItems;

// What the user changed that the database or the disk did not store, said
// where they acted: the thing not saved, the true cause, and what that
// leaves for them.
namespace writealerts {

enum class Change {
    Patient,          // the patient form: what was typed stays in the form
    Import,           // a DICOM file whose recording could not be written: nothing kept
    Fetch,            // a study whose recording could not be written: nothing kept
    EntryPatient,     // a worklist or PACS entry chosen: no patient made, nothing changed
    Send,             // a recording not made ready for the PACS here: the background tries again
    PatientDeletion,
    Recording,        // a stopped recording: its file waits for the next start
    Assignment,       // a recording given to a patient: it still waits
    FetchedRecording, // a study fetched from the PACS: its file waits for the next start
    FetchedPatient,   // the patient details a fetched study holds: the study is stored
    RecordingDeletion,
    Settings,         // a settings page or a display choice: in force until the end
    TestResult,       // a passed connection test: it runs again at the next start
    LastRunRecording, // a recording of the last run found at start: its file waits for the next start
};

struct Texts
{
    QString title;
    QString message;
    QString informativeText;
};

// cause: the database's refusal in plain words (dbFailureCause), or the
// disk's (platform::fileErrorReason).
Texts textsFor(Change change, const QString& cause);
// Shows the alert on the bottom area.
void notSaved(QmlItems& items, Change change, const QString& cause);
// Saves the settings categories of mask; when the database refuses, the
// user is told (as change) and the result is false.
bool saveSettings(QmlItems& items, CSettingsMan& settings, int mask, Change change = Change::Settings);

} // namespace writealerts

#endif
