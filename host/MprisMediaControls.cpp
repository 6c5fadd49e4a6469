/*
 * Shows the open video to the desktop as a media player and turns the desktop's requests into
 * signals. publish() puts an object with two adaptors on the bus and withdraw() takes it off;
 * m_root is set only in between and tells the other methods whether there is anyone to inform.
 * Clients read properties through the adaptors, which fetch the current values from
 * MprisMediaControls, while setPlayback() and repeated publish() calls push changes. Times are
 * milliseconds inside and microseconds on the bus.
 */
#include "host/MprisMediaControls.h"

#include "core/Log.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include <cmath>

namespace hlv::host {

namespace {

const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
// metadata() hands this id out and SetPosition() accepts no other, so both must use the same
// constant.
const QString kTrackId = QStringLiteral("/org/hlv/zizer/track/current");

// org.mpris.MediaPlayer2: who we are; no quitting or raising from outside.
class RootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QStringList SupportedUriSchemes READ none)
    Q_PROPERTY(QStringList SupportedMimeTypes READ none)
public:
    explicit RootAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    bool canQuit() const { return false; }
    bool canRaise() const { return false; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("HLV Zizer"); }
    QStringList none() const { return {}; }
public Q_SLOTS:
    void Raise() {}
    void Quit() {}
};

// org.mpris.MediaPlayer2.Player: the open video and its requests.
class PlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ one)
    Q_PROPERTY(double MinimumRate READ one)
    Q_PROPERTY(double MaximumRate READ one)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ no)
    Q_PROPERTY(bool CanGoPrevious READ no)
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ yes)
public:
    // The parent is the exported object, where QtDBus looks for adaptors. m_controls is not owned;
    // it outlives the adaptor, because its withdraw() deletes that object.
    PlayerAdaptor(QObject* parent, MprisMediaControls* controls)
        : QDBusAbstractAdaptor(parent), m_controls(controls) {}
    QString playbackStatus() const { return m_controls->playbackStatus(); }
    QVariantMap metadata() const { return m_controls->metadata(); }
    qlonglong position() const { return m_controls->positionUs(); }
    bool canSeek() const { return m_controls->canSeek(); }
    // Serves the rate and both its limits: with minimum and maximum equal, clients have no other
    // speed to choose.
    double one() const { return 1.0; }
    bool yes() const { return true; }
    bool no() const { return false; }
public Q_SLOTS:
    void Play() { Q_EMIT m_controls->playRequested(); }
    void Pause() { Q_EMIT m_controls->pauseRequested(); }
    void PlayPause() { Q_EMIT m_controls->playPauseRequested(); }
    void Stop() { Q_EMIT m_controls->stopRequested(); }
    void Next() {}
    void Previous() {}
    void OpenUri(const QString&) {}
    // The offset may be negative, and the division truncates towards zero: -1500 microseconds
    // become -1 millisecond.
    void Seek(qlonglong offsetUs) { Q_EMIT m_controls->seekByRequested(offsetUs / 1000); }
    void SetPosition(const QDBusObjectPath& track, qlonglong positionUs) {
        // A request for another track, or before the start, is to be ignored.
        if (track.path() == kTrackId && positionUs >= 0)
            Q_EMIT m_controls->positionRequested(positionUs / 1000);
    }
Q_SIGNALS:
    void Seeked(qlonglong positionUs);

private:
    MprisMediaControls* m_controls;
};

} // namespace

// The process id gives each running copy its own name: process 4321 gets one ending in
// "instance4321". Nothing is registered until publish().
MprisMediaControls::MprisMediaControls(QDBusConnection bus, QObject* parent)
    : MediaControls(parent),
      m_bus(std::move(bus)),
      m_serviceName(QStringLiteral("org.mpris.MediaPlayer2.hlvzizer.instance%1")
                        .arg(QCoreApplication::applicationPid())) {}

MprisMediaControls::~MprisMediaControls() {
    withdraw();
}

