/*
 * Drives CDcmStoreScu::sornhapStoreScu against live DICOM peers on the loopback address. For each
 * way a store can end, it checks the returned code, the last error text, the failure record and
 * the lines that reach the debug and error logs. initTestCase installs a temporary CDebugLog as
 * the global g_pDebugLog before any client exists, and cleanupTestCase withdraws it, so every
 * client logs into files that LogWindow reads back. Each test builds its own client, peer and
 * input file, so tests share only the log, the file folder and the file counter.
 */
#include <QtTest>
#include <QTemporaryDir>

#include "dcmstorescu.h"
#include "debuglog.h"
#include "dicomrig.h"
#include "nestedobjects.h"
#include "logwindow.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmnet/dcmtrans.h>

#include <memory>
#include <thread>

using namespace dicomrig;

// QTest::addColumn needs a registered metatype, and noContextForTheFile uses a list of
// ToolPeer::Context values as a data column, so this declaration must stay as long as that column
// does.
Q_DECLARE_METATYPE(QList<dicomrig::ToolPeer::Context>)

namespace {
// Prefix of every error text that sornhapStoreScu leaves in getLastError and in the error log. The
// trailing space is part of it, and tests compare whole strings built from it, so a change here
// must match the client's text exactly.
const char* const kOp = "CDcmStoreScu::SornhapStoreScu ";
// Passed as the association time-out and, in some rows, as the response or socket time-out, so the
// tests with silent peers end after about two seconds each.
const int kShortTimeout = 2; // seconds; production default is 30
}

class TestDcmStoreScu : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void storedFileArrivesUnchanged();
    void storesIntoArchive();
    void twoSendsAtOnce();
    void missingFileMakesNoConnection_data();
    void missingFileMakesNoConnection();
    void badSettingsAreRefused_data();
    void badSettingsAreRefused();
    void unusableFileIsNotSent_data();
    void unusableFileIsNotSent();
    void closedPortFails();
    void silentPeerTimesOut();
    void associationRefusedOrRejected_data();
    void associationRefusedOrRejected();
    void noAcceptedPresentationContext();
    void noContextForTheFile_data();
    void noContextForTheFile();
    void peerAbortsDuringStore();
    void peerStopsAnsweringDuringStore_data();
    void peerStopsAnsweringDuringStore();
    void peerRequestsReleaseInsteadOfAnswer();
    void failureStatusIsReported_data();
    void failureStatusIsReported();
    void warningStatusCountsAsStored_data();
    void warningStatusCountsAsStored();
    void unansweredReleaseKeepsSuccess();
    void proposalHoldsAllStorageContexts();

private:
    // Writes a fresh ECG file of the given SOP class and transfer syntax. Returns its path, or an
    // empty string when writing failed.
    QString ecgFile(const char* sopClass = UID_GeneralECGWaveformStorage,
                    E_TransferSyntax xfer = EXS_LittleEndianExplicit, QString* uid = nullptr);
    int store(const QString& file, quint16 port, const QString& aeScp, CDcmStoreScu& scu,
              const QString& aeScu = "MALVORANT");

    // Holds the debug and error log files for the whole run; it must outlive m_log.
    QTemporaryDir m_logDir;
    // Every generated recording lands here, named from m_fileCount.
    QTemporaryDir m_files;
    std::unique_ptr<CDebugLog> m_log;
    int m_fileCount = 0;
};

// Runs once before any test, so every client created later logs into m_logDir.
void TestDcmStoreScu::initTestCase()
{
    QVERIFY(m_logDir.isValid() && m_files.isValid());
    // The log lives as long as the test object; g_pDebugLog only borrows the pointer.
    m_log = std::make_unique<CDebugLog>(4, false, m_logDir.path().toStdString(), "malvorantlog");
    g_pDebugLog = m_log.get();
}

void TestDcmStoreScu::cleanupTestCase()
{
    // The global is cleared before the log is destroyed, so no later log call can reach a freed
    // object.
    g_pDebugLog = nullptr;
    m_log.reset();
}

QString TestDcmStoreScu::ecgFile(const char* sopClass, E_TransferSyntax xfer, QString* uid)
{
    // The counter is pre-incremented, so the first file is rec_1.dce and no two calls in one run
    // share a name.
    const QString path = m_files.filePath(QString("rec_%1.dce").arg(++m_fileCount));
    const QString written = writeEcgFile(path, sopClass, xfer);
    // The written UID is what peers report in received(), so callers compare against it.
    if (uid)
        *uid = written;
    // An empty return lets callers catch a failed write with a single isEmpty check.
    return written.isEmpty() ? QString() : path;
}

