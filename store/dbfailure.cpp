#include "dbfailure.h"

#include "debuglog.h"
#include "sqlutil.h"

namespace {
struct FailureState
{
    quint64 count = 0;
    QSqlError last;
    // The program's own background work held the write lock then.
    bool lastHeldByOwnWork = false;
};

FailureState& state()
{
    thread_local FailureState s;
    return s;
}

// Watches alive on this thread.
int& watches()
{
    thread_local int n = 0;
    return n;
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

void noteDbFailure(const QSqlError& error)
{
    FailureState& s = state();
    ++s.count;
    s.last = error;
    s.lastHeldByOwnWork = CDbTransaction::backgroundWriteOpen();
}

QString dbFailureCause(const QSqlError& error, bool heldByOwnWork)
{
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
    ++watches();
}

DbFailureWatch::~DbFailureWatch()
{
    --watches();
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
    return dbFailureCause(error(), failed() && state().lastHeldByOwnWork);
}

std::string DbFailureWatch::systemWords() const
{
    return failed() ? error().text().trimmed().toStdString() : std::string();
}

void logStoreFailure(const std::string& text)
{
    if (watches() > 0)
        debugLog(2, text);
    else
        debugLogError(text);
}

void logWatchedFailure(const DbFailureWatch& watch, const std::string& what)
{
    const std::string words = watch.systemWords();
    debugLogError(words.empty() ? what : what + ": " + words);
}
