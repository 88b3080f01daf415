/*
 * Drives the uploads of ECG recordings to the QVL service and the polling of the service for
 * changed cases. Two repeating timers share two busy flags, so a tick only starts work while
 * neither a poll nor an upload chain awaits answers. A poll sends GetModifiedServices; its answers
 * update the token and each case's stored status, and the Done answer clears the poll flag. An
 * upload tick picks one recording and starts a chain: InitiateCase, AddFile, GetCaseUrl, or
 * GetCaseState then GetCaseUrl or AddFile to resume an opened case. The answer handlers advance
 * the chain until endChain frees the flag. m_resumable holds the ids of opened cases this
 * scheduler may finish even when they are no longer queued.
 */
#include "qvlscheduler.h"

#include "dbfailure.h"
#include "debuglog.h"
#include "fileecg.h"
#include "fileman.h"
#include "qvlcomm.h"
#include "settingsman.h"
#include "sqlexec.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace {

// Converts to UTF-8 because debugLog and debugLogError take std::string.
std::string str(const QString& text)
{
    return text.toUtf8().toStdString();
}

// Gives the text form of a busy flag or an answer flag for the log lines.
const char* flag(bool value)
{
    return value ? "true" : "false";
}

// A plain name inside the data folder, never a path elsewhere.
bool isPlainFileName(const QString& name)
{
    // For example, "r.ecg" and "x..ecg" pass, while "..", "a/b.ecg" and "a\\b.ecg" fail, so folder
    // plus name cannot climb out of the folder or go into a subfolder.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

} // namespace

// Both timers are created with this object as parent and are started here, so the first ticks come
// without any further call.
CQvlScheduler::CQvlScheduler(CQvlCallbackInterface* owner, const QString& dataFolder,
                             QSqlDatabase* database, CSettingsMan* settings, CFileMan* fileMan,
                             const QString& applicationType, const QString& version,
                             const QString& build)
    : m_modifiedServicesTimer(this)
    , m_backgroundUploadTimer(this)
    , m_db(database)
    , m_settings(settings)
    , m_fileMan(fileMan)
    , m_owner(owner)
    , m_version(version)
    , m_build(build)
    , m_applicationType(applicationType)
    , m_dataFolder(dataFolder)
{
    debugLog(4, "entering CQvlScheduler constructor");
    // The poll token continues from the value saved in settings, so the service is asked only for
    // changes made since the last saved answer; without settings it keeps its default.
    if (m_settings)
        m_token = m_settings->modifiedToken;
    // The scheduler owns m_client and deletes it in the destructor.
    m_client = new CQvlComm(this, dataFolder, database, settings, applicationType, version, build);
    connect(&m_modifiedServicesTimer, &QTimer::timeout, this,
            &CQvlScheduler::modifiedServicesTimerExpired);
    connect(&m_backgroundUploadTimer, &QTimer::timeout, this,
            &CQvlScheduler::backgroundUploadTimerExpired);
    // The flags are set before the timers start, so the first tick of either timer sees them.
    m_firstRun = true;
    m_modifiedServicesOperationInProgress = false;
    m_backgroundUploadInProgress = false;
    m_modifiedServicesTimer.setSingleShot(false);
    m_backgroundUploadTimer.setSingleShot(false);
    // The first ticks use kFirstPollMs and kFirstUploadMs; each tick handler later switches its
    // timer to another interval.
    m_modifiedServicesTimer.start(kFirstPollMs);
    m_backgroundUploadTimer.start(kFirstUploadMs);
    // Runs before any upload tick, so a case opened in an earlier run but left without its address
    // can be taken up again.
    rememberHalfDoneCases();
}

CQvlScheduler::~CQvlScheduler()
{
    // The timers are stopped before the client is deleted, so no tick can reach a deleted client.
    m_modifiedServicesTimer.stop();
    m_backgroundUploadTimer.stop();
    delete m_client;
    m_client = nullptr;
}

bool CQvlScheduler::accountVerified() const
{
    // Without settings, or with an unverified account, both ticks return without sending anything.
    return m_settings && m_settings->qvlAccountVerified != 0;
}

// ---------------------------------------------------------------- polling

