#ifndef MALVORANT_POPUPCOVER_H
#define MALVORANT_POPUPCOVER_H

// What a modal popup (an alert, a question, a picker, the menu, a file
// dialog) covers while it shows: the whole window but itself and what shows
// above it. Qt Quick keeps the mouse and the keys from what it covers; what
// is pressed by other ways (assistive technology, pressWithSpace) asks here.

#include <QObject>

#include <functional>

class QQuickItem;
class QQuickWindow;

namespace popupcover {

// Whether a modal popup showing in the item's window covers the item.
bool covered(const QQuickItem* item);

// The popup (QML Popup, Dialog, Drawer) the item shows, when it is a
// popup's own item, the one that hangs off the window's overlay while the
// popup shows; null for any other item.
QObject* popupOf(const QQuickItem* popupItem);

// Calls `changed` (in the context of `context`) whenever a popup of the
// window opens, closes or changes its place in the stack: then what is
// covered may have changed.
void onChange(QQuickWindow* window, QObject* context, const std::function<void()>& changed);

} // namespace popupcover

#endif
