/*
 * Checks how a configuration is parsed from a loosely typed map, rendered back to a map, held as
 * the current one and read from a file. A table of cases feeds one parameterised test: each row
 * pairs an environment map with a check that runs on the parsed result, so a new field rule needs
 * only a new row. The plain tests after the table cover the built-in environment, the round trip,
 * web addresses and file errors. The current configuration is shared state, so the test that loads
 * one resets it before and after.
 */
#include "core/AppConfig.h"
#include "testsupport/TestSupport.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <cctype>
#include <cmath>
#include <functional>
#include <limits>

using namespace hlv;

namespace {

// Wraps the fields in a map with one section, so everything outside that section is absent:
// section("hlv", {{"timeout", 0}}) gives {"hlv": {"timeout": 0}}.
QVariantMap section(const char* key, const QVariantMap& fields) {
    return {{QLatin1String(key), fields}};
}

// One row of the table. The name also becomes part of the test's name, so two rows must differ in
// more than punctuation: "a b" and "a-b" would both turn into a_b, and GoogleTest refuses
// duplicates.
struct ConfigCase {
    const char* name;
    QVariantMap environment;
    std::function<void(const AppConfig&)> check;
};

// GoogleTest finds this function through the argument's namespace, so it has to stay beside
// ConfigCase. Without it, a failing case would be printed as raw bytes.
void PrintTo(const ConfigCase& c, std::ostream* os) {
    *os << c.name;
}

// A test name from a case's description: its words joined by underscores.
std::string caseName(const char* description) {
    std::string name;
    // Set by any character that is not a letter or digit, so a run such as a colon and a space
    // still gives one underscore.
    bool gap = false;
    for (const char* p = description; *p; ++p) {
        // The cast is needed because isalnum() is undefined for negative char values, which
        // non-ASCII bytes can have.
        const bool word = std::isalnum(static_cast<unsigned char>(*p));
        // The underscore waits until the next word begins, so a name neither starts nor ends with
        // one: "extra volume 1.0 is excluded" gives extra_volume_1_0_is_excluded.
        if (word && gap && !name.empty())
            name += '_';
        if (word)
            name += *p;
        gap = !word;
    }
    return name;
}

class AppConfigParsing : public ::testing::TestWithParam<ConfigCase> {};

// The shared body only parses and hands over. The expectations sit in the rows, so a failure is
// reported at the line of the row that broke.
TEST_P(AppConfigParsing, FallsBackFieldByField) {
    GetParam().check(AppConfig::parse(GetParam().environment));
}

// The host expected in an allow list whenever the configured list yields no usable entry.
const QString kApiHost = QStringLiteral("api.zizer.example");

// Rows at a limit come in pairs: an interval of 60000 is kept, while 60001 gives the default 300.
// The last argument names each instance through caseName() instead of by its index, so a single
// row can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppConfigParsing,
    ::testing::Values(
        ConfigCase{"empty map gives every default",
                   {},
                   [](const AppConfig& c) {
                       // Comparing with a default-constructed config proves only that the two
                       // agree; the literals below pin the default values themselves, so changing
                       // a default must be matched here.
                       EXPECT_EQ(c, AppConfig{});
                       EXPECT_EQ(c.endpoint.apiBaseUrl, "https://api.zizer.example/halvenor/api");
                       EXPECT_EQ(c.endpoint.timeoutSeconds, 30);
                       EXPECT_EQ(c.extraVolumeMultiplier, 3.0);
                       EXPECT_EQ(c.seekPolicy.maxSeekCount, 1000);
                       EXPECT_EQ(c.seekPolicy.minSeekIntervalMs, 300);
                       EXPECT_EQ(c.desktopUpdate.linuxFeedUrl,
                                 "https://api.zizer.example/halvenor/api/desktop/updates/linux");
                       EXPECT_EQ(c.desktopUpdate.allowedHosts, QStringList{kApiHost});
                       EXPECT_EQ(c.mobileUpdate.iosCheckUrl,
                                 "https://api.zizer.example/halvenor/api/mobile/updates/ios");
                       EXPECT_FALSE(c.openChat.enabled);
                       EXPECT_TRUE(c.openChat.options.isEmpty());
                   }},
        ConfigCase{"section that is not a map takes its defaults",
                   {{"seekPolicy", QStringLiteral("fast")}, {"hlv", QVariantList{1, 2}}},
                   [](const AppConfig& c) {
                       // A text and a list stand where maps are expected; both sections must fall
                       // back without an error.
                       EXPECT_EQ(c.seekPolicy, SeekPolicyConfig{});
                       EXPECT_EQ(c.endpoint, EndpointConfig::defaults());
                   }},
        ConfigCase{"seek count out of range keeps a valid interval",
                   section("seekPolicy", {{"maxSeekCount", 1001}, {"minSeekIntervalMs", 250}}),
                   [](const AppConfig& c) {
                       // As 1000 is also the default, this row alone cannot tell clamping from
                       // falling back. The next row can: -1 gives 1000 too, not the lower bound.
                       EXPECT_EQ(c.seekPolicy.maxSeekCount, 1000);
                       // The valid neighbour survives, so one bad field does not reset its whole
                       // section.
                       EXPECT_EQ(c.seekPolicy.minSeekIntervalMs, 250);
                   }},
        ConfigCase{"negative seek count", section("seekPolicy", {{"maxSeekCount", -1}}),
                   [](const AppConfig& c) { EXPECT_EQ(c.seekPolicy.maxSeekCount, 1000); }},
        ConfigCase{"interval as padded text",
                   section("seekPolicy", {{"minSeekIntervalMs", QStringLiteral("  250 ")}}),
                   [](const AppConfig& c) { EXPECT_EQ(c.seekPolicy.minSeekIntervalMs, 250); }},
        ConfigCase{"interval as a word",
                   section("seekPolicy", {{"minSeekIntervalMs", QStringLiteral("soon")}}),
                   [](const AppConfig& c) { EXPECT_EQ(c.seekPolicy.minSeekIntervalMs, 300); }},
        ConfigCase{"interval at the upper bound", section("seekPolicy", {{"minSeekIntervalMs", 60000}}),
                   [](const AppConfig& c) { EXPECT_EQ(c.seekPolicy.minSeekIntervalMs, 60000); }},
        ConfigCase{"interval past the upper bound", section("seekPolicy", {{"minSeekIntervalMs", 60001}}),
                   [](const AppConfig& c) { EXPECT_EQ(c.seekPolicy.minSeekIntervalMs, 300); }},
        ConfigCase{"real seek count is truncated", section("seekPolicy", {{"maxSeekCount", 7.9}}),
                   [](const AppConfig& c) { EXPECT_EQ(c.seekPolicy.maxSeekCount, 7); }},
        ConfigCase{"extra volume 1.0 is excluded",
                   {{"extraVolumeMultiplier", 1.0}},
                   [](const AppConfig& c) { EXPECT_EQ(c.extraVolumeMultiplier, 3.0); }},
        ConfigCase{"extra volume 1000 is included",
                   {{"extraVolumeMultiplier", 1000}},
                   [](const AppConfig& c) { EXPECT_EQ(c.extraVolumeMultiplier, 1000.0); }},
        ConfigCase{"extra volume as text",
                   {{"extraVolumeMultiplier", QStringLiteral(" 2.5 ")}},
                   [](const AppConfig& c) { EXPECT_EQ(c.extraVolumeMultiplier, 2.5); }},
        ConfigCase{"extra volume NaN",
                   {{"extraVolumeMultiplier", std::numeric_limits<double>::quiet_NaN()}},
                   [](const AppConfig& c) { EXPECT_EQ(c.extraVolumeMultiplier, 3.0); }},
        ConfigCase{"extra volume infinite as text",
                   {{"extraVolumeMultiplier", QStringLiteral("inf")}},
                   [](const AppConfig& c) { EXPECT_EQ(c.extraVolumeMultiplier, 3.0); }},
        ConfigCase{"timeout as text", section("hlv", {{"timeout", QStringLiteral("45")}}),
                   [](const AppConfig& c) { EXPECT_EQ(c.endpoint.timeoutSeconds, 45); }},
        ConfigCase{"timeout as real", section("hlv", {{"timeout", 12.9}}),
                   [](const AppConfig& c) { EXPECT_EQ(c.endpoint.timeoutSeconds, 12); }},
        ConfigCase{"timeout as a word", section("hlv", {{"timeout", QStringLiteral("long")}}),
                   [](const AppConfig& c) { EXPECT_EQ(c.endpoint.timeoutSeconds, 30); }},
        ConfigCase{"timeout zero means no limit", section("hlv", {{"timeout", 0}}),
                   [](const AppConfig& c) { EXPECT_EQ(c.endpoint.timeoutSeconds, 0); }},
        ConfigCase{"empty apiBaseUrl stays empty", section("hlv", {{"apiBaseUrl", QString("")}}),
                   [](const AppConfig& c) {
                       EXPECT_EQ(c.endpoint.apiBaseUrl, "");
                       EXPECT_EQ(c.endpoint.webBaseUrl, "https://www.zizer.example");
                   }},
        ConfigCase{"allowedHosts as padded text with an empty piece",
                   section("desktopUpdate", {{"allowedHosts", QStringLiteral(" a.example , ,b.example ")}}),
                   [](const AppConfig& c) {
                       // The text is split at commas into " a.example ", " " and "b.example ".
                       // Trimming empties the middle piece, which is dropped, and the order of the
                       // others is kept.
                       EXPECT_EQ(c.desktopUpdate.allowedHosts, (QStringList{"a.example", "b.example"}));
                   }},
        ConfigCase{"allowedHosts as an empty list",
                   section("mobileUpdate", {{"allowedHosts", QVariantList{}}}),
                   [](const AppConfig& c) { EXPECT_EQ(c.mobileUpdate.allowedHosts, QStringList{kApiHost}); }},
        ConfigCase{
            "allowedHosts holding only an empty text",
            section("desktopUpdate", {{"allowedHosts", QVariantList{QString("")}}}),
            [](const AppConfig& c) { EXPECT_EQ(c.desktopUpdate.allowedHosts, QStringList{kApiHost}); }},
        ConfigCase{"feed URLs are trimmed, blank ones default, linux like its siblings",
                   section("desktopUpdate", {{"macosFeedUrl", QStringLiteral("  https://u.example/mac ")},
                                             {"windowsFeedUrl", QStringLiteral("   ")},
                                             {"linuxFeedUrl", QStringLiteral(" https://u.example/linux")},
                                             {"scheduledCheckSeconds", QStringLiteral("60")}}),
                   [](const AppConfig& c) {
                       EXPECT_EQ(c.desktopUpdate.macosFeedUrl, "https://u.example/mac");
                       // Three spaces count as no value once trimmed, so this field takes its
                       // default while its siblings keep theirs.
                       EXPECT_EQ(c.desktopUpdate.windowsFeedUrl,
                                 DesktopUpdateConfig::defaults().windowsFeedUrl);
                       EXPECT_EQ(c.desktopUpdate.linuxFeedUrl, "https://u.example/linux");
                       // The number arrives as the text "60" and is still read as a number.
                       EXPECT_EQ(c.desktopUpdate.scheduledCheckSeconds, 60);
                   }},
        ConfigCase{"desktop enabled as an unknown word stays true",
                   section("desktopUpdate", {{"enabled", QStringLiteral("maybe")}}),
                   [](const AppConfig& c) { EXPECT_TRUE(c.desktopUpdate.enabled); }},
        ConfigCase{"mobile enabled as number zero", section("mobileUpdate", {{"enabled", 0}}),
                   [](const AppConfig& c) { EXPECT_FALSE(c.mobileUpdate.enabled); }},
        ConfigCase{
            "contact options: aliases, trimming, dropped entries",
            section("openChat",
                    {{"enabled", QStringLiteral("YES")},
                     {"options",
                      QVariantList{
                          QVariantMap{{"provider", QStringLiteral("FB")}, {"info", QStringLiteral(" 123 ")}},
                          QVariantMap{{"provider", QStringLiteral("pigeon")}, {"info", QStringLiteral("x")}},
                          QVariantMap{{"provider", QStringLiteral("zalo")}, {"info", QStringLiteral("  ")}},
                          QStringLiteral("not a map"),
                          QVariantMap{{"provider", QStringLiteral(" Tel ")},
                                      {"info", 84900},
                                      {"label", QStringLiteral(" Gọi ")}},
                          QVariantMap{{"provider", QStringLiteral("wa")},
                                      {"info", QStringLiteral("w")},
                                      {"label", QStringLiteral("  ")}},
                      }}}),
            [](const AppConfig& c) {
                EXPECT_TRUE(c.openChat.enabled);
                // Six entries go in and three come out: the provider "pigeon" is unknown, the zalo
                // entry has a blank info, and one entry is not a map. The assertion is fatal
                // because the lines below index the list.
                ASSERT_EQ(c.openChat.options.size(), 3);
                // "FB" is an alias of messenger, matched without regard to case, and " 123 " loses
                // its spaces.
                EXPECT_EQ(c.openChat.options[0],
                          (OpenChatOption{OpenChatProvider::messenger, "123", std::nullopt}));
                // " Tel " is trimmed before it is matched, and the numeric info 84900 becomes
                // text.
                EXPECT_EQ(c.openChat.options[1],
                          (OpenChatOption{OpenChatProvider::phone, "84900", QStringLiteral("Gọi")}));
                // A blank label counts as no label, not as an empty one.
                EXPECT_EQ(c.openChat.options[2],
                          (OpenChatOption{OpenChatProvider::whatsapp, "w", std::nullopt}));
            }},
        ConfigCase{"contacts enabled as another word",
                   section("openChat", {{"enabled", QStringLiteral("sure")}}),
                   [](const AppConfig& c) { EXPECT_FALSE(c.openChat.enabled); }},
        ConfigCase{"options that are not a list", section("openChat", {{"options", QVariantMap{}}}),
                   [](const AppConfig& c) { EXPECT_TRUE(c.openChat.options.isEmpty()); }},
        ConfigCase{"an extra CA file", section("tls", {{"extraCaFile", QStringLiteral(" /run/ca.pem ")}}),
                   [](const AppConfig& c) {
                       EXPECT_EQ(c.tls.extraCaFile, "/run/ca.pem");
                       // The round trip is repeated here because the built-in environment sets no
                       // extra CA file, so the round-trip test below would not notice this field
                       // being lost.
                       EXPECT_EQ(AppConfig::parse(c.toMap()), c);
                   }},
        ConfigCase{"an extra CA file that is not a text", section("tls", {{"extraCaFile", 7}}),
                   [](const AppConfig& c) { EXPECT_TRUE(c.tls.extraCaFile.isEmpty()); }}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return caseName(info.param.name); });

