pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import HLVZizer.Player
import HLVZizer.Shell
import HLVZizer.Screens

// The mini player: the playing video in a small frameless window that stays on top of other windows, with
// the moving watermark. On hover: ten seconds back, play/pause and ten seconds forward in the centre, the
// time below, "Mở lại" and close at the top. Dragged anywhere to move, from its corner to resize (16:9).
// The keys are the controller's (see MiniPlayer::handleKey).
Window {
    id: window

    required property MiniPlayer controller
    readonly property PlayerScreenController player: controller.player
    readonly property PlaybackFlow flow: player ? player.flow : null
    readonly property bool shown: controller.controlsVisible

    objectName: "mini_player_window"
    title: flow ? flow.title : "HLV Zizer"
    flags: Qt.Window | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    transientParent: null
    minimumWidth: 240
    minimumHeight: 135
    color: Appearance.appColors.mediaBlack
    Material.theme: Appearance.dark ? Material.Dark : Material.Light
    Material.accent: Appearance.appColors.accent
    // The window manager's close (Alt+F4) closes the mini player.
    onClosing: window.controller.close()

    FocusScope {
        id: root
        objectName: "mini_player"
        anchors.fill: parent
        focus: true
        Accessible.role: Accessible.Pane
        Accessible.name: "Trình phát thu nhỏ"
        Keys.onPressed: event => { event.accepted = window.controller.handleKey(event.key, event.modifiers) }

        Item {
            id: videoBox
            objectName: "mini_player_video_box"
            anchors.fill: parent
            // The scrim under the hover controls is the picture drawn darker (black at 35 %), fading with
            // them: nothing is blended over every video frame.
            property real shade: window.shown ? 0.35 : 0
            Behavior on shade { NumberAnimation { duration: 150 } }
            Component.onCompleted: {
                const surface = window.player ? window.player.buildVideoView(videoBox) as MpvVideoSurface : null
                if (surface) {
                    surface.anchors.fill = videoBox
                    surface.shade = Qt.binding(() => videoBox.shade)
                }
            }
        }

        Text {
            objectName: "mini_player_watermark"
            z: 1
            visible: text.length > 0 && window.flow !== null
            text: window.player ? window.player.userName : ""
            font.pixelSize: Appearance.type.caption
            font.weight: Font.DemiBold
            color: Appearance.colors.primary
            opacity: 0.15
            x: window.flow ? (root.width - width) / 2 * (1 + window.flow.watermarkX) : 0
            y: window.flow ? (root.height - height) / 2 * (1 + window.flow.watermarkY) : 0
            Behavior on x { NumberAnimation { duration: 200 } }
            Behavior on y { NumberAnimation { duration: 200 } }
            Accessible.ignored: true
        }

        // Waiting or failed (a new stream opens after a change): the flow's own words.
        Label {
            objectName: "mini_player_status"
            z: 1
            anchors.centerIn: parent
            width: parent.width - 2 * Appearance.space.l
            visible: window.flow !== null && window.flow.view !== PlaybackFlow.Picture
            text: !window.flow ? "" : window.flow.view === PlaybackFlow.Error ? window.flow.message
                                                                                : window.flow.busyMessage
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: Appearance.appColors.mediaWhite70
        }

        // Only a real move of the pointer counts: a finger hovers nothing.
        HoverHandler {
            acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad | PointerDevice.Stylus
            onHoveredChanged: window.controller.setHovered(hovered)
        }

        // Dragging anywhere moves the window: by the window manager where it offers it, else by hand.
        DragHandler {
            id: mover
            target: null
            property point startPointer
            property point startWindow
            property bool byHand: false
            onActiveChanged: {
                if (!active) {
                    window.controller.rememberPlace(Qt.rect(window.x, window.y, window.width, window.height))
                    return
                }
                byHand = !window.startSystemMove()
                startPointer = Qt.point(window.x + centroid.scenePosition.x, window.y + centroid.scenePosition.y)
                startWindow = Qt.point(window.x, window.y)
            }
            onCentroidChanged: {
                if (!active || !byHand)
                    return
                const x = window.x + centroid.scenePosition.x
                const y = window.y + centroid.scenePosition.y
                window.x = startWindow.x + x - startPointer.x
                window.y = startWindow.y + y - startPointer.y
            }
        }

        Item {
            id: controls
            objectName: "mini_player_controls"
            anchors.fill: parent
            z: 2
            opacity: window.shown ? 1 : 0
            visible: opacity > 0
            enabled: window.shown
            Behavior on opacity { NumberAnimation { duration: 150 } }

            RowLayout {
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: Appearance.space.xs
                spacing: 0
                MediaIconButton {
                    objectName: "mini_player_reopen_button"
                    fontCode: 0xf1ce
                    tip: "Mở lại"
                    iconSize: 20
                    onClicked: window.controller.reopen()
                }
                MediaIconButton {
                    objectName: "mini_player_close_button"
                    code: 0xE16A
                    tip: "Đóng"
                    iconSize: 20
                    onClicked: window.controller.close()
                }
            }

            Row {
                anchors.centerIn: parent
                spacing: Appearance.space.m
                MediaIconButton {
                    objectName: "mini_player_back10_button"
                    anchors.verticalCenter: parent.verticalCenter
                    enabled: window.flow !== null && window.flow.canSeek
                    code: enabled ? 0xE524 : 0xE0E1
                    tip: enabled ? "−10 giây" : "Hết lượt tua"
                    iconSize: 28
                    onClicked: window.flow.seekBy(-10)
                }
                MediaIconButton {
                    objectName: "mini_player_play_button"
                    anchors.verticalCenter: parent.verticalCenter
                    readonly property bool playing: window.flow !== null && window.flow.playing
                    code: playing ? 0xE47C : 0xE4CB
                    tip: playing ? "Tạm dừng" : "Phát"
                    iconSize: 40
                    implicitWidth: 56
                    implicitHeight: 56
                    onClicked: window.flow.togglePlay()
                }
                MediaIconButton {
                    objectName: "mini_player_forward10_button"
                    anchors.verticalCenter: parent.verticalCenter
                    enabled: window.flow !== null && window.flow.canSeek
                    code: enabled ? 0xE2C5 : 0xE0E1
                    tip: enabled ? "+10 giây" : "Hết lượt tua"
                    iconSize: 28
                    onClicked: window.flow.seekBy(10)
                }
            }

            Rectangle {
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                anchors.margins: Appearance.space.s
                implicitWidth: timeLabel.implicitWidth + 16
                implicitHeight: timeLabel.implicitHeight + 8
                radius: height / 2
                color: Appearance.withAlpha(Appearance.appColors.mediaBlack, 0.55)
                Label {
                    id: timeLabel
                    objectName: "mini_player_time_text"
                    anchors.centerIn: parent
                    text: window.player && window.flow
                          ? window.player.timeText(window.flow.positionMs, window.flow.durationMs) : ""
                    font.pixelSize: Appearance.type.caption
                    font.weight: Font.Medium
                    color: Appearance.appColors.mediaWhite
                    Accessible.name: text
                }
            }
        }

        // A refused seek and other notices of the player, where the student looks now.
        Rectangle {
            objectName: "mini_player_message"
            z: 3
            visible: window.controller.message.length > 0
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.top
            anchors.topMargin: 44
            width: Math.min(parent.width - 2 * Appearance.space.s, messageLabel.implicitWidth + 24)
            height: messageLabel.implicitHeight + 12
            radius: 8
            color: Appearance.withAlpha(Appearance.appColors.mediaBlack, 0.8)
            Label {
                id: messageLabel
                anchors.fill: parent
                anchors.margins: 6
                text: window.controller.message
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: Appearance.type.caption
                color: Appearance.appColors.mediaWhite
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
        }

        // The corner to resize from, keeping 16:9 (the keys + and − do it too).
        Item {
            objectName: "mini_player_resize_grip"
            z: 4
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            width: 24
            height: 24
            Accessible.ignored: true
            AppIcon {
                anchors.centerIn: parent
                fontCode: 0xf1e4
                size: 16
                color: Appearance.appColors.mediaWhite70
                visible: window.shown
            }
            HoverHandler { cursorShape: Qt.SizeFDiagCursor }
            DragHandler {
                target: null
                property rect startPlace
                property point startPointer
                onActiveChanged: {
                    if (active) {
                        startPlace = Qt.rect(window.x, window.y, window.width, window.height)
                        startPointer = Qt.point(window.x + centroid.scenePosition.x,
                                                window.y + centroid.scenePosition.y)
                    } else {
                        window.controller.rememberPlace(Qt.rect(window.x, window.y, window.width, window.height))
                    }
                }
                onCentroidChanged: {
                    if (!active)
                        return
                    const place = window.controller.resizedPlace(
                        startPlace, Qt.point(window.x + centroid.scenePosition.x - startPointer.x,
                                             window.y + centroid.scenePosition.y - startPointer.y))
                    window.width = place.width
                    window.height = place.height
                }
            }
        }
    }
}
