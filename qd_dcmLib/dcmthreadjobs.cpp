// The three kinds of job of CDcmThread: send a recording, query the worklist
// or the PACS, fetch a study. Each runs on the worker thread and gives a
// result code with its text in m_errorText.
#include "dcmthread.h"

#include "dbman.h"
#include "dcmboundedread.h"
#include "dcmdataset.h"
#include "dcmerrors.h"
#include "dcmexportpatient.h"
#include "dcmmovescu.h"
#include "dcmnetconfig.h"
#include "dcmquerytable.h"
#include "dcmsendsteps.h"
#include "dcmsentmarks.h"
#include "dcmstorescu.h"
#include "dcmwvforv.h"
#include "debuglog.h"
#include "fileerror.h"
#include "userfiles.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cmath>
#include <memory>

namespace {
std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

// A weight is sent only as a positive number in the C locale's form; none, 0
// or an unreadable text leaves the attribute empty (never "0 kg").
QString weightText(const QString& weight)
{
    bool ok = false;
    const double value = weight.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0.0)
        return {};
    return weight.trimmed();
}

const char* const kStopped = "CDcmThread::run() stopped: the program is closing";
} // namespace

int CDcmThread::sendPacsFile()
{
    const int check = checkPeer(m_config.pacsIp, m_config.pacsPort, m_config.pacsAeTitle, "PACS");
    if (check != DCM_OK)
        return check;

    // Each job converts into a file of its own in the data folder's "tmp", so
    // a foreground and a background send of one recording never meet, and the
    // recording itself is never written or removed whatever its name.
    // The folder itself only: a data folder that is gone is not made again.
    const QString tmpFolder = QFileInfo(m_ecgPath).absolutePath() + QStringLiteral("/tmp");
    QDir().mkdir(tmpFolder);
    std::string made = utf8(tmpFolder) + "/send_XXXXXX.dce";
    if (const int error = platform::createUniqueFile(made, 4)) {
        m_failure.systemError = error;
        m_failure.folder = utf8(tmpFolder);
        return setError(DCM_ERR_SAVE_FILE, DcmFailureKind::LocalFolder,
                        QStringLiteral("cannot create a temporary DICOM file in ") + tmpFolder + QStringLiteral(": ")
                            + QString::fromStdString(platform::systemErrorText(error)));
    }
    const QString dcmPath = fromUtf8(made);
    // Gone whatever happens after.
    struct Remover
    {
        QString path;
        ~Remover() { QFile::remove(path); }
    } remover{dcmPath};

    {
        // The object names the recording's own patient as it is now; breed
        // and weight come with the request.
        DcmExportPatient patient;
        if (!loadExportPatient(CDbMan::threadDatabase(), QFileInfo(m_ecgPath).fileName(), patient))
            return setError(DCM_ERR_OPEN_FILE, QStringLiteral("the patient of ") + m_ecgPath
                                                   + QStringLiteral(" could not be read"));
        TWaveformParams params = patient.params(m_studyUid);
        params.breedDescription = utf8(m_breed);
        params.weight = utf8(weightText(m_weight));

        auto plugin = std::make_unique<CDcmWvfPluginOrv>(m_applicationType,
                                                         utf8(m_config.institutionName),
                                                         utf8(m_version));
        auto waveform = std::make_unique<CDcmWvfOrv>();
        // Whatever stops the conversion is the recording's own.
        int code = waveform->convertOrv2Dcm(plugin.get(), utf8(m_ecgPath), std::move(params));
        // Nothing goes to the PACS for a file that is no recording.
        m_failure.reason = waveform->getRefusalReason();
        if (code != DCM_OK)
            return setError(code, DcmFailureKind::Recording,
                            QStringLiteral("ecgToDicomConversion1 returned err=")
                                      + QString::number(code) + QStringLiteral(", errText=")
                                      + fromUtf8(waveform->getLastError()));
        debugLog(2, "dcm file=" + utf8(dcmPath));
        code = waveform->saveDcmFile(utf8(dcmPath));
        if (code == DCM_ERR_SAVE_FILE) {
            m_failure.systemError = waveform->getSystemError();
            m_failure.folder = utf8(tmpFolder);
        }
        if (code != DCM_OK)
            return setError(code,
                            code == DCM_ERR_SAVE_FILE ? DcmFailureKind::LocalFolder
                                                      : DcmFailureKind::Recording,
                            QStringLiteral("ecgToDicomConversion2 returned err=")
                                      + QString::number(code) + QStringLiteral(", errText=")
                                      + fromUtf8(waveform->getLastError()));
        debugLog(2, "dcm conversion completed successfully");
    }
    DcmSendSteps::reached("converted");

    if (stopRequested())
        return setError(DCM_ERR_INIT_NETWORK, QLatin1String(kStopped));

    CDcmStoreScu store;
    const int timeout = DcmNetConfig::timeoutSeconds();
    // Association, data transfer and the wait for the answer: each bounded.
    store.setTimeouts(timeout, timeout);
    store.setCancel(&m_cancel);
    // On the PACS: noted on the disk before anything else (the release
    // included), so that no end of the program before its mark sends it again.
    if (m_deliveryEcgId > 0) {
        const QString dataFolder = QFileInfo(m_ecgPath).absolutePath();
        const int ecgId = m_deliveryEcgId;
        store.setOnStored([dataFolder, ecgId] { CDcmSentMarks::recordDelivery(dataFolder, ecgId); });
    }
    const int result = store.sornhapStoreScu(utf8(dcmPath), utf8(m_config.pacsIp),
                                             unsigned(m_config.pacsPort), utf8(m_config.pacsAeTitle),
                                             utf8(m_config.localAeTitle));
    m_failure = store.failure();
    if (result > 0)
        setError(result, QStringLiteral("storeScu(fName=") + dcmPath + QStringLiteral(", remoteIp=")
                             + m_config.pacsIp + QStringLiteral(", remotePort=")
                             + QString::number(m_config.pacsPort) + QStringLiteral(", remoteAeTitle=")
                             + m_config.pacsAeTitle + QStringLiteral(", localAeTitle=")
                             + m_config.localAeTitle + QStringLiteral(") returned ")
                             + fromUtf8(store.getLastError()));
    return result;
}

