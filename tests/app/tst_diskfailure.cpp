// A recording whose disk fails under it, through the real bridge and
// main.qml. The data folder (the database with it) lies on a small ext4
// mounted through a loop device in this test's own mount namespace. The
// disk turns read-only as after a disk error (ext4's own trigger), fills, or
// is unmounted while the recording runs: the recording stops with an alert
// that gives the true cause and says what was kept and where it is offered,
// and after the disk comes back its file holds all but at most about a
// second of what was recorded before the fault.

#include "appharness.h"
#include "dbman.h"
#include "debuglog.h"
#include "fileecg.h"
#include "fileman.h"
#include "isolatedhome.h"
#include "livetap.h"
#include "logwindow.h"
#include "patientman.h"
#include "loopdisk.h"
#include "recordingcontrol.h"
#include "settingsman.h"

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <sched.h>
#include <sys/mount.h>

static IsolatedHome isolatedHome;

// Set by main: this process has a mount namespace of its own.
static bool g_ownMounts = false;

class TstDiskFailure : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<LoopDisk> m_disk;
    LiveApp m_live;
    QString m_data;

    CQmlInterface& bridge() const { return m_live.bridge(); }
    QQuickWindow* window() const { return m_live.window(); }

    // The program on a new disk of blockSize-byte blocks; empty, else why not.
    QString startOnNewDisk(int sizeKb, int blockSize, const char* timeScale)
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        m_disk = std::make_unique<LoopDisk>();
        const QString failed = m_disk->make(m_tmp->filePath("disk.img"), m_tmp->filePath("disk"), sizeKb, blockSize);
        if (!failed.isEmpty())
            return failed;
        const QString documents = m_disk->mountPoint() + "/Public";
        m_data = documents + "/MalvorantData/";
        qputenv("MALVORANT_PUBLIC_DOCUMENTS", QFile::encodeName(documents));
        qputenv("ALLUSERSPROFILE", QFile::encodeName(m_tmp->filePath("ProgramData")));
        const QString started = m_live.start(timeScale, true);
        if (!started.isEmpty())
            return started;
        closeVisibleDialogs(window());
        return QString();
    }

    void finish()
    {
        m_live.finish();
        if (m_disk)
            m_disk->unmount(true);
        m_disk.reset();
        m_tmp.reset();
    }

    // Records until the recording holds `seconds` of ECG after its lead-in;
    // the recording's file name, empty when it did not start.
    QString recordFor(double seconds)
    {
        bridge().settingsMan()->recordingSeconds = 0;
        bridge().streamStartStop(true);
        if (!AppHarness::waitFor([&] { return bridge().liveView().isLeadInComplete(); }, 30000))
            return QString();
        bridge().recordStartStop(true);
        if (!bridge().recordingControl().isRecording())
            return QString();
        const QString name = bridge().fileMan()->recordingFileName();
        const int target = int(seconds * 500);
        AppHarness::waitFor([&] { return bridge().recordingControl().samplesTaken() >= target; }, 120000);
        return name;
    }

    // Records handed to the file so far (the lead-in with them).
    int recordsHanded() const
    {
        const CFileEcg* file = bridge().fileMan()->ecgBuffer().getFileEcg();
        return file ? file->getRecordCount() : -1;
    }

    static int recordsIn(const QString& path)
    {
        const qint64 size = QFileInfo(path).size();
        return size < CFileEcg::kDataStartV2 ? 0 : int((size - CFileEcg::kDataStartV2) / 16);
    }

    // The alert on screen: title, text and informative text; closed after.
    QStringList takeAlert(int timeoutMs = 5000) { return waitForAlert(window(), timeoutMs); }

    static LogWindow errorLog() { return LogWindow(QString::fromStdString(g_pDebugLog->errorPath())); }

    // The failed recording is one line of the error log: it names the
    // recording, what the alert said, and the system's own words.
    static QString oneLineFor(const LogWindow& errors, const QString& name, const QString& why,
                              const QStringList& systemWords)
    {
        const QStringList lines = errors.lines();
        const QString all = lines.join(QLatin1Char('\n'));
        if (lines.size() != 1)
            return QStringLiteral("%1 lines:\n%2").arg(lines.size()).arg(all);
        if (!lines.first().contains(name) || !lines.first().contains(why))
            return QStringLiteral("not the recording's words: ") + all;
        for (const QString& words : systemWords) {
            if (lines.first().contains(words))
                return QString();
        }
        return QStringLiteral("not the system's words: ") + all;
    }

