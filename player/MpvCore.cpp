/*
 * Drives libmpv player cores without letting the UI thread wait for them. A handle creates and
 * owns a core, and its last owner passes the core to a background thread that terminates it. On
 * top of it, each awaited request gets a number and a pending reply. libmpv's wakeup posts a drain
 * to the UI thread, which takes events one by one, settles the reply with the matching number or
 * emits a signal. A separate idle core, started before the first player, collects log lines that
 * are searched for load errors when a caller asks. Once detached, a core delivers nothing more and
 * new awaited requests fail at once.
 */
#include "player/MpvCore.h"

#include "core/MediaEngine.h"
#include "player/VideoErrors.h"

#include <mpv/client.h>

#include <QPointer>
#include <QRegularExpression>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace hlv {

namespace {

// Terminates cores on a thread of its own: mpv_terminate_destroy waits for the core's threads, which must
// never hold up the UI thread. Joined at process exit so that no core outlives the process's libraries.
class CoreReaper {
public:
    static CoreReaper& instance() {
        static CoreReaper reaper;
        return reaper;
    }

    // Takes over the handle: the caller must not use it afterwards. The thread starts with the
    // first core handed in, under the same lock as the queue, so two callers cannot both start it.
    void terminate(mpv_handle* handle) {
        {
            const std::lock_guard lock(m_mutex);
            m_queue.push_back(handle);
            if (!m_thread.joinable())
                m_thread = std::thread([this] { run(); });
        }
        m_wake.notify_one();
    }

