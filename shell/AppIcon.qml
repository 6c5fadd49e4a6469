import QtQuick
import HLVZizer.Shell

// A Material icon: `code` is the icon's code point as the screens name it, `fontCode` the font's own.
Text {
    property int code: 0
    property int fontCode: 0
    property real size: 24

    font.family: Appearance.iconFont
    font.pixelSize: size
    text: code !== 0 ? Appearance.icon(code) : Appearance.glyph(fontCode)
    color: Appearance.colors.onSurfaceVariant
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