private slots:
    void initTestCase()
    {
        if (!g_ownMounts)
            QSKIP("a disk of the test's own needs a mount namespace (run as root)");
        if (!LoopDisk::canTriggerErrors())
            QSKIP("this kernel has no ext4 error trigger");
    }

    void cleanup() { finish(); }

    // The disk turns read-only at several moments of a recording: the alert
    // within a second or so, with the cause and what is kept; after a
    // remount the file holds what was recorded up to about a second before
    // the fault, and a start offers it waiting for its patient.
    void diskErrorLosesAtMostASecond_data()
    {
        QTest::addColumn<double>("moment");
        QTest::newRow("at 3 s") << 3.0;
        QTest::newRow("at 8.3 s") << 8.3;
        QTest::newRow("at 15.7 s") << 15.7;
    }

    void diskErrorLosesAtMostASecond()
    {
        QFETCH(double, moment);
        const QString failed = startOnNewDisk(64 * 1024, 4096, "1");
        if (!failed.isEmpty())
            QSKIP(qPrintable(failed));
        const QString name = recordFor(moment);
        QVERIFY(!name.isEmpty());
        QVERIFY(bridge().recordingControl().isRecording());
        const int handed = recordsHanded();
        QVERIFY(handed > 0);
        const LogWindow errors = errorLog();
        QVERIFY(m_disk->triggerError());
        QElapsedTimer told;
        told.start();
        QVERIFY(AppHarness::waitFor([&] { return !bridge().recordingControl().isRecording(); }, 5000));
        const QStringList alert = takeAlert();
        qInfo("stopped %lld ms after the fault", told.elapsed());
        QCOMPARE(alert.value(0), QStringLiteral("File Write Error"));
        QCOMPARE(alert.value(1), QStringLiteral("Unable to write to the ECG file"));
        const QString why = alert.value(2);
        // The system's error as it came: the read-only disk, or the failed
        // input/output of the disk that broke; never a guess at its room.
        QVERIFY2(why.contains(QStringLiteral("is on a disk that can't be written to."))
                     || why.contains(QStringLiteral("Input/output error")),
                 qPrintable(why));
        QVERIFY2(!why.contains(QStringLiteral("space")), qPrintable(why));
        const QString logged =
            oneLineFor(errors, name, why, {"Read-only file system", "Input/output error"});
        QVERIFY2(logged.isEmpty(), qPrintable(logged));
        // Its row can't be stored on that disk either: the file waits.
        QVERIFY2(why.contains(QStringLiteral("of ECG, which is offered, waiting for its patient, the next time the "
                                             "program starts.")),
                 qPrintable(why));
        QVERIFY(bridge().fileMan()->currentFileName() != name);
        QVERIFY(AppHarness::warnings().isEmpty());
        m_live.finish();

        // The disk back after a remount: all but about a second is there.
        QVERIFY(m_disk->unmount());
        const QString remounted = m_disk->mount();
        QVERIFY2(remounted.isEmpty(), qPrintable(remounted));
        const int kept = recordsIn(m_data + name);
        qInfo("%d of %d records kept (%.2f s missing)", kept, handed, (handed - kept) / 500.0);
        QVERIFY2(kept >= handed - 550, qPrintable(QStringLiteral("%1 of %2").arg(kept).arg(handed)));
        // The alert said what the disk kept, never more: what its reads
        // showed before the remount may be lost with the disk's error.
        const int keptSeconds = CFileMan::recordedSamplesOf(m_data + name) / 500;
        const QRegularExpression said(QStringLiteral("keeps (\\d+) seconds? of ECG"));
        const QRegularExpressionMatch seconds = said.match(why);
        QVERIFY2(seconds.hasMatch(), qPrintable(why));
        qInfo("the alert said %s seconds, the disk keeps %d", qPrintable(seconds.captured(1)), keptSeconds);
        QVERIFY2(seconds.captured(1).toInt() <= keptSeconds, qPrintable(why));
        QVERIFY2(seconds.captured(1).toInt() >= keptSeconds - 1, qPrintable(why));

        // The next start offers it, waiting for its patient.
        {
            int from = -1, to = -1;
            CDbMan db(m_data, from, to);
            QVERIFY2(db.isOk(), qPrintable(db.errorText()));
            CSettingsMan settings("MalvorantQml", db.database(), from, to);
            CFileMan files(m_data, db.database(), &settings, from, to);
            QVERIFY(files.reconcileDataFolder() >= 1);
            QCOMPARE(files.recoveredRecordings(), 1);
            QCOMPARE(files.currentFileName(), name);
            QCOMPARE(files.currentPatientId(), 0);
        }
    }

    // The disk (1 KiB blocks, the database on it too) fills during the
    // recording: the alert within a second says so in the system's words and
    // what was kept; no write through the database's memory-mapped index
    // ends the program.
    void fullDiskIsSaid()
    {
        const QString failed = startOnNewDisk(16 * 1024, 1024, "1");
        if (!failed.isEmpty())
            QSKIP(qPrintable(failed));
        const QString name = recordFor(2.0);
        QVERIFY(!name.isEmpty());
        const LogWindow errors = errorLog();
        QVERIFY(m_disk->fill(0));
        QElapsedTimer told;
        told.start();
        QVERIFY(AppHarness::waitFor([&] { return !bridge().recordingControl().isRecording(); }, 5000));
        qInfo("stopped %lld ms after the disk filled", told.elapsed());
        QVERIFY(told.elapsed() < 1500);
        const QStringList alert = takeAlert();
        QCOMPARE(alert.value(0), QStringLiteral("File Write Error"));
        QCOMPARE(alert.value(1), QStringLiteral("Unable to write to the ECG file"));
        const QString why = alert.value(2);
        QVERIFY2(why.startsWith(QStringLiteral("There is no space left on the device. The recording was stopped")),
                 qPrintable(why));
        // Kept and listed, or kept for the next start: either is said.
        const bool shown = bridge().fileMan()->currentFileName() == name;
        if (shown) {
            QVERIFY2(why.contains(QStringLiteral("of ECG, shown now: click \"Select Patient & Save\"")), qPrintable(why));
            QCOMPARE(m_live.ui("displayState").toInt(), 4);
        } else {
            QVERIFY2(why.contains(QStringLiteral("the next time the program starts")), qPrintable(why));
        }
        QVERIFY(recordsIn(m_data + name) > LiveView::kRingSize);
        // The file and, on the same disk, its row: one failure, one line.
        const QString logged = oneLineFor(errors, name, why, {"No space left on device"});
        QVERIFY2(logged.isEmpty(), qPrintable(logged));
        // The database still answers, with its cause, on the full disk.
        const int patient = bridge().patientUpdated(-1, "Bella", "B-1", "Anna", "Berg", 2, "Beagle", 2, "12,5",
                                                    false, 1546300800u);
        if (patient < 0)
            QVERIFY(takeAlert().value(2).startsWith(QStringLiteral("There is no space left on the disk that holds the database.")));
        QVERIFY(AppHarness::warnings().isEmpty());
    }

    // An earlier run wrote a long log, had it folded in, began it again and
    // was killed: the log file keeps its length. This run holds a read open
    // (as a list not read to its end does), so its log grows past the first
    // part of its index; the disk (1 KiB blocks) has room for the blocks
    // SQLite writes to extend the index, not for the rest of that part.
    // Each write is stored or refused; none ends the program, as a write
    // into a hole of the mapped index on a full disk would (SIGBUS).
    void databaseOnFullDiskNeverCrashes()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        m_disk = std::make_unique<LoopDisk>();
        const QString failed = m_disk->make(m_tmp->filePath("disk.img"), m_tmp->filePath("disk"), 160 * 1024, 1024);
        if (!failed.isEmpty())
            QSKIP(qPrintable(failed));
        const QString documents = m_disk->mountPoint() + "/Public";
        m_data = documents + "/MalvorantData/";
        QVERIFY(QDir().mkpath(m_data));
        {
            int from = -1, to = -1;
            CDbMan db(m_data, from, to);
            QVERIFY(db.isOk());
        }
        QProcess earlier;
        earlier.setProcessChannelMode(QProcess::ForwardedChannels);
        earlier.start(QCoreApplication::applicationFilePath(), {"longlog", m_data + "zqr.sqlite3"});
        QVERIFY(earlier.waitForFinished(300000));
        QCOMPARE(earlier.exitCode(), 0);
        QVERIFY(QFileInfo(m_data + "zqr.sqlite3-wal").size() > 5000 * 4096);

        qputenv("MALVORANT_PUBLIC_DOCUMENTS", QFile::encodeName(documents));
        qputenv("ALLUSERSPROFILE", QFile::encodeName(m_tmp->filePath("ProgramData")));
        const QString started = m_live.start("1", true);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        closeVisibleDialogs(window());
        QList<int> stored; // the patients said stored
        {
            QSqlDatabase reader = QSqlDatabase::addDatabase("QSQLITE", "reader");
            reader.setDatabaseName(m_data + "zqr.sqlite3");
            QVERIFY(reader.open());
            QSqlQuery hold(reader);
            QVERIFY(hold.exec("begin"));
            QVERIFY(hold.exec("select count(*) from patientTable") && hold.next());
            // The index's first part covers 4,062 pages of the log; when
            // the second is mapped, the disk has 16 KiB left.
            int refused = 0;
            bool filled = false;
            for (int i = 0; i < 2500; ++i) {
                if (!filled) {
                    // The log's own count of its pages (the held read keeps
                    // it from starting again): the disk fills near the end
                    // of the index's first part.
                    QSqlQuery frames(*bridge().dbMan()->database());
                    if (frames.exec("pragma wal_checkpoint(PASSIVE)") && frames.next()
                        && frames.value(1).toInt() > 3900) {
                        QVERIFY(m_disk->fill(16 * 1024));
                        filled = true;
                    }
                }
                const int id = bridge().patientMan()->createPatient(
                    QStringLiteral("Patient %1 ").arg(i) + QString(200, QLatin1Char('x')), QStringLiteral("F-%1").arg(i),
                    "Anna", "Berg", 2, 2, 10.0f, 0, "Beagle", 1546300800, QString(), QString());
                if (id > 0)
                    stored << id;
                else
                    ++refused;
            }
            qInfo("%d stored, %d refused; filled: %d", int(stored.size()), refused, int(filled));
            QVERIFY(filled);
            // The disk took some and refused the rest: each of them went one way.
            QVERIFY(!stored.isEmpty());
            QVERIFY(refused > 0);
            hold.finish();
            reader.rollback();
        }
        QSqlDatabase::removeDatabase("reader");
        // What was said stored is there, each once, and nothing refused is:
        // read on a connection of the test's own once the read has ended.
        QStringList ids;
        for (int id : stored)
            ids << QString::number(id);
        const QString db = m_data + "zqr.sqlite3";
        QCOMPARE(valueOnOwnConnection(db, "select count(*) from patientTable where length(patientName) > 200").toInt(),
                 int(stored.size()));
        QCOMPARE(valueOnOwnConnection(db, QString("select count(*) from patientTable where length(patientName) > 200 "
                                                  "and patientId in (%1)")
                                              .arg(ids.join(',')))
                     .toInt(),
                 int(stored.size()));
        AppHarness::warnings().clear();
    }

    // The data folder's disk is unmounted under the recording: the alert
    // says the folder is gone and where the ECG stays; nothing blank poses
    // as the recording. With the disk back, its file holds the recording.
    void vanishedFolderIsSaid()
    {
        const QString failed = startOnNewDisk(64 * 1024, 4096, "1");
        if (!failed.isEmpty())
            QSKIP(qPrintable(failed));
        const QString name = recordFor(4.0);
        QVERIFY(!name.isEmpty());
        const int handed = recordsHanded();
        QVERIFY(handed > LiveView::kRingSize);
        const LogWindow errors = errorLog();
        QVERIFY(m_disk->unmount(true));
        QElapsedTimer told;
        told.start();
        QVERIFY(AppHarness::waitFor([&] { return !bridge().recordingControl().isRecording(); }, 5000));
        qInfo("stopped %lld ms after the unmount", told.elapsed());
        const QStringList alert = takeAlert();
        QCOMPARE(alert.value(1), QStringLiteral("Unable to write to the ECG file"));
        QCOMPARE(alert.value(2),
                 QStringLiteral("The data folder %1 is no longer there: its disk was removed or unmounted. The ECG "
                                "recorded until then stays in its file on that disk: when the disk is back, the ECG is "
                                "offered, waiting for its patient, the next time the program starts.")
                     .arg(QDir::toNativeSeparators(QDir::cleanPath(m_data))));
        const QString logged = oneLineFor(errors, name, alert.value(2), {"No such file or directory"});
        QVERIFY2(logged.isEmpty(), qPrintable(logged));
        QVERIFY(bridge().fileMan()->currentFileName() != name);
        QVERIFY(m_live.ui("displayState").toInt() != 4);
        m_live.finish();

        // Everything let go of the old disk: it comes back with the file.
        const QString remounted = m_disk->mount();
        QVERIFY2(remounted.isEmpty(), qPrintable(remounted));
        QVERIFY(recordsIn(m_data + name) >= handed - 550);
    }
};

// An earlier run of the program: a long log folded in, a few pages more
// after it, and the end without closing (as when killed).
static int writeLongLog(const char* path)
{
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "earlier");
    db.setDatabaseName(QString::fromLocal8Bit(path));
    if (!db.open())
        return 1;
    QSqlQuery q(db);
    if (!q.exec("pragma journal_mode=wal") || !q.exec("pragma wal_autocheckpoint=0")
        || !q.exec("create table earlierRun(x blob)"))
        return 2;
    for (int i = 0; i < 2000; ++i) {
        if (!q.exec("insert into earlierRun values (randomblob(3000))"))
            return 3;
    }
    if (!q.exec("pragma wal_checkpoint(PASSIVE)") || !q.exec("delete from earlierRun"))
        return 4;
    ::_exit(0);
}

int main(int argc, char** argv)
{
    if (argc > 2 && std::strcmp(argv[1], "longlog") == 0) {
        QCoreApplication app(argc, argv);
        return writeLongLog(argv[2]);
    }
    // Before any thread starts: a mount namespace of this process's own, so
    // its disks are seen by nobody else and go with the process.
    g_ownMounts = ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    QApplication app(argc, argv);
    TstDiskFailure test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_diskfailure.moc"
