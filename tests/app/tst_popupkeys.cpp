// No key reaches what a popup, a dialog or a full view covers, through the
// real main.qml with real key events: each takes the keys as it opens, Tab
// and Shift+Tab go round its own controls, Space, Return and Enter press
// only its own (Return and Enter the focused button, as Space does), and
// Escape does what its Cancel does. Each is opened while the keys are on a
// control behind it, as a user leaves them, and every button behind is
// watched. A list's row is reached whenever the list is, and the species
// question is answered with the arrows.

#include "appharness.h"
#include "isolatedhome.h"
#include "keyboard.h"
#include "qmlitems.h"
#include "qmlmodule.h"
#include "screenclicks.h"
#include "settingsman.h"

#include <QDir>
#include <QSet>
#include <QSignalSpy>
#include <QTimer>
#include <QtQml/qqmlmoduleregistration.h>
#include <QtTest>

#include <memory>
#include <vector>

static IsolatedHome isolatedHome;
static const QQmlModuleRegistration malvorantModule("Malvorant", qml_register_types_Malvorant);

namespace C = qml::C;
namespace P = qml::P;
using qml::Item;

namespace {

// What Escape does.
enum class Escape {
    Rejects, // a dialog: rejected, as its Cancel (or, with OK alone, its closing) rejects it
    Closes,  // a popup or a view: closed, as its Cancel or Close closes it
    Stays,   // a question without a Cancel: it stays
    Quits,   // the terms: declined, as Cancel declines them, and the program ends
};

// The buttons below root and in every popup (each popup's item hangs off
// the window's overlay), other than those below except.
void buttonsBelow(QQuickItem* root, const QQuickItem* except, QList<QQuickItem*>& out)
{
    if (!root || root == except)
        return;
    if (root->inherits("QQuickAbstractButton"))
        out << root;
    for (QQuickItem* child : root->childItems())
        buttonsBelow(child, except, out);
}

} // namespace

class TstPopupKeys : public QObject
{
    Q_OBJECT

    AppHarness m_app;
    QQuickWindow* m_window = nullptr;
    int m_patient = -1;
    int m_ecg = -1;
    int m_laterEcg = -1; // her second recording
    int m_other = -1;    // another patient, with a recording
    int m_otherEcg = -1;
    int m_pending = -1; // a recording waiting for its patient
    QString m_manyFiles;
    std::vector<std::unique_ptr<QSignalSpy>> m_behind;
    QStringList m_behindNames;

    CQmlInterface& bridge() { return m_app.bridge(); }
    QmlItems& items() { return bridge().items(); }
    QQuickItem* focused() { return keys::focused(m_window); }

    QQuickItem* rootItem()
    {
        QQuickItem* root = m_window->contentItem();
        while (root && root->parentItem())
            root = root->parentItem();
        return root;
    }

    // Every visible popup closed, every view hidden: the keys are then
    // put back by the program itself.
    void closeAll()
    {
        for (int round = 0; round < 3; ++round) {
            // Qt's own dialogs first, which would not know their popup closed.
            for (QObject* o : m_window->findChildren<QObject*>())
                if (o->inherits("QQuickAbstractDialog") && o->property("visible").toBool())
                    QMetaObject::invokeMethod(o, "reject");
            for (QObject* o : m_window->findChildren<QObject*>())
                if (o->inherits("QQuickPopup") && o->property("visible").toBool())
                    QMetaObject::invokeMethod(o, "close");
            for (const QVariant& v : m_window->property("viewLoaders").toMap())
                if (QObject* item = v.value<QObject*>()->property("item").value<QObject*>())
                    item->setProperty("visible", false);
            AppHarness::waitFor([&] { return !anyPopupVisible(); }, 1000);
        }
    }

    bool anyPopupVisible()
    {
        for (QObject* o : m_window->findChildren<QObject*>())
            if (o->inherits("QQuickPopup") && o->property("visible").toBool())
                return true;
        return false;
    }

