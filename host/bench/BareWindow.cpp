// The reference for the startup benchmark: a plain Qt Quick Controls (Material) window of the program's size
// with a dozen controls, set up the way the program sets up its own (OpenGL scene graph, Material style).
// With HLV_ZIZER_STARTUP_PROBE=- it reports its first frame and ends.
#include "core/StartupTimeline.h"
#include "host/StartupProbe.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

int main(int argc, char** argv) {
    hlv::timeline::mark(QStringLiteral("main: entered (libraries loaded, static objects made)"));
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    hlv::timeline::mark(QStringLiteral("main: application object made (display connected)"));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    hlv::timeline::mark(QStringLiteral("main: QML engine made"));
    hlv::host::installStartupProbe(engine);
    engine.loadData(R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ApplicationWindow {
    visible: true
    width: 1280
    height: 800
    title: "Bare window"
    ColumnLayout {
        anchors.centerIn: parent
        spacing: 8
        Label { text: "Sign in" }
        TextField { placeholderText: "User name"; Layout.preferredWidth: 320 }
        TextField { placeholderText: "Password"; echoMode: TextInput.Password; Layout.preferredWidth: 320 }
        CheckBox { text: "Remember me" }
        Switch { text: "Dark" }
        RadioButton { text: "One"; checked: true }
        RadioButton { text: "Two" }
        Slider { value: 0.4 }
        ComboBox { model: ["A", "B", "C"] }
        SpinBox { value: 3 }
        ProgressBar { value: 0.6 }
        Button { text: "Sign in"; highlighted: true }
    }
}
)");
    return app.exec();
}
