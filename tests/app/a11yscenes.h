// What a user can have on screen, for the tests of what assistive technology
// is told (in the process and over AT-SPI): every display state of the real
// main.qml, every view (its lists filled, each settings section open, the
// forms and pickers) and every box, each made by a function; and which items
// of a screen are controls a user acts on.
#ifndef MALVORANT_TESTS_A11YSCENES_H
#define MALVORANT_TESTS_A11YSCENES_H

#include "appharness.h"
#include "viewdata.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtTest>

#include <functional>
#include <utility>
#include <vector>

namespace a11y {

// Drawn: visible with all its parents, not transparent, with a size.
inline bool shown(QQuickItem* item)
{
    for (QQuickItem* i = item; i; i = i->parentItem()) {
        if (!i->isVisible() || i->opacity() <= 0.0)
            return false;
    }
    return item->width() > 0 && item->height() > 0;
}

inline QString describe(QQuickItem* item)
{
    const QQmlContext* context = qmlContext(item);
    return QString::fromLatin1(item->metaObject()->className()) + " \"" + item->property("text").toString() + "\" "
           + item->objectName() + " in " + (context ? context->baseUrl().toString() : QString());
}

inline bool holds(const QQuickItem* outer, const QQuickItem* inner)
{
    for (const QQuickItem* i = inner; i; i = i->parentItem()) {
        if (i == outer)
            return true;
    }
    return false;
}

// The popups showing in the window, as the screen stacks them: what a modal
// one covers can't be used (Qt Quick keeps the mouse and the keys from it),
// so a screen reader must be told so.
class PopupStack
{
public:
    explicit PopupStack(QQuickWindow* window)
    {
        for (QObject* o : window->findChildren<QObject*>()) {
            if (!o->inherits("QQuickPopup") || !o->property("visible").toBool())
                continue;
            auto* content = o->property("contentItem").value<QQuickItem*>();
            QQuickItem* shown = content ? content->parentItem() : nullptr;
            if (!shown)
                continue;
            m_shown << shown;
            if (o->property("modal").toBool() && (!m_topModal || shown->z() > m_topModal->z()))
                m_topModal = shown;
        }
    }

    // Whether a modal popup covers the item: it lies neither in the top
    // modal popup nor in one drawn above it.
    bool covers(const QQuickItem* item) const
    {
        if (!m_topModal)
            return false;
        for (const QQuickItem* shown : m_shown) {
            if ((shown == m_topModal || shown->z() > m_topModal->z()) && holds(shown, item))
                return false;
        }
        return true;
    }

    const QList<QQuickItem*>& shown() const { return m_shown; }

private:
    QList<QQuickItem*> m_shown;
    QQuickItem* m_topModal = nullptr;
};

// Roles of what a user acts on.
inline bool isControlRole(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::Dial:
    case QAccessible::Link:
    case QAccessible::MenuItem:
    case QAccessible::PageTab:
    case QAccessible::ListItem:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Chart:
        return true;
    default:
        return false;
    }
}

// Whether anything listens to the item's signal (QObject::receivers is
// protected; its member pointer is taken through a class that may name it).
struct SignalPeek : QObject
{
    static int count(const QObject* o, const char* signal) { return (o->*(&SignalPeek::receivers))(signal); }
};

// What the user can act on: the controls, text that can be typed into, text
// with links, and any mouse area that does something on a click.
inline bool isControlItem(QQuickItem* item)
{
    if (item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox") || item->inherits("QQuickSlider")
        || item->inherits("QQuickSpinBox") || item->inherits("QQuickTextInput"))
        return true;
    if (item->inherits("QQuickTextEdit") && !item->property("readOnly").toBool())
        return true;
    // A text with links the user follows.
    if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit"))
        return SignalPeek::count(item, SIGNAL(linkActivated(QString))) > 0;
    if (item->inherits("QQuickMouseArea"))
        return item->isEnabled() && item->property("acceptedButtons").toInt() != 0
               && (SignalPeek::count(item, SIGNAL(clicked(QQuickMouseEvent*))) > 0
                   || SignalPeek::count(item, SIGNAL(pressed(QQuickMouseEvent*))) > 0
                   || SignalPeek::count(item, SIGNAL(doubleClicked(QQuickMouseEvent*))) > 0);
    return false;
}

// The program's screens with data behind them: patients, recordings, a
// pending recording, a found device, and a folder with a recording file and
// a folder in it for the import dialog.
class Scenes
{
public:
    using List = std::vector<std::pair<QString, std::function<void()>>>;

    explicit Scenes(AppHarness& app) : m_app(app) {}

