#ifndef MALVORANT_TESTS_KEYBOARD_H
#define MALVORANT_TESTS_KEYBOARD_H

// The keyboard on the real screens, as a user without a mouse works them:
// real key events sent to the window, and a look at where the focus is
// (the control a screen reader names, the frame a sighted user sees).

#include "appharness.h"
#include "screenclicks.h"

#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>

namespace keys {

inline QQuickItem* focused(QQuickWindow* window) { return window->activeFocusItem(); }

// Whether item is root or lies below it.
inline bool within(const QQuickItem* item, const QQuickItem* root)
{
    for (; item; item = item->parentItem())
        if (item == root)
            return true;
    return false;
}

// The item of a popup that holds all it shows (content, header, footer):
// the keys must stay inside it while the popup shows.
inline QQuickItem* popupItem(QObject* popup)
{
    auto* item = popup ? qobject_cast<QQuickItem*>(popup->property("contentItem").value<QObject*>()) : nullptr;
    while (item && !item->inherits("QQuickPopupItem"))
        item = item->parentItem();
    return item;
}

// The words a control is known by: its text, else the name a screen reader reads.
inline QString words(QQuickItem* item)
{
    if (!item)
        return QString();
    const QString text = item->property("text").toString();
    if (!text.isEmpty())
        return text;
    return QQmlProperty::read(item, QStringLiteral("Accessible.name"), qmlContext(item)).toString();
}

// The words a screen reader reads for a control: its name, else its text.
inline QString spoken(QQuickItem* item)
{
    const QString name = item ? QQmlProperty::read(item, QStringLiteral("Accessible.name"), qmlContext(item)).toString()
                              : QString();
    return name.isEmpty() ? words(item) : name;
}

inline bool isA(const QObject* o, const char* qmlType)
{
    return QByteArray(o->metaObject()->className()).startsWith(qmlType);
}

inline QRectF sceneRect(const QQuickItem* item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Whether a sighted user sees where the keys are: a text field by its
// cursor, a control by the window's focus ring round it.
inline bool focusShown(QQuickWindow* window, QQuickItem* item)
{
    if (!item)
        return false;
    if (item->inherits("QQuickTextInput"))
        return true;
    const QRectF at = sceneRect(item);
    for (QObject* o : window->findChildren<QObject*>()) {
        auto* ring = qobject_cast<QQuickItem*>(o);
        if (ring && isA(ring, "FocusRing") && ring->isVisible() && sceneRect(ring).contains(at))
            return true;
    }
    return false;
}

// A control as a failure message names it: its kind, words and object name.
inline QString describe(const QQuickItem* item)
{
    if (!item)
        return QStringLiteral("nothing");
    // A QML type's class is its name and "_QMLTYPE_<n>".
    const QString kind = QString::fromLatin1(item->metaObject()->className()).section(QLatin1String("_QML"), 0, 0);
    const QString name = item->objectName().isEmpty() ? QString() : QStringLiteral(" #") + item->objectName();
    return QStringLiteral("%1 \"%2\"%3").arg(kind, words(const_cast<QQuickItem*>(item)), name);
}

// Where the last search by keys (tabUntil, arrowTo) went, for the message
// of a step that failed.
inline QString& trail()
{
    static QString text;
    return text;
}

// A step by keys, in a test whose window is m_window: when it fails, the
// message says where the keys went.
#define KEYS_VERIFY(step)                                                                                        \
    do {                                                                                                         \
        keys::trail().clear();                                                                                   \
        QVERIFY2(step, qPrintable(keys::trail().isEmpty() ? QStringLiteral("the keys are on ")                   \
                                                              + keys::describe(keys::focused(m_window))          \
                                                        : keys::trail()));                                       \
    } while (false)

// The row itself (not a control in it) of the list.
inline bool isRowOf(const QQuickItem* item, const QString& listName)
{
    return item && item->parentItem() && item->parentItem()->parentItem()
           && item->parentItem()->parentItem()->objectName() == listName;
}

// One key, pressed and released, and what it set going.
inline void press(QQuickWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(window, key, modifiers);
    QCoreApplication::processEvents();
}

// Typed into the focused field, key by key (ASCII).
inline void type(QQuickWindow* window, const QString& text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
    QCoreApplication::processEvents();
}

// Tab (or Shift+Tab) until the focus is on what passes the test; false when
// max presses did not get there, and trail() names where they went.
inline bool tabUntil(QQuickWindow* window, const std::function<bool(QQuickItem*)>& test, int max = 60,
                     bool backwards = false)
{
    QStringList went;
    for (int i = 0; i <= max; ++i) {
        QQuickItem* item = focused(window);
        if (item && item->isVisible() && test(item))
            return true;
        went << describe(item);
        if (i < max)
            press(window, backwards ? Qt::Key_Backtab : Qt::Key_Tab);
    }
    trail() = QStringLiteral("%1 x%2 went: %3").arg(backwards ? "Shift+Tab" : "Tab").arg(max).arg(went.join(" > "));
    return false;
}

// The same for a control known by its words.
inline bool tabTo(QQuickWindow* window, const QString& name, int max = 60)
{
    return tabUntil(window, [&](QQuickItem* item) { return words(item) == name; }, max);
}

// The same for the control of that object name.
inline bool tabToObject(QQuickWindow* window, const QString& objectName, int max = 60)
{
    return tabUntil(window, [&](QQuickItem* item) { return item->objectName() == objectName; }, max);
}

// Tab to the control known by these words, and Return on it; false when
// Tab did not get there.
inline bool tabAndPress(QQuickWindow* window, const QString& name, int max = 60)
{
    if (!tabTo(window, name, max))
        return false;
    press(window, Qt::Key_Return);
    return true;
}

// The same for the control of that object name.
inline bool tabAndPressObject(QQuickWindow* window, const QString& objectName, int max = 60)
{
    if (!tabToObject(window, objectName, max))
        return false;
    press(window, Qt::Key_Return);
    return true;
}

// main.qml for a returning user, its window active: the keys reach it.
inline QQuickWindow* loadForKeys(AppHarness& app)
{
    QQuickWindow* window = app.loadReturningUser();
    if (!window)
        return nullptr;
    window->requestActivate();
    return QTest::qWaitForWindowActive(window) ? window : nullptr;
}

// Down (then Up) in the focused list until its current row passes the
// test; false when no row did, and trail() names the rows seen.
inline bool arrowTo(QQuickWindow* window, const std::function<bool(QQuickItem*)>& test, int max = 40)
{
    QStringList seen;
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up}) {
        for (int i = 0; i <= max; ++i) {
            QQuickItem* row = focused(window);
            if (row && test(row))
                return true;
            if (!seen.contains(describe(row)))
                seen << describe(row);
            if (i < max)
                press(window, key);
        }
    }
    trail() = QStringLiteral("the arrows went over: ") + seen.join(" | ");
    return false;
}

// A choice from the picker a button opens (the patient form's species):
// Tab to the button, Return, the arrows to the row of those words, Return.
// True once the button shows the choice and has the keys again.
inline bool pickByKeys(QQuickWindow* window, const QString& buttonObjectName, const QString& choice)
{
    if (!tabAndPressObject(window, buttonObjectName, 10))
        return false;
    auto* picker = qobject_cast<QQuickItem*>(screen::waitFor(window, QStringLiteral("pickerList")));
    if (!picker || !AppHarness::waitFor([&] { return within(focused(window), picker); })
        || !arrowTo(window, [&](QQuickItem* row) { return words(row) == choice; }))
        return false;
    press(window, Qt::Key_Return);
    return AppHarness::waitFor([&] { return words(focused(window)) == choice; });
}

} // namespace keys

#endif