// Pins what ships in the built-in environment, which is not the same as the parser's defaults: a
// change to either side has to be made knowingly here.
TEST(AppConfig, BuiltInEnvironmentMatchesTheProductionValues) {
    const AppConfig c = AppConfig::parse(builtInEnvironment());
    // The fallback for an absent multiplier is 3.0, so 10.0 can only come from the environment
    // itself; the seek policy likewise differs from the defaults 1000 and 300.
    EXPECT_EQ(c.extraVolumeMultiplier, 10.0);
    EXPECT_EQ(c.seekPolicy, (SeekPolicyConfig{200, 400}));
    EXPECT_EQ(c.endpoint, EndpointConfig::defaults());
    EXPECT_EQ(c.desktopUpdate, DesktopUpdateConfig::defaults());
    EXPECT_EQ(c.mobileUpdate, MobileUpdateConfig::defaults());
    EXPECT_TRUE(c.tls.extraCaFile.isEmpty()) << "production trusts the system's authorities only";
    EXPECT_TRUE(c.openChat.enabled);
    // Fatal, since the three lookups below would read past a shorter list. They also fix the order
    // of the contacts.
    ASSERT_EQ(c.openChat.options.size(), 3);
    EXPECT_EQ(c.openChat.options[0].provider, OpenChatProvider::zalo);
    EXPECT_EQ(c.openChat.options[1].provider, OpenChatProvider::messenger);
    EXPECT_EQ(c.openChat.options[2].provider, OpenChatProvider::phone);
}

