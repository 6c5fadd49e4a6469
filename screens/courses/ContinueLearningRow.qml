pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import HLVZizer.Shell
import HLVZizer.Screens

// "Tiếp tục học": the videos the student has a resume position for, as one horizontally scrolling row of
// cards, the most recent first. Tab reaches the row, the arrow keys move through it, Return or Enter opens
// the card's video, the menu key (or Shift+F10, a right click, the card's "more" button) offers
// "Xóa khỏi danh sách". The rules and texts come from `model`; the row shows nothing when it is empty.
Column {
    id: root

    required property ContinueLearningModel model
    readonly property int cardWidth: 256
    readonly property int cardHeight: 232
    readonly property int imageHeight: 144

    spacing: Appearance.space.m
    visible: root.model.count > 0

    SectionHeader {
        objectName: "continue_section_header"
        x: Appearance.space.l
        title: "Tiếp tục học"
        underlined: true
    }

    ListView {
        id: list
        objectName: "continue_list"
        width: root.width
        height: root.cardHeight
        orientation: ListView.Horizontal
        spacing: Appearance.space.l
        leftMargin: Appearance.space.l
        rightMargin: Appearance.space.l
        clip: true
        activeFocusOnTab: true
        keyNavigationEnabled: true
        highlightMoveDuration: 200
        boundsBehavior: Flickable.StopAtBounds
        model: root.model
        Accessible.role: Accessible.List
        Accessible.name: "Tiếp tục học"
        Accessible.ignored: !root.visible

        // The keyboard starts on the first card (a list that was empty when made has no current card).
        onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0) currentIndex = 0
        onCountChanged: if (currentIndex < 0 && count > 0) currentIndex = 0

        Keys.onReturnPressed: root.model.open(currentIndex)
        Keys.onEnterPressed: root.model.open(currentIndex)
        // The current card opens its menu.
        signal menuRequested()
        Keys.onPressed: event => {
            const menuKey = event.key === Qt.Key_Menu
                || (event.key === Qt.Key_F10 && event.modifiers === Qt.ShiftModifier)
            if (menuKey && list.currentIndex >= 0) {
                list.menuRequested()
                event.accepted = true
            }
        }

        ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }

        delegate: PlainButton {
            id: card

            required property int index
            required property string key
            required property string title
            required property string lessonLine
            required property string avatarUrl
            required property real progress
            required property string remaining
            required property string accessibleName
            readonly property bool keyboardCurrent: ListView.isCurrentItem && list.activeFocus

            // At the pointer for a right click, else under the "more" button's corner.
            function openMenu(atPointer: bool) {
                if (atPointer) {
                    menu.popup()
                    return
                }
                menu.popup(card, card.width - menu.implicitWidth - Appearance.space.xs, 44)
                // From the keyboard the option is ready for Return at once.
                menu.currentIndex = 0
            }

            objectName: key
            width: root.cardWidth
            height: root.cardHeight
            focusPolicy: Qt.NoFocus
            hoverEnabled: true
            padding: 0
            Accessible.name: accessibleName
            Accessible.description: lessonLine
            onClicked: {
                list.currentIndex = index
                root.model.open(index)
            }

            background: Rectangle {
                radius: Appearance.radius.m
                color: Appearance.colors.surface
                border.width: 1
                border.color: Appearance.colors.outlineVariant
                Rectangle {
                    anchors.fill: parent
                    radius: parent.radius
                    color: Appearance.colors.onSurface
                    opacity: card.pressed ? 0.10 : card.hovered ? 0.04 : 0
                }
            }

            contentItem: Face {
                title: card.title
                lessonLine: card.lessonLine
                avatarUrl: card.avatarUrl
                progress: card.progress
                remaining: card.remaining
                imageHeight: root.imageHeight
                onMoreClicked: card.openMenu(false)
            }

            // The keyboard's card, framed over the picture too.
            Rectangle {
                objectName: "continue_card_focus_frame"
                anchors.fill: parent
                z: 2
                visible: card.keyboardCurrent
                radius: Appearance.radius.m
                color: "transparent"
                border.width: 2
                border.color: Appearance.colors.primary
            }

            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: card.openMenu(true)
            }
            Connections {
                target: list
                function onMenuRequested() {
                    // (A card the view is letting go of may still read as current.)
                    if (list.currentItem === card)
                        card.openMenu(false)
                }
            }

            Menu {
                id: menu
                objectName: "continue_card_menu"
                MenuOption {
                    objectName: "continue_card_remove"
                    text: "Xóa khỏi danh sách"
                    onTriggered: root.model.remove(card.index)
                }
            }
        }
    }

    // A card's face: the course's picture with the time left, the progress along its edge and the "more"
    // button, then the video's name and its lesson.
    component Face: Item {
        id: face

        required property string title
        required property string lessonLine
        required property string avatarUrl
        required property real progress
        required property string remaining
        required property int imageHeight
        signal moreClicked()

        Item {
            id: imageArea
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: face.imageHeight
            clip: true

            Rectangle {
                objectName: "continue_card_placeholder"
                anchors.fill: parent
                color: Appearance.colors.primary
                visible: image.status !== Image.Ready
                AppIcon {
                    anchors.centerIn: parent
                    code: 0xE4CE
                    size: 40
                    color: Appearance.colors.onPrimary
                }
            }
            Image {
                id: image
                objectName: "continue_card_image"
                anchors.fill: parent
                source: face.avatarUrl
                asynchronous: true
                // The same disk-cached picture as the course's card, without a second copy in memory.
                cache: false
                fillMode: Image.PreserveAspectCrop
                sourceSize.width: 512
                visible: status === Image.Ready
            }

            // The time left, over the picture's corner.
            Rectangle {
                objectName: "continue_card_remaining_pill"
                visible: face.remaining.length > 0
                anchors.right: parent.right
                anchors.bottom: progressTrack.top
                anchors.margins: Appearance.space.s
                width: remainingLabel.implicitWidth + 2 * Appearance.space.s
                height: remainingLabel.implicitHeight + Appearance.space.xs
                radius: Appearance.radius.s
                color: Appearance.withAlpha(Appearance.appColors.mediaBlack, 0.72)
                Label {
                    id: remainingLabel
                    objectName: "continue_card_remaining"
                    anchors.centerIn: parent
                    text: face.remaining
                    font.pixelSize: Appearance.type.caption
                    font.weight: Font.Medium
                    color: Appearance.appColors.mediaWhite
                    Accessible.ignored: true
                }
            }

            // Position over duration, along the picture's lower edge.
            Rectangle {
                id: progressTrack
                objectName: "continue_card_progress"
                readonly property real value: face.progress
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 4
                color: Appearance.withAlpha(Appearance.appColors.mediaWhite, 0.45)
                Rectangle {
                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    width: parent.width * progressTrack.value
                    color: Appearance.appColors.accent
                }
            }

            Rectangle {
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: Appearance.space.xs
                width: 36
                height: 36
                radius: 18
                color: Appearance.withAlpha(Appearance.colors.surface, 0.85)
                IconButton {
                    objectName: "continue_card_more_button"
                    anchors.centerIn: parent
                    implicitWidth: 36
                    implicitHeight: 36
                    fontCode: 0xe5d4
                    tip: "Thêm"
                    // The keyboard reaches the menu with the menu key on the row.
                    focusPolicy: Qt.NoFocus
                    iconColor: Appearance.colors.onSurface
                    onClicked: face.moreClicked()
                }
            }
        }

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: imageArea.bottom
            anchors.bottom: parent.bottom
            anchors.margins: Appearance.space.m
            spacing: Appearance.space.xs

            Label {
                objectName: "continue_card_title"
                Layout.fillWidth: true
                text: face.title
                font.pixelSize: Appearance.type.body
                font.weight: Font.Medium
                color: Appearance.colors.onSurface
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Accessible.ignored: true
            }
            Label {
                objectName: "continue_card_lesson"
                Layout.fillWidth: true
                visible: face.lessonLine.length > 0
                text: face.lessonLine
                font.pixelSize: Appearance.type.small
                color: Appearance.colors.onSurfaceVariant
                elide: Text.ElideRight
                Accessible.ignored: true
            }
            Item { Layout.fillHeight: true }
        }
    }
}
