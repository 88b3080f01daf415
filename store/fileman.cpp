/*
 * Keeps ecgTable rows and the recording files they name in one data folder. Two reservation flows
 * produce rows. m_live serves recordings this program writes: ecgFileCreate, then addEntry and
 * writeThrough, then ecgFileCreateEnd. m_external serves files written elsewhere:
 * reserveNextFilename, then setEntryCnt, then commitNextFilename. Each reserved name skips the id
 * the other flow holds. commit inserts the row and saves the current id to the settings in one
 * transaction, then makes that row current. The current recording's fields are cached by
 * loadCurrent, opened into m_buffer by openCurrentFile and saved by rememberCurrent. Deletes
 * remove the row before the file.
 */
#include "fileman.h"

#include "dbfailure.h"
#include "debuglog.h"
#include "ecgrecords.h"
#include "fileecg.h"
#include "fileerror.h"
#include "filesafety.h"
#include "periodicsync.h"
#include "localtime.h"
#include "settingsman.h"
#include "sqlexec.h"
#include "sqlutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QSqlQuery>
#include <QVariant>

#include <cstdio>
#include <ctime>
#include <limits>

namespace {

// reserve replaces a given time above this value, or one of zero or less, with the current local
// time stamp.
constexpr std::int64_t kMaxGivenTime = 9999999999LL;
// A file's record count is (size - kEcgDataStart) / kEcgRecordSize. For example, 110160 bytes
// gives 10 records, and anything under 110016 bytes gives 0.
constexpr std::int64_t kEcgDataStart = 110000;
constexpr std::int64_t kEcgRecordSize = 16;

// loadCurrent reads these columns by position 0 to 10, so their order here must match the order it
// reads them in.
const char* const kRowColumns = "ecgId, patientId, fileName, qvlCaseId, qvlCaseUrl, qvlCaseStatus, "
                                "ecgTime, pacsTs, pacsStudyUuid, pacsStatus, cloudFileId";

// Broken-down UTC of a stamp that already holds local wall-clock seconds.
bool brokenDown(std::int64_t stamp, std::tm& out)
{
    // gmtime_r is used so that no time-zone offset is applied a second time. It returns false when
    // the value can't be broken down, and the callers then leave their text empty.
    const std::time_t t = static_cast<std::time_t>(stamp);
    return gmtime_r(&t, &out) != nullptr;
}

std::string argText(const char* name, const QString& value)
{
    return std::string(", ") + name + "=" + value.toStdString();
}

// One hook is shared by every CFileMan. While it is null, stepDone does nothing; otherwise it
// receives the name of each step as it completes.
CFileMan::StepHook g_stepHook = nullptr;

} // namespace

void CFileMan::stepDone(const char* step)
{
    if (g_stepHook)
        g_stepHook(step);
}

// A zero birthdate gives an empty text. Otherwise the format is day.month.year, so a stamp of
// 86400 gives "02.01.1970".
std::string CFileMan::birthdateText(std::int64_t birthdate)
{
    std::tm tm{};
    if (birthdate == 0 || !brokenDown(birthdate, tm))
        return std::string();
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
    return text;
}

CFileMan::CFileMan(const QString& dataFolder, QSqlDatabase* database, CSettingsMan* settings,
                   int fromVersion, int toVersion)
    : m_db(database)
    , m_settings(settings)
    , m_dataFolder(dataFolder)
{
    debugLog(4, "entering CFileMan constructor");
    // After this, a non-empty folder always ends with a separator.
    if (!m_dataFolder.isEmpty() && !m_dataFolder.endsWith(QLatin1Char('/'))
        && !m_dataFolder.endsWith(QDir::separator())) {
        m_dataFolder += QLatin1Char('/');
    }
    // Upgrades the content first, so that the reads that follow see the upgraded rows.
    if (fromVersion != toVersion)
        upgradeDatabaseContent(fromVersion, toVersion);

    QSqlQuery seq(*m_db);
    // SQLITE_SEQUENCE holds the last autoincrement ecgId. With no row yet, or when the query
    // fails, m_nextRecordingId keeps its initial value.
    if (runQuery(seq, QStringLiteral("select seq from SQLITE_SEQUENCE where name='ecgTable'"), {},
                 "CFileMan()")
        && seq.next()) {
        m_nextRecordingId = seq.value(0).toInt() + 1;
    }
    // Finishing the query releases it before loadCurrent runs its own statements.
    seq.finish();

    // Without settings, the id -1 matches no autoincrement ecgId, so the newest recording of
    // patient 0 is tried instead.
    const int savedId = m_settings ? m_settings->fileId : -1;
    if (!loadCurrent(QStringLiteral("ecgId=?"), savedId, "CFileMan()")) {
        // The file itself is opened when the bridge shows the recording.
        selectNewestFile(m_settings ? m_settings->patientId : 0);
    }
    debugLog(4, "leaving CFileMan constructor");
}

CFileMan::~CFileMan() = default;

// Returns default figures until a recording has created the periodic sync.
CFileMan::SyncFigures CFileMan::recordingSyncFigures() const
{
    if (!m_sync)
        return {};
    const platform::PeriodicSync::Stats s = m_sync->stats();
    return {s.syncs, s.totalMs, s.maxMs};
}

// Returns true when there is no sync, or it is not running. Only the first error is kept in
// m_recordingError, and a vanished folder is logged once per recording, because
// m_recordingFolderGone stays set until ecgFileCreate clears it.
bool CFileMan::checkSync()
{
    if (!m_sync || !m_sync->isRunning())
        return true;
    if (m_sync->fileGone() && !m_recordingFolderGone) {
        m_recordingFolderGone = true;
        if (m_recordingError == 0)
            m_recordingError = ENOENT;
        debugLog(2, "CFileMan: the recording " + m_live.fileName.toStdString()
                    + " is no longer in the data folder " + m_dataFolder.toStdString()
                    + ": the folder or its disk went away");
        return false;
    }
    if (const int error = m_sync->error()) {
        if (m_recordingError == 0)
            m_recordingError = error;
        debugLog(2, "CFileMan: unable to put the recording " + m_live.fileName.toStdString()
                    + " onto the disk: " + platform::systemErrorText(error));
        return false;
    }
    return true;
}