int CDcmThread::resultTableDatabase(QSqlDatabase& db)
{
    // The table is rewritten on this thread's own connection.
    db = CDbMan::threadDatabase();
    if (!db.isValid() || !db.isOpen())
        return setError(kDcmErrResultTable, DcmFailureKind::Other,
                        QStringLiteral("CDcmThread::run() no database connection for the result table"));
    return DCM_OK;
}

int CDcmThread::loadList(bool worklist)
{
    const QString& host = worklist ? m_config.mwlIp : m_config.pacsIp;
    const int port = worklist ? m_config.mwlPort : m_config.pacsPort;
    const QString& aeTitle = worklist ? m_config.mwlAeTitle : m_config.pacsAeTitle;
    const int check = checkPeer(host, port, aeTitle, worklist ? "worklist" : "PACS");
    if (check != DCM_OK)
        return check;

    QSqlDatabase db;
    if (const int opened = resultTableDatabase(db); opened != DCM_OK)
        return opened;

    DcmQueryRequest request;
    request.worklist = worklist;
    request.host = utf8(host);
    request.port = port;
    request.calledAeTitle = utf8(aeTitle);
    request.callingAeTitle = utf8(m_config.localAeTitle);
    request.patientId = utf8(m_queryPatientId);
    request.patientName = utf8(m_queryPatientName);
    request.ownerFirst = utf8(m_queryOwnerFirst);
    request.ownerLast = utf8(m_queryOwnerLast);
    request.applicationType = m_applicationType;
    const int timeout = DcmNetConfig::timeoutSeconds();
    request.acseTimeout = timeout;
    request.dimseTimeout = timeout;
    request.cancel = &m_cancel;
    request.progress = [this](int listed, int asked, int read) { emit queryProgress(listed, asked, read); };
    std::string text;
    const int result = runDcmQueryJob(request, db, text, nullptr, &m_failure);
    if (result != DCM_OK)
        return setError(result, fromUtf8(text));
    return DCM_OK;
}

