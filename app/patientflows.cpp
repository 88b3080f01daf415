/*
 * Implements the patient-side flows behind the QML bridge: showing a patient with a chosen or
 * newest recording, filling the patient form, turning a typed birthday or age into a birth
 * timestamp, saving and deleting patients, and giving a pending or imported recording to a
 * patient. Every flow works through the shared managers in m_engine (patients, files, settings,
 * database), pushes values and calls into QML through m_items, and refreshes the screen through
 * m_publisher. m_creatingNewPatient, set by patientSelected and setPatientCreatingNew, decides
 * whether patientDrawerPopulateObject fills a blank form or the loaded patient. Database writes
 * run inside CDbTransaction scopes with a DbFailureWatch, and a failed write reaches the user
 * through failureAlert, writealerts::notSaved or fileAlert.
 */
#include "patientflows.h"

#include "dbfailure.h"
#include "dbman.h"
#include "dcmscheduler.h"
#include "debuglog.h"
#include "fileecg.h"
#include "fileerror.h"
#include "fileman.h"
#include "importleftovers.h"
#include "liveview.h"
#include "localtime.h"
#include "patientman.h"
#include "qmlitems.h"
#include "recordingcontrol.h"
#include "settingsman.h"
#include "sqlutil.h"
#include "uipublisher.h"
#include "uitexts.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QtDebug>

#include <ctime>

using namespace qml;

namespace {

// The patient manager answers species and breed questions about its current
// patient's fields: these are lent for the look-up and put back after it.
class BorrowedSpeciesFields
{
public:
    // Copies the four species and breed fields when constructed, so the look-up may overwrite them
    // on the manager freely.
    explicit BorrowedSpeciesFields(CPatientMan& p)
        : m_p(p), m_species(p.species), m_speciesName(p.speciesName), m_breed(p.breed),
          m_breedListIdx(p.breedListIdx)
    {
    }
    // Writes the saved fields back when the scope ends, on every return path of lookUpSpecies, so
    // the current patient's species and breed are unchanged afterwards.
    ~BorrowedSpeciesFields()
    {
        m_p.species = m_species;
        m_p.speciesName = m_speciesName;
        m_p.breed = m_breed;
        m_p.breedListIdx = m_breedListIdx;
    }
    // A copy would write the same saved values back a second time from its own destructor, so
    // copying is refused.
    BorrowedSpeciesFields(const BorrowedSpeciesFields&) = delete;
    BorrowedSpeciesFields& operator=(const BorrowedSpeciesFields&) = delete;

private:
    // Held by reference: the patient manager must outlive this object.
    CPatientMan& m_p;
    int m_species;
    QString m_speciesName;
    QString m_breed;
    int m_breedListIdx;
};

// The lines of the form's incomplete-input dialog for the required names
// that are blank, in the form's order and words (the form tells of an empty
// one itself, before it calls the bridge); empty when none is.
QString blankNameLines(const QString& name, const QString& extId, const QString& ownerLast)
{
    // Each line ends in a newline; the caller trims the text and turns newlines into spaces for
    // the log line.
    QString lines;
    if (CPatientMan::isBlank(name))
        lines += QStringLiteral("Patient name must be at least 1 character long.\n");
    if (CPatientMan::isBlank(extId))
        lines += QStringLiteral("Patient ID must be at least 1 character long.\n");
    if (CPatientMan::isBlank(ownerLast))
        lines += QStringLiteral("Owner last name must be at least 1 character long.\n");
    return lines;
}

} // namespace

// m_import is bound to *engine.importHandOver here, so that pointer must be non-null at
// construction and the reference stays on that one object for the life of the flows.
PatientFlows::PatientFlows(QmlItems& items, const EngineParts& engine, UiPublisher& publisher,
                           LiveView& live)
    : m_items(items), m_engine(engine), m_publisher(publisher), m_live(live),
      m_import(*engine.importHandOver)
{
}

// Loads the patient, counts its files and selects either the newest file (ecgId -1) or the given
// one in one transaction, so the three reads agree. The screen is published only after the commit,
// so it shows the new selection.
void PatientFlows::selectNShowPatient(int patientId, int ecgId)
{
    debugLog(4, "CQmlInterface::selectNShowPatient() patientId=" + toStdString(patientId)
                    + ", fileId=" + toStdString(ecgId));
    CFileMan& files = *m_engine.files;
    {
        CDbTransaction transaction(*m_engine.db->database());
        m_engine.patients->loadPatient(patientId);
        files.selectNumberPatientFilesAvailable(patientId);
        if (ecgId == -1)
            files.selectNewestFile(patientId);
        else
            files.selectFile(ecgId);
        transaction.commit();
    }
    // The first filter option is 2 when powerIs60Hz is 1 and 1 for any other value.
    files.ecgBuffer().setFilterOptions(m_engine.settings->powerIs60Hz == 1 ? 2 : 1, true);
    m_publisher.publishPatient();
    m_publisher.showFile();
}

