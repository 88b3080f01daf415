#include "accessiblebuttons.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QAccessibleObject>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>

namespace {

// The object behind a QML item's "Accessible" properties, a child of the
// item; null while the item has none.
QObject* accessibleAttached(QQuickItem* item)
{
    for (QObject* child : item->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child;
    }
    return nullptr;
}

// Whether assistive technology sees the item (Qt Quick gives an interface
// only to such items).
bool isAccessibleItem(QQuickItem* item)
{
    return QAccessible::queryAccessibleInterface(item) != nullptr;
}

// The items seen below item: the nearest seen ones on each branch.
void seenChildren(QQuickItem* item, QList<QQuickItem*>& out)
{
    for (QQuickItem* child : item->childItems()) {
        if (isAccessibleItem(child))
            out << child;
        else
            seenChildren(child, out);
    }
}

class ButtonAccessible : public QAccessibleObject, public QAccessibleActionInterface
{
public:
    ButtonAccessible(QQuickItem* item, QObject* attached) : QAccessibleObject(item), m_attached(attached)
    {
        // Qt Quick announces no change of `enabled`: the states that follow it
        // are announced here.
        QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
            QAccessible::State changed;
            changed.disabled = true;
            changed.focusable = true;
            QAccessibleStateChangeEvent event(item, changed);
            QAccessible::updateAccessibility(&event);
        });
    }

    QQuickItem* item() const { return static_cast<QQuickItem*>(object()); }

    bool isValid() const override { return QAccessibleObject::isValid() && m_attached; }

    QWindow* window() const override { return item()->window(); }

    QAccessibleInterface* parent() const override
    {
        QQuickWindow* window = item()->window();
        QQuickItem* content = window ? window->contentItem() : nullptr;
        for (QQuickItem* up = item()->parentItem(); up; up = up->parentItem()) {
            // The window stands for its root items.
            if (up == content || !up->parentItem())
                return window ? QAccessible::queryAccessibleInterface(window) : nullptr;
            if (QAccessibleInterface* face = QAccessible::queryAccessibleInterface(up))
                return face;
        }
        return nullptr;
    }

    int childCount() const override { return int(children().size()); }

    QAccessibleInterface* child(int index) const override
    {
        const QList<QQuickItem*> items = children();
        return index >= 0 && index < items.size() ? QAccessible::queryAccessibleInterface(items[index])
                                                  : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* face) const override
    {
        auto* childItem = face ? qobject_cast<QQuickItem*>(face->object()) : nullptr;
        return childItem ? int(children().indexOf(childItem)) : -1;
    }

    QString text(QAccessible::Text kind) const override
    {
        if (!m_attached)
            return QString();
        if (kind == QAccessible::Name)
            return m_attached->property("name").toString();
        if (kind == QAccessible::Description)
            return m_attached->property("description").toString();
        return QString();
    }

    QRect rect() const override
    {
        QQuickItem* it = item();
        QQuickWindow* window = it->window();
        if (!window)
            return QRect();
        const QRectF scene = it->mapRectToScene(QRectF(0, 0, it->width(), it->height()));
        return QRect(window->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
    }

    QAccessible::Role role() const override
    {
        const int role = m_attached ? m_attached->property("role").toInt() : 0;
        return role == QAccessible::NoRole ? QAccessible::Client : QAccessible::Role(role);
    }

    QAccessible::State state() const override
    {
        QAccessible::State st;
        if (m_attached) {
            // A check box or radio button tells whether it is checked as the
            // control shows it.
            const QAccessible::Role r = role();
            const bool checkRole = r == QAccessible::CheckBox || r == QAccessible::RadioButton;
            st.checkable = flag("checkable") || checkRole;
            st.checked = flag("checked") || (checkRole && item()->property("checked").toBool());
            st.checkStateMixed = flag("checkStateMixed");
            st.pressed = flag("pressed");
            st.focusable = flag("focusable");
            st.focused = flag("focused");
            st.selected = flag("selected");
            st.selectable = flag("selectable");
            st.defaultButton = flag("defaultButton");
        }
        QQuickItem* it = item();
        QQuickWindow* window = it->window();
        if (!window || !window->isVisible() || !it->isVisible() || qFuzzyIsNull(it->opacity()))
            st.invisible = true;
        if (it->activeFocusOnTab())
            st.focusable = true;
        if (it->hasActiveFocus())
            st.focused = true;
        // Drawn disabled and doing nothing: neither reachable nor usable.
        if (!it->isEnabled()) {
            st.disabled = true;
            st.focusable = false;
        }
        return st;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return QAccessibleObject::interface_cast(type);
    }

    QStringList actionNames() const override
    {
        if (!item()->isEnabled())
            return {};
        QStringList actions{pressAction()};
        const QAccessible::Role r = role();
        if (r == QAccessible::CheckBox || r == QAccessible::RadioButton)
            actions.prepend(toggleAction());
        if (state().focusable)
            actions << setFocusAction();
        return actions;
    }

    void doAction(const QString& action) override
    {
        if (!item()->isEnabled() || !m_attached)
            return;
        // The control answers the attached object's signal of the action.
        if (action == setFocusAction())
            item()->forceActiveFocus();
        else if (action == pressAction())
            press();
        else if (action == toggleAction())
            press();
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    bool flag(const char* name) const { return m_attached->property(name).toBool(); }

    // Pressed as from the keyboard (the space bar): the button is clicked,
    // a check box or radio button toggled, as a click would; the attached
    // object's signal alone reaches no control of this Qt Quick.
    void press()
    {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(item(), &down);
        QCoreApplication::sendEvent(item(), &up);
    }

    QList<QQuickItem*> children() const
    {
        QList<QQuickItem*> out;
        seenChildren(item(), out);
        return out;
    }

    QPointer<QObject> m_attached;
};

QAccessibleInterface* buttonInterface(const QString&, QObject* object)
{
    if (!object || !object->inherits("QQuickAbstractButton"))
        return nullptr;
    auto* item = static_cast<QQuickItem*>(object);
    QObject* attached = accessibleAttached(item);
    // Not seen (no accessible properties, or ignored): as Qt Quick, no interface.
    if (!attached || attached->property("ignored").toBool())
        return nullptr;
    return new ButtonAccessible(item, attached);
}

} // namespace

namespace accessibility {

void reportDisabledButtons()
{
    // The factory installed last is asked first.
    QAccessible::removeFactory(buttonInterface);
    QAccessible::installFactory(buttonInterface);
}

} // namespace accessibility
