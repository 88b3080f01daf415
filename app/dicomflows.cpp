#include "dicomflows.h"

#include "dbfailure.h"
#include "dbman.h"
#include "dcmcallbackinterface.h"
#include "dcmcomm.h"
#include "dcmexportpatient.h"
#include "dcmscheduler.h"
#include "debuglog.h"
#include "dicomstatus.h"
#include "dicomtexts.h"
#include "ecgbuffer.h"
#include "fileecg.h"
#include "fileerror.h"
#include "fetchedpatient.h"
#include "fileman.h"
#include "patientflows.h"
#include "patientman.h"
#include "qmlitems.h"
#include "settingsman.h"
#include "uipublisher.h"
#include "uitexts.h"
#include "writealerts.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QtDebug>

using namespace qml;

namespace {

const char* flagText(bool flag) { return flag ? "true" : "false"; }

void logAnswer(const char* slot, bool hasNetworkError, bool hasErrorResponse)
{
    debugLog(4, std::string("CQmlInterface::") + slot + "()  hasNetworkError="
                    + flagText(hasNetworkError) + ", hasErrorResponse=" + flagText(hasErrorResponse));
}

} // namespace

DicomFlows::DicomFlows(QmlItems& items, const EngineParts& engine, UiPublisher& publisher,
                       PatientFlows& patients, CDcmComm* comm, CDcmScheduler* scheduler,
                       DicomStatus& status)
    : m_items(items), m_engine(engine), m_publisher(publisher), m_patients(patients),
      m_comm(comm), m_scheduler(scheduler), m_status(status)
{
}

void DicomFlows::alert(const QString& text)
{
    m_items.invoke<C::QmlAlertBoxDcmCommError>(text);
}

// --- queries ---------------------------------------------------------------

namespace {

std::string searchText(const char* what, const QString& patName, const QString& patExtId,
                       const QString& ownerFirst, const QString& ownerLast)
{
    std::string text = std::string("the ") + what + " search for";
    auto add = [&](const char* name, const QString& value) {
        if (!value.isEmpty())
            text += std::string(" ") + name + " \"" + value.toUtf8().toStdString() + "\"";
    };
    add("patient name", patName);
    add("patient ID", patExtId);
    add("owner first name", ownerFirst);
    add("owner last name", ownerLast);
    if (patName.isEmpty() && patExtId.isEmpty() && ownerFirst.isEmpty() && ownerLast.isEmpty())
        text += " every entry";
    return text;
}

} // namespace

void DicomFlows::tellBusy()
{
    const int cmd = m_comm->command();
    if (m_comm->isSearching())
        m_items.invoke<C::QmlAlertBoxDcmNote>(
            QStringLiteral("Search under way"),
            cmd == 1 ? QStringLiteral("The worklist is being searched.")
                     : QStringLiteral("The ECG Storage is being searched."),
            cmd == 1 ? QStringLiteral("Wait for its list.")
                     : QStringLiteral("Wait for its list, or click Cancel to stop the search."));
    else
        m_items.invoke<C::QmlAlertBoxDcmNote>(
            QStringLiteral("DICOM request under way"),
            cmd == 3 ? QStringLiteral("A study is being fetched from the ECG Storage.")
                     : QStringLiteral("Another DICOM request is under way."),
            QStringLiteral("Try again when it has finished."));
}

void DicomFlows::logFailure(const char* slot, const std::string& what)
{
    const DcmFailure failure = m_comm->lastFailure();
    const bool worklist = m_comm->command() == 1 || m_comm->command() == 4;
    const QString plain = dicomtexts::failure(failure, m_comm->getLastError(),
                                              worklist ? dicomtexts::Server::Worklist : dicomtexts::Server::Pacs);
    debugLogError(std::string("CQmlInterface::") + slot + " " + what + " failed ("
                  + dcmFailureKindName(failure.kind) + "): " + plain.toUtf8().toStdString() + " ["
                  + m_comm->getLastErrorUtf8() + "]");
}

// --- queries ---------------------------------------------------------------

void DicomFlows::dcmLoadMwl(const QString& patName, const QString& patExtId,
                            const QString& ownerFirst, const QString& ownerLast)
{
    debugLog(2, "CQmlInterface::dcmLoadMwl()");
    if (m_comm->isBusy()) {
        tellBusy();
        return;
    }
    if (m_comm->loadMwl(patName, patExtId, ownerFirst, ownerLast)) {
        m_searchText = searchText("worklist", patName, patExtId, ownerFirst, ownerLast);
        m_items.set<P::BusyIndicatorRunning>(true);
    } else {
        alert(m_comm->getLastError());
    }
}

void DicomFlows::dcmLoadPacsList(const QString& patName, const QString& patExtId,
                                 const QString& ownerFirst, const QString& ownerLast)
{
    debugLog(2, "CQmlInterface::dcmLoadPacsList()");
    if (m_comm->isBusy()) {
        tellBusy();
        return;
    }
    if (m_comm->loadPacsList(patName, patExtId, ownerFirst, ownerLast)) {
        m_searchText = searchText("PACS", patName, patExtId, ownerFirst, ownerLast);
        m_searchListed = 0;
        m_searchShown = false;
        // Until the studies are listed; then the list itself says how the
        // search goes on and offers to cancel it.
        m_items.set<P::BusyIndicatorRunning>(true);
        m_items.set<P::PacsSearchListed>(0);
        m_items.set<P::PacsSearchDetailed>(0);
        m_items.set<P::PacsSearchRunning>(true);
        m_items.set<P::PacsSearchText>(QStringLiteral("Searching the ECG Storage\u2026"));
    } else {
        alert(m_comm->getLastError());
    }
}

