import QtQuick
import QtQuick.Templates as T

// Where the keys are, while the user works with them: a FocusFrame round the
// control that has the focus (a button, a choice, a list's row, a list with
// no rows). The style marks it too faintly to be seen (a darker outline, as
// the default button has anyway), the program's own buttons not at all. A
// text field shows its cursor instead. One ring for the window, over its
// popups too.
Item {
    id: ring

    // The window whose focus it follows.
    required property Window window
    // The user works with the keys: the last input was a key, not a click.
    property bool keysInUse: false

    readonly property Item target: window.activeFocusItem
    readonly property bool wanted: keysInUse && target !== null && target.visible
        && (target instanceof T.AbstractButton || target instanceof T.ComboBox || target instanceof ListView)
    // A list's row is framed inside the list, other controls just outside.
    readonly property real outset: target && target.parent && target.parent.parent instanceof ListView ? 0 : 3

    // Round the control, wherever it has moved to (a view scrolled, a
    // popup placed).
    function place() {
        if (!wanted || !target || !parent)
            return;
        const at = target.mapToItem(parent, 0, 0);
        x = at.x - outset;
        y = at.y - outset;
        width = target.width + 2 * outset;
        height = target.height + 2 * outset;
        const control = target as T.Control;
        const background = control ? control.background as Rectangle : null;
        frame.radius = (background ? background.radius : 0) + outset;
    }

    visible: wanted
    onWantedChanged: place()
    onTargetChanged: place()
    Connections {
        target: ring.window
        enabled: ring.wanted
        function onAfterAnimating() { ring.place(); }
    }

    FocusFrame { id: frame }
}
