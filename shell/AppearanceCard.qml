pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import HLVZizer.Shell

// The appearance choice of the profile: the mode in force and a three-way selector.
Pane {
    id: root

    objectName: "appearance_card"
    leftPadding: Appearance.space.l
    topPadding: Appearance.space.m
    rightPadding: Appearance.space.l
    bottomPadding: Appearance.space.l
    background: Rectangle { color: Appearance.colors.surface; radius: Appearance.radius.s; border.color: Appearance.colors.outlineVariant }

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: Appearance.space.s

        RowLayout {
            spacing: Appearance.space.l
            AppIcon { text: Appearance.modeIcon }
            ColumnLayout {
                spacing: Appearance.space.xxs
                Label { text: "Chế độ giao diện"; font.pixelSize: Appearance.type.subtitle; color: Appearance.colors.onSurface }
                Label { text: Appearance.modeSubtitle; color: Appearance.colors.onSurfaceVariant; wrapMode: Text.Wrap; Layout.fillWidth: true }
            }
        }

        RowLayout {
            objectName: "profile_theme_mode_selector"
            Layout.fillWidth: true
            spacing: 0
            enabled: !Appearance.busy
            Repeater {
                model: ["system", "light", "dark"]
                delegate: TextButton {
                    id: segment
                    required property string modelData
                    Layout.fillWidth: true
                    checkable: true
                    checked: Appearance.mode === modelData
                    text: Appearance.modeLabel(modelData)
                    flat: !checked
                    highlighted: checked
                    onClicked: Appearance.requestMode(modelData)
                    // The mode's icon before its name, centred in the segment.
                    contentItem: RowLayout {
                        spacing: Appearance.space.s
                        Item { Layout.fillWidth: true }
                        AppIcon {
                            text: Appearance.iconOfMode(segment.modelData)
                            size: 18
                            color: segment.checked ? Appearance.colors.onPrimary : Appearance.colors.onSurface
                        }
                        Label {
                            text: segment.text
                            font: segment.font
                            color: segment.checked ? Appearance.colors.onPrimary : Appearance.colors.onSurface
                        }
                        Item { Layout.fillWidth: true }
                    }
                }
            }
        }
    }
}