    // Setting m_quit does not drop queued cores: run() returns only once the queue is empty, so
    // the join waits until the last one has been terminated.
    ~CoreReaper() {
        {
            const std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // The predicate is checked before sleeping, so a core queued before the thread got
            // here is not missed.
            m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            mpv_handle* handle = m_queue.front();
            m_queue.pop_front();
            // The lock is released while the core shuts down; otherwise terminate(), and with it
            // the thread dropping a handle, would block for that whole time.
            lock.unlock();
            mpv_terminate_destroy(handle);
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<mpv_handle*> m_queue;
    std::thread m_thread;
    bool m_quit = false;
};

QString errorText(int error) {
    return QString::fromUtf8(mpv_error_string(error));
}

// Frees a node list built for a request (the strings are owned by the QByteArrays kept alongside).
struct StringListNode {
    // The node points into this object's own vectors and at its `list` member, so the object has
    // to stay in place, uncopied, until the libmpv call that reads it has returned.
    explicit StringListNode(const QStringList& values) {
        for (const QString& v : values)
            bytes.push_back(v.toUtf8());
        for (QByteArray& b : bytes) {
            mpv_node n{};
            n.format = MPV_FORMAT_STRING;
            n.u.string = b.data();
            items.push_back(n);
        }
        // Taken only after the last push_back, since growing the vector would move the items and
        // leave list.values dangling.
        list.num = int(items.size());
        list.values = items.data();
        node.format = MPV_FORMAT_NODE_ARRAY;
        node.u.list = &list;
    }
    std::vector<QByteArray> bytes;
    std::vector<mpv_node> items;
    mpv_node_list list{};
    mpv_node node{};
};

} // namespace

// `sequence` counts the log lines read so far, and each kind of failure keeps its latest text with
// the number of its line. Numbering starts at 1, so a stored 0 means that none was seen and never
// exceeds a mark.
struct LibavLogTap::Impl {
    mpv_handle* handle = nullptr;
    quint64 sequence = 0;
    quint64 errorSequence = 0;
    QString lastError;
    quint64 loadFailureSequence = 0;
    QString lastLoadFailure;
    quint64 connectionSequence = 0;
    QString lastConnectionFailure;
};

LibavLogTap& LibavLogTap::instance() {
    static LibavLogTap tap;
    return tap;
}

// When the core cannot be created or initialised, the handle stays null: drain() then does
// nothing, marks stay 0 and every query returns an empty string, so players still work but get no
// reasons from here.
LibavLogTap::LibavLogTap() : d(std::make_unique<Impl>()) {
    d->handle = mpv_create();
    if (!d->handle)
        return;
    for (const auto& [name, value] : {std::pair{"vo", "null"},
                                      {"ao", "null"},
                                      {"idle", "yes"},
                                      {"terminal", "no"},
                                      {"load-scripts", "no"},
                                      {"ytdl", "no"}})
        mpv_set_option_string(d->handle, name, value);
    if (mpv_initialize(d->handle) < 0) {
        mpv_terminate_destroy(d->handle);
        d->handle = nullptr;
        return;
    }
    mpv_request_log_messages(d->handle, "warn");
}

// Function-local statics are destroyed in reverse order. The tap exists before any player handle,
// and the reaper is first made when a handle is destroyed, so the reaper finishes with the player
// cores before this core ends.
LibavLogTap::~LibavLogTap() {
    if (d->handle)
        mpv_terminate_destroy(d->handle);
}

void LibavLogTap::drain() {
    // Never waits (zero time-out). A line that FFmpeg logged is in this queue before the failure it explains
    // reaches any player core, so draining at that moment finds it.
    if (!d->handle)
        return;
    for (;;) {
        const mpv_event* event = mpv_wait_event(d->handle, 0);
        if (event->event_id == MPV_EVENT_NONE)
            return;
        // Other events are read and thrown away, which keeps them from filling the queue ahead of
        // the log lines.
        if (event->event_id != MPV_EVENT_LOG_MESSAGE)
            continue;
        // Every log line counts, matching or not. One line may also match several of the patterns
        // below and then updates each of them with the same number.
        ++d->sequence;
        const QString text = QString::fromUtf8(static_cast<const mpv_event_log_message*>(event->data)->text);
        if (const QString error = httpError(text); !error.isEmpty()) {
            d->lastError = error;
            d->errorSequence = d->sequence;
        }
        if (const QString failure = loadFailure(text); !failure.isEmpty()) {
            d->lastLoadFailure = failure;
            d->loadFailureSequence = d->sequence;
        }
        if (const QString failure = connectionFailure(text); !failure.isEmpty()) {
            d->lastConnectionFailure = failure;
            d->connectionSequence = d->sequence;
        }
    }
}

// Drains first, so that lines already waiting in the queue count as older than the mark and are
// not blamed on the stream loaded next.
quint64 LibavLogTap::mark() {
    drain();
    return d->sequence;
}

QString LibavLogTap::httpErrorSince(quint64 mark) {
    drain();
    return d->errorSequence > mark ? d->lastError : QString();
}

QString LibavLogTap::loadFailureSince(quint64 mark) {
    drain();
    if (d->loadFailureSequence <= mark)
        return {};
    // A connection failure from before the mark belongs to something earlier and is not appended.
    // The two lines are compared with the mark only, not with each other, so either may have been
    // logged first.
    if (d->connectionSequence <= mark)
        return d->lastLoadFailure;
    return d->lastLoadFailure + QStringLiteral(": ") + d->lastConnectionFailure;
}

QString LibavLogTap::loadFailure(const QString& logText) {
    static const QRegularExpression failed(
        QStringLiteral("Failed to (open segment \\d+ of playlist \\d+|reload playlist \\d+)"));
    const auto match = failed.match(logText);
    return match.hasMatch() ? match.captured(0) : QString();
}

QString LibavLogTap::connectionFailure(const QString& logText) {
    static const QRegularExpression reason(QStringLiteral(
        "Connection refused|Connection reset by peer|Connection timed out|Network is unreachable|"
        "No route to host"));
    const auto match = reason.match(logText);
    return match.hasMatch() ? match.captured(0) : QString();
}

// The match ends at the first character that is neither a letter nor a space, so "HTTP error 403
// Forbidden" followed by a line break or a colon keeps just those words. Trimming removes a
// trailing space the pattern may take in.
QString LibavLogTap::httpError(const QString& logText) {
    static const QRegularExpression http(QStringLiteral("HTTP error \\d{3}[A-Za-z ]*"));
    const auto match = http.match(logText);
    return match.hasMatch() ? match.captured(0).trimmed() : QString();
}

std::shared_ptr<MpvHandle> MpvHandle::create(const QMap<QString, QString>& options) {
    if (!isMediaEngineInitialized())
        throw VideoStateError(mediaEngineNotInitializedMessage(
            QStringLiteral("initializeMediaEngine() must run before a player is made")));
    LibavLogTap::instance(); // before the first player core starts: see LibavLogTap
    mpv_handle* handle = mpv_create();
    if (!handle)
        throw VideoStateError(
            mediaEngineNotInitializedMessage(QStringLiteral("the player core could not be created")));
    // Stays true when the options name no "vo"; with one, only "libmpv" counts as rendering, so
    // vo=null gives false.
    bool renders = true;
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        if (it.key() == QLatin1String("vo"))
            renders = it.value() == QLatin1String("libmpv");
        const int error =
            mpv_set_option_string(handle, it.key().toUtf8().constData(), it.value().toUtf8().constData());
        if (error < 0) {
            // Until the MpvHandle at the end takes ownership, the raw handle belongs to this
            // function, so every failure after mpv_create() has to destroy it before throwing.
            mpv_terminate_destroy(handle);
            throw VideoStateError(mediaEngineNotInitializedMessage(
                QStringLiteral("option %1 was refused: %2").arg(it.key(), errorText(error))));
        }
    }
    if (const int error = mpv_initialize(handle); error < 0) {
        mpv_terminate_destroy(handle);
        throw VideoStateError(mediaEngineNotInitializedMessage(errorText(error)));
    }
    // The constructor is private, which rules out std::make_shared here.
    return std::shared_ptr<MpvHandle>(new MpvHandle(handle, renders));
}

// Runs on whichever thread drops the last reference. Anything made on the core, such as a render
// context, must be gone by then.
MpvHandle::~MpvHandle() {
    CoreReaper::instance().terminate(m_handle);
}

MpvCore::MpvCore(std::shared_ptr<MpvHandle> handle, QObject* parent)
    : QObject(parent), m_handle(std::move(handle)) {
    mpv_handle* h = m_handle->get();
    // Warnings and errors carry the real reason of a failed load (an HTTP status, say); the end-file event
    // only says that loading failed. (Never log these lines: at finer levels they show the request headers.)
    mpv_request_log_messages(h, "warn");
    // libmpv keeps a bare `this`, so the callback has to be removed before the object dies; the
    // destructor does that through detach().
    mpv_set_wakeup_callback(h, &MpvCore::wakeup, this);
}

MpvCore::~MpvCore() {
    detach(QStringLiteral("The player was closed."));
}

void MpvCore::wakeup(void* self) {
    // Runs on a libmpv thread: only posts a drain to the UI thread, once until that drain runs.
    auto* core = static_cast<MpvCore*>(self);
    // Many wakeups may arrive before the UI thread gets to run, and only the one that turns the
    // flag from false to true posts a drain. With `core` as the context object, Qt drops the
    // posted call if the object is destroyed first.
    if (!core->m_drainQueued.exchange(true))
        QMetaObject::invokeMethod(
            core, [core] { core->drain(); }, Qt::QueuedConnection);
}

void MpvCore::detach(const QString& reason) {
    if (m_detached)
        return;
    // Set before any reply is failed, so that code reacting to the failure and asking for
    // something new is refused by newRequest() instead of being left pending for good.
    m_detached = true;
    // Once this returns, libmpv calls the wakeup callback no more (it holds its own lock around the call).
    mpv_set_wakeup_callback(m_handle->get(), nullptr, nullptr);
    // Moved out before the loop: whatever runs when a reply fails may come back to m_pending,
    // which must not change while it is being iterated. A moved-from map has unspecified contents,
    // hence the clear().
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto& [id, p] : pending)
        p.reply->fail(VideoStateError(reason));
}

