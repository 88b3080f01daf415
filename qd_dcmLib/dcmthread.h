#ifndef MALVORANT_DCMTHREAD_H
#define MALVORANT_DCMTHREAD_H

#include "dcmcallbackinterface.h"
#include "dcmfailure.h"
#include "dcmfindscu.h"
#include "dcmjobcancel.h"

#include <QDeadlineTimer>
#include <QString>
#include <QThread>

#include <atomic>
#include <string>

class CSettingsMan;
class QSqlDatabase;

// The DICOM connection settings one job works with.
struct DcmConnectionConfig
{
    QString localAeTitle;
    int localPort = 0;
    QString mwlIp;
    QString mwlAeTitle;
    int mwlPort = 0;
    QString pacsIp;
    QString pacsAeTitle;
    int pacsPort = 0;
    QString institutionName;
};

// The worker of one DICOM owner (the front or the background upload): holds
// the connection settings and one request, and runs that request on its own
// thread, one job per start. The owner reads getLastError() and resultClass()
// after finished().
//
// setConfig may be called at any time on the owner's thread; the settings
// reach the worker with the next setRequest, never in the middle of a job.
class CDcmThread : public QThread
{
    Q_OBJECT

public:
    CDcmThread(QObject* parent, int applicationType, QSqlDatabase* database, const QString& version);
    ~CDcmThread() override;

    CDcmThread(const CDcmThread&) = delete;
    CDcmThread& operator=(const CDcmThread&) = delete;

    // Takes the nine DICOM connection settings.
    void setConfig(const CSettingsMan& settings);

    // Stores one request (command 0 to 6 and its four texts) with the settings
    // last given to setConfig. False for an unknown command and while a job runs.
    bool setRequest(int command, const QString& a1, const QString& a2, const QString& a3,
                    const QString& a4);

    // For a send job (after setRequest, before start): the recording's id,
    // noted on the disk as delivered the moment the PACS has stored it.
    void setDeliveryRecord(int ecgId) { m_deliveryEcgId = ecgId; }

    QString getLastError() const { takeUpJob(); return m_errorText; }
    std::string getLastErrorUtf8() const { return getLastError().toUtf8().toStdString(); }
    // The DcmResultClass of the last job, and its result code.
    int resultClass() const { takeUpJob(); return m_resultClass; }
    int resultCode() const { takeUpJob(); return m_resultCode; }
    // Why the last job failed, in terms the owner can act on.
    DcmFailure failure() const { takeUpJob(); return m_failure; }
    // What the object of the last fetch says of its patient (owner's first
    // name, species, breed, sex, neutered, birth date, weight); empty fields
    // for what it does not say, all empty after any other job.
    NsCDcmFindScu::TResponseRecord fetchedPatient() const { takeUpJob(); return m_fetchedPatient; }
    int command() const { return m_cmd; }

    // Asks a running job to stop (used at exit): it ends at its next step,
    // and its network waits end at once (a connection attempt still ends by
    // its time-out).
    void requestStop();
    bool stopRequested() const { return m_cancel.isCancelled(); }
    // The user's cancel of a running query: its waits end at once, what it
    // already wrote stays. wasCancelled() tells it apart from a failure.
    void cancelByUser();
    bool wasCancelled() const { takeUpJob(); return m_userCancelled.load(); }

signals:
    // A PACS search's steps (any thread): studies listed, of them the ones
    // whose details were asked, and of those the ones the PACS answered for.
    void queryProgress(int listed, int asked, int read);

public:

    // At exit: asks the job to stop and waits for it until the deadline.
    // True when no job runs afterwards; otherwise the thread must be left
    // alone (never deleted) and the process ends it.
    bool finishBy(const QDeadlineTimer& deadline);
    // How long the program waits for running DICOM jobs when it quits: one
    // deadline for every worker, counted from the first call.
    static constexpr int kExitWaitMs = 5000;
    static QDeadlineTimer exitDeadline();
    // For the owner's destructor: stops the job and waits for it a bounded
    // time, unless it was already given up at quitting (givenUp). A job still
    // running then is cut loose from its owner, never destroyed running.
    void releaseFromOwner(QObject* owner, bool givenUp);

    // The longest an AE title may be.
    static constexpr int kMaxAeTitleLength = 16;
    // An empty text when the title can be used, otherwise why not; what names it
    // in the text ("local", "PACS", "worklist").
    static QString checkAeTitle(const QString& title, const char* what);

protected:
    void run() override;

private:
    int runJob();
    int sendPacsFile();
    int loadList(bool worklist);
    int loadFromPacs();
    int loadPacsDetails();
    // Refuses a job whose peer or titles can't be used, before it connects.
    int checkPeer(const QString& host, int port, const QString& aeTitle, const char* what);
    // This thread's connection for a query's result table, in db; DCM_OK, or
    // the error set when there is none.
    int resultTableDatabase(QSqlDatabase& db);
    int setError(int code, const QString& text);
    int setError(int code, DcmFailureKind kind, const QString& text);
    // Qt orders the end of a thread before its finished() and wait() with
    // its own futex-based locks, which ThreadSanitizer does not see; the job's
    // last step publishes its work and the owner takes it up here, so the
    // order is plain to the checker as well.
    void takeUpJob() const { m_jobsDone.load(std::memory_order_acquire); }

    QSqlDatabase* m_database = nullptr;
    int m_applicationType = 0;
    DcmConnectionConfig m_pendingConfig; // owner's thread only
    DcmConnectionConfig m_config;        // the running job's copy
    int m_cmd = -1;
    QString m_version;
    QString m_errorText;

    QString m_ecgPath;
    QString m_queryPatientName;
    QString m_queryPatientId;
    QString m_queryOwnerFirst;
    QString m_queryOwnerLast;
    QString m_studyUid;
    QString m_outDir;
    QString m_fileName;
    QString m_breed;
    QString m_weight;
    int m_deliveryEcgId = -1;

    int m_resultClass = 0;
    int m_resultCode = 0;
    DcmFailure m_failure;
    NsCDcmFindScu::TResponseRecord m_fetchedPatient;
    CDcmJobCancel m_cancel;
    std::atomic<int> m_jobsDone{0};
    std::atomic<bool> m_userCancelled{false};
};

#endif
