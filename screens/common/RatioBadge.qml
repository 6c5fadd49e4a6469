import QtQuick
import HLVZizer.Shell
import HLVZizer.Screens

// The watched ratio: a ring filled to `fraction` around the number as sent.
Item {
    id: root

    property int ratio: 0
    // The ring's fill, 0..1.
    property real fraction: 0

    width: 44
    height: 44
    Accessible.role: Accessible.ProgressBar
    Accessible.name: ratio + "%"

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Appearance.colors.surface
    }
    Canvas {
        id: ring
        anchors.centerIn: parent
        width: 40
        height: 40
        readonly property color track: Appearance.colors.outlineVariant
        readonly property color fill: Appearance.appColors.accent
        onTrackChanged: requestPaint()
        onFillChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = 3
            const r = (width - 3) / 2
            ctx.strokeStyle = track
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, 0, 2 * Math.PI)
            ctx.stroke()
            if (root.fraction > 0) {
                ctx.strokeStyle = fill
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, r, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * root.fraction)
                ctx.stroke()
            }
        }
        Connections {
            target: root
            function onFractionChanged() { ring.requestPaint() }
        }
    }
    Text {
        objectName: "course_card_ratio_text"
        anchors.centerIn: parent
        text: root.ratio + "%"
        font.pixelSize: Appearance.type.tiny
        font.weight: Font.DemiBold
        color: Appearance.colors.onSurface
    }
}
