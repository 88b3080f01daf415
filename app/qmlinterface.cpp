/*
 * Is the one object the QML talks to. The constructor builds, in a fixed order, the data folders,
 * the logger, the database, the settings, patient and file managers and the telemedicine and DICOM
 * clients; createUnits then builds the units that do the work and links them to each other. The
 * set...Object binders hand QML items to QmlItems or to a unit. Most other methods pass their
 * arguments on to one unit, and some then make the recording lists check their rows. A start that
 * cannot go on logs where it can, shows why and ends the process. The destructor stops the sample
 * count first and closes the database last.
 */
#include "qmlinterface.h"

#include "dbfailure.h"
#include "dbman.h"
#include "dcmcomm.h"
#include "dcmscheduler.h"
#include "debuglog.h"
#include "deviceselection.h"
#include "dicomflows.h"
#include "dicomstatus.h"
#include "ecgchart.h"
#include "fileerror.h"
#include "fileman.h"
#include "importexport.h"
#include "importleftovers.h"
#include "liveview.h"
#include "patientflows.h"
#include "patientman.h"
#include "pdfreportflow.h"
#include "replacequestion.h"
#include "qmlchartpublisher.h"
#include "qmlitems.h"
#include "rawstreambt.h"
#include "qvlcomm.h"
#include "qvlscheduler.h"
#include "recordingcontrol.h"
#include "samplecounter.h"
#include "settingsman.h"
#include "settingspages.h"
#include "sqlquerymodel.h"
#include "startfailure.h"
#include "telemedflows.h"
#include "toneplayer.h"
#include "uipublisher.h"
#include "updateandterms.h"
#include "viewersettings.h"
#include "windowkeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QXYSeries>
#include <QtDebug>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

CQmlInterface::CQmlInterface(QObject* parent)
    : QObject(parent)
{
    // Folders first: nothing can be logged or stored without them.
    if (!setUpAppFolders(m_folders)) {
        // No logger exists yet, so the refusal is only shown, and the process ends with -1.
        showStartFailure(QStringLiteral("The folder for the program's data could not be found or made "
                                        "in the public documents folder. The program stops."));
        std::exit(-1);
    }
    // logFolderFailed is static and is called from the logger's open-failure handler. It reaches
    // these folders through s_starting, which is set only while the logger is built and is cleared
    // right after.
    s_starting = &m_folders;

    // The log folder's true trouble (a full or read-only disk), before the
    // logger would find only that its folder is missing.
    std::error_code madeLogs;
    // The error_code form reports a failure in madeLogs instead of throwing, and a folder that
    // already exists is no failure. logFolderFailed then ends the process.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(m_folders.logFolder).toStdString()),
                                        madeLogs);
    if (madeLogs)
        logFolderFailed(QFile::encodeName(m_folders.logFolder).toStdString(), madeLogs.value());

    // Before the logger opens its files, so no open file is ever removed.
    purgeOldLogFiles();

    // The handler is installed only while the logger opens its files here, so only that first
    // opening ends the program through logFolderFailed.
    CDebugLog::setOpenFailureHandler(&CQmlInterface::logFolderFailed);
    // A bridge built again in the same process (a test) takes the logger's
    // place: the earlier one closes its files.
    CDebugLog* const previousLog = g_pDebugLog;
    g_pDebugLog = new CDebugLog(1, false, m_folders.logFolder.toStdString(), kLogBaseName);
    CDebugLog::setOpenFailureHandler(nullptr);
    s_starting = nullptr;
    // The earlier logger is deleted only after g_pDebugLog points at the new one, so g_pDebugLog
    // never points at a deleted logger.
    delete previousLog;

    qDebug().noquote() << "appDataLocation: " + m_folders.dataFolder;
    debugLog(2, "--------------- starting app --------------");
    debugLog(4, "entering CQmlInterface constructor");

    // Recordings and the database live there: a folder that takes nothing
    // would fail every recording and every change.
    if (m_folders.dataFolderError != 0)
        refuseStart(dataFolderNotMadeText(m_folders.dataFolder, m_folders.dataFolderError),
                    platform::systemErrorText(m_folders.dataFolderError), -1);
    // A folder that exists but takes no writes is refused here, before the database is opened
    // inside it.
    if (!QFileInfo(m_folders.dataFolder).isWritable())
        refuseStart(QStringLiteral("The data folder %1 is read-only: no recording or patient "
                                   "can be stored. The program stops without changing anything.")
                        .arg(m_folders.dataFolderNative),
                    std::string(), -1);

    // The rest joins here, in this order, as it is built: update-installer
    // folder; chart meta types; acquisition stream (before the database).

    // The program never runs on without its database.
    m_dbMan = new CDbMan(m_folders.dataFolder, m_dbFromVersion, m_dbToVersion);
    // A database that did not open refuses the start with its own text and the system's words.
    if (!m_dbMan->isOk())
        refuseStart(m_dbMan->errorText(), m_dbMan->systemWords(), -1);
    // The watch starts before the settings load, so its cause and system words cover whatever the
    // database refused while the settings were read or written.
    const DbFailureWatch settingsWatch;
    m_settingsMan = new CSettingsMan(QStringLiteral("MalvorantQml"), m_dbMan->database(),
                                     m_dbFromVersion, m_dbToVersion);
    // This is not refuseStart: refuseStart removes the folders this start made and says nothing
    // was changed, which no longer holds once the database exists. The text is logged and shown,
    // and the process ends with -1.
    if (!m_settingsMan->isOk()) {
        // The database is in place by now: not a refusal that changed nothing.
        const QString text = settingsNotWrittenText(m_folders.dataFolder, settingsWatch.cause());
        const std::string words = settingsWatch.systemWords();
        debugLogError("the program did not start: " + text.toStdString()
                      + (words.empty() ? std::string() : " (" + words + ")"));
        showStartFailure(text);
        std::exit(-1);
    }

    // Takes the settings manager, so it is built after it. The patient the settings name is loaded
    // right after as the current one.
    m_patientMan = new CPatientMan(m_dbMan->database(), m_settingsMan, m_dbFromVersion,
                                   m_dbToVersion, 1);

    // Then the species analysis thresholds join here.

    m_patientMan->loadPatient(m_settingsMan->patientId);

    // reconcileDataFolder runs here, before the units and the window are built.
    m_fileMan = new CFileMan(m_folders.dataFolder, m_dbMan->database(), m_settingsMan,
                             m_dbFromVersion, m_dbToVersion);
    // Recordings a previous run did not live to finish become pending again.
    m_fileMan->reconcileDataFolder();
    // No import or send of an earlier run is waiting: what they left goes.
    importleftovers::removeAtStart(m_folders.dataFolder + QLatin1String("tmp"));
    // Rows of an older release, and those a repair added, get the count of
    // their samples once the window has drawn, the files read on a thread
    // of its own: on a large data folder that takes seconds.
    m_sampleCounter = std::make_unique<SampleCounter>(m_dbMan->database(), m_folders.dataFolder);
    // The settings' powerIs60Hz picks the first filter option: 1 in the settings gives 2, and any
    // other value gives 1.
    m_fileMan->ecgBuffer().setFilterOptions(m_settingsMan->powerIs60Hz == 1 ? 2 : 1, true);

    // Both telemedicine objects take this bridge as parent, and the destructor deletes them itself
    // before the bridge's members go.
    m_qvlComm = new CQvlComm(this, m_folders.dataFolder, m_dbMan->database(), m_settingsMan,
                             QStringLiteral("MalvorantQml"), kAppVersion, kAppBuild);
    m_qvlScheduler = new CQvlScheduler(this, m_folders.dataFolder, m_dbMan->database(),
                                       m_settingsMan, m_fileMan, QStringLiteral("MalvorantQml"),
                                       kAppVersion, kAppBuild);

    // The DICOM client and scheduler get the program's version and build in one string, "<version>
    // build: <build>".
    const QString dcmVersion = QStringLiteral("%1 build: %2").arg(kAppVersion, kAppBuild);
    m_dcmComm = std::make_unique<CDcmComm>(this, m_dbMan->database(), m_settingsMan, 1, dcmVersion);
    m_dcmScheduler = std::make_unique<CDcmScheduler>(this, m_dbMan->database(), m_settingsMan,
                                                     m_fileMan, 1, dcmVersion);

    // Then: beat tone; display state; service properties file; viewer
    // defaults; the two beat analyses and the lead-in ring.

    createUnits();
    // A count changes the duration the recording list shows.
    connect(m_sampleCounter.get(), &SampleCounter::rowsCounted, this, [this] { checkListsOutdated(); });
    // Needs m_updateAndTerms, which createUnits has just built, so this call must stay after it.
    m_updateAndTerms->writeServiceProperties();
    // The window shows from here on: a write the database can't take at
    // once fails with its cause rather than freeze it.
    m_dbMan->useWindowWaits();
    debugLog(4, "leaving CQmlInterface constructor");
}