void CQvlScheduler::modifiedServicesTimerExpired()
{
    // Only the first poll tick changes the interval; every later poll comes at kIdleIntervalMs.
    if (m_firstRun) {
        m_firstRun = false;
        m_modifiedServicesTimer.setInterval(kIdleIntervalMs);
    }
    // The poll and the upload chain exclude each other: a tick while either is busy is logged and
    // skipped, and the next tick tries again.
    if (m_modifiedServicesOperationInProgress || m_backgroundUploadInProgress) {
        debugLogError(std::string("CQvlScheduler::modifiedServicesTimerExpired() but "
                                  "modifiedServicesOperationInProgress=")
                      + flag(m_modifiedServicesOperationInProgress)
                      + ", backgroundUploadInProgress=" + flag(m_backgroundUploadInProgress));
        return;
    }
    // The flag is taken before the checks, so each early return below must clear it again.
    m_modifiedServicesOperationInProgress = true;
    if (!accountVerified() || !m_db) {
        m_modifiedServicesOperationInProgress = false;
        return;
    }
    QSqlQuery q(*m_db);
    // The service is polled only when some recording has a status other than 0, 7 or 8; a failed
    // query or a count of zero skips the request.
    if (!runQuery(q, QStringLiteral("select count(*) from ecgTable where qvlCaseStatus not in (0,7,8)"),
                  {}, "CQvlScheduler::modifiedServicesTimerExpired()")
        || !q.next() || q.value(0).toInt() == 0) {
        m_modifiedServicesOperationInProgress = false;
        return;
    }
    // A posted request keeps the flag set until qvlRespGetModifiedServicesDone; a request that
    // cannot be posted frees it at once.
    if (!m_client->getModifiedServices(m_token)) {
        debugLogError("QvlScheduler::timerExpired() getModifiedServices returns "
                      + m_client->getLastErrorStr());
        m_modifiedServicesOperationInProgress = false;
    }
}

// Handles the head of a poll answer: after a network error or an error response the token stays as
// it was, so the next poll repeats the same question.
void CQvlScheduler::qvlRespGetModifiedServices1(bool hasNetworkError, bool hasErrorResponse,
                                                QString qvlToken)
{
    debugLog(4, "CQvlScheduler::qvlRespGetModifiedServices1() qvlToken=" + str(qvlToken)
                    + ", hasNetworkError=" + flag(hasNetworkError)
                    + ", hasErrorResponse=" + flag(hasErrorResponse));
    if (hasNetworkError) {
        debugLogError("CQvlScheduler::qvlRespGetModifiedServices1() NetworkError="
                      + m_client->getLastErrorStr());
        return;
    }
    if (hasErrorResponse) {
        debugLogError("CQvlScheduler::qvlRespGetModifiedServices1() ErrorResponse="
                      + m_client->getLastErrorStr());
        return;
    }
    // The token is used from memory even when saving it fails, so only a restart would go back to
    // the older saved token.
    m_token = qvlToken;
    if (m_settings) {
        m_settings->modifiedToken = qvlToken;
        const DbFailureWatch watch;
        if (!m_settings->saveSettings(SettingsQvlService))
            logWatchedFailure(watch, "CQvlScheduler::qvlRespGetModifiedServices1() the token could not be saved");
    }
}

