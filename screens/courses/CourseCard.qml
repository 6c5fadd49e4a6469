import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import HLVZizer.Shell
import HLVZizer.Screens

// One enrolled course: its image (or the placeholder) with the watched-ratio badge, the name, the trainer
// and the video count; the whole card opens the course.
PlainButton {
    id: root

    // The course's row of the course list model (id, name, avatarUrl, ratio, …).
    required property var course
    required property CourseListScreenController controller
    property bool keyboardCurrent: false
    signal activated()

    objectName: "course_card_" + course.courseId
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.name: course.name
    Accessible.description: controller.cardSummary(course.ratio, course.videoWatched, course.totalVideo,
                                                   course.pause, course.duration)
    onClicked: activated()

    background: Rectangle {
        radius: Appearance.radius.m
        color: Appearance.colors.surface
        border.width: root.visualFocus || root.keyboardCurrent ? 2 : 1
        border.color: root.visualFocus || root.keyboardCurrent ? Appearance.colors.primary : Appearance.colors.outlineVariant
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Appearance.colors.onSurface
            opacity: root.pressed ? 0.10 : root.hovered ? 0.04 : 0
        }
    }
    padding: 0

    contentItem: Face {
        course: root.course
        controller: root.controller
    }

    // The card's face: the image area with the badge, then the texts.
    component Face: Item {
        id: face
        required property var course
        required property CourseListScreenController controller

        Item {
            id: imageArea
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 210
            clip: true

            Rectangle {
                id: placeholder
                objectName: "course_card_placeholder"
                anchors.fill: parent
                color: Appearance.colors.primary
                visible: image.status !== Image.Ready
                AppIcon {
                    anchors.centerIn: parent
                    code: 0xE4CE
                    size: 48
                    color: Appearance.colors.onPrimary
                }
            }
            Image {
                id: image
                objectName: "course_card_image"
                anchors.fill: parent
                source: face.course.avatarUrl
                asynchronous: true
                // The images come through the disk cache; the process keeps no second copy, so every
                // card shows what that cache holds.
                cache: false
                fillMode: Image.PreserveAspectCrop
                sourceSize.width: 840
                visible: status === Image.Ready
            }

            RatioBadge {
                objectName: "course_card_ratio"
                x: Appearance.space.s
                y: Appearance.space.s
                ratio: face.course.ratio
                fraction: face.controller.ratioFraction(face.course.ratio)
            }
        }

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: imageArea.bottom
            anchors.bottom: parent.bottom
            anchors.margins: Appearance.space.m
            spacing: 0

            Label {
                objectName: "course_card_name"
                Layout.fillWidth: true
                text: face.course.name.toUpperCase()
                font.pixelSize: Appearance.type.bodyLarge
                font.weight: Font.Medium
                color: Appearance.colors.onSurface
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Item { Layout.preferredHeight: Appearance.space.s }
            Label {
                objectName: "course_card_trainer"
                Layout.fillWidth: true
                visible: face.course.trainerName.length > 0
                text: "GV: " + face.course.trainerName
                font.pixelSize: Appearance.type.small
                color: Appearance.colors.onSurfaceVariant
                elide: Text.ElideRight
            }
            Item { Layout.preferredHeight: Appearance.space.xs }
            RowLayout {
                Layout.fillWidth: true
                spacing: 0
                Label {
                    objectName: "course_card_videos"
                    Layout.fillWidth: true
                    text: face.controller.videoLine(face.course.videoWatched, face.course.totalVideo,
                                                          face.course.pause)
                    font.pixelSize: Appearance.type.small
                    color: Appearance.colors.onSurfaceVariant
                    elide: Text.ElideRight
                }
                AppIcon {
                    objectName: "course_card_clock"
                    visible: face.course.duration > 0
                    code: 0xE03A
                    size: 14
                    color: Appearance.colors.onSurfaceVariant
                }
                Item { visible: face.course.duration > 0; Layout.preferredWidth: Appearance.space.xs }
                Label {
                    objectName: "course_card_duration"
                    visible: face.course.duration > 0
                    text: face.course.duration + "+ giờ"
                    font.pixelSize: Appearance.type.small
                    color: Appearance.colors.onSurfaceVariant
                }
            }
            Item { Layout.fillHeight: true }
        }
    }
}
