import QtQuick
import QtQuick.Controls

// A check box named by its text. Return, a screen reader's press and its toggle action change it as a click
// does, reporting the change with `toggled`.
CheckBox {
    id: root

    function activate() {
        root.toggle()
        root.toggled()
    }

    Accessible.name: text
    Accessible.onPressAction: if (enabled) root.activate()
    Accessible.onToggleAction: if (enabled) root.activate()
    Keys.onReturnPressed: root.activate()
    Keys.onEnterPressed: root.activate()
}
