// From a course and a video to a stream that plays: the access check, the play token with its repair, the
// signed play page and the reading of the page, against the course simulator and the libmpv controller.
#include "PlaybackHarness.h"

#include "core/MediaEngine.h"
#include "player/MediaKitAdaptiveController.h"

#include <QRegularExpression>

using namespace hlv;
using namespace hlv::playbacktest;
using namespace std::chrono_literals;

namespace {

// Follows the opening of a video from the access check through the play token and the signed page
// to a stream source, first as a whole against the simulator and then piece by piece. Signing in
// gives the session and the device key that the later requests rely on. The tests take the number
// of the last request as a mark and list what came after it, which shows the order, the count or
// the absence of requests. Prepared answers replace the simulator's own replies for a limited
// number of uses. The parsing, URL and signature functions are checked on fixed strings without a
// simulator.
const QString kHex32 = QStringLiteral("0123456789abcdef0123456789ABCDEF");

TEST(StreamResolution, OpenVideoYieldsAStreamThatPlaysWithItsHeaders) {
    initializeMediaEngine();
    PlaybackHarness h;
    h.signIn();
    // Taken after the sign-in, so that its requests do not shift the positions compared below.
    const qint64 since = h.sim.lastRequest();
    const StreamSource source = runTask(h.services()->openVideo(kUser, "101", "101001"));

    // The requests in their order: the four access questions, the session check, the token, the page.
    QStringList paths = h.paths(since);
    // With the API prefix removed, API calls and site pages can be compared in one list; site
    // paths do not contain it and stay as they are.
    for (QString& path : paths)
        path.remove(QStringLiteral("/halvenor/api"));
    const QStringList expected{"/users/status/1001", "/courses/checkPause/101",
                               "/courses/videoinvalid/1001/101/101001", "/courses/101/1001",
                               "/users/session/check/1001/"};
    // Stops the test here if requests are missing, since the checks below index up to paths[7].
    ASSERT_GE(paths.size(), 8) << paths.join(", ").toStdString();
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(paths[i].startsWith(expected[i])) << paths[i].toStdString();
    EXPECT_EQ(paths[5], "/token-video-one");
    EXPECT_TRUE(paths[6].startsWith("/khoa-hoc/101/101001/"));
    EXPECT_EQ(paths[7], "/courses/videoplay/101001");

    // The page was signed with the device key of this sign-in.
    const QJsonObject page = h.lastRequestTo(since, "/khoa-hoc/101/");
    // Splitting "/khoa-hoc/101/101001/TOKEN" at the slashes gives an empty field 0, then
    // "khoa-hoc", the course, the video and, as field 4, the token that was also signed.
    const QString tokenOne = page["path"].toString().section('/', 4);
    const QString key = *h.registry->get<DeviceKeyHolder>()->current();
    EXPECT_EQ(page["headers"].toObject()["x-tkx"].toString(),
              stream::playPageSignature(key, kUser, "101", "101001", tokenOne));

    const QString base = h.sim.baseUrl();
    // The token comes from the site, so only its form is checked: 32 lowercase hex digits. Its
    // value is then reused to build the expected URL.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(source.tokenTwo).hasMatch())
        << source.tokenTwo.toStdString();
    EXPECT_EQ(source.streamUrl, base + "/khoa-hoc/stream/" + source.tokenTwo + "/clip-a/index.m3u8");
    EXPECT_EQ(source.idVideoPlay, "clip-a/index");
    EXPECT_EQ(source.courseId, "101");
    EXPECT_EQ(source.videoId, "101001");
    EXPECT_EQ(source.headers.keys(), (QStringList{"Cookie", "Referer", "User-Agent"}));
    EXPECT_TRUE(source.headers["Cookie"].contains("PHPSESSID=")) << "cookies read after the play page";
    EXPECT_EQ(source.headers["Referer"], base + page["path"].toString());

    // The null video and audio outputs let mpv open and time the stream on a machine without a
    // display or a sound device.
    MediaKitControllerOptions options;
    options.engineOptions.insert("vo", "null");
    options.engineOptions.insert("ao", "null");
    MediaKitAdaptiveController controller(std::move(options));
    runTask(controller.open(source.streamUrl, source.headers, false));
    EXPECT_TRUE(controller.isReady());
    EXPECT_GT(controller.duration(), 29s);
    runTask(controller.dispose());
}

TEST(StreamResolution, TheSiteRefusesAPlayPageWithAWrongOrMissingSignature) {
    PlaybackHarness h;
    h.signIn();
    auto keys = h.registry->get<DeviceKeyHolder>();
    // Replaces the key in the holder only; the simulator still expects the one from the sign-in,
    // so the signature no longer matches.
    keys->newKey(); // a key the site does not know
    EXPECT_EQ(failureOf<WebSessionError>(h.services()->openVideo(kUser, "101", "101001")),
              "Play page redirected to security");
    // Without a key the page is still requested, but the site answers differently than for a wrong
    // signature, so the two states give separate messages.
    keys->clear();
    EXPECT_EQ(failureOf<WebSessionError>(h.services()->openVideo(kUser, "101", "101001")),
              "Máy chủ chặn phát trên luồng mobile (Mobile Mode website). Cần device binding native hoặc xem "
              "trên PC / "
              "tài khoản được cấp Mobile Mode.");
    // Searching from 0 covers the whole log, and the last match is the page request made after the
    // key was cleared.
    const QJsonObject page = h.lastRequestTo(0, "/khoa-hoc/101/");
    EXPECT_FALSE(page["headers"].toObject().contains("x-tkx")) << "no key, no signature header";
}

TEST(StreamResolution, AccessRefusalsInTheirOrder) {
    PlaybackHarness h;
    h.signIn();
    // An empty reason means that access is allowed; the message is then not compared.
    struct Case {
        const char* name;
        QString status, pause, validity, views;
        std::optional<PrePlayBlockReason> reason;
        QString message;
    };
    // The answers that let a video through. A case replaces the one it is about, so a refusal can
    // be traced to that answer; the case for lock before pause replaces two to show which wins.
    const QString ok1 = R"({"isLock":0})", pause0 = R"({"Pause":0})", valid = R"({"result":1})",
                  views5 = R"({"Views":5})";
    // Field names match in either capitalisation, and numbers may come as text with spaces around
    // them, yet a boolean true is not a lock. For the result, 0 means not enrolled, 2.7 is treated
    // as a video outside the course, and null gives the same reason with a message that suggests
    // trying again. A missing view count blocks just as -1 does.
    const Case cases[] = {
        {"lock as spaced text", R"({"isLock":" 1 "})", pause0, valid, views5,
         PrePlayBlockReason::accountLocked, "Tài khoản đã bị khóa. Liên hệ hỗ trợ để được mở lại."},
        {"lock as boolean does not block", R"({"isLock":true})", pause0, valid, views5, std::nullopt, {}},
        {"lock before pause", R"({"IsLock":1})", R"({"Pause":1})", valid, views5,
         PrePlayBlockReason::accountLocked, "Tài khoản đã bị khóa. Liên hệ hỗ trợ để được mở lại."},
        {"pause", ok1, R"({"pause":"1"})", valid, views5, PrePlayBlockReason::coursePaused,
         "Khóa học đang tạm dừng cập nhật nội dung. Vui lòng quay lại sau."},
        {"not enrolled", ok1, pause0, R"({"Result":0})", views5, PrePlayBlockReason::notEnrolled,
         "Bạn chưa đăng ký khóa học này hoặc không có quyền xem."},
        {"not in course", ok1, pause0, R"({"result":2.7})", views5, PrePlayBlockReason::invalidVideo,
         "Video không thuộc khóa học. Vui lòng chọn lại từ danh sách bài."},
        {"result missing", ok1, pause0, R"({"result":null})", views5, PrePlayBlockReason::invalidVideo,
         "Không xác thực được video. Thử lại sau."},
        {"views missing", ok1, pause0, valid, "{}", PrePlayBlockReason::zeroViews,
         "Bạn đã hết lượt xem khóa học này."},
        {"views negative", ok1, pause0, valid, R"({"views":-1})", PrePlayBlockReason::zeroViews,
         "Bạn đã hết lượt xem khóa học này."},
    };
    auto access = h.registry->get<VideoAccessCheck>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused case may leave some of its answers unused; without this they could be served
        // to the next case.
        h.sim.clearFaults();
        h.answer("/halvenor/api/users/status/1001", 200, c.status);
        h.answer("/halvenor/api/courses/checkPause/101", 200, c.pause);
        h.answer("/halvenor/api/courses/videoinvalid/1001/101/101001", 200, c.validity);
        h.answer("/halvenor/api/courses/101/1001", 200, c.views);
        try {
            runTask(access->check("101", kUser, "101001"));
            // Reached only when the check did not throw, so it fails for a case that expected a
            // refusal.
            EXPECT_FALSE(c.reason) << "allowed";
        } catch (const PrePlayBlockedError& error) {
            // Guards the dereference below: a refusal in a case that should be allowed ends the
            // test with the message instead of reading an empty optional.
            ASSERT_TRUE(c.reason) << error.message().toStdString();
            EXPECT_EQ(error.reason(), *c.reason);
            EXPECT_EQ(error.message(), c.message);
        }
    }

