#include "player/MpvVideoSurface.h"

#include "core/Log.h"
#include "core/platform/PlatformComponents.h"
#include "player/MpvCore.h"
#include "player/VideoRenderSource.h"

#include <mpv/render_gl.h>

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFramebufferObjectFormat>
#include <QOpenGLFunctions>
#include <QQuickOpenGLUtils>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSGSimpleTextureNode>
#include <QtQuick/qsgtexture_platform.h>

#include <algorithm>
#include <cmath>

namespace hlv {

namespace {

bool near(qreal a, qreal b) {
    return std::abs(a - b) < 0.01;
}

// `inner` lies within `outer`, give or take rounding.
bool within(const QRectF& inner, const QRectF& outer) {
    return outer.adjusted(-0.01, -0.01, 0.01, 0.01).contains(inner);
}

} // namespace

VideoPlacement VideoPlacement::of(const QQuickItem& item, bool underlayAllowed) {
    VideoPlacement placement;
    QQuickWindow* window = item.window();
    if (!window || !item.isVisible() || item.width() <= 0 || item.height() <= 0 || window->width() <= 0 ||
        window->height() <= 0)
        return placement;
    placement.mode = Mode::inScene;
    if (!underlayAllowed)
        return placement;
    const QSGRendererInterface* renderer = window->rendererInterface();
    if (!renderer || renderer->graphicsApi() != QSGRendererInterface::OpenGL)
        return placement;

    // Translated and scaled only: the corners still make an upright rectangle.
    const QPointF topLeft = item.mapToScene(QPointF(0, 0));
    const QPointF topRight = item.mapToScene(QPointF(item.width(), 0));
    const QPointF bottomLeft = item.mapToScene(QPointF(0, item.height()));
    const QPointF bottomRight = item.mapToScene(QPointF(item.width(), item.height()));
    if (!near(topLeft.y(), topRight.y()) || !near(topLeft.x(), bottomLeft.x()) ||
        !near(topRight.x(), bottomRight.x()) || !near(bottomLeft.y(), bottomRight.y()) ||
        topRight.x() <= topLeft.x() || bottomLeft.y() <= topLeft.y())
        return placement;
    const QRectF scene(topLeft, bottomRight);

    for (const QQuickItem* at = &item; at; at = at->parentItem()) {
        if (at->opacity() < 1.0)
            return placement;
        if (at != &item && at->clip() && !within(scene, at->mapRectToScene(at->clipRect())))
            return placement;
    }
    if (!within(scene, QRectF(0, 0, window->width(), window->height())))
        return placement;

    const qreal ratio = window->effectiveDevicePixelRatio();
    placement.mode = Mode::underScene;
    placement.pixels = QRect(QPoint(qRound(scene.left() * ratio), qRound(scene.top() * ratio)),
                             QPoint(qRound(scene.right() * ratio) - 1, qRound(scene.bottom() * ratio) - 1));
    placement.target = window->size() * ratio;
    return placement;
}

namespace detail {

void SurfaceRelay::requestUpdate() {
    const std::lock_guard lock(m_mutex);
    if (auto* surface = static_cast<MpvVideoSurface*>(m_surface))
        QMetaObject::invokeMethod(
            surface, [surface] { surface->onEngineUpdate(); }, Qt::QueuedConnection);
}

void SurfaceRelay::contextAttached(bool taken, bool software) {
    const std::lock_guard lock(m_mutex);
    if (auto* surface = static_cast<MpvVideoSurface*>(m_surface))
        QMetaObject::invokeMethod(
            surface, [surface, taken, software] { surface->onRenderContextAttached(taken, software); },
            Qt::QueuedConnection);
}

void SurfaceRelay::frameDrawn() {
    const std::lock_guard lock(m_mutex);
    if (auto* surface = static_cast<MpvVideoSurface*>(m_surface))
        QMetaObject::invokeMethod(surface, &MpvVideoSurface::frameDrawn, Qt::QueuedConnection);
}

void SurfaceRelay::forget() {
    const std::lock_guard lock(m_mutex);
    m_surface = nullptr;
    m_frame.placement = {}; // nothing more to draw under the scene until the renderer goes
}

void SurfaceRelay::setFrame(Frame frame) {
    const std::lock_guard lock(m_mutex);
    m_frame = std::move(frame);
}

SurfaceRelay::Frame SurfaceRelay::frame() {
    const std::lock_guard lock(m_mutex);
    return m_frame;
}

} // namespace detail

namespace {

// Mesa's llvmpipe and softpipe, Windows' and Apple's software renderers.
bool isSoftwareRasterizer(QOpenGLContext& gl) {
    const auto* renderer = reinterpret_cast<const char*>(gl.functions()->glGetString(GL_RENDERER));
    const QString name = QString::fromLatin1(renderer ? renderer : "").toLower();
    return name.contains(QLatin1String("llvmpipe")) || name.contains(QLatin1String("softpipe")) ||
           name.contains(QLatin1String("software")) || name.contains(QLatin1String("swrast"));
}

void* glProcAddress(void*, const char* name) {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void*>(context->getProcAddress(QByteArray(name))) : nullptr;
}

// Draws a core's picture with libmpv's render API. Lives on the scene graph's render thread, where the
// window's OpenGL context is current; made and destroyed with the surface's scene graph node.
class MpvRenderer : public QObject {
public:
    MpvRenderer(std::shared_ptr<detail::SurfaceRelay> relay, QQuickWindow* window)
        : m_relay(std::move(relay)), m_window(window) {
        // Each frame: take what the UI thread decided (while it waits), then, when the picture goes under the
        // scene, draw it as the window's render pass starts, after the clear and before any item.
        connect(window, &QQuickWindow::beforeSynchronizing, this, &MpvRenderer::sync, Qt::DirectConnection);
        connect(window, &QQuickWindow::beforeRenderPassRecording, this, &MpvRenderer::drawUnderScene,
                Qt::DirectConnection);
        // The render context is made as soon as there is a core, whether or not the item shows yet: a file
        // opened before any view can draw plays without video and has to be loaded again.
        connect(window, &QQuickWindow::beforeRendering, this, &MpvRenderer::prepare, Qt::DirectConnection);
    }
    ~MpvRenderer() override { freeContext(); }