void DicomFlows::dcmCancelSearch()
{
    debugLog(2, "CQmlInterface::dcmCancelSearch()");
    if (m_comm->cancelSearch() && m_comm->command() == 2)
        m_items.set<P::PacsSearchText>(QStringLiteral("Cancelling the search\u2026"));
}

void DicomFlows::dcmRespPacsListProgress(int listed, int asked, int read)
{
    m_searchListed = listed;
    m_searchDetailed = asked;
    m_searchRead = read;
    m_items.set<P::PacsSearchListed>(listed);
    m_items.set<P::PacsSearchDetailed>(asked);
    if (asked == 0) {
        // The studies are listed: the list shows them while their details come.
        m_items.set<P::BusyIndicatorRunning>(false);
        m_items.set<P::PacsSearchText>(
            QStringLiteral("%1 ECG studies found; reading their details\u2026").arg(listed));
        m_searchShown = true;
        m_items.invoke<C::QmlPacsListRetrievalCompleted>();
        return;
    }
    m_items.set<P::PacsSearchText>(dicomtexts::pacsDetailsProgress(listed, asked, read));
}

void DicomFlows::dcmRespLoadMwl(bool hasNetworkError, bool hasErrorResponse)
{
    logAnswer("dcmRespLoadMwl", hasNetworkError, hasErrorResponse);
    m_items.set<P::BusyIndicatorRunning>(false);
    if (hasNetworkError || hasErrorResponse) {
        logFailure("dcmRespLoadMwl()", m_searchText);
        alert(dicomtexts::failure(m_comm->lastFailure(), m_comm->getLastError(), dicomtexts::Server::Worklist));
    }
    // The worklist screen shows the table as it is, the old rows after a failure.
    m_items.invoke<C::QmlMwlRetrievalCompleted>();
}

void DicomFlows::dcmRespLoadPacsList(bool hasNetworkError, bool hasErrorResponse)
{
    logAnswer("dcmRespLoadPacsList", hasNetworkError, hasErrorResponse);
    m_items.set<P::BusyIndicatorRunning>(false);
    m_items.set<P::PacsSearchRunning>(false);
    const int listed = m_searchListed;
    const bool shown = m_searchShown;
    const int detailed = m_searchDetailed;
    const int read = m_searchRead;
    m_searchListed = 0;
    m_searchDetailed = 0;
    m_searchRead = 0;
    m_searchShown = false;
    // Rows of an earlier search stay as they were when nothing new was listed.
    if (shown)
        noteStudiesWithoutDetails(detailed);
    if (m_comm->lastJobCancelled()) {
        debugLog(1, "CQmlInterface::dcmRespLoadPacsList() " + m_searchText + " was cancelled, "
                        + toStdString(listed) + " studies listed");
        m_items.set<P::PacsSearchText>(listed > 0 ? QStringLiteral("Search cancelled: %1 ECG studies listed; owner and "
                                                                   "patient details may be missing for some.")
                                                        .arg(listed)
                                                  : QStringLiteral("Search cancelled."));
        chooseWaitingRow();
        return;
    }
    if ((hasNetworkError || hasErrorResponse) && shown) {
        // The studies are listed: only their details were not all read, and
        // each study's are read when it is fetched. No failed search.
        const QString why =
            dicomtexts::failure(m_comm->lastFailure(), m_comm->getLastError(), dicomtexts::Server::Pacs);
        logFailure("dcmRespLoadPacsList()", m_searchText + " listed " + toStdString(listed)
                                                + " studies; reading their details");
        m_items.set<P::PacsSearchText>(dicomtexts::pacsDetailsFailed(listed, read, why));
        chooseWaitingRow();
        return;
    }
    if (hasNetworkError || hasErrorResponse) {
        logFailure("dcmRespLoadPacsList()", m_searchText);
        m_items.set<P::PacsSearchText>(QStringLiteral("The search failed."));
        // Studies listed before the failure stay listed.
        alert(dicomtexts::failure(m_comm->lastFailure(), m_comm->getLastError(), dicomtexts::Server::Pacs));
        m_waitingRow = -1;
        return;
    }
    // Details the PACS did not give are no failure: each study names its
    // patient, and the fetch reads them from it.
    m_items.set<P::PacsSearchText>(dicomtexts::pacsDetailsNote(detailed, read));
    // The list took the studies when they were found; their details reach
    // it as changed rows.
    if (!shown)
        m_items.invoke<C::QmlPacsListRetrievalCompleted>();
    chooseWaitingRow();
}

void DicomFlows::noteStudiesWithoutDetails(int detailed)
{
    m_withoutDetails.clear();
    QSqlQuery query(CDbMan::threadDatabase());
    query.setForwardOnly(true);
    // The order the search read them in.
    if (!query.exec(QStringLiteral("select sUuid from pacsTable where sUuid<>'' order by patientName COLLATE "
                                   "NOCASE asc, extId asc, tsStudy desc, idx asc"))) {
        debugLogError("CQmlInterface::dcmRespLoadPacsList() the PACS list could not be read: "
                      + query.lastError().text().toStdString());
        return;
    }
    for (int position = 0; query.next(); ++position)
        if (position >= detailed)
            m_withoutDetails.insert(query.value(0).toString());
    if (!m_withoutDetails.isEmpty())
        debugLog(1, "CQmlInterface::dcmRespLoadPacsList() " + toStdString(int(m_withoutDetails.size()))
                        + " studies listed without their details, asked for when chosen");
}

