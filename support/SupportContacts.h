#pragma once

#include "core/AppConfig.h"

#include <QObject>
#include <QUrl>

#include <optional>

namespace hlv {

class UrlOpener;

// The ways a student can reach support: what each configured option is called, pictured as, and which link
// it opens. Links are only ever http(s) addresses or a "tel" number; nothing else leaves the application.
namespace contacts {

// The public link bases of the chat services.
inline constexpr auto kWhatsAppBase = "https://wa.me/";
inline constexpr auto kTelegramBase = "https://t.me/";
inline constexpr auto kZaloBase = "https://zalo.me/";
inline constexpr auto kMessengerBase = "https://m.me/";

// The option's own label, else the provider's standard one ("Zalo", "Gọi điện", ...).
QString displayLabel(const OpenChatOption& option);
// The resource path of the provider's picture, e.g. "assets/images/contact/zalo.png".
QString iconAsset(const OpenChatOption& option);
// The address the option opens, or none when its info gives no usable link.
std::optional<QUrl> link(const OpenChatOption& option);
// The configured options with the account's own group links in place of the messenger and zalo infos.
QList<OpenChatOption> optionsForUser(const QList<OpenChatOption>& configured,
                                     const std::optional<QString>& messengerGroupUrl,
                                     const std::optional<QString>& zaloGroupUrl);
// Opens the option's link in an external application; false when there is no link or nothing opened it.
bool open(UrlOpener& opener, const OpenChatOption& option);

} // namespace contacts

// True while a contact chooser is shown; the floating contact button hides meanwhile, and a second chooser
// never opens over the first.
class ContactChooserFlag : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ isShown NOTIFY shownChanged)
public:
    using QObject::QObject;
    bool isShown() const { return m_shown; }
    // Raises the flag; false (and nothing changes) when a chooser is already shown.
    bool tryRaise();
    void lower();

Q_SIGNALS:
    void shownChanged(bool shown);

private:
    bool m_shown = false;
};

} // namespace hlv