// -1 marks the new-patient entry: only the flag changes. A real id loads the patient only when it
// differs from the one already loaded, so selecting the same patient again does no database read.
void PatientFlows::patientSelected(int patId)
{
    debugLog(4, "CQmlInterface::patientSelected() patientId=" + toStdString(patId));
    if (patId == -1) {
        // The manager keeps the previously loaded patient while the form is used for a new one.
        m_creatingNewPatient = true;
        return;
    }
    m_creatingNewPatient = false;
    if (patId != m_engine.patients->patientId)
        m_engine.patients->loadPatient(patId);
}

void PatientFlows::setPatientCreatingNew(bool setPatientNew)
{
    debugLog(4, "CQmlInterface::setPatientCreatingNew() setPatientNew=" + toStdString(setPatientNew));
    m_creatingNewPatient = setPatientNew;
}

void PatientFlows::patientListDrawerOpened()
{
    debugLog(4, "CQmlInterface::patientListDrawerOpened()");
}

void PatientFlows::fileListDrawerOpened()
{
    debugLog(4, "CQmlInterface::fileListDrawerOpened()");
}

int PatientFlows::patientGetCurrentModelIndex()
{
    debugLog(4, "CQmlInterface::patientGetCurrentModelIndex()");
    return m_engine.patients->getCurrentModelIndex();
}

// Besides returning the list row of the current file for the loaded patient, pushes that file's
// name and id to the list dialog first.
int PatientFlows::fileGetCurrentModelIndex()
{
    debugLog(4, "CQmlInterface::fileGetCurrentModelIndex()");
    CFileMan& files = *m_engine.files;
    m_items.set<P::ListDialogFileName>(files.currentFileName());
    m_items.set<P::ListDialogFileId>(files.currentEcgId());
    return files.getCurrentModelIndex(m_engine.patients->patientId);
}

// With an unassigned recording on screen, the species code comes from the open stored file's
// header; 0 when no stored file is open or it has no header. Otherwise the settings' selected
// species is mapped through RecordingControl::storedSpeciesOf.
int PatientFlows::speciesOfNewPatient() const
{
    // The recording waiting for this patient carries the species chosen for it.
    if (m_publisher.displayState() == UiPublisher::ShowingFileUnassigned) {
        CFileMan& files = *m_engine.files;
        const CFileEcg* header = files.isStoredFileOpen() ? files.ecgBuffer().getFileEcg() : nullptr;
        return header ? header->speciesCode : 0;
    }
    // Otherwise a preset names the clinic's animal.
    return RecordingControl::storedSpeciesOf(m_engine.settings->selectedSpecies);
}

// Fills the missing half of the species data into patient through the patient manager: by name, it
// yields the species id and breed index; by number, it yields the species name and breed index.
// The breed is copied in for both look-ups, and the manager's own fields are restored when
// borrowed goes out of scope.
void PatientFlows::lookUpSpecies(PatientFormValues& patient, bool byName)
{
    CPatientMan& p = *m_engine.patients;
    BorrowedSpeciesFields borrowed(p);
    p.breed = patient.breed;
    if (byName) {
        // A DICOM file names its species and breed.
        p.speciesName = patient.speciesName;
        patient.species = p.getSpeciesIdByName();
        patient.breedListIdx = p.getBreedListIdx();
    } else {
        // A recording file gives the species' number.
        p.species = patient.species;
        // Starting at -1 makes the index read back below come from this look-up or stay -1, never
        // from the patient whose fields were borrowed.
        p.breedListIdx = -1;
        p.getSpeciesBreedInfo();
        patient.speciesName = p.speciesName;
        patient.breedListIdx = p.breedListIdx;
    }
    // Computed after either branch, from the species now in the manager.
    patient.speciesListIdx = p.getSpeciesListIdx();
}

void PatientFlows::patientDrawerPopulateObject()
{
    debugLog(4, "CQmlInterface::patientDrawerPopulateObject()");
    CPatientMan& p = *m_engine.patients;
    PatientFormValues v;
    // For a new patient only the species, sex and weight unit are preset. Example: species 0 skips
    // the look-up, speciesName stays empty, and the form gets "Unknown" with both list indices -1.
    if (m_creatingNewPatient) {
        v.species = speciesOfNewPatient();
        if (v.species > 0)
            lookUpSpecies(v, false);
        if (v.speciesName.isEmpty()) {
            // No species, or one this database does not list.
            v.species = 0;
            v.speciesName = QStringLiteral("Unknown");
            v.speciesListIdx = -1;
            v.breedListIdx = -1;
        }
        // Sex 1 and the settings' weight unit are the presets; blank=true below leaves the weight
        // field empty and sets no birthday.
        v.sex = 1;
        v.weightUnit = m_engine.settings->weightUnitIsPound;
        populateDrawer(-1, v, true);
        return;
    }
    v.name = p.patientName;
    v.extId = p.extId;
    v.ownerFirst = p.ownerFirst;
    v.ownerLast = p.ownerLast;
    v.species = p.species;
    v.speciesListIdx = p.getSpeciesListIdx();
    v.speciesName = p.speciesName;
    v.breedListIdx = p.breedListIdx;
    v.breed = p.breed;
    v.sex = p.sex;
    v.weight = p.weight;
    v.weightUnit = p.weightUnit;
    v.birthdate = p.birthdate;
    // An existing patient is shown with its id and every stored field, birthday included when one
    // is stored.
    populateDrawer(p.patientId, v, false);
}

