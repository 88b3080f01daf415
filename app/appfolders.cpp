/*
 * Resolves the data, program-data and log folders from the platform's public documents and
 * all-users profile folders and makes the missing ones, noting in AppFolders::made each folder the
 * call created, parents before children. removeMadeFolders walks that list backwards, and rmdir
 * leaves any folder no longer empty. purgeOldLogFiles stands apart: it deletes log-named files old
 * enough by birth time.
 */
#include "appfolders.h"

#include "platformfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace {

// Makes one folder whose parent is there; notes it in made when this call
// made it. 0 when the folder is there after, else the system's error.
int makeFolder(const QString& path, QStringList& made)
{
    const QString clean = QDir::cleanPath(path);
    std::error_code error;
    if (std::filesystem::create_directory(std::filesystem::path(QFile::encodeName(clean).toStdString()), error)) {
        made << clean;
        return 0;
    }
    // create_directory gives false and no error when the folder already exists as a directory, so
    // that case gives 0 without noting it.
    return error ? error.value() : 0;
}

// Makes the folder and every missing folder above it, noting each it made.
int makeFolders(const QString& path, QStringList& made)
{
    const QString clean = QDir::cleanPath(path);
    if (QFileInfo(clean).isDir())
        return 0;
    // For /a/b with only / there: /a is made, then /a/b; a path that is its own parent stops the
    // climb.
    const QString parent = QFileInfo(clean).path();
    if (parent != clean) {
        if (const int error = makeFolders(parent, made))
            return error;
    }
    return makeFolder(clean, made);
}

} // namespace

bool setUpAppFolders(AppFolders& folders)
{
    const QString documents = platform::publicDocumentsFolder();
    if (documents.isEmpty())
        return false;
    folders.dataFolder = documents + QLatin1String("/MalvorantData/");
    folders.dataFolderNative = QDir::toNativeSeparators(folders.dataFolder);
    folders.programDataFolder = platform::allUsersProfileFolder() + QLatin1Char('/');
    folders.logFolder = folders.programDataFolder + QLatin1String("Malvorant/logs");
    folders.made.clear();

    folders.dataFolderError = makeFolder(folders.dataFolder, folders.made);
    // tmp is tried only inside a data folder that is there, and its failure is not kept.
    if (folders.dataFolderError == 0)
        makeFolder(folders.dataFolder + QLatin1String("tmp"), folders.made);
    // An error making the log folder is dropped; the result stays true.
    makeFolders(folders.logFolder, folders.made);
    return true;
}

void removeMadeFolders(AppFolders& folders)
{
    // takeLast takes the newest first, so a child goes before its parent.
    while (!folders.made.isEmpty())
        QDir().rmdir(folders.made.takeLast());
}

void purgeOldLogFiles(const QString& logFolder, const QDateTime& now, qint64 maxAgeSeconds)
{
    const QFileInfoList entries = QDir(logFolder).entryInfoList(
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        if (!entry.fileName().contains(QLatin1String(kLogBaseName), Qt::CaseInsensitive))
            continue;
        const QDateTime born = entry.birthTime();
        if (!born.isValid())
            continue;
        // A birth time after now gives a negative age and the file stays; with 30 days, a file
        // born exactly 30 days before now is removed.
        if (born.secsTo(now) >= maxAgeSeconds)
            QFile::remove(entry.filePath());
    }
}
