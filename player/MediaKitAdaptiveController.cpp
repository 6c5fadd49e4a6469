#include "player/MediaKitAdaptiveController.h"

#include "core/AppConfig.h"
#include "core/Log.h"
#include "core/MediaEngine.h"
#include "core/platform/PlatformComponents.h"
#include "player/MpvCore.h"
#include "player/MpvVideoSurface.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <thread>

namespace hlv {

namespace {

const QString kDisposed = QStringLiteral("MediaKitAdaptiveController already disposed");

QMap<QString, QString> engineDefaults() {
    return {
        {QStringLiteral("vo"), QStringLiteral("libmpv")},
        {QStringLiteral("hwdec"), QStringLiteral("auto-safe")},
        {QStringLiteral("idle"), QStringLiteral("yes")},
        // The last frame stays at the end, so the screen can show it and report the end.
        {QStringLiteral("keep-open"), QStringLiteral("yes")},
        {QStringLiteral("input-default-bindings"), QStringLiteral("no")},
        {QStringLiteral("input-vo-keyboard"), QStringLiteral("no")},
        {QStringLiteral("osc"), QStringLiteral("no")},
        {QStringLiteral("ytdl"), QStringLiteral("no")},
        {QStringLiteral("load-scripts"), QStringLiteral("no")},
        {QStringLiteral("terminal"), QStringLiteral("no")},
        {QStringLiteral("scale"), QStringLiteral("bilinear")},
        {QStringLiteral("dscale"), QStringLiteral("bilinear")},
        {QStringLiteral("cscale"), QStringLiteral("bilinear")},
        {QStringLiteral("keepaspect"), QStringLiteral("yes")},
        {QStringLiteral("audio-client-name"), QStringLiteral("HLV Zizer")},
    };
}

// A header that would break out of its line is refused rather than sent.
void checkHeader(const QString& name, const QString& value) {
    // Anchored on the whole name: "$" alone would also accept a name ending in a line break.
    static const QRegularExpression token(
        QRegularExpression::anchoredPattern(QStringLiteral("[!#$%&'*+.^_`|~0-9A-Za-z-]+")));
    if (!token.match(name).hasMatch())
        throw VideoArgumentError(QStringLiteral("headers"), QStringLiteral("contain an invalid header name"));
    for (const QChar c : value)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            throw VideoArgumentError(QStringLiteral("headers"),
                                     QStringLiteral("contain a line break in the value of %1").arg(name));
}

// The engine's volume properties, reached through a guarded pointer: a volume change that outlives its
// controller fails instead of touching it.
class CoreVolume : public VolumeEngine {
public:
    explicit CoreVolume(MpvCore* core) : m_core(core) {}
    QCoro::Task<void> setVolumeProperty(QString name, QString value) override {
        auto setting = core().setProperty(std::move(name), std::move(value));
        co_await setting;
    }
    QCoro::Task<QString> volumeProperty(QString name) override {
        auto reading = core().getProperty(std::move(name));
        co_return co_await reading;
    }

private:
    MpvCore& core() const {
        if (!m_core)
            throw VideoStateError(kDisposed);
        return *m_core;
    }
    QPointer<MpvCore> m_core;
};

VideoDuration fromSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0)
        return VideoDuration::zero();
    return VideoDuration(std::llround(seconds * 1e6));
}

// Updates from the controller for one of its own waits. Besides the given error signal, disposing or
// destroying the controller fails the wait at once (with the disposed text), instead of leaving it to its
// time-out.
template <typename ValueSignal, typename ErrorSignal>
VideoUpdates updatesUntilDisposed(MediaKitAdaptiveController* controller, ValueSignal value,
                                  ErrorSignal error) {
    const QPointer<MediaKitAdaptiveController> source(controller);
    VideoUpdates updates;
    updates.onValue = [source, value](QObject* context, std::function<void(VideoDuration)> receiver) {
        if (source)
            QObject::connect(source.data(), value, context, std::move(receiver));
    };
    updates.onError = [source, error](QObject* context, std::function<void(const QString&)> receiver) {
        if (!source)
            return receiver(kDisposed);
        QObject::connect(source.data(), error, context, receiver);
        QObject::connect(source.data(), &AdaptiveVideoController::disposed, context,
                         [receiver] { receiver(kDisposed); });
    };
    return updates;
}

