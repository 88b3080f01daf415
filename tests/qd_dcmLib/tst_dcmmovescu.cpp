/*
 * Tests CDcmMoveScu::getFile, which fetches a study by C-MOVE while it receives objects on a local
 * port and writes them into an output folder under a given file name. Each test sets up a peer:
 * either a dcmqrscp archive started through ToolPeer and filled with storescu, or a MovePeer whose
 * mode decides how it behaves (stalling, storing a nested object, ending the association early, or
 * letting a stranger store during the move). After the fetch, each test checks the return code and
 * the files left in the output folder. Depending on the case it also checks getLastError text,
 * failure() kind, receivedCount or refusedAssociations. Helpers read UIDs back with DCMTK and wrap
 * getFile with fixed time-outs and limits.
 */
#include <QtTest>
#include <QTcpServer>
#include <QTemporaryDir>

#include "dcmmovescu.h"
#include "dcmnesting.h"
#include "dicomrig.h"
#include "readonlyscope.h"
#include "testthread.h"

#include <memory>
#include <vector>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/oflog/oflog.h>

using namespace dicomrig;

// Fetching a study by C-MOVE into our own storage receiver, from dcmqrscp
// and from a stand-in that can stall or let a stranger knock.
class TestDcmMoveScu : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void oneObjectStudy();
    void ecgAmongOtherObjects();
    void fetchesWithoutFile_data();
    void fetchesWithoutFile();
    void refusedBeforeTheNetwork_data();
    void refusedBeforeTheNetwork();
    void localPortInUse();
    void pacsDown();
    void foreignAeIsRefused();
    void silentPacsEnds();
    void oversizedObjectEndsTheFetch();
    void nestedObjectEndsTheFetch_data();
    void nestedObjectEndsTheFetch();
    void twoFetchesBackToBack();
    void pacsEndsWithoutAnswer_data();
    void pacsEndsWithoutAnswer();

private:
    // One archive per test: a temporary folder served by dcmqrscp, and localPort, the port the
    // archive is told to send C-MOVE results to for kLocalAe, which is therefore the port getFile
    // must listen on.
    struct Archive
    {
        QTemporaryDir dir;
        ToolPeer qr;
        // Stays 0 until startArchive picks a free port.
        quint16 localPort = 0;
    };
    // dcmqrscp that knows MALVORANT at a free local port (unless told not to).
    bool startArchive(Archive& a, bool knowsUs = true);
    // Pushes the files into the archive with storescu, calling AE QRSCP; true only when the tool
    // exits with 0.
    bool store(Archive& a, const QStringList& files);
};

namespace {

// Calling AE and move destination of every fetch; startArchive lists it as a known peer.
const char* const kLocalAe = "MALVORANT";

// Returns an empty string when the file can't be loaded, so a comparison against an expected UID
// fails instead of reading a null data set.
QString sopInstanceOf(const QString& path)
{
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(path).constData()).bad())
        return {};
    OFString uid;
    file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);
    return QString::fromLatin1(uid.c_str());
}

// Same loading rule as sopInstanceOf; the study UID it returns is the key the fetches ask for.
QString studyOf(const QString& path)
{
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(path).constData()).bad())
        return {};
    OFString uid;
    file.getDataset()->findAndGetOFString(DCM_StudyInstanceUID, uid);
    return QString::fromLatin1(uid.c_str());
}

int fetch(CDcmMoveScu& scu, const QString& name, quint16 pacsPort, const QString& pacsAe,
          quint16 localPort, const QString& outDir, const QString& uid)
{
    scu.setTimeouts(5, 5);
    scu.setLimits(30, 0);
    return scu.getFile(name.toStdString(), "127.0.0.1", pacsPort, pacsAe.toStdString(), kLocalAe,
                       localPort, outDir.toStdString(), uid.toStdString());
}

// Names only, sorted by name, so a two-file result compares against a list in a fixed order.
QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

}

