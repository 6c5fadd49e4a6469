pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import HLVZizer.Shell
import HLVZizer.Screens

// The student's profile: who is signed in, the appearance, the view allowances of every course and the
// password change. The controller keeps the tab and the typed texts, so they outlive every state change.
AppPage {
    id: root

    required property ProfileController controller

    objectName: "profile_screen"
    headerTitle: "Hồ sơ"

    readonly property bool loaded: controller.status === ProfileController.Loaded
    readonly property bool waiting: controller.status === ProfileController.Initial
                                    || controller.status === ProfileController.Loading

    // A raised card in the surface colour.
    component Card: Pane {
        Layout.fillWidth: true
        padding: Appearance.space.l
        background: Rectangle {
            color: Appearance.colors.surface
            radius: Appearance.radius.s
            border.color: Appearance.colors.outlineVariant
        }
    }

    // One label–value row of a card.
    component ValueRow: RowLayout {
        id: valueRow
        required property string label
        required property string value
        property string key: ""
        Layout.fillWidth: true
        spacing: Appearance.space.m
        Label {
            Layout.fillWidth: true
            text: valueRow.label
            wrapMode: Text.Wrap
            color: Appearance.colors.onSurfaceVariant
            Accessible.ignored: true
        }
        Label {
            objectName: valueRow.key
            Layout.maximumWidth: valueRow.width * 0.6
            text: valueRow.value
            horizontalAlignment: Text.AlignRight
            wrapMode: Text.WrapAnywhere
            font.weight: Font.Medium
            color: Appearance.colors.onSurface
            Accessible.name: valueRow.label + ": " + text
        }
    }

    // A tab title drawn as a section header; the active one is underlined. A plain focusable item rather
    // than a button, so that the accessibility tree shows it as a page tab with its selected state.
    component TabTitle: Item {
        id: tab
        required property string title
        required property int index
        readonly property bool selected: root.controller.selectedTab === index
        function choose() { root.controller.selectedTab = index }
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.alignment: Qt.AlignTop
        implicitHeight: header.implicitHeight + 12
        activeFocusOnTab: true
        Rectangle {
            anchors.fill: parent
            radius: Appearance.radius.m
            color: tab.activeFocus ? Appearance.withAlpha(Appearance.colors.primary, 0.08) : "transparent"
        }
        SectionHeader {
            id: header
            x: 6
            y: 6
            title: tab.title
            underlined: tab.selected
            opacity: tab.selected ? 1 : 0.6
        }
        TapHandler { onTapped: tab.choose() }
        Keys.onSpacePressed: choose()
        Keys.onReturnPressed: choose()
        Keys.onEnterPressed: choose()
        Accessible.role: Accessible.PageTab
        Accessible.name: title
        Accessible.focusable: true
        Accessible.selectable: true
        Accessible.selected: selected
        Accessible.onPressAction: choose()
    }

    BusyIndicator {
        objectName: "profile_loading"
        anchors.centerIn: parent
        visible: root.waiting
        running: visible
        Material.accent: Appearance.appColors.accent
    }

    // Failed: the text and "Thử lại"; session ended: the text alone (the shell then shows its notice).
    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(420, root.width - 2 * Appearance.space.xxl)
        visible: root.controller.status === ProfileController.Failed
                 || root.controller.status === ProfileController.SessionEnded
        spacing: Appearance.space.m
        Label {
            objectName: "profile_failure_message"
            Layout.fillWidth: true
            text: root.controller.message
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: Appearance.colors.onSurface
            Accessible.name: text
        }
        TextButton {
            objectName: "profile_retry_button"
            visible: root.controller.status === ProfileController.Failed
            Layout.alignment: Qt.AlignHCenter
            text: "Thử lại"
            highlighted: true
            onClicked: root.controller.retry()
        }
    }

    Flickable {
        id: scroller
        objectName: "profile_scroller"
        anchors.fill: parent
        visible: root.loaded
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * Appearance.space.xl
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            anchors.horizontalCenter: parent.horizontalCenter
            y: Appearance.space.xl
            width: Math.min(720, scroller.width - 2 * Appearance.space.l)
            spacing: Appearance.space.m

            SectionHeader { title: "Thông tin học viên" }
            Card {
                objectName: "profile_student_card"
                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 10
                    ValueRow { label: "Họ tên"; value: root.controller.studentName; key: "profile_student_name" }
                    ValueRow { label: "Email"; value: root.controller.studentEmail; key: "profile_student_email" }
                }
            }

            SectionHeader { title: "Giao diện"; Layout.topMargin: Appearance.space.s }
            AppearanceCard { Layout.fillWidth: true }

            RowLayout {
                objectName: "profile_tabs"
                Layout.fillWidth: true
                Layout.topMargin: Appearance.space.s
                spacing: Appearance.space.s
                TabTitle { objectName: "profile_tab_courses"; title: "Khóa học"; index: 0 }
                TabTitle { objectName: "profile_tab_password"; title: "Đổi mật khẩu"; index: 1 }
            }

            // Tab "Khóa học".
            ColumnLayout {
                visible: root.controller.selectedTab === 0
                Layout.fillWidth: true
                spacing: Appearance.space.m

                Label {
                    objectName: "profile_no_courses"
                    visible: root.controller.courses.length === 0
                    Layout.fillWidth: true
                    text: "Bạn chưa đăng ký khóa học nào."
                    wrapMode: Text.Wrap
                    color: Appearance.colors.onSurfaceVariant
                    Accessible.name: text
                }
                Repeater {
                    model: root.controller.courses
                    delegate: Card {
                        id: courseCard
                        required property var modelData
                        objectName: "profile_course_" + modelData.id
                        ColumnLayout {
                            anchors.left: parent.left
                            anchors.right: parent.right
                            spacing: Appearance.space.s
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: Appearance.space.s
                                Label {
                                    Layout.fillWidth: true
                                    text: courseCard.modelData.title
                                    maximumLineCount: 2
                                    wrapMode: Text.Wrap
                                    elide: Text.ElideRight
                                    font.pixelSize: Appearance.type.bodyLarge
                                    font.weight: Font.Medium
                                    color: Appearance.colors.onSurface
                                    Accessible.role: Accessible.Heading
                                    Accessible.name: text
                                }
                                Label {
                                    objectName: "profile_course_paused"
                                    visible: courseCard.modelData.paused
                                    Layout.alignment: Qt.AlignTop
                                    text: "Tạm dừng"
                                    leftPadding: Appearance.space.s
                                    rightPadding: Appearance.space.s
                                    topPadding: Appearance.space.xxs
                                    bottomPadding: Appearance.space.xxs
                                    font.pixelSize: Appearance.type.caption
                                    color: Appearance.colors.onErrorContainer
                                    background: Rectangle { color: Appearance.colors.errorContainer; radius: Appearance.radius.s }
                                    Accessible.name: text
                                }
                            }
                            ValueRow {
                                label: "Tổng lượt xem được cấp"
                                value: courseCard.modelData.granted
                                key: "profile_course_granted"
                            }
                            ValueRow {
                                label: "Tổng lượt đã dùng"
                                value: courseCard.modelData.used
                                key: "profile_course_used"
                            }
                            ValueRow {
                                label: "Còn lại"
                                value: courseCard.modelData.remaining
                                key: "profile_course_remaining"
                            }
                        }
                    }
                }
            }

            // Tab "Đổi mật khẩu".
            Card {
                objectName: "profile_password_card"
                visible: root.controller.selectedTab === 1
                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: Appearance.space.m

                    FormField {
                        id: oldField
                        Layout.fillWidth: true
                        label: "Mật khẩu cũ"
                        iconFontCode: 0xE897 // lock
                        secret: true
                        hidden: root.controller.oldHidden
                        value: root.controller.oldPassword
                        fieldEnabled: !root.controller.submitting
                        field.objectName: "profile_old_password"
                        onEdited: text => root.controller.oldPassword = text
                        onToggleHidden: root.controller.toggleOldHidden()
                        onSubmitted: newField.field.forceActiveFocus()
                    }
                    FormField {
                        id: newField
                        Layout.fillWidth: true
                        label: "Mật khẩu mới"
                        iconFontCode: 0xE898 // lock_open
                        secret: true
                        hidden: root.controller.newHidden
                        value: root.controller.newPassword
                        fieldEnabled: !root.controller.submitting
                        field.objectName: "profile_new_password"
                        onEdited: text => root.controller.newPassword = text
                        onToggleHidden: root.controller.toggleNewHidden()
                        onSubmitted: confirmationField.field.forceActiveFocus()
                    }
                    FormField {
                        id: confirmationField
                        Layout.fillWidth: true
                        label: "Xác nhận lại"
                        iconFontCode: 0xE8E8 // verified_user
                        secret: true
                        hidden: root.controller.confirmationHidden
                        value: root.controller.confirmation
                        fieldEnabled: !root.controller.submitting
                        field.objectName: "profile_confirm_password"
                        onEdited: text => root.controller.confirmation = text
                        onToggleHidden: root.controller.toggleConfirmationHidden()
                        onSubmitted: root.controller.submit()
                    }
                    Label {
                        objectName: "profile_password_error"
                        visible: root.controller.error.length > 0
                        Layout.fillWidth: true
                        text: root.controller.error
                        wrapMode: Text.Wrap
                        color: Appearance.colors.error
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                    }
                    TextButton {
                        id: submit
                        objectName: "profile_submit_button"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 52
                        text: "Xác nhận"
                        highlighted: true
                        enabled: !root.controller.submitting
                        contentItem: Item {
                            implicitHeight: 24
                            Label {
                                anchors.centerIn: parent
                                visible: !root.controller.submitting
                                text: submit.text
                                font.pixelSize: Appearance.type.bodyLarge
                                font.weight: Font.Medium
                                color: Appearance.colors.onPrimary
                            }
                            BusyIndicator {
                                objectName: "profile_submit_progress"
                                anchors.centerIn: parent
                                visible: root.controller.submitting
                                running: visible
                                width: 20
                                height: 20
                                Material.accent: Appearance.appColors.accent
                            }
                        }
                        onClicked: root.controller.submit()
                    }
                }
            }

            VersionFooter {
                objectName: "login_version_footer"
                Layout.fillWidth: true
                Layout.topMargin: Appearance.space.m
            }
        }
    }
}