    // Loads main.qml for a returning user and writes the data; false when
    // anything fails.
    bool setUp()
    {
        m_window = m_app.loadReturningUser();
        if (!m_window || !viewdata::fill(*bridge().dbMan()->database(), 30, 10, 5))
            return false;
        m_patient = m_app.makePatient();
        m_recording = m_app.makeRecording(m_patient, 12);
        m_pending = m_app.makeRecording(0, 12);
        m_lonePatient = bridge().patientMan()->createPatient("Lone", "L-1", "", "Berg", 2, 1, 3.0f, 0, "", 0,
                                                             QString(), QString());
        if (m_lonePatient <= 0 || m_patient <= 0 || m_recording <= 0 || m_pending <= 0)
            return false;
        QSqlQuery q(*bridge().dbMan()->database());
        if (!q.exec(QStringLiteral("update ecgTable set qvlCaseId='QV-20931' where ecgId=%1").arg(m_recording))
            || !q.exec("insert into discoveryTable (idx, source, device, mac) values (0, 0, 'Kx-2041', "
                       "'00:80:2a:4b:58:41')"))
            return false;
        // The import dialog opens in the home folder.
        QFile file(QDir::home().filePath(QStringLiteral("Bella.ecg")));
        return QDir::home().mkpath(QStringLiteral("Older recordings")) && file.open(QIODevice::WriteOnly);
    }

    QQuickWindow* window() const { return m_window; }
    int patient() const { return m_patient; }
    int recording() const { return m_recording; }

    // Waits for the scene as the window draws it (lists make their rows,
    // boxes open, when the window next draws): two frames drawn, one whose
    // layout began before the change not counting, no object still being
    // made in the background (a list makes the rows beyond its view so: a
    // model changed under one still being made leaves it behind, over the
    // first row), and every popup that shows opened. Empty when done, else
    // what it still waited for.
    QString drawn()
    {
        QQmlEngine* engine = qmlEngine(m_window);
        QQmlIncubationController* incubation = engine ? engine->incubationController() : nullptr;
        int frames = 0;
        const auto counted = QObject::connect(m_window, &QQuickWindow::frameSwapped, m_window, [&] {
            if (++frames < 2)
                m_window->update();
        });
        m_window->update();
        QStringList opening;
        const auto done = [&] {
            opening.clear();
            if (incubation && incubation->incubatingObjectCount() > 0)
                opening << QStringLiteral("%1 objects being made").arg(incubation->incubatingObjectCount());
            for (QObject* o : m_window->findChildren<QObject*>()) {
                if (o->inherits("QQuickPopup") && o->property("visible").toBool() && !o->property("opened").toBool())
                    opening << QString::fromLatin1(o->metaObject()->className());
            }
            return frames >= 2 && opening.isEmpty();
        };
        AppHarness::waitFor(done, 10000);
        QObject::disconnect(counted);
        if (frames < 2)
            return QStringLiteral("the window drew %1 of 2 frames in 10 s").arg(frames);
        return opening.isEmpty() ? QString() : "still opening after 10 s: " + opening.join(", ");
    }

    // Names a scene meant to press and found nowhere.
    QStringList& unpressed() { return m_unpressed; }

    QObject* openView(const QString& name)
    {
        closeViews();
        QVariant opened;
        QMetaObject::invokeMethod(m_window, "openView", Q_RETURN_ARG(QVariant, opened), Q_ARG(QVariant, name));
        QObject* loader = m_window->property("viewLoaders").toMap().value(name).value<QObject*>();
        return loader ? loader->property("item").value<QObject*>() : nullptr;
    }

    void closeViews()
    {
        for (const QVariant& v : m_window->property("viewLoaders").toMap()) {
            QObject* loader = v.value<QObject*>();
            if (QObject* view = loader ? loader->property("item").value<QObject*>() : nullptr) {
                view->setProperty("visible", false);
                // Found nothing in one scene, a list stays so in the next.
                for (const char* box : {"patientSearch", "ecgSearch"})
                    searchFor(view, box, QString());
            }
        }
    }

    void closeBoxes()
    {
        // Qt Quick Dialogs' own dialogs close through their front object.
        for (QObject* o : m_window->findChildren<QObject*>()) {
            if ((o->inherits("QQuickPopup") || o->inherits("QQuickAbstractDialog")) && o->property("visible").toBool())
                QMetaObject::invokeMethod(o, "close");
        }
        // The terms' splash picture under them.
        if (QObject* splash = item(qml::Item::SplashScreen))
            splash->setProperty("visible", false);
        QCoreApplication::processEvents();
    }

