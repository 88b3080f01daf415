// The lists and the DICOM worker at a clinic's size, through the real main.qml:
// 1,000 patients and 1,000 recordings, lists shown and not scrolled to their
// end, while the worker commits the answers of a worklist search, a
// connection test and the background re-test (DCMTK's wlmscpfs on loopback).
// No write of the window is refused meanwhile, and a shown list follows what
// the worker wrote, staying where the user left it.

#include "appharness.h"
#include "clinicfolder.h"
#include "dcmcomm.h"
#include "dcmquerytestutil.h"
#include "dicomrig.h"
#include "dicomrun.h"
#include "dicomstatus.h"
#include "isolatedhome.h"
#include "qmlitems.h"
#include "qmlmodule.h"
#include "screenclicks.h"
#include "settingsman.h"
#include "sqlquerymodel.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QtQml/qqmlmoduleregistration.h>
#include <QtTest>

static IsolatedHome isolatedHome;
static const QQmlModuleRegistration malvorantModule("Malvorant", qml_register_types_Malvorant);

using dicomrig::ToolPeer;
using qml::Item;
using qml::Prop;

namespace {
// Seconds, every DICOM network wait of this program: what a peer on a
// machine three times as loaded (Orthanc among them) takes to answer.
const int kTimeout = 10;
const int kAnswerWaitMs = 20000; // an answer comes within the program's own DICOM bounds
const int kPatients = 1000;
} // namespace

class TstListRefresh : public QObject
{
    Q_OBJECT

    AppHarness m_app;
    QQuickWindow* m_window = nullptr;
    QTemporaryDir m_work;
    ToolPeer m_worklistScp;
    quint16 m_localPort = 0;
    std::unique_ptr<QSignalSpy> m_writeError;

    CQmlInterface& bridge() { return m_app.bridge(); }
    CDcmComm& comm() { return *bridge().dcmComm(); }
    CSettingsMan& settings() { return *bridge().settingsMan(); }
    CSqlQueryModel& model() { return *qobject_cast<CSqlQueryModel*>(bridge().dataModel(1)); }
    QVariant ui(Prop prop) { return bridge().items().read(prop); }
    QVariant dbValue(const QString& sql, const QVariantList& values = {}) { return m_app.dbValue(sql, values); }

    // The settings as stored, read as the next start reads them.
    std::unique_ptr<CSettingsMan> stored()
    {
        return std::make_unique<CSettingsMan>(QStringLiteral("MalvorantQml"), bridge().dbMan()->database(), 1, 1);
    }

    bool waitForAnswer() { return DicomRun::answered(bridge(), kAnswerWaitMs); }

    QQuickItem* openView(const QString& name) { return screen::openView(m_window, name); }

private slots:
    void initTestCase()
    {
        const DicomRun run(kTimeout);
        QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
        QVERIFY(isolatedHome.isValid());
        QVERIFY(m_app.isValid() && m_work.isValid());
        // The clinic's data folder, as the last run left it.
        const clinic::Folder folder = clinic::fill(kPatients, 0);
        QVERIFY2(folder.error.isEmpty(), qPrintable(folder.error));
        m_window = m_app.loadReturningUser();
        QVERIFY(m_window);
        QVERIFY(dbValue("select count(*) from ecgTable").toInt() >= kPatients);

        m_localPort = dicomrig::freePort();
        QVERIFY(m_worklistScp.startWorklistScp(m_work.filePath("mwl")));
        for (int i = 1; i <= 3; ++i)
            QVERIFY(dicomrig::writeKeysFile(
                m_worklistScp.worklistFolder() + QStringLiteral("/item%1.wl").arg(i),
                querytest::worklistItem({QStringLiteral("PatientName=Lindqvist^Bella%1").arg(i),
                                         QStringLiteral("PatientID=WL-%1").arg(i),
                                         QStringLiteral("StudyInstanceUID=1.2.826.0.1.3680043.10.543.%1").arg(i)})));

        QObject* bottom = bridge().items().object(Item::BottomArea);
        QVERIFY(bottom);
        m_writeError = std::make_unique<QSignalSpy>(bottom, SIGNAL(qmlAlertBoxFileWriteError(bool)));
        QVERIFY(m_writeError->isValid());
    }

