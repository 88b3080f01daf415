#include "blockedpath.h"
#include "diskroom.h"
#include "filesafety.h"
#include "isolatedhome.h"
#include "logindexblocks.h"
#include "periodicsync.h"
#include "platformfolders.h"
#include "processlist.h"
#include "registryoptions.h"
#include "soundoutput.h"
#include "soundserverstandin.h"
#include "umaskscope.h"
#include "userfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// Built before the test object. The cases that read the user's Documents folder and the `data`
// folder resolve them under its path.
static IsolatedHome isolatedHome;

namespace {

// Reads a file's access ACL in its raw kernel form, so two files' ACLs can be compared byte for
// byte. A read error, including a file with no ACL attribute, gives an empty array, so two such
// files compare equal.
QByteArray accessAcl(const QString& path)
{
    // 1024 bytes hold the 4-byte header plus 127 entries of 8 bytes each; the `left` call trims
    // the buffer to the size `getxattr` reported.
    QByteArray acl(1024, '\0');
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), "system.posix_acl_access", acl.data(),
                                 std::size_t(acl.size()));
    return n < 0 ? QByteArray() : acl.left(int(n));
}

// A POSIX ACL as the kernel stores it: version 2, then (tag, permissions, id).
QByteArray aclXattr(const QList<QList<unsigned>>& entries)
{
    QByteArray out;
    // Appends `value` little-endian in `bytes` bytes. For example, `put(2, 4)` appends 02 00 00
    // 00.
    auto put = [&](unsigned value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.append(char((value >> (8 * i)) & 0xff));
    };
    // Each entry is 2 bytes of tag, 2 of permissions and 4 of id, so three entries give 4 + 24 =
    // 28 bytes.
    put(2, 4);
    for (const QList<unsigned>& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        // An entry without a third value gets the all-ones id that the ACL format uses for entries
        // naming no user or group.
        put(e.value(2, 0xffffffffu), 4);
    }
    return out;
}

} // namespace

// The slots below run in declaration order, all in one process with one umask and one environment.
class TstPlatform : public QObject
{
    Q_OBJECT

private:
    // A copy of sleep under a name no other process carries, started n times.
    QString startProbes(const QTemporaryDir& dir, const QString& name, int n,
                        std::vector<std::unique_ptr<QProcess>>& probes)
    {
        // The copy is made once per name and reused by later calls with the same name. Its 0700
        // mode lets it run.
        const QString exe = dir.filePath(name);
        if (!QFile::exists(exe)) {
            if (!QFile::copy(QStringLiteral("/bin/sleep"), exe))
                return QString();
            QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // Each probe runs `sleep 300`, long enough to outlive the test. An empty result means the
        // copy or a start failed; probes already started stay in `probes` for the caller.
        for (int i = 0; i < n; ++i) {
            auto p = std::make_unique<QProcess>();
            p->start(exe, {QStringLiteral("300")});
            if (!p->waitForStarted())
                return QString();
            probes.push_back(std::move(p));
        }
        return exe;
    }

    // Returns -1 when the list can't be read, so a failed listing never passes for a count of 0.
    static int countNamed(const QString& name)
    {
        std::vector<platform::ProcessEntry> list;
        if (!platform::listProcesses(list))
            return -1;
        return int(std::count_if(list.begin(), list.end(),
                                 [&](const platform::ProcessEntry& e) { return e.name == name; }));
    }

    // Waits for each kill to finish, so a count taken right after no longer finds these processes.
    static void stop(std::vector<std::unique_ptr<QProcess>>& probes)
    {
        for (auto& p : probes) {
            p->kill();
            p->waitForFinished();
        }
        probes.clear();
    }

private slots:
    void initTestCase() { QVERIFY(isolatedHome.isValid()); }

    // Runs after every test function, even a failed one.
    void cleanup()
    {
        qunsetenv("MALVORANT_PUBLIC_DOCUMENTS");
        qunsetenv("ALLUSERSPROFILE");
    }

    void openedFileIsKeptFromChildren_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::newRow("read") << QByteArray("rb");
        QTest::newRow("read and change") << QByteArray("r+b");
        QTest::newRow("write") << QByteArray("wb");
    }

