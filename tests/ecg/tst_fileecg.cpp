/*
 * Exercises the ECG recording file class against its byte layout. Recordings are written with
 * createFile or createFileNoHeader and addData, closed, reopened with the open calls, and checked
 * record by record, field by field and byte by byte. Helpers in the anonymous namespace build
 * records from an index, so any record can be made again for comparison without storing it. Every
 * file goes into one temporary folder, and a debug log installed as g_pDebugLog collects error
 * text that takeErrors hands back piece by piece. Several tests change process limits, signal
 * handling, the umask or permissions, and each restores them before its checks.
 */
#include <QtTest>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "debuglog.h"
#include "fileecg.h"
#include "filebytes.h"
#include "readonlyscope.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// A record of every kind the recorder writes; leads vary with the index.
EcgFileRecord makeRecord(int i)
{
    // Zero-initialised, so any field this function never sets is zero in every record.
    EcgStreamSample s{};
    s.leadI = 0.25f * float(i % 977) - 100.0f;
    s.leadII = -0.125f * float(i % 1013) + 50.5f;
    // The two leads set above pass through deriveLeads before the type is chosen, so every kind of
    // record starts from them; only deviceInfoToSample overwrites the sample.
    deriveLeads(s);
    // Each listed remainder gives about one index in 97 a special type. Every other index stays an
    // ordinary sample, and later tests rely on that to find samples in any tail.
    switch (i % 97) {
    case 5: s.type = ECG_SAMPLE_RPEAK; break;
    case 11: s.type = ECG_SAMPLE_LEADIN; break;
    case 17: s.type = ECG_EVENT_BATTERY_LOW; break;
    case 23: s.type = ECG_EVENT_USER_MARK2; break;
    case 31: s.type = ECG_EVENT_RECORD_TOGGLE; break;
    case 41: {
        // Fixed device values, so every device-info record built here is alike.
        EcgDeviceInfo info{7u, -2, 3, 0x1ABCu, 0x5DEu, 0xFEDu};
        deviceInfoToSample(info, s);
        break;
    }
    default: s.type = ECG_SAMPLE; break;
    }
    // Turns the stream sample into the 16-byte on-disk record; the tests compare against this
    // result byte for byte.
    return fileRecordFromStream(s);
}

QByteArray recordBytes(const EcgFileRecord& r)
{
    // The raw bytes of the record as stored, used to build files by hand and to compare file
    // contents.
    return QByteArray(reinterpret_cast<const char*>(&r), sizeof(r));
}

// Header of a version-1 file as older writers made it: records from byte 1,000.
QByteArray versionOneHeader(const QByteArray& name, const QByteArray& date, const QByteArray& time)
{
    // Zero-filled, so every field not copied below reads as empty.
    QByteArray h(1000, '\0');
    // Ten bytes are copied: the sync and version bytes together.
    const char sync[] = "\xAA\xAA\xAA\xAA\x55\x55\x55\x55\x00\x01";
    std::memcpy(h.data(), sync, 10);
    // The name, date and time are copied with no bound, so callers pass strings shorter than their
    // slot.
    std::memcpy(h.data() + 10, name.constData(), size_t(name.size()));
    // Gender text goes at 85 and species text at 95; roundTrip expects these two to read back as
    // gender code 4 and species code 3.
    std::memcpy(h.data() + 10 + 75, "Female-S", 8);
    std::memcpy(h.data() + 10 + 85, "Feline", 6);
    // Date and time sit 44 and 56 bytes into the block that starts at 671, that is at 715 and 727.
    // These are the same offsets layoutAtEveryOffset checks for version 2.
    std::memcpy(h.data() + 671 + 44, date.constData(), size_t(date.size()));
    std::memcpy(h.data() + 671 + 56, time.constData(), size_t(time.size()));
    return h;
}

void fillHeader(CFileEcg& f)
{
    // Every text field gets its own value, so a field written at the wrong offset shows up.
    f.patientName = "Bello";
    f.patientBirthdate = "03.04.2015";
    f.ownerLastName = "Müller";
    f.ownerFirstName = "Zoë";
    f.spareText1 = "s1";
    f.spareText2 = "s2";
    f.spareText3 = "s3";
    f.spareText4 = "s4";
    f.extPatientId = "EXT-42";
    f.recordingText = "rest";
    // Codes 2 and 2 are written as the texts Female and Canine, which layoutAtEveryOffset expects
    // at bytes 85 and 95.
    f.genderCode = 2;
    f.speciesCode = 2;
    f.recordingTime = 1483360215; // 2017-01-02 12:30:15 UTC
}

// Appends makeRecord(from .. to - 1) one record at a time, as the recorder does.
bool appendOneByOne(CFileEcg& f, int from, int to)
{
    // Single-record calls drive the class's own buffering, which one large addData would not.
    for (int i = from; i < to; ++i) {
        const EcgFileRecord r = makeRecord(i);
        if (!f.addData(&r, 1))
            return false;
    }
    return true;
}

bool equalReads(const EcgReadRecord& a, const EcgReadRecord& b)
{
    // Compares every byte of the two records, so floats must match bit for bit rather than only by
    // value.
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

} // namespace

// Each private slot is one QtTest case, and a _data slot supplies the rows for the slot of the
// same name. The state shared between cases is the temporary folder, the installed log and the
// read position in the log's error file.
class TestFileEcg : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void layoutAtEveryOffset();
    void roundTrip_data();
    void roundTrip();
    void independentReaderAgrees();
    void textFields_data();
    void textFields();
    void genderAndSpeciesTexts_data();
    void genderAndSpeciesTexts();
    void recordingDateAndTime_data();
    void recordingDateAndTime();
    void versionsRefused_data();
    void versionsRefused();
    void trailerRule_data();
    void trailerRule();
    void indexesOutsideTheFile();
    void typeChangesWrittenInPlace();
    void patchHeader();
    void patchRefusedWithoutSyncBytes();
    void damagedFiles_data();
    void damagedFiles();
    void headerlessPlausibility_data();
    void headerlessPlausibility();
    void fullDisk();
    void failedCreateLeavesNoFile();
    void createdFilesAreOwnerOnly();
    void writeThroughHandsRecordsToTheSystem();
    void lastRecordsRetypedInPlace_data();
    void lastRecordsRetypedInPlace();
    void readOnlyFolderAndFile();
    void baseClassReportsMissingOperations();

private:
    // Every test file lives in the one temporary folder, which is removed together with m_dir.
    QString path(const QString& name) const { return m_dir->filePath(name); }
    QString takeErrors();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CDebugLog> m_log;
    // How many bytes of the error file takeErrors has already handed out.
    qint64 m_errorOffset = 0;
};

void TestFileEcg::initTestCase()
{
    // Created once for all cases; QVERIFY stops the run here if no folder could be made.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The log writes into the temporary folder, and takeErrors reads its error file from there.
    m_log = std::make_unique<CDebugLog>(1, false, m_dir->path().toStdString(), "testlog");
    // Installed globally so that messages raised inside CFileEcg reach this log.
    g_pDebugLog = m_log.get();
}

void TestFileEcg::cleanupTestCase()
{
    // Uninstalled before the log is destroyed, so nothing can log through a dangling pointer.
    g_pDebugLog = nullptr;
    m_log.reset();
}

