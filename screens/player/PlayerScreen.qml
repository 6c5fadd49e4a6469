import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import HLVZizer.Player
import HLVZizer.Shell
import HLVZizer.Screens

// The page of one lesson video: the video with its controls, the course contents beside it (from 1000 wide)
// or in a drawer, the resume prompt and the extra-volume warning. Everything it shows comes from `controller`;
// everything the student does is forwarded to it.
Page {
    id: root

    required property PlayerScreenController controller
    readonly property PlaybackFlow flow: controller.flow
    readonly property PlayerControlsController controls: controller.controls
    readonly property bool fullScreen: controller.fullScreen
    readonly property bool wide: width >= 1000 && !fullScreen

    // The video surface; while it draws straight into the window under the scene, nothing beneath it may
    // paint over its rectangle: the page leaves its background to the surface's bars (the same black).
    readonly property MpvVideoSurface videoSurface:
        surfaceLoader.item ? (surfaceLoader.item as VideoSurfaceHolder).surface : null
    readonly property bool videoUnderScene: videoSurface !== null && videoSurface.drawnUnderScene

    objectName: "player_screen"
    focus: true
    background: Rectangle { color: root.videoUnderScene ? "transparent" : Appearance.appColors.mediaBlack }
    // Keys that reach the page unused: the player's own keys when they apply (see the controller); Escape
    // leaves full screen there, else it goes back.
    Keys.onPressed: event => { event.accepted = root.controller.handleKey(event.key, event.modifiers) }
    Keys.onEscapePressed: event => {
        if (!root.controller.handleKey(event.key, event.modifiers))
            Navigator.pop()
    }
    Component.onCompleted: controller.attach(root, focusSink)
    Connections {
        target: root.controller
        function onNotesFieldRequested() {
            if (root.wide) {
                sidePanel.focusNotesField()
            } else if (drawer.opened) {
                drawerPanel.focusNotesField()
            } else {
                drawer.focusNotesWhenOpened = true
                drawer.open()
            }
        }
    }
    onWideChanged: if (wide) drawer.close()
    onFullScreenChanged: if (fullScreen) drawer.close()

    header: ToolBar {
        visible: !root.fullScreen
        implicitHeight: 56
        background: Rectangle { color: Appearance.appColors.mediaBlack }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: Appearance.space.xs
            anchors.rightMargin: Appearance.space.s
            spacing: Appearance.space.xs
            MediaIconButton {
                objectName: "player_back_button"
                code: 0xE092
                tip: "Quay lại"
                onClicked: Navigator.pop()
            }
            Label {
                objectName: "player_title"
                Layout.fillWidth: true
                text: root.flow.title
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Appearance.type.titleSmall
                font.weight: Font.Medium
                color: Appearance.appColors.mediaWhite
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            MediaIconButton {
                objectName: "player_contents_button"
                visible: !root.wide
                code: 0xF1C2
                tip: "Mục lục"
                onClicked: drawer.open()
            }
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            id: playerArea
            objectName: "player_area"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            // Takes the focus from a text field when the video is pressed, so the player's keys work again.
            Item {
                id: focusSink
                objectName: "player_focus_sink"
                Accessible.ignored: true
            }

            // Only a real move of the pointer shows the controls: the scene sends hover updates of its own
            // on every new video frame while the pointer rests.
            HoverHandler {
                id: hover
                // A finger hovers nothing: its lifting is no pointer leaving (the controls hide on their timer).
                acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad | PointerDevice.Stylus
                property point last: Qt.point(-1, -1)
                onPointChanged: {
                    const p = point.position
                    if (hovered && (Math.abs(p.x - last.x) >= 1 || Math.abs(p.y - last.y) >= 1)) {
                        last = p
                        root.flow.showControls()
                    }
                }
                onHoveredChanged: hovered ? root.flow.showControls() : root.flow.pointerLeft()
            }

            // The area shows one of three views, as the flow chooses (flow.view): the video view, the
            // waiting column and the error card below.
            // The video view: the picture on media black with the moving watermark.
            Item {
                id: videoView
                anchors.fill: parent
                visible: root.flow.view === PlaybackFlow.Picture && !root.controller.miniWindow

                Item {
                    id: videoBox
                    objectName: "player_video_box"
                    anchors.centerIn: parent
                    width: Math.min(parent.width, parent.height * 16 / 9)
                    height: width * 9 / 16
                    // The surface exists only while the picture is drawn here, not in the mini player.
                    Loader {
                        id: surfaceLoader
                        anchors.fill: parent
                        active: !root.controller.miniWindow
                        sourceComponent: VideoSurfaceHolder {}
                        onLoaded: {
                            const holder = item as VideoSurfaceHolder
                            holder.build(root.controller)
                            // The scrim while the controls show: the picture is drawn darker (black at 20 %),
                            // so no layer is blended over every video frame. Around the picture all is black.
                            holder.shade = Qt.binding(() => root.flow.controlsVisible ? 0.2 : 0)
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onPressed: focusSink.forceActiveFocus()
                        onClicked: root.flow.toggleControls()
                    }
                    Text {
                        objectName: "player_watermark"
                        // Above the video surface, which is added to the box after this item.
                        z: 1
                        visible: text.length > 0
                        text: root.controller.userName
                        font.pixelSize: Appearance.type.subtitle
                        font.weight: Font.DemiBold
                        color: Appearance.colors.primary
                        opacity: 0.15
                        x: (videoBox.width - width) / 2 * (1 + root.flow.watermarkX)
                        y: (videoBox.height - height) / 2 * (1 + root.flow.watermarkY)
                        Behavior on x { NumberAnimation { duration: 200 } }
                        Behavior on y { NumberAnimation { duration: 200 } }
                        Accessible.ignored: true
                    }
                }
                PlayerControlsOverlay {
                    anchors.fill: parent
                    controller: root.controller
                    narrow: root.width < 360
                    onVideoPressed: focusSink.forceActiveFocus()
                }
            }

            // The video plays in the mini player: the way back to it.
            ColumnLayout {
                objectName: "player_mini_placeholder"
                anchors.centerIn: parent
                width: Math.min(420, playerArea.width - 2 * Appearance.space.xl)
                spacing: Appearance.space.m
                visible: root.controller.miniWindow
                AppIcon {
                    Layout.alignment: Qt.AlignHCenter
                    fontCode: 0xe911
                    size: 48
                    color: Appearance.appColors.mediaWhite70
                }
                Label {
                    objectName: "player_mini_message"
                    Layout.fillWidth: true
                    text: "Đang phát trong cửa sổ thu nhỏ"
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: Appearance.type.titleSmall
                    color: Appearance.appColors.mediaWhite
                }
                TextButton {
                    objectName: "player_mini_reopen_button"
                    Layout.alignment: Qt.AlignHCenter
                    highlighted: true
                    text: "Mở lại"
                    onClicked: root.controller.requestReopen()
                }
            }

            // Waiting: the session works, the stream opens or is retried.
            ColumnLayout {
                anchors.centerIn: parent
                spacing: Appearance.space.m
                visible: root.flow.view === PlaybackFlow.Busy && !root.controller.miniWindow
                // A new indicator for each wait: Qt 6.4's Material indicator hides itself for good when its
                // running flag goes off and on again while it fades.
                Loader {
                    Layout.alignment: Qt.AlignHCenter
                    active: parent.visible
                    sourceComponent: BusyIndicator {
                        objectName: "player_loading"
                        running: true
                        Material.accent: Appearance.appColors.mediaWhite
                    }
                }
                Label {
                    objectName: "player_busy_message"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: playerArea.width - 2 * Appearance.space.xxl
                    visible: text.length > 0
                    text: root.flow.busyMessage
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    color: Appearance.appColors.mediaWhite70
                }
            }

            // Refused or failed: the message and the one way on.
            ColumnLayout {
                objectName: "player_error_card"
                anchors.centerIn: parent
                width: Math.min(480, playerArea.width - 2 * Appearance.space.xxl)
                spacing: 0
                visible: root.flow.view === PlaybackFlow.Error && !root.controller.miniWindow
                AppIcon {
                    Layout.alignment: Qt.AlignHCenter
                    code: 0xE238
                    size: 48
                    color: Appearance.colors.error
                }
                Label {
                    objectName: "player_error_message"
                    Layout.topMargin: Appearance.space.m
                    Layout.fillWidth: true
                    text: root.flow.message
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    color: Appearance.appColors.mediaWhite70
                }
                TextButton {
                    objectName: "player_error_button"
                    Layout.topMargin: Appearance.space.l
                    Layout.alignment: Qt.AlignHCenter
                    highlighted: true
                    text: root.flow.errorActionLabel
                    onClicked: root.flow.errorAction()
                }
            }
        }

        Rectangle {
            visible: root.wide
            Layout.preferredWidth: 360
            Layout.fillHeight: true
            color: Appearance.appColors.mediaGrey
            PlayerSidePanel {
                id: sidePanel
                anchors.fill: parent
                controller: root.controller
                contentsKey: "player_contents_panel"
                active: root.wide
                onNotesFieldLeft: focusSink.forceActiveFocus()
            }
        }
    }

    Drawer {
        id: drawer
        objectName: "player_contents_drawer"
        edge: Qt.RightEdge
        width: Math.min(360, root.width * 0.9)
        height: root.height
        interactive: !root.wide && !root.fullScreen
        background: Rectangle { color: Appearance.appColors.mediaGrey }
        // The video stays visible behind the drawer, dimmed alike in both themes.
        Overlay.modal: Rectangle { color: "#66000000" }
        // Opened by N: the keyboard goes to the notes field once the drawer is in place.
        property bool focusNotesWhenOpened: false
        onOpened: {
            drawerPanel.scrollToCurrent(true)
            if (focusNotesWhenOpened)
                drawerPanel.focusNotesField()
            focusNotesWhenOpened = false
        }
        onClosed: focusNotesWhenOpened = false
        PlayerSidePanel {
            id: drawerPanel
            anchors.fill: parent
            controller: root.controller
            contentsKey: "player_contents_drawer_panel"
            inDrawer: true
            active: drawer.visible
            onVideoTapped: drawer.close()
            onNotesFieldLeft: drawer.close()
        }
    }

    Dialog {
        id: resumeDialog
        objectName: "video-resume-dialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(440, root.width - 2 * Appearance.space.xxl)
        modal: true
        closePolicy: Popup.NoAutoClose
        title: "Tiếp tục xem?"
        // Hidden under a mandatory-update gate, and back (still waiting for its answer) if the gate goes.
        visible: root.flow.promptVisible && !UpdateGates.active
        onOpened: acceptButton.forceActiveFocus()
        Label {
            objectName: "video-resume-text"
            width: parent.width
            text: root.flow.promptText
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            // Text buttons in the primary colour (the style would take the window's accent).
            Material.foreground: Appearance.colors.primary
            TextButton {
                objectName: "video-resume-restart"
                text: "Xem từ đầu"
                flat: true
                onClicked: root.flow.restartResume()
            }
            TextButton {
                id: acceptButton
                objectName: "video-resume-accept"
                text: "Tiếp tục"
                highlighted: true
                onClicked: root.flow.acceptResume()
            }
        }
    }

    Dialog {
        id: warningDialog
        objectName: "player-extra-volume-warning-dialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(440, root.width - 2 * Appearance.space.xxl)
        modal: true
        closePolicy: Popup.NoAutoClose
        visible: root.controls.warningVisible && !UpdateGates.active
        onOpened: cancelButton.forceActiveFocus()
        header: RowLayout {
            spacing: Appearance.space.m
            AppIcon {
                Layout.leftMargin: Appearance.space.xxl
                Layout.topMargin: Appearance.space.xxl
                code: 0xF02A0
                size: 28
                color: Appearance.appColors.warning
            }
            Label {
                Layout.topMargin: Appearance.space.xxl
                Layout.rightMargin: Appearance.space.xxl
                Layout.fillWidth: true
                text: "Cảnh báo Extra Volume"
                wrapMode: Text.Wrap
                font.pixelSize: Appearance.type.title
                font.weight: Font.Medium
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
        }
        Label {
            objectName: "player-extra-volume-warning-text"
            width: parent.width
            text: root.controls.warningText
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            // Text buttons in the primary colour (the style would take the window's accent).
            Material.foreground: Appearance.colors.primary
            spacing: Appearance.space.s
            TextButton {
                id: cancelButton
                objectName: "player-extra-volume-warning-cancel"
                text: "Huỷ"
                flat: true
                onClicked: root.controls.answerWarning(false)
            }
            TextButton {
                objectName: "player-extra-volume-warning-active"
                text: "Active Extra Volume"
                highlighted: true
                onClicked: root.controls.answerWarning(true)
            }
        }
    }
}
