#pragma once

#include "player/VideoRenderSource.h"

#include <QColor>
#include <QPointer>
#include <QQuickFramebufferObject>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <mutex>

namespace hlv {

class AppLifecycle;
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

// The picture of a render source (a libmpv controller) in Qt Quick, drawn with libmpv's OpenGL render API:
// fitted inside the item keeping its aspect ratio, centred, the bars in `background`; no controls of its own.
// While its source plays, the display stays awake; when the application goes to the background (minimised
// or hidden, not merely unfocused) the source is paused, and not resumed on return. Safe to destroy before or
// after its source. Made by the controller's buildView().
class MpvVideoSurface : public QQuickFramebufferObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Video surfaces are made by a video controller's buildView()")
    Q_PROPERTY(QColor background READ background WRITE setBackground NOTIFY backgroundChanged)

public:
    // Either switch may be null: then the display is not kept awake, or the life cycle is not followed.
    MpvVideoSurface(VideoRenderSource* source, const QColor& background, std::shared_ptr<KeepScreenAwake> keepAwake,
                    std::shared_ptr<AppLifecycle> lifecycle, QQuickItem* parent = nullptr);
    ~MpvVideoSurface() override;

    Renderer* createRenderer() const override;

    QColor background() const { return m_background; }
    void setBackground(const QColor& color);

    // Read by the renderer while the UI thread is blocked for synchronisation.
    std::shared_ptr<MpvHandle> renderHandle() const { return m_handle; }
    const std::shared_ptr<detail::SurfaceRelay>& relay() const { return m_relay; }

Q_SIGNALS:
    void backgroundChanged();
    // A new video frame was drawn (delivered on the UI thread after the render thread drew it).
    void frameDrawn();

private:
    void updateKeepAwake();
    void onLifecycle(AppLifecycleState state);
    void onRenderContextAttached();
    friend class detail::SurfaceRelay;

    QPointer<VideoRenderSource> m_source;
    std::shared_ptr<MpvHandle> m_handle;
    std::shared_ptr<detail::SurfaceRelay> m_relay;
    QColor m_background;
    std::shared_ptr<KeepScreenAwake> m_keepAwake;
    std::shared_ptr<AppLifecycle> m_lifecycle;
    bool m_keepingAwake = false;
};

} // namespace hlv
