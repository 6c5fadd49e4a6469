#include "app/DisplaySetup.h"

#include <QQuickWindow>
#include <QtGlobal>

namespace hlv {

void prepareDisplay() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME"))
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "1");
}

} // namespace hlv
