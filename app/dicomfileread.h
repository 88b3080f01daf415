#ifndef MALVORANT_DICOMFILEREAD_H
#define MALVORANT_DICOMFILEREAD_H

#include "dcmfile.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QThread;

// A DICOM file turned into a recording off the window's thread: reading and
// converting a large file takes seconds, which must never freeze the window.
// One file at a time; the answer comes back on the thread that started it.
class DicomFileRead
{
public:
    struct Result
    {
        QString sourcePath;
        QString ecgPath;
        CDcmFile dcm;           // the file's patient, note and refusal
        bool converted = false; // the recording was written and holds samples
        qint64 startTime = 0;   // its recording time
        // Not converted because the recording could not be written there
        // (dcm.systemError says why); empty otherwise.
        QString failedFolder;
        // What the reading said of its failures, for the flow's error line.
        std::string details;
    };
    using Done = std::function<void(Result&)>;

    DicomFileRead() = default;
    // Waits for a conversion that still runs: it ends by itself.
    ~DicomFileRead();
    DicomFileRead(const DicomFileRead&) = delete;
    DicomFileRead& operator=(const DicomFileRead&) = delete;

    // Converts sourcePath into ecgPath (its folder made as needed), then
    // calls done. False, and nothing started, while a conversion runs.
    bool start(const QString& sourcePath, const QString& ecgPath, Done done);
    bool running() const { return m_thread != nullptr; }

private:
    static void convert(Result& result);
    static void convertFile(Result& result);

    QObject m_context; // the answer's thread
    QThread* m_thread = nullptr;
    std::unique_ptr<Result> m_result;
    Done m_done;
};

#endif
