import QtQuick
import HLVZizer.Player
import HLVZizer.Screens

// Holds a player page's video surface: made by build(), gone with the holder.
Item {
    id: holder

    property MpvVideoSurface surface: null

    function build(controller: PlayerScreenController) {
        const made = controller.buildVideoView(holder)
        if (made) {
            made.anchors.fill = holder
            holder.surface = made
        }
    }
}
