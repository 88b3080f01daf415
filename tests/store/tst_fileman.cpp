/*
 * Exercises the recording store through a StoreEnv that supplies a fresh database, settings,
 * patient and file managers, and a data folder, and can break and mend SQL writes on one table.
 * Most tests make recordings the way the product does: live through ecgFileCreate, addEntry and
 * ecgFileCreateEnd, or as an import or PACS fetch through reserveNextFilename, writing the file,
 * setEntryCnt and commitNextFilename. They then check the row, the file name, the file header and
 * which recording is current. The time checks assume the Berlin zone that initTestCase sets.
 * Error-log checks read only the text added since the previous read.
 */
#include "storetestenv.h"

#include "countpass.h"
#include "debuglog.h"
#include "ecgrecords.h"
#include "fileecg.h"
#include "localtime.h"
#include "samplecounter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <ctime>

namespace {

// Lead III is derived as II minus I, so each sample stays consistent across its three leads. The
// value cycles keep the floats small and varied.
EcgStreamSample sampleAt(int i)
{
    EcgStreamSample s{};
    s.leadI = float(i % 50) * 0.01f;
    s.leadII = float(i % 70) * 0.02f;
    s.leadIII = s.leadII - s.leadI;
    s.type = 0;
    return s;
}

// A live recording of `samples` samples as the recording control makes it.
int record(StoreEnv& env, int samples)
{
    // Each step reports failure as -1, so a caller can tell whether the id it gets back belongs to
    // a stored row.
    CFileMan& f = *env.files;
    if (!f.ecgFileCreate(0, "dummy", "dummyOF", "dummyOL", "dummyXId", 0, 0, 0, QString()))
        return -1;
    for (int i = 0; i < samples; ++i) {
        if (!f.addEntry(sampleAt(i)))
            return -1;
    }
    // On success, the recording just ended is the current one, so its id is the id of the new row.
    return f.ecgFileCreateEnd() ? f.currentEcgId() : -1;
}

// A whole pass of the sample count; the number of rows it stored.
int countMissing(StoreEnv& env)
{
    // The counter gets the database and the data folder so it can read each row's file. The result
    // counts only the rows it actually updated, not the rows it visited.
    SampleCounter counter(&env.database(), env.dataFolder());
    return runCountPass(counter);
}

// Writes an .ecg file of `records` records, as an import or a PACS fetch does.
bool writeEcg(const QString& path, int records, const std::string& patientName = "imported")
{
    // No recording time is set here, so the file's header time comes from CFileEcg's own default.
    // Every record is an ordinary sample (type left 0), which is what the duration tests depend
    // on.
    CFileEcg file;
    file.patientName = patientName;
    if (!file.createFile(path.toStdString()))
        return false;
    for (int i = 0; i < records; ++i) {
        EcgFileRecord r{};
        r.leadI = float(i);
        r.leadII = float(i) * 2;
        if (!file.addData(&r, 1))
            return false;
    }
    return file.close();
}

// A plain copy of the header fields a test compares. The fields are copied even when opening
// fails, so check ok before trusting them.
struct Header
{
    bool ok = false;
    std::string patientName, ownerFirstName, ownerLastName, extPatientId, birthdate, dateTime;
    int species = -1;
    int gender = -1;
};

Header readHeader(const QString& path)
{
    Header h;
    CFileEcg file;
    // Opens the file for read and write although it only reads, which is enough to load the header
    // fields copied below.
    h.ok = file.openFileReadWrite(path.toStdString());
    h.patientName = file.patientName;
    h.ownerFirstName = file.ownerFirstName;
    h.ownerLastName = file.ownerLastName;
    h.extPatientId = file.extPatientId;
    h.birthdate = file.patientBirthdate;
    h.dateTime = file.dateTimeText;
    h.species = file.speciesCode;
    h.gender = file.genderCode;
    file.close();
    return h;
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    // A file that can't be opened gives an empty array. Comparing two unreadable paths therefore
    // yields equal contents.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// "%Y%m%d_%H%M%S" of a local stamp, the time part of a recording's name.
QString nameTime(std::int64_t stamp)
{
    // A local stamp holds the wall-clock seconds as if they were UTC, so formatting it in UTC
    // prints the local time without a zone shift. For example, a stamp whose wall clock is
    // 11:00:00 on some day gives "yyyyMMdd_110000".
    return QDateTime::fromSecsSinceEpoch(stamp, Qt::UTC).toString("yyyyMMdd_HHmmss");
}

} // namespace

// Each slot builds its own StoreEnv, so tests share nothing but the debug log and the error-read
// offset.
class TestFileMan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstLiveRecording();
    void namesOfGivenTimes_data();
    void namesOfGivenTimes();
    void reservationTimes_data();
    void reservationTimes();
    void entryCount_data();
    void entryCount();
    void importAndPacsFetch();
    void lifeCycle();
    void assignmentFailures();
    void reservationsPerFlow();
    void failedCommitKeepsCurrent();
    void newRecordingClosesViewedFile();
    void caseAndPacsStates();
    void telemedicineProgress();
    void deletions();
    void deletePatientFiles();
    void modelIndexFollowsList();
    void construction();
    void durationCountsRecordedSamples();
    void emptyRecordingIsSetAside_data();
    void emptyRecordingIsSetAside();
    void olderRowsGetTheirSamplesCounted();

private:
    // What the error log gained since the last call.
    QString newErrors();

    // Keeps the log folder alive for the whole run, because g_pDebugLog writes into it until the
    // process ends.
    QTemporaryDir m_logDir;
    // Byte offset into the error log already handed out by newErrors. It only grows.
    qint64 m_errorsRead = 0;
};

void TestFileMan::initTestCase()
{
    useBerlinTime();
    g_pDebugLog = new CDebugLog(4, false, m_logDir.path().toStdString(), "storetest");
}

QString TestFileMan::newErrors()
{
    QFile file(QString::fromStdString(g_pDebugLog->errorPath()));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Seeking past what was read before makes each call return only new text. Tests call newErrors
    // once and discard the result to skip older messages before the action they check.
    file.seek(m_errorsRead);
    const QByteArray text = file.readAll();
    m_errorsRead += text.size();
    return QString::fromUtf8(text);
}

