/*
 * Sends recordings to the PACS in the background, one at a time on a CDcmThread worker driven by a
 * timer. Each tick retries owed sent marks, picks the lowest due ecgId that is not owed, claimed
 * by a foreground send or set aside, and starts the worker. dcmThreadFinished then marks the
 * recording sent, sets it aside when the failure is the recording's own, or backs off for a shared
 * failure, and starts the next tick. A set-aside recording is kept with a signature of its row,
 * patient and file, and comes back when that signature changes or updateConfig clears the list.
 * The screen shares this queue through queueState, claimForeground and releaseForeground, and
 * queueChanged tells watchers.
 */
#include "dcmscheduler.h"

#include "dcmcallbackinterface.h"
#include "dcmerrors.h"
#include "dcmthread.h"
#include "debuglog.h"
#include "fileman.h"
#include "settingsman.h"
#include "sqlexec.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSqlRecord>
#include <QSqlQuery>
#include <QTimer>
#include <QVariant>

#include <cmath>

CDcmScheduler::CDcmScheduler(CDcmCallbackInterface* callback, QSqlDatabase* database,
                             CSettingsMan* settings, CFileMan* files, int applicationType,
                             const QString& version)
    : m_version(version),
      m_settings(settings),
      m_files(files),
      m_database(database),
      m_applicationType(applicationType),
      m_callback(callback)
{
    debugLog(4, "entering CDcmScheduler constructor");
    m_marks = std::make_unique<CDcmSentMarks>(files);
    m_thread = new CDcmThread(this, applicationType, database, version);
    // updateConfig passes the settings to m_thread, so the worker must exist before it is called.
    updateConfig();
    // The worker's finished signal is where every background send ends: it clears the in-progress
    // flag and decides the recording's fate.
    connect(m_thread, &QThread::finished, this, &CDcmScheduler::dcmThreadFinished);
    m_backgroundUploadInProgress = false;
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &CDcmScheduler::backgroundUploadTimerExpired);
    // The first tick comes after kIntervalMs; each tick restarts the timer itself.
    m_timer->start(kIntervalMs);
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &CDcmScheduler::finishAtExit);
}

CDcmScheduler::~CDcmScheduler()
{
    m_closing = true;
    m_timer->stop();
    // m_leftAtExit, set by finishAtExit, tells releaseFromOwner whether the worker was still
    // running at quit.
    m_thread->releaseFromOwner(this, m_leftAtExit);
}

void CDcmScheduler::finishAtExit()
{
    // Ticks stop first so no send starts while waiting; m_leftAtExit becomes true when the worker
    // does not finish by the exit deadline.
    m_closing = true;
    m_timer->stop();
    m_marks->retry();
    m_leftAtExit = !m_thread->finishBy(CDcmThread::exitDeadline());
}

void CDcmScheduler::updateConfig()
{
    debugLog(4, "entering CDcmScheduler::updateConfig()");
    if (m_settings)
        m_thread->setConfig(*m_settings);
    // Other settings may let the recordings set aside through.
    if (!m_setAside.isEmpty()) {
        debugLog(2, "CDcmScheduler::updateConfig() recordings set aside get another chance");
        m_setAside.clear();
        m_setAsideOrder.clear();
        emit queueChanged();
    }
    // New settings restart the backoff at the base interval and forget the last shared failure.
    m_intervalMs = kIntervalMs;
    m_lastSharedFailure.clear();
}

void CDcmScheduler::resume()
{
    m_intervalMs = kIntervalMs;
    m_lastSharedFailure.clear();
    // The tick runs now instead of at the timer, unless one is under way or the scheduler is
    // closing.
    if (!m_backgroundUploadInProgress && !m_closing)
        backgroundUploadTimerExpired();
}

bool CDcmScheduler::pacsConfigured(const CSettingsMan* settings)
{
    // Title, address and a positive port are all needed; a whitespace-only text counts as missing.
    return settings && !settings->dcmPacsTitle.trimmed().isEmpty()
        && !settings->dcmPacsIp.trimmed().isEmpty() && settings->dcmPacsPort > 0;
}

