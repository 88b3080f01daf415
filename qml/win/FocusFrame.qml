import QtQuick

// Where the keyboard is, on a control whose style draws no focus: a dark ring
// with a white one inside, seen on the light screens and the dark bars alike.
// Placed in the control's background; shown while the control has the focus
// from the keyboard (visualFocus).
Rectangle {
    anchors.fill: parent
    color: "transparent"
    border.width: 2
    border.color: "#1d2b2c"

    Rectangle {
        anchors.fill: parent
        anchors.margins: parent.border.width
        radius: Math.max(0, parent.radius - parent.border.width)
        color: "transparent"
        border.width: 2
        border.color: "white"
    }
}
