/*
 * Turns a loosely typed settings map into a typed configuration and keeps the one in use for the
 * whole process. The map comes from a built-in resource or from a JSON file; AppConfig::parse
 * reads it section by section, and an unusable value falls back to its default instead of failing.
 * The toMap methods write the same keys that the parsers read, so the two sides must be changed
 * together. AppConfig::load replaces the shared configuration, which current() hands out by
 * reference and which the one-argument resolveWebUrl reads on each call.
 */
#include "core/AppConfig.h"

#include "core/VariantText.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <stdexcept>

namespace hlv {

namespace {

// The production hosts. Every default URL below is a fixed text, never derived from a configured value.
const QString kApiHost = QStringLiteral("api.zizer.example");
const QString kDefaultApiBaseUrl = QStringLiteral("https://api.zizer.example/halvenor/api");
const QString kDefaultWebBaseUrl = QStringLiteral("https://www.zizer.example");

// Used both for the built-in endpoint and when a configured timeout cannot be read as a number.
constexpr int kDefaultTimeoutSeconds = 30;
constexpr double kDefaultExtraVolume = 3.0;
// One day.
constexpr qint64 kDefaultScheduledCheckSeconds = 86400;

// The path must begin with a slash, because the base ends without one and the two are simply
// joined.
QString defaultUrl(const char* path) {
    return kDefaultApiBaseUrl + QLatin1String(path);
}

// Integers: an integer is taken, another number truncated, a text trimmed and parsed as decimal.
std::optional<qint64> parseInteger(const QVariant& value) {
    return variant::wholeNumber(value, variant::Reals::truncated);
}

// Does no range check, so a caller that needs a narrower type has to limit the result itself.
qint64 integerOr(const QVariant& value, qint64 fallback) {
    return parseInteger(value).value_or(fallback);
}

// A value outside 0 to upper is replaced by the fallback, not moved to the nearest limit: with
// fallback 300 and upper 60000, 60001 gives 300. The cast cannot lose anything, since upper is
// itself an int.
int integerInRange(const QVariant& value, int fallback, int upper) {
    const auto parsed = parseInteger(value);
    if (!parsed || *parsed < 0 || *parsed > upper)
        return fallback;
    return static_cast<int>(*parsed);
}

// Any number but zero is true, while text must be one of six words. So the number 2 is true, but
// the text "2" is not recognised and gives the fallback.
bool flagOr(const QVariant& value, bool fallback) {
    if (variant::isBool(value))
        return value.toBool();
    if (variant::isNumber(value))
        return value.toDouble() != 0.0;
    if (variant::isText(value)) {
        const QString text = value.toString().trimmed().toLower();
        if (text == u"true" || text == u"1" || text == u"yes")
            return true;
        if (text == u"false" || text == u"0" || text == u"no")
            return false;
    }
    return fallback;
}

// Feed and check URLs: a non-empty trimmed text form, else the default.
QString urlOr(const QVariant& value, const QString& fallback) {
    if (!variant::holdsValue(value))
        return fallback;
    const QString text = variant::textForm(value).trimmed();
    return text.isEmpty() ? fallback : text;
}

// Accepts a list or one comma-separated text: "a, ,b" gives a and b. If no host is left, the
// fallback applies, so an empty list in the settings brings the default hosts back and does not
// clear them.
QStringList hostListOr(const QVariant& value, const QStringList& fallback) {
    QStringList hosts;
    if (variant::isList(value)) {
        for (const QVariant& element : value.toList()) {
            const QString text = variant::textForm(element);
            if (!text.isEmpty())
                hosts.append(text);
        }
    } else if (variant::isText(value) && !value.toString().isEmpty()) {
        for (const QString& piece : value.toString().split(QLatin1Char(','))) {
            const QString trimmed = piece.trimmed();
            if (!trimmed.isEmpty())
                hosts.append(trimmed);
        }
    } else {
        return fallback;
    }
    return hosts.isEmpty() ? fallback : hosts;
}

double extraVolumeOr(const QVariant& value) {
    std::optional<double> parsed;
    if (variant::isNumber(value)) {
        parsed = value.toDouble();
    } else if (variant::isText(value)) {
        bool ok = false;
        const double d = value.toString().trimmed().toDouble(&ok);
        if (ok)
            parsed = d;
    }
    if (parsed && std::isfinite(*parsed) && *parsed > 1.0 && *parsed <= 1000.0)
        return *parsed;
    return kDefaultExtraVolume;
}

// A section is used only when its key holds a map; otherwise the section takes its defaults whole.
std::optional<QVariantMap> sectionOf(const QVariantMap& environment, const char* key) {
    const QVariant value = environment.value(QLatin1String(key));
    if (!variant::isMap(value))
        return std::nullopt;
    return value.toMap();
}

// Starts from the defaults and overwrites only what the section holds. The two base addresses are
// taken as written, without the trimming that urlOr does.
EndpointConfig parseEndpoint(const QVariantMap& section) {
    EndpointConfig config = EndpointConfig::defaults();
    const QVariant api = section.value(QStringLiteral("apiBaseUrl"));
    if (variant::holdsValue(api))
        config.apiBaseUrl = variant::textForm(api);
    const QVariant web = section.value(QStringLiteral("webBaseUrl"));
    if (variant::holdsValue(web))
        config.webBaseUrl = variant::textForm(web);
    // The parsed number has 64 bits, so it is clamped before the cast: 3000000000 becomes
    // 2147483647 and does not wrap to a negative value. The clamp protects the width only; it sets
    // no sensible minimum or maximum.
    config.timeoutSeconds = static_cast<int>(
        std::clamp<qint64>(integerOr(section.value(QStringLiteral("timeout")), kDefaultTimeoutSeconds),
                           std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    return config;
}

// For the seek count the fallback is also the upper limit, so settings can lower it but never
// raise it above 1000. The interval may be 0 to 60000 ms and is 300 when unusable.
SeekPolicyConfig parseSeekPolicy(const QVariantMap& section) {
    SeekPolicyConfig config;
    config.maxSeekCount = integerInRange(section.value(QStringLiteral("maxSeekCount")), 1000, 1000);
    config.minSeekIntervalMs = integerInRange(section.value(QStringLiteral("minSeekIntervalMs")), 300, 60000);
    return config;
}

// Each field falls back on its own, so one unusable feed address does not disturb the others.
// Updates stay enabled unless the section clearly says otherwise.
DesktopUpdateConfig parseDesktopUpdate(const QVariantMap& section) {
    const DesktopUpdateConfig defaults = DesktopUpdateConfig::defaults();
    DesktopUpdateConfig config;
    config.enabled = flagOr(section.value(QStringLiteral("enabled")), true);
    config.macosFeedUrl = urlOr(section.value(QStringLiteral("macosFeedUrl")), defaults.macosFeedUrl);
    config.windowsFeedUrl = urlOr(section.value(QStringLiteral("windowsFeedUrl")), defaults.windowsFeedUrl);
    config.linuxFeedUrl = urlOr(section.value(QStringLiteral("linuxFeedUrl")), defaults.linuxFeedUrl);
    config.scheduledCheckSeconds =
        integerOr(section.value(QStringLiteral("scheduledCheckSeconds")), kDefaultScheduledCheckSeconds);
    config.allowedHosts = hostListOr(section.value(QStringLiteral("allowedHosts")), defaults.allowedHosts);
    // Only real text is taken, unlike the addresses above, which accept the text form of other
    // types. Otherwise the key keeps the value the struct starts with.
    if (const QVariant key = section.value(QStringLiteral("edPublicKey")); variant::isText(key))
        config.edPublicKey = key.toString().trimmed();
    return config;
}

// Follows the desktop parser, but has no feed schedule and no key.
MobileUpdateConfig parseMobileUpdate(const QVariantMap& section) {
    const MobileUpdateConfig defaults = MobileUpdateConfig::defaults();
    MobileUpdateConfig config;
    config.enabled = flagOr(section.value(QStringLiteral("enabled")), true);
    config.androidCheckUrl =
        urlOr(section.value(QStringLiteral("androidCheckUrl")), defaults.androidCheckUrl);
    config.iosCheckUrl = urlOr(section.value(QStringLiteral("iosCheckUrl")), defaults.iosCheckUrl);
    config.allowedHosts = hostListOr(section.value(QStringLiteral("allowedHosts")), defaults.allowedHosts);
    return config;
}

// Chat is off unless enabled, the reverse of the update sections. An option without a known
// provider or without contact text is dropped by itself, and the others keep their order.
OpenChatConfig parseOpenChat(const QVariantMap& section) {
    OpenChatConfig config;
    config.enabled = flagOr(section.value(QStringLiteral("enabled")), false);
    const QVariant options = section.value(QStringLiteral("options"));
    // The enabled flag read above still counts when there is no usable list.
    if (!variant::isList(options))
        return config;
    for (const QVariant& element : options.toList()) {
        if (!variant::isMap(element))
            continue;
        const QVariantMap map = element.toMap();
        const QVariant providerValue = map.value(QStringLiteral("provider"));
        if (!variant::holdsValue(providerValue))
            continue;
        const auto provider = openChatProviderFromAlias(variant::textForm(providerValue));
        if (!provider)
            continue;
        const QVariant infoValue = map.value(QStringLiteral("info"));
        const QString info =
            variant::holdsValue(infoValue) ? variant::textForm(infoValue).trimmed() : QString();
        if (info.isEmpty())
            continue;
        // The label starts absent, and a blank one is left so; toMap then leaves its key out and
        // does not write an empty text.
        OpenChatOption option{*provider, info, std::nullopt};
        const QVariant labelValue = map.value(QStringLiteral("label"));
        if (variant::holdsValue(labelValue)) {
            const QString label = variant::textForm(labelValue).trimmed();
            if (!label.isEmpty())
                option.label = label;
        }
        config.options.append(option);
    }
    return config;
}

TlsTrustConfig parseTlsTrust(const QVariantMap& section) {
    TlsTrustConfig config;
    if (const QVariant file = section.value(QStringLiteral("extraCaFile")); variant::isText(file))
        config.extraCaFile = file.toString().trimmed();
    return config;
}

// The first call creates the object and it lives until the program ends. Loading assigns into this
// same object, so references from current() stay valid and show the new values.
AppConfig& configSlots() {
    static AppConfig config;
    return config;
}

} // namespace

// The values are given by position, so they must follow the order in which the struct declares its
// members.
EndpointConfig EndpointConfig::defaults() {
    return {kDefaultApiBaseUrl, kDefaultWebBaseUrl, kDefaultTimeoutSeconds};
}

// The key "timeout" carries whole seconds, although its name does not say so.
QVariantMap EndpointConfig::toMap() const {
    return {{QStringLiteral("apiBaseUrl"), apiBaseUrl},
            {QStringLiteral("webBaseUrl"), webBaseUrl},
            {QStringLiteral("timeout"), timeoutSeconds}};
}

QVariantMap SeekPolicyConfig::toMap() const {
    return {{QStringLiteral("maxSeekCount"), maxSeekCount},
            {QStringLiteral("minSeekIntervalMs"), minSeekIntervalMs}};
}

// Sets only the addresses and hosts; the other fields keep the values the struct itself declares.
DesktopUpdateConfig DesktopUpdateConfig::defaults() {
    DesktopUpdateConfig config;
    config.macosFeedUrl = defaultUrl("/desktop/updates/macos");
    config.windowsFeedUrl = defaultUrl("/desktop/updates/windows");
    config.linuxFeedUrl = defaultUrl("/desktop/updates/linux");
    config.allowedHosts = {kApiHost};
    return config;
}

QVariantMap DesktopUpdateConfig::toMap() const {
    return {{QStringLiteral("enabled"), enabled},
            {QStringLiteral("macosFeedUrl"), macosFeedUrl},
            {QStringLiteral("windowsFeedUrl"), windowsFeedUrl},
            {QStringLiteral("linuxFeedUrl"), linuxFeedUrl},
            {QStringLiteral("scheduledCheckSeconds"), scheduledCheckSeconds},
            {QStringLiteral("allowedHosts"), allowedHosts},
            {QStringLiteral("edPublicKey"), edPublicKey}};
}

MobileUpdateConfig MobileUpdateConfig::defaults() {
    MobileUpdateConfig config;
    config.androidCheckUrl = defaultUrl("/mobile/updates/android");
    config.iosCheckUrl = defaultUrl("/mobile/updates/ios");
    config.allowedHosts = {kApiHost};
    return config;
}

QVariantMap MobileUpdateConfig::toMap() const {
    return {{QStringLiteral("enabled"), enabled},
            {QStringLiteral("androidCheckUrl"), androidCheckUrl},
            {QStringLiteral("iosCheckUrl"), iosCheckUrl},
            {QStringLiteral("allowedHosts"), allowedHosts}};
}

// Each name returned here is also an alias known to openChatProviderFromAlias, which lets a
// written configuration be read back. The switch has no default branch, so compilers can warn when
// a new provider is not handled; the empty text after it is reached only by a value outside the
// enumeration.
QString openChatProviderName(OpenChatProvider provider) {
    switch (provider) {
    case OpenChatProvider::zalo:
        return QStringLiteral("zalo");
    case OpenChatProvider::messenger:
        return QStringLiteral("messenger");
    case OpenChatProvider::telegram:
        return QStringLiteral("telegram");
    case OpenChatProvider::phone:
        return QStringLiteral("phone");
    case OpenChatProvider::whatsapp:
        return QStringLiteral("whatsapp");
    }
    return {};
}

// Trims and lowers the text before the lookup, so the keys in the table must be lower case: " FB "
// gives messenger. Several spellings lead to one provider, and an unknown one gives no value,
// which makes parseOpenChat drop the option.
std::optional<OpenChatProvider> openChatProviderFromAlias(const QString& text) {
    static const QHash<QString, OpenChatProvider> aliases = {
        {QStringLiteral("zalo"), OpenChatProvider::zalo},
        {QStringLiteral("messenger"), OpenChatProvider::messenger},
        {QStringLiteral("facebook"), OpenChatProvider::messenger},
        {QStringLiteral("fb"), OpenChatProvider::messenger},
        {QStringLiteral("fb_messenger"), OpenChatProvider::messenger},
        {QStringLiteral("telegram"), OpenChatProvider::telegram},
        {QStringLiteral("tg"), OpenChatProvider::telegram},
        {QStringLiteral("phone"), OpenChatProvider::phone},
        {QStringLiteral("tel"), OpenChatProvider::phone},
        {QStringLiteral("call"), OpenChatProvider::phone},
        {QStringLiteral("whatsapp"), OpenChatProvider::whatsapp},
        {QStringLiteral("whatapps"), OpenChatProvider::whatsapp},
        {QStringLiteral("wa"), OpenChatProvider::whatsapp},
    };
    const auto it = aliases.constFind(text.trimmed().toLower());
    if (it == aliases.constEnd())
        return std::nullopt;
    return *it;
}

QVariantMap OpenChatOption::toMap() const {
    QVariantMap map{{QStringLiteral("provider"), openChatProviderName(provider)},
                    {QStringLiteral("info"), info}};
    if (label)
        map.insert(QStringLiteral("label"), *label);
    return map;
}

QVariantMap OpenChatConfig::toMap() const {
    QVariantList list;
    for (const OpenChatOption& option : options)
        list.append(option.toMap());
    return {{QStringLiteral("enabled"), enabled}, {QStringLiteral("options"), list}};
}

// Sections do not depend on each other. One that is missing or is not a map leaves the defaults of
// AppConfig in place, so an empty environment gives the default configuration.
AppConfig AppConfig::parse(const QVariantMap& environment) {
    AppConfig config;
    if (const auto section = sectionOf(environment, "hlv"))
        config.endpoint = parseEndpoint(*section);
    // This value sits at the top level of the environment, not inside a section.
    config.extraVolumeMultiplier = extraVolumeOr(environment.value(QStringLiteral("extraVolumeMultiplier")));
    if (const auto section = sectionOf(environment, "seekPolicy"))
        config.seekPolicy = parseSeekPolicy(*section);
    if (const auto section = sectionOf(environment, "desktopUpdate"))
        config.desktopUpdate = parseDesktopUpdate(*section);
    if (const auto section = sectionOf(environment, "mobileUpdate"))
        config.mobileUpdate = parseMobileUpdate(*section);
    if (const auto section = sectionOf(environment, "openChat"))
        config.openChat = parseOpenChat(*section);
    if (const auto section = sectionOf(environment, "tls"))
        config.tls = parseTlsTrust(*section);
    return config;
}

QVariantMap TlsTrustConfig::toMap() const {
    return {{QStringLiteral("extraCaFile"), extraCaFile}};
}

// The "tls" section is written only when a file is set. Reading a map without it gives the empty
// path again, so nothing is lost on the way back.
QVariantMap AppConfig::toMap() const {
    QVariantMap map{{QStringLiteral("hlv"), endpoint.toMap()},
                    {QStringLiteral("extraVolumeMultiplier"), extraVolumeMultiplier},
                    {QStringLiteral("seekPolicy"), seekPolicy.toMap()},
                    {QStringLiteral("desktopUpdate"), desktopUpdate.toMap()},
                    {QStringLiteral("mobileUpdate"), mobileUpdate.toMap()},
                    {QStringLiteral("openChat"), openChat.toMap()}};
    if (!tls.extraCaFile.isEmpty())
        map.insert(QStringLiteral("tls"), tls.toMap());
    return map;
}

// Hands out a reference, not a copy. Code that needs values unaffected by a later load has to copy
// them.
const AppConfig& AppConfig::current() {
    return configSlots();
}

// The new configuration is parsed completely before it is assigned, so an exception while parsing
// leaves the old one in place.
void AppConfig::load(const QVariantMap& environment) {
    configSlots() = parse(environment);
}

void AppConfig::resetForTesting() {
    configSlots() = AppConfig{};
}

// A resource that cannot be opened means the program was built wrongly, hence a logic error. The
// JSON itself is not checked here: malformed text would give an empty map, and so the defaults.
QVariantMap builtInEnvironment() {
    QFile file(QStringLiteral(":/hlv/environment.json"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::logic_error("the built-in environment resource is missing");
    return QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
}

// A file from outside may be wrong in three ways: unreadable, not valid JSON, or valid JSON with
// something other than an object at the top. Each throws a runtime error naming the path, so a bad
// file is not silently taken as defaults. An empty object is accepted and leaves everything at its
// default.
QVariantMap readEnvironmentFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("cannot read environment file %1: %2")
                                     .arg(path, file.errorString())
                                     .toStdString());
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error(QStringLiteral("environment file %1 is not valid JSON: %2 at offset %3")
                                     .arg(path, error.errorString())
                                     .arg(error.offset)
                                     .toStdString());
    if (!document.isObject())
        throw std::runtime_error(
            QStringLiteral("environment file %1 does not hold a JSON object").arg(path).toStdString());
    return document.object().toVariantMap();
}

// Blank text stays empty and does not become the bare base address. Text with an http or https
// scheme, in any letter case, is returned trimmed but otherwise as written.
QString resolveWebUrl(const QString& text, const QString& webBaseUrl) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    const QString lower = trimmed.toLower();
    if (lower.startsWith(u"http://") || lower.startsWith(u"https://"))
        return trimmed;
    // All slashes at the end of the base are removed so that the join has exactly one: "base//"
    // with "a.png" or "/a.png" gives "base/a.png" in both cases.
    QString base = webBaseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (trimmed.startsWith(QLatin1Char('/')))
        return base + trimmed;
    return base + QLatin1Char('/') + trimmed;
}

// Looks the base up on each call, so a newly loaded configuration applies from the next call on.
QString resolveWebUrl(const QString& text) {
    return resolveWebUrl(text, AppConfig::current().endpoint.webBaseUrl);
}

} // namespace hlv
