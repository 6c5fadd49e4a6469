import QtQuick
import QtQuick.Controls

// A row of a list that acts when tapped: Return, Enter and a screen reader's press click it too. Each row
// names itself (`Accessible.name`).
ItemDelegate {
    Accessible.onPressAction: if (enabled) clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
}
