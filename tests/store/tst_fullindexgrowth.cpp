// The disk that holds the database fills just as SQLite must grow the index
// of its write-ahead log (the "-shm" file it maps): past the 128 KiB the
// index has from its first mapping on, or at that first mapping. SQLite
// reports that as a disk I/O error and keeps the system's error (ENOSPC)
// for the program. A commit, an upgrade and a first start that meet it each
// say that the disk is full. The database lies on a small tmpfs in this
// test's own mount namespace (an ordinary user makes one in a user
// namespace of its own).
//
// To land the fill at the index's growth, the log is grown first (and kept,
// as SQLite keeps a persistent one), so that writes into it need no room,
// and the index is filled to the last frame its 128 KiB hold.

#include "dbfailure.h"
#include "dbman.h"
#include "debuglog.h"
#include "logindexblocks.h"
#include "ownmounts.h"
#include "patientman.h"
#include "settingsman.h"
#include "storetestutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>
#include <sys/mount.h>

#include <memory>

// Set by main: this process has a mount namespace of its own.
static bool g_ownMounts = false;

namespace {

const QString kFull = QStringLiteral("There is no space left on the disk that holds the database.");

// The frames of the log whose pages the first 128 KiB of the index hold:
// SQLite's first 32 KiB region holds 4,062 (its headers take the rest),
// each other one 4,096.
const int kFramesIn128KiB = 4062 + 3 * 4096;
// The log as this test grows it beforehand: more frames than any step here writes.
const int kGrownLogFrames = kFramesIn128KiB + 1500;
// A page of the small disk (a tmpfs counts its room in them).
const qint64 kDiskPage = 4096;

enum class Meets { Commit, Upgrade, FirstStart };

// A connection of the test's own through SQLite itself, closed at the end.
struct Raw
{
    sqlite3* db = nullptr;
    int frames = 0; // frames in the log after the last commit
    QString error;

    explicit Raw(const QString& path)
    {
        if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
            error = QString::fromUtf8(sqlite3_errmsg(db));
        // Counts the log's frames; no automatic fold of the log into the
        // database either (this hook takes the place of SQLite's own).
        sqlite3_wal_hook(
            db,
            [](void* self, sqlite3*, const char*, int n) {
                static_cast<Raw*>(self)->frames = n;
                return SQLITE_OK;
            },
            this);
    }
    ~Raw() { sqlite3_close(db); }

    bool exec(const QString& sql)
    {
        char* message = nullptr;
        if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message) == SQLITE_OK)
            return true;
        error = QStringLiteral("%1: %2").arg(sql, QString::fromUtf8(message));
        sqlite3_free(message);
        return false;
    }

    qint64 value(const QString& sql)
    {
        sqlite3_stmt* statement = nullptr;
        qint64 v = -1;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            v = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return v;
    }

    // Keeps the log file when the last connection closes (SQLite's
    // persistent log); leaves what the log holds unfolded (as a run that
    // was killed leaves it).
    void keepLog()
    {
        int on = 1;
        sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &on);
    }
    void leaveUnfolded() { sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr); }

    // Commits until the log holds exactly `target` frames: a few hundred a
    // transaction, then one at a time (a row of one page changed writes one).
    bool addFramesUpTo(int target)
    {
        if (!exec("create table if not exists growth (n int); insert into growth values (0)"))
            return false;
        while (frames < target - 500) {
            if (!bulk(400))
                return false;
        }
        while (frames < target) {
            if (!exec("update growth set n = n + 1 where rowid = 1"))
                return false;
        }
        return frames == target;
    }

    // One transaction that writes about `pages` pages of their own.
    bool bulk(int pages)
    {
        return exec(QStringLiteral("begin; create table if not exists bulk (b blob); "
                                   "insert into bulk values %1; commit")
                        .arg(QStringList(pages, QStringLiteral("(zeroblob(400))")).join(QLatin1Char(','))));
    }
};

// A file's size in bytes.
qint64 sizeOf(const QString& path)
{
    return QFileInfo(path).size();
}

} // namespace

Q_DECLARE_METATYPE(Meets)

class TstFullIndexGrowth : public QObject
{
    Q_OBJECT

    QTemporaryDir m_work;
    std::unique_ptr<CDebugLog> m_log;
    QString m_disk;

    QString data() const { return m_disk + "/data/"; }
    QString path() const { return data() + "zqr.sqlite3"; }