// Pauses for the background; a controller that went meanwhile, or an engine that refuses, leaves nothing to
// do.
QCoro::Task<void> pauseQuietly(QPointer<MediaKitAdaptiveController> controller) {
    if (!controller)
        co_return;
    try {
        auto pausing = controller->pause();
        co_await pausing;
    } catch (const VideoError&) {
    }
}

} // namespace

QStringList mpvSeekCommand(VideoDuration target) {
    const double seconds = std::chrono::duration<double>(target).count();
    return {QStringLiteral("seek"), QString::number(seconds, 'f', 4), QStringLiteral("absolute+exact")};
}

class MediaKitAdaptiveController::RenderSource final : public VideoRenderSource {
public:
    explicit RenderSource(MediaKitAdaptiveController* controller) : m_controller(controller) {}

    std::shared_ptr<MpvHandle> renderHandle() const override { return m_controller->renderHandle(); }
    bool isPlaying() const override { return !m_controller->m_disposed && m_controller->m_playing; }
    void setBackground(const QColor& color) override { m_controller->setBackground(color); }
    void setShade(double opacity) override { m_controller->setShade(opacity); }
    void setPictureMargins(const QMargins& margins, const QSize& target) override {
        m_controller->setPictureMargins(margins, target);
    }
    void renderContextAttached(bool softwareRasterizer) override {
        m_controller->renderContextAttached(softwareRasterizer);
    }
    void pause() override {
        if (m_controller->m_disposed)
            return;
        auto pausing = pauseQuietly(m_controller);
        Q_UNUSED(pausing)
    }

private:
    // The owner: it destroys this source before anything of its own.
    MediaKitAdaptiveController* m_controller;
};

MediaKitAdaptiveController::MediaKitAdaptiveController(MediaKitControllerOptions options, QObject* parent)
    : AdaptiveVideoController(parent),
      m_options(std::move(options)),
      m_renderSource(std::make_unique<RenderSource>(this)),
      m_engineStarted(std::make_shared<detail::OneShot<detail::Nothing>>()) {
    connect(this, &AdaptiveVideoController::playingChanged, m_renderSource.get(),
            &VideoRenderSource::playingChanged);
    QMap<QString, QString> engineOptions = engineDefaults();
    for (auto it = m_options.engineOptions.cbegin(); it != m_options.engineOptions.cend(); ++it)
        engineOptions.insert(it.key(), it.value());
    // Starting a core takes tens of milliseconds of work inside libmpv: it runs on a thread of its own and
    // the core is handed to the UI thread when it is up. Operations wait for it.
    const QPointer<MediaKitAdaptiveController> self(this);
    std::thread([self, engineOptions] {
        std::shared_ptr<MpvHandle> handle;
        QString failure;
        try {
            handle = MpvHandle::create(engineOptions);
        } catch (const std::exception& error) {
            const auto* videoError = dynamic_cast<const VideoError*>(&error);
            failure = videoError ? videoError->message() : QString::fromUtf8(error.what());
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, handle, failure] {
                if (self)
                    self->attachEngine(handle, failure);
            },
            Qt::QueuedConnection);
    }).detach();
}