void PatientFlows::populateDrawerForImport(const PatientFormValues& patient)
{
    debugLog(4, "CQmlInterface::patientDrawerPopulateObject() from the import");
    m_creatingNewPatient = false;
    // The import's values go into a form with id -1 that is not blank: its weight is shown and its
    // birthday pushed when nonzero. The flag is cleared so that a later
    // patientDrawerPopulateObject refills from the loaded patient.
    populateDrawer(-1, patient, false);
}

void PatientFlows::populateDrawer(int patId, const PatientFormValues& v, bool blank)
{
    m_items.set<P::PatInitPatId>(patId);
    m_items.set<P::PatInitPatientName>(v.name);
    m_items.set<P::PatInitExtId>(v.extId);
    m_items.set<P::PatInitOFirst>(v.ownerFirst);
    m_items.set<P::PatInitOLast>(v.ownerLast);
    m_items.set<P::PatInitSpeciesIdx>(v.species);
    m_items.set<P::PatInitSpeciesListIdx>(v.speciesListIdx);
    m_items.set<P::PatInitSpeciesValue>(v.speciesName);
    m_items.set<P::PatInitBreedListIdx>(v.breedListIdx);
    m_items.set<P::PatInitBreedValue>(v.breed);
    m_items.set<P::PatInitGenderIndex>(v.sex);
    // Six significant digits: 12.5 gives "12.5", 1234567 gives "1.23457e+06".
    m_items.set<P::PatInitWeight>(blank ? QString() : QString::number(v.weight, 'g', 6));
    m_items.set<P::PatInitWeightUnitIsPound>(v.weightUnit);
    m_items.set<P::PatInitCurrentYear>(QDate::currentDate().year());

    // Only a stored birthdate pushes the timestamp, the age, the MM/YYYY text and then
    // PatDoSetValues; otherwise the timestamp 0 tells the form there is none.
    if (!blank && v.birthdate != 0) {
        m_items.set<P::PatInitBirthdayTs>(static_cast<double>(v.birthdate));
        patientDrawerPopulateAge(v.birthdate);
        patientDrawerPopulateBirthday(v.birthdate);
        m_items.invoke<C::PatDoSetValues>();
    } else {
        m_items.set<P::PatInitBirthdayTs>(0.0);
    }
}

void PatientFlows::patientDrawerPopulateAge(qint64 ts)
{
    debugLog(4, "CQmlInterface::patientDrawerPopulateAge(), ts=" + toStdString(ts));
    // Whole days since ts, then 365-day years and 30-day months. Example: 800 days gives 2 years,
    // 70 days left, 2 months.
    const qint64 days = (static_cast<qint64>(std::time(nullptr)) - ts) / 86400;
    const qint64 years = days / 365;
    // Five days of a year are left over after twelve 30-day months: they
    // still count as month 11, never as a twelfth month.
    const qint64 months = std::min<qint64>((days % 365) / 30, 11);
    m_items.set<P::PatInitAgeYear>(QString::number(years));
    m_items.set<P::PatInitAgeMonth>(QString::number(months));
}

void PatientFlows::patientDrawerPopulateBirthday(qint64 ts)
{
    debugLog(4, "CQmlInterface::patientDrawerPopulateBirthday(), ts=" + toStdString(ts));
    QString text;
    // Only a positive timestamp yields text, and years above 9999 yield none, so the text always
    // has the MM/YYYY shape; otherwise the field is set empty. Example: the first of March of a
    // year gives "03/" followed by that year.
    if (ts > 0) {
        const QDate date = QDateTime::fromSecsSinceEpoch(ts, Qt::UTC).date();
        if (date.isValid() && date.year() <= 9999)
            text = QStringLiteral("%1/%2").arg(date.month(), 2, 10, QLatin1Char('0')).arg(date.year());
    }
    m_items.set<P::PatInitBirthday>(text);
}

// The timestamp is cleared first, so any input refused below leaves no birthday. The text must
// have a slash at index 2: "03/2015" passes, "3/2015" does not. The size check guards the at(2)
// read.
void PatientFlows::checkBirthdayInput(const QString& birthdayTextFieldMMYYYY)
{
    debugLog(4, "CQmlInterface::checkBirthdayInput()");
    m_items.set<P::PatInitBirthdayTs>(0.0);
    const QString& text = birthdayTextFieldMMYYYY;
    if (text.size() < 4 || text.at(2) != QLatin1Char('/'))
        return;
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() != 2)
        return;
    // toInt gives 0 for text that is no number, so such a month or year fails the range check
    // below.
    const int month = parts.at(0).toInt();
    const int year = parts.at(1).toInt();
    // A birthday can't lie after this month: an age can't be negative.
    const QDate today = QDate::currentDate();
    // Example: in the current year a month after the current one is refused, and so is month 13 of
    // any year.
    if (month < 1 || month > 12 || year < 1969
        || year > today.year() || (year == today.year() && month > today.month()))
        return;
    // The first of the month, kept as every birth date is (12/1969 gives none).
    const std::int64_t ts = birthDateStamp(year, month, 1);
    patientDrawerPopulateAge(ts);
    // The birthday's text follows too, so that the form can show it again
    // whenever the age fields take no age.
    patientDrawerPopulateBirthday(ts);
    // Set last, after the age and text, so a timestamp is only present together with them.
    m_items.set<P::PatInitBirthdayTs>(static_cast<double>(ts));
}

