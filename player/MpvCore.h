#pragma once

#include "core/OneShot.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

struct mpv_handle;
struct mpv_event;

namespace hlv {

// FFmpeg's log is process-wide, and libmpv hands it to the first core that is alive when a core starts, for
// that core's whole life; a player core started while another one is still shutting down would never see
// it, and with it the HTTP status of a refused stream. A small idle core that lives for the whole process
// is therefore started before the first player and takes that log; players read its HTTP errors.
// UI thread only.
class LibavLogTap {
public:
    static LibavLogTap& instance();
    // A mark to pass to httpErrorSince() later.
    quint64 mark();
    // The latest "HTTP error NNN Reason" logged after the mark, if any.
    QString httpErrorSince(quint64 mark);
    // What went wrong with the stream's loading after the mark, if anything did: the latest segment or
    // playlist that could not be fetched, with the latest connection failure when there is one
    // ("Failed to open segment 12 of playlist 0: Connection refused").
    QString loadFailureSince(quint64 mark);

    // Keeps the HTTP status part of a log line ("HTTP error 403 Forbidden"), nothing else (no addresses).
    static QString httpError(const QString& logText);
    // Keeps the part of a log line that says a segment or playlist could not be fetched ("Failed to open
    // segment 12 of playlist 0", "Failed to reload playlist 0"), nothing else.
    static QString loadFailure(const QString& logText);
    // Keeps the reason of a failed connection ("Connection refused"), nothing else (the line names the
    // address, and a stream's address carries its token).
    static QString connectionFailure(const QString& logText);

    ~LibavLogTap();

private:
    LibavLogTap();
    void drain();
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Owns one libmpv player core. Shared by the controller and the video surface's renderer, whose render
// context must be freed before the core goes; the last owner hands the core to a background thread for
// termination, so no owner ever waits for libmpv to shut down.
class MpvHandle {
public:
    // Creates and initialises a core with the given options (set before initialisation). Throws
    // VideoStateError with the engine's "not initialized" complaint when libmpv cannot be used.
    static std::shared_ptr<MpvHandle> create(const QMap<QString, QString>& options);
    ~MpvHandle();
    MpvHandle(const MpvHandle&) = delete;
    MpvHandle& operator=(const MpvHandle&) = delete;

    mpv_handle* get() const { return m_handle; }
    // Whether the core draws through the render API (vo=libmpv) rather than into nothing.
    bool renders() const { return m_renders; }
    // Render contexts on this core, counted by the renderers (render thread). Without one, the core must
    // not start video output: it would fail the whole file.
    std::atomic<int> renderContexts{0};

    // The core's one render context, shared by the renderers of every window drawing with the same OpenGL
    // context (windows that share one, rendered on one thread): a surface in another such window takes it
    // over without freeing it, so the video output goes on undisturbed. Freed by the last renderer using it.
    struct SharedRender {
        std::mutex mutex;
        void* context = nullptr;   // the mpv_render_context
        void* glContext = nullptr; // the QOpenGLContext it was made in
        int users = 0;
        // The relays that may take libmpv's "new frame" callback (kept alive while it may point at them);
        // the newest user's gets it.
        std::vector<std::shared_ptr<void>> relays;
    };
    SharedRender sharedRender;

private:
    MpvHandle(mpv_handle* handle, bool renders) : m_handle(handle), m_renders(renders) {}
    mpv_handle* m_handle;
    bool m_renders;
};

// How a file of a core ended: by itself (its end was reached, or it turned out to be a playlist and was
// replaced by the entries it holds, none at all for an empty one), by a command (stop, another file, quit),
// or with an error.
enum class MpvFileEnd { itself, commanded, failed };

// The UI-thread side of a core: asynchronous commands and property access whose replies complete tasks,
// and the core's events as signals. libmpv wakes it from its own threads; it drains the event queue on the
// UI thread, so nothing here ever blocks the UI thread.
class MpvCore : public QObject {
    Q_OBJECT
public:
    explicit MpvCore(std::shared_ptr<MpvHandle> handle, QObject* parent = nullptr);
    ~MpvCore() override;

    const std::shared_ptr<MpvHandle>& handle() const { return m_handle; }

    // Each fails with VideoEngineError naming the request and libmpv's reason.
    QCoro::Task<void> command(QStringList arguments);
    QCoro::Task<void> setProperty(QString name, QString value);
    QCoro::Task<void> setStringList(QString name, QStringList values);
    QCoro::Task<QString> getProperty(QString name);
    // Sends a command without waiting for its outcome.
    void send(const QStringList& arguments);

    // Observes a property: propertyChanged carries a double, a bool or an invalid QVariant when unavailable.
    void observeDouble(const char* name);
    void observeFlag(const char* name);

    // Holds the core at the named hook (e.g. "on_preloaded": a file is open, its tracks not yet chosen)
    // until continueHook() is called with the id that hookReached carried.
    void addHook(const char* name);
    void continueHook(quint64 id);

    // Stops listening to the core: no more signals, and every pending request fails with `reason`.
    void detach(const QString& reason);

Q_SIGNALS:
    void propertyChanged(const QString& name, const QVariant& value);
    void fileStarted(qint64 entry);
    // `reason` names the error of a failed end; it is empty otherwise.
    void fileEnded(qint64 entry, hlv::MpvFileEnd end, const QString& reason);
    void fileLoaded();
    void hookReached(const QString& name, quint64 id);
    void logMessage(const QString& prefix, const QString& level, const QString& text);

private:
    using Reply = detail::OneShot<QString>;
    std::pair<std::uint64_t, std::shared_ptr<Reply>> newRequest(const QString& what);
    void requestRefused(std::uint64_t id, int error);
    void drain();
    void handle(const mpv_event& event);
    static void wakeup(void* self);

    std::shared_ptr<MpvHandle> m_handle;
    bool m_detached = false;
    std::atomic<bool> m_drainQueued{false};
    std::uint64_t m_nextRequest = 1;
    struct Pending {
        QString what;
        std::shared_ptr<Reply> reply;
    };
    std::unordered_map<std::uint64_t, Pending> m_pending;
};

} // namespace hlv
