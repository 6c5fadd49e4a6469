/*
 * Drives the API client, the HTTP transport and the web site client against a simulated server and
 * checks both sides of the exchange: what the server received and what the caller got back. Tests
 * on the simulator note the number of its last request, act, and then read the requests logged
 * since, or plant a fault before the call to provoke a failure. Failures are told apart by the
 * kind, status and message of TransportError. A local socket server plays the one case of a
 * stalled body, and the last tests check base URLs, path joining and form encoding without sending
 * anything.
 */
#include "net/ApiClient.h"
#include "core/Log.h"
#include "net/CookieStore.h"
#include "net/Errors.h"
#include "net/JsonReaders.h"
#include "net/WebSiteClient.h"
#include "testsupport/CourseSim.h"
#include "testsupport/TestSupport.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <array>
#include <functional>

using namespace hlv;
using namespace std::chrono_literals;

namespace {

using ApiClientAgainstSim = hlv::testsupport::SharedSimTest;

// One row of the request table: `call` starts a facade method, the other fields say what the
// simulator must have received. Every call gets all four facades, so that one signature fits the
// whole table, and uses the one it needs.
struct FacadeCall {
    const char* name;
    std::function<QCoro::Task<QString>(UserApi&, CourseApi&, PasswordResetApi&, UpdateCheckApi&)> call;
    QString method;
    QString path;
    QStringList formFields; // in the order sent; empty for calls without a body
    QJsonObject query;
};

// Compares the requests as the server logged them, so a change of verb, path, field name or field
// order in a facade shows up here.
TEST_F(ApiClientAgainstSim, EveryFacadeCallSendsExactlyItsRequest) {
    auto client = std::make_shared<ApiClient>(endpoint());
    UserApi users(client);
    CourseApi courses(client);
    PasswordResetApi reset(client);
    UpdateCheckApi updates(client);
    const QString p = QStringLiteral("/halvenor/api");

    // The arguments are short and mostly differ within a row, so that swapped path parts show:
    // `resources("1", "2", "3")` must arrive as /courses/resources/1/2/3.
    const FacadeCall calls[] = {
        {"login",
         [](auto& u, auto&, auto&, auto&) { return u.login("hocvien@hlv.vn", "pw d&=", "k", "macos"); },
         "PUT",
         p + "/users/login",
         {"userName", "password", "tks", "pf"},
         {}},
        {"cookie",
         [](auto& u, auto&, auto&, auto&) { return u.cookie("1001"); },
         "GET",
         p + "/users/cookie/1001",
         {},
         {}},
        {"status",
         [](auto& u, auto&, auto&, auto&) { return u.status("1001"); },
         "GET",
         p + "/users/status/1001",
         {},
         {}},
        {"session",
         [](auto& u, auto&, auto&, auto&) { return u.registerSession("1001", "s1"); },
         "PUT",
         p + "/users/session",
         {"idUser", "sessionID"},
         {}},
        {"check",
         [](auto& u, auto&, auto&, auto&) { return u.checkSession("1001", "s1"); },
         "GET",
         p + "/users/session/check/1001/s1",
         {},
         {}},
        {"password",
         [](auto& u, auto&, auto&, auto&) { return u.changePassword("1001", "a", "b"); },
         "PUT",
         p + "/users/changePassword",
         {"idUser", "passwordOld", "passwordNew"},
         {}},
        {"courses",
         [](auto&, auto& c, auto&, auto&) { return c.userCourses("1001"); },
         "GET",
         p + "/courses/users/1001",
         {},
         {}},
        {"detail",
         [](auto&, auto& c, auto&, auto&) { return c.detail("1", "2"); },
         "GET",
         p + "/courses/detail/1/2",
         {},
         {}},
        {"resources",
         [](auto&, auto& c, auto&, auto&) { return c.resources("1", "2", "3"); },
         "GET",
         p + "/courses/resources/1/2/3",
         {},
         {}},
        {"views",
         [](auto&, auto& c, auto&, auto&) { return c.course("7", "1001"); },
         "GET",
         p + "/courses/7/1001",
         {},
         {}},
        {"pause",
         [](auto&, auto& c, auto&, auto&) { return c.checkPause("7"); },
         "GET",
         p + "/courses/checkPause/7",
         {},
         {}},
        {"validity",
         [](auto&, auto& c, auto&, auto&) { return c.videoInvalid("1001", "7", "9"); },
         "GET",
         p + "/courses/videoinvalid/1001/7/9",
         {},
         {}},
        {"location",
         [](auto&, auto& c, auto&, auto&) { return c.videoLocation("9"); },
         "GET",
         p + "/courses/location/video/9",
         {},
         {}},
        {"videoplay",
         [](auto&, auto& c, auto&, auto&) { return c.videoPlay("9"); },
         "GET",
         p + "/courses/videoplay/9",
         {},
         {}},
        {"reset code",
         [](auto&, auto&, auto& r, auto&) { return r.requestCode("a@b.vn", "d"); },
         "POST",
         p + "/password-reset/code",
         {"email", "deviceId"},
         {}},
        {"reset verify",
         [](auto&, auto&, auto& r, auto&) { return r.verifyCode("a@b.vn", "C0DE12", "d"); },
         "POST",
         p + "/password-reset/verify",
         {"email", "code", "deviceId"},
         {}},
        {"reset password",
         [](auto&, auto&, auto& r, auto&) { return r.setPassword("a@b.vn", "t", "d", "n"); },
         "PUT",
         p + "/password-reset/password",
         {"email", "resetToken", "deviceId", "passwordNew"},
         {}},
        {"mobile update",
         [](UserApi&, CourseApi&, PasswordResetApi&, UpdateCheckApi& m) -> QCoro::Task<QString> {
             // `check` returns the whole response where the other facades give text, so this row
             // is a coroutine of its own that awaits it and converts the body. It captures
             // nothing, so its frame does not depend on the lambda object.
             const HttpResponse response =
                 co_await m.check(QStringLiteral("android"), 12, QStringLiteral("1.0.0"));
             co_return QString::fromUtf8(response.body);
         },
         "GET",
         p + "/mobile/updates/android",
         {},
         QJsonObject{{"build", "12"}, {"version", "1.0.0"}}},
    };

    for (const FacadeCall& c : calls) {
        SCOPED_TRACE(c.name);
        // Marks the place in the simulator's log, so that requests of earlier rows are not counted
        // for this one.
        const qint64 before = sim().lastRequest();
        runTask(c.call(users, courses, reset, updates));
        const QJsonArray log = sim().requests(before);
        // Exactly one entry also rules out a hidden retry or an extra call. It has to be an ASSERT
        // because the next line takes the first entry.
        ASSERT_EQ(log.size(), 1);
        const QJsonObject entry = log.first().toObject();
        const QJsonObject headers = entry["headers"].toObject();
        EXPECT_EQ(entry["method"].toString(), c.method);
        EXPECT_EQ(entry["path"].toString(), c.path);
        EXPECT_EQ(headers["accept"].toString(), "*/*");
        EXPECT_EQ(headers["user-agent"].toString().toUtf8(), browserUserAgent());
        // The site's session cookie has no business in API calls, and a header sent twice would
        // mean that a default and an explicit value were both added.
        EXPECT_FALSE(headers.contains("cookie"));
        EXPECT_TRUE(entry["duplicateHeaders"].toArray().isEmpty());
        QStringList sent;
        for (const QJsonValue& field : entry["formFields"].toArray())
            sent.append(field.toString());
        // Lists compare element by element, so the order of the fields counts as well as their
        // names. A call without a body must give an empty list.
        EXPECT_EQ(sent, c.formFields);
        // The content type must be there exactly when a form is sent: a GET that carries one fails
        // here just as a form without one does.
        EXPECT_EQ(headers.contains("content-type"), !c.formFields.isEmpty());
        if (!c.formFields.isEmpty())
            EXPECT_EQ(headers["content-type"].toString(), "application/x-www-form-urlencoded");
        // The query is compared for rows that name one. Its values are texts, so the build number
        // 12 is expected as "12".
        if (!c.query.isEmpty())
            EXPECT_EQ(entry["query"].toObject(), c.query);
    }
}

// The password holds the characters with a meaning in a form body: "&" separates fields, "=" ends
// a name, "+" stands for a space and "%" starts an escape. Unescaped, they would cut or change the
// value on the server; the Vietnamese letters check the UTF-8 step.
TEST_F(ApiClientAgainstSim, FormValuesAreEncodedAndDecodeBack) {
    auto client = std::make_shared<ApiClient>(endpoint());
    UserApi users(client);
    const qint64 before = sim().lastRequest();
    runTask(users.login(QStringLiteral("hocvien@hlv.vn"), QStringLiteral("mật khẩu & =+%"),
                        QStringLiteral("k"), QStringLiteral("macos")));
    const QJsonObject form = sim().requests(before).first().toObject()["form"].toObject();
    EXPECT_EQ(form["password"].toString(), QStringLiteral("mật khẩu & =+%"));
    // `login` was called without its optional last value, which must drop the field altogether
    // rather than send it empty.
    EXPECT_FALSE(form.contains("av")) << "an absent field is left out";
}

// Draws the line between answers and failures: a 404 comes back as text, a 500 and a dropped
// connection throw.
TEST_F(ApiClientAgainstSim, ClientErrorsAreAnswersServerErrorsFail) {
    ApiClient client(endpoint());
    sim().addFault({{"path", ".*/courses/users/.*"},
                    {"action", "status"},
                    {"status", 404},
                    {"body", "<html><body>Not Found</body></html>"},
                    {"contentType", "text/html"}});
    const QString html = runTask(client.call("GET", QStringLiteral("/courses/users/1001")));
    EXPECT_TRUE(html.contains(QStringLiteral("Not Found")));
    // The call returns the page unparsed, so it is the JSON reader that turns an HTML error page
    // into a FormatError.
    EXPECT_THROW(decodeJsonObject(html), FormatError);

    // The body is valid JSON on purpose: the status alone must make the call fail, while the error
    // still carries the body for the caller.
    sim().addFault(
        {{"path", ".*/courses/users/.*"}, {"action", "status"}, {"status", 500}, {"body", "{\"a\":1}"}});
    try {
        runTask(client.call("GET", QStringLiteral("/courses/users/1001")));
        // Reached only when nothing was thrown; without it a call that wrongly succeeds would pass
        // the test unnoticed.
        FAIL() << "a 500 answer must fail";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportErrorKind::badResponse);
        EXPECT_EQ(error.status(), 500);
        EXPECT_EQ(error.body(), QByteArray("{\"a\":1}"));
    }

