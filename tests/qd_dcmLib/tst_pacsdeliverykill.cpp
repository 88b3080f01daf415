// A PACS send killed (SIGKILL) at each of its moments: the object made, the
// association open, the transfer begun and ended, the PACS's answer lost or
// read, the delivery noted, the mark tried, refused and stored; with the
// database free and while another program holds its write lock; against
// DCMTK's dcmqrscp and Orthanc. A child process sends two recordings
// through the real scheduler (or from the screen) and dies at the chosen
// moment; a second run on the same folder finishes the queue. Each study must
// then be on the PACS as one object, the very object an export of its
// recording makes, and every recording marked as sent. A recording changed
// between the two runs goes as a new object.
#include "childrun.h"
#include "dblockholder.h"
#include "dcmfronttestenv.h"
#include "dicomrig.h"

#include "dcmcomm.h"
#include "dcmexportpatient.h"
#include "dcmfile.h"
#include "dcmscheduler.h"
#include "dcmsendsteps.h"
#include "dcmsentmarks.h"
#include "dicomuid.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <QCoreApplication>
#include <QElapsedTimer>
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
#include <utility>

using namespace dcmtest;
using dicomrig::ToolPeer;

namespace {

// The step at which the child holds (says "holding <step>" and waits for the
// parent's kill) instead of killing itself.
QByteArray g_holdStep;

// The step after which the child says so and, when it is the kill step,
// dies or holds. Said from the worker thread too.
void stepHook(const char* step)
{
    childrun::say(QByteArray("step ") + step);
    if (g_holdStep == step) {
        childrun::say(QByteArray("holding ") + step);
        for (;;)
            QThread::sleep(1);
    }
    childrun::killAtStep(step);
}

// Sends the recordings not yet sent one by one as the screen does: through
// the DICOM front with the breed and weight of the recording's own patient,
// the recording claimed from the background while it goes, marked when the
// answer has come.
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
        DcmExportPatient patient;
        if (!loadExportPatient(*db.database(), row[0], patient))
            return false;
        const qsizetype before = answers.answers.size();
        if (!comm.sendPacsFile(folder + QLatin1Char('/') + row[0], row[1], patient.breedDescription, patient.weight,
                               ecgId))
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
// nothing is due, and says "idle <owed marks>". A kill step "hold:<step>"
// holds at that step for the parent to kill.
int childMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5)
        return 2;
    const QString folder = args[2];
    const QByteArray killStep = args[3].toLatin1();
    if (killStep.startsWith("hold:"))
        g_holdStep = killStep.mid(5);
    else
        childrun::killStep = killStep;
    const bool front = args[4] == QLatin1String("front");
    DcmSendSteps::setHook(stepHook);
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

// How the parent ends a child that did not kill itself: once it said a step
// (killOnLine), or once it holds and heldUntil says yes.
struct ParentKill
{
    QByteArray killOnLine;
    std::function<bool()> heldUntil;
};

// The SOP Instance UID of the object an export of the recording makes, as
// the program exports it.
QString exportedInstance(StoreEnv& env, int ecgId, const QString& dcePath)
{
    const QString fileName = env.value(QStringLiteral("select fileName from ecgTable where ecgId=?"), {ecgId}).toString();
    DcmExportPatient patient;
    if (!loadExportPatient(env.database(), fileName, patient))
        return {};
    CDcmFile dcm;
    dcm.setPatient(patient);
    dcm.studyInstanceUid = env.value(QStringLiteral("select pacsStudyUuid from ecgTable where ecgId=?"), {ecgId}).toString();
    if (dcm.ecgToDicomConversion(env.path(fileName), dcePath, env.settings->dcmInstitutionName))
        return {};
    return dicomrig::valueOf(dcePath, DCM_SOPInstanceUID);
}

} // namespace

class TestPacsDeliveryKill : public QObject
{
    Q_OBJECT

    QTemporaryDir m_work;
    ToolPeer m_qrScp;
    ToolPeer m_orthanc;

    ToolPeer& pacs(const QString& name) { return name == QLatin1String("orthanc") ? m_orthanc : m_qrScp; }