    void sync() {
        detail::SurfaceRelay::Frame frame = m_relay->frame();
        if (frame.handle != m_handle) {
            freeContext();
            m_handle = std::move(frame.handle);
        }
        m_background = frame.background;
        m_placement = frame.placement;
    }

    bool opaque() const { return m_background.alpha() == 255; }

    // Into a framebuffer of the item's own, upright as the scene graph samples it.
    void drawInto(QOpenGLFramebufferObject& fbo) {
        m_window->beginExternalCommands();
        QQuickOpenGLUtils::resetOpenGLState();
        fbo.bind();
        draw(static_cast<int>(fbo.handle()), fbo.size(), false, QRect(QPoint(0, 0), fbo.size()));
        QQuickOpenGLUtils::resetOpenGLState();
        m_window->endExternalCommands();
    }

private:
    void prepare() {
        if (!m_handle || m_context || waitingForOtherContext())
            return;
        m_window->beginExternalCommands();
        QQuickOpenGLUtils::resetOpenGLState();
        createContext();
        QQuickOpenGLUtils::resetOpenGLState();
        m_window->endExternalCommands();
    }

    void drawUnderScene() {
        if (m_placement.mode != VideoPlacement::Mode::underScene)
            return;
        m_window->beginExternalCommands();
        QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
        // The window's own framebuffer, or the one a grab renders into.
        GLint target = 0;
        gl->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &target);
        QQuickOpenGLUtils::resetOpenGLState();
        gl->glBindFramebuffer(GL_FRAMEBUFFER, target);
        // OpenGL's rows run bottom-up here, so the picture is drawn flipped.
        draw(target, m_placement.target, true, m_placement.pixels);
        QQuickOpenGLUtils::resetOpenGLState();
        gl->glBindFramebuffer(GL_FRAMEBUFFER, target);
        m_window->endExternalCommands();
    }

    // Draws the picture into `fbo` of `size`; libmpv places it by the core's margins. Without a render
    // context, `area` (top-down) takes the bars' colour.
    void draw(int fbo, QSize size, bool flip, QRect area) {
        if (m_handle && !m_context && !waitingForOtherContext())
            createContext();
        if (!m_context) {
            QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
            gl->glEnable(GL_SCISSOR_TEST);
            gl->glScissor(area.x(), flip ? size.height() - area.bottom() - 1 : area.y(), area.width(),
                          area.height());
            gl->glClearColor(m_background.redF(), m_background.greenF(), m_background.blueF(),
                             m_background.alphaF());
            gl->glClear(GL_COLOR_BUFFER_BIT);
            gl->glDisable(GL_SCISSOR_TEST);
            return;
        }
        mpv_opengl_fbo target{fbo, size.width(), size.height(), 0};
        int flipY = flip ? 1 : 0;
        int block = 0; // never wait for the frame's target time on the render thread
        mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &target},
                                     {MPV_RENDER_PARAM_FLIP_Y, &flipY},
                                     {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        const bool newFrame = mpv_render_context_update(m_context) & MPV_RENDER_UPDATE_FRAME;
        mpv_render_context_render(m_context, params);
        if (newFrame && m_relayInUse)
            m_relayInUse->frameDrawn();
    }