int CDcmThread::loadPacsDetails()
{
    const int check = checkPeer(m_config.pacsIp, m_config.pacsPort, m_config.pacsAeTitle, "PACS");
    if (check != DCM_OK)
        return check;
    QSqlDatabase db;
    if (const int opened = resultTableDatabase(db); opened != DCM_OK)
        return opened;
    CDcmFindScu scu(1, m_applicationType);
    const int timeout = DcmNetConfig::timeoutSeconds();
    scu.setTimeouts(timeout, timeout);
    scu.setCancel(&m_cancel);
    const int result = scu.getPacsStudyDetails(utf8(m_config.pacsIp), m_config.pacsPort, utf8(m_config.pacsAeTitle),
                                               utf8(m_config.localAeTitle), {utf8(m_studyUid)});
    m_failure = scu.failure();
    if (result >= 1)
        return setError(result, QStringLiteral("findScu(remoteIp=") + m_config.pacsIp + QStringLiteral(", remotePort=")
                                    + QString::number(m_config.pacsPort) + QStringLiteral(", remoteAeTitle=")
                                    + m_config.pacsAeTitle + QStringLiteral(") details of study ") + m_studyUid
                                    + QStringLiteral(" returned ") + fromUtf8(scu.getLastError()));
    std::string tableError;
    if (CDcmQueryTable::updateDetails(db, scu, tableError) < 0)
        return setError(kDcmErrResultTable, DcmFailureKind::Other, fromUtf8(tableError));
    return DCM_OK;
}