    // The main screen over the stored recording (display state) with the keys
    // on a control of it: the title bar's "ECG Tools", as after the Tabs of
    // the report.
    bool mainScreen(int state = 0)
    {
        closeAll();
        if (state == 4) {
            bridge().fileSelectedLocal(0, m_pending);
            items().set<P::ButtonActionImgType>(2);
        } else {
            bridge().selectNShowPatient(m_patient, m_ecg);
            bridge().setUiDataDisplayState(state);
        }
        // The title bar's buttons follow the state: Cancel of state 4 once it shows.
        const QString on = state == 4 ? QStringLiteral("Cancel") : QStringLiteral("Settings");
        AppHarness::waitFor([&] {
            auto* button = qobject_cast<QQuickItem*>(screen::namedButton(rootItem(), on));
            return button && button->isVisible() && button->isEnabled();
        });
        return keys::tabTo(m_window, on);
    }

    // The popup of that kind (its QML type, or a C++ class it is made of)
    // that shows; null while none.
    QObject* shownPopup(const char* type)
    {
        for (QObject* o : m_window->findChildren<QObject*>())
            if (o->inherits("QQuickPopup") && o->property("visible").toBool()
                && (QByteArray(o->metaObject()->className()).startsWith(type) || o->inherits(type)))
                return o;
        return nullptr;
    }

    QObject* waitPopup(const char* type)
    {
        QObject* popup = nullptr;
        AppHarness::waitFor([&] { return (popup = shownPopup(type)) != nullptr; });
        return popup;
    }

    QObject* waitDialog(const QString& title)
    {
        QObject* dialog = nullptr;
        AppHarness::waitFor([&] { return (dialog = visibleDialog(m_window, title)) != nullptr; });
        return dialog;
    }

    QQuickItem* view(const char* name) { return screen::loadedView(m_window, QLatin1String(name)); }

    // A full view opened with the keys on its title bar button.
    QQuickItem* viewByKeys(const char* name, const QString& button)
    {
        if (!keys::tabAndPress(m_window, button))
            return nullptr;
        QQuickItem* v = nullptr;
        AppHarness::waitFor([&] { return (v = view(name)) && v->isVisible(); });
        return v;
    }

    // The patient view over the main screen, as "Select Patient & Save"
    // opens it in state 4, with the keys in its list.
    QQuickItem* patientView()
    {
        QQuickItem* v = screen::openView(m_window, QStringLiteral("patients"));
        if (!v || !AppHarness::waitFor([&] { return keys::within(focused(), v); }))
            return nullptr;
        return v;
    }

    // "New Patient" in the patient view, then Return on a control of the form.
    bool pressedInNewPatientForm(const QString& control)
    {
        return patientView() && keys::tabAndPress(m_window, QStringLiteral("New Patient"), 10)
               && keys::tabAndPressObject(m_window, control, 30);
    }

