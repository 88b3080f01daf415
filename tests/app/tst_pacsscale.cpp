// Search PACS at a clinic's size, through the real main.qml: Orthanc as
// Debian packages it (no index settings changed) holds 2,000 ECG studies
// made by the program's own export (small ones, stored in one association
// of DCMTK's storescu). "Search PACS" lists them, saying it searches and
// refusing a second search in plain words; one study is fetched, and fetched
// again, which shows the stored one and keeps one copy; a study chosen while
// the details are still read ends the search and is fetched with its own
// details; a search is cancelled. Each step is checked in the database and
// the data folder.

#include "alertwatch.h"
#include "appharness.h"
#include "dcmcomm.h"
#include "dcmnetconfig.h"
#include "dicomrig.h"
#include "dicomrun.h"
#include "isolatedhome.h"
#include "pacslist.h"
#include "pacsstudies.h"
#include "qmlitems.h"
#include "qmlmodule.h"
#include "screenclicks.h"
#include "settingsman.h"
#include "sqlquerymodel.h"

#include <QElapsedTimer>
#include <QSqlQuery>
#include <QtQml/qqmlmoduleregistration.h>
#include <QtTest>

static IsolatedHome isolatedHome;
static const QQmlModuleRegistration malvorantModule("Malvorant", qml_register_types_Malvorant);

using dicomrig::ToolPeer;
using qml::Item;
using qml::Prop;

namespace {

const int kTimeout = 5;        // seconds, every DICOM network wait of this program
const int kWaitMs = 120000;    // a search of 2,000 studies on a loaded machine: bounds the fault
const int kStudies = 2000;
using pacsstudies::studyUid;

} // namespace

class TstPacsScale : public QObject
{
    Q_OBJECT

    AppHarness m_app;
    QQuickWindow* m_window = nullptr;
    QTemporaryDir m_work;
    // Orthanc's storage and index in memory where the machine has it: its
    // writes of 2,000 studies would otherwise wait on the disk.
    QTemporaryDir m_orthancDir{pacsstudies::orthancParent() + QStringLiteral("/malvorant-orthanc-XXXXXX")};
    ToolPeer m_orthanc;
    quint16 m_localPort = 0;
    AlertWatch m_alerts;
    QString m_fetched; // the study fetched

    CQmlInterface& bridge() { return m_app.bridge(); }
    CDcmComm& comm() { return *bridge().dcmComm(); }
    QVariant ui(Prop prop) { return bridge().items().read(prop); }
    QVariant dbValue(const QString& sql, const QVariantList& values = {}) { return m_app.dbValue(sql, values); }
    int rows(const char* table) { return dbValue(QStringLiteral("select count(*) from ") + table).toInt(); }

    QObject* list() { return pacslist::list(m_window); }
    QObject* recordings() { return pacslist::recordings(m_window); }
    bool searching() { return ui(Prop::PacsSearchRunning).toBool(); }
    QString searchLine() { return pacslist::searchLine(m_window); }
    bool noEcgsShown() { return pacslist::noEcgsShown(m_window); }
    bool openPacsList() { return pacslist::open(m_window); }

    bool answered() { return DicomRun::answered(bridge(), kWaitMs) && !searching(); }

    // The alerts raised, none but those expected, and no dialog left open.
    void noAlert(const QList<QByteArray>& expected = {})
    {
        const QStringList seen = pacslist::unexpectedAlerts(m_alerts, m_window, expected);
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QLatin1Char('\n'))));
    }

    QQuickItem* rowOf(const QString& uid) { return pacslist::rowOf(m_window, uid); }

