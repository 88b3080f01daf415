import QtQuick

// A list the keyboard works. Tab comes into it on its current row (the first
// one when none is), goes on through that row's own buttons and out; Shift+Tab
// comes back the same way, so the row is reached whenever the list is. The
// arrows, Page Up and Page Down, Home and End walk its rows, and Space or
// Return choose the current row as a click does (the row, a button, has the
// focus while the list has it, and wears the focus ring).
ListView {
    id: list

    // What assistive technology reads the list as: its name, and while it
    // has no rows, the words the view shows for that, when it shows any.
    property string name
    property string emptyText
    // Whether Tab stops on the list while it is empty, read out by its words
    // (a list the user walks into and out of, as of folders).
    property bool tabStopWhenEmpty: false

    Accessible.role: Accessible.List
    Accessible.name: count === 0 && emptyText.length > 0 ? emptyText : name
    // The one Tab stop of the list is its current row: every row's buttons
    // follow their row, and the list would remember the last of them as
    // where the keys come back. The list itself only while no row is current;
    // an empty one is none, but one that empties while it has the keys
    // keeps them, read out by its words.
    activeFocusOnTab: currentItem === null && (count > 0 || activeFocus || tabStopWhenEmpty)
    keyNavigationEnabled: true

    onCurrentItemChanged: {
        if (currentItem)
            currentItem.activeFocusOnTab = true;
        oneTabStop.restart();
    }
    // The row that was current keeps the keys until the list has moved them
    // to the new one: it is no Tab stop from then on.
    Timer {
        id: oneTabStop
        interval: 0
        onTriggered: {
            const rows = list.contentItem.children;
            for (let i = 0; i < rows.length; ++i) {
                if (rows[i] !== list.currentItem && rows[i].activeFocusOnTab && !rows[i].activeFocus)
                    rows[i].activeFocusOnTab = false;
            }
        }
    }

    // The keys to the current row, the first one when none is, in sight.
    function focusRow() {
        if (currentIndex < 0 && count > 0)
            currentIndex = 0;
        if (currentItem) {
            positionViewAtIndex(currentIndex, ListView.Contain);
            currentItem.forceActiveFocus(Qt.TabFocusReason);
        } else {
            forceActiveFocus(Qt.TabFocusReason);
        }
    }

    // Whether the keys are on the current row or one of its buttons.
    function keysOnCurrentRow() {
        for (let item = Window.activeFocusItem; item && currentItem; item = item.parent) {
            if (item === currentItem)
                return true;
        }
        return false;
    }

    // The keys given to the list go to its current row: not to the list
    // itself, nor to a row it remembers from before (a list shown again, a
    // folder read afresh); also when its rows come after the keys did.
    onActiveFocusChanged: if (activeFocus && !keysOnCurrentRow()) focusRow()
    onCountChanged: if (activeFocus && count > 0 && !keysOnCurrentRow()) focusRow()

    // The rows a page holds, at least one.
    function pageRows() {
        var rowHeight = currentItem ? currentItem.height + spacing : 0;
        return rowHeight > 0 ? Math.max(1, Math.floor(height / rowHeight)) : 1;
    }
    function moveTo(row) {
        if (count === 0)
            return;
        currentIndex = Math.max(0, Math.min(count - 1, row));
        positionViewAtIndex(currentIndex, ListView.Contain);
    }
    Keys.onPressed: (event) => {
        if ((event.modifiers & ~Qt.KeypadModifier) !== Qt.NoModifier)
            return;
        if (event.key === Qt.Key_Home)
            moveTo(0);
        else if (event.key === Qt.Key_End)
            moveTo(count - 1);
        else if (event.key === Qt.Key_PageUp)
            moveTo(currentIndex - pageRows());
        else if (event.key === Qt.Key_PageDown)
            moveTo(Math.max(currentIndex, 0) + pageRows());
        else
            return;
        event.accepted = true;
    }
}
