import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import HLVZizer.Catalog
import HLVZizer.Shell
import HLVZizer.Screens

// The signed-in home: a greeting header with the search, refresh, appearance, profile and sign-out actions,
// and the enrolled courses as a grid of cards. Everything it decides lives in `controller`.
Page {
    id: root

    required property CourseListScreenController controller
    readonly property CourseListController courses: controller.courses

    objectName: "home_screen"
    focus: true
    background: Rectangle { color: Appearance.colors.pageBackground }

    function openSearch() {
        if (root.controller.openSearch())
            findDialog.open()
    }

    header: PageHeader {
        // Qt 6.4's Loader cannot build a component bound to its file (pragma ComponentBehavior: Bound), so this one is
        // unbound and qmllint cannot know that it is only ever built where `root` is in scope.
        // qmllint disable unqualified
        titleContent: Component {
            RowLayout {
                spacing: Appearance.space.m
                Image {
                    Layout.preferredHeight: 32
                    Layout.preferredWidth: 32
                    source: "qrc:/HLVZizer/assets/images/logo_header.png"
                    fillMode: Image.PreserveAspectFit
                    Accessible.ignored: true
                }
                Label {
                    objectName: "home_greeting"
                    Layout.fillWidth: true
                    text: root.controller.greeting(Appearance.colors.primary)
                    textFormat: Text.StyledText
                    elide: Text.ElideRight
                    font.pixelSize: Appearance.type.body
                    color: Appearance.colors.onSurface
                    Accessible.name: "Xin chào: " + root.controller.userName
                }
            }
        }
        // qmllint enable unqualified
        IconButton {
            objectName: "course_list_find_button"
            code: 0xE567
            tip: "Tìm kiếm (Ctrl/Cmd+F)"
            iconColor: Appearance.colors.onSurface
            onClicked: root.openSearch()
        }
        IconButton {
            objectName: "course_list_refresh_button"
            fontCode: 0xe5d5
            tip: "Làm mới (F5)"
            iconColor: Appearance.colors.onSurface
            enabled: root.courses.status === CourseListController.Loaded
            onClicked: root.controller.refresh()
        }
        ThemeModeButton {}
        IconButton {
            objectName: "course_list_profile_button"
            code: 0xE491
            tip: "Hồ sơ"
            iconColor: Appearance.colors.onSurface
            onClicked: root.controller.openProfile()
        }
        IconButton {
            objectName: "home_sign_out_button"
            code: 0xE3B3
            tip: "Đăng xuất"
            iconColor: Appearance.colors.onSurface
            onClicked: root.controller.signOut()
        }
    }

    // Ctrl+F (Cmd+F) opens the search and F5 refreshes while the screen has the keyboard; it takes it
    // when it appears.
    Keys.onPressed: event => {
        if (event.matches(StandardKey.Find)) {
            root.openSearch()
            event.accepted = true
        } else if (event.key === Qt.Key_F5 && event.modifiers === Qt.NoModifier) {
            if (root.courses.status === CourseListController.Loaded)
                root.controller.refresh()
            event.accepted = true
        }
    }
    Component.onCompleted: forceActiveFocus()

    // The update checks start once the screen has been drawn.
    property bool firstFrameSeen: false
    Connections {
        target: root.Window.window
        enabled: target !== null && !root.firstFrameSeen
        function onFrameSwapped() {
            root.firstFrameSeen = true
            root.controller.firstFrameShown()
        }
    }

    Item {
        id: body
        anchors.fill: parent

        BusyIndicator {
            objectName: "course_list_progress"
            anchors.centerIn: parent
            visible: root.courses.status === CourseListController.Initial
                     || root.courses.status === CourseListController.Loading
            running: visible
            Accessible.name: "Đang tải"
            Accessible.ignored: !visible
        }

        ColumnLayout {
            objectName: "course_list_failed"
            anchors.centerIn: parent
            width: Math.min(parent.width - 2 * Appearance.space.xxl, 560)
            visible: root.courses.status === CourseListController.Failed
            spacing: Appearance.space.m
            Label {
                objectName: "course_list_failed_message"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: root.courses.message
                color: Appearance.colors.onSurface
                Accessible.name: text
                Accessible.ignored: !parent.visible
            }
            TextButton {
                objectName: "course_list_retry_button"
                Layout.alignment: Qt.AlignHCenter
                text: "Thử lại"
                highlighted: true
                Accessible.ignored: !parent.visible
                onClicked: root.controller.retry()
            }
        }

        Label {
            objectName: "course_list_session_ended"
            anchors.fill: parent
            anchors.margins: Appearance.space.xxl
            visible: root.courses.status === CourseListController.SessionEnded
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            text: root.courses.message
            color: Appearance.colors.onSurface
            Accessible.name: text
            Accessible.ignored: !visible
        }

        Label {
            objectName: "course_list_empty"
            anchors.centerIn: parent
            visible: root.courses.status === CourseListController.Loaded && root.courses.courses.count === 0
            text: "Bạn chưa đăng ký khóa học nào."
            color: Appearance.colors.onSurfaceVariant
            Accessible.name: text
            Accessible.ignored: !visible
        }

        CourseGrid {
            id: grid
            anchors.fill: parent
            visible: root.courses.status === CourseListController.Loaded && root.courses.courses.count > 0
            controller: root.controller
        }
    }

    CourseFindDialog {
        id: findDialog
        find: root.controller.find
        windowWidth: root.Window.window ? root.Window.window.width : root.width
        windowHeight: root.Window.window ? root.Window.window.height : root.height
        onRetryRequested: root.controller.requestContents()
        onChosen: row => root.controller.chooseResult(row)
        onClosed: {
            root.controller.searchClosed()
            root.forceActiveFocus()
        }
    }
}
