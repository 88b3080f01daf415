/*
 * Integration tests that run the worklist query, the PACS study query and a study fetch against a
 * locally started Orthanc, then check what reached the database tables. initTestCase creates a
 * temporary database, starts Orthanc with the local AE title registered as a move destination, and
 * stores one ECG and one CT file. Later slots depend on that archive and on the UIDs it records.
 * QtTest runs the slots in declaration order. pacsListsOnlyEcgStudies expects a single row, so it
 * must run before nameAloneFindsPatientsWithoutOwner stores more ECG studies.
 */
#include <QtTest>
#include <QTemporaryDir>

#include "dcmmovescu.h"
#include "dcmquerytestutil.h"
#include "dicomrig.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/oflog/oflog.h>

using namespace dicomrig;
using namespace querytest;

// The worklist, the PACS query and the fetch against Orthanc, a PACS that
// keeps the veterinary attributes and matches Modalities in Study.
class TestDcmOrthanc : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void worklistWithAnimalFields();
    void pacsListsOnlyEcgStudies();
    void fetchFromOrthanc();
    void nameAloneFindsPatientsWithoutOwner_data();
    void nameAloneFindsPatientsWithoutOwner();

private:
    QTemporaryDir m_dir;
    CDbMan* m_db = nullptr;
    // The running Orthanc peer; its port, AE title and worklist folder address every query below.
    ToolPeer m_orthanc;
    // Free port where the fetch receives files, registered in Orthanc as the destination
    // MALVORANT.
    quint16 m_localPort = 0;
    // Study UID read back from the stored ECG file; the PACS row and the fetch are matched against
    // it.
    QString m_ecgStudy;
    // SOP instance UID returned by writeEcgFile, used to tell that the fetched file is the stored
    // ECG.
    QString m_ecgInstance;
};

namespace {

// Reads one string attribute from a DICOM file, or returns an empty string when the file cannot be
// loaded.
QString uidOf(const QString& path, const DcmTagKey& tag)
{
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(path).constData()).bad())
        return {};
    OFString uid;
    file.getDataset()->findAndGetOFString(tag, uid);
    return QString::fromLatin1(uid.c_str());
}

// Seconds since the epoch for a UTC date and time, the form in which the tables' timestamps are
// compared.
qint64 utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toSecsSinceEpoch();
}

}

void TestDcmOrthanc::initTestCase()
{
    QVERIFY2(ToolPeer::orthancInstalled(),
             "Orthanc with its worklist plug-in is not installed (tools/install-deps installs it)");
    // Keeps DCMTK from logging anything below fatal while the tests run.
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    QVERIFY(m_dir.isValid());
    int from = 0, to = 0;
    QDir(m_dir.path()).mkdir("db");
    m_db = new CDbMan(m_dir.filePath("db"), from, to);
    QVERIFY2(m_db->isOk(), qPrintable(m_db->errorText()));

    m_localPort = freePort();
    // Orthanc learns the local AE title and port here; without this entry the first fetch has
    // nowhere to send.
    QVERIFY(m_orthanc.startOrthanc(m_dir.path(), "ORTHANC", {{"MALVORANT", m_localPort}}));

    // The archive: an ECG study with a veterinary patient, and a CT study.
    const QString ecg = m_dir.filePath("ecg.dcm");
    const QString ct = m_dir.filePath("ct.dcm");
    m_ecgInstance = writeEcgFile(ecg);
    QVERIFY(!m_ecgInstance.isEmpty());
    QVERIFY(!writeEcgFile(ct, UID_CTImageStorage).isEmpty());
    // Inserts species, breed and weight into the ECG file in place, without a backup, so the PACS
    // query has veterinary fields to return.
    QCOMPARE(runTool("dcmodify", {"-nb", "-i", "(0010,2201)=Canine", "-i", "(0010,2292)=Beagle",
                                  "-i", "(0010,1030)=31.50", ecg}),
             0);
    // Makes the second file a CT of another patient, which the PACS list must leave out.
    QCOMPARE(runTool("dcmodify", {"-nb", "-m", "(0008,0060)=CT", "-m", "(0010,0020)=P-0099", ct}), 0);
    m_ecgStudy = uidOf(ecg, DCM_StudyInstanceUID);
    QCOMPARE(runTool("storescu", {"-aec", "ORTHANC", "127.0.0.1", QString::number(m_orthanc.port()),
                                  ecg, ct}),
             0);
}

