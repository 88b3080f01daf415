/*
 * Keeps the file of owed marks consistent between worker threads that append deliveries and the
 * GUI-thread object that marks, retries and rewrites. recordDelivery appends one id and syncs the
 * file (and its folder when the file is new); the constructor loads the file and retries at once;
 * mark and retry call setPacsTs, and save merges what the file names with m_owed, drops the ids
 * just marked, and replaces or removes the file. Every read and write of the file holds
 * g_fileMutex, so a worker's append never lands between a rewrite's read and its commit.
 */
#include "dcmsentmarks.h"

#include "dbfailure.h"
#include "dcmsendsteps.h"
#include "debuglog.h"
#include "fileerror.h"
#include "fileman.h"
#include "filesafety.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {
// A file of a few owed marks; anything larger is not one of ours.
constexpr qint64 kMaxFileSize = 1 << 20;

// Workers append while the GUI thread rewrites: one at a time.
QMutex g_fileMutex;

// The ids the file names; caller holds g_fileMutex.
QSet<int> readIds(const QString& path)
{
    // A missing path or file gives an empty set; a file over kMaxFileSize or one that can't be
    // opened is logged and also read as empty.
    QSet<int> ids;
    QFile file(path);
    if (path.isEmpty() || !file.exists())
        return ids;
    if (file.size() > kMaxFileSize || !file.open(QIODevice::ReadOnly)) {
        debugLogError("CDcmSentMarks: unable to read " + path.toStdString());
        return ids;
    }
    while (!file.atEnd()) {
        bool ok = false;
        // Each line is one decimal id; blank, non-numeric, zero or negative lines are skipped, and
        // an id listed twice counts once.
        const int ecgId = QString::fromLatin1(file.readLine()).trimmed().toInt(&ok);
        if (ok && ecgId > 0)
            ids.insert(ecgId);
    }
    return ids;
}
} // namespace

QString CDcmSentMarks::filePathIn(const QString& dataFolder)
{
    if (dataFolder.isEmpty())
        return {};
    // E.g. "C:\data\" gives "C:\data\pacs-sent-unmarked.txt" and "/var/data" gives
    // "/var/data/pacs-sent-unmarked.txt"; an empty folder gives an empty path, which every caller
    // treats as no file.
    if (dataFolder.endsWith(QLatin1Char('/')) || dataFolder.endsWith(QLatin1Char('\\')))
        return dataFolder + QLatin1String(kFileName);
    return dataFolder + QLatin1Char('/') + QLatin1String(kFileName);
}

bool CDcmSentMarks::recordDelivery(const QString& dataFolder, int ecgId)
{
    const QString path = filePathIn(dataFolder);
    if (path.isEmpty() || ecgId <= 0)
        return false;
    const std::string target = QFile::encodeName(path).toStdString();
    bool written = false;
    int error = 0;
    {
        QMutexLocker lock(&g_fileMutex);
        // Checked before the append creates the file, so the folder is synced only when the name
        // is new.
        const bool existed = QFileInfo::exists(path);
        // Cleared so that a failure leaving errno unset is reported as EIO below rather than as an
        // older error.
        errno = 0;
        std::FILE* f = platform::appendOwnerOnlyFile(target);
        if (!f) {
            error = errno;
        } else {
            const QByteArray line = QByteArray::number(ecgId) + '\n';
            // The line counts as written only when every byte went out and the sync succeeded; a
            // failed close then undoes it too.
            written = std::fwrite(line.constData(), 1, size_t(line.size()), f) == size_t(line.size())
                && platform::syncFile(f);
            if (!written)
                error = errno;
            if (std::fclose(f) != 0 && written) {
                written = false;
                error = errno;
            }
            // A new file's name reaches the disk too.
            if (written && !existed)
                platform::syncFolderOf(target);
        }
    }
    if (!written) {
        debugLogError("CDcmSentMarks: recording " + toStdString(ecgId)
                      + " is on the PACS, but that could not be noted in " + target + ": "
                      + platform::systemErrorText(error ? error : EIO));
        return false;
    }
    debugLog(2, "CDcmSentMarks: recording " + toStdString(ecgId) + " is on the PACS, noted before its mark");
    DcmSendSteps::reached("delivered");
    return true;
}

CDcmSentMarks::CDcmSentMarks(CFileMan* files)
    : m_files(files)
{
    // Ids left by an earlier run are owed from the start, so they are never sent again; retry
    // marks those the database accepts now.
    load();
    if (!m_owed.isEmpty()) {
        debugLogError("CDcmSentMarks: " + toStdString(int(m_owed.size()))
                      + " recordings were sent to the PACS by an earlier run but not marked; they are not sent again");
        retry();
    }
}

