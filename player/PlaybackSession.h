#pragma once

#include "player/PlaybackPolicy.h"
#include "player/PlaybackServices.h"
#include "player/StreamSource.h"
#include "player/VideoErrors.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace hlv {

// One state of a playback session. Which fields mean something depends on the kind:
// - loading: message;
// - ready: source, courseId, videoId, title, canSeek;
// - seekApproved: the ready fields to show and target;
// - seekDenied: the ready fields to show and message;
// - blocked: message, accountLocked;
// - failed: message, needsRelogin, canRetry, sessionKicked.
struct PlaybackState {
    enum class Kind { idle, loading, ready, seekApproved, seekDenied, blocked, failed };

    Kind kind = Kind::idle;
    QString message;
    std::optional<StreamSource> source;
    QString courseId;
    QString videoId;
    QString title;
    bool canSeek = false;
    VideoDuration target{0};
    bool accountLocked = false;
    bool needsRelogin = false;
    bool canRetry = false;
    bool sessionKicked = false;

    bool isReadyLike() const {
        return kind == Kind::ready || kind == Kind::seekApproved || kind == Kind::seekDenied;
    }
    // The ready state carried by a seek state (or this ready state itself).
    PlaybackState asReady() const;
};

// The playback of one player screen: takes the screen's events, drives the access check and the stream
// resolution, applies the seek and retry rules, sends the view-time and end reports, and publishes one
// state after another. Every failure ends in a state. After close() nothing more is published.
class PlaybackSession : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Playback sessions are made by the player screen")
    Q_PROPERTY(hlv::PlaybackSession::Phase phase READ phase NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)
    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    Q_PROPERTY(bool canSeek READ canSeek NOTIFY stateChanged)
    Q_PROPERTY(bool accountLocked READ accountLocked NOTIFY stateChanged)
    Q_PROPERTY(bool needsRelogin READ needsRelogin NOTIFY stateChanged)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY stateChanged)
    Q_PROPERTY(bool sessionKicked READ sessionKicked NOTIFY stateChanged)

public:
    // The kind of the published state, as QML sees it (the same order as PlaybackState::Kind).
    enum class Phase { Idle, Loading, Ready, SeekApproved, SeekDenied, Blocked, Failed };
    Q_ENUM(Phase)

    explicit PlaybackSession(std::shared_ptr<PlaybackServices> services, QObject* parent = nullptr);
    ~PlaybackSession() override;

    const PlaybackState& state() const { return m_state; }
    int seekCount() const { return m_seekCount; }
    // The retries of the current round: one for each failure of the player retried automatically (at most
    // maxRetries()) and each retry asked for on the error card; back to 0 when a stream opens, and when the
    // automatic retries are spent (the card's retry then starts a new round).
    int retryCount() const { return m_retryCount; }
    int maxRetries() const { return m_services->policy().maxRetries(); }

    // The events.
    Q_INVOKABLE void loadVideo(const QString& userId, const QString& courseId, const QString& videoId,
                               const QString& title);
    Q_INVOKABLE void retryVideo();
    Q_INVOKABLE void resetRetries() { m_retryCount = 0; }
    Q_INVOKABLE void playerFailed(const QString& errorText);
    Q_INVOKABLE void viewTimeTick(const QString& id);
    Q_INVOKABLE void videoEnded();
    // The end of the stream of this video (which may no longer be the one last loaded).
    void videoEnded(const QString& courseId, const QString& videoId);
    void seekRequested(VideoDuration target, PlaybackInstant at);
    // A seek asked for now, in whole milliseconds.
    Q_INVOKABLE void requestSeek(qint64 targetMs);

    Q_INVOKABLE void close();
    bool isClosed() const { return m_closed; }

    PlaybackState::Kind kind() const { return m_state.kind; }
    Phase phase() const { return static_cast<Phase>(m_state.kind); }
    // The phase as a word for logs and tests: "idle", "loading", "ready", "seekApproved", "seekDenied",
    // "blocked" or "failed".
    QString stateName() const;
    QString message() const { return m_state.message; }
    QString title() const { return m_state.title; }
    bool canSeek() const { return m_state.canSeek; }
    bool accountLocked() const { return m_state.accountLocked; }
    bool needsRelogin() const { return m_state.needsRelogin; }
    bool canRetry() const { return m_state.canRetry; }
    bool sessionKicked() const { return m_state.sessionKicked; }

Q_SIGNALS:
    // Every state published, in order (a seek publishes two).
    void stateEmitted(const hlv::PlaybackState& state);
    void stateChanged();

private:
    QCoro::Task<void> runLoad(QString userId, QString courseId, QString videoId, quint64 generation);
    QCoro::Task<void> runViewTime(QString id);
    QCoro::Task<void> runVideoEnded(QString courseId, QString videoId);
    void emitState(PlaybackState state);
    void emitFailed(const QString& message, bool needsRelogin, bool canRetry, bool sessionKicked);
    QString retriesSpentText() const;

    std::shared_ptr<PlaybackServices> m_services;
    std::optional<QString> m_userId;
    std::optional<QString> m_courseId;
    std::optional<QString> m_videoId;
    QString m_title;
    // Counts the loads: a load that another has replaced publishes nothing more.
    quint64 m_loadGeneration = 0;
    int m_seekCount = 0;
    std::optional<PlaybackInstant> m_lastSeek;
    int m_retryCount = 0;
    PlaybackState m_state;
    bool m_closed = false;
};

} // namespace hlv

Q_DECLARE_METATYPE(hlv::PlaybackState)
