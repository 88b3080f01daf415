#include "accessiblebuttons.h"

#include "accessibility.h"
#include "windowkeys.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QList>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

// A row of a list that takes the keys: the list gives its current row the
// focus (the row's own focus policy, an item delegate's, says none). Such a
// list is a Tab stop itself, or its current row is.
bool rowOfFocusableList(const QQuickItem* item)
{
    const QQuickItem* content = item->parentItem();
    const QQuickItem* list = content ? content->parentItem() : nullptr;
    if (!list || !list->inherits("QQuickItemView"))
        return false;
    const auto* current = list->property("currentItem").value<QQuickItem*>();
    return list->activeFocusOnTab() || list->hasActiveFocus() || (current && current->activeFocusOnTab());
}

// Roles of an item that is no control but acts as one when pressed.
bool isPressedRole(QAccessible::Role role)
{
    return role == QAccessible::Button || role == QAccessible::Link;
}

// A mouse area or a plain item (of Qt Quick's class, not a QML type of
// the program's built on it).
bool isPlainItem(const QObject* object)
{
    const QMetaObject* type = object->metaObject();
    // A QML object declaring properties of its own has a class of its own.
    while (type && QByteArray(type->className()).contains("_QML_"))
        type = type->superClass();
    return type && (qstrcmp(type->className(), "QQuickItem") == 0 || qstrcmp(type->className(), "QQuickMouseArea") == 0);
}

// A button (a control of Qt Quick's), or an item QML makes one (a mouse
// area, a plain item) with a button's or a link's role and a press action.
class ButtonAccessible : public accessibility::ItemAccessible, public QAccessibleActionInterface
{
public:
    explicit ButtonAccessible(QQuickItem* item) : ItemAccessible(item, QAccessible::Client) {}

    QAccessible::State state() const override
    {
        QAccessible::State st;
        QQuickItem* it = item();
        if (QObject* properties = attached()) {
            const auto flag = [properties](const char* name) { return properties->property(name).toBool(); };
            // A check box, switch or radio button tells whether it is checked
            // as the control shows it.
            const QAccessible::Role r = role();
            st.checkable = flag("checkable") || it->property("checkable").toBool() || r == QAccessible::CheckBox
                           || r == QAccessible::RadioButton;
            st.checked = st.checkable ? it->property("checked").toBool() : flag("checked");
            st.checkStateMixed = flag("checkStateMixed");
            st.pressed = flag("pressed");
            st.focusable = flag("focusable");
            st.focused = flag("focused");
            st.selected = flag("selected");
            st.selectable = flag("selectable");
            st.defaultButton = flag("defaultButton");
        }
        st.invisible = accessibility::outOfSight(it);
        if (it->activeFocusOnTab() || rowOfFocusableList(it))
            st.focusable = true;
        if (it->hasActiveFocus())
            st.focused = true;
        // Drawn disabled, or under a modal popup, and doing nothing: neither
        // reachable nor usable.
        if (!usable()) {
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
        const QAccessible::Role r = role();
        if (!usable() || (!isButton() && !isPressedRole(r)))
            return {};
        QStringList actions{pressAction()};
        if (r == QAccessible::CheckBox || r == QAccessible::RadioButton)
            actions.prepend(toggleAction());
        if (state().focusable)
            actions << setFocusAction();
        return actions;
    }

    void doAction(const QString& action) override
    {
        if (!actionNames().contains(action))
            return;
        if (action == setFocusAction())
            item()->forceActiveFocus();
        // A control pressed as from the keyboard: the attached object's
        // signal of the action alone reaches no control of this Qt Quick.
        // An item QML made a button acts on that signal alone.
        else if (isButton())
            pressWithSpace(item());
        else
            QMetaObject::invokeMethod(attached(), "pressAction");
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    bool isButton() const { return item()->inherits("QQuickAbstractButton"); }
};

} // namespace

namespace accessibility {

QAccessibleInterface* buttonInterface(const QString&, QObject* object)
{
    if (QAccessibleInterface* button = seenInterface<ButtonAccessible>(object, "QQuickAbstractButton"))
        return button;
    // A mouse area or a plain item QML gives accessible properties: its role
    // is not yet known while it is built; one that is no button or link has
    // no action.
    if (object && isPlainItem(object))
        return seenInterface<ButtonAccessible>(object, "QQuickItem");
    return nullptr;
}

} // namespace accessibility
