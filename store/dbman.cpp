#include "dbman.h"

#include "dbcopy.h"
#include "dbfailure.h"
#include "dbinspect.h"
#include "dbschema.h"
#include "debuglog.h"
#include "diskroom.h"
#include "fileerror.h"
#include "filesafety.h"
#include "logindexblocks.h"
#include "sqlutil.h"
#include "textsearch.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>

namespace {

const char* const kFileName = "zqr.sqlite3";
// Another connection (a worker thread's) may hold the write lock for a moment.
const char* const kConnectOptions = "QSQLITE_BUSY_TIMEOUT=5000";
// The lists read through a connection that cannot write.
const char* const kListConnection = "malvorant_lists";
const char* const kListConnectOptions = "QSQLITE_BUSY_TIMEOUT=5000;QSQLITE_OPEN_READONLY";

// Which thread owns the default connection, and a generation that changes
// whenever the database is closed, so stale per-thread connections are replaced.
QMutex g_stateMutex;
QThread* g_ownerThread = nullptr;
bool g_active = false;
quint64 g_generation = 0;
quint64 g_connectionCounter = 0;

QString defaultConnectionName()
{
    return QString::fromLatin1(QSqlDatabase::defaultConnection);
}

// One connection per thread, closed and removed when the thread ends.
struct ThreadConnection
{
    QString name;
    quint64 generation = 0;
    bool watching = false;
    void release()
    {
        if (name.isEmpty())
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        name.clear();
    }
    ~ThreadConnection() { release(); }
};
thread_local ThreadConnection g_threadConnection;

std::string str(const QString& s)
{
    return s.toStdString();
}

bool execStatement(QSqlDatabase& db, const QString& statement, QString* error)
{
    QSqlQuery q(db);
    if (q.exec(statement))
        return true;
    noteDbFailure(q);
    if (error)
        *error = q.lastError().text();
    return false;
}

void setOwnerOnly(const QString& path)
{
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// The database and its side files, and the data folder holding them, are
// owner-only at every start, whoever made them.
void narrowModes(const QString& folder, const QString& path)
{
    if (!folder.isEmpty())
        platform::setOwnerOnly(QFile::encodeName(folder).toStdString());
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        if (QFileInfo::exists(path + QLatin1String(suffix)))
            setOwnerOnly(path + QLatin1String(suffix));
    }
}

void removeDatabaseFiles(const QString& path)
{
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

// A name beside `base` that no file has yet.
QString freeName(const QString& base, const QString& suffix)
{
    QString candidate = base + suffix;
    for (int i = 2; QFileInfo::exists(candidate); ++i)
        candidate = base + QLatin1Char('-') + QString::number(i) + suffix;
    return candidate;
}

}

CDbMan::CDbMan(const QString& dataFolder, int& fromVersion, int& toVersion)
{
    debugLog(4, "entering CDbMan constructor");
    m_dataFolder = dataFolder;
    fromVersion = -1;
    toVersion = -1;

    QString folder = dataFolder;
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('/');
    m_dbPath = folder + QLatin1String(kFileName);
    if (!folder.isEmpty())
        m_scratchFolder = folder + QLatin1String("tmp");

    // Before anything is opened or removed: SQLite keeps the index of its
    // log in a file it writes through a memory mapping, and a write there
    // that meets a full disk ends the program (SIGBUS) instead of failing.
    if (!hasRoomForLogs())
        return;
    // So the index gets its disk blocks whenever SQLite maps it, from the
    // first session on a new data folder on: a disk that fills later makes
    // a write fail with its cause, never the program. SQLite's own
    // descriptor of the index is used; the program never opens and closes
    // one beside it (that would drop SQLite's locks on it, and another
    // program reading the database would rebuild the index under this one).
    std::string noBlocks;
    if (!platform::giveLogIndexesDiskBlocks(kLogIndexBytes, &noBlocks))
        debugLogError("CDbMan() unable to give the log's index its disk blocks: " + noBlocks);

    // A start cut short during its check left the copy of the database
    // there, patients and all; this start is the only one that runs.
    removeLeftoverCopies(m_scratchFolder);

    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    m_db.setDatabaseName(m_dbPath);
    m_db.setConnectOptions(QLatin1String(kConnectOptions));

    const QFileInfo info(m_dbPath);
    if (!info.exists()) {
        if (createFresh()) {
            fromVersion = 0;
            toVersion = DbSchema::kVersion;
        }
    } else if (!info.isFile()) {
        fail(QStringLiteral("The database %1 is not a file").arg(m_dbPath));
    } else {
        int stored = -1;
        if (openAndCheck(stored)) {
            fromVersion = stored;
            toVersion = m_reachedVersion;
        }
    }

    if (m_ok) {
        narrowModes(dataFolder, m_dbPath);
        // A database of a newer program is left as it is.
        if (fromVersion <= DbSchema::kVersion)
            ensureIndexes();
        // Readers never block writers: the lists keep statements open on a
        // connection of their own and worker threads write through theirs.
        QSqlQuery wal(m_db);
        if (!wal.exec(QStringLiteral("pragma journal_mode=wal")))
            debugLogError("CDbMan() unable to switch to write-ahead logging, error="
                          + str(wal.lastError().text()));
        wal.finish();
        QString searchError;
        if (!textsearch::install(m_db, &searchError))
            fail(QStringLiteral("Unable to prepare the search of database %1: %2").arg(m_dbPath, searchError));
        else
            openListConnection();
    }
    if (m_ok) {
        QMutexLocker lock(&g_stateMutex);
        g_ownerThread = QThread::currentThread();
        g_active = true;
        ++g_generation;
    } else {
        fromVersion = -1;
        toVersion = -1;
        m_db.close();
    }
    m_schemaVersion = DbSchema::kVersion;
}

CDbMan::~CDbMan()
{
    close();
}

void CDbMan::close()
{
    {
        QMutexLocker lock(&g_stateMutex);
        g_active = false;
        g_ownerThread = nullptr;
        ++g_generation;
    }
    {
        QSqlDatabase lists = QSqlDatabase::database(QLatin1String(kListConnection), false);
        lists.close();
    }
    QSqlDatabase::removeDatabase(QLatin1String(kListConnection));
    const QString name = m_db.connectionName();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

bool CDbMan::hasRoomForLogs()
{
    // The disk of the database file itself (the name may lead elsewhere), or
    // of the folder it is to be made in.
    const QString where = QFileInfo::exists(m_dbPath) ? m_dbPath : QFileInfo(m_dbPath).absolutePath();
    int error = 0;
    const qint64 room = platform::freeBytesAt(QFile::encodeName(where).toStdString(), error);
    if (room < 0) {
        fail(QStringLiteral("The disk of the database %1 could not be examined: %2. "
                            "The program stops without changing anything.")
                 .arg(QDir::toNativeSeparators(m_dbPath),
                      platform::fileErrorReason(error, QFileInfo(m_dbPath).absolutePath(), "examined")));
        return false;
    }
    if (room >= kRoomForLogs)
        return true;
    fail(QStringLiteral("There is too little space left on the disk that holds the database %1: %2 KB free, "
                        "and the database needs at least %3 KB for its logs. Free some space on that disk, "
                        "then start the program again. The program stops without changing anything.")
             .arg(QDir::toNativeSeparators(m_dbPath))
             .arg(room / 1024)
             .arg(kRoomForLogs / 1024));
    return false;
}

void CDbMan::fail(const QString& text)
{
    m_ok = false;
    m_errorText = text;
    // The start that gives up on the database logs the error, once.
    debugLog(2, "CDbMan() " + str(text));
}

bool CDbMan::createFresh()
{
    // Owner-only before SQLite writes anything; its journal files inherit this.
    QFile file(m_dbPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        qDebug() << "Ooops, unable to create database at " << m_dbPath;
        debugLog(2, "Unable to create database");
        fail(QStringLiteral("Unable to create database %1: %2").arg(m_dbPath, file.errorString()));
        return false;
    }
    file.close();
    setOwnerOnly(m_dbPath);

    if (!createDatabaseSchema()) {
        qDebug() << "Ooops, unable to create database at " << m_dbPath;
        debugLog(2, "Unable to create database");
        const QString reason = m_errorText;
        m_db.close();
        removeDatabaseFiles(m_dbPath);
        fail(QStringLiteral("Unable to create database %1: %2").arg(m_dbPath, reason));
        return false;
    }
    m_reachedVersion = DbSchema::kVersion;
    m_ok = true;
    return true;
}

void CDbMan::refused(const DbFailureWatch& watch, const QString& step)
{
    m_errorText = step.isEmpty() ? watch.cause() : step + QStringLiteral(": ") + watch.cause();
    m_systemWords = watch.systemWords();
}

bool CDbMan::createDatabaseSchema()
{
    debugLog(4, "createDatabaseSchema() called");
    const DbFailureWatch watch;
    if (!m_db.isOpen() && !m_db.open()) {
        noteDbFailure(m_db, m_db.lastError());
        debugLog(2, "CDbMan() unable to open database file");
        refused(watch);
        return false;
    }
    CDbTransaction transaction(m_db);
    if (!transaction.isActive()) {
        refused(watch);
        return false;
    }
    const QStringList statements = DbSchema::createStatements();
    for (const QString& statement : statements) {
        QString error;
        if (!execStatement(m_db, statement, &error)) {
            debugLog(2, "CDbMan::createDatabaseSchema() " + str(error));
            refused(watch);
            return false;
        }
    }
    // The version row comes last: a file with it holds the whole schema.
    QSqlQuery version(m_db);
    version.prepare(QStringLiteral("insert into systemTable (oid, value) values (?, ?)"));
    version.addBindValue(DbSchema::kVersionOid);
    version.addBindValue(DbSchema::kVersion);
    if (!version.exec()) {
        noteDbFailure(version);
        debugLog(2, "CDbMan::createDatabaseSchema() " + str(version.lastError().text()));
        refused(watch);
        return false;
    }
    if (!transaction.commit()) {
        refused(watch);
        return false;
    }
    debugLog(4, "createDatabaseSchema() leaving");
    return true;
}

bool CDbMan::openAndCheck(int& storedVersion)
{
    // Everything that may refuse the database is learnt from a copy: a
    // refused database, its log and its index stay byte for byte as they
    // are, so they can still be rescued. Only a database that passes is
    // opened for writing.
    const DbInspection seen = inspectDatabase(m_dbPath, m_scratchFolder);
    switch (seen.kind) {
    case DbInspection::Uncheckable:
        fail(QStringLiteral("The database %1 could not be checked: %2. The program stops without changing it.")
                 .arg(m_dbPath, seen.detail));
        return false;
    case DbInspection::Unreadable:
        debugLog(2, "CDbMan() Unable to establish a database connection");
        fail(QStringLiteral("Unable to read database %1, it is damaged or not a database: %2. "
                            "The program stops without changing it.")
                 .arg(m_dbPath, seen.detail));
        return false;
    case DbInspection::Damaged:
        fail(QStringLiteral("The database %1 is damaged (%2). The program stops without changing it.")
                 .arg(m_dbPath, seen.detail));
        return false;
    case DbInspection::NoVersion:
        fail(QStringLiteral("The database %1 is damaged: it has no valid schema version. "
                            "The program stops without changing it.")
                 .arg(m_dbPath));
        return false;
    case DbInspection::Foreign: {
        // Not ours: keep it aside and start with a database of our own.
        const QString aside = freeName(m_dbPath, QStringLiteral(".foreign"));
        if (!QFile::rename(m_dbPath, aside)) {
            fail(QStringLiteral("The file %1 is not a database of this program and could not be moved aside")
                     .arg(m_dbPath));
            return false;
        }
        debugLogError("CDbMan() moved a foreign file aside to " + str(aside));
        if (!createFresh())
            return false;
        storedVersion = 0;
        return true;
    }
    case DbInspection::Empty:
        QFile::remove(m_dbPath);
        if (!createFresh())
            return false;
        storedVersion = 0;
        return true;
    case DbInspection::Usable:
        break;
    }

    if (!m_db.open()) {
        debugLog(2, "CDbMan() Unable to establish a database connection");
        const DbFailureWatch watch;
        noteDbFailure(m_db, m_db.lastError());
        refused(watch);
        fail(QStringLiteral("Unable to open database %1: %2").arg(m_dbPath, m_errorText));
        return false;
    }
    if (!checkWritable())
        return false;

    const int stored = seen.version;
    debugLog(2, "CDbMan() currentVersion=" + toStdString(stored) + ", newVersion="
                    + toStdString(DbSchema::kVersion));
    storedVersion = stored;
    m_reachedVersion = stored < DbSchema::kVersion ? stored : DbSchema::kVersion;
    if (stored < DbSchema::kVersion && !updateDatabaseSchema(stored)) {
        fail(QStringLiteral("Unable to upgrade database %1 from version %2: %3")
                 .arg(m_dbPath)
                 .arg(m_reachedVersion)
                 .arg(m_errorText));
        return false;
    }
    m_ok = true;
    return true;
}

bool CDbMan::checkWritable()
{
    const DbFailureWatch watch;
    CDbTransaction transaction(m_db);
    if (!transaction.isActive()
        || !execStatement(m_db, QStringLiteral("update systemTable set value=value where oid=1"), nullptr)) {
        refused(watch);
        fail(QStringLiteral("Unable to write database %1: %2").arg(m_dbPath, m_errorText));
        return false;
    }
    transaction.rollback();
    return true;
}

bool CDbMan::useWindowWaits()
{
    bool ok = true;
    for (QSqlDatabase db : {m_db, QSqlDatabase::database(QLatin1String(kListConnection), false)}) {
        if (!db.isOpen())
            continue;
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("pragma busy_timeout=%1").arg(kWindowBusyMs))) {
            debugLogError("CDbMan::useWindowWaits() " + str(q.lastError().text()));
            ok = false;
        }
    }
    return ok;
}

