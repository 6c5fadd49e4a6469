import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import HLVZizer.Shell
import HLVZizer.Update

// The application's single main window: one navigator whose root is the session gate, and the notices.
ApplicationWindow {
    id: window

    title: "HLV Zizer"
    width: 1280
    height: 800
    minimumWidth: 360
    minimumHeight: 560
    visible: true

    // The two mandatory-update gates. Qt 6.4's qmllint keeps one description per C++ class, so it cannot tell
    // these two singletons of MandatoryUpdateGate apart and finds neither; past these two lines they are typed.
    readonly property MandatoryUpdateGate desktopGate: DesktopGate // qmllint disable unqualified
    readonly property MandatoryUpdateGate mobileGate: MobileGate // qmllint disable unqualified

    Material.theme: Appearance.dark ? Material.Dark : Material.Light
    Material.primary: Appearance.colors.primary
    // Progress indicators, rings and check marks take the theme's accent; sliders ask for primary themselves.
    Material.accent: Appearance.appColors.accent
    // Button texts as written (Qt's Material style would show them in capitals).
    font.capitalization: Font.MixedCase
    Material.background: Appearance.colors.surface
    Material.foreground: Appearance.colors.onSurface
    color: Appearance.colors.pageBackground
    Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.Linear } }

    StackView {
        id: stack
        objectName: "navigator"
        anchors.fill: parent
        focus: true
        // Nothing beneath a mandatory-update gate can be used, reached by a key or seen by a screen reader.
        visible: !UpdateGates.active
        initialItem: SessionGatePage {}
        // Back from under a gate (one that went away without a restart): the page takes the keys again.
        onVisibleChanged: if (visible && currentItem) currentItem.forceActiveFocus()

        // Pages fade in over 100 ms and out over 300 ms; the covered page stays as it is.
        pushEnter: Transition {
            NumberAnimation {
                property: "opacity"; from: 0; to: 1; duration: 100
                easing.type: Easing.BezierSpline; easing.bezierCurve: [0.0, 0.0, 0.58, 1.0, 1.0, 1.0]
            }
        }
        pushExit: Transition {}
        popEnter: Transition {}
        popExit: Transition {
            NumberAnimation {
                property: "opacity"; from: 1; to: 0; duration: 300
                easing.type: Easing.BezierSpline; easing.bezierCurve: [0.0, 0.0, 0.58, 1.0, 1.0, 1.0]
            }
        }
        replaceEnter: Transition {}
        replaceExit: Transition {}
    }

    // The keyboard never falls to the window itself: the page on top takes it back.
    PageFocus { pages: stack }

    Connections {
        target: Navigator
        function onShowPage(id: int, page: url, properties: var) {
            const item = stack.push(page, properties)
            Navigator.pageShown(id, item)
            if (item)
                item.forceActiveFocus()
        }
        function onRemovePages(count: int) {
            const keep = Math.max(0, stack.depth - 1 - count)
            stack.pop(stack.get(keep))
        }
    }

    Shortcut {
        // Qt 6.4's qmllint does not find StandardKey in a binding.
        sequences: [StandardKey.Back] // qmllint disable unqualified
        enabled: Navigator.depth > 0 && !UpdateGates.active
        onActivated: Navigator.pop()
    }

    // The contact button over every page of a signed-in student, and its chooser.
    ContactButton {
        anchors.right: parent.right
        anchors.rightMargin: Appearance.space.l
        anchors.bottom: parent.bottom
        anchors.bottomMargin: ContactLayer.bottomMargin(RouteNameObserver.currentRouteName, window.width)
        z: 9
        // A full-screen window shows the video alone: the button would cover the player's own controls.
        visible: ContactLayer.buttonVisible && window.visibility !== Window.FullScreen && !UpdateGates.active
        onClicked: ContactLayer.openChooser()
    }
    ContactChooser {
        contacts: ContactLayer
        windowWidth: window.width
        windowHeight: window.height
    }

    NoticeBar {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        z: 10
    }

    // The two application-wide update gates, the desktop one outermost. They exist only while shown, so
    // nothing of them is in the focus chain or the accessibility tree otherwise.
    Loader {
        anchors.fill: parent
        z: 20
        active: window.mobileGate.active
        // Qt 6.4's Loader cannot build a component bound to its file (pragma ComponentBehavior: Bound), so this one is
        // unbound and qmllint cannot know that it is only ever built where `window` is in scope.
        sourceComponent: UpdateGateLayer {
            gate: window.mobileGate // qmllint disable unqualified
            key: "mobile_mandatory_update_gate"
            installText: "Cập nhật"
            leaveText: "Hủy"
        }
    }
    // The update window of a foreground check (from the desktop gate's install button), above the gate.
    UpdateWindow {
        parent: Overlay.overlay
        controller: UpdateWindowController
        Component.onCompleted: UpdateGates.keepAbove(this)
    }
    Loader {
        anchors.fill: parent
        z: 30
        active: window.desktopGate.active
        sourceComponent: UpdateGateLayer {
            gate: window.desktopGate // qmllint disable unqualified
            key: "desktop_mandatory_update_gate"
            installText: "Cập nhật ngay"
            leaveText: "Thoát ứng dụng"
        }
    }
}
