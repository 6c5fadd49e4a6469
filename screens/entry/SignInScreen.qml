pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import HLVZizer.Shell
import HLVZizer.Screens

// The first screen of a student who is not signed in.
Page {
    id: root

    required property SignInController controller

    objectName: "sign_in_screen"
    background: Rectangle { color: Appearance.colors.pageBackground }

    Flickable {
        id: scroller
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: footer.top
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 2 * Appearance.space.xxl)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(Appearance.space.xxl, (scroller.height - implicitHeight) / 2)
            width: Math.min(420, scroller.width - 2 * Appearance.space.xxl)
            spacing: Appearance.space.m

            Image {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: root.height < 700 ? 140 : 200
                Layout.preferredHeight: Layout.preferredWidth
                // Rendered at 200 pixels (400 for a screen of pixel ratio 2) and drawn scaled when smaller.
                source: "qrc:/HLVZizer/assets/images/logo_sign_in.png"
                fillMode: Image.PreserveAspectFit
                smooth: true
                Accessible.ignored: true
            }

            FormField {
                id: userName
                objectName: "sign_in_user_name"
                Layout.fillWidth: true
                label: "Email / Tên đăng nhập"
                iconFontCode: 0xE7FD // person
                value: root.controller.userName
                error: root.controller.userNameError
                fieldEnabled: !root.controller.busy
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                field.objectName: "sign_in_user_name_field"
                onEdited: text => root.controller.userName = text
                onSubmitted: root.controller.submit()
            }

            FormField {
                objectName: "sign_in_password"
                Layout.fillWidth: true
                label: "Mật khẩu"
                iconFontCode: 0xE897 // lock
                secret: true
                hidden: root.controller.passwordHidden
                value: root.controller.password
                error: root.controller.passwordError
                fieldEnabled: !root.controller.busy
                field.objectName: "sign_in_password_field"
                onEdited: text => root.controller.password = text
                onSubmitted: root.controller.submit()
                onToggleHidden: root.controller.togglePasswordHidden()
            }

            TextCheckBox {
                objectName: "remember_me_checkbox"
                text: "Ghi nhớ đăng nhập"
                checked: root.controller.remember
                enabled: !root.controller.busy
                leftPadding: 0
                onToggled: root.controller.remember = checked
            }
            // On a line of its own, at the end.
            TextButton {
                objectName: "forgot_password_button"
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: -Appearance.space.m
                text: "Quên mật khẩu?"
                flat: true
                enabled: !root.controller.busy
                Material.foreground: Appearance.colors.secondary
                onClicked: root.controller.openRecovery()
            }

            Rectangle {
                objectName: "sign_in_message"
                visible: root.controller.message.length > 0
                Layout.fillWidth: true
                implicitHeight: messageText.implicitHeight + 2 * Appearance.space.m
                radius: Appearance.radius.m
                color: Appearance.colors.errorContainer
                Label {
                    id: messageText
                    anchors.fill: parent
                    anchors.margins: Appearance.space.m
                    text: root.controller.message
                    wrapMode: Text.Wrap
                    color: Appearance.colors.onErrorContainer
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
            }

            TextButton {
                objectName: "login_button"
                Layout.fillWidth: true
                Layout.preferredHeight: 52
                text: "Đăng nhập"
                highlighted: true
                enabled: !root.controller.busy
                Material.foreground: Appearance.colors.onPrimary
                contentItem: Item {
                    implicitHeight: 24
                    Label {
                        anchors.centerIn: parent
                        visible: !root.controller.busy
                        text: "Đăng nhập"
                        font.pixelSize: Appearance.type.bodyLarge
                        font.weight: Font.Medium
                        color: Appearance.colors.onPrimary
                    }
                    BusyIndicator {
                        anchors.centerIn: parent
                        visible: root.controller.busy
                        running: visible
                        width: 20
                        height: 20
                        Material.accent: Appearance.colors.onPrimary
                    }
                }
                onClicked: root.controller.submit()
            }
        }
    }

    VersionFooter {
        id: footer
        objectName: "login_version_footer"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Appearance.space.m
    }

    // Qt 6.4's qmllint takes Qt.callLater for a property of unknown type: "disable type" on these lines.
    Component.onCompleted: Qt.callLater(() => userName.field.forceActiveFocus()) // qmllint disable type
}