    // A core has one render context at a time. One made in another OpenGL context (a window that does not
    // share this one's) is freed by its renderer on its own render thread: until it has, this one asks for
    // another frame and waits.
    bool waitingForOtherContext() {
        MpvHandle::SharedRender& share = m_handle->sharedRender;
        {
            const std::lock_guard lock(share.mutex);
            if (!share.context || share.glContext == QOpenGLContext::currentContext())
                return false;
        }
        m_relay->requestUpdate();
        return true;
    }

    static void onUpdate(void* relay) { static_cast<detail::SurfaceRelay*>(relay)->requestUpdate(); }

    void createContext() {
        MpvHandle::SharedRender& share = m_handle->sharedRender;
        const std::lock_guard lock(share.mutex);
        QOpenGLContext* gl = QOpenGLContext::currentContext();
        if (share.context) {
            // Made by a surface of a window drawing with this same OpenGL context: taken over as it is.
            if (share.glContext != gl)
                return;
            m_context = static_cast<mpv_render_context*>(share.context);
            ++share.users;
            m_relayInUse = m_relay;
            share.relays.push_back(m_relayInUse);
            mpv_render_context_set_update_callback(m_context, &MpvRenderer::onUpdate, m_relayInUse.get());
            m_relayInUse->contextAttached(true, false);
            return;
        }
        mpv_opengl_init_params init{&glProcAddress, nullptr};
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
            {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &init},
            {MPV_RENDER_PARAM_INVALID, nullptr},
            {MPV_RENDER_PARAM_INVALID, nullptr}};
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
            params[2] = {MPV_RENDER_PARAM_X11_DISPLAY, x11->display()};
        if (const int error = mpv_render_context_create(&m_context, m_handle->get(), params); error < 0) {
            m_context = nullptr;
            m_handle.reset();
            log::line(QStringLiteral("MpvVideoSurface: no render context: ") +
                      QString::fromUtf8(mpv_error_string(error)));
            return;
        }
        ++m_handle->renderContexts;
        m_relayInUse = m_relay;
        share.context = m_context;
        share.glContext = gl;
        share.users = 1;
        share.relays = {m_relayInUse};
        mpv_render_context_set_update_callback(m_context, &MpvRenderer::onUpdate, m_relayInUse.get());
        m_relayInUse->contextAttached(false, isSoftwareRasterizer(*gl));
    }

    void freeContext() {
        if (m_context) {
            MpvHandle::SharedRender& share = m_handle->sharedRender;
            const std::lock_guard lock(share.mutex);
            std::erase(share.relays, std::static_pointer_cast<void>(m_relayInUse));
            if (--share.users <= 0) {
                // With the GL context current (render thread); after this libmpv calls back no more, and the
                // core may go.
                mpv_render_context_free(m_context);
                share.context = nullptr;
                share.glContext = nullptr;
                share.users = 0;
                share.relays.clear();
                --m_handle->renderContexts;
            } else {
                // Another surface draws it on: the newest of them takes the "new frame" callbacks.
                mpv_render_context_set_update_callback(m_context, &MpvRenderer::onUpdate,
                                                       share.relays.back().get());
            }
            m_context = nullptr;
        }
        m_relayInUse.reset();
    }

    std::shared_ptr<detail::SurfaceRelay> m_relay;
    std::shared_ptr<detail::SurfaceRelay> m_relayInUse;
    QQuickWindow* m_window;
    std::shared_ptr<MpvHandle> m_handle;
    mpv_render_context* m_context = nullptr;
    QColor m_background;
    VideoPlacement m_placement;
};