int TestDcmStoreScu::store(const QString& file, quint16 port, const QString& aeScp, CDcmStoreScu& scu,
                           const QString& aeScu)
{
    // Always targets the loopback address; the caller's port and AE titles pass through unchanged
    // after conversion to std::string.
    return scu.sornhapStoreScu(file.toStdString(), "127.0.0.1", port, aeScp.toStdString(),
                               aeScu.toStdString());
}

void TestDcmStoreScu::storedFileArrivesUnchanged()
{
    QTemporaryDir work;
    ToolPeer scp;
    QVERIFY(scp.startStoreScp(work.path()));
    const QString file = ecgFile();
    QVERIFY(!file.isEmpty());

    LogWindow debug(QString::fromStdString(m_log->path()));
    LogWindow errors(QString::fromStdString(m_log->errorPath()));
    CDcmStoreScu scu;
    QCOMPARE(store(file, scp.port(), "STORESCP", scu), 0);
    QCOMPARE(scu.lastStatusCode(), 0u);
    QVERIFY(scu.getLastError().empty());

    // Exactly one file in the storescp folder shows that one object arrived.
    const QStringList landed = QDir(scp.incomingFolder()).entryList(QDir::Files);
    QCOMPARE(landed.size(), 1);
    const QString sent = dumpDataset(file);
    QVERIFY(sent.contains("WaveformData"));
    const QString received = dumpDataset(QDir(scp.incomingFolder()).filePath(landed.first()));
    // Comparing the two full dataset dumps, not just the UIDs, proves that no element was changed
    // on the way.
    QCOMPARE(received, sent);

    // The entry line ends with the local AE title, no closing parenthesis.
    QVERIFY2(debug.hasLine("CDcmStoreScu::sornhapStoreScu(fname=" + file + ", peer=127.0.0.1, peerPort="
                           + QString::number(scp.port()) + ", aeScp=STORESCP, aeScu=MALVORANT"),
             qPrintable(debug.text()));
    QVERIFY(debug.hasLine("CDcmStoreScu::storeScu() Sending Store Request: MsgID=1"));
    QVERIFY(debug.hasLine("CDcmStoreScu::storeScu() ECG successfully stored !"));
    // A successful store must leave the error log untouched.
    QVERIFY2(errors.text().isEmpty(), qPrintable(errors.text()));
}

void TestDcmStoreScu::storesIntoArchive()
{
    QTemporaryDir work;
    ToolPeer archive;
    QVERIFY(archive.startQrScp(work.path(), "ARCHIVE", {{"MALVORANT", 104}}, false));
    QString uid;
    const QString file = ecgFile(UID_GeneralECGWaveformStorage, EXS_LittleEndianExplicit, &uid);
    CDcmStoreScu scu;
    // A 0 here only says the archive accepted the object; the query below checks that it can be
    // found again.
    QCOMPARE(store(file, archive.port(), "ARCHIVE", scu), 0);

    QString out;
    // The study instance UID is cut out of the sent file's dump, between "(0020,000d) UI [" and
    // the next "]". That way the image-level query matches the study just stored, and its listing
    // must carry the file's SOP instance UID.
    QCOMPARE(runTool("findscu", {"-S", "-aet", "MALVORANT", "-aec", "ARCHIVE", "-k", "QueryRetrieveLevel=IMAGE",
                                 "-k", "SOPInstanceUID", "-k", "PatientID=P-0042", "-k",
                                 "StudyInstanceUID=" + dumpDataset(file).section("(0020,000d) UI [", 1).section(']', 0, 0),
                                 "-k", "SeriesInstanceUID", "127.0.0.1", QString::number(archive.port())},
                     &out),
             0);
    QVERIFY2(out.contains(uid), qPrintable(out));
}

