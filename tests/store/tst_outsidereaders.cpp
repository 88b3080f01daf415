// Another program reads the database while the program works: a support
// technician's sqlite3 shell and a script with Python's sqlite3 module open
// it, check it (quick_check) and close it again and again, at moments of
// their own, while the window's connection commits, the patients' list
// reads on its own connection as its view does, and a worker thread
// commits on its own. The program holds on to the log's index all along, so
// no reader takes it for unused and rebuilds it: nothing crashes, the index
// keeps its size and its disk blocks, what the last commits left is there
// afterwards and the database is whole. On a new data folder, on an
// existing one, and on one of an older version that the start upgrades
// (copying it first).
//
// Each case reads for 15 s. A soak of any length, by hand, runs the program
// itself (CTest gives it 300 s in all):
//   MALVORANT_OUTSIDE_READ_SECONDS=600 build/tests/store/tst_outsidereaders
// QtTest ends a test function, its three cases together, that runs past its
// limit: 5 minutes unless QTEST_FUNCTION_TIMEOUT (milliseconds) says
// otherwise. main raises that limit to three times the reading time and
// 300 s more, unless it is set higher.
#include "dbman.h"
#include "debuglog.h"
#include "patientman.h"
#include "settingsman.h"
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

// QtTest's limit for the test function (milliseconds): each of its three
// cases reads, then starts, ends its readers and checks within 100 s.
qint64 functionLimitMs()
{
    return 3 * (qint64(readSeconds()) + 100) * 1000;
}

// Said with a failure: how long it read, and how to read longer.
QString soakNote()
{
    return QStringLiteral(" (read for %1 s; a soak of N seconds a case: MALVORANT_OUTSIDE_READ_SECONDS=N "
                          "tst_outsidereaders, run by itself; it raises QtTest's limit, QTEST_FUNCTION_TIMEOUT, "
                          "to 3 * (N + 100) * 1000 ms)")
        .arg(readSeconds());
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

// The test's own rows keep the database at a steady size however long the
// readers read (each of their checks reads all of it, and holds its read
// the longer, the larger it is): the window adds a patient and removes the
// one kKeptPatients before it, so the list stays longer than one batch;
// the worker replaces the worklist, as a worklist query does.
const int kKeptPatients = 600;
const int kWorklistRows = 20;

QString patientName(int number)
{
    return QStringLiteral("outside read %1").arg(number);
}

// Transactions of one connection and the first failure.
struct Commits
{
    std::atomic<int> count{0};
    std::mutex mutex;
    QString failure;
    void fail(const QString& why)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (failure.isEmpty())
            failure = why;
    }
};

// Ends a transaction of the test's: committed and counted, or its failure
// kept with what it was.
bool endTransaction(CDbTransaction& transaction, bool ok, const QSqlDatabase& db, const QSqlQuery& q,
                    const QString& what, Commits& commits)
{
    if (ok && transaction.commit()) {
        ++commits.count;
        return true;
    }
    commits.fail(what + QLatin1String(": ")
                 + (transaction.isActive() ? q.lastError().text() + db.lastError().text()
                                           : transaction.beginError().text()));
    return false;
}

// The window's transaction number `number`: its patient added, the one
// kKeptPatients before it removed.
bool commitPatient(QSqlDatabase db, int number, Commits& commits)
{
    CDbTransaction transaction(db);
    QSqlQuery q(db);
    bool ok = transaction.isActive()
        && q.prepare(QStringLiteral("insert into patientTable (patientName, ownerFirst, ownerLast) values (?, 'A', 'B')"));
    if (ok) {
        q.addBindValue(patientName(number));
        ok = q.exec();
    }
    if (ok && number >= kKeptPatients) {
        ok = q.prepare(QStringLiteral("delete from patientTable where patientName=?"));
        q.addBindValue(patientName(number - kKeptPatients));
        ok = ok && q.exec() && q.numRowsAffected() == 1;
    }
    return endTransaction(transaction, ok, db, q, QStringLiteral("patient %1").arg(number), commits);
}

