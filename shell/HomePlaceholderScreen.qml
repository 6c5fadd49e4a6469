import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import HLVZizer

// The signed-in root until the course list takes its place: who is signed in, the appearance switch and
// the way out.
Page {
    id: root

    objectName: "home_screen"
    background: Rectangle { color: Theme.colors.pageBackground }
    header: PageHeader {
        title: "HLV Zizer"
        ThemeModeButton {}
        IconButton {
            objectName: "home_profile_button"
            code: 0xE491
            tip: "Hồ sơ"
            iconColor: Theme.colors.onSurface
            onClicked: Nav.pushNamed("/profile", Auth.session)
        }
        IconButton {
            objectName: "home_sign_out_button"
            code: 0xE3B3
            tip: "Đăng xuất"
            iconColor: Theme.colors.onSurface
            onClicked: Auth.signOut()
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(420, root.width - 48)
        spacing: 12

        AppIcon {
            Layout.alignment: Qt.AlignHCenter
            code: 0xF33C
            size: 64
            color: Theme.colors.primary
        }
        Label {
            objectName: "home_greeting"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Xin chào, " + (Auth.session.name.length > 0 ? Auth.session.name : Auth.session.userName)
            font.pixelSize: 20
            font.weight: Font.Medium
            color: Theme.colors.onSurface
            Accessible.name: text
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Bạn đã đăng nhập."
            color: Theme.colors.onSurfaceVariant
            Accessible.name: text
        }
    }

    Label {
        objectName: "home_version_footer"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        text: About.footerText
        font.pointSize: 11
        color: Theme.colors.onSurfaceVariant
        Accessible.name: text
    }
}
