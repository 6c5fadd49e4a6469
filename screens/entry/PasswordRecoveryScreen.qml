pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import HLVZizer.Shell
import HLVZizer.Screens

// Password recovery: the e-mail, the mailed code, the new password. The route closes by itself when done.
AppPage {
    id: root

    required property PasswordResetController controller

    objectName: "password_recovery_screen"
    headerTitle: "Quên mật khẩu"

    component StepHeading: ColumnLayout {
        id: heading
        property int iconFontCode
        property string title
        property string text
        Layout.fillWidth: true
        spacing: Appearance.space.s
        AppIcon {
            Layout.alignment: Qt.AlignHCenter
            fontCode: heading.iconFontCode
            size: 72
            color: Appearance.colors.primary
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: heading.title
            wrapMode: Text.Wrap
            font.pixelSize: Appearance.type.headline
            font.weight: Font.Medium
            color: Appearance.colors.onSurface
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: heading.text
            wrapMode: Text.Wrap
            color: Appearance.colors.onSurfaceVariant
            Accessible.name: text
        }
    }

    component ErrorLine: Label {
        required property string message
        visible: message.length > 0
        Layout.fillWidth: true
        text: message
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        color: Appearance.colors.error
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }

    component FilledButton: TextButton {
        id: filled
        property bool busy: false
        Layout.fillWidth: true
        Layout.preferredHeight: 52
        highlighted: true
        contentItem: Item {
            implicitHeight: 24
            Label {
                anchors.centerIn: parent
                visible: !filled.busy
                text: filled.text
                font.pixelSize: Appearance.type.bodyLarge
                font.weight: Font.Medium
                color: filled.enabled ? Appearance.colors.onPrimary : Appearance.colors.onSurfaceVariant
            }
            BusyIndicator {
                anchors.centerIn: parent
                visible: filled.busy
                running: visible
                width: 20
                height: 20
                Material.accent: Appearance.appColors.accent
            }
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        // The column's distance from the page's edges.
        readonly property int inset: 28
        contentHeight: column.implicitHeight + 2 * inset
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            anchors.horizontalCenter: parent.horizontalCenter
            y: scroller.inset
            width: Math.min(420, scroller.width - 2 * scroller.inset)
            spacing: Appearance.space.l

            // E-mail step.
            ColumnLayout {
                visible: root.controller.step === PasswordResetController.Email
                Layout.fillWidth: true
                spacing: Appearance.space.l
                StepHeading {
                    iconFontCode: 0xE0BE // email
                    title: "Nhập email tài khoản"
                    text: "HLV Zizer sẽ gửi mã xác thực gồm 6 ký tự tới email của bạn."
                }
                FormField {
                    id: emailField
                    Layout.fillWidth: true
                    label: "Email"
                    iconFontCode: 0xE158 // mail
                    value: root.controller.emailText
                    error: root.controller.emailError
                    fieldEnabled: !root.controller.busy
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    field.objectName: "password_reset_email"
                    onEdited: text => root.controller.emailText = text
                    onSubmitted: root.controller.submitEmail()
                }
                ErrorLine { message: root.controller.error }
                FilledButton {
                    objectName: "password_reset_send"
                    text: "Gửi mã"
                    busy: root.controller.busy
                    enabled: !root.controller.busy
                    onClicked: root.controller.submitEmail()
                }
            }

            // Code step.
            ColumnLayout {
                visible: root.controller.step === PasswordResetController.Code
                Layout.fillWidth: true
                spacing: Appearance.space.l
                StepHeading {
                    iconFontCode: 0xE0DA // vpn_key
                    title: "Nhập mã xác thực"
                    text: "Mã đã được gửi tới " + root.controller.email
                }
                FormField {
                    id: codeField
                    Layout.fillWidth: true
                    label: "Mã 6 ký tự"
                    value: root.controller.codeText
                    error: root.controller.codeError
                    fieldEnabled: root.controller.codeEnabled
                    horizontalAlignment: TextInput.AlignHCenter
                    font.pixelSize: Appearance.type.display
                    font.letterSpacing: 8
                    inputMethodHints: Qt.ImhUppercaseOnly | Qt.ImhNoPredictiveText
                    field.objectName: "password_reset_code"
                    fieldHeight: 60
                    onEdited: text => root.controller.codeText = text
                    onSubmitted: root.controller.submitCode()
                }
                Label {
                    objectName: "password_reset_expiry"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: root.controller.expiryText
                    color: root.controller.expiryLeft > 0 ? Appearance.colors.onSurfaceVariant : Appearance.colors.error
                    Accessible.name: text
                }
                ErrorLine { message: root.controller.error }
                FilledButton {
                    objectName: "password_reset_verify"
                    text: "Xác nhận"
                    busy: root.controller.busy
                    enabled: root.controller.codeEnabled
                    onClicked: root.controller.submitCode()
                }
                TextButton {
                    objectName: "password_reset_resend"
                    Layout.alignment: Qt.AlignHCenter
                    flat: true
                    text: root.controller.resendText
                    enabled: root.controller.resendEnabled
                    Material.foreground: Appearance.colors.secondary
                    onClicked: root.controller.resendCode()
                }
            }

            // New-password step.
            ColumnLayout {
                visible: root.controller.step === PasswordResetController.NewPassword
                Layout.fillWidth: true
                spacing: Appearance.space.l
                StepHeading {
                    iconFontCode: 0xE898 // lock_open
                    title: "Tạo mật khẩu mới"
                    text: "Mật khẩu mới phải có từ 6 đến 50 ký tự."
                }
                FormField {
                    id: newPasswordField
                    Layout.fillWidth: true
                    label: "Mật khẩu mới"
                    iconFontCode: 0xE897
                    secret: true
                    hidden: root.controller.newPasswordHidden
                    value: root.controller.newPassword
                    error: root.controller.passwordError
                    fieldEnabled: !root.controller.busy
                    field.objectName: "password_reset_new_password"
                    onEdited: text => root.controller.newPassword = text
                    onToggleHidden: root.controller.toggleNewPasswordHidden()
                    onSubmitted: confirmationField.field.forceActiveFocus()
                }
                FormField {
                    id: confirmationField
                    Layout.fillWidth: true
                    label: "Nhập lại mật khẩu mới"
                    iconFontCode: 0xE897
                    secret: true
                    hidden: root.controller.confirmationHidden
                    value: root.controller.confirmation
                    error: root.controller.passwordError
                    fieldEnabled: !root.controller.busy
                    field.objectName: "password_reset_confirmation"
                    onEdited: text => root.controller.confirmation = text
                    onToggleHidden: root.controller.toggleConfirmationHidden()
                    onSubmitted: root.controller.submitPassword()
                }
                ErrorLine { message: root.controller.error }
                FilledButton {
                    objectName: "password_reset_submit_password"
                    text: "Đổi mật khẩu"
                    busy: root.controller.busy
                    enabled: !root.controller.busy
                    onClicked: root.controller.submitPassword()
                }
            }

            BusyIndicator {
                visible: root.controller.step === PasswordResetController.Done
                Layout.alignment: Qt.AlignHCenter
                running: visible
                Material.accent: Appearance.appColors.accent
            }
        }
    }

    // Each step starts with its first field focused.
    // Qt 6.4's qmllint takes Qt.callLater for a property of unknown type: "disable type" on these lines.
    function focusStep() {
        if (controller.step === PasswordResetController.Email)
            emailField.field.forceActiveFocus()
        else if (controller.step === PasswordResetController.Code)
            codeField.field.forceActiveFocus()
        else if (controller.step === PasswordResetController.NewPassword)
            newPasswordField.field.forceActiveFocus()
    }
    property int focusedStep: -1
    property int focusedGeneration: -1
    Connections {
        target: root.controller
        function onStateChanged() {
            if (root.controller.step !== root.focusedStep || root.controller.generation !== root.focusedGeneration) {
                root.focusedStep = root.controller.step
                root.focusedGeneration = root.controller.generation
                Qt.callLater(root.focusStep) // qmllint disable type
            }
        }
    }
    Component.onCompleted: Qt.callLater(focusStep) // qmllint disable type
}
