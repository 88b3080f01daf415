/*
 * Tests the startup helpers. The first two cover pure functions: adding the executable's folder to
 * a search path, and matching a process name. The folder tests steer setUpAppFolders through two
 * environment variables pointing into a temporary folder. They check the resulting AppFolders
 * paths, the made list of folders it created, and removeMadeFolders, which undoes them. The last
 * test checks purgeOldLogFiles against file birth times.
 */
#include "appfolders.h"
#include "blockedpath.h"
#include "isolatedhome.h"
#include "startup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

// Built once for the whole process, before any test slot runs; initTestCase refuses to go on
// unless it reports itself valid.
static IsolatedHome isolatedHome;

class TstStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(isolatedHome.isValid()); }

    void cleanup()
    {
        // Qt runs cleanup after every test function, so the folder locations one test sets never
        // reach the next.
        qunsetenv("MALVORANT_PUBLIC_DOCUMENTS");
        qunsetenv("ALLUSERSPROFILE");
    }

    void searchPath_data()
    {
        QTest::addColumn<QByteArray>("exe");
        QTest::addColumn<QByteArray>("oldPath");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QByteArray>("newPath");
        // The executable's folder goes in front of the old entries, joined with a colon; a null
        // result means the path is left as it was.
        QTest::newRow("folder in front") << QByteArray("/opt/malvorant/bin/Malvorant")
                                         << QByteArray("/usr/bin:/bin") << true
                                         << QByteArray("/opt/malvorant/bin:/usr/bin:/bin");
        // With no old path the result still ends in a colon, an empty trailing entry.
        QTest::newRow("empty path") << QByteArray("/opt/m/Malvorant") << QByteArray() << true
                                    << QByteArray("/opt/m:");
        // An empty entry would put the current folder on the search path.
        QTest::newRow("root folder") << QByteArray("/Malvorant") << QByteArray("/bin") << true
                                     << QByteArray("/:/bin");
        // A bare name has no folder to add, so no path is returned.
        QTest::newRow("no separator") << QByteArray("Malvorant") << QByteArray("/bin") << false
                                      << QByteArray();
        // A folder holding the colon separator cannot be one entry, so it is refused rather than
        // split.
        QTest::newRow("separator in folder") << QByteArray("/opt/a:b/Malvorant")
                                             << QByteArray("/bin") << false << QByteArray();
    }

    void searchPath()
    {
        QFETCH(QByteArray, exe);
        QFETCH(QByteArray, oldPath);
        QFETCH(bool, changed);
        QFETCH(QByteArray, newPath);
        // Only when a value comes back is its contents compared; dereferencing an empty optional
        // would be undefined.
        const std::optional<QByteArray> path = pathWithExeDir(exe, oldPath);
        QCOMPARE(path.has_value(), changed);
        if (changed)
            QCOMPARE(*path, newPath);
    }

    void instanceName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("match");
        QTest::newRow("exact") << "Malvorant" << true;
        // Text around the name still matches, but the three case rows show the match is
        // case-sensitive.
        QTest::newRow("prefix and suffix") << "oldMalvorant-8.0" << true;
        QTest::newRow("lower case") << "malvorant" << false;
        QTest::newRow("upper case") << "MALVORANT" << false;
        QTest::newRow("unreadable") << "<unknown>" << false;
    }

    void instanceName()
    {
        QFETCH(QString, name);
        QFETCH(bool, match);
        QCOMPARE(isInstanceName(name), match);
    }

    void foldersAreMade()
    {
        QTemporaryDir tmp;
        const QString docs = tmp.filePath(QStringLiteral("Public/Documents"));
        const QString profile = tmp.filePath(QStringLiteral("ProgramData"));
        qputenv("MALVORANT_PUBLIC_DOCUMENTS", QFile::encodeName(docs));
        qputenv("ALLUSERSPROFILE", QFile::encodeName(profile));

        AppFolders folders;
        QVERIFY(setUpAppFolders(folders));
        // The data and program-data folders end in a slash; the log folder does not.
        QCOMPARE(folders.dataFolder, docs + "/MalvorantData/");
        QCOMPARE(folders.programDataFolder, profile + "/");
        QCOMPARE(folders.logFolder, profile + "/Malvorant/logs");
        QVERIFY(QFileInfo(docs + "/MalvorantData/tmp").isDir());
        QVERIFY(QFileInfo(folders.logFolder).isDir());

        // A second start finds everything in place, and makes nothing.
        QVERIFY(setUpAppFolders(folders));
        // The same AppFolders is reused, and its made list ends empty, so it reflects only the
        // latest call.
        QCOMPARE(folders.made, QStringList());
    }

    // A refused start takes away the folders it made while they are empty,
    // and none that were there before it.
    void madeFoldersGoAgain()
    {
        QTemporaryDir tmp;
        const QString docs = tmp.filePath(QStringLiteral("Public"));
        const QString profile = tmp.filePath(QStringLiteral("ProgramData"));
        QVERIFY(QDir().mkpath(docs));
        QVERIFY(QDir().mkpath(profile + "/Malvorant"));
        qputenv("MALVORANT_PUBLIC_DOCUMENTS", QFile::encodeName(docs));
        qputenv("ALLUSERSPROFILE", QFile::encodeName(profile));

        AppFolders folders;
        QVERIFY(setUpAppFolders(folders));
        QCOMPARE(folders.dataFolderError, 0);
        // Folders that already existed (docs and profile/Malvorant) are absent, and each parent
        // comes before its child.
        QCOMPARE(folders.made, (QStringList{docs + "/MalvorantData", docs + "/MalvorantData/tmp",
                                            profile + "/Malvorant/logs"}));
        // The log of the refusal stays, and its folder with it.
        QFile log(folders.logFolder + "/malvorantlog.error");
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.close();
        // The logs folder now holds a file, so it stays; the two empty data folders go, and the
        // list is cleared either way.
        removeMadeFolders(folders);
        QVERIFY(folders.made.isEmpty());
        QVERIFY(!QFileInfo::exists(docs + "/MalvorantData"));
        QVERIFY(QFileInfo(docs).isDir());
        QVERIFY(QFileInfo::exists(log.fileName()));
        QVERIFY(QFileInfo(profile + "/Malvorant").isDir());
    }

    // The data folder can't be made: the system's reason is kept for the
    // start to say, and nothing below it is tried.
    void unmakeableDataFolderKeepsItsReason()
    {
        QTemporaryDir tmp;
        const QString docs = tmp.filePath(QStringLiteral("Public"));
        QVERIFY(QDir().mkpath(docs));
        QFile blocker(docs + "/MalvorantData");
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file in the folder's place
        blocker.close();
        qputenv("MALVORANT_PUBLIC_DOCUMENTS", QFile::encodeName(docs));
        qputenv("ALLUSERSPROFILE", QFile::encodeName(tmp.filePath(QStringLiteral("ProgramData"))));

        AppFolders folders;
        QVERIFY(setUpAppFolders(folders));
        // The errno from the blocked mkdir is kept while setUpAppFolders still returns true, so
        // the start can report it itself.
        QCOMPARE(folders.dataFolderError, EEXIST);
        QVERIFY(!folders.made.contains(docs + "/MalvorantData/tmp"));
        QVERIFY(QFileInfo(docs + "/MalvorantData").isFile());
    }

    void uncreatableDocumentsFail()
    {
        QTemporaryDir tmp;
        // An empty path means the helper could not build an unmakeable location here, and the test
        // cannot run.
        const QString blocked = blockedFolderPath(tmp);
        QVERIFY(!blocked.isEmpty());
        qputenv("MALVORANT_PUBLIC_DOCUMENTS", QFile::encodeName(blocked));
        qputenv("ALLUSERSPROFILE", QFile::encodeName(tmp.filePath(QStringLiteral("ProgramData"))));

        AppFolders folders;
        QVERIFY(!setUpAppFolders(folders));
        // The program-data folder was never made, so the failure comes before any profile folder
        // is attempted.
        QVERIFY(!QFileInfo::exists(tmp.filePath(QStringLiteral("ProgramData"))));
    }

    void purgeRemovesOldLogsOnly()
    {
        QTemporaryDir tmp;
        const QStringList candidates = {"malvorantlog", "malvorantlog.error", "MalvorantLog.bak"};
        const QStringList others = {"other.txt", "malvorant.log"};
        for (const QString& name : candidates + others) {
            QFile f(tmp.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QDir(tmp.path()).mkdir(QStringLiteral("malvorantlog.d"));
        const auto exists = [&](const QString& name) { return QFileInfo::exists(tmp.filePath(name)); };

        // The age test rests on birth time; an invalid QDateTime means the file system does not
        // record it.
        const QDateTime born = QFileInfo(tmp.filePath(candidates.first())).birthTime();
        if (!born.isValid()) {
            // Without birth times nothing may go, however late it is.
            purgeOldLogFiles(tmp.path(), QDateTime::currentDateTime().addYears(10), 1);
            for (const QString& name : candidates + others)
                QVERIFY(exists(name));
            QSKIP("this file system keeps no birth times");
        }

        const qint64 age = kLogPurgeAgeSeconds;
        const QDateTime now = QDateTime::currentDateTime();
        // The second argument acts as the current time; here the files are one hour short of the
        // maximum age, so nothing may go.
        purgeOldLogFiles(tmp.path(), now.addSecs(age - 3600), age);
        for (const QString& name : candidates + others)
            QVERIFY2(exists(name), qPrintable(name));

        // Five seconds past the age, every file whose name starts with malvorantlog in any case
        // goes, while malvorant.log and other.txt stay.
        purgeOldLogFiles(tmp.path(), now.addSecs(age + 5), age);
        for (const QString& name : candidates)
            QVERIFY2(!exists(name), qPrintable(name));
        for (const QString& name : others)
            QVERIFY2(exists(name), qPrintable(name));
        // A directory whose name matches is kept, so only files are purged.
        QVERIFY(exists(QStringLiteral("malvorantlog.d")));
    }
};

QTEST_GUILESS_MAIN(TstStartup)
#include "tst_startup.moc"
