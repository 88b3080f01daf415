// Export of the shown recording and import of recordings and DICOM files,
// through the bridge with the real screens.

#include "appharness.h"
#include "../qd_dcmLib/dcetesthelpers.h"
#include "debuglog.h"
#include "isolatedhome.h"
#include "localtime.h"
#include "nestedobjects.h"
#include "qmlitems.h"
#include "qmlmodule.h"
#include "screenclicks.h"
#include "settingsman.h"
#include "umaskscope.h"
#include "updateandterms.h"

#include <QCryptographicHash>
#include <QQmlComponent>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTimer>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QtQml/qqmlmoduleregistration.h>
#include <QtTest>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <csignal>
#include <ctime>
#include <sys/resource.h>

static IsolatedHome isolatedHome;
static const QQmlModuleRegistration malvorantModule("Malvorant", qml_register_types_Malvorant);

using qml::Item;

namespace {

// 1 Feb 2015 as the patient form keeps it: 01:00 of that date in wall-clock seconds.
constexpr std::int64_t kBirth = 1422752400;
const QString kStudyUid = QStringLiteral("1.2.826.0.1.3680043.10.1138.77");

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Every file below folder with the hash of its content.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(".sqlite"))
            continue; // the store's own files
        files.insert(path, QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha1));
    }
    return files;
}

// An item with the properties and signals the bridge uses on it, for the
// views the screens do not hold yet.
QByteArray standInQml(Item item)
{
    auto qmlType = [](QMetaType type) -> QByteArray {
        switch (type.id()) {
        case QMetaType::QString: return "string";
        case QMetaType::Int: return "int";
        case QMetaType::Bool: return "bool";
        case QMetaType::Double: return "real";
        case QMetaType::QUrl: return "url";
        default: return "var";
        }
    };
    QByteArray text = "import QtQuick\nItem {\n";
    for (const auto& [prop, info] : qml::propTable())
        if (info.item == item && QByteArray(info.name) != "visible")
            text += "    property " + qmlType(info.type) + " " + info.name + "\n";
    for (const auto& [call, info] : qml::callTable()) {
        if (info.item != item)
            continue;
        QByteArrayList args;
        for (int i = 0; i < info.types.size(); ++i)
            args << qmlType(info.types[i]) + " " + info.params.value(i);
        text += "    signal " + QByteArray(info.name) + "(" + args.join(", ") + ")\n";
    }
    return text + "}\n";
}

void setTimeZone(const QByteArray& zone)
{
    qputenv("TZ", zone);
    ::tzset();
}

// The three files a user can take away from a shown recording.
enum class Export { Pdf, Ecg, Dce };

} // namespace

Q_DECLARE_METATYPE(Export)

class TstImportExport : public QObject
{
    Q_OBJECT

    AppHarness m_app;
    QQuickWindow* m_window = nullptr;
    QTemporaryDir m_out;
    dcetest::PydicomMaker m_maker;
    std::vector<std::unique_ptr<QObject>> m_standIns;
    int m_patientId = -1;
    int m_ecgId = -1;
    QString m_recording; // the data file of the shown recording

    CQmlInterface& bridge() { return m_app.bridge(); }
    CFileMan& files() { return *bridge().fileMan(); }
    CPatientMan& patients() { return *bridge().patientMan(); }
    QString dataFolder() { return files().dataFolder(); }

    QObject* openDialog(const QString& title) { return visibleDialog(m_window, title); }

    bool anyDialogOpen() { return visibleDialog(m_window) != nullptr; }

    // An export that went well says where the file went, and nothing else.
    void expectSaved(const QString& path)
    {
        QObject* saved = openDialog("File Saved");
        QVERIFY(saved);
        QCOMPARE(saved->property("text").toString(),
                 "The file " + QFileInfo(path).fileName() + " has been saved.");
        QCOMPARE(saved->property("informativeText").toString(),
                 "Folder: " + QDir::toNativeSeparators(QFileInfo(path).absolutePath()));
        closeDialogs();
        QVERIFY(!anyDialogOpen());
    }

    void closeDialogs() { closeVisibleDialogs(m_window); }

    // Shows the recording and its patient again, as the user would before exporting.
    void showRecording()
    {
        bridge().selectNShowPatient(m_patientId, m_ecgId);
        QCOMPARE(files().currentEcgId(), m_ecgId);
    }

    QVariant uiData(const char* name) { return bridge().items().object(Item::UiData)->property(name); }

    // The name an export of kind writes for the patient name.
    QString exportedName(Export kind, const QString& patient) const
    {
        const QFileInfo recording(m_recording);
        switch (kind) {
        case Export::Pdf: return patient + "_" + recording.fileName().chopped(4) + ".pdf";
        case Export::Ecg: return patient + "_" + recording.fileName();
        case Export::Dce: return patient + "_" + recording.baseName() + ".dce";
        }
        return QString();
    }

    void exportInto(Export kind, const QString& folder)
    {
        const QUrl url = QUrl::fromLocalFile(folder);
        switch (kind) {
        case Export::Pdf: bridge().saveAsPdf(url); break;
        case Export::Ecg: bridge().exportEcg(url); break;
        case Export::Dce: bridge().exportDcm(url); break;
        }
    }

    static void addExportColumn()
    {
        QTest::addColumn<Export>("kind");
    }

    static const char* kindName(Export kind)
    {
        return kind == Export::Pdf ? "pdf" : kind == Export::Ecg ? "ecg" : "dce";
    }