// A user send and a background send may run at the same time, each on its
// own worker thread with its own client.
void TestDcmStoreScu::twoSendsAtOnce()
{
    QTemporaryDir work;
    ToolPeer scp;
    QVERIFY(scp.startStoreScp(work.path()));
    StorePeer peer;
    QVERIFY(peer.start());
    QString uid;
    const QString first = ecgFile();
    const QString second = ecgFile(UID_GeneralECGWaveformStorage, EXS_LittleEndianExplicit, &uid);
    // Each result is written by one thread only and read after both joins, so no lock is needed.
    int rcFirst = 0;
    int rcSecond = 0;
    std::thread a([&] {
        // The loop condition reads rcFirst, so the first nonzero code stops the thread and is the
        // one compared below.
        for (int i = 0; i < 3 && rcFirst == 0; ++i) { // three sends, stop at a failure
            CDcmStoreScu scu;
            rcFirst = store(first, scp.port(), "STORESCP", scu);
        }
    });
    std::thread b([&] {
        for (int i = 0; i < 3 && rcSecond == 0; ++i) { // three sends, stop at a failure
            // A new client for every send, as each worker thread would use.
            CDcmStoreScu scu;
            rcSecond = store(second, peer.port(), "STOREPEER", scu);
        }
    });
    a.join();
    b.join();
    QCOMPARE(rcFirst, 0);
    QCOMPARE(rcSecond, 0);
    // The peer records every arrival, so three entries of the same UID show that all three sends
    // of the second thread landed.
    QCOMPARE(peer.received(), (QStringList{uid, uid, uid}));
    QCOMPARE(QDir(scp.incomingFolder()).entryList(QDir::Files).size(), 1); // same object three times
}

void TestDcmStoreScu::missingFileMakesNoConnection_data()
{
    QTest::addColumn<QString>("path");
    // Three inputs that cannot be opened as a file: a missing name, a directory and an empty path.
    QTest::newRow("absent") << m_files.filePath("no_such_file.dce");
    QTest::newRow("folder") << m_files.path();
    QTest::newRow("empty path") << QString();
}

void TestDcmStoreScu::missingFileMakesNoConnection()
{
    QFETCH(QString, path);
    SilentListener listener;
    QVERIFY(listener.start());
    LogWindow errors(QString::fromStdString(m_log->errorPath()));
    CDcmStoreScu scu;
    // DCM_ERR_OPEN_FILE with a listener that counts zero connections shows the file check runs
    // before any network step.
    QCOMPARE(store(path, listener.port(), "PACS", scu), int(DCM_ERR_OPEN_FILE));
    // The expected text repeats "cannot access file: " twice; the comparison is exact, so it must
    // keep that form.
    const QString expected = QString(kOp) + "cannot access file: cannot access file: " + path;
    QCOMPARE(QString::fromStdString(scu.getLastError()), expected);
    QVERIFY(errors.hasLine(expected));
    QCOMPARE(listener.connectionCount(), 0);
}

void TestDcmStoreScu::badSettingsAreRefused_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("aeScp");
    QTest::addColumn<QString>("aeScu");

    // DICOM AE titles hold at most 16 characters, so 17 is one past the bound for either title.
    QTest::newRow("called AE of 17") << "127.0.0.1" << 0 << QString(17, 'P') << "MALVORANT";
    QTest::newRow("calling AE of 17") << "127.0.0.1" << 0 << "PACS" << QString(17, 'M');
    QTest::newRow("host name of 130") << QString(130, 'h') << 0 << "PACS" << "MALVORANT";
    QTest::newRow("host:port of 128") << QString(128 - 5, 'h') << 0 << "PACS" << "MALVORANT";
    // The -1 row maps to port 0 below, and 65536 is one past the 16-bit port range.
    QTest::newRow("port 0") << "127.0.0.1" << -1 << "PACS" << "MALVORANT";
    QTest::newRow("port 65536") << "127.0.0.1" << 65536 << "PACS" << "MALVORANT";
    // Empty host and AE titles must be refused as well, not sent as blanks.
    QTest::newRow("no host") << "" << 0 << "PACS" << "MALVORANT";
    QTest::newRow("empty called AE") << "127.0.0.1" << 0 << "" << "MALVORANT";
    QTest::newRow("empty calling AE") << "127.0.0.1" << 0 << "PACS" << "";
}

void TestDcmStoreScu::badSettingsAreRefused()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, aeScp);
    QFETCH(QString, aeScu);
    SilentListener listener;
    QVERIFY(listener.start());
    // 0 stands for the listener's port, -1 for port 0.
    const unsigned usedPort = port == 0 ? listener.port() : port < 0 ? 0u : unsigned(port);
    CDcmStoreScu scu;
    const int rc = scu.sornhapStoreScu(ecgFile().toStdString(), host.toStdString(), usedPort,
                                       aeScp.toStdString(), aeScu.toStdString());
    // Every row ends with the same code and message prefix, and the listener counts no connection,
    // so these settings are refused before a socket is opened.
    QCOMPARE(rc, int(DCM_ERR_ASSOC_REQUEST));
    QVERIFY(QString::fromStdString(scu.getLastError()).startsWith(QString(kOp) + "Association Initialization Failed: "));
    QCOMPARE(listener.connectionCount(), 0);
}