void MediaKitAdaptiveController::attachEngine(std::shared_ptr<MpvHandle> handle, const QString& failure) {
    if (m_disposed)
        return; // the handle goes with this call
    if (!handle) {
        m_engineFailure = failure;
        log::line(QStringLiteral("MediaKitAdaptiveController: ") + failure);
        m_engineStarted->resolve({});
        return;
    }
    m_handle = std::move(handle);
    m_core = new MpvCore(m_handle, this);
    connect(m_core, &MpvCore::propertyChanged, this, &MediaKitAdaptiveController::onProperty);
    connect(m_core, &MpvCore::fileStarted, this, [this](qint64 entry) {
        m_currentEntry = entry;
        m_fileActive = true;
        m_lastHttpError.clear();
    });
    connect(m_core, &MpvCore::fileEnded, this, &MediaKitAdaptiveController::onFileEnded);
    // Video output is chosen just before the tracks are: it starts only where a view can draw it (without a
    // render context the engine would fail the whole file); otherwise it waits for a view.
    m_core->addHook("on_preloaded");
    connect(m_core, &MpvCore::hookReached, this, [this](const QString& name, quint64 id) {
        if (name != QLatin1String("on_preloaded"))
            return m_core->continueHook(id);
        const bool drawable = !m_handle->renders() || m_handle->renderContexts > 0;
        m_videoDeferred = !drawable;
        // The file goes on once the choice is in place.
        auto choose = [](QPointer<MpvCore> engine, bool video, quint64 hook) -> QCoro::Task<void> {
            try {
                auto setting = engine->setProperty(QStringLiteral("vid"),
                                                   video ? QStringLiteral("auto") : QStringLiteral("no"));
                co_await setting;
            } catch (const VideoError&) {
                // The core went away, or refused: either way the file must not stay held.
            }
            if (engine)
                engine->continueHook(hook);
        };
        auto choosing = choose(QPointer<MpvCore>(m_core), drawable, id);
        Q_UNUSED(choosing)
    });
    connect(m_core, &MpvCore::fileLoaded, this, [this] {
        m_fileLoaded = true;
        enableDeferredVideo();
    });
    connect(m_core, &MpvCore::logMessage, this, &MediaKitAdaptiveController::onLog);
    m_core->observeDouble("time-pos");
    m_core->observeDouble("duration");
    m_core->observeFlag("pause");
    m_core->observeFlag("idle-active");
    m_core->observeFlag("eof-reached");
    if (m_background.isValid())
        m_core->send(
            {QStringLiteral("set"), QStringLiteral("background"), m_background.name(QColor::HexArgb)});
    sendShade();
    sendPictureMargins();
    m_engineStarted->resolve({});
    Q_EMIT m_renderSource->renderHandleChanged();
}

QCoro::Task<MpvCore*> MediaKitAdaptiveController::startedCore() {
    if (m_disposed)
        throw VideoStateError(kDisposed);
    const QPointer<MediaKitAdaptiveController> self(this);
    if (!m_engineStarted->settled()) {
        const auto started = m_engineStarted;
        co_await *started;
    }
    if (!self)
        throw VideoStateError(kDisposed);
    co_return &self->core();
}

MediaKitAdaptiveController::~MediaKitAdaptiveController() {
    if (!m_disposed) {
        m_disposed = true;
        release();
    }
    // Gone before any member it reads: its surfaces let go now.
    m_renderSource.reset();
}

void MediaKitAdaptiveController::ensureUsable() const {
    if (m_disposed)
        throw VideoStateError(kDisposed);
    if (!m_core)
        throw VideoStateError(m_engineFailure.isEmpty()
                                  ? QStringLiteral("The video engine is still starting.")
                                  : m_engineFailure);
}

MpvCore& MediaKitAdaptiveController::core() const {
    ensureUsable();
    return *m_core;
}

double MediaKitAdaptiveController::multiplier() const {
    return m_options.extraVolumeMultiplier ? m_options.extraVolumeMultiplier()
                                           : AppConfig::current().extraVolumeMultiplier;
}

void MediaKitAdaptiveController::setReady(bool ready) {
    if (m_ready == ready)
        return;
    m_ready = ready;
    if (!m_disposed)
        Q_EMIT readyChanged(ready);
}

void MediaKitAdaptiveController::updatePlaying() {
    const bool playing = m_fileActive && !m_paused && !m_idle && !m_eof;
    if (playing == m_playing)
        return;
    m_playing = playing;
    Q_EMIT playingChanged(playing);
}