    // A child the program starts (the installer) must not inherit an open
    // recording: it would hold the disk, which then can't be made read-only
    // or unmounted.
    void openedFileIsKeptFromChildren()
    {
        // The file is created empty first so that the read modes "rb" and "r+b" can open it.
        QFETCH(QByteArray, mode);
        QTemporaryDir tmp;
        const std::string path = tmp.filePath(QStringLiteral("a.ecg")).toStdString();
        QFile seed(QString::fromStdString(path));
        QVERIFY(seed.open(QIODevice::WriteOnly));
        seed.close();
        std::FILE* f = platform::openFile(path, mode.constData());
        QVERIFY(f);
        const int flags = fcntl(fileno(f), F_GETFD);
        // The stream is closed before the checks, so a failing `QVERIFY`, which returns from the
        // function, does not leak it.
        std::fclose(f);
        QVERIFY(flags != -1);
        QVERIFY(flags & FD_CLOEXEC);
    }

    void executablePathIsThisProgram()
    {
        QCOMPARE(platform::executablePath(), QCoreApplication::applicationFilePath());
    }

    // The environment variable overrides the default. The first call must create the missing
    // "shared/Documents", two levels deep.
    void publicDocumentsFromEnvironmentIsCreated()
    {
        QTemporaryDir tmp;
        const QString wanted = tmp.filePath(QStringLiteral("shared/Documents"));
        qputenv("MALVORANT_PUBLIC_DOCUMENTS", QFile::encodeName(wanted));
        QCOMPARE(platform::publicDocumentsFolder(), wanted);
        QVERIFY(QFileInfo(wanted).isDir());
        // An existing folder is fine too.
        QCOMPARE(platform::publicDocumentsFolder(), wanted);
    }

    // The folder can't be made, so an empty string is returned rather than a path that is not a
    // usable folder.
    void publicDocumentsUncreatableIsEmpty()
    {
        QTemporaryDir tmp;
        const QString blocked = blockedFolderPath(tmp);
        QVERIFY(!blocked.isEmpty());
        qputenv("MALVORANT_PUBLIC_DOCUMENTS", QFile::encodeName(blocked));
        QCOMPARE(platform::publicDocumentsFolder(), QString());
        // A regular file in place of the folder is no folder either.
        qputenv("MALVORANT_PUBLIC_DOCUMENTS", QFile::encodeName(QFileInfo(blocked).path()));
        QCOMPARE(platform::publicDocumentsFolder(), QString());
    }

    // Removing the folder first makes the call create it, whichever earlier test touched it.
    void publicDocumentsDefaultsToUserDocuments()
    {
        const QString expected = QDir(isolatedHome.path()).filePath(QStringLiteral("home/Documents"));
        QDir(expected).removeRecursively();
        QCOMPARE(platform::publicDocumentsFolder(), expected);
        QVERIFY(QFileInfo(expected).isDir());
    }

    void allUsersProfile()
    {
        // The variable's value comes back as given, although nothing creates /srv/ProgramData
        // here.
        qputenv("ALLUSERSPROFILE", "/srv/ProgramData");
        QCOMPARE(platform::allUsersProfileFolder(), QStringLiteral("/srv/ProgramData"));
        qunsetenv("ALLUSERSPROFILE");
        // Without the variable, the result falls back to the `data` folder of the isolated home.
        QCOMPARE(platform::allUsersProfileFolder(),
                 QDir(isolatedHome.path()).filePath(QStringLiteral("data")));
    }

    // The first entry is this test process, with the file name of its executable as its name.
    void processListStartsWithThisProcess()
    {
        std::vector<platform::ProcessEntry> list;
        QVERIFY(platform::listProcesses(list));
        QVERIFY(!list.empty());
        QCOMPARE(list.front().pid, qint64(::getpid()));
        QCOMPARE(list.front().name, QFileInfo(QCoreApplication::applicationFilePath()).fileName());

        // The second argument caps the list: 1 gives one entry, and 0 gives an empty list that
        // still counts as success.
        QVERIFY(platform::listProcesses(list, 1));
        QCOMPARE(list.size(), size_t(1));
        QVERIFY(platform::listProcesses(list, 0));
        QVERIFY(list.empty());
    }

    void processListNamesRunningExecutables()
    {
        QTemporaryDir tmp;
        // The pid in the name keeps parallel runs from counting each other's probes.
        const QString name = QStringLiteral("PlatProbe%1").arg(::getpid());
        const QString lower = name.toLower();
        std::vector<std::unique_ptr<QProcess>> probes;
        QVERIFY(!startProbes(tmp, name, 2, probes).isEmpty());
        // The lower-case copy is a separate executable, so the counts of 2 and 1 show that names
        // match case-sensitively.
        QVERIFY(!startProbes(tmp, lower, 1, probes).isEmpty());
        QCOMPARE(countNamed(name), 2);
        QCOMPARE(countNamed(lower), 1);
        stop(probes);
        // After `stop`, the name must no longer be listed.
        QCOMPARE(countNamed(name), 0);
    }