void TestDcmStoreScu::unusableFileIsNotSent_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("storeLine");
    QTest::addColumn<int>("code");
    // The first two rows fail on the file itself with DCM_ERR_OPEN_FILE; the nested row has its
    // own code, so a caller can tell it apart.
    QTest::newRow("not DICOM") << "text" << "CDcmStoreScu::storeScu() Bad DICOM file: " << int(DCM_ERR_OPEN_FILE);
    QTest::newRow("no SOP instance UID") << "noUid" << "CDcmStoreScu::storeScu() No SOP Class or Instance UID in file: "
                                         << int(DCM_ERR_OPEN_FILE);
    // read back, a file nested past the bound is never parsed
    QTest::newRow("nested 10,000 levels") << "nested" << "CDcmStoreScu::storeScu() Bad DICOM file: "
                                          << int(DCM_ERR_NESTED_TOO_DEEP);
}

void TestDcmStoreScu::unusableFileIsNotSent()
{
    QFETCH(QString, kind);
    QFETCH(QString, storeLine);
    QFETCH(int, code);
    const QString path = m_files.filePath("unusable_" + kind + ".dce");
    // Plain text that cannot parse as DICOM.
    if (kind == "text") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a DICOM file\n");
    } else if (kind == "nested") {
        // A valid ECG file followed by bytes from nested::privateNest(10000), so the file starts
        // well and goes bad only past its normal content.
        QVERIFY(!writeEcgFile(path).isEmpty());
        const std::vector<unsigned char> nest = nested::privateNest(10000);
        QFile f(path);
        QVERIFY(f.open(QIODevice::Append));
        f.write(reinterpret_cast<const char*>(nest.data()), qint64(nest.size()));
    } else {
        // A dataset with a SOP class UID but no SOP instance UID, saved as a DICOM file.
        DcmFileFormat file;
        file.getDataset()->putAndInsertString(DCM_SOPClassUID, UID_GeneralECGWaveformStorage);
        file.getDataset()->putAndInsertString(DCM_PatientName, "Rex");
        QVERIFY(file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good());
    }
    QTemporaryDir work;
    ToolPeer scp;
    QVERIFY(scp.startStoreScp(work.path()));
    LogWindow errors(QString::fromStdString(m_log->errorPath()));
    CDcmStoreScu scu;
    QCOMPARE(store(path, scp.port(), "STORESCP", scu), code);
    // All three kinds share this teardown text, which says the association had been opened before
    // the file was rejected.
    QCOMPARE(QString::fromStdString(scu.getLastError()), QString(kOp) + "Store Scu Failed, Aborting Association");
    if (kind == "nested") {
        // The recording's own file: set aside, with the reason.
        QCOMPARE(int(scu.failure().kind), int(DcmFailureKind::Recording));
        QVERIFY2(scu.failure().reason.find("nested 10000 levels deep") != std::string::npos,
                 scu.failure().reason.c_str());
    }
    QVERIFY2(errors.hasLine(storeLine + path), qPrintable(errors.text()));
    // An empty storescp folder shows that nothing of the bad file reached the peer.
    QVERIFY(QDir(scp.incomingFolder()).entryList(QDir::Files).isEmpty());
}

void TestDcmStoreScu::closedPortFails()
{
    // No peer is started on this port, so the connection attempt is refused.
    const quint16 port = freePort();
    LogWindow errors(QString::fromStdString(m_log->errorPath()));
    CDcmStoreScu scu;
    QCOMPARE(store(ecgFile(), port, "PACS", scu), int(DCM_ERR_ASSOC_REQUEST));
    QCOMPARE(QString::fromStdString(scu.getLastError()), QString(kOp) + "Association Request Failed");
    QVERIFY(errors.hasLine(QString(kOp) + "Association Request Failed"));
}

