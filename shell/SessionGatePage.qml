import QtQuick
import HLVZizer

// The navigator's root: the page the sign-in state calls for, with that page's state holder.
FocusScope {
    id: root

    objectName: "session_gate"

    function show() {
        switch (Gate.page) {
        case SessionGate.SignIn:
            loader.setSource("qrc:/HLVZizer/screens/SignInScreen.qml", { form: Gate.pageState })
            break
        case SessionGate.SessionEnded:
            loader.setSource("qrc:/HLVZizer/shell/SessionEndedNotice.qml")
            break
        case SessionGate.Home:
            loader.setSource("qrc:/HLVZizer/screens/CourseListScreen.qml", { screen: Gate.pageState })
            break
        default:
            loader.setSource("qrc:/HLVZizer/shell/SessionLoadingScreen.qml")
        }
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
