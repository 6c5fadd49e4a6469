import QtQuick
import QtQuick.Controls
import HLVZizer.Shell

AppPage {
    objectName: "route_not_found_page"
    Label {
        anchors.centerIn: parent
        text: "Route not found"
        Accessible.name: text
    }
}