    void replacedExecutableKeepsItsName()
    {
        QTemporaryDir tmp;
        const QString name = QStringLiteral("GoneProbe%1").arg(::getpid());
        std::vector<std::unique_ptr<QProcess>> probes;
        const QString exe = startProbes(tmp, name, 1, probes);
        QVERIFY(!exe.isEmpty());
        // The executable is deleted while the probe runs, yet its name is still reported as it was
        // started.
        QVERIFY(QFile::remove(exe));
        QCOMPARE(platform::processExecutableName(probes.front()->processId()), name);
        stop(probes);
    }

    void unreadableProcessIsUnknown()
    {
        // Pid 0 is not a readable process, so the placeholder text is returned instead of an empty
        // name.
        QCOMPARE(platform::processExecutableName(0), QStringLiteral("<unknown>"));
    }

    void registryOptionsAreReadFromTheUserStore()
    {
        QTemporaryDir tmp;
        // Points native user-scope settings at the temporary folder, so the real user store is
        // neither read nor written.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp.path());
        {
            // The inner scope destroys `writer` before the reads, so its values are written out
            // first.
            QSettings writer(QSettings::NativeFormat, QSettings::UserScope,
                             QStringLiteral("Yarlo-Telemedicine"), QStringLiteral("Malvorant-Ecg"));
            writer.setValue(QStringLiteral("Options/UpdatePostponedCount"), 3);
            writer.setValue(QStringLiteral("Options/YARLO_SAP_ID"), QStringLiteral("SAP-42"));
            // The same key in another group must not be found, which shows the option is looked up
            // only under "Options".
            writer.setValue(QStringLiteral("Other/YARLO_SAP_ID"), QStringLiteral("wrong group"));
        }
        QCOMPARE(platform::readRegistryOption(QStringLiteral("UpdatePostponedCount")).toInt(), 3);
        QCOMPARE(platform::readRegistryOption(QStringLiteral("YARLO_SAP_ID")).toString(),
                 QStringLiteral("SAP-42"));
        // A missing option gives an invalid `QVariant`, not a default value.
        QVERIFY(!platform::readRegistryOption(QStringLiteral("Missing")).isValid());
    }

    // Owner-only narrows the program's own files and folders, never a shared
    // folder; new files are owner-only whatever the mask says.
    // A file being written is synced at the interval from the sync's own
    // thread, while it stays where it was made; once its name leads
    // nowhere (its folder went) that is told, and a stop ends it all.
    void periodicSyncWatchesItsFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("growing.ecg");
        std::FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb");
        QVERIFY(f);
        // 50 ms interval, so three syncs normally come within a fraction of a second; the 10 s
        // timeout is for slow machines.
        platform::PeriodicSync sync(std::chrono::milliseconds(50));
        QVERIFY(sync.start(f, QFile::encodeName(path).toStdString()));
        // The writer's stream may close first: the sync has its own descriptor.
        QVERIFY(std::fputs("records", f) >= 0 && std::fclose(f) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(sync.stats().syncs >= 3, 10000);
        QCOMPARE(sync.error(), 0);
        QVERIFY(!sync.fileGone());
        // Removing the file makes its name lead nowhere, and the sync must notice that within the
        // timeout.
        QVERIFY(QFile::remove(path));
        QTRY_VERIFY_WITH_TIMEOUT(sync.fileGone(), 10000);
        sync.stop();
        QVERIFY(!sync.isRunning());
        // After `stop`, 200 ms is four intervals; an unchanged count shows no sync ran after the
        // stop.
        const int syncs = sync.stats().syncs;
        QTest::qWait(200);
        QCOMPARE(sync.stats().syncs, syncs);
    }