    // The simulator's own data: course 104 has no views left, 107 is not enrolled; no web request follows.
    h.sim.clearFaults();
    const qint64 since = h.sim.lastRequest();
    EXPECT_EQ(failureOf<PrePlayBlockedError>(h.services()->openVideo(kUser, "104", "104001")),
              "Bạn đã hết lượt xem khóa học này.");
    EXPECT_EQ(failureOf<PrePlayBlockedError>(h.services()->openVideo(kUser, "107", "107001")),
              "Bạn chưa đăng ký khóa học này hoặc không có quyền xem.");
    // The play token and the play page lie outside the API prefix, so this shows that a refused
    // video gets no further than the access check.
    for (const QString& path : h.paths(since))
        EXPECT_TRUE(path.startsWith("/halvenor/api/")) << path.toStdString();

    // A body that is not an object fails the check with the format error.
    h.answer("/halvenor/api/courses/checkPause/101", 200, "[1]");
    EXPECT_EQ(failureOf<FormatError>(access->check("101", kUser, "101001")),
              "Expected JSON object string, got decoded List<dynamic>");
}

TEST(StreamResolution, APlayToken403IsRepairedOnceThenReported) {
    PlaybackHarness h;
    h.signIn();
    // One use only: the first attempt gets the 403 and the second reaches the simulator's own
    // answer.
    h.answer("/token-video-one", 403, "Forbidden");
    qint64 since = h.sim.lastRequest();
    EXPECT_NO_THROW(runTask(h.services()->openVideo(kUser, "101", "101001")));
    QStringList paths = h.paths(since);
    EXPECT_EQ(paths.count("/token-video-one"), 2);
    const qsizetype first = paths.indexOf("/token-video-one");
    // The index is -1 when no repair was made, so the comparison below fails for a missing repair
    // as well as for one made too early.
    const qsizetype repair = paths.indexOf(QRegularExpression("^/halvenor/api/users/cookie/1001$"));
    EXPECT_GT(repair, first) << "the web session is re-established between the two attempts";

    // Sent to the sign-in page: also a web session to repair.
    h.sim.addFault(
        {{"method", "GET"}, {"path", "/token-video-one"}, {"action", "redirect-login"}, {"times", 1}});
    // A new mark, so that the count covers this opening alone.
    since = h.sim.lastRequest();
    EXPECT_NO_THROW(runTask(h.services()->openVideo(kUser, "101", "101001")));
    EXPECT_EQ(h.paths(since).count("/token-video-one"), 2);

    // Two refusals use up both attempts. The counts below keep the repair bounded: two token
    // requests and one cookie request, then the error goes to the caller.
    h.answer("/token-video-one", 403, "Forbidden", 2);
    since = h.sim.lastRequest();
    EXPECT_EQ(failureOf<WebSessionError>(h.services()->openVideo(kUser, "101", "101001")),
              "Không có quyền lấy token phát (403 Forbidden). Phiên web hết hạn — đăng nhập lại.");
    EXPECT_EQ(h.paths(since).count("/token-video-one"), 2);
    EXPECT_EQ(h.paths(since).filter(QRegularExpression("^/halvenor/api/users/cookie/")).size(), 1);
}

