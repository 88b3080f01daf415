#ifndef MALVORANT_DBMAN_H
#define MALVORANT_DBMAN_H

#include <QSqlDatabase>
#include <QString>
#include <QtGlobal>

#include <string>

class DbFailureWatch;

// Where the database stands as the window's connection sees it: the rows its
// own statements changed and the commits of every other connection. Two
// stamps differ when anything was written in between.
struct DbChangeStamp
{
    qint64 ownChanges = -1;
    qint64 othersVersion = -1;
    bool isValid() const { return ownChanges >= 0 && othersVersion >= 0; }
    bool operator==(const DbChangeStamp& o) const
    {
        return ownChanges == o.ownChanges && othersVersion == o.othersVersion;
    }
    bool operator!=(const DbChangeStamp& o) const { return !(*this == o); }
};

// Owns the program's database "zqr.sqlite3" in the data folder on Qt's default
// connection: creates it, or opens it and brings an older schema up to the
// current version. Beside it, on the same thread, a read-only connection
// serves the lists: a list not read to its end keeps a read open, and on the
// writing connection that read would make every write fail once another
// connection commits. Start-up must stop when isOk() is false (the caller ends
// with -1 and shows errorText()); the object never exits the process itself.
class CDbMan
{
public:
    // fromVersion/toVersion: 0 and 15 for a database created now, the stored
    // version and the version reached for an opened one, -1 and -1 when the
    // database can't be used. Before anything else it removes the copies of
    // the database that a start check cut short left in the data folder's
    // "tmp" (one program runs at a time).
    CDbMan(const QString& dataFolder, int& fromVersion, int& toVersion);
    // Closes the connection (the program keeps its CDbMan for the whole run).
    ~CDbMan();

    CDbMan(const CDbMan&) = delete;
    CDbMan& operator=(const CDbMan&) = delete;

    bool isOk() const { return m_ok; }
    // Why not, in the user's words.
    const QString& errorText() const { return m_errorText; }
    // The database's and the system's own words for it, for the log line;
    // empty when the database gave none.
    const std::string& systemWords() const { return m_systemWords; }

    // Closes the connections of the creating thread (at the program's end,
    // once no other thread uses the database): the last connection to close
    // folds the log into the database and removes the log files.
    void close();

    // Room the start wants on the database's disk before it opens the
    // database: the log and the log's index of a start's writes.
    static constexpr qint64 kRoomForLogs = 1024 * 1024;
    // The disk blocks the log's index has from SQLite's first mapping of it
    // on: four of SQLite's 32 KiB regions, enough for a log of 16,384 pages
    // (the log is folded in at 1,000), so a log that grows while the disk
    // fills still never meets a hole in the mapping.
    static constexpr qint64 kLogIndexBytes = 4 * 32 * 1024;

    // How long a statement on the window's thread waits for the write lock
    // another connection holds before it fails: short, so that a busy
    // database never freezes the window. Worker threads wait kWorkerBusyMs.
    static constexpr int kWindowBusyMs = 200;
    static constexpr int kWorkerBusyMs = 5000;
    // From now on the window thread's connections wait at most kWindowBusyMs
    // (start-up, before the window shows, waits kWorkerBusyMs).
    bool useWindowWaits();

    // The GUI thread's connection, handed to every manager.
    QSqlDatabase* database() { return &m_db; }
    const QString& databasePath() const { return m_dbPath; }
    const QString& dataFolder() const { return m_dataFolder; }
    int schemaVersion() const { return m_schemaVersion; }
    // File name of the copy taken before the first migration step (empty when
    // no migration ran).
    const QString& backupPath() const { return m_backupPath; }

    // Writes the whole current schema and, last, the version row, in one
    // transaction into an empty database.
    bool createDatabaseSchema();
    // Runs the migration steps from fromVersion up to the current version, each
    // step with its version write in one transaction. Stops at the first
    // failing step (the database stays at the version before it) and returns false.
    bool updateDatabaseSchema(int fromVersion);

    // A connection to the same database for the calling thread: the default
    // connection on the thread that created CDbMan, otherwise a connection of
    // the thread's own, opened on first use and removed when the thread ends.
    // Invalid while no CDbMan exists.
    static QSqlDatabase threadDatabase();
    // The read-only connection of the lists, on the thread that created
    // CDbMan; invalid on any other thread and while no CDbMan exists.
    static QSqlDatabase listDatabase();
    // The stamp of the database now; invalid off the creating thread, while
    // no CDbMan exists, and inside a transaction of the window's connection
    // (what it wrote is not yet seen by the others).
    static DbChangeStamp changeStamp();

private:
    bool hasRoomForLogs();
    bool openAndCheck(int& fromVersion);
    bool createFresh();
    bool checkWritable();
    bool openListConnection();
    bool backupBeforeMigration(int fromVersion);
    void ensureIndexes();
    void fail(const QString& text);
    // Takes the refusal the watch saw as the error text (after step, when
    // given) and its words.
    void refused(const DbFailureWatch& watch, const QString& step = QString());

    QSqlDatabase m_db;
    int m_schemaVersion = 0;
    QString m_dataFolder;
    QString m_dbPath;
    // The data folder's "tmp": where the start check copies the database.
    QString m_scratchFolder;
    QString m_backupPath;
    QString m_errorText;
    std::string m_systemWords;
    int m_reachedVersion = -1;
    bool m_ok = false;
};

#endif
