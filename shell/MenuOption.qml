import QtQuick
import QtQuick.Controls

// An entry of a menu, named by its text; a screen reader's press, Return and Enter trigger it.
MenuItem {
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()
}