void TestFileMan::firstLiveRecording()
{
    StoreEnv env;
    CFileMan& f = *env.files;
    QCOMPARE(f.nextRecordingId(), 1);
    QCOMPARE(f.currentEcgId(), -1);

    // The stamps taken before and after bound the recording's start time, so the row's ecgTime can
    // be checked without knowing the exact second.
    const std::int64_t before = localTimeStampNow();
    const int id = record(env, 25);
    const std::int64_t after = localTimeStampNow();
    QCOMPARE(id, 1);
    QVERIFY2(f.currentFileName().startsWith("0_1_") && f.currentFileName().endsWith(".ecg"),
             qPrintable(f.currentFileName()));
    QVERIFY(f.isStoredFileOpen());
    QCOMPARE(env.settings->fileId, 1);
    QCOMPARE(f.nextRecordingId(), 2);

    const std::int64_t ecgTime = env.value("select ecgTime from ecgTable where ecgId=1").toLongLong();
    QVERIFY(ecgTime >= before && ecgTime <= after);
    QCOMPARE(f.currentEcgTime(), ecgTime);
    // The name, the row and the header all carry the local wall clock.
    QCOMPARE(f.currentFileName(), QStringLiteral("0_1_%1.ecg").arg(nameTime(ecgTime)));
    const QString wallClock = QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss");
    // The name must match the real local clock within two seconds. This tolerates the clock
    // turning over between recording and reading it.
    QVERIFY2(qAbs(QDateTime::fromString(wallClock, "yyyyMMdd_HHmmss")
                      .secsTo(QDateTime::fromString(nameTime(ecgTime), "yyyyMMdd_HHmmss")))
                 <= 2,
             qPrintable(wallClock + " " + nameTime(ecgTime)));
    QCOMPARE(env.value("select fileSize from ecgTable where ecgId=1").toInt(), 25);
    QCOMPARE(env.value("select patientId from ecgTable where ecgId=1").toInt(), 0);
    QCOMPARE(env.value("select pacsStatus from ecgTable where ecgId=1").toInt(), 0);
    QCOMPARE(env.value("select pacsTs from ecgTable where ecgId=1").toLongLong(), 0);
    const QString uid = env.value("select pacsStudyUuid from ecgTable where ecgId=1").toString();
    QVERIFY2(uid.startsWith(QStringLiteral(SITE_INSTANCE_UID_ROOT ".")) && isValidDicomUid(uid),
             qPrintable(uid));
    QCOMPARE(f.currentStudyUid(), uid);

    const QString path = env.path(f.currentFileName());
    // The asserted size is 110000 header bytes plus 16 bytes per record: 25 records give 110400.
    QCOMPARE(QFileInfo(path).size(), qint64(110000 + 25 * 16));
    const Header h = readHeader(path);
    QVERIFY(h.ok);
    QCOMPARE(h.patientName, std::string("dummy"));
    QCOMPARE(h.extPatientId, std::string("dummyXId"));
    QVERIFY(h.birthdate.empty());
    // The header's date-time text is the name's time part without the underscore, for example
    // "20240115110000".
    QCOMPARE(QString::fromStdString(h.dateTime), nameTime(ecgTime).remove('_'));
}

void TestFileMan::namesOfGivenTimes_data()
{
    QTest::addColumn<qint64>("utc");
    QTest::addColumn<QString>("wallClock");
    QTest::newRow("winter") << qint64(1705312800) << "20240115_110000";     // 10:00 UTC
    QTest::newRow("summer") << qint64(1719828000) << "20240701_120000";     // 10:00 UTC
    QTest::newRow("spring forward") << qint64(1711848600) << "20240331_033000"; // 01:30 UTC
    QTest::newRow("fall back, summer") << qint64(1729989000) << "20241027_023000"; // 00:30 UTC
    QTest::newRow("fall back, winter") << qint64(1729992600) << "20241027_023000"; // 01:30 UTC
    QTest::newRow("after 2038") << qint64(4107542400LL) << "21000301_010000"; // needs 64 bits
}

void TestFileMan::namesOfGivenTimes()
{
    QFETCH(qint64, utc);
    QFETCH(QString, wallClock);
    StoreEnv env;
    // localTimeStamp turns the UTC instant into a local wall-clock stamp. In the winter row, 10:00
    // UTC becomes 11:00 local, which is what the name shows.
    const std::int64_t stamp = localTimeStamp(std::time_t(utc));
    // makeFileName joins the first id, the second id and the local time with underscores, and file
    // type 1 adds ".ecg".
    QCOMPARE(CFileMan::makeFileName(12, 7, stamp, 1), QStringLiteral("12_7_%1.ecg").arg(wallClock));

    // A reservation with that stamp keeps it as the start time of the row.
    CFileMan& f = *env.files;
    // The given stamp is kept for the row, so the list and the name show the same wall clock. The
    // two fall-back rows produce the same name for two different UTC instants.
    const QString name = f.reserveNextFilename(0, 1, QString(), stamp);
    QCOMPARE(name, QStringLiteral("0_1_%1.ecg").arg(wallClock));
    QVERIFY(writeEcg(env.path(name), 3));
    QVERIFY(f.setEntryCnt());
    QVERIFY(f.commitNextFilename(false));
    QCOMPARE(f.currentEcgTime(), stamp);
    // The list shows the same wall clock as the name.
    QCOMPARE(env.value("select fileTime from ecgViewQml where ecgId=?", {f.currentEcgId()}).toString(),
             QDateTime::fromString(wallClock, "yyyyMMdd_HHmmss").toString("yyyy-MM-dd HH:mm:ss"));
}

void TestFileMan::reservationTimes_data()
{
    QTest::addColumn<qint64>("time");
    QTest::addColumn<int>("fileType");
    QTest::addColumn<bool>("usesNow");
    QTest::addColumn<QString>("suffix");
    // Times at or below zero, or above 9999999999, fall back to the current local time. The suffix
    // follows the file type: 1 ".ecg", 2 ".dat", 3 ".dce", and 0 or 4 none.
    QTest::newRow("zero") << qint64(0) << 1 << true << ".ecg";
    QTest::newRow("negative") << qint64(-1) << 2 << true << ".dat";
    QTest::newRow("too large") << qint64(10000000000LL) << 3 << true << ".dce";
    QTest::newRow("largest") << qint64(9999999999LL) << 0 << false << "";
    QTest::newRow("type 4") << qint64(1) << 4 << false << "";
}

void TestFileMan::reservationTimes()
{
    QFETCH(qint64, time);
    QFETCH(int, fileType);
    QFETCH(bool, usesNow);
    QFETCH(QString, suffix);
    StoreEnv env;
    const std::int64_t before = localTimeStampNow();
    const QString name = env.files->reserveNextFilename(3, fileType, QString(), time);
    const std::int64_t after = localTimeStampNow();
    QVERIFY(name.startsWith("3_1_"));
    QVERIFY(name.endsWith(suffix));
    // The name is the patient id, the reservation id and the time, so "3_1_" occupies four
    // characters and the "yyyyMMdd_HHmmss" time the next fifteen.
    const QString timeText = name.mid(4, 15);
    if (usesNow)
        QVERIFY2(timeText == nameTime(before) || timeText == nameTime(after), qPrintable(name));
    else
        QCOMPARE(timeText, nameTime(time));
    if (suffix.isEmpty())
        QCOMPARE(name.size(), 4 + 15);
}

void TestFileMan::entryCount_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("entries");
    // The count is the whole number of 16-byte records after the 110000-byte header. Anything
    // shorter than the header, or a partial record, counts 0. For example, 110000 + 16000 + 7
    // bytes gives 1000.
    QTest::newRow("short") << 109999 << 0;
    QTest::newRow("header only") << 110000 << 0;
    QTest::newRow("part record") << 110015 << 0;
    QTest::newRow("one record") << 110016 << 1;
    QTest::newRow("many") << 110000 + 16 * 1000 + 7 << 1000;
}