void TestDcmMoveScu::initTestCase()
{
    // Keeps DCMTK's log output below fatal out of the test output.
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
}

// With knowsUs false, no peer entry for kLocalAe is written, so the archive can't send to us.
// False if the temporary folder is invalid or dcmqrscp doesn't start.
bool TestDcmMoveScu::startArchive(Archive& a, bool knowsUs)
{
    // The port is picked before the archive starts because the peer list given to startQrScp must
    // already name it.
    a.localPort = freePort();
    QList<ToolPeer::QrPeer> peers;
    if (knowsUs)
        peers << ToolPeer::QrPeer{kLocalAe, a.localPort};
    return a.dir.isValid() && a.qr.startQrScp(a.dir.path(), "QRSCP", peers);
}

bool TestDcmMoveScu::store(Archive& a, const QStringList& files)
{
    return runTool("storescu", QStringList{"-aec", "QRSCP", "127.0.0.1", QString::number(a.qr.port())}
                                   + files)
        == 0;
}

void TestDcmMoveScu::oneObjectStudy()
{
    Archive a;
    QVERIFY(startArchive(a));
    const QString ecg = a.dir.filePath("ecg.dcm");
    // writeEcgFile returns the SOP instance UID of the file it wrote, which the fetched copy must
    // match at the end.
    const QString instance = writeEcgFile(ecg);
    QVERIFY(!instance.isEmpty());
    QVERIFY(store(a, {ecg}));

    QTemporaryDir out;
    CDcmMoveScu scu;
    // "dcm_1" becomes the name of the file written into out.
    QCOMPARE(fetch(scu, "dcm_1", a.qr.port(), "QRSCP", a.localPort, out.path(), studyOf(ecg)), 0);
    QCOMPARE(filesIn(out.path()), QStringList{"dcm_1"});
    QCOMPARE(sopInstanceOf(out.filePath("dcm_1")), instance);
    QCOMPARE(scu.receivedCount(), 1);
}

void TestDcmMoveScu::ecgAmongOtherObjects()
{
    // A study of a CT image, the ECG and a second ECG: the first waveform
    // object received is the one kept, nothing else stays behind.
    Archive a;
    QVERIFY(startArchive(a));
    const QString ecg = a.dir.filePath("ecg.dcm");
    const QString other = a.dir.filePath("ct.dcm");
    QVERIFY(!writeEcgFile(ecg).isEmpty());
    QVERIFY(!writeEcgFile(other, UID_CTImageStorage).isEmpty());
    const QString study = studyOf(ecg);
    // Gives the CT file the ECG's study UID, so one study move returns both objects. That is why
    // receivedCount is 2 while only one file remains.
    QCOMPARE(runTool("dcmodify", {"-nb", "-m", "(0020,000d)=" + study, "-m", "(0008,0060)=CT",
                                  other}),
             0);
    // The CT object is stored first, yet the kept file must still be the ECG.
    QVERIFY(store(a, {other, ecg}));

    QTemporaryDir out;
    CDcmMoveScu scu;
    QCOMPARE(fetch(scu, "dcm_2", a.qr.port(), "QRSCP", a.localPort, out.path(), study), 0);
    QCOMPARE(scu.receivedCount(), 2);
    QCOMPARE(filesIn(out.path()), QStringList{"dcm_2"});
    QCOMPARE(sopInstanceOf(out.filePath("dcm_2")), sopInstanceOf(ecg));
}

void TestDcmMoveScu::fetchesWithoutFile_data()
{
    QTest::addColumn<bool>("knowsUs");
    QTest::addColumn<bool>("knownStudy");
    QTest::addColumn<bool>("receiver");
    QTest::addColumn<QString>("errorPart");
    // Every row ends with result 0 and an empty folder. An empty errorPart matches any text,
    // because contains("") is true.
    QTest::newRow("unknown study") << true << false << true << QString();
    QTest::newRow("our AE unknown to the PACS") << false << true << true << QString("0xa801");
    QTest::newRow("no receiver (local port 0)") << true << true << false << QString();
}