QString TestFileEcg::takeErrors()
{
    // Reads the whole error file each time and returns only the part after the previous call, so
    // calling it and dropping the result marks a starting point. For example, after 120 bytes were
    // taken and 40 more were logged, it returns those 40 and moves the offset to 160.
    const QByteArray all = readFileBytes(QString::fromStdString(m_log->errorPath()));
    const QString fresh = QString::fromUtf8(all.mid(m_errorOffset));
    m_errorOffset = all.size();
    return fresh;
}

// Every specified field of a written file sits at its offset.
void TestFileEcg::layoutAtEveryOffset()
{
    const QString p = path("layout.ecg");
    {
        // Scoped so the object is destroyed before the bytes are read.
        CFileEcg f;
        fillHeader(f);
        QVERIFY(f.createFile(p.toStdString()));
        const EcgFileRecord r = makeRecord(5);
        QVERIFY(f.addData(&r, 1));
        QVERIFY(f.close());
    }
    const QByteArray b = readFileBytes(p);
    // 110016 is the 110000-byte version-2 header plus one 16-byte record.
    QCOMPARE(b.size(), 110016);

    struct Field { const char* name; int offset; QByteArray bytes; };
    // Pads a text with zero bytes up to its field width, the form every text field has on disk.
    auto text = [](const char* s, int width) {
        QByteArray t(s);
        t.append(QByteArray(width - t.size(), '\0'));
        return t;
    };
    // The offsets run back to back: 10 + 60 = 70, 70 + 15 = 85, and so on up to 410. The zero
    // ranges named 20-43 and 64-91 count from 671, which gives 691 and 735. The 91200-byte table
    // at 10000 ends at 101200, and zeros fill the space up to the first record at 110000.
    const Field fields[] = {
        {"sync", 0, QByteArray::fromHex("AAAAAAAA55555555")},
        {"version", 8, QByteArray::fromHex("0002")},
        {"patientName", 10, text("Bello", 60)},
        {"patientBirthdate", 70, text("03.04.2015", 15)},
        {"gender", 85, text("Female", 10)},
        {"species", 95, text("Canine", 20)},
        {"ownerLastName", 115, text("M\xC3\xBCller", 60)},
        {"ownerFirstName", 175, text("Zo\xC3\xAB", 40)},
        {"spareText1", 215, text("s1", 60)},
        {"spareText2", 275, text("s2", 15)},
        {"spareText3", 290, text("s3", 60)},
        {"spareText4", 350, text("s4", 60)},
        {"zero 400-594", 410, QByteArray(195, '\0')},
        {"extPatientId", 605, text("EXT-42", 60)},
        {"zero 665-670", 665, QByteArray(6, '\0')},
        {"recordingText", 671, text("rest", 20)},
        {"zero 20-43", 691, QByteArray(24, '\0')},
        {"date", 715, text("20170102", 12)},
        {"time", 727, text("123015", 8)},
        {"zero 64-91", 735, QByteArray(28, '\0')},
        {"zero to table", 763, QByteArray(9237, '\0')},
        {"table", 10000, QByteArray(91200, '\0')},
        {"zero to records", 101200, QByteArray(8800, '\0')},
        {"record 0", 110000, recordBytes(makeRecord(5))},
    };
    // Each field is compared on its own, so a failure names the wrong field.
    for (const Field& f : fields)
        QVERIFY2(b.mid(f.offset, f.bytes.size()) == f.bytes, f.name);
}

void TestFileEcg::roundTrip_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("count");
    QTest::newRow("version 2") << 2 << 1000;
    // kWindowRecords + 1234 records force reads from more than one window.
    QTest::newRow("version 2 over two windows") << 2 << CFileEcg::kWindowRecords + 1234;
    QTest::newRow("version 1") << 1 << 1000;
    // the 1000 header bytes leave every later buffer boundary inside a record
    QTest::newRow("version 1 over the append buffer") << 1 << 40000;
    // Version 0 is a file of records only, with no header.
    QTest::newRow("version 0") << 0 << 1000;
}

// A recording written record by record reads back identical, in order and in
// random order across windows.
void TestFileEcg::roundTrip()
{
    QFETCH(int, version);
    QFETCH(int, count);
    const QString p = path(QString("round%1_%2.ecg").arg(version).arg(count));
    {
        CFileEcg f;
        // Version 2 gets a full header from createFile. Versions 1 and 0 start headerless, and
        // version 1 has its older header appended as raw bytes, so its records begin at byte 1000.
        if (version == 2) {
            fillHeader(f);
            QVERIFY(f.createFile(p.toStdString()));
        } else {
            QVERIFY(f.createFileNoHeader(p.toStdString()));
            if (version == 1) {
                const QByteArray h = versionOneHeader("Mimi", "20160510", "081502");
                // The byte overload of addData writes the old header through the same append path
                // that records take.
                QVERIFY(f.addData(reinterpret_cast<const unsigned char*>(h.constData()), h.size()));
            }
        }
        QVERIFY(appendOneByOne(f, 0, count));
        QVERIFY(f.close());
    }

    CFileEcg f;
    // Reopening finds the version from the file itself.
    QVERIFY(f.openFileReadWrite(p.toStdString()));
    QCOMPARE(f.getVersion(), version);
    QCOMPARE(f.getRecordCount(), count);
    if (version == 2) {
        QCOMPARE(f.patientName, std::string("Bello"));
        QCOMPARE(f.ownerLastName, std::string("Müller"));
        QCOMPARE(f.recordingTime, qint64(1483360215));
        // A version-2 file holds a 91200-byte table; a version-1 file holds none.
        QCOMPARE(f.table().size(), size_t(91200));
    } else if (version == 1) {
        QCOMPARE(f.patientName, std::string("Mimi"));
        // Gender and species codes come from the texts versionOneHeader wrote.
        QCOMPARE(f.genderCode, 4);
        QCOMPARE(f.speciesCode, 3);
        // Date and time are joined into one 14-character text.
        QCOMPARE(f.dateTimeText, std::string("20160510081502"));
        QVERIFY(f.table().empty());
    } else {
        QCOMPARE(f.patientName, std::string()); // records, not a patient block
    }
    EcgReadRecord got{};
    // Sequential reads come first, then jumps between the end, the start and the middle, so the
    // window has to move back and forth.
    for (int i = 0; i < count; ++i) {
        QVERIFY(f.readData(i, got));
        if (!equalReads(got, readRecordFromFile(makeRecord(i))))
            QFAIL(qPrintable(QString("record %1 differs").arg(i)));
    }
    for (int i : {count - 1, 0, count / 2, count - 2, 3}) {
        QVERIFY(f.readData(i, got));
        QVERIFY(equalReads(got, readRecordFromFile(makeRecord(i))));
    }
    int n = 0;
    // retDataSet returns the records from the index to the end: count - (count - 3) = 3, and the
    // last of them is makeRecord(count - 1).
    const EcgFileRecord* set = f.retDataSet(count - 3, n);
    QVERIFY(set);
    QCOMPARE(n, 3);
    QCOMPARE(recordBytes(set[2]), recordBytes(makeRecord(count - 1)));
    QVERIFY(f.close());

    // Only a records-only file can also be opened raw with the same records; opened that way,
    // getTotalValidSamples stays -1.
    if (version == 0) {
        QVERIFY(f.openFileReadWriteNoHeader(p.toStdString()));
        QCOMPARE(f.getRecordCount(), count);
        QCOMPARE(f.getTotalValidSamples(), -1);
        QVERIFY(f.readData(count - 1, got));
        QVERIFY(equalReads(got, readRecordFromFile(makeRecord(count - 1))));
    }
}

