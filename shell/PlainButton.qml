import QtQuick
import QtQuick.Controls

// A button that draws only what its user gives it (background, content): shown to a screen reader as a
// button, clicked by Return, Enter and the reader's press. It names itself (`Accessible.name`).
AbstractButton {
    Accessible.role: Accessible.Button
    Accessible.onPressAction: if (enabled) clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
}
