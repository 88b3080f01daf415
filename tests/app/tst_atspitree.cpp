// What a screen reader is told of the real main.qml: the accessibility tree
// read over AT-SPI, from outside the process, on a session bus of the test's
// own. In every scene (each display state, view and box) every control on
// screen is read out with a control's role and a name in words; a radio
// button, check box or switch says whether it is checked, as the screen
// shows it; every popup and every Tab stop has a name; pressing a choice
// through its AT-SPI action chooses it, and the tree then tells the new
// state. What a modal popup covers is told disabled, and pressed through
// AT-SPI it does nothing.

#include "a11yscenes.h"
#include "appharness.h"
#include "atspiwalker.h"
#include "qmlmodule.h"

#include <QAccessible>
#include <QApplication>
#include <QHash>
#include <QQuickItem>
#include <QRegularExpression>
#include <QtQml/qqmlmoduleregistration.h>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

static const QQmlModuleRegistration malvorantModule("Malvorant", qml_register_types_Malvorant);

using atspi::Node;

// Fails with the tree in the output (a failure's message is cut short).
#define VERIFY_TREE(ok, nodes, what)                                                                                  \
    do {                                                                                                               \
        if (!(ok))                                                                                                     \
            QFAIL(qPrintable(listed(nodes, what)));                                                                    \
    } while (false)

namespace {

// AT-SPI's roles of what a user acts on.
bool isControlRole(const QString& role)
{
    static const QStringList roles{"push button", "toggle button", "check box", "radio button", "combo box", "text",
                                   "password text", "entry", "spin button", "slider", "dial", "link", "menu item",
                                   "check menu item", "radio menu item", "page tab", "list item", "chart"};
    return roles.contains(role);
}

bool isChoiceRole(const QString& role)
{
    return role == QLatin1String("radio button") || role == QLatin1String("check box")
           || role == QLatin1String("toggle button");
}

bool hasWords(const QString& name)
{
    static const QRegularExpression letter(QStringLiteral("\\p{L}"));
    return name.contains(letter);
}

// The controls shown under item, as the screen draws them.
void shownControls(QQuickItem* item, QList<QQuickItem*>& out)
{
    if (!item || !item->isVisible())
        return;
    if (a11y::isControlItem(item) && a11y::shown(item))
        out << item;
    for (QQuickItem* child : item->childItems())
        shownControls(child, out);
}

// What Tab reaches under item: shown, enabled and no modal popup over it.
void shownTabStops(QQuickItem* item, const a11y::PopupStack& popups, QList<QQuickItem*>& out)
{
    if (!item || !item->isVisible() || !item->isEnabled())
        return;
    if (item->activeFocusOnTab() && a11y::shown(item) && !popups.covers(item))
        out << item;
    for (QQuickItem* child : item->childItems())
        shownTabStops(child, popups, out);
}

// A text's links are read out by nodes of their own within it.
bool readsLinksWithin(QQuickItem* item)
{
    if (!item->inherits("QQuickText") && !item->inherits("QQuickTextEdit"))
        return false;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
    for (int i = 0; face && i < face->childCount(); ++i) {
        if (QAccessibleInterface* child = face->child(i); child && child->role() == QAccessible::Link)
            return true;
    }
    return false;
}

quint32 treeId(QObject* o)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(o);
    return face ? QAccessible::uniqueId(face) : 0;
}

} // namespace

class TstAtspiTree : public QObject
{
    Q_OBJECT

    AppHarness m_app;
    a11y::Scenes m_scenes{m_app};
    atspi::Walker m_walker;

    // The tree as the walker reads it now; empty, with a warning that says
    // why, when it can't be read.
    QList<Node> tree()
    {
        const QList<Node> nodes = m_walker.tree();
        if (nodes.isEmpty())
            qWarning("the tree over AT-SPI is empty: %s", qPrintable(m_walker.error()));
        return nodes;
    }

    // The showing node named `name` with that role; empty path when none.
    static Node named(const QList<Node>& nodes, const QString& name, const QString& role = QString())
    {
        for (const Node& n : nodes) {
            if (n.name == name && (role.isEmpty() || n.role == role))
                return n;
        }
        return {};
    }

    // The tree, one node a line, into the test's output; returns `what`.
    static QString listed(const QList<Node>& nodes, const QString& what)
    {
        QStringList lines;
        for (const Node& n : nodes)
            lines << QString(n.depth * 2, ' ') + n.text();
        qInfo().noquote() << "The tree over AT-SPI:\n" + lines.join('\n');
        return what;
    }

