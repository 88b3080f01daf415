#ifndef MALVORANT_SQLUTIL_H
#define MALVORANT_SQLUTIL_H

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

class QSqlDriver;
struct sqlite3;

// The escaping step for a text value that must go between single quotes in a
// statement and cannot be bound. Backslash escapes are kept by SQLite as
// written; only the doubled single quote is undone. Prefer bound values.
QString escapeSqlLiteral(const QString& text);

// SQLite's own handle of an open connection of Qt's SQLite driver (the same
// library this program links); null, with *error, for any other connection.
sqlite3* sqliteHandle(const QSqlDatabase& db, QString* error = nullptr);
// The same for the connection of a driver (a query's, QSqlQuery::driver()).
sqlite3* sqliteHandle(const QSqlDriver* driver, QString* error = nullptr);

// Nesting-aware transaction guard. Only the outermost guard of a connection
// (counted per connection name on the calling thread) begins and commits; inner
// guards join it. A guard destroyed without commit() rolls back: an inner one
// dooms the outer transaction, whose commit() then rolls back and fails.
// The outermost takes the write lock at once (waiting the connection's busy
// time for it): a transaction that read first and wrote later would fail
// outright if another connection committed in between. While an outermost
// begin has failed, the guards made inside it fail at once with its error.
class CDbTransaction
{
public:
    explicit CDbTransaction(const QSqlDatabase& db);
    ~CDbTransaction();

    CDbTransaction(const CDbTransaction&) = delete;
    CDbTransaction& operator=(const CDbTransaction&) = delete;

    // False when the outermost begin failed; nothing may be written then.
    bool isActive() const { return m_active; }
    // Why the begin failed.
    const QSqlError& beginError() const { return m_beginError; }
    bool isOutermost() const { return m_outermost; }
    // True when the work is (or, for an inner guard, may still be) committed.
    bool commit();
    void rollback();

    // Open guards on the connection in this thread (0 = no transaction).
    static int depth(const QSqlDatabase& db);
    // Whether a write transaction is open on a thread other than the
    // window's (the program itself holds the write lock then).
    static bool backgroundWriteOpen();

private:
    void finish(bool commitWanted);

    QSqlDatabase m_db;
    QSqlError m_beginError;
    bool m_active = false;
    bool m_outermost = false;
    bool m_done = false;
    bool m_committed = false;
    bool m_failedOutermost = false;
};

#endif
