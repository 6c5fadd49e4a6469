import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The update window of a foreground update check. `controller` is the UpdateWindowController. Its views:
// the offer, the install in progress (nothing to press), the failure view ("Đóng", "Thử lại") and a message
// with "Đóng" alone.
Dialog {
    id: root
    objectName: "updateWindow"
    required property var controller
    readonly property bool failed: controller.failure.length > 0
    readonly property bool notice: controller.message.length > 0

    modal: true
    z: 100
    anchors.centerIn: parent
    width: Math.min(480, parent ? parent.width - 32 : 480)
    visible: controller.visible
    closePolicy: controller.installing ? Popup.NoAutoClose : Popup.CloseOnEscape
    title: root.notice ? "Cập nhật ứng dụng" : (root.failed ? "Chưa cài được bản cập nhật" : "Đã có phiên bản mới")

    onRejected: controller.dismiss()

    contentItem: ColumnLayout {
        spacing: 12

        Label {
            Layout.fillWidth: true
            visible: !root.notice
            text: "Phiên bản " + root.controller.version + " đã sẵn sàng."
            wrapMode: Text.WordWrap
        }
        Label {
            objectName: "updateMessage"
            Layout.fillWidth: true
            visible: root.notice
            text: root.controller.message
            wrapMode: Text.WordWrap
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, 240)
            visible: !root.notice && !root.failed && root.controller.releaseNotes.length > 0
            Label {
                objectName: "updateReleaseNotes"
                width: parent.width
                text: root.controller.releaseNotes
                textFormat: Text.StyledText
                wrapMode: Text.WordWrap
            }
        }
        ProgressBar {
            objectName: "updateProgress"
            Layout.fillWidth: true
            visible: root.controller.installing
            indeterminate: root.controller.progress < 0
            value: Math.max(0, root.controller.progress)
            Accessible.name: "Tiến độ tải bản cập nhật"
        }
        // Selectable: the reason may end with the path of a downloaded package to install by hand.
        TextEdit {
            objectName: "updateFailure"
            Layout.fillWidth: true
            visible: root.failed
            text: root.controller.failure
            readOnly: true
            selectByMouse: true
            color: "#b3261e"
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    // The shell's control kit lies above this layer: these buttons forward a screen reader's press themselves
    // (Qt 6.4's controls ignore it).
    footer: DialogButtonBox {
        // Text buttons in the primary colour (the style would take the window's accent).
        Material.foreground: Material.primary
        Button {
            objectName: "updateLaterButton"
            text: root.failed || root.notice ? "Đóng" : "Để sau"
            enabled: !root.controller.installing
            DialogButtonBox.buttonRole: Dialog.ActionRole
            onClicked: root.failed || root.notice ? root.controller.dismiss() : root.controller.later()
            Accessible.name: text
            Accessible.onPressAction: if (enabled) clicked()
        }
        Button {
            objectName: "updateInstallButton"
            text: root.failed ? "Thử lại" : "Cài đặt"
            highlighted: true
            // Filled with the window's primary colour, like every main button.
            Material.accent: Material.primary
            visible: !root.notice
            DialogButtonBox.buttonRole: Dialog.ActionRole
            enabled: !root.controller.installing
            onClicked: root.controller.install()
            Accessible.name: text
            Accessible.onPressAction: if (enabled) clicked()
        }
    }
}