    void show(const QString& scene)
    {
        m_scenes.unpressed().clear();
        QVERIFY2(m_scenes.show(scene), qPrintable("no scene " + scene));
        QVERIFY2(m_scenes.unpressed().isEmpty(),
                 qPrintable("scene " + scene + ": nothing named " + m_scenes.unpressed().join(", ")));
        const QString unsettled = m_scenes.drawn();
        QVERIFY2(unsettled.isEmpty(), qPrintable("scene " + scene + ": " + unsettled));
    }

    // The controls shown, by the id the tree names them with.
    QHash<quint32, QQuickItem*> shownById()
    {
        QList<QQuickItem*> controls;
        shownControls(m_scenes.window()->contentItem(), controls);
        QHash<quint32, QQuickItem*> byId;
        for (QQuickItem* item : controls)
            byId.insert(treeId(item), item);
        return byId;
    }

    // What the program shows and holds, as far as a press on the title bar,
    // the bottom bar or a view's own buttons changes it.
    QStringList appState()
    {
        QStringList state;
        QObject* ui = m_app.bridge().items().object(qml::Item::UiData);
        state << "display state " + ui->property("displayState").toString();
        for (const auto& [name, loader] : m_scenes.window()->property("viewLoaders").toMap().toStdMap()) {
            QObject* view = loader.value<QObject*>()->property("item").value<QObject*>();
            if (view && view->property("visible").toBool())
                state << "view " + name + " shown, its part " + view->property("openedAccordion").toString();
        }
        for (QObject* o : m_scenes.window()->findChildren<QObject*>()) {
            if (o->inherits("QQuickPopup") && o->property("visible").toBool())
                state << QStringLiteral("popup %1 \"%2\" shown").arg(o->metaObject()->className(), o->property("title").toString());
        }
        state.sort();
        return state;
    }

    // Closes the modal popups that show, and no other (Qt Quick Dialogs'
    // own through their front object).
    void closeModalPopups()
    {
        for (QObject* o : m_scenes.window()->findChildren<QObject*>()) {
            if (o->inherits("QQuickAbstractDialog") && o->property("visible").toBool())
                QMetaObject::invokeMethod(o, "close");
        }
        for (QObject* o : m_scenes.window()->findChildren<QObject*>()) {
            if (o->inherits("QQuickPopup") && o->property("visible").toBool() && o->property("modal").toBool())
                QMetaObject::invokeMethod(o, "close");
        }
    }

private slots:
    void initTestCase()
    {
        if (!atspi::missing().empty())
            QSKIP(atspi::missing().c_str());
        QVERIFY2(m_app.isValid(), "no temporary folder for the program's data");
        if (!m_walker.start())
            QSKIP(qPrintable("AT-SPI can't be read here: " + m_walker.why()));
        // The walker's start brings up the accessibility bus; Qt's bridge
        // joins it, as for a screen reader running before the program.
        QVERIFY2(AppHarness::waitFor([] { return QAccessible::isActive(); }, 20000),
                 "Qt's AT-SPI bridge never became active on the session's accessibility bus");
        QVERIFY2(m_scenes.setUp(), "main.qml did not load, or the patients and recordings were not written");
        QVERIFY2(AppHarness::waitFor([this] { return !m_walker.tree().isEmpty(); }, 20000),
                 qPrintable("the program is not on the accessibility bus: " + m_walker.error()));
    }

    void init() { AppHarness::warnings().clear(); }

    void cleanup() { m_scenes.closeBoxes(); }

    // The title each scene's popup shows, and whether it is modal.
    static const QHash<QString, std::pair<QString, bool>>& popupTitles()
    {
        static const QHash<QString, std::pair<QString, bool>> titles{
            {"terms", {"Malvorant Terms of Use", true}},
            {"menu", {"Malvorant", true}},
            {"species", {"Select Species", true}},
            {"confirm patient", {"Confirm Patient", true}},
            {"species picker", {"Species", true}},
            {"breed picker", {"Breed", true}},
            {"close without saving", {"Close Without Saving", true}},
            {"alert with cancel", {"No Network", true}},
            {"start a case", {"Start a Case", true}},
            {"update", {"New update", true}},
            {"no updates", {"No updates", true}},
            {"delete patient", {"About to delete patient", true}},
            {"delete recording", {"About to delete ECG", true}},
            {"recording details", {"ECG Details", true}},
            {"interference help", {"Possible ECG Interference Issue", true}},
            {"lead placement help", {"Possible Lead Placement Issue", true}},
            {"about", {"About Malvorant PC", true}},
            {"folder chooser", {"Save to PDF", true}},
            {"import", {"Import ECG", true}},
            {"warnings", {"Lead Placement", false}},
        };
        return titles;
    }