    // The server hangs up without an answer, so there is no status and the kind is the one for
    // connection errors.
    sim().addFault({{"path", ".*/courses/users/.*"}, {"action", "close"}});
    try {
        runTask(client.call("GET", QStringLiteral("/courses/users/1001")));
        FAIL() << "a closed connection must fail";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportErrorKind::connectionError) << error.what();
    }
}

// The server stays silent for 1000 ms against a limit of 150 ms, so time runs out before the
// answer begins. That counts as a connection time-out, although the connection itself was made.
TEST_F(ApiClientAgainstSim, AnAnswerLaterThanTheLimitIsAConnectTimeout) {
    sim().addFault({{"path", ".*/users/status/.*"}, {"action", "delay"}, {"delayMs", 1000}});
    HttpTransport transport({sim().apiBaseUrl(), 150ms, 150ms, {}});
    HttpRequest request;
    request.path = QStringLiteral("/users/status/1001");
    try {
        runTask(transport.send(request));
        FAIL() << "no time-out";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportErrorKind::connectionTimeout);
    }
}

// A server that sends the headers and part of the body, then stalls.
TEST(HttpTransport, AStalledBodyIsAReceiveTimeout) {
    // Port 0 lets the system choose a free port, read back through serverPort() below, so that
    // parallel runs do not collide.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // Server and sockets live in the test's thread, so these handlers run only while its event
    // loop turns during the request.
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            // Announces 100 bytes and sends the 7 of "partial": the headers arrive in time, but
            // the body can never be complete.
            socket->write(
                "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Type: text/plain\r\n\r\npartial");
            socket->flush();
        });
    });
    // The two limits lie far apart, 2000 ms to the start of the answer and 150 ms of silence
    // within the body, so the stall can only trip the second.
    HttpTransport transport(
        {QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()), 2000ms, 150ms, {}});
    HttpRequest request;
    request.path = QStringLiteral("/stall");
    try {
        runTask(transport.send(request));
        FAIL() << "no time-out";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportErrorKind::receiveTimeout);
    }
}