bool CDbMan::openListConnection()
{
    QSqlDatabase lists = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QLatin1String(kListConnection));
    lists.setDatabaseName(m_dbPath);
    lists.setConnectOptions(QLatin1String(kListConnectOptions));
    QString error;
    if (lists.open()) {
        if (textsearch::install(lists, &error))
            return true;
        lists.close();
    } else {
        error = lists.lastError().text();
    }
    lists = QSqlDatabase();
    QSqlDatabase::removeDatabase(QLatin1String(kListConnection));
    fail(QStringLiteral("Unable to open database %1 for reading: %2").arg(m_dbPath, error));
    return false;
}

bool CDbMan::backupBeforeMigration(int fromVersion)
{
    // Through SQLite's own connection: a copy of the file beside it would
    // open and close the database while SQLite holds its locks.
    const QString target = freeName(m_dbPath + ".v" + QString::number(fromVersion), QStringLiteral(".bak"));
    QString error;
    if (!copyDatabase(m_db, target, kWorkerBusyMs, &error)) {
        m_errorText = QStringLiteral("unable to copy it to %1 before the upgrade: %2").arg(target, error);
        debugLog(2, "CDbMan::updateDatabaseSchema() " + str(m_errorText));
        return false;
    }
    m_backupPath = target;
    debugLog(2, "CDbMan::updateDatabaseSchema() backup written to " + str(target));
    return true;
}

