// What a PACS does not say of a study's patient, through the real main.qml
// and the bridge: against DCMTK's dcmqrscp, which answers only the keys of
// its index, and against Orthancs that answer a list of Study Instance UIDs
// with nothing or refuse it. "Search PACS" lists the studies; each row shows
// what its PACS said and names the rest as not known (never a species called
// "Unknown", never "Male" when neutering was not said), and the list notes
// a PACS that gave no details or refused them. A study chosen is fetched and
// its patient holds the species, breed, sex, neutered state, birth date,
// weight and owner the object holds; a patient already there keeps what it
// knew and takes only what it did not. No step but the refusal writes an
// error line, and that one one. Each step ends in the database and the data
// folder.

#include "alertwatch.h"
#include "appharness.h"
#include "dcetesthelpers.h"
#include "dcmcomm.h"
#include "debuglog.h"
#include "dicomrig.h"
#include "dicomrun.h"
#include "dicomtexts.h"
#include "isolatedhome.h"
#include "localtime.h"
#include "logwindow.h"
#include "pacslist.h"
#include "pacsstudies.h"
#include "patientman.h"
#include "qmlitems.h"
#include "qmlmodule.h"
#include "screenclicks.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <QDir>
#include <QtQml/qqmlmoduleregistration.h>
#include <QtTest>

#include <memory>

static IsolatedHome isolatedHome;
static const QQmlModuleRegistration malvorantModule("Malvorant", qml_register_types_Malvorant);

using dicomrig::ToolPeer;
using qml::Item;
using qml::Prop;

namespace {

const int kTimeout = 10;    // seconds, every DICOM network wait of this program
const int kWaitMs = 60000;  // an answer of a peer on a loaded machine: bounds the fault
const int kStudies = 20;    // more than one list of UIDs asked for at a time
const QString kBorn = QStringLiteral("2013-12-04");

// Studies whose dates are none: a year and a time, and no date at all.
const int kShortDate = 11;
const int kNoDate = 12;
// A study whose object names no owner's first name (as this program writes
// an owner without one), and one that does not say whether its male patient
// is neutered.
const int kNoOwnerFirst = 13;
const int kSexNotInFull = 14;

// Study i's object, as the clinic's PACS holds it: Hoppel<i> of Sofia<i>
// Meyer<i>, a neutered male Lop rabbit of 50.6 kg born 4 December 2013.
void describe(int i, DcmDataset& ds)
{
    const std::string n = std::to_string(i);
    if (i == kShortDate) {
        ds.putAndInsertString(DCM_StudyDate, "2024");
        ds.putAndInsertString(DCM_StudyTime, "1015");
    } else if (i == kNoDate) {
        delete ds.remove(DCM_StudyDate);
    }
    ds.putAndInsertString(DCM_PatientName, ("Meyer" + n + "^Hoppel" + n).c_str());
    ds.putAndInsertString(DCM_ResponsiblePerson, i == kNoOwnerFirst ? "" : ("Meyer" + n + "^Sofia" + n).c_str());
    ds.putAndInsertString(DCM_PatientSpeciesDescription, "Rabbit");
    ds.putAndInsertString(DCM_PatientBreedDescription, "Lop");
    ds.putAndInsertString(DCM_PatientSex, "M");
    ds.putAndInsertString(DCM_PatientSexNeutered, i == kSexNotInFull ? "" : "ALTERED");
    ds.putAndInsertString(DCM_PatientBirthDate, "20131204");
    ds.putAndInsertString(DCM_PatientWeight, "50.6");
}

} // namespace

class TstPacsUnsaid : public QObject
{
    Q_OBJECT

    AppHarness m_app;
    QQuickWindow* m_window = nullptr;
    QTemporaryDir m_work;
    ToolPeer m_qrScp;
    ToolPeer m_orthanc;
    ToolPeer m_refusing; // an Orthanc that refuses lists of studies
    quint16 m_localPort = 0;
    AlertWatch m_alerts;
    std::unique_ptr<LogWindow> m_errors;
    QStringList m_fetched; // studies fetched, in order

    CQmlInterface& bridge() { return m_app.bridge(); }
    QVariant ui(Prop prop) { return bridge().items().read(prop); }
    QVariant dbValue(const QString& sql, const QVariantList& values = {}) { return m_app.dbValue(sql, values); }
    int count(const QString& sql) { return dbValue(sql).toInt(); }
    QString dataFolder() { return bridge().fileMan()->dataFolder(); }

    bool answered() { return DicomRun::answered(bridge(), kWaitMs) && !ui(Prop::PacsSearchRunning).toBool(); }