void TestDcmMoveScu::fetchesWithoutFile()
{
    // The exchange ends normally, nothing arrives: result 0, no file; the
    // caller's missing file is the signal, the text says why.
    QFETCH(bool, knowsUs);
    QFETCH(bool, knownStudy);
    QFETCH(bool, receiver);
    QFETCH(QString, errorPart);
    Archive a;
    QVERIFY(startArchive(a, knowsUs));
    const QString ecg = a.dir.filePath("ecg.dcm");
    QVERIFY(!writeEcgFile(ecg).isEmpty());
    QVERIFY(store(a, {ecg}));
    QTemporaryDir out;
    CDcmMoveScu scu;
    // A local port of 0 means no receiver; the other UID names no study in the archive.
    QCOMPARE(fetch(scu, "dcm_3", a.qr.port(), "QRSCP", receiver ? a.localPort : 0, out.path(),
                   knownStudy ? studyOf(ecg) : QString("1.2.826.0.1.3680043.2.99")),
             0);
    QCOMPARE(filesIn(out.path()), QStringList{});
    // On failure, the actual error text is printed.
    QVERIFY2(QString::fromStdString(scu.getLastError()).contains(errorPart), scu.getLastError().c_str());
}

void TestDcmMoveScu::refusedBeforeTheNetwork_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("outDir");   // relative to a temporary folder; "-" none
    QTest::addColumn<int>("expected");
    // A UID of 251 characters fails its length check. An outDir of "" is the temporary folder
    // itself, so only the UID is at fault.
    QTest::newRow("UID of 251 characters") << QString(251, '1') << "" << int(DCM_ERR_UID_TOO_LONG);
    QTest::newRow("missing folder") << "1.2.3" << "missing" << int(DCM_ERR_SAVE_FILE);
    QTest::newRow("read-only folder") << "1.2.3" << "readonly" << int(DCM_ERR_SAVE_FILE);
}

void TestDcmMoveScu::refusedBeforeTheNetwork()
{
    QFETCH(QString, uid);
    QFETCH(QString, outDir);
    QFETCH(int, expected);
    QTemporaryDir dir;
    // The subfolder exists for every row, but only the "readonly" row makes it read-only through
    // ReadOnlyScope.
    QDir(dir.path()).mkdir("readonly");
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                          | QFile::ReadOther | QFile::ExeOther);
    std::unique_ptr<ReadOnlyScope> scope;
    if (outDir == "readonly") {
        scope.reset(new ReadOnlyScope(dir.filePath("readonly"), QString()));
        QVERIFY(scope->works());
    }
    // Counts incoming connections; zero at the end proves each refusal happens before any
    // connection is tried.
    SilentListener pacs; // nothing may reach it
    QVERIFY(pacs.start());
    CDcmMoveScu scu;
    QCOMPARE(fetch(scu, "dcm_4", pacs.port(), "QRSCP", freePort(), dir.filePath(outDir), uid),
             expected);
    QCOMPARE(pacs.connectionCount(), 0);
}

void TestDcmMoveScu::localPortInUse()
{
    // Port 0 lets the system choose. Keeping it open makes the receiver's bind fail, giving
    // DCM_ERR_INIT_NETWORK with the exact text compared below.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::Any, 0));
    QTemporaryDir out;
    CDcmMoveScu scu;
    QCOMPARE(fetch(scu, "dcm_5", freePort(), "QRSCP", taken.serverPort(), out.path(), "1.2.3"),
             int(DCM_ERR_INIT_NETWORK));
    QCOMPARE(scu.getLastError(), std::string("CDcmMoveScu::getFile() cannot initialize network"));
}

