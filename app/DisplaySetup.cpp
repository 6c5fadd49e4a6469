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
    // Small images (icons, logos) share one texture. Qt sizes it by the window (2048 by 1024 pixels, 8 MiB,
    // for a 1280 by 800 window) although the program's small images fill a fraction of 512 by 512; larger
    // ones (course pictures) get textures of their own either way. A size set in the environment is kept.
    if (!qEnvironmentVariableIsSet("QSG_ATLAS_WIDTH") && !qEnvironmentVariableIsSet("QSG_ATLAS_HEIGHT")) {
        qputenv("QSG_ATLAS_WIDTH", "512");
        qputenv("QSG_ATLAS_HEIGHT", "512");
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME"))
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "1");
}

} // namespace hlv
