// The lists and the window's writes at a clinic's size. A list of more rows
// than a model fetches at once keeps its statement open until it is scrolled
// to its end or queried again; meanwhile other threads commit (the DICOM
// worker rewrites its query tables). No write of the window may be refused
// for it, and the list learns that what it shows changed.
#include "storetestenv.h"
#include "testthread.h"

#include "countpass.h"
#include "ecgrecords.h"
#include "samplecounter.h"
#include "sqlquerymodel.h"
#include "sqlutil.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSqlRecord>

#include <atomic>

namespace {

const char* const kPatientList =
    "SELECT * FROM patientViewQmlKx order by patientName COLLATE NOCASE asc, extId asc, id asc";
const char* const kRecordingList = "SELECT * FROM ecgViewQmlKx order by studyDate desc, id desc";
const char* const kWorklist =
    "SELECT * FROM worklistViewQmlKx order by patientName COLLATE NOCASE asc, extId asc, id asc";

// `rows` patients with one recording each, in one transaction.
void fill(StoreEnv& env, int rows)
{
    CDbTransaction transaction(env.database());
    QSqlQuery p(env.database());
    QVERIFY(p.prepare("insert into patientTable (patientName, extId, ownerFirst, ownerLast, species, sex) "
                      "values (?, ?, 'Anna', 'Lind', 1, 2)"));
    QSqlQuery e(env.database());
    QVERIFY(e.prepare("insert into ecgTable (patientId, ecgTime, fileSize, fileName) values (?, ?, 30000, ?)"));
    for (int i = 1; i <= rows; ++i) {
        p.addBindValue(QStringLiteral("Patient %1").arg(i, 6, 10, QLatin1Char('0')));
        p.addBindValue(QStringLiteral("P%1").arg(i));
        QVERIFY2(p.exec(), qPrintable(p.lastError().text()));
        e.addBindValue(i);
        e.addBindValue(1700000000 + i);
        e.addBindValue(QStringLiteral("%1_%1_20240101_120000.ecg").arg(i));
        QVERIFY2(e.exec(), qPrintable(e.lastError().text()));
    }
    QVERIFY(transaction.commit());
}

// Runs the statements on the calling thread's own connection in one
// transaction, as the DICOM worker rewrites a query table. The error, empty
// when it committed.
QString commitHere(const QStringList& statements)
{
    QSqlDatabase db = CDbMan::threadDatabase();
    if (!db.isOpen())
        return QStringLiteral("no connection");
    CDbTransaction transaction(db);
    QSqlQuery q(db);
    for (const QString& statement : statements) {
        if (!q.exec(statement))
            return statement + QLatin1String(": ") + q.lastError().text();
    }
    if (!transaction.commit())
        return QStringLiteral("commit failed: ") + db.lastError().text();
    return QString();
}

// The same on a thread of its own.
QString commitElsewhere(const QStringList& statements)
{
    QString error;
    TestThread::run([&] { error = commitHere(statements); });
    return error;
}

// A worklist of `rows` entries named `name`.
QStringList worklist(int rows, const QString& name = QStringLiteral("w"))
{
    QStringList statements{QStringLiteral("delete from worklistTable")};
    for (int i = 0; i < rows; ++i)
        statements << QStringLiteral("insert into worklistTable (idx, patientName, extId) values (%1, '%2', 'W%1')")
                          .arg(i)
                          .arg(name);
    return statements;
}

QString worklistElsewhere(int rows, const QString& name = QStringLiteral("w"))
{
    return commitElsewhere(worklist(rows, name));
}

EcgStreamSample sampleAt(int i)
{
    EcgStreamSample s{};
    s.leadI = float(i % 50) * 0.01f;
    s.leadII = float(i % 70) * 0.02f;
    s.leadIII = s.leadII - s.leadI;
    return s;
}

} // namespace

class TestListConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useBerlinTime(); }

    void writesSucceedWhileListsAreOpen_data();
    void writesSucceedWhileListsAreOpen();
    void listConnectionOnlyReads();
    void listKnowsWhenItIsOutdated();
    void requeryKeepsThePlace();
    void releaseEndsTheRead();
    void transactionThatReadsFirstStillWrites();
};

void TestListConnection::writesSucceedWhileListsAreOpen_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("list");
    QTest::newRow("1,000 patients") << 1000 << QString(kPatientList);
    QTest::newRow("1,000 recordings") << 1000 << QString(kRecordingList);
    QTest::newRow("100,000 patients") << 100000 << QString(kPatientList);
    QTest::newRow("100,000 recordings") << 100000 << QString(kRecordingList);
}

