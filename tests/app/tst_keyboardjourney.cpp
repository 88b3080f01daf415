// A vet without a mouse, through the real main.qml and the bridge with real
// key events only: "New ECG" on the simulated device, the species asked,
// Record, Stop (and "OK" in "Short ECG"), "Select Patient & Save", a new
// patient typed into the form (species picked from its list), the patient
// chosen in the list with the arrows and confirmed, the report saved to PDF
// into a folder opened in the folder dialog, and the recording exported.
// Each key goes where the focus is, as the user sees it; the end is checked
// in the database and the folders.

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

    CQmlInterface& bridge() { return m_app.bridge(); }
    QVariant ui(Prop prop) { return bridge().items().read(prop); }
    QVariant uiData(const char* name) { return bridge().items().object(Item::UiData)->property(name); }

    QString focusWords() { return keys::words(keys::focused(m_window)); }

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

    // In the folder dialog: "Up" first if asked, Tab to its folder list,
    // the arrows to the folder, Return opens it, Tab to the dialog's
    // button, Return. The dialog says "No folders" exactly when it lists none.
    bool intoFolderAndPress(const QString& folder, const QString& button, bool upFirst = false)
    {
        QObject* dialog = screen::waitFor(m_window, QStringLiteral("folderDialog"));
        if (!dialog || !AppHarness::waitFor([&] { return keysIn(dialog); }))
            return false;
        QObject* list = screen::find(m_window, QStringLiteral("folderList"));
        const auto saysWhatItLists = [&] {
            return AppHarness::waitFor([&] {
                return (screen::find(m_window, QStringLiteral("noFolders")) != nullptr)
                       == (list->property("count").toInt() == 0);
            });
        };
        if (upFirst) {
            if (!keys::tabAndPress(m_window, QStringLiteral("Up"), 12))
                return false;
            if (!AppHarness::waitFor([&] { return list->property("count").toInt() > 0; }) || !saysWhatItLists())
                return false;
        }
        if (!folder.isEmpty()) {
            const auto inList = [](QQuickItem* item) {
                return item->parentItem() && item->parentItem()->parentItem()
                       && item->parentItem()->parentItem()->objectName() == QLatin1String("folderList");
            };
            if (!keys::tabUntil(m_window, inList, 12)
                || !keys::arrowTo(m_window, [&](QQuickItem* row) { return keys::words(row) == folder; }))
                return false;
            keys::press(m_window, Qt::Key_Return);
            if (!dialog->property("currentFolder").toUrl().toLocalFile().endsWith(QLatin1Char('/') + folder)
                || !saysWhatItLists())
                return false;
        }
        if (!keys::tabAndPress(m_window, button, 12))
            return false;
        return AppHarness::waitFor([&] { return !dialog->property("visible").toBool(); });
    }