// Builds the units in dependency order: each takes references to units built before it. Links that
// run the other way (stream, live source, tone, viewer, recording control, device finder, PACS
// sender) are closed with setters or lambdas once both ends exist.
void CQmlInterface::createUnits()
{
    // Each unit is given these pointers to the managers and to the bridge's one import hand-over.
    const EngineParts engine{&m_folders, m_dbMan, m_settingsMan, m_patientMan, m_fileMan,
                             &m_importHandOver};
    // Made first, because most units below take it by reference.
    m_items = std::make_unique<QmlItems>();
    // The patient and recording views, the patient confirmation and the
    // terms are built when first needed, by the user or by a flow of the
    // bridge, not for the live view at start.
    for (const auto& [item, view] : {std::pair{qml::Item::PatientView, "patients"},
                                     std::pair{qml::Item::FileList, "recordings"},
                                     std::pair{qml::Item::PatientPopup, "patientPopup"},
                                     std::pair{qml::Item::SplashScreen, "splash"}}) {
        // The lambda keeps the view's name as a QString and asks the QML to load that view when
        // the item is first needed; for example, FileList loads "recordings".
        m_items->setBuiltOnDemand(item, [this, name = QString::fromLatin1(view)] {
            m_items->invoke<qml::C::QmlLoadView>(name);
        });
    }
    // The chart reaches the QML only through this publisher. So the publisher comes before the
    // chart, and the chart comes before the UiPublisher and LiveView that take it.
    m_chartPublisher = std::make_unique<QmlChartPublisher>(*m_items);
    m_chart = std::make_unique<EcgChart>(m_settingsMan, m_fileMan, m_chartPublisher.get());
    m_publisher = std::make_unique<UiPublisher>(*m_items, engine, *m_chart);
    m_live = std::make_unique<LiveView>(*m_items, engine, *m_publisher, *m_chart);
    m_devices = std::make_unique<DeviceSelection>(*m_items, engine, *m_live);
    m_devices->setTimerParent(this);
    // The stream and the device selection point at each other: the stream is made with the
    // selection, then the selection is given the stream.
    m_stream = std::make_unique<CRawStreamBt>(nullptr, m_devices.get(), m_devices.get());
    m_devices->setStream(m_stream.get());
    m_liveSource = std::make_unique<BtLiveSource>(m_stream.get());
    m_live->setSource(m_liveSource.get());
    m_live->setDeviceFinder([this] { m_devices->findDeviceAndStart(); });
    // The tone player asks for the QML engine through the main window when it needs one, because
    // that window is bound only later, in setMainWindowObject.
    m_tone = std::make_unique<CTonePlayer>(
        [this] { return qmlEngine(m_items->object(qml::Item::MainWindow)); });
    m_tone->setSource(QStringLiteral("qrc:/beep.wav"));
    m_live->setTonePlayer(m_tone.get());
    // The live view's beat analysis starts with the species the settings hold.
    m_live->loadSpeciesAnalysisParams(m_settingsMan->selectedSpecies);
    m_viewer = std::make_unique<ViewerSettings>(m_settingsMan, m_dbMan->database(), m_chart.get(),
                                                m_chartPublisher.get(), m_devices.get());
    m_live->setViewer(m_viewer.get());
    // The stored viewer values, once, before any screen binds.
    m_viewer->setViewerParams(m_viewer->storedParams());
    m_recording = std::make_unique<RecordingControl>(*m_items, engine, *m_publisher, *m_live,
                                                     *m_chart);
    // RecordingControl takes the live view, so the live view learns of it only afterwards.
    m_live->setRecordingControl(m_recording.get());
    // Quitting (window closed, SIGTERM, logout) finishes a running recording.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [this] { m_recording->finishOnQuit(); });
    // PatientFlows comes before every unit below that takes it: telemedicine, DICOM, update and
    // terms, and import and export.
    m_patients = std::make_unique<PatientFlows>(*m_items, engine, *m_publisher, *m_live);
    m_telemed = std::make_unique<TelemedFlows>(*m_items, engine, *m_publisher, *m_patients,
                                               *m_qvlComm, m_qvlScheduler);
    m_dicomStatus = std::make_unique<DicomStatus>(*m_items, engine, m_dcmScheduler.get());
    // Once a DICOM test is answered, the recording lists check whether their rows are outdated.
    m_dicomStatus->setTestAnswered([this] { checkListsOutdated(); });
    m_dicom = std::make_unique<DicomFlows>(*m_items, engine, *m_publisher, *m_patients,
                                           m_dcmComm.get(), m_dcmScheduler.get(), *m_dicomStatus);
    // What the screen shows of the PACS queue follows the queue.
    m_publisher->setFileExtras([this] { m_dicom->publishPacsQueue(); });
    if (m_dcmScheduler)
        connect(m_dcmScheduler.get(), &CDcmScheduler::queueChanged, this,
                [this] { m_dicom->publishPacsQueue(); });
    // Patient flows send a newly assigned recording through DicomFlows, which is built after them;
    // this lambda closes that loop.
    m_patients->setPacsSender([this] { return m_dicom->sendCurrentRecording(false); });
    m_settingsPages = std::make_unique<SettingsPages>(*m_items, engine);
    m_updateAndTerms = std::make_unique<UpdateAndTerms>(*m_items, engine, *m_viewer, *m_patients,
                                                        *m_live);
    // DeviceSelection is built before UpdateAndTerms, so it reaches the writer through this
    // lambda.
    m_devices->setServicePropertiesWriter([this] { m_updateAndTerms->writeServiceProperties(); });
    // One question serves the PDF report and both exports, and answerReplaceFile routes the answer
    // back by its kind.
    m_replaceQuestion = std::make_unique<ReplaceQuestion>(*m_items);
    m_importExport = std::make_unique<ImportExport>(*m_items, engine, *m_patients, *m_replaceQuestion);
    m_report = std::make_unique<PdfReportFlow>(*m_items, engine, *m_publisher, *m_viewer, *m_chart,
                                               *m_replaceQuestion);
}