    // Opens the popup or view of the row as the program does; its object
    // (a popup, or the view's item).
    QObject* open(const QString& name)
    {
        if (name == "species question") {
            if (!mainScreen(1))
                return nullptr;
            QObject* ui = items().object(Item::UiData);
            ui->setProperty("selectedSpecies", 0);
            items().invoke<C::QmlDoStreaming>();
            return waitPopup("SpeciesSelector");
        }
        if (name == "message") {
            items().invoke<C::QmlAlertBoxFileReadError>(QString());
            return waitDialog(QStringLiteral("File Read Error"));
        }
        if (name == "question") {
            items().invoke<C::QmlAlertBoxNoNetwork>(m_ecg, true);
            return waitDialog(QStringLiteral("No Network"));
        }
        if (name == "three answers") {
            items().invoke<C::QmlAlertBoxQvlAskUpload>(m_ecg);
            return waitDialog(QStringLiteral("Start a Case"));
        }
        if (name == "replace file") {
            items().invoke<C::QmlAlertBoxReplaceFile>(QStringLiteral("Bella.pdf"), QStringLiteral("/tmp"));
            return waitDialog(QStringLiteral("Replace File"));
        }
        if (name == "close without saving") {
            if (!mainScreen(4))
                return nullptr;
            keys::press(m_window, Qt::Key_Return);
            return waitDialog(QStringLiteral("Close Without Saving"));
        }
        if (name == "update available") {
            items().invoke<C::UpdateDialog>();
            return waitDialog(QStringLiteral("New update"));
        }
        if (name == "no updates") {
            items().invoke<C::NoUpdates>();
            return waitDialog(QStringLiteral("No updates"));
        }
        if (name == "menu") {
            if (!keys::tabAndPress(m_window, QStringLiteral("Menu")))
                return nullptr;
            return waitPopup("LeftDrawer");
        }
        if (name == "about") {
            if (!open(QStringLiteral("menu")) || !keys::tabAndPress(m_window, QStringLiteral("About Malvorant PC"), 5))
                return nullptr;
            return waitDialog(QStringLiteral("About Malvorant PC"));
        }
        if (name == "help") {
            items().invoke<C::QmlInterferenceWarning>();
            QObject* drawer = waitPopup("DrawerInterference");
            if (!drawer)
                return nullptr;
            QMetaObject::invokeMethod(drawer, "helpRequested");
            return waitPopup("InterferenceDialog");
        }
        if (name == "species list")
            return pressedInNewPatientForm(QStringLiteral("speciesButton")) ? waitPopup("PickerPopup") : nullptr;
        if (name == "incomplete input")
            return pressedInNewPatientForm(QStringLiteral("savePatientButton"))
                       ? waitDialog(QStringLiteral("Incomplete Input Data")) : nullptr;
        if (name == "delete patient") {
            // The patient without recordings, edited from her row.
            if (!patientView())
                return nullptr;
            const auto spare = [](QQuickItem* row) { return keys::words(row).startsWith(QLatin1String("Spare,")); };
            if (!keys::arrowTo(m_window, spare) || !keys::tabAndPress(m_window, QStringLiteral("Edit"), 3))
                return nullptr;
            if (!keys::tabAndPress(m_window, QStringLiteral("Delete"), 30))
                return nullptr;
            return waitDialog(QStringLiteral("About to delete patient"));
        }
        if (name == "delete recording") {
            QQuickItem* v = viewByKeys("recordings", QStringLiteral("Saved ECGs"));
            QObject* list = v ? screen::waitFor(m_window, QStringLiteral("ecgList")) : nullptr;
            if (!list || !AppHarness::waitFor([&] { return list->property("count").toInt() > 0; })
                || !keys::tabUntil(m_window, [](QQuickItem* item) {
                       return item->objectName().startsWith(QLatin1String("deleteEcg"));
                   }, 12))
                return nullptr;
            keys::press(m_window, Qt::Key_Return);
            return waitDialog(QStringLiteral("About to delete ECG"));
        }
        if (name == "confirm patient") {
            if (!mainScreen(4))
                return nullptr;
            // "Select Patient & Save", her row, Return.
            if (!keys::tabAndPress(m_window, QStringLiteral("Select Patient & Save")))
                return nullptr;
            if (!AppHarness::waitFor([&] { return view("patients") && keys::within(focused(), view("patients")); }))
                return nullptr;
            keys::press(m_window, Qt::Key_Return);
            return waitPopup("PatientSelectionPopup");
        }
        if (name == "folder dialog") {
            if (!viewByKeys("tools", QStringLiteral("ECG Tools"))
                || !keys::tabAndPress(m_window, QStringLiteral("Save to PDF"), 40))
                return nullptr;
            return waitPopup("FileChooser");
        }
        if (name == "import dialog") {
            if (!keys::tabAndPress(m_window, QStringLiteral("Import ECGs")))
                return nullptr;
            return waitPopup("FileChooser");
        }
        if (name == "terms") {
            QMetaObject::invokeMethod(m_window, "qmlLoadView", Q_ARG(QString, QStringLiteral("splash")));
            items().invoke<C::QmlShowSplashScreen>();
            QObject* terms = nullptr;
            AppHarness::waitFor([&] {
                for (QObject* o : m_window->findChildren<QObject*>())
                    if (o->inherits("QQuickPopup") && o->property("visible").toBool()
                        && keys::popupItem(o) && screen::namedButton(keys::popupItem(o), QStringLiteral("Accept")))
                        terms = o;
                return terms != nullptr;
            });
            return terms;
        }
        if (name == "settings view")
            return viewByKeys("settings", QStringLiteral("Settings"));
        if (name == "tools view")
            return viewByKeys("tools", QStringLiteral("ECG Tools"));
        if (name == "recordings view")
            return viewByKeys("recordings", QStringLiteral("Saved ECGs"));
        if (name == "export view")
            return viewByKeys("export", QStringLiteral("Export ECGs"));
        if (name == "patients view")
            return patientView();
        return nullptr;
    }

