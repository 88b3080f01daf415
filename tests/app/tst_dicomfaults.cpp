// What the user sees when the DICOM servers fail, and how the work goes on,
// through the real main.qml and the bridge against DCMTK's wlmscpfs and
// dcmqrscp and our own peers on loopback: each server's test result in the
// DICOM settings, the PACS down while the settings are saved and back later,
// a failed send and the mark of a recording that waits, a send from the
// screen meeting a background tick, and the retrieval faults.

#include "appharness.h"
#include "dcmcomm.h"
#include "dcmnetconfig.h"
#include "dcmquerytestutil.h"
#include "dcmscheduler.h"
#include "dicomrig.h"
#include "dicomstatus.h"
#include "isolatedhome.h"
#include "qmlitems.h"
#include "qmlmodule.h"
#include "settingsman.h"
#include "updateandterms.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QDirIterator>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QtQml/qqmlmoduleregistration.h>
#include <QtTest>

#include <memory>

// Drives the real QML window and the bridge against local DICOM peers to check what the user sees
// when servers fail and how waiting sends recover. initTestCase loads the app, starts a worklist
// SCP and a query/retrieve SCP on loopback, writes one worklist item, makes one patient and spies
// on the bottom area's DICOM error alert. The later slots share those peers, that patient, the spy
// and whatever settings the slot before them saved, so they rely on Qt Test running them in
// declared order: failedSendSaysItWillBeSent, for example, starts from the PACS status that
// pacsDownWhileSavedThenBack leaves at 1. Helpers type settings into the view, wait for connection
// tests or the background upload to settle, and read the database and the marks on screen.
static IsolatedHome isolatedHome;
// Registers the Malvorant QML module so that main.qml can import its types when the harness loads
// it.
static const QQmlModuleRegistration malvorantModule("Malvorant", qml_register_types_Malvorant);

using dicomrig::MovePeer;
using dicomrig::SilentListener;
using dicomrig::ToolPeer;
using qml::Item;
using qml::Prop;

namespace {

// Applied in initTestCase and echoed by the expected messages ("sent nothing for 3 s"); the
// hostile peer stays open for (3 + 1) * 1000 = 4000 ms, past this bound.
const int kTimeout = 3; // seconds, every DICOM network wait of this program
// Upper bound for every waitFor poll below, well above kTimeout, so a fault that ends in a timeout
// still finishes inside it.
const int kWaitMs = 20000;
// Mark shown for a recording queued for the PACS, which goes with FilePacsQueue 1.
const char kWaiting[] = "ECG Storage: waiting to send";

// Every file under a folder, with its path relative to it.
QStringList filesUnder(const QString& folder)
{
    QStringList out;
    // Hidden is included so that dot-files left behind by a fetch are counted too.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    // Sorted so that two listings of the same folder compare equal whatever order the iterator
    // returns.
    out.sort();
    return out;
}

// Returns the Study Instance UID of a DICOM file, or an empty string when the file can't be loaded
// or lacks the tag.
QString studyOf(const QString& path)
{
    DcmFileFormat file;
    OFString uid;
    if (file.loadFile(QFile::encodeName(path).constData()).good())
        file.getDataset()->findAndGetOFString(DCM_StudyInstanceUID, uid);
    return QString::fromLatin1(uid.c_str());
}

} // namespace

class TstDicomFaults : public QObject
{
    Q_OBJECT

    AppHarness m_app;
    QQuickWindow* m_window = nullptr;
    // Holds the two peers' folders, "mwl" and "pacs", for the whole run.
    QTemporaryDir m_work;
    ToolPeer m_worklistScp;
    ToolPeer m_qrScp;
    // This station's listening port, picked in initTestCase, typed into the settings and given to
    // dcmqrscp as MALVORANT's move destination.
    quint16 m_localPort = 0;
    // Stays -1 until makePatient succeeds in initTestCase.
    int m_patientId = -1;
    // Created only after the window is loaded, because it needs the bottom-area object; slots note
    // its count before an action and compare afterwards.
    std::unique_ptr<QSignalSpy> m_commError;

