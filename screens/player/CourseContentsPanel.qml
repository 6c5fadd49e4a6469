pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import HLVZizer.Shell
import HLVZizer.Screens

// The course's table of contents beside the video (or in the drawer): a filter field and the chapters as
// cards with their lessons' videos and documents. The current video is marked and scrolled to.
Item {
    id: root

    required property CourseContentsPanelController contents
    property bool inDrawer: false
    // Shown now: scrolling waits for it.
    property bool active: true
    property Item currentRow: null
    signal videoTapped()

    // Brings the current video to 15 % from the top of the list.
    function scrollToCurrent(animated) {
        if (!root.currentRow || !root.active)
            return
        const y = root.currentRow.mapToItem(list.contentItem, 0, 0).y
        const target = Math.max(0, Math.min(y - list.height * 0.15, list.contentHeight - list.height))
        scrollAnimation.stop()
        if (animated) {
            scrollAnimation.to = target
            scrollAnimation.start()
        } else {
            list.contentY = target
        }
    }

    // Qt 6.4's qmllint takes Qt.callLater for a property of unknown type: "disable type" on these lines.
    Connections {
        target: root.contents
        function onCurrentVideoChanged() { Qt.callLater(root.scrollToCurrent, true) } // qmllint disable type
    }
    property int loadedStatus: contents.status
    onLoadedStatusChanged: if (loadedStatus === CourseContentsPanelController.Loaded && contents.filter.trim() === "") Qt.callLater(scrollToCurrent, false) // qmllint disable type
    onActiveChanged: if (active) Qt.callLater(scrollToCurrent, false) // qmllint disable type

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TextField {
            id: filterField
            objectName: "player_contents_filter" + (root.inDrawer ? "_drawer" : "")
            Layout.fillWidth: true
            Layout.margins: Appearance.space.m
            placeholderText: "Tìm bài học / video"
            leftPadding: 40
            text: root.contents.filter
            color: Appearance.appColors.mediaWhite
            placeholderTextColor: Appearance.appColors.mediaWhite70
            Material.accent: Appearance.colors.inversePrimary
            Accessible.name: placeholderText
            onTextEdited: root.contents.filter = text
            AppIcon {
                anchors.left: parent.left
                anchors.leftMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                code: 0xE567
                size: 20
                color: Appearance.appColors.mediaWhite70
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                anchors.centerIn: parent
                visible: root.contents.status === CourseContentsPanelController.Loading
                running: visible
            }
            ColumnLayout {
                anchors.centerIn: parent
                width: parent.width - 2 * Appearance.space.l
                visible: root.contents.status === CourseContentsPanelController.Failed || root.contents.nothingFound
                spacing: Appearance.space.m
                Label {
                    objectName: "player_contents_message"
                    Layout.fillWidth: true
                    text: root.contents.status === CourseContentsPanelController.Failed ? root.contents.message : "Không tìm thấy bài học"
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    color: Appearance.appColors.mediaWhite70
                    Accessible.name: text
                }
                TextButton {
                    objectName: "player_contents_retry_button"
                    Layout.alignment: Qt.AlignHCenter
                    visible: root.contents.canRetry
                    text: "Thử lại"
                    highlighted: true
                    onClicked: root.contents.retry()
                }
            }

            Flickable {
                id: list
                objectName: "player_contents_list"
                anchors.fill: parent
                visible: root.contents.status === CourseContentsPanelController.Loaded
                contentWidth: width
                contentHeight: cards.implicitHeight + 2 * Appearance.space.m
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                NumberAnimation {
                    id: scrollAnimation
                    target: list
                    property: "contentY"
                    duration: 280
                    easing.type: Easing.OutCubic
                }

                Column {
                    id: cards
                    x: Appearance.space.m
                    width: list.width - 2 * Appearance.space.m
                    spacing: Appearance.space.m

                    Repeater {
                        model: root.contents.chapters
                        Rectangle {
                            id: card
                            required property var modelData
                            objectName: "player_contents_chapter_" + modelData.number
                            width: cards.width
                            implicitHeight: cardColumn.implicitHeight + 2 * Appearance.space.m
                            radius: Appearance.radius.l
                            color: Appearance.withAlpha(Appearance.appColors.mediaWhite, 0.06)
                            border.width: modelData.hasCurrent ? 2 : 1
                            border.color: modelData.hasCurrent ? Appearance.appColors.accent : Appearance.withAlpha(Appearance.appColors.mediaWhite, 0.12)

                            Column {
                                id: cardColumn
                                x: Appearance.space.m
                                y: Appearance.space.m
                                width: card.width - 2 * Appearance.space.m
                                spacing: 6
                                Column {
                                    width: parent.width
                                    spacing: Appearance.space.xxs
                                    Accessible.role: Accessible.Heading
                                    Accessible.name: card.modelData.label + " " + card.modelData.name
                                    Label {
                                        width: parent.width
                                        text: card.modelData.label
                                        font.pixelSize: Appearance.type.caption
                                        color: Appearance.appColors.mediaWhite70
                                        Accessible.ignored: true
                                    }
                                    Label {
                                        width: parent.width
                                        text: card.modelData.name
                                        wrapMode: Text.Wrap
                                        font.pixelSize: Appearance.type.titleSmall
                                        font.weight: Font.DemiBold
                                        color: Appearance.appColors.mediaWhite
                                        Accessible.ignored: true
                                    }
                                }
                                Repeater {
                                    model: card.modelData.lessons
                                    Column {
                                        id: lesson
                                        required property var modelData
                                        width: cardColumn.width
                                        spacing: Appearance.space.xxs
                                        Label {
                                            width: parent.width
                                            topPadding: 6
                                            text: lesson.modelData.title
                                            wrapMode: Text.Wrap
                                            font.pixelSize: Appearance.type.small
                                            font.weight: Font.DemiBold
                                            color: Appearance.appColors.mediaWhite70
                                        }
                                        Repeater {
                                            model: lesson.modelData.rows
                                            RowButton {
                                                id: row
                                                required property var modelData
                                                readonly property bool isVideo: modelData.kind === "video"
                                                objectName: "player_contents_" + modelData.kind + "_" + modelData.id
                                                width: lesson.width
                                                leftPadding: Appearance.space.s
                                                rightPadding: Appearance.space.s
                                                highlighted: modelData.current
                                                opacity: modelData.dimmed ? 0.5 : 1
                                                enabled: !modelData.current && !modelData.opening
                                                Accessible.name: modelData.label
                                                Component.onCompleted: if (modelData.current) root.currentRow = row
                                                onClicked: {
                                                    if (isVideo) {
                                                        if (root.inDrawer)
                                                            root.videoTapped()
                                                        root.contents.chooseVideo(modelData.id, modelData.name)
                                                    } else {
                                                        root.contents.openDocument(modelData.id)
                                                    }
                                                }
                                                contentItem: RowLayout {
                                                    spacing: 10
                                                    Item {
                                                        Layout.preferredWidth: 22
                                                        Layout.preferredHeight: 22
                                                        AppIcon {
                                                            anchors.centerIn: parent
                                                            visible: !row.modelData.opening
                                                            code: row.modelData.icon
                                                            size: 20
                                                            color: row.modelData.iconRole === "primary" ? Appearance.colors.primary
                                                                 : row.modelData.iconRole === "warning" ? Appearance.appColors.warning
                                                                 : Appearance.appColors.mediaWhite
                                                        }
                                                        BusyIndicator {
                                                            anchors.fill: parent
                                                            visible: row.modelData.opening
                                                            running: visible
                                                        }
                                                    }
                                                    Column {
                                                        Layout.fillWidth: true
                                                        Label {
                                                            width: parent.width
                                                            text: row.modelData.label
                                                            wrapMode: Text.Wrap
                                                            maximumLineCount: 2
                                                            elide: Text.ElideRight
                                                            font.pixelSize: Appearance.type.small
                                                            color: Appearance.appColors.mediaWhite
                                                        }
                                                        Label {
                                                            visible: text.length > 0
                                                            text: row.modelData.duration
                                                            font.pixelSize: Appearance.type.caption
                                                            color: Appearance.appColors.mediaWhite70
                                                        }
                                                    }
                                                }
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
