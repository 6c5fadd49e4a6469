// The rules of one playback session (seeks, retries, failure classes, reports) over scripted services.
#include "player/PlaybackSession.h"
#include "core/MediaEngine.h"
#include "testsupport/TestSupport.h"

#include <deque>

using namespace hlv;
using namespace std::chrono_literals;
using Kind = PlaybackState::Kind;

namespace {

// Answers every call at once: openVideo with the next scripted failure, else a stream.
class ScriptedServices : public PlaybackServices {
public:
    // The last argument is the retry budget, 3, which the tests below count against. The two null
    // arguments stand where the real services would be, since the calls scripted here are answered
    // without them.
    ScriptedServices(int maxSeekCount, std::chrono::milliseconds minSeekInterval)
        : PlaybackServices(nullptr, nullptr,
                           std::make_shared<PlaybackPolicy>(maxSeekCount, minSeekInterval, 3)) {}

    // Finishes without suspending, so a whole load is over when loadVideo() returns and the tests
    // can read the states without an event loop. An exception thrown in here is stored in the task
    // and meets the session where it awaits.
    QCoro::Task<StreamSource> openVideo(QString, QString courseId, QString videoId) override {
        // Counted before a scripted failure is thrown, so failed openings are included.
        ++opens;
        if (!openFailures.empty()) {
            std::exception_ptr failure = openFailures.front();
            // Removed before it is thrown, so that each scripted failure serves one opening and
            // the next one can succeed.
            openFailures.pop_front();
            std::rethrow_exception(failure);
        }
        StreamSource source;
        source.streamUrl = "http://site/khoa-hoc/stream/t/" + videoId + ".m3u8";
        source.tokenTwo = "t";
        source.courseId = courseId;
        source.videoId = videoId;
        co_return source;
    }
    QCoro::Task<VideoLocation> locateVideo(QString) override {
        if (!locatedName)
            throw ApiError("no location");
        co_return VideoLocation{*locatedName};
    }
    QCoro::Task<void> reportViewTime(QString id) override {
        viewTimeIds.append(id);
        // Unlike the opening failures, this one is not used up: it applies to each tick until a
        // test replaces it.
        if (viewTimeFailure)
            std::rethrow_exception(viewTimeFailure);
        co_return;
    }
    QCoro::Task<void> reportVideoEnded(QString courseId, QString videoId) override {
        ended.append(courseId + "/" + videoId);
        throw TransportError(TransportErrorKind::connectionError, "down");
        // Not reached, yet needed: a function is a coroutine only if it contains a coroutine
        // keyword. Without it the exception would leave the call itself instead of travelling in
        // the task.
        co_return;
    }

    int opens = 0;
    std::deque<std::exception_ptr> openFailures;
    std::optional<QString> locatedName;
    QStringList viewTimeIds;
    std::exception_ptr viewTimeFailure;
    QStringList ended;
};

// A session on scripted services with a record of what it publishes. The services are declared
// before the session because the session is constructed from them; the recorder is connected
// before any load, so no state is missed.
struct Fixture {
    explicit Fixture(int maxSeekCount = 200, std::chrono::milliseconds interval = 400ms)
        : services(std::make_shared<ScriptedServices>(maxSeekCount, interval)), session(services) {
        QObject::connect(&session, &PlaybackSession::stateEmitted,
                         [this](const PlaybackState& state) { states.push_back(state); });
    }
    void load(const QString& video = "101001") { session.loadVideo("1001", "101", video, "Từ sự kiện"); }
    // Requires that at least one state was published, so it must follow a load or another call
    // that emits.
    const PlaybackState& last() const { return states.back(); }