    // The room left is the system's figure; a folder that is not there says
    // why; blocks are given to an open file, and one open only for reading says why.
    void diskRoom()
    {
        QTemporaryDir dir;
        // Starts at -1 so that a call that never writes `error` can't pass the comparison with 0.
        int error = -1;
        QVERIFY(platform::freeBytesAt(QFile::encodeName(dir.path()).toStdString(), error) > 0);
        QCOMPARE(error, 0);
        // A missing path gives -1 bytes, with the reason in `error`.
        QCOMPARE(platform::freeBytesAt(QFile::encodeName(dir.filePath("gone/deeper")).toStdString(), error), -1);
        QCOMPARE(error, ENOENT);
        QFile file(dir.filePath("index"));
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Returns 0 or an errno value. The file grows to 65536 bytes.
        QCOMPARE(platform::allocateFileBlocks(file.handle(), 65536), 0);
        QCOMPARE(QFileInfo(file.fileName()).size(), 65536);
        struct stat st {};
        QCOMPARE(::fstat(file.handle(), &st), 0);
        // `st_blocks` counts 512-byte units, so at least 128 of them cover the 65536 bytes.
        QVERIFY2(st.st_blocks * 512 >= 65536, qPrintable(QString::number(st.st_blocks))); // not a hole
        file.close();
        QFile readOnly(file.fileName());
        QVERIFY(readOnly.open(QIODevice::ReadOnly));
        // A descriptor opened only for reading can't be given blocks, and the error comes back as
        // EBADF.
        QCOMPARE(platform::allocateFileBlocks(readOnly.handle(), 131072), EBADF);
    }

    // SQLite's index of a write-ahead log has real blocks for the reserve
    // from its first mapping on, also when SQLite removed it with its last
    // connection and made it again.
    void sqliteLogIndexHasItsBlocks()
    {
        std::string why;
        // Must be called before any connection opens the database, so that it applies from the
        // index's first mapping.
        QVERIFY2(platform::giveLogIndexesDiskBlocks(131072, &why), why.c_str());
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath("t.sqlite3"));
        const auto blocks = [&] {
            struct stat st {};
            return ::stat((path + "-shm").constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : qint64(-1);
        };
        // Two rounds. The second opens the database after the first round's close removed the
        // "-shm" file, showing that the reserve applies again to a re-created index.
        for (const char* step : {"create table t (x); insert into t values (1)", "insert into t values (2)"}) {
            sqlite3* db = nullptr;
            QCOMPARE(sqlite3_open(path.constData(), &db), SQLITE_OK);
            QCOMPARE(sqlite3_exec(db, "pragma journal_mode=wal", nullptr, nullptr, nullptr), SQLITE_OK);
            QCOMPARE(sqlite3_exec(db, step, nullptr, nullptr, nullptr), SQLITE_OK);
            // The index is at the full 131072-byte reserve while the connection is still open.
            QCOMPARE(QFileInfo(QFile::decodeName(path + "-shm")).size(), 131072);
            QVERIFY2(blocks() >= 131072, qPrintable(QString::number(blocks())));
            QCOMPARE(sqlite3_close(db), SQLITE_OK);
            QVERIFY(!QFileInfo::exists(QFile::decodeName(path + "-shm"))); // removed by the last connection
        }
    }

    void ownerOnlyFilesAndFolders()
    {
        QTemporaryDir tmp;
        // Keeps the permission and special bits, such as the sticky bit in 01777; -1 means `stat`
        // failed.
        auto mode = [](const QString& path) {
            struct stat st {};
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
        };
        const QString own = tmp.filePath(QStringLiteral("own"));
        const QString shared = tmp.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(own) && QDir().mkdir(shared));
        QVERIFY(::chmod(QFile::encodeName(own).constData(), 0755) == 0);
        // World-writable with the sticky bit, as a shared folder is. `setOwnerOnly` must refuse it
        // and leave its mode as it was.
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
        QVERIFY(platform::setOwnerOnly(own.toStdString()));
        QCOMPARE(mode(own), 0700);
        QVERIFY(!platform::setOwnerOnly(shared.toStdString()));
        QCOMPARE(mode(shared), 01777);

