pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import HLVZizer.Shell
import HLVZizer.Screens

// "Ghi chú của tôi": the notes of one course, by lesson and video; a note opens its video at its moment.
// "Xuất Markdown" saves them all through the desktop's file dialog.
AppPage {
    id: root

    required property CourseNotesController controller

    objectName: "course_notes_screen"
    headerTitle: "Ghi chú của tôi"
    focus: true

    function exportNotes() {
        const preset = controller.presetExportPath()
        if (preset.length > 0) {
            controller.exportTo("file://" + preset)
            return
        }
        saveDialog.open()
    }

    header: PageHeader {
        title: root.headerTitle
        showBack: true
        onBackClicked: Navigator.pop()
        TextButton {
            objectName: "course_notes_export_button"
            flat: true
            enabled: root.controller.count > 0
            text: "Xuất Markdown"
            Material.foreground: Appearance.colors.primary
            onClicked: root.exportNotes()
        }
    }

    FileDialog {
        id: saveDialog
        objectName: "course_notes_save_dialog"
        title: "Xuất Markdown"
        fileMode: FileDialog.SaveFile
        defaultSuffix: "md"
        nameFilters: ["Markdown (*.md)"]
        currentFolder: root.controller.suggestedFolder
        selectedFile: root.controller.suggestedFolder + "/" + root.controller.suggestedFileName
        onAccepted: root.controller.exportTo(selectedFile)
    }

    BusyIndicator {
        objectName: "course_notes_loading"
        anchors.centerIn: parent
        visible: root.controller.body === CourseNotesController.Loading
        running: visible
        Accessible.name: "Đang tải"
    }

    Label {
        objectName: "course_notes_empty"
        anchors.centerIn: parent
        width: Math.min(480, parent.width - 2 * Appearance.space.xl)
        visible: root.controller.body === CourseNotesController.Empty
        text: "Chưa có ghi chú nào trong khóa học này. Khi xem video, nhấn N hoặc mở thẻ \"Ghi chú\" để ghi lại một khoảnh khắc."
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        color: Appearance.colors.onSurfaceVariant
        Accessible.name: text
    }

    Flickable {
        id: flick
        objectName: "course_notes_scroller"
        anchors.fill: parent
        visible: root.controller.body === CourseNotesController.Notes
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
            spacing: Appearance.space.m

            Label {
                Layout.fillWidth: true
                text: root.controller.courseName
                wrapMode: Text.Wrap
                font.pixelSize: Appearance.type.title
                font.weight: Font.Medium
                color: Appearance.colors.primary
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            Repeater {
                model: root.controller.groups
                delegate: Pane {
                    id: lessonCard
                    required property var modelData
                    objectName: "course_notes_lesson_" + modelData.key
                    Layout.fillWidth: true
                    padding: Appearance.space.l
                    Material.elevation: 1
                    Material.background: Appearance.colors.surface

                    ColumnLayout {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        spacing: Appearance.space.xs

                        Label {
                            Layout.fillWidth: true
                            text: lessonCard.modelData.title
                            wrapMode: Text.Wrap
                            font.pixelSize: Appearance.type.titleSmall
                            font.weight: Font.Medium
                            color: Appearance.colors.onSurface
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }

                        Repeater {
                            model: lessonCard.modelData.videos
                            delegate: ColumnLayout {
                                id: videoGroup
                                required property var modelData
                                Layout.fillWidth: true
                                Layout.topMargin: Appearance.space.s
                                spacing: 0

                                RowLayout {
                                    Layout.fillWidth: true
                                    spacing: Appearance.space.s
                                    AppIcon {
                                        code: 0xE4CE
                                        size: 20
                                        color: Appearance.colors.primary
                                    }
                                    Label {
                                        Layout.fillWidth: true
                                        text: videoGroup.modelData.name
                                        wrapMode: Text.Wrap
                                        font.pixelSize: Appearance.type.body
                                        font.weight: Font.DemiBold
                                        color: Appearance.colors.onSurface
                                        Accessible.role: Accessible.Heading
                                        Accessible.name: text
                                    }
                                }

                                Repeater {
                                    model: videoGroup.modelData.notes
                                    delegate: RowButton {
                                        id: noteRow
                                        required property var modelData
                                        objectName: "course_notes_note_" + modelData.id
                                        Layout.fillWidth: true
                                        leftPadding: Appearance.space.xxl
                                        rightPadding: Appearance.space.s
                                        focusPolicy: Qt.StrongFocus
                                        Accessible.role: Accessible.Button
                                        Accessible.name: modelData.timeText + " " + modelData.text
                                        onClicked: root.controller.openNote(modelData.id)
                                        contentItem: RowLayout {
                                            spacing: Appearance.space.m
                                            Label {
                                                Layout.alignment: Qt.AlignTop
                                                Layout.minimumWidth: 44
                                                text: noteRow.modelData.timeText
                                                font.pixelSize: Appearance.type.small
                                                font.weight: Font.DemiBold
                                                color: Appearance.colors.primary
                                            }
                                            Label {
                                                Layout.fillWidth: true
                                                text: noteRow.modelData.text
                                                wrapMode: Text.Wrap
                                                font.pixelSize: Appearance.type.body
                                                color: Appearance.colors.onSurface
                                            }
                                            AppIcon {
                                                code: 0xE4CD
                                                size: 20
                                                color: Appearance.colors.onSurfaceVariant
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