// A reader written only from the byte layout agrees with the class.
void TestFileEcg::independentReaderAgrees()
{
    const QString p = path("independent.ecg");
    const int count = 500;
    {
        CFileEcg f;
        fillHeader(f);
        QVERIFY(f.createFile(p.toStdString()));
        std::vector<EcgFileRecord> records;
        for (int i = 0; i < count; ++i)
            records.push_back(makeRecord(i));
        // Two batches of 200 and 300 records exercise the multi-record form of addData.
        QVERIFY(f.addData(records.data(), 200));
        QVERIFY(f.addData(records.data() + 200, count - 200));
        QVERIFY(f.close());
    }
    QProcess py;
    // The reader is a separate Python script given the file path. It prints one JSON object
    // describing the header and the records on standard output.
    py.start("python3", {QStringLiteral(MALVORANT_SOURCE_DIR "/tests/ecg/ecg_reader.py"), p});
    // Waits thirty seconds at most; the script's standard error text becomes the failure message.
    QVERIFY(py.waitForFinished(30000));
    QVERIFY2(py.exitCode() == 0, py.readAllStandardError().constData());
    const QJsonObject o = QJsonDocument::fromJson(py.readAllStandardOutput()).object();

    CFileEcg f;
    QVERIFY(f.openFileReadWrite(p.toStdString()));
    QCOMPARE(o["version"].toInt(), f.getVersion());
    // Text fields are compared by their JSON keys, and gender is compared as the text genderText
    // gives for the code.
    const std::pair<const char*, std::string> texts[] = {
        {"patientName", f.patientName}, {"patientBirthdate", f.patientBirthdate},
        {"ownerLastName", f.ownerLastName}, {"ownerFirstName", f.ownerFirstName},
        {"spareText1", f.spareText1}, {"spareText2", f.spareText2},
        {"spareText3", f.spareText3}, {"spareText4", f.spareText4},
        {"extPatientId", f.extPatientId}, {"recordingText", f.recordingText},
        {"species", f.speciesText},
    };
    for (const auto& t : texts)
        QCOMPARE(o[t.first].toString(), QString::fromStdString(t.second));
    QCOMPARE(o["gender"].toString(), QString(CFileEcg::genderText(f.genderCode)));
    // The reader's date and time, joined, must match the class's 14-character dateTimeText.
    QCOMPARE((o["date"].toString() + o["time"].toString()).toStdString(), f.dateTimeText);
    QCOMPARE(o["count"].toInt(), f.getRecordCount());

    const QJsonArray records = o["records"].toArray();
    QCOMPARE(records.size(), count);
    // Each JSON record is an array: element 5 is the type and element 6 the extra word. Samples
    // (type >= 0) compare elements 0 and 1 as lead II and lead I. Device-info events compare the
    // integers at 3 and 4. Any other event must read back with zero leads.
    for (int i = 0; i < count; ++i) {
        const QJsonArray r = records[i].toArray();
        const int type = r[5].toInt();
        EcgReadRecord got{};
        QVERIFY(f.readData(i, got));
        QCOMPARE(got.type, type);
        QCOMPARE(got.extra, r[6].toInt());
        if (type >= 0) {
            QCOMPARE(got.leadII, float(r[0].toDouble()));
            QCOMPARE(got.leadI, float(r[1].toDouble()));
        } else if (type == ECG_EVENT_DEVICE_INFO) {
            QCOMPARE(got.leadI, float(r[3].toInt()));
            QCOMPARE(got.leadII, float(r[4].toInt()));
        } else {
            QCOMPARE(got.leadI, 0.0f);
            QCOMPARE(got.leadII, 0.0f);
        }
    }
}

void TestFileEcg::textFields_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("readBack");
    // The name field is 60 bytes with its last byte kept zero, so 59 bytes is the longest text
    // that fits.
    const QString fiftyNine(59, 'a');
    QTest::newRow("umlaut") << "Müller" << "Müller";
    QTest::newRow("width minus one kept") << fiftyNine << fiftyNine;
    // 61 bytes are cut to the first 59.
    QTest::newRow("longer cut") << fiftyNine + "bc" << fiftyNine;
    // 58 ASCII bytes and a two-byte character would need 60 bytes: the whole
    // character goes, never half of it.
    QTest::newRow("no half character") << QString(58, 'a') + "ü" << QString(58, 'a');
    QTest::newRow("empty") << QString() << QString();
}

// UTF-8 texts read back exactly; overlong ones are cut at a character edge.
void TestFileEcg::textFields()
{
    QFETCH(QString, written);
    QFETCH(QString, readBack);
    const QString p = path("text.ecg");
    {
        CFileEcg f;
        // Only the name is set; every other field keeps its default.
        f.patientName = written.toStdString();
        QVERIFY(f.createFile(p.toStdString()));
        const EcgFileRecord r = makeRecord(0);
        QVERIFY(f.addData(&r, 1));
        QVERIFY(f.close());
    }
    // Byte 69, the last of the name field that starts at 10, stays zero whatever was written.
    QCOMPARE(readFileBytes(p).at(10 + 59), '\0');
    CFileEcg f;
    QVERIFY(f.openFileReadWrite(p.toStdString()));
    QCOMPARE(QString::fromStdString(f.patientName), readBack);
}

void TestFileEcg::genderAndSpeciesTexts_data()
{
    QTest::addColumn<QByteArray>("genderText");
    QTest::addColumn<int>("gender");
    QTest::addColumn<QByteArray>("speciesText");
    QTest::addColumn<int>("species");
    // The rows show that matching ignores case and that Female-S and male-n are codes of their
    // own. Any unknown or empty gender text maps to 5, and any unknown or empty species text maps
    // to 0. Either way the species text is kept as written.
    QTest::newRow("upper case") << QByteArray("MALE") << 1 << QByteArray("Canine") << 2;
    QTest::newRow("lower case") << QByteArray("male-n") << 3 << QByteArray("Small Mammal") << 19;
    QTest::newRow("female-s") << QByteArray("Female-S") << 4 << QByteArray("Snake") << 20;
    QTest::newRow("other") << QByteArray("Other") << 0 << QByteArray("Unknown") << 0;
    QTest::newRow("unknown texts") << QByteArray("Hermaph") << 5 << QByteArray("Dragon") << 0;
    QTest::newRow("empty") << QByteArray() << 5 << QByteArray() << 0;
}

void TestFileEcg::genderAndSpeciesTexts()
{
    QFETCH(QByteArray, genderText);
    QFETCH(int, gender);
    QFETCH(QByteArray, speciesText);
    QFETCH(int, species);
    QByteArray file = versionOneHeader("x", "20160510", "081502");
    // Clears the 10-byte gender slot and the 20-byte species slot before the row's texts are
    // written.
    std::memset(file.data() + 85, 0, 30);
    std::memcpy(file.data() + 85, genderText.constData(), size_t(genderText.size()));
    std::memcpy(file.data() + 95, speciesText.constData(), size_t(speciesText.size()));
    // One record follows the 1000-byte header, so the file opens.
    file += recordBytes(makeRecord(0));
    const QString p = path("codes.ecg");
    QVERIFY(writeFileBytes(p, file));
    CFileEcg f;
    QVERIFY(f.openFileReadWrite(p.toStdString()));
    QCOMPARE(f.genderCode, gender);
    QCOMPARE(f.speciesCode, species);
    QCOMPARE(f.speciesText, speciesText.toStdString());
}

