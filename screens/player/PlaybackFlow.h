#pragma once

#include "core/platform/PlatformComponents.h"
#include "player/AdaptiveVideoController.h"
#include "player/PlaybackSession.h"
#include "player/ProgressStore.h"
#include "player/ResumeIndex.h"

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace hlv {

// The periods and time-outs of the player screen; tests shorten them.
// How long the controls stay after the pointer leaves the video.
inline constexpr std::chrono::milliseconds kLeaveHideDelay{150};

struct PlayerScreenTimings {
    std::chrono::milliseconds viewTimePeriod{10'000};
    std::chrono::milliseconds autoHide{5'000};
    std::chrono::milliseconds watermarkPeriod{5'000};
    VideoDuration progressTimeout = kVideoProgressTimeout;
};

namespace detail {
// What the screen's coroutines wait on; it outlives the screen controller while they still wait.
class PlayerScreenHub : public QObject {
    Q_OBJECT
public:
    bool destroyed = false;
Q_SIGNALS:
    void promptAnswered(bool resume);
    void seeksDrained();
};
} // namespace detail

// The sequencing of one player screen, in C++: it owns the video controller and the playback session,
// opens each stream the session makes ready (with the resume decision), saves resume positions, reports
// view time while playing and the end of the video once, filters player errors, and turns the session's
// states into what the screen draws and the actions its buttons take. QML draws the properties and calls
// the invokables.
class PlaybackFlow : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Player screens are made by their route")
    Q_PROPERTY(hlv::PlaybackSession::Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(hlv::PlaybackFlow::View view READ view NOTIFY changed)
    Q_PROPERTY(QString busyMessage READ busyMessage NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool canSeek READ canSeek NOTIFY changed)
    Q_PROPERTY(bool opened READ opened NOTIFY changed)
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    // Whole milliseconds, published as QML numbers (double): the QML tools of Qt 6.4 know no 64-bit integer.
    Q_PROPERTY(double positionMs READ positionMs NOTIFY positionMsChanged)
    Q_PROPERTY(double durationMs READ durationMs NOTIFY positionMsChanged)
    Q_PROPERTY(bool controlsVisible READ controlsVisible NOTIFY changed)
    Q_PROPERTY(bool promptVisible READ promptVisible NOTIFY changed)
    Q_PROPERTY(QString promptText READ promptText NOTIFY changed)
    Q_PROPERTY(QString errorActionLabel READ errorActionLabel NOTIFY changed)
    Q_PROPERTY(QString currentVideoId READ currentVideoId NOTIFY changed)
    // Where the user-name watermark sits: x and y from -1 (left, top) to 1 (right, bottom).
    Q_PROPERTY(double watermarkX READ watermarkX NOTIFY watermarkMoved)
    Q_PROPERTY(double watermarkY READ watermarkY NOTIFY watermarkMoved)

public:
    // What the player area shows, always exactly one: the picture (with its controls), the busy indicator
    // (with busyMessage when there is one), or the error card (message and errorActionLabel).
    enum class View { Picture, Busy, Error };
    Q_ENUM(View)

    // The rule: the error card for a refused or failed state; the picture once the stream of a ready state
    // is open (also while its resume runs: the prompt and the seek back show over it); the busy indicator
    // otherwise: before and while the session works, and while a stream opens, is lost or is retried.
    static View viewOf(PlaybackSession::Phase phase, bool opened);

    PlaybackFlow(QString userId, QString courseId, QString videoId, QString title,
                 std::shared_ptr<PlaybackServices> services, std::shared_ptr<ProgressStore> progress,
                 std::unique_ptr<AdaptiveVideoController> video, std::shared_ptr<AppLifecycle> lifecycle,
                 PlayerScreenTimings timings = {}, QObject* parent = nullptr);
    ~PlaybackFlow() override;

    PlaybackSession& session() const { return *m_session; }
    AdaptiveVideoController& video() const { return *m_video; }

    // Loads the route's video.
    Q_INVOKABLE void start();
    QString userId() const { return m_userId; }
    QString courseId() const { return m_courseId; }
    // The resume prompt's two answers.
    Q_INVOKABLE void acceptResume() { answerPrompt(true); }
    Q_INVOKABLE void restartResume() { answerPrompt(false); }
    // The error card's button: sign in again, retry with a new token, or close.
    Q_INVOKABLE void errorAction();
    // Ten seconds back or forward (delta in seconds), or the slider's released value.
    Q_INVOKABLE void seekBy(int deltaSeconds);
    Q_INVOKABLE void seekToMs(qint64 targetMs);
    Q_INVOKABLE void togglePlay();
    // Another video of the course, from the contents panel.
    Q_INVOKABLE void selectVideo(const QString& videoId, const QString& name);
    Q_INVOKABLE void showControls();
    Q_INVOKABLE void toggleControls();
    // The pointer left the player area: while the video plays the controls hide at once.
    Q_INVOKABLE void pointerLeft();
    // The keyboard is on one of the controls: they show and stay until it leaves them.
    Q_INVOKABLE void holdControls(bool held);
    // The screen is going away: stops reacting, saves, then disposes the controller.
    Q_INVOKABLE void close();

    PlaybackSession::Phase phase() const { return m_session->phase(); }
    QString stateName() const { return m_session->stateName(); }
    QString message() const { return m_session->message(); }
    View view() const { return viewOf(phase(), m_opened); }
    // The line under the busy indicator: that the video is being retried (and which try) while a retry runs;
    // else the session's step while it loads, or the stream's opening; empty outside the busy view.
    QString busyMessage() const;
    QString title() const { return m_shownTitle.isEmpty() ? m_routeTitle : m_shownTitle; }
    bool canSeek() const;
    bool opened() const { return m_opened; }
    // An opening sequence (open, resume prompt, going to the resume position) is running.
    bool opening() const { return m_opening; }
    bool playing() const { return m_video && m_video->isPlaying(); }
    qint64 positionMs() const;
    qint64 durationMs() const;
    bool controlsVisible() const { return m_controlsVisible; }
    bool promptVisible() const { return m_promptVisible; }
    QString promptText() const { return m_promptText; }
    QString errorActionLabel() const;
    QString currentVideoId() const;
    bool viewTimeRunning() const { return m_viewTimer.isActive(); }
    double watermarkX() const { return m_watermarkX; }
    double watermarkY() const { return m_watermarkY; }
    // Keeps the index of videos to continue beside the resume positions: every position saved or removed
    // updates it, under the names resumeLabelsFor gives (`routeLabels` names the route's video). Set before
    // start().
    void setResumeIndex(std::shared_ptr<ResumeIndex> index, ResumeLabels routeLabels,
                        LessonLookup lessonOf = {});
    // The display stays awake from start() until the screen closes.
    void setKeepScreenAwake(std::shared_ptr<KeepScreenAwake> keepAwake) {
        m_keepAwake = std::move(keepAwake);
    }
    bool isClosed() const { return m_closed; }
    // A moment of the video to go to once its stream has opened (a note's time): the opening then resumes
    // without asking, and the move is asked for like any seek, through the seek policy.
    void setStartAt(const QString& videoId, qint64 positionMs);

Q_SIGNALS:
    void changed();
    void positionMsChanged();
    void watermarkMoved();
    // For the shell: the sign-in state holder's events, and the page's own closing.
    void signOutRequested();
    void sessionKicked(const QString& message);
    void closeRequested();
    // A short message for the bottom of the window (4 seconds).
    void noticeShown(const QString& message);
    // The close() sequence has finished (the controller is disposed).
    void closed();

private:
    void onSessionState(const PlaybackState& state);
    void onPosition(VideoDuration position);
    void onPlaying(bool playing);
    void onPlayerError(const QString& text);
    void onLifecycle(AppLifecycleState state);
    void onViewTimeTick();
    void answerPrompt(bool resume);
    void enqueueSeek(VideoDuration target);
    void stopPlayback();
    void requestSeek(VideoDuration target);
    // Saves the resume position by the book's rules (the video controller must be alive).
    void saveProgress(bool forced, VideoDuration position);
    bool alive() const { return !m_closed && !m_hub->destroyed; }

    QCoro::Task<void> openStream(PlaybackState state);
    QCoro::Task<void> resume(ProgressKey key, VideoDuration saved, bool sameVideo);
    QCoro::Task<void> goTo(VideoDuration target);
    QCoro::Task<void> saveForced(std::optional<VideoDuration> position);
    QCoro::Task<void> runSeeks();
    QCoro::Task<void> runClose();

    QString m_userId;
    QString m_courseId;
    QString m_videoId;
    QString m_routeTitle;
    QString m_shownTitle;
    PlayerScreenTimings m_timings;
    std::shared_ptr<detail::PlayerScreenHub> m_hub;
    std::unique_ptr<AdaptiveVideoController> m_video;
    PlaybackSession* m_session; // child
    std::shared_ptr<AppLifecycle> m_lifecycle;
    ResumeBook m_book;
    ResumeLabels m_routeLabels;
    LessonLookup m_lessonOf;

    std::optional<QString> m_currentUrl;
    bool m_opened = false;
    bool m_opening = false;
    // A stream lost after it opened but before the resume finished (while asking, seeking back or waiting
    // for the picture to move): acted on once the opening is over, unless the resume failed on it already.
    std::optional<QString> m_lossWhileResuming;
    // The video of the stream being opened or shown: the title and the contents' highlight follow it.
    QString m_streamVideoId;
    // Another video's stream, ready while an opening ran: opened when that opening is over.
    std::optional<PlaybackState> m_nextStream;
    std::optional<QString> m_viewTimeId;
    QString m_viewTimerId;
    bool m_endedReported = false;
    bool m_promptVisible = false;
    QString m_promptText;
    bool m_controlsVisible = true;
    bool m_controlsHeld = false;
    bool m_closed = false;
    bool m_savedOnClose = false;

    // The video and moment given to setStartAt, until that video's stream has opened.
    std::optional<std::pair<QString, qint64>> m_startAt;
    std::deque<VideoDuration> m_seekQueue;
    bool m_seeking = false;
    QTimer m_viewTimer;
    QTimer m_autoHide;
    QTimer m_watermark;
    double m_watermarkX = -1;
    double m_watermarkY = -1;
    std::shared_ptr<KeepScreenAwake> m_keepAwake;
    QList<QMetaObject::Connection> m_videoConnections;
    QMetaObject::Connection m_lifecycleConnection;
};

} // namespace hlv
