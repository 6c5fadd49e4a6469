/*
 * Turns the screen's events into a sequence of published states. loadVideo() starts runLoad(),
 * which waits for the stream and then for the video's name, and ends in ready, blocked or failed;
 * retryVideo() and playerFailed() lead back into the same load. Seeks are judged against the
 * shared policy and are accepted just in the ready state. The coroutines can outlast the session
 * or the load that started them, so after a wait they check that their result is still wanted.
 * States go out through emitState(), which falls silent once the session is closed.
 */
#include "player/PlaybackSession.h"

#include "net/Errors.h"

#include <QPointer>

namespace hlv {

namespace {

PlaybackState loading(const QString& message) {
    PlaybackState state;
    state.kind = PlaybackState::Kind::loading;
    state.message = message;
    return state;
}

} // namespace

// Keeps the source, ids, title and canSeek and drops what belongs to the seek. The kind is not
// checked, so the result makes sense just for a state where isReadyLike() holds.
PlaybackState PlaybackState::asReady() const {
    PlaybackState ready = *this;
    ready.kind = Kind::ready;
    ready.message.clear();
    ready.target = VideoDuration{0};
    return ready;
}

PlaybackSession::PlaybackSession(std::shared_ptr<PlaybackServices> services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {}

PlaybackSession::~PlaybackSession() = default;

// phase() casts the kind by its number, so both enums must list the same kinds in the same order.
// This compares values 6 and 3; the others have to be kept in step by hand.
static_assert(static_cast<int>(PlaybackSession::Phase::Failed) ==
                      static_cast<int>(PlaybackState::Kind::failed) &&
                  static_cast<int>(PlaybackSession::Phase::SeekApproved) ==
                      static_cast<int>(PlaybackState::Kind::seekApproved),
              "Phase mirrors PlaybackState::Kind");

QString PlaybackSession::stateName() const {
    switch (m_state.kind) {
    case PlaybackState::Kind::idle:
        return QStringLiteral("idle");
    case PlaybackState::Kind::loading:
        return QStringLiteral("loading");
    case PlaybackState::Kind::ready:
        return QStringLiteral("ready");
    case PlaybackState::Kind::seekApproved:
        return QStringLiteral("seekApproved");
    case PlaybackState::Kind::seekDenied:
        return QStringLiteral("seekDenied");
    case PlaybackState::Kind::blocked:
        return QStringLiteral("blocked");
    case PlaybackState::Kind::failed:
        return QStringLiteral("failed");
    }
    return {};
}

// The closed test here also covers coroutines that finish after close(). m_state is replaced
// before the signals, so a slot that reads the getters sees the new state.
void PlaybackSession::emitState(PlaybackState state) {
    if (m_closed)
        return;
    m_state = std::move(state);
    Q_EMIT stateEmitted(m_state);
    Q_EMIT stateChanged();
}

void PlaybackSession::emitFailed(const QString& message, bool needsRelogin, bool canRetry,
                                 bool sessionKicked) {
    PlaybackState state;
    state.kind = PlaybackState::Kind::failed;
    state.message = message;
    state.needsRelogin = needsRelogin;
    state.canRetry = canRetry;
    state.sessionKicked = sessionKicked;
    emitState(std::move(state));
}

void PlaybackSession::loadVideo(const QString& userId, const QString& courseId, const QString& videoId,
                                const QString& title) {
    if (m_closed)
        return;
    m_userId = userId;
    m_courseId = courseId;
    // The retry count belongs to one video, so the ids are compared before m_videoId is
    // overwritten. retryVideo() passes the same id and thereby keeps the count it has just raised.
    if (m_videoId != videoId)
        m_retryCount = 0;
    m_videoId = videoId;
    if (!title.isEmpty())
        m_title = title;
    // Each load, a retry included, starts with a fresh seek allowance and no waiting time.
    m_seekCount = 0;
    m_lastSeek.reset();
    emitState(loading(QStringLiteral("Đang kiểm tra quyền xem...")));
    // Raising the generation is what retires an earlier load: its runLoad() finds a different
    // number after its wait and stops.
    runLoad(userId, courseId, videoId, ++m_loadGeneration);
}

QCoro::Task<void> PlaybackSession::runLoad(QString userId, QString courseId, QString videoId,
                                           quint64 generation) {
    // The pointer turns null if the session is destroyed during a wait, so members are reached
    // through it afterwards. The copied services pointer keeps the policy reference valid for the
    // whole coroutine.
    QPointer<PlaybackSession> self(this);
    const std::shared_ptr<PlaybackServices> services = m_services;
    const PlaybackPolicy& policy = services->policy();

    std::optional<StreamSource> source;
    std::optional<PlaybackState> refusal;
    try {
        // Handlers are tried in order, so the two specific errors must stand before
        // std::exception, which would lose the lock reason or the kicked flag.
        source = co_await services->openVideo(userId, courseId, videoId);
    } catch (const SessionKickedError& error) {
        refusal.emplace();
        refusal->kind = PlaybackState::Kind::failed;
        refusal->message = error.message();
        refusal->needsRelogin = true;
        refusal->sessionKicked = true;
    } catch (const PrePlayBlockedError& error) {
        refusal.emplace();
        refusal->kind = PlaybackState::Kind::blocked;
        refusal->message = error.message();
        refusal->accountLocked = error.reason() == PrePlayBlockReason::accountLocked;
    } catch (const std::exception& error) {
        // The described text is what gets classified. A 403 failure becomes the Vietnamese text,
        // which needsRelogin() matches and isSessionKicked() does not, so the student is sent to
        // log in without being told of another session.
        const QString text = PlaybackPolicy::describeError(failureText(error));
        refusal.emplace();
        refusal->kind = PlaybackState::Kind::failed;
        refusal->message = text;
        refusal->sessionKicked = PlaybackPolicy::isSessionKicked(text);
        refusal->needsRelogin = refusal->sessionKicked || PlaybackPolicy::needsRelogin(text);
        // The retry count is read when the failure arrives, not when the load began.
        refusal->canRetry = !refusal->needsRelogin;
    }
    // A load replaced by a later one (another video chosen meanwhile, or a retry) ends here: its stream would
    // otherwise be shown under the later load's ids.
    if (!self || self->m_closed || self->m_loadGeneration != generation)
        co_return;
    if (refusal) {
        // With maxRetries() at 3, counts 0, 1 and 2 still offer a retry and 3 does not.
        if (refusal->kind == PlaybackState::Kind::failed && refusal->canRetry)
            refusal->canRetry = self->m_retryCount <= policy.maxRetries() - 1;
        self->emitState(std::move(*refusal));
        co_return;
    }

    self->emitState(loading(QStringLiteral("Đang mở stream video...")));
    std::optional<VideoLocation> location;
    try {
        // The lookup serves the title alone, so its failure does not hold back a stream that has
        // already been resolved.
        location = co_await services->locateVideo(videoId);
    } catch (const std::exception&) {
        // The title from the event stays.
    }
    // The second wait needs the same test again: emitState() knows about closing but not about
    // generations, and m_title below would be overwritten with the older video's name.
    if (!self || self->m_closed || self->m_loadGeneration != generation)
        co_return;
    if (location && !location->videoName.isEmpty())
        self->m_title = location->videoName;

    PlaybackState ready;
    ready.kind = PlaybackState::Kind::ready;
    ready.courseId = courseId;
    ready.videoId = videoId;
    ready.title = self->m_title;
    ready.canSeek = self->m_seekCount < policy.maxSeekCount();
    ready.source = std::move(source);
    self->emitState(std::move(ready));
}

void PlaybackSession::retryVideo() {
    if (m_closed)
        return;
    const PlaybackPolicy& policy = m_services->policy();
    // The ids are unset until the first loadVideo(), so a retry before it has nothing to load.
    if (!m_userId || !m_courseId || !m_videoId) {
        emitFailed(QStringLiteral("Thiếu ngữ cảnh phát video"), false, false, false);
        return;
    }
    if (m_retryCount > policy.maxRetries() - 1) {
        emitFailed(retriesSpentText(), false, false, false);
        return;
    }
    // Counted before the load starts, so a failure of this load already sees the higher count when
    // canRetry is worked out.
    ++m_retryCount;
    loadVideo(*m_userId, *m_courseId, *m_videoId, m_title);
}

void PlaybackSession::playerFailed(const QString& errorText) {
    if (m_closed)
        return;
    const QString text = PlaybackPolicy::describeError(errorText);
    const bool relogin = PlaybackPolicy::needsRelogin(text);
    // The engine's own text as well: the described form of a missing-plugin failure no longer names it.
    const bool unsupported =
        PlaybackPolicy::isUnsupportedEngine(text) || PlaybackPolicy::isUnsupportedEngine(errorText);
    // A new login or another engine is needed here, so loading again is not tried and no retry is
    // offered.
    if (relogin || unsupported) {
        emitFailed(text, relogin, false, false);
        return;
    }
    // With maxRetries() at 3 and no reset in between, three failures raise the count from 0 to 3
    // and reload; the fourth falls through to the message below.
    if (m_retryCount < m_services->policy().maxRetries()) {
        retryVideo();
        return;
    }
    // The automatic retries are spent: the student is told so, and a retry asked for on the card starts a
    // new round (the engine's own text stays in the log).
    m_retryCount = 0;
    emitFailed(retriesSpentText(), false, true, false);
}

QString PlaybackSession::retriesSpentText() const {
    return QStringLiteral("Không phát được video sau ") + QString::number(m_services->policy().maxRetries()) +
           QStringLiteral(" lần thử. Kiểm tra mạng hoặc thử lại sau.");
}

void PlaybackSession::viewTimeTick(const QString& id) {
    if (m_closed)
        return;
    runViewTime(id);
}

// Watches the view-time report for one answer, that the session was kicked, either by type or by
// text. Other failures are dropped and playback goes on. The generation is not compared, because a
// kick concerns the login and not one video.
QCoro::Task<void> PlaybackSession::runViewTime(QString id) {
    QPointer<PlaybackSession> self(this);
    const std::shared_ptr<PlaybackServices> services = m_services;
    std::optional<QString> kicked;
    try {
        co_await services->reportViewTime(id);
    } catch (const SessionKickedError& error) {
        kicked = error.message();
    } catch (const std::exception& error) {
        const QString text = PlaybackPolicy::describeError(failureText(error));
        if (PlaybackPolicy::isSessionKicked(text))
            kicked = text;
    }
    if (kicked && self)
        self->emitFailed(*kicked, true, false, true);
}

void PlaybackSession::videoEnded() {
    if (m_courseId && m_videoId)
        videoEnded(*m_courseId, *m_videoId);
}

void PlaybackSession::videoEnded(const QString& courseId, const QString& videoId) {
    if (m_closed || videoId.isEmpty())
        return;
    runVideoEnded(courseId, videoId);
}

// Uses nothing of the session after the wait, so it needs no guard pointer; the copied services
// are enough.
QCoro::Task<void> PlaybackSession::runVideoEnded(QString courseId, QString videoId) {
    const std::shared_ptr<PlaybackServices> services = m_services;
    try {
        co_await services->reportVideoEnded(courseId, videoId);
    } catch (const std::exception&) {
        // The site learns of it next time; nothing for the student to do.
    }
}

void PlaybackSession::seekRequested(VideoDuration target, PlaybackInstant at) {
    if (m_closed || m_state.kind != PlaybackState::Kind::ready)
        return;
    const PlaybackPolicy& policy = m_services->policy();
    // A refused seek changes neither the count nor m_lastSeek, so impatient tries do not lengthen
    // the wait. With 2000 ms between seeks, one at 0 passes, one at 1500 is refused and one at
    // 2000 passes.
    const SeekDenyReason reason = policy.decideSeek(m_lastSeek, at, m_seekCount);
    if (reason == SeekDenyReason::none) {
        ++m_seekCount;
        m_lastSeek = at;
        // Both states are built before the first is published, because emitState() overwrites
        // m_state. Publishing ready last lets the next seek through the test at the top.
        PlaybackState ready = m_state;
        ready.canSeek = m_seekCount < policy.maxSeekCount();
        PlaybackState approved = ready;
        approved.kind = PlaybackState::Kind::seekApproved;
        approved.target = target;
        emitState(std::move(approved));
        emitState(std::move(ready));
        return;
    }
    PlaybackState denied = m_state;
    denied.kind = PlaybackState::Kind::seekDenied;
    denied.message = reason == SeekDenyReason::atCap
                         ? QStringLiteral("Đã đạt giới hạn tua video (") +
                               QString::number(policy.maxSeekCount()) +
                               QStringLiteral("). Xem tuần tự hoặc mở lại bài.")
                         : QStringLiteral("Tua quá nhanh. Chờ một chút rồi thử lại.");
    // The refusal is shown briefly and ready follows, so playback carries on. canSeek goes off for
    // the cap but stays on after a seek that was merely too soon.
    PlaybackState ready = m_state;
    ready.canSeek = reason != SeekDenyReason::atCap;
    emitState(std::move(denied));
    emitState(std::move(ready));
}

void PlaybackSession::requestSeek(qint64 targetMs) {
    seekRequested(std::chrono::milliseconds(targetMs), std::chrono::steady_clock::now());
}

void PlaybackSession::close() {
    // Nothing sets this back. A report already under way still runs to its end, but its outcome is
    // not published.
    m_closed = true;
}

} // namespace hlv