        // With the umask at 0, the 0600 result can only come from `createOwnerOnlyFile` itself.
        // The old mask is restored before any check can return early.
        const mode_t oldMask = ::umask(0);
        const QString file = own + QStringLiteral("/f");
        std::FILE* f = platform::createOwnerOnlyFile(file.toStdString());
        ::umask(oldMask);
        QVERIFY(f);
        QVERIFY(std::fputs("x", f) >= 0);
        QVERIFY(platform::syncFile(f));
        std::fclose(f);
        QCOMPARE(mode(file), 0600);
        QVERIFY(platform::syncFolderOf(file.toStdString()));
        // A folder that doesn't exist can't be synced, and the call reports false.
        QVERIFY(!platform::syncFolder(tmp.filePath(QStringLiteral("missing")).toStdString()));
    }

    // A file given to the user gets the mode a new file in its folder gets:
    // the umask's, or the folder's default ACL's (the umask then does not
    // count); the umask is read without being changed.
    void newFileModes_data()
    {
        QTest::addColumn<int>("umask");
        QTest::addColumn<QByteArray>("defaultAcl"); // empty: none
        QTest::addColumn<int>("mode");
        // Without an ACL the mode is 0666 less the umask; for example, 0666 & ~022 = 0644.
        QTest::newRow("umask 022") << 022 << QByteArray() << 0644;
        QTest::newRow("umask 027") << 027 << QByteArray() << 0640;
        QTest::newRow("umask 002") << 002 << QByteArray() << 0664;
        QTest::newRow("umask 077") << 077 << QByteArray() << 0600;
        // user rw, group r, a named group rw, mask rw, others nothing
        QTest::newRow("default ACL with a named group")
            << 077 << aclXattr({{0x01, 6}, {0x04, 4}, {0x08, 6, 4242}, {0x10, 6}, {0x20, 0}}) << 0660;
        // With no mask entry the group entry limits the group bits: 7&6, 5&6, 6&6 give 0646
        // despite umask 022.
        QTest::newRow("default ACL, owner and others only")
            << 022 << aclXattr({{0x01, 7}, {0x04, 5}, {0x20, 6}}) << 0646;
    }

    void newFileModes()
    {
        QFETCH(int, umask);
        QFETCH(QByteArray, defaultAcl);
        QFETCH(int, mode);
        QTemporaryDir tmp;
        const QByteArray folder = QFile::encodeName(tmp.path());
        // A file system without ACL support skips the row instead of failing it.
        if (!defaultAcl.isEmpty()
            && ::setxattr(folder.constData(), "system.posix_acl_default", defaultAcl.constData(),
                          std::size_t(defaultAcl.size()), 0) != 0)
            QSKIP(qPrintable(QStringLiteral("no ACLs on this file system: ") + QString::fromLocal8Bit(strerror(errno))));
        const QString reference = tmp.filePath(QStringLiteral("reference"));
        // The Xs are replaced with a unique part; the 5 passed below matches the five characters
        // of ".part" after them.
        std::string staging = folder.toStdString() + "/x.XXXXXX.part";
        std::optional<unsigned> read, forNew;
        int fd = -1, created = -1;
        {
            // Everything that depends on the umask happens inside this scope, while the row's mask
            // is set.
            const UmaskScope scope{mode_t(umask)};
            read = platform::processUmask();
            forNew = platform::newFileMode(folder.toStdString());
            // What the system gives a file created there with 0666.
            fd = ::open(QFile::encodeName(reference).constData(), O_CREAT | O_EXCL | O_WRONLY, 0666);
            created = platform::createUniqueFile(staging, 5);
            // `umask` returns the previous mask, so getting the row's value back shows the calls
            // above left the mask unchanged.
            QCOMPARE(int(::umask(mode_t(umask))), umask); // read without being changed
        }
        QVERIFY(fd >= 0);
        ::close(fd);
        // An empty optional shows as -1, which no row expects.
        QCOMPARE(read ? int(*read) : -1, umask);
        QCOMPARE(forNew ? int(*forNew) : -1, mode);
        // The reference file, created by the system with 0666, must get the mode `newFileMode`
        // predicted.
        QCOMPARE(modeOf(reference), mode);

        // A staging file is private while written and ends like the reference,
        // inherited ACL entries included.
        QCOMPARE(created, 0);
        // The template was rewritten in place, so `staging` now holds the real file name.
        QVERIFY(staging.find("XXXXXX") == std::string::npos);
        QCOMPARE(modeOf(QString::fromStdString(staging)), 0600);
        QCOMPARE(platform::setOwnFileMode(staging, unsigned(mode)), 0);
        QCOMPARE(modeOf(QString::fromStdString(staging)), mode);
        // The staging file must carry the same inherited ACL entries as the reference, such as the
        // named group, not only the same mode bits.
        QCOMPARE(accessAcl(QString::fromStdString(staging)), accessAcl(reference));
    }

    // Modes and renames of files given to the user: a link is never followed,
    // a name that is taken is never replaced unless asked.
    void userFileOperations()
    {
        QTemporaryDir tmp;
        const std::string dir = QFile::encodeName(tmp.path()).toStdString();
        auto write = [](const std::string& path, const char* text) {
            QFile f(QString::fromStdString(path));
            return f.open(QIODevice::WriteOnly) && f.write(text) > 0;
        };
        const std::string file = dir + "/report.pdf", link = dir + "/link.pdf", other = dir + "/other.pdf";
        QVERIFY(write(file, "report") && write(other, "other"));
        QVERIFY(::chmod(file.c_str(), 0640) == 0);
        QVERIFY(::symlink(file.c_str(), link.c_str()) == 0);
        // The 9999 fallback makes an empty result fail the comparison.
        QCOMPARE(platform::regularFileMode(file).value_or(9999), 0640u);
        // A symlink is not a regular file, even when its target is one, so it gives no mode.
        QVERIFY(!platform::regularFileMode(link));
        QVERIFY(!platform::regularFileMode(dir + "/missing"));
        // Changing the mode through a link fails, and the target keeps 0640.
        QVERIFY(platform::setOwnFileMode(link, 0666) != 0);
        QCOMPARE(modeOf(QString::fromStdString(file)), 0640);

        QCOMPARE(platform::renameNoReplace(other, file), EEXIST);
        // A symlink occupies its name just as a file does.
        QCOMPARE(platform::renameNoReplace(other, link), EEXIST);
        QVERIFY(QFile::exists(QString::fromStdString(other)));
        QCOMPARE(platform::renameNoReplace(other, dir + "/new.pdf"), 0);
        QVERIFY(!QFile::exists(QString::fromStdString(other)));
        // Replacing overwrites `file`, whose contents then read "other".
        QCOMPARE(platform::renameReplacing(dir + "/new.pdf", file), 0);
        QFile replaced(QString::fromStdString(file));
        QVERIFY(replaced.open(QIODevice::ReadOnly));
        QCOMPARE(replaced.readAll(), QByteArray("other"));
        // "new.pdf" was moved away by the previous call, so the source is gone.
        QCOMPARE(platform::renameReplacing(dir + "/new.pdf", file), ENOENT);

        // 255 is the name-length limit the temporary folder's file system reports here.
        QCOMPARE(platform::fileNameLimit(dir), std::size_t(255));
        std::string unmakeable = dir + "/missing/x.XXXXXX.part";
        // Creation fails with the folder's ENOENT, passed back as the return value.
        QCOMPARE(platform::createUniqueFile(unmakeable, 5), ENOENT);
    }

    // A sound output is there while a server listens on the session's
    // socket, or one is named; a socket left by a server that ended is none.
    void soundOutputFollowsTheServer()
    {
        QTemporaryDir runtime;
        // Each variable's "set" flag is saved along with its value, so an unset variable is
        // restored as unset and not as empty.
        const QByteArray names[] = {"XDG_RUNTIME_DIR", "PULSE_SERVER", "PULSE_RUNTIME_PATH"};
        QList<QPair<bool, QByteArray>> saved;
        for (const QByteArray& name : names)
            saved.append({qEnvironmentVariableIsSet(name.constData()), qgetenv(name.constData())});
        // Points the session's runtime folder at an empty temporary folder, so the default socket
        // is `runtime/pulse/native`.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        qunsetenv("PULSE_SERVER");
        qunsetenv("PULSE_RUNTIME_PATH");
        const bool machineHasOne = platform::soundOutputAvailable();
        {
            SoundServerStandIn server(runtime.filePath(QStringLiteral("pulse/native")));
            QVERIFY(server.isListening());
            QVERIFY(platform::soundOutputAvailable());
        }
        if (!machineHasOne) {
            QVERIFY(QFile::exists(runtime.filePath(QStringLiteral("pulse/native"))));
            QVERIFY(!platform::soundOutputAvailable());
            // A named server counts as output without any socket in the runtime folder.
            qputenv("PULSE_SERVER", "tcp:127.0.0.1");
            QVERIFY(platform::soundOutputAvailable());
        }
        // Restores the three variables saved at the start, so later runs see the original
        // environment.
        for (int i = 0; i < 3; ++i) {
            if (saved[i].first)
                qputenv(names[i].constData(), saved[i].second);
            else
                qunsetenv(names[i].constData());
        }
    }
};

// Creates a `QCoreApplication` without a GUI, which `applicationFilePath` in the tests needs.
QTEST_GUILESS_MAIN(TstPlatform)
#include "tst_platform.moc"