    // The clinic's afternoon: the lists opened, one left open on All ECGs;
    // the worklist server's settings saved and tested, a worklist search,
    // the background re-test, all committing on the DICOM worker; between
    // them the window edits a patient, records and assigns, deletes a
    // recording and changes a setting. Each is in the database.
    void writesGoThroughWhileListsHoldReads()
    {
        QQuickItem* patients = openView("patients");
        QVERIFY(patients);
        QVERIFY(model().canFetchMore()); // not read to its end
        patients->setVisible(false);
        QQuickItem* recordings = openView("recordings");
        QVERIFY(recordings);
        QMetaObject::invokeMethod(recordings, "showMode", Q_ARG(QVariant, 1));
        QVERIFY(model().rowCount() < kPatients);
        QVERIFY(model().canFetchMore());

        // The connection test of the saved settings.
        bridge().updateDcmSettingsGeneral(QStringLiteral("MALVORANT"), QString::number(m_localPort),
                                          QStringLiteral("Clinic Nord"));
        bridge().updateDcmSettingsMwl(m_worklistScp.aeTitle(), QStringLiteral("127.0.0.1"),
                                      QString::number(m_worklistScp.port()));
        QVERIFY(AppHarness::waitFor([&] { return ui(Prop::DicomMwlConfigStatus).toInt() == 1; }, kAnswerWaitMs));
        QVERIFY(waitForAnswer());
        QCOMPARE(stored()->dicomMwlConfigStatus, 1);

        // A worklist search.
        bridge().dcmLoadMwl(QString(), QString(), QString(), QString());
        QVERIFY(waitForAnswer());
        QCOMPARE(dbValue("select count(*) from worklistTable").toInt(), 3);

        // A patient edited.
        const int patientId = dbValue("select patientId from patientTable where extId='P-00007'").toInt();
        QVERIFY(patientId > 0);
        QCOMPARE(bridge().patientUpdated(patientId, QStringLiteral("Bella Renamed"), QStringLiteral("P-00007"),
                                         QStringLiteral("Anna"), QStringLiteral("Berg"), 2, QStringLiteral("Beagle"),
                                         2, QStringLiteral("12.5"), false, 0),
                 patientId);
        QCOMPARE(dbValue("select patientName || '/' || ownerLast from patientTable where patientId=?", {patientId})
                     .toString(),
                 QStringLiteral("Bella Renamed/Berg"));

        // A recording made, stopped and given to the patient.
        recordings->setVisible(false);
        const int recorded = m_app.recordFromDevice(2);
        QVERIFY(recorded > 0);
        QCOMPARE(dbValue("select patientId from ecgTable where ecgId=?", {recorded}).toInt(), 0);
        bridge().ecgPatientAssignment(patientId);
        QCOMPARE(dbValue("select patientId from ecgTable where ecgId=?", {recorded}).toInt(), patientId);
        QVERIFY(QFile::exists(bridge().fileMan()->dataFolder() + bridge().fileMan()->currentFileName()));

        // The background re-test of a server that did not pass.
        recordings = openView("recordings");
        QVERIFY(recordings);
        QMetaObject::invokeMethod(recordings, "showMode", Q_ARG(QVariant, 1));
        QVERIFY(model().canFetchMore());
        settings().dicomMwlConfigStatus = 0;
        bridge().dicomStatus().retestFailing();
        QVERIFY(bridge().dicomStatus().isRetesting());
        QVERIFY(waitForAnswer());
        QCOMPARE(settings().dicomMwlConfigStatus, 1);
        QCOMPARE(stored()->dicomMwlConfigStatus, 1);

        // A recording deleted from the list, a setting changed.
        const int other = dbValue("select max(ecgId) from ecgTable where patientId!=?", {patientId}).toInt();
        QVERIFY(other > 0);
        const QString otherFile = bridge().fileMan()->dataFolder()
            + dbValue("select fileName from ecgTable where ecgId=?", {other}).toString();
        QVERIFY(QFile::exists(otherFile));
        bridge().fileDeletedLocalIgnorePatient(other);
        QCOMPARE(dbValue("select count(*) from ecgTable where ecgId=?", {other}).toInt(), 0);
        QVERIFY(!QFile::exists(otherFile));
        bridge().updateUnclassifiedSettings(true, 60, false);
        QCOMPARE(stored()->recordingSeconds, 60);
        QCOMPARE(stored()->powerIs60Hz, 1);

        QCOMPARE(m_writeError->count(), 0);
        recordings->setVisible(false);
        closeVisibleDialogs(m_window);
    }