    // A first start's database on the small disk, with pages of 512 bytes
    // (the log's frames are small: the test's disk can be), made as the
    // program makes it.
    bool makeDatabase()
    {
        {
            int from = -1, to = -1;
            CDbMan db(data(), from, to);
            CSettingsMan settings(QStringLiteral("MalvorantQml"), db.database(), from, to);
            CPatientMan patients(db.database(), &settings, from, to, 1);
            if (!db.isOk() || !settings.isOk())
                return false;
        }
        return smallPages();
    }

    bool smallPages()
    {
        Raw raw(path());
        if (!raw.exec("pragma journal_mode=delete; pragma page_size=512; vacuum; pragma journal_mode=wal")) {
            qWarning() << raw.error;
            return false;
        }
        return true;
    }

    // A log of kGrownLogFrames frames, kept by SQLite when the last
    // connection closes, whose frames are all folded in and then begun
    // again: later frames are written over its bytes, asking the disk for
    // nothing.
    bool growLog()
    {
        Raw raw(path());
        raw.keepLog();
        bool ok = raw.exec("create table pad (b blob)");
        for (int i = 0; ok && i < 300; ++i)
            ok = raw.exec("insert into pad values (zeroblob(400))");
        while (ok && raw.frames < kGrownLogFrames)
            ok = raw.exec("update pad set b = randomblob(400)");
        ok = ok && raw.exec("drop table pad") && raw.exec("pragma wal_checkpoint(RESTART)")
             && raw.exec("create table restart (x int); drop table restart");
        if (!ok)
            qWarning() << raw.error;
        return ok && raw.frames < 100 && sizeOf(path() + "-wal") > qint64(kGrownLogFrames) * (512 + 24);
    }

    // Fills the small disk, then gives back `pages` of its pages.
    bool fillLeaving(qint64 pages)
    {
        const QString filler = m_disk + "/filler";
        return ownmounts::fillDiskOf(m_disk) && QFile::resize(filler, QFileInfo(filler).size() - pages * kDiskPage);
    }

private slots:
    void initTestCase()
    {
        if (!g_ownMounts)
            QSKIP("a small disk of the test's own needs a mount namespace: this system allows one neither to "
                  "this user nor in an unprivileged user namespace");
        QVERIFY(m_work.isValid());
        QVERIFY(QDir().mkpath(m_work.filePath("logs")));
        m_log = std::make_unique<CDebugLog>(1, false, m_work.filePath("logs").toStdString(), "malvorantlog");
        g_pDebugLog = m_log.get();
        // SQLite's log index gets its blocks from the first connection on,
        // as in the program.
        std::string why;
        QVERIFY2(platform::giveLogIndexesDiskBlocks(CDbMan::kLogIndexBytes, &why), why.c_str());
    }

    void init()
    {
        m_disk = m_work.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        QVERIFY(QDir().mkpath(m_disk));
        QVERIFY2(::mount("tmpfs", QFile::encodeName(m_disk).constData(), "tmpfs", 0, "size=24m,mode=0700") == 0,
                 "tmpfs could not be mounted");
        // The data folder without its "tmp": the start check copies the
        // database to the system's temporary folder, not onto this disk.
        QVERIFY(QDir().mkpath(data()));
    }

    void cleanup()
    {
        ::umount2(QFile::encodeName(m_disk).constData(), MNT_DETACH);
    }

    void cleanupTestCase()
    {
        g_pDebugLog = nullptr;
    }

    void fullDiskAtTheIndexGrowthIsSaidSo_data()
    {
        QTest::addColumn<Meets>("meets");
        QTest::newRow("commit") << Meets::Commit;
        QTest::newRow("upgrade") << Meets::Upgrade;
        QTest::newRow("first start") << Meets::FirstStart;
    }

