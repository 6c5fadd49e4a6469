import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import HLVZizer.Shell

// Shown instead of everything else once another device took the session over; only "Logout" leads on.
Rectangle {
    id: root

    objectName: "session_ended_notice"
    color: Appearance.appColors.scrim

    Pane {
        anchors.centerIn: parent
        width: Math.min(400, root.width - 2 * Appearance.space.l)
        padding: Appearance.space.xxl
        background: Rectangle { color: Appearance.colors.surface; radius: Appearance.radius.m }

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: Appearance.space.l

            AppIcon {
                Layout.alignment: Qt.AlignHCenter
                code: 0xF02A0
                size: 48
                color: Appearance.colors.error
            }
            Label {
                objectName: "session_ended_message"
                Layout.fillWidth: true
                text: SessionGate.noticeMessage
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: Appearance.colors.onSurface
                font.pixelSize: Appearance.type.bodyLarge
                Accessible.name: text
            }
            TextButton {
                id: logout
                objectName: "session_ended_logout_button"
                Layout.fillWidth: true
                text: "Logout"
                highlighted: true
                focus: true
                onClicked: SessionGate.acknowledge()
            }
        }
    }

    Component.onCompleted: logout.forceActiveFocus()
}
