pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import HLVZizer.Shell
import HLVZizer.Screens

// The controls over the video: ten seconds back and forward, play and pause in the centre; the time,
// volume, extra volume, speed, the mini player and full screen along the bottom with the position slider. Fades with the
// controls-visible flag and takes no input while hidden. A press leaves the keyboard where it was: the
// controls take the focus only from Tab, and hold the controls up while they have it.
FocusScope {
    id: root

    required property PlayerScreenController controller
    property bool narrow: false
    readonly property PlaybackFlow flow: controller.flow
    readonly property PlayerControlsController controls: controller.controls
    property real dragPosition: -1
    // A press on the video: the page takes the keyboard back from a text field.
    signal videoPressed()

    objectName: "player_controls_overlay"
    opacity: flow.controlsVisible ? 1 : 0
    // Shown at once (not at the end of the fade) so that Tab, which shows them, can enter them.
    visible: opacity > 0 || flow.controlsVisible
    enabled: flow.controlsVisible
    Behavior on opacity { NumberAnimation { duration: 200 } }
    onActiveFocusChanged: flow.holdControls(activeFocus)

    // A tap on an empty part toggles the controls; any press first shows them.
    MouseArea {
        anchors.fill: parent
        onPressed: mouse => { root.videoPressed(); root.flow.showControls(); mouse.accepted = true }
        onClicked: root.flow.toggleControls()
    }

    Row {
        anchors.centerIn: parent
        spacing: 45
        MediaIconButton {
            objectName: "player_back10_button"
            anchors.verticalCenter: parent.verticalCenter
            enabled: root.flow.canSeek
            code: root.flow.canSeek ? 0xE524 : 0xE0E1
            tip: root.flow.canSeek ? "−10 giây" : "Hết lượt tua"
            iconSize: 32
            implicitWidth: 56
            implicitHeight: 56
            onClicked: root.flow.seekBy(-10)
        }
        MediaIconButton {
            objectName: "player_play_button"
            anchors.verticalCenter: parent.verticalCenter
            code: root.flow.playing ? 0xE47C : 0xE4CB
            tip: root.flow.playing ? "Tạm dừng" : "Phát"
            iconSize: 48
            implicitWidth: 72
            implicitHeight: 72
            onClicked: root.flow.togglePlay()
        }
        MediaIconButton {
            objectName: "player_forward10_button"
            anchors.verticalCenter: parent.verticalCenter
            enabled: root.flow.canSeek
            code: root.flow.canSeek ? 0xE2C5 : 0xE0E1
            tip: root.flow.canSeek ? "+10 giây" : "Hết lượt tua"
            iconSize: 32
            implicitWidth: 56
            implicitHeight: 56
            onClicked: root.flow.seekBy(10)
        }
    }

    Item {
        id: bottomBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: bottomColumn.implicitHeight + 2 * Appearance.space.s

        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0.0; color: Appearance.withAlpha(Appearance.appColors.mediaBlack, 0.2) }
                GradientStop { position: 1.0; color: Appearance.withAlpha(Appearance.appColors.mediaBlack, 0.9) }
            }
        }

        ColumnLayout {
            id: bottomColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: Appearance.space.s
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                spacing: Appearance.space.xs

                Rectangle {
                    Layout.alignment: Qt.AlignVCenter
                    implicitWidth: timeLabel.implicitWidth + 20
                    implicitHeight: timeLabel.implicitHeight + 10
                    radius: height / 2
                    color: Appearance.withAlpha(Appearance.appColors.mediaBlack, 0.45)
                    Label {
                        id: timeLabel
                        objectName: "player_time_text"
                        anchors.centerIn: parent
                        text: root.controller.timeText(root.flow.positionMs, root.flow.durationMs)
                        font.pixelSize: Appearance.type.caption
                        font.weight: Font.Medium
                        color: Appearance.appColors.mediaWhite
                        Accessible.name: text
                    }
                }
                Item { Layout.fillWidth: true }
                VolumeControl {
                    id: volume
                    Layout.leftMargin: expanded && root.narrow ? -4 : 0
                    controls: root.controls
                    narrow: root.narrow
                }
                ExtraVolumeToggle {
                    visible: root.controls.supportsExtraVolume
                    controls: root.controls
                }
                TextToolButton {
                    id: speedButton
                    objectName: "player_speed_button"
                    text: root.controls.rateLabel
                    font.pixelSize: Appearance.type.small
                    font.bold: true
                    Material.foreground: Appearance.appColors.mediaWhite
                    focusPolicy: Qt.TabFocus
                    ToolTip.visible: hovered || visualFocus
                    ToolTip.text: "Tốc độ phát"
                    ToolTip.delay: 500
                    Accessible.name: "Tốc độ phát " + text
                    onClicked: speedMenu.open()
                    Menu {
                        id: speedMenu
                        objectName: "player_speed_menu"
                        y: -implicitHeight
                        Repeater {
                            model: root.controls.rateOptions
                            MenuOption {
                                required property var modelData
                                objectName: "player_speed_" + modelData.label
                                text: modelData.label
                                font.bold: modelData.value === root.controls.rate
                                onTriggered: root.controls.chooseRate(modelData.value)
                            }
                        }
                    }
                }
                MediaIconButton {
                    objectName: "player_mini_button"
                    fontCode: 0xe911
                    tip: "Thu nhỏ"
                    onClicked: root.controller.requestMiniWindow()
                }
                MediaIconButton {
                    objectName: "player_fullscreen_button"
                    code: root.controller.fullScreen ? 0xE2CC : 0xE2CB
                    tip: root.controller.fullScreen ? "Thoát toàn màn hình" : "Toàn màn hình"
                    onClicked: { root.flow.showControls(); root.controller.toggleFullScreen() }
                }
            }

            Slider {
                id: positionSlider
                objectName: "player_position_slider"
                Layout.fillWidth: true
                visible: root.flow.durationMs > 0
                enabled: root.flow.canSeek
                from: 0
                to: Math.max(1, root.flow.durationMs)
                value: root.dragPosition >= 0 ? root.dragPosition : root.flow.positionMs
                focusPolicy: Qt.TabFocus
                Material.accent: Appearance.colors.primary
                Accessible.name: "Vị trí phát"
                onMoved: { root.flow.showControls(); root.dragPosition = value }
                onPressedChanged: {
                    if (!pressed && root.dragPosition >= 0) {
                        const target = Math.round(root.dragPosition)
                        root.dragPosition = -1
                        root.flow.seekToMs(target)
                    }
                }
            }
            ProgressBar {
                objectName: "player_duration_pending"
                Layout.fillWidth: true
                Layout.preferredHeight: 3
                Layout.topMargin: Appearance.space.s
                visible: root.flow.durationMs <= 0
                indeterminate: true
            }
        }
    }

    // Sees every press over the controls without taking it (the buttons and the video still get theirs):
    // any press keeps the controls up, and a press away from the volume control closes it.
    Item {
        anchors.fill: parent
        z: 100
        PointHandler {
            onActiveChanged: {
                if (active) {
                    root.flow.showControls()
                    volume.pressedOutside(parent, point.pressPosition)
                }
            }
        }
    }
}