    // onReady runs when the child has started, before it sends.
    ChildRun runChild(const QString& folder, const QByteArray& killStep, const QByteArray& road,
                      const ParentKill& parentKill = {}, const std::function<void()>& onReady = {})
    {
        ChildRun run;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("child"), folder, QString::fromLatin1(killStep), QString::fromLatin1(road)});
        bool seen = false;
        bool holding = false;
        QElapsedTimer sinceCheck;
        childrun::Watch watch;
        watch.onLine = [&](const QList<QByteArray>& f, qint64) {
            if (f.value(0) == "step" && f.size() > 1) {
                run.steps << f[1];
                if (!parentKill.killOnLine.isEmpty() && f[1] == parentKill.killOnLine)
                    seen = true;
            } else if (f.value(0) == "holding") {
                holding = true;
                sinceCheck.start();
            } else if (f.value(0) == "ready") {
                if (onReady)
                    onReady();
                child.write("go\n");
            } else if (f.value(0) == "idle" && f.size() > 1) {
                run.owedAtIdle = f[1].toInt();
            }
        };
        watch.killNow = [&](qint64) {
            if (seen)
                return true;
            if (!holding || !parentKill.heldUntil || sinceCheck.elapsed() < 50)
                return false;
            sinceCheck.restart();
            return parentKill.heldUntil();
        };
        watch.limitMs = 60000;
        const childrun::Ended end = childrun::watchChild(child, watch);
        run.killed = end.killedAt >= 0 || (child.exitStatus() == QProcess::CrashExit && !end.tooLong);
        run.ended = !end.tooLong && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
        return run;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        QVERIFY(m_qrScp.startQrScp(m_work.filePath(QStringLiteral("qr")), QStringLiteral("QRSCP")));
        QVERIFY2(ToolPeer::orthancInstalled(), "Orthanc is not installed: tools/install-deps installs it");
        QVERIFY(m_orthanc.startOrthanc(m_work.filePath(QStringLiteral("orthanc")), QStringLiteral("ORTHANC")));
    }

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

    void killDuringSend_data()
    {
        QTest::addColumn<QString>("pacsName");
        QTest::addColumn<QByteArray>("road");
        QTest::addColumn<QByteArray>("killStep");
        QTest::addColumn<QByteArray>("killOnLine");
        QTest::addColumn<bool>("locked");
        // What the first recording becomes between the runs: "", "renamed"
        // (its patient's name) or "new patient" (given to another patient).
        QTest::addColumn<QString>("change");
        // Objects of the first study on the PACS right after the kill; -1
        // when either may be.
        QTest::addColumn<int>("afterKill");

        struct Step
        {
            const char* name;
            const char* killStep;
            const char* killOnLine;
            int afterKill;
            int locks;  // 1 free, 2 locked, 3 both
            bool front; // also sent from the screen
        };
        // In the order of a send. Each kill before the delivery is noted
        // leaves the recording unmarked: the restart sends it again.
        const Step steps[] = {
            {"object made", "converted", "", 0, 3, false},
            {"association open", "associated", "", 0, 3, false},
            {"transfer begun", "sending", "", 0, 3, false},
            {"transfer ended", "sent", "", -1, 3, false},
            // The PACS has stored it and answered; the answer is never read.
            {"answer lost", "hold:sent", "", 1, 3, true},
            {"answer read", "answered", "", 1, 3, false},
            {"delivery noted", "delivered", "", 1, 3, true},
            {"mark about to be tried", "marking", "", 1, 2, true},
            // Killed once it says the mark starts: inside the mark's wait for
            // the lock, or right after it was refused.
            {"waiting for the lock", "-", "marking", 1, 2, true},
            {"mark refused, owed", "owed", "", 1, 2, true},
            {"mark stored, note not yet removed", "marked", "", 1, 1, true},
            {"note removed", "forgotten", "", 1, 1, true},
        };
        // The background upload at every step on both PACS; a send from the
        // screen (the same worker, its own marking) where it marks, and where
        // the answer is lost.
        for (const char* pacsName : {"dcmqrscp", "orthanc"}) {
            for (const char* road : {"back", "front"}) {
                const bool front = std::strcmp(road, "front") == 0;
                const bool orthanc = std::strcmp(pacsName, "orthanc") == 0;
                for (const Step& step : steps) {
                    const bool answerLost = std::strcmp(step.killStep, "hold:sent") == 0;
                    if (front && (!step.front || (orthanc && !answerLost)))
                        continue;
                    for (int lock : {1, 2}) {
                        if (!(step.locks & lock))
                            continue;
                        QTest::addRow("%s, %s: %s, %s", pacsName, road, step.name, lock == 2 ? "locked" : "free")
                            << QString::fromLatin1(pacsName) << QByteArray(road) << QByteArray(step.killStep)
                            << QByteArray(step.killOnLine) << (lock == 2) << QString() << step.afterKill;
                    }
                }
            }
        }
        // Changed between the runs: a new object beside the one the PACS has.
        for (const auto& [pacsName, change] : {std::pair{"dcmqrscp", "new patient"}, std::pair{"orthanc", "new patient"},
                                               std::pair{"orthanc", "renamed"}})
            QTest::addRow("%s, back: answer lost, then %s", pacsName, change)
                << QString::fromLatin1(pacsName) << QByteArray("back") << QByteArray("hold:sent") << QByteArray()
                << false << QString::fromLatin1(change) << 1;
    }

    void killDuringSend()
    {
        QFETCH(QString, pacsName);
        QFETCH(QByteArray, road);
        QFETCH(QByteArray, killStep);
        QFETCH(QByteArray, killOnLine);
        QFETCH(bool, locked);
        QFETCH(QString, change);
        QFETCH(int, afterKill);
        ToolPeer& peer = pacs(pacsName);
        QVERIFY(peer.isRunning());
        auto onPacs = [&](const QString& study) {
            bool ok = false;
            const QStringList uids = dicomrig::instancesOnPacs(peer.port(), peer.aeTitle(), study, &ok);
            return ok ? uids : QStringList{QStringLiteral("query failed")};
        };

        StoreEnv env;
        QList<int> ids;
        QStringList studies;
        const int patient = addPatient(env, QStringLiteral("Rex"), 12.5, 0, QStringLiteral("Beagle"));
        for (int i = 1; i <= 2; ++i) {
            const int id = addRecording(env, patient, QStringLiteral("R%1").arg(i), false);
            // Ten seconds: an object of several transfer units, so that a
            // transfer begun is not yet ended.
            QVERIFY(writeRecording(recordingPath(env, id), QStringLiteral("R%1").arg(i), QStringLiteral("Rex"),
                                   QStringLiteral("Smith"), 5000));
            // Studies of their own on the PACS the rows share.
            studies << makeDicomUid();
            env.exec(QStringLiteral("update ecgTable set pacsStudyUuid=? where ecgId=?"), {studies.last(), id});
            ids << id;
        }
        configurePacs(*env.settings, peer.port(), peer.aeTitle());
        QVERIFY(env.settings->saveSettings(SettingsDicom));
        const QString folder = env.dir.path();

        DbLockHolder lock;
        bool held = false;
        ParentKill parentKill;
        parentKill.killOnLine = killOnLine;
        parentKill.heldUntil = [&] { return onPacs(studies[0]).size() == 1; };
        const ChildRun first = runChild(folder, killStep, road, parentKill,
                                        [&] { held = !locked || lock.hold(env.db->databasePath()); });
        QVERIFY(held);
        QVERIFY2(first.killed, first.steps.join(' ').constData());
        const QByteArray reached = killStep.startsWith("hold:") ? killStep.mid(5) : killStep;
        QVERIFY2(first.steps.contains(reached == "-" ? killOnLine : reached), first.steps.join(' ').constData());
        lock.release();
        const QStringList firstObject = onPacs(studies[0]);
        if (afterKill >= 0)
            QCOMPARE(firstObject.size(), afterKill);

        if (change == QLatin1String("renamed")) {
            env.exec(QStringLiteral("update patientTable set patientName='Rexy' where patientId="
                                    "(select patientId from ecgTable where ecgId=?)"),
                     {ids[0]});
        } else if (change == QLatin1String("new patient")) {
            const int other = addPatient(env, QStringLiteral("Bella"), 12.5, 0, QStringLiteral("Beagle"));
            env.exec(QStringLiteral("update ecgTable set patientId=? where ecgId=?"), {other, ids[0]});
        }

        // The next start: nothing sent twice, the rest sent, all marked.
        const ChildRun second = runChild(folder, QByteArray("-"), road);
        QVERIFY2(second.ended, second.steps.join(' ').constData());
        QCOMPARE(second.owedAtIdle, 0);
        for (int i = 0; i < ids.size(); ++i) {
            const QStringList objects = onPacs(studies[i]);
            const QString exported = exportedInstance(env, ids[i], env.path(QStringLiteral("export%1.dce").arg(i)));
            QVERIFY(!exported.isEmpty());
            if (i == 0 && !change.isEmpty()) {
                // What the PACS had stays; the changed recording is a new object.
                QCOMPARE(objects.size(), 2);
                QVERIFY2(objects.contains(firstObject.value(0)), qPrintable(objects.join(' ')));
                QVERIFY(exported != firstObject.value(0));
            } else {
                QCOMPARE(objects.size(), 1);
            }
            // An export of the recording as it is now is the object the PACS has.
            QVERIFY2(objects.contains(exported), qPrintable(objects.join(' ') + " / " + exported));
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