void DicomFlows::chooseWaitingRow()
{
    const int row = m_waitingRow;
    m_waitingRow = -1;
    if (row >= 0)
        dcmPacsItemSelected(row);
}

void DicomFlows::dcmRespLoadPacsDetails(bool hasNetworkError, bool hasErrorResponse)
{
    logAnswer("dcmRespLoadPacsDetails", hasNetworkError, hasErrorResponse);
    m_items.set<P::BusyIndicatorRunning>(false);
    const QString uid = m_detailsStudyUid;
    m_detailsStudyUid.clear();
    if (hasNetworkError || hasErrorResponse) {
        m_waitingRow = -1;
        logFailure("dcmRespLoadPacsDetails()", "asking the details of study " + uid.toStdString());
        alert(dicomtexts::failure(m_comm->lastFailure(), m_comm->getLastError(), dicomtexts::Server::Pacs));
        return;
    }
    m_withoutDetails.remove(uid);
    chooseWaitingRow();
}

// --- worklist entry for the pending recording ------------------------------

void DicomFlows::dcmMwlItemSelected(int selectedRecordId)
{
    debugLog(2, "CQmlInterface::dcmMwlItemSelected() selectedIdx=" + toStdString(selectedRecordId));
    if (askFormForRow(selectedRecordId, true))
        return;
    const int shownPatient = m_engine.patients->patientId;
    QString studyUid;
    std::int64_t studyTime = 0;
    const CFileEcg* pending = m_engine.files->currentPatientId() == 0
        ? m_engine.files->ecgBuffer().getFileEcg()
        : nullptr;
    const DbFailureWatch watch;
    const int patientId = m_engine.patients->createPatientfromDcm(
        selectedRecordId, true, studyUid, studyTime, pending ? pending->speciesCode : 0);
    if (patientId < 0) {
        // Nothing is given to a patient that does not exist.
        entryPatientFailed(watch, "CQmlInterface::dcmMwlItemSelected() no patient from worklist entry "
                                      + toStdString(selectedRecordId));
        return;
    }
    assignPendingTo(patientId, shownPatient);
}

void DicomFlows::entryPatientFailed(const DbFailureWatch& watch, const std::string& about)
{
    // The entry's patient was not stored: the database's cause, or the
    // entry itself is gone from the list (a newer query replaced it).
    if (watch.failed())
        writealerts::notSaved(m_items, writealerts::Change::EntryPatient, watch, about);
    else
        writealerts::notSaved(m_items, writealerts::Change::EntryPatient,
                              QStringLiteral("The entry is no longer in the list: search again."), about,
                              std::string());
}

void DicomFlows::assignPendingTo(int patientId, int shownPatient)
{
    CFileMan& files = *m_engine.files;
    // Marked for the PACS while one is configured, also while it does not
    // pass its test: the background sends it once it answers.
    const bool forPacs = CDcmScheduler::pacsConfigured(m_engine.settings);
    const bool sendNow = forPacs && m_engine.settings->dicomPacsConfigStatus == 1;
    {
        // Its file and its row: a failure of either is this flow's one line.
        const FlowReportsFailures reports;
        const DbFailureWatch watch;
        if (!files.assignPendingEcg(patientId, forPacs)) {
            // The pending recording stays shown, waiting for its patient:
            // showing any other one would leave it behind unassigned.
            const std::string about = "CQmlInterface::dcmMwlItemSelected() the assignment to patientId="
                                      + toStdString(patientId);
            const bool refused = watch.failed();
            const QString cause = watch.cause();
            const std::string words = watch.systemWords();
            if (shownPatient > 0 && shownPatient != patientId)
                m_engine.patients->loadPatient(shownPatient);
            if (refused) {
                writealerts::notSaved(m_items, writealerts::Change::Assignment, cause, about, words);
            } else if (files.assignmentErrno() != 0) {
                writealerts::notSaved(m_items, writealerts::Change::Assignment,
                                      platform::fileErrorReason(files.assignmentErrno(), files.dataFolder(),
                                                                "renamed"),
                                      about, platform::systemErrorText(files.assignmentErrno()));
            } else {
                const std::string details = FlowReportsFailures::detailsOfThread();
                debugLogError(about + " failed" + (details.empty() ? "" : " (" + details + ")"));
                m_items.invoke<C::QmlAlertBoxFileWriteError>(false);
            }
            return;
        }
    }
    const int ecgId = files.currentEcgId();
    m_publisher.setDisplayState(UiPublisher::ShowingFileAssigned);
    // The recording just assigned, even when an older study is dated later.
    m_patients.selectNShowPatient(patientId, ecgId);

    if (sendNow) {
        debugLog(2, "CQmlInterface::dcmMwlItemSelected starting upload to pacs");
        sendCurrentRecording(false);
    } else {
        debugLog(2, "CQmlInterface::dcmMwlItemSelected no upload to pacs, dcmPacsAccountVerified="
                        + toStdString(m_engine.settings->dicomPacsConfigStatus));
    }
}

