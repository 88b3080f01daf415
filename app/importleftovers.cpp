/*
 * Removes files that an import or a send left in the tmp folder. discard clears one hand-over and
 * deletes the converted recording it points to. removeAtStart sweeps the folder of leftovers from
 * an earlier run.
 */
#include "importleftovers.h"

#include "bridgeparts.h"
#include "debuglog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace importleftovers {

void discard(ImportHandOver& handOver)
{
    // A file counts as converted only when the hand-over's temporary path is non-empty and equals
    // its source path. A user's own file, imported as it is, has a different or empty temporary
    // path and is left alone.
    const QString converted =
        !handOver.temporaryPath.isEmpty() && handOver.temporaryPath == handOver.sourcePath ? handOver.temporaryPath
                                                                                          : QString();
    // The hand-over is reset before the removal is tried, so it is forgotten even when the file
    // can't be removed.
    handOver = ImportHandOver();
    if (converted.isEmpty() || !QFileInfo::exists(converted))
        return;
    if (QFile::remove(converted))
        debugLog(2, "CQmlInterface: the import's converted file " + converted.toStdString() + " removed");
    else
        debugLogError("CQmlInterface: unable to remove the import's converted file " + converted.toStdString());
}

int removeAtStart(const QString& tmpFolder)
{
    // Only what the program writes there itself: converted recordings and
    // the send's DICOM files.
    const QFileInfoList entries = QDir(tmpFolder).entryInfoList(
        {QStringLiteral("*.ecg"), QStringLiteral("send_*.dce")}, QDir::Files | QDir::Hidden | QDir::System,
        QDir::NoSort);
    int removed = 0;
    for (const QFileInfo& entry : entries) {
        // Links and entries that are not regular files are skipped even when their names match, so
        // only plain files the patterns name are removed.
        if (entry.isSymLink() || !entry.isFile())
            continue;
        if (QFile::remove(entry.filePath())) {
            ++removed;
            debugLog(1, "CQmlInterface constructor removed " + entry.filePath().toStdString()
                            + ", left by an import or a send of an earlier run");
        } else {
            debugLogError("CQmlInterface constructor unable to remove " + entry.filePath().toStdString()
                          + ", left by an import or a send of an earlier run");
        }
    }
    // The count covers only successful removals; failures are logged but not counted.
    return removed;
}

} // namespace importleftovers