    void fullDiskAtTheIndexGrowthIsSaidSo()
    {
        QFETCH(Meets, meets);
        const QString shm = path() + "-shm";
        switch (meets) {
        case Meets::Commit: {
            // The patient form's save: its commit writes the frame past the
            // last one the index's 128 KiB hold.
            QVERIFY(makeDatabase());
            QVERIFY(growLog());
            int from = -1, to = -1;
            CDbMan db(data(), from, to);
            QVERIFY2(db.isOk(), qPrintable(db.errorText()));
            CSettingsMan settings(QStringLiteral("MalvorantQml"), db.database(), from, to);
            CPatientMan patients(db.database(), &settings, from, to, 1);
            QCOMPARE(sizeOf(shm), CDbMan::kLogIndexBytes);
            {
                Raw other(path());
                QVERIFY2(other.addFramesUpTo(kFramesIn128KiB), qPrintable(other.error));
            }
            QCOMPARE(sizeOf(shm), CDbMan::kLogIndexBytes);
            QVERIFY2(fillLeaving(0), "the disk did not fill");

            const DbFailureWatch watch;
            QCOMPARE(patients.createPatient(QStringLiteral("Bella"), QStringLiteral("B-1"), QStringLiteral("Anna"),
                                            QStringLiteral("Berg"), 2, 2, 12.5f, 0, QStringLiteral("Beagle"), 0,
                                            QString(), QString()),
                     -1);
            QVERIFY(watch.failed());
            // An I/O error as SQLite gives it, at the index's growth.
            QCOMPARE(watch.error().nativeErrorCode().toInt() & 0xff, SQLITE_IOERR);
            QCOMPARE(sizeOf(shm), CDbMan::kLogIndexBytes);
            QCOMPARE(watch.cause(), kFull);
            QVERIFY2(QString::fromStdString(watch.systemWords()).contains("No space left on device"),
                     watch.systemWords().c_str());
            break;
        }
        case Meets::Upgrade: {
            // A database of version 18 whose log a run that ended without
            // closing it left unfolded, all but 100 of the frames the
            // index's 128 KiB hold: the step to version 19 (which rewrites
            // the PACS rows) writes past them.
            QCOMPARE(StoreTest::buildOldDatabase(path(), 18), QString());
            qint64 pages = 0;
            {
                Raw raw(path());
                // The rows the step rewrites; and a database of a megabyte
                // (the start asks for that much room), which the copy taken
                // before the upgrade takes from the disk.
                QVERIFY2(raw.exec("with recursive n(i) as (select 1 union all select i + 1 from n where i < 3000) "
                                  "insert into pacsTable (idx, patientName, ownerFirst, ownerLast, sUuid) "
                                  "select i, 'Hoppel' || i, '', 'Meyer', '1.2.826.0.1.3680043.10.543.' || i from n")
                             && raw.bulk(2200),
                         qPrintable(raw.error));
            }
            QVERIFY(smallPages());
            QVERIFY(growLog());
            {
                Raw raw(path());
                raw.leaveUnfolded();
                QVERIFY2(raw.addFramesUpTo(kFramesIn128KiB - 100), qPrintable(raw.error));
                pages = raw.value("pragma page_count");
            }
            // Room for the copy (and its journal while it is made), a few
            // pages more: not the eight pages the index grows by.
            const qint64 copyPages = (pages * 512 + kDiskPage - 1) / kDiskPage;
            QVERIFY2(copyPages * kDiskPage > CDbMan::kRoomForLogs, "the database is too small for the test");
            QVERIFY2(fillLeaving(copyPages + 1 + 3), "the disk did not fill");

            int from = -1, to = -1;
            CDbMan db(data(), from, to);
            QVERIFY(!db.isOk());
            QVERIFY2(db.errorText().contains("from version 18: step to version 19 failed"), qPrintable(db.errorText()));
            QVERIFY2(db.errorText().endsWith(kFull), qPrintable(db.errorText()));
            QVERIFY2(QString::fromStdString(db.systemWords()).contains("disk I/O error")
                         && QString::fromStdString(db.systemWords()).contains("No space left on device"),
                     db.systemWords().c_str());
            QVERIFY(!db.backupPath().isEmpty());
            // The index began to grow and found no room.
            QVERIFY(sizeOf(shm) < CDbMan::kLogIndexBytes + 32 * 1024);
            break;
        }
        case Meets::FirstStart: {
            // The data folder is new: the database is made, then the disk
            // fills before SQLite first maps the log's index.
            int from = -1, to = -1;
            CDbMan db(data(), from, to);
            QVERIFY2(db.isOk(), qPrintable(db.errorText()));
            QVERIFY2(!QFileInfo::exists(shm) || sizeOf(shm) < 32 * 1024, "the index was mapped before the settings");
            QVERIFY2(fillLeaving(0), "the disk did not fill");
            const DbFailureWatch watch;
            CSettingsMan settings(QStringLiteral("MalvorantQml"), db.database(), from, to);
            QVERIFY(!settings.isOk());
            QVERIFY(watch.failed());
            QCOMPARE(watch.error().nativeErrorCode().toInt() & 0xff, SQLITE_IOERR);
            QCOMPARE(watch.cause(), kFull);
            QVERIFY2(QString::fromStdString(watch.systemWords()).contains("No space left on device"),
                     watch.systemWords().c_str());
            break;
        }
        }
    }
};

int main(int argc, char** argv)
{
    g_ownMounts = ownmounts::ownMountNamespace();
    QCoreApplication app(argc, argv);
    TstFullIndexGrowth test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fullindexgrowth.moc"