void CFileMan::setStepHook(StepHook hook)
{
    g_stepHook = hook;
}

// The name is cut at its first underscore, which is kept: "12_34_x.ecg" gives "_34_x.ecg", and a
// name without an underscore gives an empty text.
QString CFileMan::nameAfterPatient(const QString& fileName)
{
    const int underscore = int(fileName.indexOf(QLatin1Char('_')));
    return underscore < 0 ? QString() : fileName.mid(underscore);
}

// This is the check that keeps a stored name inside the data folder. It rejects any separator,
// either kind of slash and an embedded NUL, as well as the empty name, "." and "..".
bool CFileMan::isPlainFileName(const QString& fileName)
{
    return !fileName.isEmpty() && fileName != QLatin1String(".") && fileName != QLatin1String("..")
        && !fileName.contains(QLatin1Char('/')) && !fileName.contains(QLatin1Char('\\'))
        && !fileName.contains(QChar(0));
}

// When the stamp can't be broken down, the time part stays empty, giving for example "5_7_.ecg".
// File types 1, 2 and 3 get a suffix; any other type gets none.
QString CFileMan::makeFileName(int patientId, int ecgId, std::int64_t localStamp, int fileType)
{
    std::tm tm{};
    char timeText[32] = {};
    if (brokenDown(localStamp, tm)) {
        std::snprintf(timeText, sizeof timeText, "%04d%02d%02d_%02d%02d%02d", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
    QString name = QString::number(patientId) + QLatin1Char('_') + QString::number(ecgId)
        + QLatin1Char('_') + QString::fromLatin1(timeText);
    switch (fileType) {
    case 1: name += QLatin1String(".ecg"); break;
    case 2: name += QLatin1String(".dat"); break;
    case 3: name += QLatin1String(".dce"); break;
    default: break;
    }
    return name;
}

// The method refuses while this reservation is still pending. The id starts at m_nextRecordingId
// and goes up until it is neither the other pending reservation's id nor part of an existing
// file's name. For example, with next id 7, the other flow holding 7 and a file with id 8 already
// present, the reservation takes 9.
bool CFileMan::reserve(Reservation& reservation, const Reservation& other, int patientId,
                       int fileType, const QString& studyUid, std::int64_t time)
{
    if (reservation.pending) {
        debugLogError("CFileMan::reserveNextFilename() refused, " + reservation.fileName.toStdString()
                      + " is still reserved");
        return false;
    }
    const std::int64_t t = (time > 0 && time <= kMaxGivenTime) ? time : localTimeStampNow();
    // The id in the name is the one the row is expected to get; it skips an
    // id the other flow holds and never names a file that is already there.
    int id = m_nextRecordingId;
    QString name;
    for (;;) {
        name = makeFileName(patientId, id, t, fileType);
        if ((other.pending && other.recordingId == id) || QFileInfo::exists(filePath(name))) {
            ++id;
            continue;
        }
        break;
    }
    reservation.pending = true;
    reservation.recordingId = id;
    reservation.patientId = patientId;
    reservation.fileName = name;
    reservation.entryCount = 0;
    reservation.startTime = t;
    reservation.studyUid = studyUid;
    return true;
}

// This is the external flow: its id avoids the one m_live holds. It returns an empty text when a
// reservation is already pending.
QString CFileMan::reserveNextFilename(int patientId, int fileType, const QString& studyUid,
                                      std::int64_t time)
{
    debugLog(4, "CFileMan::reserveNextFilename() patientId=" + toStdString(patientId)
                    + ", fileType=" + toStdString(fileType) + argText("studyUid", studyUid)
                    + ", time=" + toStdString(static_cast<long long>(time)));
    if (!reserve(m_external, m_live, patientId, fileType, studyUid, time))
        return QString();
    return m_external.fileName;
}

// Only the reservation is dropped. A file already written under the name stays in the folder.
void CFileMan::releaseReservation()
{
    debugLog(4, "CFileMan::releaseReservation() fileName=" + m_external.fileName.toStdString());
    m_external = Reservation();
}

// Sets the entry count of the external reservation from the reserved file's size on disk. A
// missing file sets the count to 0 and returns false.
bool CFileMan::setEntryCnt()
{
    debugLog(4, "CFileMan::setEntryCnt() fileName=" + m_external.fileName.toStdString());
    if (!m_external.pending) {
        debugLogError("CFileMan::setEntryCnt() no file name reserved");
        return false;
    }
    const QFileInfo info(filePath(m_external.fileName));
    if (!info.exists()) {
        debugLogError("CFileMan::setEntryCnt() no file " + info.filePath().toStdString());
        m_external.entryCount = 0;
        return false;
    }
    const std::int64_t count = (std::int64_t(info.size()) - kEcgDataStart) / kEcgRecordSize;
    // A size below the data start counts as 0 records, and the count is capped at the int maximum.
    m_external.entryCount = count < 0 ? 0
        : int(std::min<std::int64_t>(count, std::numeric_limits<int>::max()));
    return true;
}

// A reserved file that is not on the disk drops the reservation, so a later reservation can
// proceed. Without any reservation, commit refuses and logs the error.
bool CFileMan::commitNextFilename(bool alreadyInPacs)
{
    debugLog(4, std::string("CFileMan::commitNextFilename() alreadyInPacs=")
                    + (alreadyInPacs ? "true" : "false"));
    if (m_external.pending && !QFileInfo::exists(filePath(m_external.fileName))) {
        debugLogError("CFileMan::commitNextFilename() reserved file is missing "
                      + filePath(m_external.fileName).toStdString());
        m_external = Reservation();
        return false;
    }
    // The new file's name is on the disk before a row names it.
    if (m_external.pending && !platform::syncFolder(bufferFolder()))
        debugLogError("CFileMan::commitNextFilename() unable to sync the data folder");
    // Counts the samples before the insert, so the row stores them. -1 goes to commit only when
    // nothing is reserved, and commit then refuses.
    const int samples = m_external.pending ? recordedSamplesOf(filePath(m_external.fileName)) : -1;
    return commit(m_external, alreadyInPacs, "CFileMan::commitNextFilename()", samples);
}

// When the call has no study UID, a new one is made under DCMTK's site root. If none can be made,
// the method returns without a row and the reservation stays pending.
bool CFileMan::commit(Reservation& r, bool alreadyInPacs, const char* where, int samples)
{
    if (!r.pending) {
        debugLogError(std::string(where) + " no file name reserved");
        return false;
    }
    const std::int64_t ts = localTimeStampNow();
    if (r.studyUid.isEmpty())
        r.studyUid = makeDicomUid(QString());
    if (r.studyUid.isEmpty()) {
        debugLogError(std::string(where) + " no study UID for " + r.fileName.toStdString());
        return false;
    }
    // samples: the duration lists show; a file that can't be read through
    // now is counted at a later start.
    // The row and the setting that makes it current go together: a run that
    // ends before the file is opened for viewing starts again with this
    // recording, not with the one shown before it.
    CDbTransaction transaction(*m_db);
    QSqlQuery q(*m_db);
    // The insert only runs when the transaction began. A recording already in the PACS is stored
    // as sent, with the commit time as its PACS time; any other recording is stored as unmarked,
    // with PACS time 0.
    bool ok = transaction.isActive()
        && runQuery(
            q,
            QStringLiteral("insert into ecgTable(patientId, ecgTime, fileSize, fileName, tsLastChanged, "
                           "pacsStudyUuid, pacsTs, pacsStatus, sampleCount) values (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {r.patientId, qint64(r.startTime), r.entryCount, r.fileName, qint64(ts), r.studyUid,
             qint64(alreadyInPacs ? ts : 0), alreadyInPacs ? int(PacsSent) : int(PacsUnmarked), samples},
            where);
    // An insert that reports no valid new id counts as a failure, like a failed statement.
    const QVariant newId = ok ? q.lastInsertId() : QVariant();
    ok = ok && newId.isValid();
    // The previous id is kept so that a failure puts the in-memory setting back and the settings
    // keep naming the recording they named before.
    const int previousId = m_settings ? m_settings->fileId : -1;
    if (ok && m_settings) {
        m_settings->fileId = newId.toInt();
        ok = m_settings->saveRows({51});
    }
    ok = ok && transaction.commit();
    if (ok)
        m_currentIdStored = true;
    if (!ok) {
        // The file stays where it is; the next reservation takes another name.
        if (m_settings)
            m_settings->fileId = previousId;
        logStoreFailure(std::string(where) + " unable to insert the row of " + r.fileName.toStdString());
        r = Reservation();
        return false;
    }
    // From here on, the row exists.
    const int ecgId = newId.toInt();
    stepDone("inserted");
    // The next reservation starts after the new row's id, even when the id came from SQLite rather
    // than from reserve.
    m_nextRecordingId = std::max(m_nextRecordingId, ecgId + 1);
    // The reservation is cleared before selectFile, because openCurrentFile declines to open a
    // file while m_live is pending.
    r = Reservation();
    ++m_patientFileCount;
    selectFile(ecgId);
    return true;
}

// Refuses while a recording is running. For the new recording it reserves a ".ecg" name with the
// current time and reuses the buffer's file object, or gives it a new one. It then writes the
// header and starts a periodic sync of the open stream.
bool CFileMan::ecgFileCreate(int patientId, const QString& patientName,
                             const QString& ownerFirstName, const QString& ownerLastName,
                             const QString& extPatientId, std::int64_t birthDate, int species,
                             int gender, const QString& studyUid)
{
    debugLog(4, "CFileMan::ecgFileCreate() patientId=" + toStdString(patientId)
                    + argText("patientName", patientName) + argText("studyUid", studyUid));
    if (m_live.pending) {
        debugLogError("CFileMan::ecgFileCreate() refused, a recording is running");
        return false;
    }
    // The buffer's file object is about to hold the new recording.
    closeViewedFile();
    const std::int64_t ts = localTimeStampNow();
    if (!reserve(m_live, m_external, patientId, 1, studyUid, ts))
        return false;
    const QString destination = filePath(m_live.fileName);

    CFileEcg* file = m_buffer.getFileEcg();
    if (!file) {
        file = new CFileEcg();
        m_buffer.setFileEcg(file);
    }
    file->resetHeaderData();
    file->patientName = patientName.toStdString();
    file->ownerFirstName = ownerFirstName.toStdString();
    file->ownerLastName = ownerLastName.toStdString();
    file->extPatientId = extPatientId.toStdString();
    file->patientBirthdate = birthdateText(birthDate);
    file->recordingTime = ts;
    file->speciesCode = species;
    file->genderCode = gender;
    debugLog(2, "set file header w/ patientName=" + file->patientName + ", ownerFirstName="
                    + file->ownerFirstName + ", ownerLastName=" + file->ownerLastName
                    + ", extPatientId=" + file->extPatientId + ", patientBirthdate="
                    + file->patientBirthdate + ", tsStudy=" + toStdString(static_cast<long long>(ts)));
    // The error state is per recording, so each recording starts with no error and a present
    // folder.
    m_recordingError = 0;
    m_recordingFolderGone = false;
    if (!file->createFile(destination.toStdString())) {
        // The file's own errno is used when it has one, and EIO otherwise; the reservation is
        // dropped so a later recording can reserve again.
        m_recordingError = file->writeErrno() != 0 ? file->writeErrno() : EIO;
        debugLog(2, "CFileMan::ecgFileCreate() unable to create file " + destination.toStdString() + ": "
                    + platform::systemErrorText(m_recordingError));
        m_live = Reservation();
        return false;
    }
    // The new name is on the disk, so a run that ends abruptly leaves a file
    // the next start finds.
    if (!platform::syncFolderOf(destination.toStdString()))
        debugLogError("CFileMan::ecgFileCreate() unable to sync the folder of " + destination.toStdString());
    // The sync object is created once and restarted for each recording. When it can't start, the
    // recording goes on and reaches the disk only at the stop.
    if (!m_sync)
        m_sync = std::make_unique<platform::PeriodicSync>(std::chrono::milliseconds(kRecordingSyncMs));
    if (!m_sync->start(file->writeStream(), destination.toStdString()))
        debugLogError("CFileMan::ecgFileCreate() no periodic sync for " + destination.toStdString()
                      + ": the file reaches the disk at the stop");
    return true;
}

// After the first failed write, every later sample is refused without touching the file, and only
// that first error is kept.
bool CFileMan::addEntry(const EcgStreamSample& sample)
{
    if (!m_live.pending || m_live.writeFailed)
        return false;
    if (!m_buffer.addSample(sample)) {
        m_live.writeFailed = true;
        const CFileEcg* file = m_buffer.getFileEcg();
        if (m_recordingError == 0)
            m_recordingError = file && file->writeErrno() != 0 ? file->writeErrno() : EIO;
        debugLog(2, "CFileMan::addEntry() unable to write to " + m_live.fileName.toStdString() + ": "
                    + platform::systemErrorText(m_recordingError));
        return false;
    }
    // The entry count covers only the samples the buffer took. ecgFileCreateEnd replaces it with
    // the count on the disk.
    ++m_live.entryCount;
    return true;
}

// A write that succeeds still fails the recording when the sync thread reports a vanished file or
// a sync error.
bool CFileMan::writeThrough()
{
    if (!m_live.pending || m_live.writeFailed)
        return false;
    if (!m_buffer.writeThrough()) {
        m_live.writeFailed = true;
        const CFileEcg* file = m_buffer.getFileEcg();
        if (m_recordingError == 0)
            m_recordingError = file && file->writeErrno() != 0 ? file->writeErrno() : EIO;
        debugLog(2, "CFileMan::writeThrough() unable to write to " + m_live.fileName.toStdString() + ": "
                    + platform::systemErrorText(m_recordingError));
        return false;
    }
    if (!checkSync()) {
        m_live.writeFailed = true;
        return false;
    }
    return true;
}

// Asks the file to retype its last records from ECG_SAMPLE to ECG_SAMPLE_LEADIN. A false result
// stops the recording only when the file also reports a write failure. The step hook runs either
// way.
bool CFileMan::markRecordingTrailer(int records)
{
    debugLog(4, "CFileMan::markRecordingTrailer() records=" + toStdString(records));
    CFileEcg* file = m_buffer.getFileEcg();
    if (!m_live.pending || m_live.writeFailed || !file)
        return false;
    const bool ok = file->retypeLastRecords(records, ECG_SAMPLE, ECG_SAMPLE_LEADIN);
    if (!ok && file->hasWriteFailed()) {
        m_live.writeFailed = true;
        if (m_recordingError == 0)
            m_recordingError = file->writeErrno() != 0 ? file->writeErrno() : EIO;
        debugLog(2, "CFileMan::markRecordingTrailer() unable to write to " + m_live.fileName.toStdString());
    }
    stepDone("trailer");
    return ok;
}

// Whole records of a recording file as it stands on the disk.
int CFileMan::recordsOnDisk(const QString& fileName) const
{
    const QFileInfo info(filePath(fileName));
    const std::int64_t count = (std::int64_t(info.size()) - kEcgDataStart) / kEcgRecordSize;
    return count < 0 ? 0 : int(std::min<std::int64_t>(count, std::numeric_limits<int>::max()));
}

// Both output flags are false until the end proves otherwise. The method stops the sync and closes
// the file. It then stores the row for what reached the disk, sets aside a file with no samples,
// and stores nothing when the folder went away.
bool CFileMan::ecgFileCreateEnd(bool* empty, bool* fileWritten)
{
    debugLog(4, "CFileMan::ecgFileCreateEnd() entries=" + toStdString(m_live.entryCount));
    if (empty)
        *empty = false;
    if (fileWritten)
        *fileWritten = false;
    if (!m_live.pending) {
        debugLogError("CFileMan::ecgFileCreateEnd() no recording running");
        return false;
    }
    // What the sync thread found until now counts; the close syncs the rest.
    const bool syncedWell = checkSync();
    if (m_sync) {
        m_sync->stop();
        const platform::PeriodicSync::Stats figures = m_sync->stats();
        debugLog(4, "CFileMan::ecgFileCreateEnd() synced " + toStdString(figures.syncs) + " times, longest "
                        + toStdString(int(figures.maxMs)) + " ms");
    }
    const CFileEcg* file = m_buffer.getFileEcg();
    const std::int64_t synced = m_sync ? m_sync->syncedBytes() : 0;
    // finishFile is the first operand, so the file is closed even when an earlier write or sync
    // has already failed.
    const bool finished = m_buffer.finishFile() && !m_live.writeFailed && syncedWell;
    // A disk that failed may lose what its last sync that went did not
    // reach: a failed sync is said once, so a later one that goes proves
    // nothing of the pages the failed one lost.
    const bool allOnDisk = file && file->syncedAtClose() && (!m_sync || m_sync->error() == 0);
    // -1 means the close synced every byte. Otherwise the value counts the records within the
    // bytes the periodic sync reached; for example, 110320 synced bytes give 20 records, and fewer
    // bytes than the data start give 0.
    m_recordsKept = allOnDisk ? -1 : int(std::max<std::int64_t>(0, (synced - kEcgDataStart) / kEcgRecordSize));
    if (fileWritten)
        *fileWritten = finished;
    stepDone("finished");
    if (!finished) {
        if (m_recordingError == 0)
            m_recordingError = file && file->writeErrno() != 0 ? file->writeErrno() : EIO;
        debugLog(2, "CFileMan::ecgFileCreateEnd() the file did not close cleanly "
                    + m_live.fileName.toStdString() + ": " + platform::systemErrorText(m_recordingError));
    }
    if (m_recordingFolderGone) {
        // Nothing here can be read or named: the file stays where it was
        // written, and a start with its disk back offers it.
        debugLog(2, "CFileMan::ecgFileCreateEnd() " + m_live.fileName.toStdString()
                    + " stays on the disk that went away; no row is stored");
        m_live = Reservation();
        return false;
    }
    // The row counts what is on the disk, which after a failed write is less
    // than what was added.
    const int onDisk = recordsOnDisk(m_live.fileName);
    if (onDisk != m_live.entryCount)
        debugLog(2, "CFileMan::ecgFileCreateEnd() " + m_live.fileName.toStdString() + " holds "
                    + toStdString(onDisk) + " of " + toStdString(m_live.entryCount) + " records");
    m_live.entryCount = onDisk;
    const int samples = recordedSamplesOf(filePath(m_live.fileName));
    if (samples == 0) {
        // Nothing was recorded: no row offers it, and the file goes where a
        // start puts such a file (it tries again when this move fails).
        if (empty)
            *empty = true;
        const QString fileName = m_live.fileName;
        m_live = Reservation();
        setAside(fileName, kLeadInOnly, "CFileMan::ecgFileCreateEnd()");
        // The result reports only the close, because no row was wanted for an empty recording.
        return finished;
    }
    // The row is stored in any case: the samples written are the user's.
    const bool committed = commit(m_live, false, "CFileMan::ecgFileCreateEnd()", samples);
    stepDone("committed");
    return finished && committed;
}

// The where text must hold exactly one placeholder, which key fills. When no row matches, or the
// query fails, false is returned and every cached field is left unchanged.
bool CFileMan::loadCurrent(const QString& where, const QVariant& key, const char* caller)
{
    QSqlQuery q(*m_db);
    if (!runQuery(q,
                  QStringLiteral("select ") + QLatin1String(kRowColumns)
                      + QStringLiteral(" from ecgTable where ") + where,
                  {key}, caller)
        || !q.next()) {
        return false;
    }
    m_ecgId = q.value(0).toInt();
    m_patientId = q.value(1).toInt();
    m_fileName = q.value(2).toString();
    m_qvlCaseId = q.value(3).toString();
    m_qvlCaseUrl = q.value(4).toString();
    m_qvlCaseStatus = q.value(5).toInt();
    m_ecgTime = q.value(6).toLongLong();
    m_pacsTs = q.value(7).toLongLong();
    m_pacsStudyUuid = q.value(8).toString();
    m_pacsStatus = q.value(9).toInt();
    m_cloudFileId = q.value(10).toInt();
    return true;
}

void CFileMan::clearCurrent()
{
    // -1 ids mean "no current recording"; rememberCurrent then saves -1 as the current id.
    m_ecgId = -1;
    m_patientId = -1;
    m_fileName.clear();
    m_ecgTime = 0;
    m_qvlCaseId.clear();
    m_qvlCaseUrl.clear();
    m_qvlCaseStatus = 0;
    m_pacsTs = 0;
    m_pacsStatus = 0;
    m_pacsStudyUuid.clear();
    m_cloudFileId = 0;
}

// Clears any refusal text even while recording, but leaves the buffer alone then, because the
// buffer holds the file being written.
void CFileMan::closeViewedFile()
{
    m_storedFileRefusal.clear();
    if (m_live.pending)
        return; // the buffer holds the recording being made
    if (m_buffer.isFileInUse())
        m_buffer.closeFile();
    m_storedFileOpen = false;
}

void CFileMan::openCurrentFile(const char* caller)
{
    closeViewedFile();
    if (m_live.pending) {
        debugLog(2, std::string(caller) + " recording running, file not opened");
        return;
    }
    // A stored name that is not a plain file name is never passed to the buffer.
    if (!isPlainFileName(m_fileName)) {
        debugLogError(std::string(caller) + " refusing the stored file name " + m_fileName.toStdString());
        m_storedFileOpen = false;
        m_storedFileRefusal = QStringLiteral("Its file name is not one of this program's.");
        return;
    }
    m_storedFileOpen = m_buffer.openFile(bufferFolder(), m_fileName.toStdString(), 1);
    if (!m_storedFileOpen) {
        const CFileEcg* file = m_buffer.getFileEcg();
        // The file's own refusal text is used when it has one; otherwise a general text is stored.
        m_storedFileRefusal = file && !file->refusal().empty() ? QString::fromStdString(file->refusal())
                                                               : QStringLiteral("It can't be read.");
        debugLogFailure(std::string(caller) + " unable to open input file " + m_fileName.toStdString() + ": "
                        + m_storedFileRefusal.toStdString());
    }
}

void CFileMan::rememberCurrent()
{
    // Stored already: no write (which a busy database would make wait).
    if (!m_settings || (m_settings->fileId == m_ecgId && m_currentIdStored))
        return;
    m_settings->fileId = m_ecgId;
    const DbFailureWatch watch;
    // A failed save leaves m_currentIdStored false, so the next call writes again even when the id
    // has not changed.
    m_currentIdStored = m_settings->saveRows({51});
    if (!m_currentIdStored)
        logWatchedFailure(watch, "CFileMan unable to save the current recording id=" + toStdString(m_ecgId));
}

// On a load failure the current fields are cleared and -1 is returned and saved. On success the
// recording's file is opened, or its refusal is recorded.
int CFileMan::selectFile(int ecgId)
{
    debugLog(4, "CFileMan::selectFile() ecgId=" + toStdString(ecgId));
    if (loadCurrent(QStringLiteral("ecgId=?"), ecgId, "CFileMan::selectFile()")) {
        openCurrentFile("CFileMan::selectFile()");
    } else {
        clearCurrent();
        debugLogError("CFileMan::selectFile() unable to load file with id=" + toStdString(ecgId));
        closeViewedFile();
    }
    rememberCurrent();
    return m_ecgId;
}

int CFileMan::selectNewestFile(int patientId)
{
    debugLog(4, "CFileMan::selectNewestFile() patientId=" + toStdString(patientId));
    // max(ecgId) picks the recording inserted last, not the one with the latest ecgTime. When the
    // patient has none, -1 becomes current.
    if (loadCurrent(QStringLiteral("ecgId=(select max(ecgId) from ecgTable where patientId=?)"),
                    patientId, "CFileMan::selectNewestFile()")) {
        openCurrentFile("CFileMan::selectNewestFile()");
    } else {
        clearCurrent();
        m_storedFileOpen = false;
        debugLog(2, "CFileMan::selectNewestFile() no recording of patientId=" + toStdString(patientId));
    }
    rememberCurrent();
    return m_ecgId;
}

int CFileMan::selectNumberPatientFilesAvailable(int patientId)
{
    debugLog(4, "CFileMan::selectNumberPatientFilesAvailable() patientId=" + toStdString(patientId));
    QSqlQuery q(*m_db);
    int count = 0;
    if (runQuery(q, QStringLiteral("select count(*) from ecgTable where patientId=?"), {patientId},
                 "CFileMan::selectNumberPatientFilesAvailable()")
        && q.next()) {
        count = q.value(0).toInt();
    }
    // The count is cached so that commit can add to it for each new row without querying again.
    m_patientFileCount = count;
    return count;
}

// Gives the current recording's position in the patient's list, newest first. The method counts
// the rows with a later ecgTime, plus the rows at the same time with a higher ecgId. For example,
// one later row and one same-time row with a higher id give 2. Without a current recording, or on
// a query error, it returns 0.
int CFileMan::getCurrentModelIndex(int patientId)
{
    debugLog(4, "CFileMan::getCurrentModelIndex() patientId=" + toStdString(patientId));
    if (m_ecgId < 0)
        return 0;
    QSqlQuery q(*m_db);
    if (!runQuery(q,
                  QStringLiteral("select count(*) from ecgTable where patientId=? and "
                                 "(ecgTime>? or (ecgTime=? and ecgId>?))"),
                  {patientId, qint64(m_ecgTime), qint64(m_ecgTime), m_ecgId},
                  "CFileMan::getCurrentModelIndex()")
        || !q.next()) {
        return 0;
    }
    return q.value(0).toInt();
}

// Returns the lowest ecgId stored with this study UID, or -1 for an empty UID, no match or a query
// error. The owner is written only on a match.
int CFileMan::storedStudy(const QString& studyUid, int* patientId)
{
    if (studyUid.isEmpty())
        return -1;
    QSqlQuery q(*m_db);
    if (runQuery(q, QStringLiteral("select ecgId, patientId from ecgTable where pacsStudyUuid=? "
                                   "order by ecgId limit 1"),
                 {studyUid}, "CFileMan::storedStudy()")
        && q.next()) {
        if (patientId)
            *patientId = q.value(1).toInt();
        return q.value(0).toInt();
    }
    return -1;
}

int CFileMan::checkFileExists(int patientId, int, const QString& studyUid, std::int64_t startTime)
{
    debugLog(4, "CFileMan::checkFileExists() patientId=" + toStdString(patientId)
                    + argText("studyUid", studyUid)
                    + ", startTime=" + toStdString(static_cast<long long>(startTime)));
    QSqlQuery q(*m_db);
    // A match needs all three values: patient, start time and study UID.
    if (runQuery(q,
                 QStringLiteral("select ecgId from ecgTable where patientId=? and ecgTime=? and "
                                "pacsStudyUuid=? order by ecgId limit 1"),
                 {patientId, qint64(startTime), studyUid}, "CFileMan::checkFileExists()")
        && q.next()) {
        return q.value(0).toInt();
    }
    return -1;
}

// An empty name, or a file that is not there, counts as removed. A name that is not plain is
// refused and returns false.
bool CFileMan::removeFile(const QString& fileName, const char* caller)
{
    if (fileName.isEmpty())
        return true;
    if (!isPlainFileName(fileName)) {
        // Never a file outside the data folder.
        debugLogError(std::string(caller) + " refusing to delete the stored file name "
                      + fileName.toStdString());
        return false;
    }
    const QString path = filePath(fileName);
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.remove()) {
        logStoreFailure(std::string(caller) + " unable to delete file " + path.toStdString());
        return false;
    }
    debugLog(2, std::string(caller) + " deleted file " + path.toStdString());
    return true;
}

// When the row is missing, or the select fails, nothing changes and the current id is returned
// with ok false. ok becomes true only when the row is deleted and the file is gone.
int CFileMan::deleteOne(int patientId, int ecgId, bool ofPatientOnly, bool* ok)
{
    if (ok)
        *ok = false;
    const char* const where = "CFileMan::deleteFile()";
    const QString condition =
        ofPatientOnly ? QStringLiteral(" where ecgId=? and patientId=?") : QStringLiteral(" where ecgId=?");
    QVariantList key{ecgId};
    if (ofPatientOnly)
        key << patientId;
    // Without ofPatientOnly, patientId still decides which recording becomes current and which
    // patient's count is refreshed.
    QSqlQuery q(*m_db);
    if (!runQuery(q, QStringLiteral("select fileName from ecgTable") + condition, key, where)
        || !q.next()) {
        return m_ecgId;
    }
    const QString fileName = q.value(0).toString();
    q.finish();
    const bool wasCurrent = ecgId == m_ecgId;
    // The current file is closed before its row and file go.
    if (wasCurrent)
        closeViewedFile();
    // Row first: a file without a row is found again at the next start, a row
    // without its file is lost to the user.
    QSqlQuery del(*m_db);
    const bool rowDeleted = runQuery(del, QStringLiteral("delete from ecgTable") + condition, key, where)
        && del.numRowsAffected() == 1;
    bool fileRemoved = false;
    if (rowDeleted) {
        stepDone("row");
        fileRemoved = removeFile(fileName, where);
        stepDone("file");
    } else {
        logStoreFailure("CFileMan::deleteFile() unable to delete the row of " + fileName.toStdString()
                        + ", the file is kept");
    }
    // If the row went, the patient's newest recording becomes current; if it failed, the same
    // recording is loaded and opened again.
    if (wasCurrent) {
        if (rowDeleted)
            selectNewestFile(patientId);
        else
            selectFile(ecgId);
    }
    selectNumberPatientFilesAvailable(patientId);
    if (ok)
        *ok = rowDeleted && fileRemoved;
    return m_ecgId;
}

int CFileMan::deleteFile(int patientId, int ecgId, bool* ok)
{
    debugLog(4, "CFileMan::deleteFile() patientId=" + toStdString(patientId)
                    + ", ecgId=" + toStdString(ecgId));
    return deleteOne(patientId, ecgId, true, ok);
}

int CFileMan::deleteFileIgnorePatient(int patientId, int ecgId, bool* ok)
{
    debugLog(4, "CFileMan::deleteFileIgnorePatient() patientId=" + toStdString(patientId)
                    + ", ecgId=" + toStdString(ecgId));
    return deleteOne(patientId, ecgId, false, ok);
}

// The files are removed only after every row is deleted. A failed row delete removes no file.
bool CFileMan::deletePatientFiles(int patientId)
{
    QStringList names;
    if (!deletePatientRows(patientId, names))
        return false;
    return removeRecordingFiles(names);
}

bool CFileMan::deletePatientRows(int patientId, QStringList& fileNames)
{
    const char* const where = "CFileMan::deletePatientFiles()";
    debugLog(4, "CFileMan::deletePatientFiles() patientId=" + toStdString(patientId));
    // fileNames stays empty unless the rows are deleted, so a caller never removes files whose
    // rows remain.
    fileNames.clear();
    const bool ownsCurrent = m_ecgId >= 0 && m_patientId == patientId;
    // When the patient owns the current recording, the viewed file is closed before its rows go.
    if (ownsCurrent)
        closeViewedFile();
    QSqlQuery q(*m_db);
    if (!runQuery(q, QStringLiteral("select fileName from ecgTable where patientId=?"), {patientId},
                  where)) {
        return false;
    }
    QStringList names;
    while (q.next())
        names << q.value(0).toString();
    q.finish();
    // Rows first, then files (see deleteOne).
    QSqlQuery del(*m_db);
    const bool deleted =
        runQuery(del, QStringLiteral("delete from ecgTable where patientId=?"), {patientId}, where);
    if (!deleted)
        return false;
    stepDone("row");
    fileNames = names;
    if (ownsCurrent) {
        // No deleted recording stays current.
        clearCurrent();
        rememberCurrent();
    }
    return true;
}

// removeFile is the first operand, so every file is tried even after one fails, and the result
// reports whether all went.
bool CFileMan::removeRecordingFiles(const QStringList& fileNames)
{
    bool allRemoved = true;
    for (const QString& name : fileNames)
        allRemoved = removeFile(name, "CFileMan::deletePatientFiles()") && allRemoved;
    stepDone("file");
    return allRemoved;
}

bool CFileMan::queueForUpload(int ecgId, bool forQvl)
{
    debugLog(4, "CFileMan::queueForUpload() ecgId=" + toStdString(ecgId)
                    + ", forQvl=" + (forQvl ? "true" : "false"));
    const qint64 ts = localTimeStampNow();
    QSqlQuery q(*m_db);
    // A recording queued for the PACS again loses its send time, so the
    // background sender (which takes rows without one) really sends it.
    const bool ok = forQvl
        ? runQuery(q, QStringLiteral("update ecgTable set qvlCaseStatus=9, tsLastChanged=? where ecgId=?"),
                   {ts, ecgId}, "CFileMan::queueForUpload()")
        : runQuery(q,
                   QStringLiteral("update ecgTable set pacsStatus=1, pacsTs=0, tsLastChanged=? "
                                  "where ecgId=?"),
                   {ts, ecgId}, "CFileMan::queueForUpload()");
    if (!ok || q.numRowsAffected() != 1)
        return false;
    // The cached fields of the current recording follow the row, so the current view agrees with
    // the database without a reload.
    if (ecgId == m_ecgId) {
        if (forQvl) {
            m_qvlCaseStatus = QvlCaseQueued;
        } else {
            m_pacsStatus = PacsMarked;
            m_pacsTs = 0;
        }
    }
    return true;
}

bool CFileMan::setPacsTs(int ecgId)
{
    debugLog(4, "CFileMan::setPacsTs() ecgId=" + toStdString(ecgId));
    const qint64 ts = localTimeStampNow();
    QSqlQuery q(*m_db);
    // Status 2 with the current time marks the recording as sent, and the row must exist.
    if (!runQuery(q, QStringLiteral("update ecgTable set pacsTs=?, pacsStatus=2, tsLastChanged=? "
                                    "where ecgId=?"),
                  {ts, ts, ecgId}, "CFileMan::setPacsTs()")
        || q.numRowsAffected() != 1) {
        return false;
    }
    if (ecgId == m_ecgId) {
        m_pacsTs = ts;
        m_pacsStatus = PacsSent;
    }
    return true;
}

// The list position is the status code: "CLEARED" gives 0 and "RECEIVED" gives 3, which the views
// list as 'received'. The match is exact and case-sensitive, and any other word gives -1.
int CFileMan::qvlCaseStatusOfWord(const QString& word)
{
    static const char* const kWords[] = {"CLEARED", "STARTED", "SENDING", "RECEIVED",
                                         "RECEIPT_FAILURE", "IN_PROCESS", "NEEDS_ATTENTION",
                                         "CANCELLED", "COMPLETED"};
    for (int i = 0; i < int(sizeof kWords / sizeof kWords[0]); ++i) {
        if (word == QLatin1String(kWords[i]))
            return i;
    }
    return -1;
}

// An empty column updates only the status. The column name "qvlCaseId" also clears the URL and the
// file-added flag for the new case. Any other column name is inserted into the SQL as given. In
// the same transaction, the recording's patient row gets this recording, its case id and the
// status as its latest transmitted case.
bool CFileMan::setCaseState(const char* caller, int ecgId, const QString& column,
                            const QString& text, int status)
{
    const qint64 ts = localTimeStampNow();
    CDbTransaction transaction(*m_db);
    // Nothing is written when the transaction can't begin.
    if (!transaction.isActive())
        return false;
    QSqlQuery update(*m_db);
    const bool newCase = column == QLatin1String("qvlCaseId");
    const bool ok = column.isEmpty()
        ? runQuery(update,
                   QStringLiteral("update ecgTable set qvlCaseStatus=?, tsLastChanged=? where ecgId=?"),
                   {status, ts, ecgId}, caller)
        : runQuery(update,
                   QStringLiteral("update ecgTable set ") + column + QStringLiteral("=?, ")
                       + (newCase ? QStringLiteral("qvlCaseUrl='', qvlFileAdded=0, ") : QString())
                       + QStringLiteral("qvlCaseStatus=?, tsLastChanged=? where ecgId=?"),
                   {text, status, ts, ecgId}, caller);
    if (!ok || update.numRowsAffected() != 1)
        return false;

    QSqlQuery owner(*m_db);
    // The case id is read back after the update, so the patient row gets the recording's current
    // case even when only the status or the URL changed.
    if (!runQuery(owner, QStringLiteral("select patientId, qvlCaseId from ecgTable where ecgId=?"),
                  {ecgId}, caller)
        || !owner.next()) {
        return false;
    }
    const int ownerId = owner.value(0).toInt();
    const QString caseId = owner.value(1).toString();
    owner.finish();
    QSqlQuery patient(*m_db);
    if (!runQuery(patient,
                  QStringLiteral("update patientTable set latestTransmittedQvlFileId=?, "
                                 "latestTransmittedQvlCaseId=?, latestTransmittedQvlCaseStatus=? "
                                 "where patientId=?"),
                  {ecgId, caseId, status, ownerId}, caller)
        || !transaction.commit()) {
        return false;
    }
    // The cache is updated only after the commit, so it never shows a state the database lacks.
    if (ecgId == m_ecgId) {
        if (newCase) {
            m_qvlCaseId = text;
            m_qvlCaseUrl.clear();
        } else if (column == QLatin1String("qvlCaseUrl"))
            m_qvlCaseUrl = text;
        m_qvlCaseStatus = status;
    }
    return true;
}

bool CFileMan::setQvlCaseId(int ecgId, const QString& caseId)
{
    debugLog(4, "CFileMan::setQvlCaseId() ecgId=" + toStdString(ecgId) + argText("caseId", caseId));
    return setCaseState("CFileMan::setQvlCaseId()", ecgId, QStringLiteral("qvlCaseId"), caseId,
                        QvlCaseStarted);
}

bool CFileMan::setQvlCaseUrl(int ecgId, const QString& caseUrl)
{
    debugLog(4, "CFileMan::setQvlCaseUrl() ecgId=" + toStdString(ecgId) + argText("caseUrl", caseUrl));
    return setCaseState("CFileMan::setQvlCaseUrl()", ecgId, QStringLiteral("qvlCaseUrl"), caseUrl,
                        QvlCaseReceived);
}

bool CFileMan::setQvlCaseStatus(int ecgId, const QString& statusWord)
{
    debugLog(4, "CFileMan::setQvlCaseStatus() ecgId=" + toStdString(ecgId)
                    + argText("status", statusWord));
    // An unknown word is logged and still stored, as QvlCaseNone.
    int status = qvlCaseStatusOfWord(statusWord);
    if (status < 0) {
        debugLogError("CFileMan::setQvlCaseStatus() unknown status " + statusWord.toStdString());
        status = QvlCaseNone;
    }
    return setCaseState("CFileMan::setQvlCaseStatus()", ecgId, QString(), QString(), status);
}

bool CFileMan::setQvlFileAdded(int ecgId, const QString& caseId)
{
    debugLog(4, "CFileMan::setQvlFileAdded() ecgId=" + toStdString(ecgId) + argText("caseId", caseId));
    QSqlQuery q(*m_db);
    // Only for the case the file went to: a newer case keeps its own progress.
    if (caseId.isEmpty()
        || !runQuery(q,
                     QStringLiteral("update ecgTable set qvlFileAdded=1, tsLastChanged=? "
                                    "where ecgId=? and qvlCaseId=?"),
                     {qint64(localTimeStampNow()), ecgId, caseId}, "CFileMan::setQvlFileAdded()")
        || q.numRowsAffected() != 1) {
        return false;
    }
    stepDone("qvlFileAdded");
    return true;
}

// Reads the recording's case progress fresh from its row. The cache plays no part, and out is
// written only when the row is found.
bool CFileMan::readQvlCase(int ecgId, QvlCaseProgress& out) const
{
    QSqlQuery q(*m_db);
    if (!runQuery(q,
                  QStringLiteral("select qvlCaseStatus, qvlCaseId, qvlCaseUrl, qvlFileAdded "
                                 "from ecgTable where ecgId=?"),
                  {ecgId}, "CFileMan::readQvlCase()")
        || !q.next()) {
        return false;
    }
    out.status = q.value(0).toInt();
    out.caseId = q.value(1).toString();
    out.caseUrl = q.value(2).toString();
    out.fileAdded = q.value(3).toInt() != 0;
    return true;
}

// Returns an empty text when no row has the id. Otherwise it checks the stored name and returns
// the file's refusal text, as read from the file on the disk.
QString CFileMan::refusalOfRecording(int ecgId) const
{
    QSqlQuery q(*m_db);
    if (!runQuery(q, QStringLiteral("select fileName from ecgTable where ecgId=?"), {ecgId},
                  "CFileMan::refusalOfRecording()")
        || !q.next())
        return QString();
    const QString fileName = q.value(0).toString();
    if (!isPlainFileName(fileName))
        return QStringLiteral("Its file name is not one of this program's.");
    return QString::fromStdString(CFileEcg::refusalOf(filePath(fileName).toStdString()));
}

bool CFileMan::upgradeDatabaseContent(int fromVersion, int toVersion)
{
    debugLog(4, "CFileMan::upgradeDatabaseContent() fromDbVersion=" + toStdString(fromVersion)
                    + ", toDbVersion=" + toStdString(toVersion));
    return true;
}
