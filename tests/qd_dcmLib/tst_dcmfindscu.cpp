#include <QtTest>
#include <QTemporaryDir>

#include "commalocale.h"
#include "dcmquerytestutil.h"
#include "dcmnesting.h"
#include "dicomrig.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpath.h>
#include <dcmtk/dcmdata/dcvrobow.h>
#include <dcmtk/oflog/oflog.h>

#include <cstdlib>
#include <ctime>

using namespace dicomrig;
using namespace querytest;

// Worklist and PACS queries into their result tables, against DCMTK's
// wlmscpfs and dcmqrscp and a peer of our own for what they can't send.
class TestDcmFindScu : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void rowFields_data();
    void rowFields();
    void searchKeys_data();
    void searchKeys();
    void worklistFromWlmscpfs();
    void responseCap();
    void weightsUnderCommaLocale();
    void studyTimesIgnoreTimeZone_data();
    void studyTimesIgnoreTimeZone();
    void failuresKeepTable_data();
    void failuresKeepTable();
    void tableWriteFailureKeepsRows();
    void nestedAnswer_data();
    void nestedAnswer();
    void endsSayWhy_data();
    void endsSayWhy();
    void pacsListsOnlyEcgStudies();
    void pacsDetailsAskedForBatchesOfStudies();
    void pacsRowsHoldOnlyWhatWasSaid_data();
    void pacsRowsHoldOnlyWhatWasSaid();
    void datesAndNumbersOnlyWhenTheyAreOnes_data();
    void datesAndNumbersOnlyWhenTheyAreOnes();
    void connectionTestReplacesRows();
    void nameMatchesSearch_data();
    void nameMatchesSearch();
    void nameSearchWithAndWithoutOwner_data();
    void nameSearchWithAndWithoutOwner();
    void controlCharactersLeaveNamesWhole_data();
    void controlCharactersLeaveNamesWhole();

private:
    QTemporaryDir m_dir;
    CDbMan* m_db = nullptr;
};

namespace {

// Fills a data set from keys, as the peer's answer: in UTF-8 when the answer
// names it, else in Latin-1; a key after "bytes:" is each character's byte
// (bytes that are no UTF-8).
void applyKeys(DcmDataset& ds, const QStringList& keys)
{
    const bool utf8 = keys.contains("SpecificCharacterSet=ISO_IR 192");
    DcmPathProcessor proc;
    proc.setItemWildcardSupport(OFFalse);
    proc.checkPrivateReservations(OFFalse);
    for (const QString& key : keys) {
        const bool raw = key.startsWith("bytes:");
        const QByteArray bytes = raw ? key.mid(6).toLatin1() : utf8 ? key.toUtf8() : key.toLatin1();
        proc.applyPathWithValue(&ds, OFString(bytes.constData(), bytes.size()));
    }
}

const char* const kColumns =
    "idx, extId, tsStudy, patientName, ownerFirst, ownerLast, accno, sUuid, species, breed, sex, "
    "birthdate, weight, weightUnit";

qint64 utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toSecsSinceEpoch();
}

}

void TestDcmFindScu::initTestCase()
{
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    QVERIFY(m_dir.isValid());
    int from = 0, to = 0;
    m_db = new CDbMan(m_dir.path(), from, to);
    QVERIFY2(m_db->isOk(), qPrintable(m_db->errorText()));
}

void TestDcmFindScu::cleanupTestCase()
{
    delete m_db;
    m_db = nullptr;
}

void TestDcmFindScu::init()
{
    QVERIFY(fillTable("worklistTable", 0));
    QVERIFY(fillTable("pacsTable", 0));
}