    // In every scene, every control on screen is read out with a control's
    // role and a name in words, tells the truth of its checked and enabled
    // states (disabled also while a modal popup covers it), and offers an
    // action while it can be used; no control the tree reads out is
    // nameless, nor any Tab stop, nor any popup that shows: the scene's popup
    // is read out by the title it shows.
    void everyControlReadOut_data()
    {
        QTest::addColumn<QString>("scene");
        for (const auto& scene : m_scenes.list())
            QTest::newRow(qPrintable(scene.first)) << scene.first;
    }

    void everyControlReadOut()
    {
        QFETCH(QString, scene);
        show(scene);
        const QList<Node> nodes = tree();
        QVERIFY2(!nodes.isEmpty(), qPrintable("scene " + scene + ": no tree over AT-SPI: " + m_walker.error()));
        QHash<quint32, Node> byId;
        for (const Node& n : nodes)
            byId.insert(n.id(), n);
        QStringList wrong;
        QList<QQuickItem*> controls;
        shownControls(m_scenes.window()->contentItem(), controls);
        const a11y::PopupStack popups(m_scenes.window());
        for (QQuickItem* item : controls) {
            if (readsLinksWithin(item))
                continue;
            const auto found = byId.constFind(treeId(item));
            if (found == byId.cend()) {
                wrong << "not read out: " + a11y::describe(item);
                continue;
            }
            const Node& n = *found;
            const QString what = n.text() + " for " + a11y::describe(item);
            if (!isControlRole(n.role))
                wrong << "no control's role: " + what;
            if (isChoiceRole(n.role) && n.has("checked") != item->property("checked").toBool())
                wrong << QStringLiteral("told %1checked: ").arg(n.has("checked") ? "" : "not ") + what;
            const bool usable = item->isEnabled() && !popups.covers(item);
            if (n.has("enabled") != usable)
                wrong << QStringLiteral("told %1%2: ")
                             .arg(n.has("enabled") ? "enabled" : "disabled", popups.covers(item) ? " under a modal popup" : "")
                             + what;
            if (!usable && (n.has("focusable") || n.has("sensitive")))
                wrong << "can't be used, yet told focusable or sensitive: " + what;
            // The trace is read, not pressed: a press on it needs a place.
            if (usable && n.actions.isEmpty() && n.role != QLatin1String("chart"))
                wrong << "no action: " + what;
            if (!usable && !n.actions.isEmpty())
                wrong << "can't be used, yet with an action: " + what;
            if (QStringList actions = n.actions; actions.removeDuplicates() > 0)
                wrong << "an action told twice: " + what;
            // A row takes the focus (its list gives it) while it can be used.
            if (n.role == QLatin1String("list item") && usable && !n.has("focusable"))
                wrong << "a row told not focusable: " + what;
        }
        for (const Node& n : nodes) {
            if (isControlRole(n.role) && !hasWords(n.name))
                wrong << "no name in words: " + n.text();
        }
        // What Tab reaches is read out by a name, whatever it is.
        QList<QQuickItem*> tabStops;
        shownTabStops(m_scenes.window()->contentItem(), popups, tabStops);
        for (QQuickItem* item : tabStops) {
            const auto found = byId.constFind(treeId(item));
            if (found == byId.cend())
                wrong << "a Tab stop not read out: " + a11y::describe(item);
            else if (!hasWords(found->name))
                wrong << "a Tab stop without a name in words: " + found->text() + " for " + a11y::describe(item);
        }
        QStringList popupsTold;
        for (QQuickItem* popup : popups.shown()) {
            const auto found = byId.constFind(treeId(popup));
            if (found == byId.cend())
                wrong << "popup not read out: " + a11y::describe(popup);
            else if (!hasWords(found->name))
                wrong << "popup without a name in words: " + found->text();
            else
                popupsTold << found->text();
        }
        // The popup the scene opens, by the title it shows, modal or not.
        if (const auto expected = popupTitles().constFind(scene); expected != popupTitles().cend()) {
            const auto told = std::find_if(nodes.cbegin(), nodes.cend(), [&](const Node& n) {
                return n.role == QLatin1String("dialog") && n.name == expected->first;
            });
            if (told == nodes.cend())
                wrong << QStringLiteral("no dialog \"%1\"; the popups are told as: %2").arg(expected->first, popupsTold.join("; "));
            else if (told->has("modal") != expected->second)
                wrong << QStringLiteral("the popup told %1modal: ").arg(told->has("modal") ? "" : "not ") + told->text();
        }
        wrong.removeDuplicates();
        if (!wrong.isEmpty())
            QFAIL(qPrintable(listed(nodes, wrong.join('\n'))));
        QVERIFY2(AppHarness::qmlWarnings().isEmpty(), qPrintable(AppHarness::qmlWarnings().join('\n')));
    }

