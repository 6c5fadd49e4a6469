/*
 * Exercises the web-page client: warming up a session, signing in by form, reading session cookies
 * and building headers. The tests against the simulated site run the client's tasks to completion
 * and then read the simulator's request log to see what was really sent. Planted cookies go
 * straight into the store that the client's transport also uses, so a test can set a state without
 * a server answer. Warm-up results are compared as text, where an empty text means success.
 */
#include "net/WebSiteClient.h"
#include "net/Errors.h"
#include "testsupport/CourseSim.h"
#include "testsupport/TestSupport.h"

using namespace hlv;

namespace {

// Takes Set-Cookie syntax, so "tkli=" yields a cookie with an empty value, not a missing cookie.
QList<QNetworkCookie> parse(const char* setCookie) {
    return QNetworkCookie::parseCookies(setCookie);
}

struct Site {
    explicit Site(const EndpointConfig& endpoint,
                  std::shared_ptr<CookieStore> store = CookieStore::inMemory())
        : cookies(std::move(store)), client(std::make_shared<WebTransport>(endpoint, cookies), endpoint) {}
    // Must stay declared before client: members are initialised in declaration order, and the
    // client's transport is built from this pointer.
    std::shared_ptr<CookieStore> cookies;
    WebSiteClient client;
};

using WebSiteAgainstSim = hlv::testsupport::SharedSimTest;

// Gives the message of a WebSessionError, or an empty text when the warm-up succeeds. Other
// exception types pass through and fail the test.
QString warmFailure(WebSiteClient& client, const QString& path) {
    try {
        runTask(client.warm(path));
    } catch (const WebSessionError& error) {
        return error.message();
    }
    return {};
}

TEST_F(WebSiteAgainstSim, WarmUpFailsWhenSentToTheSignInPage) {
    Site site(endpoint());
    EXPECT_EQ(warmFailure(site.client, QStringLiteral("/khoa-hoc")),
              "Phiên web không xác thực được (bị chuyển về trang đăng nhập).")
        << "redirected to /dang-nhap, answered with status 200";

    // Marks the place in the log, so that the request of the failed warm-up above is left out of
    // what is read later.
    const qint64 before = sim().lastRequest();
    runTask(site.client.postForm(QStringLiteral("/dang-nhap"),
                                 {{QStringLiteral("txtEmail"), QStringLiteral("hocvien@hlv.vn")},
                                  {QStringLiteral("txtPassword"), QStringLiteral("hocvien123")}},
                                 site.client.formSignInHeaders()));
    // The first entry after the mark is the form post itself; whatever follows from it is logged
    // later.
    const QJsonObject post = sim().requests(before).first().toObject();
    EXPECT_EQ(post["headers"].toObject()["origin"].toString(), sim().baseUrl());
    EXPECT_EQ(post["headers"].toObject()["referer"].toString(), sim().baseUrl() + "/dang-nhap");

    const WebSessionCookies cookies = site.client.readSessionCookies();
    // Stops the test here if there is no session, because phpSessionId is dereferenced further
    // down.
    ASSERT_TRUE(cookies.hasPhpSession);
    EXPECT_EQ(warmFailure(site.client, QStringLiteral("/khoa-hoc")), "")
        << "a signed-in session stays on the page";
    EXPECT_TRUE(site.client.cookieHeader().contains(QStringLiteral("PHPSESSID=") + *cookies.phpSessionId));

    // Every web request carried the page headers and the session cookie once it existed.
    const QJsonArray log = sim().requests(before);
    // The last entry belongs to the second warm-up. Its referer is the site root, not the sign-in
    // page that the form post named, so the form's headers did not stick to later requests.
    const QJsonObject last = log.last().toObject()["headers"].toObject();
    EXPECT_EQ(last["referer"].toString(), sim().baseUrl() + "/");
    EXPECT_TRUE(last["cookie"].toString().contains(QStringLiteral("PHPSESSID")));
}

TEST_F(WebSiteAgainstSim, WarmUpOfAPageWithoutTheSignInFormSucceedsWhateverItsStatus) {
    Site site(endpoint());
    // A 404 still counts as success, since the page shown holds no sign-in form.
    sim().addFault({{"path", "/khoa-hoc"},
                    {"action", "status"},
                    {"status", 404},
                    {"body", "<p>Không tìm thấy</p>"},
                    {"contentType", "text/html"}});
    EXPECT_EQ(warmFailure(site.client, QStringLiteral("/khoa-hoc")), "");

    // Here the status is 200 and the address is the requested one, so the txtEmail field in the
    // body alone must give the sign-in page away.
    sim().addFault({{"path", "/khoa-hoc"},
                    {"action", "status"},
                    {"status", 200},
                    {"body", "<input name=\"txtEmail\">"}});
    EXPECT_EQ(warmFailure(site.client, QStringLiteral("/khoa-hoc")),
              "Phiên web không xác thực được (bị chuyển về trang đăng nhập).");

    // Unlike the 404 above, a 503 does fail the warm-up, and the text names the kind of the
    // transport error.
    sim().addFault({{"path", "/khoa-hoc"}, {"action", "status"}, {"status", 503}});
    EXPECT_TRUE(warmFailure(site.client, QStringLiteral("/khoa-hoc"))
                    .startsWith(QStringLiteral("Không tạo được phiên web (badResponse: ")));

    // A dropped connection gives no status at all. Only the start and the end of the message are
    // compared, as the part between them is the transport's own text.
    sim().addFault({{"path", "/khoa-hoc"}, {"action", "close"}});
    const QString closed = warmFailure(site.client, QStringLiteral("/khoa-hoc"));
    EXPECT_TRUE(closed.startsWith(QStringLiteral("Không tạo được phiên web (connectionError")))
        << closed.toStdString();
    EXPECT_TRUE(closed.endsWith(QStringLiteral(").")));
}

// Cookie values set by code are kept as they are, but one holding a line break never goes out: in the Cookie
// header it would start a header of its own.
TEST_F(WebSiteAgainstSim, ACookieValueNeverAddsAHeader) {
    Site site(endpoint());
    // Builds the cookie directly, because parsing Set-Cookie text would split the value at the
    // line break and trim the blanks.
    auto planted = [](const QByteArray& name, const QByteArray& value) {
        QNetworkCookie cookie(name, value);
        // The root path makes the cookie apply to any page of the site, including the one
        // requested below.
        cookie.setPath(QStringLiteral("/"));
        return cookie;
    };
    site.cookies->save(QUrl(sim().baseUrl()), {planted("tkli", "x\r\nX-Injected: 1"),
                                               planted("ckid", "  7  "), planted("rmbm", "1")});
    // Reading returns the value whole, line break included; the filtering happens only when a
    // request is sent.
    EXPECT_EQ(site.client.readSessionCookies().tkli, QStringLiteral("x\r\nX-Injected: 1"));

    const qint64 before = sim().lastRequest();
    runTask(site.client.get(QStringLiteral("/security")));
    const QJsonObject headers = sim().requests(before).first().toObject()["headers"].toObject();
    EXPECT_FALSE(headers.contains("x-injected"));
    // The offending cookie is dropped entirely instead of being cut at the line break, and the
    // other cookies still go out.
    EXPECT_FALSE(headers["cookie"].toString().contains(QStringLiteral("tkli")));
    EXPECT_TRUE(headers["cookie"].toString().contains(QStringLiteral("rmbm=1")));
}

TEST(WebSiteClient, SiteRootAndFormHeadersHaveOneSlashWhateverTheConfiguredBase) {
    struct Case {
        const char* base;
        const char* root;
    };
    // Trailing slashes go, but a path in the base stays: "site//" becomes "site", so the root ends
    // in "site/" and the form's referer in "site/dang-nhap".
    const Case cases[] = {{"https://www.zizer.example", "https://www.zizer.example"},
                          {"https://www.zizer.example/", "https://www.zizer.example"},
                          {"https://www.zizer.example///", "https://www.zizer.example"},
                          {"https://zizer.example/site//", "https://zizer.example/site"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        Site site({QString(), QString::fromLatin1(c.base), 30});
        const QString root = QString::fromLatin1(c.root);
        EXPECT_EQ(site.client.siteRoot(), root + "/");
        const HeaderList form = site.client.formSignInHeaders();
        EXPECT_TRUE(form.contains(qMakePair(QByteArray("Referer"), (root + "/dang-nhap").toUtf8())));
        EXPECT_TRUE(form.contains(qMakePair(QByteArray("Origin"), root.toUtf8())));
        // Looks at the first header by position, so pageHeaders() must keep the entry with the
        // site root in front.
        EXPECT_EQ(site.client.pageHeaders().first().second, (root + "/").toUtf8());
    }
}

TEST(WebSiteClient, ReadsSessionCookiesLeniently) {
    const EndpointConfig endpoint{QString(), QStringLiteral("https://www.zizer.example"), 30};
    const QUrl site(QStringLiteral("https://www.zizer.example/"));

    Site empty(endpoint);
    EXPECT_EQ(empty.client.cookieHeader(), "");
    const WebSessionCookies none = empty.client.readSessionCookies();
    EXPECT_FALSE(none.hasPhpSession);
    EXPECT_FALSE(none.ckid || none.tkli || none.phpSessionId);

    // Cookie names are matched without regard to case: CKID fills ckid, and the two spellings of
    // PHPSESSID are kept as separate cookies that both qualify as the session id.
    Site both(endpoint);
    both.cookies->save(site, parse("PHPSESSID=upper"));
    both.cookies->save(site, parse("phpsessid=lower"));
    both.cookies->save(site, parse("CKID=7"));
    both.cookies->save(site, parse("tkli="));
    const WebSessionCookies read = both.client.readSessionCookies();
    EXPECT_EQ(read.phpSessionId, QStringLiteral("lower")) << "the later cookie of the store wins";
    EXPECT_EQ(read.ckid, QStringLiteral("7"));
    EXPECT_EQ(read.tkli, std::nullopt) << "empty values count as absent";
    // The header is not lenient: it sends all four cookies in the order they were saved, with
    // their spelling kept and the empty one included.
    EXPECT_EQ(both.client.cookieHeader(), "PHPSESSID=upper; phpsessid=lower; CKID=7; tkli=");

    Site emptySession(endpoint);
    // A session cookie with an empty value does not count as a session.
    emptySession.cookies->save(site, parse("PHPSESSID="));
    EXPECT_FALSE(emptySession.client.readSessionCookies().hasPhpSession);

    both.client.clearCookies();
    EXPECT_EQ(both.client.cookieHeader(), "");
}

} // namespace
