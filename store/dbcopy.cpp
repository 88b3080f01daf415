#include "dbcopy.h"

#include "fileerror.h"
#include "filesafety.h"
#include "sqlutil.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <sqlite3.h>

#include <cerrno>

namespace {

// The copy's own connection, closed on every way out.
struct TargetConnection
{
    sqlite3* db = nullptr;
    ~TargetConnection() { sqlite3_close_v2(db); }
};

bool copyPages(sqlite3* source, const QString& target, int waitMs, QString& why)
{
    TargetConnection copy;
    const QByteArray name = QFile::encodeName(target);
    if (sqlite3_open_v2(name.constData(), &copy.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        why = copy.db ? QString::fromUtf8(sqlite3_errmsg(copy.db)) : QStringLiteral("out of memory");
        return false;
    }
    sqlite3_backup* backup = sqlite3_backup_init(copy.db, "main", source, "main");
    if (!backup) {
        why = QString::fromUtf8(sqlite3_errmsg(copy.db));
        return false;
    }
    const QDeadlineTimer deadline(waitMs);
    int rc = SQLITE_OK;
    // All pages in one step; another program's write lock is waited out.
    while ((rc = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        if (deadline.hasExpired())
            break;
        QThread::msleep(20);
    }
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        why = QString::fromUtf8(sqlite3_errstr(rc));
        return false;
    }
    if (finished != SQLITE_OK) {
        why = QString::fromUtf8(sqlite3_errmsg(copy.db));
        return false;
    }
    if (sqlite3_close(copy.db) != SQLITE_OK) {
        why = QString::fromUtf8(sqlite3_errmsg(copy.db));
        return false;
    }
    copy.db = nullptr;
    return true;
}

} // namespace

bool copyDatabase(const QSqlDatabase& from, const QString& target, int waitMs, QString* error)
{
    QString why;
    sqlite3* source = sqliteHandle(from, &why);
    QFile file(target);
    bool made = false;
    if (source) {
        // Owner-only from the start: the copy holds the patients.
        made = file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (!made)
            why = file.errorString();
        file.close();
    }
    if (made && copyPages(source, target, waitMs, why)) {
        if (platform::syncFolderOf(QFile::encodeName(target).toStdString()))
            return true;
        why = QStringLiteral("its folder did not reach the disk: %1")
                  .arg(QString::fromStdString(platform::systemErrorText(errno)));
    }
    if (made) {
        QFile::remove(target);
        QFile::remove(target + QLatin1String("-journal"));
    }
    if (error)
        *error = why;
    return false;
}
