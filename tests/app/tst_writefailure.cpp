// Writes the database refuses for a real reason: the disk that holds it is
// full. The database lies on a small disk of its own (a tmpfs in a mount
// namespace of this test), the recordings on the ordinary one, so every
// write of the database fails while the recording files are written. Through
// the real bridge and main.qml, each place the user acted says that the
// change was not saved and why, and nothing is reported stored that was not.
// A search for devices, which no alert speaks of, writes one error line.

#include "appharness.h"
#include "dbman.h"
#include "dcmcomm.h"
#include "debuglog.h"
#include "deviceselection.h"
#include "fileman.h"
#include "isolatedhome.h"
#include "ownmounts.h"
#include "livetap.h"
#include "logwindow.h"
#include "patientman.h"
#include "recordingcontrol.h"
#include "screenclicks.h"
#include "settingsman.h"

#include <QApplication>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

static IsolatedHome isolatedHome;

// Set by main: this process has a mount namespace of its own.
static bool g_ownMounts = false;

namespace {
const QString kFull = QStringLiteral("There is no space left on the disk that holds the database.");
}

class TstWriteFailure : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_disk;
    QString m_dbFolder;
    LiveApp m_live;

    CQmlInterface& bridge() const { return m_live.bridge(); }
    QQuickWindow* window() const { return m_live.window(); }
    QVariant ui(const char* name) const { return m_live.ui(name); }

    // The value of the first column of the first row, read on a connection
    // of the test's own.
    QVariant stored(const QString& sql) { return valueOnOwnConnection(m_dbFolder + "zqr.sqlite3", sql); }

    // Fills the database's disk to the last byte; false when it did not fill.
    bool fillDisk()
    {
        // The log starts empty, so each later write must grow it.
        QSqlQuery checkpoint(*bridge().dbMan()->database());
        checkpoint.exec("pragma wal_checkpoint(TRUNCATE)");
        checkpoint.finish();
        return ownmounts::fillDiskOf(m_disk);
    }
    void freeDisk() { QFile::remove(m_disk + "/filler"); }

    // The alert on screen: title, text and informative text; closed after.
    QStringList takeAlert() { return waitForAlert(window(), 5000); }

    QQuickItem* openView(const QString& name) { return screen::openView(window(), name); }
    QObject* find(const char* name) const { return window()->findChild<QObject*>(QLatin1String(name)); }

    // Records a few seconds and stops; the name of the recording.
    QString recordAndStop()
    {
        bridge().settingsMan()->recordingSeconds = 0;
        bridge().streamStartStop(true);
        if (!AppHarness::waitFor([&] { return bridge().liveView().isLeadInComplete(); }, 30000))
            return QString();
        bridge().recordStartStop(true);
        if (!bridge().recordingControl().isRecording())
            return QString();
        CFileMan& files = *bridge().fileMan();
        const QString name = files.recordingFileName();
        const QString path = files.dataFolder() + name;
        AppHarness::waitFor([&] {
            return (QFileInfo(path).size() - 110000) / 16 >= LiveView::kRingSize + LiveView::kRecordingDelay + 500;
        }, 15000);
        bridge().streamStartStop(false);
        return name;
    }