namespace {

// A count typed into an age field: digits only (an empty field counts 0);
// false for anything else, a sign, a fraction or a number too long included.
bool typedCount(const QString& text, int& value)
{
    // The value is 0 on every refusal as well as for an empty field.
    value = 0;
    if (text.isEmpty())
        return true;
    // At most four digits, so the largest value is 9999 and toInt cannot overflow.
    if (text.size() > 4)
        return false;
    // Only ASCII digits pass: "12" gives 12, while "-1", "+1" and "1.5" are refused.
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    value = text.toInt();
    return true;
}

} // namespace

// Returns false for an age the form can't take and true otherwise. Both fields are trimmed, so
// fields holding only spaces count as empty.
bool PatientFlows::checkAgeInput(const QString& ageTextFieldY, const QString& ageTextFieldM)
{
    debugLog(4, "CQmlInterface::checkAgeInput()");
    const QString yearsText = ageTextFieldY.trimmed();
    const QString monthsText = ageTextFieldM.trimmed();
    // No age typed: the birthday stays whatever it was (none, typed, or stored).
    if (yearsText.isEmpty() && monthsText.isEmpty())
        return true;
    // A typed age replaces the birthday; one the form can't take leaves none.
    m_items.set<P::PatInitBirthdayTs>(0.0);
    int years = 0;
    int months = 0;
    // More than 11 months is refused: the years field carries them.
    if (!typedCount(yearsText, years) || !typedCount(monthsText, months) || months > 11)
        return false;
    // The user's month, as the birthday's check reads it.
    const QDate today = QDate::currentDate();
    // Steps back from the current month by the typed months, borrowing a year when needed.
    // Example: in month 3 (index 2), 5 months back: 2 < 5, so the index becomes 14 and the year
    // drops by one; 14 - 5 = 9, month 10 of the previous year. The typed years are then
    // subtracted.
    int monthIndex = today.month() - 1;
    qint64 year = today.year();
    if (monthIndex < months) {
        monthIndex += 12;
        --year;
    }
    monthIndex -= months;
    year -= years;
    // A year before 1970 is refused, and so is a stamp that is not positive.
    if (year < 1970)
        return false;
    const std::int64_t ts = birthDateStamp(static_cast<int>(year), monthIndex + 1, 1);
    if (ts <= 0)
        return false;
    // Only the birthday text and timestamp are set here; the typed age stays as the user entered
    // it.
    patientDrawerPopulateBirthday(ts);
    m_items.set<P::PatInitBirthdayTs>(static_cast<double>(ts));
    return true;
}

QString PatientFlows::getFirstEntryInBreedList(int speciesId)
{
    return m_engine.patients->getFirstBreedOfSpecies(speciesId);
}

// Pushes the number of recordings that belong to patientId. The count stays 0 when the query fails
// or returns no row, and the item is set in every case.
void PatientFlows::testPatientsForEcgs(int patientId)
{
    QSqlQuery q(*m_engine.db->database());
    int count = 0;
    q.prepare(QStringLiteral("select count(*) from ecgTable where patientId=?"));
    q.addBindValue(patientId);
    qDebug().noquote() << "select count(*) from ecgTable where patientId=" + QString::number(patientId);
    if (q.exec() && q.next())
        count = q.value(0).toInt();
    else if (q.lastError().isValid())
        debugLogError("CQmlInterface::testPatientsForEcgs() " + q.lastError().text().toStdString());
    m_items.set<P::PatNumberOfEcgsToPatient>(count);
}