// Called for each case the poll reports; the case id is matched to a recording and its status word
// is stored.
void CQvlScheduler::qvlRespGetModifiedServices2(QString caseId, QString status)
{
    debugLog(4, "CQvlScheduler::qvlRespGetModifiedServices2() caseId=" + str(caseId)
                    + ", status=" + str(status));
    // Recordings without a case have an empty case id; an empty id names none of them.
    if (caseId.isEmpty() || !m_db || !m_fileMan)
        return;
    QSqlQuery q(*m_db);
    // When several recordings carry the same case id, only the lowest ecgId is updated.
    if (!runQuery(q, QStringLiteral("select ecgId from ecgTable where qvlCaseId=? order by ecgId"),
                  {caseId}, "CQvlScheduler::qvlRespGetModifiedServices2()")
        || !q.next()) {
        debugLog(2, "CQvlScheduler::qvlRespGetModifiedServices2() no recording with caseId="
                        + str(caseId));
        return;
    }
    const int ecgId = q.value(0).toInt();
    // The query is finished before the file manager writes to the same table.
    q.finish();
    QvlCaseProgress progress;
    // A queued recording keeps its status; the reported status only serves to record, once and
    // only while there is no address yet, that the service holds its file.
    if (m_fileMan->readQvlCase(ecgId, progress) && progress.status == QvlCaseQueued) {
        // Queued stays queued, or the upload would never take it up: only
        // that the service holds the file of its open case is kept.
        QvlCaseProgress reported = progress;
        reported.status = CFileMan::qvlCaseStatusOfWord(status);
        if (progress.caseUrl.isEmpty() && !progress.fileAdded && reported.serviceHasFile()
            && !m_fileMan->setQvlFileAdded(ecgId, caseId))
            debugLogError("CQvlScheduler::qvlRespGetModifiedServices2() the progress of ecgId="
                          + toStdString(ecgId) + " could not be stored");
        return;
    }
    // The status word is stored through the file manager; on failure the owner is not told of a
    // change.
    if (!m_fileMan->setQvlCaseStatus(ecgId, status)) {
        debugLogError("CQvlScheduler::qvlRespGetModifiedServices2() the state of ecgId="
                      + toStdString(ecgId) + " could not be stored");
        return;
    }
    // The owner is told only when the changed recording is the one currently selected.
    if (ecgId == m_fileMan->currentEcgId() && m_owner)
        m_owner->qvlRespFileChanged();
}

void CQvlScheduler::qvlRespGetModifiedServicesDone()
{
    debugLog(4, "CQvlScheduler::qvlRespGetModifiedServicesDone()");
    // Ends the poll that modifiedServicesTimerExpired started; its flag stayed set through all the
    // answers.
    m_modifiedServicesOperationInProgress = false;
}

// ---------------------------------------------------------------- uploads

namespace {

// A case opened and its address still missing (the same rule as
// QvlCaseProgress::isHalfDone), and every queued recording.
const char* const kHalfDoneWhere =
    "coalesce(qvlCaseId,'')<>'' and coalesce(qvlCaseUrl,'')='' and qvlCaseStatus not in (0,7,8)";

} // namespace

// A failed query leaves m_resumable empty, and then an opened case is resumed only if it is still
// queued.
void CQvlScheduler::rememberHalfDoneCases()
{
    if (!m_db)
        return;
    QSqlQuery q(*m_db);
    if (!runQuery(q, QStringLiteral("select ecgId from ecgTable where ") + QLatin1String(kHalfDoneWhere),
                  {}, "CQvlScheduler()"))
        return;
    while (q.next())
        m_resumable.insert(q.value(0).toInt());
}

// Starts at most one upload chain per tick; the chain then runs through the answer handlers.
void CQvlScheduler::backgroundUploadTimerExpired()
{
    // Each tick goes back to the idle interval, and a started chain shortens it to
    // kChainIntervalMs, so while recordings wait the queue moves at the chain interval, and with
    // nothing to send it falls back to idle.
    m_backgroundUploadTimer.setInterval(kIdleIntervalMs);
    if (m_modifiedServicesOperationInProgress || m_backgroundUploadInProgress) {
        debugLogError(std::string("CQvlScheduler::backgroundUploadTimerExpired() but "
                                  "modifiedServicesOperationInProgress=")
                      + flag(m_modifiedServicesOperationInProgress)
                      + ", backgroundUploadInProgress=" + flag(m_backgroundUploadInProgress));
        return;
    }
    m_backgroundUploadInProgress = true;
    // endChain frees the flag taken just above.
    if (!accountVerified() || !m_db || !m_fileMan) {
        endChain();
        return;
    }
    // A recording that can never be sent leaves the queue, and the next one
    // is taken in the same tick.
    QSet<int> skipped;
    Candidate c;
    // The loop repeats only after a drop; the first candidate that can be sent starts a chain and
    // ends the tick.
    while (nextCandidate(skipped, c)) {
        QString reason;
        if (localReasonToDrop(c, reason)) {
            // Marked as skipped, so it is not picked again in this tick even when clearing its
            // status fails.
            skipped.insert(c.ecgId);
            dropFromQueue(c, reason);
            continue;
        }
        // m_lastAttemptId moves the rotation on, and m_chainFileId names the recording of the
        // running chain.
        m_lastAttemptId = c.ecgId;
        m_chainFileId = c.ecgId;
        if (startStep(c))
            m_backgroundUploadTimer.setInterval(kChainIntervalMs);
        else
            endChain();
        return;
    }
    endChain();
}

