import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import HLVZizer.Shell

// A round button showing one icon; its tooltip doubles as its accessible name.
ToolButton {
    id: root

    property int code: 0
    property int fontCode: 0
    property string tip: ""
    property color iconColor: Appearance.colors.onSurfaceVariant

    display: AbstractButton.IconOnly
    focusPolicy: Qt.StrongFocus
    implicitWidth: 44
    implicitHeight: 44
    contentItem: AppIcon {
        code: root.code
        fontCode: root.fontCode
        color: root.enabled ? root.iconColor : Appearance.colors.outlineVariant
    }
    ToolTip.visible: tip.length > 0 && (hovered || visualFocus)
    ToolTip.text: tip
    ToolTip.delay: 500
    Accessible.name: tip
    // Qt 6.4's buttons do nothing when a screen reader presses them; the kit's controls forward the press
    // as a click (see TextButton).
    Accessible.onPressAction: if (enabled) clicked()
    Accessible.ignored: !visible
    Accessible.role: Accessible.Button
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
}
