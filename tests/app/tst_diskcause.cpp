// File failures other than the recording's own, each said with its true
// cause. The data folder and an export folder lie on a small disk of the
// test's own (a tmpfs in a mount namespace of this process), the database on
// the ordinary one, so only the files fail. Each operation the user starts
// (an assignment, a DICOM import, a PACS fetch against dcmqrscp on loopback,
// the exports and the report) meets a full disk, a read-only one and a folder
// that is gone: the alert where the user acted names that cause, its one
// error line gives that and the system's words, and a failed import or fetch
// leaves nothing.

#include "appharness.h"
#include "dcmcomm.h"
#include "dcmexportpatient.h"
#include "dcmfile.h"
#include "debuglog.h"
#include "dicomrig.h"
#include "dicomrun.h"
#include "importleftovers.h"
#include "isolatedhome.h"
#include "logwindow.h"
#include "ownmounts.h"
#include "qmlitems.h"
#include "qmlmodule.h"
#include "settingsman.h"

#include <QDirIterator>
#include <QtQml/qqmlmoduleregistration.h>
#include <QtTest>

#include <sched.h>
#include <sys/mount.h>

static IsolatedHome isolatedHome;
static const QQmlModuleRegistration malvorantModule("Malvorant", qml_register_types_Malvorant);

// Set by main: this process has a mount namespace of its own.
static bool g_ownMounts = false;

using dicomrig::ToolPeer;
using qml::Prop;

namespace {

const int kTimeout = 5; // seconds, every DICOM network wait of this program
const char kStudy[] = "1.2.826.0.1.3680043.10.543.5656";

enum class Op { AssignPending, AssignImport, ImportDicom, Fetch, Send, ExportEcg, ExportDicom, Report };
// LittleRoom: room for the DICOM object, not for the recording made of it.
enum class Fault { NoRoom, LittleRoom, ReadOnly, FolderGone };

// The user's words for each fault, and the system's in the log.
QString causeWords(Fault fault)
{
    switch (fault) {
    case Fault::NoRoom:
    case Fault::LittleRoom: return QStringLiteral("There is no space left on the device.");
    case Fault::ReadOnly: return QStringLiteral("is on a disk that can't be written to.");
    case Fault::FolderGone: return QStringLiteral("does not exist.");
    }
    return {};
}

QString systemWords(Fault fault)
{
    switch (fault) {
    case Fault::NoRoom:
    case Fault::LittleRoom: return QStringLiteral("No space left on device");
    case Fault::ReadOnly: return QStringLiteral("Read-only file system");
    case Fault::FolderGone: return QStringLiteral("No such file or directory");
    }
    return {};
}

// The names of the files below folder (the database's own left out).
QStringList filesBelow(const QString& folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.contains(QLatin1String("zqr.sqlite3")))
            names << path;
    }
    names.sort();
    return names;
}

} // namespace

Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(Fault)

class TstDiskCause : public QObject
{
    Q_OBJECT

    AppHarness m_app;
    QQuickWindow* m_window = nullptr;
    QTemporaryDir m_work;
    QString m_disk;       // the small disk: the documents folder
    QString m_exports;    // the export folder on it
    QString m_userEcg;    // a recording the user imports, on the ordinary disk
    QString m_userDicom;  // a DICOM file the user imports, on the ordinary disk
    ToolPeer m_pacs;
    quint16 m_localPort = 0;
    int m_patient = -1;
    int m_shownEcg = -1;
    int m_pendingEcg = -1;

    CQmlInterface& bridge() { return m_app.bridge(); }
    CFileMan& files() { return *bridge().fileMan(); }
    QString dataFolder() { return files().dataFolder(); }
    QVariant dbValue(const QString& sql, const QVariantList& values = {}) { return m_app.dbValue(sql, values); }