// Returns the number to give libmpv and the reply to await. Number 0 means detached: the reply has
// already failed, and the caller must skip the libmpv call but still await the reply to get the
// error. Real numbers start at 1.
std::pair<std::uint64_t, std::shared_ptr<MpvCore::Reply>> MpvCore::newRequest(const QString& what) {
    auto reply = std::make_shared<Reply>();
    if (m_detached) {
        reply->fail(VideoStateError(QStringLiteral("The player was closed.")));
        return {0, reply};
    }
    const std::uint64_t id = m_nextRequest++;
    m_pending.emplace(id, Pending{what, reply});
    return {id, reply};
}

// Serves both a call that libmpv rejects at once and an error that arrives later as an event.
// Numbers that are not pending, including the 0 used by send(), are ignored.
void MpvCore::requestRefused(std::uint64_t id, int error) {
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    // Both are copied out because erase() destroys the entry, and the entry goes first so that the
    // request is settled only once.
    auto reply = it->second.reply;
    const QString what = it->second.what;
    m_pending.erase(it);
    reply->fail(VideoEngineError(
        QStringLiteral("%1 %2 failed: %3").arg(QLatin1String(kMediaEngineName), what, errorText(error))));
}

namespace {
struct CommandArguments {
    // Two passes: pointers are taken once `bytes` no longer grows. The closing null marks the end
    // of the list for libmpv, which gets no count.
    explicit CommandArguments(const QStringList& arguments) {
        for (const QString& a : arguments)
            bytes.push_back(a.toUtf8());
        for (const QByteArray& b : bytes)
            pointers.push_back(b.constData());
        pointers.push_back(nullptr);
    }
    std::vector<QByteArray> bytes;
    std::vector<const char*> pointers;
};
} // namespace

