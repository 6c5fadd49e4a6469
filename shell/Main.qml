pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The application's single main window.
ApplicationWindow {
    id: window

    title: "HLV Zizer"
    width: 1280
    height: 800
    minimumWidth: 360
    minimumHeight: 600
    visible: true

    Material.theme: Material.Light
    Material.primary: "#E01E24"
    Material.accent: "#2196F3"
    color: "#FFFFFF"

    SessionLoadingScreen {
        anchors.fill: parent
    }
}
