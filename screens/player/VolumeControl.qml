import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import HLVZizer.Shell
import HLVZizer.Screens

// The volume button and, while expanded, its slider; when it expands and collapses is the controller's
// rule (hover, the button, a press elsewhere: see `pressedOutside`).
Item {
    id: root

    required property PlayerControlsController controls
    property bool narrow: false
    readonly property bool expanded: controls.volumeExpanded
    property real shownVolume: slider.pressed ? slider.value : controls.volume

    objectName: "player-volume-control"
    implicitHeight: 44
    implicitWidth: expanded ? (narrow ? 96 : 120) : 36
    clip: true
    Behavior on implicitWidth { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }

    // A press somewhere else over the video (at `point` in the coordinates of `item`).
    function pressedOutside(item: Item, point: point) {
        const local = root.mapFromItem(item, point.x, point.y)
        if (!root.contains(local))
            root.controls.pressOutsideVolume(slider.pressed)
    }

    HoverHandler {
        id: hover
        // A finger's press is no hover: a tap on the button alone opens the control.
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad | PointerDevice.Stylus
        onHoveredChanged: root.controls.hoverVolume(hovered, slider.pressed)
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
            onClicked: root.controls.pressVolumeButton(slider.pressed)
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
            onPressedChanged: {
                if (!pressed) {
                    root.controls.commitVolume(value)
                    root.controls.releaseVolumeSlider(hover.hovered)
                }
            }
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
