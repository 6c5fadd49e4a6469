import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import HLVZizer.Shell

// The shared screen header: an optional back arrow, the title, trailing controls, and the 3-high bar in
// the primary colour along its bottom edge.
ToolBar {
    id: root

    property string title: ""
    // Replaces the title text when set (a logo with a greeting, say).
    property Component titleContent: null
    property bool showBack: false
    default property alias trailing: trailingRow.data
    signal backClicked()

    implicitHeight: 56 + 3
    background: Rectangle {
        color: Appearance.colors.surface
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 3
            color: Appearance.colors.primary
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.bottomMargin: 3
        anchors.leftMargin: root.showBack ? Appearance.space.xs : Appearance.space.l
        anchors.rightMargin: Appearance.space.s
        spacing: Appearance.space.xs

        IconButton {
            objectName: "back_button"
            visible: root.showBack
            code: 0xE092
            tip: "Quay lại"
            iconColor: Appearance.colors.onSurface
            onClicked: root.backClicked()
        }
        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: root.titleContent !== null
            visible: active
            sourceComponent: root.titleContent
        }
        Label {
            Layout.fillWidth: true
            visible: root.titleContent === null
            text: root.title
            elide: Text.ElideRight
            font.pixelSize: Appearance.type.title
            font.weight: Font.Medium
            color: Appearance.colors.onSurface
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        RowLayout {
            id: trailingRow
            spacing: Appearance.space.xs
        }
    }
}
