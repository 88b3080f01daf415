pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel

// Chooses where files are written, or which file is read.
// - Without name filters, the folder a file is written to: the folder the
//   user has opened, or one of its folders picked with a click. The button
//   takes the folder the user is in even when it holds nothing.
// - With them, a file of the kind chosen in the type box: the current row,
//   or the file opened with a double click or Return.
// A double click or Return opens a folder, "Parent folder" the one above; a
// path typed into the path line and Return go there too.
Dialog {
    id: chooser

    required property UiDefs defs
    // The folder shown; it starts where the dialog is opened.
    property url currentFolder
    // A folder of the shown one picked with one click; empty for none.
    property url selectedFolder
    property string acceptText: "Save"
    // The kinds of file to choose from, each as "Name (*.a *.b)"; none: a
    // folder is chosen.
    property var nameFilters: []
    property int selectedFilter: 0
    // A file named by the user (a row opened, a path typed): the one taken.
    property url namedFile

    readonly property bool choosesFile: nameFilters.length > 0
    readonly property url chosenFolder: chooser.isSet(selectedFolder) ? selectedFolder : currentFolder
    // The file of the current row; empty on a folder.
    readonly property url selectedFile: choosesFile && folderList.currentIndex >= 0
        && folderList.currentIndex < folders.count && !folders.isFolder(folderList.currentIndex)
        ? folders.get(folderList.currentIndex, "fileUrl") : ""
    readonly property FolderListModel folders: FolderListModel {
        folder: chooser.currentFolder
        showFiles: chooser.choosesFile
        nameFilters: chooser.globs(chooser.selectedFilter)
        caseSensitive: false
        showDirsFirst: true
        showDotAndDotDot: false
        sortCaseSensitive: false
    }

    signal folderChosen(url folder)
    // filter: the kind of file it is, an index into nameFilters.
    signal fileChosen(url file, int filter)

    function isSet(folder) {
        return String(folder).length > 0;
    }

    // The patterns of a name filter: "*.dce", "*.dcm" of "Dicom files (*.dce *.dcm)".
    function globs(index) {
        var inBrackets = String(nameFilters[index] ?? "").match(/\(([^)]*)\)/);
        return inBrackets ? inBrackets[1].trim().split(/\s+/) : [];
    }

    // The filter whose patterns the file's name ends in; -1 for none.
    function kindOf(file) {
        var name = String(file).toLowerCase();
        for (var i = 0; i < nameFilters.length; ++i) {
            var patterns = globs(i);
            for (var j = 0; j < patterns.length; ++j) {
                var pattern = patterns[j].toLowerCase();
                if (pattern.startsWith("*.") && name.endsWith(pattern.substring(1)))
                    return i;
            }
        }
        return -1;
    }

    function goInto(folder) {
        selectedFolder = "";
        folderList.currentIndex = -1;
        currentFolder = folder;
    }

    function up() {
        if (isSet(folders.parentFolder))
            goInto(folders.parentFolder);
    }

    function chooseFile(file) {
        namedFile = file;
        accept();
    }

    // A row opened: a folder is gone into, a file chosen.
    function openRow(url, isFolder) {
        if (isFolder)
            goInto(url);
        else if (choosesFile)
            chooseFile(url);
    }

    // The folder as the user's system writes it (file:///C:/x is C:/x on Windows).
    function displayPath(folder) {
        var local = Qt.platform.os === "windows" ? String(folder).replace(/^file:\/\/\/?/, "")
                                                 : String(folder).replace(/^file:\/\//, "");
        var text = decodeURIComponent(local);
        return text.length > 0 ? text : "/";
    }

    // A typed path as a URL: absolute (C:\x, C:/x, /x), or below the folder shown.
    function typedUrl(text) {
        var path = text.trim().replace(/\\/g, "/");
        var drive = /^[A-Za-z]:/.test(path) ? path.substring(0, 2) : "";
        var encoded = path.substring(drive.length).split("/").map(encodeURIComponent).join("/");
        if (drive.length > 0 || encoded.startsWith("/"))
            return "file://" + (drive.length > 0 ? "/" + drive : "") + encoded;
        var base = String(currentFolder);
        return base + (base.endsWith("/") ? "" : "/") + encoded;
    }

    // A typed path of a file of the listed kinds is chosen; any other is
    // gone into as a folder.
    function goToTyped(text) {
        if (text.trim().length === 0)
            return;
        var url = typedUrl(text);
        if (choosesFile && kindOf(url) >= 0)
            chooseFile(url);
        else
            goInto(url);
    }

    // Over the whole window, whatever item holds the dialog.
    parent: Overlay.overlay
    modal: true
    // The keys go to the dialog while it shows: to its list when a file is
    // chosen, else Return to its button.
    focus: true
    onAboutToShow: {
        namedFile = "";
        folderList.currentIndex = -1;
        if (choosesFile)
            folderList.focus = true;
        else
            acceptButton.focus = true;
    }
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: parent
    width: Math.min(640, (parent ? parent.width : 680) - 40)
    height: Math.min(520, (parent ? parent.height : 560) - 40)
    padding: 16
    font.family: defs.commonFont
    font.pointSize: defs.fontSizeDialog + 1

    onCurrentFolderChanged: pathField.text = displayPath(currentFolder)
    onSelectedFilterChanged: folderList.currentIndex = -1
    onAccepted: {
        if (!choosesFile) {
            folderChosen(chosenFolder);
            return;
        }
        var file = isSet(namedFile) ? namedFile : selectedFile;
        namedFile = "";
        if (isSet(file))
            fileChosen(file, kindOf(file) >= 0 ? kindOf(file) : selectedFilter);
    }

    background: Rectangle {
        color: "white"
        radius: 8
        border.color: "#c9d3d4"
    }

    header: ColumnLayout {
        spacing: 8
        Label {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 16
            text: chooser.title
            font.family: chooser.defs.commonFont
            font.pointSize: chooser.defs.fontSizeAlert + 2
            font.bold: true
            color: chooser.defs.colorText
            elide: Text.ElideRight
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            spacing: 8
            Button {
                objectName: "folderUp"
                Accessible.role: Accessible.Button
                Accessible.name: text
                text: "Parent folder"
                enabled: chooser.isSet(chooser.folders.parentFolder)
                onClicked: chooser.up()
            }
            TextField {
                id: pathField
                objectName: "folderPath"
                Accessible.role: Accessible.EditableText
                Accessible.name: chooser.choosesFile ? "Folder or file path" : "Folder path"
                Layout.fillWidth: true
                selectByMouse: true
                color: chooser.defs.colorText
                Component.onCompleted: text = chooser.displayPath(chooser.currentFolder)
                onAccepted: chooser.goToTyped(text)
            }
        }
    }

    // A child, not the contentItem: the list's id would make that no
    // deferred property.
    ColumnLayout {
        anchors.fill: parent
        spacing: 6
        KeyboardList {
            id: folderList
            objectName: "folderList"
            name: chooser.choosesFile ? "Folders and files" : "Folders"
            emptyText: noFolders.text
            tabStopWhenEmpty: true
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            model: chooser.folders
            delegate: ItemDelegate {
                id: entry
                required property int index
                required property string fileName
                required property url fileUrl
                required property bool fileIsDir
                Accessible.role: Accessible.ListItem
                // Among files, a folder says it is one.
                Accessible.name: chooser.choosesFile && fileIsDir ? fileName + ", folder" : fileName
                width: ListView.view.width
                height: 36
                text: fileName
                highlighted: chooser.choosesFile ? entry.ListView.isCurrentItem
                                                 : String(chooser.selectedFolder) === String(fileUrl)
                icon.source: fileIsDir ? chooser.defs.imgFolder : chooser.defs.imgFile
                icon.width: 18
                icon.height: 18
                icon.color: "transparent"
                // A click picks: a file (or folder) as the current row, a
                // folder to write into, a second click unpicks it.
                onClicked: {
                    if (chooser.choosesFile)
                        folderList.currentIndex = index;
                    else
                        chooser.selectedFolder = highlighted ? "" : fileUrl;
                }
                onDoubleClicked: chooser.openRow(fileUrl, fileIsDir)
                // Space picks as a click does; Return and Enter open, as a
                // double click does.
                readonly property bool handlesReturn: true
                Keys.onReturnPressed: chooser.openRow(fileUrl, fileIsDir)
                Keys.onEnterPressed: chooser.openRow(fileUrl, fileIsDir)
            }
        }
        Label {
            // What the list shows: the model's count can stay at an empty
            // folder's 0 after the dialog reopens elsewhere.
            id: noFolders
            objectName: "noFolders"
            visible: folderList.count === 0
            text: chooser.choosesFile ? "No folders and no files of this type in this folder"
                                      : "No folders in this folder"
            color: chooser.defs.colorTextDim
        }
        Label {
            objectName: "folderTarget"
            visible: !chooser.choosesFile
            Layout.fillWidth: true
            text: "Saved in: " + chooser.displayPath(chooser.chosenFolder)
            elide: Text.ElideMiddle
            color: chooser.defs.colorTextDim
        }
    }

    footer: Item {
        implicitHeight: buttons.implicitHeight + 28
        RowLayout {
            id: buttons
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            ComboBox {
                id: typeBox
                objectName: "fileType"
                Accessible.name: "File type"
                visible: chooser.choosesFile
                Layout.fillWidth: true
                model: chooser.nameFilters
                currentIndex: chooser.selectedFilter
                onActivated: (index) => chooser.selectedFilter = index
                // The type chosen, as words: the style's text field would be
                // a second, disabled control inside the box.
                contentItem: Label {
                    leftPadding: 6
                    rightPadding: typeBox.indicator ? typeBox.indicator.width + typeBox.spacing : 0
                    text: typeBox.displayText
                    font: typeBox.font
                    color: chooser.defs.colorText
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
            }
            Item {
                visible: !chooser.choosesFile
                Layout.fillWidth: true
            }
            Button {
                Accessible.role: Accessible.Button
                Accessible.name: text
                text: "Cancel"
                onClicked: chooser.reject()
            }
            Button {
                id: acceptButton
                objectName: "folderAccept"
                Accessible.role: Accessible.Button
                Accessible.name: text
                text: chooser.acceptText
                highlighted: true
                enabled: chooser.choosesFile ? chooser.isSet(chooser.selectedFile) : chooser.isSet(chooser.currentFolder)
                onClicked: chooser.accept()
            }
        }
    }
}