    CQmlInterface& bridge() { return m_app.bridge(); }
    CDcmComm& comm() { return *bridge().dcmComm(); }
    CDcmScheduler& scheduler() { return *bridge().dcmScheduler(); }
    CSettingsMan& settings() { return *bridge().settingsMan(); }
    QVariant ui(Prop prop) { return bridge().items().read(prop); }

    QVariant dbValue(const QString& sql, const QVariantList& values = {}) { return m_app.dbValue(sql, values); }
    int pacsStatus(int ecgId) { return dbValue("select pacsStatus from ecgTable where ecgId=?", {ecgId}).toInt(); }
    QString studyUidOf(int ecgId)
    {
        return dbValue("select pacsStudyUuid from ecgTable where ecgId=?", {ecgId}).toString();
    }

    // Searches the whole window tree by objectName and returns null when no object has that name.
    QObject* find(const char* name) { return m_window->findChild<QObject*>(QLatin1String(name)); }

    // Opens the settings at their DICOM section, as the title bar does.
    QObject* openSettings()
    {
        // Hides the item of every view already loaded, so that the settings are the only view
        // visible; loaders with no item yet are skipped.
        const QVariantMap loaders = m_window->property("viewLoaders").toMap();
        for (const QVariant& v : loaders) {
            QObject* loader = v.value<QObject*>();
            if (QObject* item = loader ? loader->property("item").value<QObject*>() : nullptr)
                item->setProperty("visible", false);
        }
        QVariant opened;
        QMetaObject::invokeMethod(m_window, "openView", Q_RETURN_ARG(QVariant, opened),
                                  Q_ARG(QVariant, QStringLiteral("settings")));
        // Looked up again after openView, because the settings loader may only have an item once
        // the view has been opened.
        QObject* loader = m_window->property("viewLoaders").toMap().value("settings").value<QObject*>();
        QObject* view = loader ? loader->property("item").value<QObject*>() : nullptr;
        // Returns null when the settings loader has no item, and callers then fail their QVERIFY.
        if (view)
            view->setProperty("openedAccordion", 7);
        return view;
    }

    // Types the DICOM settings into the section and presses Save.
    QObject* saveInSettings(const QString& mwlAe, quint16 mwlPort, const QString& pacsAe, quint16 pacsPort)
    {
        QObject* view = openSettings();
        if (!view)
            return nullptr;
        // An empty AE title also empties that server's address and port, as the "empty" row needs;
        // the local AE, local port and institution name are the same in every call.
        const QList<std::pair<const char*, QString>> fields = {
            {"dcmLocalAe", QStringLiteral("MALVORANT")}, {"dcmLocalPort", QString::number(m_localPort)},
            {"dcmInstName", QStringLiteral("Clinic Nord")},
            {"dcmMwlAe", mwlAe}, {"dcmMwlIp", mwlAe.isEmpty() ? QString() : QStringLiteral("127.0.0.1")},
            {"dcmMwlPort", mwlAe.isEmpty() ? QString() : QString::number(mwlPort)},
            {"dcmPacsAe", pacsAe}, {"dcmPacsIp", pacsAe.isEmpty() ? QString() : QStringLiteral("127.0.0.1")},
            {"dcmPacsPort", pacsAe.isEmpty() ? QString() : QString::number(pacsPort)}};
        for (const auto& [name, text] : fields) {
            QObject* field = find(name);
            // A missing field stops the method before Save is pressed and returns null.
            if (!field)
                return nullptr;
            field->setProperty("text", text);
        }
        // Emits the Save button's clicked signal, just as a press would.
        QMetaObject::invokeMethod(find("dcmSave"), "clicked");
        return view;
    }

    // Polls until the comm is idle, no retest runs and neither server's test state is 2; it
    // returns false if that takes longer than kWaitMs.
    bool testsDone(QObject* view)
    {
        return AppHarness::waitFor([&] {
            return !comm().isBusy() && !bridge().dicomStatus().isRetesting()
                && view->property("dcmMwlTestState").toInt() != 2
                && view->property("dcmPacsTestState").toInt() != 2;
        }, kWaitMs);
    }

    // Lets the program run until the background upload is idle.
    bool backgroundIdle()
    {
        return AppHarness::waitFor([&] { return !scheduler().isUploadInProgress(); }, kWaitMs);
    }

