import QtQuick

// A list the keyboard works: Tab reaches it, the arrows walk its rows, and
// Space or Return choose the current row as a click does (the row, a
// button, has the focus while the list has it). The current row wears the
// focus ring while the list has the keys.
ListView {
    activeFocusOnTab: true
    keyNavigationEnabled: true
    highlightMoveDuration: 0
    highlightResizeDuration: 0
    highlight: Item {
        z: 2
        FocusFrame {}
    }

    function showRing() {
        if (highlightItem)
            highlightItem.visible = activeFocus;
    }
    onHighlightItemChanged: showRing()
    onActiveFocusChanged: {
        // Reached with no row current: the first one is.
        if (activeFocus && currentIndex < 0 && count > 0)
            currentIndex = 0;
        showRing();
    }
}