void TestFileMan::entryCount()
{
    QFETCH(int, size);
    QFETCH(int, entries);
    StoreEnv env;
    CFileMan& f = *env.files;
    // setEntryCnt needs both a reservation and its file on disk, and reports false when either is
    // missing.
    QVERIFY(!f.setEntryCnt()); // nothing reserved
    const QString name = f.reserveNextFilename(0, 1, QString(), 0);
    QVERIFY(!f.setEntryCnt()); // no file yet
    QFile file(env.path(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(QByteArray(size, '\0')), qint64(size));
    file.close();
    QVERIFY(f.setEntryCnt());
    QVERIFY(f.commitNextFilename(false));
    QCOMPARE(env.value("select fileSize from ecgTable where ecgId=?", {f.currentEcgId()}).toInt(), entries);
}

void TestFileMan::importAndPacsFetch()
{
    StoreEnv env;
    CFileMan& f = *env.files;
    const std::int64_t studyTime = localTimeStamp(1719828000);

    // Import: patient 0, fresh study UID, not in the PACS.
    const QString imported = f.reserveNextFilename(0, 1, QString(), studyTime);
    QVERIFY(writeEcg(env.path(imported), 40));
    QVERIFY(f.setEntryCnt());
    QVERIFY(f.commitNextFilename(false));
    const int importId = f.currentEcgId();
    QCOMPARE(f.currentFileName(), imported);
    QVERIFY(f.isStoredFileOpen());
    QCOMPARE(env.value("select fileSize from ecgTable where ecgId=?", {importId}).toInt(), 40);
    QCOMPARE(f.currentPacsStatus(), 0);
    QCOMPARE(f.currentPacsTs(), std::int64_t(0));
    QVERIFY(f.currentStudyUid().startsWith(QStringLiteral(SITE_INSTANCE_UID_ROOT ".")));

    // PACS fetch: the study's UID and time, stored as already sent.
    const QString uid = QStringLiteral("1.2.826.0.1.3680043.9.77.1");
    // Before the fetch is stored, the lookup finds nothing and returns -1.
    QCOMPARE(f.checkFileExists(1, 1, uid, studyTime), -1);
    const QString fetched = f.reserveNextFilename(1, 1, uid, studyTime);
    QVERIFY(fetched.startsWith("1_"));
    QVERIFY(fetched != imported);
    QVERIFY(writeEcg(env.path(fetched), 10));
    QVERIFY(f.setEntryCnt());
    // Committing with true stores the row as already sent: status 2, and a PACS timestamp equal to
    // the row's last-change time.
    QVERIFY(f.commitNextFilename(true));
    const int fetchId = f.currentEcgId();
    QCOMPARE(f.currentStudyUid(), uid);
    QCOMPARE(f.currentPacsStatus(), 2);
    QCOMPARE(f.currentPacsTs(),
             env.value("select tsLastChanged from ecgTable where ecgId=?", {fetchId}).toLongLong());
    // A match needs the same patient, file type, UID and time. Changing any one of them (patient
    // 2, time + 1, or a longer UID) gives -1.
    QCOMPARE(f.checkFileExists(1, 1, uid, studyTime), fetchId);
    QCOMPARE(f.checkFileExists(2, 1, uid, studyTime), -1);
    QCOMPARE(f.checkFileExists(1, 1, uid, studyTime + 1), -1);
    QCOMPARE(f.checkFileExists(1, 1, uid + "1", studyTime), -1);
}

void TestFileMan::lifeCycle()
{
    StoreEnv env;
    CFileMan& f = *env.files;
    CPatientMan& p = *env.patients;
    const QString worklistUid = QStringLiteral("1.2.826.0.1.3680043.9.77.2");
    // The worklist UID handed to the new patient is the pending study UID that the first assigned
    // recording takes over.
    const int patient = p.createPatient("Rex", "R-12", "Ola", "Nor", 2, 3, 31.5f, 0, "Boxer",
                                        1467331200 /* 1 July 2016 */, worklistUid, QString());
    QVERIFY(patient > 1);

    const int first = record(env, 100);
    QVERIFY(first > 0);
    const QString pendingName = f.currentFileName();
    // The pending recording still belongs to patient 0, so the patient has none yet.
    QCOMPARE(f.selectNumberPatientFilesAvailable(patient), 0);

    QVERIFY(f.assignPendingEcg(patient, false));
    // Assigning renames the file by replacing the leading "0" with the patient id. For example,
    // "0_1_x.ecg" becomes "2_1_x.ecg" for patient 2.
    const QString assignedName = QString::number(patient) + pendingName.mid(1);
    QCOMPARE(f.currentFileName(), assignedName);
    QCOMPARE(f.currentEcgId(), first);
    QVERIFY(f.isStoredFileOpen());
    QVERIFY(!QFileInfo::exists(env.path(pendingName)));
    // The rename and header rewrite keep every record: the size is still 110000 + 100 × 16.
    QCOMPARE(QFileInfo(env.path(assignedName)).size(), qint64(110000 + 100 * 16));
    const Header h = readHeader(env.path(assignedName));
    QVERIFY(h.ok);
    QCOMPARE(h.patientName, std::string("Rex"));
    QCOMPARE(h.ownerFirstName, std::string("Ola"));
    QCOMPARE(h.ownerLastName, std::string("Nor"));
    QCOMPARE(h.extPatientId, std::string("R-12"));
    QCOMPARE(h.birthdate, std::string("01.07.2016"));
    QCOMPARE(h.species, 2);
    QCOMPARE(h.gender, 3);
    QCOMPARE(QString::fromStdString(h.dateTime), nameTime(f.currentEcgTime()).remove('_'));
    QCOMPARE(env.value("select patientId from ecgTable where ecgId=?", {first}).toInt(), patient);
    QCOMPARE(env.value("select fileName from ecgTable where ecgId=?", {first}).toString(), assignedName);
    QCOMPARE(f.currentStudyUid(), worklistUid);
    // Once the worklist UID has been given to a recording, the patient's pending UID is cleared,
    // so a second recording can't reuse it.
    QCOMPARE(env.value("select pendingStudyUuid from patientTable where patientId=?", {patient}).toString(),
             QString());
    QCOMPARE(f.currentPacsStatus(), 0);

    // A second recording gets a UID of its own and is queued for the PACS.
    const int second = record(env, 10);
    QVERIFY(second > first);
    // Passing true queues the assigned recording for the PACS, which shows as status 1.
    QVERIFY(f.assignPendingEcg(patient, true));
    QVERIFY(f.currentStudyUid() != worklistUid);
    QCOMPARE(f.currentPacsStatus(), 1);
    QCOMPARE(f.selectNumberPatientFilesAvailable(patient), 2);
    // Index 0 is the top of the patient's list, which holds the newest recording.
    QCOMPARE(f.getCurrentModelIndex(patient), 0);
    // Both are listed for the patient.
    QCOMPARE(env.value("select count(*) from ecgViewQmlKx where patientId=?", {patient}).toInt(), 2);

    // Delete the newest: the other one becomes current and is opened.
    QCOMPARE(f.deleteFile(patient, second), first);
    QVERIFY(f.isStoredFileOpen());
    QCOMPARE(f.patientFileCount(), 1);
    QCOMPARE(env.value("select count(*) from ecgTable where ecgId=?", {second}).toInt(), 0);
    QCOMPARE(f.deleteFile(patient, first), -1);
    QVERIFY(!QFileInfo::exists(env.path(assignedName)));
    // With nothing current, the saved current id is reset to -1 as well.
    QCOMPARE(env.settings->fileId, -1);
    QCOMPARE(QDir(env.dataFolder()).entryList({"*.ecg"}, QDir::Files).size(), 0);
}

void TestFileMan::assignmentFailures()
{
    StoreEnv env;
    CFileMan& f = *env.files;
    CPatientMan& p = *env.patients;
    const int patient = p.createPatient("Mia", "M", "A", "B", 3, 2, 4, 0, "Manx", 0, "1.2.3.99", {});

    const int id = record(env, 20);
    const QString name = f.currentFileName();
    const QString path = env.path(name);
    const QByteArray original = contents(path);
    const QString target = env.path(QString::number(patient) + name.mid(1));
    // True only when every trace of a failed assignment is undone: the name, the bytes, no target
    // file, the row's patient and name, and the patient's pending UID.
    auto unchanged = [&]() {
        return f.currentFileName() == name && contents(path) == original && !QFileInfo::exists(target)
            && env.value("select patientId from ecgTable where ecgId=?", {id}).toInt() == 0
            && env.value("select fileName from ecgTable where ecgId=?", {id}).toString() == name
            && env.value("select pendingStudyUuid from patientTable where patientId=?", {patient})
                       .toString()
                == QLatin1String("1.2.3.99");
    };

    // No such patient, or patient 0.
    QVERIFY(!f.assignPendingEcg(999, false));
    // Patient 0 means pending, so assigning to it is refused just like assigning to an unknown
    // patient.
    QVERIFY(!f.assignPendingEcg(0, false));
    QVERIFY(unchanged());

    // The destination name is taken: the rename fails, the header goes back.
    QVERIFY(QDir().mkpath(target));
    QVERIFY(!f.assignPendingEcg(patient, false));
    QVERIFY(QDir().rmdir(target));
    QVERIFY(unchanged());
    QVERIFY(f.isStoredFileOpen());
    QCOMPARE(readHeader(path).patientName, std::string("dummy"));

    // The row can't be updated: file renamed back, header restored.
    env.breakWrites("ecgTable", "update");
    // With row updates failing, the rename and header change have to be rolled back. The file
    // stays open under its old name.
    QVERIFY(!f.assignPendingEcg(patient, true));
    env.mendWrites("ecgTable", "update");
    QVERIFY(unchanged());
    QVERIFY(f.isStoredFileOpen());

    // The file is not open: nothing to give away.
    QVERIFY(QFile::rename(path, path + ".away"));
    // The row is still found, so selectFile returns its id, but its file is missing and nothing is
    // opened.
    QCOMPARE(f.selectFile(id), id);
    QVERIFY(!f.isStoredFileOpen());
    QVERIFY(!f.assignPendingEcg(patient, false));
    QVERIFY(QFile::rename(path + ".away", path));
    QCOMPARE(f.selectFile(id), id);

    // It works now, once; an assigned recording is not pending any more.
    QVERIFY(f.assignPendingEcg(patient, false));
    const QString assigned = f.currentFileName();
    // The recording now belongs to a patient and is no longer pending, so a second assignment is
    // refused and changes nothing.
    QVERIFY(!f.assignPendingEcg(1, false));
    QCOMPARE(f.currentFileName(), assigned);
    QCOMPARE(readHeader(env.path(assigned)).patientName, std::string("Mia"));
    QCOMPARE(env.value("select patientId from ecgTable where ecgId=?", {id}).toInt(), patient);
}

void TestFileMan::reservationsPerFlow()
{
    StoreEnv env;
    CFileMan& f = *env.files;
    QVERIFY(!f.commitNextFilename(false)); // nothing reserved

    // A PACS fetch reserves a name and waits for the DICOM service.
    const QString uid = QStringLiteral("1.2.826.0.1.3680043.9.77.3");
    // Reserving hands out the next recording id at once, so the fetch holds id 1 before any file
    // exists.
    const QString fetchName = f.reserveNextFilename(1, 1, uid, localTimeStamp(1705312800));
    QVERIFY(fetchName.startsWith("1_1_"));
    QVERIFY(f.hasPendingReservation());
    // A second reservation of the same flow is refused while it waits.
    QVERIFY(f.reserveNextFilename(1, 1, QString(), 0).isEmpty());

    // A live recording meanwhile takes a reservation (and an id) of its own.
    const int live = record(env, 5);
    QVERIFY(live > 0);
    // The live recording gets id 2 because id 1 is already held by the waiting fetch.
    QVERIFY2(f.currentFileName().startsWith("0_2_"), qPrintable(f.currentFileName()));
    QCOMPARE(env.value("select patientId from ecgTable where ecgId=?", {live}).toInt(), 0);

    // The fetch completes with its own data.
    QVERIFY(f.hasPendingReservation());
    QVERIFY(writeEcg(env.path(fetchName), 7));
    QVERIFY(f.setEntryCnt());
    QVERIFY(f.commitNextFilename(true));
    const int fetched = f.currentEcgId();
    QVERIFY(fetched != live);
    QCOMPARE(f.currentFileName(), fetchName);
    QCOMPARE(f.currentStudyUid(), uid);
    QCOMPARE(env.value("select patientId from ecgTable where ecgId=?", {fetched}).toInt(), 1);
    QCOMPARE(env.value("select fileSize from ecgTable where ecgId=?", {fetched}).toInt(), 7);
    QCOMPARE(env.value("select pacsStatus from ecgTable where ecgId=?", {fetched}).toInt(), 2);
    QVERIFY(!f.hasPendingReservation());

    // A failed fetch gives its reservation up; the next one is accepted.
    QVERIFY(!f.reserveNextFilename(1, 1, uid, 0).isEmpty());
    // A commit whose file never arrived fails and drops the reservation, and the current recording
    // stays as it was.
    QVERIFY(!f.commitNextFilename(true)); // its file never arrived
    QVERIFY(!f.hasPendingReservation());
    QCOMPARE(f.currentEcgId(), fetched);
    QVERIFY(!f.reserveNextFilename(1, 1, uid, 0).isEmpty());
    // releaseReservation lets the flow reserve again without committing.
    f.releaseReservation();
    QVERIFY(!f.hasPendingReservation());

    // A name is never reused for a file that is already there.
    const QString next = f.reserveNextFilename(0, 1, QString(), localTimeStamp(1705312800));
    f.releaseReservation();
    QFile squatter(env.path(next));
    QVERIFY(squatter.open(QIODevice::WriteOnly));
    squatter.close();
    // The released name is now taken by an empty file, so a reservation with the same time must
    // choose a different name.
    const QString other = f.reserveNextFilename(0, 1, QString(), localTimeStamp(1705312800));
    QVERIFY(other != next);
    f.releaseReservation();
}

void TestFileMan::failedCommitKeepsCurrent()
{
    StoreEnv env;
    CFileMan& f = *env.files;
    const int first = record(env, 5);
    QVERIFY(first > 0);

    // Only row inserts fail, so the file is created and written, but ending the recording can't
    // store its row.
    env.breakWrites("ecgTable", "insert");
    QVERIFY(f.ecgFileCreate(0, "dummy", "a", "b", "c", 0, 0, 0, QString()));
    QVERIFY(f.addEntry(sampleAt(1)));
    QVERIFY(!f.ecgFileCreateEnd());
    // The earlier recording remains current, and the recording state is cleared even though ending
    // failed.
    QCOMPARE(f.currentEcgId(), first);
    QCOMPARE(env.value("select count(*) from ecgTable").toInt(), 1);
    QVERIFY(!f.isRecording());
    // The samples are still on disk.
    QCOMPARE(QDir(env.dataFolder()).entryList({"*.ecg"}, QDir::Files).size(), 2);
    env.mendWrites("ecgTable", "insert");

    // Recording goes on afterwards, under a fresh name.
    const int next = record(env, 5);
    QVERIFY(next > first);
    QCOMPARE(QDir(env.dataFolder()).entryList({"*.ecg"}, QDir::Files).size(), 3);
}

void TestFileMan::newRecordingClosesViewedFile()
{
    StoreEnv env;
    CFileMan& f = *env.files;
    const int viewed = record(env, 30);
    const QString viewedPath = env.path(f.currentFileName());
    const QByteArray before = contents(viewedPath);
    QVERIFY(f.isStoredFileOpen());

    QVERIFY(f.ecgFileCreate(0, "dummy", "a", "b", "c", 0, 0, 0, QString()));
    // Starting a recording closes the file that was being viewed.
    QVERIFY(!f.isStoredFileOpen());
    QVERIFY(f.isRecording());
    // Selecting while recording leaves the recording alone.
    QCOMPARE(f.selectFile(viewed), viewed);
    QVERIFY(!f.isStoredFileOpen());
    QVERIFY(!f.ecgFileCreate(0, "dummy", "a", "b", "c", 0, 0, 0, QString())); // one at a time
    for (int i = 0; i < 12; ++i)
        QVERIFY(f.addEntry(sampleAt(i)));
    QVERIFY(f.ecgFileCreateEnd());
    QVERIFY(f.currentEcgId() > viewed);
    QCOMPARE(QFileInfo(env.path(f.currentFileName())).size(), qint64(110000 + 12 * 16));
    // The viewed file's bytes are unchanged, so the recording never wrote into it.
    QCOMPARE(contents(viewedPath), before);
    QVERIFY(!f.addEntry(sampleAt(0))); // nothing running
    QVERIFY(!f.ecgFileCreateEnd());
}

void TestFileMan::caseAndPacsStates()
{
    StoreEnv env;
    CFileMan& f = *env.files;
    const int id = record(env, 5);
    QVERIFY(f.assignPendingEcg(1, false));
    // Reads one integer column of the test recording's row, with the column name spliced into the
    // SQL.
    auto rowInt = [&](const char* column) {
        return env.value(QStringLiteral("select %1 from ecgTable where ecgId=?").arg(column), {id}).toLongLong();
    };
    auto patientValue = [&](const char* column) {
        return env.value(QStringLiteral("select %1 from patientTable where patientId=1").arg(column));
    };

    // The statuses asserted below are set as follows: queueing for upload gives 9, a case id gives
    // 1, an address gives 3, COMPLETED gives 8, NEEDS_ATTENTION gives 6, and CLEARED or an unknown
    // word gives 0.
    QVERIFY(f.queueForUpload(id, true));
    QCOMPARE(rowInt("qvlCaseStatus"), 9);
    QCOMPARE(f.currentQvlCaseStatus(), 9);

    QVERIFY(f.setQvlCaseId(id, "CASE-1"));
    QCOMPARE(rowInt("qvlCaseStatus"), 1);
    QCOMPARE(f.currentQvlCaseId(), QStringLiteral("CASE-1"));
    // Setting a case id also copies the recording id, case id and status into the patient's
    // latest-transmitted columns.
    QCOMPARE(patientValue("latestTransmittedQvlFileId").toInt(), id);
    QCOMPARE(patientValue("latestTransmittedQvlCaseId").toString(), QStringLiteral("CASE-1"));
    QCOMPARE(patientValue("latestTransmittedQvlCaseStatus").toInt(), 1);

    // The address holds quotes and an ampersand and must come back verbatim.
    QVERIFY(f.setQvlCaseUrl(id, "https://127.0.0.1/case?id=1&x='y'"));
    QCOMPARE(rowInt("qvlCaseStatus"), 3);
    QCOMPARE(env.value("select qvlCaseUrl from ecgTable where ecgId=?", {id}).toString(),
             QStringLiteral("https://127.0.0.1/case?id=1&x='y'"));
    QCOMPARE(f.currentQvlCaseUrl(), QStringLiteral("https://127.0.0.1/case?id=1&x='y'"));

    QVERIFY(f.setQvlCaseStatus(id, "COMPLETED"));
    QCOMPARE(rowInt("qvlCaseStatus"), 8);
    QCOMPARE(patientValue("latestTransmittedQvlCaseStatus").toInt(), 8);
    QCOMPARE(patientValue("latestTransmittedQvlCaseId").toString(), QStringLiteral("CASE-1"));
    newErrors();
    // Status words are matched case-sensitively. An unknown word is logged, still returns true,
    // and stores 0 on both the row and the patient.
    QVERIFY(f.setQvlCaseStatus(id, "completed")); // not a word of the service
    QVERIFY(newErrors().contains("CFileMan::setQvlCaseStatus() unknown status completed"));
    QCOMPARE(rowInt("qvlCaseStatus"), 0);
    QCOMPARE(patientValue("latestTransmittedQvlCaseStatus").toInt(), 0);
    QVERIFY(f.setQvlCaseStatus(id, "NEEDS_ATTENTION"));
    QCOMPARE(f.currentQvlCaseStatus(), 6);

    // Clearing a case, as the bridge does it.
    QVERIFY(f.setQvlCaseId(id, QString()));
    QVERIFY(f.setQvlCaseUrl(id, QString()));
    QVERIFY(f.setQvlCaseStatus(id, "CLEARED"));
    QCOMPARE(rowInt("qvlCaseStatus"), 0);
    QCOMPARE(f.currentQvlCaseStatus(), 0);
    QVERIFY(f.currentQvlCaseId().isEmpty());
    QCOMPARE(env.value("select qvlCaseId from ecgTable where ecgId=?", {id}).toString(), QString());

    // PACS: sent, then queued again, which really sends it again.
    const std::int64_t before = localTimeStampNow();
    // Marking as sent sets PACS status 2 and a timestamp between the two bracketing stamps, equal
    // to the row's last-change time.
    QVERIFY(f.setPacsTs(id));
    QCOMPARE(rowInt("pacsStatus"), 2);
    QVERIFY(rowInt("pacsTs") >= before && rowInt("pacsTs") <= localTimeStampNow());
    QCOMPARE(rowInt("tsLastChanged"), rowInt("pacsTs"));
    QCOMPARE(f.currentPacsTs(), std::int64_t(rowInt("pacsTs")));
    // Queueing for the PACS again resets the timestamp to 0 with status 1, which makes the row
    // eligible for the sender query below.
    QVERIFY(f.queueForUpload(id, false));
    QCOMPARE(rowInt("pacsStatus"), 1);
    QCOMPARE(rowInt("pacsTs"), 0);
    QCOMPARE(f.currentPacsStatus(), 1);
    QCOMPARE(f.currentPacsTs(), std::int64_t(0));
    // What the background sender selects.
    QCOMPARE(env.value("select min(ecgId) from ecgTable where pacsTs=0 and pacsStatus<=1 and patientId<>0")
                 .toInt(),
             id);

    // Unknown recordings are reported, and change nothing.
    QVERIFY(!f.setQvlCaseId(999, "X"));
    // Unknown ids return false, and the patient's mirrored file id still points at the test
    // recording.
    QVERIFY(!f.setQvlCaseStatus(999, "STARTED"));
    QVERIFY(!f.setPacsTs(999));
    QVERIFY(!f.queueForUpload(999, true));
    QCOMPARE(patientValue("latestTransmittedQvlFileId").toInt(), id);
}

void TestFileMan::telemedicineProgress()
{
    StoreEnv env;
    CFileMan& f = *env.files;
    const int id = record(env, 5);
    QVERIFY(f.assignPendingEcg(1, false));
    QvlCaseProgress p;
    // Reading an unknown recording fails. A fresh recording reads as neither half done nor with
    // its file added.
    QVERIFY(!f.readQvlCase(999, p));
    QVERIFY(f.readQvlCase(id, p));
    QVERIFY(!p.isHalfDone() && !p.fileAdded);

    // The file went to the open case: stored with it, the address still missing.
    QVERIFY(f.setQvlCaseId(id, "C-1"));
    // The file can only be marked as added for the case the row currently holds. A different case
    // id is refused.
    QVERIFY(!f.setQvlFileAdded(id, "C-OTHER")); // not this recording's case
    QVERIFY(f.readQvlCase(id, p));
    QVERIFY(p.isHalfDone() && !p.fileAdded);
    QVERIFY(f.setQvlFileAdded(id, "C-1"));
    QVERIFY(f.readQvlCase(id, p));
    QVERIFY(p.isHalfDone() && p.fileAdded && p.serviceHasFile());
    QCOMPARE(p.caseId, QStringLiteral("C-1"));
    // After a case id is set, the stored status equals QvlCaseStarted.
    QCOMPARE(p.status, int(QvlCaseStarted));
    // Queued again it stays half done; its address ends it.
    QVERIFY(f.queueForUpload(id, true));
    QVERIFY(f.readQvlCase(id, p) && p.isHalfDone() && p.fileAdded);
    QVERIFY(f.setQvlCaseUrl(id, "https://127.0.0.1/c1"));
    QVERIFY(f.readQvlCase(id, p));
    // Setting the address is what ends the half-done state, even after queueing again.
    QVERIFY(!p.isHalfDone());

    // A new case starts afresh: no address, nothing sent to it yet.
    QVERIFY(f.setQvlCaseId(id, "C-2"));
    QVERIFY(f.readQvlCase(id, p));
    QCOMPARE(p.caseId, QStringLiteral("C-2"));
    QVERIFY(p.caseUrl.isEmpty() && !p.fileAdded && p.isHalfDone());
    QVERIFY(f.currentQvlCaseUrl().isEmpty());
    // A case the service reports as received holds its file; a cancelled one is over.
    QVERIFY(f.setQvlCaseStatus(id, "RECEIVED"));
    // A RECEIVED status counts as the service holding the file even though fileAdded is false. A
    // CANCELLED status ends the half-done state.
    QVERIFY(f.readQvlCase(id, p) && p.isHalfDone() && p.serviceHasFile());
    QVERIFY(f.setQvlCaseStatus(id, "CANCELLED"));
    QVERIFY(f.readQvlCase(id, p) && !p.isHalfDone());
}

void TestFileMan::deletions()
{
    StoreEnv env;
    CFileMan& f = *env.files;
    const int a = record(env, 5);
    QVERIFY(f.assignPendingEcg(1, false));
    const int b = record(env, 5);
    QVERIFY(f.assignPendingEcg(1, false));
    const QString bPath = env.path(f.currentFileName());
    const int pending = record(env, 5);
    QVERIFY(a > 0 && b > a && pending > b);

    // Someone else's recording is not deleted in the patient's name.
    QCOMPARE(f.deleteFile(7, b), pending);
    QVERIFY(QFileInfo::exists(bPath));
    // This variant skips the owner check and removes both the row and the file.
    QCOMPARE(f.deleteFileIgnorePatient(7, b), pending);
    QVERIFY(!QFileInfo::exists(bPath));
    QCOMPARE(env.value("select count(*) from ecgTable where ecgId=?", {b}).toInt(), 0);

    // Discarding the pending recording (patient 0) leaves nothing current.
    const QString pendingPath = env.path(f.currentFileName());
    // With the pending recording gone, nothing is current and -1 is returned.
    QCOMPARE(f.deleteFile(0, pending), -1);
    QVERIFY(!QFileInfo::exists(pendingPath));
    QVERIFY(!f.isStoredFileOpen());

    // The newest recording left for patient 1 is a, because b was deleted.
    QCOMPARE(f.selectNewestFile(1), a);
    QVERIFY(f.isStoredFileOpen());
    // An unknown id returns -1, closes any open file and resets the saved current id.
    QCOMPARE(f.selectFile(12345), -1);
    QVERIFY(!f.isStoredFileOpen());
    QCOMPARE(env.settings->fileId, -1);
}

void TestFileMan::deletePatientFiles()
{
    StoreEnv env;
    CFileMan& f = *env.files;
    const int patient = env.patients->createPatient("P", "P", "a", "b", 2, 0, 1, 0, "Pug", 0, {}, {});
    const int a = record(env, 5);
    QVERIFY(f.assignPendingEcg(patient, false));
    const QString aName = f.currentFileName();
    const int b = record(env, 5);
    QVERIFY(f.assignPendingEcg(patient, false));
    const int other = record(env, 5);
    QVERIFY(f.assignPendingEcg(1, false));
    QVERIFY(a > 0 && b > 0 && other > 0);

    // The current recording is one of them: it is closed before its file goes.
    QCOMPARE(f.selectFile(b), b);
    QVERIFY(f.isStoredFileOpen());
    // A file that can't be removed is reported (here a folder squats its name).
    QVERIFY(QFile::remove(env.path(aName)));
    QVERIFY(QDir().mkpath(env.path(aName) + "/x"));
    newErrors();
    // The removal failure makes the call return false and is logged. The rows are still deleted
    // and the current recording is closed.
    QVERIFY(!f.deletePatientFiles(patient));
    QVERIFY(newErrors().contains("CFileMan::deletePatientFiles() unable to delete file "
                                 + env.path(aName)));
    QVERIFY(!f.isStoredFileOpen());
    QVERIFY(!f.ecgBuffer().isFileInUse());
    QCOMPARE(f.currentEcgId(), -1);
    QCOMPARE(env.settings->fileId, -1);
    QCOMPARE(env.value("select count(*) from ecgTable where patientId=?", {patient}).toInt(), 0);
    QCOMPARE(env.value("select count(*) from ecgTable").toInt(), 1);
    // Only the other patient's file remains in the data folder.
    QCOMPARE(QDir(env.dataFolder()).entryList({"*.ecg"}, QDir::Files).size(), 1);

    // Another patient's files stay open.
    QCOMPARE(f.selectFile(other), other);
    // The patient has nothing left, so the call succeeds and the open recording of another patient
    // is not touched.
    QVERIFY(f.deletePatientFiles(patient));
    QVERIFY(f.isStoredFileOpen());
    QCOMPARE(f.currentEcgId(), other);
}

void TestFileMan::modelIndexFollowsList()
{
    StoreEnv env;
    CFileMan& f = *env.files;
    // Imports carry their own start times, so ids and times disagree.
    const std::int64_t times[] = {localTimeStamp(1719828000), localTimeStamp(1705312800),
                                  localTimeStamp(1729992600), localTimeStamp(1705312800)};
    // Two imports share the same time, so the list order falls back to id to break the tie.
    for (std::int64_t t : times) {
        const QString name = f.reserveNextFilename(0, 1, QString(), t);
        QVERIFY(writeEcg(env.path(name), 1));
        QVERIFY(f.setEntryCnt());
        QVERIFY(f.commitNextFilename(false));
        QVERIFY(f.assignPendingEcg(1, false));
    }
    QSqlQuery list(env.database());
    // The same ordering as the list the user sees: newest study time first, and the higher id
    // first among equal times.
    QVERIFY(list.exec("SELECT id FROM ecgViewQmlKx where patientId=1 order by studyDate desc, id desc"));
    QList<int> shown;
    while (list.next())
        shown << list.value(0).toInt();
    QCOMPARE(shown.size(), 4);
    for (int row = 0; row < shown.size(); ++row) {
        QCOMPARE(f.selectFile(shown[row]), shown[row]);
        // The model index of each selected recording must equal its row in that list.
        QCOMPARE(f.getCurrentModelIndex(1), row);
    }
}

void TestFileMan::construction()
{
    StoreEnv env;
    const int a = record(env, 5);
    QVERIFY(env.files->assignPendingEcg(1, false));
    const int b = record(env, 5);
    QVERIFY(env.files->assignPendingEcg(1, false));
    QCOMPARE(env.files->selectFile(a), a);

    // The saved current recording is current again, its file not yet opened.
    env.open();
    QCOMPARE(env.files->currentEcgId(), a);
    QVERIFY(!env.files->isStoredFileOpen());
    // The next id follows the highest id used, here b + 1.
    QCOMPARE(env.files->nextRecordingId(), b + 1);

    // Gone: the newest recording of the saved patient is current and opened.
    env.exec("delete from ecgTable where ecgId=?", {a});
    // With the saved recording's row gone, the newest recording of the saved patient becomes
    // current, is opened, and is saved as current.
    env.open();
    QCOMPARE(env.files->currentEcgId(), b);
    QVERIFY(env.files->isStoredFileOpen());
    QCOMPARE(env.settings->fileId, b);
    // Ids are never reused, even after deleting the newest row.
    env.exec("delete from ecgTable where ecgId=?", {b});
    env.open();
    // The next id stays b + 1 after b's row is deleted, so ids are never handed out twice.
    QCOMPARE(env.files->nextRecordingId(), b + 1);
    QCOMPARE(env.files->currentEcgId(), -1);
}

// A minute recorded live: lead-in, samples with a few device events among
// them, the trailer marked at the stop. The row counts the records on the
// disk, the duration the samples alone.
void TestFileMan::durationCountsRecordedSamples()
{
    StoreEnv env;
    CFileMan& f = *env.files;
    QVERIFY(f.ecgFileCreate(0, "dummy", "dummyOF", "dummyOL", "dummyXId", 0, 0, 0, QString()));
    int added = 0;
    auto add = [&](int type) {
        EcgStreamSample s = sampleAt(added++);
        s.type = type;
        return f.addEntry(s);
    };
    // 2499 lead-in records, then 31250 samples with two events among them, for 33751 records in
    // all.
    for (int i = 0; i < 2499; ++i)
        QVERIFY(add(ECG_SAMPLE_LEADIN));
    for (int i = 0; i < 30000 + 1250; ++i) {
        QVERIFY(add(ECG_SAMPLE));
        if (i == 1000 || i == 20000)
            QVERIFY(add(-1)); // battery low
    }
    // Marks the last 1250 samples as trailer, leaving 30000 counted samples. The asserted 60
    // seconds match 500 samples a second.
    QVERIFY(f.markRecordingTrailer(1250));
    QVERIFY(f.ecgFileCreateEnd());
    const int id = f.currentEcgId();
    QCOMPARE(env.value("select fileSize from ecgTable where ecgId=?", {id}).toInt(), 2499 + 31250 + 2);
    QCOMPARE(env.value("select sampleCount from ecgTable where ecgId=?", {id}).toInt(), 30000);
    QCOMPARE(env.value("select duration from ecgViewQmlKx where id=?", {id}).toInt(), 60);
    QCOMPARE(CFileMan::recordedSamplesOf(env.path(f.currentFileName())), 30000);
    // A file that can't be read gives -1.
    QCOMPARE(CFileMan::recordedSamplesOf(env.path("missing.ecg")), -1);
    // Closed and synced: all of it is on the disk. Of its first records,
    // the samples among them (a battery event at 1001).
    QCOMPARE(f.recordingRecordsKept(), -1);
    // The first 3999 records are 2499 lead-in records and 1500 more. Samples 0 to 1000 fill
    // records 2499 to 3499, the battery event sits at record 3500, so 1499 of the 1500 are
    // samples.
    QCOMPARE(CFileMan::recordedSamplesOf(env.path(f.currentFileName()), 2499 + 1500), 1499);
    // A limit of 0 records counts no samples.
    QCOMPARE(CFileMan::recordedSamplesOf(env.path(f.currentFileName()), 0), 0);

    // An imported file of samples only: every record is a sample.
    const QString name = f.reserveNextFilename(0, 1, QString(), 0);
    QVERIFY(writeEcg(env.path(name), 15000));
    QVERIFY(f.setEntryCnt());
    QVERIFY(f.commitNextFilename(false));
    // An import has no lead-in or trailer, so 15000 records are 15000 samples, which is 30 seconds
    // at the same rate.
    QCOMPARE(env.value("select sampleCount from ecgTable where ecgId=?", {f.currentEcgId()}).toInt(), 15000);
    QCOMPARE(env.value("select duration from ecgViewQmlKx where id=?", {f.currentEcgId()}).toInt(), 30);
}

// A live recording that ends with no sample beyond its lead-in (lead-in
// and events only, or samples that all became its trailer) gets no row: its
// file goes to the set-aside folder, the recording shown before stays
// current, and the next recording goes on as usual. One sample beyond the
// trailer keeps it.
void TestFileMan::emptyRecordingIsSetAside_data()
{
    QTest::addColumn<int>("samples"); // ordinary samples after the lead-in
    QTest::addColumn<bool>("events");
    QTest::addColumn<bool>("kept");
    QTest::newRow("lead-in only") << 0 << false << false;
    QTest::newRow("lead-in and events") << 0 << true << false;
    QTest::newRow("samples within the trailer") << 1250 << true << false;
    QTest::newRow("one sample beyond the trailer") << 1251 << false << true;
}

void TestFileMan::emptyRecordingIsSetAside()
{
    QFETCH(int, samples);
    QFETCH(bool, events);
    QFETCH(bool, kept);
    StoreEnv env;
    CFileMan& f = *env.files;
    // A stored recording of 3000 samples that must stay current whenever the empty one is set
    // aside.
    const int shown = record(env, 3000);
    QVERIFY(shown > 0);
    const int rows = env.value("select count(*) from ecgTable").toInt();

    QVERIFY(f.ecgFileCreate(0, "dummy", "dummyOF", "dummyOL", "dummyXId", 0, 0, 0, QString()));
    const QString name = f.recordingFileName();
    for (int i = 0; i < 2499; ++i) {
        EcgStreamSample s = sampleAt(i);
        s.type = ECG_SAMPLE_LEADIN;
        QVERIFY(f.addEntry(s));
    }
    if (events) {
        EcgStreamSample mark = sampleAt(0);
        mark.type = ECG_EVENT_USER_MARK1;
        QVERIFY(f.addEntry(mark));
        mark.type = ECG_EVENT_BATTERY_LOW;
        QVERIFY(f.addEntry(mark));
    }
    for (int i = 0; i < samples; ++i)
        QVERIFY(f.addEntry(sampleAt(i)));
    // The trailer covers the last 1250 records, so 1250 samples all become trailer, while 1251
    // leaves one real sample.
    QVERIFY(f.markRecordingTrailer(1250));
    bool empty = !kept;
    // The flag reports whether the recording was found empty. Ending still returns true for an
    // empty recording.
    QVERIFY(f.ecgFileCreateEnd(&empty));
    QCOMPARE(empty, !kept);
    QVERIFY(!f.isRecording());

    const QString aside = env.dataFolder() + QLatin1String(CFileMan::kSetAsideFolder) + QLatin1Char('/') + name;
    QCOMPARE(env.value("select count(*) from ecgTable where fileName=?", {name}).toInt(), kept ? 1 : 0);
    QCOMPARE(QFileInfo::exists(env.path(name)), kept);
    QCOMPARE(QFileInfo::exists(aside), !kept);
    if (kept)
        return;
    QCOMPARE(env.value("select count(*) from ecgTable").toInt(), rows);
    QCOMPARE(f.currentEcgId(), shown);
    // The set-aside file keeps every record written. For lead-in and events it holds 2501 records
    // after the header.
    QCOMPARE(QFileInfo(aside).size(), qint64(CFileEcg::kDataStartV2) + 16 * (2499 + samples + (events ? 2 : 0)));
    // The next start finds nothing to do; the next recording is kept.
    QCOMPARE(f.reconcileDataFolder(), 0);
    const int next = record(env, 3000);
    QVERIFY(next > shown);
    QCOMPARE(f.currentEcgId(), next);
}

// Rows of an older release hold no count: they are counted from their files
// once; a row whose file can't be read keeps its former duration.
void TestFileMan::olderRowsGetTheirSamplesCounted()
{
    StoreEnv env;
    // A minute as an older release stored it: lead-in, samples, trailer.
    const QString minute = QStringLiteral("0_1_20240101_101500.ecg");
    {
        CFileEcg file;
        QVERIFY(file.createFile(env.path(minute).toStdString()));
        for (int i = 0; i < 2499 + 30000 + 1250; ++i) {
            EcgFileRecord r{};
            r.leadII = float(i % 100);
            // The first 2499 and the last 1250 of the 33749 records are lead-in, with 30000
            // samples between them.
            r.type = (i < 2499 || i >= 2499 + 30000) ? ECG_SAMPLE_LEADIN : ECG_SAMPLE;
            QVERIFY(file.addData(&r, 1));
        }
        QVERIFY(file.close());
    }
    // The inserted row leaves sampleCount at -1, the value for rows not yet counted.
    env.exec("insert into ecgTable(patientId, ecgTime, fileSize, fileName) values (0, 1704104100, ?, ?)",
             {2499 + 30000 + 1250, minute});
    const int counted = env.value("select max(ecgId) from ecgTable").toInt();
    env.exec("insert into ecgTable(patientId, ecgTime, fileSize, fileName) values (0, 1704104200, 20000, "
             "'0_2_20240101_101640.ecg')");
    const int missing = env.value("select max(ecgId) from ecgTable").toInt();
    QCOMPARE(env.value("select sampleCount from ecgTable where ecgId=?", {counted}).toInt(), -1);
    // Before counting, the duration follows the record count. The asserted values fit whole
    // seconds at 500 records a second: 33749 gives 67, and 20000 gives 40.
    QCOMPARE(env.value("select duration from ecgViewQmlKx where id=?", {counted}).toInt(), 67);

    // One row is updated. The row whose file does not exist stays at -1.
    QCOMPARE(countMissing(env), 1);
    QCOMPARE(env.value("select sampleCount from ecgTable where ecgId=?", {counted}).toInt(), 30000);
    QCOMPARE(env.value("select duration from ecgViewQmlKx where id=?", {counted}).toInt(), 60);
    // Counting changes only the sample count. The stored record count is left as it was.
    QCOMPARE(env.value("select fileSize from ecgTable where ecgId=?", {counted}).toInt(), 2499 + 30000 + 1250);
    QCOMPARE(env.value("select sampleCount from ecgTable where ecgId=?", {missing}).toInt(), -1);
    QCOMPARE(env.value("select duration from ecgViewQmlKx where id=?", {missing}).toInt(), 40);
    // Counted once: the next start has only the unreadable one to try.
    QCOMPARE(countMissing(env), 0);
    QCOMPARE(env.value("select sampleCount from ecgTable where ecgId=?", {counted}).toInt(), 30000);
}

// Runs without a GUI, as the tests only use QtCore, SQL and files.
QTEST_GUILESS_MAIN(TestFileMan)
#include "tst_fileman.moc"
