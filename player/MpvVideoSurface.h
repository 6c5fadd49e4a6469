#pragma once

#include "player/VideoRenderSource.h"

#include <QColor>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QRect>
#include <QSize>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <mutex>

namespace hlv {

class AppLifecycle;
class MpvHandle;
class KeepScreenAwake;
enum class AppLifecycleState;

// Where the picture of a surface is drawn in the next frame.
struct VideoPlacement {
    enum class Mode {
        none,       // the surface shows nothing (not visible, empty, or no window)
        underScene, // straight into the window's framebuffer before the scene, at `pixels`
        inScene,    // into a framebuffer of its own, drawn by the scene graph like an image
    };
    Mode mode = Mode::none;
    QRect pixels; // the item's rectangle in window pixels (top-down), for underScene
    QSize target; // the window's framebuffer in pixels, for underScene

    bool operator==(const VideoPlacement&) const = default;

    // The rule. A surface is drawn under the scene when the window's scene graph draws with OpenGL and the
    // item shows unaltered: it and all its ancestors fully opaque, mapped to the window by translation and
    // scaling only, not cut by any clipping ancestor, and inside the window. Anything else (a fading page, a
    // rotation, a clip, a non-OpenGL scene graph) draws in the scene. Items painted *before* the surface must
    // leave its rectangle transparent while it is drawn under the scene: the container follows
    // `drawnUnderScene` for that, or refuses the mode with `underlayAllowed`.
    static VideoPlacement of(const QQuickItem& item, bool underlayAllowed);
};

namespace detail {
// Links the surface (UI thread) with its renderer (render thread), which may outlive it: carries libmpv's
// "new frame" callbacks (any thread) to the surface, and what the renderer needs for the next frame.
class SurfaceRelay {
public:
    explicit SurfaceRelay(QQuickItem* surface) : m_surface(surface) {}
    void requestUpdate();
    // A render context is in use: made by this surface's renderer, or `taken` over from another surface's.
    // `software`: the OpenGL context rasterises on the processor.
    void contextAttached(bool taken, bool software);
    void frameDrawn();
    void forget();

    struct Frame {
        std::shared_ptr<MpvHandle> handle;
        QColor background;
        VideoPlacement placement;
    };
    void setFrame(Frame frame);
    Frame frame();

private:
    std::mutex m_mutex;
    QQuickItem* m_surface;
    Frame m_frame;
};
} // namespace detail

// The picture of a render source (a libmpv controller) in Qt Quick, drawn with libmpv's OpenGL render API:
// fitted inside the item keeping its aspect ratio, centred, the bars in `background`; no controls of its own.
// Where the scene allows it (see VideoPlacement::of) libmpv draws straight into the window's framebuffer at
// the start of each frame's render pass, under the rest of the scene; otherwise it draws into a framebuffer
// of the item's own that the scene graph then copies into the window.
// While its source plays, the display stays awake; when the application goes to the background (minimised
// or hidden, not merely unfocused) the source is paused, and not resumed on return. Safe to destroy before or
// after its source. Made by the controller's buildView().
class MpvVideoSurface : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Video surfaces are made by a video controller's buildView()")
    Q_PROPERTY(QColor background READ background WRITE setBackground NOTIFY backgroundChanged)
    Q_PROPERTY(bool drawnUnderScene READ drawnUnderScene NOTIFY drawnUnderSceneChanged)
    // How dark the picture is drawn, as a layer of black at this opacity over it would look (0 to 1): the
    // source draws it so, and nothing is blended over the video frames.
    Q_PROPERTY(qreal shade READ shade WRITE setShade NOTIFY shadeChanged)
    Q_PROPERTY(
        bool underlayAllowed READ underlayAllowed WRITE setUnderlayAllowed NOTIFY underlayAllowedChanged)

public:
    // Either switch may be null: then the display is not kept awake, or the life cycle is not followed.
    MpvVideoSurface(VideoRenderSource* source, const QColor& background,
                    std::shared_ptr<KeepScreenAwake> keepAwake, std::shared_ptr<AppLifecycle> lifecycle,
                    QQuickItem* parent = nullptr);
    ~MpvVideoSurface() override;

    QColor background() const { return m_background; }
    void setBackground(const QColor& color);
    qreal shade() const { return m_shade; }
    void setShade(qreal opacity);
    // Whether the picture is drawn under the scene now: the items painted before this one must then leave
    // its rectangle transparent.
    bool drawnUnderScene() const { return m_placement.mode == VideoPlacement::Mode::underScene; }
    bool underlayAllowed() const { return m_underlayAllowed; }
    void setUnderlayAllowed(bool allowed);
    VideoPlacement placement() const { return m_placement; }
    // Whether it has had its core's render context (made or taken over), so that it can draw.
    bool hasRenderContext() const { return m_renderContextReady; }

Q_SIGNALS:
    void backgroundChanged();
    void shadeChanged();
    void drawnUnderSceneChanged();
    void underlayAllowedChanged();
    // A new video frame was drawn (delivered on the UI thread after the render thread drew it).
    void frameDrawn();
    // The surface can draw its core's picture now (it has the core's render context).
    void renderContextReady();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void updateKeepAwake();
    void onLifecycle(AppLifecycleState state);
    void onRenderContextAttached(bool taken, bool software);
    void onEngineUpdate();
    void followWindow(QQuickWindow* window);
    void place();
    void publishFrame();
    friend class detail::SurfaceRelay;

    QPointer<VideoRenderSource> m_source;
    std::shared_ptr<MpvHandle> m_handle;
    std::shared_ptr<detail::SurfaceRelay> m_relay;
    QColor m_background;
    qreal m_shade = 0;
    std::shared_ptr<KeepScreenAwake> m_keepAwake;
    std::shared_ptr<AppLifecycle> m_lifecycle;
    bool m_keepingAwake = false;
    bool m_underlayAllowed = true;
    bool m_renderContextReady = false;
    VideoPlacement m_placement;
    QMetaObject::Connection m_frameHook;
};

} // namespace hlv
