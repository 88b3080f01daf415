// Every control of the real main.qml can be found by a screen reader: each
// one a user can reach, in every display state, every view (its lists
// filled, each settings section open, the forms and pickers) and every box,
// is in the accessibility tree with a control's role and is read out by a
// name in words - an icon or a symbol alone is no name. Pressed by its name,
// a control does what a click does.

#include "a11yscenes.h"
#include "appharness.h"
#include "isolatedhome.h"
#include "qmlmodule.h"
#include "screenclicks.h"
#include "updateandterms.h"
#include "viewdata.h"

#include <QAccessible>
#include <QQmlContext>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QtQml/qqmlmoduleregistration.h>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

static IsolatedHome isolatedHome;
static const QQmlModuleRegistration malvorantModule("Malvorant", qml_register_types_Malvorant);

using namespace qml;
using namespace a11y;

// Fails unless the scene is drawn: its lists filled, its boxes opened.
#define VERIFY_DRAWN()                                                                                                 \
    do {                                                                                                               \
        const QString unsettled = m_scenes.drawn();                                                                    \
        QVERIFY2(unsettled.isEmpty(), qPrintable(unsettled));                                                          \
    } while (false)

namespace {

// What a screen reader says for the button: the name it was given, else
// (the controls' default) its text.
QString spokenName(QQuickItem* button)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
    const QString name = face ? face->text(QAccessible::Name) : QString();
    return name.isEmpty() ? button->property("text").toString() : name;
}

// The visible buttons under the item whose spoken name has no letter.
void unnamedButtons(QQuickItem* item, QStringList& out)
{
    if (!item || !item->isVisible())
        return;
    static const QRegularExpression letter(QStringLiteral("\\p{L}"));
    if (item->inherits("QQuickAbstractButton") && item->width() > 0 && item->height() > 0
        && !spokenName(item).contains(letter))
        out << describe(item) + " read as \"" + spokenName(item) + '"';
    for (QQuickItem* child : item->childItems())
        unnamedButtons(child, out);
}

// What a screen reader is told of the visible buttons under the item that
// contradicts the screen: a button drawn disabled, or under a modal popup
// (it does nothing), must be told disabled, out of the tab order and
// without an action; an enabled one usable; and none is drawn dimmed while
// it still works. names collects the buttons told disabled.
void disabledTruth(QQuickItem* item, const PopupStack& popups, QStringList& wrong, QStringList& names)
{
    if (!item || !item->isVisible())
        return;
    if (item->inherits("QQuickAbstractButton") && item->width() > 0 && item->height() > 0) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
        const bool disabled = !item->isEnabled() || popups.covers(item);
        if (!face) {
            wrong << "not seen: " + describe(item);
        } else {
            const QAccessible::State state = face->state();
            QAccessibleActionInterface* actions = face->actionInterface();
            if (state.disabled != disabled)
                wrong << QStringLiteral("told %1: ").arg(state.disabled ? "disabled" : "enabled") + describe(item);
            if (disabled && (state.focusable || (actions && !actions->actionNames().isEmpty())))
                wrong << "disabled, yet focusable or with an action: " + describe(item);
            if (disabled)
                names << spokenName(item);
        }
        if (item->isEnabled() && item->opacity() < 1.0 && item->opacity() > 0.0)
            wrong << "drawn dimmed, yet enabled: " + describe(item);
    }
    for (QQuickItem* child : item->childItems())
        disabledTruth(child, popups, wrong, names);
}

// Walks the accessibility tree as a screen reader does: every control met
// must have a role and a name with a letter; `seen` collects the objects
// the tree holds.
void walkTree(QAccessibleInterface* face, QSet<QObject*>& seen, QStringList& wrong, int depth = 0)
{
    if (!face || !face->isValid() || depth > 200)
        return;
    if (QObject* o = face->object())
        seen.insert(o);
    static const QRegularExpression letter(QStringLiteral("\\p{L}"));
    const QAccessible::Role role = face->role();
    auto* item = qobject_cast<QQuickItem*>(face->object());
    if (isControlRole(role) && !face->state().invisible && (!item || shown(item))
        && !face->text(QAccessible::Name).contains(letter))
        wrong << QStringLiteral("no name (role 0x%1): ").arg(int(role), 0, 16)
                     + (item ? describe(item) : QString::fromLatin1(face->object() ? face->object()->metaObject()->className() : "?"));
    for (int i = 0; i < face->childCount(); ++i)
        walkTree(face->child(i), seen, wrong, depth + 1);
}