// A row without the patient's name makes no patient by itself: the form
// shows what the row holds and asks for the rest. The patient saved there
// gets what the row was chosen for (dcmItemCompletedInForm). False when the
// row names its patient.
bool DicomFlows::askFormForRow(int selectedIdx, bool worklist)
{
    CPatientMan::DcmRow row;
    if (!m_engine.patients->readDcmRow(selectedIdx, worklist, row) || !row.lacksName())
        return false;
    debugLog(1, std::string("CQmlInterface::askFormForRow() the ") + (worklist ? "worklist" : "PACS")
                    + " entry " + toStdString(selectedIdx)
                    + " names no patient: the patient form asks for the name");
    if (!m_items.ensureBound(Item::PatientView))
        return true;
    PatientFormValues v;
    v.name = row.name.trimmed();
    v.extId = row.extId.trimmed();
    v.ownerFirst = row.ownerFirst.trimmed();
    v.ownerLast = row.ownerLast.trimmed();
    v.species = row.species;
    v.sex = row.sex;
    v.birthdate = row.birthdate;
    v.breed = row.breed;
    v.weight = float(row.weight.toDouble());
    v.weightUnit = row.weightUnit;
    if (v.species == 0) {
        const CFileEcg* pending = m_engine.files->currentPatientId() == 0 ? m_engine.files->ecgBuffer().getFileEcg()
                                                                          : nullptr;
        if (worklist && m_patients.hasImportToAssign())
            v.species = m_patients.importHandOver().patient.species;
        else if (pending)
            v.species = pending->speciesCode;
    }
    m_patients.lookUpSpecies(v, false);
    m_items.set<P::PatEditExistingPatient>(false);
    m_items.set<P::PatVisible>(true);
    m_items.set<P::PatOpenedAccordion>(3);
    m_items.set<P::PatHeaderLabel>(QStringLiteral("New Patient"));
    m_items.set<P::PatNumberOfEcgsToPatient>(-1);
    m_items.set<P::PatFormDicomRow>(selectedIdx);
    m_items.set<P::PatFormDicomRowIsWorklist>(worklist);
    m_patients.populateDrawerForImport(v);
    m_items.invoke<C::PatDoReload>();
    return true;
}

void DicomFlows::dcmItemCompletedInForm(int selectedIdx, bool worklist, int patientId)
{
    debugLog(2, "CQmlInterface::dcmItemCompletedInForm() selectedIdx=" + toStdString(selectedIdx)
                    + ", worklist=" + (worklist ? "true" : "false") + ", patientId=" + toStdString(patientId));
    CPatientMan::DcmRow row;
    const DbFailureWatch watch;
    if (!m_engine.patients->readDcmRow(selectedIdx, worklist, row)
        || !m_engine.patients->adoptDcmRow(patientId, row, worklist)) {
        const std::string about = "CQmlInterface::dcmItemCompletedInForm() the entry given to patient "
                                  + toStdString(patientId);
        if (watch.failed())
            writealerts::notSaved(m_items, writealerts::Change::Assignment, watch, about);
        else
            entryPatientFailed(watch, about);
        return;
    }
    if (!worklist) {
        m_fetchNewPatient = -1;
        fetchStudyFor(patientId, row.studyUid, row.tsStudy);
        return;
    }
    if (m_patients.hasImportToAssign()) {
        m_patients.assignImportedRecording(patientId, row.studyUid, row.tsStudy, "dcmItemCompletedInForm");
        return;
    }
    assignPendingTo(patientId, -1);
}

void DicomFlows::dcmMwlItemSelectedForImport(int selectedRecordId)
{
    debugLog(2, "CQmlInterface::dcmMwlItemSelectedForImport() selectedIdx="
                    + toStdString(selectedRecordId));
    // Checked first: no patient is made for an import that is gone.
    if (!m_patients.hasImportToAssign()) {
        debugLogError("CQmlInterface::dcmMwlItemSelectedForImport() no imported recording waits");
        m_items.invoke<C::QmlAlertBoxFileReadError>(uitexts::importGone());
        return;
    }
    if (askFormForRow(selectedRecordId, true))
        return;
    const int shownPatient = m_engine.patients->patientId;
    QString studyUid;
    std::int64_t studyTime = 0;
    const DbFailureWatch watch;
    const int patientId = m_engine.patients->createPatientfromDcm(
        selectedRecordId, true, studyUid, studyTime, m_patients.importHandOver().patient.species);
    if (patientId < 0) {
        entryPatientFailed(watch, "CQmlInterface::dcmMwlItemSelectedForImport() no patient from worklist entry "
                                      + toStdString(selectedRecordId));
        return;
    }
    // The worklist's study time is the recording's start.
    if (!m_patients.assignImportedRecording(patientId, studyUid, studyTime, "dcmMwlItemSelected")
        && shownPatient > 0 && m_engine.patients->patientId != shownPatient)
        m_engine.patients->loadPatient(shownPatient);
}

// --- sending ---------------------------------------------------------------

bool DicomFlows::sendCurrentRecording(bool showBusy)
{
    CFileMan& files = *m_engine.files;
    const int ecgId = files.currentEcgId();
    const QString path = files.dataFolder() + files.currentFileName();
    if (ecgId < 0) {
        alert(QStringLiteral("No recording to send"));
        return false;
    }
    // Marked as being sent before it goes: the background leaves it alone,
    // and a recording the background is sending is not sent twice.
    if (m_scheduler && !m_scheduler->claimForeground(ecgId)) {
        debugLog(2, "CQmlInterface::sendCurrentRecording() ecgId=" + toStdString(ecgId)
                        + " is being sent in the background");
        publishPacsQueue();
        return true;
    }
    // Breed and weight of the recording's own patient, whoever is shown.
    DcmExportPatient patient;
    loadExportPatient(CDbMan::threadDatabase(), files.currentFileName(), patient);
    if (!m_comm->sendPacsFile(path, files.currentStudyUid(), patient.breedDescription, patient.weight, ecgId)) {
        if (m_scheduler)
            m_scheduler->releaseForeground(ecgId);
        alert(m_comm->getLastError());
        return false;
    }
    m_sendEcgId = ecgId;
    if (showBusy)
        m_items.set<P::BusyIndicatorRunning>(true);
    return true;
}

