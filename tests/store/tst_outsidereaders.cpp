// Another program reads the database while the program works: a support
// technician's sqlite3 shell and a script with Python's sqlite3 module open
// it, check it (quick_check) and close it again and again, at moments of
// their own, while the window's connection commits, the lists read on
// theirs and a worker thread commits on its own. The program holds on to
// the log's index all along, so no reader takes it for unused and rebuilds
// it: nothing crashes, the index keeps its size and its disk blocks, every
// commit is there afterwards and the database is whole. On a new data
// folder, on an existing one, and on one of an older version that the start
// upgrades (copying it first).
#include "dbman.h"
#include "debuglog.h"
#include "sqlquerymodel.h"
#include "sqlutil.h"
#include "storetestutil.h"
#include "testthread.h"
#include "toolrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <sys/stat.h>

namespace {

// The index's size from SQLite's first mapping of it on (CDbMan::kLogIndexBytes).
const qint64 kIndexBytes = 131072;

// How long the readers read in each case; MALVORANT_OUTSIDE_READ_SECONDS
// makes it longer for a soak by hand.
int readSeconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("MALVORANT_OUTSIDE_READ_SECONDS", &ok);
    return ok && seconds > 0 ? seconds : 15;
}

// Whether this process holds SQLite's sign that it uses the index: a read
// lock on byte 128 of the file ("-shm"), which a process opening the index
// tests before it takes the index for unused and rebuilds it.
bool holdsIndexInUseLock(const QString& indexPath)
{
    struct stat st {};
    if (::stat(QFile::encodeName(indexPath).constData(), &st) != 0)
        return false;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    const QByteArray inode = ':' + QByteArray::number(qulonglong(st.st_ino));
    // "1: POSIX  ADVISORY  READ 1234 fe:01:5678 128 128"; the system joins
    // it with a read lock of the process on the bytes before it.
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 8 && f.at(1) == "POSIX" && f.at(3) == "READ" && f.at(4) == pid && f.at(5).endsWith(inode)
            && f.at(6).toLongLong() <= 128 && (f.at(7) == "EOF" || f.at(7).toLongLong() >= 128))
            return true;
    }
    return false;
}

// One outside reader (outsidereader.py): it reads until its input closes.
struct OutsideReader
{
    QProcess process;

    void start(const QString& mode, const QString& dbPath)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(toolrun::python(),
                      {QStringLiteral(MALVORANT_SOURCE_DIR "/tests/store/outsidereader.py"), mode, dbPath});
    }

    // What it said at its end ("reads=N errors=M" and the errors).
    QByteArray finish()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(90000))
            toolrun::endProcess(process, 5000);
        return process.readAll();
    }
};

// The reads a reader's last words count; -1 when they don't say.
int readsIn(const QByteArray& said)
{
    const int at = said.indexOf("reads=");
    return at < 0 ? -1 : said.mid(at + 6, said.indexOf(' ', at) - at - 6).toInt();
}

// Commits of one connection and the first failure.
struct Commits
{
    std::atomic<int> rows{0};
    std::mutex mutex;
    QString failure;
    void fail(const QString& why)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (failure.isEmpty())
            failure = why;
    }
};

// One transaction on db of `count` rows into table, numbered from first on.
bool commitRows(QSqlDatabase db, const QString& table, int first, int count, Commits& commits)
{
    CDbTransaction transaction(db);
    QSqlQuery q(db);
    const QString insert = table == QLatin1String("patientTable")
        ? QStringLiteral("insert into patientTable (patientName, ownerFirst, ownerLast) values (?, 'A', 'B')")
        : QStringLiteral("insert into worklistTable (idx, patientName) values (?, ?)");
    bool ok = transaction.isActive() && q.prepare(insert);
    for (int i = first; ok && i < first + count; ++i) {
        if (table != QLatin1String("patientTable"))
            q.addBindValue(i);
        q.addBindValue(QStringLiteral("outside read %1").arg(i));
        ok = q.exec();
    }
    if (ok && transaction.commit()) {
        commits.rows += count;
        return true;
    }
    commits.fail(table + QLatin1String(": ")
                 + (transaction.isActive() ? q.lastError().text() + db.lastError().text()
                                           : transaction.beginError().text()));
    return false;
}

int countOf(QSqlDatabase db, const QString& sql)
{
    QSqlQuery q(db);
    return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
}

} // namespace

class TestOutsideReaders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readersLeaveTheIndexAlone_data();
    void readersLeaveTheIndexAlone();
};

void TestOutsideReaders::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty(), "sqlite3 (tools/install-deps)");
    QVERIFY2(!toolrun::python().isEmpty(), "python3 (tools/install-deps)");
}

void TestOutsideReaders::readersLeaveTheIndexAlone_data()
{
    QTest::addColumn<int>("oldVersion"); // -1 new folder, 0 the program's own, else that schema version
    QTest::newRow("new data folder") << -1;
    QTest::newRow("existing data folder") << 0;
    QTest::newRow("older version, upgraded") << 14;
}

