#ifndef MALVORANT_DBFAILURE_H
#define MALVORANT_DBFAILURE_H

#include <QSqlError>
#include <QString>

// Why the database refused a statement, kept per thread (each thread has its
// own connection), so that the flow where the user acted can tell the cause
// rather than a guess. Every failing statement and transaction of the store
// notes its driver error here.
void noteDbFailure(const QSqlError& error);

// The cause of a database failure in plain words for the user ("There is no
// space left on the disk that holds the database."); never empty.
// heldByOwnWork: the program's own background work held the write lock.
QString dbFailureCause(const QSqlError& error, bool heldByOwnWork = false);

// Watches the calling thread from its construction on: failed() tells
// whether the database refused anything since, cause() why in plain words
// (a general one when no refusal was noted).
class DbFailureWatch
{
public:
    DbFailureWatch();
    bool failed() const;
    QSqlError error() const;
    QString cause() const;

private:
    quint64 m_start = 0;
};

#endif