private slots:
    void initTestCase()
    {
        const DicomRun run(kTimeout);
        if (!ToolPeer::orthancInstalled())
            QSKIP("Orthanc with its worklist plug-in is not installed (tools/install-deps installs it)");
        QVERIFY2(run.error.isEmpty() || run.orthanc, qPrintable(run.error));
        QVERIFY(isolatedHome.isValid());
        QVERIFY(m_app.isValid() && m_work.isValid());

        // Small messages go out at once, as the program sends its own (the
        // switch is DCMTK's, read by storescu and Orthanc too): 2,000 stores
        // otherwise wait on delayed acknowledgements.
        DcmNetConfig::sendMessagesAtOnce();
        m_localPort = dicomrig::freePort();
        QVERIFY(m_orthancDir.isValid());
        QVERIFY(m_orthanc.startOrthanc(m_orthancDir.path(), QStringLiteral("ORTHANC"),
                                       {ToolPeer::QrPeer{QStringLiteral("MALVORANT"), m_localPort}}));
        const QString written = pacsstudies::write(m_work.path(), kStudies);
        QVERIFY2(written.isEmpty(), qPrintable(written));
        QElapsedTimer loading;
        loading.start();
        const QString stored = pacsstudies::store(m_work.path(), m_orthanc.aeTitle(), m_orthanc.port(), kWaitMs);
        QVERIFY2(stored.isEmpty(), qPrintable(stored));
        qInfo("%d studies stored on Orthanc in %lld ms", kStudies, loading.elapsed());

        AppHarness::warnings().clear();
        m_window = m_app.loadReturningUser();
        QVERIFY(m_window);
        QVERIFY(m_alerts.watch(bridge().items().object(Item::BottomArea)));
        // The PACS saved and tested as the settings screen does it.
        QVERIFY(DicomRun::usePacs(bridge(), m_localPort, m_orthanc, kWaitMs));
        noAlert();
    }

    // "Search PACS": the list says it searches (not "No ECGs") and offers
    // to cancel; a second click says the search is under way; the studies
    // are listed, with their owners' first names once their details came.
    void searchListsTheStudies()
    {
        QVERIFY(openPacsList());
        QElapsedTimer clock;
        clock.start();
        QVERIFY(screen::clickText(m_window, QStringLiteral("Search PACS")));
        QVERIFY(searching());
        QVERIFY(searchLine().startsWith(QStringLiteral("Searching")));
        QVERIFY(screen::find(m_window, QStringLiteral("cancelPacsSearch")));
        QVERIFY(screen::find(m_window, QStringLiteral("pacsSearchBusy")));
        QVERIFY(!noEcgsShown());

        QVERIFY(screen::clickText(m_window, QStringLiteral("Search PACS")));
        const QStringList said = screen::takeAlert(m_window, QStringLiteral("Search under way"));
        QCOMPARE(said.value(0), QStringLiteral("The ECG Storage is being searched."));
        m_alerts.take({"qmlAlertBoxDcmNote"});

        QVERIFY(AppHarness::waitFor([&] { return list()->property("count").toInt() > 0; }, kWaitMs));
        const qint64 listedMs = clock.elapsed();
        QVERIFY(answered());
        const qint64 doneMs = clock.elapsed();
        qInfo("PACS search of %d studies on Orthanc: listed after %lld ms, every detail read after %lld ms "
              "(each within %d ms)",
              kStudies, listedMs, doneMs, kWaitMs);
        QCOMPARE(searchLine(), QString());
        QCOMPARE(rows("pacsTable"), kStudies);
        QCOMPARE(dbValue("select count(distinct sUuid) from pacsTable").toInt(), kStudies);
        // Details the PACS reads from each study's file, asked per study.
        QCOMPARE(dbValue("select count(*) from pacsTable where ownerFirst = 'Anna' || substr(extId, 3)").toInt(),
                 kStudies);
        QCOMPARE(dbValue("select count(*) from pacsTable where species=2 and sex=1").toInt(), kStudies);
        QCOMPARE(dbValue("select ownerLast || '|' || patientName from pacsTable where extId='P-17'").toString(),
                 QStringLiteral("Owner17|Dog17"));
        // The list shows what it showed: owner's names beside the patient's.
        QVERIFY(AppHarness::waitFor([&] { return recordings()->property("rowCount").toInt() > 0; }));
        noAlert();
    }

    // A study chosen is fetched into a recording of its patient.
    void fetchOne()
    {
        QVERIFY(openPacsList());
        m_fetched = studyUid(17);
        QQuickItem* row = rowOf(m_fetched);
        if (!row) {
            pacslist::typeSearch(m_window, QStringLiteral("Dog17"));
            row = rowOf(m_fetched);
        }
        QVERIFY(row);
        const int before = rows("ecgTable");
        QVERIFY(screen::click(row));
        QVERIFY(answered());
        noAlert();
        QCOMPARE(rows("ecgTable"), before + 1);
        QCOMPARE(dbValue("select count(*) from ecgTable where pacsStudyUuid=?", {m_fetched}).toInt(), 1);
        const QString file = dbValue("select fileName from ecgTable where pacsStudyUuid=?", {m_fetched}).toString();
        QVERIFY(QFile::exists(bridge().fileMan()->dataFolder() + file));
        QCOMPARE(dbValue("select p.patientName || '|' || p.ownerFirst from patientTable p, ecgTable e "
                         "where e.patientId=p.patientId and e.pacsStudyUuid=?", {m_fetched}).toString(),
                 QStringLiteral("Dog17|Anna17"));
    }

    // The same study chosen again: the stored one is shown, said so, and
    // the data folder keeps one copy.
    void fetchTheSameStudyAgain()
    {
        QVERIFY(!m_fetched.isEmpty());
        const int recordingsBefore = rows("ecgTable");
        const int patientsBefore = rows("patientTable");
        const QStringList filesBefore = QDir(bridge().fileMan()->dataFolder()).entryList({"*.ecg"}, QDir::Files);
        QVERIFY(openPacsList());
        pacslist::typeSearch(m_window, QStringLiteral("Dog17"));
        QQuickItem* row = rowOf(m_fetched);
        QVERIFY(row);
        QVERIFY(screen::click(row));
        const QStringList said = screen::takeAlert(m_window, QStringLiteral("ECG already stored"));
        QCOMPARE(said.value(0), QStringLiteral("This study is already stored on this computer."));
        m_alerts.take({"qmlAlertBoxDcmNote"});
        QVERIFY(!comm().isBusy());
        QCOMPARE(rows("ecgTable"), recordingsBefore);
        QCOMPARE(rows("patientTable"), patientsBefore);
        QCOMPARE(dbValue("select count(*) from ecgTable where pacsStudyUuid=?", {m_fetched}).toInt(), 1);
        QCOMPARE(QDir(bridge().fileMan()->dataFolder()).entryList({"*.ecg"}, QDir::Files), filesBefore);
        // The stored one is shown.
        QCOMPARE(ui(Prop::FileName).toString(),
                 dbValue("select fileName from ecgTable where pacsStudyUuid=?", {m_fetched}).toString());
        noAlert();
    }

    // A study chosen once the studies are listed, while their details are
    // still read: the search ends there, the study's own details are asked
    // for, and it is fetched with them.
    void chooseWhileDetailsAreRead()
    {
        QVERIFY(openPacsList());
        pacslist::typeSearch(m_window, QString());
        QVERIFY(screen::clickText(m_window, QStringLiteral("Search PACS")));
        QVERIFY(AppHarness::waitFor([&] { return ui(Prop::PacsSearchListed).toInt() == kStudies; }, kWaitMs));
        const bool stillReading = searching();
        // The last of the list, whose details come last.
        const QString uid = studyUid(999);
        pacslist::typeSearch(m_window, QStringLiteral("Dog999"));
        QQuickItem* row = rowOf(uid);
        QVERIFY(row);
        const int before = rows("ecgTable");
        QVERIFY(screen::click(row));
        QVERIFY(answered());
        noAlert();
        // The list closed on the choice; what it will say when opened.
        const QString said = ui(Prop::PacsSearchText).toString();
        if (stillReading)
            QVERIFY2(said.startsWith(QStringLiteral("Search cancelled")), qPrintable(said));
        qInfo("the study was chosen %s", stillReading ? "while the details were read" : "after the search");
        QCOMPARE(rows("ecgTable"), before + 1);
        QCOMPARE(dbValue("select p.patientName || '|' || p.ownerFirst || '|' || p.species from patientTable p, "
                         "ecgTable e where e.patientId=p.patientId and e.pacsStudyUuid=?", {uid}).toString(),
                 QStringLiteral("Dog999|Anna999|2"));
        QVERIFY(QFile::exists(bridge().fileMan()->dataFolder()
                              + dbValue("select fileName from ecgTable where pacsStudyUuid=?", {uid}).toString()));
    }

    // A second search cancelled at once: said so in the list, no alert,
    // the window free for the next request, and the studies listed before
    // still in the table.
    void cancelASecondSearch()
    {
        QVERIFY(openPacsList());
        pacslist::typeSearch(m_window, QString());
        QVERIFY(screen::clickText(m_window, QStringLiteral("Search PACS")));
        QVERIFY(searching());
        QVERIFY(screen::click(screen::find(m_window, QStringLiteral("cancelPacsSearch"))));
        QVERIFY(answered());
        QVERIFY2(searchLine().startsWith(QStringLiteral("Search cancelled")), qPrintable(searchLine()));
        noAlert();
        QCOMPARE(rows("pacsTable"), kStudies);
        QVERIFY(!noEcgsShown());
        // The next request is taken.
        QVERIFY(screen::clickText(m_window, QStringLiteral("Search PACS")));
        QVERIFY(answered());
        QCOMPARE(searchLine(), QString());
        QCOMPARE(dbValue("select count(*) from pacsTable where ownerFirst<>''").toInt(), kStudies);
        noAlert();
        const QStringList qmlWarnings = AppHarness::qmlWarnings();
        QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join('\n')));
    }

    void cleanupTestCase()
    {
        if (m_window)
            closeVisibleDialogs(m_window);
    }
};

QTEST_MAIN(TstPacsScale)
#include "tst_pacsscale.moc"
