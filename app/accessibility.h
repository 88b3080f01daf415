#ifndef MALVORANT_ACCESSIBILITY_H
#define MALVORANT_ACCESSIBILITY_H

// What assistive technology is told of the window's controls where Qt Quick
// of this Qt tells it wrong or nothing: the buttons' and choices' states
// (accessiblebuttons.h) and the text fields' names (accessiblefields.h).

#include <QAccessible>
#include <QAccessibleObject>
#include <QRectF>

class QQuickItem;
class QRect;

namespace accessibility {

// Installs the program's interfaces ahead of Qt Quick's; once the application
// object exists (Qt Quick installs its own with it), before the window is
// loaded.
void installInterfaces();

// The object as an item of the class Qt Quick shows to assistive technology:
// one with accessible properties that are not ignored; null for any other.
QQuickItem* seenItem(QObject* object, const char* className);

// An interface of the program's own for the object when it is such an item;
// null for any other (as Qt Quick, which gives it none).
template <class Interface>
QAccessibleInterface* seenInterface(QObject* object, const char* className)
{
    QQuickItem* item = seenItem(object, className);
    return item ? new Interface(item) : nullptr;
}

// The object the item's QML "Accessible" properties are written to, a child
// of the item; null while the item has none.
QObject* attachedProperties(QQuickItem* item);

// The place on the screen of the item, or of a part of it (`part` in the
// item's own coordinates); empty while it has no window.
QRect screenRect(QQuickItem* item, const QRectF& part = QRectF());

// Whether the item is out of sight: its window or itself hidden, or
// transparent.
bool outOfSight(QQuickItem* item);

// The interface of an item the program tells of itself. It reads the item's
// QML "Accessible" properties on each use (it can be made while the item is
// built, before they exist) and announces when the item can be used no more
// or again (`enabled`, a modal popup over it), which Qt Quick does not;
// assistive technology reaches it, going up, from the nearest item it sees
// below (the window for the window's root items). Its children are the
// nearest items seen on each branch below it.
class ItemAccessible : public QAccessibleObject
{
public:
    // unnamedRole: the role told while QML gives the item none.
    ItemAccessible(QQuickItem* item, QAccessible::Role unnamedRole);

    QQuickItem* item() const;
    bool isValid() const override;
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* face) const override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    // The name and the description QML gives.
    QString text(QAccessible::Text kind) const override;

protected:
    QObject* attached() const;
    // Whether the user can act on the item now: it is enabled, and no modal
    // popup covers it. One that can't is told disabled, and does nothing.
    bool usable() const;

private:
    const QAccessible::Role m_unnamedRole;
};

} // namespace accessibility

#endif
