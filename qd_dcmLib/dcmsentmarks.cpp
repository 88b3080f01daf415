#include "dcmsentmarks.h"

#include "dbfailure.h"
#include "debuglog.h"
#include "fileman.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>

namespace {
// A file of a few owed marks; anything larger is not one of ours.
constexpr qint64 kMaxFileSize = 1 << 20;
}

CDcmSentMarks::CDcmSentMarks(CFileMan* files)
    : m_files(files)
{
    load();
    if (!m_owed.isEmpty()) {
        debugLogError("CDcmSentMarks: " + toStdString(int(m_owed.size()))
                      + " recordings were sent to the PACS by an earlier run but not marked; they are not sent again");
        retry();
    }
}

QString CDcmSentMarks::path() const
{
    return m_files ? m_files->dataFolder() + QLatin1String(kFileName) : QString();
}

void CDcmSentMarks::load()
{
    QFile file(path());
    if (path().isEmpty() || !file.exists())
        return;
    if (file.size() > kMaxFileSize || !file.open(QIODevice::ReadOnly)) {
        debugLogError("CDcmSentMarks: unable to read " + path().toStdString());
        return;
    }
    while (!file.atEnd()) {
        bool ok = false;
        const int ecgId = QString::fromLatin1(file.readLine()).trimmed().toInt(&ok);
        if (ok && ecgId > 0)
            m_owed.insert(ecgId);
    }
}

bool CDcmSentMarks::save()
{
    const QString target = path();
    if (target.isEmpty())
        return false;
    if (m_owed.isEmpty()) {
        if (QFile::exists(target) && !QFile::remove(target)) {
            debugLogError("CDcmSentMarks: unable to remove " + target.toStdString());
            return false;
        }
        return true;
    }
    QSaveFile file(target);
    if (file.open(QIODevice::WriteOnly)) {
        for (int ecgId : owed())
            file.write(QByteArray::number(ecgId) + '\n');
        if (file.commit())
            return true;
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
    const DbFailureWatch watch;
    if (m_files && m_files->setPacsTs(ecgId)) {
        if (m_owed.remove(ecgId))
            save();
        return true;
    }
    if (m_files && !watch.failed()) {
        debugLogError("CDcmSentMarks: recording " + toStdString(ecgId) + " was sent but has no row any more");
        return false;
    }
    debugLogError("CDcmSentMarks: recording " + toStdString(ecgId)
                  + " is on the PACS, but the database refused its mark; it is marked later, never sent again");
    m_owed.insert(ecgId);
    save();
    return false;
}

int CDcmSentMarks::retry()
{
    if (m_owed.isEmpty())
        return 0;
    bool changed = false;
    for (int ecgId : owed()) {
        const DbFailureWatch watch;
        if (m_files && m_files->setPacsTs(ecgId)) {
            debugLog(2, "CDcmSentMarks: recording " + toStdString(ecgId) + " is marked as sent now");
        } else if (m_files && !watch.failed()) {
            // Deleted meanwhile: nothing is left to mark or to send.
            debugLog(2, "CDcmSentMarks: recording " + toStdString(ecgId) + " has no row any more");
        } else {
            continue;
        }
        m_owed.remove(ecgId);
        changed = true;
    }
    // Also when nothing changed: a file that could not be written before may be now.
    if (changed || !QFile::exists(path()))
        save();
    return int(m_owed.size());
}
