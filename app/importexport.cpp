/*
 * Exports the shown recording as a copy or as DICOM, and imports recordings and DICOM files into
 * the patient form. Each export checks that the source is a recording and not the destination,
 * writes back beat-type changes, then writes through stagedwrite::writeFile; placed turns its
 * outcome into a saved alert, a replace question or a failure. Imports read the file's patient
 * into an ImportHandOver; a DICOM file is first converted on another thread into a .ecg under the
 * data folder's tmp, removed again when the import fails. handOver stores the hand-over in the
 * engine and opens the patient form on it.
 */
#include "importexport.h"

#include "dbman.h"
#include "dcmexportpatient.h"
#include "dcmfile.h"
#include "dcmvalues.h"
#include "debuglog.h"
#include "ecgbuffer.h"
#include "exportpaths.h"
#include "fileecg.h"
#include "fileerror.h"
#include "fileman.h"
#include "importleftovers.h"
#include "localtime.h"
#include "patientflows.h"
#include "patientman.h"
#include "qmlitems.h"
#include "replacequestion.h"
#include "settingsman.h"
#include "uitexts.h"
#include "writealerts.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>

using namespace qml;

namespace {

// What a destination looked like before it was written, so that a failure
// removes only what was written.
struct Destination
{
    // Snapshots existence, size and modification time at construction, so removeIfWritten can tell
    // a file the import wrote from one already there.
    explicit Destination(const QString& path) : path(path)
    {
        const QFileInfo info(path);
        existed = info.exists();
        size = info.size();
        modified = info.lastModified();
    }

    void removeIfWritten() const
    {
        const QFileInfo now(path);
        // A file that did not exist before and exists now is removed; one that existed stays only
        // if its size and time are unchanged.
        const bool untouched = existed && now.exists() && now.size() == size && now.lastModified() == modified;
        if (now.exists() && !untouched && !QFile::remove(path))
            debugLogError("CQmlInterface: unable to remove the partial file " + path.toStdString());
    }

    QString path;
    bool existed = false;
    qint64 size = 0;
    QDateTime modified;
};

// A birth date read from a file, kept as the patient form keeps one.
std::int64_t birthdateOf(const QDate& date)
{
    // An invalid date gives 0, the form's value for no birth date.
    return date.isValid() ? birthDateStamp(date.year(), date.month(), date.day()) : 0;
}

// The header holds the date alone.
std::int64_t birthdateOfHeader(const std::string& text)
{
    // Day and month may have one or two digits, as in 7.3.2015; any other text gives 0.
    return birthdateOf(QDate::fromString(QString::fromStdString(text), QStringLiteral("d.M.yyyy")));
}

// A DICOM file's weight (kilograms) as a weight typed into the form would
// be: to 10 g, three significant digits below a kilogram. A weight entered in
// pounds went out as kilograms to six digits (24 Lb is 10.8862 kg) and comes
// back as 10.89, not with digits nobody weighed. 0 for no weight.
float weightReadBack(const QString& kilograms)
{
    const std::optional<double> read = DcmValues::decimalOf(kilograms.toStdString());
    const double kg = read.value_or(0.0);
    // Unparsed, zero, negative and larger than 1e6 weights give 0.
    if (kg <= 0.0 || kg > 1e6)
        return 0.0f;
    // Two decimals from a kilogram up; below, enough for three significant digits: 0.4536 kg has
    // log10 -0.34, floor -1, so 3 decimals and 0.454. No more than 9 decimals.
    const int decimals = kg >= 1.0 ? 2 : 2 - static_cast<int>(std::floor(std::log10(kg)));
    return QString::number(kg, 'f', std::min(decimals, 9)).toFloat();
}

// Why a file at path could not be written, in the user's words.
QString writeReason(int error, const QString& path)
{
    // The reason names the file's folder, not the file.
    return platform::fileErrorReason(error, QFileInfo(path).absolutePath(), "written");
}

// What an export concerned, for its error line.
std::string exportWhat(const char* slot, const QString& fileName, const QString& folder, const QUrl& url)
{
    // The folder when the URL has a local path, otherwise the URL.
    return std::string("CQmlInterface::") + slot + " the export of " + fileName.toStdString() + " to "
           + (folder.isEmpty() ? url.toString() : folder).toStdString();
}

// The recording's own file is never a destination, whatever the folder and name.
bool isSameFile(const QString& a, const QString& b)
{
    std::error_code ec;
    // Any error counts as not the same file, so this check refuses only a destination known to be
    // the source.
    return std::filesystem::equivalent(std::filesystem::path(a.toStdU16String()),
                                       std::filesystem::path(b.toStdU16String()), ec)
           && !ec;
}

} // namespace