    // The controls the screen reader found nameless or without their state,
    // by the words it now reads and the role it says.
    void controlsSayWhatTheyAre_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("role");
        const QString radio = "radio button", check = "check box";
        QTest::newRow("lead mode") << "main window state 0" << "Goldberger" << radio;
        QTest::newRow("heart rate switch") << "main window state 0" << "Heart rate" << check;
        QTest::newRow("gender") << "new patient" << "Male, Neutered" << radio;
        QTest::newRow("weight Kg") << "new patient" << "Weight in Kg" << radio;
        QTest::newRow("weight Lb") << "new patient" << "Weight in Lb" << radio;
        QTest::newRow("tools display") << "tools" << "Display Type: Einthoven" << radio;
        QTest::newRow("tools speed") << "tools" << "Paper Speed: 25 mm/sec" << radio;
        QTest::newRow("tools gain") << "tools" << "Gain: 10 mm/mV" << radio;
        QTest::newRow("tools grid") << "tools" << "Grid: none" << radio;
        QTest::newRow("telemedicine password") << "settings section 0" << "Quorvale Password" << "password text";
        QTest::newRow("device") << "settings section 1" << "Kx-2041" << radio;
        QTest::newRow("recording time") << "settings section 2" << "Recording Time: 60 sec" << radio;
        QTest::newRow("mains") << "settings section 3" << "Mains Frequency: 50 Hz" << radio;
        QTest::newRow("weight unit") << "settings section 4" << "Weight Unit: Lb" << radio;
        QTest::newRow("species") << "settings section 5" << "Species: Canine Only" << radio;
        QTest::newRow("quality indicator") << "settings section 6" << "Show signal quality hints" << check;
        QTest::newRow("import file") << "import" << "Bella.ecg" << "list item";
        QTest::newRow("import folder") << "import" << "Older recordings, folder" << "list item";
        QTest::newRow("import parent folder") << "import" << "Parent folder" << "push button";
        QTest::newRow("import typed path") << "import" << "Folder or file path" << "text";
        QTest::newRow("saved ECGs empty") << "saved ECGs empty" << "No ECGs" << "list";
        QTest::newRow("all ECGs empty") << "recordings mode 1 empty" << "No ECGs" << "list";
        QTest::newRow("PACS empty") << "recordings mode 2 empty" << "No ECGs" << "list";
        QTest::newRow("patients") << "patients" << "Local Patients" << "list";
        QTest::newRow("worklist") << "worklist" << "Worklist" << "list";
        QTest::newRow("edit form") << "edit patient" << "Edit Patient" << "panel";
    }

    void controlsSayWhatTheyAre()
    {
        QFETCH(QString, scene);
        QFETCH(QString, name);
        QFETCH(QString, role);
        show(scene);
        const QList<Node> nodes = tree();
        VERIFY_TREE(!named(nodes, name, role).path.isEmpty(), nodes, role + " \"" + name + "\" not in the tree");
    }

    // While a modal popup shows, a control it covers is told disabled, out
    // of the tab order and without actions, and a press on it through AT-SPI
    // (as by a screen reader that read its actions before) changes nothing
    // the program shows; once the popup is closed, the same press acts.
    void nothingCoveredActs_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("behind");
        QTest::newRow("close without saving: Settings") << "close without saving" << "Settings";
        QTest::newRow("close without saving: ECG Tools") << "close without saving" << "ECG Tools";
        QTest::newRow("close without saving: Select Patient & Save") << "close without saving" << "Select Patient & Save";
        QTest::newRow("species question: ECG Tools") << "species" << "ECG Tools";
        QTest::newRow("species question: Settings") << "species" << "Settings";
        QTest::newRow("confirm patient: Saved ECGs") << "confirm patient" << "Saved ECGs";
        QTest::newRow("terms: Settings") << "terms" << "Settings";
        QTest::newRow("menu: Settings") << "menu" << "Settings";
        QTest::newRow("about: ECG Tools") << "about" << "ECG Tools";
        QTest::newRow("alert: Settings") << "alert with cancel" << "Settings";
        QTest::newRow("start a case: Saved ECGs") << "start a case" << "Saved ECGs";
        QTest::newRow("recording details: Settings") << "recording details" << "Settings";
        QTest::newRow("help: the warning's close") << "interference help" << "Close: ECG Interference";
        QTest::newRow("species list: the form's Cancel") << "species picker" << "Cancel";
        QTest::newRow("delete patient: the form's Cancel") << "delete patient" << "Cancel";
        QTest::newRow("delete recording: Saved ECGs") << "delete recording" << "Saved ECGs";
        QTest::newRow("folder chooser: Settings") << "folder chooser" << "Settings";
    }

    void nothingCoveredActs()
    {
        QFETCH(QString, scene);
        QFETCH(QString, behind);
        show(scene);
        const QList<Node> nodes = tree();
        // The enabled control of that name a modal popup covers.
        const QHash<quint32, QQuickItem*> items = shownById();
        const a11y::PopupStack popups(m_scenes.window());
        Node covered;
        for (const Node& n : nodes) {
            QQuickItem* item = items.value(n.id());
            if (n.name == behind && item && item->isEnabled() && popups.covers(item)) {
                covered = n;
                break;
            }
        }
        VERIFY_TREE(!covered.path.isEmpty(), nodes,
                    QStringLiteral("scene %1: no enabled \"%2\" under a modal popup").arg(scene, behind));
        const QStringList before = appState();
        // Press is its first action while it can be used.
        m_walker.actAt(covered.path, 0);
        QString unsettled = m_scenes.drawn();
        QVERIFY2(unsettled.isEmpty(), qPrintable(QStringLiteral("scene %1, after the press on \"%2\": %3").arg(scene, behind, unsettled)));
        const QStringList after = appState();
        QVERIFY2(after == before, qPrintable(QStringLiteral("scene %1: the press on \"%2\" under the popup acted:\nbefore: %3\nafter: %4")
                                                 .arg(scene, behind, before.join("; "), after.join("; "))));
        VERIFY_TREE(!covered.has("enabled") && !covered.has("sensitive") && !covered.has("focusable")
                        && covered.actions.isEmpty(),
                    nodes, QStringLiteral("scene %1: told usable under the popup: %2").arg(scene, covered.text()));

        // Uncovered, it is usable again, and the same press acts.
        closeModalPopups();
        unsettled = m_scenes.drawn();
        QVERIFY2(unsettled.isEmpty(), qPrintable(QStringLiteral("scene %1, the popups closed: %2").arg(scene, unsettled)));
        const Node uncovered = m_walker.reread(covered.path);
        QVERIFY2(uncovered.has("enabled") && uncovered.actions.value(0) == QLatin1String("Press"),
                 qPrintable(QStringLiteral("scene %1: \"%2\" with the popup closed: %3 %4")
                                .arg(scene, behind, uncovered.text(), m_walker.error())));
        const QStringList closed = appState();
        QVERIFY2(m_walker.actAt(covered.path, 0),
                 qPrintable(QStringLiteral("scene %1: the press on \"%2\" with the popup closed: %3").arg(scene, behind, m_walker.error())));
        QVERIFY2(AppHarness::waitFor([&] { return appState() != closed; }),
                 qPrintable(QStringLiteral("scene %1: the press on \"%2\" did nothing with the popup closed either: %3")
                                .arg(scene, behind, closed.join("; "))));
        QVERIFY2(AppHarness::qmlWarnings().isEmpty(), qPrintable(AppHarness::qmlWarnings().join('\n')));
    }

    // The password field is read out by its name and as a password; of what
    // was typed into it, only the mask the screen shows.
    void passwordReadAsMask()
    {
        show("settings section 0");
        QObject* field = m_scenes.window()->findChild<QObject*>(QStringLiteral("qvlPwd"));
        QVERIFY2(field, "no field qvlPwd in the telemedicine settings");
        const QString secret = QStringLiteral("s3cret-Pw");
        field->setProperty("text", secret);
        const QList<Node> nodes = tree();
        const Node password = named(nodes, "Quorvale Password", "password text");
        VERIFY_TREE(!password.path.isEmpty(), nodes, "no password field");
        const QString told = m_walker.text(password.path);
        QVERIFY2(told == field->property("displayText").toString() && told.size() == secret.size(),
                 qPrintable(QStringLiteral("the password field's text over AT-SPI: \"%1\", on screen \"%2\" %3")
                                .arg(told, field->property("displayText").toString(), m_walker.error())));
        QVERIFY2(!told.contains(QStringLiteral("s3cret")), qPrintable(told));
        field->setProperty("text", QString());
    }

    // A choice pressed through AT-SPI is chosen: the screen shows it, the
    // tree tells it checked, and the choice it replaced unchecked; a switch
    // pressed twice is back where it was.
    void pressedChoiceTellsItsState_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("one");
        QTest::addColumn<QString>("other");
        QTest::newRow("lead mode") << "main window state 0" << "Einthoven" << "Goldberger";
        QTest::newRow("heart rate switch") << "main window state 0" << "Heart rate" << "";
        QTest::newRow("form weight unit") << "new patient" << "Weight in Lb" << "Weight in Kg";
        QTest::newRow("gender") << "new patient" << "Female, Spayed" << "Male";
        QTest::newRow("tools grid") << "tools" << "Grid: fine" << "Grid: none";
        QTest::newRow("settings weight unit") << "settings section 4" << "Weight Unit: Lb" << "Weight Unit: Kg";
        QTest::newRow("quality indicator switch") << "settings section 6" << "Show signal quality hints" << "";
    }

    void pressedChoiceTellsItsState()
    {
        QFETCH(QString, scene);
        QFETCH(QString, one);
        QFETCH(QString, other);
        show(scene);
        QList<Node> nodes = tree();
        QString press = one, replaced = other;
        if (!other.isEmpty() && named(nodes, one).has("checked"))
            std::swap(press, replaced);
        const Node before = named(nodes, press);
        VERIFY_TREE(!before.path.isEmpty(), nodes, press + " not in the tree");
        const bool wasChecked = before.has("checked");
        if (!replaced.isEmpty())
            VERIFY_TREE(!wasChecked && named(nodes, replaced).has("checked"), nodes, replaced + " not checked");
        QList<QQuickItem*> controls;
        shownControls(m_scenes.window()->contentItem(), controls);
        const auto shownAs = [&](const Node& n) -> QQuickItem* {
            for (QQuickItem* item : controls) {
                if (treeId(item) == n.id())
                    return item;
            }
            return nullptr;
        };
        QQuickItem* pressed = shownAs(before);
        QVERIFY2(pressed, qPrintable(before.text()));

        QVERIFY2(m_walker.act(before.path, "Press"), qPrintable(before.text() + ' ' + m_walker.error()));
        QVERIFY2(AppHarness::waitFor([&] { return pressed->property("checked").toBool() != wasChecked; }, 2000),
                 qPrintable(QStringLiteral("scene %1: pressed through AT-SPI, \"%2\" stayed %3checked on screen")
                                .arg(scene, press, wasChecked ? "" : "un")));
        nodes = tree();
        VERIFY_TREE(named(nodes, press).has("checked") != wasChecked, nodes, press + " told as before");
        if (!replaced.isEmpty()) {
            VERIFY_TREE(!named(nodes, replaced).has("checked"), nodes, replaced + " still told checked");
        } else if (!wasChecked && before.role == QLatin1String("check box")) {
            // A switch goes back; a radio button stays chosen.
            QVERIFY2(m_walker.act(named(nodes, press).path, "Press"),
                     qPrintable(QStringLiteral("scene %1: the second press on \"%2\": %3").arg(scene, press, m_walker.error())));
            QVERIFY2(AppHarness::waitFor([&] { return pressed->property("checked").toBool() == wasChecked; }, 2000),
                     qPrintable(QStringLiteral("scene %1: pressed twice, \"%2\" did not go back on screen").arg(scene, press)));
            const Node back = m_walker.reread(named(tree(), press).path);
            QVERIFY2(back.has("checked") == wasChecked,
                     qPrintable(QStringLiteral("scene %1: pressed twice, told as %2").arg(scene, back.text())));
        }
        QVERIFY2(AppHarness::qmlWarnings().isEmpty(), qPrintable(AppHarness::qmlWarnings().join('\n')));
    }
};

int main(int argc, char** argv)
{
    atspi::enterSession();
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TstAtspiTree test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_atspitree.moc"