// Returns the stored patient id, or -1 when nothing was saved. The checks run in order: blank
// required names, then the weight text, then the write, so a refused input never opens a
// transaction.
int PatientFlows::patientUpdated(int patId, const QString& patientName, const QString& patientId,
                                 const QString& patientFirst, const QString& patientLast,
                                 int species, const QString& breed, int gender,
                                 const QString& weightString, bool weightUnitIsPound,
                                 quint32 tsBirthdate)
{
    debugLog(4, "CQmlInterface::patientUpdated() patId=" + toStdString(patId)
                    + ", weight=" + weightString.toStdString());
    // A name of spaces is refused as an empty one is, with the same words;
    // what was typed stays in the form.
    const QString blank = blankNameLines(patientName, patientId, patientLast);
    if (!blank.isEmpty()) {
        debugLogError("CQmlInterface::patientUpdated() refused: " + blank.trimmed().replace('\n', ' ').toStdString());
        m_items.invoke<C::QmlAlertBoxNotSaved>(QStringLiteral("Incomplete Input Data"),
                                               QStringLiteral("At least one input parameter is of insufficient length."),
                                               blank);
        return -1;
    }
    float weight = 0;
    // A weight that is no number keeps the form's text and stops before any write.
    if (!CPatientMan::weightFromText(weightString, weight)) {
        debugLogError("CQmlInterface::patientUpdated() the weight is no number: " + weightString.toStdString());
        m_items.invoke<C::QmlAlertBoxNotSaved>(
            QStringLiteral("Not Saved"), QStringLiteral("The patient was not saved."),
            QStringLiteral("The weight \"%1\" is not a number. What you typed is still in the form.")
                .arg(weightString.trimmed()));
        return -1;
    }
    const int unit = weightUnitIsPound ? 1 : 0;
    const std::int64_t birth = static_cast<std::int64_t>(tsBirthdate);
    CPatientMan& p = *m_engine.patients;
    // Captured before the write so that, after a failure, the patient on screen can be reloaded by
    // id.
    const int shownBefore = p.patientId;
    // Created before the writes; after a failure, its cause() and systemWords() give the alert's
    // text.
    const DbFailureWatch watch;
    int storedId = -1;
    {
        CDbTransaction transaction(*m_engine.db->database());
        // A database that can't be written now is not asked again.
        if (transaction.isActive() && patId == -1) {
            const int newId = p.createPatient(patientName, patientId, patientFirst, patientLast, species,
                                              gender, weight, unit, breed, birth, QString(), QString());
            // The id counts only when both the commit and the create succeeded.
            if (transaction.commit() && newId >= 0)
                storedId = newId;
        } else if (transaction.isActive()) {
            const bool updated = p.updatePatient(patId, patientName, patientId, patientFirst, patientLast,
                                                 species, gender, weight, unit, breed, birth);
            if (transaction.commit() && updated)
                storedId = patId;
        }
    }
    if (storedId < 0) {
        const QString cause = watch.cause();
        const std::string words = watch.systemWords();
        // The form keeps what was typed; the rest shows what the database holds.
        if (shownBefore > 0 && p.loadPatient(shownBefore))
            m_publisher.publishPatient();
        writealerts::notSaved(m_items, writealerts::Change::Patient, cause,
                              patId == -1 ? std::string("a new patient") : "the patient patientId=" + toStdString(patId),
                              words);
        return -1;
    }
    // A new patient is shown with its newest recording, unless an unassigned recording is on
    // screen: that one stays up, waiting for assignment.
    if (patId == -1) {
        if (m_publisher.displayState() != UiPublisher::ShowingFileUnassigned)
            selectNShowPatient(storedId, -1);
        return storedId;
    }
    m_publisher.publishPatient();
    return storedId;
}

// Deletes a patient's recording rows and its patient row in one transaction, and its recording
// files only after the commit. Ids of 0 or below are refused.
void PatientFlows::patientDeleted(int patId)
{
    debugLog(4, "CQmlInterface::patientDeleted() patId=" + toStdString(patId));
    CPatientMan& p = *m_engine.patients;
    // Patient 0 holds the recordings that wait for their patient.
    if (patId <= 0) {
        debugLogError("CQmlInterface::patientDeleted() refusing patient " + toStdString(patId));
        return;
    }
    QStringList fileNames;
    bool committed = false;
    const DbFailureWatch watch;
    {
        // The rows go together or not at all; the files only once they have.
        CDbTransaction transaction(*m_engine.db->database());
        // Read before the deletions: the deletion counts as done when deletePatient reports
        // success, or when the deleted patient was the current one and the manager's id has become
        // -1.
        const bool wasCurrent = patId == p.patientId;
        const bool rowsDeleted = m_engine.files->deletePatientRows(patId, fileNames);
        const bool patientDeleted =
            rowsDeleted && (p.deletePatient(patId) || (wasCurrent && p.patientId == -1));
        if (patientDeleted)
            committed = transaction.commit();
        else
            transaction.rollback();
    }
    if (!committed) {
        failureAlert(watch, writealerts::Change::PatientDeletion, "the patient patientId=" + toStdString(patId));
        // After a failure the patient's rows were rolled back, so it is shown again.
        selectNShowPatient(patId, -1);
        return;
    }
    // The database change stands even when removing a file fails; only the file alert is shown.
    if (!m_engine.files->removeRecordingFiles(fileNames))
        fileAlert(false);
    // Shows whichever patient the manager holds after the deletion.
    selectNShowPatient(p.patientId, -1);
}

// Stops the stream refresh timer first. Patient 0 marks a recording waiting for its patient; any
// other id shows that patient's recording.
void PatientFlows::fileSelectedLocal(int patientId, int ecgId)
{
    debugLog(4, "CQmlInterface::fileSelected() patientId=" + toStdString(patientId)
                    + ", fileId=" + toStdString(ecgId));
    m_items.set<P::StreamRefreshTimerRunning>(false);
    if (patientId == 0) {
        // A recording that waits for its patient is offered for assignment,
        // never shown as someone's.
        m_publisher.setDisplayState(UiPublisher::ShowingFileUnassigned);
        // Keeps the patient already loaded while the pending recording is selected.
        selectNShowPatient(m_engine.patients->patientId, ecgId);
        m_publisher.showStateOfCurrent();
        tellIfUnreadable(ecgId);
        return;
    }
    m_publisher.setShowingAssigned();
    selectNShowPatient(patientId, ecgId);
    tellIfUnreadable(ecgId);
}