void TestFileEcg::recordingDateAndTime_data()
{
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<QByteArray>("time");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("dateTime");
    QTest::addColumn<qint64>("seconds");
    QTest::newRow("plain") << QByteArray("20170102") << QByteArray("123015") << "a.ecg"
                           << "20170102123015" << qint64(1483360215);
    // A time of 301215 is read with minutes and hours swapped, which gives 12:30:15 as well.
    QTest::newRow("minutes first swapped") << QByteArray("20170102") << QByteArray("301215") << "a.ecg"
                                           << "20170102123015" << qint64(1483360215);
    // With no date in the header, the date and time fields of the file name are used. 1583020799
    // is one second before 2020-03-01 00:00:00 UTC, so the leap day is accepted.
    QTest::newRow("from the file name") << QByteArray() << QByteArray() << "7_12_20200229_235959.ecg"
                                        << "20200229235959" << qint64(1583020799);
    // Every failing case gives an empty text and time 0: a letter O in the date, 31 February and
    // month 13.
    QTest::newRow("no date anywhere") << QByteArray() << QByteArray() << "a.ecg" << "" << qint64(0);
    QTest::newRow("not digits") << QByteArray("2017O102") << QByteArray("123015") << "a.ecg" << "" << qint64(0);
    QTest::newRow("no such day") << QByteArray("20170231") << QByteArray("123015") << "a.ecg" << "" << qint64(0);
    QTest::newRow("no such month") << QByteArray("20171301") << QByteArray("123015") << "a.ecg" << "" << qint64(0);
}

void TestFileEcg::recordingDateAndTime()
{
    QFETCH(QByteArray, date);
    QFETCH(QByteArray, time);
    QFETCH(QString, fileName);
    QFETCH(QString, dateTime);
    QFETCH(qint64, seconds);
    const QString p = path(fileName);
    QVERIFY(writeFileBytes(p, versionOneHeader("x", date, time) + recordBytes(makeRecord(0))));
    CFileEcg f;
    QVERIFY(f.openFileReadWrite(p.toStdString()));
    QCOMPARE(QString::fromStdString(f.dateTimeText), dateTime);
    QCOMPARE(f.recordingTime, seconds);
    QVERIFY(f.close());
    QFile::remove(p);
}

void TestFileEcg::versionsRefused_data()
{
    QTest::addColumn<QByteArray>("versionBytes");
    QTest::newRow("3") << QByteArray::fromHex("0003");
    // The bytes 02 00 are version 512 read in the big-endian order that 0002 has in the layout
    // test.
    QTest::newRow("512 (bytes swapped)") << QByteArray::fromHex("0200");
}

void TestFileEcg::versionsRefused()
{
    QFETCH(QByteArray, versionBytes);
    QByteArray file = QByteArray::fromHex("AAAAAAAA55555555") + versionBytes;
    // 120000 filler bytes make the file larger than a version-2 header, so the refusal comes from
    // the version and not from the size.
    file += QByteArray(120000, '\x11');
    const QString p = path("v3.ecg");
    QVERIFY(writeFileBytes(p, file));
    // Drops earlier log text, so only the errors of this open are checked.
    takeErrors();
    CFileEcg f;
    EcgReadRecord r{};
    QVERIFY(!f.openFileReadWrite(p.toStdString()));
    // A failed open leaves nothing readable.
    QVERIFY(!f.readData(0, r));
    const QString errors = takeErrors();
    QVERIFY2(errors.contains("CFileEcg::readHeaderV3() not yet implemented"), qPrintable(errors));
    QVERIFY2(errors.contains("openFile: file " + p + " is empty"), qPrintable(errors));
    // The refused file is not modified.
    QCOMPARE(readFileBytes(p), file);
}

void TestFileEcg::trailerRule_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("leadInAtFourthFromEnd");
    QTest::addColumn<int>("valid");
    // The rows fit one rule. With a lead-in record fourth from the end and more than 1250 records,
    // count - 1250 samples are valid: 5000 gives 3750 and 1251 gives 1. Otherwise every record
    // counts, as with 1250 records, with 4 records, or with no lead-in.
    QTest::newRow("1251 with trailer") << 1251 << true << 1;
    QTest::newRow("1250 with trailer") << 1250 << true << 1250;
    QTest::newRow("5000 with trailer") << 5000 << true << 3750;
    QTest::newRow("5000 without") << 5000 << false << 5000;
    QTest::newRow("4 records") << 4 << true << 4;
    QTest::newRow("3 records") << 3 << false << 3;
}

void TestFileEcg::trailerRule()
{
    QFETCH(int, count);
    QFETCH(bool, leadInAtFourthFromEnd);
    QFETCH(int, valid);
    const QString p = path("trailer.ecg");
    {
        CFileEcg f;
        QVERIFY(f.createFile(p.toStdString()));
        // Every record is zero except for its type, so only the position of the lead-in matters.
        EcgFileRecord r{};
        for (int i = 0; i < count; ++i) {
            r.type = (leadInAtFourthFromEnd && i == count - 4) ? ECG_SAMPLE_LEADIN : ECG_SAMPLE;
            QVERIFY(f.addData(&r, 1));
        }
        // While the file is being written the count is not known and reads -1.
        QCOMPARE(f.getTotalValidSamples(), -1);
        QVERIFY(f.close());
    }
    CFileEcg f;
    QVERIFY(f.openFileReadWrite(p.toStdString()));
    // The count is worked out when the file is opened.
    QCOMPARE(f.getTotalValidSamples(), valid);
}

// Indexes outside 0 .. count - 1 fail and never hand out stale data.
void TestFileEcg::indexesOutsideTheFile()
{
    const QString p = path("index.ecg");
    {
        CFileEcg f;
        QVERIFY(f.createFile(p.toStdString()));
        QVERIFY(appendOneByOne(f, 0, 10));
        QVERIFY(f.close());
    }
    CFileEcg f;
    EcgReadRecord r{};
    QVERIFY(!f.readData(0, r)); // nothing open
    QVERIFY(f.openFileReadWrite(p.toStdString()));
    const QByteArray before = readFileBytes(p);
    // -1 and INT_MIN are below the range, 10 is one past the last record, 11 is beyond that, and
    // INT_MAX is large enough that index * 16 would overflow an int.
    for (int index : {-1, 10, 11, INT_MAX, INT_MIN}) {
        QVERIFY(!f.readData(index, r));
        QVERIFY(!f.writeData(index, r));
        // n starts non-zero to show that a failed retDataSet sets it to 0.
        int n = 77;
        QVERIFY(!f.retDataSet(index, n));
        QCOMPARE(n, 0);
    }
    QVERIFY(f.readData(9, r));
    QVERIFY(f.close());
    // The failed writes left every byte of the file as it was.
    QCOMPARE(readFileBytes(p), before);
    QVERIFY(!f.readData(9, r)); // closed again
}