// For callers that do not care about the result: a refusal by libmpv is ignored, and after
// detach() the command is silently dropped.
void MpvCore::send(const QStringList& arguments) {
    if (m_detached)
        return;
    // Reply number 0 is never pending: its reply is dropped. libmpv copies the arguments.
    CommandArguments args(arguments);
    mpv_command_async(m_handle->get(), 0, args.pointers.data());
}

// Parameters are taken by value, as in the other coroutines here, because the coroutine can
// outlive the caller's temporaries.
QCoro::Task<void> MpvCore::command(QStringList arguments) {
    // value(0) yields an empty string for an empty list, where indexing would be out of range. The
    // first argument names the request in an error: a failed "seek" reads "seek failed: " and
    // libmpv's reason.
    auto [id, reply] = newRequest(arguments.value(0));
    if (id != 0) {
        CommandArguments args(arguments);
        if (const int error = mpv_command_async(m_handle->get(), id, args.pointers.data()); error < 0)
            requestRefused(id, error);
    }
    // No member is touched after this point and the frame holds its own reference to the reply, so
    // the task can still finish when the MpvCore has been destroyed meanwhile.
    co_await *reply;
}

QCoro::Task<void> MpvCore::setProperty(QString name, QString value) {
    auto [id, reply] = newRequest(QStringLiteral("set ") + name);
    if (id != 0) {
        const QByteArray bytes = value.toUtf8();
        const char* text = bytes.constData();
        // libmpv copies the value before the call returns.
        if (const int error = mpv_set_property_async(m_handle->get(), id, name.toUtf8().constData(),
                                                     MPV_FORMAT_STRING, &text);
            error < 0)
            requestRefused(id, error);
    }
    co_await *reply;
}

QCoro::Task<void> MpvCore::setStringList(QString name, QStringList values) {
    auto [id, reply] = newRequest(QStringLiteral("set ") + name);
    if (id != 0) {
        StringListNode node(values);
        if (const int error = mpv_set_property_async(m_handle->get(), id, name.toUtf8().constData(),
                                                     MPV_FORMAT_NODE, &node.node);
            error < 0)
            requestRefused(id, error);
    }
    co_await *reply;
}

QCoro::Task<QString> MpvCore::getProperty(QString name) {
    auto [id, reply] = newRequest(QStringLiteral("get ") + name);
    if (id != 0) {
        if (const int error =
                mpv_get_property_async(m_handle->get(), id, name.toUtf8().constData(), MPV_FORMAT_STRING);
            error < 0)
            requestRefused(id, error);
    }
    co_return co_await *reply;
}

// Observed with number 0, as flags are too: changes are told apart by property name, not by
// number.
void MpvCore::observeDouble(const char* name) {
    mpv_observe_property(m_handle->get(), 0, name, MPV_FORMAT_DOUBLE);
}

void MpvCore::observeFlag(const char* name) {
    mpv_observe_property(m_handle->get(), 0, name, MPV_FORMAT_FLAG);
}

// Registered with number 0 and priority 0; hookReached identifies the hook by name, and its id
// differs from the request numbers.
void MpvCore::addHook(const char* name) {
    mpv_hook_add(m_handle->get(), 0, name, 0);
}