// Alerts only when the recording is the current one, no stored file is open, nothing is recording
// and the file manager gave a refusal text.
void PatientFlows::tellIfUnreadable(int ecgId)
{
    const CFileMan& files = *m_engine.files;
    if (ecgId < 0 || files.currentEcgId() != ecgId || files.isStoredFileOpen() || files.isRecording()
        || files.storedFileRefusal().isEmpty())
        return;
    m_items.invoke<C::QmlAlertBoxFileReadError>(uitexts::refusedRecording(files.storedFileRefusal()));
}

void PatientFlows::showCurrentRecording()
{
    const CFileMan& files = *m_engine.files;
    // An assigned recording comes with its own patient; a pending one keeps
    // the patient last shown, who does not own it (state 4).
    const int owner = files.currentEcgId() >= 0 ? files.currentPatientId() : -1;
    selectNShowPatient(owner > 0 ? owner : m_engine.patients->patientId, files.currentEcgId());
    m_publisher.showStateOfCurrent();
}

void PatientFlows::fileDeletedLocal(int ecgId)
{
    debugLog(4, "CQmlInterface::fileDeleted() fileId=" + toStdString(ecgId));
    bool ok = false;
    const DbFailureWatch watch;
    // The current patient id is passed along; the file is shown again whether or not the deletion
    // worked.
    m_engine.files->deleteFile(m_engine.patients->patientId, ecgId, &ok);
    if (!ok)
        failureAlert(watch, writealerts::Change::RecordingDeletion, "the recording ecgId=" + toStdString(ecgId));
    m_publisher.showFile();
}

void PatientFlows::fileDeletedLocalIgnorePatient(int ecgId)
{
    debugLog(4, "CQmlInterface::fileDeleted() fileId=" + toStdString(ecgId));
    bool ok = false;
    const DbFailureWatch watch;
    // Same as fileDeletedLocal, through the file manager's deletion that ignores the patient.
    m_engine.files->deleteFileIgnorePatient(m_engine.patients->patientId, ecgId, &ok);
    if (!ok)
        failureAlert(watch, writealerts::Change::RecordingDeletion, "the recording ecgId=" + toStdString(ecgId));
    m_publisher.showFile();
}

void PatientFlows::patientSelectionPending(const QStringList& texts)
{
    debugLog(4, "CQmlInterface::patientSelectionPending()");
    // QStringList::value gives an empty string for an index past the end, so fewer than nine texts
    // still fill all nine popup arguments.
    auto t = [&texts](int i) { return texts.value(i); };
    m_items.invoke<C::QmlOpenPopup>(t(0), t(1), t(2), t(3), t(4), t(5), t(6), t(7), t(8));
}

void PatientFlows::patientSelectionConfirmed(bool userHasConfirmed, bool isImportedEcg)
{
    debugLog(4, std::string("CQmlInterface::patientSelectionConfirmed() userHasConfirmed=")
                    + (userHasConfirmed ? "true" : "false"));
    if (isImportedEcg)
        m_items.invoke<C::QmlSelectionConfirmedFromImport>(userHasConfirmed);
    else
        m_items.invoke<C::QmlSelectionConfirmed>(userHasConfirmed);
}

// The PACS status is read before the assignment. Only the current recording of patient 0 can go,
// and only to a positive patient id; otherwise a file alert follows and false is returned.
bool PatientFlows::assignPending(int patientId, const char* flow)
{
    CFileMan& files = *m_engine.files;
    const int status = m_engine.settings->dicomPacsConfigStatus;
    // Only the recording that waits for its patient is ever given away.
    if (files.currentEcgId() < 0 || files.currentPatientId() != 0 || patientId <= 0) {
        debugLogError("CQmlInterface::ecgPatientAssignment() no pending recording to give to patient "
                      + toStdString(patientId) + " (current recording "
                      + toStdString(files.currentEcgId()) + " of patient "
                      + toStdString(files.currentPatientId()) + ")");
        fileAlert(false);
        return false;
    }
    const int ecgId = files.currentEcgId();
    {
        // Its file and its row: a failure of either is this flow's one line.
        const FlowReportsFailures reports;
        const DbFailureWatch watch;
        // Marked for a configured PACS also while it does not pass its test:
        // the background sends it once the PACS answers.
        if (!files.assignPendingEcg(patientId, CDcmScheduler::pacsConfigured(m_engine.settings))) {
            failureAlert(watch, writealerts::Change::Assignment,
                         "the recording ecgId=" + toStdString(ecgId) + " for patient " + toStdString(patientId),
                         false, files.assignmentErrno(), "renamed");
            return false;
        }
    }
    m_publisher.setShowingAssigned();
    // The recording just assigned, whatever else the patient has.
    selectNShowPatient(patientId, ecgId);
    // Only status 1 starts the upload; any other value is logged.
    if (status == 1)
        sendAssignedToPacs(flow);
    else
        debugLog(2, std::string("CQmlInterface::") + flow
                        + " no upload to pacs, dcmPacsAccountVerified=" + toStdString(status));
    return true;
}

