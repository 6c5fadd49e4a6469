import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import HLVZizer.Shell

// A button with a text label, named by it. Return and Enter click it like Space, and so does a screen
// reader's press: Qt 6.4's controls do nothing on that action, so the kit's controls forward it themselves.
Button {
    // A highlighted button is filled with the primary colour (the window's accent is for progress).
    Material.accent: Appearance.colors.primary
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
}
