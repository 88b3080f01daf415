/*
 * Turns three X-macro tables of QML items, properties and signals into enums, run-time records and
 * compile-time tag structs, and holds the bound QML objects with their resolved handles. Each
 * table is expanded several times with a different MALVORANT_X: once into an enum that Count
 * closes, and once into a tag struct per row in namespace P or C. Callers name a tag, as in
 * QmlItems::set<qml::P::PatientName> or invoke<qml::C::QmlLoadView>. The templates check the
 * writer and argument types at compile time and pass only the plain enum value on to write or
 * invokeArgs. Arrays sized by the enums' counts hold each item's object, its optional builder and
 * the property and signal handles that bind resolves.
 */
#ifndef MALVORANT_QMLITEMS_H
#define MALVORANT_QMLITEMS_H

#include <QGenericArgument>
#include <QList>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <array>
#include <functional>
#include <tuple>
#include <type_traits>

// Everything the bridge knows about the QML side: the items that bind
// themselves, the properties the bridge writes on them and the signals it
// invokes on them. The tables below are the one place where these names are
// spelled; the rest of the program uses the typed tags, so a misspelt name is
// a compile error and the contract test walks the same tables.

namespace qml {

// The items that hand themselves to the bridge.
#define MALVORANT_QML_ITEMS(X) \
    X(MainWindow, "main")                       \
    X(MainWindowView, "")                       \
    X(UiData, "UiData")                         \
    X(UiDefs, "UiDefs")                         \
    X(TopArea, "TopArea")                       \
    X(BottomArea, "BottomArea")                 \
    X(EcgChart, "EcgView")                      \
    X(GridChart, "GridViewQd")                  \
    X(Flickable, "EcgView")                     \
    X(FileList, "ViewerEcgList")                \
    X(PatientView, "ViewerPatients")            \
    X(PatientPopup, "PatientSelectionPopup")    \
    X(SettingsView, "ViewerSettings")           \
    X(ToolsView, "ToolsSettings")               \
    X(ExportView, "ViewerExport")               \
    X(SplashScreen, "SplashScreen")             \
    X(BrowserDrawer, "DrawerBrowser")           \
    X(DcmDrawer, "")

// Enumerators follow the table's row order, so MainWindow is 0, DcmDrawer is 17 and Count, placed
// after the expansion, is 18. Moving or inserting a row renumbers every later item, and with it
// the slots of the per-item arrays in QmlItems. Two rows, EcgChart and Flickable, name the same
// file EcgView, and two have an empty file, so the file column is not a unique key.
enum class Item {
// This X keeps only the tag column and drops the file name.
#define MALVORANT_X(id, file) id,
    MALVORANT_QML_ITEMS(MALVORANT_X)
#undef MALVORANT_X
    Count
};
// Sizes m_objects and m_builders in QmlItems; the cast gives the row count because Count follows
// the last row's enumerator.
constexpr int kItemCount = static_cast<int>(Item::Count);

// Who writes a UiData property: the bridge, or only the QML (a binding or a
// screen's own state). The bridge refuses to write the second kind.
enum Writer { Bridge, Qml };

// Properties: tag, item, QML name, C++ type, start value (UiData only; the
// contract test checks it), writer.
#define MALVORANT_QML_PROPERTIES(X) \
    X(PatientName, UiData, "patientName", QString, QString(), Bridge)                         \
    X(PatientExtId, UiData, "patientExtId", QString, QString(), Bridge)                       \
    X(PatientFirstLast, UiData, "patientFirstLast", QString, QString(), Bridge)               \
    X(PatientSpecies, UiData, "patientSpecies", QString, QString(), Bridge)                   \
    X(PatientBreed, UiData, "patientBreed", QString, QString(), Bridge)                       \
    X(PatientAge, UiData, "patientAge", QString, QString(), Bridge)                           \
    X(PatientWeight, UiData, "patientWeight", QString, QString(), Bridge)                     \
    X(PatientGender, UiData, "patientGender", QString, QString(), Bridge)                     \
    X(PatientId, UiData, "patientId", int, 0, Bridge)                                         \
    X(FileName, UiData, "fileName", QString, QString(), Bridge)                               \
    X(FileDate, UiData, "fileDate", QString, QString(), Bridge)                               \
    X(FileTimeCurrent, UiData, "fileTimeCurrent", QString, QString(), Bridge)                 \
    X(FileQvlCaseId, UiData, "fileQVLCaseId", QString, QString(), Bridge)                     \
    X(FileQvlCaseUrl, UiData, "fileQVLCaseUrl", QString, QString(), Bridge)                   \
    X(FileQvlCaseStatus, UiData, "fileQVLCaseStatus", QString, QString(), Bridge)             \
    X(FileCount, UiData, "fileCount", int, 0, Bridge)                                         \
    X(FilePacsStatus, UiData, "filePacsStatus", int, 0, Bridge)                               \
    X(FilePacsQueue, UiData, "filePacsQueue", int, 0, Bridge)                                 \
    X(FilePacsQueueText, UiData, "filePacsQueueText", QString, QString(), Bridge)             \
    X(FilePacsQueueReason, UiData, "filePacsQueueReason", QString, QString(), Bridge)         \
    X(FooterLineLeft, UiData, "footerLineLeft", QString, QString(), Bridge)                   \
    X(PowerFilterActive, UiData, "powerFilterActive", bool, false, Bridge)                    \
    X(ArtifactFilterActive, UiData, "artifactFilterActive", bool, false, Bridge)              \
    X(EcgDisplayModeIdx, UiData, "ecgDisplayModeIdx", int, 0, Qml)                            \
    X(EcgGainIdx, UiData, "ecgGainIdx", int, 0, Qml)                                          \
    X(EcgSpeedIdx, UiData, "ecgSpeedIdx", int, 0, Qml)                                        \
    X(EcgGridIdx, UiData, "ecgGridIdx", int, 3, Bridge)                                       \
    X(BrowserUrl, UiData, "browserUrl", QUrl, QUrl(), Qml)                                    \
    X(BrowserTitle, UiData, "browserTitle", QString, QString(), Qml)                          \
    X(BrowserShowForwardBackwardButton, UiData, "browserShowForwardBackwardButton", bool,     \
      false, Qml)                                                                             \
    X(DicomEnabled, UiData, "dicomEnabled", bool, false, Bridge)                              \
    X(DicomMwlConfigStatus, UiData, "dicomMwlConfigStatus", int, 0, Bridge)                   \
    X(DicomPacsConfigStatus, UiData, "dicomPacsConfigStatus", int, 0, Bridge)                 \
    X(DicomDisableLocalPatients, UiData, "dicomDisableLocalPatients", bool, false, Bridge)     \
    X(DicomDisableLocalFiles, UiData, "dicomDisableLocalFiles", bool, false, Bridge)          \
    X(ForceLocal, UiData, "forceLocal", bool, false, Qml)                                     \
    X(WarningLeadPlacement, UiData, "warningLeadPlacement", bool, false, Bridge)              \
    X(WarningInterference, UiData, "warningInterference", bool, false, Bridge)                \
    X(ShowHeartRateActive, UiData, "showHeartRateActive", bool, false, Bridge)                \
    X(PlayHeartBeatActive, UiData, "playHeartBeatActive", bool, false, Bridge)                \
    X(ShowIndicatorHints, UiData, "showIndicatorHints", bool, true, Bridge)                   \
    X(QvlAccountVerified, UiData, "qvlAccountVerified", bool, false, Bridge)                  \
    X(VectorError0, UiData, "vectorError0", bool, false, Bridge)                              \
    X(VectorError1, UiData, "vectorError1", bool, false, Bridge)                              \
    X(AbortConnecting, UiData, "abortConnecting", bool, false, Bridge)                        \
    X(DisplayState, UiData, "displayState", int, 0, Bridge)                                   \
    X(IsStreamingView, UiData, "isStreamingView", bool, false, Qml)                           \
    X(IsBtConnected, UiData, "isBtConnected", bool, false, Bridge)                            \
    X(IsLeadInComplete, UiData, "isLeadInComplete", bool, false, Bridge)                      \
    X(RecordingTime, UiData, "recordingTime", int, 0, Bridge)                                 \
    X(BeatsPerMinuteLabel, UiData, "beatsPerMinuteLabel", QString, QString(), Bridge)         \
    X(ShowBeatsPerMinute, UiData, "showBeatsPerMinute", bool, false, Bridge)                  \
    X(BusyIndicatorRunning, UiData, "busyIndicatorRunning", bool, false, Bridge)              \
    X(PacsSearchRunning, UiData, "pacsSearchRunning", bool, false, Bridge)                    \
    X(PacsSearchText, UiData, "pacsSearchText", QString, QString(), Bridge)                   \
    X(PacsSearchListed, UiData, "pacsSearchListed", int, 0, Bridge)                           \
    X(PacsSearchDetailed, UiData, "pacsSearchDetailed", int, 0, Bridge)                       \
    X(StreamRefreshTimerRunning, UiData, "streamRefreshTimerRunning", bool, false, Bridge)    \
    X(BatteryLowIndicator, UiData, "batteryLowIndicator", bool, false, Bridge)                \
    X(SelectedSpecies, UiData, "selectedSpecies", int, 0, Bridge)                             \
    X(TmpSpecies, UiData, "tmpSpecies", int, 0, Qml)                                          \
    X(SaveToPdfEnabled, UiData, "saveToPdfEnabled", bool, false, Bridge)                      \
    X(ItsaRetry, UiData, "itsaRetry", int, 0, Bridge)                                         \
    X(InputType, UiData, "inputType", int, 0, Bridge)                                         \
    X(InputChannelListIndex, UiData, "inputChannelListIndex", int, 0, Bridge)                 \
    X(InputDescriptiveName, UiData, "inputDescriptiveName", QString, QString(), Bridge)       \
    X(ValidStreamInputDeviceSelected, UiData, "validStreamInputDeviceSelected", bool, false,  \
      Bridge)                                                                                 \
    X(FromImport, UiData, "fromImport", bool, false, Bridge)                                  \
    X(VersionStr, UiDefs, "versionStr", QString, QVariant(), Bridge)                          \
    X(BuildStr, UiDefs, "buildStr", QString, QVariant(), Bridge)                              \
    X(IsYarloVariant, UiDefs, "isYarloVariant", bool, QVariant(), Bridge)                     \
    X(ButtonActionImgType, BottomArea, "buttonActionImgType", int, QVariant(), Bridge)        \
    X(FlickContentX, Flickable, "contentX", double, QVariant(), Bridge)                       \
    X(FlickContentWidth, Flickable, "contentWidth", double, QVariant(), Bridge)               \
    X(PatHeaderLabel, PatientView, "headerLabel", QString, QVariant(), Bridge)                \
    X(PatEditExistingPatient, PatientView, "editExistingPatient", bool, QVariant(), Bridge)   \
    X(PatOpenedAccordion, PatientView, "openedAccordion", int, QVariant(), Bridge)            \
    X(PatVisible, PatientView, "visible", bool, QVariant(), Bridge)                           \
    X(PatNumberOfEcgsToPatient, PatientView, "numberOfEcgsToPatient", int, QVariant(), Bridge) \
    X(PatFormDicomRow, PatientView, "formDicomRow", int, QVariant(), Bridge)                  \
    X(PatFormDicomRowIsWorklist, PatientView, "formDicomRowIsWorklist", bool, QVariant(), Bridge) \
    X(PatInitPatId, PatientView, "initializerPatId", int, QVariant(), Bridge)                 \
    X(PatInitPatientName, PatientView, "initializerPatientName", QString, QVariant(), Bridge) \
    X(PatInitExtId, PatientView, "initializerExtId", QString, QVariant(), Bridge)             \
    X(PatInitOFirst, PatientView, "initializerOFirst", QString, QVariant(), Bridge)           \
    X(PatInitOLast, PatientView, "initializerOLast", QString, QVariant(), Bridge)             \
    X(PatInitSpeciesIdx, PatientView, "initializerSpeciesIdx", int, QVariant(), Bridge)       \
    X(PatInitSpeciesListIdx, PatientView, "initializerSpeciesListIdx", int, QVariant(), Bridge) \
    X(PatInitSpeciesValue, PatientView, "initializerSpeciesValue", QString, QVariant(), Bridge) \
    X(PatInitBreedListIdx, PatientView, "initializerBreedListIdx", int, QVariant(), Bridge)   \
    X(PatInitBreedValue, PatientView, "initializerBreedValue", QString, QVariant(), Bridge)   \
    X(PatInitGenderIndex, PatientView, "initializerGenderIndex", int, QVariant(), Bridge)     \
    X(PatInitWeight, PatientView, "initializerWeight", QString, QVariant(), Bridge)           \
    X(PatInitWeightUnitIsPound, PatientView, "initializerWeightUnitIsPound", int, QVariant(), \
      Bridge)                                                                                 \
    X(PatInitCurrentYear, PatientView, "initializerCurrentYear", int, QVariant(), Bridge)     \
    X(PatInitBirthdayTs, PatientView, "initializerBirthdayTs", double, QVariant(), Bridge)    \
    X(PatInitAgeYear, PatientView, "initializerAgeYear", QString, QVariant(), Bridge)         \
    X(PatInitAgeMonth, PatientView, "initializerAgeMonth", QString, QVariant(), Bridge)       \
    X(PatInitBirthday, PatientView, "initializerBirthday", QString, QVariant(), Bridge)       \
    X(ListHeaderLabel, FileList, "headerLabel", QString, QVariant(), Bridge)                  \
    X(ListOpenedAccordion, FileList, "openedAccordion", int, QVariant(), Bridge)              \
    X(ListVisible, FileList, "visible", bool, QVariant(), Bridge)                             \
    X(ListDialogFileId, FileList, "dialogFileId", int, QVariant(), Bridge)                    \
    X(ListDialogFileName, FileList, "dialogFileName", QString, QVariant(), Bridge)            \
    X(SetInitQvlUserName, SettingsView, "initializerQvlUserName", QString, QVariant(), Bridge) \
    X(SetInitQvlUserPwd, SettingsView, "initializerQvlUserPwd", QString, QVariant(), Bridge)  \
    X(SetInitQvlUrl, SettingsView, "initializerQvlUrl", QString, QVariant(), Bridge)          \
    X(SetInitQvlAccountVerified, SettingsView, "initializerQvlAccountVerified", int,          \
      QVariant(), Bridge)                                                                     \
    X(SetInitQvlAccountProblem, SettingsView, "initializerQvlAccountProblem", int,            \
      QVariant(), Bridge)                                                                     \
    X(SetInitPowerIs60Hz, SettingsView, "initializerPowerIs60Hz", int, QVariant(), Bridge)    \
    X(SetInitRecordingSeconds, SettingsView, "initializerRecordingSeconds", int, QVariant(),  \
      Bridge)                                                                                 \
    X(SetInitWeightUnitIsPound, SettingsView, "initializerWeightUnitIsPound", int,            \
      QVariant(), Bridge)                                                                     \
    X(SetInitDcmLocalAe, SettingsView, "initializerDcmLocalAe", QString, QVariant(), Bridge)  \
    X(SetInitDcmLocalPort, SettingsView, "initializerDcmLocalPort", int, QVariant(), Bridge)  \
    X(SetInitDcmMwlAe, SettingsView, "initializerDcmMwlAe", QString, QVariant(), Bridge)      \
    X(SetInitDcmMwlIp, SettingsView, "initializerDcmMwlIp", QString, QVariant(), Bridge)      \
    X(SetInitDcmMwlPort, SettingsView, "initializerDcmMwlPort", int, QVariant(), Bridge)      \
    X(SetInitDcmPacsAe, SettingsView, "initializerDcmPacsAe", QString, QVariant(), Bridge)    \
    X(SetInitDcmPacsIp, SettingsView, "initializerDcmPacsIp", QString, QVariant(), Bridge)    \
    X(SetInitDcmPacsPort, SettingsView, "initializerDcmPacsPort", int, QVariant(), Bridge)    \
    X(SetInitDcmInstName, SettingsView, "initializerDcmInstName", QString, QVariant(), Bridge) \
    X(SetInitDcmLocalIpAddress, SettingsView, "initializerDcmLocalIpAddress", QString,        \
      QVariant(), Bridge)                                                                     \
    X(SetDcmMwlTestState, SettingsView, "dcmMwlTestState", int, QVariant(), Bridge)           \
    X(SetDcmMwlTestText, SettingsView, "dcmMwlTestText", QString, QVariant(), Bridge)         \
    X(SetDcmPacsTestState, SettingsView, "dcmPacsTestState", int, QVariant(), Bridge)         \
    X(SetDcmPacsTestText, SettingsView, "dcmPacsTestText", QString, QVariant(), Bridge)       \
    X(ToolsOpenedAccordion, ToolsView, "openedAccordion", int, QVariant(), Bridge)            \
    X(ToolsVisible, ToolsView, "visible", bool, QVariant(), Bridge)                           \
    X(ExportDataFileName, ExportView, "exportDataFileName", QString, QVariant(), Bridge)      \
    X(ExportDicomFileName, ExportView, "exportDicomFileName", QString, QVariant(), Bridge)

// Same pattern as Item: one enumerator per property row, in row order, with Count last. QML names
// repeat across items: headerLabel, openedAccordion and visible each appear on two or three of
// PatientView, FileList and ToolsView. A property is therefore told apart by its tag, never by its
// name alone.
enum class Prop {
// All six columns must be parameters even though only id is used, since every X receives the full
// row.
#define MALVORANT_X(id, item, name, type, start, writer) id,
    MALVORANT_QML_PROPERTIES(MALVORANT_X)
#undef MALVORANT_X
    Count
};
// Sizes m_props in QmlItems.
constexpr int kPropCount = static_cast<int>(Prop::Count);

// Signals declared in QML and invoked by the bridge: tag, item, QML name,
// argument types, parameter names (comma separated, as declared).
#define MALVORANT_QML_CALLS(X) \
    X(QmlInitEcgData, EcgChart, "qmlInitEcgData", (), "")                                     \
    X(QmlRefreshEcgData, EcgChart, "qmlRefreshEcgData", (), "")                               \
    X(QmlHideEcg, EcgChart, "qmlHideEcg", (), "")                                             \
    X(UpdateDialog, EcgChart, "updateDialog", (), "")                                         \
    X(NoUpdates, EcgChart, "noUpdates", (), "")                                               \
    X(UpdateFailed, EcgChart, "updateFailed", (QString), "message")                           \
    X(QmlInitGrid, GridChart, "qmlInitGrid", (int), "gridIdx")                                \
    X(QmlStartStopRecordingAnimation, BottomArea, "qmlStartStopRecordingAnimation", (bool),   \
      "isStart")                                                                              \
    X(QmlAlertBoxFileWriteError, BottomArea, "qmlAlertBoxFileWriteError", (bool),             \
      "isFileCreation")                                                                       \
    X(QmlAlertBoxNotSaved, BottomArea, "qmlAlertBoxNotSaved", (QString, QString, QString),    \
      "title,message,informativeText")                                                        \
    X(QmlAlertBoxRecordingLinkLost, BottomArea, "qmlAlertBoxRecordingLinkLost", (int),       \
      "seconds")                                                                              \
    X(QmlAlertBoxNothingRecorded, BottomArea, "qmlAlertBoxNothingRecorded", (bool),           \
      "linkLost")                                                                             \
    X(QmlAlertBoxRecordingTooShort, BottomArea, "qmlAlertBoxRecordingTooShort", (bool),       \
      "linkLost")                                                                             \
    X(QmlAlertBoxFileReadError, BottomArea, "qmlAlertBoxFileReadError", (QString), "reason")  \
    X(QmlAlertBoxImportNote, BottomArea, "qmlAlertBoxImportNote", (QString), "note")          \
    X(QmlAlertBoxExportError, BottomArea, "qmlAlertBoxExportError", (QString), "reason")      \
    X(QmlAlertBoxRecordingsRecovered, BottomArea, "qmlAlertBoxRecordingsRecovered", (int),    \
      "count")                                                                                \
    X(QmlAlertBoxFileSaved, BottomArea, "qmlAlertBoxFileSaved", (QString, QString),           \
      "fileName,folder")                                                                      \
    X(QmlAlertBoxReplaceFile, BottomArea, "qmlAlertBoxReplaceFile", (QString, QString),       \
      "fileName,folder")                                                                      \
    X(QmlAlertBoxNoNetwork, BottomArea, "qmlAlertBoxNoNetwork", (int, bool),                  \
      "fileId,isQvlUpload")                                                                   \
    X(QmlAlertBoxNoNetworkSync, BottomArea, "qmlAlertBoxNoNetworkSync", (int, bool),          \
      "fileId,isQvlUpload")                                                                   \
    X(QmlAlertBoxQvlFileAlreadyUploaded, BottomArea, "qmlAlertBoxQvlFileAlreadyUploaded",     \
      (int), "fileId")                                                                        \
    X(QmlAlertBoxQvlAskUpload, BottomArea, "qmlAlertBoxQvlAskUpload", (int), "fileId")        \
    X(QmlAlertBoxQvlShortFileUpload, BottomArea, "qmlAlertBoxQvlShortFileUpload", (int),      \
      "duration")                                                                             \
    X(QmlAlertBoxQvlCommError, BottomArea, "qmlAlertBoxQvlCommError", (QString), "message")   \
    X(QmlAlertBoxQvlUploadFailed, BottomArea, "qmlAlertBoxQvlUploadFailed",                   \
      (int, QString, QString, QString, bool), "fileId,title,message,informativeText,offerQueue") \
    X(QmlAlertBoxQvlUploadCompleted, BottomArea, "qmlAlertBoxQvlUploadCompleted", (), "")     \
    X(QmlAlertBoxDcmCommError, BottomArea, "qmlAlertBoxDcmCommError", (QString), "message")   \
    X(QmlAlertBoxDcmUploadCompleted, BottomArea, "qmlAlertBoxDcmUploadCompleted", (), "")     \
    X(QmlAlertBoxDcmNote, BottomArea, "qmlAlertBoxDcmNote", (QString, QString, QString),      \
      "title,message,informativeText")                                                        \
    X(QmlInterferenceWarning, BottomArea, "qmlInterferenceWarning", (), "")                   \
    X(QmlInterferenceWarningClose, BottomArea, "qmlInterferenceWarningClose", (), "")         \
    X(QmlLeadWarning, BottomArea, "qmlLeadWarning", (), "")                                   \
    X(QmlLeadWarningClose, BottomArea, "qmlLeadWarningClose", (), "")                         \
    X(QmlDoStreaming, BottomArea, "qmlDoStreaming", (), "")                                   \
    X(QmlCloseSpecies, BottomArea, "qmlCloseSpecies", (), "")                                 \
    X(QmlLoadView, MainWindow, "qmlLoadView", (QString), "name")                              \
    X(QmlOpenBrowser, MainWindow, "qmlOpenBrowser", (QUrl, QString, bool),                    \
      "targetUrl,headline,showForwardBackwardButton")                                        \
    X(QmlOpenPopup, PatientPopup, "qmlOpenPopup",                                             \
      (QString, QString, QString, QString, QString, QString, QString, QString, QString),     \
      "patientName,extId,owner,species,breed,sex,age,weight,studyDate")                       \
    X(QmlSelectionConfirmed, PatientView, "qmlSelectionConfirmed", (bool), "userHasConfirmed") \
    X(QmlSelectionConfirmedFromImport, PatientView, "qmlSelectionConfirmedFromImport", (bool), \
      "userHasConfirmed")                                                                     \
    X(QmlMwlRetrievalCompleted, PatientView, "qmlMwlRetrievalCompleted", (), "")              \
    X(PatDoReload, PatientView, "doReload", (), "")                                           \
    X(PatDoSetValues, PatientView, "doSetValues", (), "")                                     \
    X(QmlPacsListRetrievalCompleted, FileList, "qmlPacsListRetrievalCompleted", (), "")       \
    X(ListDoReload, FileList, "doReload", (), "")                                             \
    X(QmlShowSplashScreen, SplashScreen, "qmlShowSplashScreen", (), "")                       \
    X(QmlStreamsRetrieved, SettingsView, "qmlStreamsRetrieved", (int, int), "maxIdx,currentIdx")

// One enumerator per signal row. The args column is a parenthesised type list and params a single
// string, so a signal without arguments is written as () and "".
enum class Call {
#define MALVORANT_X(id, item, name, args, params) id,
    MALVORANT_QML_CALLS(MALVORANT_X)
#undef MALVORANT_X
    Count
};
// Sizes m_calls in QmlItems.
constexpr int kCallCount = static_cast<int>(Call::Count);

// The run-time record of one property row, returned by propInfo. Unlike the tag structs in P, it
// also carries the QML name and the start value.
struct PropInfo {
    // The item the property belongs to, which decides the object it is written on.
    Item item;
    // The QML property name, which is not unique across items.
    const char* name;
    // The declared C++ type as a QMetaType, so it can be compared with the type a QML property
    // reports.
    QMetaType type;
    // For UiData rows the start value is the typed value from the table, for example int 3 for
    // ecgGridIdx and bool true for showIndicatorHints; all other rows give QVariant().
    QVariant start;     // invalid: no start value fixed by the contract
    // Bridge or Qml, the same value the tag struct's static_assert checks at compile time.
    Writer writer;
};

// The run-time record of one signal row, returned by callInfo; the tag structs in C carry neither
// the item nor the QML name, so those are only found here.
struct CallInfo {
    Item item;
    const char* name;
    // The row's argument types, in declared order.
    QList<QMetaType> types;
    // The row's parameter names, held as the same type that QMetaMethod::parameterNames returns.
    QByteArrayList params;
};

const char* itemName(Item item);
// File (without ".qml") that declares the item, empty for items no QML binds.
const char* itemFile(Item item);
// Lookups by enum value; a tag reaches its row through Tag::prop or Tag::call.
const PropInfo& propInfo(Prop prop);
const CallInfo& callInfo(Call call);

// Typed tags: P::PatientName::Type is QString, and so on.
namespace P {
// The trailing underscores on item_ and writer_ matter. A macro parameter named item or writer
// would also replace the member names item and writer in the body, and the struct would no longer
// compile as written. The QML name and start value are not copied into the tag and stay reachable
// through propInfo(Tag::prop).
#define MALVORANT_X(id, item_, name, type, start, writer_)                                     \
    struct id {                                                                               \
        using Type = type;                                                                    \
        static constexpr Prop prop = Prop::id;                                                \
        static constexpr Item item = Item::item_;                                             \
        static constexpr Writer writer = writer_;                                             \
    };
// Expands to one struct per row; P::FlickContentX, for example, gets Type double, item
// Item::Flickable and writer Bridge.
MALVORANT_QML_PROPERTIES(MALVORANT_X)
#undef MALVORANT_X
} // namespace P

namespace C {
// A call tag carries only its argument tuple and enum value. The args column arrives with its
// parentheses, so it is passed through MALVORANT_UNPAREN, which removes them when the body
// expands.
#define MALVORANT_X(id, item_, name, args, params)                                            \
    struct id {                                                                               \
        using Args = std::tuple<MALVORANT_UNPAREN args>;                                      \
        static constexpr Call call = Call::id;                                                \
    };
// Defined after MALVORANT_X but before the expansion below, which is enough, because a macro named
// inside a macro body is only resolved when that body expands. (QString, QString) becomes QString,
// QString, and () becomes nothing, giving std::tuple<>.
#define MALVORANT_UNPAREN(...) __VA_ARGS__
// C::QmlAlertBoxNoNetwork, for example, gets Args std::tuple<int, bool>, and C::QmlDoStreaming
// gets std::tuple<>.
MALVORANT_QML_CALLS(MALVORANT_X)
#undef MALVORANT_UNPAREN
#undef MALVORANT_X
} // namespace C

// What one item lacks or declares differently from the tables: one line per
// fault, empty when the item keeps the contract. The tables are parameters so
// that a test can check a changed table too.
QStringList contractFaults(Item item, const QObject* object,
                           const QList<std::pair<Prop, PropInfo>>& props,
                           const QList<std::pair<Call, CallInfo>>& calls);
// The full tables as pairs of enum value and record, in the form contractFaults takes for its
// props and calls parameters.
QList<std::pair<Prop, PropInfo>> propTable();
QList<std::pair<Call, CallInfo>> callTable();

} // namespace qml

