/*
 * Front of the DICOM requests issued from the user interface. Each public request method funnels
 * into startRequest, which hands the command and its arguments to one CDcmThread worker and starts
 * it. dcmThreadFinished then copies the worker's results into members and routes the answer to the
 * callback slot of the stored command. m_busy together with the worker's running state allows one
 * job at a time, from its start until its answer has been delivered. PACS list progress arrives
 * through queued queryProgress calls; at quit, finishAtExit waits up to a deadline and the
 * destructor passes on whether the worker was left running.
 */
#include "dcmcomm.h"

#include "dcmerrors.h"
#include "dcmnetconfig.h"
#include "dcmthread.h"
#include "debuglog.h"
#include "settingsman.h"

#include <QCoreApplication>

CDcmComm::CDcmComm(CDcmCallbackInterface* callback, QSqlDatabase* database, CSettingsMan* settings,
                   int applicationType, const QString& version)
    : m_settings(settings),
      m_database(database),
      m_callback(callback),
      m_applicationType(applicationType),
      m_version(version)
{
    debugLog(4, "entering CDcmComm constructor");
    // Before the first worker starts: the front is made first at start-up.
    DcmNetConfig::sendMessagesAtOnce();
    // The worker is created before updateConfig, which dereferences m_thread, and before the
    // connections that use it as sender.
    m_thread = new CDcmThread(this, applicationType, database, version);
    updateConfig();
    connect(m_thread, &QThread::finished, this, &CDcmComm::dcmThreadFinished);
    // Explicitly queued: the signal is emitted on the worker thread, and the slot then calls into
    // the callback on this object's thread.
    connect(m_thread, &CDcmThread::queryProgress, this, &CDcmComm::queryProgress, Qt::QueuedConnection);
    // The program never destroys the front: the wait at exit hangs on quitting.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &CDcmComm::finishAtExit);
    m_lastError.clear();
    m_cmd = 0;
}

CDcmComm::~CDcmComm()
{
    // m_leftAtExit stays false unless finishAtExit ran and finishBy reported the worker not done
    // by the deadline; releaseFromOwner receives that outcome.
    m_thread->releaseFromOwner(this, m_leftAtExit);
}

void CDcmComm::finishAtExit()
{
    // finishBy reports whether the worker finished within CDcmThread::exitDeadline(); its negation
    // is kept for the destructor.
    m_leftAtExit = !m_thread->finishBy(CDcmThread::exitDeadline());
}

void CDcmComm::updateConfig()
{
    debugLog(4, "CDcmComm::updateConfig()");
    if (m_settings)
        m_thread->setConfig(*m_settings);
}

bool CDcmComm::isBusy() const
{
    // Busy until the answer went out: the worker stops running a moment before
    // its finished() reaches this thread, and a request in that moment would
    // overwrite the result the answer is about to read.
    return m_busy || m_thread->isRunning();
}

// Shared path of every request. A refused or invalid request returns false and leaves m_cmd and
// m_busy untouched, so no answer follows it. An accepted one returns true and is answered once by
// dcmThreadFinished.
bool CDcmComm::startRequest(const char* name, int command, const QString& a1, const QString& a2,
                            const QString& a3, const QString& a4, int deliveryEcgId)
{
    if (isBusy()) {
        debugLogError(std::string(name)
                      + " a request is already in progress, will not issue another request");
        m_lastError = QStringLiteral("Dicom currently busy");
        return false;
    }
    m_lastError.clear();
    // If the worker rejects the command or its arguments, the worker's error text becomes this
    // object's and the worker is not started.
    if (!m_thread->setRequest(command, a1, a2, a3, a4)) {
        m_lastError = m_thread->getLastError();
        return false;
    }
    m_thread->setDeliveryRecord(deliveryEcgId);
    // Both are set before start(). dcmThreadFinished and queryProgress dispatch on m_cmd, and
    // m_busy keeps isBusy true through the gap between the worker's end and the arrival of
    // finished().
    m_cmd = command;
    m_busy = true;
    m_thread->start(QThread::InheritPriority);
    debugLog(4, std::string(name) + " started");
    m_lastError.clear();
    return true;
}

bool CDcmComm::sendPacsFile(const QString& ecgPath, const QString& studyUid, const QString& breed,
                            const QString& weight, int ecgId)
{
    debugLog(4, "CDcmComm::sendPacsFile() filename=" + ecgPath.toStdString());
    return startRequest("CDcmComm::sendPacsFile()", DcmCmdSendPacsFile, ecgPath, studyUid, breed,
                        weight, ecgId);
}

bool CDcmComm::loadMwl(const QString& patName, const QString& patExtId, const QString& ownerFirst,
                       const QString& ownerLast)
{
    debugLog(4, "CDcmComm::loadMwl() patExtId=" + patExtId.toStdString());
    return startRequest("CDcmComm::loadMwl()", DcmCmdLoadMwl, patName, patExtId, ownerFirst,
                        ownerLast);
}

