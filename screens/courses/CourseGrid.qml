import QtQuick
import QtQuick.Controls
import HLVZizer.Shell
import HLVZizer.Screens

// The enrolled courses: the "Tiếp tục học" row when there is something to continue, a section title, the
// cards in as many columns as fit 436 each, and the footer, at most 1300 wide and centred. Pulling the list down past its top refreshes it (also when it is short).
Item {
    id: root

    required property CourseListScreenController controller
    readonly property real pullThreshold: 72

    GridView {
        id: view
        objectName: "course_list_grid"
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width, 1300)
        clip: true
        focus: true
        activeFocusOnTab: true
        keyNavigationEnabled: true
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.DragAndOvershootBounds
        model: root.controller.courses.courses
        Accessible.role: Accessible.List
        Accessible.name: "Các khóa bạn đã sở hữu"
        Accessible.ignored: !root.visible

        readonly property real available: Math.max(0, width - 2 * Appearance.space.l)
        readonly property int columns: root.controller.columnsFor(available)
        // Each cell holds the gap of 16 before its card; the last gap of 16 is the grid's right margin.
        readonly property int gap: Appearance.space.l
        readonly property int cardHeight: 330
        cellWidth: Math.floor((available + gap) / columns)
        cellHeight: cardHeight + gap
        Keys.onReturnPressed: root.controller.openCourse(currentIndex)
        Keys.onEnterPressed: root.controller.openCourse(currentIndex)

        // The header grows or shrinks as the "Tiếp tục học" row comes and goes (the list loads, the student
        // comes back from a video); a view left at its top stays at its top, so the row shows.
        property bool atTop: true
        readonly property real headerHeight: headerItem ? headerItem.height : 0
        onContentYChanged: atTop = contentY - originY < 1
        onHeaderHeightChanged: if (atTop && !moving) positionViewAtBeginning()

        property bool pulled: false
        onVerticalOvershootChanged: if (verticalOvershoot < -root.pullThreshold && dragging) pulled = true
        onDraggingChanged: {
            if (!dragging && pulled) {
                pulled = false
                root.controller.refresh()
            }
        }

        // Qt 6.4's grid view cannot build a header or footer bound to its file (pragma ComponentBehavior: Bound),
        // so these components are unbound and qmllint cannot know that they are only ever built by this view,
        // where `view` and `root` are in scope.
        // qmllint disable unqualified
        header: Item {
            width: view.width
            height: title.y + title.implicitHeight + 10
            // The videos to continue, above the courses; absent when there are none.
            ContinueLearningRow {
                id: continueRow
                y: Appearance.space.xl
                width: parent.width
                model: root.controller.continueLearning
            }
            SectionHeader {
                id: title
                objectName: "course_list_section_header"
                x: Appearance.space.l
                y: continueRow.visible ? continueRow.y + continueRow.height + Appearance.space.xxl
                                       : Appearance.space.xl
                title: "Các khóa bạn đã sở hữu"
                underlined: true
            }
        }
        footer: Item {
            width: view.width
            // Room below the last card for the contact button, which floats over the page's corner.
            height: Math.max(footerLine.implicitHeight + Appearance.space.s + Appearance.space.xl,
                             ContactLayer.buttonVisible ? ContactLayer.clearance : 0)
            VersionFooter {
                id: footerLine
                objectName: "course_list_version_footer"
                x: Appearance.space.l
                y: Appearance.space.s
                width: parent.width - 2 * Appearance.space.l
            }
        }

        delegate: Item {
            id: cell
            required property int index
            required property var model
            width: view.cellWidth
            height: view.cellHeight
            CourseCard {
                x: view.gap
                width: cell.width - view.gap
                height: view.cardHeight
                course: cell.model
                controller: root.controller
                keyboardCurrent: cell.GridView.isCurrentItem && view.activeFocus
                onActivated: root.controller.openCourse(cell.index)
            }
        }
        // qmllint enable unqualified

        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
    }

    // What a pull shows while it is held past the threshold.
    Rectangle {
        objectName: "course_list_pull_indicator"
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.min(48, -view.verticalOvershoot / 2) - height / 2
        width: 40
        height: 40
        radius: 20
        visible: view.verticalOvershoot < -8
        color: Appearance.colors.surface
        border.color: Appearance.colors.outlineVariant
        AppIcon {
            anchors.centerIn: parent
            fontCode: 0xe5d5
            size: 22
            color: Appearance.colors.primary
            rotation: Math.min(360, -view.verticalOvershoot * 3)
            opacity: view.verticalOvershoot < -root.pullThreshold ? 1 : 0.5
        }
    }
}
