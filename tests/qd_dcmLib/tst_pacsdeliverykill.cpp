// The background PACS upload killed (SIGKILL) at each moment between a
// study's storage on the PACS and its mark in the database, also while
// another program holds the database's write lock (so the mark waits and is
// refused): a child process sends three recordings through the real
// scheduler to dcmqrscp and dies at the chosen moment; a second run on the
// same folder finishes the queue. Every study must be on the PACS once and
// every recording marked as sent.
#include "childrun.h"
#include "dblockholder.h"
#include "dcmfronttestenv.h"
#include "dicomrig.h"

#include "dcmcomm.h"
#include "dcmscheduler.h"
#include "dcmsentmarks.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <functional>

using namespace dcmtest;
using dicomrig::ToolPeer;

namespace {

// The step after which the child says so (and, when it is the kill step,
// dies). Said from the worker thread too.
void stepHook(const char* step)
{
    childrun::say(QByteArray("step ") + step);
    childrun::killAtStep(step);
}

// Sends the recordings not yet sent one by one as the screen does: through
// the DICOM front, the recording claimed from the background while it goes,
// marked when the answer has come.
bool sendFromTheScreen(CDbMan& db, CSettingsMan& settings, const QString& folder, CDcmScheduler& scheduler)
{
    AnswerRecorder answers;
    CDcmComm comm(&answers, db.database(), &settings, 1, QStringLiteral("8.0.2 build: 078"));
    QList<QPair<int, QStringList>> due;
    {
        QSqlQuery q(*db.database());
        if (!q.exec(QStringLiteral("select ecgId, fileName, pacsStudyUuid from ecgTable where pacsStatus<2 "
                                   "and patientId!=0 order by ecgId")))
            return false;
        while (q.next())
            due.append({q.value(0).toInt(), {q.value(1).toString(), q.value(2).toString()}});
    }
    for (const auto& [ecgId, row] : due) {
        if (scheduler.queueState(ecgId) == CDcmScheduler::QueueState::None || !scheduler.claimForeground(ecgId))
            continue;
        const qsizetype before = answers.answers.size();
        if (!comm.sendPacsFile(folder + QLatin1Char('/') + row[0], row[1], QString(), QString(), ecgId))
            return false;
        if (!QTest::qWaitFor([&] { return answers.answers.size() > before; }, 60000))
            return false;
        scheduler.releaseForeground(ecgId);
        const Answer answer = answers.answers.last();
        if (answer.hasNetworkError || answer.hasErrorResponse)
            return false;
        scheduler.markSent(ecgId);
    }
    return true;
}

// child <folder> <killStep> <road>: the program's store and PACS upload on
// the folder, as a start of the program builds them; sends from the screen
// (road "front") or lets the background queue run (road "back") until
// nothing is due, and says "idle <owed marks>".
int childMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5)
        return 2;
    const QString folder = args[2];
    childrun::killStep = args[3].toLatin1();
    const bool front = args[4] == QLatin1String("front");
    CDcmSentMarks::setStepHook(stepHook);
    int from = -1, to = -1;
    CDbMan db(folder, from, to);
    if (!db.isOk())
        return 3;
    CSettingsMan settings(QStringLiteral("MalvorantQml"), db.database(), from, to);
    CFileMan files(folder + QLatin1Char('/'), db.database(), &settings, from, to);
    // As the program does once its window shows.
    db.useWindowWaits();
    AnswerRecorder answers;
    CDcmScheduler scheduler(&answers, db.database(), &settings, &files, 1, QStringLiteral("8.0.2 build: 078"));
    // Started (a start needs the database free); the parent may take the
    // lock now and says when to go on.
    childrun::say("ready");
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 5;
    if (front && !sendFromTheScreen(db, settings, folder, scheduler))
        return 6;
    scheduler.backgroundUploadTimerExpired();
    if (!QTest::qWaitFor([&] { return !scheduler.isUploadInProgress(); }, 60000))
        return 4;
    childrun::say("idle " + QByteArray::number(scheduler.owedMarks().size()));
    return 0;
}

struct ChildRun
{
    bool ended = false;   // ran to its end by itself
    bool killed = false;  // ended by the SIGKILL of the step or of the parent
    QList<QByteArray> steps;
    int owedAtIdle = -1;
};

} // namespace

class TestPacsDeliveryKill : public QObject
{
    Q_OBJECT

    // onReady runs when the child has started, before it sends.
    ChildRun runChild(const QString& folder, const QByteArray& killStep, const QByteArray& road,
                      const QByteArray& killOnLine = {}, const std::function<void()>& onReady = {})
    {
        ChildRun run;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("child"), folder, QString::fromLatin1(killStep), QString::fromLatin1(road)});
        bool seen = false;
        childrun::Watch watch;
        watch.onLine = [&](const QList<QByteArray>& f, qint64) {
            if (f.value(0) == "step" && f.size() > 1) {
                run.steps << f[1];
                if (!killOnLine.isEmpty() && f[1] == killOnLine)
                    seen = true;
            } else if (f.value(0) == "ready") {
                if (onReady)
                    onReady();
                child.write("go\n");
            } else if (f.value(0) == "idle" && f.size() > 1) {
                run.owedAtIdle = f[1].toInt();
            }
        };
        watch.killNow = [&](qint64) { return seen; };
        watch.limitMs = 90000;
        const childrun::Ended end = childrun::watchChild(child, watch);
        run.killed = end.killedAt >= 0
            || (child.exitStatus() == QProcess::CrashExit && !end.tooLong);
        run.ended = !end.tooLong && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
        return run;
    }