void TestDcmFindScu::rowFields_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("row");

    const QString base = "0|P1|%1|%2|%3|%4|ACC1|%5|%6|%7|%8|%9|%10|0";
    QTest::newRow("owner and animal")
        << QStringList{"PatientName=Miller^Rex", "PatientID=P1", "AccessionNumber=ACC1",
                       "StudyInstanceUID=1.2.3.4", "StudyDate=20260115", "StudyTime=101530.25",
                       "ResponsiblePerson=Miller^Anna", "PatientSpeciesDescription=CANINE",
                       "PatientBreedDescription=Beagle", "PatientSex=M",
                       "PatientBirthDate=20190301", "PatientWeight=12.500"}
        << base.arg(utc(2026, 1, 15, 10, 15, 30)).arg("Rex", "Anna", "Miller", "1.2.3.4", "2",
                                                      "Beagle", "")
               .arg(utc(2019, 3, 1, 1)).arg("12.5");
    QTest::newRow("name without caret, nothing else")
        << QStringList{"PatientName=Tweety", "PatientID=P1", "AccessionNumber=ACC1"}
        << base.arg("").arg("Tweety", "", "", "", "", "", "").arg("").arg("");
    // A sex in lower case is none of the standard's: not said.
    QTest::newRow("caret last, date without time")
        << QStringList{"PatientName=Rex^", "PatientID=P1", "AccessionNumber=ACC1",
                       "StudyDate=20251231", "PatientSpeciesDescription=dog", "PatientSex=m",
                       "PatientWeight=1e999"}
        << base.arg(utc(2025, 12, 31)).arg("Rex^", "", "", "", "", "", "").arg("").arg("");
    QTest::newRow("start date in the step sequence, UID from the description")
        << QStringList{"PatientName=Kowalski^Mruczek", "PatientID=P1", "AccessionNumber=ACC1",
                       "RequestedProcedureDescription=1.2.826.0.1.99",
                       "ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartDate=20260201",
                       "ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartTime=0930",
                       "PatientSpeciesDescription=small mammal", "PatientSex=F",
                       "ResponsiblePerson=Anna", "PatientWeight=-4"}
        << base.arg(utc(2026, 2, 1)).arg("Mruczek", "Anna", "Kowalski", "1.2.826.0.1.99", "19",
                                         "", "")
               .arg("").arg("");
    // The neutered state goes into the sex code; without one the sex is not
    // known (a female not said to be spayed is not said to be intact).
    QTest::newRow("female, altered")
        << QStringList{"PatientName=Minka", "PatientID=P1", "AccessionNumber=ACC1",
                       "PatientSex=F", "PatientSexNeutered=ALTERED"}
        << base.arg("").arg("Minka", "", "", "", "", "", "4").arg("").arg("");
    QTest::newRow("male, altered")
        << QStringList{"PatientName=A^B", "PatientID=P1", "AccessionNumber=ACC1",
                       "PatientSex=M", "PatientSexNeutered=ALTERED"}
        << base.arg("").arg("B", "", "A", "", "", "", "3").arg("").arg("");
    QTest::newRow("female, unaltered")
        << QStringList{"PatientName=A^B", "PatientID=P1", "AccessionNumber=ACC1",
                       "PatientSex=F", "PatientSexNeutered=UNALTERED"}
        << base.arg("").arg("B", "", "A", "", "", "", "2").arg("").arg("");
    QTest::newRow("other, altered")
        << QStringList{"PatientName=A^B", "PatientID=P1", "AccessionNumber=ACC1",
                       "PatientSex=O", "PatientSexNeutered=ALTERED"}
        << base.arg("").arg("B", "", "A", "", "", "", "0").arg("").arg("");
    QTest::newRow("description that is no UID")
        << QStringList{"PatientName=A^B", "PatientID=P1", "AccessionNumber=ACC1",
                       "RequestedProcedureDescription=Resting ECG 1.2", "StudyDate=2026",
                       "PatientBirthDate=20191345", "PatientWeight= 7.25kg"}
        << base.arg("").arg("B", "", "A", "", "", "", "").arg("").arg("");
    // Of a name in several scripts only the alphabetic group is kept.
    QTest::newRow("name groups")
        << QStringList{"SpecificCharacterSet=ISO_IR 192", "PatientName=Bianchi^Fido=ビアンキ^フィド",
                       "PatientID=P1", "AccessionNumber=ACC1", "ResponsiblePerson=Bianchi^Giulia=ビアンキ^ジュリア"}
        << base.arg("").arg("Fido", "Giulia", "Bianchi", "", "", "", "").arg("").arg("");
    // ISO 2022 IR 87, which DCMTK's converter lacks here, is read with the
    // system's codecs; escape sequences never reach a row.
    const QString jis = "\x1b$B%U%#%I\x1b(B";
    QTest::newRow("ideographic group in ISO 2022 IR 87")
        << QStringList{"SpecificCharacterSet=\\ISO 2022 IR 87", "PatientName=Rossi^Fido=" + jis + "^" + jis,
                       "PatientID=P1", "AccessionNumber=ACC1", "ResponsiblePerson=Rossi^Anna=" + jis}
        << base.arg("").arg("Fido", "Anna", "Rossi", "", "", "", "").arg("").arg("");
    QTest::newRow("name only in ISO 2022 IR 87")
        << QStringList{"SpecificCharacterSet=\\ISO 2022 IR 87", "PatientName=" + jis + "^" + jis,
                       "PatientID=P1", "AccessionNumber=ACC1", "ResponsiblePerson=" + jis,
                       "PatientBreedDescription=" + jis, "PatientSex=F"}
        << base.arg("").arg("フィド", "フィド", "フィド", "", "", "フィド", "").arg("").arg("");
    // control characters never reach a row: those between words become a space
    QTest::newRow("control characters")
        << QStringList{"SpecificCharacterSet=ISO_IR 192", "PatientName=Ros\asi^Fi\bdo", "PatientID=P1",
                       "AccessionNumber=ACC1", "ResponsiblePerson=Ros\x1fsi^An\u0080na",
                       "PatientBreedDescription=Beagle\v\"mix", "PatientSpeciesDescription=Can\u009bine"}
        << base.arg("").arg("Fido", "Anna", "Rossi", "", "2", "Beagle \"mix", "").arg("").arg("");
    // composed (NFC) whichever way the answer wrote its accents
    QTest::newRow("decomposed")
        << QStringList{"SpecificCharacterSet=ISO_IR 192", "PatientName=Nguye\u0302\u0303n^Zoe\u0301", "PatientID=P1",
                       "AccessionNumber=ACC1", "ResponsiblePerson=Nguye\u0302\u0303n^Chloe\u0308",
                       "PatientBreedDescription=Cha\u0302teau"}
        << base.arg("").arg("Zoé", "Chloë", "Nguyễn", "", "", "Château", "").arg("").arg("");
    // a part in a set nothing here reads (ESC $ Z) is U+FFFD, the letters around it stay
    QTest::newRow("readable and unreadable in one name, ISO 2022 IR 87")
        << QStringList{"SpecificCharacterSet=\\ISO 2022 IR 87", "PatientName=Rossi^" + jis + "\x1b$Z!!\x1b(B",
                       "PatientID=P1", "AccessionNumber=ACC1"}
        << base.arg("").arg("フィド\uFFFD", "", "Rossi", "", "", "", "").arg("").arg("");
    // no character set named: UTF-8 cut short in its last letter is UTF-8 still, composed
    QTest::newRow("cut UTF-8 without a character set")
        << QStringList{"bytes:PatientName=Novak^Ze" + QString(QChar(0xCC)) + QChar(0x81) + QChar(0xC3), "PatientID=P1",
                       "AccessionNumber=ACC1"}
        << base.arg("").arg("Zé\uFFFD", "", "Novak", "", "", "", "").arg("").arg("");
    QTest::newRow("invalid UTF-8")
        << QStringList{"SpecificCharacterSet=ISO_IR 192", "bytes:PatientName=Ros" + QString(QChar(0xFF)) + "si^Fido",
                       "PatientID=P1", "AccessionNumber=ACC1"}
        << base.arg("").arg("Fido", "", "Ros\uFFFDsi", "", "", "", "").arg("").arg("");
}

void TestDcmFindScu::rowFields()
{
    QFETCH(QStringList, keys);
    QFETCH(QString, row);
    FindPeer peer;
    peer.setAnswers(1, [keys](int, DcmDataset& ds) { applyKeys(ds, keys); });
    QVERIFY(peer.start());
    const JobResult r = runOnWorker(request(true, peer.port(), peer.aeTitle()));
    QCOMPARE(r.code, 0);
    QCOMPARE(r.rows, 1);
    QCOMPARE(tableRows("worklistTable", kColumns), QStringList{row});
}

void TestDcmFindScu::searchKeys_data()
{
    QTest::addColumn<bool>("worklist");
    QTest::addColumn<QStringList>("search");   // id, name, owner first, owner last
    QTest::addColumn<QStringList>("expected"); // lines of the request dump
    QTest::addColumn<QStringList>("absent");

    QTest::newRow("id alone") << true << QStringList{"P-1", "", "", ""}
                              << QStringList{"(0010,0020) LO [P-1*]", "(0010,0010) PN (no value",
                                             "(0010,2297) PN (no value",
                                             "(0040,0020) CS [SCHEDULED\\ARRIVED\\READY\\STARTED",
                                             "(0008,0060) CS [ECG", "(0040,0002) DA (no value",
                                             "(0010,2203) CS (no value"}
                              << QStringList{"(0008,0061)"};
    QTest::newRow("owner last alone") << true << QStringList{"", "", "", "Miller"}
                                      << QStringList{"(0010,0010) PN [Miller*^*",
                                                     "(0010,0020) LO (no value"}
                                      << QStringList{};
    // Wide enough for a name stored without owner part; the answers are sifted.
    QTest::newRow("patient name alone") << false << QStringList{"", "Rex", "", ""}
                                        << QStringList{"(0010,0010) PN [*Rex*",
                                                       "(0008,0052) CS [STUDY",
                                                       "(0008,0061) CS [ECG",
                                                       "(0008,0020) DA (no value"}
                                        // Keys a PACS reads each study's file for wait for the
                                        // studies' own queries.
                                        << QStringList{"(0040,0100)", "*^Rex", "(0010,2203)", "(0010,2201)",
                                                       "(0010,2292)", "(0010,2297)", "(0010,1030)", "(0010,0040)",
                                                       "(0010,0030)"};
    QTest::newRow("owner last and patient name") << true << QStringList{"", "Rex", "", "Miller"}
                                                 << QStringList{"(0010,0010) PN [Miller*^Rex*]"}
                                                 << QStringList{};
    QTest::newRow("owner first alone") << false << QStringList{"", "", "Anna", ""}
                                       << QStringList{"(0010,2297) PN [*Anna*]",
                                                      "(0010,0010) PN (no value"}
                                       << QStringList{};
    // A key beyond ASCII says its character set; otherwise the set is asked for.
    QTest::newRow("ascii keys: character set asked for") << true << QStringList{"P-1", "Rex", "Anna", "Miller"}
                                                         << QStringList{"(0008,0005) CS (no value"}
                                                         << QStringList{"ISO_IR 192"};
    QTest::newRow("owner last beyond ascii") << true << QStringList{"", "", "", "Müller"}
                                             << QStringList{"(0008,0005) CS [ISO_IR 192]",
                                                            "(0010,0010) PN [Müller*^*]"}
                                             << QStringList{};
    QTest::newRow("patient name beyond ascii") << false << QStringList{"", "Żaba", "", ""}
                                               << QStringList{"(0008,0005) CS [ISO_IR 192]",
                                                              "(0010,0010) PN [*Żaba*"}
                                               << QStringList{};
    QTest::newRow("id beyond ascii") << false << QStringList{"Ä-1", "", "", ""}
                                     << QStringList{"(0008,0005) CS [ISO_IR 192]"} << QStringList{};
    const QString longName(2000, 'x');
    QTest::newRow("too long: bare keys") << true << QStringList{longName, longName, longName, ""}
                                         << QStringList{"(0010,0020) LO (no value",
                                                        "(0010,0010) PN (no value",
                                                        "(0010,2297) PN (no value"}
                                         << QStringList{"xxxxxxxx"};
}