// A type change rewrites only that record's type and extra word, also when
// the window moves on before the file is closed; resetting the header fields
// does not drop it.
void TestFileEcg::typeChangesWrittenInPlace()
{
    const QString p = path("types.ecg");
    // Ten records past one window, so reading the last record moves the window away from record 7.
    const int count = CFileEcg::kWindowRecords + 10;
    {
        CFileEcg f;
        fillHeader(f);
        QVERIFY(f.createFile(p.toStdString()));
        std::vector<EcgFileRecord> all;
        for (int i = 0; i < count; ++i)
            all.push_back(makeRecord(i));
        // All records go in one call, so the file holds exactly makeRecord(0 .. count - 1).
        QVERIFY(f.addData(all.data(), count));
        QVERIFY(f.close());
    }
    QByteArray expected = readFileBytes(p);
    // Applies an expected change to the copy. The type word sits 12 bytes into a 16-byte record
    // and the extra word 14 bytes in, with records starting at 110000.
    auto setType = [&expected](int index, qint16 type, qint16 extra) {
        std::memcpy(expected.data() + 110000 + index * 16 + 12, &type, 2);
        std::memcpy(expected.data() + 110000 + index * 16 + 14, &extra, 2);
    };

    CFileEcg f;
    QVERIFY(f.openFileReadWrite(p.toStdString()));
    EcgReadRecord r{};
    QVERIFY(f.readData(7, r));
    r.type = ECG_EVENT_USER_MARK1;
    r.extra = 0x12345; // low 16 bits are stored
    r.leadI = 999.0f;  // leads are never changed
    QVERIFY(f.writeData(7, r));
    // 0x12345 cut to 16 bits is 0x2345.
    setType(7, ECG_EVENT_USER_MARK1, 0x2345);
    QVERIFY(f.readData(count - 1, r)); // moves the window: record 7 is written back
    // The change is already on disk before close.
    QCOMPARE(readFileBytes(p), expected);
    r.type = ECG_SAMPLE_RPEAK;
    r.extra = 0;
    // This change reaches the disk only through close.
    QVERIFY(f.writeData(count - 2, r));
    setType(count - 2, ECG_SAMPLE_RPEAK, 0);
    // Resetting the header fields between the change and close must not drop the change.
    f.resetHeaderData();
    QVERIFY(f.close());
    QCOMPARE(readFileBytes(p), expected);
}

// Patching the header of an open file or of a recording being written changes
// the header only; appends continue at the end of the data.
void TestFileEcg::patchHeader()
{
    const QString p = path("patch.ecg");
    CFileEcg f;
    fillHeader(f);
    QVERIFY(f.createFile(p.toStdString()));
    QVERIFY(appendOneByOne(f, 0, 10));
    // Header fields are changed while the recording is still being written.
    f.patientName = "Rex";
    f.recordingTime = 0;
    // false patches the file being written and true patches an opened file, as the later calls
    // here and in patchRefusedWithoutSyncBytes show.
    QVERIFY(f.patchFileHeader(false));
    QVERIFY(appendOneByOne(f, 10, 20));
    QVERIFY(f.close());
    QByteArray b = readFileBytes(p);
    // 20 records follow the 110000-byte header, so appends went on at the end of the data after
    // the patch.
    QCOMPARE(b.size(), 110000 + 20 * 16);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(b.mid(110000 + i * 16, 16), recordBytes(makeRecord(i)));
    // Recording time 0 leaves the 12-byte date and the 8-byte time at 715 empty.
    QCOMPARE(b.mid(715, 20), QByteArray(20, '\0')); // no recording time, no date

    QVERIFY(f.openFileReadWrite(p.toStdString()));
    QCOMPARE(f.patientName, std::string("Rex"));
    f.resetHeaderData();
    f.patientName = "Fiffi";
    f.ownerLastName = "Łukasz";
    f.genderCode = 9;   // written as "nospec"
    f.speciesCode = 21; // outside the table: left empty
    f.recordingTime = 1483360215;
    QVERIFY(f.patchFileHeader(true));
    QVERIFY(f.close());
    const QByteArray after = readFileBytes(p);
    // The records and everything from byte 763 on, the table included, are unchanged; only the
    // header before 763 may differ.
    QCOMPARE(after.mid(110000), b.mid(110000));
    QCOMPARE(after.mid(763), b.mid(763));
    // Gender code 9 is written as nospec in the 10-byte field and reads back as code 5, the code
    // for unknown texts.
    QCOMPARE(after.mid(85, 10), QByteArray("nospec").append(4, '\0'));
    // Species code 21 writes an empty 20-byte field, which reads back as code 0.
    QCOMPARE(after.mid(95, 20), QByteArray(20, '\0'));
    QVERIFY(f.openFileReadWrite(p.toStdString()));
    QCOMPARE(f.patientName, std::string("Fiffi"));
    QCOMPARE(f.ownerLastName, std::string("Łukasz"));
    QCOMPARE(f.genderCode, 5);
    QCOMPARE(f.speciesCode, 0);
    QCOMPARE(f.recordingTime, qint64(1483360215));
    QCOMPARE(f.ownerFirstName, std::string()); // reset before the patch
}

// A file without sync bytes starts with records: a header is never written
// over them, neither on an opened file nor on one being created.
void TestFileEcg::patchRefusedWithoutSyncBytes()
{
    const QString p = path("v0.ecg");
    CFileEcg f;
    QVERIFY(f.createFileNoHeader(p.toStdString()));
    QVERIFY(appendOneByOne(f, 0, 100));
    takeErrors();
    f.patientName = "Rex";
    QVERIFY(!f.patchFileHeader(false));
    QVERIFY(takeErrors().contains("refusing to write one over its records"));
    QVERIFY(f.close());
    const QByteArray before = readFileBytes(p);
    // 100 records of 16 bytes and no header.
    QCOMPARE(before.size(), 1600);

    QVERIFY(f.openFileReadWrite(p.toStdString()));
    QCOMPARE(f.getVersion(), 0);
    f.patientName = "Rex";
    QVERIFY(!f.patchFileHeader(true));
    QVERIFY(!f.patchFileHeader(false)); // no file being written
    QVERIFY(f.close());
    // Opening raw without a header also refuses the patch.
    QVERIFY(f.openFileReadWriteNoHeader(p.toStdString()));
    QVERIFY(!f.patchFileHeader(true));
    QVERIFY(f.close());
    // Through every refusal the file stays the same byte for byte.
    QCOMPARE(readFileBytes(p), before);
}

void TestFileEcg::damagedFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("error");

    // These are the sync and version bytes of a version-2 file; full adds the zero rest of the
    // header and ten records.
    QByteArray header = QByteArray::fromHex("AAAAAAAA55555555") + QByteArray::fromHex("0002");
    QByteArray full = header + QByteArray(110000 - header.size(), '\0');
    for (int i = 0; i < 10; ++i)
        full += recordBytes(makeRecord(i));
    // Being 5 bytes short of 10 records leaves 9 whole ones, and the partial record is ignored.
    QTest::newRow("truncated in a record") << full.left(110000 + 10 * 16 - 5) << true << 9 << "";
    // A file with no whole record after its header opens as empty, and so does one that ends
    // inside the header or at its end.
    QTest::newRow("shorter than its header") << full.left(500) << false << 0 << "is empty";
    QTest::newRow("header only") << full.left(110000) << false << 0 << "is empty";
    QTest::newRow("empty") << QByteArray() << false << 0 << "is empty";
    QTest::newRow("sync bytes only") << full.left(8) << false << 0 << "is empty";

    // A fixed seed keeps the random content the same on every run.
    QRandomGenerator rng(4711);
    QByteArray random(5003, '\0');
    for (char& c : random)
        c = char(rng.bounded(256));
    random[0] = 0x00; // no sync bytes: by the format a headerless file, but not laid out as one
    QTest::newRow("random bytes") << random << false << 0 << "not laid out as an ECG recording";
    // Sync and version bytes are followed by random header content. Cut at 110000 + 4000 bytes,
    // the file holds 4000 / 16 = 250 random records, which must still open.
    QByteArray randomHeader = header + random.mid(10) + random + QByteArray(110000, 'x');
    QTest::newRow("random header") << randomHeader.left(110000 + 4000) << true << 250 << "";
}

