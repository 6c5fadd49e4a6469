/*
 * Turns configured contact options into labels, icons and links that can be opened, and keeps the
 * flag that says whether a contact chooser is up. An option may first have its info replaced by
 * the user's group address in optionsForUser(); open() then asks link() for the address and hands
 * it to the opener. link() takes full web addresses as they are and sends other text through the
 * rules of its provider. The flag is independent of the links and admits one holder at a time.
 */
#include "support/SupportContacts.h"

#include "core/Log.h"
#include "core/platform/PlatformComponents.h"

#include <QRegularExpression>

namespace hlv {
namespace contacts {

namespace {

// The patterns passed in are anchored with ^, so at most one match, at the start, is removed.
QString strip(QString text, const QRegularExpression& prefix) {
    return text.remove(prefix);
}

// Trim; drop every leading "/"; cut at the first "?" and then at the first "#"; trim again.
QString clean(QString text) {
    // "//hlv.page?ref=1#top" loses its two slashes and then everything from the "?", which gives
    // "hlv.page"; the fragment goes with the query.
    text = text.trimmed();
    qsizetype start = 0;
    while (start < text.size() && text.at(start) == u'/')
        ++start;
    text = text.mid(start);
    if (const qsizetype q = text.indexOf(u'?'); q >= 0)
        text.truncate(q);
    if (const qsizetype h = text.indexOf(u'#'); h >= 0)
        text.truncate(h);
    return text.trimmed();
}

std::optional<QUrl> chatLink(const char* base, const QString& rest) {
    return QUrl(QString::fromLatin1(base) + clean(rest));
}

// Expects info already trimmed and not empty, as link() passes it. The patterns are static so that
// each is built once, on first use.
std::optional<QUrl> providerLink(OpenChatProvider provider, const QString& info) {
    switch (provider) {
    case OpenChatProvider::whatsapp: {
        static const QRegularExpression nonDigit(QStringLiteral("\\D"));
        // The plus sign goes too: "+84 90-123" becomes "8490123".
        const QString digits = QString(info).remove(nonDigit);
        if (digits.isEmpty())
            return std::nullopt;
        return QUrl(QString::fromLatin1(kWhatsAppBase) + digits);
    }
    case OpenChatProvider::phone: {
        static const QRegularExpression notDialable(QStringLiteral("[^\\d+]"));
        // Unlike WhatsApp, a plus sign is kept: "+84 (24) 12" becomes "+842412", while "call us"
        // leaves nothing and gives no link.
        const QString number = QString(info).remove(notDialable);
        if (number.isEmpty())
            return std::nullopt;
        QUrl url;
        url.setScheme(QStringLiteral("tel"));
        url.setPath(number);
        return url;
    }
    case OpenChatProvider::telegram: {
        static const QRegularExpression at(QStringLiteral("^@"));
        static const QRegularExpression web(QStringLiteral("^https?://t\\.me/"));
        static const QRegularExpression app(QStringLiteral("^tg://resolve\\?domain="));
        // Prefixes are removed before chatLink(), because clean() cuts at the first "?" and would
        // take the name after "domain=" with it.
        return chatLink(kTelegramBase, strip(strip(strip(info, at), web), app));
    }
    case OpenChatProvider::zalo: {
        static const QRegularExpression web(QStringLiteral("^https?://zalo\\.me/"));
        return chatLink(kZaloBase, strip(info, web));
    }
    case OpenChatProvider::messenger: {
        static const QRegularExpression shortLink(QStringLiteral("^https?://(?:www\\.)?m\\.me/"));
        static const QRegularExpression mobilePage(QStringLiteral("^https?://m\\.facebook\\.com/"));
        static const QRegularExpression page(QStringLiteral("^https?://(?:www\\.)?facebook\\.com/"));
        return chatLink(kMessengerBase, strip(strip(strip(info, shortLink), mobilePage), page));
    }
    }
    // The switch has no default, so a compiler can warn about a provider without a case; a value
    // outside the enumerators gives no link.
    return std::nullopt;
}

} // namespace

// A label that is set wins over the provider's name, even when it is empty.
QString displayLabel(const OpenChatOption& option) {
    if (option.label)
        return *option.label;
    switch (option.provider) {
    case OpenChatProvider::zalo:
        return QStringLiteral("Zalo");
    case OpenChatProvider::messenger:
        return QStringLiteral("Messenger");
    case OpenChatProvider::telegram:
        return QStringLiteral("Telegram");
    case OpenChatProvider::phone:
        return QStringLiteral("Gọi điện");
    case OpenChatProvider::whatsapp:
        return QStringLiteral("WhatsApp");
    }
    return {};
}

QString iconAsset(const OpenChatOption& option) {
    // The file is found by the provider's name, so a new provider needs an image named after it.
    return QStringLiteral("assets/images/contact/%1.png").arg(openChatProviderName(option.provider));
}

std::optional<QUrl> link(const OpenChatOption& option) {
    const QString info = option.info.trimmed();
    if (info.isEmpty())
        return std::nullopt;
    // A full address is taken as it stands when it is a web link, and refused with any other scheme.
    // An info with a scheme but no host ("tel:+84...") goes through the provider's rules like any other
    // text: they keep only digits or build a link on the provider's own web address, so no other scheme
    // can come out of them.
    const QUrl parsed(info, QUrl::StrictMode);
    if (parsed.isValid() && !parsed.scheme().isEmpty() && !parsed.host().isEmpty()) {
        const QString scheme = parsed.scheme().toLower();
        if (scheme == u"http" || scheme == u"https")
            return QUrl(info);
        return std::nullopt;
    }
    return providerLink(option.provider, info);
}

QList<OpenChatOption> optionsForUser(const QList<OpenChatOption>& configured,
                                     const std::optional<QString>& messengerGroupUrl,
                                     const std::optional<QString>& zaloGroupUrl) {
    const QString messenger = messengerGroupUrl.value_or(QString()).trimmed();
    const QString zalo = zaloGroupUrl.value_or(QString()).trimmed();
    if (messenger.isEmpty() && zalo.isEmpty())
        return configured;
    QList<OpenChatOption> options = configured;
    // Only the info changes; label and order stay. Each option of the matching provider gets the
    // address, and none is added when the provider is not configured.
    for (OpenChatOption& option : options) {
        if (option.provider == OpenChatProvider::messenger && !messenger.isEmpty())
            option.info = messenger;
        else if (option.provider == OpenChatProvider::zalo && !zalo.isEmpty())
            option.info = zalo;
    }
    return options;
}

// False covers three outcomes: no usable link, a refusal by the opener, and an exception from it,
// which is logged and goes no further.
bool open(UrlOpener& opener, const OpenChatOption& option) {
    const std::optional<QUrl> url = link(option);
    if (!url)
        return false;
    try {
        return opener.openUrl(*url);
    } catch (const std::exception& error) {
        log::failure(QStringLiteral("SupportContacts: opening a contact link failed: "), error);
        return false;
    }
}

} // namespace contacts

bool ContactChooserFlag::tryRaise() {
    if (m_shown)
        return false;
    // Set before the signal, so a slot that calls tryRaise() again is refused and one that reads
    // the flag sees the new value.
    m_shown = true;
    Q_EMIT shownChanged(true);
    return true;
}

void ContactChooserFlag::lower() {
    // Lowering a flag that is not up emits nothing, so callers may lower it more than once.
    if (!m_shown)
        return;
    m_shown = false;
    Q_EMIT shownChanged(false);
}

} // namespace hlv