QString CDcmScheduler::weightInKg(const QVariant& weight, const QVariant& weightUnit)
{
    if (weight.isNull())
        return {};
    bool ok = false;
    const float value = weight.toFloat(&ok);
    // A null, non-numeric, non-finite or non-positive weight gives an empty text.
    if (!ok || !std::isfinite(value) || value <= 0.0f)
        return {};
    double kg = value;
    // Unit 1 is converted with kKgPerPound; any other unit is taken as kilograms, so 70 with unit
    // 0 gives "70".
    if (weightUnit.toInt() == 1)
        kg = double(value) * kKgPerPound;
    return QString::number(kg, 'g', 6);
}

namespace {
// With applicationType 1 every recording with a patient and no PACS time is
// due, otherwise only those marked for the PACS.
QString dueCondition(int applicationType)
{
    // Both need no PACS time and a patient; type 1 takes pacsStatus NULL, 0 or 1, other types
    // exactly 1.
    return applicationType == 1
        ? QStringLiteral("coalesce(pacsTs,0)=0 and coalesce(pacsStatus,0)<=1 and coalesce(patientId,0)!=0")
        : QStringLiteral("coalesce(pacsTs,0)=0 and pacsStatus=1 and coalesce(patientId,0)!=0");
}
} // namespace

int CDcmScheduler::nextDueRecording()
{
    QSqlQuery query(*m_database);
    // A failed query reads as nothing due.
    if (!runQuery(query,
                  QStringLiteral("select ecgId from ecgTable where ") + dueCondition(m_applicationType)
                      + QStringLiteral(" order by ecgId"),
                  {}, "CDcmScheduler::backgroundUploadTimerExpired()"))
        return 0;
    while (query.next()) {
        const int ecgId = query.value(0).toInt();
        // The first in ecgId order that passes all filters is taken; isSetAside may drop a stale
        // entry on the way.
        if (ecgId > 0 && !m_marks->isOwed(ecgId) && !m_foreground.contains(ecgId) && !isSetAside(ecgId))
            return ecgId;
    }
    return 0;
}

bool CDcmScheduler::isDue(int ecgId)
{
    // On the PACS already, its mark still owed.
    if (m_marks->isOwed(ecgId))
        return false;
    QSqlQuery query(*m_database);
    return runQuery(query,
                    QStringLiteral("select ecgId from ecgTable where ecgId=? and ")
                        + dueCondition(m_applicationType),
                    {ecgId}, "CDcmScheduler::isDue()")
        && query.next();
}

QString CDcmScheduler::signatureOf(int ecgId)
{
    QStringList parts;
    QSqlQuery query(*m_database);
    if (runQuery(query,
                 QStringLiteral("select e.patientId, e.fileName, e.fileSize, e.ecgTime, "
                                "e.pacsStudyUuid, e.pacsStatus, e.tsLastChanged, p.* from ecgTable e "
                                "left join patientTable p on p.patientId=e.patientId where e.ecgId=?"),
                 {ecgId}, "CDcmScheduler::signatureOf()")
        && query.next()) {
        // p.* puts every patient column into the signature, so any patient edit changes it; a
        // missing recording gives an empty signature.
        const int columns = query.record().count();
        for (int i = 0; i < columns; ++i)
            parts << query.value(i).toString();
        // The file's size and modification time join it, so a replaced file makes the recording
        // due again; a missing file gives -1 and 0.
        const QFileInfo file(QDir(m_files ? m_files->dataFolder() : QString()).filePath(query.value(1).toString()));
        parts << QString::number(file.exists() ? file.size() : -1)
              << QString::number(file.exists() ? file.lastModified().toMSecsSinceEpoch() : 0);
    }
    // The 0x1f separator keeps neighbouring values from running together.
    return parts.join(QChar(0x1f));
}

bool CDcmScheduler::isSetAside(int ecgId)
{
    const auto it = m_setAside.constFind(ecgId);
    if (it == m_setAside.constEnd())
        return false;
    if (signatureOf(ecgId) == it->signature)
        return true;
    debugLog(2, "CDcmScheduler: recording " + toStdString(ecgId)
                    + " or its patient changed, it is due again");
    // A changed signature ends the set-aside inside this check, so the caller already sees the
    // recording as due.
    m_setAside.remove(ecgId);
    m_setAsideOrder.removeAll(ecgId);
    return false;
}

