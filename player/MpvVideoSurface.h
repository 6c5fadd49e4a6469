#pragma once

#include <QColor>
#include <QPointer>
#include <QQuickFramebufferObject>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <mutex>

namespace hlv {

class AdaptiveVideoController;
class MediaKitAdaptiveController;
class MpvHandle;
class KeepScreenAwake;
enum class AppLifecycleState;

namespace detail {
// Carries libmpv's "new frame" callbacks (any thread) to the surface on the UI thread, for as long as the
// surface exists; the renderer may outlive it.
class SurfaceRelay {
public:
    explicit SurfaceRelay(QQuickItem* surface) : m_surface(surface) {}
    void requestUpdate();
    void contextAttached();
    void frameDrawn();
    void forget();

private:
    std::mutex m_mutex;
    QQuickItem* m_surface;
};
} // namespace detail

// The picture of a libmpv controller in Qt Quick, drawn with libmpv's OpenGL render API: fitted inside the
// item keeping its aspect ratio, centred, the bars in `background`; no controls of its own. While it shows a
// playing controller the display stays awake; when the application leaves the foreground the controller is
// paused (and not resumed on return). Safe to destroy before or after its controller.
class MpvVideoSurface : public QQuickFramebufferObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(hlv::AdaptiveVideoController* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(QColor background READ background WRITE setBackground NOTIFY backgroundChanged)

public:
    explicit MpvVideoSurface(QQuickItem* parent = nullptr);
    ~MpvVideoSurface() override;

    Renderer* createRenderer() const override;

    AdaptiveVideoController* controller() const;
    void setController(AdaptiveVideoController* controller);
    QColor background() const { return m_background; }
    void setBackground(const QColor& color);

    // Read by the renderer while the UI thread is blocked for synchronisation.
    std::shared_ptr<MpvHandle> renderHandle() const { return m_handle; }
    const std::shared_ptr<detail::SurfaceRelay>& relay() const { return m_relay; }

Q_SIGNALS:
    void controllerChanged();
    void backgroundChanged();
    // A new video frame was drawn (delivered on the UI thread after the render thread drew it).
    void frameDrawn();

private:
    void updateKeepAwake();
    void onLifecycle(AppLifecycleState state);
    void onRenderContextAttached();
    friend class detail::SurfaceRelay;

    QPointer<MediaKitAdaptiveController> m_controller;
    std::shared_ptr<MpvHandle> m_handle;
    std::shared_ptr<detail::SurfaceRelay> m_relay;
    QColor m_background = Qt::black;
    std::shared_ptr<KeepScreenAwake> m_keepAwake;
    bool m_keepingAwake = false;
    QMetaObject::Connection m_lifecycleConnection;
};

} // namespace hlv
