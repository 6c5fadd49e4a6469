import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import HLVZizer.Shell
import HLVZizer.Screens

// The extra-volume switch: a badge in the primary colour while on, media white 24 % while off.
PlainButton {
    id: root

    required property PlayerControlsController controls

    objectName: "player-extra-volume-toggle"
    implicitHeight: 36
    implicitWidth: Math.max(48, contentItem.implicitWidth + 2 * Appearance.space.s)
    enabled: !controls.extraBusy
    focusPolicy: Qt.TabFocus
    ToolTip.visible: hovered || visualFocus
    ToolTip.text: controls.extraTip
    ToolTip.delay: 500
    Accessible.name: controls.extraTip
    onClicked: controls.toggleExtraVolume()

    background: Rectangle {
        radius: 18
        color: root.controls.extraVolume ? Appearance.colors.primary : Appearance.appColors.mediaWhite24
        border.width: root.visualFocus ? 2 : 0
        border.color: Appearance.appColors.mediaWhite
    }
    contentItem: Badge {
        extraOn: root.controls.extraVolume
        busy: root.controls.extraBusy
    }

    // "Extra" with its icon, or the busy indicator while the switch is being changed; as wide as the label.
    component Badge: Item {
        id: face
        required property bool extraOn
        required property bool busy
        implicitWidth: badge.implicitWidth
        Row {
            id: badge
            objectName: "player-extra-volume-badge"
            anchors.centerIn: parent
            spacing: Appearance.space.xxs
            visible: !face.busy
            readonly property color tint: face.extraOn ? Appearance.colors.onPrimary : Appearance.appColors.mediaWhite
            AppIcon {
                anchors.verticalCenter: parent.verticalCenter
                code: 0xF029A
                size: 17
                color: badge.tint
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Extra"
                font.pixelSize: Appearance.type.tiny
                font.weight: Font.ExtraBold
                color: badge.tint
                Accessible.ignored: true
            }
        }
        BusyIndicator {
            anchors.centerIn: parent
            width: 14
            height: 14
            visible: face.busy
            running: visible
        }
    }
}