// A body that trickles in never lets the idle time-out fire; the deadline still ends the request.
TEST_F(ApiClientAgainstSim, ATricklingAnswerEndsAtTheDeadline) {
    // A piece every 10 ms stays far below the idle limit of 500 ms, and the large body keeps the
    // answer going well beyond the deadline of 300 ms.
    sim().addFault(
        {{"path", ".*/users/status/.*"}, {"action", "trickle"}, {"bytes", 100000}, {"pieceMs", 10}});
    HttpTransportSettings settings{sim().apiBaseUrl(), 2000ms, 500ms, {}};
    settings.deadline = 300ms;
    HttpTransport transport(settings);
    HttpRequest request;
    request.path = QStringLiteral("/users/status/1001");
    try {
        runTask(transport.send(request));
        FAIL() << "no deadline";
    } catch (const TransportError& error) {
        // The kind is the same as for a stalled body, so the message is compared too.
        EXPECT_EQ(error.kind(), TransportErrorKind::receiveTimeout);
        EXPECT_EQ(error.message(),
                  QStringLiteral("Máy chủ trả lời quá chậm nên yêu cầu đã dừng. Vui lòng thử lại sau."));
    }
}

// Every answer of the API and of the web site is bounded, whether it announces its length or not.
TEST_F(ApiClientAgainstSim, AnswersLongerThanTheCapFail) {
    // Both clients run through the same table, because each sets up its own transport and could
    // lose the cap on its own.
    auto client = std::make_shared<ApiClient>(endpoint());
    auto web = std::make_shared<WebTransport>(endpoint(), CookieStore::inMemory());
    WebSiteClient site(web, endpoint());
    // `api` picks the client and `chunked` an answer without an announced length, whose size shows
    // only as it arrives. `bytes` is the size of the body and `fails` the expected outcome; the
    // content type may be left out of a row.
    struct Case {
        bool api;
        bool chunked;
        qint64 bytes;
        bool fails;
        const char* contentType = "application/octet-stream";
    };
    // The limit itself is still allowed: a body of exactly kMaxAnswerBytes comes through whole,
    // one byte more fails. For compressed pages the bound is 4 MiB, so 4194305 bytes must fail
    // instead of coming back cut short, while 200001 arrive complete.
    const Case cases[] = {
        {true, false, kMaxAnswerBytes + 1, true},
        {true, true, kMaxAnswerBytes + 1, true},
        {false, false, kMaxAnswerBytes + 1, true},
        {false, true, kMaxAnswerBytes + 1, true},
        {true, true, kMaxAnswerBytes, false},
        {false, false, kMaxAnswerBytes, false},
        // Compressed by the server; past 4 MiB Qt hands over only the first 4 MiB of the decoded body.
        {false, true, 200001, false, "text/html"},
        {false, true, 4 * 1024 * 1024 + 1, true, "text/html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "api " << c.api << " chunked " << c.chunked << " bytes " << c.bytes
                                        << " " << c.contentType);
        // The API path stands behind a prefix, hence the leading wildcard; the site's page lies
        // directly under its root.
        sim().addFault({{"path", c.api ? ".*/courses/users/1001" : "/khoa-hoc"},
                        {"action", "oversize"},
                        {"bytes", c.bytes},
                        {"chunked", c.chunked},
                        {"contentType", c.contentType}});
        try {
            // These are lengths of decoded text, which equal the byte count as long as the body
            // has one byte per character.
            const qsizetype size =
                c.api ? runTask(client->call("GET", QStringLiteral("/courses/users/1001"))).size()
                      : runTask(site.get(QStringLiteral("/khoa-hoc"))).body.size();
            // Reached only when the call returned, so a row that should have failed is reported
            // here, and one that failed wrongly in the handler.
            EXPECT_FALSE(c.fails);
            EXPECT_EQ(size, c.bytes);
        } catch (const TransportError& error) {
            EXPECT_TRUE(c.fails);
            EXPECT_EQ(error.kind(), TransportErrorKind::other);
            // Only the start of the message is fixed, so its ending may change without breaking
            // the test.
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("Dữ liệu máy chủ gửi về lớn bất thường")));
        }
    }
}

