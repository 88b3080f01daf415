#include "exportpaths.h"
#include "fileecg.h"
#include "readonlyscope.h"
#include "stagedwrite.h"
#include "umaskscope.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace exportpaths;

namespace {

bool writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

} // namespace

class TstExportPaths : public QObject
{
    Q_OBJECT

private slots:
    void names_data()
    {
        QTest::addColumn<QString>("patient");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("dicom");
        QTest::newRow("plain") << "Rex" << "12_17_20240101_101500.ecg"
                               << "/x/Rex_12_17_20240101_101500.ecg" << "/x/Rex_12_17_20240101_101500.dce";
        QTest::newRow("dots kept in the name") << "Mr. Rex" << "12_17_20240101_101500.ecg"
                               << "/x/Mr. Rex_12_17_20240101_101500.ecg" << "/x/Mr. Rex_12_17_20240101_101500.dce";
        QTest::newRow("several dots") << "Rex" << "a.b.ecg" << "/x/Rex_a.b.ecg" << "/x/Rex_a.dce";
        QTest::newRow("escape attempt") << "../../etc/x" << "1_2.ecg"
                               << "/x/.._.._etc_x_1_2.ecg" << "/x/.._.._etc_x_1_2.dce";
        QTest::newRow("reserved characters") << "Bo*?:\"<>|\\\n" << "1_2.ecg"
                               << "/x/Bo__________1_2.ecg" << "/x/Bo__________1_2.dce";
        QTest::newRow("non-ASCII") << "Müller" << "1_2.ecg" << "/x/Müller_1_2.ecg" << "/x/Müller_1_2.dce";
    }

    void names()
    {
        QFETCH(QString, patient);
        QFETCH(QString, file);
        QFETCH(QString, data);
        QFETCH(QString, dicom);
        QCOMPARE(exportDataPath("/x", patient, file), data);
        QCOMPARE(exportDicomPath("/x", patient, file), dicom);
    }

    void shownNames()
    {
        QCOMPARE(dicomFileNameOf("12_17_20240101_101500.ecg"), QString("12_17_20240101_101500.dce"));
        QCOMPARE(dicomFileNameOf("a.b.ecg"), QString("a.dce"));
    }

    void localPaths()
    {
        QCOMPARE(localPathOf(QUrl("file:///home/vet/Exports")), QString("/home/vet/Exports"));
        QCOMPARE(localPathOf(QUrl("file:///home/vet/My%20Exports")), QString("/home/vet/My Exports"));
        QCOMPARE(localPathOf(QUrl("file://server/share/x")), QString("//server/share/x"));
    }