    // All the log files say, the error file included.
    QString logText()
    {
        QString text;
        const QString folder = qEnvironmentVariable("ALLUSERSPROFILE") + QStringLiteral("/Malvorant/logs");
        for (const QString& path : filesBelow(folder)) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(f.readAll());
        }
        return text;
    }

    // The alert on screen (title, text, informative text), closed after.
    // The alert on screen: title, text and informative text; closed after.
    QStringList takeAlert() { return waitForAlert(m_window, 10000); }

    // Fills the small disk to its last byte; false when it did not fill.
    bool fillDisk()
    {
        return ownmounts::fillDiskOf(m_disk);
    }

    // Read-only: the file shown is closed first (a disk with a file open for
    // writing can't turn read-only) and opened again, for reading only.
    bool setReadOnly(bool readOnly)
    {
        const int current = files().currentEcgId();
        files().ecgBuffer().closeFile();
        // The mount's own flag (a bind of the disk onto itself): the disk
        // refuses writes as one the system turned read-only does.
        const unsigned long flags = MS_REMOUNT | MS_BIND | (readOnly ? MS_RDONLY : 0);
        const bool done = ::mount(nullptr, QFile::encodeName(m_disk).constData(), nullptr, flags, nullptr) == 0;
        if (!done)
            qWarning() << "the small disk could not be remounted:" << strerror(errno);
        if (current >= 0)
            files().selectFile(current);
        return done;
    }

    QString goneName(const QString& folder) { return QDir::cleanPath(folder) + QStringLiteral(".gone"); }

    // The folder the operation writes into.
    QString targetFolder(Op op)
    {
        switch (op) {
        case Op::ExportEcg:
        case Op::ExportDicom:
        case Op::Report:
            return m_exports;
        default:
            return QDir::cleanPath(dataFolder());
        }
    }

    bool applyFault(Fault fault, const QString& folder)
    {
        switch (fault) {
        case Fault::NoRoom: return fillDisk();
        case Fault::LittleRoom: {
            const QString filler = m_disk + "/filler";
            const qint64 room = QFileInfo(m_userDicom).size() + 32 * 1024;
            return fillDisk() && QFile::resize(filler, QFileInfo(filler).size() - room);
        }
        case Fault::ReadOnly: return setReadOnly(true);
        case Fault::FolderGone: return QDir().rename(folder, goneName(folder));
        }
        return false;
    }

    void clearFault(Fault fault, const QString& folder)
    {
        QFile::remove(m_disk + "/filler");
        if (fault == Fault::ReadOnly)
            QVERIFY(setReadOnly(false));
        if (fault == Fault::FolderGone && QFileInfo::exists(goneName(folder)))
            QVERIFY(QDir().rename(goneName(folder), folder));
    }

    // A recording of patient 0, open and waiting for its patient.
    int pendingRecording()
    {
        if (m_pendingEcg < 0 || dbValue("select patientId from ecgTable where ecgId=?", {m_pendingEcg}).toInt() != 0)
            m_pendingEcg = m_app.makeRecording(0, 2, 100);
        if (m_pendingEcg > 0)
            bridge().fileSelectedLocal(0, m_pendingEcg);
        return m_pendingEcg;
    }

    void showAssignedRecording() { bridge().fileSelectedLocal(m_patient, m_shownEcg); }