void DicomFlows::dcmContinueFileUpload(int)
{
    debugLog(2, "CQmlInterface::dcmContinueFileUpload()");
    sendCurrentRecording(true);
}

void DicomFlows::dcmRespSendPacsFile(bool hasNetworkError, bool hasErrorResponse,
                                     bool isBackgroundUpload)
{
    logAnswer("dcmRespSendPacsFile", hasNetworkError, hasErrorResponse);
    const bool failed = hasNetworkError || hasErrorResponse;
    CFileMan& files = *m_engine.files;
    if (isBackgroundUpload) {
        // Belongs to no user request: a foreground job may still be running.
        if (!failed)
            m_items.set<P::FilePacsStatus>(files.currentPacsStatus());
        publishPacsQueue();
        return;
    }
    m_items.set<P::BusyIndicatorRunning>(false);
    const int ecgId = m_sendEcgId;
    m_sendEcgId = -1;
    if (m_scheduler && ecgId > 0)
        m_scheduler->releaseForeground(ecgId);
    if (failed) {
        logFailure("dcmRespSendPacsFile()", "the send of recording ecgId=" + toStdString(ecgId));
        const DcmFailure failure = m_comm->lastFailure();
        if (ecgId > 0 && dcmFailureIsRecordings(failure.kind)) {
            if (m_scheduler)
                m_scheduler->setAsideRecording(ecgId, failure);
        } else if (ecgId > 0) {
            // Otherwise the background takes it once the PACS answers.
            const DbFailureWatch watch;
            if (!files.queueForUpload(ecgId, false))
                logWatchedFailure(watch, "CQmlInterface::dcmRespSendPacsFile() could not queue ecgId="
                                             + toStdString(ecgId));
        }
        if (failure.kind == DcmFailureKind::LocalFolder)
            // This computer could not make the object: no fault of the server's
            // (logged above).
            writealerts::showNotSaved(m_items, writealerts::Change::Send,
                                      dicomtexts::failure(failure, m_comm->getLastError(), dicomtexts::Server::Pacs));
        else
            alert(dicomtexts::sendFailure(failure, m_comm->getLastError()));
        publishPacsQueue();
        return;
    }
    // The recording that was sent, whichever is shown now.
    // A mark the database refuses is owed: the background never sends it again.
    if (ecgId < 0 || !(m_scheduler ? m_scheduler->markSent(ecgId) : files.setPacsTs(ecgId)))
        debugLogError("CQmlInterface::dcmRespSendPacsFile() could not mark ecgId=" + toStdString(ecgId));
    m_items.invoke<C::QmlAlertBoxDcmUploadCompleted>();
    m_items.set<P::FilePacsStatus>(files.currentPacsStatus());
    publishPacsQueue();
}

void DicomFlows::publishPacsQueue()
{
    const int ecgId = m_engine.files->currentEcgId();
    const CDcmScheduler::QueueState state = m_scheduler ? m_scheduler->queueState(ecgId)
                                                        : CDcmScheduler::QueueState::None;
    const bool setAside = state == CDcmScheduler::QueueState::SetAside;
    const DcmFailure failure = setAside ? m_scheduler->setAsideFailure(ecgId) : DcmFailure();
    m_items.set<P::FilePacsQueue>(int(state));
    m_items.set<P::FilePacsQueueText>(
        setAside ? dicomtexts::failure(failure, QString(), dicomtexts::Server::Pacs) : QString());
    m_items.set<P::FilePacsQueueReason>(setAside ? dicomtexts::setAsideReason(failure) : QString());
}

// --- fetching a stored study -----------------------------------------------

int DicomFlows::highestPatientId() const
{
    QSqlQuery q(*m_engine.db->database());
    if (!q.exec(QStringLiteral("select coalesce(max(patientId), 0) from patientTable")) || !q.next()) {
        debugLogError("CQmlInterface::dcmPacsItemSelected() the patients could not be read: "
                      + q.lastError().text().toStdString());
        return -1;
    }
    return q.value(0).toInt();
}

bool DicomFlows::dropFetchPatient(int patientId, const std::string& why)
{
    const int made = m_fetchNewPatient;
    m_fetchNewPatient = -1;
    if (made <= 0 || made != patientId)
        return false;
    QSqlQuery q(*m_engine.db->database());
    q.prepare(QStringLiteral("select count(*) from ecgTable where patientId=?"));
    q.addBindValue(made);
    const bool empty = q.exec() && q.next() && q.value(0).toInt() == 0;
    q.finish();
    if (!empty || !m_engine.patients->deletePatient(made)) {
        debugLogError("CQmlInterface::dcmPacsItemSelected() patient " + toStdString(made)
                      + " made for the study stays");
        return false;
    }
    debugLog(2, "CQmlInterface::dcmPacsItemSelected() patient " + toStdString(made)
                    + " made for the study removed: " + why);
    return true;
}

