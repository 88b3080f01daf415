// A morning at a clinic of a thousand patients and recordings, through the
// real main.qml, while the DICOM threads rewrite their query tables on
// connections of their own: the lists opened and closed; a dog recorded and
// stopped; at "Select Patient & Save" a worklist search, then a patient
// edited while the PACS comes back, the background re-test passes and the
// PACS queue sends what waited for it, and the recording assigned to her;
// the DICOM settings saved and tested; the paper speed changed; a second
// dog recorded and given to a worklist entry; a recording deleted while a
// PACS search is answered. Each step is checked in the database, through a
// read-only connection of the test's own, and in the data folder, and no
// step may raise an alert it does not expect. The worklist server is
// DCMTK's wlmscpfs; the PACS dcmqrscp, or with MALVORANT_DICOM_PEER=orthanc
// Orthanc; CTest runs the program once for each.

#include "alertwatch.h"
#include "appharness.h"
#include "clinicfolder.h"
#include "dcmcomm.h"
#include "dcmquerytestutil.h"
#include "dcmscheduler.h"
#include "dcmsentmarks.h"
#include "debuglog.h"
#include "dicomrig.h"
#include "dicomrun.h"
#include "dicomstatus.h"
#include "isolatedhome.h"
#include "logwindow.h"
#include "qmlitems.h"
#include "qmlmodule.h"
#include "recordingcontrol.h"
#include "screenclicks.h"
#include "settingsman.h"
#include "sqlquerymodel.h"
#include "updateandterms.h"

#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtQml/qqmlmoduleregistration.h>
#include <QtTest>

#include <memory>

static IsolatedHome isolatedHome;
static const QQmlModuleRegistration malvorantModule("Malvorant", qml_register_types_Malvorant);

using dicomrig::ToolPeer;
using qml::Item;
using qml::Prop;

