/*
 * Connects a playback session, which decides what may play and which seeks are allowed, to a video
 * controller that does the playing, and publishes the combined state through changed(). Each ready
 * state goes to openStream(), which saves the old video's progress, switches the progress book,
 * opens the stream and then resumes, jumps or moves on to a newer choice. Seeks travel to the
 * session first and come back as approved targets that run one at a time. The coroutines share a
 * hub object that outlives the flow and carries its destroyed flag and wake-up signals. Callers
 * run start() once their settings are in, and close() saves, disposes the controller and emits
 * closed().
 */
#include "screens/player/PlaybackFlow.h"

#include "net/Errors.h"

#include <QPointer>
#include <QRandomGenerator>
#include <qcorosignal.h>

#include <algorithm>

namespace hlv {

using namespace std::chrono_literals;

namespace {

// The player errors that mean the open stream is lost (the others are the engine's passing complaints).
bool isStreamLoss(const QString& text) {
    // The fragments are lower case, so the text is lowered before the search: "HTTP error 403"
    // matches at "403", while a text with none of the fragments leaves the stream alone.
    const QString lower = text.toLower();
    for (const char* fragment :
         {"403", "forbidden", "permission to access", "http error", "failed to open", "could not be played"})
        if (lower.contains(QLatin1String(fragment)))
            return true;
    return false;
}

} // namespace

PlaybackFlow::PlaybackFlow(QString userId, QString courseId, QString videoId, QString title,
                           std::shared_ptr<PlaybackServices> services,
                           std::shared_ptr<ProgressStore> progress,
                           std::unique_ptr<AdaptiveVideoController> video,
                           std::shared_ptr<AppLifecycle> lifecycle, PlayerScreenTimings timings,
                           QObject* parent)
    : QObject(parent),
      m_userId(std::move(userId)),
      m_courseId(std::move(courseId)),
      m_videoId(std::move(videoId)),
      m_routeTitle(std::move(title)),
      m_timings(timings),
      m_hub(std::make_shared<detail::PlayerScreenHub>()),
      m_video(std::move(video)),
      m_session(new PlaybackSession(std::move(services), this)),
      m_lifecycle(std::move(lifecycle)),
      m_book(std::move(progress)) {
    // Connected before start() asks for a video, so no state the load publishes is missed.
    connect(m_session, &PlaybackSession::stateEmitted, this, &PlaybackFlow::onSessionState);
    if (m_lifecycle)
        m_lifecycleConnection =
            connect(m_lifecycle.get(), &AppLifecycle::stateChanged, this, &PlaybackFlow::onLifecycle);
    // The connections are kept so that runClose() and the destructor can cut exactly these before
    // the controller is disposed or destroyed.
    m_videoConnections = {
        connect(m_video.get(), &AdaptiveVideoController::errorOccurred, this, &PlaybackFlow::onPlayerError),
        connect(m_video.get(), &AdaptiveVideoController::playingChanged, this, &PlaybackFlow::onPlaying),
        connect(m_video.get(), &AdaptiveVideoController::positionChanged, this, &PlaybackFlow::onPosition),
    };
    m_viewTimer.setTimerType(Qt::PreciseTimer);
    m_viewTimer.setInterval(m_timings.viewTimePeriod);
    connect(&m_viewTimer, &QTimer::timeout, this, &PlaybackFlow::onViewTimeTick);
    m_watermark.setInterval(m_timings.watermarkPeriod);
    connect(&m_watermark, &QTimer::timeout, this, [this] {
        // Anywhere inside the picture but its outer tenth, so the name is never cut off.
        m_watermarkX = QRandomGenerator::global()->generateDouble() * 1.8 - 0.9;
        // generateDouble() lies in [0, 1), so each coordinate falls in [-0.9, 0.9): 0 gives -0.9
        // and 0.5 gives 0.
        m_watermarkY = QRandomGenerator::global()->generateDouble() * 1.8 - 0.9;
        Q_EMIT watermarkMoved();
    });
    m_autoHide.setSingleShot(true);
    m_autoHide.setInterval(m_timings.autoHide);
    connect(&m_autoHide, &QTimer::timeout, this, [this] {
        // Checked again when the timer fires, because playback may have stopped or the controls
        // may have been held or hidden since it was started.
        if (playing() && m_controlsVisible && !m_controlsHeld) {
            m_controlsVisible = false;
            Q_EMIT changed();
        }
    });
}

// A QPointer to this object stays set until the QObject base is destroyed, so during this body it
// cannot warn a waiting coroutine. The hub's flag does, and each coroutine's own shared pointer
// keeps the hub alive to be read.
PlaybackFlow::~PlaybackFlow() {
    // Waiting coroutines see the hub marked and end without touching this object.
    m_hub->destroyed = true;
    m_closed = true;
    m_session->close();
    // The session has this object as its parent and is deleted by the QObject base, after the
    // members here are gone, so its signals must be cut first.
    disconnect(m_session, nullptr, this, nullptr);
    for (const QMetaObject::Connection& connection : std::as_const(m_videoConnections))
        disconnect(connection);
    disconnect(m_lifecycleConnection);
    // Both waits are released: the resume prompt's, and those of coroutines waiting for the seek
    // queue.
    Q_EMIT m_hub->promptAnswered(false);
    Q_EMIT m_hub->seeksDrained();
    // Covers a flow destroyed before runClose() reached its save; it has to happen while the
    // controller can still tell its position.
    if (!m_savedOnClose && m_video && !m_video->isDisposed())
        saveProgress(true, m_video->position());
    // The engine goes first, while every member it might reach through a late signal still exists.
    m_video.reset();
}

void PlaybackFlow::setResumeIndex(std::shared_ptr<ResumeIndex> index, ResumeLabels routeLabels,
                                  LessonLookup lessonOf) {
    m_book.setIndex(std::move(index));
    m_routeLabels = std::move(routeLabels);
    if (m_routeLabels.videoName.isEmpty())
        m_routeLabels.videoName = m_routeTitle;
    m_lessonOf = std::move(lessonOf);
}

// The moment belongs to one video: ("a", 90000) makes openStream() seek to 1:30 once "a" is open,
// and opening another video leaves it waiting. Zero or a negative value cancels it.
void PlaybackFlow::setStartAt(const QString& videoId, qint64 positionMs) {
    if (positionMs > 0)
        m_startAt = std::make_pair(videoId, positionMs);
    else
        m_startAt.reset();
}

void PlaybackFlow::start() {
    if (m_keepAwake)
        m_keepAwake->setEnabled(true);
    m_watermark.start();
    m_session->loadVideo(m_userId, m_courseId, m_videoId, m_routeTitle);
}

// A ready session is not enough for the picture: until openStream() has set the opened flag the
// view stays busy. A denied seek keeps the picture, since it is reported as a notice.
PlaybackFlow::View PlaybackFlow::viewOf(PlaybackSession::Phase phase, bool opened) {
    switch (phase) {
    case PlaybackSession::Phase::Blocked:
    case PlaybackSession::Phase::Failed:
        return View::Error;
    case PlaybackSession::Phase::Ready:
    case PlaybackSession::Phase::SeekApproved:
    case PlaybackSession::Phase::SeekDenied:
        return opened ? View::Picture : View::Busy;
    case PlaybackSession::Phase::Idle:
    case PlaybackSession::Phase::Loading:
        break;
    }
    return View::Busy;
}

QString PlaybackFlow::busyMessage() const {
    if (view() != View::Busy)
        return {};
    // A retry count outranks the other texts, so the second of three attempts reads "lần 2/3"
    // through both loading and opening. openStream() resets the count once a stream opens.
    if (const int retry = m_session->retryCount(); retry > 0)
        return QStringLiteral("Không phát được video, đang thử lại (lần %1/%2)...")
            .arg(retry)
            .arg(m_session->maxRetries());
    if (phase() == PlaybackSession::Phase::Loading)
        return message();
    if (m_session->state().isReadyLike())
        return QStringLiteral("Đang mở stream video...");
    return {};
}

bool PlaybackFlow::canSeek() const {
    return m_session->state().isReadyLike() && m_session->state().canSeek;
}

qint64 PlaybackFlow::positionMs() const {
    return m_video ? std::chrono::duration_cast<std::chrono::milliseconds>(m_video->position()).count() : 0;
}

qint64 PlaybackFlow::durationMs() const {
    return m_video ? std::chrono::duration_cast<std::chrono::milliseconds>(m_video->duration()).count() : 0;
}

// The stream being shown or opened wins over the session's choice, which may already be a later
// video waiting its turn.
QString PlaybackFlow::currentVideoId() const {
    if (!m_streamVideoId.isEmpty())
        return m_streamVideoId;
    const PlaybackState& state = m_session->state();
    return state.isReadyLike() ? state.videoId : m_videoId;
}

// Tests the state in the same order as errorAction(), so that the label names what the button
// does; a change to one needs the same change in the other.
QString PlaybackFlow::errorActionLabel() const {
    const PlaybackState& state = m_session->state();
    if (state.kind == PlaybackState::Kind::blocked)
        return state.accountLocked ? QStringLiteral("Đăng nhập lại") : QStringLiteral("Đóng");
    if (state.kind == PlaybackState::Kind::failed) {
        if (state.sessionKicked || state.needsRelogin)
            return QStringLiteral("Đăng nhập lại");
        return state.canRetry ? QStringLiteral("Thử lại (token mới)") : QStringLiteral("Đóng");
    }
    return {};
}

void PlaybackFlow::errorAction() {
    // A copy, because the signals and the retry below may change the session's state while these
    // branches still read it.
    const PlaybackState state = m_session->state();
    if (state.kind == PlaybackState::Kind::blocked) {
        if (state.accountLocked)
            Q_EMIT signOutRequested();
        Q_EMIT closeRequested();
    } else if (state.kind == PlaybackState::Kind::failed) {
        if (state.sessionKicked) {
            stopPlayback();
            Q_EMIT sessionKicked(state.message);
            Q_EMIT closeRequested();
        } else if (state.needsRelogin) {
            Q_EMIT signOutRequested();
            Q_EMIT closeRequested();
        } else if (state.canRetry) {
            m_session->retryVideo();
        } else {
            Q_EMIT closeRequested();
        }
    }
}

// Runs for each state the session emits. Locked accounts, kicked sessions and expired logins are
// announced from here without waiting for the student to press the error button.
void PlaybackFlow::onSessionState(const PlaybackState& state) {
    if (m_closed)
        return;
    switch (state.kind) {
    case PlaybackState::Kind::ready:
        // Another video chosen while a stream opens waits for that opening to end (it cannot be cut short
        // safely); the title stays the one of the stream the student sees until then.
        if (m_opening && state.videoId != m_streamVideoId) {
            // One slot, so a later choice made during the same opening replaces this one;
            // openStream() picks it up at its end.
            m_nextStream = state;
            break;
        }
        if (!state.title.isEmpty())
            m_shownTitle = state.title;
        openStream(state);
        break;
    case PlaybackState::Kind::seekApproved:
        enqueueSeek(state.target);
        break;
    case PlaybackState::Kind::seekDenied:
        Q_EMIT noticeShown(state.message);
        break;
    case PlaybackState::Kind::blocked:
        if (state.accountLocked)
            Q_EMIT signOutRequested();
        break;
    case PlaybackState::Kind::failed:
        if (state.sessionKicked) {
            stopPlayback();
            Q_EMIT sessionKicked(state.message);
        } else if (state.needsRelogin) {
            Q_EMIT signOutRequested();
        }
        break;
    case PlaybackState::Kind::loading:
        // While this is false, onPosition() and onPlayerError() ignore the controller, so the
        // outgoing stream neither saves periodic progress nor reports a loss against the new load.
        m_opened = false;
        break;
    case PlaybackState::Kind::idle:
        break;
    }
    Q_EMIT changed();
}

// Opens one stream from start to finish. The task runs at once up to its first wait, and the flags
// set before that wait keep a second opening out.
QCoro::Task<void> PlaybackFlow::openStream(PlaybackState state) {
    const QPointer<PlaybackFlow> self(this);
    const std::shared_ptr<detail::PlayerScreenHub> hub = m_hub;
    const ProgressKey key{m_userId, state.courseId, state.videoId};
    const QString url = state.source ? state.source->streamUrl : QString();
    // The same address and video, still open, needs no work. After a loading state the opened flag
    // is down, so a retry passes this test even if the address is unchanged.
    if (m_currentUrl == url && m_book.key() == key && m_opened)
        co_return;
    if (m_opening)
        co_return;
    m_opening = true;
    m_streamVideoId = state.videoId;
    m_nextStream.reset();
    m_lossWhileResuming.reset();
    // Compared before switchTo() replaces the book's key; afterwards the two would match for any
    // video.
    const bool sameVideo = m_book.key() == key;
    {
        // Saved under the old key, before the book switches and while the controller still holds
        // the old video's position.
        auto saving = saveForced(std::nullopt);
        co_await saving;
    }
    if (!self || !alive())
        co_return;

    const std::optional<VideoDuration> saved = m_book.switchTo(
        key, resumeLabelsFor(state.videoId, state.title, m_videoId, m_routeLabels, m_lessonOf));
    // Viewing time is counted per stream: the timer stops and its id is emptied here, so nothing
    // is counted while the new stream opens.
    m_viewTimer.stop();
    m_viewTimeId.reset();
    m_endedReported = false;
    m_currentUrl = url;
    Q_EMIT changed();

    std::optional<QString> failure;
    try {
        {
            // The last argument is true when there is no saved position. With one, resume() starts
            // the playback itself through goTo().
            auto opening = m_video->open(url, state.source ? state.source->headers : VideoHeaders{}, !saved);
            co_await opening;
        }
        if (!self || !alive()) {
            if (self)
                m_opening = false;
            co_return;
        }
        m_opened = true;
        m_viewTimeId = state.source ? state.source->tokenTwo : QString();
        // Playback may have begun during open(), when the id was still empty and onPlaying() could
        // not start the viewing timer. This call starts it now.
        if (m_video->isPlaying())
            onPlaying(true);
        m_session->resetRetries();
        Q_EMIT changed();
        Q_EMIT positionMsChanged(); // the duration is known now, even while paused
        if (saved) {
            // A moment asked for (a note's) goes without the prompt.
            const bool jumping = m_startAt && m_startAt->first == state.videoId;
            auto resuming = resume(key, *saved, sameVideo || jumping);
            co_await resuming;
        }
    } catch (const std::exception& error) {
        failure = failureText(error);
    }
    // A flow that is closed but not destroyed goes on, to lower its flags; the branches below test
    // m_closed themselves.
    if (!self || hub->destroyed)
        co_return;
    m_book.setPromptShowing(false);
    m_promptVisible = false;
    m_opening = false;
    // A loss that onPlayerError() put aside during the resume becomes the failure, unless an
    // exception has already given one.
    if (auto loss = std::exchange(m_lossWhileResuming, std::nullopt); loss && !failure)
        failure = std::move(loss);
    std::optional<PlaybackState> next = std::exchange(m_nextStream, std::nullopt);
    if (failure && !m_closed) {
        // The session's retry loads the video chosen last, which publishes its own ready state.
        m_opened = false;
        m_session->playerFailed(*failure);
    } else if (!next && !m_closed && m_startAt && m_startAt->first == state.videoId) {
        // Copied before the reset that makes the jump happen once. The seek still goes through the
        // session, like one made by the student.
        const qint64 target = m_startAt->second;
        m_startAt.reset();
        requestSeek(std::chrono::milliseconds(target));
    } else if (next && !m_closed && m_session->state().isReadyLike() &&
               m_session->state().videoId == next->videoId) {
        // The choice made during the opening, if it is still the session's latest.
        if (!next->title.isEmpty())
            m_shownTitle = next->title;
        // m_opening is already false here, so the nested call passes its guard.
        openStream(*next);
    }
    Q_EMIT changed();
}

// Settles where playback begins, asking the student when the book says so, and then goes there.
// Accepting a saved 12:00 gives the target 12:00; declining clears the entry and gives 0.
QCoro::Task<void> PlaybackFlow::resume(ProgressKey key, VideoDuration saved, bool sameVideo) {
    const QPointer<PlaybackFlow> self(this);
    const std::shared_ptr<detail::PlayerScreenHub> hub = m_hub;
    const ResumeBook::Resume decision = m_book.decide(saved, m_video->duration(), sameVideo);
    VideoDuration target{0};
    if (decision == ResumeBook::Resume::fromStart) {
        m_book.clear();
    } else {
        bool resumeThere = true;
        if (decision == ResumeBook::Resume::ask) {
            m_book.setPromptShowing(true);
            m_promptText = QStringLiteral("Bạn đã xem đến ") + formatPlayerTime(saved) +
                           QStringLiteral(". Bạn có muốn tiếp tục từ vị trí này không?");
            m_promptVisible = true;
            Q_EMIT changed();
            // Woken by answerPrompt(), close() or the destructor, hence the check below before
            // anything else is touched. A changed key means the answer belongs to a video no
            // longer in the book.
            resumeThere = co_await qCoro(hub.get(), &detail::PlayerScreenHub::promptAnswered);
            if (!self || !alive() || m_book.key() != key)
                co_return;
            m_promptVisible = false;
            Q_EMIT changed();
            if (!resumeThere)
                m_book.clear();
        }
        m_book.resumed(resumeThere ? std::optional<VideoDuration>(saved) : std::nullopt);
        target = resumeThere ? saved : VideoDuration{0};
    }
    auto going = goTo(target);
    co_await going;
}

// Seeks, plays, waits for the position to progress and seeks again. The controller may go away
// during any of these waits, so its pointer is tested after each; a vanished one ends the task
// quietly.
QCoro::Task<void> PlaybackFlow::goTo(VideoDuration target) {
    const QPointer<PlaybackFlow> self(this);
    const std::shared_ptr<detail::PlayerScreenHub> hub = m_hub;
    const QPointer<AdaptiveVideoController> video(m_video.get());
    const VideoDuration timeout = m_timings.progressTimeout;
    const VideoDurationReader position = [video] { return video ? video->position() : VideoDuration{0}; };
    const VideoUpdates updates = VideoUpdates::of(video.data(), &AdaptiveVideoController::positionChanged,
                                                  &AdaptiveVideoController::errorOccurred);
    // Kept for later because co_await is not allowed inside a catch block, and the pause below has
    // to be awaited.
    std::exception_ptr failure;
    try {
        {
            auto seeking = video->seekTo(target);
            co_await seeking;
        }
        if (!video)
            co_return;
        {
            auto playing = video->play();
            co_await playing;
        }
        if (!video)
            co_return;
        {
            auto waiting = waitForProgress(position, updates, target, timeout);
            co_await waiting;
        }
        if (!video)
            co_return;
        {
            // Playback has been running since play(), so it may have passed the target: with a
            // target of 60 s and a position of 61 s, this returns to 60 s.
            auto seeking = video->seekTo(target);
            co_await seeking;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (video && self && !hub->destroyed) {
        try {
            auto pausing = video->pause();
            co_await pausing;
        } catch (const std::exception&) {
            // Pausing is a courtesy here; the failure that matters is passed on.
        }
    }
    // Reaches openStream() through resume(), where it becomes the failure handed to the session.
    std::rethrow_exception(failure);
}

QCoro::Task<void> PlaybackFlow::saveForced(std::optional<VideoDuration> position) {
    const QPointer<PlaybackFlow> self(this);
    const std::shared_ptr<detail::PlayerScreenHub> hub = m_hub;
    // A loop, since a new run of seeks may have started by the time this resumes. The position is
    // read after it, when no seek is under way.
    while (self && !hub->destroyed && m_seeking)
        co_await qCoro(hub.get(), &detail::PlayerScreenHub::seeksDrained);
    if (!self || hub->destroyed || !m_video || m_video->isDisposed())
        co_return;
    saveProgress(true, position.value_or(m_video->position()));
}

void PlaybackFlow::saveProgress(bool forced, VideoDuration position) {
    // A stream that could not fetch all of its segments has no genuine end: the engine skips what it cannot
    // fetch and may land at the very end, which would read as a finished video. Such a stream never removes
    // the entry; the last good position saved stays.
    const VideoDuration duration = m_video->duration();
    // Applies to forced saves too, so neither closing nor switching videos can turn such a false
    // end into a finished one.
    if (m_video->streamIncomplete() && !worthKeeping(duration, position))
        return;
    m_book.save(forced, m_video->isReady(), position, duration);
}

// One runner serves the queue: a target added while it works is picked up by its loop, in order of
// arrival.
void PlaybackFlow::enqueueSeek(VideoDuration target) {
    m_seekQueue.push_back(target);
    if (!m_seeking)
        runSeeks();
}

QCoro::Task<void> PlaybackFlow::runSeeks() {
    const QPointer<PlaybackFlow> self(this);
    const std::shared_ptr<detail::PlayerScreenHub> hub = m_hub;
    const QPointer<AdaptiveVideoController> video(m_video.get());
    m_seeking = true;
    while (self && !hub->destroyed && !m_seekQueue.empty()) {
        const VideoDuration target = m_seekQueue.front();
        m_seekQueue.pop_front();
        bool failed = false;
        try {
            // Thrown into the catch below, so a missing controller and a failed seek share one
            // path.
            if (!video)
                throw VideoStateError(QStringLiteral("The video controller is gone."));
            auto seeking = video->seekTo(target);
            co_await seeking;
        } catch (const std::exception&) {
            // A failed target gives a notice and the loop goes on with the next one.
            failed = true;
        }
        if (!self || hub->destroyed)
            co_return;
        if (failed)
            Q_EMIT noticeShown(QStringLiteral("Không thể tua đến vị trí đã chọn. Vui lòng thử lại."));
        else if (video)
            saveProgress(true, video->position());
    }
    if (!self || hub->destroyed)
        co_return;
    // Lowered before the signal, because the waiting coroutines test it again and would otherwise
    // go back to waiting.
    m_seeking = false;
    Q_EMIT hub->seeksDrained();
}

void PlaybackFlow::onPosition(VideoDuration position) {
    if (m_closed || !m_opened)
        return;
    Q_EMIT positionMsChanged();
    saveProgress(false, position);
    // Only a stream that was fetched whole has really been watched to its end.
    const VideoDuration duration = m_video->duration();
    const VideoDuration left = duration - position;
    // Reported once per opening, within the last five seconds: in a 10:00 video, 9:55 counts and
    // 9:54 does not. An unknown duration of zero and a position past the end are both left out.
    if (!m_endedReported && duration > 0us && left >= 0us && left <= 5s && !m_video->streamIncomplete()) {
        m_endedReported = true;
        // The stream shown ended, even when another video is already being loaded.
        if (const auto& key = m_book.key())
            m_session->videoEnded(key->courseId, key->videoId);
    }
}

void PlaybackFlow::onPlaying(bool playing) {
    if (m_closed)
        return;
    if (playing) {
        // The id is copied as the timer starts, so the ticks are counted for the stream they were
        // started for.
        if (m_viewTimeId && !m_viewTimer.isActive()) {
            m_viewTimerId = *m_viewTimeId;
            m_viewTimer.start();
        }
        if (!m_controlsHeld)
            m_autoHide.start(m_timings.autoHide);
    } else {
        m_viewTimer.stop();
        m_autoHide.stop();
        if (!m_controlsVisible)
            m_controlsVisible = true;
    }
    Q_EMIT changed();
}

void PlaybackFlow::onViewTimeTick() {
    if (!m_closed && m_video->isPlaying())
        m_session->viewTimeTick(m_viewTimerId);
}

void PlaybackFlow::onPlayerError(const QString& text) {
    if (m_closed || text.isEmpty() || !m_opened || !isStreamLoss(text))
        return;
    if (m_opening) {
        // The open itself is over; the resume that follows it is still running.
        if (!m_lossWhileResuming)
            m_lossWhileResuming = text;
        return;
    }
    // Lowered before the session is told, so that further errors from the same broken stream are
    // ignored and do not each report a failure.
    m_opened = false;
    m_session->playerFailed(text);
    Q_EMIT changed();
}

// Leaving the foreground state in any way forces a save, since the program may not get another
// chance; a closed flow leaves this to runClose().
void PlaybackFlow::onLifecycle(AppLifecycleState state) {
    if (!m_closed && state != AppLifecycleState::resumed)
        saveForced(std::nullopt);
}

void PlaybackFlow::answerPrompt(bool resume) {
    if (m_promptVisible)
        Q_EMIT m_hub->promptAnswered(resume);
}

void PlaybackFlow::stopPlayback() {
    m_viewTimer.stop();
    // The controller is passed as a parameter, not captured: parameters are copied into the
    // coroutine, while captures would die with this temporary lambda at the first wait.
    [](QPointer<AdaptiveVideoController> video) -> QCoro::Task<void> {
        // Not awaited by anyone: failures only mean there was nothing to stop.
        try {
            if (video) {
                auto pausing = video->pause();
                co_await pausing;
            }
            // Tested again because the controller may have been destroyed while the pause was
            // awaited.
            if (video) {
                auto stopping = video->stop();
                co_await stopping;
            }
        } catch (const std::exception&) {
        }
    }(QPointer<AdaptiveVideoController>(m_video.get()));
}

// Limits the target and asks the session, whose answer returns through onSessionState(). In a 100
// s video, 105 s becomes 100 s and -6 s becomes 0; while the duration is unknown there is no upper
// limit.
void PlaybackFlow::requestSeek(VideoDuration target) {
    const VideoDuration duration = m_video->duration();
    target = std::max(VideoDuration{0}, target);
    if (duration > 0us)
        target = std::min(target, duration);
    m_session->seekRequested(std::chrono::duration_cast<std::chrono::milliseconds>(target),
                             std::chrono::steady_clock::now());
}

void PlaybackFlow::seekBy(int deltaSeconds) {
    showControls();
    requestSeek(m_video->position() + std::chrono::seconds(deltaSeconds));
}

void PlaybackFlow::seekToMs(qint64 targetMs) {
    showControls();
    requestSeek(std::chrono::milliseconds(targetMs));
}

void PlaybackFlow::togglePlay() {
    showControls();
    // Whether to play is decided at the call, from the state the student saw; the parameters
    // outlive the lambda as in stopPlayback().
    [](QPointer<AdaptiveVideoController> video, bool play) -> QCoro::Task<void> {
        try {
            if (video) {
                auto task = play ? video->play() : video->pause();
                co_await task;
            }
        } catch (const std::exception&) {
        }
    }(QPointer<AdaptiveVideoController>(m_video.get()), !m_video->isPlaying());
}

void PlaybackFlow::selectVideo(const QString& videoId, const QString& name) {
    if (!m_closed)
        m_session->loadVideo(m_userId, m_courseId, videoId, name);
}

void PlaybackFlow::showControls() {
    if (!m_controlsVisible) {
        m_controlsVisible = true;
        Q_EMIT changed();
    }
    // The countdown restarts with each call, even when the controls were already showing, so
    // continued use keeps them up.
    if (playing() && !m_controlsHeld)
        m_autoHide.start(m_timings.autoHide);
}

void PlaybackFlow::toggleControls() {
    if (m_controlsHeld && m_controlsVisible)
        return;
    m_controlsVisible = !m_controlsVisible;
    if (m_controlsVisible && playing() && !m_controlsHeld)
        m_autoHide.start(m_timings.autoHide);
    Q_EMIT changed();
}

// Starting the timer with a delay replaces its interval, which is why the other places that start
// it pass the normal one again.
void PlaybackFlow::pointerLeft() {
    // Hidden a moment later rather than at once: on a touch screen a finger's press first ends the mouse's
    // hover, then shows the controls again itself (a press anywhere over them does), and the button under the
    // finger must still be there to take it.
    if (playing() && m_controlsVisible && !m_controlsHeld)
        m_autoHide.start(kLeaveHideDelay);
}

void PlaybackFlow::holdControls(bool held) {
    if (held == m_controlsHeld)
        return;
    // Set before showControls(), which would otherwise start the hide timer again.
    m_controlsHeld = held;
    if (held) {
        m_autoHide.stop();
        showControls();
    } else if (playing() && m_controlsVisible) {
        m_autoHide.start(m_timings.autoHide);
    }
}

void PlaybackFlow::close() {
    if (m_closed)
        return;
    // Set first, so that whatever the session emits while closing is ignored by onSessionState();
    // it also makes a second close() do nothing.
    m_closed = true;
    m_session->close();
    disconnect(m_lifecycleConnection);
    if (m_keepAwake)
        m_keepAwake->setEnabled(false);
    m_watermark.stop();
    m_viewTimer.stop();
    m_autoHide.stop();
    Q_EMIT m_hub->promptAnswered(false);
    runClose();
}

QCoro::Task<void> PlaybackFlow::runClose() {
    const QPointer<PlaybackFlow> self(this);
    const std::shared_ptr<detail::PlayerScreenHub> hub = m_hub;
    for (const QMetaObject::Connection& connection : std::as_const(m_videoConnections))
        disconnect(connection);
    // Seeks already queued are finished first, so the position saved below is the one they lead
    // to.
    while (self && !hub->destroyed && m_seeking)
        co_await qCoro(hub.get(), &detail::PlayerScreenHub::seeksDrained);
    if (!self || hub->destroyed)
        co_return;
    // Must come before dispose(), while the controller still has a position to give.
    if (!m_video->isDisposed())
        saveProgress(true, m_video->position());
    // Tells the destructor not to save again from a disposed controller.
    m_savedOnClose = true;
    try {
        auto disposing = m_video->dispose();
        co_await disposing;
    } catch (const std::exception&) {
        // Disposing twice or a core that never started: nothing left to release.
    }
    // Emitted even when disposing failed, so the owner is not left waiting; the pointer is tested
    // because the flow may be destroyed during that wait.
    if (self)
        Q_EMIT closed();
}

} // namespace hlv
