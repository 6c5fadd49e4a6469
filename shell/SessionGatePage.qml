import QtQuick
import HLVZizer.Shell

// The navigator's root: the page the sign-in state calls for, with that page's state holder.
FocusScope {
    id: root

    objectName: "session_gate"

    // The gate's page, given its state holder when it has one (the screens of the sign-in and home slots).
    function show() {
        if (SessionGate.pageState)
            loader.setSource(SessionGate.pageUrl, { controller: SessionGate.pageState })
        else
            loader.setSource(SessionGate.pageUrl)
    }

    Loader {
        id: loader
        anchors.fill: parent
        focus: true
    }

    Connections {
        target: SessionGate
        function onPageChanged() { root.show() }
    }

    Component.onCompleted: show()
}
