import QtQuick
import QtQuick.Controls
import HLVZizer.Shell
import HLVZizer.Screens

// One centred line: the owner notice and the installed version.
Label {
    horizontalAlignment: Text.AlignHCenter
    text: AppInfo.footerText
    font.pixelSize: Appearance.type.footnote
    color: Appearance.colors.onSurfaceVariant
    elide: Text.ElideRight
    Accessible.name: text
}