void TestDcmFindScu::searchKeys()
{
    QFETCH(bool, worklist);
    QFETCH(QStringList, search);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, absent);
    FindPeer peer;
    QVERIFY(peer.start());
    DcmQueryRequest r = request(worklist, peer.port(), peer.aeTitle());
    r.patientId = search[0].toUtf8().toStdString();
    r.patientName = search[1].toUtf8().toStdString();
    r.ownerFirst = search[2].toUtf8().toStdString();
    r.ownerLast = search[3].toUtf8().toStdString();
    QCOMPARE(runOnWorker(r).code, 0);
    const QString dump = peer.lastRequest();
    for (const QString& line : expected)
        QVERIFY2(dump.contains(line), qPrintable(line + "\n" + dump));
    for (const QString& line : absent)
        QVERIFY2(!dump.contains(line), qPrintable(line + "\n" + dump));
}

void TestDcmFindScu::worklistFromWlmscpfs()
{
    QTemporaryDir dir;
    ToolPeer wl;
    QVERIFY(wl.startWorklistScp(dir.path(), "WLMSCP", {"-v"}));
    const QString folder = wl.worklistFolder();
    QVERIFY(writeKeysFile(folder + "/a.wl",
                          worklistItem({"PatientName=Müller^Bello", "PatientID=P1",
                                        "ResponsiblePerson=Müller^Jürgen",
                                        "PatientSpeciesDescription=Canine",
                                        "PatientBreedDescription=Dackel", "PatientSex=M",
                                        "PatientBirthDate=20190301", "PatientWeight=9.80"})));
    QVERIFY(writeKeysFile(folder + "/b.wl",
                          worklistItem({"SpecificCharacterSet=ISO_IR 192",
                                        "PatientName=Łukasiewicz^Kotek", "PatientID=P2",
                                        "AccessionNumber=ACC2", "ResponsiblePerson=Łukasiewicz^Zoë",
                                        "PatientSpeciesDescription=feline", "PatientSex=F",
                                        "StudyInstanceUID=1.2.826.0.1.3680043.2.1.2"})));
    // Missing fields: no responsible person, species, breed, sex or weight.
    QVERIFY(writeKeysFile(folder + "/c.wl",
                          worklistItem({"PatientName=Tweety", "PatientID=P3", "AccessionNumber=ACC3",
                                        "StudyInstanceUID=1.2.826.0.1.3680043.2.1.3"})));
    // Another modality and another patient id are not asked for.
    QVERIFY(writeKeysFile(folder + "/d.wl",
                          worklistItem({"PatientID=P4", "AccessionNumber=ACC4",
                                        "ScheduledProcedureStepSequence[0].Modality=CT"})));
    QVERIFY(writeKeysFile(folder + "/e.wl", worklistItem({"PatientID=Q5", "AccessionNumber=ACC5",
                                                          "PatientWeight=31.250"})));

    // wlmscpfs matches Patient ID by single value only: an empty search.
    const JobResult result = runOnWorker(request(true, wl.port(), wl.aeTitle()));
    QCOMPARE(result.code, 0);
    QStringList rows = tableRows("worklistTable",
                                 "extId, patientName, ownerFirst, ownerLast, accno, sUuid, species, "
                                 "breed, sex, birthdate, weight, tsStudy");
    rows.sort();
    const QString day = QString::number(utc(2026, 1, 15));
    // wlmscpfs knows no species, breed or neutered keys: not known (NULL),
    // and so neither is the sex it answers.
    QCOMPARE(rows, (QStringList{
                       "P1|Bello|Jürgen|Müller|ACC1|1.2.826.0.1.3680043.2.1.1||||"
                           + QString::number(utc(2019, 3, 1, 1)) + "|9.8|" + day,
                       "P2|Kotek|Zoë|Łukasiewicz|ACC2|1.2.826.0.1.3680043.2.1.2||||||" + day,
                       "P3|Tweety|||ACC3|1.2.826.0.1.3680043.2.1.3||||||" + day,
                       "Q5|Rex||Miller|ACC5|1.2.826.0.1.3680043.2.1.1|||||31.25|" + day}));

    // The request as wlmscpfs logged it.
    const QString log = wl.output();
    for (const char* line : {"(0010,0020) LO (no value", "(0008,0060) CS [ECG",
                             "(0040,0020) CS [SCHEDULED\\ARRIVED\\READY\\STARTED",
                             "(0010,2201) LO (no value", "(0010,2292) LO (no value",
                             "(0010,1030) DS (no value", "(0032,1060) LO (no value",
                             "(0020,000d) UI (no value", "(0010,2297) PN (no value"})
        QVERIFY2(log.contains(line), line);
}

void TestDcmFindScu::responseCap()
{
    // 10,001 scheduled ECGs on wlmscpfs: the table takes the first 10,000.
    QTemporaryDir dir;
    ToolPeer wl;
    QVERIFY(wl.startWorklistScp(dir.path(), "WLMSCP"));
    const QString first = wl.worklistFolder() + "/item.wl";
    QVERIFY(writeKeysFile(first, worklistItem({})));
    DcmFileFormat item;
    QVERIFY(item.loadFile(QFile::encodeName(first).constData()).good());
    QVERIFY(QFile::remove(first));
    for (int i = 0; i < 10001; ++i) {
        DcmDataset* ds = item.getDataset();
        ds->putAndInsertString(DCM_PatientID, QString("ID%1").arg(i, 5, 10, QChar('0')).toLatin1().constData());
        ds->putAndInsertString(DCM_PatientName, QString("Owner^Pet%1").arg(i).toLatin1().constData());
        const QString path = wl.worklistFolder() + QString("/i%1.wl").arg(i);
        QVERIFY(item.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit,
                              EET_ExplicitLength, EGL_recalcGL, EPD_noChange, 0, 0, EWM_dataset)
                    .good());
    }
    DcmQueryRequest r = request(true, wl.port(), wl.aeTitle());
    r.dimseTimeout = 60;
    const JobResult result = runOnWorker(r);
    QCOMPARE(result.code, 0);
    QCOMPARE(result.rows, 10000);
    QStringList rows = tableRows("worklistTable", "idx, extId, ownerLast");
    QCOMPARE(rows.size(), 10000);
    QCOMPARE(rows.first().section('|', 0, 0), QString("0"));
    QCOMPARE(rows.last().section('|', 0, 0), QString("9999"));
    QCOMPARE(rows.last().section('|', 2), QString("Owner"));
    // Which item was left out is the server's order; each id at most once.
    QStringList ids;
    for (const QString& row : rows)
        ids << row.section('|', 1, 1);
    ids.removeDuplicates();
    QCOMPARE(ids.size(), 10000);
}

