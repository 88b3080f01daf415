#include "dbfailure.h"

#include "debuglog.h"
#include "fileerror.h"
#include "sqlutil.h"

#include <QSqlQuery>

#include <sqlite3.h>

namespace {
struct FailureState
{
    quint64 count = 0;
    QSqlError last;
    // The system's error behind it (errno), 0 for none.
    int lastSystemError = 0;
    // The program's own background work held the write lock then.
    bool lastHeldByOwnWork = false;
};

FailureState& state()
{
    thread_local FailureState s;
    return s;
}

// SQLite's primary result code of a driver error; extended codes carry it
// in their low byte. A failed begin or commit comes without a code, with
// SQLite's own text for it.
int primaryCode(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    if (ok && code != 0)
        return code & 0xff;
    static const struct { const char* text; int code; } kTexts[] = {
        {"database or disk is full", 13},      {"attempt to write a readonly database", 8},
        {"access permission denied", 3},       {"database is locked", 5},
        {"database table is locked", 6},       {"disk I/O error", 10},
        {"unable to open database file", 14},  {"database disk image is malformed", 11},
        {"file is not a database", 26},
    };
    const QString text = error.databaseText() + QLatin1Char(' ') + error.driverText();
    for (const auto& known : kTexts) {
        if (text.contains(QLatin1String(known.text), Qt::CaseInsensitive))
            return known.code;
    }
    return -1;
}
}

void noteDbFailure(const QSqlError& error, int systemError)
{
    FailureState& s = state();
    ++s.count;
    s.last = error;
    s.lastSystemError = systemError;
    s.lastHeldByOwnWork = CDbTransaction::backgroundWriteOpen();
}

void noteDbFailure(const QSqlQuery& query)
{
    noteDbFailure(query.lastError(), dbSystemError(query.driver(), query.lastError()));
}

void noteDbFailure(const QSqlDatabase& db, const QSqlError& error)
{
    noteDbFailure(error, dbSystemError(db.driver(), error));
}

int dbSystemError(const QSqlDriver* driver, const QSqlError& error)
{
    const int code = primaryCode(error);
    // SQLite records the system's error for these alone; after any other
    // failure what it holds is an older one's.
    if (code != SQLITE_IOERR && code != SQLITE_CANTOPEN)
        return 0;
    // The failing connection is this thread's own: nothing else uses it.
    sqlite3* handle = sqliteHandle(driver);
    return handle ? sqlite3_system_errno(handle) : 0;
}

QString dbFailureCause(const QSqlError& error, bool heldByOwnWork, int systemError)
{
    // SQLite reports a disk that fills as it grows a file it maps (the
    // log's index) as an I/O error; the system's error tells.
    if (platform::isNoSpaceError(systemError))
        return QStringLiteral("There is no space left on the disk that holds the database.");
    switch (primaryCode(error)) {
    case 13: // SQLITE_FULL
        return QStringLiteral("There is no space left on the disk that holds the database.");
    case 8: // SQLITE_READONLY
        return QStringLiteral("The database file is read-only.");
    case 3: // SQLITE_PERM
    case 23: // SQLITE_AUTH
        return QStringLiteral("The program is not allowed to write to the database file.");
    case 5: // SQLITE_BUSY
    case 6: // SQLITE_LOCKED
        return heldByOwnWork
            ? QStringLiteral("The database was busy with the program's own work in the background and did not "
                             "become free in time.")
            : QStringLiteral("The database was in use by another program and did not become free in time.");
    case 10: // SQLITE_IOERR
        return QStringLiteral("The disk that holds the database reported an error.");
    case 14: // SQLITE_CANTOPEN
        return QStringLiteral("The database file could not be opened.");
    case 11: // SQLITE_CORRUPT
    case 26: // SQLITE_NOTADB
        return QStringLiteral("The database file is damaged.");
    default:
        break;
    }
    const QString text = error.text().trimmed();
    return text.isEmpty() ? QStringLiteral("The database did not store it.")
                          : QStringLiteral("The database refused it (%1).").arg(text);
}

DbFailureWatch::DbFailureWatch()
    : m_start(state().count)
{
}

bool DbFailureWatch::failed() const
{
    return state().count != m_start;
}

QSqlError DbFailureWatch::error() const
{
    return failed() ? state().last : QSqlError();
}

QString DbFailureWatch::cause() const
{
    if (!failed())
        return dbFailureCause(QSqlError());
    return dbFailureCause(state().last, state().lastHeldByOwnWork, state().lastSystemError);
}

std::string DbFailureWatch::systemWords() const
{
    if (!failed())
        return std::string();
    const std::string words = state().last.text().trimmed().toStdString();
    const int systemError = state().lastSystemError;
    return systemError == 0 ? words : words + " (" + platform::systemErrorText(systemError) + ")";
}

void logStoreFailure(const std::string& text)
{
    debugLogFailure(text, true);
}

void logWatchedFailure(const DbFailureWatch& watch, const std::string& what)
{
    const std::string words = watch.systemWords();
    debugLogError(words.empty() ? what : what + ": " + words);
}
