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

class ButtonAccessible : public accessibility::ItemAccessible, public QAccessibleActionInterface
{
public:
    explicit ButtonAccessible(QQuickItem* item) : ItemAccessible(item, QAccessible::Client) {}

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
        QObject* properties = attached();
        if (!properties)
            return QString();
        if (kind == QAccessible::Name)
            return properties->property("name").toString();
        if (kind == QAccessible::Description)
            return properties->property("description").toString();
        return QString();
    }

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
        if (!item()->isEnabled() || !attached())
            return;
        if (action == setFocusAction())
            item()->forceActiveFocus();
        // Pressed as from the keyboard: the attached object's signal of the
        // action alone reaches no control of this Qt Quick.
        else if (action == pressAction() || action == toggleAction())
            pressWithSpace(item());
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QList<QQuickItem*> children() const
    {
        QList<QQuickItem*> out;
        seenChildren(item(), out);
        return out;
    }
};

} // namespace

namespace accessibility {

QAccessibleInterface* buttonInterface(const QString&, QObject* object)
{
    return seenInterface<ButtonAccessible>(object, "QQuickAbstractButton");
}

} // namespace accessibility