ImportExport::ImportExport(QmlItems& items, const EngineParts& engine, PatientFlows& patients,
                           ReplaceQuestion& replaceQuestion)
    : m_items(items), m_engine(engine), m_patients(patients), m_replaceQuestion(replaceQuestion)
{
}

void ImportExport::exportFailed(const FlowReportsFailures& reports, const std::string& what, const QString& reason,
                                int systemError)
{
    // The alert gets the reason; the report adds the system's text only for a nonzero error.
    m_items.invoke<C::QmlAlertBoxExportError>(reason);
    reports.report("Export Failed !!!! " + what,
                   uitexts::kExportFailed + (reason.isEmpty() ? std::string() : " " + reason.toStdString()),
                   systemError != 0 ? platform::systemErrorText(systemError) : std::string());
}

bool ImportExport::writeBackShownRecording()
{
    CEcgBuffer& buffer = m_engine.files->ecgBuffer();
    // Beat types first, then the open file's other changes; with no open file only the types must
    // succeed.
    if (!buffer.writeBackTypes())
        return false;
    CFileEcg* file = buffer.getFileEcg();
    return !file || !file->isOpen() || file->writeBackChanges();
}

int ImportExport::shownWriteError() const
{
    const CFileEcg* file = m_engine.files->ecgBuffer().getFileEcg();
    return file ? file->openFileErrno() : 0;
}

void ImportExport::exportEcg(const QUrl& exportUrl, const QString& agreedReplace)
{
    const FlowReportsFailures reports;
    if (!m_engine.files) {
        debugLogError("Export Failed !!!!");
        return;
    }
    if (m_engine.importHandOver)
        m_engine.importHandOver->temporaryPath.clear();
    const QString name = exportPatientName();
    const QString fileName = m_engine.files->currentFileName();
    const QString folder = exportpaths::localPathOf(exportUrl);
    const std::string what = exportWhat("exportEcg()", fileName, folder, exportUrl);
    // Without an open file name or a local folder nothing is written.
    if (fileName.isEmpty() || folder.isEmpty()) {
        exportFailed(reports, what);
        return;
    }
    const QString source = m_engine.files->dataFolder() + fileName;
    if (refusedForExport(reports, what, source))
        return;
    const QString destination = exportpaths::exportDataPath(folder, name, fileName);
    debugLog(2, "CQmlInterface::exportEcg() " + source.toStdString() + " to " + destination.toStdString());
    if (isSameFile(source, destination)) {
        exportFailed(reports, what + ": the destination is the recording itself");
        return;
    }
    // Beat types changed in the view belong to the exported file.
    if (!writeBackShownRecording()) {
        const int error = shownWriteError();
        exportFailed(reports, what, error != 0 ? writeReason(error, source) : QString(), error);
        return;
    }
    QString reason;
    CEcgBuffer& buffer = m_engine.files->ecgBuffer();
    // Replacing an existing file is allowed only when the destination is the path the user already
    // agreed to replace; otherwise an existing file comes back as Exists and placed asks.
    const auto outcome = stagedwrite::writeFile(destination, destination == agreedReplace, [&](const QString& staging) {
        // copyEcgFile writes to the staging path; a negative result is a failure.
        return buffer.copyEcgFile(source.toStdString(), staging.toStdString(), false, nullptr) >= 0;
    }, &reason);
    int error = 0;
    // The buffer's output error is used only when the staged write gave no reason of its own.
    if (outcome == stagedwrite::Outcome::Failed && reason.isEmpty() && buffer.copyOutputError() != 0) {
        error = buffer.copyOutputError();
        reason = writeReason(error, destination);
    }
    placed(reports, what, outcome, exportUrl, false, destination, reason, error);
}