void TestDcmOrthanc::cleanupTestCase()
{
    m_orthanc.stop();
    delete m_db;
    m_db = nullptr;
}

void TestDcmOrthanc::worklistWithAnimalFields()
{
    const QString folder = m_orthanc.worklistFolder();
    // ISO_IR 192 lets the non-ASCII names pass intact. The expected row shows how the name is
    // split: the given part becomes the animal's name, the family part the owner's surname, and
    // the responsible person's given name the owner's first name.
    QVERIFY(writeKeysFile(folder + "/a.wl",
                          worklistItem({"SpecificCharacterSet=ISO_IR 192",
                                        "PatientName=Åström^Fjällräv", "PatientID=W1",
                                        "ResponsiblePerson=Åström^Märta",
                                        "PatientSpeciesDescription=Canine",
                                        "PatientBreedDescription=Spitz", "PatientSex=F",
                                        "PatientBirthDate=20200229", "PatientWeight=8.250"})));
    QVERIFY(writeKeysFile(folder + "/b.wl",
                          worklistItem({"PatientName=Bauer^Mieze", "PatientID=W2",
                                        "AccessionNumber=ACC2", "PatientSpeciesDescription=feline",
                                        "PatientSex=M", "StudyInstanceUID=1.2.826.0.1.3680043.2.1.2"})));
    // Runs the worklist job on the worker thread; code 0 means the job finished without error.
    const JobResult r = runOnWorker(request(true, m_orthanc.port(), m_orthanc.aeTitle()));
    QCOMPARE(r.code, 0);
    QStringList rows = tableRows("worklistTable",
                                 "extId, patientName, ownerFirst, ownerLast, species, breed, sex, "
                                 "birthdate, weight, tsStudy, sUuid");
    // Sorted so that the comparison does not depend on the order in which Orthanc returns entries.
    rows.sort();
    const QString day = QString::number(utc(2026, 1, 15));
    // A sex without whether the animal is neutered, and what an entry does
    // not say, are not known (NULL).
    QCOMPARE(rows, (QStringList{"W1|Fjällräv|Märta|Åström|2|Spitz||"
                                    + QString::number(utc(2020, 2, 29, 1)) + "|8.25|" + day
                                    + "|1.2.826.0.1.3680043.2.1.1",
                                "W2|Mieze||Bauer|3|||||" + day + "|1.2.826.0.1.3680043.2.1.2"}));
}

void TestDcmOrthanc::pacsListsOnlyEcgStudies()
{
    // The false flag selects the PACS study query rather than the worklist.
    const JobResult r = runOnWorker(request(false, m_orthanc.port(), m_orthanc.aeTitle()));
    QCOMPARE(r.code, 0);
    // Only the ECG study is listed, under index 0. The weight 31.50 comes back as 31.5, and the
    // species Canine as code 2.
    QCOMPARE(tableRows("pacsTable", "idx, extId, patientName, ownerLast, accno, sUuid, species, "
                                    "breed, sex, birthdate, weight, tsStudy"),
             (QStringList{QString("0|P-0042|Miller|Rex|ACC0001|%1|2|Beagle||%2|31.5|%3")
                              .arg(m_ecgStudy)
                              .arg(utc(2019, 3, 1, 1))
                              .arg(utc(2026, 1, 15, 10, 15, 30))}));
}

void TestDcmOrthanc::fetchFromOrthanc()
{
    QTemporaryDir out;
    {
        CDcmMoveScu scu;
        scu.setTimeouts(10, 10);
        // Moves the ECG study into the temporary folder and stores it under the name dcm_o.
        QCOMPARE(scu.getFile("dcm_o", "127.0.0.1", m_orthanc.port(), "ORTHANC", "MALVORANT",
                             m_localPort, out.path().toStdString(), m_ecgStudy.toStdString()),
                 0);
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{"dcm_o"});
        QCOMPARE(uidOf(out.filePath("dcm_o"), DCM_SOPInstanceUID), m_ecgInstance);
    }
    {
        // An AE title Orthanc does not know as a destination: nothing comes.
        QTemporaryDir other;
        CDcmMoveScu scu;
        scu.setTimeouts(10, 10);
        // Even here getFile returns 0, so success is judged by the files that arrive and by
        // getLastError.
        QCOMPARE(scu.getFile("dcm_x", "127.0.0.1", m_orthanc.port(), "ORTHANC", "STRANGER",
                             freePort(), other.path().toStdString(), m_ecgStudy.toStdString()),
                 0);
        QCOMPARE(QDir(other.path()).entryList(QDir::Files), QStringList{});
        // The refusal shows only as a recorded error text.
        QVERIFY(!scu.getLastError().empty());
    }
}

