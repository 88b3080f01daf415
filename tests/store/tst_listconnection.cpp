// The lists and the window's writes at a clinic's size. A list of more rows
// than a model fetches at once keeps its statement open until it is scrolled
// to its end or queried again; meanwhile other threads commit (the DICOM
// worker rewrites its query tables). No write of the window may be refused
// for it, and the list learns that what it shows changed.
#include "storetestenv.h"

#include "ecgrecords.h"
#include "sqlquerymodel.h"
#include "sqlutil.h"

#include <QSqlRecord>
#include <QThread>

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

// Rewrites the worklist as the DICOM worker does after a query: on a thread
// and a connection of its own, in one transaction. The error, empty when it
// committed.
QString commitElsewhere(int rows, const QString& name = QStringLiteral("w"))
{
    QString error;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        QSqlDatabase db = CDbMan::threadDatabase();
        if (!db.isOpen()) {
            error = QStringLiteral("no connection");
            return;
        }
        CDbTransaction transaction(db);
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("delete from worklistTable"))) {
            error = q.lastError().text();
            return;
        }
        q.prepare(QStringLiteral("insert into worklistTable (idx, patientName, extId) values (?, ?, ?)"));
        for (int i = 0; i < rows; ++i) {
            q.addBindValue(i);
            q.addBindValue(name);
            q.addBindValue(QStringLiteral("W%1").arg(i));
            if (!q.exec()) {
                error = q.lastError().text();
                return;
            }
        }
        if (!transaction.commit())
            error = QStringLiteral("commit failed: ") + db.lastError().text();
    }));
    worker->start();
    // A bounded wait on the worker: a commit that hangs is the fault itself.
    if (!worker->wait(60000))
        return QStringLiteral("the worker did not end");
    return error;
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

    QCOMPARE(commitElsewhere(3), QString());
    QVERIFY(env.patients->updatePatient(7, "Rexi", "P7", "Bo", "Berg", 2, 1, 12.5f, 0, "Beagle", 0));
    QCOMPARE(env.value("select patientName || '/' || ownerFirst from patientTable where patientId=7").toString(),
             QString("Rexi/Bo"));

    QCOMPARE(commitElsewhere(4), QString());
    QVERIFY(env.files->ecgFileCreate(0, "dummy", "dummyOF", "dummyOL", "dummyXId", 0, 0, 0, QString()));
    for (int i = 0; i < 11000; ++i)
        QVERIFY(env.files->addEntry(sampleAt(i)));
    QCOMPARE(commitElsewhere(5), QString());
    QVERIFY(env.files->ecgFileCreateEnd());
    const int recorded = env.files->currentEcgId();
    QCOMPARE(recorded, rows + 1);
    QCOMPARE(env.value("select patientId from ecgTable where ecgId=?", {recorded}).toInt(), 0);

    QCOMPARE(commitElsewhere(6), QString());
    QVERIFY(env.files->assignPendingEcg(7, false));
    QCOMPARE(env.value("select patientId from ecgTable where ecgId=?", {recorded}).toInt(), 7);

    QCOMPARE(commitElsewhere(7), QString());
    QVERIFY(env.files->setPacsTs(recorded));
    QCOMPARE(env.value("select pacsStatus from ecgTable where ecgId=?", {recorded}).toInt(), 2);

    QCOMPARE(commitElsewhere(8), QString());
    env.settings->speed = 2500;
    QVERIFY(env.settings->saveSettings(SettingsDisplay));
    QCOMPARE(env.value("select value from systemTable where oid=12").toInt(), 2500);

    // The list goes on where it was.
    model.fetchMore();
    QVERIFY(model.rowCount() > 256);
}

QTEST_GUILESS_MAIN(TestListConnection)
#include "tst_listconnection.moc"
