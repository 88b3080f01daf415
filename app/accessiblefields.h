#ifndef MALVORANT_ACCESSIBLEFIELDS_H
#define MALVORANT_ACCESSIBLEFIELDS_H

// Qt Quick of this Qt reads a password field out without its name, and every
// text field as enabled whatever its `enabled`. The one-line text fields get
// an accessible interface of the program's own: the name QML gave, the role,
// the states as the field shows them (a password field's as one), and of its
// text only what the screen shows - a password's mask, never the password.
// The text a combo box that can't be edited shows is read out by the combo
// box's name; the line of Qt Quick Dialogs' file dialog a path is typed into
// by one of the program's.

class QAccessibleInterface;
class QObject;
class QString;

namespace accessibility {

// The factory of that interface (installInterfaces, accessibility.h).
QAccessibleInterface* fieldInterface(const QString& className, QObject* object);

} // namespace accessibility

#endif
