import QtQuick
import HLVZizer.Shell

// A Material icon: `code` is the icon's code point as the screens name it, `fontCode` the font's own.
Text {
    property int code: 0
    property int fontCode: 0
    property real size: 24

    font.family: Theme.iconFont
    font.pixelSize: size
    text: code !== 0 ? Theme.icon(code) : Theme.glyph(fontCode)
    color: Theme.colors.onSurfaceVariant
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
