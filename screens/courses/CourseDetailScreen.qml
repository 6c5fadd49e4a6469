pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import HLVZizer.Shell
import HLVZizer.Screens

// One course: its summary card and its chapters as cards that open to list their lessons.
AppPage {
    id: root

    required property CourseDetailController controller

    objectName: "course_detail_screen"
    headerTitle: controller.courseName
    focus: true

    // The search over this course, in the course list's search dialog without its retry. The dialog reports
    // a picked row before it closes; the state learns on closing which one (or none) it was.
    function openSearch() {
        if (!controller.openSearch())
            return
        const component = Qt.createComponent("CourseFindDialog.qml")
        const window = root.Window.window
        const dialog = component.status === Component.Ready
            ? component.createObject(root, {
                  find: controller.findIndex,
                  canRetry: false,
                  windowWidth: window ? window.width : root.width,
                  windowHeight: window ? window.height : root.height
              })
            : null
        if (!dialog) {
            controller.searchClosed(-1)
            return
        }
        let picked = -1
        dialog.chosen.connect(row => picked = row)
        dialog.closed.connect(() => {
            // A page closed with the dialog open is gone by now.
            if (root && root.controller) {
                root.controller.searchClosed(picked)
                root.forceActiveFocus()
            }
            dialog.destroy()
        })
        dialog.open()
    }

    Keys.onPressed: event => {
        if (event.matches(StandardKey.Find)) {
            event.accepted = true
            root.openSearch()
        }
    }

    header: PageHeader {
        title: root.headerTitle
        showBack: true
        onBackClicked: Navigator.pop()
        IconButton {
            objectName: "course_detail_find_button"
            code: 0xE567
            tip: "Tìm kiếm (Ctrl/Cmd+F)"
            iconColor: Appearance.colors.onSurface
            onClicked: root.openSearch()
        }
    }

    ViewScroller {
        id: scroller
        flickable: flick
    }
    Connections {
        target: root.controller
        function onScrollRequested(key: string, moreFrames: int) { scroller.reveal(key, moreFrames) }
    }

    BusyIndicator {
        objectName: "course_detail_loading"
        anchors.centerIn: parent
        visible: root.controller.body === CourseDetailController.Loading
        running: visible
        Accessible.name: "Đang tải"
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(560, parent.width - 2 * Appearance.space.l)
        visible: root.controller.body === CourseDetailController.Failed || root.controller.body === CourseDetailController.Empty
        spacing: Appearance.space.m
        Label {
            objectName: "course_detail_message"
            Layout.fillWidth: true
            text: root.controller.bodyText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: Appearance.colors.onSurface
            Accessible.name: text
        }
        TextButton {
            objectName: "course_detail_retry_button"
            Layout.alignment: Qt.AlignHCenter
            visible: root.controller.canRetry
            text: "Thử lại"
            highlighted: true
            onClicked: root.controller.retry()
        }
    }

    Flickable {
        id: flick
        objectName: "course_detail_scroller"
        anchors.fill: parent
        visible: root.controller.body === CourseDetailController.Chapters
        contentWidth: width
        contentHeight: column.implicitHeight + Appearance.space.l + Appearance.space.xxl
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: (flick.width - width) / 2
            y: Appearance.space.l
            width: Math.min(900, flick.width) - 2 * Appearance.space.l
            spacing: 0

            Pane {
                objectName: "course_detail_summary"
                Layout.fillWidth: true
                padding: Appearance.space.l
                Material.elevation: 1
                Material.background: root.controller.summaryHighlighted
                    ? Appearance.tint(Appearance.colors.surface, Appearance.colors.primary, 0.2) : Appearance.colors.surface
                Accessible.role: Accessible.Grouping
                Accessible.name: root.controller.courseName

                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 0
                    Label {
                        Layout.fillWidth: true
                        text: root.controller.courseName
                        wrapMode: Text.Wrap
                        font.pixelSize: Appearance.type.title
                        font.weight: Font.Medium
                        color: Appearance.colors.primary
                    }
                    Label {
                        objectName: "course_detail_hours"
                        Layout.fillWidth: true
                        Layout.topMargin: Appearance.space.s
                        text: root.controller.hoursLine
                        wrapMode: Text.Wrap
                        font.pixelSize: Appearance.type.small
                        color: Appearance.colors.onSurfaceVariant
                    }
                    Label {
                        objectName: "course_detail_watched"
                        Layout.fillWidth: true
                        Layout.topMargin: Appearance.space.xs
                        text: root.controller.watchedLine
                        wrapMode: Text.Wrap
                        font.pixelSize: Appearance.type.small
                        color: Appearance.colors.onSurfaceVariant
                    }
                    TextButton {
                        objectName: "course_detail_notes_button"
                        Layout.topMargin: Appearance.space.s
                        Layout.leftMargin: -Appearance.space.s
                        flat: true
                        text: root.controller.notesButtonText
                        Material.foreground: Appearance.colors.primary
                        onClicked: root.controller.openNotes()
                    }
                }
            }

            Repeater {
                model: root.controller.chapters
                delegate: Pane {
                    id: card

                    required property int index
                    required property string chapterId
                    required property string label
                    required property string title
                    required property bool expanded
                    required property bool highlighted
                    required property string highlightedLesson
                    required property var lessons

                    objectName: "course_detail_chapter_" + chapterId
                    Layout.fillWidth: true
                    Layout.topMargin: Appearance.space.m
                    padding: 0
                    contentHeight: cardColumn.implicitHeight
                    clip: true
                    Material.elevation: 1
                    Material.background: Appearance.colors.surface

                    ColumnLayout {
                        id: cardColumn
                        anchors.left: parent.left
                        anchors.right: parent.right
                        spacing: 0

                        RowButton {
                            id: tile
                            objectName: "course_detail_chapter_tile_" + card.chapterId
                            Layout.fillWidth: true
                            leftPadding: Appearance.space.l
                            rightPadding: Appearance.space.l
                            topPadding: Appearance.space.xs
                            bottomPadding: Appearance.space.xs
                            focusPolicy: Qt.StrongFocus
                            background: Rectangle {
                                color: card.highlighted
                                    ? Appearance.tint(Appearance.colors.surface, Appearance.colors.primary, 0.1) : Appearance.colors.surface
                                Rectangle {
                                    anchors.fill: parent
                                    visible: tile.down || tile.hovered || tile.visualFocus
                                    color: Appearance.withAlpha(Appearance.colors.onSurface, 0.06)
                                }
                            }
                            // Qt 6.4 has no expanded state for QML items: the tile is a toggle button,
                            // pressed while its chapter is open.
                            Accessible.role: Accessible.Button
                            Accessible.name: card.label + " " + card.title
                            Accessible.checkable: true
                            Accessible.checked: card.expanded
                            Accessible.description: card.expanded ? "Đang mở" : "Đang đóng"
                            onClicked: root.controller.toggleChapter(card.index)
                            onActiveFocusChanged: if (activeFocus) scroller.ensureVisible(tile)
                            contentItem: RowLayout {
                                spacing: Appearance.space.l
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    Layout.topMargin: Appearance.space.s
                                    Layout.bottomMargin: Appearance.space.s
                                    spacing: Appearance.space.xxs
                                    Label {
                                        text: card.label
                                        font.pixelSize: Appearance.type.caption
                                        color: Appearance.colors.onSurfaceVariant
                                    }
                                    Label {
                                        Layout.fillWidth: true
                                        text: card.title
                                        wrapMode: Text.Wrap
                                        font.pixelSize: Appearance.type.titleSmall
                                        font.weight: Font.Medium
                                        color: Appearance.colors.onSurface
                                    }
                                }
                                AppIcon {
                                    fontCode: card.expanded ? 0xE5CE : 0xE5CF // expand less / more
                                    color: Appearance.colors.onSurfaceVariant
                                }
                            }
                        }

                        Repeater {
                            model: card.expanded ? card.lessons : []
                            delegate: RowButton {
                                id: lessonRow

                                required property int index
                                required property var modelData

                                objectName: modelData.key
                                Layout.fillWidth: true
                                leftPadding: Appearance.space.xxxl
                                rightPadding: Appearance.space.l
                                focusPolicy: Qt.StrongFocus
                                background: Rectangle {
                                    color: lessonRow.modelData.id === card.highlightedLesson
                                        ? Appearance.withAlpha(Appearance.colors.primary, 0.1)
                                        : (lessonRow.down || lessonRow.hovered || lessonRow.visualFocus
                                           ? Appearance.withAlpha(Appearance.colors.onSurface, 0.06)
                                           : "transparent")
                                }
                                Accessible.role: Accessible.Button
                                Accessible.name: modelData.title
                                Accessible.description: modelData.summary
                                onClicked: root.controller.openLesson(card.index, index)
                                onActiveFocusChanged: if (activeFocus) scroller.ensureVisible(lessonRow)
                                contentItem: RowLayout {
                                    spacing: Appearance.space.l
                                    AppIcon { code: 0xF1C2 }
                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: Appearance.space.xxs
                                        Label {
                                            Layout.fillWidth: true
                                            text: lessonRow.modelData.title
                                            wrapMode: Text.Wrap
                                            font.pixelSize: Appearance.type.body
                                            color: Appearance.colors.onSurface
                                        }
                                        Label {
                                            Layout.fillWidth: true
                                            text: lessonRow.modelData.summary
                                            wrapMode: Text.Wrap
                                            font.pixelSize: Appearance.type.small
                                            color: Appearance.colors.onSurfaceVariant
                                        }
                                    }
                                    AppIcon {
                                        code: 0xE15F
                                        transform: Scale {
                                            origin.x: 12
                                            xScale: lessonRow.mirrored ? -1 : 1
                                        }
                                    }
                                }
                            }
                        }
                    }

                    // The accent border of an open card, over its content.
                    Rectangle {
                        anchors.fill: parent
                        visible: card.expanded
                        color: "transparent"
                        radius: Appearance.radius.s
                        border.width: 2
                        border.color: Appearance.appColors.accent
                    }
                }
            }
        }
    }
}