void PatientFlows::sendAssignedToPacs(const char* flow)
{
    debugLog(2, std::string("CQmlInterface::") + flow + " starting upload to pacs");
    // With no sender set, the upload is skipped and only logged.
    if (!m_pacsSender) {
        debugLogError(std::string("CQmlInterface::") + flow + " no DICOM client to send with");
        return;
    }
    m_pacsSender();
}

void PatientFlows::ecgPatientAssignment(int selectedIndex)
{
    debugLog(4, "CQmlInterface::ecgPatientAssignment() patientId=" + toStdString(selectedIndex)
                    + ", dcmPacsAccountVerified="
                    + toStdString(m_engine.settings->dicomPacsConfigStatus));
    // The selected index is passed on as the patient id.
    assignPending(selectedIndex);
}

void PatientFlows::ecgPatientAssignmentFromImport(int patientId)
{
    debugLog(4, "CQmlInterface::ecgPatientAssignment() patientId=" + toStdString(patientId)
                    + ", dcmPacsAccountVerified="
                    + toStdString(m_engine.settings->dicomPacsConfigStatus));
    // No study UID; the start time comes from the handed-over import.
    assignImportedRecording(patientId, QString(), m_import.startTime, "ecgPatientAssignment");
}

bool PatientFlows::hasImportToAssign() const
{
    // An import counts only while its path is set and still names a regular file.
    return !m_import.sourcePath.isEmpty() && QFileInfo(m_import.sourcePath).isFile();
}

// Copies the handed-over import into the data folder under the patient's details, registers it as
// a pending recording, then assigns it through assignPending. Every failure puts the managers back
// on what was shown and returns false.
bool PatientFlows::assignImportedRecording(int patientId, const QString& studyUid, qint64 startTime,
                                           const char* flow)
{
    const std::string where = std::string("CQmlInterface::") + flow + "()";
    CFileMan& files = *m_engine.files;
    CPatientMan& p = *m_engine.patients;
    const QString source = m_import.sourcePath;
    if (!hasImportToAssign() || patientId <= 0) {
        debugLogError(where + " nothing to import: " + source.toStdString());
        m_items.invoke<C::QmlAlertBoxFileReadError>(uitexts::importGone());
        return false;
    }
    // A failure puts the managers back on what the screen shows, which was
    // never changed: nothing of the import is left behind.
    const int shownPatient = p.patientId;
    const int shownEcg = files.currentEcgId();
    // Reloads the shown patient and reselects the shown recording (or that patient's newest one)
    // only where they changed, so putting back twice does no harm.
    auto putBack = [&] {
        if (p.patientId != shownPatient && shownPatient > 0)
            p.loadPatient(shownPatient);
        if (files.currentEcgId() != shownEcg) {
            if (shownEcg >= 0)
                files.selectFile(shownEcg);
            else
                files.selectNewestFile(shownPatient);
        }
    };
    // The target patient is loaded so that the copy's header takes its fields.
    if (p.patientId != patientId && !p.loadPatient(patientId)) {
        debugLogError(where + " no patient " + toStdString(patientId));
        fileAlert(false);
        return false;
    }

    // An entry that gives no study time leaves the file's own.
    if (startTime <= 0)
        startTime = m_import.startTime;
    // An empty name means no reservation was made: the managers are put back and a file-creation
    // alert is shown.
    const QString name = files.reserveNextFilename(0, 1, studyUid, startTime);
    if (name.isEmpty()) {
        putBack();
        fileAlert(true);
        return false;
    }
    const QString destination = files.dataFolder() + name;

    // The copy's header takes the loaded patient's fields; the birthdate is written as the decimal
    // timestamp, and only when positive.
    CFileEcg copy;
    copy.patientName = p.patientName.toStdString();
    copy.ownerFirstName = p.ownerFirst.toStdString();
    copy.ownerLastName = p.ownerLast.toStdString();
    copy.extPatientId = p.extId.toStdString();
    if (p.birthdate > 0)
        copy.patientBirthdate = std::to_string(p.birthdate);
    copy.genderCode = p.sex;
    copy.speciesCode = p.species;
    copy.recordingTime = startTime;

    {
        // The copy and its row: a failure of either is this flow's one line.
        const FlowReportsFailures reports;
        const DbFailureWatch watch;
        const qint64 sourceSize = QFileInfo(source).size();
        const int copied = files.ecgBuffer().copyEcgFile(QFile::encodeName(source).toStdString(),
                                                         QFile::encodeName(destination).toStdString(),
                                                         true, &copy);
        // Anything short of the whole input is a failure: no part of it is kept.
        bool ok = copied >= 0 && copied == sourceSize;
        // The entry count and the file name are committed only after a whole copy.
        if (ok)
            ok = files.setEntryCnt() && files.commitNextFilename(false);
        if (!ok) {
            const std::string about = where + " the copy of " + source.toStdString() + " (" + toStdString(copied)
                                      + " of " + toStdString(sourceSize) + " bytes)";
            // The reservation is released, the destination removed and the managers put back
            // before the alert, so the alert reports a state with nothing of the import in it.
            if (files.hasPendingReservation())
                files.releaseReservation();
            QFile::remove(destination);
            putBack();
            const bool outputFailed = copied == CEcgBuffer::CopyOutputNotCreated
                                      || copied == CEcgBuffer::CopyWriteFailed
                                      || copied == CEcgBuffer::CopyCloseFailed;
            // The output's errno is passed only for the three output failures; any other failure
            // passes 0.
            failureAlert(watch, writealerts::Change::Assignment, about, true,
                         outputFailed ? files.ecgBuffer().copyOutputError() : 0,
                         copied == CEcgBuffer::CopyOutputNotCreated ? "created" : "written");
            return false;
        }
    }

    // The copy is now the current recording, held by patient 0, which is what assignPending
    // requires.
    const int copyId = files.currentEcgId();
    if (!assignPending(patientId, flow)) {
        // The copy would wait for a patient no one chose: it goes again, and
        // the import stays handed over for another try.
        bool removed = false;
        // Deleted under patient 0, where the pending copy sits.
        files.deleteFile(0, copyId, &removed);
        if (!removed)
            debugLogError(where + " the unassigned copy " + name.toStdString() + " stays pending");
        putBack();
        return false;
    }
    // The live stream is stopped before the assigned copy is shown; the import is discarded only
    // after a success.
    m_live.streamStartStop(false);
    fileSelectedLocal(patientId, files.currentEcgId());

    importleftovers::discard(m_import);
    return true;
}