void TestDcmFindScu::weightsUnderCommaLocale()
{
    // DICOM numbers have a decimal point whatever the machine's locale says.
    CommaLocale german;
    QVERIFY2(german.isActive(), qPrintable(german.error()));
    FindPeer peer;
    peer.setAnswers(3, [](int i, DcmDataset& ds) {
        static const char* const weights[] = {"12.5", "0.125", "12,5"};
        ds.putAndInsertString(DCM_PatientWeight, weights[i]);
        ds.putAndInsertString(DCM_PatientSpeciesDescription, "EQUINE");
    });
    QVERIFY(peer.start());
    QCOMPARE(runOnWorker(request(true, peer.port(), peer.aeTitle())).code, 0);
    QCOMPARE(tableRows("worklistTable", "weight, species"),
             (QStringList{"12.5|1", "0.125|1", "|1"}));
}

void TestDcmFindScu::studyTimesIgnoreTimeZone_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::newRow("UTC") << QByteArray("UTC");
    QTest::newRow("New York") << QByteArray("America/New_York");
    QTest::newRow("Chatham") << QByteArray("Pacific/Chatham");
}

void TestDcmFindScu::studyTimesIgnoreTimeZone()
{
    // The peer's date and time are the wall-clock time of the study, stored
    // as the time columns hold it, whatever zone this machine is in; a summer
    // and a winter date, so daylight saving can't move either.
    QFETCH(QByteArray, zone);
    const QByteArray oldZone = qgetenv("TZ");
    qputenv("TZ", zone);
    tzset();
    FindPeer peer;
    peer.setAnswers(2, [](int i, DcmDataset& ds) {
        ds.putAndInsertString(DCM_PatientName, "A^B");
        ds.putAndInsertString(DCM_StudyDate, i == 0 ? "20260704" : "20261225");
        ds.putAndInsertString(DCM_StudyTime, "233000");
        ds.putAndInsertString(DCM_PatientBirthDate, "20200101");
    });
    QVERIFY(peer.start());
    const JobResult r = runOnWorker(request(false, peer.port(), peer.aeTitle()));
    if (oldZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldZone);
    tzset();
    QCOMPARE(r.code, 0);
    QCOMPARE(tableRows("pacsTable", "tsStudy, birthdate"),
             (QStringList{QString("%1|%2").arg(utc(2026, 7, 4, 23, 30)).arg(utc(2020, 1, 1, 1)),
                          QString("%1|%2").arg(utc(2026, 12, 25, 23, 30)).arg(utc(2020, 1, 1, 1))}));
}

void TestDcmFindScu::failuresKeepTable_data()
{
    QTest::addColumn<int>("mode");     // FindPeer mode; -1 no peer, -2 silent TCP listener
    QTest::addColumn<int>("oversize"); // bytes of the oversized name
    QTest::addColumn<int>("maxBytes"); // ceiling of the query, 0 the default
    const int mb = 1024 * 1024;
    QTest::newRow("peer down") << -1 << 0 << 0;
    QTest::newRow("no association answer") << -2 << 0 << 0;
    QTest::newRow("silent after the request") << int(FindPeer::Mode::Silent) << 0 << 0;
    QTest::newRow("more bytes than the ceiling") << int(FindPeer::Mode::Oversized) << 3 * mb << 2 * mb;
    QTest::newRow("oversized value") << int(FindPeer::Mode::Oversized) << 64 * 1024 << 0;
    QTest::newRow("malformed") << int(FindPeer::Mode::Malformed) << 0 << 0;
    QTest::newRow("huge PDU length") << int(FindPeer::Mode::HugeLength) << 0 << 0;
    QTest::newRow("endless") << int(FindPeer::Mode::Endless) << 0 << 2 * mb;
    QTest::newRow("failure status") << int(FindPeer::Mode::FailStatus) << 0 << 0;
}

void TestDcmFindScu::failuresKeepTable()
{
    QFETCH(int, mode);
    QFETCH(int, oversize);
    QFETCH(int, maxBytes);
    QVERIFY(fillTable("worklistTable", 3));
    const QStringList before = tableRows("worklistTable", kColumns);

    FindPeer peer;
    SilentListener silent;
    quint16 port = 0;
    if (mode == -1) {
        port = freePort();
    } else if (mode == -2) {
        QVERIFY(silent.start());
        port = silent.port();
    } else {
        peer.setMode(FindPeer::Mode(mode));
        peer.setOversizeBytes(oversize);
        QVERIFY(peer.start());
        port = peer.port();
    }
    DcmQueryRequest r = request(true, port, "FINDPEER");
    r.acseTimeout = 2;
    r.dimseTimeout = 2;
    r.totalSeconds = 8;
    r.maxBytes = maxBytes;
    const JobResult result = runOnWorker(r);
    QCOMPARE(result.code, int(DCM_ERR_CFIND));
    QVERIFY2(result.error.rfind("findScu(remoteIp=127.0.0.1, remotePort=", 0) == 0,
             result.error.c_str());
    // Ended by its bounds: a read they did not cut would wait for ever. How
    // far past them it ends is the machine's speed (a loaded one under the
    // thread sanitizer takes three times its 8 s).
    QVERIFY2(result.ms < 60000, qPrintable(QString::number(result.ms)));
    QCOMPARE(tableRows("worklistTable", kColumns), before);
}

void TestDcmFindScu::nestedAnswer_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("worklist");
    QTest::newRow("worklist, 10,000 levels") << 10000 << true;
    QTest::newRow("PACS, 10,000 levels") << 10000 << false;
    QTest::newRow("just past the bound") << kDcmMaxNesting + 1 << true;
    QTest::newRow("20 levels") << 20 << true;
}

// An answer whose identifier nests past the bound ends the query with its
// reason and keeps the table as it was; one within the bound is a row.
void TestDcmFindScu::nestedAnswer()
{
    QFETCH(int, depth);
    QFETCH(bool, worklist);
    const QString table = worklist ? "worklistTable" : "pacsTable";
    QVERIFY(fillTable(table, 3));
    const QStringList before = tableRows(table, kColumns);
    FindPeer peer;
    peer.setMode(FindPeer::Mode::Nested);
    peer.setNestDepth(depth);
    QVERIFY(peer.start());
    const JobResult r = runOnWorker(request(worklist, peer.port(), peer.aeTitle()));
    if (depth <= kDcmMaxNesting) {
        QCOMPARE(r.code, 0);
        QCOMPARE(r.rows, 1);
        QVERIFY(tableRows(table, "patientName").contains("Rex"));
        return;
    }
    QCOMPARE(r.code, int(DCM_ERR_NESTED_TOO_DEEP));
    QCOMPARE(int(r.failure.kind), int(DcmFailureKind::Unreadable));
    QCOMPARE(QString::fromStdString(r.failure.reason),
             QString("It is nested %1 levels deep; this program reads objects nested at most %2 levels.")
                 .arg(depth)
                 .arg(kDcmMaxNesting));
    // The log's part names the depth the user reads, not where the refusal began.
    QVERIFY2(r.error.find(": nested " + std::to_string(depth) + " levels deep)") != std::string::npos,
             r.error.c_str());
    QCOMPARE(tableRows(table, kColumns), before);
}

