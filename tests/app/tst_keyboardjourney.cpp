// A vet without a mouse, through the real main.qml and the bridge with real
// key events only: "New ECG" on the simulated device, the species asked,
// Record, Stop (and "OK" in "Short ECG"), "Select Patient & Save", a new
// patient typed into the form (species picked from its list), the patient
// chosen in the list with the arrows and confirmed, the report saved to PDF
// into a folder opened in the folder dialog, and the recording exported.
// Then files of another practice imported through the import dialog and
// given to a patient of the list. Each key goes where the focus is, as the
// user sees it; the end is checked in the database and the folders. A step
// that fails says where the keys went.

#include "../qd_dcmLib/dcetesthelpers.h"
#include "appharness.h"
#include "isolatedhome.h"
#include "keyboard.h"
#include "qmlitems.h"
#include "qmlmodule.h"
#include "recordingcontrol.h"
#include "screenclicks.h"
#include "settingsman.h"

#include <QDir>
#include <QtQml/qqmlmoduleregistration.h>
#include <QtTest>

static IsolatedHome isolatedHome;
static const QQmlModuleRegistration malvorantModule("Malvorant", qml_register_types_Malvorant);

using qml::Item;
using qml::Prop;

namespace {

const int kWaitMs = 30000; // the simulated device's seconds, on a loaded machine

} // namespace

class TstKeyboardJourney : public QObject
{
    Q_OBJECT

    AppHarness m_app;
    QQuickWindow* m_window = nullptr;
    QString m_reports;
    int m_bella = -1;
    // Another practice's recording, as data file and as DICOM file.
    QString m_incoming;
    int m_incomingRecords = 0;

    CQmlInterface& bridge() { return m_app.bridge(); }
    QVariant ui(Prop prop) { return bridge().items().read(prop); }
    QVariant uiData(const char* name) { return bridge().items().object(Item::UiData)->property(name); }

    QString focusWords() { return keys::words(keys::focused(m_window)); }
    QString keysOn() { return "the keys are on " + keys::describe(keys::focused(m_window)); }

    // The visible popup (a dialog, a picker, the species question) showing
    // that text among its controls; null while there is none.
    QObject* popupWith(const QString& words)
    {
        for (QObject* o : m_window->findChildren<QObject*>()) {
            if (!o->inherits("QQuickPopup") || !o->property("visible").toBool())
                continue;
            if (QQuickItem* item = keys::popupItem(o); item && screen::namedButton(item, words))
                return o;
        }
        return nullptr;
    }

    // The focus sits in the popup.
    bool keysIn(QObject* popup) { return keys::within(keys::focused(m_window), keys::popupItem(popup)); }

    // The alert of that title, once shown, has the keys: its OK is pressed with Return.
    bool answerAlertWithReturn(const QString& title)
    {
        QObject* alert = nullptr;
        if (!AppHarness::waitFor([&] { return (alert = visibleDialog(m_window, title)); }, kWaitMs)
            || !keysIn(alert) || focusWords() != QLatin1String("OK"))
            return false;
        keys::press(m_window, Qt::Key_Return);
        return AppHarness::waitFor([&] { return !alert->property("visible").toBool(); });
    }

    QQuickItem* view(const char* name) { return screen::loadedView(m_window, QLatin1String(name)); }

    bool keysInView(const char* name)
    {
        QQuickItem* v = view(name);
        return v && v->isVisible() && keys::within(keys::focused(m_window), v);
    }

