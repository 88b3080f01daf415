// Starts of the real program on a disk in trouble. The data folder lies on a
// small ext4 with 1 KiB blocks (mke2fs's choice for small volumes) mounted
// through a loop device in this test's own mount namespace. A start on that
// disk full, with the log files an earlier run left beside the database,
// stops with a window that says why, crashes nowhere and changes nothing; a
// log folder that can't be made says so in a window too. The program that
// ends normally leaves the database alone, without its log files.

#include "isolatedhome.h"
#include "loopdisk.h"
#include "programrun.h"
#include "startfailure.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

static IsolatedHome isolatedHome;

// Set by main: this process has a mount namespace of its own.
static bool g_ownMounts = false;

namespace {

// Every file under folder with its size and checksum.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        QByteArray sum = "unreadable";
        if (f.open(QIODevice::ReadOnly)) {
            QCryptographicHash hash(QCryptographicHash::Sha256);
            hash.addData(&f);
            sum = hash.result().toHex();
        }
        out.insert(QDir(folder).relativeFilePath(path), QByteArray::number(QFileInfo(path).size()) + ' ' + sum);
    }
    return out;
}

// The bytes of the log's index in data that have disk blocks: its size, or
// less when it has holes (-1 when it is not there).
qint64 indexBlockBytes(const QString& data)
{
    struct stat st {};
    if (::stat(QFile::encodeName(data + "zqr.sqlite3-shm").constData(), &st) != 0)
        return -1;
    return qMin(qint64(st.st_size), qint64(st.st_blocks) * 512);
}

