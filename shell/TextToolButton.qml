import QtQuick
import QtQuick.Controls

// A tool button with a text label, named by it; Return, Enter and a screen reader's press click it.
ToolButton {
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
}
