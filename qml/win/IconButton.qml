import QtQuick
import QtQuick.Controls

// A square icon button with a tool tip.
AbstractButton {
    id: button

    property url iconSource
    property string tip: ""
    property bool checkedLook: false
    property int iconSize: 30
    // What assistive technology is told the button is: a push button, or one
    // of a choice (RadioButton) or a switch (CheckBox), checked while drawn so.
    property int accessibleRole: Accessible.Button

    Accessible.role: button.accessibleRole
    // While assistive technology listens, Qt Quick Controls of this Qt put
    // the control type's own role back over this one: it is set again.
    Accessible.onRoleChanged: {
        if (Accessible.role !== button.accessibleRole)
            Accessible.role = button.accessibleRole;
    }
    Accessible.name: tip
    checked: checkedLook

    implicitWidth: iconSize + 14
    implicitHeight: iconSize + 14
    opacity: enabled ? 1.0 : 0.35
    hoverEnabled: true

    ToolTip.visible: hovered && tip.length > 0
    ToolTip.text: tip
    ToolTip.delay: 600

    background: Rectangle {
        radius: 6
        color: button.checkedLook ? "#cfe3e4" : (button.down ? "#dbe6e7" : (button.hovered ? "#e8f0f0" : "transparent"))
        border.color: button.checkedLook ? "#2a8c8f" : "transparent"
    }

    contentItem: Image {
        source: button.iconSource
        sourceSize.width: button.iconSize
        sourceSize.height: button.iconSize
        fillMode: Image.Pad
    }
}
