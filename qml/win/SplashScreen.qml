import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The splash screen with the terms of use, shown until the user accepts them.
Item {
    id: splash

    required property UiDefs defs

    // Invoked by the bridge when the terms have not been accepted.
    signal qmlShowSplashScreen()

    // The terms page, shown in the in-application browser.
    signal pageRequested(url url, string title)

    visible: false

    onQmlShowSplashScreen: {
        visible = true;
        termsPopup.open();
    }

    Component.onCompleted: cQmlInterface.setSplashScreenObject(splash)

    function declined() {
        termsPopup.close();
        cQmlInterface.splashScreenTucAction(0);
    }

    // Takes every click while the splash is up.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    Rectangle {
        anchors.fill: parent
        color: "#10383b"
    }

    Image {
        anchors.fill: parent
        source: splash.visible ? splash.defs.imgSplash : ""
        fillMode: Image.PreserveAspectCrop
    }

    Popup {
        id: termsPopup
        // Drawn as its heading; assistive technology reads it as the popup's name.
        readonly property string title: "Malvorant Terms of Use"
        modal: true
        dim: false
        // The keys go to the terms while they show, Return to Accept;
        // Escape answers as Cancel does.
        focus: true
        closePolicy: Popup.NoAutoClose
        anchors.centerIn: Overlay.overlay
        width: 560
        padding: 28

        background: Rectangle {
            radius: 10
            color: "white"
        }

        contentItem: ColumnLayout {
            spacing: 16
            Keys.onEscapePressed: splash.declined()
            Label {
                text: termsPopup.title
                font.family: splash.defs.commonFont
                font.pointSize: splash.defs.fontSizeHeading + 6
                font.bold: true
                color: splash.defs.colorText
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Before you use this product you must accept the Yarlo Malvorant Terms of Use"
                font.family: splash.defs.commonFont
                font.pointSize: splash.defs.fontSizeNormal
                color: splash.defs.colorText
            }
            Label {
                text: "<a href=\"tuc\">View Terms of Use</a>"
                textFormat: Text.StyledText
                linkColor: splash.defs.colorAccent
                font.family: splash.defs.linkFont
                font.pointSize: splash.defs.fontSizeNormal
                onLinkActivated: splash.pageRequested("qrc:/qml/win/html/tuc.html", "Malvorant Terms of Use")
                // Assistive technology reads a text as text: the link is told here.
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.NoButton
                    cursorShape: Qt.PointingHandCursor
                    Accessible.role: Accessible.Link
                    Accessible.name: "View Terms of Use"
                    Accessible.onPressAction: splash.pageRequested("qrc:/qml/win/html/tuc.html", "Malvorant Terms of Use")
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: 8
                spacing: 12
                Button {
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    text: "Cancel"
                    font.family: splash.defs.commonFont
                    font.pointSize: splash.defs.fontSizeNormal
                    onClicked: splash.declined()
                }
                Button {
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    text: "Accept"
                    highlighted: true
                    focus: true
                    font.family: splash.defs.commonFont
                    font.pointSize: splash.defs.fontSizeNormal
                    onClicked: {
                        termsPopup.close();
                        splash.visible = false;
                        cQmlInterface.splashScreenTucAction(1);
                    }
                }
            }
        }
    }
}
