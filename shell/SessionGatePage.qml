import QtQuick
import HLVZizer.Shell

// The navigator's root: the page the sign-in state calls for, with that page's state holder.
FocusScope {
    id: root

    objectName: "session_gate"

    // The gate's page, given its state holder when it has one (the screens of the sign-in and home slots).
    function show() {
        if (Gate.pageState)
            loader.setSource(Gate.pageUrl, { controller: Gate.pageState })
        else
            loader.setSource(Gate.pageUrl)
    }

    Loader {
        id: loader
        anchors.fill: parent
        focus: true
    }

    Connections {
        target: Gate
        function onPageChanged() { root.show() }
    }

    Component.onCompleted: show()
}
