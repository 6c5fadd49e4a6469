/*
 * Decides at startup whether this process is the one running program, by trying to own a name on
 * the session bus. claim() exports the object, asks for the name and, if another process holds it,
 * calls Activate there; in the owner that call arrives at Activate() and leaves as activated().
 * release() gives up only the name, while the object stays exported until destruction.
 */
#include "host/SingleInstance.h"

#include "core/Log.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QWindow>

namespace hlv::host {

namespace {
constexpr int kActivateTimeoutMs = 5000;
} // namespace

SingleInstance::SingleInstance(QDBusConnection bus, QString serviceName)
    : m_bus(std::move(bus)), m_serviceName(std::move(serviceName)) {}

SingleInstance::~SingleInstance() {
    release();
    if (m_objectRegistered)
        m_bus.unregisterObject(QString::fromLatin1(kObjectPath));
}

SingleInstance::Role SingleInstance::claim() {
    if (!m_bus.isConnected() || !m_bus.interface())
        return Role::unguarded;
    // Exported before the name is requested, so an Activate sent as soon as the name is ours finds
    // its receiver.
    if (!m_objectRegistered)
        m_objectRegistered = m_bus.registerObject(QString::fromLatin1(kObjectPath), this,
                                                  QDBusConnection::ExportScriptableSlots);

    // Two attempts: an owner that is just ending may give the name up between our request and our call.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto reply =
            m_bus.interface()->registerService(m_serviceName, QDBusConnectionInterface::DontQueueService,
                                               QDBusConnectionInterface::DontAllowReplacement);
        if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
            m_owned = true;
            return Role::primary;
        }
        if (!reply.isValid()) {
            log::line(QStringLiteral("Host: the session bus refused the application name: ") +
                      reply.error().message());
            return Role::unguarded;
        }
        // If the owner has left meanwhile, the second request gets the name and the role is
        // primary. With an owner that stays silent, both calls run to their time-out, about 10
        // seconds in all.
        if (askOwnerToActivate())
            return Role::secondary;
    }
    log::line(QStringLiteral("Host: the running instance did not answer; starting another one"));
    return Role::unguarded;
}

void SingleInstance::release() {
    if (!m_owned)
        return;
    m_owned = false;
    if (m_bus.isConnected() && m_bus.interface())
        m_bus.interface()->unregisterService(m_serviceName);
}

void SingleInstance::Activate(const QVariantMap&) {
    log::line(QStringLiteral("Host: another start asked for the window"));
    // The caller gets its reply after this returns, so directly connected slots must finish well
    // within kActivateTimeoutMs.
    Q_EMIT activated();
}

bool SingleInstance::askOwnerToActivate() {
    QDBusMessage call = QDBusMessage::createMethodCall(m_serviceName, QString::fromLatin1(kObjectPath),
                                                       QStringLiteral("org.freedesktop.Application"),
                                                       QStringLiteral("Activate"));
    call << QVariantMap{};
    // Blocks the calling thread; an error or a time-out comes back as another message type and
    // counts as no answer.
    const QDBusMessage answer = m_bus.call(call, QDBus::Block, kActivateTimeoutMs);
    return answer.type() == QDBusMessage::ReplyMessage;
}

void raiseWindows() {
    QWindow* first = nullptr;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->type() != Qt::Window ||
            (!window->isVisible() && !(window->windowStates() & Qt::WindowMinimized)))
            continue;
        // Clears just the minimised bit, so a maximised window comes back maximised.
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
        window->show();
        window->raise();
        if (!first)
            first = window;
    }
    if (first)
        first->requestActivate();
}

} // namespace hlv::host