    // What the keys must stay in.
    static QQuickItem* areaOf(QObject* opened)
    {
        if (QQuickItem* item = keys::popupItem(opened))
            return item;
        return qobject_cast<QQuickItem*>(opened);
    }

    static bool isShown(QObject* opened)
    {
        if (opened->inherits("QQuickPopup") || opened->inherits("QQuickAbstractDialog"))
            return opened->property("visible").toBool();
        auto* item = qobject_cast<QQuickItem*>(opened);
        return item && item->isVisible();
    }

    // Every button outside the area is watched from now on.
    void watchBehind(const QQuickItem* area)
    {
        m_behind.clear();
        m_behindNames.clear();
        QList<QQuickItem*> buttons;
        buttonsBelow(rootItem(), area, buttons);
        for (QQuickItem* b : std::as_const(buttons)) {
            m_behind.push_back(std::make_unique<QSignalSpy>(b, SIGNAL(pressed())));
            m_behindNames << keys::words(b);
        }
    }

    // The buttons behind that were pressed since.
    QStringList pressedBehind()
    {
        QStringList out;
        for (size_t i = 0; i < m_behind.size(); ++i)
            if (m_behind[i]->count() > 0)
                out << m_behindNames[int(i)];
        return out;
    }

    // The recording a row of the recordings list shows.
    static int recordingOf(QQuickItem* row)
    {
        auto* model = row ? row->property("model").value<QObject*>() : nullptr;
        return model ? model->property("id").toInt() : -1;
    }