void TestDcmMoveScu::pacsDown()
{
    QTemporaryDir out;
    CDcmMoveScu scu;
    QElapsedTimer timer;
    timer.start();
    // A fresh free port with nothing listening refuses the association. The 10 s bound shows the
    // failure comes well inside the fetch's time-outs.
    QCOMPARE(fetch(scu, "dcm_6", freePort(), "QRSCP", freePort(), out.path(), "1.2.3"),
             int(DCM_ERR_ASSOC_REQUEST));
    QVERIFY(timer.elapsed() < 10000);
    QVERIFY(QString::fromStdString(scu.getLastError()).startsWith("CDcmMoveScu::getFile() Association Request Failed: "));
    QCOMPARE(filesIn(out.path()), QStringList{});
}

void TestDcmMoveScu::foreignAeIsRefused()
{
    // While the fetch runs, a stranger tries to store into the receiver: it
    // is turned away, the PACS's object arrives.
    QTemporaryDir dir;
    const QString ecg = dir.filePath("ecg.dcm");
    const QString foreign = dir.filePath("foreign.dcm");
    QVERIFY(!writeEcgFile(ecg).isEmpty());
    QVERIFY(!writeEcgFile(foreign).isEmpty());
    const quint16 localPort = freePort();
    // The peer answers the move by storing ecg to kLocalAe at localPort.
    MovePeer pacs;
    pacs.setDestination(kLocalAe, localPort, {ecg});
    int strangerResult = 0;
    // Runs while the move is in progress. storescu with calling AE STRANGER must fail against our
    // receiver, and that refusal is counted once.
    pacs.setDuringMove([&] {
        strangerResult = runTool("storescu", {"-aet", "STRANGER", "-aec", kLocalAe, "127.0.0.1",
                                              QString::number(localPort), foreign});
    });
    QVERIFY(pacs.start("PACS"));
    QTemporaryDir out;
    CDcmMoveScu scu;
    QCOMPARE(fetch(scu, "dcm_7", pacs.port(), "PACS", localPort, out.path(), studyOf(ecg)), 0);
    QVERIFY(strangerResult != 0);
    QCOMPARE(scu.refusedAssociations(), 1);
    QCOMPARE(filesIn(out.path()), QStringList{"dcm_7"});
    QCOMPARE(sopInstanceOf(out.filePath("dcm_7")), sopInstanceOf(ecg));
}

void TestDcmMoveScu::silentPacsEnds()
{
    MovePeer pacs;
    // In Silent mode the fetch can only end through its time-out, hence the timing check below.
    pacs.setMode(MovePeer::Mode::Silent);
    QVERIFY(pacs.start("PACS"));
    QTemporaryDir out;
    CDcmMoveScu scu;
    // getFile is called directly, so fetch's 5 and 5 don't override these shorter time-outs. The
    // elapsed time must be at least 2.5 s and under 10 s.
    scu.setTimeouts(2, 3);
    QElapsedTimer timer;
    timer.start();
    const int result = scu.getFile("dcm_8", "127.0.0.1", pacs.port(), "PACS", kLocalAe, freePort(),
                                   out.path().toStdString(), "1.2.3");
    QCOMPARE(result, int(DCM_ERR_STORE_FAILED));
    // Waits its DIMSE time-out, not a second more than a few.
    QVERIFY2(timer.elapsed() >= 2500 && timer.elapsed() < 10000,
             qPrintable(QString::number(timer.elapsed())));
    QVERIFY2(QString::fromStdString(scu.getLastError()).startsWith("CDcmMoveScu::getFile() Move SCU Failed: "),
             scu.getLastError().c_str());
    QCOMPARE(filesIn(out.path()), QStringList{});
}

