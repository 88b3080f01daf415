import QtQuick
import Qt.labs.platform as Platform

// The import dialog: a recording file, as data file or as DICOM file, handed
// to the import of its kind. It opens where it was left, the home folder the
// first time.
Item {
    id: dialogs

    required property UiDefs defs

    function openImport() {
        importDialog.open();
    }

    FileChooser {
        id: importDialog
        objectName: "importDialog"
        defs: dialogs.defs
        title: "Import ECG"
        acceptText: "Open"
        nameFilters: ["Malvorant ECG files (*.ecg)", "Dicom files (*.dce *.dcm)"]
        currentFolder: Platform.StandardPaths.writableLocation(Platform.StandardPaths.HomeLocation)
        onFileChosen: (file, filter) => {
            cQmlInterface.postLogMessage("import of " + file);
            if (filter === 1)
                cQmlInterface.importDcm(file.toString());
            else
                cQmlInterface.importEcg(file.toString());
        }
    }
}