void TestOutsideReaders::readersLeaveTheIndexAlone()
{
    QFETCH(int, oldVersion);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString data = dir.path() + QLatin1Char('/');
    const QString path = data + QLatin1String("zqr.sqlite3");
    const QString index = path + QLatin1String("-shm");
    QVERIFY(QDir().mkpath(data + QLatin1String("tmp")) && QDir().mkpath(data + QLatin1String("logs")));
    CDebugLog log(4, false, QFile::encodeName(data + QLatin1String("logs")).toStdString(), "log");
    g_pDebugLog = &log;
    const auto noLog = qScopeGuard([] { g_pDebugLog = nullptr; });

    int earlierPatients = 0;
    int earlierWorklist = 0;
    if (oldVersion == 0) {
        int from, to;
        CDbMan earlier(data, from, to);
        QVERIFY(earlier.isOk());
        Commits setUp;
        QVERIFY(commitRows(*earlier.database(), QStringLiteral("patientTable"), 0, 50, setUp));
    } else if (oldVersion > 0) {
        // Kept in a write-ahead log, as a program of that version may have.
        QCOMPARE(StoreTest::buildOldDatabase(path, oldVersion), QString());
        QCOMPARE(StoreTest::execOn(path, {QStringLiteral("pragma journal_mode=wal")}), QString());
    }
    if (oldVersion >= 0) {
        earlierPatients = StoreTest::rowsOf(path, QStringLiteral("select count(*) from patientTable")).value(0).toInt();
        earlierWorklist = StoreTest::rowsOf(path, QStringLiteral("select count(*) from worklistTable")).value(0).toInt();
    }

    int from = 0, to = 0;
    auto db = std::make_unique<CDbMan>(data, from, to);
    QVERIFY2(db->isOk(), qPrintable(db->errorText()));
    QCOMPARE(db->backupPath().isEmpty(), oldVersion <= 0);

    OutsideReader shell, script;
    shell.start(QStringLiteral("shell"), path);
    script.start(QStringLiteral("module"), path);
    QVERIFY(shell.process.waitForStarted(10000) && script.process.waitForStarted(10000));

    // A worker thread commits on its connection, as the DICOM worker does.
    Commits window, worker;
    std::atomic<bool> stop{false};
    TestThread workerThread([&] {
        QSqlDatabase wdb = CDbMan::threadDatabase();
        if (!wdb.isOpen()) {
            worker.fail(QStringLiteral("no connection"));
            return;
        }
        for (int next = 0; !stop && commitRows(wdb, QStringLiteral("worklistTable"), next, 20, worker); next += 20)
            QThread::msleep(QRandomGenerator::global()->bounded(8));
    });
    workerThread.start();

    CSqlQueryModel list;
    qint64 wrongSize = -1;
    bool lockHeld = true;
    QString listFailure;
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; clock.elapsed() < readSeconds() * 1000 && window.failure.isEmpty(); ++round) {
        commitRows(*db->database(), QStringLiteral("patientTable"), round, 1, window);
        // The lists read on their own connection; one not read to its end
        // keeps its read open.
        if (round % 5 == 0) {
            list.setQuery(QStringLiteral("select * from patientViewQmlKx order by patientName"));
            if (list.lastError().isValid() && listFailure.isEmpty())
                listFailure = list.lastError().text();
        }
        const qint64 size = QFileInfo(index).size();
        if (size != kIndexBytes && wrongSize < 0)
            wrongSize = size;
        // At a moment without a transaction of the window's connection.
        if (round % 50 == 0)
            lockHeld = lockHeld && holdsIndexInUseLock(index);
        QTest::qWait(QRandomGenerator::global()->bounded(15));
    }
    stop = true;
    workerThread.wait();
    list.clear();
    const QByteArray shellSaid = shell.finish();
    const QByteArray scriptSaid = script.finish();

    qInfo("%d window and %d worker rows committed; the shell: %s; the script: %s", window.rows.load(),
          worker.rows.load(), shellSaid.left(shellSaid.indexOf('\n')).constData(),
          scriptSaid.left(scriptSaid.indexOf('\n')).constData());
    QCOMPARE(window.failure, QString());
    QCOMPARE(worker.failure, QString());
    QCOMPARE(listFailure, QString());
    QVERIFY2(shellSaid.contains(" errors=0") && readsIn(shellSaid) >= 5, shellSaid.constData());
    QVERIFY2(scriptSaid.contains(" errors=0") && readsIn(scriptSaid) >= 5, scriptSaid.constData());
    QVERIFY2(wrongSize < 0, qPrintable(QStringLiteral("the index was %1 bytes").arg(wrongSize)));
    QVERIFY2(lockHeld, "the program let go of the index");
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(index).constData(), &st), 0);
    QVERIFY2(qint64(st.st_blocks) * 512 >= kIndexBytes, qPrintable(QString::number(st.st_blocks)));

    // Every commit is there, on the program's connection and, after its end,
    // on a connection of its own.
    const int patients = earlierPatients + window.rows;
    const int worklist = earlierWorklist + worker.rows;
    QVERIFY(window.rows > 0 && worker.rows > 0);
    QCOMPARE(countOf(*db->database(), QStringLiteral("select count(*) from patientTable")), patients);
    QCOMPARE(countOf(*db->database(), QStringLiteral("select count(*) from worklistTable")), worklist);
    db.reset();
    QVERIFY(!QFileInfo::exists(index)); // the last connection folded the log in
    QCOMPARE(StoreTest::rowsOf(path, QStringLiteral("pragma integrity_check")), QStringList{QStringLiteral("ok")});
    QCOMPARE(StoreTest::rowsOf(path, QStringLiteral("select count(*) from patientTable")),
             QStringList{QString::number(patients)});
    QCOMPARE(StoreTest::rowsOf(path, QStringLiteral("select count(*) from worklistTable")),
             QStringList{QString::number(worklist)});
    // Nothing went wrong on the way, the first start on a new folder included.
    QFile errors(data + QLatin1String("logs/log.error"));
    QVERIFY2(!errors.open(QIODevice::ReadOnly) || errors.size() == 0, errors.readAll().constData());
}

QTEST_GUILESS_MAIN(TestOutsideReaders)
#include "tst_outsidereaders.moc"
