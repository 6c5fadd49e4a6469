import QtQuick
import HLVZizer.Player
import HLVZizer.Screens

// Holds a player page's video surface: made by build(), gone with the holder.
Item {
    id: holder

    property MpvVideoSurface surface: null
    // How dark the surface draws its picture (see MpvVideoSurface.shade).
    property real shade: 0

    function build(controller: PlayerScreenController) {
        const made = controller.buildVideoView(holder)
        if (made) {
            made.anchors.fill = holder
            made.shade = Qt.binding(() => holder.shade)
            holder.surface = made
        }
    }
}