    void noAlert()
    {
        const QStringList seen = pacslist::unexpectedAlerts(m_alerts, m_window);
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QLatin1Char('\n'))));
    }

    // The PACS saved and tested as the settings screen does it.
    void usePacs(const ToolPeer& pacs)
    {
        QVERIFY(DicomRun::usePacs(bridge(), m_localPort, pacs, kWaitMs));
        noAlert();
    }

    // "Search PACS" in the list, to its end.
    void search()
    {
        QVERIFY(pacslist::open(m_window));
        // Every study: the search box as a fetch left it is emptied.
        pacslist::typeSearch(m_window, QString());
        QVERIFY(screen::clickText(m_window, QStringLiteral("Search PACS")));
        QVERIFY(answered());
        QCOMPARE(count("select count(*) from pacsTable"), kStudies);
        noAlert();
    }

    // The details the row of study i shows, "" when it is not listed.
    QString rowDetails(int i)
    {
        pacslist::typeSearch(m_window, QStringLiteral("Hoppel%1").arg(i));
        const QString details = pacslist::detailsOf(pacslist::rowOf(m_window, pacsstudies::studyUid(i)));
        pacslist::typeSearch(m_window, QString());
        return details;
    }

    // Study i chosen in the list and fetched; gives the patient it went to.
    int fetch(int i)
    {
        const QString uid = pacsstudies::studyUid(i);
        pacslist::typeSearch(m_window, QStringLiteral("Hoppel%1").arg(i));
        QQuickItem* row = pacslist::rowOf(m_window, uid);
        if (!row || !screen::click(row) || !answered())
            return -1;
        m_fetched << uid;
        return dbValue("select patientId from ecgTable where pacsStudyUuid=?", {uid}).toInt();
    }

    // The patient as stored: name, owner, ID, species, breed, sex, birth
    // date, weight and its unit.
    QString storedPatient(int patientId)
    {
        return dbValue("select patientName || '|' || ownerFirst || ' ' || ownerLast || '|' || extId || '|' || "
                       "species || '|' || breed || '|' || sex || '|' || date(birthdate, 'unixepoch') || '|' || "
                       "weight || '|' || weightUnit from patientTable where patientId=?",
                       {patientId})
            .toString();
    }

    // The recording fetched for study i: its row's patient, its file in the
    // data folder, and the patient the file's header names.
    void checkFetchedFile(int i, int patientId)
    {
        const QString uid = pacsstudies::studyUid(i);
        QCOMPARE(count(QStringLiteral("select count(*) from ecgTable where pacsStudyUuid='%1'").arg(uid)), 1);
        const QString file = dbValue("select fileName from ecgTable where pacsStudyUuid=?", {uid}).toString();
        QVERIFY(file.startsWith(QString::number(patientId) + QLatin1Char('_')));
        CFileEcg header;
        QVERIFY(!dcetest::readRecords(dataFolder() + file, &header).empty());
        QCOMPARE(header.speciesCode, 15);
        QCOMPARE(header.genderCode, 3);
        QCOMPARE(QString::fromStdString(header.ownerFirstName), QStringLiteral("Sofia%1").arg(i));
    }

    // Study i, fetched for a patient made for it, which holds every detail
    // of the object.
    void fetchedWithAllItsDetails(int i)
    {
        const int patientId = fetch(i);
        QVERIFY(patientId > 0);
        noAlert();
        QCOMPARE(storedPatient(patientId),
                 QStringLiteral("Hoppel%1|Sofia%1 Meyer%1|P-%1|15|Lop|3|%2|50.6|0").arg(i).arg(kBorn));
        checkFetchedFile(i, patientId);
    }