private slots:
    void initTestCase()
    {
        qputenv("MALVORANT_DEVICE", "simulated");
        QVERIFY(isolatedHome.isValid() && m_app.isValid());
        m_reports = QDir(isolatedHome.path()).filePath(QStringLiteral("home/Reports"));
        QVERIFY(QDir().mkpath(m_reports));
        // A patient of the clinic already: the new one is found among others.
        m_app.makePatient();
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
        // "New ECG": the species question takes the keys; Tab goes round
        // its choices, not the title bar behind it.
        QVERIFY(keys::tabTo(m_window, QStringLiteral("New ECG")));
        QVERIFY(keys::focused(m_window)->property("visualFocus").toBool());
        keys::press(m_window, Qt::Key_Return);
        QObject* species = nullptr;
        QVERIFY(AppHarness::waitFor([&] { return (species = popupWith(QStringLiteral("Canine"))); }, kWaitMs));
        QVERIFY(AppHarness::waitFor([&] { return keysIn(species); }));
        QVERIFY(keys::tabAndPress(m_window, QStringLiteral("Canine"), 6));
        QVERIFY(AppHarness::waitFor([&] { return !species->property("visible").toBool(); }));
        QCOMPARE(uiData("tmpSpecies").toInt(), 1);

        // Record, once the signal is ready; the same button stops.
        QVERIFY(AppHarness::waitFor([&] { return uiData("isLeadInComplete").toBool(); }, kWaitMs));
        QVERIFY(keys::tabAndPress(m_window, QStringLiteral("Record")));
        QVERIFY(AppHarness::waitFor([&] { return bridge().recordingControl().isRecording(); }));
        QCOMPARE(focusWords(), QStringLiteral("Stop recording"));
        QVERIFY(AppHarness::waitFor([&] { return bridge().recordingControl().viewableSeconds() >= 4; }, kWaitMs));
        keys::press(m_window, Qt::Key_Space);
        QVERIFY(answerAlertWithReturn(QStringLiteral("Short ECG")));
        QVERIFY(AppHarness::waitFor([&] { return ui(Prop::DisplayState).toInt() == 4; }, kWaitMs));
        const int ecgId = bridge().fileMan()->currentEcgId();
        QVERIFY(ecgId > 0);

        // "Select Patient & Save": the patient view takes the keys.
        QVERIFY(keys::tabTo(m_window, QStringLiteral("Select Patient & Save")));
        keys::press(m_window, Qt::Key_Enter);
        QVERIFY(AppHarness::waitFor([&] { return keysInView("patients"); }));

        // A new patient, typed in.
        QVERIFY(keys::tabAndPress(m_window, QStringLiteral("New Patient"), 10));
        const auto typeInto = [&](const char* field, const QString& text) {
            if (!keys::tabToObject(m_window, QLatin1String(field), 30))
                return false;
            keys::type(m_window, text);
            return keys::focused(m_window)->property("text").toString() == text;
        };
        QVERIFY(typeInto("patientNameField", QStringLiteral("Zora")));
        QVERIFY(typeInto("patientIdField", QStringLiteral("K-77")));
        QVERIFY(typeInto("ownerFirstField", QStringLiteral("Ines")));
        QVERIFY(typeInto("ownerLastField", QStringLiteral("Marchetti")));
        // The species from the picker's list: the arrows, then Return.
        QVERIFY(keys::pickByKeys(m_window, QStringLiteral("speciesButton"), QStringLiteral("Canine")));
        // Female, with Space as radio buttons take it.
        QVERIFY(keys::tabTo(m_window, QStringLiteral("Female"), 10));
        keys::press(m_window, Qt::Key_Space);
        QVERIFY(keys::focused(m_window)->property("checked").toBool());
        QVERIFY(typeInto("birthdayField", QStringLiteral("03/2019")));
        QVERIFY(typeInto("weightField", QStringLiteral("12.5")));
        QVERIFY(keys::tabAndPressObject(m_window, QStringLiteral("savePatientButton"), 10));

        // Back in the list, which has the keys: the arrows to her row,
        // Return, and Return on "OK" in "Confirm Patient".
        QObject* list = screen::waitFor(m_window, QStringLiteral("patientList"));
        QVERIFY(list);
        QVERIFY(AppHarness::waitFor([&] { return list->property("count").toInt() >= 2; }));
        const auto inList = [&](QQuickItem* item) { return keys::within(item, qobject_cast<QQuickItem*>(list)); };
        QVERIFY(keys::tabUntil(m_window, inList, 10));
        QVERIFY(keys::arrowTo(m_window, [](QQuickItem* row) {
            return keys::words(row).startsWith(QLatin1String("Zora, ID K-77"));
        }));
        keys::press(m_window, Qt::Key_Return);
        QObject* confirm = nullptr;
        QVERIFY(AppHarness::waitFor([&] { return (confirm = popupWith(QStringLiteral("OK"))); }));
        QVERIFY(keysIn(confirm));
        QCOMPARE(focusWords(), QStringLiteral("OK"));
        keys::press(m_window, Qt::Key_Return);
        QVERIFY(AppHarness::waitFor([&] { return ui(Prop::DisplayState).toInt() == 0; }));
        QVERIFY(!view("patients")->isVisible());
        // The keys came back out of the closed view.
        QVERIFY(keys::focused(m_window) && keys::focused(m_window)->isVisible());

        // The report: "ECG Tools", "Save to PDF", into the folder "Reports".
        QVERIFY(keys::tabAndPress(m_window, QStringLiteral("ECG Tools")));
        QVERIFY(AppHarness::waitFor([&] { return keysInView("tools"); }));
        QVERIFY(keys::tabAndPress(m_window, QStringLiteral("Save to PDF"), 40));
        QVERIFY(intoFolderAndPress(QStringLiteral("Reports"), QStringLiteral("Save")));
        QVERIFY(answerAlertWithReturn(QStringLiteral("File Saved")));
        keys::press(m_window, Qt::Key_Escape);
        QVERIFY(AppHarness::waitFor([&] { return !view("tools")->isVisible(); }));

        // The export: "Export ECGs", "Export ECG"; the dialog opens in the
        // report's folder: up, and into it again; "Export".
        QVERIFY(keys::tabAndPress(m_window, QStringLiteral("Export ECGs")));
        QVERIFY(AppHarness::waitFor([&] { return keysInView("export"); }));
        // The button, not the heading of its section, which has the same words.
        QVERIFY(keys::tabUntil(m_window, [](QQuickItem* item) {
            return item->inherits("QQuickButton") && keys::words(item) == QLatin1String("Export ECG");
        }, 10));
        keys::press(m_window, Qt::Key_Return);
        QVERIFY(intoFolderAndPress(QStringLiteral("Reports"), QStringLiteral("Export"), true));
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
};

QTEST_MAIN(TstKeyboardJourney)
#include "tst_keyboardjourney.moc"
