// A database whose write lock is held elsewhere: the window's connection
// gives up after a moment with the true cause (another program, or the
// program's own work on a thread), a transaction whose begin failed makes
// the guards inside it fail at once, and a worker thread's connection still
// waits for the lock to end.
#include "dblockholder.h"
#include "dbfailure.h"
#include "sqlutil.h"
#include "storetestenv.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QThread>

namespace {
const QString kOtherProgram =
    QStringLiteral("The database was in use by another program and did not become free in time.");
const QString kOwnWork = QStringLiteral(
    "The database was busy with the program's own work in the background and did not become free in time.");
// The window's wait is a fraction of this; the busy time of a worker (which
// a frozen window used to wait) is several times it.
const qint64 kWellBelowWorkerWaitMs = 1500;

// One settings row written in a transaction of its own; the time it took.
bool writeRow(QSqlDatabase db, qint64* tookMs = nullptr)
{
    QElapsedTimer clock;
    clock.start();
    CDbTransaction transaction(db);
    QSqlQuery q(db);
    const bool ok = transaction.isActive()
        && q.exec(QStringLiteral("update systemTable set value=value where oid=2")) && transaction.commit();
    if (tookMs)
        *tookMs = clock.elapsed();
    return ok;
}
}

class TestBusyWait : public QObject
{
    Q_OBJECT

private slots:
    void windowGivesUpWithTheCause_data()
    {
        QTest::addColumn<bool>("ownThread");
        QTest::addColumn<QString>("cause");
        QTest::newRow("another program") << false << kOtherProgram;
        QTest::newRow("a thread of the program") << true << kOwnWork;
    }

    void windowGivesUpWithTheCause()
    {
        QFETCH(bool, ownThread);
        QFETCH(QString, cause);
        StoreEnv env;
        QVERIFY(env.db->useWindowWaits());

        DbLockHolder other;
        QSemaphore held, done;
        QThread* worker = nullptr;
        if (ownThread) {
            worker = QThread::create([&] {
                QSqlDatabase db = CDbMan::threadDatabase();
                CDbTransaction transaction(db);
                held.release();
                done.acquire();
            });
            worker->start();
            QVERIFY(held.tryAcquire(1, 10000));
        } else {
            QVERIFY(other.hold(env.db->databasePath()));
        }

        const DbFailureWatch watch;
        qint64 took = 0;
        QVERIFY(!writeRow(env.database(), &took));
        QVERIFY2(took < kWellBelowWorkerWaitMs, qPrintable(QString::number(took)));
        QVERIFY(watch.failed());
        QCOMPARE(watch.cause(), cause);

        if (worker) {
            done.release();
            QVERIFY(worker->wait(10000));
            delete worker;
        }
        other.release();
        QVERIFY(writeRow(env.database()));
    }

    // The transaction of an action whose begin failed: what runs inside it
    // fails at once with the same cause, and the next action begins anew.
    void guardsInsideAFailedBeginFailAtOnce()
    {
        StoreEnv env;
        QVERIFY(env.db->useWindowWaits());
        DbLockHolder other;
        QVERIFY(other.hold(env.db->databasePath()));
        {
            CDbTransaction outer(env.database());
            QVERIFY(!outer.isActive());
            QElapsedTimer clock;
            clock.start();
            CDbTransaction inner(env.database());
            QVERIFY(!inner.isActive());
            QCOMPARE(inner.beginError().text(), outer.beginError().text());
            QVERIFY2(clock.elapsed() < CDbMan::kWindowBusyMs, qPrintable(QString::number(clock.elapsed())));
            QVERIFY(!env.settings->saveSettings(SettingsUncategorized));
        }
        other.release();
        QVERIFY(writeRow(env.database()));
        QVERIFY(env.settings->saveSettings(SettingsUncategorized));
    }

    // A worker's connection waits for the lock: a holder that lets go after
    // a moment longer than the window's wait does not fail it.
    void workerWaitsForTheLock()
    {
        StoreEnv env;
        QVERIFY(env.db->useWindowWaits());
        DbLockHolder other;
        QVERIFY(other.hold(env.db->databasePath()));
        bool written = false;
        QThread* worker = QThread::create([&] { written = writeRow(CDbMan::threadDatabase()); });
        worker->start();
        QThread::msleep(3 * CDbMan::kWindowBusyMs);
        other.release();
        QVERIFY(worker->wait(30000));
        delete worker;
        QVERIFY(written);
    }

    // A save by the user that the database refused: nothing of it is stored
    // behind the user's back (a save by the program, a row of it alone)
    // until a save by the user succeeds; the current patient's row is the
    // program's own and still goes.
    void aRefusedSaveIsNotStoredLater()
    {
        StoreEnv env;
        QVERIFY(env.db->useWindowWaits());
        auto row = [&](int oid) { return env.value(QStringLiteral("select value from systemTable where oid=?"), {oid}); };
        const QVariant title = row(41);
        const QVariant seconds = row(49);
        DbLockHolder other;
        QVERIFY(other.hold(env.db->databasePath()));
        env.settings->dcmPacsTitle = QStringLiteral("ARCHIVE");
        env.settings->recordingSeconds = 120;
        QVERIFY(!env.settings->saveSettings(SettingsDicom | SettingsUncategorized, CSettingsMan::SaveBy::User));
        QCOMPARE(env.settings->refusedMask(), int(SettingsDicom | SettingsUncategorized));
        other.release();

        env.settings->dicomPacsConfigStatus = 1;
        QVERIFY(!env.settings->saveRows({58}));
        QVERIFY(!env.settings->saveSettings(SettingsDicom));
        QVERIFY(!env.settings->saveSettings(SettingsUncategorized));
        env.settings->patientId = 7;
        QVERIFY(env.settings->saveRows({2}));
        // Other categories are saved as ever.
        env.settings->gain = 1000;
        QVERIFY(env.settings->saveSettings(SettingsDisplay | SettingsDicom));
        QCOMPARE(row(17).toInt(), 1000);
        QCOMPARE(row(41), title);
        QCOMPARE(row(49), seconds);
        QCOMPARE(row(58).toInt(), 0);
        QCOMPARE(row(2).toInt(), 7);

        QVERIFY(env.settings->saveSettings(SettingsDicom, CSettingsMan::SaveBy::User));
        QCOMPARE(env.settings->refusedMask(), int(SettingsUncategorized));
        QCOMPARE(row(41).toString(), QStringLiteral("ARCHIVE"));
        QCOMPARE(row(58).toInt(), 1);
        QVERIFY(env.settings->saveRows({58}));
    }
};

QTEST_GUILESS_MAIN(TestBusyWait)
#include "tst_busywait.moc"
