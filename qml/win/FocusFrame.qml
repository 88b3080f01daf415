import QtQuick

// Where the keyboard is: a white ring with a dark one inside, seen on the
// light screens and the dark bars alike. Fills its parent.
Rectangle {
    anchors.fill: parent
    color: "transparent"
    border.width: 2
    border.color: "white"

    Rectangle {
        anchors.fill: parent
        anchors.margins: parent.border.width
        radius: Math.max(0, parent.radius - parent.border.width)
        color: "transparent"
        border.width: 2
        border.color: "#1d2b2c"
    }
}