void MediaKitAdaptiveController::onProperty(const QString& name, const QVariant& value) {
    if (name == QLatin1String("pause")) {
        m_paused = value.toBool();
    } else if (name == QLatin1String("idle-active")) {
        m_idle = value.toBool();
    } else if (name == QLatin1String("eof-reached")) {
        m_eof = value.toBool();
        if (m_eof)
            checkEarlyEnd();
    } else if (!m_fileActive) {
        // Positions and durations of a file that is going away while another one opens.
        return;
    } else if (name == QLatin1String("time-pos")) {
        const VideoDuration position =
            value.isValid() ? fromSeconds(value.toDouble()) : VideoDuration::zero();
        if (position != m_position || value.isValid()) {
            m_position = position;
            Q_EMIT positionChanged(position);
        }
        return;
    } else if (name == QLatin1String("duration")) {
        const VideoDuration duration =
            value.isValid() ? fromSeconds(value.toDouble()) : VideoDuration::zero();
        if (duration != m_duration) {
            m_duration = duration;
            Q_EMIT durationChanged(duration);
        }
        return;
    } else {
        return;
    }
    updatePlaying();
}

void MediaKitAdaptiveController::checkEarlyEnd() {
    // The engine takes a stream whose remaining segments cannot be fetched (refused, or the service gone) for
    // one that ended: it skips each such segment, reaches the end of the playlist, and the position may then
    // read as the very end. So an end reached after segments failed since the stream opened is an early end,
    // whatever the position; and so is one after an HTTP refusal away from the end (a session taken over,
    // say). The failure is what the screen must hear about, once per stream.
    if (!m_fileActive || m_opening || m_earlyEndReported)
        return;
    LibavLogTap& tap = LibavLogTap::instance();
    const QString refusal = tap.httpErrorSince(m_logMark);
    const QString lost = m_openMark ? tap.loadFailureSince(*m_openMark) : QString();
    if (lost.isEmpty() && (refusal.isEmpty() || m_duration - m_position <= std::chrono::seconds(2)))
        return;
    m_logMark = tap.mark();
    m_earlyEndReported = true;
    reportEngineError(
        QStringLiteral("The video stream could not be played: %1").arg(refusal.isEmpty() ? lost : refusal));
}

bool MediaKitAdaptiveController::streamIncomplete() const {
    if (!m_openMark || m_disposed)
        return false;
    return m_earlyEndReported || !LibavLogTap::instance().loadFailureSince(*m_openMark).isEmpty();
}

void MediaKitAdaptiveController::onLog(const QString& prefix, const QString& level, const QString& text) {
    Q_UNUSED(prefix)
    Q_UNUSED(level)
    // What the server answered is the useful part of a failed load; anything else in the line (an address
    // with a stream token in it, say) is left out.
    if (const QString error = LibavLogTap::httpError(text); !error.isEmpty())
        m_lastHttpError = error;
}

void MediaKitAdaptiveController::onFileEnded(qint64 entry, MpvFileEnd end, const QString& reason) {
    if (entry != m_currentEntry)
        return;
    // Started by this open (its flag was cleared when the open began), and ended before the stream was ready.
    const bool endedWhileOpening = m_opening && m_fileActive;
    m_fileActive = false;
    m_fileLoaded = false;
    updatePlaying();
    // A file that ends by itself while it opens had nothing to play: a playlist without segments (the
    // engine takes it for a playlist of no entries), or a page that is no playlist at all. Waiting for its
    // duration would only run into the time-out.
    const bool nothingToPlay = end == MpvFileEnd::itself && endedWhileOpening;
    if (end != MpvFileEnd::failed && !nothingToPlay)
        return;
    QString detail = m_lastHttpError;
    if (detail.isEmpty())
        detail = LibavLogTap::instance().httpErrorSince(m_logMark);
    if (detail.isEmpty())
        detail = end == MpvFileEnd::failed ? reason : QStringLiteral("the stream holds nothing to play");
    reportEngineError(QStringLiteral("The video stream could not be played: %1").arg(detail));
}

