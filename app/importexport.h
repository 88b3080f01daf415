#ifndef MALVORANT_IMPORTEXPORT_H
#define MALVORANT_IMPORTEXPORT_H

#include "bridgeparts.h"
#include "dicomfileread.h"
#include "stagedwrite.h"

#include <QString>
#include <QUrl>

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
    void importRecording(const QString& path);
    void importDicom(const QString& path);
    // The DICOM file read: handed over, or refused (false).
    bool dicomRead(DicomFileRead::Result& read);
    // Puts the changed beat types of the shown recording onto its file.
    bool writeBackShownRecording();
    // Why that failed, in the user's words; empty when the system gave no cause.
    QString shownWriteReason() const;
    // reason: why, in words for the user; empty gives the alert's own advice.
    void exportFailed(const QString& reason = QString());
    // True, with the reason shown, when the recording file is refused.
    bool refusedForExport(const QString& source);
    // reason: why, in words for the user; empty when the file gives none.
    // tell: the refusal's alert is shown (false: the caller says why).
    void refuseImport(const QString& reason = QString(), bool tell = true);
    // Hands the import over and opens the form for the file's patient.
    void handOver(const ImportHandOver& handOver);
    // The patient name every exported file begins with.
    QString exportPatientName() const;
    // Tells the user where an exported file went, or asks whether to replace
    // the file that is there, or why the export failed.
    void placed(stagedwrite::Outcome outcome, const QUrl& exportUrl, bool dicom, const QString& path,
                const QString& reason);

    QmlItems& m_items;
    EngineParts m_engine;
    PatientFlows& m_patients;
    ReplaceQuestion& m_replaceQuestion;
    DicomFileRead m_dicomRead;
};

#endif
