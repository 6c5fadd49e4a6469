import QtQuick
import HLVZizer.Shell
import HLVZizer.Screens

// A round icon button in media white over the video: dimmed when disabled.
IconButton {
    id: button

    property real iconSize: 24

    iconColor: Appearance.appColors.mediaWhite
    contentItem: AppIcon {
        code: button.code
        size: button.iconSize
        color: button.enabled ? Appearance.appColors.mediaWhite : Appearance.appColors.mediaWhite38
    }
}