void MediaKitAdaptiveController::reportEngineError(const QString& text) {
    if (text.isEmpty() || m_disposed)
        return;
    if (m_opening)
        Q_EMIT openFailed(text);
    else
        Q_EMIT errorOccurred(text);
}

QCoro::Task<void> MediaKitAdaptiveController::open(QString url, VideoHeaders headers, bool autoplay) {
    // 1. Not ready; the engine stops; the rate is back to normal.
    setReady(false);
    if (m_disposed)
        throw VideoStateError(kDisposed);
    const QPointer<MediaKitAdaptiveController> self(this);
    {
        // Fails when the controller was disposed or destroyed meanwhile.
        auto starting = startedCore();
        co_await starting;
    }
    const quint64 generation = ++m_openGeneration;
    // After every suspension: the controller may have been disposed or destroyed meanwhile, or another
    // open() may have started (the stream headers are the engine's, so only the newest open goes on).
    const auto usable = [&self, generation]() -> MpvCore& {
        if (!self)
            throw VideoStateError(kDisposed);
        MpvCore& engine = self->core();
        if (generation != self->m_openGeneration)
            throw VideoStateError(QStringLiteral("Another stream was opened meanwhile."));
        return engine;
    };
    m_opening = true;
    m_fileActive = false;
    m_fileLoaded = false;
    {
        auto stopping = usable().command({QStringLiteral("stop")});
        co_await stopping;
    }
    usable();
    m_rate = 1.0;
    m_position = VideoDuration::zero();
    m_duration = VideoDuration::zero();

    try {
        // 2. The stream, with its headers on the playlist and on every segment request. Each header is its
        // own list item: the option would split a joined text at the commas inside user agents.
        QStringList fields;
        for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
            checkHeader(it.key(), it.value());
            fields.append(it.key() + QStringLiteral(": ") + it.value());
        }
        {
            auto setting = usable().setStringList(QStringLiteral("http-header-fields"), fields);
            co_await setting;
        }
        {
            auto setting = usable().setProperty(QStringLiteral("pause"),
                                                autoplay ? QStringLiteral("no") : QStringLiteral("yes"));
            co_await setting;
        }
        {
            // Video output starts only where a view can take it (see renderContextAttached()).
            MpvCore& engine = usable();
            const bool drawable = !m_handle->renders() || m_handle->renderContexts > 0;
            m_videoDeferred = !drawable;
            auto setting = engine.setProperty(QStringLiteral("vid"),
                                              drawable ? QStringLiteral("auto") : QStringLiteral("no"));
            co_await setting;
        }
        usable();
        // The load can fail before the reply to loadfile comes back: listen from before it is sent.
        auto earlyFailure = std::make_shared<QString>();
        QObject listening;
        connect(this, &MediaKitAdaptiveController::openFailed, &listening,
                [earlyFailure](const QString& text) {
                    if (earlyFailure->isEmpty())
                        *earlyFailure = text;
                });
        m_url = url;
        // HTTP errors and failed fetches logged from here on belong to this stream.
        m_logMark = LibavLogTap::instance().mark();
        m_openMark = m_logMark;
        m_earlyEndReported = false;
        {
            auto loading = usable().command({QStringLiteral("loadfile"), url, QStringLiteral("replace")});
            co_await loading;
        }
        usable();
        if (!earlyFailure->isEmpty())
            throw VideoEngineError(*earlyFailure);

        // 3. The stream's metadata, within the first-frame bound.
        const VideoDurationReader current = [self] {
            return self ? self->m_duration : VideoDuration::zero();
        };
        const VideoUpdates updates = updatesUntilDisposed(this, &AdaptiveVideoController::durationChanged,
                                                          &MediaKitAdaptiveController::openFailed);
        const VideoDuration firstFrameTimeout = m_options.firstFrameTimeout;
        const VideoDuration bound = std::min(m_options.metadataTimeout, firstFrameTimeout);
        try {
            auto waiting = waitForDuration(current, updates, bound);
            co_await waiting;
        } catch (const VideoTimeoutError&) {
            throw VideoTimeoutError(QStringLiteral("Video output did not render its first frame within %1.")
                                        .arg(formatVideoDuration(firstFrameTimeout)),
                                    firstFrameTimeout);
        } catch (const VideoEngineError&) {
            usable(); // a controller that went fails with the disposed error
            throw;
        }
        usable();

        // 4. Normal speed; 5. the stored volume.
        {
            auto setting = usable().setProperty(QStringLiteral("speed"), QStringLiteral("1.0"));
            co_await setting;
        }
        {
            CoreVolume volume(&usable());
            auto applying = applyVolume(volume, m_extraVolume, m_volume, multiplier());
            co_await applying;
        }
        usable();
        m_opening = false;
        // 6.
        setReady(true);
        log::line(QStringLiteral("MediaKitAdaptiveController: stream ready, duration %1")
                      .arg(formatVideoDuration(m_duration)));
    } catch (const std::exception& error) {
        // A failure of an open that a newer one replaced is that caller's alone.
        if (self && !m_disposed && generation == m_openGeneration) {
            m_opening = false;
            setReady(false);
            const auto* videoError = dynamic_cast<const VideoError*>(&error);
            const QString text = videoError ? videoError->message() : QString::fromUtf8(error.what());
            log::line(QStringLiteral("MediaKitAdaptiveController: open failed: ") + text);
            // Nothing of the failed stream goes on loading behind the screen (the entries of a page taken
            // for a playlist, say).
            if (m_core)
                m_core->send({QStringLiteral("stop")});
            Q_EMIT errorOccurred(text);
        }
        throw;
    }
}