// Reads the rows with status 9 and the half-done rows, keeps the ones this scheduler may send, and
// picks one in rotation; false when the query fails or nothing is left.
bool CQvlScheduler::nextCandidate(const QSet<int>& skipped, Candidate& next)
{
    QSqlQuery q(*m_db);
    if (!runQuery(q,
                  QStringLiteral("select ecgId, patientId, fileName, qvlCaseStatus, qvlCaseId, "
                                 "qvlCaseUrl, qvlFileAdded from ecgTable where qvlCaseStatus=9 or (")
                      + QLatin1String(kHalfDoneWhere) + QStringLiteral(") order by ecgId"),
                  {}, "CQvlScheduler::backgroundUploadTimerExpired()"))
        return false;
    QList<Candidate> all;
    while (q.next()) {
        Candidate c;
        c.ecgId = q.value(0).toInt();
        c.patientId = q.value(1).toInt();
        c.fileName = q.value(2).toString();
        c.progress.status = q.value(3).toInt();
        c.progress.caseId = q.value(4).toString();
        c.progress.caseUrl = q.value(5).toString();
        c.progress.fileAdded = q.value(6).toInt() != 0;
        // The recording in m_foregroundFileId is left out, as are those already dropped in this
        // tick.
        if (skipped.contains(c.ecgId) || c.ecgId == m_foregroundFileId)
            continue;
        // Not queued: only a case this scheduler may finish on its own.
        if (c.progress.status != QvlCaseQueued && !m_resumable.contains(c.ecgId))
            continue;
        all.append(c);
    }
    if (all.isEmpty())
        return false;
    // Ascending ids, going on after the last one tried, then from the lowest.
    for (const Candidate& c : all) {
        // For example, with candidates 3, 5 and 8 and a last attempt of 5, 8 is taken; after 8,
        // the search wraps to 3, so a failing recording does not block the others.
        if (c.ecgId > m_lastAttemptId) {
            next = c;
            return true;
        }
    }
    next = all.first();
    return true;
}

bool CQvlScheduler::localReasonToDrop(const Candidate& c, QString& reason)
{
    QSqlQuery q(*m_db);
    // A patientId of zero or below, a failed query and a missing patient row all count as a
    // missing patient.
    if (c.patientId <= 0
        || !runQuery(q, QStringLiteral("select patientId from patientTable where patientId=?"),
                     {c.patientId}, "CQvlScheduler::backgroundUploadTimerExpired()")
        || !q.next()) {
        reason = "The patient of the recording " + QString::number(c.ecgId) + " no longer exists";
        return true;
    }
    // Only the address is missing: the file is not needed any more.
    if (c.progress.isHalfDone() && c.progress.serviceHasFile())
        return false;
    // A separator is added unless the folder is empty or already ends with one: "/data" and
    // "r.ecg" give "/data/r.ecg", and an empty folder leaves the name relative.
    QString folder = m_dataFolder;
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    const QFileInfo file(folder + c.fileName);
    if (!isPlainFileName(c.fileName) || !file.isFile() || !file.isReadable()) {
        reason = "Unable to load data for file=" + c.fileName;
        return true;
    }
    // A file that is no recording is set aside from the queue with its reason.
    const std::string refusal = CFileEcg::refusalOf(file.filePath().toStdString());
    if (!refusal.empty()) {
        reason = QStringLiteral("The ECG file can't be uploaded. ") + QString::fromStdString(refusal);
        return true;
    }
    return false;
}

// Takes the recording out of the queue for good: it leaves m_resumable, its status becomes
// CLEARED, and the owner hears the reason and a file change even if storing the status failed.
void CQvlScheduler::dropFromQueue(const Candidate& c, const QString& reason)
{
    debugLogError("CQvlScheduler::backgroundUploadTimerExpired() ecgId=" + toStdString(c.ecgId)
                  + " leaves the upload queue: " + str(reason));
    m_resumable.remove(c.ecgId);
    if (!m_fileMan->setQvlCaseStatus(c.ecgId, QStringLiteral("CLEARED")))
        debugLogError("CQvlScheduler::backgroundUploadTimerExpired() the state of ecgId="
                      + toStdString(c.ecgId) + " could not be cleared");
    if (m_owner) {
        m_owner->qvlRespBackgroundUploadFailed(c.ecgId, reason);
        m_owner->qvlRespFileChanged();
    }
}