    // Tab (or Shift+Tab) from the row until the keys are on it again; the
    // controls they went over on the way, the row last. Empty when they did
    // not come back.
    QList<QQuickItem*> roundFrom(QQuickItem* row, Qt::Key key, QStringList& went)
    {
        QList<QQuickItem*> way;
        for (int i = 0; i < 40; ++i) {
            keys::press(m_window, key);
            way << focused();
            went << keys::describe(focused());
            if (focused() == row)
                return way;
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(isolatedHome.isValid() && m_app.isValid());
        m_patient = m_app.makePatient();
        m_ecg = m_app.makeRecording(m_patient, 12);
        // A patient without recordings, whom the form may delete.
        bridge().patientMan()->createPatient("Spare", "S-1", "", "Okafor", 2, 2, 8.0f, 0, "Beagle", 1514764800,
                                             QString(), QString());
        m_laterEcg = m_app.makeRecording(m_patient, 12);
        m_other = bridge().patientMan()->createPatient("Milo", "M-7", "", "Ferreira", 2, 1, 31.0f, 0, "Boxer",
                                                       1514764800, QString(), QString());
        m_otherEcg = m_app.makeRecording(m_other, 12);
        m_pending = m_app.makeRecording(0, 12);
        QVERIFY(m_ecg > 0 && m_laterEcg > 0 && m_other > 0 && m_otherEcg > 0 && m_pending > 0);
        // More recording files than the import dialog shows at once, away
        // from the home folder where it opens.
        m_manyFiles = QDir(isolatedHome.path()).filePath(QStringLiteral("Many recordings"));
        QVERIFY(QDir().mkpath(m_manyFiles));
        for (int i = 0; i < 40; ++i) {
            QFile f(QDir(m_manyFiles).filePath(QStringLiteral("Recording %1.ecg").arg(i, 2, 10, QLatin1Char('0'))));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        AppHarness::warnings().clear();
        m_window = keys::loadForKeys(m_app);
        QVERIFY(m_window);
    }

    void cleanup()
    {
        m_behind.clear();
        closeAll();
        QVERIFY2(AppHarness::warnings().isEmpty(), qPrintable(AppHarness::warnings().join('\n')));
    }

    void keysStayIn_data()
    {
        QTest::addColumn<QString>("pressOn");   // Tabbed to before the keys; empty: where the focus opens
        QTest::addColumn<bool>("keysClose");    // Space, Return and Enter there close it
        QTest::addColumn<int>("escape");
        const auto row = [](const char* name, const char* pressOn, bool keysClose, Escape escape) {
            QTest::newRow(name) << QString::fromLatin1(pressOn) << keysClose << int(escape);
        };
        // It opens on its first choice, which the keys then choose.
        row("species question", "", true, Escape::Stays);
        row("message", "", true, Escape::Rejects);
        row("question", "Cancel", true, Escape::Rejects);
        row("three answers", "Cancel", true, Escape::Rejects);
        row("replace file", "Cancel", true, Escape::Rejects);
        row("close without saving", "Cancel", true, Escape::Rejects);
        row("update available", "No", true, Escape::Rejects);
        row("no updates", "", true, Escape::Rejects);
        row("menu", "", false, Escape::Closes);
        row("about", "", true, Escape::Rejects);
        row("help", "", true, Escape::Closes);
        row("species list", "", true, Escape::Closes);
        row("incomplete input", "", true, Escape::Rejects);
        row("delete patient", "Cancel", true, Escape::Rejects);
        row("delete recording", "Cancel", true, Escape::Rejects);
        row("confirm patient", "Cancel", true, Escape::Closes);
        row("folder dialog", "Cancel", true, Escape::Rejects);
        row("import dialog", "", false, Escape::Rejects);
        row("settings view", "", false, Escape::Closes);
        row("tools view", "", false, Escape::Closes);
        row("recordings view", "", false, Escape::Closes);
        row("export view", "", false, Escape::Closes);
        // Its list has the keys: Space, Return or Enter opens the current patient.
        row("patients view", "", true, Escape::Closes);
        row("terms", "", true, Escape::Quits);
    }

    void keysStayIn()
    {
        QFETCH(QString, pressOn);
        QFETCH(bool, keysClose);
        QFETCH(int, escape);
        const QString name = QString::fromLatin1(QTest::currentDataTag());

        // Tab and Shift+Tab go round its controls and stay in it.
        QVERIFY(mainScreen());
        QObject* opened = open(name);
        QVERIFY2(opened, "not opened");
        QQuickItem* area = areaOf(opened);
        QVERIFY(area);
        QVERIFY2(AppHarness::waitFor([&] { return keys::within(focused(), area); }),
                 qPrintable("the keys stayed on " + keys::describe(focused())));
        watchBehind(area);
        QSet<QQuickItem*> seen;
        for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
            for (int i = 0; i < 150; ++i) {
                keys::press(m_window, key);
                QQuickItem* now = focused();
                QVERIFY2(keys::within(now, area), qPrintable(QStringLiteral("%1 %2: on %3").arg(
                    key == Qt::Key_Tab ? "Tab" : "Shift+Tab").arg(i + 1).arg(keys::describe(now))));
                QVERIFY2(now->isVisible(), qPrintable("on a hidden " + keys::describe(now)));
                // The ring follows at the next frame: a popup still moving in
                // (its opening transition, slow on a loaded machine) moves it.
                QVERIFY2(AppHarness::waitFor([&] { return keys::focusShown(m_window, now); }, 2000),
                         qPrintable("no focus to be seen on " + keys::describe(now)));
                if (key == Qt::Key_Tab && seen.contains(now))
                    break;
                seen << now;
                if (key == Qt::Key_Backtab && i >= 3)
                    break;
            }
        }
        QVERIFY2(pressedBehind().isEmpty(), qPrintable(pressedBehind().join(", ")));

        // Escape does what Cancel (or Close) does.
        QVERIFY(mainScreen());
        opened = open(name);
        QVERIFY(opened);
        std::unique_ptr<QSignalSpy> rejected;
        if (escape == int(Escape::Rejects))
            rejected = std::make_unique<QSignalSpy>(opened, SIGNAL(rejected()));
        std::unique_ptr<QSignalSpy> hiding;
        if (escape == int(Escape::Stays))
            hiding = std::make_unique<QSignalSpy>(opened, SIGNAL(aboutToHide()));
        watchBehind(areaOf(opened));
        if (escape == int(Escape::Quits)) {
            // Declining the terms ends the program.
            QTimer guard;
            guard.setSingleShot(true);
            connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
            guard.start(3000);
            QTimer::singleShot(0, this, [this] { keys::press(m_window, Qt::Key_Escape); });
            QCOMPARE(QCoreApplication::exec(), 0);
            QCOMPARE(bridge().settingsMan()->tucAccepted, 0);
        } else {
            keys::press(m_window, Qt::Key_Escape);
        }
        if (escape == int(Escape::Stays)) {
            // The key went where it went as it was sent: a closing would have begun.
            QVERIFY2(isShown(opened) && hiding->isEmpty(), qPrintable("Escape closed it, the keys on " + keys::describe(focused())));
        } else {
            QVERIFY(AppHarness::waitFor([&] { return !isShown(opened); }));
            if (rejected)
                QCOMPARE(rejected->count(), 1);
        }
        QVERIFY2(pressedBehind().isEmpty(), qPrintable(pressedBehind().join(", ")));
        if (name == QLatin1String("confirm patient")) {
            // Not given to her: the recording waits still, the list shows.
            QCOMPARE(m_app.dbValue("select patientId from ecgTable where ecgId=?", {m_pending}).toInt(), 0);
            QVERIFY(view("patients")->isVisible());
        }
        if (name == QLatin1String("close without saving"))
            QVERIFY(m_app.dbValue("select ecgId from ecgTable where ecgId=?", {m_pending}).isValid());
        // A closed view leaves the keys on a control the user sees.
        if (!isShown(opened) && !opened->inherits("QQuickPopup"))
            QVERIFY(AppHarness::waitFor([&] { return focused() && focused()->isVisible() && !keys::within(focused(), area); }));

        // Space, Return and Enter press its focused control, nothing behind.
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
            QVERIFY(mainScreen());
            opened = open(name);
            QVERIFY(opened);
            area = areaOf(opened);
            if (!pressOn.isEmpty())
                QVERIFY(keys::tabTo(m_window, pressOn, 12));
            watchBehind(area);
            keys::press(m_window, key);
            QVERIFY2(pressedBehind().isEmpty(), qPrintable(pressedBehind().join(", ")));
            if (keysClose)
                QVERIFY2(AppHarness::waitFor([&] { return !isShown(opened); }), qPrintable(keys::describe(focused())));
            else
                QVERIFY(isShown(opened));
        }
    }