void TestDcmFindScu::endsSayWhy_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<quint32>("hugeLength");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("cutOff");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("logPart"); // in the error text, which the error log holds
    QTest::addColumn<QString>("reason");  // the failure's own words, for the screen
    const int cutOff = int(DcmFailureKind::CutOff);
    const int unreadable = int(DcmFailureKind::Unreadable);
    QTest::newRow("silent after the request") << int(FindPeer::Mode::Silent) << 0u << cutOff
                                              << int(DcmCutOff::Silence) << 2LL
                                              << "Perform Query failed: the peer sent nothing for 2 s" << "";
    QTest::newRow("trickling answer") << int(FindPeer::Mode::Trickle) << 0u << cutOff
                                      << int(DcmCutOff::Deadline) << 5LL
                                      << "Perform Query failed: the peer did not finish within 5 s" << "";
    QTest::newRow("PDU length 0xFFFFFFFF")
        << int(FindPeer::Mode::HugeLength) << 0xFFFFFFFFu << unreadable << int(DcmCutOff::None) << 0LL
        << "(a PDU longer than 16384 bytes: type 4 of 4294967295 bytes announced)"
        << "It sent a PDU longer than 16384 bytes (4294967295 bytes announced).";
    QTest::newRow("PDU length 2 GB")
        << int(FindPeer::Mode::HugeLength) << 0x7FFFFFF0u << unreadable << int(DcmCutOff::None) << 0LL
        << "(a PDU longer than 16384 bytes: type 4 of 2147483632 bytes announced)"
        << "It sent a PDU longer than 16384 bytes (2147483632 bytes announced).";
}

// A query this program ended itself, at a bound or on a protocol unit
// longer than it takes: the failure and the log both say which.
void TestDcmFindScu::endsSayWhy()
{
    QFETCH(int, mode);
    QFETCH(quint32, hugeLength);
    QFETCH(int, kind);
    QFETCH(int, cutOff);
    QFETCH(qint64, limit);
    QFETCH(QString, logPart);
    QFETCH(QString, reason);
    FindPeer peer;
    peer.setMode(FindPeer::Mode(mode));
    if (hugeLength != 0)
        peer.setHugeLength(hugeLength);
    QVERIFY(peer.start());
    DcmQueryRequest r = request(false, peer.port(), peer.aeTitle());
    r.acseTimeout = 2;
    r.dimseTimeout = 2;
    r.totalSeconds = 5;
    const JobResult result = runOnWorker(r);
    QCOMPARE(result.code, int(DCM_ERR_CFIND));
    QCOMPARE(int(result.failure.kind), kind);
    QCOMPARE(int(result.failure.cutOff), cutOff);
    QCOMPARE(qint64(result.failure.cutOffLimit), limit);
    QCOMPARE(QString::fromStdString(result.failure.reason), reason);
    QVERIFY2(QString::fromStdString(result.error).contains(logPart), result.error.c_str());
    if (kind == int(DcmFailureKind::CutOff))
        QVERIFY(QString::fromStdString(result.error)
                    .contains(QString::fromStdString(dcmCutOffText(result.failure.cutOff, result.failure.cutOffLimit))));
}

void TestDcmFindScu::tableWriteFailureKeepsRows()
{
    // The second insert fails: the delete before it is undone with it.
    QVERIFY(fillTable("pacsTable", 2));
    const QStringList before = tableRows("pacsTable", kColumns);
    QSqlQuery q(QSqlDatabase::database());
    QVERIFY(q.exec("create trigger failSecond before insert on pacsTable when new.idx = 1 "
                   "begin select raise(abort, 'refused'); end"));
    FindPeer peer;
    peer.setAnswers(3, [](int i, DcmDataset& ds) {
        ds.putAndInsertString(DCM_PatientName, QString("N^P%1").arg(i).toLatin1().constData());
    });
    QVERIFY(peer.start());
    const JobResult r = runOnWorker(request(false, peer.port(), peer.aeTitle()));
    QVERIFY(q.exec("drop trigger failSecond"));
    QCOMPARE(r.code, kDcmErrResultTable);
    QCOMPARE(r.rows, 0);
    QVERIFY2(QString::fromStdString(r.error).contains("refused"), r.error.c_str());
    QCOMPARE(tableRows("pacsTable", kColumns), before);
}

// The studies listed, their patient details are asked for by their UIDs, a
// batch at a time in the order the list shows them, with the keys the list
// query left out; each step is told, counting as read only the asked
// studies the answers are about (this peer answers the first studies of its
// own every time).
void TestDcmFindScu::pacsDetailsAskedForBatchesOfStudies()
{
    const int studies = 2 * CDcmQueryTable::kDetailBatch + 3;
    FindPeer peer;
    peer.setAnswers(studies, [](int i, DcmDataset& ds) {
        ds.putAndInsertString(DCM_PatientName, QString("Owner^Dog%1").arg(i, 2, 10, QChar('0')).toLatin1().constData());
        ds.putAndInsertString(DCM_StudyInstanceUID, QString("1.2.826.0.1.3680043.10.543.9.%1").arg(i + 1).toLatin1().constData());
        ds.putAndInsertString(DCM_ResponsiblePerson, "Owner^Anna");
        ds.putAndInsertString(DCM_PatientSpeciesDescription, "Canine");
    });
    QVERIFY(peer.start());
    DcmQueryRequest r = request(false, peer.port(), peer.aeTitle());
    QList<QList<int>> steps;
    r.progress = [&](int listed, int asked, int read) { steps.append({listed, asked, read}); };
    QCOMPARE(runOnWorker(r).code, 0);
    QCOMPARE(peer.requestCount(), 1 + 3);
    QCOMPARE(steps, (QList<QList<int>>{{studies, 0, 0}, {studies, 16, 16}, {studies, 32, 16}, {studies, studies, 16}}));
    const QString last = peer.lastRequest();
    // The last three of the list, by name.
    QVERIFY2(last.contains("(0020,000d) UI [1.2.826.0.1.3680043.10.543.9.33\\1.2.826.0.1.3680043.10.543.9.34\\")
                 && last.contains(", 3 StudyInstanceUID"),
             qPrintable(last));
    for (const char* key : {"(0010,2297) PN (no value", "(0010,2201) LO (no value", "(0010,2292) LO (no value",
                            "(0010,1030) DS (no value", "(0010,0040) CS (no value", "(0010,0030) DA (no value",
                            "(0008,0052) CS [STUDY"})
        QVERIFY2(last.contains(key), qPrintable(QString(key) + "\n" + last));
    QVERIFY2(!last.contains("(0010,0010)"), qPrintable(last));
    QCOMPARE(tableRows("pacsTable", "count(*)"), QStringList{QString::number(studies)});
}

