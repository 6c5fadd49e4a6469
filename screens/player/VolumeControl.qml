import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import HLVZizer.Shell
import HLVZizer.Screens

// The volume button and, while expanded, its slider. Expands on hover or a press of the button; collapses
// on a second press or when the pointer leaves, never while the slider is dragged.
Item {
    id: root

    required property PlayerControlsController controls
    property bool narrow: false
    property bool expanded: false
    property real shownVolume: slider.pressed ? slider.value : controls.volume

    objectName: "player-volume-control"
    implicitHeight: 44
    implicitWidth: expanded ? (narrow ? 96 : 120) : 36
    clip: true
    Behavior on implicitWidth { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }

    HoverHandler {
        onHoveredChanged: {
            if (hovered)
                root.expanded = true
            else if (!slider.pressed)
                root.expanded = false
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0
        MediaIconButton {
            objectName: "player-volume-button"
            Layout.preferredWidth: 36
            code: root.controls.volumeIcon
            tip: root.controls.volumeTip
            iconSize: 22
            onClicked: {
                root.controls.controlsUsed()
                if (!slider.pressed)
                    root.expanded = !root.expanded
            }
        }
        Slider {
            id: slider
            objectName: "player-volume-slider"
            Layout.fillWidth: true
            visible: root.expanded
            enabled: !root.controls.volumeBusy
            from: 0
            to: 100
            stepSize: 0.5
            value: root.controls.volume
            focusPolicy: Qt.TabFocus
            Material.accent: Appearance.appColors.mediaWhite
            Accessible.name: "Âm lượng " + Math.round(root.shownVolume) + "%"
            ToolTip.visible: pressed
            ToolTip.text: Math.round(root.shownVolume) + "%"
            onPressedChanged: if (!pressed) root.controls.commitVolume(value)
            // The controller's volume, read back after each change (a drag breaks the binding).
            Connections {
                target: root.controls
                function onChanged() {
                    if (!slider.pressed)
                        slider.value = root.controls.volume
                }
            }
        }
    }
}
