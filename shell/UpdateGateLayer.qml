import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import HLVZizer.Shell

// While an update is pending: a barrier in the scrim colour that ignores every tap, and the gate card.
Rectangle {
    id: root

    required property MandatoryUpdateGate gate
    required property string key
    required property string installText
    required property string leaveText

    color: Appearance.appColors.scrim

    // The barrier: takes every press and wheel turn, does nothing with them.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        preventStealing: true
        onWheel: wheel => wheel.accepted = true
    }

    Pane {
        objectName: root.key
        anchors.centerIn: parent
        width: Math.min(420, root.width - 2 * Appearance.space.l)
        padding: Appearance.space.xxl
        background: Rectangle { color: Appearance.colors.surface; radius: Appearance.radius.m }

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: Appearance.space.m

            AppIcon {
                Layout.alignment: Qt.AlignHCenter
                code: 0xE62F // sync
                size: 48
                color: Appearance.colors.primary
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "Cần cập nhật phiên bản mới"
                font.pixelSize: Appearance.type.title
                font.weight: Font.Medium
                color: Appearance.colors.onSurface
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: root.gate.text
                color: Appearance.colors.onSurfaceVariant
                Accessible.name: text
            }
            TextButton {
                id: install
                objectName: root.key.replace("_gate", "_button")
                Layout.fillWidth: true
                text: root.installText
                highlighted: true
                focus: true
                // The keyboard stays on the gate: Tab goes between its two buttons only.
                KeyNavigation.tab: leave
                KeyNavigation.backtab: leave
                onClicked: root.gate.install()
            }
            TextButton {
                id: leave
                objectName: root.key.replace("update_gate", root.key.startsWith("desktop") ? "exit_button" : "cancel_button")
                Layout.fillWidth: true
                text: root.leaveText
                flat: true
                KeyNavigation.tab: install
                KeyNavigation.backtab: install
                onClicked: root.gate.exit()
            }
        }
    }

    Component.onCompleted: UpdateGates.holdFocus(root, install)
}
