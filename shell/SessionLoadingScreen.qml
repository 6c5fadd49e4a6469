import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import HLVZizer.Shell

// Shown while a remembered session is restored or a sign-in runs.
Rectangle {
    id: root

    objectName: "session_loading_screen"
    color: Appearance.colors.surface

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 0

        Image {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredHeight: 96
            Layout.preferredWidth: 96
            // Drawn at the size it was rendered at (its @2x twin on a screen of pixel ratio 2).
            source: "qrc:/HLVZizer/assets/images/logo_loading.png"
            fillMode: Image.PreserveAspectFit
            smooth: true
        }

        Item { Layout.preferredHeight: Appearance.space.xxl }

        // The spinner turns only when the wait is long enough to be seen: a start's restore is over sooner,
        // and until then the window draws a single frame instead of one per animation step.
        Timer {
            id: spinnerDelay
            interval: 400
            running: root.visible
        }
        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            running: root.visible && !spinnerDelay.running
            Material.accent: Appearance.appColors.accent
            Accessible.name: "Đang tải phiên..."
        }

        Item { Layout.preferredHeight: Appearance.space.m }

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Đang tải phiên..."
            font.pixelSize: Appearance.type.small
            color: Appearance.colors.onSurfaceVariant
            Accessible.name: text
        }
    }
}