void DicomFlows::fetchFailed(int patientId)
{
    // The patient made for the study goes; the screen shows what it showed.
    if (dropFetchPatient(patientId) && !m_publisher.isLiveView()) {
        m_patients.showCurrentRecording();
        keepShownPatient();
    }
    // A folder of this computer is no fault of the server's.
    const DcmFailure failure = m_comm->lastFailure();
    const QString why = dicomtexts::failure(failure, m_comm->getLastError(), dicomtexts::Server::Pacs);
    // The fetch's failure is logged where it was answered.
    if (failure.kind == DcmFailureKind::LocalFolder)
        writealerts::showNotSaved(m_items, writealerts::Change::Fetch, why);
    else
        alert(why);
}

void DicomFlows::keepShownPatient()
{
    // Choosing the study made its patient current; the recording still shown
    // is another's, and what acts on the shown recording takes its patient.
    const int owner = m_engine.files->currentPatientId();
    if (m_engine.files->currentEcgId() >= 0 && owner > 0 && owner != m_engine.patients->patientId)
        m_engine.patients->loadPatient(owner);
}

bool DicomFlows::showStoredStudy(const QString& studyUid)
{
    int patientId = 0;
    const int ecgId = m_engine.files->storedStudy(studyUid, &patientId);
    if (ecgId < 0)
        return false;
    debugLog(1, "CQmlInterface::dcmPacsItemSelected() study " + studyUid.toStdString()
                    + " is stored as ecgId=" + toStdString(ecgId) + ", not fetched again");
    m_items.set<P::StreamRefreshTimerRunning>(false);
    m_publisher.setDisplayState(UiPublisher::ShowingFileAssigned);
    m_patients.selectNShowPatient(patientId, ecgId);
    m_items.invoke<C::QmlAlertBoxDcmNote>(QStringLiteral("ECG already stored"),
                                          QStringLiteral("This study is already stored on this computer."),
                                          QStringLiteral("It is shown; it was not fetched again."));
    return true;
}

void DicomFlows::dcmPacsItemSelected(int selectedIdx)
{
    debugLog(2, "CQmlInterface::dcmPacsItemSelected() selectedIdx=" + toStdString(selectedIdx));
    // A study stored here, fetched before or sent from here, is not fetched
    // again (nor a patient made for it).
    CPatientMan::DcmRow row;
    const bool read = m_engine.patients->readDcmRow(selectedIdx, false, row);
    if (read && showStoredStudy(row.studyUid))
        return;
    if (m_comm->isBusy()) {
        // The studies are listed, their details still being read: the
        // search ends here and the chosen study is fetched.
        if (m_comm->command() == DcmCmdLoadPacsList && m_searchShown && m_waitingRow < 0 && m_comm->cancelSearch()) {
            debugLog(1, "CQmlInterface::dcmPacsItemSelected() the search is cancelled for the chosen study");
            m_waitingRow = selectedIdx;
            m_items.set<P::PacsSearchText>(QStringLiteral("Ending the search to fetch the chosen study\u2026"));
            return;
        }
        tellBusy();
        return;
    }
    // Its details, not read by a search that ended before them, first.
    if (read && m_withoutDetails.contains(row.studyUid)) {
        if (!m_comm->loadPacsDetails(row.studyUid)) {
            alert(m_comm->getLastError());
            return;
        }
        m_waitingRow = selectedIdx;
        m_detailsStudyUid = row.studyUid;
        m_items.set<P::BusyIndicatorRunning>(true);
        return;
    }
    if (askFormForRow(selectedIdx, false))
        return;
    QString studyUid;
    std::int64_t studyTime = 0;
    // A patient made for the study goes again when the study does not come.
    const int highest = highestPatientId();
    const int shownBefore = m_engine.patients->patientId;
    const DbFailureWatch watch;
    const int patientId = m_engine.patients->createPatientfromDcm(selectedIdx, false, studyUid,
                                                                  studyTime);
    m_fetchNewPatient = patientId > highest && highest >= 0 ? patientId : -1;
    if (patientId < 0) {
        entryPatientFailed(watch, "CQmlInterface::dcmPacsItemSelected() no patient from PACS entry "
                                      + toStdString(selectedIdx));
        return;
    }
    fetchStudyFor(patientId, studyUid, studyTime);
    // Refused before it began: a patient made for the study goes again.
    if (m_fetchPatientId != patientId && dropFetchPatient(patientId))
        m_patients.selectNShowPatient(shownBefore > 0 ? shownBefore : m_engine.patients->patientId, -1);
}

void DicomFlows::fetchStudyFor(int patientId, const QString& studyUid, std::int64_t studyTime)
{
    m_items.set<P::StreamRefreshTimerRunning>(false);
    m_publisher.setDisplayState(UiPublisher::ShowingFileAssigned);
    CFileMan& files = *m_engine.files;
    if (showStoredStudy(studyUid))
        return;
    const int ecgId = files.checkFileExists(patientId, 1, studyUid, studyTime);
    if (ecgId != -1) {
        m_patients.selectNShowPatient(patientId, ecgId);
        return;
    }
    if (m_comm->isBusy()) {
        // Checked first: the running fetch holds the one reservation.
        tellBusy();
        m_patients.selectNShowPatient(patientId, -1);
        return;
    }
    const QString fileName = files.reserveNextFilename(patientId, 1, studyUid, studyTime);
    if (fileName.isEmpty()) {
        debugLogError("CQmlInterface::dcmPacsItemSelected() no file name could be reserved");
        m_items.invoke<C::QmlAlertBoxFileWriteError>(true);
        m_patients.selectNShowPatient(patientId, -1);
        return;
    }
    if (!m_comm->loadFromPacs(studyUid, files.dataFolder(), fileName)) {
        // No answer follows: the reservation would block every later fetch.
        files.releaseReservation();
        alert(m_comm->getLastError());
        m_patients.selectNShowPatient(patientId, -1);
        return;
    }
    m_fetchPatientId = patientId;
    m_fetchStudyUid = studyUid;
    m_items.set<P::BusyIndicatorRunning>(true);
}