    // A recording of two seconds waiting for its patient, then given to the
    // test's patient as the vet does.
    int assignedRecording()
    {
        // Made with patient 0, so the recording waits for a patient; the assignment below is what
        // may send it from the screen.
        const int ecgId = m_app.makeRecording(0, 2, 100);
        if (ecgId < 0)
            return -1;
        bridge().ecgPatientAssignment(m_patientId);
        // Returns -1 if the assignment did not reach the database row, so callers can check for a
        // positive id.
        return dbValue("select patientId from ecgTable where ecgId=?", {ecgId}).toInt() == m_patientId
            ? ecgId
            : -1;
    }

    // The shown recording's mark in the top area, empty when hidden.
    QString queueMark()
    {
        QObject* mark = find("pacsQueueMark");
        // Empty both when the mark object is missing and when it is hidden.
        return mark && mark->property("visible").toBool() ? mark->property("text").toString() : QString();
    }

    // Stops the PACS and waits until its port refuses connections (a child
    // of dcmqrscp may hold it a moment longer).
    bool stopPacs()
    {
        m_qrScp.stop();
        // True once a 50 probe of the port the PACS last used no longer finds a listener.
        return AppHarness::waitFor([&] { return !dicomrig::waitForListening(m_qrScp.lastPort(), 50); });
    }

    // Writes the PACS fields straight into the settings, with no Save and no connection test, then
    // has the comm take them up; retrievalFaults uses it to aim at each fault peer and to restore
    // the real PACS at the end.
    void configure(quint16 pacsPort, const QString& pacsAe)
    {
        settings().dcmModalityName = QStringLiteral("MALVORANT");
        settings().dcmModalityPort = m_localPort;
        settings().dcmPacsIp = QStringLiteral("127.0.0.1");
        settings().dcmPacsTitle = pacsAe;
        settings().dcmPacsPort = pacsPort;
        comm().updateConfig();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(isolatedHome.isValid());
        QVERIFY(m_app.isValid() && m_work.isValid());
        // applyTimeout returns the value it applied, so this also checks that 3 s was accepted.
        QCOMPARE(DcmNetConfig::applyTimeout(kTimeout), kTimeout);
        // Cleared before the window loads, so that noQmlWarnings sees only this run's warnings.
        AppHarness::warnings().clear();
        m_window = m_app.loadReturningUser();
        QVERIFY(m_window);

        m_localPort = dicomrig::freePort();
        QVERIFY(m_worklistScp.startWorklistScp(m_work.filePath("mwl")));
        QVERIFY(m_qrScp.startQrScp(m_work.filePath("pacs"), QStringLiteral("QRSCP"),
                                   {ToolPeer::QrPeer{QStringLiteral("MALVORANT"), m_localPort}}));
        QVERIFY(dicomrig::writeKeysFile(
            m_worklistScp.worklistFolder() + QStringLiteral("/item1.wl"),
            querytest::worklistItem({QStringLiteral("PatientName=Lindqvist^Bella"),
                                     QStringLiteral("PatientID=WL-1"),
                                     QStringLiteral("StudyInstanceUID=1.2.826.0.1.3680043.10.543.80")})));
        QObject* bottom = bridge().items().object(Item::BottomArea);
        QVERIFY(bottom);
        // The signal behind the DICOM error alert box; every later slot counts its emissions.
        m_commError = std::make_unique<QSignalSpy>(bottom, SIGNAL(qmlAlertBoxDcmCommError(QString)));
        m_patientId = m_app.makePatient();
        QVERIFY(m_patientId > 0);
    }