    // All ECGs scrolled to row 600: the worker's commit (a worklist search)
    // makes it read again, on the same row; an answer that committed
    // nothing (a search the server did not answer) leaves it alone. The
    // worklist shown while the re-test rewrites it shows the new rows.
    void shownListsFollowTheWorker()
    {
        QQuickItem* recordings = openView("recordings");
        QVERIFY(recordings);
        QMetaObject::invokeMethod(recordings, "showMode", Q_ARG(QVariant, 1));
        QObject* list = screen::find(m_window, QStringLiteral("ecgList"));
        QVERIFY(list);
        while (model().rowCount() <= 600 && model().canFetchMore())
            model().fetchMore();
        list->setProperty("currentIndex", 600);
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 600), Q_ARG(int, 2));
        QCoreApplication::processEvents();
        const qreal y = list->property("contentY").toReal();
        const int idRole = model().roleNames().key("id");
        const int shownId = model().data(model().index(600, 0), idRole).toInt();
        QSignalSpy reads(&model(), &QAbstractItemModel::modelReset);

        bridge().dcmLoadMwl(QString(), QString(), QString(), QString());
        QVERIFY(waitForAnswer());
        QVERIFY(reads.count() > 0);
        QVERIFY(!model().isOutdated());
        QCOMPARE(list->property("currentIndex").toInt(), 600);
        QCOMPARE(list->property("contentY").toReal(), y);
        QCOMPARE(model().data(model().index(600, 0), idRole).toInt(), shownId);

        // Nothing committed: nothing read again.
        const int readsBefore = int(reads.count());
        settings().dcmMwlPort = dicomrig::freePort();
        comm().updateConfig();
        bridge().dcmLoadMwl(QString(), QString(), QString(), QString());
        QVERIFY(waitForAnswer());
        QCOMPARE(int(reads.count()), readsBefore);
        settings().dcmMwlPort = m_worklistScp.port();
        comm().updateConfig();
        closeVisibleDialogs(m_window);
        recordings->setVisible(false);

        // The worklist on the screen; the re-test's query finds no entry and
        // its answer empties the table: the list shows it at once.
        QQuickItem* patients = openView("patients");
        QVERIFY(patients);
        QVERIFY(patients->property("worklistMode").toBool());
        QCOMPARE(patients->property("rowCount").toInt(), 3);
        settings().dicomMwlConfigStatus = 0;
        bridge().dicomStatus().retestFailing();
        QVERIFY(waitForAnswer());
        QCOMPARE(dbValue("select count(*) from worklistTable").toInt(), 0);
        QCOMPARE(patients->property("rowCount").toInt(), 0);
        QVERIFY(!model().isOutdated());
        patients->setVisible(false);
    }

    void noQmlWarnings()
    {
        const QStringList warnings = AppHarness::qmlWarnings();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }
};

QTEST_MAIN(TstListRefresh)
#include "tst_listrefresh.moc"