// Posts the first request of a chain; false when it could not be posted, and then the owner has
// already been told.
bool CQvlScheduler::startStep(const Candidate& c)
{
    // A recording without an opened case starts with InitiateCase.
    if (!c.progress.isHalfDone()) {
        if (m_client->initiateCase(c.ecgId))
            return true;
        debugLogError("QvlScheduler::timerExpired() initiateCase returns "
                      + m_client->getLastErrorStr());
        tellOwnerFailed(c.ecgId, m_client->getLastError());
        return false;
    }
    // The case opened earlier: the address when the service has the file;
    // otherwise the service is asked first whether the case holds it (an
    // earlier AddFile may have arrived without its answer), and the file
    // goes only when it does not.
    m_resumable.insert(c.ecgId);
    const bool haveFile = c.progress.serviceHasFile();
    // Cleared, so qvlRespCaseState treats its answer as a resume check and not as the check after
    // an unclear AddFile.
    m_checkAfterUnclearEnd = false;
    const bool posted = haveFile ? m_client->getCaseUrl(c.ecgId, c.progress.caseId)
                                 : m_client->getCaseState(c.ecgId, c.progress.caseId);
    if (posted)
        return true;
    debugLogError(std::string("QvlScheduler::timerExpired() ")
                  + (haveFile ? "getCaseUrl" : "getCaseState") + " returns "
                  + m_client->getLastErrorStr());
    tellOwnerFailed(c.ecgId, m_client->getLastError());
    return false;
}

// Frees the upload flag so the next tick may start a chain; every end of a chain, failed or
// finished, goes through here.
void CQvlScheduler::endChain()
{
    m_backgroundUploadInProgress = false;
    m_chainFileId = -1;
}

void CQvlScheduler::tellOwnerFailed(int fileId, const QString& reason)
{
    if (m_owner)
        m_owner->qvlRespBackgroundUploadFailed(fileId, reason);
}

// Logs the answer's error kind, ends the chain and, when asked, passes the client's last error to
// the owner.
void CQvlScheduler::chainFailed(const char* answer, int fileId, bool hasNetworkError,
                                bool tellOwner)
{
    debugLogError(std::string(answer) + (hasNetworkError ? " NetworkError=" : " ErrorResponse=")
                  + m_client->getLastErrorStr());
    endChain();
    if (tellOwner)
        tellOwnerFailed(fileId, m_client->getLastError());
}

// A case was opened for the recording; its id is stored and then the file is sent.
void CQvlScheduler::qvlRespInitiateCase(bool hasNetworkError, bool hasErrorResponse,
                                        int qvlFileId, QString qvlCaseId)
{
    debugLog(4, "CQvlScheduler::qvlRespInitiateCase() qvlFileId=" + toStdString(qvlFileId)
                    + ", qvlCaseId=" + str(qvlCaseId) + ", hasNetworkError="
                    + flag(hasNetworkError) + ", hasErrorResponse=" + flag(hasErrorResponse));
    if (hasNetworkError || hasErrorResponse) {
        // No case was opened: the recording stays queued as it was.
        chainFailed("CQvlScheduler::qvlRespInitiateCase()", qvlFileId, hasNetworkError, true);
        return;
    }
    // The new case replaces an earlier one with its address and progress.
    if (!m_fileMan || !m_fileMan->setQvlCaseId(qvlFileId, qvlCaseId)) {
        debugLogError("CQvlScheduler::qvlRespInitiateCase() the case id of ecgId="
                      + toStdString(qvlFileId) + " could not be stored");
        endChain();
        tellOwnerFailed(qvlFileId, QStringLiteral("The case could not be stored"));
        return;
    }
    // From here on the case can be resumed in later ticks even if its stored status no longer
    // reads as queued.
    m_resumable.insert(qvlFileId);
    if (!m_client->addFile(qvlFileId, qvlCaseId)) {
        debugLogError("CQvlScheduler::qvlRespInitiateCase() addFile returns "
                      + m_client->getLastErrorStr());
        endChain();
        tellOwnerFailed(qvlFileId, m_client->getLastError());
    }
}