// The animal's name alone finds a patient stored without owner surname (as
// our export writes one) and one with, and the text anywhere in the animal's
// name, on the worklist and the PACS list; a name that holds the text only in
// the owner's part is not listed; a name in several scripts is listed by its
// alphabetic group. The neutered state comes along into the sex code.
void TestDcmOrthanc::nameAloneFindsPatientsWithoutOwner_data()
{
    // One data row per list, so the same names are checked on the worklist and on the PACS query.
    QTest::addColumn<bool>("worklist");
    QTest::newRow("worklist") << true;
    QTest::newRow("PACS list") << false;
}

void TestDcmOrthanc::nameAloneFindsPatientsWithoutOwner()
{
    QFETCH(bool, worklist);
    // name, patient id, neutered, character set
    const QList<QStringList> patients{{"Minka", "M1", "ALTERED", ""},
                                      {"Smith^Minka", "M2", "UNALTERED", ""},
                                      {"Minkamann^Rex", "M3", "", ""},
                                      {"Keller^Bello", "M4", "", ""},
                                      {"Bellona^Rex", "M5", "", ""},
                                      {"Bianchi^Fido=ビアンキ^フィド", "M6", "", "ISO_IR 192"}};
    for (int i = 0; i < patients.size(); ++i) {
        const QStringList& p = patients[i];
        // The index makes each study UID distinct, so Orthanc keeps every patient as a separate
        // study.
        const QString uid = QString("1.2.826.0.1.3680043.2.7.%1").arg(i);
        if (worklist) {
            QStringList keys{"PatientName=" + p[0], "PatientID=" + p[1], "PatientSex=F",
                             "StudyInstanceUID=" + uid};
            if (!p[2].isEmpty())
                keys << "PatientSexNeutered=" + p[2];
            if (!p[3].isEmpty())
                keys << "SpecificCharacterSet=" + p[3];
            // Worklist row: each patient becomes its own worklist file; the neutered state and
            // character set are added only when given.
            QVERIFY(writeKeysFile(QString("%1/minka%2.wl").arg(m_orthanc.worklistFolder()).arg(i),
                                  worklistItem(keys)));
            continue;
        }
        // PACS row: an ECG file is rewritten with the patient's fields and stored in Orthanc.
        const QString file = m_dir.filePath(QString("minka%1.dcm").arg(i));
        QVERIFY(!writeEcgFile(file).isEmpty());
        QStringList args{"-nb", "-m", "(0010,0010)=" + p[0], "-m", "(0010,0020)=" + p[1], "-m",
                         "(0010,0040)=F", "-m", "(0020,000d)=" + uid};
        if (!p[2].isEmpty())
            args << "-i" << "(0010,2203)=" + p[2];
        if (!p[3].isEmpty())
            args << "-i" << "(0008,0005)=" + p[3];
        QCOMPARE(runTool("dcmodify", args << file), 0);
        QCOMPARE(runTool("storescu", {"-aec", "ORTHANC", "127.0.0.1", QString::number(m_orthanc.port()), file}),
                 0);
    }
    // Queries the current list filtered by animal name and returns the stored rows.
    const auto listed = [&](const std::string& name) {
        DcmQueryRequest r = request(worklist, m_orthanc.port(), m_orthanc.aeTitle());
        r.patientName = name;
        return queriedRows(r, "extId, ownerLast, patientName, sex");
    };
    // A row that does not say whether the animal is neutered knows no sex
    // code, in either list: "F" alone is no intact female.
    QCOMPARE(listed("Minka"), (QStringList{"M1||Minka|4", "M2|Smith|Minka|2"}));
    // Bellona^Rex holds ello only in the owner part, so only Bello is listed.
    QCOMPARE(listed("ello"), QStringList{"M4|Keller|Bello|"});
    // Found through the alphabetic group Bianchi^Fido, which is the only group returned.
    QCOMPARE(listed("Fido"), QStringList{"M6|Bianchi|Fido|"});
}

// Builds a main that runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestDcmOrthanc)
#include "tst_dcmorthanc.moc"