QCoro::Task<void> MediaKitAdaptiveController::play() {
    auto starting = startedCore();
    MpvCore* engine = co_await starting;
    auto setting = engine->setProperty(QStringLiteral("pause"), QStringLiteral("no"));
    co_await setting;
}

QCoro::Task<void> MediaKitAdaptiveController::pause() {
    auto starting = startedCore();
    MpvCore* engine = co_await starting;
    auto setting = engine->setProperty(QStringLiteral("pause"), QStringLiteral("yes"));
    co_await setting;
}

QCoro::Task<void> MediaKitAdaptiveController::stop() {
    if (m_disposed)
        throw VideoStateError(kDisposed);
    setReady(false);
    m_rate = 1.0;
    auto starting = startedCore();
    MpvCore* engine = co_await starting;
    auto stopping = engine->command({QStringLiteral("stop")});
    co_await stopping;
}

QCoro::Task<void> MediaKitAdaptiveController::seekTo(VideoDuration target) {
    if (m_disposed)
        throw VideoStateError(kDisposed);
    if (!m_ready)
        throw VideoStateError(QStringLiteral("Cannot seek before video metadata is ready."));
    // The wait outlives neither the engine nor the controller: both are reached through guarded pointers.
    const QPointer<MediaKitAdaptiveController> self(this);
    const QPointer<MpvCore> engine(&core());
    const QStringList command = mpvSeekCommand(target);
    const VideoSeekAction seek = [engine, command]() -> QCoro::Task<void> {
        if (!engine)
            throw VideoStateError(kDisposed);
        auto seeking = engine->command(command);
        co_await seeking;
    };
    const VideoDurationReader current = [self] { return self ? self->m_position : VideoDuration::zero(); };
    const VideoUpdates updates = updatesUntilDisposed(this, &AdaptiveVideoController::positionChanged,
                                                      &AdaptiveVideoController::errorOccurred);
    // A controller that went before the outcome is taken ends the seek with the disposed error, whatever the
    // outcome.
    try {
        auto confirming = seekAndConfirm(current, updates, seek, target, m_options.seekTimeout);
        co_await confirming;
    } catch (const VideoError&) {
        if (!self || self->m_disposed)
            throw VideoStateError(kDisposed);
        throw;
    }
    if (!self || self->m_disposed)
        throw VideoStateError(kDisposed);
}