QVariantMap MprisMediaControls::metadata() const {
    QVariantMap map;
    map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(kTrackId)));
    map.insert(QStringLiteral("xesam:title"), m_info.title);
    if (!m_info.album.isEmpty())
        map.insert(QStringLiteral("xesam:album"), m_info.album);
    // A length of zero or less is left out of the map; 90000 ms is sent as 90000000.
    if (m_info.lengthMs > 0)
        map.insert(QStringLiteral("mpris:length"), qlonglong(m_info.lengthMs * 1000));
    return map;
}

void MprisMediaControls::publish(const MediaControlsInfo& info) {
    // Stored before anything else, since metadata() builds its map from m_info, both for the
    // announcement and for later reads.
    m_info = info;
    if (m_root) {
        // Already shown: another video of the course, or its length became known.
        announce({{QStringLiteral("Metadata"), metadata()}});
        return;
    }
    if (!m_bus.isConnected()) {
        if (!m_reportedUnavailable)
            log::line(QStringLiteral("MprisMediaControls: no session bus; media keys are not offered"));
        m_reportedUnavailable = true;
        return;
    }
    auto* root = new QObject(this);
    new RootAdaptor(root);
    new PlayerAdaptor(root, this);
    // The object goes first, so a client that notices the new name finds it already there. If
    // either step fails, the object is taken off again and root is deleted with its adaptors;
    // m_root stays null, so a later publish() tries anew.
    if (!m_bus.registerObject(kObjectPath, root, QDBusConnection::ExportAdaptors) ||
        !m_bus.registerService(m_serviceName)) {
        log::line(QStringLiteral("MprisMediaControls: could not register on the session bus: ") +
                  m_bus.lastError().message());
        m_bus.unregisterObject(kObjectPath);
        delete root;
        return;
    }
    m_root = root;
}

void MprisMediaControls::withdraw() {
    if (!m_root)
        return;
    m_bus.unregisterService(m_serviceName);
    m_bus.unregisterObject(kObjectPath);
    // Deleting the object clears the QPointer, which makes isPublished() false and stops further
    // signals.
    delete m_root.data();
    m_playing = false;
    m_positionMs = 0;
}

// The limit for a jump uses the new playing state: 3500 ms while playing, 2000 ms while paused.
// Going from 10000 to 13000 while playing passes as normal progress; 14000 counts as a jump, and
// so does 12500 while paused.
void MprisMediaControls::setPlayback(bool playing, qint64 positionMs, bool canSeek) {
    QVariantMap changed;
    if (playing != m_playing) {
        m_playing = playing;
        changed.insert(QStringLiteral("PlaybackStatus"), playbackStatus());
    }
    if (canSeek != m_canSeek) {
        m_canSeek = canSeek;
        changed.insert(QStringLiteral("CanSeek"), canSeek);
    }
    // Position is read when asked; only a jump is announced (Seeked), as clients extrapolate in between.
    const bool jumped = std::abs(positionMs - m_positionMs) > 2000 + (m_playing ? 1500 : 0);
    // Kept even when nothing is published, so a following publish() starts with the current
    // position.
    m_positionMs = positionMs;
    if (!m_root)
        return;
    if (!changed.isEmpty())
        announce(changed);
    if (jumped) {
        QDBusMessage seeked =
            QDBusMessage::createSignal(kObjectPath, kPlayerInterface, QStringLiteral("Seeked"));
        seeked << qlonglong(positionUs());
        m_bus.send(seeked);
    }
}

void MprisMediaControls::announce(const QVariantMap& changed) {
    if (!m_root)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    // QtDBus does not send this signal for adaptor properties by itself. The last argument lists
    // properties announced without a value; it is empty because the map carries each new value.
    signal << kPlayerInterface << changed << QStringList();
    m_bus.send(signal);
}

} // namespace hlv::host

#include "MprisMediaControls.moc"
