/*
 * Times a start by hooking the window's frame signals and prints the results to stdout. The engine
 * overload waits for the first window and hands it to the window overload, which attaches a Probe.
 * The Probe searches the items on the UI thread, carries a match through synchronisation and takes
 * the time at the swap. Printing and quitting are queued back to the UI thread, so flags used on
 * both sides are atomic.
 */
#include "StartupProbe.h"

#include "core/StartupTimeline.h"

#include <QCoreApplication>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>

#include <atomic>
#include <cstdio>
#include <ctime>

namespace hlv::host {

namespace {

qint64 monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A trailing '*' is cut off and the rest compared as a prefix: "course_card*" matches
// "course_card_7", and "*" alone matches every name, even an empty one.
bool matches(const QString& name, const QString& key) {
    return key.endsWith(QLatin1Char('*')) ? name.startsWith(key.chopped(1)) : name == key;
}

bool showsItem(QQuickItem* item, const QString& key) {
    // An invisible item hides its children too, so its whole subtree is skipped.
    if (!item || !item->isVisible())
        return false;
    if (matches(item->objectName(), key))
        return true;
    for (QQuickItem* child : item->childItems())
        if (showsItem(child, key))
            return true;
    return false;
}

// Lives as long as the window. The render thread (if any) emits the frame signals; the item is looked for on
// the UI thread before each frame is synchronised, so the frame swapped after a match is one that shows it.
class Probe : public QObject {
public:
    // Direct connections run each handler in the thread that emits the signal, at that moment.
    // Queued ones could run after the frame had moved on, giving late times and flags.
    Probe(QQuickWindow* window, QString key) : QObject(window), m_window(window), m_key(std::move(key)) {
        connect(window, &QQuickWindow::afterAnimating, this, &Probe::lookForItem, Qt::DirectConnection);
        connect(
            window, &QQuickWindow::afterSynchronizing, this,
            [this] {
                // With a render thread, frame 2 may still be swapping while the UI thread finds
                // the item for frame 3. Copying the flag only at synchronisation keeps frame 2's
                // swap from being reported as the one showing the item.
                if (m_seenBeforeSync.load())
                    m_inSyncedFrame.store(true);
            },
            Qt::DirectConnection);
        connect(window, &QQuickWindow::frameSwapped, this, &Probe::frameShown, Qt::DirectConnection);
        // Where the first frames' time goes: synchronising the items into the scene graph, recording and
        // drawing it, and the swap.
        connect(
            window, &QQuickWindow::beforeSynchronizing, this,
            [this] {
                m_frame.fetch_add(1);
                frameStage("synchronising");
            },
            Qt::DirectConnection);
        connect(
            window, &QQuickWindow::beforeRendering, this, [this] { frameStage("rendering"); },
            Qt::DirectConnection);
        connect(
            window, &QQuickWindow::afterRendering, this, [this] { frameStage("swapping"); },
            Qt::DirectConnection);
    }

private:
    void lookForItem() {
        if (!m_frameStarted) {
            m_frameStarted = true;
            timeline::mark(QStringLiteral("window: first frame begins (scene made, polished)"));
        }
        if (m_key != QLatin1String("-") && !m_seenBeforeSync.load() &&
            showsItem(m_window->contentItem(), m_key)) {
            m_seenBeforeSync.store(true);
            timeline::mark(QStringLiteral("window: the item is in the scene, polished"));
        }
        // A still scene may not draw again by itself, so frames are requested until the report has
        // run on the UI thread.
        if (!m_reportedItem && m_seenBeforeSync.load())
            m_window->update();
    }

    // Frames are counted as they begin to synchronise: a frame that draws nothing new may end without a swap.
    void frameStage(const char* stage) {
        // Frames 1 to 6 are marked; from the seventh on this stays silent.
        if (const int frame = m_frame.load(); frame <= kFramesMarked)
            timeline::mark(QStringLiteral("frame %1: %2").arg(frame).arg(QLatin1String(stage)));
    }

    void frameShown() {
        const qint64 now = monotonicNs();
        frameStage("on screen");
        if (!m_firstFrame.exchange(true)) {
            report(QStringLiteral("probe first-frame %1").arg(now), m_key == QLatin1String("-"));
            if (m_key == QLatin1String("-"))
                return;
        }
        // When the first frame already shows the item, both lines are queued from this one swap,
        // first-frame ahead of item, with the same time.
        if (m_inSyncedFrame.load() && !m_itemReported.exchange(true))
            report(QStringLiteral("probe item %1 %2").arg(m_key).arg(now), true);
    }

    void report(const QString& line, bool thenQuit) {
        QMetaObject::invokeMethod(
            this,
            [this, line, thenQuit] {
                if (thenQuit)
                    m_reportedItem = true;
                std::printf("%s\n", qPrintable(line));
                // A piped stdout is block buffered; without the flush the reader would get the
                // line late.
                std::fflush(stdout);
                if (thenQuit)
                    QCoreApplication::exit(0);
            },
            Qt::QueuedConnection);
    }

    static constexpr int kFramesMarked = 6;

    QQuickWindow* m_window;
    const QString m_key;
    std::atomic<int> m_frame{0};
    std::atomic<bool> m_firstFrame{false};
    std::atomic<bool> m_seenBeforeSync{false};
    std::atomic<bool> m_inSyncedFrame{false};
    std::atomic<bool> m_itemReported{false};
    // Plain bools, because both are read and written on the UI thread only.
    bool m_reportedItem = false;
    bool m_frameStarted = false;
};

// Marks each QML file the engine asks for the first time (the timeline's "each component").
class QmlFileMarks : public QQmlAbstractUrlInterceptor {
public:
    QUrl intercept(const QUrl& url, DataType type) override {
        if (type == QmlFile || type == JavaScriptFile) {
            const QString name = url.toString();
            if (!m_seen.contains(name)) {
                m_seen.insert(name);
                timeline::mark(QStringLiteral("qml: ") + name);
            }
        }
        return url;
    }

private:
    QSet<QString> m_seen;
};

} // namespace

void installStartupProbe(QQuickWindow* window) {
    const QString key = qEnvironmentVariable("HLV_ZIZER_STARTUP_PROBE");
    if (key.isEmpty() || !window)
        return;
    new Probe(window, key);
}

void installStartupProbe(QQmlApplicationEngine& engine) {
    if (qEnvironmentVariableIsEmpty("HLV_ZIZER_STARTUP_PROBE"))
        return;
    static QmlFileMarks marks; // outlives every engine of the process
    engine.addUrlInterceptor(&marks);
    // Must be connected before the engine loads its QML, or the window's creation is missed. A
    // failed load passes null, which the cast below leaves as no window.
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &engine, [](QObject* object) {
        // Shared by the whole process: later windows, even from another engine, get no probe here.
        static bool installed = false;
        if (auto* window = qobject_cast<QQuickWindow*>(object); window && !installed) {
            installed = true;
            installStartupProbe(window);
        }
    });
}

} // namespace hlv::host