bool CDcmComm::loadPacsList(const QString& patName, const QString& patExtId,
                            const QString& ownerFirst, const QString& ownerLast)
{
    debugLog(4, "CDcmComm::loadPacsList() patExtId=" + patExtId.toStdString());
    return startRequest("CDcmComm::loadPacsList()", DcmCmdLoadPacsList, patName, patExtId,
                        ownerFirst, ownerLast);
}

bool CDcmComm::loadFromPacs(const QString& studyUid, const QString& outDir, const QString& fileName)
{
    debugLog(4, "CDcmComm::loadFromPacs() fileName=" + fileName.toStdString());
    return startRequest("CDcmComm::loadFromPacs()", DcmCmdLoadFromPacs, studyUid, outDir, fileName,
                        QString());
}

bool CDcmComm::loadPacsDetails(const QString& studyUid)
{
    debugLog(4, "CDcmComm::loadPacsDetails() studyUid=" + studyUid.toStdString());
    return startRequest("CDcmComm::loadPacsDetails()", DcmCmdLoadPacsDetails, studyUid, QString(), QString(),
                        QString());
}

bool CDcmComm::testMwlCredentials()
{
    debugLog(4, "CDcmComm::testMwlCredentials()");
    return startRequest("CDcmComm::testMwlCredentials()", DcmCmdTestMwlCredentials,
                        QStringLiteral("testingCredentials"), QStringLiteral("MalvorantQml"),
                        QString(), QString());
}

bool CDcmComm::testPacsCredentials()
{
    debugLog(4, "CDcmComm::testPacsCredentials()");
    return startRequest("CDcmComm::testPacsCredentials()", DcmCmdTestPacsCredentials,
                        QStringLiteral("testingCredentials"), QStringLiteral("MalvorantQml"),
                        QString(), QString());
}

bool CDcmComm::cancelSearch()
{
    // Both checks are needed: in the gap after the worker stopped but before its finished()
    // arrives, isSearching is still true, yet nothing is left to cancel.
    if (!isSearching() || !m_thread->isRunning())
        return false;
    debugLog(2, "CDcmComm::cancelSearch() cmd=" + toStdString(m_cmd));
    m_thread->cancelByUser();
    return true;
}

void CDcmComm::queryProgress(int listed, int asked, int read)
{
    // A step queued before the answer reaches here first; none after it.
    if (m_busy && m_cmd == DcmCmdLoadPacsList && m_callback)
        m_callback->dcmRespPacsListProgress(listed, asked, read);
}

void CDcmComm::dcmThreadFinished()
{
    debugLog(4, "CDcmComm::dcmThreadFinished() called");
    // m_busy is cleared and every result is copied before the callback runs. A callback reading
    // getLastError(), lastFailure() or fetchedPatient() then sees this job's values, and it may
    // already start the next request, which would overwrite the worker's state.
    m_busy = false;
    m_lastCancelled = m_thread->wasCancelled();
    m_lastError = m_thread->getLastError();
    m_lastFailure = m_thread->failure();
    m_fetchedPatient = m_thread->fetchedPatient();
    // Example: a network result class sets only hasNetworkError, and success sets neither flag.
    // The content, structure, save, derived and other classes set only hasErrorResponse.
    const DcmAnswerFlags flags = dcmAnswerFlags(m_thread->resultClass());
    if (!m_callback)
        return;
    switch (m_cmd) {
    case DcmCmdSendPacsFile:
        m_callback->dcmRespSendPacsFile(flags.hasNetworkError, flags.hasErrorResponse, false);
        break;
    case DcmCmdLoadMwl:
        m_callback->dcmRespLoadMwl(flags.hasNetworkError, flags.hasErrorResponse);
        break;
    case DcmCmdLoadPacsList:
        m_callback->dcmRespLoadPacsList(flags.hasNetworkError, flags.hasErrorResponse);
        break;
    case DcmCmdLoadFromPacs:
        m_callback->dcmRespLoadFromPacs(flags.hasNetworkError, flags.hasErrorResponse);
        break;
    case DcmCmdTestMwlCredentials:
        m_callback->dcmRespTestMwlCredentials(flags.hasNetworkError, flags.hasErrorResponse);
        break;
    case DcmCmdTestPacsCredentials:
        m_callback->dcmRespTestPacsCredentials(flags.hasNetworkError, flags.hasErrorResponse);
        break;
    case DcmCmdLoadPacsDetails:
        m_callback->dcmRespLoadPacsDetails(flags.hasNetworkError, flags.hasErrorResponse);
        break;
    default:
        // Reached only when m_cmd holds a command with no slot here; no answer is delivered then.
        debugLogError("CDcmComm::dcmThreadFinished() unknown cmd=" + toStdString(m_cmd));
        break;
    }
}
