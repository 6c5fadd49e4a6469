import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The update window of a foreground update check. `controller` is the UpdateWindowController.
Dialog {
    id: root
    objectName: "updateWindow"
    required property var controller

    modal: true
    z: 100
    anchors.centerIn: parent
    width: Math.min(480, parent ? parent.width - 32 : 480)
    visible: controller.visible
    closePolicy: controller.installing ? Popup.NoAutoClose : Popup.CloseOnEscape
    title: "Đã có phiên bản mới"

    onRejected: controller.dismiss()

    contentItem: ColumnLayout {
        spacing: 12

        Label {
            Layout.fillWidth: true
            text: "Phiên bản " + root.controller.version + " đã sẵn sàng."
            wrapMode: Text.WordWrap
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, 240)
            visible: root.controller.releaseNotes.length > 0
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
        Label {
            objectName: "updateFailure"
            Layout.fillWidth: true
            visible: text.length > 0
            text: root.controller.failure
            color: "#b3261e"
            wrapMode: Text.WordWrap
        }
    }

    // The shell's control kit lies above this layer: these buttons forward a screen reader's press themselves
    // (Qt 6.4's controls ignore it).
    footer: DialogButtonBox {
        Button {
            objectName: "updateLaterButton"
            text: root.controller.failure.length > 0 ? "Đóng" : "Để sau"
            enabled: !root.controller.installing
            DialogButtonBox.buttonRole: Dialog.ActionRole
            onClicked: root.controller.failure.length > 0 ? root.controller.dismiss() : root.controller.later()
            Accessible.name: text
            Accessible.onPressAction: if (enabled) clicked()
        }
        Button {
            objectName: "updateInstallButton"
            text: "Cài đặt"
            highlighted: true
            DialogButtonBox.buttonRole: Dialog.ActionRole
            enabled: !root.controller.installing && root.controller.failure.length === 0
            onClicked: root.controller.install()
            Accessible.name: text
            Accessible.onPressAction: if (enabled) clicked()
        }
    }
}
