import QtQuick
import QtQuick.Controls
import HLVZizer.Shell

// The floating snack bar: one notice at a time, each for its duration.
Item {
    id: root

    height: bar.height + 2 * Appearance.space.l
    visible: bar.opacity > 0

    Rectangle {
        id: bar
        objectName: "snack_bar"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Appearance.space.l
        width: Math.min(root.width - 2 * Appearance.space.l, Math.max(280, label.implicitWidth + 2 * Appearance.space.l))
        // The text's distance from the bar's edges.
        readonly property int textInset: 14
        height: label.implicitHeight + 2 * textInset
        radius: Appearance.radius.m
        color: Appearance.colors.inverseSurface
        opacity: timer.running ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 150 } }

        Label {
            id: label
            objectName: "snack_bar_text"
            anchors.fill: parent
            anchors.margins: bar.textInset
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
