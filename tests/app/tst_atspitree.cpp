// What a screen reader is told of the real main.qml: the accessibility tree
// read over AT-SPI, from outside the process, on a session bus of the test's
// own. In every scene (each display state, view and box) every control on
// screen is read out with a control's role and a name in words; a radio
// button, check box or switch says whether it is checked, as the screen
// shows it; pressing a choice through its AT-SPI action chooses it, and the
// tree then tells the new state.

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

#include <functional>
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
        QVERIFY2(m_scenes.unpressed().isEmpty(), qPrintable("nothing named " + m_scenes.unpressed().join(", ")));
        // Lists make their rows, boxes open, when the window next draws.
        AppHarness::waitFor([] { return false; }, 200);
    }

private slots:
    void initTestCase()
    {
        if (!atspi::missing().empty())
            QSKIP(atspi::missing().c_str());
        QVERIFY(m_app.isValid());
        if (!m_walker.start())
            QSKIP(qPrintable("AT-SPI can't be read here: " + m_walker.why()));
        // The walker's start brings up the accessibility bus; Qt's bridge
        // joins it, as for a screen reader running before the program.
        QVERIFY2(AppHarness::waitFor([] { return QAccessible::isActive(); }, 20000),
                 "Qt's AT-SPI bridge never became active on the session's accessibility bus");
        QVERIFY(m_scenes.setUp());
        QVERIFY2(AppHarness::waitFor([this] { return !m_walker.tree().isEmpty(); }, 20000),
                 qPrintable("the program is not on the accessibility bus: " + m_walker.error()));
    }

    void init() { AppHarness::warnings().clear(); }

    void cleanup() { m_scenes.closeBoxes(); }

    // In every scene, every control on screen is read out with a control's
    // role and a name in words, tells the truth of its checked and enabled
    // states, and offers an action; no control the tree reads out is nameless.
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
        QVERIFY(!nodes.isEmpty());
        QHash<quint32, Node> byId;
        for (const Node& n : nodes)
            byId.insert(n.id(), n);
        QStringList wrong;
        QList<QQuickItem*> controls;
        shownControls(m_scenes.window()->contentItem(), controls);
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
            if (n.has("enabled") != item->isEnabled())
                wrong << QStringLiteral("told %1: ").arg(n.has("enabled") ? "enabled" : "disabled") + what;
            // The trace is read, not pressed: a press on it needs a place.
            if (item->isEnabled() && n.actions.isEmpty() && n.role != QLatin1String("chart"))
                wrong << "no action: " + what;
        }
        for (const Node& n : nodes) {
            if (isControlRole(n.role) && !hasWords(n.name))
                wrong << "no name in words: " + n.text();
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

    // The password field is read out by its name and as a password; of what
    // was typed into it, only the mask the screen shows.
    void passwordReadAsMask()
    {
        show("settings section 0");
        QObject* field = m_scenes.window()->findChild<QObject*>(QStringLiteral("qvlPwd"));
        QVERIFY(field);
        const QString secret = QStringLiteral("s3cret-Pw");
        field->setProperty("text", secret);
        const QList<Node> nodes = tree();
        const Node password = named(nodes, "Quorvale Password", "password text");
        VERIFY_TREE(!password.path.isEmpty(), nodes, "no password field");
        const QString told = m_walker.text(password.path);
        QCOMPARE(told.size(), secret.size());
        QCOMPARE(told, field->property("displayText").toString());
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
        QVERIFY(AppHarness::waitFor([&] { return pressed->property("checked").toBool() != wasChecked; }, 2000));
        nodes = tree();
        VERIFY_TREE(named(nodes, press).has("checked") != wasChecked, nodes, press + " told as before");
        if (!replaced.isEmpty()) {
            VERIFY_TREE(!named(nodes, replaced).has("checked"), nodes, replaced + " still told checked");
        } else if (!wasChecked && before.role == QLatin1String("check box")) {
            // A switch goes back; a radio button stays chosen.
            QVERIFY(m_walker.act(named(nodes, press).path, "Press"));
            QVERIFY(AppHarness::waitFor([&] { return pressed->property("checked").toBool() == wasChecked; }, 2000));
            QCOMPARE(m_walker.reread(named(tree(), press).path).has("checked"), wasChecked);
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
