#ifndef MALVORANT_BUTTONKEYS_H
#define MALVORANT_BUTTONKEYS_H

#include <QObject>
#include <QPointer>

class QQuickWindow;

// The keys that press a button, on top of what Qt Quick does:
// - Return and Enter press the push button that has the keyboard focus, as
//   Space does (the buttons of this Qt take Space alone). Choices (radio
//   buttons, check boxes, switches) keep Space alone; an item that answers
//   Return itself says so with a true `handlesReturn` property; every other
//   item (a text field, a list) gets its Return as before.
// - Space, Return and Enter press nothing the user cannot see: a control
//   that kept the focus while it (or the view it sits in) was hidden.
class ButtonKeys : public QObject
{
public:
    // Watches the window's keys for as long as both live.
    explicit ButtonKeys(QQuickWindow* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QQuickWindow> m_window;
    // The Return or Enter whose press went to a button: its repeats and its
    // release are taken too, so nothing sees half a key.
    int m_heldKey = 0;
};

#endif
