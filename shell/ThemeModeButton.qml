import QtQuick
import HLVZizer.Shell

// The header's appearance switch: always offers the opposite of what the user sees.
IconButton {
    objectName: "header_theme_mode_button"
    enabled: !Appearance.busy
    contentItem: AppIcon {
        text: Appearance.modeIcon
        color: Appearance.colors.onSurface
    }
    tip: Appearance.buttonTooltip
    onClicked: Appearance.toggle()
}
