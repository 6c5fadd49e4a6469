#pragma once

#include "core/platform/MediaControls.h"

#include <QDBusConnection>
#include <QPointer>

namespace hlv::host {

// The desktop's media controls on Linux: an MPRIS2 media player on the session bus
// ("org.mpris.MediaPlayer2.hlvzizer.instance<pid>", object "/org/mpris/MediaPlayer2") while a player is
// published. Without a session bus it does nothing and says so once in the log.
class MprisMediaControls : public MediaControls {
    Q_OBJECT
public:
    explicit MprisMediaControls(QDBusConnection bus = QDBusConnection::sessionBus(),
                                QObject* parent = nullptr);
    ~MprisMediaControls() override;

    void publish(const MediaControlsInfo& info) override;
    void withdraw() override;
    bool isPublished() const override { return m_root != nullptr; }
    void setPlayback(bool playing, qint64 positionMs, bool canSeek) override;

    QString serviceName() const { return m_serviceName; }

    // Read by the D-Bus adaptors.
    QString playbackStatus() const {
        return m_playing ? QStringLiteral("Playing") : QStringLiteral("Paused");
    }
    QVariantMap metadata() const;
    qint64 positionUs() const { return m_positionMs * 1000; }
    bool canSeek() const { return m_canSeek; }

private:
    void announce(const QVariantMap& changed);

    QDBusConnection m_bus;
    QString m_serviceName;
    QPointer<QObject> m_root;
    MediaControlsInfo m_info;
    bool m_playing = false;
    bool m_canSeek = false;
    qint64 m_positionMs = 0;
    bool m_reportedUnavailable = false;
};

} // namespace hlv::host
