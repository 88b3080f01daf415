#ifndef MALVORANT_IMPORTEXPORT_H
#define MALVORANT_IMPORTEXPORT_H

#include "bridgeparts.h"
#include "dicomfileread.h"
#include "stagedwrite.h"

#include <QString>
#include <QUrl>

class FlowReportsFailures;
class PatientFlows;
class QmlItems;
class ReplaceQuestion;

// Export of the shown recording as .ecg or DICOM file, import of either as
// the start of a new recording.
class ImportExport
{
public:
    ImportExport(QmlItems& items, const EngineParts& engine, PatientFlows& patients,
                 ReplaceQuestion& replaceQuestion);

    ImportExport(const ImportExport&) = delete;
    ImportExport& operator=(const ImportExport&) = delete;

    // A file of the exported name that is there already is replaced only
    // when its path is agreedReplace (the user said so); otherwise the user
    // is asked.
    void exportEcg(const QUrl& exportUrl, const QString& agreedReplace = QString());
    void exportDcm(const QUrl& exportUrl, const QString& agreedReplace = QString());
    void getExportFileName();
    // Both imports choose their road by the file's content: a DICOM file given
    // to importEcg is imported as DICOM, and the other way round.
    void importEcg(const QUrl& url);
    void importDcm(const QUrl& url);
    // A DICOM file is being read, off the window's thread.
    bool importRunning() const { return m_dicomRead.running(); }

private:
    void importRecording(const FlowReportsFailures& reports, const QString& path);
    void importDicom(const QString& path);
    // The DICOM file read: handed over, or refused (false).
    bool dicomRead(DicomFileRead::Result& read);
    // Puts the changed beat types of the shown recording onto its file.
    bool writeBackShownRecording();
    // The system's error (errno) when that failed; 0 when it gave none.
    int shownWriteError() const;
    // The export's alert and its one error line (what: the export of what to
    // where). reason: why, in words for the user; empty gives the alert's own
    // advice. systemError: the system's error behind it, 0 for none.
    void exportFailed(const FlowReportsFailures& reports, const std::string& what,
                      const QString& reason = QString(), int systemError = 0);
    // True, with the reason shown and logged, when the recording file is refused.
    bool refusedForExport(const FlowReportsFailures& reports, const std::string& what, const QString& source);
    // The recording can't be exported for what it holds (refusal): said and logged.
    void refuseRecording(const FlowReportsFailures& reports, const std::string& what, const QString& refusal);
    // The import of path is refused: its alert and its one error line.
    // reason: why, in words for the user; empty when the file gives none.
    // details: what the layers below said, when they said it elsewhere.
    void refuseImport(const FlowReportsFailures& reports, const QString& path, const QString& reason,
                      const std::string& details = std::string());
    // Drops what the import left and what the screen shows of it.
    void forgetImport();
    // Hands the import over and opens the form for the file's patient.
    void handOver(const ImportHandOver& handOver);
    // The patient name every exported file begins with.
    QString exportPatientName() const;
    // Tells the user where an exported file went, or asks whether to replace
    // the file that is there, or why the export failed.
    void placed(const FlowReportsFailures& reports, const std::string& what, stagedwrite::Outcome outcome,
                const QUrl& exportUrl, bool dicom, const QString& path, const QString& reason, int systemError);

    QmlItems& m_items;
    EngineParts m_engine;
    PatientFlows& m_patients;
    ReplaceQuestion& m_replaceQuestion;
    DicomFileRead m_dicomRead;
};

#endif
