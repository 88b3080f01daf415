pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The recordings: those of the current patient, all of them, or the studies
// of the PACS; search by patient name, open, delete.
ViewFrame {
    id: view

    required property UiData ui
    required property var listModel

    // Written by the bridge.
    property string headerLabel: "Saved ECGs"
    // 0 the current patient's recordings, 1 all recordings, 2 the PACS list.
    property int openedAccordion: 0
    property int dialogFileId: -1
    property string dialogFileName: ""

    signal doReload()
    signal qmlPacsListRetrievalCompleted()

    readonly property alias searchText: search.text
    readonly property alias rowCount: list.count
    readonly property bool pacsMode: openedAccordion === 2
    property bool listReady: false
    // The number of this view's query on the shared model.
    property int querySerial: 0

    title: headerLabel
    visible: false

    function reload() {
        // Detached while the model resets: delegates still being made for the
        // old rows are dropped instead of asked for rows that are gone.
        var wasReady = listReady;
        listReady = false;
        runQuery();
        listReady = wasReady;
    }

    // The same query again once the database changed under it (a duration
    // counted since, a PACS list a connection test rewrote), the list
    // staying where the user left it. A hidden list queries afresh when it opens.
    function refresh() {
        if (!visible || !listReady || !listModel.isOutdated())
            return;
        var current = list.currentIndex;
        var y = list.contentY;
        listReady = false;
        listModel.requery();
        listReady = true;
        list.currentIndex = current;
        list.contentY = y;
    }

    function runQuery() {
        var where = new Array(0);
        var values = new Array(0);
        if (openedAccordion === 0) {
            where.push("patientId=?");
            values.push(ui.patientId);
        }
        if (search.text.length > 0) {
            // Any case of any letter; the typed text is a bound value. The
            // recordings: those of the patients whose name holds it (read in
            // the table's order, quickest to collect), the list read newest
            // first along its index ("+" keeps SQLite from fetching each
            // patient's recordings and sorting them all).
            where.push(pacsMode ? "contains_text(patientName, ?)"
                                : "+patientId in (select patientId from patientTable not indexed "
                                  + "where contains_text(patientName, ?))");
            values.push(search.text);
        }
        var filter = where.length > 0 ? "where " + where.join(" and ") + " " : "";
        if (pacsMode) {
            querySerial = listModel.setBoundQuery("SELECT * FROM pacsViewQmlKx " + filter
                + "order by patientName COLLATE NOCASE asc, extId asc, studyDate desc, id asc", values);
        } else {
            querySerial = listModel.setBoundQuery("SELECT * FROM ecgViewQmlKx " + filter
                + "order by studyDate desc, id desc", values);
        }
    }

    function showMode(mode) {
        openedAccordion = mode;
        headerLabel = mode === 0 ? "Saved ECGs" : (mode === 1 ? "All ECGs" : "PACS ECGs");
        reload();
        listReady = true;
        if (mode === 0 && search.text.length === 0) {
            list.currentIndex = cQmlInterface.fileGetCurrentModelIndex();
            list.positionViewAtIndex(list.currentIndex, ListView.Center);
        } else {
            list.currentIndex = -1;
        }
    }

    function rowChosen(row, model) {
        list.currentIndex = row;
        cQmlInterface.streamStartStop(false);
        if (pacsMode)
            cQmlInterface.dcmPacsItemSelected(Number(model.id));
        else
            cQmlInterface.fileSelectedLocal(Number(model.patientId), Number(model.id));
        visible = false;
    }

    // A recording that waits for its patient (patient 0) is listed too.
    function isUnassigned(model) {
        return !pacsMode && Number(model.patientId ?? -1) === 0;
    }

    // A row's first line: whose recording, and when (a PACS study whose
    // PACS gave no date: not known).
    function rowTitle(model) {
        var when = String(model.studyDate ?? "");
        return (isUnassigned(model) ? "Not assigned" : String(model.patientName ?? ""))
               + "  \u00B7  " + (when.length > 0 ? when : "date not known");
    }

    // A detail of a PACS row the PACS said: the list holds NULL (read here as
    // empty) for what it did not.
    function isSaid(value) {
        return value !== null && value !== undefined && String(value).length > 0;
    }

    // A PACS study's patient as the PACS described it: what it said, then
    // what it did not say named as not known, never shown as a value (the
    // fetch reads those from the study itself).
    function pacsDetails(model) {
        var said = [];
        var notKnown = [];
        if (isSaid(model.species))
            said.push(String(model.species) + (isSaid(model.breed) ? ", " + String(model.breed) : ""));
        else
            notKnown.push("species");
        if (!isSaid(model.breed))
            notKnown.push("breed");
        if (isSaid(model.sex))
            said.push(String(model.sex));
        else
            notKnown.push("sex");
        if (isSaid(model.birthday))
            said.push("born " + String(model.birthday));
        else
            notKnown.push("birth date");
        if (isSaid(model.weight) && Number(model.weight) > 0)
            said.push(String(model.weight) + " kg");
        else
            notKnown.push("weight");
        if (!isSaid(model.ownerFirst))
            notKnown.push("owner's first name");
        if (notKnown.length > 0)
            said.push("not known: " + notKnown.join(", "));
        return said.join("  \u00B7  ");
    }

    // The telemedicine case page of a recording, e.g. one finished later:
    // the recording is shown and its case opens in the browser.
    function openCase(row, model) {
        var id = Number(model.id);
        rowChosen(row, model);
        if (ui.fileQVLCaseUrl.length > 0)
            cQmlInterface.openQvlWindow(ui.fileQVLCaseUrl);
        else
            cQmlInterface.postLogMessage("no case page yet for ECG " + id);
    }

    function askDelete(model) {
        deleteDialog.fileId = Number(model.id);
        deleteDialog.text = isUnassigned(model)
            ? "You have requested that the ECG recorded on " + String(model.studyDate ?? "")
              + ", not assigned to a patient, gets deleted."
            : "You have requested that the ECG for " + String(model.patientName ?? "")
              + " recorded on " + String(model.studyDate ?? "") + " gets deleted.";
        deleteDialog.open();
    }

    onDoReload: refresh()
    // A hidden list must not take the model another view shows.
    onQmlPacsListRetrievalCompleted: if (visible && pacsMode) reload()
    onVisibleChanged: {
        if (!visible) {
            listReady = false;
            // A list not read to its end would hold its read for good.
            listModel.release(querySerial);
            return;
        }
        cQmlInterface.setFileListDrawerObject(view);
        showMode(openedAccordion);
    }
    Connections {
        target: view.listModel
        function onDataOutdated() { view.refresh(); }
    }
    onCloseRequested: visible = false
    Component.onCompleted: cQmlInterface.setFileListDrawerObject(view)

    tools: [
        Button { Accessible.role: Accessible.Button; Accessible.name: text; text: "Saved ECGs"; highlighted: view.openedAccordion === 0; onClicked: view.showMode(0) },
        Button { Accessible.role: Accessible.Button; Accessible.name: text; text: "All ECGs"; highlighted: view.openedAccordion === 1; onClicked: view.showMode(1) },
        Button {
            Accessible.role: Accessible.Button
            Accessible.name: text
            text: "PACS"
            visible: view.ui.dicomPacsConfigStatus === 1
            highlighted: view.openedAccordion === 2
            onClicked: view.showMode(2)
        }
    ]

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: view.defs.greenPadding
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            SearchBox {
                id: search
                objectName: "ecgSearch"
                Layout.fillWidth: true
                defs: view.defs
                placeholderText: "Search by Patient Name"
                onTextChanged: view.reload()
            }
            Button {
                objectName: "searchPacs"
                Accessible.role: Accessible.Button
                Accessible.name: text
                visible: view.pacsMode
                text: "Search PACS"
                onClicked: cQmlInterface.dcmLoadPacsList(search.text, "", "", "")
            }
            Button {
                objectName: "cancelPacsSearch"
                Accessible.role: Accessible.Button
                Accessible.name: text
                visible: view.pacsMode && view.ui.pacsSearchRunning
                text: "Cancel"
                onClicked: cQmlInterface.dcmCancelSearch()
            }
        }

        // Where the search stands, or how it ended.
        RowLayout {
            Layout.fillWidth: true
            visible: view.pacsMode && (view.ui.pacsSearchRunning || view.ui.pacsSearchText.length > 0)
            spacing: 8
            // Until the studies are listed; then how many have their details.
            BusyIndicator {
                objectName: "pacsSearchBusy"
                visible: view.ui.pacsSearchRunning && view.ui.pacsSearchListed === 0
                running: visible
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
            }
            ProgressBar {
                objectName: "pacsSearchProgress"
                visible: view.ui.pacsSearchRunning && view.ui.pacsSearchListed > 0
                from: 0
                to: Math.max(1, view.ui.pacsSearchListed)
                value: view.ui.pacsSearchDetailed
                Layout.preferredWidth: 160
                Accessible.name: "Details read"
            }
            Label {
                objectName: "pacsSearchState"
                Layout.fillWidth: true
                text: view.ui.pacsSearchText
                wrapMode: Text.WordWrap
                color: view.defs.colorText
                font.family: view.defs.commonFont
                font.pointSize: view.defs.fontSizeNormal
            }
        }

        Label {
            id: noEcgs
            objectName: "noEcgs"
            visible: list.count === 0 && !(view.pacsMode && view.ui.pacsSearchRunning)
            text: "No ECGs"
            color: view.defs.colorTextDim
            font.family: view.defs.commonFont
            font.pointSize: view.defs.fontSizeNormal
        }

        KeyboardList {
            id: list
            objectName: "ecgList"
            name: view.headerLabel
            emptyText: noEcgs.visible ? noEcgs.text : ""
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            // The list takes the shared model only once its query is set.
            model: view.listReady ? view.listModel : null
            highlightMoveDuration: 0
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            delegate: ItemDelegate {
                id: row
                required property int index
                required property var model
                Accessible.role: Accessible.ListItem
                width: ListView.view.width
                height: view.pacsMode ? 84 : 64
                background: Rectangle {
                    color: row.ListView.isCurrentItem ? "#d6ebeb" : (row.down ? "#eef3f3" : "transparent")
                }
                onClicked: view.rowChosen(row.index, row.model)
                Accessible.name: view.rowTitle(row.model)
                contentItem: RowLayout {
                    spacing: 16
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            objectName: "ecgRowTitle"
                            Layout.fillWidth: true
                            readonly property bool unassigned: view.isUnassigned(row.model)
                            text: view.rowTitle(row.model)
                            elide: Text.ElideRight
                            color: unassigned ? view.defs.colorRecording : view.defs.colorText
                            font.italic: unassigned
                            font.family: view.defs.commonFont
                            font.pointSize: view.defs.fontSizeListEntry
                        }
                        Label {
                            Layout.fillWidth: true
                            elide: Text.ElideRight
                            color: view.defs.colorTextDim
                            font.family: view.defs.commonFont
                            font.pointSize: view.defs.fontSizeListEntrySmall
                            text: {
                                var parts = view.isUnassigned(row.model) ? ["Select to save it for a patient"]
                                                                         : ["ID " + String(row.model.extId ?? "")];
                                var owner = (String(row.model.ownerFirst ?? "") + " " + String(row.model.ownerLast ?? "")).trim();
                                if (owner.length > 0)
                                    parts.push(owner);
                                if (String(row.model.duration ?? "").length > 0)
                                    parts.push(String(row.model.duration) + " s");
                                if (!view.pacsMode)
                                    parts.push(String(row.model.qvlCaseStatus ?? ""));
                                return parts.join("  \u00B7  ");
                            }
                        }
                        Label {
                            objectName: "pacsDetails"
                            visible: view.pacsMode
                            Layout.fillWidth: true
                            elide: Text.ElideRight
                            color: view.defs.colorTextDim
                            font.family: view.defs.commonFont
                            font.pointSize: view.defs.fontSizeListEntrySmall
                            text: visible ? view.pacsDetails(row.model) : ""
                        }
                    }
                    Button {
                        objectName: "openCase" + row.index
                        // Tab goes through the current row's buttons, not every row's.
                        focusPolicy: row.ListView.isCurrentItem ? Qt.StrongFocus : Qt.NoFocus
                        Accessible.role: Accessible.Button
                        Accessible.name: text
                        visible: !view.pacsMode && String(row.model.qvlCaseId ?? "").length > 0
                        text: "Open Case"
                        onClicked: view.openCase(row.index, row.model)
                    }
                    ToolButton {
                        objectName: "deleteEcg" + row.index
                        focusPolicy: row.ListView.isCurrentItem ? Qt.StrongFocus : Qt.NoFocus
                        Accessible.role: Accessible.Button
                        visible: !view.pacsMode
                        Accessible.name: "Delete ECG: " + view.rowTitle(row.model)
                        icon.source: view.defs.imgTrash
                        icon.width: 24
                        icon.height: 24
                        onClicked: view.askDelete(row.model)
                    }
                }
            }
        }
    }

    AlertDialog {
        id: deleteDialog
        objectName: "deleteEcgDialog"
        property int fileId: -1
        defs: view.defs
        title: "About to delete ECG"
        informativeText: "Are you sure you want to delete this file?"
        rejectText: "Cancel"
        onAccepted: {
            cQmlInterface.fileDeletedLocalIgnorePatient(deleteDialog.fileId);
            view.reload();
        }
    }
}
