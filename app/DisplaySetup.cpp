#include "app/DisplaySetup.h"

#include <QQuickWindow>
#include <QtGlobal>

namespace hlv {

void prepareDisplay() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    // Every window renders on the UI thread, so that the mini player's window can draw with the main window's
    // OpenGL context: the video's render context then moves between them without stopping the video.
    if (!qEnvironmentVariableIsSet("QSG_RENDER_LOOP"))
        qputenv("QSG_RENDER_LOOP", "basic");
    if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME"))
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "1");
}

} // namespace hlv
