/*
 * Ties a floating contact button to the list of contacts it opens, following the sign-in state.
 * Whether a chooser is up lives in the shared flag, while its rows live in m_shown: openChooser
 * raises the flag and then fills the rows, and closeChooser undoes both. A chosen row passes
 * through closeChooser before its link is opened. QML rereads the bound properties on the single
 * changed() signal.
 */
#include "shell/ContactLayer.h"

#include "auth/AuthController.h"
#include "shell/Appearance.h"
#include "support/SupportContacts.h"

namespace hlv {

ContactLayer::ContactLayer(OpenChatConfig config, AuthController* auth,
                           std::shared_ptr<ContactChooserFlag> flag, std::shared_ptr<UrlOpener> opener,
                           Notices* notices, QObject* parent)
    : QObject(parent),
      m_config(std::move(config)),
      m_auth(auth),
      m_flag(std::move(flag)),
      m_opener(std::move(opener)),
      m_notices(notices) {
    if (m_auth)
        connect(m_auth, &AuthController::stateChanged, this, [this] {
            // Signing out closes an open chooser with the button.
            if (!offered())
                closeChooser();
            Q_EMIT changed();
        });
    connect(m_flag.get(), &ContactChooserFlag::shownChanged, this, &ContactLayer::changed);
}

bool ContactLayer::offered() const {
    return m_config.enabled && !m_config.options.isEmpty() && m_auth &&
           m_auth->status() == AuthController::Status::SignedIn;
}

bool ContactLayer::buttonVisible() const {
    return offered() && !m_flag->isShown();
}

bool ContactLayer::chooserOpen() const {
    // A raised flag without rows here still hides the button, but opens no chooser.
    return m_flag->isShown() && !m_shown.isEmpty();
}

QVariantList ContactLayer::options() const {
    QVariantList rows;
    for (const OpenChatOption& option : m_shown)
        rows.append(QVariantMap{{QStringLiteral("label"), contacts::displayLabel(option)},
                                {QStringLiteral("icon"), contacts::iconAsset(option)}});
    return rows;
}

double ContactLayer::bottomMargin(const QString& routeName, double windowWidth) {
    return routeName == u"/player" && windowWidth < 1000 ? 116 : 16;
}

bool ContactLayer::openChooser() {
    if (!offered())
        return false;
    const UserSession session = m_auth->sessionValue();
    const QList<OpenChatOption> forUser =
        contacts::optionsForUser(m_config.options, session.messengerGroupUrl, session.zaloGroupUrl);
    // The flag is raised last, so a student with no options never leaves it up with nothing to
    // show.
    if (forUser.isEmpty() || !m_flag->tryRaise())
        return false;
    m_shown = forUser;
    Q_EMIT changed();
    return true;
}

void ContactLayer::closeChooser() {
    const bool hadRows = !m_shown.isEmpty();
    // The rows go before the flag is lowered, so whoever hears shownChanged, relayed as changed(),
    // already finds the list empty.
    m_shown.clear();
    if (m_flag->isShown())
        m_flag->lower();
    else if (hadRows)
        Q_EMIT changed();
}

void ContactLayer::choose(int index) {
    if (index < 0 || index >= m_shown.size())
        return;
    // A copy, because closeChooser empties m_shown and a reference would dangle.
    const OpenChatOption option = m_shown.at(index);
    closeChooser();
    // The link is tried first, so it opens even without m_notices; only the failure message is
    // dropped then.
    if (!contacts::open(*m_opener, option) && m_notices)
        m_notices->show(QStringLiteral("Không mở được ") + contacts::displayLabel(option) +
                        QStringLiteral(". Thử lại sau."));
}

} // namespace hlv