// Damaged files give a clear failure or bounded, readable content, and the
// file itself is left untouched.
void TestFileEcg::damagedFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, opens);
    QFETCH(int, records);
    QFETCH(QString, error);
    const QString p = path("damaged.ecg");
    QVERIFY(writeFileBytes(p, content));
    takeErrors();
    {
        CFileEcg f;
        // The open result and the record count are each compared with the row.
        QCOMPARE(f.openFileReadWrite(p.toStdString()), opens);
        QCOMPARE(f.getRecordCount(), records);
        EcgReadRecord r{};
        for (int i = 0; i < records; ++i)
            QVERIFY(f.readData(i, r));
        // One past the last record is always refused.
        QVERIFY(!f.readData(records, r));
        // The text and code limits hold even for random header bytes: name at most 60 bytes, owner
        // first name 40 and species 20, gender 0 to 5, species 0 to 20.
        QVERIFY(f.patientName.size() <= 60 && f.ownerFirstName.size() <= 40 && f.speciesText.size() <= 20);
        QVERIFY(f.genderCode >= 0 && f.genderCode <= 5);
        QVERIFY(f.speciesCode >= 0 && f.speciesCode <= 20);
        // No header is ever written into a version-0 file.
        if (f.getVersion() == 0)
            QVERIFY(!f.patchFileHeader(true));
        QVERIFY(f.close());
    }
    if (!error.isEmpty()) {
        const QString errors = takeErrors();
        QVERIFY2(errors.contains(error), qPrintable(errors));
    }
    // Opening and closing never modify the damaged file.
    QCOMPARE(readFileBytes(p), content);
}

// A full disk shows in the results of createFile, addData and close; what was
// written before stays readable.
// Records of an old file without header, each as the recorder writes it.
QByteArray genuineRecords(int count)
{
    // makeRecord(0 .. count - 1) laid end to end, the form of a version-0 file.
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += recordBytes(makeRecord(i));
    return out;
}

// One record of genuine records replaced.
QByteArray withRecord(QByteArray records, int index, const EcgFileRecord& r)
{
    // Replaces the record at index. The refusal messages count from 1, so index 499 is reported as
    // record 500.
    records.replace(index * 16, 16, recordBytes(r));
    return records;
}

// Builds a record field by field without deriveLeads, so inconsistent leads and odd types can be
// made.
EcgFileRecord sampleRecord(float leadI, float leadII, float leadIII, int type = ECG_SAMPLE, int extra = 0)
{
    EcgFileRecord r{};
    r.leadI = leadI;
    r.leadII = leadII;
    r.leadIII = leadIII;
    r.type = std::int16_t(type);
    r.extra = std::int16_t(extra);
    return r;
}

void TestFileEcg::headerlessPlausibility_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("refusal"); // empty: read as a recording

    // 1000 genuine records include samples, R peaks, lead-ins, events and device information, and
    // all of them must be accepted.
    const QByteArray genuine = genuineRecords(1000);
    QTest::newRow("old file: samples, marks, events, device information") << genuine << "";
    QTest::newRow("old file: one sample") << genuineRecords(1) << "";
    QTest::newRow("old file: device values at their widths")
        << withRecord(genuine, 10, [] {
               EcgStreamSample s{};
               deviceInfoToSample(EcgDeviceInfo{1u, 2, 3, 0x1FFFu, 0x7FFu, 0xFFFu}, s);
               return fileRecordFromStream(s);
           }())
        << "";
    // Lead III 20000 equals lead II minus lead I, 10000 - (-10000), so only the sizes of the
    // values are tested.
    QTest::newRow("old file: leads at the device's limit")
        << withRecord(genuine, 3, sampleRecord(-10000.0f, 10000.0f, 20000.0f)) << "";

    // Random bytes of a size an old file could have, as the damaged file was.
    QRandomGenerator rng(20261211);
    // 12794 whole records of random bytes. The first byte is set to a fixed value, and the size is
    // a whole number of records, so the refusal has to come from the record contents.
    QByteArray random(12794 * 16, '\0');
    for (char& c : random)
        c = char(rng.bounded(256));
    random[0] = 0x13;
    QTest::newRow("random bytes of whole records") << random << "not laid out as an ECG recording: its record";
    QTest::newRow("random bytes, size not whole records")
        << random.left(5003) << "its size (5003 bytes) is not a whole number of 16-byte records";
    QTest::newRow("old file cut inside a record") << genuine.left(genuine.size() - 5)
                                                  << "is not a whole number of 16-byte records";
    // 100 records of zero bytes are refused.
    QTest::newRow("zero bytes only") << QByteArray(1600, '\0') << "nothing but zero bytes";
    // Leads 1, 2, 1 are consistent (2 - 1 = 1), so only the type 7 is wrong.
    QTest::newRow("unknown sample type") << withRecord(genuine, 499, sampleRecord(1, 2, 1, 7))
                                         << "its record 500 has a type (7) that no recording holds";
    QTest::newRow("unknown event type") << withRecord(genuine, 0, sampleRecord(0, 0, 0, -5))
                                        << "its record 1 has a type (-5)";
    // Lead III -20000 equals 0 - 20000, so the refusal comes from the range alone.
    QTest::newRow("lead beyond the device's range")
        << withRecord(genuine, 7, sampleRecord(20000.0f, 0.0f, -20000.0f)) << "its record 8 holds a value beyond";
    QTest::newRow("value that is no number")
        << withRecord(genuine, 7, sampleRecord(std::nanf(""), 1.0f, 0.0f)) << "not a number";
    // 300 - 100 = 200, not 150.
    QTest::newRow("lead III not II - I") << withRecord(genuine, 9, sampleRecord(100.0f, 300.0f, 150.0f))
                                         << "lead III that is not lead II minus lead I";
    // Type 0 with extra 3: the extra word of a sample must be 0.
    QTest::newRow("sample with its spare word set") << withRecord(genuine, 9, sampleRecord(1, 2, 1, 0, 3))
                                                    << "a word that is always 0";
    // A battery-low event must carry zero leads.
    QTest::newRow("event with leads") << withRecord(genuine, 9, sampleRecord(1, 2, 1, ECG_EVENT_BATTERY_LOW))
                                      << "an event with values";
    QTest::newRow("device value wider than its field")
        << withRecord(genuine, 9, [] {
               EcgStreamSample s{};
               // 0x2000 is one more than 0x1FFF, the value accepted in the same position above.
               deviceInfoToSample(EcgDeviceInfo{1u, 2, 3, 0x2000u, 0x10u, 0x10u}, s);
               return fileRecordFromStream(s);
           }())
        << "device values beyond";
    // 100 packet-error events and no sample at all.
    QByteArray eventsOnly;
    for (int i = 0; i < 100; ++i)
        eventsOnly += recordBytes(sampleRecord(0, 0, 0, ECG_EVENT_PACKET_ERROR));
    QTest::newRow("events only") << eventsOnly << "holds no sample";
    const QByteArray sync = QByteArray::fromHex("AAAAAAAA5555");
    // Six bytes of the sync pattern cover the start of genuine records, and the result is neither
    // a header nor plausible records.
    QTest::newRow("sync bytes cut short") << sync + genuine.mid(sync.size()) << "not laid out as an ECG recording";
}

