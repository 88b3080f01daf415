#include "windowkeys.h"

#include "popupcover.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

bool isReturn(const QKeyEvent* key)
{
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
           && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool isPressKey(const QKeyEvent* key)
{
    return key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

// A button that Return presses: enabled, and no choice that Space alone
// toggles, nor one that answers Return itself.
bool pressesOnReturn(const QQuickItem* item)
{
    return item->inherits("QQuickAbstractButton") && item->isEnabled() && !item->property("checkable").toBool()
           && !item->property("handlesReturn").toBool();
}

} // namespace

WindowKeys::WindowKeys(QQuickWindow* window) : QObject(window), m_watched(window)
{
    window->installEventFilter(this);
}

void WindowKeys::setKeysInUse(QQuickWindow* window, bool inUse)
{
    if (inUse == m_keysInUse)
        return;
    m_keysInUse = inUse;
    window->setProperty("keysInUse", inUse);
}

bool WindowKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_watched)
        return false;
    // Cast only for input, which comes to a whole window: its destructor
    // sends other events when it is a Qt Quick window no more.
    const auto window = [watched] { return qobject_cast<QQuickWindow*>(watched); };
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        setKeysInUse(window(), false);
        return false;
    case QEvent::KeyPress:
        setKeysInUse(window(), true);
        return keyPressed(window(), static_cast<QKeyEvent*>(event));
    case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != m_heldKey)
            return false;
        if (!key->isAutoRepeat())
            m_heldKey = 0;
        return true;
    }
    default:
        return false;
    }
}

// True when the key is taken here.
bool WindowKeys::keyPressed(QQuickWindow* window, const QKeyEvent* key)
{
    // A held Return presses once, also when the press moved the focus on.
    if (key->isAutoRepeat() && key->key() == m_heldKey)
        return true;
    QQuickItem* item = window->activeFocusItem();
    if (!item || !isPressKey(key))
        return false;
    // isVisible() is false as well when a parent is hidden.
    if (!item->isVisible())
        return true;
    if (!isReturn(key) || !pressesOnReturn(item))
        return false;
    m_heldKey = key->key();
    pressWithSpace(item);
    return true;
}

void pressWithSpace(QQuickItem* control)
{
    // Sent to the control itself, the key would pass the popup that keeps
    // the keys from it.
    if (popupcover::covered(control))
        return;
    QPointer<QQuickItem> alive(control);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(control, &press);
    if (alive) {
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(control, &release);
    }
}