void ImportExport::exportDcm(const QUrl& exportUrl, const QString& agreedReplace)
{
    const FlowReportsFailures reports;
    if (!m_engine.files || !m_engine.patients) {
        debugLogError("Export Failed !!!!");
        return;
    }
    const QString fileName = m_engine.files->currentFileName();
    const QString folder = exportpaths::localPathOf(exportUrl);
    const std::string what = exportWhat("exportDcm()", fileName, folder, exportUrl);
    if (fileName.isEmpty() || folder.isEmpty()) {
        exportFailed(reports, what);
        return;
    }
    const QString source = m_engine.files->dataFolder() + fileName;
    if (refusedForExport(reports, what, source))
        return;
    // The file name uses the patient on screen, as getExportFileName shows it; the DICOM content
    // uses the recording's patient loaded below.
    const QString destination = exportpaths::exportDicomPath(folder, exportPatientName(), fileName);
    debugLog(2, "CQmlInterface::exportDcm() " + source.toStdString() + " to " + destination.toStdString());
    if (isSameFile(source, destination)) {
        exportFailed(reports, what + ": the destination is the recording itself");
        return;
    }
    if (!writeBackShownRecording()) {
        const int error = shownWriteError();
        exportFailed(reports, what, error != 0 ? writeReason(error, source) : QString(), error);
        return;
    }

    // The recording's own patient as it is now, not the one on screen; a
    // recording without a patient names none.
    DcmExportPatient patient;
    if (!loadExportPatient(CDbMan::threadDatabase(), fileName, patient)) {
        exportFailed(reports, what + ": its patient could not be read");
        return;
    }
    CDcmFile dcm;
    dcm.setPatient(patient);
    // The study this recording was made in, the one a PACS send names too.
    dcm.studyInstanceUid = m_engine.files->currentStudyUid();

    QString reason;
    const auto outcome = stagedwrite::writeFile(destination, destination == agreedReplace, [&](const QString& staging) {
        return dcm.ecgToDicomConversion(source, staging, m_engine.settings->dcmInstitutionName) == 0;
    }, &reason);
    // A refusal from the conversion wins over any write reason: the source is reported as refused,
    // not the export as failed.
    if (outcome == stagedwrite::Outcome::Failed && !dcm.refusalReason.isEmpty()) {
        refuseRecording(reports, what, dcm.refusalReason);
        return;
    }
    int error = 0;
    if (outcome == stagedwrite::Outcome::Failed && reason.isEmpty() && dcm.systemError != 0) {
        error = dcm.systemError;
        reason = writeReason(error, destination);
    }
    placed(reports, what, outcome, exportUrl, true, destination, reason, error);
}

bool ImportExport::refusedForExport(const FlowReportsFailures& reports, const std::string& what,
                                    const QString& source)
{
    // A file that is no recording is not passed on as one, not even as a copy.
    const std::string refusal = CFileEcg::refusalOf(source.toStdString());
    // An empty refusal means the source reads as a recording.
    if (refusal.empty())
        return false;
    refuseRecording(reports, what, QString::fromStdString(refusal));
    return true;
}

void ImportExport::refuseRecording(const FlowReportsFailures& reports, const std::string& what,
                                   const QString& refusal)
{
    const QString text = uitexts::refusedRecording(refusal);
    m_items.invoke<C::QmlAlertBoxFileReadError>(text);
    reports.report(what + " refused", uitexts::kFileReadFailed + (" " + text.toStdString()));
}

QString ImportExport::exportPatientName() const
{
    // Empty without a patient manager, so the export names then carry no patient.
    return m_engine.patients ? m_engine.patients->patientName : QString();
}

void ImportExport::placed(const FlowReportsFailures& reports, const std::string& what, stagedwrite::Outcome outcome,
                          const QUrl& exportUrl, bool dicom, const QString& path, const QString& reason,
                          int systemError)
{
    // Exists asks the user; nothing was written, so there is nothing to report yet.
    if (outcome == stagedwrite::Outcome::Exists) {
        m_replaceQuestion.ask(dicom ? ReplaceQuestion::Kind::ExportDcm : ReplaceQuestion::Kind::ExportEcg,
                              exportUrl, path);
        return;
    }
    if (outcome != stagedwrite::Outcome::Written) {
        exportFailed(reports, what, reason, systemError);
        return;
    }
    const QFileInfo info(path);
    debugLog(2, "CQmlInterface: exported " + path.toStdString());
    // The saved alert gets the file name and its folder in the platform's separators.
    m_items.invoke<C::QmlAlertBoxFileSaved>(info.fileName(), QDir::toNativeSeparators(info.absolutePath()));
}