    static QByteArray logText()
    {
        QFile f(QString::fromStdString(g_pDebugLog->path()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString exportedEcg() const { return m_out.filePath("Bella_" + QFileInfo(m_recording).fileName()); }
    QString exportedDce() const
    {
        return m_out.filePath("Bella_" + QFileInfo(m_recording).baseName() + ".dce");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(isolatedHome.isValid());
        QVERIFY(m_app.isValid());
        QVERIFY(m_out.isValid());
        AppHarness::warnings().clear();
        m_window = m_app.load();
        QVERIFY(m_window);
        QVERIFY(AppHarness::waitFor([&] { return bridge().updateAndTerms().setupCount() > 0; }));
        bridge().splashScreenTucAction(1);
        for (Item item : {Item::PatientView, Item::ToolsView, Item::ExportView}) {
            if (bridge().items().isBound(item))
                continue;
            QQmlComponent component(m_app.engine());
            component.setData(standInQml(item), QUrl(QString("qrc:/qml/win/StandIn%1.qml").arg(int(item))));
            m_standIns.emplace_back(component.create());
            QVERIFY2(m_standIns.back(), qPrintable(component.errorString()));
        }
        int next = 0;
        if (!bridge().items().isBound(Item::PatientView))
            bridge().setPatientDrawerObject(m_standIns[std::size_t(next++)].get());
        if (!bridge().items().isBound(Item::ToolsView))
            bridge().setToolsSettingsObject(m_standIns[std::size_t(next++)].get());
        if (!bridge().items().isBound(Item::ExportView))
            bridge().setExportObject(m_standIns[std::size_t(next++)].get());

        CPatientMan& p = patients();
        m_patientId = p.createPatient("Bella", "P-1042", "Anna", "Lindqvist", 2, 4, 23.5f, 0,
                                      "Labrador Retriever", kBirth, QString(), QString());
        QVERIFY(m_patientId > 0);
        QVERIFY(files().ecgFileCreate(m_patientId, "Bella", "Anna", "Lindqvist", "P-1042", kBirth, 2, 4,
                                      kStudyUid));
        for (int i = 0; i < 10 * 500; ++i)
            QVERIFY(files().addEntry(AppHarness::sinusSample(i, false)));
        QVERIFY(files().ecgFileCreateEnd());
        m_ecgId = files().currentEcgId();
        QVERIFY(m_ecgId > 0);
        showRecording();
        m_recording = files().dataFolder() + files().currentFileName();
        QVERIFY(QFile::exists(m_recording));
        closeDialogs();
    }

    // The export view shows the names the files are written under.
    void exportNames()
    {
        QObject* view = bridge().items().object(Item::ExportView);
        QVERIFY2(view, "no export view is bound");
        bridge().getExportFileName();
        QCOMPARE(view->property("exportDataFileName").toString(), QFileInfo(exportedEcg()).fileName());
        QCOMPARE(view->property("exportDicomFileName").toString(), QFileInfo(exportedDce()).fileName());
    }

    // The .ecg export is the data file byte for byte, beat types changed in
    // the view included.
    void exportEcgIsTheRecording()
    {
        showRecording();
        CEcgBuffer& buffer = files().ecgBuffer();
        QVERIFY(buffer.setEntryType(1200, 1));
        QVERIFY(buffer.setEntryType(3400, 1));
        bridge().exportEcg(QUrl::fromLocalFile(m_out.path()));
        expectSaved(exportedEcg());
        const QByteArray exported = readAll(exportedEcg());
        QVERIFY(!exported.isEmpty());
        QCOMPARE(exported, readAll(m_recording));
        const std::vector<EcgFileRecord> records = dcetest::readRecords(exportedEcg());
        QCOMPARE(int(records.size()), 5000);
        QCOMPARE(int(records[1200].type), 1);
        QCOMPARE(int(records[3400].type), 1);
    }

    // The DICOM export reads in pydicom, passes dciodvfy, and carries the
    // recording's study and the patient's weight with its decimals.
    void exportDcmIsValidDicom()
    {
        showRecording();
        bridge().exportDcm(QUrl::fromLocalFile(m_out.path()));
        expectSaved(exportedDce());
        QVERIFY(QFileInfo(exportedDce()).size() > 0);
        const dcetest::PydicomView v = dcetest::readWithPydicom(exportedDce());
        QVERIFY2(v.ok, v.err.constData());
        QCOMPARE(v.json["StudyInstanceUID"].toString(), kStudyUid);
        QCOMPARE(v.json["PatientWeight"].toString().toDouble(), 23.5);
        QCOMPARE(v.json["PatientBreedDescription"].toString(), QString("Labrador Retriever"));
        QCOMPARE(v.json["PatientBirthDate"].toString(), QString("20150201"));
        if (QStandardPaths::findExecutable("dciodvfy").isEmpty())
            return;
        const dcetest::DciodvfyReport r = dcetest::runDciodvfy(exportedDce(), [](const QString&) { return true; });
        QVERIFY(r.started);
        QVERIFY2(r.problems.isEmpty(), qPrintable(r.problems.join('\n')));
    }

    // The object names the recording's own patient, not the one on screen: a
    // recording waiting for its patient names none (no breed, weight or
    // owner); a patient without a weight has none in the object, never "0".
    void exportDcmNamesTheRecordingsOwnPatient()
    {
        const auto exportShown = [&](QJsonObject& object) {
            QTemporaryDir out;
            bridge().exportDcm(QUrl::fromLocalFile(out.path()));
            QVERIFY(openDialog("File Saved"));
            closeDialogs();
            QVERIFY(!anyDialogOpen());
            const QStringList made = QDir(out.path()).entryList({"*.dce"}, QDir::Files);
            QCOMPARE(made.size(), 1);
            const dcetest::PydicomView v = dcetest::readWithPydicom(out.filePath(made.first()));
            QVERIFY2(v.ok, v.err.constData());
            object = v.json;
        };
        QJsonObject o;
        const int pending = m_app.makeRecording(0, 2, 100);
        QVERIFY(pending > 0);
        QCOMPARE(files().currentEcgId(), pending);
        QCOMPARE(patients().patientName, QString("Bella")); // on screen
        exportShown(o);
        for (const char* key : {"PatientName", "PatientID", "ResponsiblePerson", "PatientBreedDescription",
                                "PatientWeight", "PatientBirthDate"})
            QVERIFY2(o[key].toString().isEmpty(), qPrintable(QString(key) + "=" + o[key].toString()));
        // The species is the one chosen for the recording.
        QCOMPARE(o["PatientSpeciesDescription"].toString(), QString("Canine"));

        const int tom = patients().createPatient("Tom", "P-7", "Jo", "Berg", 3, 1, 0.0f, 0, QString(), 0,
                                                 QString(), QString());
        QVERIFY(tom > 0);
        const int tomsRecording = m_app.makeRecording(tom, 2, 100);
        QVERIFY(tomsRecording > 0);
        bridge().selectNShowPatient(tom, tomsRecording);
        exportShown(o);
        QCOMPARE(o["PatientName"].toString(), QString("Berg^Tom"));
        QCOMPARE(o["PatientSpeciesDescription"].toString(), QString("Feline"));
        QVERIFY2(o["PatientWeight"].toString().isEmpty(), qPrintable(o["PatientWeight"].toString()));
        showRecording();
    }

    // A patient name never takes the file out of the chosen folder.
    void exportNameStaysInTheFolder()
    {
        showRecording();
        patients().patientName = "../../Bella/x";
        bridge().exportEcg(QUrl::fromLocalFile(m_out.path()));
        showRecording();
        expectSaved(m_out.filePath(".._.._Bella_x_" + QFileInfo(m_recording).fileName()));
        QVERIFY(QFile::exists(m_out.filePath(".._.._Bella_x_" + QFileInfo(m_recording).fileName())));
    }

    // Out of room: nothing half-written stays, and the user is told.
    void exportOutOfRoom_data()
    {
        QTest::addColumn<bool>("dicom");
        QTest::newRow("ecg") << false;
        QTest::newRow("dicom") << true;
    }

    void exportOutOfRoom()
    {
        QFETCH(bool, dicom);
        showRecording();
        QTemporaryDir full;
        const QString target = dicom ? full.filePath("Bella_" + QFileInfo(m_recording).baseName() + ".dce")
                                     : full.filePath("Bella_" + QFileInfo(m_recording).fileName());
        struct rlimit old {};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lowered = old;
        lowered.rlim_cur = 20000;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &lowered) == 0);
        if (dicom)
            bridge().exportDcm(QUrl::fromLocalFile(full.path()));
        else
            bridge().exportEcg(QUrl::fromLocalFile(full.path()));
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        QVERIFY(!QFile::exists(target));
        QVERIFY(AppHarness::waitFor([&] { return openDialog("Error exporting File") != nullptr; }, 2000));
        closeDialogs();
    }

    // An export is the user's file to share: it gets the mode any new file
    // in that folder gets from the umask, and a file it replaces keeps its own.
    void exportModes_data()
    {
        addExportColumn();
        QTest::addColumn<int>("existing"); // mode of the file replaced; -1: none
        QTest::addColumn<int>("placed");
        for (Export kind : {Export::Pdf, Export::Ecg, Export::Dce}) {
            const QByteArray name = kindName(kind);
            QTest::newRow(name + ", new") << kind << -1 << 0644;
            QTest::newRow(name + ", replaces 0644") << kind << 0644 << 0644;
            QTest::newRow(name + ", replaces 0640") << kind << 0640 << 0640;
        }
    }

    void exportModes()
    {
        QFETCH(Export, kind);
        QFETCH(int, existing);
        QFETCH(int, placed);
        closeDialogs();
        showRecording();
        QTemporaryDir out;
        const QString path = out.filePath(exportedName(kind, "Bella"));
        const UmaskScope umask(022);
        if (existing >= 0) {
            QVERIFY(writeAll(path, "earlier"));
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(existing)) == 0);
        }
        exportInto(kind, out.path());
        if (existing >= 0) {
            QVERIFY(openDialog("Replace File"));
            closeDialogs();
            bridge().answerReplaceFile(true);
        }
        expectSaved(path);
        QVERIFY(readAll(path).size() > 100);
        QCOMPARE(modeOf(path), placed);
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()});
    }

    // Patient names have no limit: a name that fits the folder but leaves no
    // room for the staging suffix is written under the name asked for, and
    // the log says how; a name too long for any file is refused, saying why.
    void exportLongNames_data()
    {
        addExportColumn();
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("multiByte");
        for (Export kind : {Export::Pdf, Export::Ecg, Export::Dce}) {
            const QByteArray name = kindName(kind);
            QTest::newRow(name + ", 250 bytes") << kind << 250 << false;
            QTest::newRow(name + ", 255 bytes, multi-byte characters") << kind << 255 << true;
            QTest::newRow(name + ", 256 bytes") << kind << 256 << true;
        }
    }

    void exportLongNames()
    {
        QFETCH(Export, kind);
        QFETCH(int, bytes);
        QFETCH(bool, multiByte);
        closeDialogs();
        showRecording();
        // A patient name that makes the file name exactly that long.
        int room = bytes - int(exportedName(kind, QString()).toUtf8().size());
        QString patient = multiByte ? QString::fromUtf8("Ærø ") : QString();
        while (patient.toUtf8().size() + 3 <= room)
            patient += multiByte ? QString(QChar(0x20AC)) : QStringLiteral("abc");
        while (patient.toUtf8().size() < room)
            patient += QLatin1Char('x');
        const QString name = exportedName(kind, patient);
        QCOMPARE(int(name.toUtf8().size()), bytes);
        patients().patientName = patient;

        QTemporaryDir out;
        const QString path = out.filePath(name);
        const qint64 logBefore = logText().size();
        exportInto(kind, out.path());
        showRecording();
        const QByteArray logged = logText().mid(logBefore);
        if (bytes <= 255) {
            expectSaved(path);
            QVERIFY(readAll(path).size() > 100);
            QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
            QVERIFY2(logged.contains(QFile::encodeName(path) + " is staged under a shortened name"), logged.constData());
        } else {
            QObject* alert = openDialog("Error exporting File");
            QVERIFY(alert);
            const QString reason = "The file name is 256 bytes long, and this folder takes names of at most 255 "
                                   "bytes. A shorter patient name gives a shorter file name.";
            QCOMPARE(alert->property("informativeText").toString(), reason);
            closeDialogs();
            QVERIFY(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
            QVERIFY2(logged.contains("Export Failed !!!! ") && logged.contains(reason.toUtf8()), logged.constData());
        }
    }

    // The program's own folders and files stay its user's alone whatever the
    // umask gives files shared with others.
    void ownFilesStayOwnerOnly()
    {
        const UmaskScope umask(022);
        showRecording();
        QTemporaryDir out;
        exportInto(Export::Dce, out.path());
        closeDialogs();
        bridge().importEcg(QUrl::fromLocalFile(out.filePath(exportedName(Export::Dce, "Bella"))));
        QVERIFY(AppHarness::waitFor([&] { return !bridge().importRunning(); }));
        closeDialogs();
        QVERIFY(m_app.makeRecording(m_patientId, 2, 100) > 0);
        showRecording();
        const QString logFolder = QFileInfo(QString::fromStdString(g_pDebugLog->path())).absolutePath();
        int files = 0;
        for (const QString& folder : {dataFolder(), logFolder}) {
            QCOMPARE(modeOf(folder) & 077, 0);
            QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                QVERIFY2((modeOf(path) & 077) == 0, qPrintable(path));
                ++files;
            }
        }
        QVERIFY(files >= 5); // the database, recordings, the import's copy, the logs
    }

    // Export → import keeps the samples, the marks and every header field,
    // whatever the machine's time zone.
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<bool>("dicom");
        for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
            QTest::newRow(QByteArray(zone).append(" ecg").constData()) << QByteArray(zone) << false;
            QTest::newRow(QByteArray(zone).append(" dicom").constData()) << QByteArray(zone) << true;
        }
    }

    void roundTrip()
    {
        QFETCH(QByteArray, zone);
        QFETCH(bool, dicom);
        const QByteArray oldZone = qgetenv("TZ");
        setTimeZone(zone);
        showRecording();
        QTemporaryDir out;
        if (dicom)
            bridge().exportDcm(QUrl::fromLocalFile(out.path()));
        else
            bridge().exportEcg(QUrl::fromLocalFile(out.path()));
        const QString exported = dicom ? out.filePath("Bella_" + QFileInfo(m_recording).baseName() + ".dce")
                                       : out.filePath("Bella_" + QFileInfo(m_recording).fileName());
        QVERIFY(QFile::exists(exported));
        expectSaved(exported);

        // The dialog's filter does not matter: the content chooses the road.
        bridge().importEcg(QUrl::fromLocalFile(exported));
        QVERIFY(AppHarness::waitFor([&] { return !bridge().importRunning(); }));
        setTimeZone(oldZone);
        QVERIFY(!anyDialogOpen());
        QCOMPARE(uiData("busyIndicatorRunning").toBool(), false);
        QCOMPARE(uiData("fromImport").toBool(), true);
        QObject* drawer = bridge().items().object(Item::PatientView);
        QVERIFY(drawer);
        QCOMPARE(drawer->property("headerLabel").toString(), QString("New Patient ?"));

        const ImportHandOver& h = bridge().importHandOver();
        CFileEcg original;
        const std::vector<EcgFileRecord> before = dcetest::readRecords(m_recording, &original);
        QCOMPARE(h.startTime, qint64(original.recordingTime));
        // The file's patient is handed over and shown in the form; the
        // current patient stays the one on the screen.
        QCOMPARE(patients().patientId, m_patientId);
        const PatientFormValues& p = h.patient;
        QCOMPARE(p.name, QString("Bella"));
        QCOMPARE(p.extId, QString("P-1042"));
        QCOMPARE(p.ownerFirst, QString("Anna"));
        QCOMPARE(p.ownerLast, QString("Lindqvist"));
        QCOMPARE(p.sex, 4);
        QCOMPARE(p.species, 2);
        QCOMPARE(p.birthdate, kBirth);
        QCOMPARE(drawer->property("initializerPatId").toInt(), -1);
        QCOMPARE(drawer->property("initializerPatientName").toString(), QString("Bella"));
        QCOMPARE(drawer->property("initializerSpeciesIdx").toInt(), 2);
        QCOMPARE(drawer->property("initializerSpeciesValue").toString(), p.speciesName);
        QVERIFY(!p.speciesName.isEmpty());
        QCOMPARE(drawer->property("initializerBirthdayTs").toDouble(), double(kBirth));
        if (dicom) {
            QCOMPARE(h.temporaryPath, h.sourcePath);
            QVERIFY(h.sourcePath.startsWith(QDir(dataFolder()).filePath("tmp/")));
            QCOMPARE(p.weight, 23.5f);
            QCOMPARE(p.weightUnit, 0);
            QCOMPARE(p.breed, QString("Labrador Retriever"));
            QCOMPARE(drawer->property("initializerBreedValue").toString(), QString("Labrador Retriever"));
            QVERIFY(p.breedListIdx >= 0);
        } else {
            QCOMPARE(h.sourcePath, exported);
            QVERIFY(h.temporaryPath.isEmpty());
            QCOMPARE(p.weightUnit, bridge().settingsMan()->weightUnitIsPound);
        }

        const std::vector<EcgFileRecord> after = dcetest::readRecords(h.sourcePath);
        QCOMPARE(after.size(), before.size());
        const double step = dicom ? 0.5 / 5.6 + 1e-5 : 0.0; // rounded to the nearest step
        int marks = 0;
        for (std::size_t k = 0; k < before.size(); ++k) {
            QVERIFY2(std::fabs(after[k].leadI - before[k].leadI) <= step, qPrintable(QString::number(k)));
            QVERIFY(std::fabs(after[k].leadII - before[k].leadII) <= step);
            if (k > 0)
                QCOMPARE(after[k].type, before[k].type);
            marks += before[k].type == 1;
        }
        QVERIFY(marks >= 2);
        showRecording();
    }

    // A patient as the form makes one (the birthday typed as mm/yyyy, the
    // weight in pounds), exported as DICOM and imported back, on machines far
    // east and west of UTC, also each other's: the birth date comes back as
    // stored (a first of the month stays in its month), the weight in
    // kilograms as a weight is typed, not to six digits.
    void dicomRoundTripAcrossZones_data()
    {
        QTest::addColumn<QByteArray>("exportZone");
        QTest::addColumn<QByteArray>("importZone");
        QTest::addColumn<QString>("birthday"); // as typed into the form
        QTest::addColumn<QString>("written");  // Patient's Birth Date of the object
        QTest::newRow("Auckland") << QByteArray("Pacific/Auckland") << QByteArray("Pacific/Auckland") << "03/2020"
                                  << "20200301";
        QTest::newRow("New York") << QByteArray("America/New_York") << QByteArray("America/New_York") << "01/2015"
                                  << "20150101";
        QTest::newRow("Auckland to New York") << QByteArray("Pacific/Auckland") << QByteArray("America/New_York")
                                              << "12/2019" << "20191201";
        QTest::newRow("New York to Auckland") << QByteArray("America/New_York") << QByteArray("Pacific/Auckland")
                                              << "07/2021" << "20210701";
    }

    void dicomRoundTripAcrossZones()
    {
        QFETCH(QByteArray, exportZone);
        QFETCH(QByteArray, importZone);
        QFETCH(QString, birthday);
        QFETCH(QString, written);
        const QByteArray oldZone = qgetenv("TZ");
        struct ZoneBack
        {
            QByteArray zone;
            ~ZoneBack() { setTimeZone(zone); }
        } zoneBack{oldZone};
        setTimeZone(exportZone);
        QObject* drawer = bridge().items().object(Item::PatientView);
        QVERIFY(drawer);
        bridge().checkBirthdayInput(birthday);
        const auto birth = static_cast<std::int64_t>(drawer->property("initializerBirthdayTs").toDouble());
        QVERIFY(birth > 0);
        const int id = bridge().patientUpdated(-1, "Pip " + birthday, "RT-" + birthday, "Jo", "Berg", 2, "Beagle",
                                               1, "24", true, quint32(birth));
        QVERIFY(id > 0);
        const int ecg = m_app.makeRecording(id, 2, 100);
        QVERIFY(ecg > 0);
        bridge().selectNShowPatient(id, ecg);
        QTemporaryDir out;
        bridge().exportDcm(QUrl::fromLocalFile(out.path()));
        QVERIFY(openDialog("File Saved"));
        closeDialogs();
        const QStringList made = QDir(out.path()).entryList({"*.dce"}, QDir::Files);
        QCOMPARE(made.size(), 1);
        const dcetest::PydicomView v = dcetest::readWithPydicom(out.filePath(made.first()));
        QVERIFY2(v.ok, v.err.constData());
        QCOMPARE(v.json["PatientBirthDate"].toString(), written);
        QCOMPARE(v.json["PatientWeight"].toString(), QString("10.8862")); // the object keeps kilograms

        setTimeZone(importZone);
        bridge().importDcm(QUrl::fromLocalFile(out.filePath(made.first())));
        QVERIFY(AppHarness::waitFor([&] { return !bridge().importRunning(); }));
        QVERIFY(!anyDialogOpen());
        const PatientFormValues& p = bridge().importHandOver().patient;
        QCOMPARE(p.birthdate, birth);
        QCOMPARE(drawer->property("initializerBirthdayTs").toDouble(), double(birth));
        QCOMPARE(drawer->property("initializerBirthday").toString(), birthday);
        QCOMPARE(p.weight, 10.89f);
        QCOMPARE(p.weightUnit, 0);
        QCOMPARE(drawer->property("initializerWeight").toString(), QString("10.89"));
        QCOMPARE(drawer->property("initializerWeightUnitIsPound").toInt(), 0);
        showRecording();
    }

    // Names of other makers as the form is given them: of several scripts the
    // alphabetic group; a name nothing here can decode is left empty and the
    // user is told, the recording still imported.
    void importedPatientNames_data()
    {
        QTest::addColumn<QString>("pydicomCase");
        QTest::addColumn<QStringList>("names"); // patient, owner last, owner first, external id
        QTest::addColumn<QString>("note");      // the alert's informative text; empty: no alert
        QTest::newRow("three component groups") << "patient_name_groups" << QStringList{"Fido", "Rossi", "Anna", "TP-1"}
                                                << QString();
        // read with the system's codecs: DCMTK's converter lacks the set here
        QTest::newRow("name only in ISO 2022 IR 87")
            << "patient_only_ir87" << QStringList{"フィド", "ロッシ", "アンナ", "TP-1"} << QString();
        QTest::newRow("ideographic group alone in ISO 2022 IR 87")
            << "patient_ideographic_only_ir87" << QStringList{"太郎", "山田", "花子", "TP-1"} << QString();
        QTest::newRow("a set nothing here reads")
            << "patient_unknown_set" << QStringList{"", "", "", "TP-1"}
            << "The patient name and owner's name in this file are in a character set this program cannot "
               "read (ISO_IR 87); they are left empty for you to fill in.";
        QTest::newRow("control characters") << "texts_c0" << QStringList{"Fido", "Rossi", "Anna", "TP-1"} << QString();
        // composed, as they are stored, whichever way the file wrote its accents
        QTest::newRow("decomposed") << "patient_decomposed_utf8" << QStringList{"Zoé", "Nguyễn", "Chloë", "TP-1"}
                                    << QString();
        const QString fffd(QChar(0xFFFD));
        // the letters around a part in a set not read here are kept
        QTest::newRow("readable and unreadable in one name")
            << "patient_mixed_designations_ir87" << QStringList{"フィ" + fffd, "Rossi", "Anna", "TP-1"}
            << "The patient name and owner's name in this file hold parts in a character set this program cannot "
               "read (ESC $ Z); they are shown as \"" + fffd + "\" for you to correct.";
        QTest::newRow("UTF-8 with invalid bytes")
            << "texts_bad_utf8" << QStringList{"Fi" + fffd + "do", "Ros" + fffd + "si", "An" + fffd + "na", "TP" + fffd + "-1"}
            << "The patient name, owner's name, patient ID, species and breed in this file hold bytes that are not "
               "valid in its character set (ISO_IR 192); they are shown as \"" + fffd + "\" for you to correct.";
    }

    void importedPatientNames()
    {
        QFETCH(QString, pydicomCase);
        QFETCH(QStringList, names);
        QFETCH(QString, note);
        QTemporaryDir in;
        const QString path = in.filePath(pydicomCase + ".dcm");
        QVERIFY2(!m_maker.make(path, pydicomCase).isEmpty(), "pydicom did not write the object");
        closeDialogs();
        bridge().importDcm(QUrl::fromLocalFile(path));
        QVERIFY(AppHarness::waitFor([&] { return !bridge().importRunning(); }));
        const ImportHandOver& h = bridge().importHandOver();
        QVERIFY(QFile::exists(h.sourcePath));
        QCOMPARE(QStringList({h.patient.name, h.patient.ownerLast, h.patient.ownerFirst, h.patient.extId}), names);
        QObject* drawer = bridge().items().object(Item::PatientView);
        QCOMPARE(drawer->property("initializerPatientName").toString(), names[0]);
        QCOMPARE(drawer->property("initializerOLast").toString(), names[1]);
        QCOMPARE(drawer->property("initializerOFirst").toString(), names[2]);
        if (note.isEmpty()) {
            QVERIFY(!anyDialogOpen());
        } else {
            QObject* alert = openDialog("ECG Imported");
            QVERIFY(alert);
            QCOMPARE(alert->property("text").toString(), QString("Some patient details in the file could not be read"));
            QCOMPARE(alert->property("informativeText").toString(), note);
        }
        closeDialogs();
        showRecording();
    }

    // What the import takes and what it refuses; a refusal leaves the data
    // folder as it was and shows the read alert, with its reason where the
    // file gives one. A kind "pydicom:CASE" is another maker's object
    // (dce_pydicom_make.py) saved as CASE.dcm.
    void importKinds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("viaDicomSlot");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("converted");
        QTest::addColumn<QString>("reason"); // the alert's informative text; empty: not checked
        QTest::newRow("read-only recording") << "readonly" << false << true << false << QString();
        QTest::newRow("recording by the DICOM filter") << "recording" << true << true << false << QString();
        QTest::newRow("DICOM named .ecg") << "dicomAsEcg" << false << true << true << QString();
        QTest::newRow("random bytes") << "random" << false << false << false << QString();
        QTest::newRow("random bytes as .dce") << "random" << true << false << false << QString();
        QTest::newRow("version 0") << "version0" << false << false << false << QString();
        QTest::newRow("truncated header") << "truncated" << false << false << false << QString();
        QTest::newRow("missing") << "missing" << false << false << false << QString();
        QTest::newRow("empty") << "empty" << true << false << false << QString();
        QTest::newRow("DICOM whose scale gives no finite values")
            << "pydicom:sensitivity_inf" << true << false << false
            << "Its channel sensitivity gives values that are not finite numbers.";
        QTest::newRow("DICOM at 250 Hz") << "pydicom:frequency_250" << false << false << false
                                         << "It was recorded at 250 samples per second; this program reads 500.";
        QTest::newRow("DICOM of chest leads only")
            << "pydicom:v_leads_only" << true << false << false
            << "It holds only leads V1, V2, V3, V4, V5, V6; this program needs lead I, II or III, or two limb "
               "leads.";
        QTest::newRow("DICOM with lead codes unknown here")
            << "pydicom:numeric_codes" << true << false << false
            << "It holds only 3 channels whose codes this program does not know: 131329, 131330, 131389; this "
               "program needs lead I, II or III, or two limb leads.";
        QTest::newRow("DICOM whose rate is no number")
            << "pydicom:frequency_nan" << false << false << false
            << "Its sampling frequency \"nan\" is not a valid rate; this program reads 500 samples per second.";
        QTest::newRow("DICOM, chest-lead group before the limb leads")
            << "pydicom:v_group_first" << true << true << true << QString();
        QTest::newRow("DICOM that is no ECG") << "pydicom:ct_image" << true << false << false
                                              << "It is a DICOM file, but not an ECG.";
        QTest::newRow("DICOM of leads in mm[Hg]")
            << "pydicom:units_mmhg" << true << false << false
            << "Its lead I channel gives its values in mm[Hg] (UCUM); this program reads only the voltage units nV, "
               "uV, mV and V (UCUM).";
        QTest::newRow("12-lead DICOM, median beat first") << "pydicom:median_first" << true << true << true
                                                         << QString();
        QTest::newRow("DICOM nested 10,000 levels deep")
            << "nested" << true << false << false
            << "It is nested 10000 levels deep; this program reads objects nested at most 100 levels.";
    }

    void importKinds()
    {
        QFETCH(QString, kind);
        QFETCH(bool, viaDicomSlot);
        QFETCH(bool, accepted);
        QFETCH(bool, converted);
        QFETCH(QString, reason);
        QVERIFY(QFile::exists(exportedEcg()));
        QVERIFY(QFile::exists(exportedDce()));
        QTemporaryDir in;
        const QByteArray recording = readAll(exportedEcg());
        const QString pydicomCase = kind.startsWith("pydicom:") ? kind.mid(8) : QString();
        QString path = pydicomCase.isEmpty() ? in.filePath(kind + (kind == "random" && viaDicomSlot ? ".dce" : ".ecg"))
                                             : in.filePath(pydicomCase + ".dcm");
        if (kind == "readonly" || kind == "recording") {
            QVERIFY(writeAll(path, recording));
            if (kind == "readonly")
                QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
        } else if (kind == "dicomAsEcg") {
            QVERIFY(QFile::copy(exportedDce(), path));
        } else if (kind == "random") {
            QByteArray bytes(8192, '\0');
            QRandomGenerator gen(24);
            for (char& c : bytes)
                c = char(gen.bounded(256));
            QVERIFY(writeAll(path, bytes));
        } else if (kind == "version0") {
            QVERIFY(writeAll(path, recording.mid(int(CFileEcg::dataStartOf(2)))));
        } else if (kind == "truncated") {
            QVERIFY(writeAll(path, recording.left(100)));
        } else if (kind == "empty") {
            QVERIFY(writeAll(path, QByteArray()));
        } else if (kind == "nested") {
            // our own export with a private sequence nested past the bound
            const std::vector<unsigned char> nest = nested::privateNest(10000);
            QVERIFY(writeAll(path, readAll(exportedDce())
                                       + QByteArray(reinterpret_cast<const char*>(nest.data()), int(nest.size()))));
        } else if (!pydicomCase.isEmpty()) {
            QVERIFY2(!m_maker.make(path, pydicomCase).isEmpty(), "pydicom did not write the object");
        }
        const QByteArray given = readAll(path);

        // An earlier import leaves its hand-over (the one before it, replaced,
        // leaves nothing).
        bridge().importEcg(QUrl::fromLocalFile(exportedEcg()));
        QVERIFY(AppHarness::waitFor([&] { return !bridge().importRunning(); }));
        QCOMPARE(bridge().importHandOver().sourcePath, exportedEcg());
        closeDialogs();
        QVERIFY(QDir(dataFolder() + "tmp").entryList({"*.ecg"}, QDir::Files).isEmpty());
        const auto folderBefore = snapshot(dataFolder());

        if (viaDicomSlot)
            bridge().importDcm(QUrl::fromLocalFile(path));
        else
            bridge().importEcg(QUrl::fromLocalFile(path));
        QVERIFY(AppHarness::waitFor([&] { return !bridge().importRunning(); }));
        QCOMPARE(uiData("busyIndicatorRunning").toBool(), false);
        QCOMPARE(readAll(path), given); // the user's file is only read
        const ImportHandOver& h = bridge().importHandOver();
        if (!accepted) {
            QObject* alert = openDialog("File Read Error");
            QVERIFY(alert);
            QCOMPARE(alert->property("text").toString(), QString("Unable to read the ECG file"));
            if (!reason.isEmpty())
                QCOMPARE(alert->property("informativeText").toString(), reason);
            QVERIFY(h.sourcePath.isEmpty());
            QVERIFY(h.temporaryPath.isEmpty());
            QCOMPARE(snapshot(dataFolder()), folderBefore);
        } else {
            QVERIFY(!anyDialogOpen());
            if (converted) {
                QVERIFY(h.sourcePath.startsWith(QDir(dataFolder()).filePath("tmp/")));
                QCOMPARE(h.temporaryPath, h.sourcePath);
                QCOMPARE(QFileInfo(h.sourcePath).fileName(), QFileInfo(path).completeBaseName() + ".ecg");
            } else {
                QCOMPARE(h.sourcePath, path);
                QVERIFY(h.temporaryPath.isEmpty());
            }
            QVERIFY(h.startTime > 0);
        }
        closeDialogs();
        showRecording();
    }

    // A good object followed by 64 MB of zeros (within the size the program
    // reads) is read off the window's thread, which keeps drawing, and is
    // refused within seconds (DCMTK took minutes over it, warning four times
    // every 8 bytes); nothing of it stays in the data folder.
    void paddedObjectRefusedWhileTheWindowDraws()
    {
        closeDialogs();
        QTemporaryDir in;
        const QString path = in.filePath("padded.dcm");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(readAll(exportedDce())) > 0);
            QVERIFY(file.resize(file.size() + 64 * 1024 * 1024)); // zeros
        }
        const auto folderBefore = snapshot(dataFolder());
        qint64 longestGap = 0;
        int frames = 0;
        QElapsedTimer gap;
        QTimer tick;
        tick.setInterval(20);
        connect(&tick, &QTimer::timeout, this, [&] {
            longestGap = std::max(longestGap, gap.restart());
            m_window->update();
        });
        const auto drawn = connect(m_window, &QQuickWindow::frameSwapped, this, [&] { ++frames; });
        QElapsedTimer took;
        took.start();
        gap.start();
        tick.start();
        bridge().importDcm(QUrl::fromLocalFile(path));
        QVERIFY(bridge().importRunning() || openDialog("File Read Error"));
        QVERIFY(AppHarness::waitFor([&] { return !bridge().importRunning(); }, 120000));
        const qint64 ms = took.elapsed();
        // a few frames after the answer as well
        QVERIFY(AppHarness::waitFor([&] { return frames >= 2; }));
        tick.stop();
        disconnect(drawn);
        QVERIFY2(ms < 20000, qPrintable(QString("refused after %1 ms").arg(ms)));
        QVERIFY2(longestGap < 2000, qPrintable(QString("the window waited %1 ms").arg(longestGap)));
        QObject* alert = openDialog("File Read Error");
        QVERIFY(alert);
        QCOMPARE(alert->property("informativeText").toString(),
                 QString("It is not a DICOM file this program can read."));
        QVERIFY(bridge().importHandOver().sourcePath.isEmpty());
        QCOMPARE(snapshot(dataFolder()), folderBefore);
        closeDialogs();
        showRecording();
    }

    // An export empties the temporary path, so the assignment keeps that file.
    // What a DICOM file says of its study's date and its patient's weight,
    // name and sex, imported and given to a new patient as the form does: a
    // date only when it is one (the time never lends it digits; without one
    // the recording takes the time it was stored), a weight only as a number
    // in its own VR (UN read by the dictionary's), a name composed whatever
    // character set the file names, a sex only when said in full (a sex
    // without whether the animal is neutered is "Not Specified", never
    // intact). The database, the patient list and the recording list show
    // the same.
    void importedDatesWeightsNamesAndSex_data()
    {
        QTest::addColumn<QStringList>("changes"); // as dcetest::changeAttributes takes them
        QTest::addColumn<qint64>("start");        // the recording's time; 0: the time it was stored
        QTest::addColumn<QString>("weight");      // the weight handed to the form; empty: none
        QTest::addColumn<QString>("name");        // the patient's name as stored
        QTest::addColumn<int>("sex");             // the patient's sex code; the export's patient is spayed
        const qint64 at1015 = QDateTime(QDate(2024, 1, 15), QTime(10, 15), Qt::UTC).toSecsSinceEpoch();
        QTest::newRow("date and time") << QStringList{"StudyDate=20240115", "StudyTime=1015"} << at1015 << "23.5"
                                       << "Imp1" << 4;
        QTest::newRow("short date with a time") << QStringList{"StudyDate=2024", "StudyTime=1015"} << qint64(0)
                                                << "23.5" << "Imp2" << 4;
        QTest::newRow("short date") << QStringList{"StudyDate=2024", "-StudyTime"} << qint64(0) << "23.5" << "Imp3" << 4;
        QTest::newRow("impossible date with a time") << QStringList{"StudyDate=20240231", "StudyTime=1015"}
                                                     << qint64(0) << "23.5" << "Imp4" << 4;
        QTest::newRow("impossible date") << QStringList{"StudyDate=20241301", "-StudyTime"} << qint64(0) << "23.5"
                                         << "Imp5" << 4;
        QTest::newRow("no date, a time") << QStringList{"-StudyDate", "StudyTime=1015"} << qint64(0) << "23.5"
                                         << "Imp6" << 4;
        QTest::newRow("no date") << QStringList{"-StudyDate", "-StudyTime"} << qint64(0) << "23.5" << "Imp7" << 4;
        QTest::newRow("weight 12.5") << QStringList{"StudyDate=20240115", "StudyTime=1015", "PatientWeight=12.5"}
                                     << at1015 << "12.5" << "Imp8" << 4;
        QTest::newRow("weight 12,5") << QStringList{"StudyDate=20240115", "StudyTime=1015", "PatientWeight=12,5"}
                                     << at1015 << "" << "Imp9" << 4;
        QTest::newRow("weight as UN") << QStringList{"StudyDate=20240115", "StudyTime=1015", "PatientWeight:UN=12.5"}
                                      << at1015 << "12.5" << "Imp10" << 4;
        QTest::newRow("weight as UN, M and NUL")
            << QStringList{"StudyDate=20240115", "StudyTime=1015", "PatientWeight:UN=M" + QString(QChar(0))} << at1015
            << "" << "Imp11" << 4;
        QTest::newRow("weight as OB") << QStringList{"StudyDate=20240115", "StudyTime=1015", "PatientWeight:OB=87.5"}
                                      << at1015 << "" << "Imp12" << 4;
        QTest::newRow("cut UTF-8 name, no character set")
            << QStringList{"StudyDate=20240115", "StudyTime=1015", "-SpecificCharacterSet",
                           "bytes:PatientName=Lindqvist^Ze" + QString(QChar(0xCC)) + QChar(0x81) + QChar(0xC3)}
            << at1015 << "23.5" << QString::fromUtf8("Zé\uFFFD") << 4;
        QTest::newRow("male, neutered not said")
            << QStringList{"StudyDate=20240115", "StudyTime=1015", "PatientSex=M", "-PatientSexNeutered"} << at1015
            << "23.5" << "Imp14" << 5;
        QTest::newRow("female, neutered empty")
            << QStringList{"StudyDate=20240115", "StudyTime=1015", "PatientSex=F", "PatientSexNeutered="} << at1015
            << "23.5" << "Imp15" << 5;
        QTest::newRow("male, intact") << QStringList{"StudyDate=20240115", "StudyTime=1015", "PatientSex=M",
                                                     "PatientSexNeutered=UNALTERED"}
                                      << at1015 << "23.5" << "Imp16" << 1;
        QTest::newRow("other") << QStringList{"StudyDate=20240115", "StudyTime=1015", "PatientSex=O"} << at1015
                               << "23.5" << "Imp17" << 0;
    }

    void importedDatesWeightsNamesAndSex()
    {
        QFETCH(QStringList, changes);
        QFETCH(qint64, start);
        QFETCH(QString, weight);
        QFETCH(QString, name);
        QFETCH(int, sex);
        // Our own export, changed as another system would write it.
        QTemporaryDir in;
        const QString path = in.filePath("changed.dce");
        {
            DcmFileFormat file;
            QVERIFY(file.loadFile(QFile::encodeName(exportedDce()).constData()).good());
            DcmDataset* ds = file.getDataset();
            QVERIFY(ds->putAndInsertString(DCM_PatientName, QStringLiteral("Lindqvist^%1").arg(name).toUtf8().constData())
                        .good());
            QCOMPARE(dcetest::changeAttributes(*ds, changes), QString());
            QVERIFY(file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good());
        }

        closeDialogs();
        bridge().importDcm(QUrl::fromLocalFile(path));
        QVERIFY(AppHarness::waitFor([&] { return !bridge().importRunning(); }));
        const ImportHandOver& h = bridge().importHandOver();
        QVERIFY(!h.sourcePath.isEmpty());
        QCOMPARE(h.startTime, start);
        QCOMPARE(h.patient.weight > 0 ? QString::number(h.patient.weight) : QString(), weight);
        QCOMPARE(h.patient.name, name);
        if (name.contains(QChar(0xFFFD))) {
            QObject* alert = openDialog("ECG Imported");
            QVERIFY(alert);
            QCOMPARE(alert->property("informativeText").toString(),
                     QString::fromUtf8("The patient name in this file holds bytes that are not valid in its character "
                                       "set (none named, read as UTF-8); they are shown as \"\uFFFD\" for you to correct."));
        } else {
            QVERIFY(!anyDialogOpen());
        }
        closeDialogs();

        // Saved as the form saves it: a weight the file did not give is typed.
        const qint64 before = localTimeStampNow();
        const int id = bridge().patientUpdated(-1, h.patient.name, "IMP-" + name, h.patient.ownerFirst,
                                               h.patient.ownerLast, h.patient.species, h.patient.breed, h.patient.sex,
                                               weight.isEmpty() ? QStringLiteral("9") : weight, false,
                                               quint32(h.patient.birthdate));
        QVERIFY(id > 0);
        bridge().ecgPatientAssignmentFromImport(id);
        QVERIFY(bridge().importHandOver().sourcePath.isEmpty());
        const qint64 after = localTimeStampNow();
        QCOMPARE(m_app.dbValue("select patientName || '|' || weight || '|' || sex from patientTable where patientId=?",
                               {id}).toString(),
                 name + "|" + (weight.isEmpty() ? QStringLiteral("9") : weight) + "|" + QString::number(sex));
        // The patient list and the patient shown say the same.
        const QString gender = QMap<int, QString>{{0, "Unknown"}, {1, "Male"}, {4, "Female, Spayed"},
                                                  {5, "Not Specified"}}.value(sex);
        QCOMPARE(m_app.dbValue("select sex from patientViewQmlKx where id=?", {id}).toString(), gender);
        QCOMPARE(uiData("patientGender").toString(), gender);
        const qint64 stored = m_app.dbValue("select ecgTime from ecgTable where patientId=?", {id}).toLongLong();
        if (start > 0)
            QCOMPARE(stored, start);
        else
            QVERIFY2(stored >= before && stored <= after, qPrintable(QString::number(stored)));

        // Listed with that time.
        QQuickItem* view = screen::openView(m_window, QStringLiteral("recordings"));
        QVERIFY(view);
        QMetaObject::invokeMethod(view, "showMode", Q_ARG(QVariant, 1));
        view->findChild<QObject*>(QStringLiteral("ecgSearch"))->setProperty("text", name);
        QObject* list = screen::find(m_window, QStringLiteral("ecgList"));
        QVERIFY(AppHarness::waitFor([&] { return list && list->property("count").toInt() == 1; }));
        QQuickItem* row = screen::rowWhere(list, [](QQuickItem*) { return true; });
        QCOMPARE(screen::findItem(row, QStringLiteral("ecgRowTitle"))->property("text").toString(),
                 name + "  \u00B7  " + QDateTime::fromSecsSinceEpoch(stored, Qt::UTC).toString("yyyy-MM-dd HH:mm:ss"));
        view->findChild<QObject*>(QStringLiteral("ecgSearch"))->setProperty("text", QString());
        view->setProperty("visible", false);
        showRecording();
    }

    void exportAfterDicomImport()
    {
        bridge().importDcm(QUrl::fromLocalFile(exportedDce()));
        QVERIFY(AppHarness::waitFor([&] { return !bridge().importRunning(); }));
        QVERIFY(!bridge().importHandOver().temporaryPath.isEmpty());
        showRecording();
        bridge().exportEcg(QUrl::fromLocalFile(m_out.path()));
        QVERIFY(bridge().importHandOver().temporaryPath.isEmpty());
        QVERIFY(!bridge().importHandOver().sourcePath.isEmpty());
    }

    void cleanupTestCase()
    {
        bridge().setPatientDrawerObject(nullptr);
        bridge().setToolsSettingsObject(nullptr);
        bridge().setExportObject(nullptr);
        m_standIns.clear();
    }

    void noWarnings()
    {
        QVERIFY2(AppHarness::warnings().isEmpty(), qPrintable(AppHarness::warnings().join('\n')));
    }
};

QTEST_MAIN(TstImportExport)
#include "tst_importexport.moc"