TEST(StreamResolution, WithoutASessionNothingIsAskedOfTheSite) {
    PlaybackHarness h;
    const qint64 since = h.sim.lastRequest();
    // The resolver is called directly, without the access check that openVideo runs first, so the
    // refusal and the empty request list are its own.
    EXPECT_FALSE(
        failureOf<SessionKickedError>(h.registry->get<StreamResolver>()->resolve("101", "101001")).isEmpty());
    EXPECT_TRUE(h.paths(since).isEmpty());
}

TEST(StreamResolution, StreamFileIdsFromTheApiOrThePageAndTrailingSlashesOfTheSite) {
    // The site address gets two trailing slashes here, while the URLs expected below have a single
    // slash after the host.
    PlaybackHarness h(QStringLiteral("//"));
    h.signIn();
    const QString base = h.sim.baseUrl();
    // 101002: the API's id already ends in ".m3u8"; 101003: the API has none, the page's sub-folder is used.
    const StreamSource withSuffix = runTask(h.services()->openVideo(kUser, "101", "101002"));
    // The id keeps its suffix as received; building the URL must then not add a second ".m3u8".
    EXPECT_EQ(withSuffix.idVideoPlay, "clip-b/index.m3u8");
    EXPECT_EQ(withSuffix.streamUrl, base + "/khoa-hoc/stream/" + withSuffix.tokenTwo + "/clip-b/index.m3u8");
    const StreamSource fromPage = runTask(h.services()->openVideo(kUser, "101", "101003"));
    EXPECT_EQ(fromPage.idVideoPlay, "clip-c/index");
    EXPECT_EQ(fromPage.streamUrl, base + "/khoa-hoc/stream/" + fromPage.tokenTwo + "/clip-c/index.m3u8");
    EXPECT_TRUE(fromPage.headers["Referer"].startsWith(base + "/khoa-hoc/101/101003/"));
    // Skips the first 8 characters so that the "//" of the scheme is not found; a doubled slash
    // further on would come from joining the address and the path.
    EXPECT_FALSE(fromPage.headers["Referer"].mid(8).contains("//"));

    // A failing stream-file-id request falls back to the page silently.
    h.answer("/halvenor/api/courses/videoplay/101001", 404, "{}");
    EXPECT_EQ(runTask(h.services()->openVideo(kUser, "101", "101001")).idVideoPlay, "clip-a/index");
}

