import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import HLVZizer.Shell
import HLVZizer.Screens

// A labelled text field with a leading icon, an optional eye button for secrets and its message below.
// It shows `value` and reports what the user types through `edited`; it never keeps text of its own.
ColumnLayout {
    id: root

    property string label: ""
    property string value: ""
    property string error: ""
    property int iconFontCode: 0
    property bool secret: false
    property bool hidden: true
    property bool fieldEnabled: true
    property real fieldHeight: 48
    property alias field: input
    property alias inputMethodHints: input.inputMethodHints
    property alias horizontalAlignment: input.horizontalAlignment
    property alias font: input.font
    signal edited(string text)
    signal submitted()
    signal toggleHidden()

    spacing: Appearance.space.xs
    // The field's label names its group as well as the field: Qt 6.4 gives a password field no name of its
    // own in the accessibility tree, so a screen reader announces the group's.
    Accessible.role: Accessible.Grouping
    Accessible.name: root.label

    Label {
        text: root.label
        font.pixelSize: Appearance.type.small
        color: input.activeFocus ? Appearance.colors.primary : Appearance.colors.onSurfaceVariant
        Accessible.ignored: true
    }

    Item {
        Layout.fillWidth: true
        Layout.preferredHeight: root.fieldHeight

        TextField {
            id: input
            anchors.fill: parent
            text: root.value
            enabled: root.fieldEnabled
            echoMode: root.secret && root.hidden ? TextInput.Password : TextInput.Normal
            leftPadding: root.iconFontCode !== 0 ? 44 : Appearance.space.m
            rightPadding: root.secret ? 48 : Appearance.space.m
            topPadding: 0
            bottomPadding: 0
            verticalAlignment: TextInput.AlignVCenter
            color: Appearance.colors.onSurface
            selectByMouse: true
            persistentSelection: true
            Accessible.name: root.label
            Accessible.description: root.error
            background: Rectangle {
                radius: Appearance.radius.m
                color: Appearance.colors.surface
                border.width: input.activeFocus ? 2 : 1
                border.color: input.activeFocus ? Appearance.colors.primary
                            : root.error.length > 0 ? Appearance.colors.error
                            : input.enabled ? Appearance.colors.outlineVariant
                            : Appearance.withAlpha(Appearance.colors.outlineVariant, 0.6)
            }
            onTextEdited: {
                root.edited(text)
                // What the state holder refused (its value did not follow) leaves the field at once.
                if (text !== root.value)
                    text = Qt.binding(() => root.value)
            }
            onAccepted: root.submitted()

            AppIcon {
                visible: root.iconFontCode !== 0
                anchors.left: parent.left
                anchors.leftMargin: Appearance.space.m
                anchors.verticalCenter: parent.verticalCenter
                fontCode: root.iconFontCode
                size: 20
            }
        }

        IconButton {
            visible: root.secret
            anchors.right: parent.right
            anchors.rightMargin: Appearance.space.xxs
            anchors.verticalCenter: parent.verticalCenter
            // visibility / visibility_off
            fontCode: root.hidden ? 0xE8F4 : 0xE8F5
            tip: root.hidden ? "Hiện mật khẩu" : "Ẩn mật khẩu"
            // Always active: the secret can be shown or hidden while the form is busy.
            onClicked: root.toggleHidden()
        }
    }

    Label {
        visible: root.error.length > 0
        Layout.fillWidth: true
        text: root.error
        wrapMode: Text.Wrap
        font.pixelSize: Appearance.type.caption
        color: Appearance.colors.error
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
}
