#ifndef MALVORANT_SAMPLECOUNTER_H
#define MALVORANT_SAMPLECOUNTER_H

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>

class QThread;

// Counts the recorded samples of the recordings whose rows hold no count yet
// (rows of an older release, rows a repair added), newest first, and stores
// each count. Reading the files takes seconds on a large data folder, so a
// pass reads them on a thread of its own. That thread touches no database:
// the rows are listed and the counts stored, a batch at a time, through the
// owner's connection on the owner's thread, which looks for them on a
// timer. (A commit of another connection would leave the owner's open list
// statements on an old snapshot, and its next write would fail at once.)
// Each row is written whole; what a pass did not store waits for the next.
class SampleCounter : public QObject
{
    Q_OBJECT

public:
    // Counts read are stored at most this often, and when the pass ends.
    static constexpr int kBatchMs = 1000;

    // database: the connection of the thread that owns the counter.
    // dataFolder: the folder of the recording files, ending with a separator.
    SampleCounter(QSqlDatabase* database, const QString& dataFolder, QObject* parent = nullptr);
    // Stops a running pass, storing what it counted.
    ~SampleCounter() override;

    SampleCounter(const SampleCounter&) = delete;
    SampleCounter& operator=(const SampleCounter&) = delete;

    // Begins a pass over the rows without a count; nothing while one runs.
    void start();
    // Ends a running pass after the file it reads, waits for its thread and
    // stores what it counted. The pass reports no end.
    void stop();
    // A pass reads files or has counts left to store.
    bool isRunning() const { return m_passOpen; }

signals:
    void started();
    // Rows got their counts: what lists show of them changed.
    void rowsCounted(int rows);
    // The pass went through every row; rows: how many it stored.
    void finished(int rows);

private:
    // The owner looks at what the thread read: no event crosses threads.
    void look();
    void storePending();

    QSqlDatabase* m_db;
    QString m_dataFolder;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_read{false}; // the thread went through its rows
    std::unique_ptr<QThread> m_thread;
    QTimer m_look;
    QElapsedTimer m_sinceStore;
    bool m_passOpen = false;
    int m_stored = 0;
    // (ecgId, samples) read by the thread, not yet stored.
    std::mutex m_mutex;
    QList<QPair<int, int>> m_pending;
};

#endif