// The managers outlive the bridge and end with the process. Their addresses
// stay in a list that is never destroyed, so they remain reachable and a leak
// checker at exit sees them held, not lost.
static std::vector<const void*>& managersAfterBridge()
{
    static auto* kept = new std::vector<const void*>();
    return *kept;
}

CQmlInterface::~CQmlInterface()
{
    // The count's thread reads the recordings: it ends, and what it counted
    // is stored, before anything else goes.
    m_sampleCounter.reset();
    // The telemedicine client and scheduler answer to this bridge: no answer
    // may reach it once it is gone.
    delete m_qvlScheduler;
    delete m_qvlComm;
    // The queueChanged lambda uses m_dicom. Members are destroyed before the base QObject drops
    // its connections, so without this a late signal could reach a destroyed unit.
    if (m_dcmScheduler)
        disconnect(m_dcmScheduler.get(), nullptr, this, nullptr);
    // Null managers are skipped; none of the four is deleted.
    for (const void* manager : {static_cast<const void*>(m_dbMan), static_cast<const void*>(m_settingsMan),
                                static_cast<const void*>(m_patientMan), static_cast<const void*>(m_fileMan)}) {
        if (manager)
            managersAfterBridge().push_back(manager);
    }
    // The database is closed cleanly: the lists let go of their reads, and
    // the last connection folds its log in and removes the log files, so the
    // next start finds the database whole and alone.
    for (QObject* object : {m_dataModel1, m_dataModel2}) {
        // qobject_cast skips a slot that was never set and a model of another class.
        if (auto* model = qobject_cast<CSqlQueryModel*>(object))
            model->clear();
    }
    // Comes last, after the lists have let go of their reads.
    if (m_dbMan)
        m_dbMan->close();
}

// Points at the folders only while the logger is being built; it is null at any other time.
AppFolders* CQmlInterface::s_starting = nullptr;

// Every caller here passes -1 as the exit code. The text goes to the log first, since the logger
// is open by the time any caller gets here.
void CQmlInterface::refuseStart(const QString& text, const std::string& systemWords, int exitCode)
{
    debugLogError("the program did not start: " + text.toStdString()
                  + (systemWords.empty() ? std::string() : " (" + systemWords + ")"));
    // Its words say nothing was changed: what this start made goes first,
    // before a window that may wait for long.
    removeMadeFolders(m_folders);
    showStartFailure(text);
    std::exit(exitCode);
}

// Called by the constructor when the log folder cannot be made, and, as the logger's open-failure
// handler, when a log file cannot be opened. It ends the process with 1.
void CQmlInterface::logFolderFailed(const std::string& path, int error)
{
    const QString file = QFile::decodeName(QByteArray::fromStdString(path));
    const QFileInfo info(file);
    // The folder itself, or the file's folder.
    const QString folder = info.isDir() || !info.fileName().contains(QLatin1String(kLogBaseName))
                               ? file
                               : info.absolutePath();
    // Nothing can be logged; what this start made goes as with any refusal.
    if (s_starting)
        removeMadeFolders(*s_starting);
    showStartFailure(QStringLiteral("The program's log files in %1 could not be opened. %2 "
                                    "The program stops without changing anything.")
                         .arg(QDir::toNativeSeparators(folder),
                              platform::fileErrorReason(error, folder, "opened")));
    std::exit(1);
}

void CQmlInterface::purgeOldLogFiles()
{
    ::purgeOldLogFiles(m_folders.logFolder, QDateTime::currentDateTime(), kLogPurgeAgeSeconds);
}