bool CDcmScheduler::startSend(int ecgId)
{
    QSqlQuery query(*m_database);
    // The inner join gives no row for a recording without its patient, which the tick turns into a
    // set-aside.
    if (!runQuery(query,
                  QStringLiteral("select t1.fileName, t1.pacsStudyUuid, t2.breed, t2.weight, "
                                 "t2.weightUnit from ecgTable t1, patientTable t2 where "
                                 "t1.ecgId=? and t1.patientId=t2.patientId"),
                  {ecgId}, "CDcmScheduler::backgroundUploadTimerExpired()")
        || !query.next()) {
        return false;
    }
    const QString fileName = query.value(0).toString();
    const QString studyUid = query.value(1).toString();
    const QString breed = query.value(2).toString();
    const QString weight = weightInKg(query.value(3), query.value(4));
    if (fileName.isEmpty())
        return false;

    QString folder = m_files->dataFolder();
    if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    const QString path = folder + fileName;
    // Set before the worker is asked, since dcmThreadFinished and queueState read it.
    m_currentEcgId = ecgId;
    debugLog(2, "CDcmScheduler::backgroundUploadTimerExpired() sending ecgId=" + toStdString(ecgId)
                    + " file=" + path.toStdString());
    if (!m_thread->setRequest(0, path, studyUid, breed, weight))
        return false;
    m_thread->setDeliveryRecord(ecgId);
    m_thread->start(QThread::InheritPriority);
    emit queueChanged();
    return true;
}

void CDcmScheduler::setAside(int ecgId, const DcmFailure& failure, const std::string& why)
{
    if (ecgId <= 0)
        return;
    // Only the first set-aside appends to the order, so setting aside again keeps the place while
    // signature and failure are replaced.
    if (!m_setAside.contains(ecgId))
        m_setAsideOrder.append(ecgId);
    m_setAside.insert(ecgId, SetAside{signatureOf(ecgId), failure});
    debugLogError("CDcmScheduler: recording " + toStdString(ecgId)
                  + " set aside until it, its patient or the settings change: " + why);
    emit queueChanged();
}

void CDcmScheduler::setAsideRecording(int ecgId, const DcmFailure& failure)
{
    setAside(ecgId, failure, std::string("a send from the screen failed: ")
                                 + dcmFailureKindName(failure.kind));
}

DcmFailure CDcmScheduler::setAsideFailure(int ecgId)
{
    // Gives a default DcmFailure when not set aside, also when a change just ended the set-aside.
    if (!isSetAside(ecgId))
        return {};
    return m_setAside.value(ecgId).failure;
}

CDcmScheduler::QueueState CDcmScheduler::queueState(int ecgId)
{
    if (ecgId <= 0)
        return QueueState::None;
    // Sending is checked first, so a recording being sent shows Sending even when the PACS
    // settings are gone or it is no longer due.
    if (m_foreground.contains(ecgId) || (m_backgroundUploadInProgress && m_currentEcgId == ecgId))
        return QueueState::Sending;
    if (!pacsConfigured(m_settings) || !isDue(ecgId))
        return QueueState::None;
    return isSetAside(ecgId) ? QueueState::SetAside : QueueState::Waiting;
}

bool CDcmScheduler::markSent(int ecgId)
{
    return m_marks->mark(ecgId);
}

bool CDcmScheduler::claimForeground(int ecgId)
{
    // Refused only when the background sends this very recording; otherwise the claim also hides
    // it from nextDueRecording.
    if (m_backgroundUploadInProgress && m_currentEcgId == ecgId) {
        debugLog(2, "CDcmScheduler: recording " + toStdString(ecgId)
                        + " is being sent in the background already");
        return false;
    }
    m_foreground.insert(ecgId);
    emit queueChanged();
    return true;
}

void CDcmScheduler::releaseForeground(int ecgId)
{
    if (m_foreground.remove(ecgId))
        emit queueChanged();
}