TEST(AppConfig, RendersBackToAMapThatParsesToTheSameConfig) {
    const AppConfig c = AppConfig::parse(builtInEnvironment());
    // toMap() must write each field in a form parse() accepts; a field left out would come back as
    // its default and break the equality wherever its value differs.
    EXPECT_EQ(AppConfig::parse(c.toMap()), c);
    const QVariantMap option = c.openChat.options[0].toMap();
    // QVariantMap keeps its keys sorted, so "info" comes before "provider" whatever order they
    // were inserted in.
    EXPECT_EQ(option.keys(), (QStringList{"info", "provider"})); // no label key without a label
}

TEST(AppConfig, SlotsHoldDefaultsUntilLoaded) {
    // Tests share one process, so an earlier one may have left a configuration loaded.
    AppConfig::resetForTesting();
    EXPECT_EQ(AppConfig::current(), AppConfig{});
    AppConfig::load(section("hlv", {{"webBaseUrl", QStringLiteral("https://w.example//")}}));
    // The stored address keeps both trailing slashes; they are reduced only when an address is
    // resolved.
    EXPECT_EQ(AppConfig::current().endpoint.webBaseUrl, "https://w.example//");
    // Called without a base, resolveWebUrl() uses the web address of the loaded configuration.
    EXPECT_EQ(resolveWebUrl(QStringLiteral("img/a.png")), "https://w.example/img/a.png");
    // Puts the defaults back for later tests. The checks above are non-fatal, so this line runs
    // even when one of them fails; a fatal assertion would return before it.
    AppConfig::resetForTesting();
}