// The picture drawn in the scene: a framebuffer of the item's size, filled by the renderer before the
// frame is recorded whenever the surface was updated, and shown as a texture.
class FramebufferNode : public QSGSimpleTextureNode {
public:
    FramebufferNode(MpvRenderer& renderer, QQuickWindow* window) : m_renderer(renderer), m_window(window) {
        setFlag(UsePreprocess, true);
        setOwnsTexture(true);
    }

    void prepare(QSize pixels, const QRectF& rect) {
        const bool opaque = m_renderer.opaque();
        if (!m_fbo || m_fbo->size() != pixels || opaque != m_opaque) {
            // Opaque unless the bars are translucent: without an alpha channel the scene graph copies the
            // picture instead of blending it, which a software rasteriser does noticeably faster.
            QOpenGLFramebufferObjectFormat format;
            format.setInternalTextureFormat(opaque ? GL_RGB8 : GL_RGBA8);
            m_fbo = std::make_unique<QOpenGLFramebufferObject>(pixels, format);
            m_opaque = opaque;
            setTexture(QNativeInterface::QSGOpenGLTexture::fromNative(
                m_fbo->texture(), m_window, pixels,
                opaque ? QQuickWindow::CreateTextureOptions() : QQuickWindow::TextureHasAlphaChannel));
        }
        setRect(rect);
        m_pending = true;
        markDirty(DirtyMaterial);
    }

    void preprocess() override {
        if (!m_pending || !m_fbo)
            return;
        m_pending = false;
        m_renderer.drawInto(*m_fbo);
    }

private:
    MpvRenderer& m_renderer;
    QQuickWindow* m_window;
    std::unique_ptr<QOpenGLFramebufferObject> m_fbo;
    bool m_opaque = true;
    bool m_pending = false;
};

// The surface's node: holds the renderer for as long as the item is in a scene, and the framebuffer node
// while the picture is drawn in the scene.
class SurfaceNode : public QSGNode {
public:
    SurfaceNode(std::shared_ptr<detail::SurfaceRelay> relay, QQuickWindow* window)
        : renderer(std::make_unique<MpvRenderer>(std::move(relay), window)) {}
    ~SurfaceNode() override {
        // The picture node goes first: it draws with the renderer.
        delete framebuffer;
        renderer.reset();
    }

    std::unique_ptr<MpvRenderer> renderer;
    FramebufferNode* framebuffer = nullptr;
};

} // namespace

MpvVideoSurface::MpvVideoSurface(VideoRenderSource* source, const QColor& background,
                                 std::shared_ptr<KeepScreenAwake> keepAwake,
                                 std::shared_ptr<AppLifecycle> lifecycle, QQuickItem* parent)
    : QQuickItem(parent),
      m_source(source),
      m_relay(std::make_shared<detail::SurfaceRelay>(this)),
      m_background(background),
      m_keepAwake(std::move(keepAwake)),
      m_lifecycle(std::move(lifecycle)) {
    setFlag(ItemHasContents, true);
    if (m_source) {
        m_handle = m_source->renderHandle();
        connect(m_source, &QObject::destroyed, this, [this] {
            m_handle.reset();
            updateKeepAwake();
            publishFrame();
        });
        connect(m_source, &VideoRenderSource::playingChanged, this, &MpvVideoSurface::updateKeepAwake);
        connect(m_source, &VideoRenderSource::renderHandleChanged, this, [this] {
            m_handle = m_source ? m_source->renderHandle() : nullptr;
            updateKeepAwake();
            publishFrame();
        });
        m_source->setBackground(m_background);
        // The source may have drawn for another surface, with its shade: this one starts unshaded.
        m_source->setShade(m_shade);
    }
    if (m_lifecycle)
        connect(m_lifecycle.get(), &AppLifecycle::stateChanged, this, &MpvVideoSurface::onLifecycle);
    updateKeepAwake();
    // Made inside a scene already: the base class saw that scene change, not this one.
    if (window())
        followWindow(window());
    publishFrame();
}

MpvVideoSurface::~MpvVideoSurface() {
    disconnect(m_frameHook);
    m_relay->forget();
    if (m_keepingAwake && m_keepAwake)
        m_keepAwake->setEnabled(false);
}

void MpvVideoSurface::setBackground(const QColor& color) {
    if (color == m_background)
        return;
    m_background = color;
    if (m_source)
        m_source->setBackground(color);
    publishFrame();
    Q_EMIT backgroundChanged();
}

