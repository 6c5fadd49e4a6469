import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import HLVZizer.Shell

// The floating snack bar: one notice at a time, each for its duration, with the notice's action button when
// it has one (the action runs in C++, see Notices).
Item {
    id: root

    height: bar.height + 2 * Appearance.space.l
    visible: bar.opacity > 0

    property string actionText: ""
    property int actionSerial: 0

    Rectangle {
        id: bar
        objectName: "snack_bar"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Appearance.space.l
        width: Math.min(root.width - 2 * Appearance.space.l,
                        Math.max(280, label.implicitWidth + 2 * Appearance.space.l
                                      + (action.visible ? action.implicitWidth + Appearance.space.s : 0)))
        // The text's distance from the bar's edges.
        readonly property int textInset: 14
        height: Math.max(label.implicitHeight + 2 * textInset, action.visible ? action.implicitHeight + Appearance.space.s : 0)
        radius: Appearance.radius.m
        color: Appearance.colors.inverseSurface
        opacity: timer.running ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 150 } }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: bar.textInset
            anchors.rightMargin: action.visible ? Appearance.space.xs : bar.textInset
            spacing: Appearance.space.s

            Label {
                id: label
                objectName: "snack_bar_text"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                verticalAlignment: Text.AlignVCenter
                color: Appearance.colors.onInverseSurface
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            TextButton {
                id: action
                objectName: "snack_bar_action"
                visible: root.actionText.length > 0
                flat: true
                text: root.actionText
                Material.foreground: Appearance.colors.inversePrimary
                onClicked: {
                    Notices.triggerAction(root.actionSerial)
                    timer.stop()
                }
            }
        }
    }

    Timer { id: timer }

    Connections {
        target: Notices
        function onShown(text: string, durationMs: int) {
            label.text = text
            timer.interval = durationMs
            timer.restart()
        }
        function onActionShown(actionText: string, serial: int) {
            root.actionText = actionText
            root.actionSerial = serial
        }
    }
}
