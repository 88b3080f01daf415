/*
 * Maps each kind of failed write to the three texts of a not-saved alert and shows that alert.
 * textsFor picks a title and a message for the change and joins the failure's cause to what the
 * failure leaves behind. notSaved logs the message and raises the QML alert. saveSettings saves
 * the settings under a failure watch and, when the save fails, calls notSaved with the watch's
 * cause.
 */
#include "writealerts.h"

#include "dbfailure.h"
#include "debuglog.h"
#include "qmlitems.h"
#include "settingsman.h"

namespace writealerts {

Texts textsFor(Change change, const QString& cause)
{
    const QString notSaved = QStringLiteral("Not Saved");
    const QString notDeleted = QStringLiteral("Not Deleted");
    // The cause comes first, then one space, then the consequence. An empty cause therefore leaves
    // a leading space.
    auto with = [&cause](const char* consequence) {
        return cause + QLatin1Char(' ') + QString::fromUtf8(consequence);
    };
    switch (change) {
    case Change::Patient:
        return {notSaved, QStringLiteral("The patient was not saved."),
                with("What you typed is still in the form.")};
    case Change::Import:
        return {QStringLiteral("Not Imported"), QStringLiteral("The ECG of the DICOM file could not be saved."),
                with("Nothing of it was kept; the DICOM file itself is unchanged.")};
    case Change::Fetch:
        return {QStringLiteral("Not Fetched"),
                QStringLiteral("The ECG sent by the ECG Storage could not be saved on this computer."),
                with("Nothing of it was kept; it is still on the ECG Storage.")};
    case Change::Send:
        return {QStringLiteral("Not Sent"),
                QStringLiteral("The ECG could not be made ready for the ECG Storage on this computer."),
                with("It is sent automatically once this computer can write it again.")};
    case Change::EntryPatient:
        return {notSaved, QStringLiteral("No patient could be saved for the chosen entry."),
                with("Nothing was changed.")};
    case Change::PatientDeletion:
        return {notDeleted, QStringLiteral("The patient was not deleted."),
                with("The patient and the patient's ECGs are still there.")};
    case Change::Recording:
        return {notSaved, QStringLiteral("The ECG was recorded, but it could not be added to the saved ECGs."),
                with("Its file is kept: the ECG is offered again, waiting for its patient, when the program next starts.")};
    case Change::Assignment:
        return {notSaved, QStringLiteral("The ECG was not saved for the patient."),
                with("It still waits for its patient.")};
    case Change::FetchedRecording:
        return {notSaved, QStringLiteral("The ECG was fetched from the ECG Storage, but it could not be added to the saved ECGs."),
                with("Its file is kept: the ECG is offered, waiting for its patient, when the program next starts.")};
    case Change::FetchedPatient:
        return {notSaved,
                QStringLiteral("The ECG was fetched and saved, but the patient details it holds could not be saved."),
                with("The patient keeps the details it had; what is missing can be filled in the patient form.")};
    case Change::RecordingDeletion:
        return {notDeleted, QStringLiteral("The ECG was not deleted."), with("It is still there.")};
    case Change::Settings:
        return {notSaved, QStringLiteral("The settings could not be saved."),
                with("The change applies until the program ends; the program will start with the earlier settings.")};
    case Change::LastRunRecording:
        return {notSaved, QStringLiteral("An ECG recorded in the last run was found, but it could not be added to the saved ECGs."),
                with("Its file is kept in the data folder: the ECG is offered again, waiting for its patient, when the program next starts.")};
    case Change::TestResult:
        return {notSaved, QStringLiteral("The connection test passed, but its result could not be saved."),
                with("The test runs again when the program next starts.")};
    }
    // Reached only for a value outside the named cases. The message is then empty and the
    // informative text is the bare cause.
    return {notSaved, QString(), cause};
}

void notSaved(QmlItems& items, Change change, const QString& cause)
{
    const Texts t = textsFor(change, cause);
    // The log line carries the message and the informative text but not the title.
    debugLogError("not stored: " + t.message.toStdString() + " " + t.informativeText.toStdString());
    items.invoke<qml::C::QmlAlertBoxNotSaved>(t.title, t.message, t.informativeText);
}

bool saveSettings(QmlItems& items, CSettingsMan& settings, int mask, Change change)
{
    // The watch is made before the save so it can give the failure's cause.
    const DbFailureWatch watch;
    if (settings.saveSettings(mask, CSettingsMan::SaveBy::User))
        return true;
    // Returns false after the alert. The caller decides what the unsaved change means.
    notSaved(items, change, watch.cause());
    return false;
}

} // namespace writealerts
