import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import HLVZizer.Shell

// The list of ways to reach support: a dialog from 600 wide, a bottom sheet below. `contacts` is the
// ContactLayer; closing by any means closes the chooser there.
Item {
    id: root
    required property var contacts
    required property real windowWidth
    required property real windowHeight

    readonly property bool compact: !Appearance.notCompact(windowWidth)

    // Popups close themselves (Escape, a tap outside), so they follow the layer through calls, not bindings.
    function sync() {
        const open = root.contacts.chooserOpen
        if (open && !root.compact) dialog.open(); else dialog.close()
        if (open && root.compact) sheet.open(); else sheet.close()
    }
    Connections {
        target: root.contacts
        function onChanged() { root.sync() }
    }

    // A row of the list: the option's picture (the chat icon until it has loaded), its label and a chevron.
    component OptionContent: RowLayout {
        id: optionRow
        required property var option
        spacing: Appearance.space.l
        Image {
            id: picture
            Layout.preferredWidth: 36
            Layout.preferredHeight: 36
            sourceSize.width: 72
            sourceSize.height: 72
            source: "qrc:/HLVZizer/" + optionRow.option.icon
            visible: status === Image.Ready
        }
        AppIcon {
            visible: picture.status !== Image.Ready
            Layout.preferredWidth: 36
            fontCode: 0xe0b7
            size: 28
            color: Appearance.appColors.link
        }
        Label {
            Layout.fillWidth: true
            text: optionRow.option.label
            font.pixelSize: Appearance.type.subtitle
            font.weight: Font.Medium
            elide: Text.ElideRight
        }
        AppIcon { fontCode: 0xe5cc; size: 20 }
    }

    // Qt 6.4's Loader cannot build a component bound to its file (pragma ComponentBehavior: Bound), so this one is
    // unbound and qmllint cannot know that it is only ever built where `root` is in scope.
    // qmllint disable unqualified
    Component {
        id: content
        ColumnLayout {
            spacing: 0
            Rectangle {
                visible: root.compact
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: Appearance.space.s
                width: 36; height: 4; radius: 2
                color: Appearance.colors.outlineVariant
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: Appearance.space.m
                Label {
                    Layout.fillWidth: true
                    Layout.leftMargin: Appearance.space.s
                    text: "Liên hệ hỗ trợ"
                    font.pixelSize: Appearance.type.titleSmall
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                }
                IconButton {
                    objectName: "contact_chooser_close"
                    fontCode: 0xe5cd
                    tip: "Đóng"
                    onClicked: root.contacts.closeChooser()
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Appearance.colors.outlineVariant }
            ListView {
                id: list
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: root.contacts.options
                keyNavigationEnabled: true
                focus: true
                delegate: RowButton {
                    id: row
                    required property var modelData
                    required property int index
                    objectName: "contact_option_" + index
                    width: ListView.view.width
                    height: 60
                    focusPolicy: Qt.StrongFocus
                    Accessible.name: modelData.label
                    onClicked: root.contacts.choose(index)
                    contentItem: OptionContent { option: row.modelData }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        anchors.left: parent.left
                        anchors.leftMargin: 68
                        anchors.right: parent.right
                        height: 1
                        visible: row.index < list.count - 1
                        color: Appearance.colors.outlineVariant
                    }
                }
            }
        }
    }

    // qmllint enable unqualified

    Dialog {
        id: dialog
        objectName: "contact_chooser_dialog"
        parent: Overlay.overlay
        modal: true
        anchors.centerIn: parent
        width: Math.min(400, root.windowWidth - 80)
        height: Math.max(280, Math.min(420, root.windowHeight - 48))
        padding: 0
        // A desktop dialog closes by its button or Escape; a second quick tap on the contact button then
        // lands on the barrier and changes nothing.
        closePolicy: Popup.CloseOnEscape
        enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 100 } }
        onAboutToHide: root.contacts.closeChooser()
        contentItem: Loader { sourceComponent: content; active: dialog.visible; focus: true }
    }

    Drawer {
        id: sheet
        objectName: "contact_chooser_sheet"
        edge: Qt.BottomEdge
        modal: true
        width: root.windowWidth
        height: Math.max(280, root.windowHeight * 0.65)
        onAboutToHide: root.contacts.closeChooser()
        contentItem: Loader { sourceComponent: content; active: sheet.visible; focus: true }
    }
}