    std::shared_ptr<ScriptedServices> services;
    PlaybackSession session;
    std::vector<PlaybackState> states;
};

// An arbitrary instant. The session is given the time of each seek, so intervals of milliseconds
// or hours are tested without waiting.
const PlaybackInstant t0{std::chrono::seconds(1000)};

TEST(PlaybackSession, LoadsThroughTwoLoadingStatesToReady) {
    Fixture f;
    f.load();
    ASSERT_EQ(f.states.size(), 3u);
    EXPECT_EQ(f.states[0].message, "Đang kiểm tra quyền xem...");
    EXPECT_EQ(f.states[1].message, "Đang mở stream video...");
    EXPECT_EQ(f.last().kind, Kind::ready);
    EXPECT_EQ(f.last().title, "Từ sự kiện") << "a failed location lookup keeps the event's title";
    EXPECT_EQ(f.last().courseId, "101");
    EXPECT_TRUE(f.last().canSeek);

    // The name from the location lookup takes the place of the event's title when the lookup
    // succeeds.
    f.services->locatedName = "Tên thật";
    f.load();
    EXPECT_EQ(f.last().title, "Tên thật");
    EXPECT_EQ(f.session.stateName(), "ready");
}

TEST(PlaybackSession, SeekRules) {
    struct Request {
        std::chrono::milliseconds at;
        Kind outcome;
        bool canSeekAfter;
    };
    struct Case {
        const char* name;
        int cap;
        std::vector<Request> requests;
    };
    // In the second case 400 ms is approved because the interval runs from the last approved seek
    // at 0 ms; had the denial at 399 ms counted, only 1 ms would have passed. 799 ms is again 399
    // ms after an approval. In the third case the second approval uses up the cap, so canSeek
    // turns false at once, and 5000 ms is denied although the interval is long over.
    const Case cases[] = {
        {"cap 0", 0, {{0ms, Kind::seekDenied, false}}},
        {"400 ms edge; a denial moves nothing",
         1000,
         {{0ms, Kind::seekApproved, true},
          {399ms, Kind::seekDenied, true},
          {400ms, Kind::seekApproved, true},
          {799ms, Kind::seekDenied, true}}},
        {"cap 2",
         2,
         {{0ms, Kind::seekApproved, true},
          {1000ms, Kind::seekApproved, false},
          {5000ms, Kind::seekDenied, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.cap, 400ms);
        f.load();
        EXPECT_EQ(f.last().canSeek, c.cap > 0);
        for (const Request& r : c.requests) {
            SCOPED_TRACE(r.at.count());
            const size_t before = f.states.size();
            f.session.seekRequested(12s, t0 + r.at);
            // Each request publishes exactly two states: the outcome, then ready again. That is
            // why the outcome is read at `before` here and at size() - 2 further down.
            ASSERT_EQ(f.states.size(), before + 2);
            EXPECT_EQ(f.states[before].kind, r.outcome);
            EXPECT_EQ(f.last().kind, Kind::ready);
            EXPECT_EQ(f.last().canSeek, r.canSeekAfter);
            if (r.outcome == Kind::seekApproved)
                EXPECT_EQ(f.states[before].target, 12s);
        }
    }

    // The two reasons for a denial have different texts: the cap, with its number filled in, and
    // the interval, here broken by a seek 1 ms after an approved one.
    Fixture capped(0, 400ms);
    capped.load();
    capped.session.seekRequested(1s, t0);
    EXPECT_EQ(capped.states[capped.states.size() - 2].message,
              "Đã đạt giới hạn tua video (0). Xem tuần tự hoặc mở lại bài.");
    Fixture quick(5, 400ms);
    quick.load();
    quick.session.seekRequested(1s, t0);
    quick.session.seekRequested(1s, t0 + 1ms);
    EXPECT_EQ(quick.states[quick.states.size() - 2].message, "Tua quá nhanh. Chờ một chút rồi thử lại.");
}

TEST(PlaybackSession, TwoHundredSeeksReachTheCapAndAReloadStartsAgain) {
    Fixture f(200, 400ms);
    f.load();
    // One second apart, beyond the 400 ms interval, so each of the 200 is approved and counted.
    for (int i = 0; i < 200; ++i)
        f.session.seekRequested(1s, t0 + std::chrono::seconds(i));
    EXPECT_EQ(f.session.seekCount(), 200);
    EXPECT_FALSE(f.last().canSeek);
    // An hour later the cap still holds: it counts the seeks of this load and does not recover
    // with time.
    f.session.seekRequested(1s, t0 + 1h);
    EXPECT_EQ(f.states[f.states.size() - 2].message,
              "Đã đạt giới hạn tua video (200). Xem tuần tự hoặc mở lại bài.");
    EXPECT_FALSE(f.last().canSeek);

    f.session.retryVideo();
    EXPECT_EQ(f.session.seekCount(), 0);
    EXPECT_TRUE(f.last().canSeek);
}

TEST(PlaybackSession, ASeekOutsideTheReadyStateIsDropped) {
    Fixture f;
    // The failed opening leaves the session in the failed state, where a seek gets neither an
    // approval nor a denial.
    f.services->openFailures.push_back(std::make_exception_ptr(ApiError("x")));
    f.load();
    const size_t before = f.states.size();
    f.session.seekRequested(1s, t0);
    EXPECT_EQ(f.states.size(), before);
}

TEST(PlaybackSession, FailuresOfTheOpeningAndTheirFlags) {
    const QString text403 =
        "Không có quyền phát video (403). Phiên đăng nhập có thể hết hạn — đăng nhập lại hoặc thử lại.";
    struct Case {
        const char* name;
        std::exception_ptr failure;
        Kind kind;
        QString message; // "" : the failure's own text
        bool relogin, retry, kicked, locked;
    };
    // The exception type alone does not decide the flags: most web session errors ask for a new
    // sign-in, while the "mobile" one offers a retry, since signing in again would not change it.
    // A 403 in the text is replaced by the general message, an empty block reason gets a default
    // text, and "Exception: " and "Bad state: " are stripped from the front.
    const Case cases[] = {
        {"kicked", std::make_exception_ptr(SessionKickedError("Đã đăng nhập nơi khác")), Kind::failed,
         "Đã đăng nhập nơi khác", true, false, true, false},
        {"locked", std::make_exception_ptr(PrePlayBlockedError(PrePlayBlockReason::accountLocked, "Khóa")),
         Kind::blocked, "Khóa", false, false, false, true},
        {"paused", std::make_exception_ptr(PrePlayBlockedError(PrePlayBlockReason::coursePaused, "")),
         Kind::blocked, "Không thể phát video", false, false, false, false},
        {"token 403",
         std::make_exception_ptr(WebSessionError(
             "Không có quyền lấy token phát (403 Forbidden). Phiên web hết hạn — đăng nhập lại.")),
         Kind::failed, text403, true, false, false, false},
        {"not signed in",
         std::make_exception_ptr(WebSessionError("token-video-one failed (not logged into web session).")),
         Kind::failed, "", true, false, false, false},
        {"security", std::make_exception_ptr(WebSessionError("Play page redirected to security")),
         Kind::failed, "", true, false, false, false},
        {"no stream token",
         std::make_exception_ptr(StreamTokenError(
             "Không lấy được token stream từ trang phát. Kiểm tra đăng nhập web hoặc thử lại sau.")),
         Kind::failed, "", true, false, false, false},
        {"mobile",
         std::make_exception_ptr(
             WebSessionError("Máy chủ chặn phát trên luồng mobile (Mobile Mode website). Cần "
                             "device binding native hoặc xem trên PC / tài khoản được cấp Mobile "
                             "Mode.")),
         Kind::failed, "", false, true, false, false},
        {"time-out", std::make_exception_ptr(TransportError(TransportErrorKind::receiveTimeout, "")),
         Kind::failed, "Máy chủ ngừng gửi dữ liệu giữa chừng. Vui lòng thử lại.", false, true, false, false},
        {"generic with prefixes", std::make_exception_ptr(std::runtime_error("Exception: Bad state: hỏng")),
         Kind::failed, "hỏng", false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.services->openFailures.push_back(c.failure);
        f.load();
        const PlaybackState& s = f.last();
        EXPECT_EQ(s.kind, c.kind);
        // An empty expectation skips the comparison and leaves the flags to be checked.
        if (!c.message.isEmpty())
            EXPECT_EQ(s.message, c.message);
        EXPECT_EQ(s.needsRelogin, c.relogin);
        EXPECT_EQ(s.canRetry, c.retry);
        EXPECT_EQ(s.sessionKicked, c.kicked);
        EXPECT_EQ(s.accountLocked, c.locked);
    }
}

TEST(PlaybackSession, FourFailedOpensUseTheRetryBudget) {
    Fixture f;
    f.load();
    // The load is opening 1 and the three failures bring openings 2, 3 and 4, each of which
    // succeeds at once, so the state is ready again. Opening a source does not restore the budget;
    // resetRetries() does.
    for (int i = 1; i <= 3; ++i) {
        f.session.playerFailed("Failed to open http://site/x.m3u8");
        EXPECT_EQ(f.services->opens, 1 + i) << "an automatic retry";
        EXPECT_EQ(f.last().kind, Kind::ready);
    }
    // The budget spent: the student is told so (the engine's text is the log's) and may start a new round.
    f.session.playerFailed("Failed to open http://site/x.m3u8");
    EXPECT_EQ(f.services->opens, 4);
    EXPECT_EQ(f.last().kind, Kind::failed);
    EXPECT_EQ(f.last().message, "Không phát được video sau 3 lần thử. Kiểm tra mạng hoặc thử lại sau.");
    EXPECT_TRUE(f.last().canRetry);
    EXPECT_FALSE(f.last().needsRelogin);
    // Giving up also clears the count; this is what lets the student's retry below start a round
    // of its own.
    EXPECT_EQ(f.session.retryCount(), 0);

    // A retry by hand draws on the same budget as an automatic one, so the new round has two left
    // after it.
    f.session.retryVideo();
    EXPECT_EQ(f.services->opens, 5);
    EXPECT_EQ(f.session.retryCount(), 1) << "the first retry of the new round";
    EXPECT_EQ(f.last().kind, Kind::ready);

    // A stream that opened restores the budget.
    f.session.resetRetries();
    f.session.playerFailed("http error");
    EXPECT_EQ(f.services->opens, 6);
    EXPECT_EQ(f.session.retryCount(), 1);
}

TEST(PlaybackSession, RetryCountIsKeptForTheSameVideoAndResetForAnother) {
    Fixture f;
    f.load();
    f.session.playerFailed("failed to open");
    f.session.playerFailed("failed to open");
    EXPECT_EQ(f.session.retryCount(), 2);
    // Loading the same video again must not refill the budget, or a page that reloads after each
    // failure would retry without end.
    f.load("101001");
    EXPECT_EQ(f.session.retryCount(), 2);
    f.load("101002");
    EXPECT_EQ(f.session.retryCount(), 0);

    // The budget seen by a failed load: retry offered while the count is at most 2.
    f.session.playerFailed("failed to open");
    f.session.playerFailed("failed to open");
    // Queued for the third retry: the count rises to 3 first, then the opening fails, and with the
    // count above 2 no further retry is offered.
    f.services->openFailures.push_back(std::make_exception_ptr(ApiError("mạng chập chờn")));
    f.session.playerFailed("failed to open");
    EXPECT_EQ(f.session.retryCount(), 3);
    EXPECT_FALSE(f.last().canRetry);
    // With the budget spent, a retry by hand ends in the same message but offers no further retry.
    // This differs from a fourth playerFailed(), which clears the count and does offer one.
    f.session.retryVideo();
    EXPECT_EQ(f.last().message, "Không phát được video sau 3 lần thử. Kiểm tra mạng hoặc thử lại sau.");
    EXPECT_FALSE(f.last().canRetry);
}

TEST(PlaybackSession, PlayerFailuresThatNeedASignInOrAnotherEngineEndAtOnce) {
    struct Case {
        QString error;
        bool relogin;
    };
    // A repeated opening would not help in these cases: a 403 needs a new sign-in, and a missing
    // engine stays missing. Both end at once, without touching the retry budget.
    const Case cases[] = {{"http: HTTP error 403 Forbidden", true},
                          {mediaEngineNotInitializedMessage("no core"), false},
                          {"MissingPluginException(No implementation found)", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        Fixture f;
        f.load();
        f.session.playerFailed(c.error);
        EXPECT_EQ(f.services->opens, 1) << "no retry";
        EXPECT_EQ(f.last().kind, Kind::failed);
        EXPECT_EQ(f.last().needsRelogin, c.relogin);
        EXPECT_FALSE(f.last().canRetry);
    }
}

TEST(PlaybackSession, ViewTimeAndEndReports) {
    Fixture f;
    // Before any load there is no video to repeat, so the session publishes a failure text instead
    // of opening something.
    f.session.retryVideo();
    EXPECT_EQ(f.last().message, "Thiếu ngữ cảnh phát video");
    f.session.videoEnded();
    EXPECT_TRUE(f.services->ended.isEmpty()) << "no video yet";

    f.load();
    const size_t before = f.states.size();
    f.services->viewTimeFailure =
        std::make_exception_ptr(TransportError(TransportErrorKind::connectionError, "x"));
    // The stubs record the call before they fail, so the lists show that both reports were sent
    // although neither succeeded.
    f.session.viewTimeTick("t");
    f.session.videoEnded();
    EXPECT_EQ(f.services->viewTimeIds, QStringList{"t"});
    EXPECT_EQ(f.services->ended, QStringList{"101/101001"});
    EXPECT_EQ(f.states.size(), before) << "a plain network error and a failed end report change nothing";

    // A kicked session is recognised here by the words in the text, as the exception is a plain
    // runtime_error. The next case is recognised by its type and shows its own message.
    f.services->viewTimeFailure = std::make_exception_ptr(std::runtime_error("HTTP 409 SESSION_KICKED"));
    f.session.viewTimeTick("t");
    EXPECT_TRUE(f.last().sessionKicked);
    EXPECT_TRUE(f.last().needsRelogin);

    f.services->viewTimeFailure = std::make_exception_ptr(SessionKickedError("Bị đăng xuất"));
    f.session.viewTimeTick("t");
    EXPECT_EQ(f.last().message, "Bị đăng xuất");
    EXPECT_TRUE(f.last().sessionKicked);

    // After closing, a load runs without publishing; the recorder is still connected, so an
    // emitted state would be seen.
    f.session.close();
    const size_t closed = f.states.size();
    f.load();
    EXPECT_EQ(f.states.size(), closed) << "a closed session publishes nothing";
}

TEST(PlaybackPolicy, Texts) {
    struct Case {
        QString text, described;
        bool kicked, relogin, unsupported;
    };
    const QString engineText =
        "Trình phát video chưa được hỗ trợ trên nền tảng này. Hãy cài đặt trình phát đa phương "
        "tiện (libmpv) rồi cài đặt lại ứng dụng.";
    // The prefixes are removed in a fixed order, "Exception: " before "Bad state: ", so in the
    // reverse order only "Bad state: " goes. Matching ignores case, also for accented letters.
    // Each text that counts as kicked also needs a new sign-in, but not the other way round.
    const Case cases[] = {
        {"Exception: Bad state: x", "x", false, false, false},
        {"Bad state: Exception: x", "Exception: x", false, false, false},
        {"You don't have PERMISSION TO ACCESS",
         "Không có quyền phát video (403). Phiên đăng nhập có thể hết hạn — đăng nhập lại hoặc thử lại.",
         false, true, false},
        {"MissingPluginException(No implementation found for method)", engineText, false, false, true},
        {"Tài khoản của bạn đã bị login trên thiết bị khác",
         "Tài khoản của bạn đã bị login trên thiết bị khác", true, true, false},
        {"LÉN LÚT", "LÉN LÚT", true, true, false},
        {"libmpv not initialized: x", "libmpv not initialized: x", false, false, true},
        {"Not initialized", "Not initialized", false, false, false},
        {"Cần đăng nhập lại", "Cần đăng nhập lại", false, true, false},
        {"TransportError [connectionError]: Connection refused",
         "TransportError [connectionError]: Connection refused", false, false, false},
    };
    // Each text goes through all four functions, so a phrase added to one of them that also
    // catches texts meant for another shows up here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(PlaybackPolicy::describeError(c.text), c.described);
        EXPECT_EQ(PlaybackPolicy::isSessionKicked(c.text), c.kicked);
        EXPECT_EQ(PlaybackPolicy::needsRelogin(c.text), c.relogin);
        EXPECT_EQ(PlaybackPolicy::isUnsupportedEngine(c.text), c.unsupported);
    }
}

} // namespace
