#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

namespace hlv {

// The platform's update framework as the desktop updater drives it: it reads an appcast feed, checks on a
// schedule or on request and reports what happens as events, maps with "type" and an optional "data" map.
class UpdateFramework : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QCoro::Task<void> setFeedUrl(QString url) = 0;
    // 0 turns the scheduled checks off.
    virtual QCoro::Task<void> setScheduledCheckInterval(qint64 seconds) = 0;
    // In the background the check is silent; in the foreground the framework shows its own update window.
    virtual QCoro::Task<void> checkForUpdates(bool inBackground) = 0;

Q_SIGNALS:
    void event(const QVariantMap& event);
};

class DesktopUpdaterService;

// The one receiver of the framework's events: it hands each event to every service on its list. It
// subscribes to the framework once per process.
class DesktopUpdateEngineAdapter : public QObject {
    Q_OBJECT
public:
    explicit DesktopUpdateEngineAdapter(std::shared_ptr<UpdateFramework> framework,
                                        QObject* parent = nullptr);

    UpdateFramework& framework() { return *m_framework; }
    void addService(DesktopUpdaterService* service);
    // Subscribes to the framework's events unless already done (the flag is set even when subscribing fails).
    void registerWithFramework();
    bool isRegistered() const { return m_registered; }

private:
    void dispatch(const QVariantMap& event);

    std::shared_ptr<UpdateFramework> m_framework;
    QList<QPointer<DesktopUpdaterService>> m_services;
    bool m_registered = false;
};

} // namespace hlv