    // The rows the dialog's list shows, by their words.
    static QString rowsOf(QObject* list)
    {
        QStringList rows;
        for (int i = 0; list && i < list->property("count").toInt(); ++i) {
            QQuickItem* row = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, i));
            rows << (row ? keys::words(row) : QStringLiteral("?"));
        }
        return QStringLiteral("%1 rows [%2]").arg(rows.size()).arg(rows.join(", "));
    }

    static QString folderOf(QObject* dialog) { return dialog->property("currentFolder").toUrl().toLocalFile(); }

    // In the folder or import dialog, showing with the keys: "Parent folder"
    // first if asked, Tab to its list, the arrows to the folder's row, Return
    // opens it. Empty when done, else the step that failed and what it saw.
    // The dialog says "No folders" exactly when it lists none.
    QString intoFolder(QObject* dialog, const QString& folder, bool upFirst = false)
    {
        QObject* list = screen::find(m_window, QStringLiteral("folderList"));
        if (!list)
            return QStringLiteral("the dialog shows no list");
        const auto saysWhatItLists = [&] {
            return AppHarness::waitFor([&] {
                return (screen::find(m_window, QStringLiteral("noFolders")) != nullptr)
                       == (list->property("count").toInt() == 0);
            });
        };
        const auto isRow = [](QQuickItem* item) { return keys::isRowOf(item, QStringLiteral("folderList")); };
        if (upFirst) {
            keys::trail().clear();
            if (!keys::tabAndPress(m_window, QStringLiteral("Parent folder"), 12))
                return "Parent folder: " + keys::trail();
            if (!AppHarness::waitFor([&] { return list->property("count").toInt() > 0; }, kWaitMs) || !saysWhatItLists())
                return "after Parent folder, " + folderOf(dialog) + " lists " + rowsOf(list);
        }
        // The folder is read on a thread of its own, slow on a loaded machine.
        if (!screen::rowWhere(list, [&](QQuickItem* row) { return keys::words(row) == folder; }, kWaitMs))
            return "no row " + folder + " in " + folderOf(dialog) + ": " + rowsOf(list);
        if (!keys::tabUntil(m_window, isRow, 12))
            return "Tab to the list: " + keys::trail();
        if (!keys::arrowTo(m_window, [&](QQuickItem* row) { return keys::words(row) == folder; }))
            return "the arrows to " + folder + ": " + keys::trail();
        keys::press(m_window, Qt::Key_Return);
        if (!folderOf(dialog).endsWith(QLatin1Char('/') + folder))
            return "Return on " + folder + " left the dialog in " + folderOf(dialog);
        if (!saysWhatItLists())
            return folderOf(dialog) + ": \"No folders\" shown while it lists " + rowsOf(list);
        return {};
    }

    // The dialog's button by Tab and Return; empty once the dialog closed,
    // else the step that failed and what it saw.
    QString pressInDialog(QObject* dialog, const QString& button)
    {
        keys::trail().clear();
        if (!keys::tabAndPress(m_window, button, 12))
            return button + ": " + keys::trail();
        if (!AppHarness::waitFor([&] { return !dialog->property("visible").toBool(); }, kWaitMs))
            return "the dialog stayed open after " + button + ", the keys on " + keys::describe(keys::focused(m_window));
        return {};
    }

    // The folder dialog, once it shows with the keys: into the folder, then its button.
    QString intoFolderAndPress(const QString& folder, const QString& button, bool upFirst = false)
    {
        QObject* dialog = screen::waitFor(m_window, QStringLiteral("folderDialog"), kWaitMs);
        if (!dialog)
            return QStringLiteral("the folder dialog did not open");
        if (!AppHarness::waitFor([&] { return keysIn(dialog); }))
            return "the keys stayed on " + keys::describe(keys::focused(m_window));
        const QString into = intoFolder(dialog, folder, upFirst);
        return into.isEmpty() ? pressInDialog(dialog, button) : into;
    }