// The peer accepts the connection and never answers the association request:
// the association time-out ends the wait (shortened here from 30 s).
void TestDcmStoreScu::silentPeerTimesOut()
{
    SilentListener listener;
    QVERIFY(listener.start());
    CDcmStoreScu scu;
    scu.setTimeouts(kShortTimeout, 0);
    // A code of DCM_ERR_ASSOC_REQUEST with one counted connection shows that TCP connected and
    // only the association handshake timed out.
    QCOMPARE(store(ecgFile(), listener.port(), "PACS", scu), int(DCM_ERR_ASSOC_REQUEST));
    QCOMPARE(QString::fromStdString(scu.getLastError()), QString(kOp) + "Association Request Failed");
    QCOMPARE(listener.connectionCount(), 1);
}

void TestDcmStoreScu::associationRefusedOrRejected_data()
{
    QTest::addColumn<QString>("kind");
    // Three ways to be turned away at association; all must map to DCM_ERR_ASSOC_REJECTED and the
    // same text.
    QTest::newRow("storescp refuses") << "refuse";
    QTest::newRow("archive: unknown called AE") << "calledAe";
    QTest::newRow("archive: unknown calling AE") << "callingAe";
}

void TestDcmStoreScu::associationRefusedOrRejected()
{
    QFETCH(QString, kind);
    QTemporaryDir work;
    ToolPeer peer;
    QString called = "ARCHIVE";
    QString calling = "MALVORANT";
    if (kind == "refuse") {
        QVERIFY(peer.startStoreScp(work.path(), {"--refuse"}));
        called = "STORESCP";
    } else {
        // The archive knows only the calling AE from its peer table, so a wrong called or calling
        // title is rejected.
        QVERIFY(peer.startQrScp(work.path(), "ARCHIVE", {{"MALVORANT", 104}}, false));
        if (kind == "calledAe")
            called = "NOTARCHIVE";
        else
            calling = "STRANGER";
    }
    LogWindow errors(QString::fromStdString(m_log->errorPath()));
    CDcmStoreScu scu;
    QCOMPARE(store(ecgFile(), peer.port(), called, scu, calling), int(DCM_ERR_ASSOC_REJECTED));
    QCOMPARE(QString::fromStdString(scu.getLastError()), QString(kOp) + "Association Rejected");
    QVERIFY(errors.hasLine(QString(kOp) + "Association Rejected"));
}

void TestDcmStoreScu::noAcceptedPresentationContext()
{
    // The peer takes only a class that the client never proposes.
    QTemporaryDir work;
    ToolPeer scp;
    QVERIFY(scp.startStoreScpWithProfile(work.path(), {{"1.2.840.10008.5.1.4.1.1.9.5.1", {UID_LittleEndianExplicitTransferSyntax}}}));
    LogWindow errors(QString::fromStdString(m_log->errorPath()));
    CDcmStoreScu scu;
    // The association fails as a whole here, unlike noContextForTheFile, where it opens and only
    // the file's class has no context.
    QCOMPARE(store(ecgFile(), scp.port(), "STORESCP", scu), int(DCM_ERR_NO_ACCEPTED_CONTEXT));
    QCOMPARE(QString::fromStdString(scu.getLastError()), QString(kOp) + "No Acceptable Presentation Contexts");
    QVERIFY(errors.hasLine(QString(kOp) + "No Acceptable Presentation Contexts"));
    QVERIFY(QDir(scp.incomingFolder()).entryList(QDir::Files).isEmpty());
}

void TestDcmStoreScu::noContextForTheFile_data()
{
    QTest::addColumn<QList<ToolPeer::Context>>("contexts");
    QTest::addColumn<QString>("sopClass");

    // Both rows let the peer accept only CT storage, so the association opens but nothing fits an
    // ECG file or an unproposed class.
    const QString ct = UID_CTImageStorage;
    const QString ecg = UID_GeneralECGWaveformStorage;
    QTest::newRow("ECG refused, CT accepted")
        << QList<ToolPeer::Context>{{ct, {UID_LittleEndianExplicitTransferSyntax}}} << ecg;
    // A class outside the proposed storage list finds no context at all.
    QTest::newRow("class not proposed")
        << QList<ToolPeer::Context>{{ct, {UID_LittleEndianExplicitTransferSyntax}}}
        << QString("1.2.840.10008.5.1.4.1.1.9.5.1");
}

