/*
 * Gives each seen one-line text input (a QQuickTextInput whose accessible properties are not
 * ignored) an interface of the program's own through fieldInterface, the factory installInterfaces
 * puts ahead of Qt Quick's. FieldAccessible takes its parent, children, role and usability
 * announcements from ItemAccessible, and adds the text and action interfaces that interface_cast
 * hands out. The text it reports and the text's length come from displayText, so a password field
 * gives only its mask. The name comes from QML or, for a field showing the text of a combo box
 * that can't be edited, from that combo box.
 */
#include "accessiblefields.h"

#include "accessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QVariant>

namespace {

// The combo box whose text the field shows, when it can't be edited there;
// null for any other field.
QQuickItem* comboShowing(QQuickItem* field)
{
    // Only a field that is its parent combo box's contentItem counts, and only when that combo box
    // is not editable; any other parent gives null.
    QQuickItem* combo = field->parentItem();
    if (!combo || !combo->inherits("QQuickComboBox") || combo->property("editable").toBool()
        || combo->property("contentItem").value<QQuickItem*>() != field)
        return nullptr;
    return combo;
}

class FieldAccessible : public accessibility::ItemAccessible, public QAccessibleTextInterface, public QAccessibleActionInterface
{
public:
    explicit FieldAccessible(QQuickItem* item) : ItemAccessible(item, QAccessible::EditableText) {}

    QString text(QAccessible::Text kind) const override
    {
        QObject* properties = attached();
        if (!properties)
            return QString();
        // The value is the text as drawn, so a password field tells its mask and never the
        // password.
        if (kind == QAccessible::Value)
            return shown();
        if (kind != QAccessible::Name)
            return ItemAccessible::text(kind);
        // The attached object hides the name of a field it marks as a
        // password; state() tells the password from the echo mode instead.
        if (properties->property("passwordEdit").toBool())
            properties->setProperty("passwordEdit", false);
        // An empty QML name falls back to the combo box's name, asked through whatever interface
        // the combo box has; with no such combo box the empty name stays.
        const QString name = ItemAccessible::text(QAccessible::Name);
        QQuickItem* combo = name.isEmpty() ? comboShowing(item()) : nullptr;
        QAccessibleInterface* comboFace = combo ? QAccessible::queryAccessibleInterface(combo) : nullptr;
        return comboFace ? comboFace->text(QAccessible::Name) : name;
    }

    QAccessible::State state() const override
    {
        QAccessible::State st;
        QQuickItem* it = item();
        const bool readOnly = it->property("readOnly").toBool();
        st.readOnly = readOnly;
        st.editable = !readOnly;
        // Echo mode 0 is TextInput.Normal; every other mode is told as a password edit.
        st.passwordEdit = it->property("echoMode").toInt() != 0;
        st.selectableText = true;
        st.invisible = accessibility::outOfSight(it);
        st.focused = it->hasActiveFocus();
        // Shown disabled, or under a modal popup, it takes no focus and no text.
        if (usable())
            st.focusable = true;
        else
            st.disabled = true;
        return st;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return QAccessibleObject::interface_cast(type);
    }

    // The text as the screen shows it: a password's mask characters.

    QString text(int startOffset, int endOffset) const override
    {
        // Offsets 2 and 5 on a four-character text give mid(2, 3), the last two characters,
        // because mid stops at the end.
        return shown().mid(startOffset, endOffset - startOffset);
    }

    int characterCount() const override { return int(shown().size()); }

    int cursorPosition() const override { return item()->property("cursorPosition").toInt(); }

    void setCursorPosition(int position) override { item()->setProperty("cursorPosition", position); }

    // Only selection 0 exists, as selectionCount gives at most one; any other index gives 0 and 0.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        *startOffset = selectionIndex == 0 ? item()->property("selectionStart").toInt() : 0;
        *endOffset = selectionIndex == 0 ? item()->property("selectionEnd").toInt() : 0;
    }

    int selectionCount() const override
    {
        // A bare cursor has start equal to end and counts as no selection.
        return item()->property("selectionStart").toInt() != item()->property("selectionEnd").toInt() ? 1 : 0;
    }

    // A text input holds one selection, so adding one replaces the one there is.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }

    // The index is ignored: deselect clears the single selection.
    void removeSelection(int) override { QMetaObject::invokeMethod(item(), "deselect"); }

    void setSelection(int, int startOffset, int endOffset) override
    {
        QMetaObject::invokeMethod(item(), "select", Q_ARG(int, startOffset), Q_ARG(int, endOffset));
    }

    QRect characterRect(int offset) const override
    {
        QRectF local;
        // positionToRectangle gives the rectangle at offset in the item's own coordinates; a null
        // one (also when the call fails) gives an empty screen rectangle.
        QMetaObject::invokeMethod(item(), "positionToRectangle", Q_RETURN_ARG(QRectF, local), Q_ARG(int, offset));
        return local.isNull() ? QRect() : accessibility::screenRect(item(), local);
    }

    int offsetAtPoint(const QPoint& point) const override
    {
        // The first character whose middle lies right of the point.
        const int count = characterCount();
        // Characters centred at x 5, 15 and 25 with a point at x 18 give offset 2; a point right
        // of every centre gives count, the end of the text.
        for (int offset = 0; offset < count; ++offset) {
            const QRect character = characterRect(offset);
            if (character.isValid() && point.x() < character.center().x())
                return offset;
        }
        return count;
    }

    void scrollToSubstring(int, int) override {}

    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return QString();
    }

    QStringList actionNames() const override
    {
        // Setting the focus is the only action, and only while usable, so a disabled or covered
        // field offers none.
        return usable() ? QStringList{setFocusAction()} : QStringList();
    }

    void doAction(const QString& action) override
    {
        // usable is checked again here, so a request that arrives after the field became unusable
        // does nothing.
        if (action == setFocusAction() && usable())
            item()->forceActiveFocus();
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // displayText is what the text input draws: the mask for a password, the text itself
    // otherwise.
    QString shown() const { return item()->property("displayText").toString(); }
};

} // namespace

namespace accessibility {

QAccessibleInterface* fieldInterface(const QString&, QObject* object)
{
    // Any object but a seen text input gets null here, so the next factory is asked.
    return seenInterface<FieldAccessible>(object, "QQuickTextInput");
}

} // namespace accessibility