void DicomFlows::dcmRespLoadFromPacs(bool hasNetworkError, bool hasErrorResponse)
{
    logAnswer("dcmRespLoadFromPacs", hasNetworkError, hasErrorResponse);
    m_items.set<P::BusyIndicatorRunning>(false);
    CFileMan& files = *m_engine.files;
    const int patientId = m_fetchPatientId;
    m_fetchPatientId = -1;
    if (hasNetworkError || hasErrorResponse) {
        // One line for the failed fetch; what follows from it is its detail.
        const FlowReportsFailures reports;
        files.releaseReservation();
        keepShownPatient();
        logFailure("dcmRespLoadFromPacs()", "the fetch of study " + m_fetchStudyUid.toStdString()
                                                 + " for patient " + toStdString(patientId));
        // Why, in words the user can act on; the details are in the log.
        fetchFailed(patientId);
        return;
    }
    // Storing the row makes it the current recording; while the live view
    // owns the screen (streaming, recording, or a new recording waiting for
    // its patient) the one current before stays so, and the study waits in
    // the recording list.
    const int shownEcg = files.currentEcgId();
    const bool live = m_publisher.isLiveView();
    // The study's own object names its patient, also where the PACS's list
    // left a key out: the recording goes to that patient when it is stored.
    const int named = fetchedpatient::storedPatientOf(*m_engine.patients, m_comm->fetchedPatient());
    const int owner = named > 0 && named != patientId && files.moveReservationTo(named) ? named : patientId;
    // Already on the PACS: the row is stored as sent.
    const DbFailureWatch watch;
    if (!files.setEntryCnt() || !files.commitNextFilename(true)) {
        files.releaseReservation();
        const std::string about = "CQmlInterface::dcmRespLoadFromPacs() the fetched study "
                                  + m_fetchStudyUid.toStdString();
        dropFetchPatient(patientId);
        if (watch.failed()) {
            writealerts::notSaved(m_items, writealerts::Change::FetchedRecording, watch, about);
        } else {
            debugLogError(about + " could not be stored");
            m_items.invoke<C::QmlAlertBoxFileWriteError>(true);
        }
        return;
    }
    // A patient made from the list for a study that is another's goes.
    if (owner != patientId)
        dropFetchPatient(patientId, "the study names patient " + toStdString(owner));
    m_fetchNewPatient = -1;
    // The study names its patient: what the PACS's list did not say is taken from it.
    if (owner > 0)
        fetchedpatient::complete(*m_engine.patients, owner, m_comm->fetchedPatient(), m_items);
    if (live) {
        debugLog(2, "CQmlInterface::dcmRespLoadFromPacs() stored ecgId=" + toStdString(files.currentEcgId())
                        + ", not shown during the live view");
        if (shownEcg >= 0)
            files.selectFile(shownEcg);
        keepShownPatient();
        return;
    }
    m_patients.selectNShowPatient(owner, files.currentEcgId());
}

// --- settings and connection tests -----------------------------------------

void DicomFlows::saveDicomSettings(bool tell, writealerts::Change change)
{
    // Told: the alert's line is the failure's. Untold, the line is this one.
    if (tell) {
        writealerts::saveSettings(m_items, *m_engine.settings, 0x40, change);
        return;
    }
    const DbFailureWatch watch;
    if (!m_engine.settings->saveSettings(0x40))
        logWatchedFailure(watch, "CQmlInterface DICOM settings could not be saved");
}

void DicomFlows::updateConfigs()
{
    m_comm->updateConfig();
    m_status.updateConfig();
    if (m_scheduler)
        m_scheduler->updateConfig();
}

void DicomFlows::testRefused(bool worklist)
{
    // The status would stay "running" until the next save: the test is
    // given to the status's own worker instead.
    debugLogError(std::string("CQmlInterface the ") + (worklist ? "worklist" : "PACS")
                  + " test was refused: " + m_comm->getLastErrorUtf8());
    if (worklist)
        m_items.set<P::DicomMwlConfigStatus>(0);
    else
        m_items.set<P::DicomPacsConfigStatus>(0);
    m_status.testHandedOver(worklist ? DicomStatus::Server::Worklist : DicomStatus::Server::Pacs);
}

void DicomFlows::updateDcmSettingsGeneral(const QString& name, const QString& port,
                                          const QString& institution)
{
    debugLog(2, "CQmlInterface::updateDcmSettingsGeneral()");
    applyGeneral(name, port, institution);
    saveDicomSettings();
    updateConfigs();
}

void DicomFlows::updateDcmSettings(const QString& name, const QString& port, const QString& institution,
                                   const QString& pacsTitle, const QString& pacsIp, const QString& pacsPort,
                                   const QString& mwlTitle, const QString& mwlIp, const QString& mwlPort)
{
    debugLog(2, "CQmlInterface::updateDcmSettings()");
    applyGeneral(name, port, institution);
    const bool pacsComplete = applyPacs(pacsTitle, pacsIp, pacsPort);
    const bool mwlComplete = applyMwl(mwlTitle, mwlIp, mwlPort);
    // One save and at most one alert for the one Save the user pressed.
    saveDicomSettings();
    updateConfigs();
    pacsSaved(pacsComplete);
    mwlSaved(mwlComplete);
}