    // Presses the control the accessibility tree names `name`, as a screen
    // reader's user would, once it shows (a box opens, a form fills, when
    // the window next draws).
    bool pressNamed(const QString& name)
    {
        std::function<QAccessibleInterface*(QAccessibleInterface*, int)> findIn =
            [&](QAccessibleInterface* face, int depth) -> QAccessibleInterface* {
            if (!face || depth > 200)
                return nullptr;
            auto* shownItem = qobject_cast<QQuickItem*>(face->object());
            if (face->text(QAccessible::Name) == name && face->actionInterface() && !face->state().invisible
                && (!shownItem || shown(shownItem)))
                return face;
            for (int i = 0; i < face->childCount(); ++i) {
                if (QAccessibleInterface* found = findIn(face->child(i), depth + 1))
                    return found;
            }
            return nullptr;
        };
        QAccessibleInterface* control = nullptr;
        AppHarness::waitFor([&] { return (control = findIn(QAccessible::queryAccessibleInterface(m_window), 0)); });
        if (!control) {
            m_unpressed << name;
            return false;
        }
        control->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCoreApplication::processEvents();
        return true;
    }

    // Makes the scene named `name`; false when there is none.
    bool show(const QString& name)
    {
        for (const auto& [scene, make] : list()) {
            if (scene == name) {
                make();
                return true;
            }
        }
        return false;
    }