// Every control shown under the item: in the tree, with a control's role.
void controlsInTree(QQuickItem* item, const QSet<QObject*>& seen, QStringList& wrong)
{
    if (!item || !item->isVisible())
        return;
    if (isControlItem(item) && shown(item)) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
        // A text is told as text whatever its role: its links are told by an
        // item of their own within it.
        bool linkWithin = false;
        if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit")) {
            for (QQuickItem* child : item->childItems()) {
                QAccessibleInterface* c = seen.contains(child) ? QAccessible::queryAccessibleInterface(child) : nullptr;
                linkWithin = linkWithin || (c && c->role() == QAccessible::Link);
            }
        }
        if (!linkWithin && !seen.contains(item))
            wrong << "not in the tree: " + describe(item);
        else if (!linkWithin && (!face || !isControlRole(face->role())))
            wrong << QStringLiteral("no control's role (0x%1): ").arg(face ? int(face->role()) : 0, 0, 16) + describe(item);
    }
    for (QQuickItem* child : item->childItems())
        controlsInTree(child, seen, wrong);
}

} // namespace

class TstAccessibleNames : public QObject
{
    Q_OBJECT

    AppHarness m_app;
    a11y::Scenes m_scenes{m_app};
    QQuickWindow* m_window = nullptr;

    CQmlInterface& bridge() { return m_app.bridge(); }
    QmlItems& items() { return m_app.bridge().items(); }
    QObject* item(Item i) { return items().object(i); }
    QObject* openView(const QString& name) { return m_scenes.openView(name); }
    void closeViews() { m_scenes.closeViews(); }
    void closeBoxes() { m_scenes.closeBoxes(); }
    bool pressNamed(const QString& name) { return m_scenes.pressNamed(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(isolatedHome.isValid());
        QVERIFY(m_app.isValid());
        // As with a screen reader running: the controls give their names.
        QAccessible::setActive(true);
        QVERIFY(m_scenes.setUp());
        m_window = m_scenes.window();
    }

    void init() { AppHarness::warnings().clear(); }

    a11y::Scenes::List scenes() { return m_scenes.list(); }

    void everyButtonHasAName_data()
    {
        QTest::addColumn<int>("scene");
        const auto all = scenes();
        for (int i = 0; i < int(all.size()); ++i)
            QTest::newRow(qPrintable(all[i].first)) << i;
    }

    void everyButtonHasAName()
    {
        QFETCH(int, scene);
        scenes()[scene].second();
        // A list that changes its query shows the old rows until the new ones
        // come, later on a loaded machine. A button without a name stays so.
        VERIFY_DRAWN();
        QStringList unnamed;
        AppHarness::waitFor([&] {
            unnamed.clear();
            unnamedButtons(m_window->contentItem(), unnamed);
            return unnamed.isEmpty();
        }, 10000);
        closeBoxes();
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join('\n')));
        QVERIFY2(AppHarness::qmlWarnings().isEmpty(), qPrintable(AppHarness::qmlWarnings().join('\n')));
    }

    // The accessibility tree of the window, as a screen reader walks it, in
    // every scene: each control shown is in it, with a role and a name.
    void treeNamesEveryControl_data() { everyButtonHasAName_data(); }

    void treeNamesEveryControl()
    {
        QFETCH(int, scene);
        m_scenes.unpressed().clear();
        scenes()[scene].second();
        QVERIFY2(m_scenes.unpressed().isEmpty(), qPrintable("nothing named " + m_scenes.unpressed().join(", ")));
        VERIFY_DRAWN();
        QSet<QObject*> seen;
        QStringList wrong;
        walkTree(QAccessible::queryAccessibleInterface(m_window), seen, wrong);
        controlsInTree(m_window->contentItem(), seen, wrong);
        closeBoxes();
        wrong.removeDuplicates();
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
        QVERIFY2(AppHarness::qmlWarnings().isEmpty(), qPrintable(AppHarness::qmlWarnings().join('\n')));
    }

    // The controls the issue named, by the words a screen reader says and
    // with their role: the weight unit, gender and the tools' choices.
    void controlsSayWhatTheyAre_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        const int radio = QAccessible::RadioButton, field = QAccessible::EditableText;
        QTest::newRow("form weight Kg") << "new patient" << "Weight in Kg" << radio;
        QTest::newRow("form weight Lb") << "new patient" << "Weight in Lb" << radio;
        QTest::newRow("gender") << "new patient" << "Female, Spayed" << radio;
        QTest::newRow("name field") << "new patient" << "Patient Name" << field;
        QTest::newRow("birthday field") << "new patient" << "Birthday (mm/yyyy)" << field;
        QTest::newRow("search") << "patients" << "Search by Patient Name or ID" << field;
        QTest::newRow("tools grid") << "tools" << "Grid: none" << radio;
        QTest::newRow("tools speed") << "tools" << "Paper Speed: 25 mm/sec" << radio;
        QTest::newRow("tools display") << "tools" << "Display Type: Einthoven" << radio;
        QTest::newRow("settings weight unit") << "settings section 4" << "Weight Unit: Lb" << radio;
        QTest::newRow("settings DICOM port") << "settings section 7" << "Worklist Server Port" << field;
        QTest::newRow("terms link") << "settings section 8" << "Malvorant Privacy Policy" << int(QAccessible::Link);
    }

    void controlsSayWhatTheyAre()
    {
        QFETCH(QString, scene);
        QFETCH(QString, name);
        QFETCH(int, role);
        const auto all = scenes();
        const auto it = std::find_if(all.begin(), all.end(), [&](const auto& s) { return s.first == scene; });
        QVERIFY(it != all.end());
        it->second();
        VERIFY_DRAWN();
        QStringList told;
        std::function<void(QAccessibleInterface*, int)> collect = [&](QAccessibleInterface* face, int depth) {
            if (!face || depth > 200)
                return;
            auto* shownItem = qobject_cast<QQuickItem*>(face->object());
            if (!shownItem || shown(shownItem))
                told << QStringLiteral("%1 0x%2").arg(face->text(QAccessible::Name)).arg(int(face->role()), 0, 16);
            for (int i = 0; i < face->childCount(); ++i)
                collect(face->child(i), depth + 1);
        };
        collect(QAccessible::queryAccessibleInterface(m_window), 0);
        closeBoxes();
        const QString wanted = QStringLiteral("%1 0x%2").arg(name).arg(role, 0, 16);
        QVERIFY2(told.contains(wanted), qPrintable(wanted + " not among:\n" + told.join('\n')));
    }

    // A screen reader is told the truth of every button the screen draws
    // disabled, in every scene; Record while the signal is acquired and
    // Save to PDF on the live monitor among them.
    void disabledButtonsToldDisabled_data()
    {
        QTest::addColumn<int>("scene");
        QTest::addColumn<QString>("mustBeDisabled");
        const auto all = scenes();
        for (int i = 0; i < int(all.size()); ++i)
            QTest::newRow(qPrintable(all[i].first)) << i << QString();
        const int extra = int(all.size());
        QTest::newRow("monitor acquiring signal") << extra << "Record";
        QTest::newRow("tools on the monitor") << extra + 1 << "Save to PDF";
    }

    void disabledButtonsToldDisabled()
    {
        QFETCH(int, scene);
        QFETCH(QString, mustBeDisabled);
        auto all = scenes();
        all.emplace_back("monitor acquiring signal", [this] {
            closeViews();
            bridge().setUiDataDisplayState(1);
            item(Item::UiData)->setProperty("isBtConnected", true);
            item(Item::UiData)->setProperty("isLeadInComplete", false);
        });
        all.emplace_back("tools on the monitor", [this] {
            bridge().setUiDataDisplayState(1);
            openView("tools");
        });
        all[std::size_t(scene)].second();
        VERIFY_DRAWN();
        // A screen reader's start: every control made so far takes its role
        // and name.
        QAccessible::setActive(true);
        QStringList wrong;
        QStringList disabledNames;
        const PopupStack popups(m_window);
        disabledTruth(m_window->contentItem(), popups, wrong, disabledNames);
        for (QQuickItem* popup : popups.shown())
            disabledTruth(popup, popups, wrong, disabledNames);
        closeBoxes();
        item(Item::UiData)->setProperty("isBtConnected", false);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
        if (!mustBeDisabled.isEmpty())
            QVERIFY2(disabledNames.contains(mustBeDisabled), qPrintable(disabledNames.join('\n')));
        QVERIFY2(AppHarness::qmlWarnings().isEmpty(), qPrintable(AppHarness::qmlWarnings().join('\n')));
    }

    // A control pressed by its name does what a click does: the weight unit
    // changes, a form opens.
    void pressedByName()
    {
        closeBoxes();
        bridge().selectNShowPatient(m_scenes.patient(), m_scenes.recording());
        bridge().setUiDataDisplayState(0);
        QObject* view = openView("patients");
        QVERIFY(view);
        QMetaObject::invokeMethod(view, "openNewPatient");
        QObject* pound = screen::waitFor(m_window, "poundButton");
        QVERIFY(pound);
        QVERIFY(pressNamed("Weight in Kg"));
        QVERIFY(!pound->property("checked").toBool());
        QVERIFY(pressNamed("Weight in Lb"));
        QVERIFY(pound->property("checked").toBool());
        QVERIFY(pressNamed("Weight in Kg"));
        QVERIFY(!pound->property("checked").toBool());
        QVERIFY(pressNamed("Cancel"));
        QVERIFY(pressNamed("New Patient"));
        QCOMPARE(view->property("title").toString(), QStringLiteral("New Patient"));
        closeViews();
        QVERIFY2(AppHarness::qmlWarnings().isEmpty(), qPrintable(AppHarness::qmlWarnings().join('\n')));
    }

    // The update boxes' buttons answer as the dialog's own buttons did.
    void updateBoxesAnswer()
    {
        closeBoxes();
        auto box = [this](const QString& title) -> QObject* {
            for (QObject* o : m_window->findChildren<QObject*>()) {
                if (o->inherits("QQuickDialog") && o->property("title").toString() == title
                    && o->property("visible").toBool())
                    return o;
            }
            return nullptr;
        };
        items().invoke<C::UpdateDialog>();
        QObject* update = nullptr;
        QVERIFY2(AppHarness::waitFor([&] { return (update = box("New update")); }), "no box \"New update\" shows");
        QSignalSpy rejected(update, SIGNAL(rejected()));
        QVERIFY(pressNamed("No"));
        QCOMPARE(rejected.count(), 1);
        QTRY_VERIFY(!update->property("visible").toBool());
        items().invoke<C::NoUpdates>();
        QObject* none = nullptr;
        QVERIFY2(AppHarness::waitFor([&] { return (none = box("No updates")); }), "no box \"No updates\" shows");
        QSignalSpy accepted(none, SIGNAL(accepted()));
        QVERIFY(pressNamed("OK"));
        QCOMPARE(accepted.count(), 1);
        QTRY_VERIFY(!none->property("visible").toBool());
    }

    // The delete button of each "All ECGs" row says what it deletes.
    void deleteButtonsNameTheirRecording()
    {
        closeBoxes();
        m_app.bridge().selectNShowPatient(m_scenes.patient(), m_scenes.recording());
        m_app.bridge().setUiDataDisplayState(0);
        QObject* view = openView("recordings");
        QVERIFY(view);
        QMetaObject::invokeMethod(view, "showMode", Q_ARG(QVariant, 1));
        QObject* list = screen::waitFor(m_window, "ecgList");
        QVERIFY(list);
        QStringList names;
        QVERIFY(AppHarness::waitFor([&] {
            names.clear();
            for (int i = 0; i < list->property("count").toInt(); ++i) {
                if (auto* button = qobject_cast<QQuickItem*>(screen::find(m_window, "deleteEcg" + QString::number(i))))
                    names << spokenName(button);
            }
            return names.size() >= 2;
        }));
        QVERIFY2(names.filter(QRegularExpression("^Delete ECG: Not assigned  \u00B7  ")).size() == 1, qPrintable(names.join('\n')));
        QVERIFY2(names.filter(QRegularExpression("^Delete ECG: Bella  \u00B7  ")).size() >= 1, qPrintable(names.join('\n')));
        closeViews();
    }
};

QTEST_MAIN(TstAccessibleNames)
#include "tst_accessiblenames.moc"