void MpvVideoSurface::setShade(qreal opacity) {
    opacity = std::clamp(opacity, qreal(0), qreal(1));
    if (qFuzzyCompare(opacity + 1, m_shade + 1))
        return;
    m_shade = opacity;
    if (m_source)
        m_source->setShade(opacity);
    Q_EMIT shadeChanged();
}

void MpvVideoSurface::setUnderlayAllowed(bool allowed) {
    if (allowed == m_underlayAllowed)
        return;
    m_underlayAllowed = allowed;
    Q_EMIT underlayAllowedChanged();
    place();
}

void MpvVideoSurface::itemChange(ItemChange change, const ItemChangeData& value) {
    if (change == ItemSceneChange)
        followWindow(value.window);
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange || change == ItemVisibleHasChanged)
        place();
}

void MpvVideoSurface::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    place();
}

void MpvVideoSurface::followWindow(QQuickWindow* window) {
    disconnect(m_frameHook);
    // Before each frame is synchronised, on the UI thread: anything that moves, fades or clips the item (its
    // own changes or an ancestor's) has made a new frame, so the placement is checked here.
    if (window)
        m_frameHook = connect(window, &QQuickWindow::afterAnimating, this, &MpvVideoSurface::place);
}

void MpvVideoSurface::place() {
    // A window resized by the program reports its new size at once, and its scene takes it only when the
    // display server confirms it: until then the item sits in a scene of the old size, and margins worked out
    // against the new one would be wrong (the engine may keep them). The placement waits for the scene.
    if (const QQuickWindow* shown = window();
        shown && shown->contentItem() && shown->contentItem()->size() != QSizeF(shown->size()))
        return;
    const VideoPlacement next = VideoPlacement::of(*this, m_underlayAllowed);
    if (next == m_placement)
        return;
    const bool wasUnder = drawnUnderScene();
    m_placement = next;
    if (m_source && next.mode == VideoPlacement::Mode::underScene) {
        // libmpv draws into the whole window and puts the picture where the item is.
        const QRect& item = next.pixels;
        const QSize& window = next.target;
        m_source->setPictureMargins(QMargins(item.left(), item.top(), window.width() - item.right() - 1,
                                             window.height() - item.bottom() - 1),
                                    window);
    } else if (m_source && next.mode == VideoPlacement::Mode::inScene) {
        m_source->setPictureMargins(QMargins(), QSize());
    }
    publishFrame();
    if (wasUnder != drawnUnderScene())
        Q_EMIT drawnUnderSceneChanged();
}

void MpvVideoSurface::publishFrame() {
    m_relay->setFrame({m_handle, m_background, m_placement});
    update();
    // Drawn under the scene, a new picture changes no node: only a window update brings a frame.
    if (window())
        window()->update();
}

void MpvVideoSurface::onEngineUpdate() {
    if (drawnUnderScene()) {
        if (window())
            window()->update();
    } else {
        update();
    }
}

QSGNode* MpvVideoSurface::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<SurfaceNode*>(old);
    if (!node)
        node = new SurfaceNode(m_relay, window());
    node->renderer->sync();
    if (m_placement.mode == VideoPlacement::Mode::inScene) {
        if (!node->framebuffer) {
            node->framebuffer = new FramebufferNode(*node->renderer, window());
            node->appendChildNode(node->framebuffer);
        }
        const QSize pixels =
            (size() * window()->effectiveDevicePixelRatio()).toSize().expandedTo(QSize(1, 1));
        node->framebuffer->prepare(pixels, boundingRect());
    } else if (node->framebuffer) {
        node->removeChildNode(node->framebuffer);
        delete node->framebuffer;
        node->framebuffer = nullptr;
    }
    return node;
}

void MpvVideoSurface::updateKeepAwake() {
    const bool wanted = m_source && m_source->isPlaying();
    if (wanted == m_keepingAwake || !m_keepAwake)
        return;
    m_keepingAwake = wanted;
    m_keepAwake->setEnabled(wanted);
}

void MpvVideoSurface::onLifecycle(AppLifecycleState state) {
    // Only the background pauses: a window that merely lost the focus (the student took notes in another
    // program) is still watched.
    if (isBackground(state) && m_source)
        m_source->pause();
}

void MpvVideoSurface::onRenderContextAttached(bool taken, bool software) {
    // A context taken over from another surface keeps the video output it had: nothing to start again.
    if (m_source && !taken)
        m_source->renderContextAttached(software);
    update();
    m_renderContextReady = true;
    Q_EMIT renderContextReady();
}

} // namespace hlv