QString CDcmSentMarks::path() const
{
    return m_files ? filePathIn(m_files->dataFolder()) : QString();
}

void CDcmSentMarks::load()
{
    QMutexLocker lock(&g_fileMutex);
    // unite rather than assign, so ids already owed in memory are kept.
    m_owed.unite(readIds(path()));
}

bool CDcmSentMarks::save(const QSet<int>& marked)
{
    const QString target = path();
    if (target.isEmpty())
        return false;
    QMutexLocker lock(&g_fileMutex);
    // A worker may have noted a delivery the GUI thread has not handled yet.
    QSet<int> ids = readIds(target);
    ids.unite(m_owed);
    // Ids marked just now leave the file, and ids that only the file named (workers' deliveries)
    // become owed in memory as well, so a later retry marks them.
    ids.subtract(marked);
    m_owed.unite(ids);
    // Nothing left removes the file; a file that can't be removed makes save return false, and
    // load reads its ids again on the next start.
    if (ids.isEmpty()) {
        if (QFile::exists(target) && !QFile::remove(target)) {
            debugLogError("CDcmSentMarks: unable to remove " + target.toStdString());
            return false;
        }
        return true;
    }
    // Sorted so the file lists ids in rising order; QSaveFile replaces the former file only on
    // commit, so a kill mid-write leaves the former list whole.
    QList<int> sorted(ids.cbegin(), ids.cend());
    std::sort(sorted.begin(), sorted.end());
    QSaveFile file(target);
    if (file.open(QIODevice::WriteOnly)) {
        for (int ecgId : sorted)
            file.write(QByteArray::number(ecgId) + '\n');
        if (file.commit()) {
            platform::syncFolderOf(QFile::encodeName(target).toStdString());
            return true;
        }
    }
    debugLogError("CDcmSentMarks: unable to write " + target.toStdString() + ": "
                  + file.errorString().toStdString());
    return false;
}

QList<int> CDcmSentMarks::owed() const
{
    QList<int> ids(m_owed.cbegin(), m_owed.cend());
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool CDcmSentMarks::mark(int ecgId)
{
    if (ecgId <= 0)
        return false;
    // On the PACS from now on, whatever the database says.
    m_owed.insert(ecgId);
    DcmSendSteps::reached("marking");
    const DbFailureWatch watch;
    // Three outcomes: the mark is stored, and the id leaves memory and file; no database failure
    // was seen yet no mark was stored, so the row is gone and the id is dropped too; otherwise the
    // id stays owed.
    if (m_files && m_files->setPacsTs(ecgId)) {
        DcmSendSteps::reached("marked");
        m_owed.remove(ecgId);
        save({ecgId});
        DcmSendSteps::reached("forgotten");
        return true;
    }
    if (m_files && !watch.failed()) {
        debugLogError("CDcmSentMarks: recording " + toStdString(ecgId) + " was sent but has no row any more");
        m_owed.remove(ecgId);
        save({ecgId});
        return false;
    }
    debugLogError("CDcmSentMarks: recording " + toStdString(ecgId)
                  + " is on the PACS, but the database refused its mark (" + watch.cause().toStdString()
                  + "); it is marked later, never sent again");
    // With nothing marked, save writes m_owed to the file, so the owed id survives a restart.
    save();
    DcmSendSteps::reached("owed");
    return false;
}

int CDcmSentMarks::retry()
{
    if (m_owed.isEmpty())
        return 0;
    QSet<int> done;
    // In rising order, and the first refusal ends the pass: owed {3, 7, 9} with 7 refused marks 3
    // and leaves 7 and 9 owed.
    for (int ecgId : owed()) {
        const DbFailureWatch watch;
        if (m_files && m_files->setPacsTs(ecgId)) {
            debugLog(2, "CDcmSentMarks: recording " + toStdString(ecgId) + " is marked as sent now");
        } else if (m_files && !watch.failed()) {
            // Deleted meanwhile: nothing is left to mark or to send.
            debugLog(2, "CDcmSentMarks: recording " + toStdString(ecgId) + " has no row any more");
        } else {
            // Still refused: the rest waits for the next try rather than
            // each wait for the database in turn.
            break;
        }
        m_owed.remove(ecgId);
        done.insert(ecgId);
    }
    // Also when nothing changed: a file that could not be written before may be now.
    if (!done.isEmpty() || !QFile::exists(path()))
        save(done);
    // How many stay owed after this pass, which is also what owedMarks() will list.
    return int(m_owed.size());
}