// The log gets the technical detail of a failure, with the address shortened so that a session id in the path
// stays out of it; the user gets the short text.
TEST_F(ApiClientAgainstSim, FailuresAreLoggedWithoutTheIdsInTheirAddress) {
    QTemporaryDir dir;
    const QString logFile = dir.filePath(QStringLiteral("test.log"));
    // Must come before the call, since the line checked below is written while the request fails.
    log::install(logFile);
    // At 26 characters it is long enough to be shortened: the log shows <26 chars> in its place,
    // whereas the short user number 1001 stays readable.
    const QString sessionId = QStringLiteral("q7pX2mK9sLw4vB8nR3tY6zA1cD");
    sim().addFault({{"path", ".*/users/session/check/.*"}, {"action", "status"}, {"status", 502}});
    UserApi users(std::make_shared<ApiClient>(endpoint()));
    try {
        runTask(users.checkSession(QStringLiteral("1001"), sessionId));
        FAIL() << "a 502 answer must fail";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Máy chủ đang gặp sự cố (mã 502). Vui lòng thử lại sau."));
    }
    // Reads the file through a handle of its own while the log is still installed, so the line
    // must have reached the file by the time the call has failed.
    QFile written(logFile);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(written.readAll());
    EXPECT_TRUE(text.contains(
        QStringLiteral("HttpTransport: GET ") + sim().apiBaseUrl() +
        QStringLiteral("/users/session/check/1001/<26 chars> failed (badResponse, status 502)")))
        << text.toStdString();
    // Searches the whole log, so the id may not turn up in some other line either.
    EXPECT_FALSE(text.contains(sessionId));
}