QByteArray windowsIn(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TstFullStart : public QObject
{
    Q_OBJECT

    QString m_skip;

    // Starts the program and waits for it to end by itself.
    static bool runToEnd(QProcess& p) { return p.waitForStarted(10000) && p.waitForFinished(90000); }

private slots:
    void initTestCase()
    {
        QVERIFY(isolatedHome.isValid());
        if (!g_ownMounts)
            QSKIP("a disk of the test's own needs a mount namespace (run as root)");
        QString why;
        QVERIFY2(programCopyCanStart(&why), qPrintable(why));
    }

    // A run killed outright leaves the database with its log and the log's
    // index; the disk fills to its last block. The next start: no crash, the
    // window's words, every file as it was. With room again it starts, and
    // ended as a user ends it, it leaves no log file beside the database.
    void fullDiskStartRefusesAndChangesNothing()
    {
        QTemporaryDir tmp;
        LoopDisk disk;
        const QString failed = disk.make(tmp.filePath("disk.img"), tmp.filePath("disk"), 16 * 1024, 1024);
        if (!failed.isEmpty())
            QSKIP(qPrintable(failed));
        const QString docs = disk.mountPoint() + "/Public";
        const QString data = docs + "/MalvorantData/";
        const QString profile = tmp.filePath("ProgramData");

        std::unique_ptr<QProcess> first = startProgram(docs, profile, QProcess::ForwardedErrorChannel, false);
        QVERIFY(first->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(data + "zqr.sqlite3-wal")
                                     || first->state() == QProcess::NotRunning,
                                 60000);
        QCOMPARE(first->state(), QProcess::Running);
        // Settled (the start's writes are done) before the end comes.
        QTest::qWait(3000);
        // The first session on the new folder gave the log's index every
        // block of its size; another program reading meanwhile leaves it so.
        QCOMPARE(indexBlockBytes(data), qint64(131072));
        const toolrun::ToolResult read =
            toolrun::runTool("sqlite3", {data + "zqr.sqlite3", "pragma quick_check; select count(*) from sqlite_master;"});
        QVERIFY2(read.exitCode == 0 && read.out.startsWith("ok\n"), read.out + read.err);
        QTest::qWait(1000);
        QCOMPARE(first->state(), QProcess::Running);
        QCOMPARE(indexBlockBytes(data), qint64(131072));
        ::kill(pid_t(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(30000));
        QVERIFY(QFileInfo::exists(data + "zqr.sqlite3-wal"));
        QVERIFY(QFileInfo::exists(data + "zqr.sqlite3-shm"));

        QVERIFY2(disk.fill(0), "the disk did not fill");
        const QMap<QString, QByteArray> before = snapshot(disk.mountPoint());

        const QString windows = tmp.filePath("windows.txt");
        std::unique_ptr<QProcess> refused =
            startProgram(docs, profile, QProcess::ForwardedErrorChannel, true, windows);
        QVERIFY(runToEnd(*refused));
        QCOMPARE(refused->exitStatus(), QProcess::NormalExit); // a SIGBUS is a crash
        QCOMPARE(refused->exitCode(), 255);                     // -1
        const QByteArray said = windowsIn(windows);
        QVERIFY2(said.startsWith("WINDOW " + QByteArray(kStartFailureTitle)
                                 + " | There is too little space left on the disk that holds the database "
                                 + QFile::encodeName(QDir::toNativeSeparators(data + "zqr.sqlite3"))),
                 said.constData());
        QVERIFY2(said.contains("Free some space on that disk, then start the program again. "
                               "The program stops without changing anything."),
                 said.constData());
        QCOMPARE(snapshot(disk.mountPoint()), before);

        // Room again: the program starts, and ends cleanly on the user's word.
        QVERIFY(disk.removeFiller());
        // What main keeps to the end (the list models) is left to the system:
        // no leak check of a sanitizer build sets the exit code.
        std::unique_ptr<QProcess> again = startProgram(docs, profile, QProcess::ForwardedErrorChannel, true);
        QVERIFY(again->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(data + "zqr.sqlite3-shm")
                                     || again->state() == QProcess::NotRunning,
                                 60000);
        QCOMPARE(again->state(), QProcess::Running);
        QTest::qWait(3000);
        again->terminate();
        QVERIFY(again->waitForFinished(60000));
        QCOMPARE(again->exitStatus(), QProcess::NormalExit);
        QCOMPARE(again->exitCode(), 0);
        QVERIFY(QFileInfo::exists(data + "zqr.sqlite3"));
        QVERIFY(!QFileInfo::exists(data + "zqr.sqlite3-wal"));
        QVERIFY(!QFileInfo::exists(data + "zqr.sqlite3-shm"));
    }

    // The program's log folder lies on a disk that is full or read-only:
    // the window gives the disk's true trouble, and the program ends with 1.
    void logFolderTroubleIsShown_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("cause");
        QTest::newRow("full") << false << QStringLiteral("There is no space left on the device.");
        QTest::newRow("read-only") << true << QStringLiteral("is on a disk that can't be written to.");
    }

    void logFolderTroubleIsShown()
    {
        QFETCH(bool, readOnly);
        QFETCH(QString, cause);
        QTemporaryDir tmp;
        LoopDisk disk;
        const QString failed = disk.make(tmp.filePath("disk.img"), tmp.filePath("disk"), 4 * 1024, 1024);
        if (!failed.isEmpty())
            QSKIP(qPrintable(failed));
        const QString profile = disk.mountPoint() + "/ProgramData";
        QVERIFY(QDir().mkpath(profile));
        if (readOnly)
            QCOMPARE(::mount(nullptr, QFile::encodeName(disk.mountPoint()).constData(), nullptr,
                             MS_REMOUNT | MS_RDONLY, nullptr),
                     0);
        else
            QVERIFY2(disk.fill(0), "the disk did not fill");
        const QString docs = tmp.filePath("Public");
        const QString windows = tmp.filePath("windows.txt");
        std::unique_ptr<QProcess> p = startProgram(docs, profile, QProcess::ForwardedErrorChannel, true, windows);
        QVERIFY(runToEnd(*p));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 1);
        const QByteArray said = windowsIn(windows);
        const QByteArray expected = "WINDOW " + QByteArray(kStartFailureTitle) + " | The program's log files in "
                                    + QFile::encodeName(QDir::toNativeSeparators(profile + "/Malvorant/logs"))
                                    + " could not be opened. ";
        QVERIFY2(said.startsWith(expected), said.constData());
        QVERIFY2(said.contains(cause.toUtf8() + " The program stops without changing anything."), said.constData());
        // Nothing of the program was made.
        QVERIFY(!QFileInfo::exists(profile + "/Malvorant/logs"));
    }
};

int main(int argc, char** argv)
{
    // Before any thread starts: a mount namespace of this process's own, so
    // its disks are seen by nobody else and go with the process.
    g_ownMounts = ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    QCoreApplication app(argc, argv);
    TstFullStart test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fullstart.moc"
