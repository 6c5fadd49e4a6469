pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import HLVZizer.Shell
import HLVZizer.Screens

// The player's side panel (beside the video, or in the drawer): two tabs, the course's contents and the
// notes of the video shown. Which tab shows is the page state's (`controller.panelTab`).
Item {
    id: root

    required property PlayerScreenController controller
    property bool inDrawer: false
    property bool active: true
    // The contents panel's key (the page's tests and journeys find it by it).
    property string contentsKey: ""
    readonly property bool notesShown: controller.panelTab === PlayerScreenController.Notes
    signal videoTapped()
    // The student left the notes field with Escape: the page takes the keyboard back.
    signal notesFieldLeft()

    function scrollToCurrent(animated) { contentsPanel.scrollToCurrent(animated) }
    function focusNotesField() { notesPanel.focusField() }

    // A tab title: a plain focusable item, so that the accessibility tree shows it as a page tab with its
    // selected state.
    component TabTitle: Item {
        id: tab
        required property string title
        required property int which
        readonly property bool selected: root.controller.panelTab === tab.which
        function choose() { root.controller.panelTab = tab.which }
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        implicitHeight: 44
        activeFocusOnTab: true
        Rectangle {
            anchors.fill: parent
            color: tab.activeFocus ? Appearance.withAlpha(Appearance.appColors.mediaWhite, 0.08) : "transparent"
        }
        Label {
            anchors.centerIn: parent
            text: tab.title
            font.pixelSize: Appearance.type.small
            font.weight: tab.selected ? Font.DemiBold : Font.Normal
            color: tab.selected ? Appearance.appColors.mediaWhite : Appearance.appColors.mediaWhite70
        }
        Rectangle {
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width - 2 * Appearance.space.l
            height: 2
            radius: 1
            visible: tab.selected
            color: Appearance.appColors.accent
        }
        TapHandler { onTapped: tab.choose() }
        Keys.onSpacePressed: tab.choose()
        Keys.onReturnPressed: tab.choose()
        Keys.onEnterPressed: tab.choose()
        Accessible.role: Accessible.PageTab
        Accessible.name: tab.title
        Accessible.focusable: true
        Accessible.selectable: true
        Accessible.selected: tab.selected
        Accessible.onPressAction: tab.choose()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "player_panel_tabs" + (root.inDrawer ? "_drawer" : "")
            Layout.fillWidth: true
            spacing: 0
            TabTitle {
                objectName: "player_panel_tab_contents" + (root.inDrawer ? "_drawer" : "")
                title: "Mục lục"
                which: PlayerScreenController.Contents
            }
            TabTitle {
                objectName: "player_panel_tab_notes" + (root.inDrawer ? "_drawer" : "")
                title: "Ghi chú"
                which: PlayerScreenController.Notes
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Appearance.withAlpha(Appearance.appColors.mediaWhite, 0.12)
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: root.notesShown ? 1 : 0

            CourseContentsPanel {
                id: contentsPanel
                objectName: root.contentsKey
                contents: root.controller.contents
                inDrawer: root.inDrawer
                active: root.active && !root.notesShown
                onVideoTapped: root.videoTapped()
            }
            VideoNotesPanel {
                id: notesPanel
                objectName: "player_notes_panel" + (root.inDrawer ? "_drawer" : "")
                notes: root.controller.notes
                inDrawer: root.inDrawer
                onFieldLeft: root.notesFieldLeft()
            }
        }
    }
}