TEST_F(ApiClientAgainstSim, NoCookieReachesTheApi) {
    // The site sets its session cookie on the same host; the API transport must not pick it up or send it.
    auto cookies = CookieStore::inMemory();
    auto web = std::make_shared<WebTransport>(endpoint(), cookies);
    WebSiteClient site(web, endpoint());
    runTask(site.postForm(QStringLiteral("/dang-nhap"),
                          {{QStringLiteral("txtEmail"), QStringLiteral("hocvien@hlv.vn")},
                           {QStringLiteral("txtPassword"), QStringLiteral("hocvien123")}},
                          site.formSignInHeaders()));
    // Guards the point of the test: without a session cookie in the site's store, its absence from
    // the API requests would prove nothing.
    ASSERT_TRUE(site.readSessionCookies().hasPhpSession);

    auto client = std::make_shared<ApiClient>(endpoint());
    const qint64 before = sim().lastRequest();
    // Called twice on one client, so that a cookie kept from the first answer would show in the
    // second request.
    runTask(UserApi(client).status(QStringLiteral("1001")));
    runTask(UserApi(client).status(QStringLiteral("1001")));
    for (const QJsonValue& entry : sim().requests(before))
        EXPECT_FALSE(entry.toObject()["headers"].toObject().contains("cookie"));
}

// The fields are the API address, the web address and the time-out. An address without a scheme or
// with ftp is refused, an empty one is accepted, and each client checks only its own: the last
// case leaves the API address empty and still fails on the web one.
TEST(ApiClient, RefusesABaseUrlWithoutAHost) {
    EXPECT_THROW(ApiClient({QStringLiteral("halvenor/api"), QString(), 30}), std::invalid_argument);
    EXPECT_THROW(ApiClient({QStringLiteral("ftp://x.example/api"), QString(), 30}), std::invalid_argument);
    EXPECT_NO_THROW(ApiClient({QString(), QString(), 30}));
    EXPECT_THROW(WebTransport({QString(), QStringLiteral("not a url"), 30}, CookieStore::inMemory()),
                 std::invalid_argument);
}

TEST(ApiClient, JoinsPathsOntoTheBase) {
    const std::array<std::array<const char*, 3>, 6> cases{{
        {"https://a.example/halvenor/api/", "/users/login", "https://a.example/halvenor/api/users/login"},
        {"https://a.example/halvenor/api///", "/users/login", "https://a.example/halvenor/api/users/login"},
        {"https://a.example//", "//dang-nhap", "https://a.example/dang-nhap"},
        {"https://a.example", "dang-nhap", "https://a.example/dang-nhap"},
        {"https://a.example/halvenor/api", "/x?u=http://b//c",
         "https://a.example/halvenor/api/x?u=http://b//c"},
        {"https://a.example/api", "https://b.example//x", "https://b.example//x"},
    }};
    for (const auto& [base, path, joined] : cases)
        EXPECT_EQ(joinUrl(QString::fromLatin1(base), QString::fromLatin1(path)), QString::fromLatin1(joined))
            << base << " + " << path;
    // A space becomes "+", "ấ" its three UTF-8 bytes E1 BA A5, and "*", "-", "." and "_" stay as
    // they are. "~" is escaped, unlike in ordinary percent-encoding of URLs.
    EXPECT_EQ(encodeForm({{QStringLiteral("a b"), QStringLiteral("ấ&=*-._~")}}),
              "a+b=%E1%BA%A5%26%3D*-._%7E");
}

} // namespace