namespace {

// Seconds, every DICOM network wait of this program: what a peer on a
// machine three times as loaded (Orthanc among them) takes to answer.
const int kTimeout = 10;
const int kWaitMs = 30000;    // an answer of a peer, a recording's seconds: bounds the fault, not the machine
const int kPatients = 1000;   // and a recording each
const int kWaiting = 3;       // recordings that wait for the PACS at start
const char kCheckConnection[] = "journeyCheck";

// The worklist of the morning: name, patient ID, study.
struct Entry
{
    const char* name;
    const char* id;
    const char* study;
};
const Entry kWorklist[] = {{"Berg^Luna", "WL-1", "1.2.826.0.1.3680043.10.543.301"},
                           {"Okafor^Kiki", "WL-2", "1.2.826.0.1.3680043.10.543.302"},
                           {"Lindqvist^Rex", "WL-3", "1.2.826.0.1.3680043.10.543.303"}};

// A value as a failure message shows it.
QString textOf(const QVariant& v)
{
    if (v.canConvert<QStringList>() && v.typeId() != QMetaType::QString)
        return QLatin1Char('[') + v.toStringList().join(QStringLiteral(", ")) + QLatin1Char(']');
    if (v.typeId() == qMetaTypeId<QList<int>>()) {
        QStringList texts;
        for (int i : v.value<QList<int>>())
            texts << QString::number(i);
        return QLatin1Char('[') + texts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return v.toString();
}

} // namespace

// A failed check says what the program logged as errors during the step.
#define JOURNEY_VERIFY(cond) QVERIFY2((cond), qPrintable(QStringLiteral(#cond) + loggedErrors()))
#define JOURNEY_COMPARE(actual, expected)                                                              \
    do {                                                                                               \
        const QVariant a_ = QVariant::fromValue(actual);                                               \
        const QVariant e_ = QVariant::fromValue(expected);                                             \
        QVERIFY2(a_ == e_, qPrintable(QStringLiteral("%1: %2, expected %3").arg(QStringLiteral(#actual), \
                                      textOf(a_), textOf(e_)) + loggedErrors()));                    \
    } while (false)

class TstClinicJourney : public QObject
{
    Q_OBJECT

    AppHarness m_app;
    QQuickWindow* m_window = nullptr;
    QTemporaryDir m_work;
    bool m_orthanc = false;
    ToolPeer m_worklistScp;
    ToolPeer m_pacs;
    quint16 m_localPort = 0;
    QString m_data;
    clinic::Folder m_folder;
    AlertWatch m_alerts;
    std::unique_ptr<LogWindow> m_errors;
    int m_recorded = -1;   // the first dog's recording
    int m_secondRecording = -1;

    CQmlInterface& bridge() { return m_app.bridge(); }
    CDcmComm& comm() { return *bridge().dcmComm(); }
    CDcmScheduler& scheduler() { return *bridge().dcmScheduler(); }
    QVariant ui(Prop prop) { return bridge().items().read(prop); }
    QVariant uiData(const char* name) { return bridge().items().object(Item::UiData)->property(name); }

    // --- the test's own look at the store ------------------------------------

    QSqlDatabase checkDb() { return QSqlDatabase::database(QLatin1String(kCheckConnection), false); }

    // The first column of the first row, read on the test's own connection
    // (each statement ends at once: the connection holds no read between
    // checks); invalid when there is none.
    QVariant stored(const QString& sql, const QVariantList& values = {})
    {
        return AppHarness::firstValue(checkDb(), sql, values);
    }

    QVariant setting(int oid)
    {
        const QVariant v = stored(QStringLiteral("select value from systemTable where oid=?"), {oid});
        // Texts are stored as their bytes.
        return v.typeId() == QMetaType::QByteArray ? QVariant(QString::fromUtf8(v.toByteArray())) : v;
    }

    QString fileOf(int ecgId)
    {
        return stored(QStringLiteral("select fileName from ecgTable where ecgId=?"), {ecgId}).toString();
    }

    QString studyOf(int ecgId)
    {
        return stored(QStringLiteral("select pacsStudyUuid from ecgTable where ecgId=?"), {ecgId}).toString();
    }

    int rows(const char* table) { return stored(QStringLiteral("select count(*) from ") + table).toInt(); }

    QString loggedErrors() const
    {
        const QString text = m_errors ? m_errors->text().trimmed() : QString();
        return text.isEmpty() ? QString() : QStringLiteral("\nErrors logged in this step:\n") + text.right(3000);
    }

    // --- the screens ---------------------------------------------------------

    QObject* view(const char* name) { return screen::loadedView(m_window, QLatin1String(name)); }

    bool shown(QObject* o) { return o && o->property("visible").toBool(); }

    // A step that begins at the main screen: a view a failed step left
    // open is closed as a user closes it.
    void toMainScreen()
    {
        for (int i = 0; i < 5; ++i)
            screen::click(screen::find(m_window, QStringLiteral("viewClose")));
    }

    bool press(const QString& name) { return screen::click(screen::namedButton(m_window, name)); }
    bool pressIn(QObject* root, const QString& name) { return root && screen::click(screen::namedButton(root, name)); }

    static CSqlQueryModel* modelOf(QObject* view)
    {
        return view ? qobject_cast<CSqlQueryModel*>(view->property("listModel").value<QObject*>()) : nullptr;
    }

    // A column of a row the list shows, by the column's name.
    static QVariant cell(QObject* view, int row, const QByteArray& column)
    {
        CSqlQueryModel* model = modelOf(view);
        if (!model)
            return {};
        const QHash<int, QByteArray> roles = model->roleNames();
        return model->data(model->index(row, 0), roles.key(column, -1));
    }

    // The delegate of a list's row, once the list shows it.
    static QQuickItem* rowItem(QObject* list, int row)
    {
        return screen::rowWhere(list, [row](QQuickItem* item) { return item->property("index").toInt() == row; });
    }

    // The list holds its first rows of a table of a clinic's size, its
    // query left unfinished as a user leaves it who does not scroll to the end.
    bool holdsFirstRowsOnly(QObject* view, int total)
    {
        CSqlQueryModel* model = modelOf(view);
        return model && model->rowCount() > 0 && model->rowCount() < total && model->canFetchMore();
    }

    bool answered() { return DicomRun::answered(bridge(), kWaitMs); }

    // The visible dialogs: title, text and informative text.
    QStringList dialogsShown()
    {
        QStringList out;
        for (QObject* o : m_window->findChildren<QObject*>()) {
            if (o->inherits("QQuickDialog") && o->property("visible").toBool())
                out << QStringLiteral("dialog \"%1\": %2 %3")
                           .arg(o->property("title").toString(), o->property("text").toString(),
                                o->property("informativeText").toString());
        }
        return out;
    }

    // No alert but those expected, and no dialog left open.
    void noAlert(const QList<QByteArray>& expected = {})
    {
        const QStringList seen = m_alerts.take(expected) + dialogsShown();
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QLatin1Char('\n')) + loggedErrors()));
    }

    // "New ECG", "Record" once the lead-in is complete, "Stop recording"
    // after four seconds of ECG and "OK" in "Short ECG". The recording's ecgId.
    int recordAndStop()
    {
        if (!press(QStringLiteral("New ECG")))
            return -1;
        if (!AppHarness::waitFor([&] { return ui(Prop::IsBtConnected).toBool(); }, kWaitMs))
            return -1;
        // The species question of "always ask": a dog. The choice starts
        // the lead-in again; "Record" waits for it as a user does.
        screen::clickText(m_window, QStringLiteral("Canine"));
        if (!AppHarness::waitFor([&] { return uiData("isLeadInComplete").toBool(); }, kWaitMs)
            || !press(QStringLiteral("Record")) || !bridge().recordingControl().isRecording())
            return -1;
        if (!AppHarness::waitFor([&] { return bridge().recordingControl().viewableSeconds() >= 4; }, kWaitMs)
            || !press(QStringLiteral("Stop recording")))
            return -1;
        QObject* question = nullptr;
        if (!AppHarness::waitFor([&] { return (question = visibleDialog(m_window, QStringLiteral("Short ECG"))); }))
            return -1;
        QMetaObject::invokeMethod(question, "accept");
        if (!AppHarness::waitFor([&] { return !bridge().recordingControl().isRecording()
                                              && !visibleDialog(m_window, QStringLiteral("Short ECG")); }))
            return -1;
        return bridge().fileMan()->currentEcgId();
    }

    // A recording just stopped: its row waits for its patient and names
    // its file, which holds the records the row counts.
    void checkStopped(int ecgId, int recordingsBefore)
    {
        JOURNEY_VERIFY(ecgId > 0);
        JOURNEY_COMPARE(rows("ecgTable"), recordingsBefore + 1);
        JOURNEY_COMPARE(stored("select patientId from ecgTable where ecgId=?", {ecgId}).toInt(), 0);
        const QString file = fileOf(ecgId);
        JOURNEY_VERIFY(!file.isEmpty() && QFile::exists(m_data + file));
        const int records = stored("select fileSize from ecgTable where ecgId=?", {ecgId}).toInt();
        JOURNEY_VERIFY(stored("select sampleCount from ecgTable where ecgId=?", {ecgId}).toInt() >= 4 * 500);
        JOURNEY_COMPARE(QFileInfo(m_data + file).size(), qint64(CFileEcg::kDataStartV2) + qint64(records) * 16);
        JOURNEY_COMPARE(ui(Prop::DisplayState).toInt(), 4);
        JOURNEY_COMPARE(ui(Prop::FileName).toString(), file);
    }

    // A send from the screen answered, and "ECG Storage Upload completed"
    // shown and closed.
    bool sentFromTheScreen()
    {
        const bool told = answered() && AppHarness::waitFor([&] {
            return visibleDialog(m_window, QStringLiteral("ECG Storage Upload completed")) != nullptr;
        });
        closeVisibleDialogs(m_window);
        return told;
    }

    // The PACS queue went through the recordings that waited for the
    // PACS: each is marked sent, its mark owed, or set aside (which of them
    // is for the caller to check).
    bool queueDoneWithTheWaiting()
    {
        return AppHarness::waitFor([&] {
            if (scheduler().isUploadInProgress())
                return false;
            const QList<int> owed = scheduler().owedMarks();
            for (int ecgId : std::as_const(m_folder.waitingForPacs))
                if (stored("select pacsTs from ecgTable where ecgId=?", {ecgId}).toLongLong() == 0
                    && !owed.contains(ecgId)
                    && scheduler().queueState(ecgId) != CDcmScheduler::QueueState::SetAside)
                    return false;
            return true;
        }, kWaitMs);
    }

    // Every mark of what reached the PACS is stored: none owed, in memory
    // or in the data folder for the next start.
    void noMarkOwed()
    {
        JOURNEY_COMPARE(scheduler().owedMarks(), QList<int>{});
        JOURNEY_VERIFY(!QFile::exists(m_data + QLatin1String(CDcmSentMarks::kFileName)));
    }

    // The queue is done with what waited: each sent once and marked so.
    void waitingSentOnceAndMarked()
    {
        JOURNEY_VERIFY(queueDoneWithTheWaiting());
        JOURNEY_COMPARE(scheduler().setAsideIds(), QList<int>{});
        noMarkOwed();
        for (int ecgId : std::as_const(m_folder.waitingForPacs)) {
            if (QTest::currentTestFailed())
                return;
            checkSent(ecgId);
        }
    }

    // The studies of this morning's recordings that the PACS holds.
    int studiesSentToday()
    {
        QSet<QString> studies;
        for (int ecgId : m_folder.waitingForPacs + QList<int>{m_recorded, m_secondRecording})
            if (ecgId > 0 && dicomrig::objectsOfStudy(m_pacs.storageFolder(), studyOf(ecgId)) > 0)
                studies << studyOf(ecgId);
        return int(studies.size());
    }

    // A recording made and stopped, checked, and no alert.
    void recordAndCheck(int& ecgId)
    {
        const int before = rows("ecgTable");
        ecgId = recordAndStop();
        checkStopped(ecgId, before);
        if (!QTest::currentTestFailed())
            noAlert();
    }

    // Sent to the PACS once and marked so: not sent again as new.
    void checkSent(int ecgId)
    {
        JOURNEY_COMPARE(stored("select pacsStatus from ecgTable where ecgId=?", {ecgId}).toInt(), 2);
        JOURNEY_VERIFY(stored("select pacsTs from ecgTable where ecgId=?", {ecgId}).toLongLong() > 0);
        JOURNEY_COMPARE(dicomrig::objectsOfStudy(m_pacs.storageFolder(), studyOf(ecgId)), 1);
        JOURNEY_VERIFY(!scheduler().owedMarks().contains(ecgId));
    }