    void kindByContent_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        const QByteArray sync("\xAA\xAA\xAA\xAA\x55\x55\x55\x55", 8);
        QTest::newRow("version 2") << sync + QByteArray("\x00\x02", 2) + QByteArray(200, 0)
                                   << int(ImportKind::Recording);
        QTest::newRow("version 1") << sync + QByteArray("\x00\x01", 2) + QByteArray(200, 0)
                                   << int(ImportKind::Recording);
        QTest::newRow("version 3") << sync + QByteArray("\x00\x03", 2) + QByteArray(200, 0)
                                   << int(ImportKind::Unknown);
        QTest::newRow("records only (version 0)") << QByteArray(1600, 0) << int(ImportKind::Unknown);
        QTest::newRow("DICOM") << QByteArray(128, 0) + "DICM" + QByteArray(100, 1) << int(ImportKind::Dicom);
        QTest::newRow("truncated sync") << sync.left(5) << int(ImportKind::Unknown);
        QTest::newRow("empty") << QByteArray() << int(ImportKind::Unknown);
        QTest::newRow("random") << QByteArray("\x13\x37 not a recording at all", 26) << int(ImportKind::Unknown);
    }

    void kindByContent()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        QTemporaryDir dir;
        // The name says .ecg whatever the content.
        const QString path = dir.filePath("x.ecg");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        QCOMPARE(int(importKindOf(path)), kind);
    }

    void unreadable()
    {
        QTemporaryDir dir;
        QCOMPARE(int(importKindOf(dir.filePath("missing.ecg"))), int(ImportKind::Unreadable));
    }

    // A report or export goes beside its name first: an existing file is
    // replaced only when that was agreed, a failed write leaves the folder as
    // it was, and no staging file stays behind.
    void stagedWrites_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("replace");
        QTest::addColumn<bool>("writeSucceeds");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QByteArray>("after"); // the destination's bytes afterwards, empty: none
        using stagedwrite::Outcome;
        QTest::newRow("new file") << false << false << true << int(Outcome::Written) << QByteArray("new");
        QTest::newRow("new file, replace allowed") << false << true << true << int(Outcome::Written)
                                                   << QByteArray("new");
        QTest::newRow("existing kept") << true << false << true << int(Outcome::Exists) << QByteArray("earlier");
        QTest::newRow("existing replaced") << true << true << true << int(Outcome::Written) << QByteArray("new");
        QTest::newRow("failed write, nothing there") << false << false << false << int(Outcome::Failed)
                                                     << QByteArray();
        QTest::newRow("failed write keeps the earlier file") << true << true << false << int(Outcome::Failed)
                                                             << QByteArray("earlier");
    }

    void stagedWrites()
    {
        QFETCH(bool, existing);
        QFETCH(bool, replace);
        QFETCH(bool, writeSucceeds);
        QFETCH(int, outcome);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        const QString path = dir.filePath("Bella_12_17_20240101_101500.pdf");
        if (existing) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("earlier");
        }
        bool called = false;
        const auto result = stagedwrite::writeFile(path, replace, [&](const QString& staging) {
            called = true;
            // Beside the destination, never the destination itself.
            if (QFileInfo(staging).absolutePath() != QFileInfo(path).absolutePath() || staging == path)
                return false;
            QFile f(staging);
            if (!f.open(QIODevice::WriteOnly))
                return false;
            f.write(writeSucceeds ? "new" : "ne"); // a failed write leaves half a file
            return writeSucceeds;
        });
        QCOMPARE(int(result), outcome);
        QCOMPARE(called, !(existing && !replace));
        QFile f(path);
        if (after.isEmpty()) {
            QVERIFY(!f.exists());
        } else {
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), after);
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 after.isEmpty() ? QStringList() : QStringList{QFileInfo(path).fileName()});
    }

    // Where the file can't be made or put in place: a failure with its
    // reason for the user, and nothing left behind.
    void stagedWriteFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("replace");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("written"); // whether the writer was called
        QTest::addColumn<QString>("reason"); // %1: the folder
        QTest::newRow("folder not there") << "missing/report.pdf" << false << false << false
                                          << "The folder %1/missing does not exist.";
        QTest::newRow("folder not writable") << "report.pdf" << false << true << false
                                             << "You may not save files in the folder %1.";
        QTest::newRow("a folder of that name replaced") << "taken.pdf" << true << false << true
                                                        << "A folder of that name is in %1: a file can't replace it.";
    }

    void stagedWriteFailures()
    {
        QFETCH(QString, name);
        QFETCH(bool, replace);
        QFETCH(bool, readOnly);
        QFETCH(bool, written);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("taken.pdf"));
        QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ReadOther | QFile::ExeOther));
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        bool called = false;
        QString why;
        stagedwrite::Outcome result;
        {
            std::optional<ReadOnlyScope> unwritable;
            if (readOnly) {
                unwritable.emplace(dir.path(), QString());
                QVERIFY2(unwritable->works(), "the folder could not be made unwritable");
            }
            result = stagedwrite::writeFile(dir.filePath(name), replace, [&](const QString& staging) {
                called = true;
                return writeText(staging, "new");
            }, &why);
        }
        QCOMPARE(int(result), int(stagedwrite::Outcome::Failed));
        QCOMPARE(called, written);
        QCOMPARE(why, reason.arg(QDir::toNativeSeparators(dir.path())));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    }

    // The placed file has the mode a new file in the folder gets from the
    // umask, however the writer made the staging file; a replaced file gives
    // the new one its mode.
    void stagedWriteModes_data()
    {
        QTest::addColumn<int>("umask");
        QTest::addColumn<int>("existing"); // mode of the file replaced; -1: none
        QTest::addColumn<int>("placed");
        QTest::newRow("umask 022") << 022 << -1 << 0644;
        QTest::newRow("umask 027") << 027 << -1 << 0640;
        QTest::newRow("umask 002") << 002 << -1 << 0664;
        QTest::newRow("umask 077") << 077 << -1 << 0600;
        QTest::newRow("replaces 0644") << 077 << 0644 << 0644;
        QTest::newRow("replaces 0640") << 022 << 0640 << 0640;
        QTest::newRow("replaces 0600") << 022 << 0600 << 0600;
        QTest::newRow("replaces 0664") << 077 << 0664 << 0664;
    }

    void stagedWriteModes()
    {
        QFETCH(int, umask);
        QFETCH(int, existing);
        QFETCH(int, placed);
        QTemporaryDir dir;
        const QString path = dir.filePath("Bella_12_17_20240101_101500.dce");
        if (existing >= 0) {
            QVERIFY(writeText(path, "earlier"));
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(existing)) == 0);
        }
        const UmaskScope scope{mode_t(umask)};
        QString reason;
        const auto result = stagedwrite::writeFile(path, existing >= 0, [&](const QString& staging) {
            // As a writer of the program's own files would leave it.
            return writeText(staging, "new") && ::chmod(QFile::encodeName(staging).constData(), 0600) == 0;
        }, &reason);
        QCOMPARE(int(result), int(stagedwrite::Outcome::Written));
        QVERIFY(reason.isEmpty());
        QCOMPARE(modeOf(path), placed);
    }

    // The staging file's name leaves room for its suffix within the folder's
    // limit, and a cut name ends on a whole character.
    void stagingNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kept"); // bytes of the name the staging name keeps
        const QString euro = QString(QChar(0x20AC));       // 3 bytes
        const QString clef = QString::fromUcs4(U"\U0001D11E"); // 4 bytes
        QTest::newRow("short") << QString("Bella_1_2.pdf") << 13;
        QTest::newRow("243 bytes fit") << QString(243, 'a') << 243;
        QTest::newRow("244 bytes cut") << QString(244, 'a') << 243;
        QTest::newRow("250 bytes") << QString(246, 'a') + ".pdf" << 243;
        QTest::newRow("255 bytes, two-byte characters") << QString(127, QChar(0xFC)) + "x" << 242;
        QTest::newRow("255 bytes, three-byte characters, cut between two") << euro.repeated(85) << 243;
        QTest::newRow("255 bytes, four-byte characters") << "ab" + clef.repeated(63) + "x" << 242;
        QTest::newRow("255 bytes, mixed") << "M" + QString(QChar(0xFC)) + clef + euro.repeated(81) + "Rexxy" << 241;
    }

    void stagingNames()
    {
        QFETCH(QString, name);
        QFETCH(int, kept);
        const QByteArray bytes = name.toUtf8();
        QVERIFY(bytes.size() <= 255);
        const QByteArray staging = stagedwrite::stagingName(bytes, 255);
        QVERIFY(staging.size() <= 255);
        QCOMPARE(staging, bytes.left(kept) + ".XXXXXX.part");
        // Nothing cut through: the staging name is whole UTF-8 and starts
        // with whole characters of the name.
        QVERIFY(QUtf8StringView(staging).isValidUtf8());
        QVERIFY(name.startsWith(QString::fromUtf8(bytes.left(kept))));
    }

    // A name that fits the folder but not with the staging suffix is written
    // under its own name; a name too long for any file is refused with why.
    void longNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("written");
        QTest::newRow("250 bytes") << QString(246, 'a') + ".pdf" << true;
        QTest::newRow("255 bytes, multi-byte characters")
            << QString(121, QChar(0xE9)) + QString(QChar(0x20AC)) + "Bella1.dce" << true;
        QTest::newRow("256 bytes") << QString(252, 'a') + ".ecg" << false;
    }

    void longNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, written);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QString reason;
        const auto result = stagedwrite::writeFile(path, false, [&](const QString& staging) {
            return writeText(staging, "new");
        }, &reason);
        if (written) {
            QCOMPARE(int(result), int(stagedwrite::Outcome::Written));
            QVERIFY(reason.isEmpty());
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
        } else {
            QCOMPARE(int(result), int(stagedwrite::Outcome::Failed));
            QCOMPARE(reason, QString("The file name is 256 bytes long, and this folder takes names of at most 255 "
                                     "bytes. A shorter patient name gives a shorter file name."));
            QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TstExportPaths)
#include "tst_exportpaths.moc"
