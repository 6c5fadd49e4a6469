#pragma once

#include "core/AppConfig.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQmlIntegration>

#include <memory>

QT_FORWARD_DECLARE_CLASS(QJSEngine)
QT_FORWARD_DECLARE_CLASS(QQmlEngine)

namespace hlv {

class AuthController;
class ContactChooserFlag;
class Notices;
class UrlOpener;

// The floating contact button over every page and the chooser it opens: shown only to a signed-in student
// when contacts are configured, hidden while a chooser is open; one chooser at a time.
class ContactLayer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool buttonVisible READ buttonVisible NOTIFY changed)
    Q_PROPERTY(bool chooserOpen READ chooserOpen NOTIFY changed)
    // The chooser's rows: {label, icon} in the given order.
    Q_PROPERTY(QVariantList options READ options NOTIFY changed)

public:
    ContactLayer(OpenChatConfig config, AuthController* auth, std::shared_ptr<ContactChooserFlag> flag,
                 std::shared_ptr<UrlOpener> opener, Notices* notices, QObject* parent = nullptr);
    // The QML singleton of this name: the shell's own instance (see Shell.h).
    static ContactLayer* create(QQmlEngine*, QJSEngine*);

    bool buttonVisible() const;
    bool chooserOpen() const;
    QVariantList options() const;

    // The button's distance from the window's bottom edge: 100 higher on the player route below 1000 wide.
    Q_INVOKABLE static double bottomMargin(const QString& routeName, double windowWidth);
    // The height at the bottom of a page that the button covers (its 64 and its margin) and a gap: a list
    // ends with at least this much after its last row, so the button never covers it.
    Q_PROPERTY(double clearance READ clearance CONSTANT)
    static double clearance() { return 64 + 16 + 16; }
    // Opens the chooser with the options for the signed-in student; false (nothing opens) when one is open
    // already, nobody is signed in or there is nothing to offer.
    Q_INVOKABLE bool openChooser();
    // Closes the chooser, by any means.
    Q_INVOKABLE void closeChooser();
    // A tap on a row: closes the chooser, opens the option, and says so when it could not be opened.
    Q_INVOKABLE void choose(int index);

Q_SIGNALS:
    void changed();

private:
    bool offered() const;

    OpenChatConfig m_config;
    QPointer<AuthController> m_auth;
    std::shared_ptr<ContactChooserFlag> m_flag;
    std::shared_ptr<UrlOpener> m_opener;
    QPointer<Notices> m_notices;
    QList<OpenChatOption> m_shown;
};

} // namespace hlv