void CQmlInterface::setAppPath(QString path)
{
    m_appPath = path;
}

// idx 1 fills the first list; any other idx, 0 or 2 alike, fills the second.
void CQmlInterface::setDataModel(QObject* model, int idx)
{
    debugLog(4, "CQmlInterface::setDataModel() idx=" + toStdString(idx));
    if (idx == 1)
        m_dataModel1 = model;
    else
        m_dataModel2 = model;
}

// Both lists are asked. A slot left empty, or holding another class of model, is skipped.
void CQmlInterface::checkListsOutdated()
{
    for (QObject* object : {m_dataModel1, m_dataModel2}) {
        if (auto* model = qobject_cast<CSqlQueryModel*>(object))
            model->checkOutdated();
    }
}

void CQmlInterface::setFirstUpdate(bool firstUpdate)
{
    m_live->setFirstUpdate(firstUpdate);
}

bool CQmlInterface::firstUpdate() const
{
    return m_live->firstUpdate();
}

void CQmlInterface::postLogMessage(QString text)
{
    // QML messages are logged at level 2, prefixed with "QML::".
    debugLog(2, "QML::" + text.toStdString());
}

// --- binders ---------------------------------------------------------------

using qml::Item;

// Binds before prepareToneIfOn, because the tone player finds its QML engine through this window.
void CQmlInterface::setMainWindowObject(QObject* item)
{
    debugLog(4, "CQmlInterface::setMainWindowObject()");
    m_items->bind(Item::MainWindow, item);
    prepareToneIfOn();
    // The window comes first: older rows' samples are counted once its first
    // frame is out (queued: the frame may be swapped on the render thread).
    if (auto* window = qobject_cast<QQuickWindow*>(item)) {
        // Single-shot: the first swapped frame starts the count, and the connection then goes
        // away. Queued: start runs through the event loop rather than in the emitting thread,
        // which may be the render thread.
        connect(window, &QQuickWindow::frameSwapped, m_sampleCounter.get(), &SampleCounter::start,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        // Owned by the window.
        new WindowKeys(window);
    }
    // The screens are built: what building them freed goes back once the
    // start-up has settled.
    m_memoryTrim.schedule();
}

void CQmlInterface::setMainWindowViewObject(QObject* item)
{
    debugLog(4, "CQmlInterface::setMainWindowObject()");
    m_items->bind(Item::MainWindowView, item);
}

void CQmlInterface::setUiDataObject(QObject* item)
{
    m_publisher->uiDataBound(item);
}

void CQmlInterface::setUiDefsObject(QObject* item)
{
    m_publisher->uiDefsBound(item);
}

void CQmlInterface::setTopAreaObject(QObject* item)
{
    debugLog(4, "CQmlInterface::setTopAreaObject()");
    m_items->bind(Item::TopArea, item);
}

void CQmlInterface::setBottomAreaObject(QObject* item)
{
    debugLog(4, "CQmlInterface::setBottomAreaObject()");
    m_items->bind(Item::BottomArea, item);
}

void CQmlInterface::setEcgChartObject(QObject* item)
{
    debugLog(4, "CQmlInterface::setEcgChartObject()");
    m_items->bind(Item::EcgChart, item);
}

void CQmlInterface::setGridChartObject(QObject* item)
{
    debugLog(4, "CQmlInterface::setGridChartObject()");
    m_items->bind(Item::GridChart, item);
}

void CQmlInterface::setHorizontalFlickableObject(QObject* item)
{
    debugLog(4, "CQmlInterface::setHorizontalFlickableObject()");
    m_items->bind(Item::Flickable, item);
    // Now that the flickable exists, its content width is set for the chart's current speed.
    m_chart->setHorizontalFlickableWidth(m_chart->speed());
}

void CQmlInterface::setFileListDrawerObject(QObject* item)
{
    debugLog(4, "CQmlInterface::fileListDrawerOpened() patientName="
                    + m_patientMan->patientName.toStdString()
                    + ", patientId=" + toStdString(m_patientMan->patientId));
    m_items->bind(Item::FileList, item);
}

void CQmlInterface::setPatientListDrawerObject(QObject* item)
{
    debugLog(4, "CQmlInterface::setPatientListDrawerObject()");
    m_items->bind(Item::PatientView, item);
}

// Binds the same PatientView item as setPatientListDrawerObject.
void CQmlInterface::setPatientDrawerObject(QObject* item)
{
    debugLog(4, "CQmlInterface::setPatientDrawerObject()");
    m_items->bind(Item::PatientView, item);
}

void CQmlInterface::setPatientSelectionPopupObject(QObject* item)
{
    debugLog(4, "CQmlInterface::setSettingsDrawerObject()");
    m_items->bind(Item::PatientPopup, item);
}

// SettingsPages binds the page. The telemedicine account and the DICOM state are then published so
// the page shows them at once.
void CQmlInterface::setSettingsDrawerObject(QObject* item)
{
    m_settingsPages->settingsViewBound(item);
    m_telemed->publishAccountState();
    m_dicomStatus->publish();
}

void CQmlInterface::setToolsSettingsObject(QObject* item)
{
    debugLog(4, "CQmlInterface::pQObjectToolsSettings()");
    m_items->bind(Item::ToolsView, item);
}

void CQmlInterface::setExportObject(QObject* item)
{
    debugLog(4, "CQmlInterface::pQObjectExportSettings()");
    m_items->bind(Item::ExportView, item);
}

void CQmlInterface::setSplashScreenObject(QObject* item)
{
    debugLog(4, "CQmlInterface::setSplashScreenObject()");
    m_items->bind(Item::SplashScreen, item);
}

void CQmlInterface::setBrowserDrawerObject(QObject* item)
{
    debugLog(4, "CQmlInterface::setBrowserDrawerObject()");
    m_items->bind(Item::BrowserDrawer, item);
}

void CQmlInterface::setDcmDrawerObject(QObject* item)
{
    debugLog(4, "CQmlInterface::setDcmDrawerObject()");
    m_items->bind(Item::DcmDrawer, item);
}

// The object is not kept; only the call is logged.
void CQmlInterface::setButtonSetObject(QObject*)
{
    debugLog(4, "CQmlInterface::setButtonSetObject()");
}

// --- publishing ------------------------------------------------------------

void CQmlInterface::setUiDataDisplayState(int displayState) { m_publisher->setDisplayState(displayState); }
// These publishing calls pass straight to the UiPublisher.
void CQmlInterface::setUiDataPatient() { m_publisher->publishPatient(); }
void CQmlInterface::setUiDataFile() { m_publisher->publishFile(); }
void CQmlInterface::setUiDataFilePosition(int filePos) { m_publisher->publishFilePosition(filePos); }
void CQmlInterface::setUiDataFileQvl() { m_publisher->publishFileQvl(); }
void CQmlInterface::showFile() { m_publisher->showFile(); }

int CQmlInterface::getOsType()
{
    debugLog(4, "getOsType()");
    // 0 Windows, 1 iOS, 2 Android, 3 MacOS, 4 Linux; the screens are laid
    // out for the desktop program, which always answers 0.
    return 0;
}

void CQmlInterface::onCloseInterferenceDrawer() { m_live->onCloseInterferenceDrawer(); }
void CQmlInterface::onCloseLeadWarnDrawer() { m_live->onCloseLeadWarnDrawer(); }

// --- live view and device --------------------------------------------------

void CQmlInterface::updateStreamedEcg(QAbstractSeries* ecg0, QAbstractSeries* ecg1,
                                      QAbstractSeries* ecg2, QAbstractSeries* ecg3,
                                      QAbstractSeries* ecg4, QAbstractSeries* ecg5,
                                      QAbstractSeries* cursor, QAbstractSeries* error,
                                      QAbstractSeries* marker)
{
    // The nine series are packed in this order: six leads, then cursor, error and marker. initEcg,
    // updateStoredEcg and hideEcg use the same order.
    m_live->updateStreamedEcg(EcgSeries::from({ecg0, ecg1, ecg2, ecg3, ecg4, ecg5, cursor, error, marker}));
}

void CQmlInterface::streamStartStop(bool start)
{
    // A memory trim is scheduled only when the stream starts; stopping it schedules nothing.
    m_live->streamStartStop(start);
    // The live view's first seconds build its shaders and analysis tables.
    if (start)
        m_memoryTrim.schedule();
}
// Device lookup, discovery and connection calls all go to DeviceSelection unchanged.
void CQmlInterface::refreshInputList(int inputType) { m_devices->refreshInputList(inputType); }
void CQmlInterface::stopRefreshInputList(int inputType) { m_devices->stopRefreshInputList(inputType); }
void CQmlInterface::discoverDevices() { m_devices->discoverDevices(); }
void CQmlInterface::startDiscoveryTimer() { m_devices->startDiscoveryTimer(); }
void CQmlInterface::stopDiscoveryTimer() { m_devices->stopDiscoveryTimer(); }
void CQmlInterface::setInputType(int inputType) { m_devices->setInputType(inputType); }
void CQmlInterface::setInputChannel(int inputType, int index) { m_devices->setInputChannel(inputType, index); }
void CQmlInterface::cancelConnecting() { m_devices->cancelConnecting(); }

void CQmlInterface::rawStreamRespDiscoverBt(int kind, QString text, int count, BtDeviceEntry table[5])
{
    m_devices->rawStreamRespDiscoverBt(kind, text, count, table);
}

void CQmlInterface::rawStreamRespConnectBt(int error, QString text) { m_devices->rawStreamRespConnectBt(error, text); }
void CQmlInterface::onConnectRetry() { m_devices->onConnectRetry(); }
void CQmlInterface::winbluezAddDevice(QString name, quint64 address) { m_devices->winbluezAddDevice(name, address); }
void CQmlInterface::winbluezDisconnected() { m_devices->winbluezDisconnected(); }

// --- chart and viewer ------------------------------------------------------

void CQmlInterface::setSize(int width, int height) { m_chart->setSize(width, height); }

void CQmlInterface::initGrid(int gridIdx, QAbstractSeries* fine, QAbstractSeries* medium,
                             QAbstractSeries* coarse)
{
    // Each series goes through qobject_cast, so one that is not a QXYSeries arrives as null.
    m_chart->initGrid(gridIdx, qobject_cast<QXYSeries*>(fine), qobject_cast<QXYSeries*>(medium),
                      qobject_cast<QXYSeries*>(coarse));
}

void CQmlInterface::initEcg(QAbstractSeries* ecg0, QAbstractSeries* ecg1, QAbstractSeries* ecg2,
                            QAbstractSeries* ecg3, QAbstractSeries* ecg4, QAbstractSeries* ecg5,
                            QAbstractSeries* cursor, QAbstractSeries* error, QAbstractSeries* marker)
{
    m_chart->initEcg(EcgSeries::from({ecg0, ecg1, ecg2, ecg3, ecg4, ecg5, cursor, error, marker}));
    // The first update check waits until the chart has its series, then runs from here while
    // firstCheckPending holds.
    if (m_updateAndTerms->firstCheckPending())
        m_updateAndTerms->onCheckUpdate(false);
}

void CQmlInterface::updateStoredEcg(double posX, QAbstractSeries* ecg0, QAbstractSeries* ecg1,
                                    QAbstractSeries* ecg2, QAbstractSeries* ecg3,
                                    QAbstractSeries* ecg4, QAbstractSeries* ecg5,
                                    QAbstractSeries* cursor, QAbstractSeries* error,
                                    QAbstractSeries* marker)
{
    m_chart->updateStoredEcg(posX, EcgSeries::from({ecg0, ecg1, ecg2, ecg3, ecg4, ecg5, cursor, error, marker}));
}

void CQmlInterface::hideEcg(QAbstractSeries* ecg0, QAbstractSeries* ecg1, QAbstractSeries* ecg2,
                            QAbstractSeries* ecg3, QAbstractSeries* ecg4, QAbstractSeries* ecg5,
                            QAbstractSeries* cursor, QAbstractSeries* error, QAbstractSeries* marker)
{
    m_chart->hideEcg(EcgSeries::from({ecg0, ecg1, ecg2, ecg3, ecg4, ecg5, cursor, error, marker}));
}

// The QML may set the width for a speed it chooses; setHorizontalFlickableObject uses the chart's
// own speed.
void CQmlInterface::setHorizontalFlickableWidth(double speed) { m_chart->setHorizontalFlickableWidth(speed); }

void CQmlInterface::setViewerParams(int ecgDisplayMode, double gain, double speed,
                                    bool powerFilterActive, bool artifactFilterActive,
                                    bool showHeartRateActive, bool playHeartBeatActive,
                                    bool showIndicatorHints)
{
    // Sets the viewer values as given. Any change may have switched the beat tone on, so the tone
    // is prepared afterwards.
    m_viewer->setViewerParams({ecgDisplayMode, gain, speed, powerFilterActive, artifactFilterActive,
                               showHeartRateActive, playHeartBeatActive, showIndicatorHints});
    prepareToneIfOn();
}

void CQmlInterface::updateViewerParams(int ecgDisplayMode, double gain, double speed,
                                       bool powerFilterActive, bool artifactFilterActive,
                                       bool showHeartRateActive, bool playHeartBeatActive,
                                       bool showIndicatorHints)
{
    // Same as setViewerParams, but through the viewer's update path.
    m_viewer->updateViewerParams({ecgDisplayMode, gain, speed, powerFilterActive,
                                  artifactFilterActive, showHeartRateActive, playHeartBeatActive,
                                  showIndicatorHints});
    prepareToneIfOn();
}

// The sound library loads only once the beat tone is on.
void CQmlInterface::prepareToneIfOn()
{
    // prepare runs on every call while the tone is on; nothing is loaded while it is off.
    if (m_viewer->params().playHeartBeatActive)
        m_tone->prepare();
}

// The viewer values the QML reads come from ViewerSettings.
int CQmlInterface::getUiDataEcgModeValue() { return m_viewer->getUiDataEcgModeValue(); }
double CQmlInterface::getUiDataGainValue() { return m_viewer->getUiDataGainValue(); }
double CQmlInterface::getUiDataSpeedValue() { return m_viewer->getUiDataSpeedValue(); }
void CQmlInterface::setUiDataViewerSettings() { m_viewer->setUiDataViewerSettings(); }
void CQmlInterface::updateUiDataViewerSettings() { m_viewer->updateUiDataViewerSettings(); }

// --- recording and report --------------------------------------------------

void CQmlInterface::recordStartStop(bool doStart) { m_recording->recordStartStop(doStart); }
// Recording, its timer, bookmarks and the species picker go to RecordingControl.
void CQmlInterface::recordingTimerExpired() { m_recording->recordingTimerExpired(); }
void CQmlInterface::setBookmark(int filPos, int posX) { m_recording->setBookmark(filPos, posX); }
void CQmlInterface::deleteBookmark() { m_recording->deleteBookmark(); }
void CQmlInterface::onRecordSpeciesSelector(int species) { m_recording->onRecordSpeciesSelector(species); }
// After the species changes, the viewer values are published to UiData again.
void CQmlInterface::setSpeciesPicker(int setSpecies)
{
    m_recording->setSpeciesPicker(setSpecies);
    m_viewer->setUiDataViewerSettings();
}
// No agreed path is given, so an existing file at the report's path leads to the replace question
// instead of a write.
void CQmlInterface::saveAsPdf(QUrl pdfUrl) { m_report->saveAsPdf(pdfUrl); }

void CQmlInterface::answerReplaceFile(bool replace)
{
    // An empty answer redoes nothing.
    const auto agreed = m_replaceQuestion->answer(replace);
    if (!agreed)
        return;
    // The agreed flow runs again with the path the user agreed to. The report replaces that file
    // only if its output path still comes out the same. If the recording shown has since changed,
    // for example to another patient's, the name may differ and the question comes again.
    switch (agreed->kind) {
    case ReplaceQuestion::Kind::Pdf:
        m_report->saveAsPdf(agreed->folder, agreed->path);
        break;
    case ReplaceQuestion::Kind::ExportEcg:
        m_importExport->exportEcg(agreed->folder, agreed->path);
        break;
    case ReplaceQuestion::Kind::ExportDcm:
        m_importExport->exportDcm(agreed->folder, agreed->path);
        break;
    }
}

// --- patients and recordings -----------------------------------------------

void CQmlInterface::selectNShowPatient(int patientId, int ecgId) { m_patients->selectNShowPatient(patientId, ecgId); }
// The patient and recording calls go to PatientFlows unchanged.
void CQmlInterface::patientSelected(int patId) { m_patients->patientSelected(patId); }
void CQmlInterface::setPatientCreatingNew(bool setPatientNew) { m_patients->setPatientCreatingNew(setPatientNew); }
void CQmlInterface::patientListDrawerOpened() { m_patients->patientListDrawerOpened(); }
void CQmlInterface::fileListDrawerOpened() { m_patients->fileListDrawerOpened(); }
int CQmlInterface::patientGetCurrentModelIndex() { return m_patients->patientGetCurrentModelIndex(); }
int CQmlInterface::fileGetCurrentModelIndex() { return m_patients->fileGetCurrentModelIndex(); }
void CQmlInterface::patientDrawerPopulateObject() { m_patients->patientDrawerPopulateObject(); }
void CQmlInterface::patientDrawerPopulateAge(qint64 ts) { m_patients->patientDrawerPopulateAge(ts); }
void CQmlInterface::patientDrawerPopulateBirthday(qint64 ts) { m_patients->patientDrawerPopulateBirthday(ts); }
void CQmlInterface::checkBirthdayInput(QString text) { m_patients->checkBirthdayInput(text); }
bool CQmlInterface::checkAgeInput(QString years, QString months) { return m_patients->checkAgeInput(years, months); }
QString CQmlInterface::getFirstEntryInBreedList(int speciesId) { return m_patients->getFirstEntryInBreedList(speciesId); }
void CQmlInterface::testPatientsForEcgs(int patientId) { m_patients->testPatientsForEcgs(patientId); }

int CQmlInterface::patientUpdated(int patId, QString patientName, QString patientId,
                                  QString patientFirst, QString patientLast, int species,
                                  QString breed, int gender, QString weightString,
                                  bool weightUnitIsPound, quint32 tsBirthdate)
{
    return m_patients->patientUpdated(patId, patientName, patientId, patientFirst, patientLast, species,
                               breed, gender, weightString, weightUnitIsPound, tsBirthdate);
}

void CQmlInterface::patientDeleted(int patId) { m_patients->patientDeleted(patId); }
void CQmlInterface::fileSelectedLocal(int patientId, int ecgId) { m_patients->fileSelectedLocal(patientId, ecgId); }
void CQmlInterface::fileDeletedLocal(int ecgId) { m_patients->fileDeletedLocal(ecgId); }
void CQmlInterface::fileDeletedLocalIgnorePatient(int ecgId) { m_patients->fileDeletedLocalIgnorePatient(ecgId); }

void CQmlInterface::patientSelectionPending(QString patientName, QString extId, QString owner,
                                            QString species, QString breed, QString sex,
                                            QString age, QString weight, QString studyDate)
{
    // The nine texts become one list in this order: name, external id, owner, species, breed, sex,
    // age, weight, study date.
    m_patients->patientSelectionPending(
        {patientName, extId, owner, species, breed, sex, age, weight, studyDate});
}

void CQmlInterface::patientSelectionConfirmed(bool userHasConfirmed, bool isImportedEcg)
{
    m_patients->patientSelectionConfirmed(userHasConfirmed, isImportedEcg);
}

void CQmlInterface::ecgPatientAssignment(int selectedIndex) { m_patients->ecgPatientAssignment(selectedIndex); }
void CQmlInterface::ecgPatientAssignmentFromImport(int patientId) { m_patients->ecgPatientAssignmentFromImport(patientId); }
void CQmlInterface::ecgPatientAssignmentAborted() { m_patients->ecgPatientAssignmentAborted(); }
void CQmlInterface::importAbandoned() { m_patients->importAbandoned(); }
bool CQmlInterface::storeImage(QString imgPath) { return m_patients->storeImage(imgPath); }
void CQmlInterface::retrieveImages() { m_patients->retrieveImages(); }

// --- telemedicine ----------------------------------------------------------

void CQmlInterface::uploadClicked(bool isLongClick) { m_telemed->uploadClicked(isLongClick); }
// Uploads, their continuations and their answers go to TelemedFlows.
void CQmlInterface::continueQvlUpload(int fileId, bool completeNow) { m_telemed->continueQvlUpload(fileId, completeNow); }
void CQmlInterface::continueQvlUpload2(bool networkProblem, int errorType) { m_telemed->continueQvlUpload2(networkProblem, errorType); }
// The shorter form passes error type 0.
void CQmlInterface::continueQvlUpload2(bool networkProblem) { m_telemed->continueQvlUpload2(networkProblem, 0); }
QString CQmlInterface::qvlUploadFile(int fileId) { return m_telemed->qvlUploadFile(fileId); }
void CQmlInterface::queueFileUpload(int fileId, bool isQvlUpload) { m_telemed->queueFileUpload(fileId, isQvlUpload); }
void CQmlInterface::openQvlWindow(QString qvlUrl) { m_telemed->openQvlWindow(qvlUrl); }
void CQmlInterface::updateQvlSettings(QString user, QString pwd, QString url)
{
    m_telemed->updateQvlSettings(user, pwd, url);
    // The new account data is also written out with the service properties.
    writeServiceProperties();
}

void CQmlInterface::qvlRespCheckNetwork(bool hasNetworkError, bool hasErrorResponse, bool clockOutOfSync)
{
    m_telemed->qvlRespCheckNetwork(hasNetworkError, hasErrorResponse, clockOutOfSync);
}

void CQmlInterface::qvlRespCheckUser(bool hasNetworkError, bool hasErrorResponse, bool accountVerified)
{
    m_telemed->qvlRespCheckUser(hasNetworkError, hasErrorResponse, accountVerified);
}

void CQmlInterface::qvlRespInitiateCase(bool hasNetworkError, bool hasErrorResponse, int fileId, QString caseId)
{
    m_telemed->qvlRespInitiateCase(hasNetworkError, hasErrorResponse, fileId, caseId);
}

void CQmlInterface::qvlRespAddFile(bool hasNetworkError, bool hasErrorResponse, int fileId, QString caseId)
{
    m_telemed->qvlRespAddFile(hasNetworkError, hasErrorResponse, fileId, caseId);
}

void CQmlInterface::qvlRespGetCaseUrl(bool hasNetworkError, bool hasErrorResponse, int fileId, QString caseUrl)
{
    m_telemed->qvlRespGetCaseUrl(hasNetworkError, hasErrorResponse, fileId, caseUrl);
}

// The scheduler alone uses the modified-cases answers.
void CQmlInterface::qvlRespGetModifiedServices1(bool, bool, QString) {}
void CQmlInterface::qvlRespGetModifiedServices2(QString, QString) {}
void CQmlInterface::qvlRespGetModifiedServicesDone() {}
void CQmlInterface::qvlRespFileChanged()
{
    m_telemed->qvlRespFileChanged();
    // A changed file may change rows the lists show, so they check after the telemedicine unit has
    // handled it.
    checkListsOutdated();
}

void CQmlInterface::qvlRespCaseState(bool hasNetworkError, bool hasErrorResponse, int fileId,
                                     QString caseId, QString status)
{
    m_telemed->qvlRespCaseState(hasNetworkError, hasErrorResponse, fileId, caseId, status);
}

void CQmlInterface::qvlRespBackgroundUploadFailed(int fileId, QString reason)
{
    m_telemed->qvlRespBackgroundUploadFailed(fileId, reason);
}

// --- DICOM -----------------------------------------------------------------

void CQmlInterface::dcmLoadMwl(QString patName, QString patExteId, QString ownerFirst, QString ownerLast)
{
    m_dicom->dcmLoadMwl(patName, patExteId, ownerFirst, ownerLast);
}

void CQmlInterface::dcmLoadPacsList(QString patName, QString patExteId, QString ownerFirst, QString ownerLast)
{
    m_dicom->dcmLoadPacsList(patName, patExteId, ownerFirst, ownerLast);
}

// Worklist and PACS selections go to DicomFlows with their indices unchanged.
void CQmlInterface::dcmMwlItemSelected(int selectedRecordId) { m_dicom->dcmMwlItemSelected(selectedRecordId); }
void CQmlInterface::dcmMwlItemSelectedForImport(int selectedRecordId) { m_dicom->dcmMwlItemSelectedForImport(selectedRecordId); }
void CQmlInterface::dcmPacsItemSelected(int selectedIdx) { m_dicom->dcmPacsItemSelected(selectedIdx); }
void CQmlInterface::dcmItemCompletedInForm(int selectedIdx, bool worklist, int patientId)
{
    m_dicom->dcmItemCompletedInForm(selectedIdx, worklist, patientId);
}
void CQmlInterface::dcmContinueFileUpload(int fileId) { m_dicom->dcmContinueFileUpload(fileId); }

void CQmlInterface::updateDcmSettingsGeneral(QString name, QString port, QString institution)
{
    m_dicom->updateDcmSettingsGeneral(name, port, institution);
}

// The DICOM settings are handed to DicomFlows as typed, ports included as text.
void CQmlInterface::updateDcmSettingsMwl(QString title, QString ip, QString port) { m_dicom->updateDcmSettingsMwl(title, ip, port); }
void CQmlInterface::updateDcmSettingsPacs(QString title, QString ip, QString port) { m_dicom->updateDcmSettingsPacs(title, ip, port); }
void CQmlInterface::updateDcmSettings(QString name, QString port, QString institution, QString pacsTitle,
                                      QString pacsIp, QString pacsPort, QString mwlTitle, QString mwlIp,
                                      QString mwlPort)
{
    m_dicom->updateDcmSettings(name, port, institution, pacsTitle, pacsIp, pacsPort, mwlTitle, mwlIp, mwlPort);
}

// Each DICOM job may have rewritten a table on the worker's connection, and
// its answer may have written on the window's: the lists check their rows
// once the answer has been handled.
void CQmlInterface::dcmRespSendPacsFile(bool hasNetworkError, bool hasErrorResponse, bool isBackgroundUpload)
{
    m_dicom->dcmRespSendPacsFile(hasNetworkError, hasErrorResponse, isBackgroundUpload);
    checkListsOutdated();
}

void CQmlInterface::dcmRespLoadMwl(bool hasNetworkError, bool hasErrorResponse)
{
    m_dicom->dcmRespLoadMwl(hasNetworkError, hasErrorResponse);
    checkListsOutdated();
}

void CQmlInterface::dcmRespLoadPacsList(bool hasNetworkError, bool hasErrorResponse)
{
    m_dicom->dcmRespLoadPacsList(hasNetworkError, hasErrorResponse);
    checkListsOutdated();
}

void CQmlInterface::dcmRespLoadFromPacs(bool hasNetworkError, bool hasErrorResponse)
{
    m_dicom->dcmRespLoadFromPacs(hasNetworkError, hasErrorResponse);
    checkListsOutdated();
}

void CQmlInterface::dcmRespTestMwlCredentials(bool hasNetworkError, bool hasErrorResponse)
{
    m_dicom->dcmRespTestMwlCredentials(hasNetworkError, hasErrorResponse);
    checkListsOutdated();
}

// Progress answers also make the lists check, each time one arrives.
void CQmlInterface::dcmRespPacsListProgress(int listed, int asked, int read)
{
    m_dicom->dcmRespPacsListProgress(listed, asked, read);
    checkListsOutdated();
}

void CQmlInterface::dcmRespLoadPacsDetails(bool hasNetworkError, bool hasErrorResponse)
{
    m_dicom->dcmRespLoadPacsDetails(hasNetworkError, hasErrorResponse);
    checkListsOutdated();
}

void CQmlInterface::dcmCancelSearch()
{
    // Unlike the answers, cancelling does not make the lists check.
    m_dicom->dcmCancelSearch();
}

void CQmlInterface::dcmRespTestPacsCredentials(bool hasNetworkError, bool hasErrorResponse)
{
    m_dicom->dcmRespTestPacsCredentials(hasNetworkError, hasErrorResponse);
    checkListsOutdated();
}

// --- settings, update, terms -----------------------------------------------

void CQmlInterface::getCurrentIpAddress() { m_settingsPages->getCurrentIpAddress(); }

void CQmlInterface::updateUnclassifiedSettings(bool powerIs60Hz, int recordingTime, bool weightUnitIsPound)
{
    m_settingsPages->updateUnclassifiedSettings(powerIs60Hz, recordingTime, weightUnitIsPound);
}

// Returns whatever UpdateAndTerms decides for the folder.
bool CQmlInterface::checkForUpdateInstaller(const QString& folder, bool force)
{
    return m_updateAndTerms->checkForUpdateInstaller(folder, force);
}

void CQmlInterface::onCheckUpdate(bool force) { m_updateAndTerms->onCheckUpdate(force); }
// The overload without an argument never forces the check.
void CQmlInterface::onCheckUpdate() { m_updateAndTerms->onCheckUpdate(false); }
void CQmlInterface::doUpdate(bool yes) { m_updateAndTerms->doUpdate(yes); }
void CQmlInterface::writeServiceProperties() { m_updateAndTerms->writeServiceProperties(); }
void CQmlInterface::setupCompleted() { m_updateAndTerms->setupCompleted(); }
void CQmlInterface::splashScreenTucAction(int tucAccepted) { m_updateAndTerms->splashScreenTucAction(tucAccepted); }

// --- import and export -----------------------------------------------------

void CQmlInterface::exportEcg(QUrl exportUrl) { m_importExport->exportEcg(exportUrl); }
// Exports, imports and the export name go to ImportExport; an export may end in the shared replace
// question.
void CQmlInterface::exportDcm(QUrl exportUrl) { m_importExport->exportDcm(exportUrl); }
void CQmlInterface::getExportFileName() { m_importExport->getExportFileName(); }
void CQmlInterface::importEcg(QUrl impurl) { m_importExport->importEcg(impurl); }
void CQmlInterface::importDcm(QUrl impurl) { m_importExport->importDcm(impurl); }
// False while the import unit does not exist yet.
bool CQmlInterface::importRunning() const { return m_importExport && m_importExport->importRunning(); }