void DicomFlows::applyGeneral(const QString& name, const QString& port, const QString& institution)
{
    CSettingsMan& s = *m_engine.settings;
    s.dcmModalityName = name;
    s.dcmModalityPort = port.toInt(nullptr, 10);
    s.dcmInstitutionName = institution;
}

bool DicomFlows::applyMwl(const QString& title, const QString& ip, const QString& port)
{
    CSettingsMan& s = *m_engine.settings;
    s.dcmMwlTitle = title;
    s.dcmMwlIp = ip;
    s.dcmMwlPort = port.toInt(nullptr, 10);
    s.dicomMwlConfigStatus = 0;
    return !title.isEmpty() && !ip.isEmpty() && !port.isEmpty();
}

bool DicomFlows::applyPacs(const QString& title, const QString& ip, const QString& port)
{
    CSettingsMan& s = *m_engine.settings;
    s.dcmPacsTitle = title;
    s.dcmPacsIp = ip;
    s.dcmPacsPort = port.toInt(nullptr, 10);
    s.dicomPacsConfigStatus = 0;
    return !title.isEmpty() && !ip.isEmpty() && !port.isEmpty();
}

void DicomFlows::updateDcmSettingsMwl(const QString& title, const QString& ip, const QString& port)
{
    debugLog(2, "CQmlInterface::updateDcmSettingsMwl()");
    const bool complete = applyMwl(title, ip, port);
    saveDicomSettings();
    mwlSaved(complete);
}

void DicomFlows::mwlSaved(bool complete)
{
    if (complete) {
        m_items.set<P::DicomMwlConfigStatus>(2);
        updateConfigs();
        m_status.testStarted(DicomStatus::Server::Worklist);
        qDebug() << "starting MWL credentials check";
        // Its answer starts the PACS test.
        if (!m_comm->testMwlCredentials()) {
            testRefused(true);
            if (m_pacsCheckPending)
                testRefused(false);
        }
        return;
    }
    m_items.set<P::DicomMwlConfigStatus>(0);
    m_status.notConfigured(DicomStatus::Server::Worklist);
    if (m_pacsCheckPending && !m_comm->testPacsCredentials())
        testRefused(false);
}

void DicomFlows::updateDcmSettingsPacs(const QString& title, const QString& ip, const QString& port)
{
    debugLog(2, "CQmlInterface::updateDcmSettingsPacs()");
    const bool complete = applyPacs(title, ip, port);
    saveDicomSettings();
    pacsSaved(complete);
}

void DicomFlows::pacsSaved(bool complete)
{
    if (complete) {
        m_items.set<P::DicomPacsConfigStatus>(2);
        updateConfigs();
        m_status.testStarted(DicomStatus::Server::Pacs);
        qDebug() << "starting PACS credentials check";
        m_pacsCheckPending = true;
        return;
    }
    m_pacsCheckPending = false;
    m_items.set<P::DicomPacsConfigStatus>(0);
    updateConfigs();
    m_status.notConfigured(DicomStatus::Server::Pacs);
    publishPacsQueue();
}

void DicomFlows::saveTestResult(int oid, bool tell)
{
    const DbFailureWatch watch;
    if (m_engine.settings->saveRows({oid}))
        return;
    // Settings whose save was refused are never stored piecemeal: that
    // save's alert said what was kept.
    if (tell && watch.failed())
        writealerts::notSaved(m_items, writealerts::Change::TestResult, watch,
                              "the result of a DICOM connection test, oid=" + toStdString(oid));
    else
        logWatchedFailure(watch, "CQmlInterface the result of a DICOM connection test could not be saved");
}

void DicomFlows::dcmRespTestMwlCredentials(bool hasNetworkError, bool hasErrorResponse)
{
    logAnswer("dcmRespTestMwlCredentials", hasNetworkError, hasErrorResponse);
    const int status = hasNetworkError || hasErrorResponse ? 0 : 1;
    if (status == 0)
        logFailure("dcmRespTestMwlCredentials()", "the worklist connection test");
    m_engine.settings->dicomMwlConfigStatus = status;
    qDebug() << "end MWL credentials check, result=" << status;
    saveTestResult(57, status == 1);
    m_items.set<P::DicomMwlConfigStatus>(status);
    m_status.testAnswered(DicomStatus::Server::Worklist, status == 1, m_comm->lastFailure(),
                          m_comm->getLastError());
    if (!m_comm->testPacsCredentials())
        testRefused(false);
}

void DicomFlows::dcmRespTestPacsCredentials(bool hasNetworkError, bool hasErrorResponse)
{
    logAnswer("dcmRespTestPacsCredentials", hasNetworkError, hasErrorResponse);
    const int status = hasNetworkError || hasErrorResponse ? 0 : 1;
    if (status == 0)
        logFailure("dcmRespTestPacsCredentials()", "the PACS connection test");
    m_engine.settings->dicomPacsConfigStatus = status;
    qDebug() << "end PACS credentials check, result=" << status;
    saveTestResult(58, status == 1);
    m_items.set<P::DicomPacsConfigStatus>(status);
    m_status.testAnswered(DicomStatus::Server::Pacs, status == 1, m_comm->lastFailure(),
                          m_comm->getLastError());
    publishPacsQueue();
}