// The bound QML items with the handles of their properties and signals,
// resolved once when an item binds. A write or an invocation on an item that
// is not bound does nothing, unless the item is built on demand: then it is
// built first. A name the item lacks is logged once at binding and then
// skipped.
class QmlItems
{
public:
    QmlItems();

    // Copying is deleted, so each bound object, its builder and its resolved handles exist in one
    // instance only.
    QmlItems(const QmlItems&) = delete;
    QmlItems& operator=(const QmlItems&) = delete;

    // Replaces any earlier item; null unbinds.
    void bind(qml::Item item, QObject* object);
    QObject* object(qml::Item item) const;
    // Checks only the current object and never runs a builder; an item built on demand that has
    // not been built yet reads as not bound here, while ensureBound would build it.
    bool isBound(qml::Item item) const { return object(item) != nullptr; }

    // An item whose screen is built on first use: `build` makes it, and it
    // binds itself while being made.
    void setBuiltOnDemand(qml::Item item, std::function<void()> build);
    // Whether the item is bound, once built if it is built on demand.
    bool ensureBound(qml::Item item);

    // The parameter has the tag's declared type, so an argument converts before it is wrapped. For
    // example, set<P::FlickContentX>(10) stores the double 10.0, and a value with no conversion to
    // Type fails to compile.
    template <class Tag>
    void set(const typename Tag::Type& value)
    {
        // A tag whose writer is Qml, such as P::EcgGainIdx or P::BrowserUrl, stops the build here.
        // The bridge can still read such a property through read, but cannot overwrite the state
        // the QML keeps.
        static_assert(Tag::writer == qml::Bridge, "the QML alone writes this property");
        // Only the enum value and the variant reach write; the QML name was turned into a handle
        // when the item bound.
        write(Tag::prop, QVariant::fromValue(value));
    }