void MpvCore::continueHook(quint64 id) {
    if (!m_detached)
        mpv_hook_continue(m_handle->get(), id);
}

void MpvCore::drain() {
    // Cleared before reading, not after: an event arriving during the loop then posts another
    // drain. Cleared at the end, a wakeup falling between the last empty read and the reset would
    // be lost, and its event would sit there until the next one.
    m_drainQueued = false;
    // A slot run by handle() may detach or even delete this object, so both are checked before
    // each further event.
    const QPointer<MpvCore> self(this);
    while (self && !m_detached) {
        // Never blocks: a zero time-out returns MPV_EVENT_NONE when the queue is empty. The event's data is
        // valid only until the next call, so it is handled here and never queued.
        const mpv_event* event = mpv_wait_event(m_handle->get(), 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        handle(*event);
    }
}

// Each case returns right after its emit or resolve, without touching members again, because the
// receiver may have deleted this object.
void MpvCore::handle(const mpv_event& event) {
    switch (event.event_id) {
    case MPV_EVENT_COMMAND_REPLY:
    case MPV_EVENT_SET_PROPERTY_REPLY:
    case MPV_EVENT_GET_PROPERTY_REPLY: {
        if (event.error < 0)
            return requestRefused(event.reply_userdata, event.error);
        const auto it = m_pending.find(event.reply_userdata);
        if (it == m_pending.end())
            return;
        auto reply = it->second.reply;
        m_pending.erase(it);
        // Stays empty for commands and property writes, whose tasks discard it; only a property
        // read fills it.
        QString value;
        if (event.event_id == MPV_EVENT_GET_PROPERTY_REPLY) {
            const auto* property = static_cast<const mpv_event_property*>(event.data);
            if (property && property->format == MPV_FORMAT_STRING && property->data)
                value = QString::fromUtf8(*static_cast<char**>(property->data));
        }
        reply->resolve(value);
        return;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto* property = static_cast<const mpv_event_property*>(event.data);
        // An unavailable property arrives with another format and no usable data, so the value is
        // left invalid and `data` is not read.
        QVariant value;
        if (property->format == MPV_FORMAT_DOUBLE)
            value = *static_cast<double*>(property->data);
        else if (property->format == MPV_FORMAT_FLAG)
            value = *static_cast<int*>(property->data) != 0; // a flag is an int
        Q_EMIT propertyChanged(QString::fromUtf8(property->name), value);
        return;
    }
    case MPV_EVENT_START_FILE:
        Q_EMIT fileStarted(static_cast<const mpv_event_start_file*>(event.data)->playlist_entry_id);
        return;
    case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(event.data);
        // Stop and quit match neither this test nor the next and are reported as commanded. The
        // error code has a meaning only for the error reason, so the text is left empty otherwise.
        const bool failed = end->reason == MPV_END_FILE_REASON_ERROR;
        const bool itself =
            end->reason == MPV_END_FILE_REASON_EOF || end->reason == MPV_END_FILE_REASON_REDIRECT;
        Q_EMIT fileEnded(end->playlist_entry_id,
                         failed   ? MpvFileEnd::failed
                         : itself ? MpvFileEnd::itself
                                  : MpvFileEnd::commanded,
                         failed ? errorText(end->error) : QString());
        return;
    }
    case MPV_EVENT_HOOK: {
        const auto* hook = static_cast<const mpv_event_hook*>(event.data);
        Q_EMIT hookReached(QString::fromUtf8(hook->name), hook->id);
        return;
    }
    case MPV_EVENT_FILE_LOADED:
        Q_EMIT fileLoaded();
        return;
    case MPV_EVENT_LOG_MESSAGE: {
        const auto* message = static_cast<const mpv_event_log_message*>(event.data);
        // libmpv's log text normally ends with a line break, which trimmed() removes. The strings
        // are copied because the event's memory is reused by the next read.
        Q_EMIT logMessage(QString::fromUtf8(message->prefix), QString::fromUtf8(message->level),
                          QString::fromUtf8(message->text).trimmed());
        return;
    }
    default:
        return;
    }
}

} // namespace hlv