// What a PACS did not say stays NULL in its row, never a value, and the
// list's view still lists the study; what the patient store can't hold
// (a species outside its list, a weight of 0, a birth before 1970) is not
// said either. A sex needs whether the animal is neutered: "M" alone says
// no intact male.
void TestDcmFindScu::pacsRowsHoldOnlyWhatWasSaid_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("row"); // ownerFirst|species|breed|sex|birthdate|weight, "-" for NULL
    QTest::newRow("nothing said") << QStringList{} << "|-|-|-|-|-";
    QTest::newRow("everything said")
        << QStringList{"ResponsiblePerson=Meyer^Sofia", "PatientSpeciesDescription=Rabbit",
                       "PatientBreedDescription=Lop", "PatientSex=M", "PatientSexNeutered=ALTERED",
                       "PatientBirthDate=20131204", "PatientWeight=50.6"}
        << QString("Sofia|15|Lop|3|%1|50.6").arg(utc(2013, 12, 4, 1));
    QTest::newRow("sex without neutered") << QStringList{"PatientSex=F"} << "|-|-|-|-|-";
    QTest::newRow("female, unaltered") << QStringList{"PatientSex=F", "PatientSexNeutered=UNALTERED"}
                                       << "|-|-|2|-|-";
    QTest::newRow("other sex") << QStringList{"PatientSex=O"} << "|-|-|0|-|-";
    QTest::newRow("no sex of the standard's") << QStringList{"PatientSex=X", "PatientSexNeutered=ALTERED"}
                                              << "|-|-|-|-|-";
    QTest::newRow("nothing the store holds")
        << QStringList{"PatientSpeciesDescription=dog", "PatientBreedDescription=Beagle", "PatientWeight=0",
                       "PatientBirthDate=19650101", "PatientSex=M", "PatientSexNeutered=maybe"}
        << "|-|Beagle|-|-|-";
}

void TestDcmFindScu::pacsRowsHoldOnlyWhatWasSaid()
{
    QFETCH(QStringList, keys);
    QFETCH(QString, row);
    FindPeer peer;
    peer.setAnswers(1, [keys](int, DcmDataset& ds) {
        applyKeys(ds, QStringList{"PatientName=Meyer^Bella", "PatientID=P1", "StudyInstanceUID=1.2.826.0.1.7"} + keys);
    });
    QVERIFY(peer.start());
    DcmQueryRequest r = request(false, peer.port(), peer.aeTitle());
    QList<QList<int>> steps;
    r.progress = [&](int listed, int asked, int read) { steps.append({listed, asked, read}); };
    QCOMPARE(runOnWorker(r).code, 0);
    QCOMPARE(steps.value(1), (QList<int>{1, 1, 1}));
    QCOMPARE(tableRows("pacsTable", "ownerFirst, ifnull(species, '-'), ifnull(breed, '-'), ifnull(sex, '-'), "
                                    "ifnull(birthdate, '-'), ifnull(weight, '-')"),
             QStringList{row});
    // Listed all the same, the details not said NULL there too.
    QSqlQuery view(QSqlDatabase::database());
    QVERIFY(view.exec("insert or ignore into speciesTable (id, species) values (15, 'Rabbit')"));
    QVERIFY(view.exec("select patientName, species is null, sex is null, birthday is null, weight is null "
                      "from pacsViewQmlKx"));
    QVERIFY(view.next());
    QCOMPARE(view.value(0).toString(), QStringLiteral("Bella"));
    const QStringList parts = row.split('|');
    QCOMPARE(view.value(1).toBool(), parts[1] == "-");
    QCOMPARE(view.value(2).toBool(), parts[3] == "-");
    QCOMPARE(view.value(3).toBool(), parts[4] == "-");
    QCOMPARE(view.value(4).toBool(), parts[5] == "-");
}

// A date is read only when it is one: a short or impossible one is no date,
// whatever time comes with it (the time never lends it digits), and a time
// that is none leaves the date at midnight. A weight only when its whole
// value is a number in its own VR: a UN one read by the dictionary's (DS),
// never from DCMTK's hex print of UN or OB bytes. Both lists, answered in
// explicit VR so each value keeps the VR it was sent in; what is not known
// is NULL in the row and in the list's view.
void TestDcmFindScu::datesAndNumbersOnlyWhenTheyAreOnes_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("weightVr");  // the VR the weight is sent in; empty: none sent
    QTest::addColumn<QByteArray>("weight"); // its bytes
    QTest::addColumn<QString>("row");       // tsStudy|weight, "-" for NULL

    // Each row a date and a weight: the two are read apart.
    const QString at1015 = QString::number(utc(2024, 1, 15, 10, 15));
    const QString midnight = QString::number(utc(2024, 1, 15));
    const QStringList dateTime{"StudyDate=20240115", "StudyTime=1015"};
    QTest::newRow("date and time, weight as DS 12.5") << dateTime << "DS" << QByteArray("12.5") << at1015 + "|12.5";
    QTest::newRow("time with fraction, weight as DS padded")
        << QStringList{"StudyDate=20240115", "StudyTime=101530.123456"} << "DS" << QByteArray(" 12.5 ")
        << QString::number(utc(2024, 1, 15, 10, 15, 30)) + "|12.5";
    QTest::newRow("date alone, weight as DS 12,5") << QStringList{"StudyDate=20240115"} << "DS" << QByteArray("12,5")
                                                   << midnight + "|-";
    QTest::newRow("a time that is none, weight with a unit")
        << QStringList{"StudyDate=20240115", "StudyTime=2575"} << "DS" << QByteArray("7.25kg") << midnight + "|-";
    QTest::newRow("short date with a time, weight as UN 12.5")
        << QStringList{"StudyDate=2024", "StudyTime=1015"} << "UN" << QByteArray("12.5") << "-|12.5";
    QTest::newRow("short date, weight as UN M and NUL") << QStringList{"StudyDate=2024"} << "UN"
                                                        << QByteArray("M\0", 2) << "-|-";
    QTest::newRow("seven digits with a time, weight as OB")
        << QStringList{"StudyDate=2024011", "StudyTime=101500"} << "OB" << QByteArray("\x27\x10", 2) << "-|-";
    QTest::newRow("impossible date with a time, weight as OB of digits")
        << QStringList{"StudyDate=20240231", "StudyTime=1015"} << "OB" << QByteArray("87.5") << "-|-";
    QTest::newRow("impossible month, weight of two values") << QStringList{"StudyDate=20241301"} << "DS"
                                                            << QByteArray("12.5\\13") << "-|-";
    QTest::newRow("date and time in one") << QStringList{"StudyDate=202401151015"} << "" << QByteArray() << "-|-";
    QTest::newRow("no date, a time") << QStringList{"StudyTime=1015"} << "" << QByteArray() << "-|-";
    QTest::newRow("no date, no weight") << QStringList{} << "" << QByteArray() << "-|-";
}