void TestDcmStoreScu::noContextForTheFile()
{
    QFETCH(QList<ToolPeer::Context>, contexts);
    QFETCH(QString, sopClass);
    QTemporaryDir work;
    ToolPeer scp;
    QVERIFY(scp.startStoreScpWithProfile(work.path(), contexts));
    LogWindow errors(QString::fromStdString(m_log->errorPath()));
    CDcmStoreScu scu;
    const QByteArray cls = sopClass.toLatin1();
    // Same return code as noAcceptedPresentationContext, but the last error is the store-stage
    // teardown text, and the "No presentation context" line comes first in the error log.
    QCOMPARE(store(ecgFile(cls.constData()), scp.port(), "STORESCP", scu), int(DCM_ERR_NO_ACCEPTED_CONTEXT));
    const QString teardown = QString(kOp) + "Store Scu Failed, Aborting Association";
    QCOMPARE(QString::fromStdString(scu.getLastError()), teardown);
    QVERIFY(errors.hasLine("CDcmStoreScu::storeScu() No presentation context"));
    QVERIFY(errors.hasLine(teardown));
    QVERIFY(QDir(scp.incomingFolder()).entryList(QDir::Files).isEmpty());
}

void TestDcmStoreScu::peerAbortsDuringStore()
{
    QTemporaryDir work;
    ToolPeer scp;
    QVERIFY(scp.startStoreScp(work.path(), {"--abort-after"}));
    const QString file = ecgFile();
    LogWindow errors(QString::fromStdString(m_log->errorPath()));
    CDcmStoreScu scu;
    // A peer abort during the store maps to DCM_ERR_STORE_FAILED, not to a refusal.
    QCOMPARE(store(file, scp.port(), "STORESCP", scu), int(DCM_ERR_STORE_FAILED));
    QCOMPARE(QString::fromStdString(scu.getLastError()), QString(kOp) + "Peer Aborted Association");
    // The per-file line names the path, so a maintainer can find which recording failed.
    QVERIFY(errors.hasLine("CDcmStoreScu::storeScu() Store Failed, file: " + file));
    QVERIFY(errors.hasLine(QString(kOp) + "Peer Aborted Association"));
}

void TestDcmStoreScu::peerStopsAnsweringDuringStore_data()
{
    // Zero means a blocking response wait; in that row the socket time-out below becomes the
    // bound.
    QTest::addColumn<int>("dimseTimeout");
    QTest::addColumn<QString>("teardown");
    QTest::addColumn<int>("kind");
    // The response wait is the silence bound: the text and the failure say so.
    QTest::newRow("response time-out")
        << kShortTimeout
        << QString("Store Scu Failed, Aborting Association (the peer sent nothing for %1 s)").arg(kShortTimeout)
        << int(DcmFailureKind::CutOff);
    // Blocking wait, as by default: the socket time-out is the silence bound.
    QTest::newRow("socket time-out")
        << 0 << QString("Store Scu Failed, Aborting Association (the peer sent nothing for %1 s)").arg(kShortTimeout)
        << int(DcmFailureKind::CutOff);
}

// A peer that takes the data set and then falls silent: the store ends with a
// failure once the response wait runs out.
void TestDcmStoreScu::peerStopsAnsweringDuringStore()
{
    QFETCH(int, dimseTimeout);
    QFETCH(QString, teardown);
    QFETCH(int, kind);
    QTemporaryDir work;
    ToolPeer scp;
    // The peer sleeps for 30 s, far past the two-second bounds, so only the client's time-out can
    // end the wait.
    QVERIFY(scp.startStoreScp(work.path(), {"--sleep-during", "30"}));
    LogWindow errors(QString::fromStdString(m_log->errorPath()));
    // dcmSocketReceiveTimeout is a process-wide DCMTK setting; the scope guard puts the old value
    // back on every exit, so later tests keep their default.
    const Sint32 socketTimeout = dcmSocketReceiveTimeout.get();
    if (dimseTimeout == 0)
        dcmSocketReceiveTimeout.set(kShortTimeout); // 60 s by default
    auto restore = qScopeGuard([socketTimeout] { dcmSocketReceiveTimeout.set(socketTimeout); });
    CDcmStoreScu scu;
    // The first value bounds association, as in silentPeerTimesOut; the second is the response
    // wait under test.
    scu.setTimeouts(kShortTimeout, dimseTimeout);
    QCOMPARE(store(ecgFile(), scp.port(), "STORESCP", scu), int(DCM_ERR_STORE_FAILED));
    QCOMPARE(QString::fromStdString(scu.getLastError()), QString(kOp) + teardown);
    QVERIFY(errors.hasLine(QString(kOp) + teardown));
    QCOMPARE(int(scu.failure().kind), kind);
    if (kind == int(DcmFailureKind::CutOff)) {
        // Both rows report Silence with the two-second limit, whichever wait was the bound.
        QCOMPARE(int(scu.failure().cutOff), int(DcmCutOff::Silence));
        QCOMPARE(scu.failure().cutOffLimit, qint64(kShortTimeout));
    }
}

