#ifndef MALVORANT_DBFAILURE_H
#define MALVORANT_DBFAILURE_H

#include "debuglog.h"

#include <QSqlError>
#include <QString>

#include <string>

class QSqlDatabase;
class QSqlDriver;
class QSqlQuery;

// Why the database refused a statement, kept per thread (each thread has its
// own connection), so that the flow where the user acted can tell the cause
// rather than a guess. Every failing statement and transaction of the store
// notes its driver error here, with the connection it failed on.
void noteDbFailure(const QSqlQuery& query);
void noteDbFailure(const QSqlDatabase& db, const QSqlError& error);
// systemError: what dbSystemError gave for it.
void noteDbFailure(const QSqlError& error, int systemError);

// The system's own error (errno) behind error, as SQLite keeps it for the
// connection of driver; 0 when SQLite did not blame the system (only its
// I/O errors and files it could not open do). A disk that fills just as
// SQLite must grow a file it maps reaches the program only so.
int dbSystemError(const QSqlDriver* driver, const QSqlError& error);

// The cause of a database failure in plain words for the user ("There is no
// space left on the disk that holds the database."); never empty.
// heldByOwnWork: the program's own background work held the write lock.
// systemError: the system's error behind it (dbSystemError), 0 for none.
// This is the one place that tells database failures apart.
QString dbFailureCause(const QSqlError& error, bool heldByOwnWork = false, int systemError = 0);

// Watches the calling thread from its construction on: failed() tells
// whether the database refused anything since, cause() why in plain words
// (a general one when no refusal was noted). The flow that watches knows
// what the work concerned: it logs the failure, the one error line, and
// while it watches the store's own lines of it are details (see
// logStoreFailure).
class DbFailureWatch
{
public:
    DbFailureWatch();
    DbFailureWatch(const DbFailureWatch&) = delete;
    DbFailureWatch& operator=(const DbFailureWatch&) = delete;

    bool failed() const;
    QSqlError error() const;
    QString cause() const;
    // The database's own words for the refusal, and the system's when
    // SQLite kept its error, for the log line; empty when none was noted.
    std::string systemWords() const;

private:
    // The store's lines of what the database refused are details meanwhile.
    FlowReportsFailures m_reports{true};
    quint64 m_start = 0;
};

// A store layer's line about a failure (a statement, a transaction, a file
// of the data folder): a detail at the debug level while a flow on this
// thread watches (it logs the failure itself), else the error line.
void logStoreFailure(const std::string& text);

// The one error line of a failure the flow watched: what it concerned, then
// the database's own words when it gave any.
void logWatchedFailure(const DbFailureWatch& watch, const std::string& what);

#endif
