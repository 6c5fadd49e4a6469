import QtQuick
import QtQuick.Controls
import HLVZizer.Shell

// A section title: capitals in the primary colour, optionally underlined by a short bar.
Column {
    id: root

    required property string title
    property bool underlined: false

    spacing: 6
    Label {
        text: root.title.toUpperCase()
        font.pixelSize: Appearance.type.section
        font.weight: Font.Medium
        color: Appearance.colors.primary
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Rectangle {
        visible: root.underlined
        width: 64
        height: 2
        color: Appearance.colors.primary
    }
}
