import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import HLVZizer.Shell

// The floating "Liên hệ" button: a chat bubble over its caption, in the accent fill.
TextButton {
    id: root
    objectName: "contact_button"

    implicitWidth: 64
    implicitHeight: 64
    focusPolicy: Qt.StrongFocus
    Material.elevation: 6
    Material.background: Appearance.appColors.accentFill
    Accessible.name: "Liên hệ"
    Accessible.role: Accessible.Button
    Accessible.ignored: !visible

    contentItem: Column {
        spacing: Appearance.space.xxs
        AppIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            fontCode: 0xe0b7
            size: 20
            color: Appearance.appColors.onAccent
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Liên hệ"
            font.pixelSize: Appearance.type.micro
            color: Appearance.appColors.onAccent
        }
    }
}
