#ifndef MALVORANT_ACCESSIBILITY_H
#define MALVORANT_ACCESSIBILITY_H

// What assistive technology is told of the window's controls where Qt Quick
// of this Qt tells it wrong or nothing: the buttons' and choices' states
// (accessiblebuttons.h) and the text fields' names (accessiblefields.h).

#include <QRectF>

class QAccessibleInterface;
class QObject;
class QQuickItem;
class QRect;

namespace accessibility {

// Installs the program's interfaces ahead of Qt Quick's; once the application
// object exists (Qt Quick installs its own with it), before the window is
// loaded.
void installInterfaces();

// The object the item's QML "Accessible" properties are written to, a child
// of the item; null while the item has none.
QObject* attachedProperties(QQuickItem* item);

// What assistive technology reaches going up from the item: the nearest
// item it sees, the window for the window's root items.
QAccessibleInterface* parentInterface(QQuickItem* item);

// The place on the screen of the item, or of a part of it (`part` in the
// item's own coordinates); empty while it has no window.
QRect screenRect(QQuickItem* item, const QRectF& part = QRectF());

// Whether the item is out of sight: its window or itself hidden, or
// transparent.
bool outOfSight(QQuickItem* item);

// Qt Quick announces no change of `enabled`: from now on the item's
// interface announces the states that follow it.
void announceEnabledChanges(QQuickItem* item);

} // namespace accessibility

#endif
