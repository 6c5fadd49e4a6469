#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace hlv {

// Where the service API and the web site live, and how long a request may take.
struct EndpointConfig {
    QString apiBaseUrl;
    QString webBaseUrl;
    int timeoutSeconds = 30; // 0 means no time limit

    static EndpointConfig defaults();
    QVariantMap toMap() const;
    bool operator==(const EndpointConfig&) const = default;
};

struct SeekPolicyConfig {
    int maxSeekCount = 1000;
    int minSeekIntervalMs = 300;

    QVariantMap toMap() const;
    bool operator==(const SeekPolicyConfig&) const = default;
};

struct DesktopUpdateConfig {
    bool enabled = true;
    QString macosFeedUrl;
    QString windowsFeedUrl;
    QString linuxFeedUrl;
    qint64 scheduledCheckSeconds = 86400;
    QStringList allowedHosts;
    // The base64 Ed25519 public key that signs this build's update packages; empty: nothing can be installed.
    QString edPublicKey;

    static DesktopUpdateConfig defaults();
    QVariantMap toMap() const;
    bool operator==(const DesktopUpdateConfig&) const = default;
};

struct MobileUpdateConfig {
    bool enabled = true;
    QString androidCheckUrl;
    QString iosCheckUrl;
    QStringList allowedHosts;

    static MobileUpdateConfig defaults();
    QVariantMap toMap() const;
    bool operator==(const MobileUpdateConfig&) const = default;
};

enum class OpenChatProvider { zalo, messenger, telegram, phone, whatsapp };

QString openChatProviderName(OpenChatProvider provider);
// Looks a provider up by one of its aliases ("fb", "tel", "wa", ...); the text is trimmed and lower-cased.
std::optional<OpenChatProvider> openChatProviderFromAlias(const QString& text);

struct OpenChatOption {
    OpenChatProvider provider = OpenChatProvider::zalo;
    QString info;
    std::optional<QString> label;

    QVariantMap toMap() const;
    bool operator==(const OpenChatOption&) const = default;
};

struct OpenChatConfig {
    bool enabled = false;
    QList<OpenChatOption> options;

    QVariantMap toMap() const;
    bool operator==(const OpenChatConfig&) const = default;
};

// Certificate authorities trusted in addition to the system's, for one run (development and test
// environments point this at the local simulator's CA). The built-in environment names none.
struct TlsTrustConfig {
    QString extraCaFile; // a PEM file; empty: the system's authorities only

    QVariantMap toMap() const;
    bool operator==(const TlsTrustConfig&) const = default;
};

// The deployment settings in six sections, and the optional "tls" section of development environments.
// Parsing is tolerant: every malformed value falls back to its default and every malformed section to the
// section's defaults; nothing is ever reported.
struct AppConfig {
    EndpointConfig endpoint = EndpointConfig::defaults();
    double extraVolumeMultiplier = 3.0;
    SeekPolicyConfig seekPolicy;
    DesktopUpdateConfig desktopUpdate = DesktopUpdateConfig::defaults();
    MobileUpdateConfig mobileUpdate = MobileUpdateConfig::defaults();
    OpenChatConfig openChat;
    TlsTrustConfig tls;

    static AppConfig parse(const QVariantMap& environment);
    QVariantMap toMap() const;
    bool operator==(const AppConfig&) const = default;

    // The process-wide configuration. Before load() it holds the defaults of every section.
    static const AppConfig& current();
    static void load(const QVariantMap& environment);
    // For tests: puts the defaults back.
    static void resetForTesting();
};

// The environment map compiled into the application (its production environment).
QVariantMap builtInEnvironment();

// Reads an environment map of the built-in shape from a JSON file; throws std::runtime_error with a message
// naming the file when it cannot be read or is not a JSON object.
QVariantMap readEnvironmentFile(const QString& path);

// Makes a site-relative link absolute on the loaded webBaseUrl; absolute http(s) links pass unchanged.
QString resolveWebUrl(const QString& text);
QString resolveWebUrl(const QString& text, const QString& webBaseUrl);

} // namespace hlv
