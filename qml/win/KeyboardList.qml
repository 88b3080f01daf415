import QtQuick

// A list the keyboard works: Tab reaches it, the arrows walk its rows, and
// Space or Return choose the current row as a click does (the row, a
// button, has the focus while the list has it, and wears the focus ring).
ListView {
    // What assistive technology reads the list as: its name, and while it
    // has no rows, the words the view shows for that, when it shows any.
    property string name
    property string emptyText
    // Whether Tab stops on the list while it is empty, read out by its words
    // (a list the user walks into and out of, as of folders).
    property bool tabStopWhenEmpty: false

    Accessible.role: Accessible.List
    Accessible.name: count === 0 && emptyText.length > 0 ? emptyText : name
    // An empty list is no Tab stop; one that empties while it has the keys
    // keeps them, read out by its words.
    activeFocusOnTab: count > 0 || activeFocus || tabStopWhenEmpty
    keyNavigationEnabled: true

    // Reached with no row current: the first one is.
    onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0) currentIndex = 0
}
