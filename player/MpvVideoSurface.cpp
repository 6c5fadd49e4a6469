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

namespace hlv {

namespace detail {

void SurfaceRelay::requestUpdate() {
    const std::lock_guard lock(m_mutex);
    if (m_surface)
        QMetaObject::invokeMethod(m_surface, "update", Qt::QueuedConnection);
}

void SurfaceRelay::contextAttached() {
    const std::lock_guard lock(m_mutex);
    if (auto* surface = static_cast<MpvVideoSurface*>(m_surface))
        QMetaObject::invokeMethod(surface, [surface] { surface->onRenderContextAttached(); }, Qt::QueuedConnection);
}

void SurfaceRelay::frameDrawn() {
    const std::lock_guard lock(m_mutex);
    if (auto* surface = static_cast<MpvVideoSurface*>(m_surface))
        QMetaObject::invokeMethod(surface, &MpvVideoSurface::frameDrawn, Qt::QueuedConnection);
}

void SurfaceRelay::forget() {
    const std::lock_guard lock(m_mutex);
    m_surface = nullptr;
}

} // namespace detail

namespace {

void* glProcAddress(void*, const char* name) {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void*>(context->getProcAddress(QByteArray(name))) : nullptr;
}

// Runs on the scene graph's render thread with its OpenGL context current, as libmpv's render API needs.
class MpvRenderer : public QQuickFramebufferObject::Renderer {
public:
    ~MpvRenderer() override { freeContext(); }

    void synchronize(QQuickFramebufferObject* item) override {
        auto* surface = static_cast<MpvVideoSurface*>(item);
        std::shared_ptr<MpvHandle> handle = surface->renderHandle();
        if (handle != m_handle) {
            freeContext();
            m_handle = std::move(handle);
        }
        m_relay = surface->relay();
        m_background = surface->background();
        m_window = surface->window();
    }

    QOpenGLFramebufferObject* createFramebufferObject(const QSize& size) override {
        // Opaque unless the bars are translucent: without an alpha channel the scene graph copies the picture
        // instead of blending it, which a software rasteriser does noticeably faster.
        QOpenGLFramebufferObjectFormat format;
        format.setInternalTextureFormat(m_background.alpha() == 255 ? GL_RGB8 : GL_RGBA8);
        return new QOpenGLFramebufferObject(size, format);
    }

    void render() override {
        QOpenGLFramebufferObject* fbo = framebufferObject();
        if (m_handle && !m_context)
            createContext();
        if (!m_context) {
            QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
            gl->glClearColor(m_background.redF(), m_background.greenF(), m_background.blueF(), m_background.alphaF());
            gl->glClear(GL_COLOR_BUFFER_BIT);
        } else {
            mpv_opengl_fbo target{static_cast<int>(fbo->handle()), fbo->width(), fbo->height(), 0};
            int flipY = 0;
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
        QQuickOpenGLUtils::resetOpenGLState();
    }

private:
    static void onUpdate(void* relay) { static_cast<detail::SurfaceRelay*>(relay)->requestUpdate(); }

    void createContext() {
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
            log::line(QStringLiteral("MpvVideoSurface: no render context: ") + QString::fromUtf8(mpv_error_string(error)));
            return;
        }
        ++m_handle->renderContexts;
        m_relayInUse = m_relay;
        mpv_render_context_set_update_callback(m_context, &MpvRenderer::onUpdate, m_relayInUse.get());
        m_relayInUse->contextAttached();
    }

    void freeContext() {
        if (m_context) {
            // With the GL context current (render thread); after this libmpv calls back no more, and the core
            // may go.
            mpv_render_context_free(m_context);
            m_context = nullptr;
            --m_handle->renderContexts;
        }
        m_relayInUse.reset();
    }

    std::shared_ptr<MpvHandle> m_handle;
    std::shared_ptr<detail::SurfaceRelay> m_relay;
    std::shared_ptr<detail::SurfaceRelay> m_relayInUse;
    mpv_render_context* m_context = nullptr;
    QColor m_background;
    QQuickWindow* m_window = nullptr;
};

} // namespace

MpvVideoSurface::MpvVideoSurface(VideoRenderSource* source, const QColor& background,
                                 std::shared_ptr<KeepScreenAwake> keepAwake, std::shared_ptr<AppLifecycle> lifecycle,
                                 QQuickItem* parent)
    : QQuickFramebufferObject(parent), m_source(source), m_relay(std::make_shared<detail::SurfaceRelay>(this)),
      m_background(background), m_keepAwake(std::move(keepAwake)), m_lifecycle(std::move(lifecycle)) {
    setFlag(ItemHasContents, true);
    if (m_source) {
        m_handle = m_source->renderHandle();
        connect(m_source, &QObject::destroyed, this, [this] {
            m_handle.reset();
            updateKeepAwake();
            update();
        });
        connect(m_source, &VideoRenderSource::playingChanged, this, &MpvVideoSurface::updateKeepAwake);
        connect(m_source, &VideoRenderSource::renderHandleChanged, this, [this] {
            m_handle = m_source ? m_source->renderHandle() : nullptr;
            updateKeepAwake();
            update();
        });
        m_source->setBackground(m_background);
    }
    if (m_lifecycle)
        connect(m_lifecycle.get(), &AppLifecycle::stateChanged, this, &MpvVideoSurface::onLifecycle);
    updateKeepAwake();
}

MpvVideoSurface::~MpvVideoSurface() {
    m_relay->forget();
    if (m_keepingAwake && m_keepAwake)
        m_keepAwake->setEnabled(false);
}

QQuickFramebufferObject::Renderer* MpvVideoSurface::createRenderer() const { return new MpvRenderer(); }

void MpvVideoSurface::setBackground(const QColor& color) {
    if (color == m_background)
        return;
    m_background = color;
    if (m_source)
        m_source->setBackground(color);
    update();
    Q_EMIT backgroundChanged();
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

void MpvVideoSurface::onRenderContextAttached() {
    if (m_source)
        m_source->renderContextAttached();
}

} // namespace hlv