void PatientFlows::importAbandoned()
{
    // Does nothing when no import is handed over.
    if (m_import.sourcePath.isEmpty())
        return;
    debugLog(2, "CQmlInterface::importAbandoned() the import of " + m_import.sourcePath.toStdString()
                    + " was given to no patient");
    importleftovers::discard(m_import);
}

void PatientFlows::ecgPatientAssignmentAborted()
{
    debugLog(4, "CQmlInterface::ecgPatientAssignmentAborted()");
    CFileMan& files = *m_engine.files;
    // Only a current recording of patient 0 is deleted; anything else returns without a change.
    if (files.currentEcgId() < 0 || files.currentPatientId() != 0)
        return;
    bool ok = false;
    const DbFailureWatch watch;
    // Patient 0: only the pending recording can go.
    const int ecgId = files.currentEcgId();
    files.deleteFile(0, ecgId, &ok);
    if (!ok)
        failureAlert(watch, writealerts::Change::RecordingDeletion, "the recording ecgId=" + toStdString(ecgId));
}

// Stores the path under the loaded patient with imgType 0; returns false and logs when the insert
// fails.
bool PatientFlows::storeImage(const QString& imgPath)
{
    QSqlQuery q(*m_engine.db->database());
    q.prepare(QStringLiteral("insert into pictureTable (patientId, imgPath, imgType) values(?, ?, 0)"));
    q.addBindValue(m_engine.patients->patientId);
    q.addBindValue(imgPath);
    qDebug().noquote() << "insert into pictureTable (patientId, imgPath, imgType) values("
                              + QString::number(m_engine.patients->patientId) + ", ?, 0)";
    if (!q.exec()) {
        debugLogError("CQmlInterface::storeImage() " + q.lastError().text().toStdString());
        return false;
    }
    return true;
}

// Paths of the loaded patient in idx order; an empty list when the query fails.
QStringList PatientFlows::retrieveImages()
{
    QStringList paths;
    QSqlQuery q(*m_engine.db->database());
    q.prepare(QStringLiteral("select imgPath from pictureTable where patientId = ? order by idx"));
    q.addBindValue(m_engine.patients->patientId);
    if (!q.exec()) {
        debugLogError("CQmlInterface::retrieveImages() " + q.lastError().text().toStdString());
        return paths;
    }
    while (q.next())
        paths << q.value(0).toString();
    return paths;
}

void PatientFlows::fileAlert(bool isFileCreation)
{
    // isFileCreation picks the dialog's wording for a file that could not be created rather than
    // written.
    m_items.invoke<C::QmlAlertBoxFileWriteError>(isFileCreation);
}

// A database failure seen by the watch comes first; otherwise a nonzero errno is turned into a
// reason with the data folder and the failed step; otherwise the thread's details are logged and
// the plain file alert is shown.
void PatientFlows::failureAlert(const DbFailureWatch& watch, writealerts::Change change, const std::string& about,
                                bool isFileCreation, int fileErrno, const char* failedStep)
{
    // The database's refusal is said as such; anything else failed on the disk.
    if (watch.failed()) {
        writealerts::notSaved(m_items, change, watch, about);
    } else if (fileErrno != 0) {
        writealerts::notSaved(m_items, change,
                              platform::fileErrorReason(fileErrno, m_engine.files->dataFolder(), failedStep), about,
                              platform::systemErrorText(fileErrno));
    } else {
        // The details gathered by the FlowReportsFailures in scope on this thread are added in
        // parentheses when there are any.
        const std::string details = FlowReportsFailures::detailsOfThread();
        debugLogError(about + ": not saved, the file failed" + (details.empty() ? "" : " (" + details + ")"));
        fileAlert(isFileCreation);
    }
}