// After an AddFile, the case's address is asked for next; an error whose outcome is unclear leads
// to a GetCaseState instead.
void CQvlScheduler::qvlRespAddFile(bool hasNetworkError, bool hasErrorResponse, int qvlFileId,
                                   QString qvlCaseId)
{
    debugLog(4, "CQvlScheduler::qvlRespAddFile() qvlFileId=" + toStdString(qvlFileId)
                    + ", qvlCaseId=" + str(qvlCaseId) + ", hasNetworkError="
                    + flag(hasNetworkError) + ", hasErrorResponse=" + flag(hasErrorResponse));
    if (hasNetworkError || hasErrorResponse) {
        // CQvlComm::endedUnclear decides whether the file may have arrived; a clear failure ends
        // the chain at once.
        if (CQvlComm::endedUnclear(hasNetworkError, hasErrorResponse, m_client->getLastError())) {
            // The service may have stored the file: it is asked, never sent
            // the file again blindly.
            debugLogError(std::string("CQvlScheduler::qvlRespAddFile() ")
                          + (hasNetworkError ? "NetworkError=" : "ErrorResponse=")
                          + m_client->getLastErrorStr() + ", asking for the case's state");
            // Flag and reason are kept for qvlRespCaseState, which reports this reason if the
            // check does not settle the matter.
            m_checkAfterUnclearEnd = true;
            m_unclearEndReason = m_client->getLastError();
            if (m_client->getCaseState(qvlFileId, qvlCaseId))
                return;
            debugLogError("CQvlScheduler::qvlRespAddFile() getCaseState returns "
                          + m_client->getLastErrorStr());
            endChain();
            tellOwnerFailed(qvlFileId, m_unclearEndReason);
            return;
        }
        chainFailed("CQvlScheduler::qvlRespAddFile()", qvlFileId, hasNetworkError, true);
        return;
    }
    // Stored before the next request: after a restart only the address is asked for.
    if (!m_fileMan || !m_fileMan->setQvlFileAdded(qvlFileId, qvlCaseId))
        debugLogError("CQvlScheduler::qvlRespAddFile() the progress of ecgId="
                      + toStdString(qvlFileId) + " could not be stored");
    if (!m_client->getCaseUrl(qvlFileId, qvlCaseId)) {
        debugLogError("CQvlScheduler::qvlRespAddFile() getCaseUrl returns "
                      + m_client->getLastErrorStr());
        endChain();
        tellOwnerFailed(qvlFileId, m_client->getLastError());
    }
}

// The last step of a chain: the address of the case is stored and the case leaves m_resumable.
void CQvlScheduler::qvlRespGetCaseUrl(bool hasNetworkError, bool hasErrorResponse, int qvlFileId,
                                      QString qvlCaseUrl)
{
    debugLog(4, "CQvlScheduler::qvlRespGetCaseUrl() qvlFileId=" + toStdString(qvlFileId)
                    + ", qvlCaseUrl=" + str(qvlCaseUrl) + ", hasNetworkError="
                    + flag(hasNetworkError) + ", hasErrorResponse=" + flag(hasErrorResponse));
    if (hasNetworkError || hasErrorResponse) {
        chainFailed("CQvlScheduler::qvlRespGetCaseUrl()", qvlFileId, hasNetworkError, true);
        return;
    }
    // The chain ends before the store, so a failed store still frees the upload flag.
    endChain();
    if (!m_fileMan || !m_fileMan->setQvlCaseUrl(qvlFileId, qvlCaseUrl)) {
        debugLogError("CQvlScheduler::qvlRespGetCaseUrl() the address of ecgId="
                      + toStdString(qvlFileId) + " could not be stored");
        tellOwnerFailed(qvlFileId, QStringLiteral("The case address could not be stored"));
        return;
    }
    m_resumable.remove(qvlFileId);
    if (m_owner)
        m_owner->qvlRespFileChanged();
}