// The worker's transaction number `number`: the worklist replaced by
// kWorklistRows rows numbered from number * kWorklistRows on.
bool replaceWorklist(QSqlDatabase db, int number, Commits& commits)
{
    CDbTransaction transaction(db);
    QSqlQuery q(db);
    bool ok = transaction.isActive() && q.exec(QStringLiteral("delete from worklistTable"))
        && q.prepare(QStringLiteral("insert into worklistTable (idx, patientName) values (?, ?)"));
    for (int i = number * kWorklistRows; ok && i < (number + 1) * kWorklistRows; ++i) {
        q.addBindValue(i);
        q.addBindValue(patientName(i));
        ok = q.exec();
    }
    return endTransaction(transaction, ok, db, q, QStringLiteral("worklist %1").arg(number), commits);
}

// The first column of every row (as StoreTest::rowsOf gives it).
QStringList rowsOn(QSqlDatabase db, const QString& sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        return {QStringLiteral("error: ") + q.lastError().text()};
    QStringList out;
    while (q.next())
        out << q.value(0).toString();
    return out;
}

// A start of the program on the data folder: the database, then the
// settings and the patients, which fill the species the patients' list
// joins.
std::unique_ptr<CDbMan> startStore(const QString& data)
{
    int from = 0, to = 0;
    auto db = std::make_unique<CDbMan>(data, from, to);
    if (db->isOk()) {
        CSettingsMan settings(QStringLiteral("MalvorantQml"), db->database(), from, to);
        CPatientMan patients(db->database(), &settings, from, to, 1);
    }
    return db;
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

    if (oldVersion == 0) {
        const std::unique_ptr<CDbMan> earlier = startStore(data);
        QVERIFY(earlier->isOk());
        QSqlQuery q(*earlier->database());
        for (int i = 0; i < 50; ++i) {
            QVERIFY(q.prepare(QStringLiteral("insert into patientTable (patientName, ownerFirst, ownerLast) "
                                             "values (?, 'A', 'B')")));
            q.addBindValue(QStringLiteral("earlier %1").arg(i));
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
    } else if (oldVersion > 0) {
        // Kept in a write-ahead log, as a program of that version may have.
        QCOMPARE(StoreTest::buildOldDatabase(path, oldVersion), QString());
        QCOMPARE(StoreTest::execOn(path, {QStringLiteral("pragma journal_mode=wal")}), QString());
    }
    const QString patientCount = QStringLiteral("select count(*) from patientTable");
    const QString worklistCount = QStringLiteral("select count(*) from worklistTable");
    const QStringList kept = oldVersion >= 0
        ? StoreTest::rowsOf(path, patientCount) + StoreTest::rowsOf(path, worklistCount)
        : QStringList();

    std::unique_ptr<CDbMan> db = startStore(data);
    QVERIFY2(db->isOk(), qPrintable(db->errorText()));
    QCOMPARE(db->backupPath().isEmpty(), oldVersion <= 0);
    // What the start kept of an existing folder, or made on a new one (its
    // first patient).
    const int earlierPatients = rowsOn(*db->database(), patientCount).value(0).toInt();
    if (oldVersion >= 0)
        QCOMPARE(rowsOn(*db->database(), patientCount) + rowsOn(*db->database(), worklistCount), kept);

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
        while (!stop && replaceWorklist(wdb, worker.count, worker))
            QThread::msleep(QRandomGenerator::global()->bounded(8));
    });
    workerThread.start();

    // The patients' view, shown and hidden in turns of about a second: shown,
    // its list reads on the lists' connection a batch of rows at a time,
    // runs again once the database changed, and holds its read while it is
    // longer than what it read; hidden, it lets go of it. SQLite begins its
    // log again from the start only at a moment when no reader holds a
    // place in it: while the list holds one the log grows with every commit
    // (the program commits seldom while a view is open; this test, a
    // hundred times a second), and it starts over once the view is hidden.
    const int kViewTurnRounds = 50;
    CSqlQueryModel list;
    int listSerial = 0;
    bool listHeldItsRead = false;
    qint64 wrongSize = -1;
    qint64 largestLog = 0;
    bool lockHeld = true;
    QString listFailure;
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; clock.elapsed() < readSeconds() * 1000 && window.failure.isEmpty(); ++round) {
        commitPatient(*db->database(), window.count, window);
        const bool shown = (round / kViewTurnRounds) % 2 == 0;
        if (shown && round % 5 == 0) {
            if (listSerial == 0)
                listSerial = list.setBoundQuery(QStringLiteral("select * from patientViewQmlKx order by patientName"),
                                                {});
            else if (list.isOutdated())
                list.requery();
            listHeldItsRead = listHeldItsRead || list.canFetchMore();
            if (list.lastError().isValid() && listFailure.isEmpty())
                listFailure = list.lastError().text();
        } else if (!shown && listSerial != 0) {
            list.release(listSerial);
            listSerial = 0;
        }
        const qint64 size = QFileInfo(index).size();
        if (size != kIndexBytes && wrongSize < 0)
            wrongSize = size;
        largestLog = qMax(largestLog, QFileInfo(path + QLatin1String("-wal")).size());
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

    qInfo("%d window and %d worker transactions committed; the log grew to %lld bytes at most; the shell: %s; "
          "the script: %s",
          window.count.load(), worker.count.load(), largestLog, shellSaid.left(shellSaid.indexOf('\n')).constData(),
          scriptSaid.left(scriptSaid.indexOf('\n')).constData());
    QVERIFY2(window.failure.isEmpty(), qPrintable("the window's commit: " + window.failure + soakNote()));
    QVERIFY2(worker.failure.isEmpty(), qPrintable("the worker's commit: " + worker.failure + soakNote()));
    QVERIFY2(listFailure.isEmpty(), qPrintable("the list: " + listFailure + soakNote()));
    QVERIFY2(listHeldItsRead, "the list never held its read: it was never longer than one batch");
    QVERIFY2(shellSaid.contains(" errors=0") && readsIn(shellSaid) >= 5,
             qPrintable(QString::fromUtf8(shellSaid) + soakNote()));
    QVERIFY2(scriptSaid.contains(" errors=0") && readsIn(scriptSaid) >= 5,
             qPrintable(QString::fromUtf8(scriptSaid) + soakNote()));
    QVERIFY2(wrongSize < 0, qPrintable(QStringLiteral("the index was %1 bytes; the log grew to %2 bytes")
                                           .arg(wrongSize)
                                           .arg(largestLog)
                                       + soakNote()));
    QVERIFY2(lockHeld, qPrintable("the program let go of the index" + soakNote()));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(index).constData(), &st), 0);
    QVERIFY2(qint64(st.st_blocks) * 512 >= kIndexBytes, qPrintable(QString::number(st.st_blocks)));

    // What the last commits left is there, on the program's connection and,
    // after its end, on a connection of its own: the patients the window
    // kept, those of the start, and the worker's last worklist.
    QVERIFY(window.count > 0 && worker.count > 0);
    QStringList keptPatients;
    for (int n = qMax(0, window.count - kKeptPatients); n < window.count; ++n)
        keptPatients << patientName(n);
    QStringList lastWorklist;
    for (int i = (worker.count - 1) * kWorklistRows; i < worker.count * kWorklistRows; ++i)
        lastWorklist << QString::number(i);
    const QString ours = QStringLiteral("select patientName from patientTable where patientName like 'outside read %' "
                                        "order by patientId");
    const QString worklist = QStringLiteral("select idx from worklistTable order by idx");
    const QStringList patients{QString::number(earlierPatients + keptPatients.size())};
    QCOMPARE(rowsOn(*db->database(), ours), keptPatients);
    QCOMPARE(rowsOn(*db->database(), patientCount), patients);
    QCOMPARE(rowsOn(*db->database(), worklist), lastWorklist);
    db.reset();
    QVERIFY(!QFileInfo::exists(index)); // the last connection folded the log in
    QCOMPARE(StoreTest::rowsOf(path, QStringLiteral("pragma integrity_check")), QStringList{QStringLiteral("ok")});
    QCOMPARE(StoreTest::rowsOf(path, ours), keptPatients);
    QCOMPARE(StoreTest::rowsOf(path, patientCount), patients);
    QCOMPARE(StoreTest::rowsOf(path, worklist), lastWorklist);
    // Nothing went wrong on the way, the first start on a new folder included.
    QFile errors(data + QLatin1String("logs/log.error"));
    QVERIFY2(!errors.open(QIODevice::ReadOnly) || errors.size() == 0, errors.readAll().constData());
}

int main(int argc, char** argv)
{
    // A long soak: QtTest would end the cases at its limit before they are done.
    bool set = false;
    const qint64 limit = qEnvironmentVariableIntValue("QTEST_FUNCTION_TIMEOUT", &set);
    if (!set || limit < functionLimitMs())
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(functionLimitMs()));
    QCoreApplication app(argc, argv);
    TestOutsideReaders test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_outsidereaders.moc"