void CDcmScheduler::sharedFailure(const DcmFailure& failure)
{
    // The same failure again: the PACS or the folder needs longer.
    const QString key = QLatin1String(dcmFailureKindName(failure.kind)) + QLatin1Char(':')
        + QString::number(failure.status);
    // Failures compare by kind and status: the same one again doubles the wait up to
    // kMaxIntervalMs, a different one resets it, so three alike give kIntervalMs, twice and four
    // times that.
    if (key == m_lastSharedFailure)
        m_intervalMs = qMin(m_intervalMs * 2, kMaxIntervalMs);
    else
        m_intervalMs = kIntervalMs;
    m_lastSharedFailure = key;
    // dcmThreadFinished returns after this without a tick, so the next try waits for this timer.
    if (!m_closing)
        m_timer->start(m_intervalMs);
    debugLog(2, "CDcmScheduler: recording " + toStdString(m_currentEcgId)
                    + " keeps its place; next try in " + toStdString(m_intervalMs / 1000) + " s");
}

void CDcmScheduler::backgroundUploadTimerExpired()
{
    debugLog(4, "CDcmScheduler::backgroundUploadTimerExpired()");
    if (m_closing)
        return;
    // The timer restarts first, so ticks go on at the backed-off interval whatever this tick does.
    m_timer->start(m_intervalMs);
    if (m_backgroundUploadInProgress || m_thread->isRunning()) {
        debugLogError("CDcmScheduler::backgroundUploadTimerExpired() but backgroundUploadInProgress="
                      + toStdString(true));
        return;
    }
    // The flag stays set from here until the tick finds nothing due or dcmThreadFinished clears
    // it.
    m_backgroundUploadInProgress = true;
    // Owed marks first: what is on the PACS is never taken for due.
    m_marks->retry();
    if (!pacsConfigured(m_settings)) {
        m_backgroundUploadInProgress = false;
        return;
    }
    // A recording whose row can't be read is set aside; the next one is tried.
    for (;;) {
        const int ecgId = nextDueRecording();
        if (ecgId == 0)
            break;
        if (startSend(ecgId))
            return; // in progress until the worker has finished
        DcmFailure failure;
        failure.kind = DcmFailureKind::Recording;
        setAside(ecgId, failure, "its row or patient can't be read");
    }
    // Nothing due: the flag is cleared so the next tick or resume can start a send.
    m_backgroundUploadInProgress = false;
}

void CDcmScheduler::dcmThreadFinished()
{
    debugLog(4, "CDcmScheduler::dcmThreadFinished()");
    m_backgroundUploadInProgress = false;
    // The recording is read before anything can start another send.
    const int ecgId = m_currentEcgId;
    const int resultClass = m_thread->resultClass();
    const DcmFailure failure = m_thread->failure();
    if (resultClass != DCM_CLASS_SUCCESS) {
        // The one line of the failure: which recording, why, and the client's words.
        const std::string what = "recording ecgId=" + toStdString(ecgId) + " (" + dcmFailureKindName(failure.kind)
            + "): ";
        if (resultClass == DCM_CLASS_NETWORK)
            debugLogError("CDcmScheduler::dcmRespSendPacsFile() NetworkError=" + what
                          + m_thread->getLastErrorUtf8());
        else
            debugLogError("CDcmScheduler::dcmRespSendPacsFile() ErrorResponse=" + what
                          + m_thread->getLastErrorUtf8());
        // Only a failure dcmFailureIsRecordings calls the recording's own sets it aside; any other
        // leaves it due and backs off.
        if (!dcmFailureIsRecordings(failure.kind)) {
            // Not this recording's fault: it keeps its place for the next tick.
            sharedFailure(failure);
            emit queueChanged();
            return;
        }
        setAside(ecgId, failure, std::string("it can't be sent: ") + dcmFailureKindName(failure.kind));
    } else if (!markSent(ecgId)) {
        // On the PACS but not marked: owed, never sent again.
        emit queueChanged();
    } else {
        m_intervalMs = kIntervalMs;
        m_lastSharedFailure.clear();
        qDebug() << "file" << ecgId << "successfully uploaded to PACS";
        emit queueChanged();
        if (m_callback)
            m_callback->dcmRespSendPacsFile(false, false, true);
    }
    // After a set-aside, an owed mark or a success, the next recording starts at once instead of
    // waiting for the timer.
    if (!m_closing)
        backgroundUploadTimerExpired();
}