    // The species question opens on its first choice; the arrows go from
    // choice to choice, round, and Return chooses the one they are on.
    void speciesByArrows_data()
    {
        QTest::addColumn<QList<int>>("arrows");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<int>("tmpSpecies");
        QTest::newRow("as it opens") << QList<int>{} << "Canine" << 1;
        QTest::newRow("Right") << QList<int>{Qt::Key_Right} << "Feline" << 2;
        QTest::newRow("Down Down") << QList<int>{Qt::Key_Down, Qt::Key_Down} << "Other" << 3;
        QTest::newRow("Left, round to the last") << QList<int>{Qt::Key_Left} << "Other" << 3;
        QTest::newRow("Right x3, round to the first") << QList<int>{Qt::Key_Right, Qt::Key_Right, Qt::Key_Right}
                                                      << "Canine" << 1;
        QTest::newRow("Right Right Up") << QList<int>{Qt::Key_Right, Qt::Key_Right, Qt::Key_Up} << "Feline" << 2;
    }

    void speciesByArrows()
    {
        QFETCH(QList<int>, arrows);
        QFETCH(QString, chosen);
        QFETCH(int, tmpSpecies);
        QObject* ui = items().object(Item::UiData);
        ui->setProperty("tmpSpecies", 0);
        QObject* question = open(QStringLiteral("species question"));
        QVERIFY2(question, "not opened");
        QVERIFY2(AppHarness::waitFor([&] { return keys::words(focused()) == QLatin1String("Canine"); }),
                 qPrintable("it opened with the keys on " + keys::describe(focused())));
        QVERIFY(keys::within(focused(), keys::popupItem(question)));
        for (const int key : arrows)
            keys::press(m_window, Qt::Key(key));
        QCOMPARE(keys::words(focused()), chosen);
        QVERIFY2(AppHarness::waitFor([&] { return keys::focusShown(m_window, focused()); }, 2000),
                 qPrintable("no focus to be seen on " + keys::describe(focused())));
        keys::press(m_window, Qt::Key_Return);
        QVERIFY(AppHarness::waitFor([&] { return !isShown(question); }));
        QCOMPARE(ui->property("tmpSpecies").toInt(), tmpSpecies);
    }