void TestDcmStoreScu::peerRequestsReleaseInsteadOfAnswer()
{
    StorePeer peer;
    // The peer takes the data and asks to release instead of sending a store response; the client
    // treats this as a protocol error.
    peer.setMode(StorePeer::Mode::ReleaseInsteadOfAnswer);
    QVERIFY(peer.start());
    CDcmStoreScu scu;
    scu.setTimeouts(kShortTimeout, 0);
    const QString line = QString(kOp) + "Protocol Error: Peer requested release - Aborting Association";
    LogWindow errors(QString::fromStdString(m_log->errorPath()));
    QCOMPARE(store(ecgFile(), peer.port(), "STOREPEER", scu), int(DCM_ERR_STORE_FAILED));
    QCOMPARE(QString::fromStdString(scu.getLastError()), line);
    QVERIFY(errors.hasLine(line));
}

void TestDcmStoreScu::failureStatusIsReported_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("statusText");
    // Statuses are printed as four hex digits followed by H, so 0x0122 keeps its leading zero as
    // "0122H".
    QTest::newRow("A700 out of resources") << 0xA700 << "A700H";
    QTest::newRow("A900 data set mismatch") << 0xA900 << "A900H";
    QTest::newRow("C000 cannot understand") << 0xC000 << "C000H";
    QTest::newRow("0122 class not supported") << 0x0122 << "0122H";
}

// The peer answers and refuses: a normal release, then a failure that names
// the status; the status detail reaches the log.
void TestDcmStoreScu::failureStatusIsReported()
{
    QFETCH(int, status);
    QFETCH(QString, statusText);
    StorePeer peer;
    peer.setStatus(static_cast<unsigned short>(status));
    peer.setStatusDetail("archive full");
    QVERIFY(peer.start());
    QString uid;
    const QString file = ecgFile(UID_GeneralECGWaveformStorage, EXS_LittleEndianExplicit, &uid);
    LogWindow debug(QString::fromStdString(m_log->path()));
    LogWindow errors(QString::fromStdString(m_log->errorPath()));
    CDcmStoreScu scu;
    // A refusal is its own code, distinct from DCM_ERR_STORE_FAILED, and lastStatusCode keeps the
    // peer's exact value.
    QCOMPARE(store(file, peer.port(), "STOREPEER", scu), int(DCM_ERR_STORE_REFUSED));
    QCOMPARE(scu.lastStatusCode(), unsigned(status));
    const QString text = QString::fromStdString(scu.getLastError());
    QVERIFY2(text.startsWith(QString(kOp) + "Store Refused: status " + statusText), qPrintable(text));
    QVERIFY(errors.text().contains(text));
    // A refusal ends with a normal release, so no abort line may appear.
    QVERIFY(!errors.text().contains("Aborting Association"));
    QVERIFY(!debug.hasLine("CDcmStoreScu::storeScu() ECG successfully stored !"));
    QVERIFY2(debug.text().contains("CDcmStoreScu::storeScu() Status Detail: ")
                 && debug.text().contains("archive full"),
             qPrintable(debug.text()));
    // The peer did receive the object once; the refusal came in its answer.
    QCOMPARE(peer.received(), QStringList{uid});
}

void TestDcmStoreScu::warningStatusCountsAsStored_data()
{
    QTest::addColumn<int>("status");
    // Warning statuses from the B000 range and two 01xx values; each must count as stored.
    QTest::newRow("B000 coercion") << 0xB000;
    QTest::newRow("B007 elements discarded") << 0xB007;
    QTest::newRow("BFFF") << 0xBFFF;
    QTest::newRow("0107 attribute list") << 0x0107;
    QTest::newRow("0116 value out of range") << 0x0116;
}

