#ifndef MALVORANT_ACCESSIBLEBUTTONS_H
#define MALVORANT_ACCESSIBLEBUTTONS_H

// Qt Quick of this Qt tells assistive technology that every control is
// enabled, whatever its `enabled`: a button the screen shows disabled (and
// that does nothing) would be read out as one to press. The buttons, and the
// mouse areas and plain items QML makes buttons or links, get an accessible
// interface of the program's own that reports the disabled state, also under
// a modal popup (not focusable, no action then), a check box's, switch's or
// radio button's checked state as the control shows it, a list's row as
// focusable while its list takes the keys, and everything else as Qt Quick
// does; pressing one through assistive technology clicks it (a mouse area or
// item: its press action, once).

class QAccessibleInterface;
class QObject;
class QString;

namespace accessibility {

// The factory of that interface (installInterfaces, accessibility.h).
QAccessibleInterface* buttonInterface(const QString& className, QObject* object);

} // namespace accessibility

#endif