// Without sync bytes a file is read as an old records-only recording only
// when its records plausibly are one; otherwise every way of opening it
// refuses it with the reason, and the file is left as it was.
void TestFileEcg::headerlessPlausibility()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, refusal);
    const QString p = path("headerless.ecg");
    QVERIFY(writeFileBytes(p, content));
    takeErrors();
    const bool plausible = refusal.isEmpty();
    CFileEcg f;
    // Opening succeeds only for plausible content. refusal() is checked with contains, which an
    // empty expected reason always passes.
    QCOMPARE(f.openFileReadWrite(p.toStdString()), plausible);
    QCOMPARE(QString::fromStdString(f.refusal()).contains(refusal), true);
    if (plausible) {
        QCOMPARE(f.getVersion(), 0);
        QCOMPARE(f.getRecordCount(), int(content.size() / 16));
        EcgReadRecord r{};
        // After the successful open and a read, refusal() stays empty.
        QVERIFY(f.readData(f.getRecordCount() - 1, r));
        QVERIFY(f.refusal().empty());
    } else {
        QCOMPARE(f.getRecordCount(), 0);
        // The log message names the file path.
        QVERIFY2(takeErrors().contains("refusing " + p + " as a recording"), "the log names the refusal");
    }
    QVERIFY(f.close());
    // Read-only opening gives the same answer, and refusalOf gives the same reason without an
    // object.
    QCOMPARE(f.openFileReadOnly(p.toStdString()), plausible);
    QCOMPARE(QString::fromStdString(CFileEcg::refusalOf(p.toStdString())), QString::fromStdString(f.refusal()));
    f.close();
    // Raw access that asks for no header still reads whatever is there.
    QCOMPARE(f.openFileReadWriteNoHeader(p.toStdString()), content.size() >= 16);
    f.close();
    QCOMPARE(readFileBytes(p), content);
}

