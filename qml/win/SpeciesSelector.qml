pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The species of the next recording, asked when streaming starts.
Popup {
    id: selector

    required property UiDefs defs
    required property UiData ui
    // Drawn as its heading; assistive technology reads it as the popup's name.
    readonly property string title: "Select Species"

    readonly property var choices: [
        { label: "Canine", img: defs.imgCanine, tmp: 1, sent: 1 },
        { label: "Feline", img: defs.imgFeline, tmp: 2, sent: 2 },
        { label: "Other", img: defs.imgOtherAnimal, tmp: 3, sent: 0 }
    ]

    // "Other" reaches the analysis as 0: no species preset.
    function choose(index) {
        var choice = choices[index];
        ui.tmpSpecies = choice.tmp;
        cQmlInterface.onRecordSpeciesSelector(choice.sent);
        close();
    }

    modal: true
    // The keys go to the question while it shows, on its first choice; Tab
    // and the arrows go round the choices. It has no Cancel, and Escape does
    // not close it either.
    focus: true
    onAboutToShow: firstChoice.focus = true
    anchors.centerIn: Overlay.overlay
    width: 560
    padding: 28
    closePolicy: Popup.NoAutoClose

    background: Rectangle {
        radius: 8
        color: "white"
    }

    // A child, not the contentItem: the first choice's id would make that
    // no deferred property. The popup takes its size.
    ColumnLayout {
        anchors.fill: parent
        spacing: 14
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: selector.title
            font.family: selector.defs.commonFont
            font.pointSize: selector.defs.fontSizeSpecies
            font.bold: true
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "This selection allows Malvorant the best ECG recording possible."
            font.family: selector.defs.commonFont
            font.pointSize: selector.defs.fontSizeSpeciesSmall
            color: selector.defs.colorTextDim
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 24

            // From the focused choice to the one before or after it, round.
            function step(by) {
                const choices = children;
                for (let i = 0; i < choices.length; ++i) {
                    if (choices[i].activeFocus) {
                        choices[(i + by + choices.length) % choices.length].forceActiveFocus();
                        return;
                    }
                }
            }
            Keys.onLeftPressed: step(-1)
            Keys.onUpPressed: step(-1)
            Keys.onRightPressed: step(1)
            Keys.onDownPressed: step(1)

            SpeciesButton {
                id: firstChoice
                defs: selector.defs
                text: "Canine"
                image: selector.defs.imgCanine
                onClicked: selector.choose(0)
            }
            SpeciesButton {
                defs: selector.defs
                text: "Feline"
                image: selector.defs.imgFeline
                onClicked: selector.choose(1)
            }
            SpeciesButton {
                defs: selector.defs
                text: "Other"
                image: selector.defs.imgOtherAnimal
                onClicked: selector.choose(2)
            }
        }
    }
}
