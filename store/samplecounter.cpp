#include "samplecounter.h"

#include "debuglog.h"
#include "fileman.h"
#include "sqlexec.h"
#include "sqlutil.h"

#include <QSqlQuery>
#include <QThread>
#include <QVariant>

namespace {

// Rows without a count, newest first: (ecgId, fileName).
QList<QPair<int, QString>> rowsWithoutCount(QSqlDatabase& db)
{
    QList<QPair<int, QString>> rows;
    QSqlQuery q(db);
    if (!runQuery(q, QStringLiteral("select ecgId, fileName from ecgTable where sampleCount < 0 "
                                    "order by ecgId desc"),
                  {}, "SampleCounter::start()"))
        return rows;
    while (q.next())
        rows.append({q.value(0).toInt(), q.value(1).toString()});
    return rows;
}

// Stores the counts (ecgId, samples) in one transaction; a row that got a
// count meanwhile keeps it. The number of rows stored, -1 when nothing was.
int storeCounts(QSqlDatabase& db, const QList<QPair<int, int>>& counts)
{
    const char* const where = "SampleCounter::storePending()";
    CDbTransaction transaction(db);
    if (!transaction.isActive())
        return -1;
    int stored = 0;
    for (const auto& [ecgId, samples] : counts) {
        QSqlQuery u(db);
        if (!runQuery(u, QStringLiteral("update ecgTable set sampleCount=? where ecgId=? and sampleCount < 0"),
                      {samples, ecgId}, where))
            return -1;
        stored += u.numRowsAffected() > 0 ? 1 : 0;
    }
    if (!transaction.commit()) {
        debugLogError(std::string(where) + " unable to store the counts");
        return -1;
    }
    return stored;
}

} // namespace

SampleCounter::SampleCounter(QSqlDatabase* database, const QString& dataFolder, QObject* parent)
    : QObject(parent), m_db(database), m_dataFolder(dataFolder)
{
    m_look.setInterval(kBatchMs / 4);
    connect(&m_look, &QTimer::timeout, this, &SampleCounter::look);
}

SampleCounter::~SampleCounter()
{
    // What it still stores is nobody's news any more.
    blockSignals(true);
    stop();
}

void SampleCounter::start()
{
    if (m_passOpen || !m_db)
        return;
    if (m_thread)
        m_thread->wait();
    const QList<QPair<int, QString>> rows = rowsWithoutCount(*m_db);
    debugLog(2, "SampleCounter::start() rows=" + toStdString(int(rows.size())));
    m_passOpen = true;
    m_stored = 0;
    m_stop = false;
    m_read = false;
    m_thread.reset(QThread::create([this, rows, folder = m_dataFolder] {
        for (const auto& [ecgId, fileName] : rows) {
            if (m_stop) {
                debugLog(2, "SampleCounter stopped, the rest waits for the next start");
                break;
            }
            const int samples = CFileMan::isPlainFileName(fileName)
                                    ? CFileMan::recordedSamplesOf(folder + fileName)
                                    : -1;
            if (samples < 0) {
                // Left as it was: the list goes on counting every record of it.
                debugLog(2, "SampleCounter unable to read " + fileName.toStdString());
                continue;
            }
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_pending.append({ecgId, samples});
        }
        m_read = true;
    }));
    m_thread->start(QThread::LowPriority);
    m_sinceStore.start();
    m_look.start();
    emit started();
}

void SampleCounter::stop()
{
    m_look.stop();
    m_stop = true;
    if (m_thread)
        m_thread->wait();
    storePending();
    m_passOpen = false;
}

void SampleCounter::look()
{
    if (!m_passOpen)
        return;
    if (!m_read) {
        if (m_sinceStore.elapsed() >= kBatchMs)
            storePending();
        return;
    }
    m_look.stop();
    m_thread->wait();
    storePending();
    m_passOpen = false;
    debugLog(2, "SampleCounter counted=" + toStdString(m_stored));
    emit finished(m_stored);
}

void SampleCounter::storePending()
{
    m_sinceStore.restart();
    QList<QPair<int, int>> counts;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        counts.swap(m_pending);
    }
    if (counts.isEmpty() || !m_db)
        return;
    // Not stored: the rows keep no count and the next start reads them again.
    const int stored = storeCounts(*m_db, counts);
    if (stored <= 0)
        return;
    m_stored += stored;
    emit rowsCounted(stored);
}
