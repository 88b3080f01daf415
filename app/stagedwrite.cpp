#include "stagedwrite.h"

#include "debuglog.h"
#include "fileerror.h"
#include "filesafety.h"
#include "userfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace stagedwrite {

namespace {

// The staging file's unique part and ending.
constexpr char kUniquePart[] = ".XXXXXX";
constexpr char kEnding[] = ".part";
constexpr std::size_t kSuffixBytes = sizeof(kUniquePart) - 1 + sizeof(kEnding) - 1;

std::string systemText(int error)
{
    return platform::systemErrorText(error);
}

QString reasonOf(int error, const QString& folder, const char* failedStep)
{
    return platform::fileErrorReason(error, folder, failedStep);
}

// Removes the staging file unless it was put in place.
struct StagingFile
{
    ~StagingFile()
    {
        std::error_code ec;
        if (!placed && !path.empty())
            std::filesystem::remove(std::filesystem::path(path), ec);
    }

    std::string path;
    bool placed = false;
};

// Moves the complete staging file to its destination.
Outcome place(StagingFile& staging, const std::string& destinationPath, bool replace, const QString& folder,
              QString& reason)
{
    if (!replace) {
        // A file that came meanwhile is kept.
        const int error = platform::renameNoReplace(staging.path, destinationPath);
        if (error == EEXIST)
            return Outcome::Exists;
        if (error) {
            debugLogFailure("stagedwrite: unable to move " + staging.path + " to " + destinationPath + ": "
                            + systemText(error));
            reason = reasonOf(error, folder, "put in place");
            return Outcome::Failed;
        }
        staging.placed = true;
        return Outcome::Written;
    }
    // The earlier file is replaced in one step: it stays whole until the new one is complete.
    if (const int error = platform::renameReplacing(staging.path, destinationPath)) {
        debugLogFailure("stagedwrite: unable to replace " + destinationPath + ": " + systemText(error));
        reason = reasonOf(error, folder, "put in place");
        return Outcome::Failed;
    }
    staging.placed = true;
    return Outcome::Written;
}

} // namespace

QByteArray stagingName(const QByteArray& fileName, std::size_t nameLimit)
{
    const std::size_t room = nameLimit > kSuffixBytes ? nameLimit - kSuffixBytes : 0;
    std::size_t cut = std::min(std::size_t(fileName.size()), room);
    // Never inside a character: back to the start of the one cut through.
    if (cut < std::size_t(fileName.size()))
        while (cut > 0 && (static_cast<unsigned char>(fileName[qsizetype(cut)]) & 0xC0) == 0x80)
            --cut;
    return fileName.left(qsizetype(cut)) + kUniquePart + kEnding;
}

Outcome writeFile(const QString& destination, bool replace,
                  const std::function<bool(const QString& staging)>& write, QString* reason)
{
    QString why;
    if (!reason)
        reason = &why;
    reason->clear();
    const QFileInfo target(destination);
    if (!replace && (target.exists() || target.isSymLink()))
        return Outcome::Exists;

    const QString folder = target.absolutePath();
    const std::string folderPath = QFile::encodeName(folder).toStdString();
    const std::string destinationPath = QFile::encodeName(target.absoluteFilePath()).toStdString();
    const QByteArray name = QFile::encodeName(target.fileName());
    const std::size_t limit = platform::fileNameLimit(folderPath);
    if (std::size_t(name.size()) > limit) {
        debugLogFailure("stagedwrite: the name of " + destinationPath + " is " + toStdString(int(name.size()))
                        + " bytes long, the folder takes at most " + toStdString(unsigned(limit)));
        *reason = QStringLiteral("The file name is %1 bytes long, and this folder takes names of at most %2 bytes. "
                                 "A shorter patient name gives a shorter file name.")
                      .arg(name.size())
                      .arg(limit);
        return Outcome::Failed;
    }
    // Beside the destination, so the move is a rename within one folder. A
    // long name (patient names have no limit) is cut for the staging file
    // only: the file placed has the name asked for.
    const QByteArray staged = stagingName(name, limit);
    if (std::size_t(staged.size()) < std::size_t(name.size()) + kSuffixBytes)
        debugLog(1, "stagedwrite: " + destinationPath + " is staged under a shortened name: its name of "
                        + toStdString(int(name.size())) + " bytes leaves no room for the staging suffix");
    StagingFile staging;
    staging.path = folderPath + '/' + staged.toStdString();
    if (const int error = platform::createUniqueFile(staging.path, sizeof(kEnding) - 1)) {
        staging.path.clear();
        debugLogFailure("stagedwrite: unable to create a file in " + folderPath + ": " + systemText(error));
        *reason = reasonOf(error, folder, "created");
        return Outcome::Failed;
    }
    if (!write(QFile::decodeName(QByteArray::fromStdString(staging.path)))) {
        debugLogFailure("stagedwrite: writing " + destinationPath + " failed");
        return Outcome::Failed;
    }

    // Written owner-only; placed with the mode the folder gives new files, or
    // the mode of the file it replaces.
    std::optional<unsigned> mode;
    if (replace)
        mode = platform::regularFileMode(destinationPath);
    if (!mode)
        mode = platform::newFileMode(folderPath);
    if (!mode)
        debugLogFailure("stagedwrite: the file-creation mask can't be read; " + destinationPath
                        + " stays readable by its owner only");
    else if (const int error = platform::setOwnFileMode(staging.path, *mode))
        debugLogFailure("stagedwrite: unable to set the mode of " + staging.path + ": " + systemText(error)
                        + "; " + destinationPath + " stays readable by its owner only");

    // On the disk before its name is: a crash never leaves an empty file
    // where the earlier one was.
    if (const int error = platform::syncFileAt(staging.path)) {
        debugLogFailure("stagedwrite: unable to write " + staging.path + " to the disk: " + systemText(error));
        *reason = reasonOf(error, folder, "written");
        return Outcome::Failed;
    }
    const Outcome placed = place(staging, destinationPath, replace, folder, *reason);
    if (placed == Outcome::Written && !platform::syncFolder(folderPath))
        debugLogFailure("stagedwrite: unable to sync the folder " + folderPath);
    return placed;
}

} // namespace stagedwrite