void TestDcmMoveScu::oversizedObjectEndsTheFetch()
{
    // A second object past the fetch's byte ceiling: the fetch fails and
    // leaves nothing behind, not even the ECG that came first.
    QTemporaryDir dir;
    const QString ecg = dir.filePath("ecg.dcm");
    const QString big = dir.filePath("big.dcm");
    QVERIFY(!writeEcgFile(ecg).isEmpty());
    QVERIFY(!writeEcgFile(big).isEmpty());
    {
        DcmFileFormat file;
        QVERIFY(file.loadFile(QFile::encodeName(big).constData()).good());
        std::vector<Uint8> bytes(3 * 1024 * 1024, 0x55);
        file.getDataset()->putAndInsertString(DcmTag(0x0009, 0x0010, EVR_LO), "MALVORANT TEST");
        QVERIFY(file.getDataset()
                    ->putAndInsertUint8Array(DcmTag(0x0009, 0x1010, EVR_OB), bytes.data(),
                                             static_cast<unsigned long>(bytes.size()))
                    .good());
        QVERIFY(file.saveFile(QFile::encodeName(big).constData(), EXS_LittleEndianExplicit).good());
    }
    const quint16 localPort = freePort();
    MovePeer pacs;
    // The ECG is sent before the big file. The empty folder at the end shows that even an object
    // already received is discarded when the fetch fails.
    pacs.setDestination(kLocalAe, localPort, {ecg, big});
    QVERIFY(pacs.start("PACS"));
    QTemporaryDir out;
    CDcmMoveScu scu;
    scu.setTimeouts(5, 5);
    scu.setLimits(30, 1024 * 1024);
    QCOMPARE(scu.getFile("dcm_9", "127.0.0.1", pacs.port(), "PACS", kLocalAe, localPort,
                         out.path().toStdString(), studyOf(ecg).toStdString()),
             int(DCM_ERR_STORE_FAILED));
    // The failure text names the byte ceiling's cause by containing "bytes".
    QVERIFY2(QString::fromStdString(scu.getLastError()).contains("bytes"), scu.getLastError().c_str());
    QCOMPARE(filesIn(out.path()), QStringList{});
}

void TestDcmMoveScu::nestedObjectEndsTheFetch_data()
{
    QTest::addColumn<int>("depth");
    // Two rows lie past kDcmMaxNesting and must fail; 20 levels lies within it and must arrive.
    QTest::newRow("10,000 levels") << 10000;
    QTest::newRow("just past the bound") << kDcmMaxNesting + 1;
    QTest::newRow("20 levels") << 20;
}

// The PACS sends an object nested past the bound: the fetch fails with the
// reason and leaves no file; within the bound the object arrives.
void TestDcmMoveScu::nestedObjectEndsTheFetch()
{
    QFETCH(int, depth);
    const quint16 localPort = freePort();
    MovePeer pacs;
    pacs.setMode(MovePeer::Mode::StoreNested);
    pacs.setNestDepth(depth);
    // No files are listed; in StoreNested mode the test expects the stored object to be nested
    // setNestDepth levels deep.
    pacs.setDestination(kLocalAe, localPort, {});
    QVERIFY(pacs.start("PACS"));
    QTemporaryDir out;
    CDcmMoveScu scu;
    const int result = fetch(scu, "dcm_n", pacs.port(), "PACS", localPort, out.path(), "1.2.3.4");
    // Within the bound, for example depth 20, the object is written as dcm_n and nothing further
    // is checked.
    if (depth <= kDcmMaxNesting) {
        QCOMPARE(result, 0);
        QCOMPARE(filesIn(out.path()), QStringList{"dcm_n"});
        return;
    }
    QCOMPARE(result, int(DCM_ERR_NESTED_TOO_DEEP));
    // Too deep is classed as Unreadable, and the user-facing reason names both the depth and the
    // bound.
    QCOMPARE(int(scu.failure().kind), int(DcmFailureKind::Unreadable));
    QCOMPARE(QString::fromStdString(scu.failure().reason),
             QString("It is nested %1 levels deep; this program reads objects nested at most %2 levels.")
                 .arg(depth)
                 .arg(kDcmMaxNesting));
    // The error log's text names the same depth.
    QVERIFY2(QString::fromStdString(scu.getLastError()).endsWith(QString(": nested %1 levels deep").arg(depth)),
             scu.getLastError().c_str());
    QCOMPARE(filesIn(out.path()), QStringList{});
}

