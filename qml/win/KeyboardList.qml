import QtQuick

// A list the keyboard works: Tab reaches it, the arrows walk its rows, and
// Space or Return choose the current row as a click does (the row, a
// button, has the focus while the list has it, and wears the focus ring).
ListView {
    activeFocusOnTab: true
    keyNavigationEnabled: true

    // Reached with no row current: the first one is.
    onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0) currentIndex = 0
}
