#include "sqlutil.h"

#include "dbfailure.h"
#include "debuglog.h"

#include <QCoreApplication>
#include <QHash>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <sqlite3.h>

#include <atomic>

QString escapeSqlLiteral(const QString& text)
{
    QString out = text;
    // Backslashes first, so the ones added below stay single.
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    out.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    out.replace(QLatin1Char('\''), QLatin1String("''"));
    out.replace(QLatin1Char('"'), QLatin1String("\\\""));
    out.replace(QChar(0x1A), QLatin1String("\\Z"));
    return out;
}

sqlite3* sqliteHandle(const QSqlDatabase& db, QString* error)
{
    return sqliteHandle(db.driver(), error);
}

sqlite3* sqliteHandle(const QSqlDriver* driver, QString* error)
{
    auto fail = [error](const QString& why) -> sqlite3* {
        if (error)
            *error = why;
        return nullptr;
    };
    if (!driver || !driver->isOpen())
        return fail(QStringLiteral("the connection is not open"));
    const QVariant handle = driver->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return fail(QStringLiteral("the connection is not an SQLite one"));
    sqlite3* sqlite = *static_cast<sqlite3* const*>(handle.constData());
    if (!sqlite)
        return fail(QStringLiteral("the connection has no SQLite handle"));
    return sqlite;
}

namespace {
struct TransactionState
{
    int depth = 0;
    bool doomed = false;
    // The outermost begin failed: the guards inside it fail at once, with
    // its cause, rather than wait for the lock again each.
    bool beginFailed = false;
    QSqlError beginError;
    int beginSystemError = 0;
    // Counted in g_backgroundWrites while it holds the write lock.
    bool background = false;
};

// Write transactions open on threads other than the window's: while one is,
// the write lock is the program's own.
std::atomic<int> g_backgroundWrites{0};

bool onBackgroundThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() != app->thread();
}

// Whether the connection is inside a transaction: SQLite ends one itself
// when a statement or the commit meets a full disk or an I/O error.
bool transactionOpen(const QSqlDatabase& db)
{
    sqlite3* handle = sqliteHandle(db);
    return !handle || sqlite3_get_autocommit(handle) == 0;
}

// A connection is used by one thread only, so the count lives per thread.
QHash<QString, TransactionState>& states()
{
    thread_local QHash<QString, TransactionState> s;
    return s;
}
}

CDbTransaction::CDbTransaction(const QSqlDatabase& db)
    : m_db(db)
{
    TransactionState& st = states()[m_db.connectionName()];
    if (st.beginFailed) {
        m_beginError = st.beginError;
        noteDbFailure(m_beginError, st.beginSystemError);
        m_done = true;
        return;
    }
    if (st.depth == 0) {
        QSqlQuery begin(m_db);
        if (!begin.exec(QStringLiteral("begin immediate"))) {
            m_beginError = begin.lastError();
            st.beginSystemError = dbSystemError(begin.driver(), m_beginError);
            noteDbFailure(m_beginError, st.beginSystemError);
            logStoreFailure("CDbTransaction() unable to begin transaction, error="
                            + m_beginError.text().toStdString());
            st.beginFailed = true;
            st.beginError = m_beginError;
            m_failedOutermost = true;
            m_done = true;
            return;
        }
        st.doomed = false;
        st.background = onBackgroundThread();
        if (st.background)
            ++g_backgroundWrites;
        m_outermost = true;
    }
    ++st.depth;
    m_active = true;
}

CDbTransaction::~CDbTransaction()
{
    if (m_failedOutermost)
        states().remove(m_db.connectionName());
    else if (!m_done)
        finish(false);
}

bool CDbTransaction::commit()
{
    if (m_done)
        return false;
    TransactionState& st = states()[m_db.connectionName()];
    const bool doomed = st.doomed;
    finish(true);
    if (!m_outermost)
        return !doomed;
    return m_committed;
}

void CDbTransaction::rollback()
{
    if (!m_done)
        finish(false);
}

void CDbTransaction::finish(bool commitWanted)
{
    m_done = true;
    const QString name = m_db.connectionName();
    TransactionState& st = states()[name];
    if (!commitWanted)
        st.doomed = true;
    if (--st.depth > 0)
        return;
    const bool doomed = st.doomed;
    const bool background = st.background;
    states().remove(name);
    // Whatever the outcome below, the lock is given up.
    struct Release
    {
        bool counted;
        ~Release()
        {
            if (counted)
                --g_backgroundWrites;
        }
    } release{background};
    if (!doomed && m_db.commit()) {
        m_committed = true;
        return;
    }
    if (!doomed) {
        noteDbFailure(m_db, m_db.lastError());
        logStoreFailure("CDbTransaction::commit() failed, error=" + m_db.lastError().text().toStdString());
    }
    if (!transactionOpen(m_db))
        return;
    if (!m_db.rollback())
        debugLogError("CDbTransaction rollback failed, error=" + m_db.lastError().text().toStdString());
}

int CDbTransaction::depth(const QSqlDatabase& db)
{
    auto it = states().constFind(db.connectionName());
    return it == states().constEnd() ? 0 : it->depth;
}

bool CDbTransaction::backgroundWriteOpen()
{
    return g_backgroundWrites.load() > 0;
}
