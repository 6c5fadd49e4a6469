pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import HLVZizer.Shell
import HLVZizer.Screens

// One lesson: its videos, which open the player, and its documents, which open outside the application.
AppPage {
    id: root

    required property LessonVideosController controller

    objectName: "lesson_videos_screen"
    headerTitle: controller.title
    focus: true

    ViewScroller {
        id: scroller
        flickable: flick
    }
    Component.onCompleted: {
        if (controller.targetKey.length > 0)
            scroller.reveal(controller.targetKey, controller.targetAttempts)
    }

    Label {
        objectName: "lesson_videos_empty"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 2 * Appearance.space.l)
        visible: root.controller.empty
        text: "Bài học chưa có video / tài liệu."
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        color: Appearance.colors.onSurface
        Accessible.name: text
    }

    Flickable {
        id: flick
        objectName: "lesson_videos_scroller"
        anchors.fill: parent
        visible: !root.controller.empty
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * Appearance.space.l
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: (flick.width - width) / 2
            y: Appearance.space.l
            width: Math.min(900, flick.width) - 2 * Appearance.space.l
            spacing: Appearance.space.s

            Repeater {
                model: root.controller
                delegate: Pane {
                    id: row

                    required property int index
                    required property string kind
                    required property string itemId
                    required property string key
                    required property string title
                    required property int icon
                    required property string iconTone
                    required property bool targeted
                    required property bool downloaded
                    required property bool opening

                    objectName: key
                    Layout.fillWidth: true
                    padding: 0
                    opacity: downloaded ? 0.5 : 1
                    Material.elevation: 1
                    Material.background: Appearance.colors.surface

                    RowButton {
                        id: rowButton
                        objectName: row.key + "_tile"
                        text: row.title
                        anchors.left: parent.left
                        anchors.right: parent.right
                        leftPadding: Appearance.space.l
                        rightPadding: Appearance.space.l
                        focusPolicy: Qt.StrongFocus
                        background: Rectangle {
                            radius: Appearance.radius.s
                            color: row.targeted ? Appearance.withAlpha(Appearance.colors.primary, 0.2) : "transparent"
                            Rectangle {
                                anchors.fill: parent
                                radius: Appearance.radius.s
                                visible: rowButton.down || rowButton.hovered || rowButton.visualFocus
                                color: Appearance.withAlpha(Appearance.colors.onSurface, 0.06)
                            }
                        }
                        Accessible.role: Accessible.Button
                        Accessible.name: row.title
                        Accessible.description: row.opening ? "Đang mở" : ""
                        onClicked: root.controller.activate(row.index)
                        onActiveFocusChanged: if (activeFocus) scroller.ensureVisible(rowButton)
                        contentItem: RowLayout {
                            spacing: Appearance.space.l
                            Item {
                                implicitWidth: 28
                                implicitHeight: 28
                                AppIcon {
                                    anchors.fill: parent
                                    visible: !row.opening
                                    code: row.icon
                                    size: 28
                                    color: row.iconTone === "warning" ? Appearance.appColors.warning
                                         : row.iconTone === "primary" ? Appearance.colors.primary
                                         : Appearance.colors.onSurface
                                }
                                BusyIndicator {
                                    objectName: row.key + "_opening"
                                    anchors.fill: parent
                                    padding: Appearance.space.xs
                                    visible: row.opening
                                    running: visible
                                    Accessible.name: "Đang mở tài liệu"
                                }
                            }
                            Label {
                                Layout.fillWidth: true
                                text: row.title
                                wrapMode: Text.Wrap
                                font.pixelSize: Appearance.type.body
                                color: Appearance.colors.onSurface
                            }
                        }
                    }
                }
            }
        }
    }
}
