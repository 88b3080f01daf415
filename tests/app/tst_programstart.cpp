#include "blockedpath.h"
#include "isolatedhome.h"
#include "programrun.h"
#include "startfailure.h"
#include "startup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <memory>
#include <sys/prctl.h>
#include <unistd.h>

static IsolatedHome isolatedHome;

// Stands for a running copy of the program under its name: this test's own
// program, copied under the program's name, idle until its input closes.
// It ends with the test, however the test ends.
static bool startNamedStandIn(const QString& folder, QProcess& standIn, QString* why)
{
    const QString path = folder + '/' + QLatin1String(kInstanceName);
    QFile self(QCoreApplication::applicationFilePath());
    if (!QDir().mkpath(folder) || !self.copy(path)
        || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        *why = QStringLiteral("can't copy this test to %1: %2").arg(path, self.errorString());
        return false;
    }
    standIn.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    standIn.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    standIn.start(path, QStringList{QStringLiteral("idle")});
    if (!standIn.waitForStarted(10000)) {
        *why = QStringLiteral("the stand-in did not start: %1").arg(standIn.errorString());
        return false;
    }
    return true;
}

// Starts the program itself. Its folders all lie in this test's temporary
// folders; HOME and the XDG folders do too (see IsolatedHome).
class TstProgramStart : public QObject
{
    Q_OBJECT

    static std::unique_ptr<QProcess> start(const QString& documents, const QString& profile,
                                           bool endsFromStartUp = false)
    {
        return startProgram(documents, profile, QProcess::ForwardedErrorChannel, endsFromStartUp);
    }

    static void stop(QProcess& p) { stopProgram(p); }

private slots:
    void initTestCase()
    {
        QVERIFY(isolatedHome.isValid());
        QString why;
        QVERIFY2(programCopyCanStart(&why), qPrintable(why));
        // The started copies look for no Bluetooth service, which a test
        // machine may lack: a start is then free of any error to log.
        qputenv("MALVORANT_DEVICE", "simulated");
    }

    // The first start makes its folders and, with its first session on the
    // new database, the log's index at its full size, and logs no error.
    void firstStartSetsUpSecondStartLeaves()
    {
        QTemporaryDir tmp;
        const QString docs = tmp.filePath("Public");
        const QString profile = tmp.filePath("ProgramData");
        const QString logs = profile + "/Malvorant/logs";

        std::unique_ptr<QProcess> first = start(docs, profile);
        QVERIFY(first->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(logs + "/malvorantlog.error")
                                     || first->state() == QProcess::NotRunning,
                                 60000);
        QCOMPARE(first->state(), QProcess::Running);
        QVERIFY(QFileInfo(docs + "/MalvorantData").isDir());
        QVERIFY(QFileInfo(docs + "/MalvorantData/tmp").isDir());
        QVERIFY(QFileInfo(logs + "/malvorantlog").isFile());
        QVERIFY(QFileInfo(logs + "/malvorantlog.error").isFile());
        const QString index = docs + "/MalvorantData/zqr.sqlite3-shm";
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(index) || first->state() == QProcess::NotRunning, 60000);
        QCOMPARE(QFileInfo(index).size(), 131072);

        // A second start under the program's own name leaves before it makes
        // anything while another process of that name runs: one of this
        // test's own, whatever else runs on the machine (the first start is
        // a copy under another name).
        QString why;
        const QString named = tmp.filePath("named");
        QVERIFY2(copyProgramTo(named, kInstanceName, &why), qPrintable(why));
        QProcess standIn;
        QVERIFY2(startNamedStandIn(tmp.filePath("standin"), standIn, &why), qPrintable(why));
        const QString otherDocs = tmp.filePath("OtherPublic");
        const QString otherProfile = tmp.filePath("OtherProgramData");
        std::unique_ptr<QProcess> second = startProgram(otherDocs, otherProfile, QProcess::ForwardedErrorChannel,
                                                        false, QString(), -1, named, kInstanceName);
        const bool left = second->waitForFinished(60000);
        standIn.closeWriteChannel();
        standIn.waitForFinished(10000);
        if (!left)
            stop(*second);
        QVERIFY2(left, "the second start did not leave");
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(!QFileInfo::exists(otherDocs));
        QVERIFY(!QFileInfo::exists(otherProfile));

        QCOMPARE(first->state(), QProcess::Running);
        stop(*first);
        QCOMPARE(first->exitStatus(), QProcess::NormalExit);
        QFile errors(logs + "/malvorantlog.error");
        QVERIFY(errors.open(QIODevice::ReadOnly));
        QVERIFY2(errors.size() == 0, errors.readAll().constData());
    }

    void uncreatablePublicDocumentsEndsStart()
    {
        QTemporaryDir tmp;
        const QString blocked = blockedFolderPath(tmp);
        QVERIFY(!blocked.isEmpty());
        const QString profile = tmp.filePath("ProgramData");

        const QString windows = tmp.filePath("windows.txt");
        std::unique_ptr<QProcess> p =
            startProgram(blocked, profile, QProcess::ForwardedErrorChannel, true, windows);
        QVERIFY(p->waitForFinished(60000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 255);  // -1
        QVERIFY(!QFileInfo::exists(profile));
        // Said in a window before the end.
        QFile seen(windows);
        QVERIFY(seen.open(QIODevice::ReadOnly));
        const QByteArray text = seen.readAll();
        QVERIFY2(text.startsWith("WINDOW " + QByteArray(kStartFailureTitle) + " | The folder for the program's data"),
                 text.constData());
    }
};

int main(int argc, char** argv)
{
    // The stand-in: waits until its input closes.
    if (argc > 1 && std::strcmp(argv[1], "idle") == 0) {
        char buffer[256];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        return 0;
    }
    QCoreApplication app(argc, argv);
    TstProgramStart test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_programstart.moc"