TEST(AppConfig, ResolveWebUrl) {
    // Two trailing slashes, so the results below show that exactly one slash joins base and path.
    const QString base = QStringLiteral("https://w.example//");
    EXPECT_EQ(resolveWebUrl(QStringLiteral("  "), base), "");
    // The scheme is recognised in any letter case, and an absolute address comes back as written,
    // without the base.
    EXPECT_EQ(resolveWebUrl(QStringLiteral("HTTPS://Cdn.example/a.png"), base), "HTTPS://Cdn.example/a.png");
    EXPECT_EQ(resolveWebUrl(QStringLiteral(" http://x.example/b "), base), "http://x.example/b");
    // With or without a leading slash, the path gives the same address.
    EXPECT_EQ(resolveWebUrl(QStringLiteral("/uploads/a.png"), base), "https://w.example/uploads/a.png");
    EXPECT_EQ(resolveWebUrl(QStringLiteral("uploads/a.png"), base), "https://w.example/uploads/a.png");
}

// Covers three ways to fail: a file that does not exist, one that is not valid JSON, and one that
// is valid JSON but holds an array instead of an object.
TEST(AppConfig, EnvironmentFileErrorsNameTheFile) {
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.json"));
    const QString broken = dir.filePath(QStringLiteral("broken.json"));
    const QString array = dir.filePath(QStringLiteral("array.json"));
    {
        // The block ends the life of the QFile, which flushes and closes it before the file is
        // read below.
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Cut off after the colon, so the parser meets the end of the text where a value should
        // be.
        f.write("{ \"hlv\": ");
    }
    {
        QFile f(array);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[1, 2]");
    }
    for (const QString& path : {missing, broken, array}) {
        try {
            readEnvironmentFile(path);
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so the remaining paths are still tried.
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const std::runtime_error& error) {
            // The full path must appear in the message, not just some error; an exception of an
            // unrelated type would escape the handler and fail the test.
            EXPECT_NE(std::string(error.what()).find(path.toStdString()), std::string::npos) << error.what();
        }
    }
}

} // namespace