void ImportExport::getExportFileName()
{
    if (!m_engine.files) {
        debugLogError("No File currently open, failed to export");
        return;
    }
    const QString fileName = m_engine.files->currentFileName();
    if (fileName.isEmpty()) {
        debugLogError("No Filename set, failed to export");
        return;
    }
    // The names the files are written under, the patient's name in front.
    const QString name = exportPatientName();
    m_items.set<P::ExportDataFileName>(exportpaths::exportDataName(name, fileName));
    m_items.set<P::ExportDicomFileName>(exportpaths::exportDicomName(name, fileName));
}

void ImportExport::importEcg(const QUrl& url)
{
    const FlowReportsFailures reports;
    const QString path = exportpaths::localPathOf(url);
    debugLog(4, "CQmlInterface::importEcg() " + path.toStdString());
    // The kind decides the route; any kind not listed here is refused with the generic text.
    switch (exportpaths::importKindOf(path)) {
    case exportpaths::ImportKind::Recording:
        importRecording(reports, path);
        break;
    case exportpaths::ImportKind::Dicom:
        importDicom(path);
        break;
    case exportpaths::ImportKind::Unreadable:
        refuseImport(reports, path,
                     QStringLiteral("It can't be opened: check that it still exists and that you may read it."));
        break;
    default:
        refuseImport(reports, path, QStringLiteral("It is neither an ECG recording nor a DICOM file."));
        break;
    }
}

void ImportExport::importDcm(const QUrl& url)
{
    // Both entry points take the same route, so the file's own kind, not the entry point, decides
    // how it is read.
    importEcg(url);
}

void ImportExport::refuseImport(const FlowReportsFailures& reports, const QString& path, const QString& reason,
                                const std::string& details)
{
    // The import is forgotten before the alert, so no leftover file or busy indicator outlives the
    // refusal.
    forgetImport();
    m_items.invoke<C::QmlAlertBoxFileReadError>(reason);
    reports.report("CQmlInterface::importEcg() the import of " + path.toStdString(),
                   uitexts::kFileReadFailed + (reason.isEmpty() ? std::string() : " " + reason.toStdString()),
                   details);
}

void ImportExport::forgetImport()
{
    // Nothing is left for an assignment to copy, nor of an earlier import.
    if (m_engine.importHandOver)
        importleftovers::discard(*m_engine.importHandOver);
    m_items.set<P::BusyIndicatorRunning>(false);
    m_items.set<P::FromImport>(false);
}

void ImportExport::importRecording(const FlowReportsFailures& reports, const QString& path)
{
    // The user's file is only read, never changed.
    CFileEcg file;
    if (!file.openFileReadOnly(path.toStdString())) {
        // The refusal text comes from the file itself.
        refuseImport(reports, path, QString::fromStdString(file.refusal()));
        return;
    }
    // A file with no samples is refused before anything is handed over.
    if (file.getRecordCount() <= 0) {
        file.close();
        refuseImport(reports, path, QStringLiteral("It holds no ECG samples."));
        return;
    }
    // No temporary path, since nothing was converted; the start time is set from the header below.
    ImportHandOver handed{path, QString(), 0, {}};
    PatientFormValues& patient = handed.patient;
    patient.name = QString::fromStdString(file.patientName);
    patient.ownerFirst = QString::fromStdString(file.ownerFirstName);
    patient.ownerLast = QString::fromStdString(file.ownerLastName);
    patient.extId = QString::fromStdString(file.extPatientId);
    patient.species = file.speciesCode;
    patient.sex = file.genderCode;
    patient.birthdate = birthdateOfHeader(file.patientBirthdate);
    // The weight unit follows the settings; no weight is read from the header.
    patient.weightUnit = m_engine.settings->weightUnitIsPound;
    handed.startTime = file.recordingTime;
    file.close();

    m_patients.lookUpSpecies(patient, false);
    handOver(handed);
}

void ImportExport::importDicom(const QString& path)
{
    // One DICOM read at a time; a second request while one runs is only logged.
    if (m_dicomRead.running()) {
        debugLogError("CQmlInterface::importDcm() " + path.toStdString()
                      + " not imported: the file imported before is still being read");
        return;
    }
    const QString tmpFolder = QDir(m_engine.files->dataFolder()).filePath(QStringLiteral("tmp"));
    QString baseName = exportpaths::safeFileNamePart(QFileInfo(path).completeBaseName());
    // An empty or .. base name becomes import.
    if (baseName.isEmpty() || baseName == QLatin1String(".."))
        baseName = QStringLiteral("import");
    const QString tmpPath = QDir(tmpFolder).filePath(baseName + QStringLiteral(".ecg"));

    // A refused import leaves the data folder as it was.
    const Destination converted(tmpPath);
    // Read off the window's thread: a large file takes seconds.
    m_items.set<P::BusyIndicatorRunning>(true);
    // The snapshot is taken before the read starts and copied into the callback, which turns the
    // busy indicator off and removes the converted file whenever dicomRead does not take the
    // import.
    m_dicomRead.start(path, tmpPath, [this, converted](DicomFileRead::Result& read) {
        m_items.set<P::BusyIndicatorRunning>(false);
        if (!dicomRead(read))
            converted.removeIfWritten();
    });
}