private slots:
    void initTestCase()
    {
        qputenv("MALVORANT_DEVICE", "simulated");
        QVERIFY(isolatedHome.isValid() && m_app.isValid());
        m_reports = QDir(isolatedHome.path()).filePath(QStringLiteral("home/Reports"));
        QVERIFY(QDir().mkpath(m_reports));
        // A patient of the clinic already: the new one is found among others.
        m_bella = m_app.makePatient();
        // Another practice's recording, as data file and as DICOM file, in a
        // folder of the home folder.
        m_incoming = QDir(isolatedHome.path()).filePath(QStringLiteral("home/Incoming"));
        QVERIFY(QDir().mkpath(m_incoming));
        CFileMan& files = *bridge().fileMan();
        const int made = m_app.makeRecording(0, 12);
        QVERIFY(made > 0);
        const QString rex = QDir(m_incoming).filePath(QStringLiteral("Rex.ecg"));
        QVERIFY(QFile::copy(files.dataFolder() + files.currentFileName(), rex));
        files.deleteFile(0, made);
        QCOMPARE(dcetest::exportRecording(rex, QDir(m_incoming).filePath(QStringLiteral("Rex.dce"))), 0);
        m_incomingRecords = int(dcetest::readRecords(rex).size());
        QVERIFY(m_incomingRecords > 0);
        bridge().settingsMan()->recordingSeconds = 30;
        bridge().settingsMan()->selectedSpecies = 0; // always ask
        AppHarness::warnings().clear();
        m_window = keys::loadForKeys(m_app);
        QVERIFY(m_window);
    }

    void cleanup()
    {
        QVERIFY2(AppHarness::warnings().isEmpty(), qPrintable(AppHarness::warnings().join('\n')));
    }

    void journey()
    {
        // "New ECG": the species question takes the keys.
        KEYS_VERIFY(keys::tabTo(m_window, QStringLiteral("New ECG")));
        QVERIFY(keys::focused(m_window)->property("visualFocus").toBool());
        keys::press(m_window, Qt::Key_Return);
        QObject* species = nullptr;
        QVERIFY(AppHarness::waitFor([&] { return (species = popupWith(QStringLiteral("Canine"))); }, kWaitMs));
        // It opens on its first choice, Return takes it.
        QVERIFY2(AppHarness::waitFor([&] { return keysIn(species) && focusWords() == QLatin1String("Canine"); }),
                 qPrintable(keysOn()));
        keys::press(m_window, Qt::Key_Return);
        QVERIFY(AppHarness::waitFor([&] { return !species->property("visible").toBool(); }));
        QCOMPARE(uiData("tmpSpecies").toInt(), 1);

        // Record, once the signal is ready; the same button stops.
        QVERIFY(AppHarness::waitFor([&] { return uiData("isLeadInComplete").toBool(); }, kWaitMs));
        KEYS_VERIFY(keys::tabAndPress(m_window, QStringLiteral("Record")));
        QVERIFY(AppHarness::waitFor([&] { return bridge().recordingControl().isRecording(); }));
        QCOMPARE(focusWords(), QStringLiteral("Stop recording"));
        QVERIFY(AppHarness::waitFor([&] { return bridge().recordingControl().viewableSeconds() >= 4; }, kWaitMs));
        keys::press(m_window, Qt::Key_Space);
        QVERIFY(answerAlertWithReturn(QStringLiteral("Short ECG")));
        QVERIFY(AppHarness::waitFor([&] { return ui(Prop::DisplayState).toInt() == 4; }, kWaitMs));
        const int ecgId = bridge().fileMan()->currentEcgId();
        QVERIFY(ecgId > 0);

        // "Select Patient & Save": the patient view takes the keys.
        KEYS_VERIFY(keys::tabTo(m_window, QStringLiteral("Select Patient & Save")));
        keys::press(m_window, Qt::Key_Enter);
        QVERIFY2(AppHarness::waitFor([&] { return keysInView("patients"); }), qPrintable(keysOn()));

        // A new patient, typed in.
        KEYS_VERIFY(keys::tabAndPress(m_window, QStringLiteral("New Patient"), 10));
        const auto typeInto = [&](const char* field, const QString& text) {
            if (!keys::tabToObject(m_window, QLatin1String(field), 30))
                return false;
            keys::type(m_window, text);
            return keys::focused(m_window)->property("text").toString() == text;
        };
        KEYS_VERIFY(typeInto("patientNameField", QStringLiteral("Zora")));
        KEYS_VERIFY(typeInto("patientIdField", QStringLiteral("K-77")));
        KEYS_VERIFY(typeInto("ownerFirstField", QStringLiteral("Ines")));
        KEYS_VERIFY(typeInto("ownerLastField", QStringLiteral("Marchetti")));
        // The species from the picker's list: the arrows, then Return.
        KEYS_VERIFY(keys::pickByKeys(m_window, QStringLiteral("speciesButton"), QStringLiteral("Canine")));
        // Female, with Space as radio buttons take it.
        KEYS_VERIFY(keys::tabTo(m_window, QStringLiteral("Female"), 10));
        keys::press(m_window, Qt::Key_Space);
        QVERIFY(keys::focused(m_window)->property("checked").toBool());
        KEYS_VERIFY(typeInto("birthdayField", QStringLiteral("03/2019")));
        KEYS_VERIFY(typeInto("weightField", QStringLiteral("12.5")));
        KEYS_VERIFY(keys::tabAndPressObject(m_window, QStringLiteral("savePatientButton"), 10));

        // Back in the list, which has the keys: the arrows to her row,
        // Return, and Return on "OK" in "Confirm Patient".
        QObject* list = screen::waitFor(m_window, QStringLiteral("patientList"));
        QVERIFY(list);
        QVERIFY(AppHarness::waitFor([&] { return list->property("count").toInt() >= 2; }));
        const auto inList = [&](QQuickItem* item) { return keys::within(item, qobject_cast<QQuickItem*>(list)); };
        KEYS_VERIFY(keys::tabUntil(m_window, inList, 10));
        KEYS_VERIFY(keys::arrowTo(m_window, [](QQuickItem* row) {
            return keys::words(row).startsWith(QLatin1String("Zora, ID K-77"));
        }));
        keys::press(m_window, Qt::Key_Return);
        QObject* confirm = nullptr;
        QVERIFY(AppHarness::waitFor([&] { return (confirm = popupWith(QStringLiteral("OK"))); }));
        QVERIFY2(keysIn(confirm) && focusWords() == QLatin1String("OK"), qPrintable(keysOn()));
        keys::press(m_window, Qt::Key_Return);
        QVERIFY(AppHarness::waitFor([&] { return ui(Prop::DisplayState).toInt() == 0; }));
        QVERIFY(!view("patients")->isVisible());
        // The keys came back out of the closed view.
        QVERIFY(keys::focused(m_window) && keys::focused(m_window)->isVisible());

        // The report: "ECG Tools", "Save to PDF", into the folder "Reports".
        KEYS_VERIFY(keys::tabAndPress(m_window, QStringLiteral("ECG Tools")));
        QVERIFY2(AppHarness::waitFor([&] { return keysInView("tools"); }), qPrintable(keysOn()));
        KEYS_VERIFY(keys::tabAndPress(m_window, QStringLiteral("Save to PDF"), 40));
        const QString saved = intoFolderAndPress(QStringLiteral("Reports"), QStringLiteral("Save"));
        QVERIFY2(saved.isEmpty(), qPrintable(saved));
        QVERIFY(answerAlertWithReturn(QStringLiteral("File Saved")));
        keys::press(m_window, Qt::Key_Escape);
        QVERIFY(AppHarness::waitFor([&] { return !view("tools")->isVisible(); }));

        // The export: "Export ECGs", "Export ECG"; the dialog opens in the
        // report's folder: up, and into it again; "Export".
        KEYS_VERIFY(keys::tabAndPress(m_window, QStringLiteral("Export ECGs")));
        QVERIFY2(AppHarness::waitFor([&] { return keysInView("export"); }), qPrintable(keysOn()));
        // The button, not the heading of its section, which has the same words.
        KEYS_VERIFY(keys::tabUntil(m_window, [](QQuickItem* item) {
            return item->inherits("QQuickButton") && keys::words(item) == QLatin1String("Export ECG");
        }, 10));
        keys::press(m_window, Qt::Key_Return);
        const QString exportedTo = intoFolderAndPress(QStringLiteral("Reports"), QStringLiteral("Export"), true);
        QVERIFY2(exportedTo.isEmpty(), qPrintable(exportedTo));
        QVERIFY(answerAlertWithReturn(QStringLiteral("File Saved")));
        keys::press(m_window, Qt::Key_Escape);
        QVERIFY(AppHarness::waitFor([&] { return !view("export")->isVisible(); }));

        // What stayed: the recording is hers, its file in the data folder,
        // the report and the exported file in "Reports".
        const QVariant patient = m_app.dbValue(
            "select patientId from patientTable where patientName=? and extId=? and ownerLast=?",
            {"Zora", "K-77", "Marchetti"});
        QVERIFY(patient.isValid());
        QCOMPARE(m_app.dbValue("select sex from patientTable where patientId=?", {patient}).toInt(), 2);
        QCOMPARE(m_app.dbValue("select patientId from ecgTable where ecgId=?", {ecgId}), patient);
        const QString file = m_app.dbValue("select fileName from ecgTable where ecgId=?", {ecgId}).toString();
        QVERIFY(!file.isEmpty() && QFile::exists(bridge().folders().dataFolder + file));
        const QStringList pdfs = QDir(m_reports).entryList({"*.pdf"}, QDir::Files);
        QCOMPARE(pdfs.size(), 1);
        QVERIFY(QFileInfo(QDir(m_reports).filePath(pdfs.first())).size() > 1000);
        const QStringList exported = QDir(m_reports).entryList({"*.ecg"}, QDir::Files);
        QCOMPARE(exported.size(), 1);
        QVERIFY(QFileInfo(QDir(m_reports).filePath(exported.first())).size() > 4 * 500);
    }

    // Another practice's file by keys alone: "Import ECGs", the arrows and
    // Return into its folder, the file by Return on its row, by the dialog's
    // "Open" (a DICOM file, its type chosen in the type box), or its path
    // typed. The form shows the file's patient; "Choose Existing Patient",
    // her row, "OK".
    void importByKeys_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("how"); // "row", "Open" or "typed"
        QTest::newRow("data file, Return on its row") << "Rex.ecg" << "row";
        QTest::newRow("DICOM file of its type, Open") << "Rex.dce" << "Open";
        QTest::newRow("DICOM file, its path typed") << "Rex.dce" << "typed";
    }

    void importByKeys()
    {
        QFETCH(QString, file);
        QFETCH(QString, how);
        const bool dicom = file.endsWith(QLatin1String(".dce"));
        const int newest = m_app.dbValue("select max(ecgId) from ecgTable").toInt();

        KEYS_VERIFY(keys::tabAndPress(m_window, QStringLiteral("Import ECGs")));
        QObject* dialog = screen::waitFor(m_window, QStringLiteral("importDialog"), kWaitMs);
        QVERIFY2(dialog, "the import dialog did not open");
        QVERIFY2(AppHarness::waitFor([&] { return keysIn(dialog); }), qPrintable(keysOn()));
        // It opens where it was left: the home folder the first time.
        if (!folderOf(dialog).endsWith(QLatin1String("/Incoming"))) {
            const QString into = intoFolder(dialog, QStringLiteral("Incoming"));
            QVERIFY2(into.isEmpty(), qPrintable(into));
        }
        if (how == QLatin1String("typed")) {
            // The whole path in place of the folder's, and Return.
            KEYS_VERIFY(keys::tabToObject(m_window, QStringLiteral("folderPath"), 12));
            keys::press(m_window, Qt::Key_A, Qt::ControlModifier);
            keys::type(m_window, QDir(m_incoming).filePath(file));
            keys::press(m_window, Qt::Key_Return);
        } else {
            if (dicom) {
                // Down in the type box takes the next type.
                KEYS_VERIFY(keys::tabToObject(m_window, QStringLiteral("fileType"), 12));
                keys::press(m_window, Qt::Key_Down);
                QCOMPARE(dialog->property("selectedFilter").toInt(), 1);
            }
            QObject* list = screen::find(m_window, QStringLiteral("folderList"));
            QVERIFY2(screen::rowWhere(list, [&](QQuickItem* row) { return keys::words(row) == file; }, kWaitMs),
                     qPrintable("no row " + file + " in " + folderOf(dialog) + ": " + rowsOf(list)));
            KEYS_VERIFY(keys::tabUntil(m_window, [](QQuickItem* item) {
                return keys::isRowOf(item, QStringLiteral("folderList"));
            }, 12));
            KEYS_VERIFY(keys::arrowTo(m_window, [&](QQuickItem* row) { return keys::words(row) == file; }));
            if (how == QLatin1String("Open")) {
                const QString opened = pressInDialog(dialog, QStringLiteral("Open"));
                QVERIFY2(opened.isEmpty(), qPrintable(opened));
            } else {
                keys::press(m_window, Qt::Key_Return);
            }
        }
        QVERIFY2(AppHarness::waitFor([&] { return !dialog->property("visible").toBool(); }), qPrintable(keysOn()));

        // The form of the file's patient; her from the list instead.
        QVERIFY2(AppHarness::waitFor([&] { return keysInView("patients"); }, kWaitMs), qPrintable(keysOn()));
        QCOMPARE(view("patients")->property("title").toString(), QStringLiteral("New Patient ?"));
        KEYS_VERIFY(keys::tabAndPressObject(m_window, QStringLiteral("existingPatientButton"), 30));
        QObject* patients = screen::waitFor(m_window, QStringLiteral("patientList"));
        QVERIFY(patients);
        KEYS_VERIFY(keys::tabUntil(m_window, [](QQuickItem* item) {
            return keys::isRowOf(item, QStringLiteral("patientList"));
        }, 10));
        KEYS_VERIFY(keys::arrowTo(m_window, [](QQuickItem* row) {
            return keys::words(row).startsWith(QLatin1String("Bella, ID P-1042"));
        }));
        keys::press(m_window, Qt::Key_Return);
        QObject* confirm = nullptr;
        QVERIFY2(AppHarness::waitFor([&] { return (confirm = popupWith(QStringLiteral("OK"))); }), qPrintable(keysOn()));
        QVERIFY2(keysIn(confirm) && focusWords() == QLatin1String("OK"), qPrintable(keysOn()));
        keys::press(m_window, Qt::Key_Return);
        QVERIFY(AppHarness::waitFor([&] { return !view("patients")->isVisible(); }, kWaitMs));

        // What stayed: a new recording of hers, shown, its file in the data
        // folder with every record of the file; the DICOM file's conversion
        // gone from the temporary folder; the imported file untouched.
        const QVariant ecg = m_app.dbValue("select max(ecgId) from ecgTable where patientId=?", {m_bella});
        QVERIFY2(ecg.toInt() > newest, qPrintable(QStringLiteral("her newest recording is %1").arg(ecg.toInt())));
        QCOMPARE(m_app.dbValue("select count(*) from ecgTable where ecgId>?", {newest}).toInt(), 1);
        QCOMPARE(bridge().fileMan()->currentEcgId(), ecg.toInt());
        QCOMPARE(ui(Prop::DisplayState).toInt(), 0);
        const QString stored = bridge().folders().dataFolder
                               + m_app.dbValue("select fileName from ecgTable where ecgId=?", {ecg}).toString();
        QCOMPARE(int(dcetest::readRecords(stored).size()), m_incomingRecords);
        QCOMPARE(QDir(bridge().folders().dataFolder + "tmp").entryList(QDir::Files), QStringList());
        QVERIFY(QFile::exists(QDir(m_incoming).filePath(file)));
    }
};

QTEST_MAIN(TstKeyboardJourney)
#include "tst_keyboardjourney.moc"