// Two separate CDcmMoveScu objects in turn use the same local port. The second fetch needs that
// port free again after the first object is destroyed.
void TestDcmMoveScu::twoFetchesBackToBack()
{
    Archive a;
    QVERIFY(startArchive(a));
    const QString first = a.dir.filePath("first.dcm");
    const QString second = a.dir.filePath("second.dcm");
    QVERIFY(!writeEcgFile(first).isEmpty());
    QVERIFY(!writeEcgFile(second).isEmpty());
    QVERIFY(store(a, {first, second}));
    QTemporaryDir out;
    {
        CDcmMoveScu scu;
        QCOMPARE(fetch(scu, "dcm_a", a.qr.port(), "QRSCP", a.localPort, out.path(), studyOf(first)), 0);
    }
    {
        CDcmMoveScu scu;
        QCOMPARE(fetch(scu, "dcm_b", a.qr.port(), "QRSCP", a.localPort, out.path(), studyOf(second)), 0);
    }
    // Both files share one folder; the sorted listing puts dcm_a before dcm_b.
    QCOMPARE(filesIn(out.path()), (QStringList{"dcm_a", "dcm_b"}));
    QCOMPARE(sopInstanceOf(out.filePath("dcm_a")), sopInstanceOf(first));
    QCOMPARE(sopInstanceOf(out.filePath("dcm_b")), sopInstanceOf(second));
}

void TestDcmMoveScu::pacsEndsWithoutAnswer_data()
{
    QTest::addColumn<int>("mode");
    // Three ways of ending the association after the store. All three must give
    // DCM_ERR_STORE_FAILED with kind BrokeOff.
    QTest::newRow("aborts") << int(MovePeer::Mode::AbortAfterStore);
    QTest::newRow("requests a release") << int(MovePeer::Mode::ReleaseAfterStore);
    QTest::newRow("closes the connection") << int(MovePeer::Mode::CloseAfterStore);
}

// The PACS stores the study, then ends the C-MOVE association without its
// final answer: the fetch fails at once, broken off, and keeps nothing of a
// study it can't know to be whole.
void TestDcmMoveScu::pacsEndsWithoutAnswer()
{
    QFETCH(int, mode);
    QTemporaryDir dir;
    const QString ecg = dir.filePath("ecg.dcm");
    QVERIFY(!writeEcgFile(ecg).isEmpty());
    const quint16 localPort = freePort();
    MovePeer pacs;
    // The row holds the mode as an int, converted back to MovePeer::Mode here.
    pacs.setMode(MovePeer::Mode(mode));
    pacs.setDestination(kLocalAe, localPort, {ecg});
    QVERIFY(pacs.start("PACS"));
    QTemporaryDir out;
    CDcmMoveScu scu;
    int result = -1;
    // The fetch runs through TestThread::run, with scu, out and result captured by reference, so
    // the checks below read its outcome.
    TestThread::run([&] {
        result = fetch(scu, "dcm_e", pacs.port(), "PACS", localPort, out.path(), studyOf(ecg));
    });
    QCOMPARE(result, int(DCM_ERR_STORE_FAILED));
    QCOMPARE(int(scu.failure().kind), int(DcmFailureKind::BrokeOff));
    QVERIFY2(QString::fromStdString(scu.getLastError()).startsWith("CDcmMoveScu::getFile() Move SCU Failed: "),
             scu.getLastError().c_str());
    // The ECG did arrive, but without the final answer the study may be incomplete, so nothing is
    // kept.
    QCOMPARE(filesIn(out.path()), QStringList{});
}

// Runs the test object without a GUI application object.
QTEST_GUILESS_MAIN(TestDcmMoveScu)
#include "tst_dcmmovescu.moc"
