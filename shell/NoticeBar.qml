import QtQuick
import QtQuick.Controls
import HLVZizer.Shell

// The floating snack bar: one notice at a time, each for its duration.
Item {
    id: root

    height: bar.height + 32
    visible: bar.opacity > 0

    Rectangle {
        id: bar
        objectName: "snack_bar"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        width: Math.min(root.width - 32, Math.max(280, label.implicitWidth + 32))
        height: label.implicitHeight + 28
        radius: 4
        color: Appearance.colors.inverseSurface
        opacity: timer.running ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 150 } }

        Label {
            id: label
            objectName: "snack_bar_text"
            anchors.fill: parent
            anchors.margins: 14
            wrapMode: Text.Wrap
            verticalAlignment: Text.AlignVCenter
            color: Appearance.colors.onInverseSurface
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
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
    }
}