QCoro::Task<void> MediaKitAdaptiveController::setRate(double rate) {
    if (m_disposed)
        throw VideoStateError(kDisposed);
    if (!std::isfinite(rate) || rate <= 0)
        throw VideoRangeError(QStringLiteral("rate"), QStringLiteral("Must be above 0."));
    const QPointer<MediaKitAdaptiveController> self(this);
    auto starting = startedCore();
    MpvCore* engine = co_await starting;
    auto setting = engine->setProperty(QStringLiteral("speed"), QString::number(rate, 'g', 17));
    co_await setting;
    if (self)
        m_rate = rate;
}

QCoro::Task<void> MediaKitAdaptiveController::setVolume(double volume) {
    if (m_disposed)
        throw VideoStateError(kDisposed);
    if (!std::isfinite(volume) || volume < 0.0 || volume > 100.0)
        throw VideoRangeError(QStringLiteral("volume"), QStringLiteral("Must be between 0.0 and 100.0."));
    if (volume == m_volume)
        co_return;
    auto applying = applyVolumeState(m_extraVolume, volume);
    co_await applying;
}

QCoro::Task<void> MediaKitAdaptiveController::setExtraVolumeEnabled(bool enabled) {
    if (m_disposed)
        throw VideoStateError(kDisposed);
    if (enabled == m_extraVolume)
        co_return;
    auto applying = applyVolumeState(enabled, m_volume);
    co_await applying;
}

QCoro::Task<void> MediaKitAdaptiveController::applyVolumeState(bool extraVolume, double volume) {
    // The engine's volume and ceiling change together; the controller keeps the pair only once both applied.
    const QPointer<MediaKitAdaptiveController> self(this);
    auto starting = startedCore();
    MpvCore* started = co_await starting;
    CoreVolume engine(started);
    auto applying = applyVolume(engine, extraVolume, volume, multiplier());
    co_await applying;
    if (!self)
        co_return;
    m_extraVolume = extraVolume;
    m_volume = volume;
}

QCoro::Task<void> MediaKitAdaptiveController::dispose() {
    if (m_disposed)
        co_return;
    m_disposed = true;
    release();
    co_return;
}

void MediaKitAdaptiveController::release() {
    m_ready = false;
    m_opening = false;
    if (m_core) {
        // Stops playback now; a view that still draws keeps the core alive until it lets go.
        m_core->send({QStringLiteral("stop")});
        m_core->disconnect(this);
        m_core->detach(kDisposed);
        delete m_core;
        m_core = nullptr;
    }
    m_handle.reset();
    m_engineStarted->resolve({});
    Q_EMIT m_renderSource->renderHandleChanged();
    Q_EMIT disposed();
}

QCoro::Task<QString> MediaKitAdaptiveController::engineProperty(QString name) {
    auto starting = startedCore();
    MpvCore* engine = co_await starting;
    auto reading = engine->getProperty(std::move(name));
    co_return co_await reading;
}

QQuickItem* MediaKitAdaptiveController::buildView(const QColor& background) {
    if (m_disposed)
        throw VideoStateError(kDisposed);
    return new MpvVideoSurface(m_renderSource.get(), background, m_options.keepScreenAwake,
                               m_options.lifecycle);
}

std::shared_ptr<MpvHandle> MediaKitAdaptiveController::renderHandle() const {
    if (m_disposed || !m_handle || !m_handle->renders())
        return nullptr;
    return m_handle;
}

void MediaKitAdaptiveController::setBackground(const QColor& color) {
    m_background = color;
    if (m_core)
        m_core->send({QStringLiteral("set"), QStringLiteral("background"), color.name(QColor::HexArgb)});
}