bool CDbMan::updateDatabaseSchema(int fromVersion)
{
    debugLog(4, "updateDatabaseSchema() called");
    if (fromVersion >= DbSchema::kVersion)
        return true;
    if (fromVersion < 0)
        return false;
    m_reachedVersion = fromVersion;
    if (!backupBeforeMigration(fromVersion))
        return false;

    const DbFailureWatch watch;
    auto stepFailed = [&](int version, const char* how) {
        refused(watch, QStringLiteral("step to version %1 %2").arg(version).arg(QLatin1String(how)));
        debugLog(2, "CDbMan::updateDatabaseSchema() " + str(m_errorText) + " (" + m_systemWords + ")");
        return false;
    };
    for (int a = fromVersion; a < DbSchema::kVersion; ++a) {
        CDbTransaction transaction(m_db);
        if (!transaction.isActive())
            return stepFailed(a + 1, "could not begin");
        const QStringList statements = DbSchema::migrationStatements(a);
        for (const QString& statement : statements) {
            if (!execStatement(m_db, statement, nullptr))
                return stepFailed(a + 1, "failed");
        }
        QSqlQuery version(m_db);
        version.prepare(QStringLiteral("update systemTable set value=? where oid=?"));
        version.addBindValue(a + 1);
        version.addBindValue(DbSchema::kVersionOid);
        const bool written = version.exec();
        if (!written)
            noteDbFailure(version);
        if (!written || version.numRowsAffected() != 1)
            return stepFailed(a + 1, "failed writing the version");
        if (!transaction.commit())
            return stepFailed(a + 1, "failed to commit");
        m_reachedVersion = a + 1;
        debugLog(2, "update of database to version " + toStdString(a + 1) + " completed");
    }
    return true;
}

