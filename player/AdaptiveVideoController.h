#pragma once

#include "player/VideoErrors.h"

#include <QColor>
#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>

class QQuickItem;

namespace hlv {

struct PlatformComponents;

// HTTP request headers sent with every request of one stream (its playlist and every segment).
using VideoHeaders = QMap<QString, QString>;

// Fixed bounds of the waits.
inline constexpr VideoDuration kVideoMetadataTimeout = std::chrono::seconds(20);
inline constexpr VideoDuration kVideoFirstFrameTimeout = std::chrono::seconds(20);
inline constexpr VideoDuration kVideoSeekTimeout = std::chrono::seconds(12);
inline constexpr VideoDuration kVideoProgressTimeout = std::chrono::seconds(12);

// Plays one HLS stream at a time behind a uniform interface: a "ready" notion, volume on a 0 to 100 scale,
// exact seeks confirmed by the reported position and three event streams (position, playing, error) that
// stay the same across any number of open() calls until dispose().
//
// All calls come from the UI thread; every operation fails with a VideoError subclass, and with
// VideoStateError "<Backend> already disposed" after dispose().
class AdaptiveVideoController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Video controllers are made by createVideoController()")
    Q_PROPERTY(bool ready READ isReady NOTIFY readyChanged)
    Q_PROPERTY(bool playing READ isPlaying NOTIFY playingChanged)
    Q_PROPERTY(bool supportsExtraVolume READ supportsExtraVolume CONSTANT)

public:
    using QObject::QObject;

    // Completes when the stream is ready to play (its duration is known); on failure the failure's text is
    // also sent on the error stream.
    virtual QCoro::Task<void> open(QString url, VideoHeaders headers, bool autoplay) = 0;
    virtual QCoro::Task<void> play() = 0;
    virtual QCoro::Task<void> pause() = 0;
    virtual QCoro::Task<void> stop() = 0;
    virtual QCoro::Task<void> seekTo(VideoDuration target) = 0;
    virtual QCoro::Task<void> setRate(double rate) = 0;
    // volume: 0 to 100.
    virtual QCoro::Task<void> setVolume(double volume) = 0;
    virtual QCoro::Task<void> setExtraVolumeEnabled(bool enabled) = 0;
    // Final: stops the engine and closes the event streams. A second call does nothing.
    virtual QCoro::Task<void> dispose() = 0;

    // The video surface for the screen to place (owned by the caller): the picture fitted inside, centred,
    // the bars in the given colour.
    virtual QQuickItem* buildView(const QColor& background) = 0;

    virtual bool isReady() const = 0;
    virtual bool isPlaying() const = 0;
    virtual VideoDuration position() const = 0;
    virtual VideoDuration duration() const = 0;
    virtual double rate() const = 0;
    virtual double volume() const = 0;
    virtual bool extraVolumeEnabled() const = 0;
    virtual bool supportsExtraVolume() const = 0;
    virtual bool isDisposed() const = 0;
    // Whether parts of the open stream could not be fetched since it opened (segments refused, or the
    // service gone): its end is then no genuine end, and a position at its end is not a finished video.
    virtual bool streamIncomplete() const = 0;

Q_SIGNALS:
    // The three event streams.
    void positionChanged(hlv::VideoDuration position);
    void playingChanged(bool playing);
    void errorOccurred(const QString& error);

    void durationChanged(hlv::VideoDuration duration);
    void readyChanged(bool ready);
    // After dispose(): views let go of the engine.
    void disposed();
};

// The video backends a build can have, and the one this build uses: the libmpv engine. (A backend on the
// platform's own player is not built: Qt 6.4's media player cannot send the streams' HTTP headers.)
enum class AdaptiveVideoBackendKind { videoPlayer, mediaKit };
inline constexpr AdaptiveVideoBackendKind kVideoBackend = AdaptiveVideoBackendKind::mediaKit;

// The controller on libmpv (MediaKitAdaptiveController), the one backend of this build. The media engine must
// have been initialised first (initializeMediaEngine); otherwise every open() fails with the engine's "not
// initialized" complaint. `platform` supplies the keep-awake switch and the life-cycle notifications for the
// view; without it the controller neither keeps the screen awake nor follows the application's life cycle.
std::unique_ptr<AdaptiveVideoController> createVideoController(const PlatformComponents* platform = nullptr);

// Where a wait gets its updates from: a value signal and an error-text signal of some object. A wait calls
// both once, as it starts (before it first suspends); the connections live as long as `context`, which the
// wait owns.
struct VideoUpdates {
    std::function<void(QObject* context, std::function<void(VideoDuration)> receiver)> onValue;
    std::function<void(QObject* context, std::function<void(const QString&)> receiver)> onError;

    template <typename Source, typename ValueSender, typename ErrorSender>
    static VideoUpdates of(Source* source, void (ValueSender::*value)(VideoDuration),
                           void (ErrorSender::*error)(const QString&)) {
        VideoUpdates updates;
        updates.onValue = [source, value](QObject* context, std::function<void(VideoDuration)> receiver) {
            QObject::connect(static_cast<ValueSender*>(source), value, context, std::move(receiver));
        };
        updates.onError = [source, error](QObject* context, std::function<void(const QString&)> receiver) {
            QObject::connect(static_cast<ErrorSender*>(source), error, context, std::move(receiver));
        };
        return updates;
    }
};

// Reads the current value. A wait may call it after a suspension (after the seek action), so it must not
// reach through a raw pointer to something that can go meanwhile (read through a QPointer instead).
using VideoDurationReader = std::function<VideoDuration()>;
using VideoSeekAction = std::function<QCoro::Task<void>()>;

// The first positive duration: the current one, then each update. VideoTimeoutError "Video metadata was not
// ready within <timeout>." when none comes in time; an error update fails it with VideoEngineError.
QCoro::Task<VideoDuration> waitForDuration(VideoDurationReader current, VideoUpdates updates,
                                           VideoDuration timeout = kVideoMetadataTimeout);

// Runs the seek and completes with the first position (the current one after the seek, then each update)
// within 2 seconds of the target. A negative target fails with VideoArgumentError("target") before the seek
// runs; no such position in time fails with "Video did not reach <target> within <timeout>.".
QCoro::Task<VideoDuration> seekAndConfirm(VideoDurationReader current, VideoUpdates updates,
                                          VideoSeekAction seek, VideoDuration target,
                                          VideoDuration timeout = kVideoSeekTimeout);

// The first position (the current one, then each update) at or beyond target + 50 ms; else
// "Playback did not advance beyond <target> within <timeout>.".
QCoro::Task<VideoDuration> waitForProgress(VideoDurationReader current, VideoUpdates updates,
                                           VideoDuration target,
                                           VideoDuration timeout = kVideoProgressTimeout);

} // namespace hlv