TEST(StreamResolution, ViewTimeReportsRaiseTheTakeoverOnly) {
    PlaybackHarness h;
    h.signIn();
    auto services = h.services();
    struct Case {
        int status;
        QString body;
        bool kicked;
    };
    // A takeover is recognised by status 409 even with an empty body, or by SESSION_KICKED in the
    // body whatever the status, as with 200 and 503. A 404 without that marker is let pass.
    const Case cases[] = {
        {409, "", true},
        {200, R"({"status":"SESSION_KICKED"})", true},
        {503, "SESSION_KICKED", true},
        {404, "NOT_FOUND", false},
        {200, "OK", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        h.answer("/viewtime/abc", c.status, c.body);
        if (c.kicked)
            EXPECT_EQ(failureOf<SessionKickedError>(services->reportViewTime("abc")),
                      "Tài khoản của bạn đã bị login trên thiết bị khác. Vui lòng kiểm tra lại");
        else
            EXPECT_NO_THROW(runTask(services->reportViewTime("abc")));
    }
    // The same status as in the kicked case above, but without the marker: it is reported as a
    // transport failure, not as a takeover and not silently.
    h.answer("/viewtime/abc", 503, "busy");
    EXPECT_THROW(runTask(services->reportViewTime("abc")), TransportError);

    // The real thing: a view of a live stream counts; after a takeover the site answers 409.
    const StreamSource source = runTask(services->openVideo(kUser, "101", "101001"));
    EXPECT_NO_THROW(runTask(services->reportViewTime(source.tokenTwo)));
    // The token stays the same as in the successful report before, so the lost session alone
    // causes the refusal.
    h.sim.takeover(kUser);
    EXPECT_THROW(runTask(services->reportViewTime(source.tokenTwo)), SessionKickedError);
}

TEST(StreamResolution, PlayTokenAnswers) {
    struct Case {
        int status;
        QString body;
        std::optional<QString> token;
    };
    // Spaces and a pair of single or double quotes around the token are removed before it is
    // judged, so a quoted abc counts as 3 characters and is too short, while 8 are enough. A lone
    // quote must not be taken for both ends of a pair. Status 302 is refused although its body
    // would pass as a token.
    const Case cases[] = {
        {200, "abcdefgh", "abcdefgh"},     {200, " \"abcdefgh\" ", "abcdefgh"},
        {200, "'abcdefgh'", "abcdefgh"},   {200, "\"abc\"", std::nullopt},
        {200, "abcd efgh", std::nullopt},  {200, "0", std::nullopt},
        {200, "\"", std::nullopt},         {200, "<html>login</html>", std::nullopt},
        {302, "abcdefghij", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stream::parseTokenOne(c.status, c.body), c.token) << c.body.toStdString();
}

TEST(StreamResolution, PlayPageChecks) {
    const QString page403 =
        "Không có quyền mở trang phát video (403). Token/phiên có thể đã hết hạn — thử lại hoặc "
        "đăng nhập lại.";
    // A normal page may link to the security page, so the link alone must not fail it. This one
    // has over 600 characters and passes; the short one below, 280 + 9 = 289 characters, is taken
    // for the security page itself.
    const QString longLink = QString(600, 'x') + "<a href=\"/security\">";
    struct Case {
        const char* name;
        int status;
        QString body;
        QString error; // "" passes; otherwise "kicked:" or "web:" and the message
    };
    // The two kinds of error must not be mixed up: a kicked session means another device took
    // over, a web error concerns the page or its session. Letter case is ignored for the forbidden
    // text but counts for the sharing phrase, as its version in capitals passes.
    const Case cases[] = {
        {"status 403", 403, "", "web:" + page403},
        {"forbidden in any case", 200, "<h1>403 FoRbIdDeN</h1>", "web:" + page403},
        {"permission", 200, "You don't have Permission to access", "web:" + page403},
        {"other device", 200, "Bạn đã đăng nhập trên thiết bị khác",
         "kicked:Tài khoản đã đăng nhập trên thiết bị khác. Đăng nhập lại trên máy này để tiếp tục xem."},
        {"sharing", 200, "phát hiện bạn lén lút dùng tài khoản",
         "kicked:Tài khoản của bạn đã bị login trên thiết bị khác. Vui lòng kiểm tra lại"},
        {"sharing in capitals passes", 200, "LÉN LÚT DÙNG TÀI KHOẢN", ""},
        {"mobile", 200, "Phiên bản mobile đang được phát triển",
         "web:Máy chủ chặn phát trên luồng mobile (Mobile Mode website). Cần device binding native hoặc xem "
         "trên PC "
         "/ tài khoản được cấp Mobile Mode."},
        {"short security page", 200, QString(280, 'x') + "/security", "web:Play page redirected to security"},
        {"long page linking to security", 200, longLink, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays empty when the check passes. The prefix added in the handlers makes the type of
        // the error part of the comparison, not just its message.
        QString got;
        try {
            stream::checkPlayPage(c.status, c.body);
        } catch (const SessionKickedError& e) {
            got = "kicked:" + e.message();
        } catch (const WebSessionError& e) {
            got = "web:" + e.message();
        }
        EXPECT_EQ(got, c.error);
    }
}

TEST(StreamResolution, StreamTokenAndFileIdFromThePage) {
    // Looks like a stream link and comes first in the page, so a search that began with the
    // loosest pattern would return its 32 letters instead of the real token.
    const QString decoy = "<img src=\"/img/stream/" + QString(32, 'a') + "/x.png\">";
    const QString right = "/khoa-hoc/stream/" + kHex32 + "/folder/video_1.m3u8";
    const QString page = decoy + "<source src=\"" + right + "\">";
    EXPECT_EQ(stream::findStreamToken(page), kHex32) << "only the playlist pattern takes the later link";
    // The folder stays and the ".m3u8" goes; streamUrl adds the suffix again when it builds the
    // address.
    EXPECT_EQ(stream::findStreamFileId(page), "folder/video_1");
    EXPECT_EQ(stream::findStreamToken(decoy), QString(32, 'a')) << "the loosest pattern as the last resort";
    EXPECT_EQ(stream::findStreamToken("<p>no stream</p>"), std::nullopt);

    // Without a playlist name the first path segment, without any the resolver uses the video id.
    EXPECT_EQ(stream::findStreamFileId("/khoa-hoc/stream/" + kHex32 + "/abc-1_x?q"), "abc-1_x");
    // With nothing after the token there is no id to find, and the result is nullopt rather than
    // an empty string.
    EXPECT_EQ(stream::findStreamFileId("/khoa-hoc/stream/" + kHex32 + "/"), std::nullopt);

    // All three trailing slashes are dropped before the path is joined, and the suffix is added
    // because "a/b" lacks it; the next check shows that an existing one is not doubled.
    EXPECT_EQ(stream::streamUrl("https://s.example///", kHex32, "a/b"),
              "https://s.example/khoa-hoc/stream/" + kHex32 + "/a/b.m3u8");
    EXPECT_EQ(stream::streamUrl("https://s.example", kHex32, "a/b.m3u8"),
              "https://s.example/khoa-hoc/stream/" + kHex32 + "/a/b.m3u8");
    // An empty path still gives the root with its slash, not the bare host.
    EXPECT_EQ(stream::refererFor("https://s.example//", ""), "https://s.example/");
    EXPECT_EQ(stream::refererFor("https://s.example//", "/khoa-hoc/1"), "https://s.example/khoa-hoc/1");
}

// The first test computes its expected header with playPageSignature itself, so it would follow a
// change of format. This literal pins the version line, the order of the fields and the newlines
// between them; changing one of these gives a different digest.
TEST(StreamResolution, SignatureOfOneFixedInput) {
    // Computed independently: printf 'v1\n1001\n101\n101001\ntok12345' | openssl dgst -sha256 -hmac KEY
    EXPECT_EQ(stream::playPageSignature("KEY", "1001", "101", "101001", "tok12345"),
              "5f2a25396d753bac1a8757a6275ea802fb1569b64d97d64913c5f3e6eac9d1af");
}

} // namespace