void CDbMan::ensureIndexes()
{
    const QStringList statements = DbSchema::indexStatements();
    for (const QString& statement : statements) {
        QString error;
        if (!execStatement(m_db, statement, &error))
            debugLogError("CDbMan() unable to create an index, error=" + str(error));
    }
}

QSqlDatabase CDbMan::threadDatabase()
{
    quint64 generation = 0;
    {
        QMutexLocker lock(&g_stateMutex);
        if (!g_active)
            return {};
        if (QThread::currentThread() == g_ownerThread)
            return QSqlDatabase::database(defaultConnectionName(), false);
        generation = g_generation;
    }

    ThreadConnection& holder = g_threadConnection;
    if (!holder.name.isEmpty() && holder.generation != generation)
        holder.release();
    if (holder.name.isEmpty()) {
        QString name;
        {
            QMutexLocker lock(&g_stateMutex);
            name = QStringLiteral("malvorant_thread_") + QString::number(++g_connectionCounter);
        }
        QSqlDatabase db = QSqlDatabase::cloneDatabase(defaultConnectionName(), name);
        QString error;
        const bool open = db.open();
        if (!open || !textsearch::install(db, &error)) {
            debugLogError("CDbMan::threadDatabase() unable to open a connection, error="
                          + str(open ? error : db.lastError().text()));
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
            return {};
        }
        holder.name = name;
        holder.generation = generation;
        // Released when a QThread finishes (before its waiters wake); other
        // threads release it when they exit.
        if (!holder.watching) {
            holder.watching = true;
            QObject::connect(QThread::currentThread(), &QThread::finished,
                             [] { g_threadConnection.release(); });
        }
        return db;
    }
    return QSqlDatabase::database(holder.name, false);
}

QSqlDatabase CDbMan::listDatabase()
{
    QMutexLocker lock(&g_stateMutex);
    if (!g_active || QThread::currentThread() != g_ownerThread)
        return {};
    return QSqlDatabase::database(QLatin1String(kListConnection), false);
}

DbChangeStamp CDbMan::changeStamp()
{
    {
        QMutexLocker lock(&g_stateMutex);
        if (!g_active || QThread::currentThread() != g_ownerThread)
            return {};
    }
    const QSqlDatabase db = QSqlDatabase::database(defaultConnectionName(), false);
    if (!db.isOpen() || CDbTransaction::depth(db) > 0)
        return {};
    // data_version moves with every commit of another connection, the
    // count of changed rows with each write of this one.
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select total_changes(), data_version from pragma_data_version"))
        || !q.next()) {
        debugLogError("CDbMan::changeStamp() " + str(q.lastError().text()));
        return {};
    }
    DbChangeStamp stamp;
    stamp.ownChanges = q.value(0).toLongLong();
    stamp.othersVersion = q.value(1).toLongLong();
    return stamp;
}
