#ifndef MALVORANT_WINDOWKEYS_H
#define MALVORANT_WINDOWKEYS_H

#include <QObject>

class QKeyEvent;
class QQuickItem;
class QQuickWindow;

// The control pressed as with the space bar: pressed, released, clicked (a
// choice toggled), as the user sees and assistive technology hears it. The
// click may close the control's dialog and take the control with it. A
// control a modal popup covers is not pressed.
void pressWithSpace(QQuickItem* control);

// The keys of the window, on top of what Qt Quick does:
// - Return and Enter press the push button that has the keyboard focus, as
//   Space does (the buttons of this Qt take Space alone). Choices (radio
//   buttons, check boxes, switches) keep Space alone; an item that answers
//   Return itself says so with a true `handlesReturn` property; every other
//   item (a text field, a list) gets its Return as before.
// - Space, Return and Enter press nothing the user cannot see: a control
//   that kept the focus while it (or the view it sits in) was hidden.
// - The window's `keysInUse` property tells whether the user works with the
//   keys (the last input was a key, not a click): the focus ring shows then.
class WindowKeys : public QObject
{
public:
    // Watches the window's input for as long as both live.
    explicit WindowKeys(QQuickWindow* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool keyPressed(QQuickWindow* window, const QKeyEvent* key);
    void setKeysInUse(QQuickWindow* window, bool inUse);

    // Compared only: the window's own destructor still sends it events, when
    // it is no longer a Qt Quick window.
    const QObject* const m_watched;
    // The Return or Enter whose press went to a button: its repeats and its
    // release are taken too, so nothing sees half a key.
    int m_heldKey = 0;
    bool m_keysInUse = false;
};

#endif