private slots:
    // Workers note deliveries while the window's thread rewrites the file
    // for marks it stored: no note is lost.
    void notesOfWorkersSurviveRewrites()
    {
        StoreEnv env;
        const int patient = addPatient(env, QStringLiteral("Rex"));
        QList<int> rows;
        for (int i = 1; i <= 20; ++i)
            rows << addRecording(env, patient, QStringLiteral("R%1").arg(i), false);
        CDcmSentMarks marks(env.files.get());
        QThread* worker = QThread::create([&] {
            for (int id = 1000; id < 1200; ++id)
                CDcmSentMarks::recordDelivery(env.dataFolder(), id);
        });
        worker->start();
        for (int round = 0; round < 5; ++round) {
            for (int id : rows) {
                QVERIFY(CDcmSentMarks::recordDelivery(env.dataFolder(), id));
                QVERIFY(marks.mark(id));
            }
        }
        QVERIFY(worker->wait(60000));
        delete worker;
        QFile file(CDcmSentMarks::filePathIn(env.dataFolder()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QSet<int> noted;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                noted.insert(line.toInt());
        }
        QSet<int> expected;
        for (int id = 1000; id < 1200; ++id)
            expected.insert(id);
        QCOMPARE(noted, expected);
    }

    void killBetweenStorageAndMark_data()
    {
        QTest::addColumn<QByteArray>("road");
        QTest::addColumn<QByteArray>("killStep");
        QTest::addColumn<QByteArray>("killOnLine");
        QTest::addColumn<bool>("locked");

        for (const char* road : {"back", "front"}) {
            const QByteArray r(road);
            // Noted on the disk by the worker, before the thread has ended.
            QTest::addRow("%s: delivery noted, lock held", road) << r << QByteArray("delivered") << QByteArray() << true;
            QTest::addRow("%s: mark about to be tried, lock held", road) << r << QByteArray("marking") << QByteArray() << true;
            // The parent kills once it hears the mark starts: inside the
            // mark's wait for the lock, or right after it was refused.
            QTest::addRow("%s: waiting for the lock", road) << r << QByteArray("-") << QByteArray("marking") << true;
            QTest::addRow("%s: mark refused, owed", road) << r << QByteArray("owed") << QByteArray() << true;
            QTest::addRow("%s: mark stored, note not yet removed", road) << r << QByteArray("marked") << QByteArray() << false;
            QTest::addRow("%s: note removed", road) << r << QByteArray("forgotten") << QByteArray() << false;
        }
    }

    void killBetweenStorageAndMark()
    {
        QFETCH(QByteArray, road);
        QFETCH(QByteArray, killStep);
        QFETCH(QByteArray, killOnLine);
        QFETCH(bool, locked);

        QTemporaryDir work;
        QVERIFY(work.isValid());
        ToolPeer pacs;
        QVERIFY(pacs.startQrScp(work.path(), QStringLiteral("QRSCP")));

        QList<int> ids;
        QStringList studies;
        QString folder;
        QString dbPath;
        StoreEnv env;
        {
            const int patient = addPatient(env, QStringLiteral("Rex"));
            for (int i = 1; i <= 3; ++i)
                ids << addRecording(env, patient, QStringLiteral("R%1").arg(i));
            for (int id : ids)
                studies << env.value(QStringLiteral("select pacsStudyUuid from ecgTable where ecgId=?"), {id}).toString();
            configurePacs(*env.settings, pacs.port(), pacs.aeTitle());
            QVERIFY(env.settings->saveSettings(SettingsDicom));
            folder = env.dir.path();
            dbPath = env.db->databasePath();
        }

        DbLockHolder lock;
        bool held = false;
        const ChildRun first = runChild(folder, killStep, road, killOnLine,
                                        [&] { held = !locked || lock.hold(dbPath); });
        QVERIFY(held);
        QVERIFY2(first.killed, first.steps.join(' ').constData());
        QVERIFY(first.steps.contains("delivered"));
        lock.release();

        // The next start: nothing sent twice, the rest sent, all marked.
        const ChildRun second = runChild(folder, QByteArray("-"), road);
        QVERIFY2(second.ended, second.steps.join(' ').constData());
        QCOMPARE(second.owedAtIdle, 0);
        for (int i = 0; i < ids.size(); ++i) {
            QCOMPARE(dicomrig::objectsOfStudy(pacs.storageFolder(), studies[i]), 1);
            QCOMPARE(env.value(QStringLiteral("select pacsStatus from ecgTable where ecgId=?"), {ids[i]}).toInt(), 2);
        }
        QVERIFY(!QFileInfo::exists(CDcmSentMarks::filePathIn(folder)));
    }
};

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "child") == 0)
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestPacsDeliveryKill test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pacsdeliverykill.moc"
