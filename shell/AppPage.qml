import QtQuick
import QtQuick.Controls
import HLVZizer.Shell

// A pushed page: the shared header with a back arrow that closes the route.
Page {
    id: root

    property string headerTitle: ""

    background: Rectangle { color: Appearance.colors.pageBackground }
    Keys.onEscapePressed: Navigator.pop()
    header: PageHeader {
        title: root.headerTitle
        showBack: true
        onBackClicked: Navigator.pop()
    }
}
