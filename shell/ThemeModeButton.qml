import QtQuick
import HLVZizer.Shell

// The header's appearance switch: always offers the opposite of what the user sees.
IconButton {
    objectName: "header_theme_mode_button"
    enabled: !Theme.busy
    contentItem: AppIcon {
        text: Theme.modeIcon
        color: Theme.colors.onSurface
    }
    tip: Theme.buttonTooltip
    onClicked: Theme.toggle()
}