private slots:
    void initTestCase()
    {
        const DicomRun run(kTimeout);
        QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
        QVERIFY(isolatedHome.isValid());
        QVERIFY(m_app.isValid() && m_work.isValid());
        m_localPort = dicomrig::freePort();
        const QList<ToolPeer::QrPeer> us{ToolPeer::QrPeer{QStringLiteral("MALVORANT"), m_localPort}};
        QVERIFY(m_qrScp.startQrScp(m_work.filePath("qr"), QStringLiteral("QRSCP"), us));
        const QString written = pacsstudies::write(m_work.path(), kStudies, 2, false, describe);
        QVERIFY2(written.isEmpty(), qPrintable(written));
        const QString stored = pacsstudies::store(m_work.path(), m_qrScp.aeTitle(), m_qrScp.port(), kWaitMs);
        QVERIFY2(stored.isEmpty(), qPrintable(stored));
        if (ToolPeer::orthancInstalled()) {
            QVERIFY(m_orthanc.startOrthanc(m_work.filePath("orthanc"), QStringLiteral("ORTHANC"), us,
                                           ToolPeer::luaUidListsMatchNothing()));
            const QString onOrthanc = pacsstudies::store(m_work.path(), m_orthanc.aeTitle(), m_orthanc.port(), kWaitMs);
            QVERIFY2(onOrthanc.isEmpty(), qPrintable(onOrthanc));
            QVERIFY(m_refusing.startOrthanc(m_work.filePath("refusing"), QStringLiteral("REFUSING"), us,
                                            ToolPeer::luaUidListsRefused()));
            const QString onRefusing =
                pacsstudies::store(m_work.path(), m_refusing.aeTitle(), m_refusing.port(), kWaitMs);
            QVERIFY2(onRefusing.isEmpty(), qPrintable(onRefusing));
        }

        AppHarness::warnings().clear();
        m_window = m_app.loadReturningUser();
        QVERIFY(m_window);
        QVERIFY(m_alerts.watch(bridge().items().object(Item::BottomArea)));
    }

    void init() { m_errors = std::make_unique<LogWindow>(QString::fromStdString(g_pDebugLog->errorPath())); }

    // A detail a PACS does not answer is no error.
    void cleanup() { QVERIFY2(m_errors->text().isEmpty(), qPrintable(m_errors->text())); }

    // dcmqrscp answers the birth date, the sex and the weight of its index;
    // not the species, breed, whether the animal is neutered, nor the
    // owner's first name. The list shows what it said and names the rest.
    void dcmqrscpListNamesWhatItDidNotSay()
    {
        usePacs(m_qrScp);
        search();
        // It answered each study asked for: no note.
        QCOMPARE(pacslist::searchLine(m_window), QString());
        QCOMPARE(count("select count(*) from pacsTable where species is null and breed is null and sex is null "
                       "and ownerFirst='' and weight=50.6 and date(birthdate, 'unixepoch')='2013-12-04'"),
                 kStudies);
        const QString details = rowDetails(3);
        QCOMPARE(details, QStringLiteral("born %1  \u00B7  50.6 kg  \u00B7  not known: species, breed, sex, "
                                         "owner's first name").arg(kBorn));
        QVERIFY(!details.contains(QStringLiteral("Unknown")) && !details.contains(QStringLiteral("Male")));
    }

    // The study chosen: its patient, made for it, holds what the object
    // holds, the details the PACS did not say among them.
    void fetchedPatientHoldsTheObjectsDetails()
    {
        const int patients = count("select count(*) from patientTable");
        const int patientId = fetch(3);
        QVERIFY(patientId > 0);
        noAlert();
        QCOMPARE(count("select count(*) from patientTable"), patients + 1);
        QCOMPARE(storedPatient(patientId),
                 QStringLiteral("Hoppel3|Sofia3 Meyer3|P-3|15|Lop|3|%1|50.6|0").arg(kBorn));
        checkFetchedFile(3, patientId);
        // And shown so.
        QCOMPARE(ui(Prop::PatientId).toInt(), patientId);
        QCOMPARE(ui(Prop::PatientSpecies).toString(), QStringLiteral("Rabbit"));
        QCOMPARE(ui(Prop::PatientBreed).toString(), QStringLiteral("Lop"));
    }

    // A patient already there, as the clinic entered it (rabbit, weighed
    // today at 52 kg, no owner's first name, sex and birth date left open):
    // the study goes to it; it keeps what it knew and takes from the object
    // only what it did not know.
    void existingPatientTakesOnlyWhatItLacked()
    {
        CPatientMan& patients = *bridge().patientMan();
        const int known = patients.createPatient(QStringLiteral("Hoppel5"), QStringLiteral("P-5"), QString(),
                                                 QStringLiteral("Meyer5"), 15, 0, 52.0f, 0, QString(), 0,
                                                 QString(), QString());
        QVERIFY(known > 0);
        const int before = count("select count(*) from patientTable");
        QVERIFY(pacslist::open(m_window));
        QCOMPARE(fetch(5), known);
        noAlert();
        QCOMPARE(count("select count(*) from patientTable"), before);
        QCOMPARE(storedPatient(known), QStringLiteral("Hoppel5|Sofia5 Meyer5|P-5|15|Lop|3|%1|52|0").arg(kBorn));
        checkFetchedFile(5, known);
    }

    // A patient already there with its owner's first name, which dcmqrscp
    // does not answer: the study goes to it by what its object says, and no
    // second patient of the same ID, name and owner is made for it.
    void existingPatientStaysOnePatient()
    {
        CPatientMan& patients = *bridge().patientMan();
        const int known = patients.createPatient(QStringLiteral("Hoppel9"), QStringLiteral("P-9"),
                                                 QStringLiteral("Sofia9"), QStringLiteral("Meyer9"), 15, 3, 50.6f, 0,
                                                 QStringLiteral("Lop"), 0, QString(), QString());
        QVERIFY(known > 0);
        const int before = count("select count(*) from patientTable");
        QVERIFY(pacslist::open(m_window));
        QCOMPARE(fetch(9), known);
        noAlert();
        QCOMPARE(count("select count(*) from patientTable"), before);
        QCOMPARE(count("select count(*) from patientTable where extId='P-9'"), 1);
        QCOMPARE(storedPatient(known), QStringLiteral("Hoppel9|Sofia9 Meyer9|P-9|15|Lop|3|%1|50.6|0").arg(kBorn));
        checkFetchedFile(9, known);
        QCOMPARE(ui(Prop::PatientId).toInt(), known);
    }

    // A patient already there with its owner's first name, which neither
    // dcmqrscp's row nor the study's own object says: a name not said is no
    // mismatch, so the study goes to it, one patient, listed once with it.
    void ownersFirstNameSaidByNoOneMakesNoSecondPatient()
    {
        CPatientMan& patients = *bridge().patientMan();
        const int known = patients.createPatient(QStringLiteral("Hoppel13"), QStringLiteral("P-13"),
                                                 QStringLiteral("Sofia13"), QStringLiteral("Meyer13"), 15, 3, 50.6f,
                                                 0, QStringLiteral("Lop"), 0, QString(), QString());
        QVERIFY(known > 0);
        const int before = count("select count(*) from patientTable");
        QVERIFY(pacslist::open(m_window));
        const QString uid = pacsstudies::studyUid(kNoOwnerFirst);
        QCOMPARE(dbValue("select ownerFirst from pacsTable where sUuid=?", {uid}).toString(), QString());
        QCOMPARE(fetch(kNoOwnerFirst), known);
        noAlert();
        QCOMPARE(count("select count(*) from patientTable"), before);
        QCOMPARE(count("select count(*) from patientViewQmlKx where extId='P-13'"), 1);
        QCOMPARE(storedPatient(known), QStringLiteral("Hoppel13|Sofia13 Meyer13|P-13|15|Lop|3|%1|50.6|0").arg(kBorn));
        const QString file = dbValue("select fileName from ecgTable where pacsStudyUuid=?", {uid}).toString();
        QVERIFY(file.startsWith(QString::number(known) + QLatin1Char('_')));
        QCOMPARE(count(QStringLiteral("select count(*) from ecgViewQmlKx where patientId=%1").arg(known)), 1);
        QCOMPARE(ui(Prop::PatientId).toInt(), known);
        QCOMPARE(ui(Prop::PatientFirstLast).toString(), QStringLiteral("Sofia13 Meyer13"));
    }

    // A study whose PACS row and object say "M" and not whether the animal
    // is neutered: its new patient is "Not Specified", never an intact male,
    // and listed so.
    void sexNotSaidInFullIsNotSpecified()
    {
        QVERIFY(pacslist::open(m_window));
        const QString uid = pacsstudies::studyUid(kSexNotInFull);
        QVERIFY(dbValue("select sex from pacsTable where sUuid=?", {uid}).isNull());
        const int patientId = fetch(kSexNotInFull);
        QVERIFY(patientId > 0);
        noAlert();
        QCOMPARE(storedPatient(patientId),
                 QStringLiteral("Hoppel14|Sofia14 Meyer14|P-14|15|Lop|5|%1|50.6|0").arg(kBorn));
        QCOMPARE(dbValue("select sex from patientViewQmlKx where id=?", {patientId}).toString(),
                 QStringLiteral("Not Specified"));
        QCOMPARE(ui(Prop::PatientGender).toString(), QStringLiteral("Not Specified"));
        CFileEcg header;
        const QString file = dbValue("select fileName from ecgTable where pacsStudyUuid=?", {uid}).toString();
        QVERIFY(!dcetest::readRecords(dataFolder() + file, &header).empty());
        QCOMPARE(header.genderCode, 5);
    }

    // A study whose PACS gave a year and a time, or no date: listed with its
    // date not known (never a date made of the time's digits, never 1970),
    // NULL in its row; fetched, its recording takes the time it was stored.
    void studyWithoutADateIsListedSo()
    {
        usePacs(m_qrScp);
        search();
        for (const int i : {kShortDate, kNoDate}) {
            const QString uid = pacsstudies::studyUid(i);
            QVERIFY(dbValue("select tsStudy from pacsTable where sUuid=?", {uid}).isNull());
            pacslist::typeSearch(m_window, QStringLiteral("Hoppel%1").arg(i));
            QQuickItem* row = pacslist::rowOf(m_window, uid);
            QVERIFY(row);
            QCOMPARE(pacslist::titleOf(row), QStringLiteral("Hoppel%1  \u00B7  date not known").arg(i));
        }
        pacslist::typeSearch(m_window, QString());
        // A study with its date keeps it.
        QCOMPARE(pacslist::titleOf(pacslist::rowOf(m_window, pacsstudies::studyUid(0))).section(QStringLiteral("  \u00B7  "), 1),
                 dbValue("select datetime(tsStudy, 'unixepoch') from pacsTable where sUuid=?",
                         {pacsstudies::studyUid(0)}).toString());
        const qint64 before = localTimeStampNow();
        const int patientId = fetch(kShortDate);
        QVERIFY(patientId > 0);
        noAlert();
        const qint64 stored = dbValue("select ecgTime from ecgTable where pacsStudyUuid=?",
                                      {pacsstudies::studyUid(kShortDate)}).toLongLong();
        QVERIFY2(stored >= before && stored <= localTimeStampNow(), qPrintable(QString::number(stored)));
    }

    // An Orthanc that answers a list of Study Instance UIDs with nothing:
    // no detail reads as read, the list notes that they come with each
    // study, and the study fetched gives its patient all of them.
    void pacsGivingNoDetailsIsNoted()
    {
        if (!ToolPeer::orthancInstalled())
            QSKIP("Orthanc is not installed (tools/install-deps installs it)");
        usePacs(m_orthanc);
        search();
        QCOMPARE(pacslist::searchLine(m_window), dicomtexts::pacsDetailsNote(kStudies, 0));
        QCOMPARE(count("select count(*) from pacsTable where coalesce(species, breed, sex, birthdate, weight) is null "
                       "and ownerFirst=''"),
                 kStudies);
        QCOMPARE(rowDetails(7),
                 QStringLiteral("not known: species, breed, sex, birth date, weight, owner's first name"));

        fetchedWithAllItsDetails(7);
    }

    // An Orthanc that refuses a list of Study Instance UIDs with an error:
    // the search listed the studies, so it says that their details could
    // not be read, not that it failed, and shows no alert; its one error
    // line says the same. A study chosen is fetched with its details.
    void pacsRefusingDetailsStillListsItsStudies()
    {
        if (!ToolPeer::orthancInstalled())
            QSKIP("Orthanc is not installed (tools/install-deps installs it)");
        usePacs(m_refusing);
        search();
        const QString line = pacslist::searchLine(m_window);
        QVERIFY2(line.startsWith(
                     QStringLiteral("%1 ECG studies found; the patients' details could not be read: ").arg(kStudies))
                     && line.endsWith(QStringLiteral("Each study's are read from it when it is fetched.")),
                 qPrintable(line));
        QCOMPARE(rowDetails(10),
                 QStringLiteral("not known: species, breed, sex, birth date, weight, owner's first name"));
        const QStringList errors = m_errors->lines();
        QVERIFY2(errors.size() == 1 && errors.first().contains(QStringLiteral("reading their details failed")),
                 qPrintable(errors.join(QLatin1Char('\n'))));
        // That line is the one this failure writes: no other from here on.
        m_errors = std::make_unique<LogWindow>(QString::fromStdString(g_pDebugLog->errorPath()));

        fetchedWithAllItsDetails(10);
    }

    // The data folder holds a file for each study fetched and nothing else.
    void dataFolderHoldsTheFetchedStudies()
    {
        QStringList files = QDir(dataFolder()).entryList({QStringLiteral("*.ecg")}, QDir::Files);
        QStringList expected;
        for (const QString& uid : std::as_const(m_fetched))
            expected << dbValue("select fileName from ecgTable where pacsStudyUuid=?", {uid}).toString();
        files.sort();
        expected.sort();
        QCOMPARE(files, expected);
        QCOMPARE(QDir(dataFolder() + QStringLiteral("tmp")).entryList(QDir::Files | QDir::NoDotAndDotDot),
                 QStringList());
        const QStringList qmlWarnings = AppHarness::qmlWarnings();
        QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join('\n')));
    }

    void cleanupTestCase()
    {
        if (m_window)
            closeVisibleDialogs(m_window);
    }
};

QTEST_MAIN(TstPacsUnsaid)
#include "tst_pacsunsaid.moc"
