#ifndef MALVORANT_DICOMFLOWS_H
#define MALVORANT_DICOMFLOWS_H

#include "bridgeparts.h"
#include "writealerts.h"

#include <QSet>
#include <QString>

#include <string>

class CDcmComm;
class CDcmScheduler;
class DicomStatus;
class PatientFlows;
class DbFailureWatch;
class QmlItems;
class UiPublisher;

// The DICOM flows: worklist and PACS queries, patients from the worklist,
// fetching and sending studies, the connection settings and their tests.
// The answers of the DICOM front and the background upload end here.
class DicomFlows
{
public:
    // scheduler may be null: every call to it is skipped then.
    DicomFlows(QmlItems& items, const EngineParts& engine, UiPublisher& publisher,
               PatientFlows& patients, CDcmComm* comm, CDcmScheduler* scheduler,
               DicomStatus& status);

    DicomFlows(const DicomFlows&) = delete;
    DicomFlows& operator=(const DicomFlows&) = delete;

    void dcmLoadMwl(const QString& patName, const QString& patExtId, const QString& ownerFirst,
                    const QString& ownerLast);
    void dcmLoadPacsList(const QString& patName, const QString& patExtId,
                         const QString& ownerFirst, const QString& ownerLast);
    void dcmMwlItemSelected(int selectedRecordId);
    void dcmMwlItemSelectedForImport(int selectedRecordId);
    void dcmPacsItemSelected(int selectedIdx);
    // The patient saved in the form a worklist or PACS entry without a name
    // asked for gets what the entry was chosen for.
    void dcmItemCompletedInForm(int selectedIdx, bool worklist, int patientId);
    void dcmContinueFileUpload(int fileId);
    void updateDcmSettingsGeneral(const QString& name, const QString& port,
                                  const QString& institution);
    void updateDcmSettingsMwl(const QString& title, const QString& ip, const QString& port);
    void updateDcmSettingsPacs(const QString& title, const QString& ip, const QString& port);
    // The settings page's Save: the three groups stored in one save, then
    // the PACS and worklist steps as their own slots take them.
    void updateDcmSettings(const QString& name, const QString& port, const QString& institution,
                           const QString& pacsTitle, const QString& pacsIp, const QString& pacsPort,
                           const QString& mwlTitle, const QString& mwlIp, const QString& mwlPort);

    void dcmRespSendPacsFile(bool hasNetworkError, bool hasErrorResponse, bool isBackgroundUpload);
    void dcmRespLoadMwl(bool hasNetworkError, bool hasErrorResponse);
    void dcmRespLoadPacsList(bool hasNetworkError, bool hasErrorResponse);
    void dcmRespLoadFromPacs(bool hasNetworkError, bool hasErrorResponse);
    void dcmRespTestMwlCredentials(bool hasNetworkError, bool hasErrorResponse);
    void dcmRespTestPacsCredentials(bool hasNetworkError, bool hasErrorResponse);
    void dcmRespPacsListProgress(int listed, int asked, int read);
    void dcmRespLoadPacsDetails(bool hasNetworkError, bool hasErrorResponse);
    // Cancels the worklist or PACS search under way.
    void dcmCancelSearch();

    bool isPacsCheckPending() const { return m_pacsCheckPending; }

    // Sends the current recording to the PACS; false (alert shown) when refused.
    // Also what an assignment calls when the PACS passes its test.
    bool sendCurrentRecording(bool showBusy);

    // Where the shown recording stands in the PACS queue, for the screen.
    void publishPacsQueue();

private:
    void alert(const QString& text);
    // What a request refused while the front is busy is told: a search under
    // way, or another job.
    void tellBusy();
    // One error line per failed job: what it concerned, and why.
    void logFailure(const char* slot, const std::string& what);
    // A study already stored is shown, not fetched again; false when it is not stored.
    bool showStoredStudy(const QString& studyUid);
    // After a search that ended before every study's details were read: the
    // studies still without them (the search reads them in list order).
    void noteStudiesWithoutDetails(int detailed);
    // The row chosen while the search or its study's details were asked
    // for, chosen again now.
    void chooseWaitingRow();
    bool askFormForRow(int selectedIdx, bool worklist);
    void assignPendingTo(int patientId, int shownPatient);
    // No patient could be made from a worklist or PACS entry: why.
    void entryPatientFailed(const DbFailureWatch& watch, const std::string& about);
    void fetchStudyFor(int patientId, const QString& studyUid, std::int64_t studyTime);
    // The front refused a connection test: the own worker of the status runs it.
    void testRefused(bool worklist);
    // Makes the patient of the shown recording current again after a fetch
    // that shows nothing.
    void keepShownPatient();
    // A fetch that brought nothing, or a study that names another patient:
    // the patient made for it goes again (one that has recordings by now
    // stays); true when it went. why is logged.
    bool dropFetchPatient(int patientId, const std::string& why = "the study did not come");
    // The fetch's answer was a failure: the patient made for it goes, and
    // the user is told why.
    void fetchFailed(int patientId);
    // The highest patient id stored, 0 for none, -1 when it can't be read.
    int highestPatientId() const;
    // tell: a refusal is told to the user, as change.
    void saveDicomSettings(bool tell = true, writealerts::Change change = writealerts::Change::Settings);
    // Stores a connection test's status row (57 worklist, 58 PACS) alone.
    void saveTestResult(int oid, bool tell);
    void applyGeneral(const QString& name, const QString& port, const QString& institution);
    // Each gives whether its group is complete.
    bool applyMwl(const QString& title, const QString& ip, const QString& port);
    bool applyPacs(const QString& title, const QString& ip, const QString& port);
    void mwlSaved(bool complete);
    void pacsSaved(bool complete);
    void updateConfigs();

    QmlItems& m_items;
    EngineParts m_engine;
    UiPublisher& m_publisher;
    PatientFlows& m_patients;
    CDcmComm* m_comm = nullptr;
    CDcmScheduler* m_scheduler = nullptr;
    DicomStatus& m_status;
    bool m_pacsCheckPending = false;
    // The patient made for the fetch being started or in flight (-1: it
    // went to a patient that was there).
    int m_fetchNewPatient = -1;
    // The recording of the foreground send in flight, -1 when none.
    int m_sendEcgId = -1;
    // The patient of the fetch in flight (its reservation is CFileMan's).
    int m_fetchPatientId = -1;
    // The search in flight, for its log line; studies it listed so far.
    std::string m_searchText;
    int m_searchListed = 0;
    bool m_searchShown = false; // the list was told of the studies found
    QString m_fetchStudyUid;
    int m_searchDetailed = 0; // studies whose details were asked for
    int m_searchRead = 0;     // of them, those the PACS answered for
    // Studies listed whose details were not read (a search cancelled or
    // failed once they were listed).
    QSet<QString> m_withoutDetails;
    // A row chosen that waits for the search to end or its details.
    int m_waitingRow = -1;
    QString m_detailsStudyUid;
};

#endif