bool ImportExport::dicomRead(DicomFileRead::Result& read)
{
    const FlowReportsFailures reports;
    const CDcmFile& dcm = read.dcm;
    // A write failure with a known folder is a local storage problem, told as a file not saved
    // rather than as a refused import.
    if (!read.converted && dcm.systemError != 0 && !read.failedFolder.isEmpty()) {
        // The file was fine; this computer could not keep its recording.
        forgetImport();
        writealerts::notSaved(m_items, writealerts::Change::Import,
                              platform::fileErrorReason(dcm.systemError, read.failedFolder, "written"),
                              "the import of " + read.sourcePath.toStdString() + " into "
                                  + read.failedFolder.toStdString(),
                              platform::systemErrorText(dcm.systemError));
        return false;
    }
    // An unconverted file, or a patient view that cannot be bound, refuses the import; returning
    // false makes the callback remove the converted file.
    if (!read.converted || !m_items.ensureBound(Item::PatientView)) {
        // What the reading thread found wrong goes with the line.
        refuseImport(reports, read.sourcePath, dcm.refusalReason, read.details);
        return false;
    }
    const QString tmpPath = read.ecgPath;
    // The converted file is both the source and the temporary path, so a later discard removes it.
    ImportHandOver handed{tmpPath, tmpPath, read.startTime, {}};
    PatientFormValues& patient = handed.patient;
    patient.name = dcm.patientName;
    patient.extId = dcm.patientId;
    patient.ownerFirst = dcm.ownerFirstName;
    patient.ownerLast = dcm.ownerLastName;
    patient.sex = dcm.genderCode;
    // The birth time is read as UTC seconds and only its date is kept.
    patient.birthdate =
        dcm.birthTs > 0 ? birthdateOf(QDateTime::fromSecsSinceEpoch(dcm.birthTs, QTimeZone::utc()).date()) : 0;
    // Decimals stay: a small cat weighs less than a kilogram.
    patient.weight = weightReadBack(dcm.weight);
    // Set to 0 rather than to the settings' unit, since the value read is in kilograms.
    patient.weightUnit = 0;
    patient.speciesName = dcm.speciesDescription;
    patient.breed = dcm.breedDescription;

    m_patients.lookUpSpecies(patient, true);
    handOver(handed);
    // A note from the conversion is shown after the form opens.
    if (!dcm.importNote.isEmpty())
        m_items.invoke<C::QmlAlertBoxImportNote>(dcm.importNote);
    return true;
}

void ImportExport::handOver(const ImportHandOver& handed)
{
    // The engine's hand-over is kept even when the patient view cannot be bound below.
    if (m_engine.importHandOver) {
        // An earlier import waiting for its patient is replaced: its
        // converted file goes, unless this one was converted onto it.
        if (m_engine.importHandOver->temporaryPath != handed.sourcePath)
            importleftovers::discard(*m_engine.importHandOver);
        *m_engine.importHandOver = handed;
    }
    // Without a patient view there is no form to fill; the hand-over stays stored.
    if (!m_items.ensureBound(Item::PatientView))
        return;
    if (m_items.isBound(Item::ToolsView)) {
        m_items.set<P::ToolsOpenedAccordion>(3);
        m_items.set<P::ToolsVisible>(false);
    }
    m_items.set<P::PatEditExistingPatient>(false);
    m_items.set<P::PatVisible>(true);
    m_items.set<P::PatOpenedAccordion>(3);
    m_items.set<P::PatHeaderLabel>(QStringLiteral("New Patient ?"));
    m_items.set<P::PatNumberOfEcgsToPatient>(-1);
    m_items.set<P::FromImport>(true);
    // The form shows the file's patient; the current patient stays the shown one.
    m_patients.populateDrawerForImport(handed.patient);
    m_items.invoke<C::PatDoReload>();
}
