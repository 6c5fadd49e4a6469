import QtQuick
import QtQuick.Controls

// An entry of a menu, named by its text; a screen reader's press triggers it.
MenuItem {
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()
}