private slots:
    void initTestCase()
    {
        if (!g_ownMounts)
            QSKIP(ownmounts::kNoMountNamespace);
        const DicomRun run(kTimeout);
        QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
        QVERIFY(isolatedHome.isValid());
        QVERIFY(m_app.isValid() && m_work.isValid());

        m_disk = m_work.filePath("Public");
        QVERIFY(QDir().mkpath(m_disk));
        QVERIFY2(::mount("tmpfs", QFile::encodeName(m_disk).constData(), "tmpfs", 0, "size=8m,mode=0755") == 0,
                 "tmpfs could not be mounted");
        QVERIFY2(::mount(QFile::encodeName(m_disk).constData(), QFile::encodeName(m_disk).constData(), nullptr,
                         MS_BIND, nullptr)
                     == 0,
                 "the small disk could not be bound onto itself");
        // The database, made as a first start makes it, on the ordinary disk;
        // the data folder on the small one names it.
        const QString store = m_work.filePath("store") + "/";
        QVERIFY(QDir().mkpath(store));
        {
            int from = -1, to = -1;
            CDbMan db(store, from, to);
            QVERIFY(db.isOk());
            CSettingsMan settings("MalvorantQml", db.database(), from, to);
            CPatientMan patients(db.database(), &settings, from, to, 1);
            CFileMan recordings(store, db.database(), &settings, from, to);
        }
        QVERIFY(QDir().mkpath(m_disk + "/MalvorantData"));
        QVERIFY(QFile::link(store + "zqr.sqlite3", m_disk + "/MalvorantData/zqr.sqlite3"));
        m_exports = m_disk + "/exports";
        QVERIFY(QDir().mkpath(m_exports));
        qputenv("MALVORANT_PUBLIC_DOCUMENTS", QFile::encodeName(m_disk));

        AppHarness::warnings().clear();
        m_window = m_app.loadReturningUser();
        QVERIFY(m_window);
        closeVisibleDialogs(m_window);
        QCOMPARE(dataFolder(), m_disk + "/MalvorantData/");
        QVERIFY(QFileInfo::exists(store + "zqr.sqlite3-wal"));

        // Started before any recording is open: the server would hold the
        // open file (a disk with a file open for writing can't turn read-only).
        m_localPort = dicomrig::freePort();
        QVERIFY(m_pacs.startQrScp(m_work.filePath("pacs"), QStringLiteral("QRSCP"),
                                  {ToolPeer::QrPeer{QStringLiteral("MALVORANT"), m_localPort}}));

        m_patient = m_app.makePatient();
        QVERIFY(m_patient > 0);
        m_shownEcg = m_app.makeRecording(m_patient, 10);
        QVERIFY(m_shownEcg > 0);

        // What the user imports lies on the ordinary disk.
        const QString recording = dataFolder() + files().currentFileName();
        m_userEcg = m_work.filePath("user.ecg");
        QVERIFY(QFile::copy(recording, m_userEcg));
        m_userDicom = m_work.filePath("study.dce");
        {
            DcmExportPatient patient;
            patient.patientName = QStringLiteral("Fetchy");
            patient.patientId = QStringLiteral("F-77");
            patient.ownerLastName = QStringLiteral("Moor");
            CDcmFile dcm;
            dcm.setPatient(patient);
            dcm.studyInstanceUid = QString::fromLatin1(kStudy);
            QVERIFY(!dcm.ecgToDicomConversion(recording, m_userDicom, QStringLiteral("Clinic")));
        }

        // The PACS holds the study of a patient this program does not know.
        QString output;
        QCOMPARE(dicomrig::runTool(QStringLiteral("storescu"),
                                   {QStringLiteral("-aec"), m_pacs.aeTitle(), QStringLiteral("127.0.0.1"),
                                    QString::number(m_pacs.port()), m_userDicom},
                                   &output),
                 0);
        CSettingsMan& s = *bridge().settingsMan();
        s.dcmModalityName = QStringLiteral("MALVORANT");
        s.dcmModalityPort = m_localPort;
        s.dcmPacsIp = QStringLiteral("127.0.0.1");
        s.dcmPacsTitle = m_pacs.aeTitle();
        s.dcmPacsPort = m_pacs.port();
        bridge().dcmComm()->updateConfig();
        bridge().dcmLoadPacsList(QString(), QStringLiteral("F-77"), QString(), QString());
        QVERIFY(DicomRun::answered(bridge(), 20000));
        QCOMPARE(dbValue("select sUuid from pacsTable where idx=0").toString(), QString::fromLatin1(kStudy));
        closeVisibleDialogs(m_window);
    }

    void cleanupTestCase()
    {
        if (m_disk.isEmpty() || !g_ownMounts)
            return;
        m_pacs.stop();
        m_app.unload();
        ::umount2(QFile::encodeName(m_disk).constData(), MNT_DETACH);
        ::umount2(QFile::encodeName(m_disk).constData(), MNT_DETACH);
    }

    void eachFailureSaysItsCause_data()
    {
        QTest::addColumn<Op>("op");
        QTest::addColumn<Fault>("fault");
        const QList<QPair<Fault, const char*>> faults{
            {Fault::NoRoom, "no room"}, {Fault::ReadOnly, "read-only"}, {Fault::FolderGone, "folder gone"}};
        const QList<QPair<Op, const char*>> ops{
            {Op::AssignImport, "imported recording given to a patient"},
            {Op::ImportDicom, "DICOM import"},
            {Op::Fetch, "PACS fetch"},
            {Op::Send, "PACS send"},
            {Op::ExportEcg, "ECG export"},
            {Op::ExportDicom, "DICOM export"},
            {Op::Report, "report"}};
        for (const auto& op : ops)
            for (const auto& fault : faults)
                QTest::addRow("%s, %s", op.second, fault.second) << op.first << fault.first;
        // Room for what comes from the PACS, not for the recording made of it.
        QTest::addRow("PACS fetch, room for the study only") << Op::Fetch << Fault::LittleRoom;
        // Giving a recording to a patient renames it in place: it needs no
        // room, but a disk that takes writes.
        QTest::addRow("recording given to a patient, read-only") << Op::AssignPending << Fault::ReadOnly;
        QTest::addRow("recording given to a patient, folder gone") << Op::AssignPending << Fault::FolderGone;
    }

    void eachFailureSaysItsCause()
    {
        QFETCH(Op, op);
        QFETCH(Fault, fault);
        closeVisibleDialogs(m_window);
        // Nothing waits for the background sender: a send it started would
        // take the recording a row sends from the screen.
        QVERIFY(QSqlQuery(*bridge().dbMan()->database())
                    .exec("update ecgTable set pacsStatus=2, pacsTs=1 where patientId>0"));
        if (op == Op::AssignPending)
            QVERIFY(pendingRecording() > 0);
        else
            showAssignedRecording();
        if (op == Op::AssignImport) {
            bridge().importEcg(QUrl::fromLocalFile(m_userEcg));
            QCOMPARE(bridge().importHandOver().sourcePath, m_userEcg);
        }
        const QString folder = targetFolder(op);
        const int rows = dbValue("select count(*) from ecgTable").toInt();
        const int patients = dbValue("select count(*) from patientTable").toInt();
        QVERIFY(rows > 0 && patients > 0);
        const QStringList before = filesBelow(m_disk);
        QVERIFY(!before.isEmpty());
        const int logged = logText().count(systemWords(fault));
        const int pending = m_pendingEcg;
        const QString pendingName =
            pending > 0 ? dbValue("select fileName from ecgTable where ecgId=?", {pending}).toString() : QString();

        const LogWindow errorsOfOp(QString::fromStdString(g_pDebugLog->errorPath()));
        QVERIFY2(applyFault(fault, folder), "the fault could not be made");
        switch (op) {
        case Op::AssignPending:
            bridge().ecgPatientAssignment(m_patient);
            break;
        case Op::AssignImport:
            bridge().ecgPatientAssignmentFromImport(m_patient);
            break;
        case Op::ImportDicom:
            bridge().importDcm(QUrl::fromLocalFile(m_userDicom));
            QVERIFY(AppHarness::waitFor([&] { return !bridge().importRunning(); }, 20000));
            break;
        case Op::Fetch:
            bridge().dcmPacsItemSelected(0);
            QVERIFY(DicomRun::answered(bridge(), 30000));
            break;
        case Op::Send:
            bridge().dcmContinueFileUpload(m_shownEcg);
            QVERIFY(DicomRun::answered(bridge(), 30000));
            break;
        case Op::ExportEcg:
            bridge().exportEcg(QUrl::fromLocalFile(m_exports));
            break;
        case Op::ExportDicom:
            bridge().exportDcm(QUrl::fromLocalFile(m_exports));
            break;
        case Op::Report:
            bridge().saveAsPdf(QUrl::fromLocalFile(m_exports));
            break;
        }
        const QStringList alert = takeAlert();
        clearFault(fault, folder);

        // Said where the user acted, with the true cause and only that.
        QVERIFY2(alert.size() == 3, "no alert");
        const QString said = alert.join(QLatin1Char('\n'));
        switch (op) {
        case Op::AssignPending:
        case Op::AssignImport:
            QCOMPARE(alert.value(0), QStringLiteral("Not Saved"));
            QCOMPARE(alert.value(1), QStringLiteral("The ECG was not saved for the patient."));
            QVERIFY2(alert.value(2).endsWith(QLatin1String("It still waits for its patient.")), qPrintable(said));
            break;
        case Op::ImportDicom:
            QCOMPARE(alert.value(0), QStringLiteral("Not Imported"));
            QVERIFY2(alert.value(2).endsWith(QLatin1String("Nothing of it was kept; the DICOM file itself is unchanged.")),
                     qPrintable(said));
            break;
        case Op::Fetch:
            QCOMPARE(alert.value(0), QStringLiteral("Not Fetched"));
            QVERIFY2(alert.value(2).endsWith(QLatin1String("Nothing of it was kept; it is still on the ECG Storage.")),
                     qPrintable(said));
            break;
        case Op::Send:
            QCOMPARE(alert.value(0), QStringLiteral("Not Sent"));
            QVERIFY2(alert.value(2).endsWith(QLatin1String("It is sent automatically once this computer can write it again.")),
                     qPrintable(said));
            break;
        default:
            QCOMPARE(alert.value(0), QStringLiteral("Error exporting File"));
            QCOMPARE(alert.value(1), QStringLiteral("Unable to export the ECG file"));
            break;
        }
        QVERIFY2(alert.value(2).contains(causeWords(fault)), qPrintable(said));
        if (fault != Fault::NoRoom && fault != Fault::LittleRoom) {
            // The folder it names is the one that failed.
            QVERIFY2(alert.value(2).contains(QDir::toNativeSeparators(m_disk)), qPrintable(said));
        }
        for (const char* untrue : {"appropriate format", "refused", "Please check whether", "Server Connect"})
            QVERIFY2(!said.contains(QLatin1String(untrue)), qPrintable(said));
        // And in the log, in the system's words.
        QVERIFY2(logText().count(systemWords(fault)) > logged, qPrintable(systemWords(fault)));
        // One failure, one error line: with the alert's words and the system's.
        const QStringList lines = errorsOfOp.lines();
        QVERIFY2(lines.size() == 1, qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY2(lines.first().contains(causeWords(fault)) && lines.first().contains(systemWords(fault)),
                 qPrintable(lines.first()));

        // Nothing is left behind, nothing is stored that was not.
        QCOMPARE(dbValue("select count(*) from ecgTable").toInt(), rows);
        QCOMPARE(dbValue("select count(*) from patientTable").toInt(), patients);
        QCOMPARE(dbValue("select count(*) from patientTable where patientName='Fetchy'").toInt(), 0);
        QCOMPARE(filesBelow(m_disk), before);
        QVERIFY(!files().hasPendingReservation());
        if (op == Op::ImportDicom)
            QVERIFY(bridge().importHandOver().sourcePath.isEmpty());
        if (op == Op::AssignPending) {
            QVERIFY(!pendingName.isEmpty());
            QCOMPARE(dbValue("select count(*) from ecgTable where ecgId=? and patientId=0", {pending}).toInt(), 1);
            QCOMPARE(dbValue("select fileName from ecgTable where ecgId=?", {pending}).toString(), pendingName);
        }
        if (op == Op::AssignImport) {
            // Given up: the patient view closing drops the import.
            bridge().importAbandoned();
            QVERIFY(bridge().importHandOver().sourcePath.isEmpty());
            QVERIFY(QFileInfo::exists(m_userEcg));
        }
        closeVisibleDialogs(m_window);
    }

    // Once the disk takes writes again, the same operations go through.
    void withRoomAgainTheyGoThrough()
    {
        showAssignedRecording();
        bridge().exportEcg(QUrl::fromLocalFile(m_exports));
        QCOMPARE(takeAlert().value(0), QStringLiteral("File Saved"));
        bridge().dcmPacsItemSelected(0);
        QVERIFY(DicomRun::answered(bridge(), 30000));
        QCOMPARE(dbValue("select count(*) from patientTable where patientName='Fetchy'").toInt(), 1);
        QCOMPARE(files().currentStudyUid(), QString::fromLatin1(kStudy));
        QVERIFY(visibleDialog(m_window) == nullptr);
        QVERIFY2(AppHarness::qmlWarnings().isEmpty(), qPrintable(AppHarness::qmlWarnings().join('\n')));
    }

    // An import cancelled in the patient form, one replaced by another, and
    // what an earlier run left in the data folder's "tmp": nothing stays.
    void importsLeaveNothing()
    {
        const QString tmp = dataFolder() + "tmp";
        auto converted = [&] { return QDir(tmp).entryList({"*.ecg"}, QDir::Files); };
        bridge().importDcm(QUrl::fromLocalFile(m_userDicom));
        QVERIFY(AppHarness::waitFor([&] { return !bridge().importRunning(); }, 20000));
        QCOMPARE(converted(), QStringList{"study.ecg"});
        QCOMPARE(bridge().importHandOver().sourcePath, tmp + "/study.ecg");
        // The user closes the form: the converted recording goes.
        QObject* view = bridge().items().object(qml::Item::PatientView);
        QVERIFY(view);
        QVERIFY(view->property("visible").toBool());
        view->setProperty("visible", false);
        QVERIFY(AppHarness::waitFor([&] { return converted().isEmpty(); }));
        QVERIFY(bridge().importHandOver().sourcePath.isEmpty());
        QVERIFY(QFileInfo::exists(m_userDicom));

        // One import replaced by another: the first one's file goes.
        const QString other = m_work.filePath("other.dce");
        QVERIFY(QFile::copy(m_userDicom, other));
        bridge().importDcm(QUrl::fromLocalFile(m_userDicom));
        QVERIFY(AppHarness::waitFor([&] { return !bridge().importRunning(); }, 20000));
        bridge().importDcm(QUrl::fromLocalFile(other));
        QVERIFY(AppHarness::waitFor([&] { return !bridge().importRunning(); }, 20000));
        QCOMPARE(converted(), QStringList{"other.ecg"});
        bridge().importAbandoned();
        QVERIFY(converted().isEmpty());
        closeVisibleDialogs(m_window);

        // What a run cut short left there goes at the next start; nothing
        // else of that folder does.
        for (const char* name : {"fetch-dicom.ecg", "send_a1b2c3.dce"})
            QVERIFY(QFile(tmp + "/" + name).open(QIODevice::WriteOnly));
        QVERIFY(QFile(tmp + "/keep.txt").open(QIODevice::WriteOnly));
        QCOMPARE(importleftovers::removeAtStart(tmp), 2);
        QCOMPARE(QDir(tmp).entryList(QDir::Files), QStringList{"keep.txt"});
        QFile::remove(tmp + "/keep.txt");
    }
};

int main(int argc, char** argv)
{
    g_ownMounts = ownmounts::ownMountNamespace();
    QApplication app(argc, argv);
    TstDiskCause test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_diskcause.moc"