void TestFileEcg::fullDisk()
{
    // /dev/full fails every write with "no space left on device".
    {
        CFileEcg f;
        // /dev/full can be opened but fails every write, so creation must fail when the header is
        // written.
        QVERIFY(!f.createFile("/dev/full"));
        QVERIFY(!f.isOpen());
        // The device is neither removed nor narrowed by the failed create.
        struct stat st{};
        // The character device must keep its 0666 mode, although files the class creates are
        // narrowed to 0600, as createdFilesAreOwnerOnly shows.
        QVERIFY(::stat("/dev/full", &st) == 0);
        QVERIFY(S_ISCHR(st.st_mode));
        QCOMPARE(int(st.st_mode & 0777), 0666);
    }
    // A file size limit makes the disk run full in the middle of a recording.
    const QString p = path("full.ecg");
    const int fit = 1000;
    struct rlimit old{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
    // Ignoring SIGXFSZ turns going past the file size limit into a failed write instead of the end
    // of the process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // 110000 + 1000 * 16 = 126000 bytes, so exactly the header and 1000 records fit.
    small.rlim_cur = 110000 + fit * 16;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    bool addFailed = false;
    bool refusedAfter = false;
    bool closed = true;
    {
        CFileEcg f;
        const bool created = f.createFile(p.toStdString());
        // Stops at the first failed addData or after 100000 records.
        for (int i = 0; created && i < 100000 && !addFailed; ++i) {
            const EcgFileRecord r = makeRecord(i);
            addFailed = !f.addData(&r, 1);
        }
        // after the failure nothing more is taken, not even into the buffer
        const int counted = f.getRecordCount();
        const EcgFileRecord more = makeRecord(0);
        refusedAfter = !f.addData(&more, 1) && f.getRecordCount() == counted;
        closed = f.close();
        // The limit and the handler are restored before any QVERIFY, because a failing QVERIFY
        // returns from the function. The results are kept in flags and checked afterwards.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY(created);
    }
    QVERIFY(addFailed);
    QVERIFY(refusedAfter);
    // close reports the records it could not write.
    QVERIFY(!closed);
    CFileEcg f;
    QVERIFY(f.openFileReadWrite(p.toStdString()));
    // Exactly the 1000 records that fit are readable, each one unchanged.
    QCOMPARE(f.getRecordCount(), fit);
    EcgReadRecord r{};
    for (int i = 0; i < fit; ++i) {
        QVERIFY(f.readData(i, r));
        QVERIFY(equalReads(r, readRecordFromFile(makeRecord(i))));
    }
}

// A read-only folder refuses a new file with a clear error; a read-only
// recording can still be viewed, but neither its header nor its types change.
void TestFileEcg::readOnlyFolderAndFile()
{
    QTemporaryDir dir;
    // The outer folder is made 0755 so the file can be created before permissions are narrowed.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    const QString folder = dir.filePath("ro");
    QVERIFY(QDir().mkdir(folder));
    const QString p = folder + "/kept.ecg";
    {
        CFileEcg f;
        fillHeader(f);
        QVERIFY(f.createFile(p.toStdString()));
        QVERIFY(appendOneByOne(f, 0, 50));
        QVERIFY(f.close());
    }
    const QByteArray before = readFileBytes(p);
    takeErrors();
    {
        // A guard that does not work stops the test with its own message instead of letting later
        // checks fail for that reason.
        ReadOnlyScope guard(folder, p);
        QVERIFY2(guard.works(), "permissions could not be made to hold");
        CFileEcg f;
        QVERIFY(!f.createFile((folder + "/new.ecg").toStdString()));
        // The system's reason, for the caller that logs the failure.
        QVERIFY(f.writeErrno() != 0);
        // Creating over the existing read-only file fails too.
        QVERIFY(!f.createFile(p.toStdString()));
        // Opening for read and write still succeeds, and the object reports the file as read-only.
        QVERIFY(f.openFileReadWrite(p.toStdString()));
        QVERIFY(f.isReadOnly());
        QCOMPARE(f.patientName, std::string("Bello"));
        EcgReadRecord r{};
        QVERIFY(f.readData(49, r));
        r.type = ECG_EVENT_USER_MARK3;
        // Type changes and header patches are refused on a read-only file.
        QVERIFY(!f.writeData(49, r));
        f.patientName = "Rex";
        QVERIFY(!f.patchFileHeader(true));
        QVERIFY(f.close());
    }
    // No file appears in the read-only folder.
    QVERIFY(!QFile::exists(folder + "/new.ecg"));
    QCOMPARE(readFileBytes(p), before);
    const QString errors = takeErrors(); // the log is out of reach inside the scope
    // A file that can't be made is its caller's failure to log, once.
    QVERIFY2(!errors.contains("CFileEcg::createFile()"), qPrintable(errors));
    // The log records that the opened file is read-only.
    QVERIFY2(errors.contains("is read-only"), qPrintable(errors));

    // A path below a plain file can never be created, whoever runs the test.
    CFileEcg f;
    // A plain file as the parent fails with ENOTDIR whatever the privileges, so all three calls
    // fail even when run as root.
    QVERIFY(!f.createFile((p + "/below.ecg").toStdString()));
    QVERIFY(!f.createFileNoHeader((p + "/below.ecg").toStdString()));
    QVERIFY(!f.openFileReadWrite((p + "/below.ecg").toStdString()));
    // Only opening logs its failure, with the full path.
    QVERIFY(takeErrors().contains("openFile: unable to open " + p + "/below.ecg"));
    QCOMPARE(readFileBytes(p), before);
}

void TestFileEcg::baseClassReportsMissingOperations()
{
    // Bare overrides nothing, so every call reaches the base class defaults.
    class Bare : public CQFile {};
    Bare b;
    EcgReadRecord r{};
    // n starts at 5 to show that retDataSet clears it.
    int n = 5;
    takeErrors();
    QVERIFY(!b.openFileReadWrite("x"));
    QVERIFY(!b.readData(0, r));
    QVERIFY(!b.retDataSet(0, n));
    QCOMPARE(n, 0);
    // The base gives 0 valid samples; the four listed messages are checked for the other calls.
    QCOMPARE(b.getTotalValidSamples(), 0);
    QVERIFY(!b.close());
    const QString errors = takeErrors();
    for (const char* line : {"CFILE::openFileReadWrite() not implemented in this instance",
                             "CFILE::readData() not implemented in this instance",
                             "CFILE::retDataSet() not implemented in this instance",
                             "CFILE::close() not implemented in this instance"})
        QVERIFY2(errors.contains(line), line);
}

// A header that can't be written leaves nothing that looks like a recording.
void TestFileEcg::failedCreateLeavesNoFile()
{
    const QString p = path("stub.ecg");
    struct rlimit old{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // 4096 bytes is far below the 110000-byte header, so the header write fails.
    small.rlim_cur = 4096;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    bool created = true;
    {
        CFileEcg f;
        // Scoped so the object is destroyed while the limit still holds.
        created = f.createFile(p.toStdString());
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(!created);
    // No partial file is left behind.
    QVERIFY(!QFile::exists(p));
}

void TestFileEcg::createdFilesAreOwnerOnly()
{
    // umask 022 alone would leave the group and other read bits set, so expecting 0600 means the
    // class narrows the mode itself.
    const mode_t oldMask = ::umask(022);
    const QString p = path("private.ecg");
    {
        CFileEcg f;
        QVERIFY(f.createFile(p.toStdString()));
        QVERIFY(f.close());
    }
    // An existing file written anew is narrowed too.
    QVERIFY(::chmod(QFile::encodeName(p).constData(), 0644) == 0);
    {
        CFileEcg f;
        // createFileNoHeader on the existing path writes that file anew.
        QVERIFY(f.createFileNoHeader(p.toStdString()));
        QVERIFY(f.close());
    }
    ::umask(oldMask);
    struct stat st{};
    QVERIFY(::stat(QFile::encodeName(p).constData(), &st) == 0);
    // Only the permission bits are compared.
    QCOMPARE(int(st.st_mode & 0777), 0600);
}

void TestFileEcg::writeThroughHandsRecordsToTheSystem()
{
    const QString p = path("through.ecg");
    CFileEcg f;
    // With no file being written, writeThrough answers false.
    QVERIFY(!f.writeThrough());
    QVERIFY(f.createFile(p.toStdString()));
    auto add = [&f](int from, int to) {
        for (int i = from; i < to; ++i) {
            const EcgFileRecord r = makeRecord(i);
            if (!f.addData(&r, 1))
                return false;
        }
        return true;
    };
    // A few ticks' records wait at most half a second.
    QVERIFY(add(0, 7));
    QVERIFY(f.writeThrough());
    // Waits the write-through interval plus a 50 ms margin before checking.
    QTest::qWait(CFileEcg::kWriteThroughMs + 50);
    QVERIFY(f.writeThrough());
    // 110000 + 7 * 16 = 110112 bytes, so all seven records are on disk.
    QCOMPARE(QFileInfo(p).size(), qint64(110000 + 7 * 16));
    // recordsWritten counts the records handed to the system, not the records added.
    QCOMPARE(f.recordsWritten(), 7);
    // A page's worth goes at once.
    QVERIFY(add(7, 7 + 256));
    // 256 records of 16 bytes make 4096 bytes.
    QVERIFY(f.writeThrough());
    // 263 records in all: 110000 + 4208 bytes.
    QCOMPARE(QFileInfo(p).size(), qint64(110000 + 263 * 16));
    // Without write-through, records coming at the live rate wait no longer
    // than a second's worth (500): once the first of them waited past a
    // burst, the 501st hands them over.
    QVERIFY(add(263, 263 + 500));
    // A 150 ms pause after 500 more records.
    QTest::qWait(150);
    QVERIFY(add(763, 764));
    // 763 records are on disk while the 764th is still held back.
    QCOMPARE(QFileInfo(p).size(), qint64(110000 + 763 * 16));
    // A burst is gathered into larger writes; the close writes the rest.
    QVERIFY(add(764, 2764));
    QVERIFY(f.close());
    // close writes all 2764 records.
    QCOMPARE(QFileInfo(p).size(), qint64(110000 + 2764 * 16));
}

void TestFileEcg::lastRecordsRetypedInPlace_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("count");
    // 2000 records leave some in the program's buffer, so the tail spans the disk and memory. 300
    // with 1250 asks for more records than exist, and 0 asks for none.
    QTest::newRow("on the disk and waiting in the program") << 2000 << 1250;
    QTest::newRow("fewer records than asked for") << 300 << 1250;
    QTest::newRow("none asked for") << 300 << 0;
}

// The recorder's trailer: of the last records, ordinary samples take the
// lead-in type in place; every other record and type stays, and appending
// goes on at the end.
void TestFileEcg::lastRecordsRetypedInPlace()
{
    QFETCH(int, records);
    QFETCH(int, count);
    const QString p = path("retype.ecg");
    CFileEcg f;
    // Refused while no file is being written.
    QVERIFY(!f.retypeLastRecords(count, ECG_SAMPLE, ECG_SAMPLE_LEADIN));
    QVERIFY(f.createFile(p.toStdString()));
    QVERIFY(appendOneByOne(f, 0, records));
    // With 2000 records some are still waiting; with fewer than 500 the check passes either way.
    QVERIFY(f.recordsWritten() < records || records < 500);
    QVERIFY(f.retypeLastRecords(count, ECG_SAMPLE, ECG_SAMPLE_LEADIN));
    // Appends after the retype go on at the end and lie outside the tail.
    QVERIFY(appendOneByOne(f, records, records + 10));
    QVERIFY(f.close());

    QCOMPARE(QFileInfo(p).size(), qint64(110000 + (records + 10) * 16));
    QFile raw(p);
    // Records start after the 110000-byte header.
    QVERIFY(raw.open(QIODevice::ReadOnly) && raw.seek(110000));
    const QByteArray bytes = raw.readAll();
    // The first retyped index is 2000 - 1250 = 750. With 300 records it is 0, and with count 0 it
    // is 300, which leaves no tail.
    const int first = std::max(0, records - count);
    int retyped = 0;
    for (int i = 0; i < records + 10; ++i) {
        EcgFileRecord got;
        std::memcpy(&got, bytes.constData() + i * 16, sizeof got);
        EcgFileRecord wanted = makeRecord(i);
        const bool inTail = i >= first && i < records;
        // Only ECG_SAMPLE records in the tail change; marks, events and other types stay as they
        // are.
        if (inTail && wanted.type == ECG_SAMPLE) {
            wanted.type = ECG_SAMPLE_LEADIN;
            ++retyped;
        }
        QVERIFY2(std::memcmp(&got, &wanted, sizeof got) == 0,
                 qPrintable(QStringLiteral("record %1: type %2").arg(i).arg(got.type)));
    }
    // makeRecord gives ordinary samples at most indexes, so a non-empty tail always retypes some.
    QVERIFY(count == 0 || retyped > 0);
    // An opened file is not the one being made.
    CFileEcg r;
    QVERIFY(r.openFileReadWrite(p.toStdString()));
    // Retyping applies only to a file being created, not to one that was opened.
    QVERIFY(!r.retypeLastRecords(5, ECG_SAMPLE, ECG_SAMPLE_LEADIN));
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestFileEcg)
#include "tst_fileecg.moc"