void TestDcmFindScu::datesAndNumbersOnlyWhenTheyAreOnes()
{
    QFETCH(QStringList, keys);
    QFETCH(QString, weightVr);
    QFETCH(QByteArray, weight);
    QFETCH(QString, row);
    FindPeer peer;
    peer.setExplicitVr(true);
    peer.setAnswers(1, [&](int, DcmDataset& ds) {
        applyKeys(ds, QStringList{"PatientName=Novak^Charlie", "PatientID=H004", "StudyInstanceUID=1.2.826.0.1.8"} + keys);
        if (weightVr == "DS") {
            ds.putAndInsertString(DCM_PatientWeight, weight.constData());
        } else if (!weightVr.isEmpty()) {
            auto* element = new DcmOtherByteOtherWord(DcmTag(DCM_PatientWeight, weightVr == "UN" ? EVR_UN : EVR_OB));
            element->putUint8Array(reinterpret_cast<const Uint8*>(weight.constData()), Uint32(weight.size()));
            ds.insert(element, true);
        }
    });
    QVERIFY(peer.start());
    QSqlQuery view(QSqlDatabase::database());
    for (const bool worklist : {true, false}) {
        const QString table = worklist ? "worklistTable" : "pacsTable";
        QCOMPARE(runOnWorker(request(worklist, peer.port(), peer.aeTitle())).code, 0);
        QCOMPARE(tableRows(table, "ifnull(tsStudy, '-'), ifnull(weight, '-')"), QStringList{row});
        // Listed all the same; the list's date NULL where the row has none.
        QVERIFY(view.exec(QString("select patientName, studyDate is null from %1").arg(worklist ? "worklistViewQmlKx"
                                                                                                   : "pacsViewQmlKx")));
        QVERIFY2(view.next(), qPrintable(table));
        QCOMPARE(view.value(0).toString(), QStringLiteral("Charlie"));
        QCOMPARE(view.value(1).toBool(), row.startsWith('-'));
        view.finish();
    }
}

void TestDcmFindScu::pacsListsOnlyEcgStudies()
{
    QTemporaryDir dir;
    ToolPeer qr;
    QVERIFY(qr.startQrScp(dir.path(), "QRSCP"));
    const QString ecg = dir.filePath("ecg.dcm");
    const QString other = dir.filePath("other.dcm");
    QVERIFY(!writeEcgFile(ecg).isEmpty());
    QVERIFY(!writeEcgFile(other, UID_CTImageStorage).isEmpty());
    // The second object must not look like an ECG study.
    QCOMPARE(runTool("dcmodify", {"-nb", "-m", "(0008,0060)=CT", "-m", "(0020,000d)=1.2.826.0.1.77",
                                  "-m", "(0010,0020)=P-0099", other}),
             0);
    QCOMPARE(runTool("dcmodify", {"-nb", "-i", "(0010,2201)=Canine", "-i", "(0010,2292)=Beagle",
                                  "-i", "(0010,1030)=31.5", "-i", "(0010,2297)=Miller^Anna", ecg}),
             0);
    QString out;
    QCOMPARE(runTool("storescu", {"-aec", "QRSCP", "127.0.0.1", QString::number(qr.port()), ecg, other},
                     &out),
             0);
    const JobResult r = runOnWorker(request(false, qr.port(), qr.aeTitle()));
    QCOMPARE(r.code, 0);
    // dcmqrscp ignores Modalities in Study and leaves it out of its answers,
    // so both studies come back; the ECG study's row holds its fields. It
    // answers only the keys of its index: species, breed, whether the
    // animal is neutered (so the sex) and the owner's first name stay not
    // known, the birth date and weight it has.
    QStringList rows = tableRows("pacsTable", "extId, patientName, ownerLast, accno, ifnull(sex, '-'), "
                                              "birthdate, tsStudy, ifnull(species, '-'), ifnull(breed, '-'), "
                                              "ownerFirst, ifnull(weight, '-')");
    rows.sort();
    QCOMPARE(rows, (QStringList{QString("P-0042|Miller|Rex|ACC0001|-|%1|%2|-|-||31.5")
                                    .arg(utc(2019, 3, 1, 1))
                                    .arg(utc(2026, 1, 15, 10, 15, 30)),
                                QString("P-0099|Miller|Rex|ACC0001|-|%1|%2|-|-||-")
                                    .arg(utc(2019, 3, 1, 1))
                                    .arg(utc(2026, 1, 15, 10, 15, 30))}));

    // A peer that names the modalities of its studies: only ECG ones stay.
    FindPeer peer;
    peer.setAnswers(3, [](int i, DcmDataset& ds) {
        ds.putAndInsertString(DCM_PatientID, QString("S%1").arg(i).toLatin1().constData());
        ds.putAndInsertString(DCM_ModalitiesInStudy, i == 0 ? "CT\\SR" : i == 1 ? "SR\\ECG" : "ECG");
    });
    QVERIFY(peer.start());
    QCOMPARE(runOnWorker(request(false, peer.port(), peer.aeTitle())).code, 0);
    QCOMPARE(tableRows("pacsTable", "idx, extId"), (QStringList{"0|S1", "1|S2"}));
}

void TestDcmFindScu::connectionTestReplacesRows()
{
    // The connection test queries with fixed texts; its answer (here none)
    // replaces the worklist rows.
    QVERIFY(fillTable("worklistTable", 2));
    QTemporaryDir dir;
    ToolPeer wl;
    QVERIFY(wl.startWorklistScp(dir.path(), "WLMSCP", {"-v"}));
    QVERIFY(writeKeysFile(wl.worklistFolder() + "/a.wl", worklistItem({})));
    DcmQueryRequest r = request(true, wl.port(), wl.aeTitle());
    r.patientId = "MalvorantQml";
    r.patientName = "testingCredentials";
    const JobResult result = runOnWorker(r);
    QCOMPARE(result.code, 0);
    QCOMPARE(result.rows, 0);
    QCOMPARE(tableRows("worklistTable", "idx"), QStringList{});
    QVERIFY(wl.output().contains("(0010,0010) PN [*testingCredentials*"));
}

void TestDcmFindScu::nameMatchesSearch_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("search");
    QTest::addColumn<bool>("match");
    QTest::newRow("without owner") << "Minka" << "Minka" << true;
    QTest::newRow("with owner") << "Smith^Minka" << "Minka" << true;
    QTest::newRow("name begins so") << "Smith^Minkarina" << "Minka" << true;
    QTest::newRow("caret last") << "Minka^" << "Minka" << true;
    QTest::newRow("given names after the first") << "Smith^Anna^Minka" << "Minka" << true;
    QTest::newRow("other case") << "SMITH^MINKA" << "minka" << true;
    QTest::newRow("beyond ascii, other case") << "Åström^Älva" << "älva" << true;
    QTest::newRow("in the owner's name") << "Minkamann^Rex" << "Minka" << false;
    // the key "*Minka*" asks for names holding the text anywhere
    QTest::newRow("inside a name") << "Tominka" << "Minka" << true;
    QTest::newRow("inside the animal's name") << "Smith^Tominka" << "Minka" << true;
    QTest::newRow("inside, with owner") << "Keller^Bello" << "ello" << true;
    QTest::newRow("inside the owner's name only") << "Bellona^Rex" << "ello" << false;
    QTest::newRow("typed wildcards") << "Smith^Minka" << "M?n*a" << true;
    QTest::newRow("typed wildcards, no match") << "Smith^Mona" << "M?n*k" << false;
    // each component group is the same name in another script
    QTest::newRow("groups, alphabetic") << "Bianchi^Fido=ビアンキ^フィド" << "fido" << true;
    QTest::newRow("groups, ideographic") << "Bianchi^Fido=ビアンキ^フィド" << "フィド" << true;
    QTest::newRow("groups, phonetic, no owner") << "Fido=フィド=ふぃど" << "ぃ" << true;
    QTest::newRow("groups, owner only") << "Bianchi^Fido=ビアンキ^フィド" << "ビアンキ" << false;
    QTest::newRow("groups, no text across them") << "Bianchi^Fido=ビアンキ^フィド" << "Fido=" << false;
}

