#pragma once

#include "core/OneShot.h"
#include "player/AdaptiveVideoController.h"
#include "player/ExtraVolume.h"

#include <QMap>
#include <QMargins>
#include <QSize>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace hlv {

class AppLifecycle;
class KeepScreenAwake;
class MpvCore;
class MpvHandle;
enum class MpvFileEnd;

struct MediaKitControllerOptions {
    // The extra-volume multiplier, read at every volume change; the loaded configuration's unless replaced.
    std::function<double()> extraVolumeMultiplier;
    // Bounds of the waits inside open() and seekTo() (tests shorten them).
    VideoDuration metadataTimeout = kVideoMetadataTimeout;
    VideoDuration firstFrameTimeout = kVideoFirstFrameTimeout;
    VideoDuration seekTimeout = kVideoSeekTimeout;
    // libmpv options set before the core starts, over the defaults (tests: vo=null, ao=null).
    QMap<QString, QString> engineOptions;
    // For the views: the display stays awake while playing; going to the background pauses.
    std::shared_ptr<KeepScreenAwake> keepScreenAwake;
    std::shared_ptr<AppLifecycle> lifecycle;
};

// The controller on libmpv. The engine core is made in the constructor and lives until dispose(); a core
// that cannot be made (the engine was not initialised) makes every open() fail with the engine's
// "not initialized" complaint.
class MediaKitAdaptiveController : public AdaptiveVideoController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Video controllers are made by createVideoController()")

public:
    explicit MediaKitAdaptiveController(MediaKitControllerOptions options = {}, QObject* parent = nullptr);
    ~MediaKitAdaptiveController() override;

    QCoro::Task<void> open(QString url, VideoHeaders headers, bool autoplay) override;
    QCoro::Task<void> play() override;
    QCoro::Task<void> pause() override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> seekTo(VideoDuration target) override;
    QCoro::Task<void> setRate(double rate) override;
    QCoro::Task<void> setVolume(double volume) override;
    QCoro::Task<void> setExtraVolumeEnabled(bool enabled) override;
    QCoro::Task<void> dispose() override;
    QQuickItem* buildView(const QColor& background) override;

    bool isReady() const override { return m_ready; }
    bool isPlaying() const override { return m_playing; }
    VideoDuration position() const override { return m_position; }
    VideoDuration duration() const override { return m_duration; }
    double rate() const override { return m_rate; }
    double volume() const override { return m_volume; }
    bool extraVolumeEnabled() const override { return m_extraVolume; }
    bool supportsExtraVolume() const override { return true; }
    bool isDisposed() const override { return m_disposed; }
    bool streamIncomplete() const override;

    // Reads an engine property as text (diagnostics and tests).
    QCoro::Task<QString> engineProperty(QString name);

Q_SIGNALS:
    // An engine failure while open() runs: open() fails with it (and reports it once on the error stream).
    void openFailed(const QString& error);

private:
    // What the video surfaces draw: this controller's core, its playing state and background.
    class RenderSource;

    QCoro::Task<void> applyVolumeState(bool extraVolume, double volume);
    void attachEngine(std::shared_ptr<MpvHandle> handle, const QString& failure);
    // The started core; fails when disposed or when the engine could not start.
    QCoro::Task<MpvCore*> startedCore();
    void ensureUsable() const;
    MpvCore& core() const;
    void setReady(bool ready);
    void updatePlaying();
    void onProperty(const QString& name, const QVariant& value);
    void onFileEnded(qint64 entry, MpvFileEnd end, const QString& reason);
    void enableDeferredVideo();
    void checkEarlyEnd();
    void onLog(const QString& prefix, const QString& level, const QString& text);
    void reportEngineError(const QString& text);
    void release();
    double multiplier() const;
    std::shared_ptr<MpvHandle> renderHandle() const;
    void setBackground(const QColor& color);
    void setShade(double opacity);
    void sendShade();
    void setPictureMargins(const QMargins& margins, const QSize& target);
    void sendPictureMargins();
    void renderContextAttached(bool softwareRasterizer);

    MediaKitControllerOptions m_options;
    std::unique_ptr<RenderSource> m_renderSource;
    std::shared_ptr<MpvHandle> m_handle;
    MpvCore* m_core = nullptr;
    QString m_engineFailure;
    std::shared_ptr<detail::OneShot<detail::Nothing>> m_engineStarted;
    QColor m_background;
    int m_contrast = 0;                       // libmpv's contrast, -100 to 0: the picture's shade
    bool m_coloursOnProcessor = false;        // the picture converted to RGB before it is drawn
    std::array<double, 4> m_pictureMargins{}; // left, right, top, bottom, as shares of the framebuffer

    bool m_ready = false;
    bool m_disposed = false;
    double m_rate = 1.0;
    double m_volume = 100.0;
    bool m_extraVolume = false;

    // Mirror of the engine's state, kept from its events.
    VideoDuration m_position{0};
    VideoDuration m_duration{0};
    bool m_paused = true;
    bool m_idle = true;
    bool m_eof = false;
    bool m_playing = false;
    bool m_fileActive = false; // events of the current file are taken (after its start)
    qint64 m_currentEntry = -1;
    bool m_opening = false;
    bool m_fileLoaded = false;
    QString m_url;                // of the stream last opened (to load it again with video)
    bool m_videoDeferred = false; // opened without video: no view could draw yet
    quint64 m_openGeneration = 0;
    QString m_lastHttpError;
    quint64 m_logMark = 0;
    std::optional<quint64> m_openMark; // the log tap's mark when the current stream was loaded
    bool m_earlyEndReported = false;
};

// The libmpv command of an exact seek to `target`: "seek", the target in seconds with four decimals,
// "absolute+exact".
QStringList mpvSeekCommand(VideoDuration target);

} // namespace hlv