    // A list's row is reached whenever the list is: Tab from the row goes to
    // its own button, round the view and back to the row; Shift+Tab the same
    // way back, the button last. Return on the row then does what a click
    // on it does, never what its button does.
    void rowsComeBack_data()
    {
        QTest::addColumn<QString>("button"); // the words the row's button starts with
        QTest::newRow("local patients") << "Edit patient: Milo";
        QTest::newRow("select patient & save") << "Edit patient: Milo";
        QTest::newRow("saved ECGs") << "Delete ECG: Bella";
        QTest::newRow("all ECGs") << "Delete ECG: Milo";
    }

    void rowsComeBack()
    {
        QFETCH(QString, button);
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        const bool patients = name.contains(QLatin1String("patient"));
        const QString listName = patients ? QStringLiteral("patientList") : QStringLiteral("ecgList");
        const int wanted = name == QLatin1String("saved ECGs") ? m_laterEcg : m_otherEcg;

        // The list, its keys on the row wanted.
        QVERIFY(mainScreen(name == QLatin1String("select patient & save") ? 4 : 0));
        QQuickItem* v = nullptr;
        if (name == QLatin1String("local patients")) {
            v = patientView();
        } else if (patients) {
            KEYS_VERIFY(keys::tabAndPress(m_window, QStringLiteral("Select Patient & Save")));
            AppHarness::waitFor([&] { return (v = view("patients")) && keys::within(focused(), v); });
        } else {
            v = viewByKeys("recordings", QStringLiteral("Saved ECGs"));
            if (name == QLatin1String("all ECGs"))
                KEYS_VERIFY(keys::tabAndPress(m_window, QStringLiteral("All ECGs"), 12));
        }
        QVERIFY2(v && v->isVisible(), "the view did not open");
        QObject* list = screen::waitFor(m_window, listName);
        QVERIFY(list);
        QVERIFY2(AppHarness::waitFor([&] { return list->property("count").toInt() >= 2; }),
                 qPrintable(QStringLiteral("the list shows %1 rows").arg(list->property("count").toInt())));
        KEYS_VERIFY(keys::tabUntil(m_window, [&](QQuickItem* item) { return keys::isRowOf(item, listName); }, 12));
        KEYS_VERIFY(keys::arrowTo(m_window, [&](QQuickItem* row) {
            return patients ? keys::words(row).startsWith(QLatin1String("Milo,")) : recordingOf(row) == wanted;
        }));
        QQuickItem* row = focused();
        QVERIFY2(AppHarness::waitFor([&] { return keys::focusShown(m_window, row); }, 2000), "no focus to be seen on the row");

        // Round the view with Tab, then with Shift+Tab.
        for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
            const QString keyName = key == Qt::Key_Tab ? QStringLiteral("Tab") : QStringLiteral("Shift+Tab");
            QStringList went;
            const QList<QQuickItem*> way = roundFrom(row, key, went);
            QVERIFY2(!way.isEmpty(), qPrintable(keyName + " never came back to the row: " + went.join(" > ")));
            QVERIFY2(way.size() >= 2, qPrintable(keyName + " stayed on the row"));
            QQuickItem* own = key == Qt::Key_Tab ? way.first() : way.at(way.size() - 2);
            QVERIFY2(keys::within(own, row) && keys::spoken(own).startsWith(button),
                     qPrintable(keyName + " reached " + keys::describe(own) + " next to the row: " + went.join(" > ")));
            for (QQuickItem* item : way)
                QVERIFY2(keys::within(item, v), qPrintable(keyName + " left the view: " + went.join(" > ")));
        }
        QCOMPARE(focused(), row);

