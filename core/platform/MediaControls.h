#pragma once

#include <QObject>
#include <QString>

namespace hlv {

// What the desktop's media panel shows about the open video.
struct MediaControlsInfo {
    QString title;
    QString album;
    qint64 lengthMs = 0;
};

// The desktop's own media controls (media keys, the panel of the desktop shell) for the one open player.
// publish() shows the player to the desktop, withdraw() removes it; in between the player keeps the shown
// state current and receives the requests as signals. Requests only ask: the player applies its own rules
// (a seek goes through the seek policy like any other).
class MediaControls : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void publish(const MediaControlsInfo& info) = 0;
    virtual void withdraw() = 0;
    virtual bool isPublished() const = 0;
    // The state the desktop shows: playing or paused, where playback stands, whether seeks are offered.
    virtual void setPlayback(bool playing, qint64 positionMs, bool canSeek) = 0;

Q_SIGNALS:
    void playRequested();
    void pauseRequested();
    void playPauseRequested();
    void stopRequested();
    // A relative move (Seek) or an absolute position (SetPosition), in milliseconds.
    void seekByRequested(qint64 offsetMs);
    void positionRequested(qint64 positionMs);
};

} // namespace hlv