// Each write of the window right after another thread committed: a patient
// edit, a recording stopped and given to its patient, the PACS mark, a
// settings change. None is refused, each is in the database.
void TestListConnection::writesSucceedWhileListsAreOpen()
{
    QFETCH(int, rows);
    QFETCH(QString, list);
    StoreEnv env;
    fill(env, rows);
    if (QTest::currentTestFailed())
        return;

    CSqlQueryModel model;
    model.setBoundQuery(list, {});
    QVERIFY(!model.lastError().isValid());
    QVERIFY(model.rowCount() < rows); // not fetched to its end: its statement stays open
    QVERIFY(model.canFetchMore());

    QCOMPARE(worklistElsewhere(3), QString());
    QVERIFY(env.patients->updatePatient(7, "Rexi", "P7", "Bo", "Berg", 2, 1, 12.5f, 0, "Beagle", 0));
    QCOMPARE(env.value("select patientName || '/' || ownerFirst from patientTable where patientId=7").toString(),
             QString("Rexi/Bo"));

    QCOMPARE(worklistElsewhere(4), QString());
    QVERIFY(env.files->ecgFileCreate(0, "dummy", "dummyOF", "dummyOL", "dummyXId", 0, 0, 0, QString()));
    for (int i = 0; i < 11000; ++i)
        QVERIFY(env.files->addEntry(sampleAt(i)));
    QCOMPARE(worklistElsewhere(5), QString());
    QVERIFY(env.files->ecgFileCreateEnd());
    const int recorded = env.files->currentEcgId();
    QCOMPARE(recorded, rows + 1);
    QCOMPARE(env.value("select patientId from ecgTable where ecgId=?", {recorded}).toInt(), 0);

    QCOMPARE(worklistElsewhere(6), QString());
    QVERIFY(env.files->assignPendingEcg(7, false));
    QCOMPARE(env.value("select patientId from ecgTable where ecgId=?", {recorded}).toInt(), 7);

    QCOMPARE(worklistElsewhere(7), QString());
    QVERIFY(env.files->setPacsTs(recorded));
    QCOMPARE(env.value("select pacsStatus from ecgTable where ecgId=?", {recorded}).toInt(), 2);

    QCOMPARE(worklistElsewhere(8), QString());
    env.settings->speed = 2500;
    QVERIFY(env.settings->saveSettings(SettingsDisplay));
    QCOMPARE(env.value("select value from systemTable where oid=12").toInt(), 2500);

    // The count of a pass in progress, stored through the window's connection.
    env.exec("update ecgTable set sampleCount=-1 where ecgId=?", {recorded});
    SampleCounter counter(&env.database(), env.dataFolder());
    QSignalSpy finished(&counter, &SampleCounter::finished);
    QSignalSpy counts(&counter, &SampleCounter::rowsCounted);
    counter.start();
    QCOMPARE(worklistElsewhere(9), QString());
    QVERIFY(waitForPasses(finished, 1, counts));
    QCOMPARE(finished.at(0).at(0).toInt(), 1);
    QVERIFY(env.value("select sampleCount from ecgTable where ecgId=?", {recorded}).toInt() > 0);

    // The list goes on where it was.
    model.fetchMore();
    QVERIFY(model.rowCount() > 256);
}

// The lists' connection is not the window's, cannot write, and serves only
// the thread that opened the database.
void TestListConnection::listConnectionOnlyReads()
{
    StoreEnv env;
    QSqlDatabase lists = CDbMan::listDatabase();
    QVERIFY(lists.isOpen());
    QVERIFY(lists.connectionName() != env.database().connectionName());
    QSqlQuery q(lists);
    QVERIFY(!q.exec("insert into speciesTable values (99, 'Written', 0)"));
    QVERIFY(q.exec("select count(*) from speciesTable where id=99"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 0);
    q.finish();

    bool elsewhere = true;
    TestThread::run([&] { elsewhere = CDbMan::listDatabase().isValid() || CDbMan::changeStamp().isValid(); });
    QVERIFY(!elsewhere);
}

// Outdated once anyone wrote (another thread, the window), not for reads;
// the view is told only then, and a requery shows what changed.
void TestListConnection::listKnowsWhenItIsOutdated()
{
    StoreEnv env;
    QCOMPARE(worklistElsewhere(600, "old"), QString());
    CSqlQueryModel model;
    QSignalSpy outdated(&model, &CSqlQueryModel::dataOutdated);
    model.checkOutdated();
    QCOMPARE(outdated.size(), 0); // no query yet

    model.setBoundQuery(kWorklist, {});
    QCOMPARE(model.rowCount(), 256);
    const int nameRole = model.roleNames().key("patientName");
    QVERIFY(!model.isOutdated());
    QCOMPARE(env.value("select count(*) from worklistTable").toInt(), 600); // reads change nothing
    model.checkOutdated();
    QCOMPARE(outdated.size(), 0);

    QCOMPARE(worklistElsewhere(3, "new"), QString());
    QVERIFY(model.isOutdated());
    model.checkOutdated();
    QCOMPARE(outdated.size(), 1);
    QCOMPARE(model.data(model.index(0, 0), nameRole).toString(), QString("old")); // the rows it read
    QVERIFY(model.requery());
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.data(model.index(0, 0), nameRole).toString(), QString("new"));
    QVERIFY(!model.isOutdated());

    // The window's own write, also one not yet committed.
    {
        CDbTransaction transaction(env.database());
        env.exec("update worklistTable set patientName='edited' where idx=1");
        QVERIFY(model.isOutdated());
        QVERIFY(transaction.commit());
    }
    QVERIFY(model.isOutdated());
    QVERIFY(model.requery());
    QCOMPARE(model.data(model.index(0, 0), nameRole).toString(), QString("edited"));
    model.checkOutdated();
    QCOMPARE(outdated.size(), 1);

    // A query handed over read cannot be run again: always outdated, never offered.
    QSqlQuery read(CDbMan::listDatabase());
    QVERIFY(read.exec("select * from worklistViewQmlKx"));
    model.setQuery(std::move(read));
    QVERIFY(model.isOutdated());
    QVERIFY(!model.requery());
    model.checkOutdated();
    QCOMPARE(outdated.size(), 1);
}