private slots:
    void initTestCase()
    {
        const DicomRun run(kTimeout);
        QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
        m_orthanc = run.orthanc;
        QVERIFY(isolatedHome.isValid());
        QVERIFY(m_app.isValid() && m_work.isValid());

        m_localPort = dicomrig::freePort();
        QVERIFY(m_worklistScp.startWorklistScp(m_work.filePath("mwl")));
        for (const Entry& e : kWorklist)
            QVERIFY(dicomrig::writeKeysFile(
                m_worklistScp.worklistFolder() + QStringLiteral("/%1.wl").arg(QLatin1String(e.id)),
                querytest::worklistItem({QStringLiteral("PatientName=") + e.name, QStringLiteral("PatientID=") + e.id,
                                         QStringLiteral("AccessionNumber=A-") + e.id,
                                         QStringLiteral("StudyInstanceUID=") + e.study})));
        const QList<ToolPeer::QrPeer> movers{ToolPeer::QrPeer{QStringLiteral("MALVORANT"), m_localPort}};
        QVERIFY(m_orthanc ? m_pacs.startOrthanc(m_work.filePath("orthanc"), QStringLiteral("ORTHANC"), movers)
                          : m_pacs.startQrScp(m_work.filePath("pacs"), QStringLiteral("QRSCP"), movers));

        // The clinic's data folder, as yesterday's run left it: the PACS
        // failed its last test, the newest recordings wait for it.
        m_folder = clinic::fill(kPatients, kWaiting, [this](CSettingsMan& s) {
            s.dcmModalityName = QStringLiteral("MALVORANT");
            s.dcmModalityPort = m_localPort;
            s.dcmInstitutionName = QStringLiteral("Clinic Nord");
            s.dcmMwlTitle = m_worklistScp.aeTitle();
            s.dcmMwlIp = QStringLiteral("127.0.0.1");
            s.dcmMwlPort = m_worklistScp.port();
            s.dcmPacsTitle = m_pacs.aeTitle();
            s.dcmPacsIp = QStringLiteral("127.0.0.1");
            s.dcmPacsPort = m_pacs.port();
            s.dicomMwlConfigStatus = 1;
            s.dicomPacsConfigStatus = 0;
            s.tucAccepted = 1;
        });
        QVERIFY2(m_folder.error.isEmpty(), qPrintable(m_folder.error));
        m_data = m_folder.dataFolder;
        QVERIFY(m_folder.patients > kPatients && m_folder.recordings == kPatients);
        // The PACS is down this morning.
        m_pacs.stop();
        QVERIFY(AppHarness::waitFor([&] { return !dicomrig::waitForListening(m_pacs.lastPort(), 50); }));

        AppHarness::warnings().clear();
        m_window = m_app.loadReturningUser();
        QVERIFY(m_window);
        // The start tests the PACS again, in vain.
        QVERIFY(AppHarness::waitFor([&] { return !bridge().dicomStatus().isRetesting(); }, kWaitMs));
        QCOMPARE(ui(Prop::DicomPacsConfigStatus).toInt(), 0);
        QCOMPARE(ui(Prop::DicomMwlConfigStatus).toInt(), 1);
        QCOMPARE(ui(Prop::PatientId).toInt(), m_folder.firstPatient);

        QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QLatin1String(kCheckConnection));
        check.setDatabaseName(bridge().dbMan()->databasePath());
        check.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QVERIFY(check.open());
        QCOMPARE(rows("patientTable"), m_folder.patients);

        QVERIFY(m_alerts.watch(bridge().items().object(Item::BottomArea)));
    }

    void init() { m_errors = std::make_unique<LogWindow>(QString::fromStdString(g_pDebugLog->errorPath())); }

    // A failed step leaves no alert in the next one's way.
    void cleanup()
    {
        if (!QTest::currentTestFailed())
            return;
        closeVisibleDialogs(m_window);
        m_alerts.take();
    }

    void cleanupTestCase()
    {
        bridge().streamStartStop(false);
        QSqlDatabase::database(QLatin1String(kCheckConnection), false).close();
        QSqlDatabase::removeDatabase(QLatin1String(kCheckConnection));
    }

    // "Saved ECGs": the shown patient's recording; "All ECGs": the first
    // rows of a thousand; "Close".
    void listsOpenedAndClosed()
    {
        QVERIFY(press(QStringLiteral("Saved ECGs")));
        QObject* list = view("recordings");
        QVERIFY(shown(list));
        QVERIFY(AppHarness::waitFor([&] { return list->property("rowCount").toInt() == 1; }));
        QCOMPARE(cell(list, 0, "id").toInt(), m_folder.firstRecording);
        QVERIFY(screen::clickText(m_window, QStringLiteral("All ECGs")));
        QVERIFY(AppHarness::waitFor([&] { return list->property("rowCount").toInt() > 1; }));
        QVERIFY(holdsFirstRowsOnly(list, m_folder.recordings));
        // Newest first.
        QCOMPARE(cell(list, 0, "id").toInt(), m_folder.waitingForPacs.last());
        QVERIFY(screen::click(screen::find(m_window, QStringLiteral("viewClose"))));
        QVERIFY(!shown(list));
        noAlert();
    }

    // "New ECG", "Record", "Stop recording": the recording waits for its patient.
    void firstDogRecordedAndStopped()
    {
        recordAndCheck(m_recorded);
    }

    // "Select Patient & Save": the worklist, searched (its table rewritten
    // by the DICOM thread); the dog is not on it. "Local Patients": a
    // thousand; "Edit" on the first. While the form is open the PACS comes
    // back: the background re-test passes, and the PACS queue sends what
    // waited. "Update Patient" stores what was typed.
    void patientEditedWhileTheBackgroundRetestPasses()
    {
        QVERIFY(m_recorded > 0);
        QVERIFY(press(QStringLiteral("Select Patient & Save")));
        QObject* patients = view("patients");
        QVERIFY(AppHarness::waitFor([&] { return shown(patients); }));
        QCOMPARE(patients->property("title").toString(), QStringLiteral("Select from Worklist"));
        QVERIFY(screen::click(screen::find(m_window, QStringLiteral("searchWorklist"))));
        QVERIFY(answered());
        JOURNEY_COMPARE(rows("worklistTable"), int(std::size(kWorklist)));
        JOURNEY_COMPARE(stored("select group_concat(extId) from (select extId from worklistTable order by extId)")
                            .toString(),
                        QStringLiteral("WL-1,WL-2,WL-3"));
        QVERIFY(AppHarness::waitFor([&] { return patients->property("rowCount").toInt() == int(std::size(kWorklist)); }));

        QVERIFY(screen::clickText(m_window, QStringLiteral("Local Patients")));
        QCOMPARE(patients->property("title").toString(), QStringLiteral("Local Patients"));
        QObject* list = screen::find(m_window, QStringLiteral("patientList"));
        QVERIFY(AppHarness::waitFor([&] { return patients->property("rowCount").toInt() > 1; }));
        QVERIFY(holdsFirstRowsOnly(patients, m_folder.patients));
        QCOMPARE(cell(patients, 0, "patientName").toString(), clinic::kFirstName);
        QVERIFY(pressIn(rowItem(list, 0), QStringLiteral("Edit")));
        QVERIFY(patients->property("formOpen").toBool());
        QCOMPARE(patients->property("title").toString(), QStringLiteral("Edit Patient"));
        QObject* name = screen::find(m_window, QStringLiteral("patientNameField"));
        QVERIFY(name);
        QCOMPARE(name->property("text").toString(), clinic::kFirstName);
        name->setProperty("text", QStringLiteral("Abigail"));
        screen::find(m_window, QStringLiteral("ownerFirstField"))->setProperty("text", QStringLiteral("Anna"));
        screen::find(m_window, QStringLiteral("ownerLastField"))->setProperty("text", QString::fromUtf8("Nordström"));
        const QString extId = stored("select extId from patientTable where patientId=?", {m_folder.firstPatient}).toString();

        // The PACS is back; the background tick tests it again (what its
        // timer does every 60 s) and its table is rewritten.
        QVERIFY(m_pacs.restart());
        bridge().dicomStatus().retestFailing();
        QVERIFY(AppHarness::waitFor([&] { return ui(Prop::DicomPacsConfigStatus).toInt() == 1
                                                 && !bridge().dicomStatus().isRetesting(); }, kWaitMs));
        // The vet is still typing while the PACS queue sends what waited.
        waitingSentOnceAndMarked();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(screen::click(screen::find(m_window, QStringLiteral("savePatientButton"))));

        JOURNEY_VERIFY(!patients->property("formOpen").toBool());
        JOURNEY_COMPARE(stored("select patientName || '|' || ownerFirst || '|' || ownerLast || '|' || extId "
                               "from patientTable where patientId=?", {m_folder.firstPatient}).toString(),
                        QString::fromUtf8("Abigail|Anna|Nordström|") + extId);
        // The patient's recording stays where it was.
        JOURNEY_VERIFY(QFile::exists(m_data + fileOf(m_folder.firstRecording)));
        // The re-test's answer and its result.
        JOURNEY_COMPARE(rows("pacsTable"), 0);
        JOURNEY_COMPARE(setting(58).toInt(), 1);
        noAlert();
    }

    // The PACS queue sent what waited for the PACS, once each, and stored
    // its marks: after a restart nothing goes again.
    void pacsQueueMarkedWhatItSent()
    {
        waitingSentOnceAndMarked();
        for (int ecgId : std::as_const(m_folder.waitingForPacs))
            JOURNEY_VERIFY(QFile::exists(m_data + fileOf(ecgId)));
        JOURNEY_COMPARE(stored("select count(*) from ecgTable where pacsTs=0 and patientId<>0").toInt(), 0);
        // The conversions leave nothing behind.
        JOURNEY_COMPARE(QDir(m_data + QStringLiteral("tmp")).entryList(QDir::Files), QStringList());
        noAlert();
    }

    // Back at the list, the edited patient is chosen and confirmed: the
    // recording is hers, renamed after her, and goes to the PACS.
    void recordingAssignedToTheEditedPatient()
    {
        QObject* patients = view("patients");
        QVERIFY(shown(patients));
        QObject* list = screen::find(m_window, QStringLiteral("patientList"));
        QVERIFY(AppHarness::waitFor([&] { return cell(patients, 0, "id").toInt() == m_folder.firstPatient; }));
        const QString listed = cell(patients, 0, "patientName").toString();
        const QString before = fileOf(m_recorded);
        QVERIFY(screen::confirmRow(m_window, rowItem(list, 0)));
        // Sent from the screen at once.
        const bool sent = sentFromTheScreen();

        JOURNEY_VERIFY(!shown(patients));
        const int owner = m_folder.firstPatient;
        JOURNEY_COMPARE(stored("select patientId from ecgTable where ecgId=?", {m_recorded}).toInt(), owner);
        const QString after = fileOf(m_recorded);
        JOURNEY_VERIFY(after.startsWith(QString::number(owner) + QLatin1Char('_')));
        JOURNEY_VERIFY(QFile::exists(m_data + after));
        JOURNEY_VERIFY(!QFile::exists(m_data + before));
        JOURNEY_COMPARE(ui(Prop::DisplayState).toInt(), 0);
        JOURNEY_VERIFY(sent);
        checkSent(m_recorded);
        if (QTest::currentTestFailed())
            return;
        noAlert({"qmlAlertBoxDcmUploadCompleted"});
        // Shown as edited, in the list and on the screen.
        JOURNEY_COMPARE(listed, QStringLiteral("Abigail"));
        JOURNEY_COMPARE(ui(Prop::PatientName).toString(), QStringLiteral("Abigail"));
    }

    // Settings, DICOM: the institution's name corrected, "Save". The
    // connection tests rewrite both tables on the DICOM thread; both pass,
    // and that is stored.
    void dicomSettingsSavedAndTested()
    {
        toMainScreen();
        QVERIFY(press(QStringLiteral("Settings")));
        QObject* settings = view("settings");
        QVERIFY(shown(settings));
        QVERIFY(pressIn(settings, QStringLiteral("DICOM")));
        QCOMPARE(settings->property("openedAccordion").toInt(), 7);
        QObject* institution = screen::find(m_window, QStringLiteral("dcmInstName"));
        QVERIFY(institution);
        QCOMPARE(institution->property("text").toString(), QStringLiteral("Clinic Nord"));
        institution->setProperty("text", QStringLiteral("Clinic Nord-Ost"));
        QVERIFY(screen::click(screen::find(m_window, QStringLiteral("dcmSave"))));
        QVERIFY(AppHarness::waitFor([&] {
            return !comm().isBusy() && !bridge().dicomStatus().isRetesting()
                && settings->property("dcmMwlTestState").toInt() != 2
                && settings->property("dcmPacsTestState").toInt() != 2;
        }, kWaitMs));
        QCOMPARE(settings->property("dcmMwlTestText").toString(), QStringLiteral("Connection test passed"));
        QCOMPARE(settings->property("dcmPacsTestText").toString(), QStringLiteral("Connection test passed"));
        JOURNEY_COMPARE(setting(43).toString(), QStringLiteral("Clinic Nord-Ost"));
        JOURNEY_COMPARE(setting(57).toInt(), 1);
        JOURNEY_COMPARE(setting(58).toInt(), 1);
        // The tests ask for a patient no server holds: their answers empty
        // both tables (the worklist's held the last search's entries).
        JOURNEY_COMPARE(rows("worklistTable"), 0);
        JOURNEY_COMPARE(rows("pacsTable"), 0);
        QVERIFY(screen::click(screen::find(m_window, QStringLiteral("viewClose"))));
        noAlert();
    }

    // ECG Tools: "Paper Speed" 25 mm/sec, stored.
    void paperSpeedChanged()
    {
        toMainScreen();
        JOURNEY_COMPARE(setting(12).toInt(), 5000);
        QVERIFY(press(QStringLiteral("ECG Tools")));
        QObject* tools = view("tools");
        QVERIFY(shown(tools));
        QVERIFY(pressIn(screen::find(m_window, QStringLiteral("paperSpeedChoice")), QStringLiteral("25 mm/sec")));
        JOURNEY_COMPARE(setting(12).toInt(), 2500);
        JOURNEY_VERIFY(uiData("footerLineLeft").toString().contains(QStringLiteral("25mm/sec")));
        QVERIFY(screen::click(screen::find(m_window, QStringLiteral("viewClose"))));
        noAlert();
    }

    // A second dog, recorded and stopped, and given to its worklist entry
    // after a search: a new patient from the entry, the recording under the
    // entry's study, on the PACS.
    void secondDogGivenToItsWorklistEntry()
    {
        toMainScreen();
        recordAndCheck(m_secondRecording);
        if (QTest::currentTestFailed())
            return;

        QVERIFY(press(QStringLiteral("Select Patient & Save")));
        QObject* patients = view("patients");
        QVERIFY(AppHarness::waitFor([&] { return shown(patients); }));
        // The list left at the local patients last time.
        if (!patients->property("worklistMode").toBool())
            QVERIFY(screen::clickText(m_window, QStringLiteral("Select from Worklist")));
        QVERIFY(screen::click(screen::find(m_window, QStringLiteral("searchWorklist"))));
        QVERIFY(answered());
        QQuickItem* entry = screen::searchedRow(m_window, QStringLiteral("patientSearch"),
                                                QStringLiteral("patientList"), QStringLiteral("WL-2"));
        QVERIFY(entry);
        QVERIFY(screen::confirmRow(m_window, entry));
        const bool sent = sentFromTheScreen();

        JOURNEY_VERIFY(!shown(patients));
        const int patient = stored("select patientId from patientTable where extId='WL-2'").toInt();
        JOURNEY_VERIFY(patient > 0);
        JOURNEY_COMPARE(stored("select patientName || '|' || ownerLast from patientTable where patientId=?", {patient})
                            .toString(),
                        QStringLiteral("Kiki|Okafor"));
        JOURNEY_COMPARE(stored("select patientId from ecgTable where ecgId=?", {m_secondRecording}).toInt(), patient);
        JOURNEY_COMPARE(studyOf(m_secondRecording), QString::fromLatin1(kWorklist[1].study));
        JOURNEY_VERIFY(fileOf(m_secondRecording).startsWith(QString::number(patient) + QLatin1Char('_')));
        JOURNEY_VERIFY(QFile::exists(m_data + fileOf(m_secondRecording)));
        JOURNEY_VERIFY(sent);
        checkSent(m_secondRecording);
        if (QTest::currentTestFailed())
            return;
        noAlert({"qmlAlertBoxDcmUploadCompleted"});
    }

    // "Saved ECGs", "PACS", "Search PACS", and back to "All ECGs" before
    // the answer; the newest of yesterday's recordings deleted there while
    // the answer rewrites the PACS table. Then the PACS list again.
    void recordingDeletedWhileAPacsSearchIsAnswered()
    {
        toMainScreen();
        QVERIFY(press(QStringLiteral("Saved ECGs")));
        QObject* list = view("recordings");
        QVERIFY(shown(list));
        QVERIFY(screen::clickText(m_window, QStringLiteral("PACS")));
        QVERIFY(screen::clickText(m_window, QStringLiteral("Search PACS")));
        QVERIFY(screen::clickText(m_window, QStringLiteral("All ECGs")));
        QVERIFY(AppHarness::waitFor([&] { return list->property("rowCount").toInt() > 1; }));
        QVERIFY(holdsFirstRowsOnly(list, rows("ecgTable")));
        // The newest of those that were there yesterday and went to the PACS long ago.
        int row = 0;
        while (row < 10 && (cell(list, row, "id").toInt() >= m_folder.waitingForPacs.first()))
            ++row;
        const int deleted = cell(list, row, "id").toInt();
        const QString file = fileOf(deleted);
        QVERIFY(deleted > 0 && QFile::exists(m_data + file));
        const int before = rows("ecgTable");
        QVERIFY(screen::click(screen::find(m_window, QStringLiteral("deleteEcg%1").arg(row))));
        QObject* question = screen::waitFor(m_window, QStringLiteral("deleteEcgDialog"));
        QVERIFY(question);
        // The search is answered while the question is open.
        QVERIFY(answered());
        const int answers = rows("pacsTable");
        QMetaObject::invokeMethod(question, "accept");

        JOURNEY_COMPARE(rows("ecgTable"), before - 1);
        JOURNEY_COMPARE(stored("select count(*) from ecgTable where ecgId=?", {deleted}).toInt(), 0);
        JOURNEY_VERIFY(!QFile::exists(m_data + file));
        JOURNEY_VERIFY(AppHarness::waitFor([&] { return cell(list, row, "id").toInt() != deleted; }));

        // The PACS list shows what the PACS answered: this morning's recordings.
        const int studies = studiesSentToday();
        JOURNEY_COMPARE(answers, studies);
        QVERIFY(screen::clickText(m_window, QStringLiteral("PACS")));
        JOURNEY_VERIFY(AppHarness::waitFor([&] { return list->property("rowCount").toInt() == studies; }));
        QVERIFY(screen::click(screen::find(m_window, QStringLiteral("viewClose"))));
        noAlert();
    }

    // The data folder and the database tell the same story: a row for
    // every recording file and a file for every row, nothing set aside,
    // nothing left over.
    void dataFolderMatchesTheDatabase()
    {
        JOURNEY_COMPARE(rows("ecgTable"), m_folder.recordings + 2 - 1);
        JOURNEY_COMPARE(rows("patientTable"), m_folder.patients + 1);
        QStringList named;
        QSqlQuery q(checkDb());
        QVERIFY(q.exec(QStringLiteral("select fileName from ecgTable")));
        while (q.next())
            named << q.value(0).toString();
        q.finish();
        named.sort();
        QStringList files = QDir(m_data).entryList({QStringLiteral("*.ecg")}, QDir::Files);
        files.sort();
        JOURNEY_VERIFY(named == files);
        JOURNEY_COMPARE(QDir(m_data + QLatin1String(CFileMan::kSetAsideFolder)).entryList(QDir::Files), QStringList());
        JOURNEY_COMPARE(QDir(m_data + QStringLiteral("tmp")).entryList(QDir::Files), QStringList());
        JOURNEY_COMPARE(stored("select count(*) from ecgTable where patientId<>0 and pacsTs=0").toInt(), 0);
        noMarkOwed();
        const QStringList qmlWarnings = AppHarness::qmlWarnings();
        QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join('\n')));
    }
};

QTEST_MAIN(TstClinicJourney)
#include "tst_clinicjourney.moc"
