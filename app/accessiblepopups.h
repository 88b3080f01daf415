#ifndef MALVORANT_ACCESSIBLEPOPUPS_H
#define MALVORANT_ACCESSIBLEPOPUPS_H

// Qt Quick of this Qt names a popup to assistive technology only when it is
// a Dialog with a title: a Popup or a Drawer is read as a dialog without a
// name. A popup's item gets an accessible interface of the program's own,
// named by the popup's `title` (a Dialog's own, a property the program's
// popups declare), and told modal when it is.

class QAccessibleInterface;
class QObject;
class QString;

namespace accessibility {

// The factory of that interface (installInterfaces, accessibility.h).
QAccessibleInterface* popupInterface(const QString& className, QObject* object);

} // namespace accessibility

#endif
