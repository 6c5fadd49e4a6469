pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import HLVZizer.Shell
import HLVZizer.Screens

// The notes of the video shown, in time order, and the field that adds one at the current moment. Every
// rule is the state's (`notes`, a VideoNotesController); this only draws it and forwards what is typed.
Item {
    id: root

    required property VideoNotesController notes
    property bool inDrawer: false
    // Escape in a field of the panel: the page takes the keyboard back.
    signal fieldLeft()

    function focusField() { field.forceActiveFocus() }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TextField {
            id: field
            objectName: "player_notes_field" + (root.inDrawer ? "_drawer" : "")
            Layout.fillWidth: true
            Layout.leftMargin: Appearance.space.m
            Layout.rightMargin: Appearance.space.m
            Layout.topMargin: Appearance.space.m
            placeholderText: root.notes.placeholder
            text: root.notes.draft
            color: Appearance.appColors.mediaWhite
            placeholderTextColor: Appearance.appColors.mediaWhite70
            Material.accent: Appearance.colors.inversePrimary
            Accessible.name: "Thêm ghi chú"
            Accessible.description: root.notes.placeholder
            onTextEdited: root.notes.draft = text
            onAccepted: root.notes.submit()
            Keys.onEscapePressed: event => {
                event.accepted = true
                root.fieldLeft()
            }
        }
        Label {
            objectName: "player_notes_pinned" + (root.inDrawer ? "_drawer" : "")
            Layout.fillWidth: true
            Layout.leftMargin: Appearance.space.m
            Layout.rightMargin: Appearance.space.m
            Layout.topMargin: Appearance.space.xs
            visible: root.notes.draft.length > 0
            text: "Tại " + root.notes.draftTimeText + " · Enter để lưu"
            font.pixelSize: Appearance.type.caption
            color: Appearance.appColors.mediaWhite70
        }
        Label {
            objectName: "player_notes_message" + (root.inDrawer ? "_drawer" : "")
            Layout.fillWidth: true
            Layout.leftMargin: Appearance.space.m
            Layout.rightMargin: Appearance.space.m
            Layout.topMargin: Appearance.space.xs
            visible: text.length > 0
            text: root.notes.message
            wrapMode: Text.Wrap
            font.pixelSize: Appearance.type.small
            color: Appearance.appColors.warning
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: Appearance.space.s

            Label {
                objectName: "player_notes_empty" + (root.inDrawer ? "_drawer" : "")
                anchors.centerIn: parent
                width: parent.width - 2 * Appearance.space.xl
                visible: root.notes.count === 0
                text: "Chưa có ghi chú cho video này. Nhấn N khi xem để ghi lại một khoảnh khắc."
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: Appearance.appColors.mediaWhite70
            }

            ListView {
                id: list
                objectName: "player_notes_list" + (root.inDrawer ? "_drawer" : "")
                anchors.fill: parent
                visible: root.notes.count > 0
                clip: true
                model: root.notes.notes
                spacing: Appearance.space.xs
                bottomMargin: Appearance.space.m
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                Accessible.role: Accessible.List
                Accessible.name: "Ghi chú"

                delegate: Rectangle {
                    id: row
                    required property var modelData
                    readonly property bool editing: root.notes.editingId === modelData.id
                    objectName: "player_note_" + modelData.id
                    x: Appearance.space.m
                    width: list.width - 2 * Appearance.space.m
                    implicitHeight: rowLayout.implicitHeight + 2 * Appearance.space.s
                    radius: Appearance.radius.m
                    color: Appearance.withAlpha(Appearance.appColors.mediaWhite, 0.06)

                    RowLayout {
                        id: rowLayout
                        x: Appearance.space.xs
                        y: Appearance.space.s
                        width: row.width - 2 * Appearance.space.xs
                        spacing: Appearance.space.xs

                        TextButton {
                            objectName: "player_note_time_" + row.modelData.id
                            Layout.alignment: Qt.AlignTop
                            flat: true
                            text: row.modelData.timeText
                            font.pixelSize: Appearance.type.small
                            font.weight: Font.DemiBold
                            // Light on the panel's grey in both themes.
                            Material.foreground: Appearance.appColors.mediaWhite
                            topInset: 0
                            bottomInset: 0
                            implicitHeight: 32
                            leftPadding: Appearance.space.s
                            rightPadding: Appearance.space.s
                            Accessible.name: "Tua đến " + row.modelData.timeText
                            onClicked: root.notes.seekTo(row.modelData.id)
                        }
                        Label {
                            objectName: "player_note_text_" + row.modelData.id
                            Layout.fillWidth: true
                            Layout.topMargin: 6
                            visible: !row.editing
                            text: row.modelData.text
                            wrapMode: Text.Wrap
                            font.pixelSize: Appearance.type.small
                            color: Appearance.appColors.mediaWhite
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        TextField {
                            id: editField
                            objectName: "player_note_edit_field_" + row.modelData.id
                            Layout.fillWidth: true
                            visible: row.editing
                            color: Appearance.appColors.mediaWhite
                            font.pixelSize: Appearance.type.small
                            Material.accent: Appearance.colors.inversePrimary
                            Accessible.name: "Sửa ghi chú"
                            onVisibleChanged: if (visible) { text = row.modelData.text; forceActiveFocus(); selectAll() }
                            onAccepted: root.notes.saveEdit(row.modelData.id, text)
                            Keys.onEscapePressed: event => {
                                event.accepted = true
                                root.notes.cancelEdit()
                                root.focusField()
                            }
                        }
                        MediaIconButton {
                            objectName: "player_note_edit_" + row.modelData.id
                            Layout.alignment: Qt.AlignTop
                            implicitWidth: 32
                            implicitHeight: 32
                            iconSize: 18
                            fontCode: row.editing ? 0xe5ca : 0xe3c9 // check / edit
                            tip: row.editing ? "Lưu ghi chú" : "Sửa ghi chú"
                            onClicked: row.editing ? root.notes.saveEdit(row.modelData.id, editField.text)
                                                   : root.notes.startEdit(row.modelData.id)
                        }
                        MediaIconButton {
                            objectName: "player_note_delete_" + row.modelData.id
                            Layout.alignment: Qt.AlignTop
                            implicitWidth: 32
                            implicitHeight: 32
                            iconSize: 18
                            fontCode: 0xe872 // delete
                            tip: "Xóa ghi chú"
                            onClicked: root.notes.remove(row.modelData.id)
                        }
                    }
                }
            }
        }
    }
}