// Answers a GetCaseState sent either to resume an opened case or after an unclear AddFile;
// m_checkAfterUnclearEnd tells which.
void CQvlScheduler::qvlRespCaseState(bool hasNetworkError, bool hasErrorResponse, int qvlFileId,
                                     QString qvlCaseId, QString status)
{
    debugLog(4, "CQvlScheduler::qvlRespCaseState() qvlFileId=" + toStdString(qvlFileId)
                    + ", qvlCaseId=" + str(qvlCaseId) + ", status=" + str(status)
                    + ", hasNetworkError=" + flag(hasNetworkError)
                    + ", hasErrorResponse=" + flag(hasErrorResponse));
    // Read and reset first, so every branch below sees the flag of this one answer only.
    const bool afterUnclearEnd = m_checkAfterUnclearEnd;
    m_checkAfterUnclearEnd = false;
    if (hasNetworkError || hasErrorResponse) {
        // Not known whether the case holds the file: asked again next time.
        debugLogError(std::string("CQvlScheduler::qvlRespCaseState() ")
                      + (hasNetworkError ? "NetworkError=" : "ErrorResponse=")
                      + m_client->getLastErrorStr());
        // The unclear end says why, unless the service refused the question
        // itself: refused credentials or clock are what the user must fix.
        const QString error = m_client->getLastError();
        const bool refused = CQvlComm::isAuthenticationFault(error) || CQvlComm::isClockFault(error);
        endChain();
        // For example, if AddFile timed out and GetCaseState then fails with a network error, the
        // owner hears the AddFile reason; if GetCaseState hits an authentication or clock fault,
        // the owner hears that error.
        tellOwnerFailed(qvlFileId, afterUnclearEnd && !refused ? m_unclearEndReason : error);
        return;
    }
    // The service holds the file: this is recorded and the chain goes on to GetCaseUrl, as after a
    // successful AddFile.
    if (CQvlComm::caseStateHoldsFile(status)) {
        if (!m_fileMan || !m_fileMan->setQvlFileAdded(qvlFileId, qvlCaseId))
            debugLogError("CQvlScheduler::qvlRespCaseState() the progress of ecgId="
                          + toStdString(qvlFileId) + " could not be stored");
        if (m_client->getCaseUrl(qvlFileId, qvlCaseId))
            return;
        debugLogError("CQvlScheduler::qvlRespCaseState() getCaseUrl returns "
                      + m_client->getLastErrorStr());
        endChain();
        tellOwnerFailed(qvlFileId, m_client->getLastError());
        return;
    }
    // A cancelled or cleared case is stored with that status, leaves m_resumable and is reported
    // to the owner as closed.
    if (status == QLatin1String("CANCELLED") || status == QLatin1String("CLEARED")) {
        // The case is over at the service: the recording leaves the queue.
        endChain();
        m_resumable.remove(qvlFileId);
        if (m_fileMan && m_fileMan->setQvlCaseStatus(qvlFileId, status) && m_owner)
            m_owner->qvlRespFileChanged();
        tellOwnerFailed(qvlFileId, CQvlComm::caseClosedReason(qvlCaseId));
        return;
    }
    // After an unclear AddFile the file is not sent again in the same chain; a later attempt asks
    // the service again first.
    if (afterUnclearEnd) {
        // The file did not arrive; it goes at a later attempt, which asks again.
        endChain();
        tellOwnerFailed(qvlFileId, m_unclearEndReason);
        return;
    }
    // On a resume check, a case that does not hold the file gets it through AddFile.
    if (m_client->addFile(qvlFileId, qvlCaseId))
        return;
    debugLogError("CQvlScheduler::qvlRespCaseState() addFile returns " + m_client->getLastErrorStr());
    endChain();
    tellOwnerFailed(qvlFileId, m_client->getLastError());
}

// ---------------------------------------------------------------- relayed

void CQvlScheduler::qvlRespCheckUser(bool hasNetworkError, bool hasErrorResponse,
                                     bool qvlAccountVerified)
{
    // Check-user answers are only logged here and passed on to the owner unchanged.
    debugLog(4, std::string("CQvlScheduler::qvlRespCheckUser() hasNetworkError=")
                    + flag(hasNetworkError) + ", hasErrorResponse=" + flag(hasErrorResponse)
                    + ", qvlAccountVerified=" + flag(qvlAccountVerified));
    if (m_owner)
        m_owner->qvlRespCheckUser(hasNetworkError, hasErrorResponse, qvlAccountVerified);
}

// Network check answers are ignored by the scheduler.
void CQvlScheduler::qvlRespCheckNetwork(bool, bool, bool) {}

// File change notices from the client are ignored here; the scheduler tells the owner itself.
void CQvlScheduler::qvlRespFileChanged() {}
