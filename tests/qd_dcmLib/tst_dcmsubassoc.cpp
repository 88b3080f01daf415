// The storing sub-association of a fetch against a PACS that misbehaves
// there (its bytes written by hand), and then answers the C-MOVE with
// success all the same: each fetch ends within its bounds, without a file
// and with its reason, again and again, and a good fetch on the same local
// port stores its ECG afterwards.
#include <QtTest>
#include <QTemporaryDir>

#include "dcmmovescu.h"
#include "dicomrig.h"
#include "testthread.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/oflog/oflog.h>

using namespace dicomrig;

class TestDcmSubAssoc : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void hostileStoringAssociationEnds_data();
    void hostileStoringAssociationEnds();
};

namespace {

const char* const kLocalAe = "MALVORANT";

QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

QString uidOf(const QString& path, const DcmTagKey& tag)
{
    DcmFileFormat file;
    OFString uid;
    if (file.loadFile(QFile::encodeName(path).constData()).good())
        file.getDataset()->findAndGetOFString(tag, uid);
    return QString::fromLatin1(uid.c_str());
}

}

void TestDcmSubAssoc::initTestCase()
{
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
}

void TestDcmSubAssoc::hostileStoringAssociationEnds_data()
{
    QTest::addColumn<int>("hostile");
    QTest::addColumn<int>("silence"); // the fetch's silence bound, seconds
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<int>("repeat");
    QTest::addColumn<int>("kind");     // the failure's kind
    QTest::addColumn<bool>("thenGood"); // a good fetch follows on the same port
    using H = MovePeer::Hostile;
    const int unreadable = int(DcmFailureKind::Unreadable);
    const int cutOff = int(DcmFailureKind::CutOff);
    const int brokeOff = int(DcmFailureKind::BrokeOff);
    // The PACS's own answer ends these fetches, before any bound.
    QTest::newRow("unfinishable element, release request, short hold")
        << int(H::UnfinishableElement) << 5 << 100 << 20 << unreadable << true;
    QTest::newRow("unknown command, release request, short hold")
        << int(H::UnknownCommand) << 5 << 100 << 1 << brokeOff << false;
    QTest::newRow("silent, then closed") << int(H::SilentThenClose) << 5 << 100 << 1 << brokeOff << false;
    QTest::newRow("closed at once") << int(H::CloseAtOnce) << 5 << 100 << 1 << brokeOff << false;
    QTest::newRow("aborted at once") << int(H::Abort) << 5 << 100 << 1 << brokeOff << false;
    // The PACS holds its end longer than the fetch waits for a word.
    QTest::newRow("unfinishable element, release request, hold past the bound")
        << int(H::UnfinishableElement) << 2 << 2500 << 3 << unreadable << true;
    QTest::newRow("unknown command, release request, hold past the bound")
        << int(H::UnknownCommand) << 2 << 2500 << 1 << cutOff << false;
    QTest::newRow("release, then held open past the bound")
        << int(H::ReleaseThenHold) << 2 << 2500 << 1 << cutOff << true;
    QTest::newRow("silent past the bound") << int(H::SilentThenClose) << 2 << 2500 << 1 << cutOff << false;
}

void TestDcmSubAssoc::hostileStoringAssociationEnds()
{
    QFETCH(int, hostile);
    QFETCH(int, silence);
    QFETCH(int, holdMs);
    QFETCH(int, repeat);
    QFETCH(int, kind);
    QFETCH(bool, thenGood);
    const quint16 localPort = freePort();
    MovePeer pacs;
    pacs.setMode(MovePeer::Mode::HostileStore);
    pacs.setHostile(MovePeer::Hostile(hostile), holdMs);
    pacs.setDestination(kLocalAe, localPort, {});
    QVERIFY(pacs.start("PACS"));
    QTemporaryDir out;
    for (int round = 0; round < repeat; ++round) {
        CDcmMoveScu scu;
        scu.setTimeouts(silence, silence);
        scu.setLimits(30, 0);
        int result = -1;
        // A fetch that never ends is the fault: the test stops there.
        TestThread::run([&] {
            result = scu.getFile("dcm_h", "127.0.0.1", pacs.port(), "PACS", kLocalAe, localPort,
                                 out.path().toStdString(), "1.2.3.4");
        });
        const DcmFailure failure = scu.failure();
        const QString why = QString("round %1: result %2, kind %3, %4")
                                .arg(round)
                                .arg(result)
                                .arg(dcmFailureKindName(failure.kind), scu.getLastError().c_str());
        QVERIFY2(filesIn(out.path()).isEmpty(), qPrintable(why));
        QVERIFY2(int(failure.kind) == kind, qPrintable(why));
        if (kind == int(DcmFailureKind::Unreadable)) {
            QCOMPARE(QString::fromStdString(failure.reason), QString("It is not DICOM data this program can read."));
            QVERIFY2(scu.getLastError().find("ends inside a value its lengths announce") != std::string::npos,
                     qPrintable(why));
        } else if (kind == int(DcmFailureKind::CutOff)) {
            QCOMPARE(int(failure.cutOff), int(DcmCutOff::Silence));
            QCOMPARE(failure.cutOffLimit, qint64(silence));
            QVERIFY2(scu.getLastError().find("the peer sent nothing for " + std::to_string(silence) + " s")
                         != std::string::npos,
                     qPrintable(why));
        }
        // The PACS has finished its round before the next request.
        QTRY_COMPARE_WITH_TIMEOUT(pacs.servedCount(), round + 1, 30000);
    }
    if (!thenGood)
        return;

    QTemporaryDir dir;
    const QString ecg = dir.filePath("ecg.dcm");
    const QString instance = writeEcgFile(ecg);
    QVERIFY(!instance.isEmpty());
    MovePeer good;
    good.setDestination(kLocalAe, localPort, {ecg});
    QVERIFY(good.start("PACS"));
    CDcmMoveScu scu;
    scu.setTimeouts(5, 5);
    QCOMPARE(scu.getFile("dcm_g", "127.0.0.1", good.port(), "PACS", kLocalAe, localPort,
                         out.path().toStdString(), uidOf(ecg, DCM_StudyInstanceUID).toStdString()),
             0);
    QCOMPARE(filesIn(out.path()), QStringList{"dcm_g"});
    QCOMPARE(uidOf(out.filePath("dcm_g"), DCM_SOPInstanceUID), instance);
}

QTEST_GUILESS_MAIN(TestDcmSubAssoc)
#include "tst_dcmsubassoc.moc"
