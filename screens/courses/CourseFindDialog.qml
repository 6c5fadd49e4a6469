pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import HLVZizer.Catalog
import HLVZizer.Shell
import HLVZizer.Screens

// The search over one screen's CourseFindIndex: the query field, the loading bar, the message banner with
// its retry, the hints and the ranked results. A picked row is reported with `chosen` before the dialog
// closes; the owner decides what it opens.
Dialog {
    id: root

    required property CourseFindIndex find
    property real windowWidth: 800
    property real windowHeight: 600
    // Whether the banner offers "Thử lại" (the owner then handles retryRequested).
    property bool canRetry: true
    signal retryRequested()
    signal chosen(int row)

    parent: Overlay.overlay
    modal: true
    focus: true
    anchors.centerIn: parent
    width: Math.min(windowWidth - 2 * Appearance.space.l, 640)
    height: Math.min(windowHeight * 0.72, 560)
    padding: 0
    topPadding: 0
    bottomPadding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 100 } }
    Overlay.modal: Rectangle { color: Appearance.appColors.scrim }
    background: Rectangle { radius: Appearance.radius.m; color: Appearance.colors.surface }

    // Keyboard focus into the field with the cursor after the text; retried over the next frames while
    // the field cannot take focus yet.
    function focusStep() {
        focusRetries = 5
        focusTimer.restart()
        applyFocus()
    }
    property int focusRetries: 0
    function applyFocus() {
        field.forceActiveFocus()
        field.cursorPosition = field.length
        if (field.activeFocus)
            focusTimer.stop()
    }
    Timer {
        id: focusTimer
        interval: 16
        repeat: true
        onTriggered: {
            root.applyFocus()
            if (--root.focusRetries <= 0)
                stop()
        }
    }
    function pick(row) {
        if (row < 0 || row >= root.find.results.count)
            return
        root.chosen(row)
        root.close()
    }

    onOpened: focusStep()

    // The content fills the dialog's content item as its child: its parts carry ids, which a control's deferred
    // contentItem cannot hold.
    FocusScope {
        objectName: "course_find_overlay"
        anchors.fill: parent
        focus: true

        // Ctrl+F (Cmd+F) inside the dialog returns to the end of the query.
        Keys.onPressed: event => {
            if (event.matches(StandardKey.Find)) {
                root.focusStep()
                event.accepted = true
            }
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: Appearance.space.xl
                Layout.topMargin: 14
                Layout.rightMargin: Appearance.space.s
                Layout.bottomMargin: Appearance.space.s
                Label {
                    Layout.fillWidth: true
                    text: "Tìm kiếm"
                    font.pixelSize: Appearance.type.titleSmall
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Appearance.colors.onSurface
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                IconButton {
                    objectName: "course_find_close"
                    code: 0xE16A
                    tip: "Đóng"
                    iconColor: Appearance.colors.onSurface
                    onClicked: root.close()
                }
            }

            TextField {
                id: field
                objectName: "course_find_text_field"
                Layout.fillWidth: true
                Layout.leftMargin: Appearance.space.xl
                Layout.rightMargin: Appearance.space.xl
                Layout.bottomMargin: Appearance.space.m
                focus: true
                text: root.find.query
                placeholderText: "Tìm khóa học, bài học hoặc video"
                inputMethodHints: Qt.ImhNoPredictiveText
                EnterKey.type: Qt.EnterKeySearch
                leftPadding: 44
                rightPadding: clear.visible ? 48 : Appearance.space.m
                Accessible.name: "Tìm khóa học, bài học hoặc video"
                onTextEdited: root.find.query = text

                AppIcon {
                    anchors.left: parent.left
                    anchors.leftMargin: Appearance.space.m
                    anchors.verticalCenter: parent.verticalCenter
                    code: 0xE567
                    size: 22
                }
                IconButton {
                    id: clear
                    objectName: "course_find_clear"
                    anchors.right: parent.right
                    anchors.rightMargin: Appearance.space.xxs
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.find.query.length > 0
                    focusPolicy: Qt.TabFocus
                    code: 0xE168
                    tip: "Xóa tìm kiếm"
                    onClicked: {
                        root.find.query = ""
                        root.focusStep()
                    }
                }

                Keys.onDownPressed: results.moveCurrent(1)
                Keys.onUpPressed: results.moveCurrent(-1)
                Keys.onReturnPressed: root.pick(results.currentIndex)
                Keys.onEnterPressed: root.pick(results.currentIndex)
            }

            ProgressBar {
                objectName: "course_find_loading"
                Layout.fillWidth: true
                Layout.preferredHeight: 2
                implicitHeight: 2
                visible: root.find.loadingMore
                indeterminate: true
                Accessible.name: "Đang tải thêm nội dung khóa học…"
            }

            Rectangle {
                objectName: "course_find_banner"
                Layout.fillWidth: true
                visible: root.find.hasMessage
                implicitHeight: bannerRow.implicitHeight + 2 * Appearance.space.s
                color: "transparent"
                Rectangle {
                    anchors.fill: parent
                    color: Appearance.appColors.warning
                    opacity: 0.12
                }
                RowLayout {
                    id: bannerRow
                    anchors.fill: parent
                    anchors.leftMargin: Appearance.space.xl
                    anchors.rightMargin: Appearance.space.xl
                    anchors.topMargin: Appearance.space.s
                    anchors.bottomMargin: Appearance.space.s
                    spacing: Appearance.space.s
                    Label {
                        objectName: "course_find_banner_message"
                        Layout.fillWidth: true
                        text: root.find.message
                        font.pixelSize: Appearance.type.caption
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        color: Appearance.colors.onSurface
                        Accessible.name: text
                    }
                    TextButton {
                        objectName: "course_find_retry"
                        visible: root.canRetry
                        flat: true
                        text: "Thử lại"
                        onClicked: root.retryRequested()
                    }
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                ColumnLayout {
                    id: hint
                    objectName: "course_find_hint"
                    anchors.centerIn: parent
                    width: parent.width - 2 * Appearance.space.xxl
                    spacing: 10
                    visible: root.find.queryIsBlank || root.find.results.count === 0
                    readonly property bool waiting: !root.find.queryIsBlank && root.find.loadingMore
                    AppIcon {
                        Layout.alignment: Qt.AlignHCenter
                        code: root.find.queryIsBlank ? 0xE3C7 : hint.waiting ? 0xE62F : 0xE568
                        size: 36
                    }
                    Label {
                        objectName: "course_find_hint_text"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        color: Appearance.colors.onSurfaceVariant
                        text: root.find.queryIsBlank ? "Nhập từ khóa để tìm trong nội dung khóa học."
                              : hint.waiting ? "Đang tải thêm nội dung khóa học…" : "Không tìm thấy kết quả."
                        Accessible.name: text
                    }
                }

                ListView {
                    id: results
                    objectName: "course_find_results"
                    anchors.fill: parent
                    visible: !hint.visible
                    clip: true
                    model: root.find.results
                    bottomMargin: Appearance.space.m
                    keyNavigationEnabled: true
                    highlightMoveDuration: 0
                    // Every keystroke changes the rows in place: only the rows on screen are kept and brought up
                    // to date (none made ahead, off screen), and rows that leave are kept for the next ones.
                    cacheBuffer: 0
                    Accessible.role: Accessible.List
                    Accessible.name: "Kết quả tìm kiếm"
                    ScrollBar.vertical: ScrollBar {}

                    // New results change the rows in place; like a fresh list, they show from the top.
                    Connections {
                        target: root.find.results
                        function onResultsReplaced() { results.positionViewAtBeginning() }
                    }

                    function moveCurrent(step) {
                        if (count === 0)
                            return
                        currentIndex = Math.max(0, Math.min(count - 1, currentIndex + step))
                        positionViewAtIndex(currentIndex, ListView.Contain)
                    }

                    delegate: RowButton {
                        id: row
                        required property int index
                        required property string kind
                        required property string title
                        required property string subtitle
                        required property string preciseId
                        required property string group
                        required property bool groupStart

                        objectName: "course_find_result_" + kind + "_" + preciseId
                        width: ListView.view.width
                        focusPolicy: Qt.StrongFocus
                        highlighted: ListView.isCurrentItem
                        leftPadding: Appearance.space.xl
                        rightPadding: Appearance.space.l
                        topPadding: groupStart ? groupHeading.implicitHeight + 2 * Appearance.space.m : 10
                        bottomPadding: 10

                        // The student's notes come last, under a heading of their own.
                        Label {
                            id: groupHeading
                            objectName: "course_find_group_" + row.group
                            x: row.leftPadding
                            y: Appearance.space.m
                            visible: row.groupStart
                            text: row.group
                            font.pixelSize: Appearance.type.caption
                            font.weight: Font.DemiBold
                            color: Appearance.colors.primary
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                        Accessible.name: title
                        Accessible.description: subtitle
                        onClicked: root.pick(index)

                        contentItem: RowLayout {
                            spacing: Appearance.space.l
                            AppIcon {
                                Layout.alignment: Qt.AlignVCenter
                                code: row.kind === "course" ? 0xF33C : row.kind === "chapter" ? 0xF48F
                                      : row.kind === "lesson" ? 0xF1C2 : row.kind === "video" ? 0xE4CE
                                      : row.kind === "note" ? 0 : 0xF12D
                                fontCode: 0xe26c // notes
                                color: Appearance.colors.primary
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: Appearance.space.xxs
                                Label {
                                    Layout.fillWidth: true
                                    text: row.title
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                    color: Appearance.colors.onSurface
                                }
                                Label {
                                    Layout.fillWidth: true
                                    visible: text.length > 0
                                    text: row.subtitle
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                    font.pixelSize: Appearance.type.caption
                                    color: Appearance.colors.onSurfaceVariant
                                }
                            }
                            AppIcon {
                                Layout.alignment: Qt.AlignVCenter
                                code: 0xE09B
                                size: 20
                                transform: Scale {
                                    origin.x: 10
                                    xScale: Application.layoutDirection === Qt.RightToLeft ? -1 : 1
                                }
                            }
                        }
                        Rectangle {
                            anchors.bottom: parent.bottom
                            anchors.left: parent.left
                            anchors.right: parent.right
                            height: 1
                            visible: row.index < results.count - 1
                            color: Appearance.colors.outlineVariant
                        }
                    }
                }
            }
        }
    }
}
