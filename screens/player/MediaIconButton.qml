import QtQuick
import HLVZizer.Shell
import HLVZizer.Screens

// A round icon button in media white over the video: dimmed when disabled. A press does not take the
// keyboard from the video (the player's keys stay on); Tab reaches it.
IconButton {
    id: button

    property real iconSize: 24

    focusPolicy: Qt.TabFocus
    iconColor: Appearance.appColors.mediaWhite
    contentItem: AppIcon {
        code: button.code
        fontCode: button.fontCode
        size: button.iconSize
        color: button.enabled ? Appearance.appColors.mediaWhite : Appearance.appColors.mediaWhite38
    }
}