    // Each server's last test with its reason, in the settings' own words,
    // after Save and when the settings are opened again.
    void testResultsShownInSettings_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("line");
        QTest::newRow("right values") << "none" << 1 << "Connection test passed";
        QTest::newRow("wrong AE title") << "title" << 3 << "Association rejected: check the AE title";
        QTest::newRow("wrong port") << "port" << 3 << "Connection refused: check the address and port";
        QTest::newRow("no answer") << "silent" << 3
                                   << "No answer: check the address and that the server is running";
        QTest::newRow("left empty") << "empty" << 0 << "Not configured";
    }

    void testResultsShownInSettings()
    {
        QFETCH(QString, fault);
        QFETCH(int, state);
        QFETCH(QString, line);
        // Started for every row, but only the "silent" row points the servers at it.
        SilentListener silent;
        QVERIFY(silent.start());
        QString mwlAe = m_worklistScp.aeTitle();
        QString pacsAe = m_qrScp.aeTitle();
        quint16 mwlPort = m_worklistScp.port();
        quint16 pacsPort = m_qrScp.port();
        if (fault == QLatin1String("title")) {
            mwlAe = pacsAe = QStringLiteral("NOSUCHAE");
        } else if (fault == QLatin1String("port")) {
            // A free port has nothing listening on it, so the connection is refused.
            mwlPort = dicomrig::freePort();
            pacsPort = dicomrig::freePort();
        } else if (fault == QLatin1String("silent")) {
            mwlPort = pacsPort = silent.port();
        } else if (fault == QLatin1String("empty")) {
            mwlAe = pacsAe = QString();
        }
        // A connection test must not raise the error alert, which is checked after the tests end.
        const int errors = int(m_commError->count());
        QObject* view = saveInSettings(mwlAe, mwlPort, pacsAe, pacsPort);
        QVERIFY(view);
        // With no AE title nothing is tested, so the "Testing" text is checked only for the other
        // rows.
        if (fault != QLatin1String("empty"))
            QCOMPARE(view->property("dcmMwlTestText").toString(), QStringLiteral("Testing the connection\u2026"));
        QVERIFY(testsDone(view));
        for (const char* server : {"Mwl", "Pacs"}) {
            const QByteArray prefix = QByteArray("dcm") + server;
            QCOMPARE(view->property(prefix + "TestState").toInt(), state);
            QCOMPARE(view->property(prefix + "TestText").toString(), line);
            QCOMPARE(find(prefix + "TestLine")->property("text").toString(), line);
            QVERIFY(find(prefix + "TestLine")->property("visible").toBool());
        }
        // The config status is 1 only when the test passed; a failure and "not configured" both
        // give 0.
        QCOMPARE(ui(Prop::DicomMwlConfigStatus).toInt(), state == 1 ? 1 : 0);
        QCOMPARE(ui(Prop::DicomPacsConfigStatus).toInt(), state == 1 ? 1 : 0);
        // The PACS is off only when it is not configured.
        QCOMPARE(CDcmScheduler::pacsConfigured(&settings()), fault != QLatin1String("empty"));
        QCOMPARE(int(m_commError->count()), errors);

        // Shown again when the settings open again.
        view->setProperty("dcmPacsTestText", QString());
        view = openSettings();
        QCOMPARE(view->property("dcmPacsTestText").toString(), line);
    }

    // Saved while the front runs a user's query: the tests run on the
    // status's own worker, and their results show all the same.
    void savedWhileTheFrontIsBusy()
    {
        SilentListener silent;
        QVERIFY(silent.start());
        // Points the worklist at a listener that never answers, so the query below keeps the comm
        // busy until it times out.
        settings().dcmMwlTitle = QStringLiteral("SILENT");
        settings().dcmMwlIp = QStringLiteral("127.0.0.1");
        settings().dcmMwlPort = silent.port();
        comm().updateConfig();
        bridge().dcmLoadMwl(QString(), QString(), QString(), QString());
        QVERIFY(comm().isBusy());
        QObject* view = saveInSettings(m_worklistScp.aeTitle(), m_worklistScp.port(), m_qrScp.aeTitle(),
                                       m_qrScp.port());
        QVERIFY(view);
        // The Save did not take over or end the running query.
        QVERIFY(comm().isBusy()); // still the query
        // testsDone also waits for the comm to go idle, so this covers the silent query's timeout
        // as well.
        QVERIFY(testsDone(view));
        QCOMPARE(view->property("dcmMwlTestState").toInt(), 1);
        QCOMPARE(view->property("dcmPacsTestState").toInt(), 1);
        QCOMPARE(settings().dicomMwlConfigStatus, 1);
        QCOMPARE(settings().dicomPacsConfigStatus, 1);
    }

    // A test that failed in the last run is run again at start, without a save.
    void failedTestRunsAgainAtStart()
    {
        settings().dicomMwlConfigStatus = 0;
        // Stores the failed worklist status, so a DicomStatus built afterwards starts from it.
        QVERIFY(settings().saveSettings(0x40));
        const EngineParts engine{&bridge().folders(), bridge().dbMan(), &settings(), bridge().patientMan(),
                                 bridge().fileMan(), nullptr};
        QmlItems items;
        // A fresh status over the same engine parts, which retests the failing worklist without
        // any Save; the live worklist SCP from earlier slots lets it pass.
        DicomStatus atStart(items, engine, nullptr);
        QVERIFY(AppHarness::waitFor([&] { return settings().dicomMwlConfigStatus == 1; }, kWaitMs));
        QVERIFY(AppHarness::waitFor([&] { return !atStart.isRetesting(); }, kWaitMs));
        QCOMPARE(atStart.testLine(DicomStatus::Server::Worklist), QStringLiteral("Connection test passed"));
        // Reads the settings again from the database, which proves the passing status was stored
        // and not only held in memory.
        CSettingsMan reread(QStringLiteral("MalvorantQml"), bridge().dbMan()->database(), 1, 1);
        QCOMPARE(reread.dicomMwlConfigStatus, 1);
    }

    // The PACS is down while the settings are saved. Recordings made then are
    // marked and wait (the mark on screen); once the PACS is back, the next
    // background test passes and they reach it, once each, without saving again.
    void pacsDownWhileSavedThenBack()
    {
        QVERIFY(stopPacs());
        QObject* view = saveInSettings(m_worklistScp.aeTitle(), m_worklistScp.port(), m_qrScp.aeTitle(),
                                       m_qrScp.lastPort());
        QVERIFY(testsDone(view));
        QCOMPARE(view->property("dcmPacsTestState").toInt(), 3);
        QCOMPARE(settings().dicomPacsConfigStatus, 0);
        QCOMPARE(settings().dicomMwlConfigStatus, 1);

        QList<int> made;
        for (int i = 0; i < 2; ++i) {
            const int ecgId = assignedRecording();
            QVERIFY(ecgId > 0);
            made << ecgId;
            // The PACS test failed, so the assignment queues the recording instead of sending it.
            QVERIFY(!comm().isBusy()); // not sent from the screen: the PACS did not pass
            QCOMPARE(pacsStatus(ecgId), 1);
            QCOMPARE(ui(Prop::FilePacsQueue).toInt(), 1);
            QCOMPARE(queueMark(), QString::fromLatin1(kWaiting));
        }
        // A tick while it is still down: nothing goes, nothing is set aside.
        scheduler().backgroundUploadTimerExpired();
        QVERIFY(backgroundIdle());
        QCOMPARE(pacsStatus(made[0]), 1);
        QCOMPARE(scheduler().setAsideIds(), QList<int>{});
        // A retest while still down must keep the failed state.
        bridge().dicomStatus().retestFailing();
        QVERIFY(testsDone(view));
        QCOMPARE(view->property("dcmPacsTestState").toInt(), 3);

        QVERIFY(m_qrScp.restart());
        // What the background timer does.
        bridge().dicomStatus().retestFailing();
        QVERIFY(AppHarness::waitFor([&] { return pacsStatus(made[0]) == 2 && pacsStatus(made[1]) == 2; },
                                    kWaitMs));
        QVERIFY(backgroundIdle());
        QCOMPARE(view->property("dcmPacsTestState").toInt(), 1);
        QCOMPARE(view->property("dcmPacsTestText").toString(), QStringLiteral("Connection test passed"));
        QCOMPARE(ui(Prop::DicomPacsConfigStatus).toInt(), 1);
        CSettingsMan reread(QStringLiteral("MalvorantQml"), bridge().dbMan()->database(), 1, 1);
        QCOMPARE(reread.dicomPacsConfigStatus, 1);
        // Exactly one object per study: each recording was stored once.
        for (int ecgId : made)
            QCOMPARE(dicomrig::objectsOfStudy(m_qrScp.storageFolder(), studyUidOf(ecgId)), 1);
        QCOMPARE(ui(Prop::FilePacsQueue).toInt(), 0);
        QCOMPARE(ui(Prop::FilePacsStatus).toInt(), 2);
        QCOMPARE(queueMark(), QString());
    }

    // A send from the screen that fails says the ECG will go by itself, and
    // it does once the PACS answers.
    void failedSendSaysItWillBeSent()
    {
        // Relies on the passing PACS status left by the slot before.
        QCOMPARE(settings().dicomPacsConfigStatus, 1);
        QVERIFY(stopPacs());
        const int errors = int(m_commError->count());
        const int ecgId = assignedRecording();
        QVERIFY(ecgId > 0);
        // With the PACS status passing, the assignment sends from the screen at once; the stopped
        // PACS makes that send fail.
        QVERIFY(comm().isBusy());
        QVERIFY(AppHarness::waitFor([&] { return m_commError->count() > errors; }, kWaitMs));
        const QString text = m_commError->last().at(0).toString();
        QVERIFY2(text.contains("The ECG Storage refused the connection: check its address and port"), qPrintable(text));
        QVERIFY2(text.endsWith("It will be sent automatically when the ECG Storage answers."), qPrintable(text));
        // The user's message names no recording file.
        QVERIFY2(!text.contains(".dce"), qPrintable(text));
        // After the failed send the recording goes back to the queue, with its mark on screen.
        QCOMPARE(pacsStatus(ecgId), 1);
        QCOMPARE(queueMark(), QString::fromLatin1(kWaiting));

        QVERIFY(m_qrScp.restart());
        // After the restart one tick is enough to send it.
        scheduler().backgroundUploadTimerExpired();
        QVERIFY(AppHarness::waitFor([&] { return pacsStatus(ecgId) == 2; }, kWaitMs));
        QCOMPARE(dicomrig::objectsOfStudy(m_qrScp.storageFolder(), studyUidOf(ecgId)), 1);
        QCOMPARE(queueMark(), QString());
    }

    // A send from the screen and a background tick at the same moment: the
    // recording is marked as being sent, the tick skips it, one instance.
    void screenSendAndTickLeaveOneInstance()
    {
        QCOMPARE(settings().dicomPacsConfigStatus, 1);
        const int ecgId = assignedRecording();
        QVERIFY(ecgId > 0);
        QVERIFY(comm().isBusy());
        // Queue state 2 goes with the "sending" mark while the screen's send runs.
        QCOMPARE(ui(Prop::FilePacsQueue).toInt(), 2);
        QCOMPARE(queueMark(), QStringLiteral("ECG Storage: sending\u2026"));
        scheduler().backgroundUploadTimerExpired();
        // Either the tick did not start an upload, or the upload it started is for another
        // recording.
        QVERIFY(!scheduler().isUploadInProgress() || scheduler().currentEcgId() != ecgId);
        QVERIFY(AppHarness::waitFor([&] { return !comm().isBusy(); }, kWaitMs));
        QVERIFY(backgroundIdle());
        // A second tick after everything is idle must not send the recording again.
        scheduler().backgroundUploadTimerExpired();
        QVERIFY(backgroundIdle());
        QCOMPARE(pacsStatus(ecgId), 2);
        QCOMPARE(dicomrig::objectsOfStudy(m_qrScp.storageFolder(), studyUidOf(ecgId)), 1);
    }

    // A recording the background can't send for itself is set aside, and the
    // screen says so with the reason.
    void damagedRecordingIsMarkedNotSent()
    {
        // Made straight for the patient, so no send starts from the screen and only the background
        // tick handles it.
        const int ecgId = m_app.makeRecording(m_patientId, 2, 100);
        QVERIFY(ecgId > 0);
        // Cut in the middle of its header.
        QVERIFY(QFile::resize(bridge().fileMan()->dataFolder() + bridge().fileMan()->currentFileName(), 100));
        scheduler().backgroundUploadTimerExpired();
        QVERIFY(backgroundIdle());
        // The set-aside list holds just this recording, and its PACS status stays 0.
        QCOMPARE(scheduler().setAsideIds(), QList<int>{ecgId});
        QCOMPARE(ui(Prop::FilePacsQueue).toInt(), 3);
        // Why, beside the mark.
        const QString why = QStringLiteral("The ECG file can't be read or converted. It holds no ECG samples.");
        QCOMPARE(ui(Prop::FilePacsQueueText).toString(), why);
        QCOMPARE(queueMark(), QStringLiteral("ECG Storage: not sent \u2014 the ECG file can't be read"));
        QCOMPARE(pacsStatus(ecgId), 0);
    }

    // A fetch cut short keeps nothing in the data folder and says why in
    // words the user can act on.
    void retrievalFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("text");
        // An empty part passes the check in retrievalFaults, because every string contains the
        // empty string.
        QTest::addColumn<QString>("logPart"); // what the error log says of it
        QTest::newRow("PACS refuses: this station is no destination")
            << "destination" << "The ECG Storage does not know this station's AE title \"MALVORANT\" as a destination"
            << "";
        QTest::newRow("called AE title unknown to the PACS")
            << "called" << "The ECG Storage does not know the AE title \"NOSUCHAE\": check its AE title" << "";
        QTest::newRow("connection broke mid-transfer")
            << "broken" << "The connection to the ECG Storage broke off before the end." << "";
        QTest::newRow("PACS answers with another AE title")
            << "title" << "The ECG Storage sent the study as \"ARCHIVE\", not as \"PACS\": enter \"ARCHIVE\""
            << "";
        QTest::newRow("PACS down") << "down" << "The ECG Storage refused the connection" << "";
        QTest::newRow("object nested 10,000 levels deep")
            << "nested" << "The ECG Storage sent data this program can't read. It is nested 10000 levels deep; "
                           "this program reads objects nested at most 100 levels."
            << ": nested 10000 levels deep";
        QTest::newRow("PACS silent after the request")
            << "silent" << "The ECG Storage sent nothing for 3 s, so the request was given up: check that it is "
                           "running, then try again."
            << "Move SCU Failed: the peer sent nothing for 3 s";
        QTest::newRow("protocol unit of 0xFFFFFFFF bytes")
            << "pdu" << "The ECG Storage sent data this program can't read. It sent a PDU longer than 16384 bytes "
                        "(4294967295 bytes announced)."
            << "a PDU longer than 16384 bytes: type 4 of 4294967295 bytes announced";
        QTest::newRow("data set that can't be finished, storing association held open")
            << "unfinishable" << "The ECG Storage sent data this program can't read. It is not DICOM data this "
                                 "program can read."
            << "it ends inside a value its lengths announce";
    }

    void retrievalFaults()
    {
        QFETCH(QString, fault);
        QFETCH(QString, text);
        QFETCH(QString, logPart);
        QTemporaryDir dir;
        const QString ecg = dir.filePath("ecg.dcm");
        // The ECG file gives the study UID for the pacsTable row; in the "destination" and Store
        // modes it is also what the peers serve.
        QVERIFY(!dicomrig::writeEcgFile(ecg).isEmpty());
        const QString study = studyOf(ecg);
        QVERIFY(!study.isEmpty());

        ToolPeer stranger;
        MovePeer mover;
        if (fault == QLatin1String("destination")) {
            // An archive that holds the study but knows no MALVORANT.
            QVERIFY(stranger.startQrScp(dir.filePath("stranger"), QStringLiteral("QRSCP")));
            // Loads the ECG into that archive with DCMTK's storescu, so that the move request
            // names a study it holds.
            QCOMPARE(dicomrig::runTool("storescu", {"-aec", "QRSCP", "127.0.0.1",
                                                    QString::number(stranger.port()), ecg}), 0);
            configure(stranger.port(), QStringLiteral("QRSCP"));
        } else if (fault == QLatin1String("called")) {
            // The real PACS, called by an AE title it does not answer to.
            configure(m_qrScp.port(), QStringLiteral("NOSUCHAE"));
        } else if (fault == QLatin1String("down")) {
            // Nothing listens on a free port, so the connection is refused.
            configure(dicomrig::freePort(), QStringLiteral("PACS"));
        } else if (fault == QLatin1String("nested")) {
            mover.setMode(MovePeer::Mode::StoreNested);
            mover.setNestDepth(10000);
            // The nested object is sent to this station's port; the empty file list means no file
            // from disk is sent.
            mover.setDestination(QStringLiteral("MALVORANT"), m_localPort, {});
            QVERIFY(mover.start(QStringLiteral("PACS")));
            configure(mover.port(), QStringLiteral("PACS"));
        } else if (fault == QLatin1String("silent")) {
            mover.setMode(MovePeer::Mode::Silent);
            QVERIFY(mover.start(QStringLiteral("PACS")));
            configure(mover.port(), QStringLiteral("PACS"));
        } else if (fault == QLatin1String("pdu") || fault == QLatin1String("unfinishable")) {
            // On the storing association; held open past the silence bound.
            mover.setMode(MovePeer::Mode::HostileStore);
            mover.setHostile(fault == QLatin1String("pdu") ? MovePeer::Hostile::HugePdu
                                                           : MovePeer::Hostile::UnfinishableElement,
                             (kTimeout + 1) * 1000);
            mover.setDestination(QStringLiteral("MALVORANT"), m_localPort, {});
            QVERIFY(mover.start(QStringLiteral("PACS")));
            configure(mover.port(), QStringLiteral("PACS"));
        } else {
            // The "broken" and "title" rows; "title" is a normal store whose peer answers as
            // ARCHIVE while the settings call it PACS.
            mover.setMode(fault == QLatin1String("broken") ? MovePeer::Mode::AbortAfterStore
                                                           : MovePeer::Mode::Store);
            mover.setDestination(QStringLiteral("MALVORANT"), m_localPort, {ecg});
            QVERIFY(mover.start(fault == QLatin1String("title") ? QStringLiteral("ARCHIVE")
                                                                : QStringLiteral("PACS")));
            configure(mover.port(), QStringLiteral("PACS"));
        }

        // Leaves exactly one PACS result, index 0, for the study of the ECG file.
        QVERIFY(QSqlQuery(*bridge().dbMan()->database()).exec("delete from pacsTable"));
        QSqlQuery row(*bridge().dbMan()->database());
        row.prepare("insert into pacsTable (idx, extId, tsStudy, patientName, ownerFirst, ownerLast, "
                    "accno, sUuid, species, breed, sex, birthdate, weight, weightUnit) values "
                    "(0, 'F-1', 1700000000, 'Fetch', '', 'Owner', '', ?, 2, '', 1, 0, 0, 0)");
        row.addBindValue(study);
        QVERIFY(row.exec());
        CFileMan& files = *bridge().fileMan();
        // Files, recordings and alerts are noted before the fetch, so that it can be shown to
        // leave nothing behind.
        const QStringList before = filesUnder(files.dataFolder());
        const int recordings = dbValue("select count(*) from ecgTable").toInt();
        const int errors = int(m_commError->count());

        // Selecting result 0 starts the retrieval of its study.
        bridge().dcmPacsItemSelected(0);
        QVERIFY(comm().isBusy());
        // Waits for both the alert and the end of the comm's work, so that the checks below see
        // the final state.
        QVERIFY(AppHarness::waitFor([&] { return m_commError->count() > errors && !comm().isBusy(); },
                                    kWaitMs));
        const QString shown = m_commError->last().at(0).toString();
        QVERIFY2(shown.startsWith(text), qPrintable(shown));
        QVERIFY2(comm().getLastError().contains(logPart), qPrintable(comm().getLastError()));
        QCOMPARE(filesUnder(files.dataFolder()), before);
        QCOMPARE(dbValue("select count(*) from ecgTable").toInt(), recordings);
        // No file name may still be reserved for a fetch that failed.
        QVERIFY(!files.hasPendingReservation());
        QVERIFY(!ui(Prop::BusyIndicatorRunning).toBool());
        // Aims the settings at the real PACS again for the rows and slots that follow.
        configure(m_qrScp.port(), m_qrScp.aeTitle());
    }

    void noQmlWarnings()
    {
        // Runs last in declared order, so it covers QML warnings from every slot since
        // initTestCase cleared them.
        const QStringList qmlWarnings = AppHarness::qmlWarnings();
        QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join('\n')));
    }
};

// Supplies main, which builds the application object and runs the slots in declared order.
QTEST_MAIN(TstDicomFaults)
#include "tst_dicomfaults.moc"