void TestDcmFindScu::nameMatchesSearch()
{
    QFETCH(QString, stored);
    QFETCH(QString, search);
    QFETCH(bool, match);
    QCOMPARE(NsCDcmFindScu::nameMatchesSearch(stored.toStdString(), search.toStdString()), match);
}

// A search by the animal's name alone finds it whether the stored name has
// an owner part or not (our own export writes a patient without owner
// surname as the bare name), and wherever in the animal's name the text
// stands, on the real servers; names that only hold the text in the owner's
// part are not listed. A name in several scripts is listed by its alphabetic
// group; one in a set that is not decoded here is listed empty, never as its
// escape sequences.
void TestDcmFindScu::nameSearchWithAndWithoutOwner_data()
{
    QTest::addColumn<bool>("worklist");
    QTest::newRow("wlmscpfs") << true;
    QTest::newRow("dcmqrscp") << false;
}

void TestDcmFindScu::nameSearchWithAndWithoutOwner()
{
    QFETCH(bool, worklist);
    const QString jis = "\x1b$B%U%#%I\x1b(B";
    // id, name, character set
    const QList<QStringList> patients{
        {"N0", "Minka", ""},           {"N1", "Smith^Minka", ""},  {"N2", "Minkamann^Rex", ""},
        {"N3", "Smith^Rex", ""},       {"N4", "Keller^Bello", ""}, {"N5", "Bellona^Rex", ""},
        {"N6", "Bianchi^Fido=ビアンキ^フィド", "ISO_IR 192"},      {"J1", "Rossi^Fido=" + jis, "\\ISO 2022 IR 87"},
        {"J2", jis + "^" + jis, "\\ISO 2022 IR 87"}};
    QTemporaryDir dir;
    ToolPeer peer;
    if (worklist) {
        QVERIFY(peer.startWorklistScp(dir.path(), "WLMSCP"));
        for (const QStringList& p : patients) {
            QStringList keys{"PatientName=" + p[1], "PatientID=" + p[0]};
            if (!p[2].isEmpty())
                keys << "SpecificCharacterSet=" + p[2];
            QVERIFY(writeKeysFile(QString("%1/%2.wl").arg(peer.worklistFolder(), p[0]), worklistItem(keys)));
        }
    } else {
        QVERIFY(peer.startQrScp(dir.path(), "QRSCP"));
        for (int i = 0; i < patients.size(); ++i) {
            const QStringList& p = patients[i];
            const QString file = dir.filePath(p[0] + ".dcm");
            QVERIFY(!writeEcgFile(file).isEmpty());
            QStringList args{"-nb", "-m", "(0010,0010)=" + p[1], "-m", "(0010,0020)=" + p[0], "-m",
                             QString("(0020,000d)=1.2.826.0.1.3680043.2.9.%1").arg(i)};
            if (!p[2].isEmpty())
                args << "-i" << "(0008,0005)=" + p[2];
            QCOMPARE(runTool("dcmodify", args << file), 0);
            QCOMPARE(runTool("storescu", {"-aec", "QRSCP", "127.0.0.1", QString::number(peer.port()), file}),
                     0);
        }
    }
    const auto listed = [&](const std::string& id, const std::string& name) {
        DcmQueryRequest r = request(worklist, peer.port(), peer.aeTitle());
        r.patientId = id;
        r.patientName = name;
        return queriedRows(r, "extId, ownerLast, patientName");
    };
    QCOMPARE(listed("", "Minka"), (QStringList{"N0||Minka", "N1|Smith|Minka"}));
    QCOMPARE(listed("", "ello"), QStringList{"N4|Keller|Bello"});
    QCOMPARE(listed("", "Fido"), (QStringList{"J1|Rossi|Fido", "N6|Bianchi|Fido"}));
    // everything, each name as it is read: wlmscpfs answers without the
    // item's character set (its default), so the name only in JIS X 0208 is
    // no text there; the archive names the set, and the name is read in it
    const QString j2 = worklist ? "J2||" : "J2|フィド|フィド";
    QCOMPARE(listed("", ""), (QStringList{"J1|Rossi|Fido", j2, "N0||Minka", "N1|Smith|Minka", "N2|Minkamann|Rex",
                                          "N3|Smith|Rex", "N4|Keller|Bello", "N5|Bellona|Rex", "N6|Bianchi|Fido"}));
    // no escape byte in any column
    for (const QString& row : tableRows(worklist ? "worklistTable" : "pacsTable", "*"))
        QVERIFY2(!row.contains(QChar(0x1B)), qPrintable(row));
}

// A control character in a worklist answer's names costs them none of their
// letters, whatever the set: ESC that designates no set is left out as BEL
// and C1 are, NEL becomes a space that no name keeps at its end.
void TestDcmFindScu::controlCharactersLeaveNamesWhole_data()
{
    QTest::addColumn<QString>("set");  // Specific Character Set of the item
    QTest::addColumn<QString>("name"); // the name with its control character
    const QString esc("\x1b"), bel("\x07"), nel(QChar(0x85)), csi(QChar(0x9B));
    for (const QString& set : {QString("ISO_IR 100"), QString("ISO_IR 192"), QString("\\ISO 2022 IR 87")}) {
        QTest::addRow("ESC, %s", qPrintable(set)) << set << "Ros" + esc + "si^Fi" + esc + "do";
        QTest::addRow("ESC at the end, %s", qPrintable(set)) << set << "Rossi^Fido" + esc;
        QTest::addRow("BEL, %s", qPrintable(set)) << set << "Ros" + bel + "si^Fi" + bel + "do";
        QTest::addRow("NEL, %s", qPrintable(set)) << set << "Rossi" + nel + "^" + nel + "Fido" + nel;
        if (set != "\\ISO 2022 IR 87") // C1 bytes are no text in 7-bit ISO 2022
            QTest::addRow("C1, %s", qPrintable(set)) << set << "Ros" + csi + "si^Fido";
    }
}

void TestDcmFindScu::controlCharactersLeaveNamesWhole()
{
    QFETCH(QString, set);
    QFETCH(QString, name);
    QTemporaryDir dir;
    ToolPeer peer;
    QVERIFY(peer.startWorklistScp(dir.path(), "WLMSCP"));
    QVERIFY(writeKeysFile(peer.worklistFolder() + "/item.wl",
                          worklistItem({"SpecificCharacterSet=" + set, "PatientName=" + name, "PatientID=ID7"})));
    DcmQueryRequest r = request(true, peer.port(), peer.aeTitle());
    QCOMPARE(queriedRows(r, "extId, ownerLast, patientName"), QStringList{"ID7|Rossi|Fido"});
}

QTEST_GUILESS_MAIN(TestDcmFindScu)
#include "tst_dcmfindscu.moc"