    // A is deduced from the call's arguments with const and reference removed, and must equal the
    // declared types exactly, with no conversion. invoke<C::QmlAlertBoxRecordingLinkLost>(5)
    // compiles; passing a long there, or a string literal where QString is declared (A becomes a
    // char array), does not.
    template <class Tag, class... A>
    void invoke(const A&... args)
    {
        static_assert(std::is_same_v<std::tuple<A...>, typename Tag::Args>,
                      "argument types differ from the declared signal");
        // Each QGenericArgument holds the registered type name, such as "QString" or "int", and
        // the address of the caller's argument. Those addresses are valid only until invoke
        // returns, so invokeArgs must not keep them. For a tag with no arguments the list is
        // empty.
        invokeArgs(Tag::call, {QGenericArgument(QMetaType::fromType<A>().name(), &args)...});
    }

    // Reads a property back (tests and the few reads the bridge makes, such
    // as the flickable's position). Invalid when not bound.
    QVariant read(qml::Prop prop) const;

private:
    // Private, so code outside the class can write only through set, where the writer check cannot
    // be skipped.
    void write(qml::Prop prop, const QVariant& value);
    // The arguments point at the caller's values and are valid only for the duration of this call.
    void invokeArgs(qml::Call call, std::initializer_list<QGenericArgument> args);

    // Indexed by the Item value. A QPointer turns null when its QObject is destroyed, so an item
    // the QML deletes counts as unbound without a call to bind with null.
    std::array<QPointer<QObject>, qml::kItemCount> m_objects;
    // Indexed by the Prop value and holding handles resolved from the owning item's meta-object; a
    // default-constructed QMetaProperty reports isValid() false.
    std::array<QMetaProperty, qml::kPropCount> m_props;
    // Indexed by the Call value; a default-constructed QMetaMethod reports isValid() false.
    std::array<QMetaMethod, qml::kCallCount> m_calls;
    // Indexed by Item; set by setBuiltOnDemand and left as an empty function for items that are
    // not built on demand.
    std::array<std::function<void()>, qml::kItemCount> m_builders;
};

#endif