void TestDcmStoreScu::warningStatusCountsAsStored()
{
    QFETCH(int, status);
    StorePeer peer;
    peer.setStatus(static_cast<unsigned short>(status));
    QVERIFY(peer.start());
    QString uid;
    const QString file = ecgFile(UID_GeneralECGWaveformStorage, EXS_LittleEndianExplicit, &uid);
    LogWindow debug(QString::fromStdString(m_log->path()));
    CDcmStoreScu scu;
    // The result is 0, yet lastStatusCode still carries the warning, such as 0xB007, for callers
    // that want it.
    QCOMPARE(store(file, peer.port(), "STOREPEER", scu), 0);
    QCOMPARE(scu.lastStatusCode(), unsigned(status));
    QVERIFY(debug.hasLine("CDcmStoreScu::storeScu() ECG successfully stored !"));
    QCOMPARE(peer.received(), QStringList{uid});
}

// Stored is stored: a release the peer never answers is logged, and the
// result stays 0 so the recording is not sent again.
void TestDcmStoreScu::unansweredReleaseKeepsSuccess()
{
    StorePeer peer;
    peer.setMode(StorePeer::Mode::IgnoreRelease);
    QVERIFY(peer.start());
    LogWindow errors(QString::fromStdString(m_log->errorPath()));
    CDcmStoreScu scu;
    scu.setTimeouts(kShortTimeout, 0);
    QCOMPARE(store(ecgFile(), peer.port(), "STOREPEER", scu), 0);
    QVERIFY2(errors.hasLine(QString(kOp) + "Association Release Failed"), qPrintable(errors.text()));
    // One arrival and a 0 result show the release failure is only logged after the store
    // succeeded.
    QCOMPARE(peer.received().size(), 1);
}

void TestDcmStoreScu::proposalHoldsAllStorageContexts()
{
    T_ASC_Parameters* params = nullptr;
    // Bare parameters with a 16384-byte receive PDU size; nothing is proposed until the call
    // below.
    QVERIFY(ASC_createAssociationParameters(&params, 16384).good());
    CDcmStoreScu scu;
    OFList<OFString> required;
    required.push_back(UID_GeneralECGWaveformStorage); // already in the list: proposed once
    QVERIFY(scu.addStoragePresentationContexts(params, required).good());
    // 128 contexts means 64 storage classes, each proposed twice with odd identifiers 1, 3, up to
    // 2 × 127 + 1 = 255, the highest a context may take.
    QCOMPARE(ASC_countPresentationContexts(params), 128);

    int ecgContexts = 0;
    for (int i = 0; i < 128; ++i) {
        T_ASC_PresentationContext pc;
        QVERIFY(ASC_getPresentationContext(params, i, &pc).good());
        QCOMPARE(int(pc.presentationContextID), 2 * i + 1);
        // Even slots propose explicit little endian alone; odd slots offer explicit big endian and
        // implicit little endian as fallback.
        if (i % 2 == 0) {
            QCOMPARE(int(pc.transferSyntaxCount), 1);
            QCOMPARE(QString(pc.proposedTransferSyntaxes[0]), QString(UID_LittleEndianExplicitTransferSyntax));
        } else {
            QCOMPARE(int(pc.transferSyntaxCount), 2);
            QCOMPARE(QString(pc.proposedTransferSyntaxes[0]), QString(UID_BigEndianExplicitTransferSyntax));
            QCOMPARE(QString(pc.proposedTransferSyntaxes[1]), QString(UID_LittleEndianImplicitTransferSyntax));
        }
        if (QString(pc.abstractSyntax) == UID_GeneralECGWaveformStorage)
            ++ecgContexts;
    }
    // Two contexts for the ECG class, one of each pair, show the required entry was not added
    // again.
    QCOMPARE(ecgContexts, 2);

    // One more class would need identifier 257.
    required.push_back("1.2.840.10008.5.1.4.1.1.9.5.1");
    T_ASC_Parameters* tooMany = nullptr;
    QVERIFY(ASC_createAssociationParameters(&tooMany, 16384).good());
    LogWindow errors(QString::fromStdString(m_log->errorPath()));
    // The next pair would start at 257, past 255, so the whole proposal is refused with
    // ASC_BADPRESENTATIONCONTEXTID and logged.
    QVERIFY(scu.addStoragePresentationContexts(tooMany, required) == ASC_BADPRESENTATIONCONTEXTID);
    QVERIFY(errors.hasLine("CDcmStoreScu::addStoragePresentationContexts() Too many presentation contexts"));
    // Both parameter sets are freed here, the refused one included.
    ASC_destroyAssociationParameters(&tooMany);
    ASC_destroyAssociationParameters(&params);
}

QTEST_GUILESS_MAIN(TestDcmStoreScu)
#include "tst_dcmstorescu.moc"