private slots:
    void initTestCase()
    {
        if (!g_ownMounts)
            QSKIP(ownmounts::kNoMountNamespace);
        QVERIFY(m_tmp.isValid());
        m_disk = m_tmp.filePath("dbdisk");
        QVERIFY(QDir().mkpath(m_disk));
        QVERIFY2(::mount("tmpfs", QFile::encodeName(m_disk).constData(), "tmpfs", 0, "size=4m,mode=0755") == 0,
                 "tmpfs could not be mounted");
        // The database, made as a first start makes it, on the small disk.
        m_dbFolder = m_disk + "/store/";
        QVERIFY(QDir().mkpath(m_dbFolder));
        {
            int from = -1, to = -1;
            CDbMan db(m_dbFolder, from, to);
            QVERIFY(db.isOk());
            CSettingsMan settings("MalvorantQml", db.database(), from, to);
            CPatientMan patients(db.database(), &settings, from, to, 1);
            CFileMan files(m_dbFolder, db.database(), &settings, from, to);
        }
        // The data folder on the ordinary disk names it.
        const QString documents = m_tmp.filePath("Public");
        const QString data = documents + "/MalvorantData/";
        QVERIFY(QDir().mkpath(data));
        QVERIFY(QFile::link(m_dbFolder + "zqr.sqlite3", data + "zqr.sqlite3"));
        qputenv("MALVORANT_PUBLIC_DOCUMENTS", QFile::encodeName(documents));
        qputenv("ALLUSERSPROFILE", QFile::encodeName(m_tmp.filePath("ProgramData")));
        const QString failed = m_live.start("10", true);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        closeVisibleDialogs(window());
        // The database's log is on the small disk, the recordings are not.
        QVERIFY(QFileInfo::exists(m_dbFolder + "zqr.sqlite3-wal"));
        QCOMPARE(bridge().fileMan()->dataFolder(), data);
    }

    void cleanupTestCase()
    {
        freeDisk();
        m_live.finish();
        if (!m_disk.isEmpty())
            ::umount2(QFile::encodeName(m_disk).constData(), MNT_DETACH);
    }

    // Each place where a change is made, with the database's disk full: the
    // alert says what was not saved and why, the screen and the database
    // keep what was there. Once the disk has room again, the same changes go.
    void everyRefusedWriteIsToldWhereTheUserActed()
    {
        CFileMan& files = *bridge().fileMan();
        const int patient = bridge().patientUpdated(-1, "Bella", "B-1", "Anna", "Berg", 2, "Beagle", 2, "12,5",
                                                    false, 1546300800u);
        QVERIFY(patient > 0);
        QCOMPARE(stored(QString("select weight from patientTable where patientId=%1").arg(patient)).toDouble(), 12.5);
        const QString pending = recordAndStop();
        QVERIFY(!pending.isEmpty());
        QCOMPARE(ui("displayState").toInt(), 4);
        const int pendingId = files.currentEcgId();
        QVERIFY(pendingId > 0);
        closeVisibleDialogs(window());

        QVERIFY2(fillDisk(), "the database's disk did not fill");

        // The recording given to the patient: it still waits for one.
        bridge().ecgPatientAssignment(patient);
        QCOMPARE(takeAlert(), (QStringList{"Not Saved", "The ECG was not saved for the patient.",
                                           kFull + " It still waits for its patient."}));
        QCOMPARE(ui("displayState").toInt(), 4);
        // Its row is there and still patient 0's (a row that is gone reads as 0 too).
        QCOMPARE(stored(QString("select count(*) from ecgTable where ecgId=%1 and patientId=0").arg(pendingId)).toInt(), 1);
        QVERIFY(QFileInfo::exists(files.dataFolder() + pending));

        // The patient form: the patient is not saved, the form stays open with
        // what was typed, and the screen keeps the stored patient.
        QQuickItem* view = openView("patients");
        QVERIFY(view);
        QMetaObject::invokeMethod(view, "openEditPatient", Q_ARG(QVariant, patient));
        QVERIFY(view->property("formOpen").toBool());
        find("patientNameField")->setProperty("text", "Bella Rose");
        find("ownerLastField")->setProperty("text", "Novak");
        find("weightField")->setProperty("text", "13,5");
        QVariant result;
        QMetaObject::invokeMethod(view, "saveForm", Q_RETURN_ARG(QVariant, result));
        QVERIFY(result.toMap().value("failed").toBool());
        QCOMPARE(takeAlert(), (QStringList{"Not Saved", "The patient was not saved.",
                                           kFull + " What you typed is still in the form."}));
        QVERIFY(view->property("formOpen").toBool());
        QCOMPARE(find("patientNameField")->property("text").toString(), QStringLiteral("Bella Rose"));
        QCOMPARE(find("ownerLastField")->property("text").toString(), QStringLiteral("Novak"));
        QCOMPARE(stored(QString("select patientName from patientTable where patientId=%1").arg(patient)).toString(),
                 QStringLiteral("Bella"));
        QCOMPARE(bridge().patientMan()->patientName, QStringLiteral("Bella"));
        // A new patient is not saved either.
        const int patientsBefore = stored("select count(*) from patientTable").toInt();
        QVERIFY(patientsBefore > 0);
        QCOMPARE(bridge().patientUpdated(-1, "Max", "M-1", "Jo", "Berg", 2, "Boxer", 1, "20", true, 1546300800u), -1);
        QCOMPARE(takeAlert().value(1), QStringLiteral("The patient was not saved."));
        QCOMPARE(stored("select count(*) from patientTable").toInt(), patientsBefore);
        QMetaObject::invokeMethod(view, "showList");
        view->setProperty("visible", false);

        // The waiting recording discarded: it is not deleted.
        bridge().ecgPatientAssignmentAborted();
        QCOMPARE(takeAlert(), (QStringList{"Not Deleted", "The ECG was not deleted.", kFull + " It is still there."}));
        QCOMPARE(stored(QString("select count(*) from ecgTable where ecgId=%1").arg(pendingId)).toInt(), 1);
        QVERIFY(QFileInfo::exists(files.dataFolder() + pending));

        // A paper speed: in force, but said not saved.
        const int speedBefore = stored("select value from systemTable where oid=12").toInt();
        QVERIFY(speedBefore > 0);
        const double speed = speedBefore == 2500 ? 50.0 : 25.0;
        bridge().setViewerParams(bridge().getUiDataEcgModeValue(), bridge().getUiDataGainValue(), speed, false,
                                 false, false, false, true);
        const QStringList speedAlert = takeAlert();
        QCOMPARE(speedAlert.value(1), QStringLiteral("The settings could not be saved."));
        QVERIFY(speedAlert.value(2).startsWith(kFull));
        QCOMPARE(stored("select value from systemTable where oid=12").toInt(), speedBefore);

        // A passed connection test: its result not kept, and said so.
        bridge().dcmRespTestPacsCredentials(false, false);
        QStringList testAlert = takeAlert();
        QCOMPARE(testAlert, (QStringList{"Not Saved", "The connection test passed, but its result could not be saved.",
                                         kFull + " The test runs again when the program next starts."}));
        QCOMPARE(stored("select count(*) from systemTable where oid=58 and value=0").toInt(), 1);
        closeVisibleDialogs(window());

        // A recording stopped: its file is whole on the other disk, its row is
        // refused; the database is named, not the disk of the recordings.
        QSignalSpy fileAlert(bridge().items().object(qml::Item::BottomArea), SIGNAL(qmlAlertBoxRecordingFileError(QString, QString, QString)));
        const int rowsBefore = stored("select count(*) from ecgTable").toInt();
        QVERIFY(rowsBefore > 0);
        const QString refused = recordAndStop();
        QVERIFY(!refused.isEmpty());
        QStringList stopAlert = takeAlert();
        // Starting the stream may say more (the device); the stop's alert is the last.
        for (int i = 0; i < 5 && stopAlert.value(0) != QLatin1String("Not Saved") && !stopAlert.isEmpty(); ++i)
            stopAlert = takeAlert();
        QCOMPARE(stopAlert, (QStringList{"Not Saved", "The ECG was recorded, but it could not be added to the saved ECGs.",
                                         kFull + " Its file is kept: the ECG is offered again, waiting for its patient, "
                                                 "when the program next starts."}));
        QCOMPARE(fileAlert.count(), 0);
        QCOMPARE(stored("select count(*) from ecgTable").toInt(), rowsBefore);
        QVERIFY(QFileInfo(files.dataFolder() + refused).size() > 110000);
        QVERIFY(files.currentFileName() != refused);

        // Room again: the same changes are stored.
        freeDisk();
        QCOMPARE(files.currentEcgId(), pendingId);
        bridge().ecgPatientAssignment(patient);
        QCOMPARE(stored(QString("select patientId from ecgTable where ecgId=%1").arg(pendingId)).toInt(), patient);
        QCOMPARE(bridge().patientUpdated(patient, "Bella Rose", "B-1", "Anna", "Novak", 2, "Beagle", 2, "13,5", false,
                                         1546300800u),
                 patient);
        QCOMPARE(stored(QString("select weight from patientTable where patientId=%1").arg(patient)).toDouble(), 13.5);
        QVERIFY(visibleDialog(window()) == nullptr);
        QVERIFY2(AppHarness::warnings().isEmpty(), qPrintable(AppHarness::warnings().join('\n')));
    }

    // A search for devices keeps what it found for the next start; no alert
    // names a refusal of that. One line for it: one for the search's
    // answers together, none for another search that meets the same.
    void deviceSearchesRefusedWriteOneLine()
    {
        // The send the assignment above started has answered.
        QVERIFY(AppHarness::waitFor([&] { return !bridge().dcmComm()->isBusy(); }, 30000));
        QCoreApplication::processEvents();
        DeviceSelection& devices = bridge().deviceSelection();
        auto search = [&] {
            bridge().refreshInputList(0);
            return devices.isDiscoveryTimerActive()
                   && AppHarness::waitFor([&] { return !devices.isDiscoveryTimerActive(); }, 15000);
        };
        QVERIFY2(fillDisk(), "the database's disk did not fill");
        const LogWindow errors(QString::fromStdString(g_pDebugLog->errorPath()));
        QVERIFY2(search(), "the first search did not end");
        QStringList lines = errors.lines();
        QVERIFY2(lines.size() == 1 && lines.first().contains("the devices found")
                     && lines.first().contains("database or disk is full"),
                 qPrintable(lines.join('\n')));
        QVERIFY2(search(), "the second search did not end");
        lines = errors.lines();
        QVERIFY2(lines.size() == 1, qPrintable(lines.join('\n')));
        freeDisk();
        // Stored again with room: a later refusal is a new one.
        QVERIFY2(search(), "the search with room did not end");
        QCOMPARE(errors.lines().size(), 1);
        QCOMPARE(stored("select count(*) from discoveryTable where source=0").toInt(), 1);
    }
};

int main(int argc, char** argv)
{
    g_ownMounts = ownmounts::ownMountNamespace();
    QApplication app(argc, argv);
    TstWriteFailure test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_writefailure.moc"