int CDcmThread::loadFromPacs()
{
    const int check = checkPeer(m_config.pacsIp, m_config.pacsPort, m_config.pacsAeTitle, "PACS");
    if (check != DCM_OK)
        return check;
    if (m_config.localPort < 1 || m_config.localPort > 65535)
        return setError(DCM_ERR_INIT_NETWORK, DcmFailureKind::Settings,
                        QStringLiteral("The local port %1 is not a port number (1 to 65535)")
                            .arg(m_config.localPort));

    // A name no other fetch or recording uses.
    const QString name = QStringLiteral("dcm_") + QUuid::createUuid().toString(QUuid::Id128);

    int result = DCM_OK;
    {
        CDcmMoveScu move;
        const int timeout = DcmNetConfig::timeoutSeconds();
        move.setTimeouts(timeout, timeout);
        move.setCancel(&m_cancel);
        result = move.getFile(utf8(name), utf8(m_config.pacsIp), unsigned(m_config.pacsPort),
                              utf8(m_config.pacsAeTitle), utf8(m_config.localAeTitle),
                              m_config.localPort, utf8(m_outDir), utf8(m_studyUid));
        // Also after a fetch that ended normally: why nothing may have come.
        m_failure = move.failure();
        if (result >= 1)
            return setError(result, QStringLiteral("dcm_getpacsfile (fName=") + name
                                        + QStringLiteral(", remoteIp=") + m_config.pacsIp
                                        + QStringLiteral(", remotePort=")
                                        + QString::number(m_config.pacsPort)
                                        + QStringLiteral(", remoteAeTitle") + m_config.pacsAeTitle
                                        + QStringLiteral(", localAeTitle=") + m_config.localAeTitle
                                        + QStringLiteral(", localPort")
                                        + QString::number(m_config.localPort)
                                        + QStringLiteral(", fPath=") + m_outDir
                                        + QStringLiteral(", uuid=") + m_studyUid
                                        + QStringLiteral(") returned ")
                                        + fromUtf8(move.getLastError()));
    }

    const QString fetched = m_outDir + name;
    debugLog(2, "dcm_getpacsfile loadFile(fName=" + utf8(fetched));
    // The fetched file goes whatever happens after the fetch.
    struct Remover
    {
        QString path;
        ~Remover() { QFile::remove(path); }
    } remover{fetched};

    if (stopRequested())
        return setError(-1, QLatin1String(kStopped));

    DcmFileFormat fileFormat(new CDcmDataset, false);
    if (!QFileInfo::exists(fetched)) {
        // The fetch ended without a file: the move's own story, if it has one.
        if (!m_failure.failed())
            m_failure.kind = DcmFailureKind::NothingReceived;
        return setError(-1, QStringLiteral("Error loading DICOM file ") + fetched
                                + QStringLiteral(": no file was received"));
    }
    const DcmBoundedLoad load = dcmLoadBounded(utf8(fetched), *fileFormat.getDataset());
    if (!load.loaded()) {
        m_failure = DcmFailure();
        m_failure.kind = DcmFailureKind::Unreadable;
        m_failure.reason = load.reason;
        return setError(load.code(), QStringLiteral("Error loading DICOM file ") + fromUtf8(load.log));
    }
    // A file came: what the move said about other objects no longer matters.
    m_failure = DcmFailure();

    auto* dataset = dynamic_cast<CDcmDataset*>(fileFormat.getDataset());
    if (!dataset)
        return setError(-1, DcmFailureKind::Recording, QStringLiteral("Error loading DICOM file ") + fetched
                                + QStringLiteral(": no data set"));
    TWaveformParams params;
    dataset->getWaveformParams(params);

    auto plugin = std::make_unique<CDcmWvfPluginOrv>(0, "dummyInstitution", "0.0.0");
    auto waveform = std::make_unique<CDcmWvfOrv>();
    const OFCondition readCond = waveform->read(dataset);
    if (readCond.bad())
        setError(DCM_OK, QStringLiteral("Error initializing waveform: ")
                             + QString::fromLatin1(readCond.text()));
    const int code = waveform->convertDcm2Orv(plugin.get(), utf8(m_outDir + m_fileName), &params);
    if (code != DCM_OK && waveform->getSystemError() != 0) {
        // The study was read; this computer could not write its recording.
        m_failure.systemError = waveform->getSystemError();
        m_failure.folder = utf8(m_outDir);
        return setError(code, DcmFailureKind::LocalFolder, QStringLiteral("Conversion error for file '") + m_fileName
                                  + QStringLiteral("': code=") + QString::number(code) + QStringLiteral(": ")
                                  + fromUtf8(waveform->getLastError()));
    }
    if (code != DCM_OK) {
        m_failure.reason = waveform->getRefusalReason();
        return setError(code, DcmFailureKind::Recording, QStringLiteral("Conversion error for file '") + m_fileName
                                  + QStringLiteral("': code=") + QString::number(code)
                                  + QStringLiteral(": msg=") + QString::fromLatin1(readCond.text())
                                  + QStringLiteral(", ") + fromUtf8(waveform->getLastError()));
    }
    // The patient as the study itself names it: the flow finds the patient
    // by it and fills in from it what the PACS's answer did not say.
    m_fetchedPatient.patientId = params.patientId;
    m_fetchedPatient.patientName = params.patientName;
    m_fetchedPatient.ownerLast = params.ownerLastName;
    m_fetchedPatient.ownerFirst = params.ownerFirstName;
    m_fetchedPatient.species = params.speciesDescription;
    m_fetchedPatient.breed = params.breedDescription;
    m_fetchedPatient.sex = params.patientSex;
    m_fetchedPatient.sexNeutered = params.patientSexNeutered;
    m_fetchedPatient.birthDate = params.patientBirthDate;
    m_fetchedPatient.weight = params.weight;
    return DCM_OK;
}