void MediaKitAdaptiveController::setShade(double opacity) {
    // libmpv's contrast is a gain on the converted colour that keeps black black: -20 multiplies each
    // channel by 0.8, which is what black at 20 % opacity blended over the picture gives.
    const int contrast = -qRound(std::clamp(opacity, 0.0, 1.0) * 100);
    if (contrast == m_contrast)
        return;
    m_contrast = contrast;
    sendShade();
}

void MediaKitAdaptiveController::sendShade() {
    if (m_core)
        m_core->send({QStringLiteral("set"), QStringLiteral("contrast"), QString::number(m_contrast)});
}

void MediaKitAdaptiveController::setPictureMargins(const QMargins& margins, const QSize& target) {
    // libmpv takes each margin as a share of the framebuffer's side and counts whole pixels by truncation:
    // a quarter pixel more keeps the rounding of the share from losing one.
    auto share = [](int pixels, int side) {
        return pixels > 0 && side > 0 ? std::min(1.0, (pixels + 0.25) / side) : 0.0;
    };
    const std::array<double, 4> shares = {
        share(margins.left(), target.width()), share(margins.right(), target.width()),
        share(margins.top(), target.height()), share(margins.bottom(), target.height())};
    if (shares == m_pictureMargins)
        return;
    m_pictureMargins = shares;
    sendPictureMargins();
}

void MediaKitAdaptiveController::sendPictureMargins() {
    static const QString names[] = {
        QStringLiteral("video-margin-ratio-left"), QStringLiteral("video-margin-ratio-right"),
        QStringLiteral("video-margin-ratio-top"), QStringLiteral("video-margin-ratio-bottom")};
    if (!m_core)
        return;
    for (size_t i = 0; i < m_pictureMargins.size(); ++i)
        m_core->send({QStringLiteral("set"), names[i], QString::number(m_pictureMargins[i], 'f', 6)});
}

void MediaKitAdaptiveController::renderContextAttached(bool softwareRasterizer) {
    // A rasteriser on the processor spends most of each frame converting the picture from YUV, three
    // textures sampled and filtered for every pixel; the decoder's side converts it with vector code for
    // a fraction of that, and the rasteriser then samples one texture. Graphics hardware converts for free:
    // there the picture stays YUV.
    // (A render context needs the core, so the core is there to be told.)
    if (softwareRasterizer != m_coloursOnProcessor && m_core) {
        m_coloursOnProcessor = softwareRasterizer;
        m_core->send({QStringLiteral("set"), QStringLiteral("vf"),
                      softwareRasterizer ? QStringLiteral("format=fmt=bgr0") : QString()});
    }
    // A view that went away took the video output with it; a new one brings it back.
    if (m_fileLoaded)
        m_videoDeferred = true;
    enableDeferredVideo();
}

void MediaKitAdaptiveController::enableDeferredVideo() {
    // A file that was opened while no view could draw runs without video. Once it is loaded and a view can
    // draw, it is loaded again where it is: switching its video track on in place is not reliable (the
    // demuxer has dropped the video it read meanwhile, and seeking back early in a stream can end it).
    if (!m_videoDeferred || !m_fileLoaded || !m_core || !m_handle || m_handle->renderContexts <= 0 ||
        m_url.isEmpty())
        return;
    m_videoDeferred = false;
    const double seconds = std::chrono::duration<double>(m_position).count();
    m_core->send({QStringLiteral("loadfile"), m_url, QStringLiteral("replace"),
                  QStringLiteral("start=%1").arg(QString::number(seconds, 'f', 4))});
}

std::unique_ptr<AdaptiveVideoController> createVideoController(const PlatformComponents* platform) {
    MediaKitControllerOptions options;
    if (platform) {
        options.keepScreenAwake = platform->keepScreenAwake;
        options.lifecycle = platform->lifecycle;
    }
    return std::make_unique<MediaKitAdaptiveController>(std::move(options));
}

} // namespace hlv
