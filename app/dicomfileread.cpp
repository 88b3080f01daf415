/*
 * Converts a DICOM file into an ECG recording on a worker QThread and answers on the thread that
 * owns m_context. start fills a heap Result that the worker writes through a raw pointer. The
 * queued finished handler joins and deletes the thread, then hands the Result to the callback. A
 * non-null m_thread marks a conversion in progress, and start refuses a second one.
 */
#include "dicomfileread.h"

#include "debuglog.h"
#include "fileecg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <filesystem>
#include <system_error>

DicomFileRead::~DicomFileRead()
{
    if (m_thread) {
        // Joining first keeps the worker from writing into m_result after it is freed.
        m_thread->wait();
        delete m_thread;
    }
}

void DicomFileRead::convert(Result& result)
{
    // The flow that gets the result reports a failure, with these details.
    const FlowReportsFailures reports;
    convertFile(result);
    // Read after convertFile returns, so the details cover every failure reported during it.
    result.details = reports.details();
}

void DicomFileRead::convertFile(Result& result)
{
    // Only the folder itself: a data folder that is gone is not made again here.
    const QString folder = QFileInfo(result.ecgPath).absolutePath();
    std::error_code made;
    // create_directory makes only the last folder, and an existing folder sets no error. On
    // failure failedFolder names the parent, where the folder could not be made.
    std::filesystem::create_directory(std::filesystem::path(QFile::encodeName(folder).toStdString()), made);
    if (made) {
        result.dcm.systemError = made.value();
        result.failedFolder = QFileInfo(folder).absolutePath();
        debugLogFailure("DicomFileRead: unable to make the folder " + folder.toStdString() + ": " + made.message());
        return;
    }
    if (!result.dcm.dicomToEcgConversion(QUrl::fromLocalFile(result.sourcePath), result.ecgPath)) {
        // A nonzero system error means the recording could not be written, so its folder is
        // reported.
        if (result.dcm.systemError != 0)
            result.failedFolder = folder;
        return;
    }
    CFileEcg file;
    if (!file.openFileReadOnly(result.ecgPath.toStdString())) {
        debugLogFailure("DicomFileRead: the converted file " + result.ecgPath.toStdString() + " can't be opened");
        return;
    }
    result.startTime = file.recordingTime;
    // Converted only when the file holds at least one record.
    result.converted = file.getRecordCount() > 0;
    file.close();
    if (!result.converted)
        debugLogFailure("DicomFileRead: no samples in " + result.ecgPath.toStdString());
}

bool DicomFileRead::start(const QString& sourcePath, const QString& ecgPath, Done done)
{
    if (m_thread) {
        debugLogError("DicomFileRead: " + sourcePath.toStdString() + " not read: another file is being read");
        // m_result and m_done of the running conversion stay untouched.
        return false;
    }
    m_result = std::make_unique<Result>();
    m_result->sourcePath = sourcePath;
    m_result->ecgPath = ecgPath;
    m_done = std::move(done);
    Result* result = m_result.get();
    m_thread = QThread::create([result] { convert(*result); });
    // Queued to this thread: the result is read once the worker has ended.
    QObject::connect(m_thread, &QThread::finished, &m_context, [this] {
        // Waiting after finished makes sure the thread has fully exited before it is deleted.
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
        // Moved into locals before the call, so the callback may start another conversion.
        const std::unique_ptr<Result> finished = std::move(m_result);
        const Done answer = std::move(m_done);
        m_done = nullptr;
        if (answer)
            answer(*finished);
    });
    m_thread->start();
    return true;
}