// A requery reads as many rows as the list showed, so the view can stay on
// the row it was on.
void TestListConnection::requeryKeepsThePlace()
{
    StoreEnv env;
    fill(env, 1000);
    CSqlQueryModel model;
    model.setBoundQuery(kPatientList, {});
    while (model.rowCount() < 600)
        model.fetchMore();
    const int shown = model.rowCount();
    const int nameRole = model.roleNames().key("patientName");
    int row = 0;
    while (model.data(model.index(row, 0), nameRole).toString() != QLatin1String("Patient 000550"))
        QVERIFY(++row < shown);
    QCOMPARE(commitElsewhere({"update patientTable set patientName='Patient 000550b' where patientName='Patient 000550'"}),
             QString());
    QVERIFY(model.requery());
    QVERIFY(model.rowCount() >= shown);
    QVERIFY(model.rowCount() < 1000);
    QCOMPARE(model.data(model.index(row, 0), nameRole).toString(), QString("Patient 000550b"));
}

// A list whose view closed holds no read: the log can be written back whole
// again. A release of an older query leaves the newer one alone.
void TestListConnection::releaseEndsTheRead()
{
    StoreEnv env;
    fill(env, 1000);
    auto checkpoint = [&] {
        // (busy, frames in the log, frames written back)
        QSqlQuery q(env.database());
        if (!q.exec("pragma wal_checkpoint(PASSIVE)") || !q.next())
            return QString("failed");
        return QString("%1 of %2").arg(q.value(2).toInt()).arg(q.value(1).toInt());
    };
    CSqlQueryModel model;
    const int first = model.setBoundQuery(kPatientList, {});
    const int second = model.setBoundQuery(kRecordingList, {});
    QVERIFY(second != first);
    QVERIFY(model.canFetchMore());
    for (int i = 0; i < 5; ++i) {
        env.settings->speed = 1000 + i;
        QVERIFY(env.settings->saveSettings(SettingsDisplay));
    }
    QCOMPARE(worklistElsewhere(3), QString());
    const QStringList pinned = checkpoint().split(" of ");
    QVERIFY2(pinned.size() == 2 && pinned[0] != pinned[1], qPrintable(pinned.join(" of ")));

    model.release(first);
    QCOMPARE(model.rowCount(), 256);
    QVERIFY(model.requery());
    model.release(second);
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.requery());
    const QStringList whole = checkpoint().split(" of ");
    QVERIFY2(whole.size() == 2 && whole[0] == whole[1], qPrintable(whole.join(" of ")));
}

// The window reads in a transaction, then stores the current recording. A
// worker that commits meanwhile waits for the transaction instead of making
// its write fail.
void TestListConnection::transactionThatReadsFirstStillWrites()
{
    StoreEnv env;
    fill(env, 1000);
    QString workerError = QStringLiteral("not run");
    std::atomic<bool> committed{false};
    TestThread worker([&] {
        workerError = commitHere(worklist(3));
        committed = true;
    });
    {
        CDbTransaction transaction(env.database());
        QVERIFY(transaction.isActive());
        QCOMPARE(env.files->selectNumberPatientFilesAvailable(7), 1);
        worker.start();
        // The worker commits now unless the transaction holds it off.
        QElapsedTimer waited;
        waited.start();
        while (!committed && waited.elapsed() < 1000)
            QThread::msleep(10);
        QVERIFY(env.files->selectNewestFile(7) > 0); // stores the current recording's id
        QVERIFY(transaction.commit());
    }
    worker.wait();
    QCOMPARE(workerError, QString());
    QCOMPARE(env.value("select value from systemTable where oid=51").toInt(), env.files->currentEcgId());
    QCOMPARE(env.value("select count(*) from worklistTable").toInt(), 3);
}

QTEST_GUILESS_MAIN(TestListConnection)
#include "tst_listconnection.moc"
