import QtQuick
import QtQuick.Controls

// A button with a text label, named by it. Return and Enter click it like Space, and so does a screen
// reader's press: Qt 6.4's controls do nothing on that action, so the kit's controls forward it themselves.
Button {
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
}