    // What the user can have on screen, each shown by its function.
    List list()
    {
        List list;
        auto recordingShown = [this] {
            closeViews();
            item(qml::Item::UiData)->setProperty("dicomMwlConfigStatus", 0);
            bridge().selectNShowPatient(m_patient, m_recording);
            bridge().setUiDataDisplayState(0);
        };
        for (int state : {0, 1, 2, 3, 4}) {
            list.emplace_back(QStringLiteral("main window state %1").arg(state), [=] {
                recordingShown();
                if (state == 4)
                    bridge().fileSelectedLocal(0, m_pending);
                else if (state == 3)
                    bridge().selectNShowPatient(bridge().patientMan()->createPatient(
                        "Empty", "E-1", "", "Berg", 2, 1, 3.0f, 0, "", 0, QString(), QString()), -1);
                else
                    bridge().setUiDataDisplayState(state);
            });
        }
        auto view = [this, recordingShown](const QString& name, const std::function<void(QObject*)>& then) {
            return [=] {
                recordingShown();
                QObject* v = openView(name);
                if (v && then)
                    then(v);
            };
        };
        list.emplace_back("patients", view("patients", {}));
        list.emplace_back("worklist", [=] {
            recordingShown();
            item(qml::Item::UiData)->setProperty("dicomMwlConfigStatus", 1);
            item(qml::Item::UiData)->setProperty("forceLocal", false);
            openView("patients");
        });
        list.emplace_back("edit patient", view("patients", [this](QObject* v) {
            QMetaObject::invokeMethod(v, "openEditPatient", Q_ARG(QVariant, m_patient));
        }));
        list.emplace_back("species picker", view("patients", [this](QObject* v) {
            QMetaObject::invokeMethod(v, "openNewPatient");
            pressNamed("Species: Unknown");
        }));
        list.emplace_back("breed picker", view("patients", [this](QObject* v) {
            QMetaObject::invokeMethod(v, "openEditPatient", Q_ARG(QVariant, m_patient));
            pressNamed("Choose breed");
        }));
        list.emplace_back("delete patient", view("patients", [this](QObject* v) {
            QMetaObject::invokeMethod(v, "openEditPatient", Q_ARG(QVariant, m_lonePatient));
            pressNamed("Delete patient");
        }));
        list.emplace_back("delete recording", view("recordings", [](QObject* v) {
            QMetaObject::invokeMethod(v, "showMode", Q_ARG(QVariant, 1));
            const QVariantMap row{{"id", 1}, {"patientId", 1}, {"patientName", "Bella"}};
            QMetaObject::invokeMethod(v, "askDelete", Q_ARG(QVariant, row));
        }));
        list.emplace_back("new patient", view("patients", [](QObject* v) { QMetaObject::invokeMethod(v, "openNewPatient"); }));
        for (int mode : {0, 1, 2}) {
            list.emplace_back(QStringLiteral("recordings mode %1").arg(mode), view("recordings", [mode](QObject* v) {
                QMetaObject::invokeMethod(v, "showMode", Q_ARG(QVariant, mode));
            }));
        }
        // Each list empty: a search that finds nothing, a patient without
        // recordings.
        const QString nothing = QStringLiteral("no such name");
        list.emplace_back("saved ECGs empty", [=] {
            closeViews();
            bridge().selectNShowPatient(m_lonePatient, -1);
            if (QObject* v = openView("recordings"))
                QMetaObject::invokeMethod(v, "showMode", Q_ARG(QVariant, 0));
        });
        for (int mode : {1, 2}) {
            list.emplace_back(QStringLiteral("recordings mode %1 empty").arg(mode), view("recordings", [=](QObject* v) {
                QMetaObject::invokeMethod(v, "showMode", Q_ARG(QVariant, mode));
                searchFor(v, "ecgSearch", nothing);
            }));
        }
        list.emplace_back("patients empty", view("patients", [=](QObject* v) { searchFor(v, "patientSearch", nothing); }));
        list.emplace_back("worklist empty", [=] {
            recordingShown();
            item(qml::Item::UiData)->setProperty("dicomMwlConfigStatus", 1);
            item(qml::Item::UiData)->setProperty("forceLocal", false);
            if (QObject* v = openView("patients"))
                searchFor(v, "patientSearch", nothing);
        });
        for (int section = 0; section < 9; ++section) {
            list.emplace_back(QStringLiteral("settings section %1").arg(section), view("settings", [section](QObject* v) {
                QMetaObject::invokeMethod(v, "qmlStreamsRetrieved", Q_ARG(int, 1), Q_ARG(int, 0));
                v->setProperty("openedAccordion", section);
            }));
        }
        list.emplace_back("tools", view("tools", {}));
        list.emplace_back("export", view("export", {}));
        auto box = [recordingShown](const std::function<void()>& raise) {
            return [=] {
                recordingShown();
                raise();
            };
        };
        list.emplace_back("close without saving", [=] {
            recordingShown();
            bridge().fileSelectedLocal(0, m_pending);
            pressNamed("Cancel");
        });
        list.emplace_back("alert with cancel", box([this] { items().invoke<qml::C::QmlAlertBoxNoNetwork>(7, true); }));
        list.emplace_back("start a case", box([this] { items().invoke<qml::C::QmlAlertBoxQvlAskUpload>(7); }));
        list.emplace_back("update", box([this] { items().invoke<qml::C::UpdateDialog>(); }));
        list.emplace_back("no updates", box([this] { items().invoke<qml::C::NoUpdates>(); }));
        list.emplace_back("species", box([this] {
            bridge().setUiDataDisplayState(1);
            item(qml::Item::UiData)->setProperty("selectedSpecies", 0);
            items().invoke<qml::C::QmlDoStreaming>();
        }));
        list.emplace_back("warnings", box([this] {
            items().invoke<qml::C::QmlInterferenceWarning>();
            items().invoke<qml::C::QmlLeadWarning>();
        }));
        list.emplace_back("recording details", box([this] { pressNamed("Recording details"); }));
        list.emplace_back("interference help", box([this] {
            items().invoke<qml::C::QmlInterferenceWarning>();
            pressNamed("Help: ECG Interference");
        }));
        list.emplace_back("lead placement help", box([this] {
            items().invoke<qml::C::QmlLeadWarning>();
            pressNamed("Help: Lead Placement");
        }));
        list.emplace_back("confirm patient", box([this] {
            items().invoke<qml::C::QmlOpenPopup>(QStringLiteral("Bella"), QStringLiteral("P-1042"),
                                          QStringLiteral("Anna Lindqvist"), QStringLiteral("Canine"),
                                          QStringLiteral("Labrador Retriever"), QStringLiteral("Female, Spayed"),
                                          QStringLiteral("6Y11M"), QStringLiteral("23.5 Kg"),
                                          QStringLiteral("14-Jan-2026 09:30:12"));
        }));
        list.emplace_back("about", box([this] { QMetaObject::invokeMethod(m_window, "openAbout"); }));
        list.emplace_back("menu", box([this] { QMetaObject::invokeMethod(m_window, "openMenu"); }));
        list.emplace_back("folder chooser", box([this] {
            QMetaObject::invokeMethod(m_window, "openFolderDialog", Q_ARG(QVariant, QStringLiteral("pdf")));
        }));
        list.emplace_back("import", box([this] { pressNamed("Import ECGs"); }));
        list.emplace_back("terms", box([this] { items().invoke<qml::C::QmlShowSplashScreen>(); }));
        return list;
    }

private:
    // Types into the view's search box.
    static void searchFor(QObject* view, const char* box, const QString& text)
    {
        if (QObject* field = view->findChild<QObject*>(QLatin1String(box)))
            field->setProperty("text", text);
    }

    CQmlInterface& bridge() { return m_app.bridge(); }
    QmlItems& items() { return m_app.bridge().items(); }
    QObject* item(qml::Item i) { return items().object(i); }

    AppHarness& m_app;
    QQuickWindow* m_window = nullptr;
    int m_patient = -1;
    int m_recording = -1;
    int m_pending = -1;
    // A patient without recordings: the form offers to delete it.
    int m_lonePatient = -1;
    QStringList m_unpressed;
};

} // namespace a11y

#endif