        // Return chooses the row.
        watchBehind(v);
        keys::press(m_window, Qt::Key_Return);
        QVERIFY2(!v->property("formOpen").toBool(), "Return opened the form");
        if (name == QLatin1String("select patient & save")) {
            // The recording waits for "OK" in "Confirm Patient", for him.
            QObject* confirm = waitPopup("PatientSelectionPopup");
            QVERIFY2(confirm, qPrintable("no confirmation; the keys are on " + keys::describe(focused())));
            QVERIFY(screen::namedButton(keys::popupItem(confirm), QStringLiteral("OK")));
            QCOMPARE(v->property("pendingId").toInt(), m_other);
        } else {
            QVERIFY(AppHarness::waitFor([&] { return !v->isVisible(); }));
            QCOMPARE(bridge().fileMan()->currentEcgId(), wanted);
            QCOMPARE(bridge().fileMan()->currentPatientId(), wanted == m_laterEcg ? m_patient : m_other);
            QCOMPARE(items().read(qml::Prop::DisplayState).toInt(), 0);
        }
        QVERIFY2(pressedBehind().isEmpty(), qPrintable(pressedBehind().join(", ")));
    }

    // The import dialog's files by keys: Down, End, Home, Page Down and Page
    // Up move the current row, which is then in sight and has the keys; a
    // page goes to a row that was out of sight.
    void importListKeys_data()
    {
        QTest::addColumn<QList<int>>("before"); // where the row is first taken
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("lands"); // "next", "first", "last", "a page on", "a page back"
        QTest::newRow("Down") << QList<int>{} << int(Qt::Key_Down) << "next";
        QTest::newRow("End") << QList<int>{} << int(Qt::Key_End) << "last";
        QTest::newRow("Home from the last") << QList<int>{Qt::Key_End} << int(Qt::Key_Home) << "first";
        QTest::newRow("Page Down") << QList<int>{} << int(Qt::Key_PageDown) << "a page on";
        QTest::newRow("Page Up from the last") << QList<int>{Qt::Key_End} << int(Qt::Key_PageUp) << "a page back";
        QTest::newRow("Page Down at the last") << QList<int>{Qt::Key_End} << int(Qt::Key_PageDown) << "last";
    }

    void importListKeys()
    {
        QFETCH(QList<int>, before);
        QFETCH(int, key);
        QFETCH(QString, lands);
        QVERIFY(mainScreen());
        QObject* dialog = open(QStringLiteral("import dialog"));
        QVERIFY2(dialog, "not opened");
        dialog->setProperty("currentFolder", QUrl::fromLocalFile(m_manyFiles));
        auto* list = qobject_cast<QQuickItem*>(screen::waitFor(m_window, QStringLiteral("folderList")));
        QVERIFY(list);
        QVERIFY2(AppHarness::waitFor([&] { return list->property("count").toInt() == 40; }),
                 qPrintable(QStringLiteral("it lists %1 files").arg(list->property("count").toInt())));
        // The keys went to its list as it opened, and stay on its row.
        QVERIFY2(AppHarness::waitFor([&] { return keys::isRowOf(focused(), QStringLiteral("folderList")); }),
                 qPrintable("the keys are on " + keys::describe(focused())));
        const auto current = [&] { return list->property("currentIndex").toInt(); };
        const auto rowAt = [&](int index) {
            QQuickItem* row = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, index));
            return row;
        };
        const auto inSight = [&](int index) {
            QQuickItem* row = rowAt(index);
            const qreal top = list->property("contentY").toReal();
            return row && row->y() >= top - 0.5 && row->y() + row->height() <= top + list->height() + 0.5;
        };
        for (const int k : before)
            keys::press(m_window, Qt::Key(k));
        const int from = current();
        QList<int> outOfSight;
        for (int i = 0; i < 40; ++i)
            if (!inSight(i))
                outOfSight << i;
        QVERIFY2(!outOfSight.isEmpty(), "every file is in sight: no page to move by");

        keys::press(m_window, Qt::Key(key));
        const int to = current();
        const QString at = QStringLiteral("from row %1 to row %2").arg(from).arg(to);
        if (lands == QLatin1String("next"))
            QVERIFY2(to == from + 1, qPrintable(at));
        else if (lands == QLatin1String("first"))
            QVERIFY2(to == 0, qPrintable(at));
        else if (lands == QLatin1String("last"))
            QVERIFY2(to == 39, qPrintable(at));
        else if (lands == QLatin1String("a page on"))
            QVERIFY2(to > from + 1 && outOfSight.contains(to), qPrintable(at));
        else
            QVERIFY2(to < from - 1 && outOfSight.contains(to), qPrintable(at));
        QVERIFY2(AppHarness::waitFor([&] { return inSight(to); }), qPrintable(at + ", out of sight"));
        QCOMPARE(focused(), rowAt(to));
        QCOMPARE(dialog->property("selectedFile").toUrl(),
                 QUrl::fromLocalFile(QDir(m_manyFiles).filePath(QStringLiteral("Recording %1.ecg").arg(to, 2, 10, QLatin1Char('0')))));
    }
};

QTEST_MAIN(TstPopupKeys)
#include "tst_popupkeys.moc"
