/*
 * Runs passesHostCheck over a table of addresses against one fixed allow-list, where each row says
 * whether the address must be accepted.
 */
#include "update/HostCheck.h"

#include <gtest/gtest.h>

using namespace hlv;

namespace {

struct HostCase {
    const char* name;
    const char* url;
    bool passes;
};

// Google Test appends the name of each row to the test name, so names must be unique and hold only
// letters, digits and underscores.
class HostCheck : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostCheck, AgainstTheAllowList) {
    // The first entry has outer blanks and capitals, so the rows for updates.example.com can pass
    // only when list entries are trimmed and compared without regard to case.
    const QStringList allowed{QStringLiteral(" Updates.Example.COM "), QStringLiteral("cdn.example.net")};
    EXPECT_EQ(passesHostCheck(QString::fromUtf8(GetParam().url), allowed), GetParam().passes);
}

// The host must match whole: a.updates.example.com fails although its parent is listed. A port
// does not count, so :8443 passes.
INSTANTIATE_TEST_SUITE_P(
    Update, HostCheck,
    ::testing::Values(HostCase{"httpsAllowedHost", "https://updates.example.com/feed.xml", true},
                      HostCase{"schemeInCapitals", "HTTPS://updates.example.com/feed.xml", true},
                      HostCase{"hostInAnotherCase", "https://UPDATES.example.com:8443/x", true},
                      HostCase{"surroundingBlanks", "  https://cdn.example.net/a  ", true},
                      HostCase{"plainHttp", "http://updates.example.com/feed.xml", false},
                      HostCase{"userInformation", "https://user:pw@updates.example.com/feed.xml", false},
                      HostCase{"userNameOnly", "https://user@updates.example.com/", false},
                      HostCase{"ipv4Host", "https://127.0.0.1/feed.xml", false},
                      HostCase{"bracketedIpv6Host", "https://[::1]/feed.xml", false},
                      HostCase{"subDomainOfAllowedHost", "https://a.updates.example.com/feed.xml", false},
                      HostCase{"otherHost", "https://example.org/feed.xml", false},
                      HostCase{"notAUrl", "https://", false}, HostCase{"empty", "   ", false}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

} // namespace
