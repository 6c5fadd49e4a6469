// Tests of the course-service simulator: each test starts the real binary on a
// free port and talks to it over HTTP, like the client does.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs the simulator binary as a child process and checks its answers from outside, as HTTP or TLS
// responses, raw socket bytes or exit statuses. SimProcess owns one child and learns its ports
// from the child's standard output; SimTest gives each fixture test its own child and client, so
// changed passwords, clocks and fault rules end with the test. The play tests share one path: an
// API sign-in, a web session made from it, a play token, a signature over that token, then the
// play page that names the stream. The paths under /__sim/ set up the simulated state between
// those steps, and many tests depend on the order of such calls.
extern char **environ;

namespace {

using nlohmann::json;

// Streams answer 403 to a desktop browser's agent and to an empty one, so every request for a
// playlist or a segment has to send this text.
const std::string kUserAgent =
    "Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Mobile Safari/537.36 HLVMobile/1.0";
const std::string kApi = "/halvenor/api";
// Form endpoints look at the content type as well as the body: the login path answers 415 to the
// same kind of request sent as application/json.
const std::string kForm = "application/x-www-form-urlencoded";

// HMAC-SHA256 as 64 lowercase hex digits. The key is used as the text it is, so a device key of 64
// hex digits goes in as 64 bytes and is not decoded to 32 first; decoding it would change every
// signature.
std::string hmacHex(const std::string &key, const std::string &msg) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char *>(msg.data()), msg.size(), mac, &len);
  std::string out;
  // Two hex digits and the terminating zero. The zero padding in the format keeps small bytes two
  // digits wide, so 0x0a becomes "0a" and the length stays fixed.
  char buf[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", mac[i]);
    out += buf;
  }
  return out;
}

// Value under the first key, else the second (the service spells keys both ways).
json either(const json &j, const std::string &a, const std::string &b) {
  // A key that is present but null counts as missing: {"ID": null, "Id": "SUCCESS"} gives
  // "SUCCESS". When neither key has a value the result is a JSON null, on which number() throws
  // and which text() turns into "null".
  if (j.contains(a) && !j[a].is_null()) return j[a];
  if (j.contains(b) && !j[b].is_null()) return j[b];
  return nullptr;
}

// Whole number from a number or a numeric text.
long long number(const json &v) {
  // Both spellings give the same value, so 1 and "1" compare equal in the tests. Null, booleans,
  // arrays and objects end in the exception below, which fails the running test with the offending
  // value in its message.
  if (v.is_number()) return v.get<long long>();
  if (v.is_string()) return std::stoll(v.get<std::string>());
  throw std::runtime_error("not a number: " + v.dump());
}

// Strings come out without their JSON quotes, and other values in their JSON form, so an id sent
// as 1001 or as "1001" gives the same text for use in a path or a form.
std::string text(const json &v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Starts hlv-course-sim on a free port and stops it at the end of the test.
class SimProcess {
public:
  // Returns once the simulator has reported its port, so callers can connect at once without
  // polling. There is no timeout: a child that stays alive and silent keeps the constructor
  // waiting.
  explicit SimProcess(std::vector<std::string> extra = {}) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args = {HLV_SIM_BINARY, "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char *> argv;
    // The argument vector points into the strings of args, so args must not change between this
    // loop and the spawn. The null pointer added after the loop marks the end of the list.
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe; this is how the port picked
    // for "--port 0" gets back to the test.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // The child reads end of file from /dev/null instead of sharing the test runner's own input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // posix_spawn does not search PATH, so HLV_SIM_BINARY has to be a usable path and not a bare
    // program name.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start the simulator");
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copy of the write end. While it is open, a child that dies
    // before reporting its port causes no end of file, and the read loop below would wait forever.
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
    char line[512];
    while (fgets(line, sizeof line, out_)) {
      std::string l(line);
      if (l.rfind("listening http://127.0.0.1:", 0) == 0) {
        port_ = std::stoi(l.substr(std::string("listening http://127.0.0.1:").size()));
        break;
      }
    }
    // The TLS listener, when it could bind, is named on the next line.
    if (port_ > 0 && fgets(line, sizeof line, out_)) {
      const std::string l(line), prefix = "listening https://localhost:";
      if (l.rfind(prefix, 0) == 0) tlsPort_ = std::stoi(l.substr(prefix.size()));
    }
    if (port_ <= 0) {
      // The destructor does not run for an object whose constructor throws, so the child and the
      // pipe have to be released here by hand.
      stop();
      throw std::runtime_error("the simulator did not report its port");
    }
  }
  ~SimProcess() { stop(); }
  // Can be called more than once: the process id and the stream are cleared after use, so the
  // destructor does nothing after an explicit stop. It waits for the child to exit, which lets a
  // test measure how long a stop takes and lets a following process open the same state directory.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    // The read end is closed after the child has gone, so output written during its shutdown still
    // has a pipe with a reader.
    if (out_) fclose(out_);
    out_ = nullptr;
  }
  int port() const { return port_; }
  int tlsPort() const { return tlsPort_; }
  // The host is spelled as a number here and as localhost in tlsBase. Tests compare these texts
  // with URLs the simulator hands out, so the two spellings are not interchangeable even though
  // both reach this machine.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string tlsBase() const { return "https://localhost:" + std::to_string(tlsPort_); }

private:
  // Positive while there is a child to stop. The check in stop() also matters because kill() with
  // -1 would signal every process the user may signal.
  pid_t pid_ = -1;
  int port_ = 0;
  // Stays 0 when no TLS line was read; the TLS tests assert that it is above 0 before they
  // connect.
  int tlsPort_ = 0;
  FILE *out_ = nullptr;
};

class SimTest : public ::testing::Test {
public: // the table-driven cases call the helpers through a reference
  SimProcess sim;
  // Has to be declared after sim: members are initialised in declaration order, and this one needs
  // the port that the simulator has reported by then.
  httplib::Client http{"127.0.0.1", sim.port()};

  // A first request that needs media waits while they are made, so reads get 30 seconds rather
  // than the library's shorter default.
  void SetUp() override { http.set_read_timeout(30, 0); }

  // The body goes out as given. Callers have to percent-encode values that contain characters such
  // as & or % themselves; the plain mail addresses and passwords used here need no encoding.
  httplib::Result putForm(const std::string &path, const std::string &body) {
    return http.Put(path, {{"User-Agent", kUserAgent}}, body, kForm);
  }
  httplib::Result postForm(const std::string &path, const std::string &body) {
    return http.Post(path, {{"User-Agent", kUserAgent}}, body, kForm);
  }
  // The HTTP status is not looked at, so an error answer with a JSON body is returned like any
  // other. A missing answer and a body that is not JSON both throw, which fails the test.
  json getJson(const std::string &path) {
    auto r = http.Get(path);
    if (!r) throw std::runtime_error("no answer for " + path);
    return json::parse(r->body);
  }
  // The body is sent for POST and PUT and ignored otherwise; any other method name than these and
  // DELETE becomes a GET. The status is dropped, so tests that expect a 400 call the client
  // directly, and tests that must know a setting was taken compare the returned JSON.
  json control(const std::string &method, const std::string &path, const json &body = json::object()) {
    httplib::Result r = method == "POST" ? http.Post(path, body.dump(), "application/json")
                        : method == "PUT" ? http.Put(path, body.dump(), "application/json")
                        : method == "DELETE" ? http.Delete(path)
                                             : http.Get(path);
    if (!r) throw std::runtime_error("no answer for " + path);
    return json::parse(r->body);
  }
  // Moves the simulator's own clock, so expiry can be tested without sleeping: 180 seconds make a
  // play token stale and 301 seconds end a reset code.
  void advanceClock(int seconds) { control("POST", "/__sim/clock", {{"advanceSeconds", seconds}}); }

  // API sign-in; returns the user id (or "" when refused).
  std::string apiSignIn(const std::string &user, const std::string &password, const std::string &deviceKey) {
    // The key sent as tks is the one that play page signatures are checked against afterwards, so
    // a test must keep it together with the user id. A new sign-in also ends the account's older
    // web sessions.
    auto r = putForm(kApi + "/users/login", "userName=" + user + "&password=" + password + "&tks=" + deviceKey +
                                                "&pf=macos");
    if (!r) return "";
    const json j = json::parse(r->body);
    if (number(j["Login"]) != 1) return "";
    return text(j["IDUser"]);
  }

  // Remember-me bridge: fresh cookie pair from the API, then the site's sign-in
  // page turns it into a web session. Returns the PHPSESSID (or "").
  std::string bridge(const std::string &userId) {
    const json cookie = getJson(kApi + "/users/cookie/" + userId);
    auto r = http.Get("/dang-nhap", {{"Cookie", "rmbm=1; ckid=" + text(cookie["IDCookie"]) +
                                                    "; tkli=" + text(cookie["newToken"]) + "; tono=0; bqcq=9"},
                                     {"User-Agent", kUserAgent}});
    // Success is the redirect. A 200 here means the sign-in page was shown again, so there is no
    // session to return.
    if (!r || r->status != 302) return "";
    return sessionCookie(*r);
  }

  static std::string sessionCookie(const httplib::Response &r) {
    // An answer may carry several Set-Cookie headers, so all are looked at until the name matches.
    for (std::size_t i = 0; i < r.get_header_value_count("Set-Cookie"); ++i) {
      const std::string c = r.get_header_value("Set-Cookie", i);
      // The name and its equals sign take 10 characters. In "PHPSESSID=abc; path=/" the semicolon
      // is at 13, so 3 characters are taken and the result is "abc". Without a semicolon the count
      // is huge and the rest of the text is taken.
      if (c.rfind("PHPSESSID=", 0) == 0) return c.substr(10, c.find(';') - 10);
    }
    return "";
  }

  struct Student {
    // The user id, the web session id and the key given at the API sign-in. The three belong
    // together: a play page wants the session in its cookie and a signature made from the id and
    // the key.
    std::string id, sid, deviceKey;
  };
  Student signIn(const std::string &user = "hocvien@hlv.vn", const std::string &password = "hocvien123") {
    Student s;
    s.deviceKey = std::string(64, 'a');
    // Varies the first character from a to f, so the key remains 64 hex digits. It differs from
    // the keys of only f, b or 0 that tests use for another device or a wrong key.
    s.deviceKey[0] = static_cast<char>('a' + rand() % 6);
    // The API sign-in has to come first: it gives the id that the bridge needs, and done
    // afterwards it would end the session just made.
    s.id = apiSignIn(user, password, s.deviceKey);
    s.sid = bridge(s.id);
    return s;
  }

  // Session check verdict; "valid" comes as a boolean or as "1"/"0".
  bool sessionValid(const std::string &userId, const std::string &sid) {
    const json v = getJson(kApi + "/users/session/check/" + userId + "/" + sid)["valid"];
    if (v.is_boolean()) return v.get<bool>();
    return number(v) == 1;
  }

  httplib::Headers page(const std::string &sid) {
    // The site root is enough as Referer for pages and for the play token. The stream refuses it
    // and wants the play page's address, so stream requests build their own headers.
    return {{"Cookie", "PHPSESSID=" + sid}, {"User-Agent", kUserAgent}, {"Referer", sim.base() + "/"}};
  }

  std::string playToken(const std::string &sid) {
    auto r = http.Get("/token-video-one", page(sid));
    std::string t = r ? r->body : "";
    // The token may come as a JSON string, so "abc" with its quotes becomes abc. The size check
    // keeps front() and back() away from an empty body and a single quote from counting as a pair.
    // A session that is not valid gives the text 0.
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
    return t;
  }

  std::string signature(const Student &s, const std::string &course, const std::string &video,
                        const std::string &token) {
    // The signed text is five fields joined by line feeds with none at the end, for example v1,
    // 1001, 101, 101001 and the token. Order and separators have to match the simulator's exactly,
    // and a change in any field gives another signature.
    return hmacHex(s.deviceKey, "v1\n" + s.id + "\n" + course + "\n" + video + "\n" + token);
  }

  httplib::Result playPage(const Student &s, const std::string &course, const std::string &video,
                           const std::string &token, std::optional<std::string> xtkx) {
    auto headers = page(s.sid);
    // An empty optional leaves the header out altogether, which is a different request from one
    // with an empty or wrong signature.
    if (xtkx) headers.emplace("X-Tkx", *xtkx);
    return http.Get("/khoa-hoc/" + course + "/" + video + "/" + token, headers);
  }

  // Opens a video the way the client does; returns the play page path and the
  // stream path found in it.
  std::pair<std::string, std::string> openVideo(const Student &s, const std::string &course,
                                                const std::string &video) {
    // A token is accepted once and for a limited time, so each opening fetches its own and signs
    // that one.
    const std::string token = playToken(s.sid);
    auto r = playPage(s, course, video, token, signature(s, course, video, token));
    // This does not stop the test. When the page is refused, the function goes on to return two
    // empty strings, so callers assert that the stream path is not empty before using it.
    EXPECT_TRUE(r && r->status == 200);
    std::smatch m;
    // The excluded characters keep the match inside one quoted attribute of the page. The whole
    // match is used, so the returned path holds the stream id, the clip directory and the playlist
    // name.
    static const std::regex link(R"re(/khoa-hoc/stream/([a-fA-F0-9]{32})/[^"\s>]+\.m3u8)re");
    if (!r || !std::regex_search(r->body, m, link)) return {};
    // The page path goes along with the stream path because the stream accepts requests whose
    // Referer is that page.
    return {"/khoa-hoc/" + course + "/" + video + "/" + token, m[0].str()};
  }
};

// A newer sign-in of the same account, from the API, from the site's form or
// from another device, invalidates every older web session.
TEST_F(SimTest, NewerSignInTakesTheSessionOver) {
  // The two accounts get differently spelled answers from the service, as the password change test
  // shows, so running the same steps for both also exercises the tolerant readers above.
  for (const std::string user : {"hocvien@hlv.vn", "hocvien2@hlv.vn"}) {
    SCOPED_TRACE(user);
    const std::string password = user == "hocvien@hlv.vn" ? "hocvien123" : "hocvien456";
    const Student first = signIn(user, password);
    ASSERT_FALSE(first.sid.empty());
    // Reports the web session to the API in the way the client does; the check that follows must
    // then find it valid.
    auto reg = putForm(kApi + "/users/session", "idUser=" + first.id + "&sessionID=" + first.sid);
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->status, 200);
    EXPECT_TRUE(sessionValid(first.id, first.sid));
    EXPECT_EQ(http.Get("/khoa-hoc", page(first.sid))->status, 200);

    // API sign-in elsewhere: the old session is invalid at once.
    ASSERT_EQ(apiSignIn(user, password, std::string(64, 'f')), first.id);
    EXPECT_FALSE(sessionValid(first.id, first.sid));
    // The loss of a session shows in three ways: the check says invalid, the token endpoint
    // answers 0 instead of a token, and the course page redirects.
    EXPECT_EQ(playToken(first.sid), "0");
    EXPECT_EQ(http.Get("/khoa-hoc", page(first.sid))->status, 302);
    const std::string second = bridge(first.id);
    EXPECT_TRUE(sessionValid(first.id, second));

    // A browser signing in through the form takes it over as well.
    auto form = http.Post("/dang-nhap", "txtEmail=" + user + "&txtPassword=" + password, kForm);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 302);
    // Taken from the form's own answer, because this sign-in makes its session directly and does
    // not go through the bridge.
    const std::string browser = sessionCookie(*form);
    EXPECT_FALSE(sessionValid(first.id, second));
    EXPECT_TRUE(sessionValid(first.id, browser));

    // And so does the test-control takeover.
    control("POST", "/__sim/takeover", {{"user", first.id}});
    EXPECT_FALSE(sessionValid(first.id, browser));
  }
  // A made-up session under a known id and one under another id both get a proper verdict; an
  // answer without a readable value would throw in the helper.
  EXPECT_FALSE(sessionValid("1001", "not-a-session"));
  EXPECT_FALSE(sessionValid("9999", "x"));
}

// Checks what a client sees when signing in fails, and that each failure leads back to a page with
// the sign-in form.
TEST_F(SimTest, SignInRefusalsAndRememberMeFallback) {
  // The empty result comes from a readable answer whose Login is not 1, or from no answer at all;
  // an answer with another shape would throw.
  EXPECT_EQ(apiSignIn("hocvien@hlv.vn", "sai-mat-khau", std::string(64, 'a')), "");
  EXPECT_EQ(apiSignIn("khong-co@hlv.vn", "x", std::string(64, 'a')), "");
  // The locked account signs in; its status carries the lock flag.
  const std::string locked = apiSignIn("bikhoa@hlv.vn", "bikhoa123", std::string(64, 'a'));
  ASSERT_FALSE(locked.empty());
  EXPECT_EQ(number(either(getJson(kApi + "/users/status/" + locked), "isLock", "IsLock")), 1);
  EXPECT_EQ(number(either(getJson(kApi + "/users/status/1001"), "isLock", "IsLock")), 0);

  // Stale remember-me cookies and a wrong form password end on the sign-in page.
  auto stale = http.Get("/dang-nhap", {{"Cookie", "ckid=abc; tkli=def"}});
  ASSERT_TRUE(stale);
  // A 200 means that the cookies were not accepted, since an accepted pair is answered with a 302
  // as in bridge(). The txtEmail field shows that the page is the form.
  EXPECT_EQ(stale->status, 200);
  EXPECT_NE(stale->body.find("txtEmail"), std::string::npos);
  auto wrong = http.Post("/dang-nhap", "txtEmail=hocvien%40hlv.vn&txtPassword=nope", kForm);
  ASSERT_TRUE(wrong);
  EXPECT_NE(wrong->body.find("txtEmail"), std::string::npos);
  // A refused form must not hand out a session cookie, or a client that looks only at cookies
  // would take the refusal for a sign-in.
  EXPECT_EQ(sessionCookie(*wrong), "");
  // Without a session the course page sends the browser to the sign-in page.
  auto courses = http.Get("/khoa-hoc");
  ASSERT_TRUE(courses);
  EXPECT_EQ(courses->status, 302);
  EXPECT_NE(courses->get_header_value("Location").find("/dang-nhap"), std::string::npos);
  EXPECT_EQ(courses->get_header_value("Connection"), "close");
}

// Each refusal of the play page is one the client recognises.
TEST_F(SimTest, PlayPageRefusals) {
  struct Case {
    const char *name;
    // Returns the play page answer for a freshly signed-in student.
    std::function<httplib::Result(SimTest &, Student &)> request;
    // Some refusals come with status 200, so the status alone does not tell them from an accepted
    // page; the body text does.
    int status;
    std::string needle; // must occur in the body
  };
  const std::vector<Case> cases = {
      {"no session cookie",
       [](SimTest &t, Student &s) {
         // The token is a good one, so the missing cookie is the one thing wrong with the request.
         const std::string token = t.playToken(s.sid);
         return t.http.Get("/khoa-hoc/101/101001/" + token, {{"User-Agent", kUserAgent}});
       },
       403, "permission to access"},
      {"session taken over",
       [](SimTest &t, Student &s) {
         // The token has to be fetched before the takeover. Afterwards the endpoint would answer
         // 0, and the case would test a bad token instead of a lost session.
         const std::string token = t.playToken(s.sid);
         t.control("POST", "/__sim/takeover", {{"user", s.id}});
         return t.playPage(s, "101", "101001", token, t.signature(s, "101", "101001", token));
       },
       200, "đăng nhập trên thiết bị khác"},
      {"token of another account's session",
       [](SimTest &t, Student &s) {
         const Student other = t.signIn("hocvien2@hlv.vn", "hocvien456");
         // The token belongs to the other account's session while cookie, user id and signature
         // are those of the first student, so the token's owner is the single mismatch.
         const std::string token = t.playToken(other.sid);
         return t.playPage(s, "101", "101001", token, t.signature(s, "101", "101001", token));
       },
       200, "lén lút dùng tài khoản"},
      {"no signature",
       [](SimTest &t, Student &s) { return t.playPage(s, "101", "101001", t.playToken(s.sid), std::nullopt); },
       200, "mobile đang được phát triển"},
      {"signature with another key",
       [](SimTest &t, Student &s) {
         const std::string token = t.playToken(s.sid);
         Student wrongKey = s;
         // The student's own key begins with a letter from a to f, so a key of zeros is sure to
         // differ. Cookie and token stay valid.
         wrongKey.deviceKey = std::string(64, '0');
         return t.playPage(s, "101", "101001", token, t.signature(wrongKey, "101", "101001", token));
       },
       200, "/security"},
      {"signature over another video",
       [](SimTest &t, Student &s) {
         const std::string token = t.playToken(s.sid);
         // Well signed with the right key, but for 101002 while the page asks for 101001. This
         // shows that the video is part of what the simulator checks.
         return t.playPage(s, "101", "101001", token, t.signature(s, "101", "101002", token));
       },
       200, "/security"},
      {"token used twice",
       [](SimTest &t, Student &s) {
         const std::string token = t.playToken(s.sid);
         // The first request is accepted and uses the token up. The second is the same in every
         // byte, so its 403 can come from the reuse alone.
         t.playPage(s, "101", "101001", token, t.signature(s, "101", "101001", token));
         return t.playPage(s, "101", "101001", token, t.signature(s, "101", "101001", token));
       },
       403, "permission to access"},
      {"token no longer fresh",
       [](SimTest &t, Student &s) {
         const std::string token = t.playToken(s.sid);
         // At exactly 180 seconds the token is already refused. The signature is made afterwards
         // and is correct, so age is what decides.
         t.advanceClock(180);
         return t.playPage(s, "101", "101001", token, t.signature(s, "101", "101001", token));
       },
       403, "permission to access"},
      {"course not enrolled",
       [](SimTest &t, Student &s) {
         const std::string token = t.playToken(s.sid);
         // Token and signature are both good for this course, so what is left to refuse is the
         // missing enrolment in 107.
         return t.playPage(s, "107", "107001", token, t.signature(s, "107", "107001", token));
       },
       403, "permission to access"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The cases move the clock, take sessions over and use tokens up. The reset and a new sign-in
    // after it give each case the same start, so their order in the table does not matter.
    control("POST", "/__sim/reset");
    Student s = signIn();
    ASSERT_FALSE(s.sid.empty());
    auto r = c.request(*this, s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_NE(r->body.find(c.needle), std::string::npos) << r->body;
    // No refusal may name a stream, whatever its status, because the client looks for that link in
    // the page.
    EXPECT_EQ(r->body.find("/khoa-hoc/stream/"), std::string::npos);
    // The page that points to /security stays below 500 bytes and the accepted page has at least
    // 500. Both contain that link, so a change in the size of either page has to keep this gap.
    if (c.needle == "/security") EXPECT_LT(r->body.size(), 500u);
  }

  // The accepted page names the stream, and is long enough not to count as a
  // redirect to the security page although it links to it.
  control("POST", "/__sim/reset");
  const Student s = signIn();
  const std::string token = playToken(s.sid);
  // A refused token request gives the single character 0, so the length shows that a real token
  // came back.
  EXPECT_GE(token.size(), 8u);
  auto ok = playPage(s, "101", "101001", token, signature(s, "101", "101001", token));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_TRUE(std::regex_search(ok->body, std::regex(R"(/khoa-hoc/stream/[a-f0-9]{32}/clip-a/index\.m3u8)")));
  EXPECT_GE(ok->body.size(), 500u);
}

// Checks the shortcut that opens a stream without the play page, and that the headers it returns
// are the ones the stream asks for.
TEST_F(SimTest, StreamGrantHandsOutAStreamWithItsHeaders) {
  const Student s = signIn();
  const json grant = control("POST", "/__sim/stream-grant", {{"user", "hocvien@hlv.vn"}, {"course", "101"}, {"video", "101005"}});
  ASSERT_TRUE(grant.contains("url")) << grant.dump();
  EXPECT_EQ(grant["clip"], "clip-long");
  // The signed-in session is reused, so the client stays signed in.
  EXPECT_EQ(grant["headers"]["Cookie"], "PHPSESSID=" + s.sid);
  EXPECT_TRUE(sessionValid(s.id, s.sid));
  httplib::Headers headers;
  // The headers are copied as given, so the request below tests the grant itself and not headers
  // this test would have put together.
  for (const auto &[name, value] : grant["headers"].items()) headers.emplace(name, value.get<std::string>());
  // The client already holds host and port, so the base is cut off and the path remains.
  const std::string path = grant["url"].get<std::string>().substr(sim.base().size());
  auto playlist = http.Get(path, headers);
  ASSERT_TRUE(playlist);
  EXPECT_EQ(playlist->status, 200);
  // The same request without its Referer gets 403, which shows that the returned header is needed
  // and not just decoration.
  headers.erase("Referer");
  EXPECT_EQ(http.Get(path, headers)->status, 403);

  // One unknown user, one video that does not exist in an enrolled course, and one real video in a
  // course without enrolment. The direct POST is used because control() would drop the status.
  for (const json &bad : {json{{"user", "nobody"}, {"course", "101"}, {"video", "101001"}},
                          json{{"user", "1001"}, {"course", "101"}, {"video", "999"}},
                          json{{"user", "1001"}, {"course", "107"}, {"video", "107001"}}}) {
    auto r = http.Post("/__sim/stream-grant", bad.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << bad.dump();
  }
}

// Takes a working stream request, spoils it one part at a time, and then follows the stream until
// a takeover ends it.
TEST_F(SimTest, StreamNeedsSessionRefererAndUserAgent) {
  const Student s = signIn();
  const auto [pagePath, streamPath] = openVideo(s, "101", "101001");
  ASSERT_FALSE(streamPath.empty());
  const httplib::Headers good = {
      {"Cookie", "PHPSESSID=" + s.sid}, {"Referer", sim.base() + pagePath}, {"User-Agent", kUserAgent}};

  auto playlist = http.Get(streamPath, good);
  ASSERT_TRUE(playlist);
  ASSERT_EQ(playlist->status, 200);
  EXPECT_EQ(playlist->body.rfind("#EXTM3U", 0), 0u);
  // Keeps the final slash, so the relative file names in the playlist can simply be appended.
  const std::string dir = streamPath.substr(0, streamPath.rfind('/') + 1);
  auto segment = http.Get(dir + "seg_000.ts", good);
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->status, 200);
  EXPECT_EQ(segment->get_header_value("Content-Type"), "video/mp2t");

  struct Case {
    const char *name;
    httplib::Headers headers;
  };
  // Each row changes one thing in the headers that just worked. The user agent is set to an empty
  // text because the HTTP library adds its own when the header is left out.
  const std::vector<Case> refused = {
      {"no cookie", {{"Referer", sim.base() + pagePath}, {"User-Agent", kUserAgent}}},
      {"unknown session", {{"Cookie", "PHPSESSID=abc"}, {"Referer", sim.base() + pagePath}, {"User-Agent", kUserAgent}}},
      {"no referer", {{"Cookie", "PHPSESSID=" + s.sid}, {"User-Agent", kUserAgent}}},
      {"site root as referer", {{"Cookie", "PHPSESSID=" + s.sid}, {"Referer", sim.base() + "/"}, {"User-Agent", kUserAgent}}},
      {"no user agent", {{"Cookie", "PHPSESSID=" + s.sid}, {"Referer", sim.base() + pagePath}, {"User-Agent", ""}}},
      {"desktop browser user agent",
       {{"Cookie", "PHPSESSID=" + s.sid}, {"Referer", sim.base() + pagePath}, {"User-Agent", "Mozilla/5.0 (X11; Linux)"}}},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.name);
    auto r = http.Get(streamPath, c.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
  }
  // Only the clip of this stream, and only its own files, are served.
  for (const std::string bad : {"clip-b/index.m3u8", "clip-a/../clip-b/index.m3u8", "clip-a/..%2F..%2Fstate.json",
                                "clip-a/index.m3u8.bak", "clip-a/seg_0.ts"}) {
    SCOPED_TRACE(bad);
    // Cutting at the clip directory leaves the path up to the stream id, to which each name is
    // added. The name seg_0.ts fails because this stream's segments are numbered with three
    // digits, as in seg_000.ts.
    auto r = http.Get(dir.substr(0, dir.rfind("clip-a/")) + bad, good);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
  }

  // Opening the stream used one view, however often the playlist is read.
  const json views = getJson(kApi + "/courses/101/" + s.id);
  EXPECT_EQ(number(either(views, "Views", "views")), 7);

  // View time counts; after a takeover the stream and the reports refuse.
  const std::string viewId = streamPath.substr(std::string("/khoa-hoc/stream/").size(), 32);
  EXPECT_EQ(http.Get("/viewtime/" + viewId, page(s.sid))->status, 200);
  control("POST", "/__sim/takeover", {{"user", s.id}});
  EXPECT_EQ(http.Get(streamPath, good)->status, 403);
  auto kicked = http.Get("/viewtime/" + viewId, page(s.sid));
  ASSERT_TRUE(kicked);
  // The report answers 409 with a marker text where the stream answers 403, so a client can tell a
  // takeover from other refusals.
  EXPECT_EQ(kicked->status, 409);
  EXPECT_NE(kicked->body.find("SESSION_KICKED"), std::string::npos);
}

// Each altered playlist as a client fetches it: the playlist, and the files it names answered or missing.
TEST_F(SimTest, AlteredPlaylistsServeTheirOddOrBrokenStreams) {
  const Student s = signIn();
  // Every pass of the loop opens the video once and one more opening follows, nine in all. Each
  // uses a view, so the student needs more than the usual number.
  control("PUT", "/__sim/users/1001", {{"views", {{"101", 100}}}});
  struct File {
    std::string name;
    int status;
    // Left empty where the size does not matter. A value of 0 is a real expectation: the file must
    // be served and have no bytes.
    std::optional<std::size_t> size = std::nullopt;
  };
  struct Case {
    std::string kind;
    std::vector<std::string> playlistHas;    // fragments of the playlist
    std::vector<std::string> playlistLacks;  // fragments it must not have
    std::vector<File> files;
  };
  // The playlist itself is answered with 200 in every row; what is broken is its text or the files
  // it names. The clip has 15 segments, so seg_014.ts is its last, and the live kind differs by
  // lacking the end marker.
  const std::vector<Case> cases = {
      {"empty", {"#EXTM3U"}, {"#EXTINF", "#EXT-X-ENDLIST"}, {}},
      {"not-a-playlist", {"<!DOCTYPE html>"}, {"#EXTM3U"}, {}},
      {"missing-segments", {"seg_000.ts", "#EXT-X-ENDLIST"}, {}, {{"seg_000.ts", 404}, {"seg_014.ts", 404}}},
      {"missing-variant", {"#EXT-X-STREAM-INF", "variant.m3u8"}, {"#EXTINF"}, {{"variant.m3u8", 404}}},
      {"missing-key", {"#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\""}, {}, {{"key.bin", 404}, {"seg_000.ts", 200}}},
      {"empty-segment",
       {"seg_000.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:2.000000,\nseg_empty.ts\n#EXT-X-DISCONTINUITY\n#EXTINF"},
       {},
       {{"seg_empty.ts", 200, 0u}, {"seg_001.ts", 200}}},
      {"huge", {"seg_99999.ts\n#EXT-X-ENDLIST"}, {"seg_100000.ts"}, {{"seg_99999.ts", 200}, {"seg_15.ts", 404}}},
      {"live", {"#EXTINF", "seg_014.ts"}, {"#EXT-X-ENDLIST", "#EXT-X-PLAYLIST-TYPE"}, {{"seg_000.ts", 200}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    // The returned kind is compared because control() hides a refused setting, and the rows after
    // that would test an ordinary playlist. Each pass replaces the setting of the pass before.
    EXPECT_EQ(control("PUT", "/__sim/playlists/101001", {{"kind", c.kind}})["kind"], c.kind);
    const auto [pagePath, streamPath] = openVideo(s, "101", "101001");
    ASSERT_FALSE(streamPath.empty());
    const httplib::Headers headers = {
        {"Cookie", "PHPSESSID=" + s.sid}, {"Referer", sim.base() + pagePath}, {"User-Agent", kUserAgent}};
    auto playlist = http.Get(streamPath, headers);
    ASSERT_TRUE(playlist);
    EXPECT_EQ(playlist->status, 200);
    for (const std::string &fragment : c.playlistHas)
      EXPECT_NE(playlist->body.find(fragment), std::string::npos) << fragment;
    for (const std::string &fragment : c.playlistLacks)
      EXPECT_EQ(playlist->body.find(fragment), std::string::npos) << fragment;
    const std::string dir = streamPath.substr(0, streamPath.rfind('/') + 1);
    for (const File &f : c.files) {
      auto r = http.Get(dir + f.name, headers);
      ASSERT_TRUE(r) << f.name;
      EXPECT_EQ(r->status, f.status) << f.name;
      if (f.size) EXPECT_EQ(r->body.size(), *f.size) << f.name;
    }
    if (c.kind == "missing-key") {
      // Encrypted: whole AES blocks, no transport-stream sync byte where a segment starts.
      const std::string segment = http.Get(dir + "seg_000.ts", headers)->body;
      EXPECT_EQ(segment.size() % 16, 0u);
      EXPECT_NE(segment.front(), 0x47);
    }
    if (c.kind == "huge") {
      std::size_t segments = 0;
      // Stepping one character on after a match keeps find() from returning the same place again.
      for (std::size_t at = 0; (at = playlist->body.find("#EXTINF", at)) != std::string::npos; ++at) ++segments;
      EXPECT_EQ(segments, 100000u);
      // Segment 99999 is the clip's segment 99999 modulo its 15.
      EXPECT_EQ(http.Get(dir + "seg_99999.ts", headers)->body, http.Get(dir + "seg_00009.ts", headers)->body);
    }
  }
  // Only that video's streams are altered, until the setting is removed or the simulator reset.
  EXPECT_EQ(control("GET", "/__sim/playlists"), json({{"101001", "live"}}));
  // The end marker is what the live kind leaves out, so finding it in another video's playlist
  // shows that the setting did not spread.
  const auto other = openVideo(s, "101", "101002");
  auto normal = http.Get(other.second, {{"Cookie", "PHPSESSID=" + s.sid},
                                        {"Referer", sim.base() + other.first},
                                        {"User-Agent", kUserAgent}});
  ASSERT_TRUE(normal);
  EXPECT_NE(normal->body.find("#EXT-X-ENDLIST"), std::string::npos);
  EXPECT_EQ(control("DELETE", "/__sim/playlists/101001")["removed"], 1);
  EXPECT_EQ(control("GET", "/__sim/playlists"), json::object());
  // Set again on another video so that the reset has something to clear; the setting before it was
  // removed by the DELETE.
  control("PUT", "/__sim/playlists/101002", {{"kind", "empty"}});
  control("POST", "/__sim/reset");
  EXPECT_EQ(control("GET", "/__sim/playlists"), json::object());

  // An unknown kind and an unknown video are both refused, each with the other half of the request
  // valid.
  EXPECT_EQ(http.Put("/__sim/playlists/101001", R"({"kind":"odd"})", "application/json")->status, 400);
  EXPECT_EQ(http.Put("/__sim/playlists/999999", R"({"kind":"empty"})", "application/json")->status, 400);
}

// Walks one account through the whole reset. The steps depend on each other's clock moves and
// used-up codes, so they cannot be reordered freely.
TEST_F(SimTest, PasswordResetCodesExpireAndAreLimited) {
  const std::string device(64, 'b');
  const std::string email = "hocvien@hlv.vn";
  auto request = [&] {
    return json::parse(postForm(kApi + "/password-reset/code", "email=" + email + "&deviceId=" + device)->body);
  };
  auto verify = [&](const std::string &code) {
    return json::parse(
        postForm(kApi + "/password-reset/verify", "email=" + email + "&code=" + code + "&deviceId=" + device)->body);
  };
  // Reads the code from the simulator's mailbox, as the student would from the mail. It returns
  // the newest one, so an older code has to be saved before another is asked for.
  auto lastCode = [&] { return text(control("GET", "/__sim/mail/last?email=" + email)["code"]); };

  const json first = request();
  EXPECT_EQ(first["ID"], "SUCCESS");
  // These two periods explain the clock moves below: 61 seconds pass the resend wait of 60, and
  // 301 pass the lifetime of 300.
  EXPECT_EQ(number(first["expiresIn"]), 300);
  EXPECT_EQ(number(first["resendAfter"]), 60);
  EXPECT_TRUE(std::regex_match(lastCode(), std::regex("[A-Z0-9]{6}")));
  EXPECT_EQ(request()["ID"], "RATE_LIMITED");

  // Wrong codes count; the fifth ends the code, even for the right code after it.
  const std::string code = lastCode();
  // The guesses run from ZZZZZ1 to ZZZZZ5 and have the shape of a real code. Four are answered as
  // invalid, and the fifth reaches the limit.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(verify("ZZZZZ" + std::to_string(i))["ID"], i < 5 ? "CODE_INVALID" : "TOO_MANY_ATTEMPTS");
  EXPECT_EQ(verify(code)["ID"], "TOO_MANY_ATTEMPTS");

  // After the resend wait a new code may be asked for; it expires after 300 s.
  advanceClock(61);
  EXPECT_EQ(request()["ID"], "SUCCESS");
  // Also passes the resend wait, so the next request further down is accepted without another move
  // of the clock.
  advanceClock(301);
  EXPECT_EQ(verify(lastCode())["ID"], "CODE_EXPIRED");

  // A good code gives a one-time reset token bound to address and device.
  EXPECT_EQ(request()["ID"], "SUCCESS");
  const json granted = verify(lastCode());
  ASSERT_EQ(granted["ID"], "SUCCESS");
  const std::string token = text(granted["resetToken"]);
  EXPECT_FALSE(token.empty());
  // The code is used up by its first success, so sending it again counts as a wrong code.
  EXPECT_EQ(verify(lastCode())["ID"], "CODE_INVALID");
  auto setPassword = [&](const std::string &dev, const std::string &pw) {
    return json::parse(putForm(kApi + "/password-reset/password",
                               "email=" + email + "&resetToken=" + token + "&deviceId=" + dev + "&passwordNew=" + pw)
                           ->body)["ID"];
  };
  // A token sent from another device is refused but not used up: the next line succeeds with the
  // same token. Once it has set a password, it is refused as well.
  EXPECT_EQ(setPassword(std::string(64, 'c'), "matkhaumoi"), "RESET_TOKEN_INVALID");
  EXPECT_EQ(setPassword(device, "matkhaumoi"), "SUCCESS");
  EXPECT_EQ(setPassword(device, "matkhaumoi2"), "RESET_TOKEN_INVALID");
  // Both sides are checked: the old password no longer signs in, and the new one gives the same
  // user id as before.
  EXPECT_EQ(apiSignIn(email, "hocvien123", device), "");
  EXPECT_EQ(apiSignIn(email, "matkhaumoi", device), "1001");

  // Unknown addresses get the same answer but no mail.
  EXPECT_EQ(json::parse(postForm(kApi + "/password-reset/code", "email=ai@do.vn&deviceId=" + device)->body)["ID"],
            "SUCCESS");
  EXPECT_EQ(http.Get("/__sim/mail/last?email=ai@do.vn")->status, 404);
}

// Covers the result codes of a password change and the two spellings of the key that carries them.
TEST_F(SimTest, ChangePasswordResultCodes) {
  auto change = [&](const std::string &user, const std::string &oldPw, const std::string &newPw) {
    const json j = json::parse(
        putForm(kApi + "/users/changePassword", "idUser=" + user + "&passwordOld=" + oldPw + "&passwordNew=" + newPw)
            ->body);
    return text(either(j, "ID", "Id"));
  };
  // A wrong old password leaves the account as it was, which the following call shows by
  // succeeding with the original one.
  EXPECT_EQ(change("1001", "sai", "matkhau-moi"), "PassFail");
  EXPECT_EQ(change("1001", "hocvien123", "matkhau-moi"), "SUCCESS");
  EXPECT_EQ(apiSignIn("hocvien@hlv.vn", "matkhau-moi", std::string(64, 'a')), "1001");
  // The second student's answers carry the code under "Id" only.
  const json j = json::parse(
      putForm(kApi + "/users/changePassword", "idUser=1002&passwordOld=hocvien456&passwordNew=abcdef")->body);
  EXPECT_TRUE(j["ID"].is_null());
  EXPECT_EQ(j["Id"], "SUCCESS");
}

// Checks that a rule changes the answers it is meant for, then wears off and leaves the normal
// behaviour behind.
TEST_F(SimTest, FaultRulesAnswerTheNextRequests) {
  const std::string statusPath = kApi + "/users/status/1001";
  // The path is a regular expression and the rule is good for two answers. The third request,
  // after the loop, must reach the real endpoint again.
  control("POST", "/__sim/faults",
          {{"method", "GET"}, {"path", kApi + "/users/status/.*"}, {"times", 2}, {"status", 503}, {"body", "bảo trì"}});
  for (int i = 0; i < 2; ++i) {
    auto r = http.Get(statusPath);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body, "bảo trì");
  }
  EXPECT_EQ(http.Get(statusPath)->status, 200);

  // A rule for another method leaves the request alone.
  control("POST", "/__sim/faults", {{"method", "PUT"}, {"path", statusPath}, {"status", 500}});
  EXPECT_EQ(http.Get(statusPath)->status, 200);
  control("DELETE", "/__sim/faults");

  // Without a count a rule serves a single request, which is why a new one is set before each
  // request in this part.
  control("POST", "/__sim/faults", {{"path", "/token-video-one"}, {"action", "redirect-login"}});
  auto redirected = http.Get("/token-video-one");
  ASSERT_TRUE(redirected);
  EXPECT_EQ(redirected->status, 302);
  EXPECT_EQ(redirected->get_header_value("Location"), sim.base() + "/dang-nhap");
  EXPECT_EQ(redirected->get_header_value("Connection"), "close");
  control("POST", "/__sim/faults",
          {{"path", "/token-video-one"}, {"action", "redirect"}, {"location", "https://elsewhere.example/x"}});
  EXPECT_EQ(http.Get("/token-video-one")->get_header_value("Location"), "https://elsewhere.example/x");
  EXPECT_EQ(http.Post("/__sim/faults", R"({"path":"/x","action":"redirect"})", "application/json")->status, 400);

  control("POST", "/__sim/faults", {{"path", "/token-video-one"}, {"action", "close"}});
  // The connection ends without an answer, so the client's result is empty. The next request gets
  // 0, the normal answer without a session, which shows that the rule is spent.
  EXPECT_FALSE(http.Get("/token-video-one"));
  EXPECT_EQ(http.Get("/token-video-one")->body, "0");

  // A rule with just a delay holds the request back and then lets the usual answer through.
  control("POST", "/__sim/faults", {{"path", statusPath}, {"delayMs", 20}});
  EXPECT_EQ(http.Get(statusPath)->status, 200);

  // Answers too long or too slow for a client, with and without a Content-Length.
  control("POST", "/__sim/faults", {{"path", statusPath}, {"action", "trickle"}, {"bytes", 5}, {"pieceMs", 1}});
  auto trickled = http.Get(statusPath);
  ASSERT_TRUE(trickled);
  // The five bytes are sent in pieces with a pause between them, yet arrive whole and match the
  // announced length.
  EXPECT_EQ(trickled->body, "xxxxx");
  EXPECT_EQ(trickled->get_header_value("Content-Length"), "5");
  for (const bool chunked : {false, true}) {
    control("POST", "/__sim/faults",
            {{"path", statusPath}, {"action", "oversize"}, {"bytes", 200001}, {"chunked", chunked}});
    auto big = http.Get(statusPath);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 200);
    EXPECT_EQ(big->body.size(), 200001u);
    // A chunked answer announces no length, so a client has to count the bytes as they come in; in
    // the other pass it can refuse by the header alone.
    EXPECT_EQ(big->has_header("Content-Length"), !chunked);
  }

  // Bad rules are refused.
  EXPECT_EQ(http.Post("/__sim/faults", R"({"path":"("})", "application/json")->status, 400);
  EXPECT_EQ(http.Post("/__sim/faults", R"({"path":"/x","action":"explode"})", "application/json")->status, 400);
  EXPECT_EQ(http.Post("/__sim/faults", R"({"path":"/x","action":"oversize","bytes":-1})", "application/json")->status,
            400);
}

// Whether `answered` starts with a whole answer: headers and as much body as its Content-Length says.
bool startsWithWholeAnswer(const std::string &answered) {
  // The blank line ends the headers. With 100 bytes before it and a Content-Length of 20, the
  // answer is whole at 124 bytes.
  const std::size_t head = answered.find("\r\n\r\n");
  const std::string headers = answered.substr(0, head);
  std::smatch length;
  // The search covers the headers and not the body, and the missing blank line is ruled out first
  // because the sum below would be meaningless then. An answer without a Content-Length never
  // counts as whole, so the reader goes on until the connection ends.
  return head != std::string::npos && std::regex_search(headers, length, std::regex("Content-Length: (\\d+)")) &&
         answered.size() >= head + 4 + std::stoul(length[1].str());
}

// Sends `first`, reads its answer, then sends on the same connection a second request that asks to close,
// and reads until the simulator ends the connection; returns every byte it answered.
std::string twoInTurn(int port, const std::string &first) {
  // A plain socket shows whether the connection itself survives; an HTTP client would quietly open
  // a new one for the second request and hide the difference.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot connect");
  const auto sendText = [fd](const std::string &text) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error result. Without it the
    // signal for a broken pipe would end the whole test program.
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  };
  if (!sendText("GET " + first + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) throw std::runtime_error("cannot send");
  std::string answered;
  char buffer[4096];
  // Starts positive and then holds the last read's result. It is still above 0 when the loop ends
  // on a whole answer, and 0 or less when the connection ended first, in which case the second
  // request is not sent.
  ssize_t n = 1;
  while (!startsWithWholeAnswer(answered) && (n = recv(fd, buffer, sizeof buffer, 0)) > 0)
    answered.append(buffer, static_cast<std::size_t>(n));
  // Refused or reset when the simulator has closed the connection.
  if (n > 0 && sendText("GET " + kApi + "/users/status/1001 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"))
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) answered.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return answered;
}

// Declared here for the test below and defined in a later unnamed namespace block. All such blocks
// of one source file are the same namespace, so both name one function.
int runToExit(std::vector<std::string> args);

// The closing modes end a connection right after the answer they apply to, which comes whole: a second
// request on that connection is not answered.
TEST_F(SimTest, ClosingModesEndTheConnectionAfterTheirAnswers) {
  // One path that is found and one that is not: the after-errors mode must treat them differently,
  // while the other two modes treat them alike.
  const std::string ok = kApi + "/users/status/1001", missing = "/images/avatars/khong-ton-tai.png";
  struct Case {
    const char *mode;
    std::string path;
    bool closed;
  };
  const std::vector<Case> cases = {
      {"never", ok, false},         {"never", missing, false},        {"always", ok, true},
      {"always", missing, true},    {"after-errors", ok, false},      {"after-errors", missing, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.path);
    EXPECT_EQ(control("PUT", "/__sim/connections", {{"close", c.mode}})["close"], c.mode);
    const std::string answered = twoInTurn(sim.port(), c.path);
    std::size_t answers = 0;
    // Counts the status lines in everything received, starting each search one past the last hit.
    // Two mean that the connection was still open for the second request.
    for (std::size_t at = answered.find("HTTP/1.1 "); at != std::string::npos; at = answered.find("HTTP/1.1 ", at + 1))
      ++answers;
    EXPECT_EQ(answers, c.closed ? 1u : 2u) << answered;
    EXPECT_TRUE(startsWithWholeAnswer(answered)) << answered;
    // Just the first answer's headers are looked at. The second request asks for the close itself,
    // so its answer says nothing about the mode.
    const std::string headers = answered.substr(0, answered.find("\r\n\r\n"));
    EXPECT_EQ(headers.find("Connection: close") != std::string::npos, c.closed) << headers;
  }
  EXPECT_EQ(http.Put("/__sim/connections", R"({"close":"sometimes"})", "application/json")->status, 400);
  // A reset goes back to the mode the simulator was started with.
  control("PUT", "/__sim/connections", {{"close", "always"}});
  control("POST", "/__sim/reset");
  EXPECT_EQ(control("GET", "/__sim/connections")["close"], "never");

  // A second simulator runs beside the fixture's own, on its own port, to check the mode given at
  // the start.
  SimProcess started({"--close-connections", "after-errors"});
  httplib::Client other("127.0.0.1", started.port());
  EXPECT_EQ(json::parse(other.Get("/__sim/connections")->body)["close"], "after-errors");
  EXPECT_EQ(runToExit({"--port", "0", "--close-connections", "sometimes"}), 2);
}

// The log is how tests see what a client really sent, so it has to keep values, order and headers
// as they arrived.
TEST_F(SimTest, RequestLogShowsWhatTheClientSent) {
  const std::string password = " mật khẩu có dấu cách ";
  // Clears the log so that the count below is exact. The control calls themselves are not listed:
  // exactly the two client requests are expected.
  control("DELETE", "/__sim/requests");
  // The spaces at both ends and the accented letters must come back unchanged after encoding and
  // decoding; a trimmed or wrongly decoded password would show here.
  putForm(kApi + "/users/login", "userName=hocvien%40hlv.vn&password=" + httplib::detail::encode_query_param(password) +
                                     "&tks=" + std::string(64, 'e') + "&pf=macos");
  http.Get(kApi + "/mobile/updates/android?build=7&version=1.2.0");
  const json log = control("GET", "/__sim/requests");
  ASSERT_EQ(log["requests"].size(), 2u);
  const json &login = log["requests"][0];
  EXPECT_EQ(login["method"], "PUT");
  EXPECT_EQ(login["path"], kApi + "/users/login");
  EXPECT_EQ(login["form"]["password"], password);
  // The names are listed in the order they were sent, which the form object cannot show.
  EXPECT_EQ(login["formFields"], json({"userName", "password", "tks", "pf"}));
  // Header names are lowercase in the log, whatever spelling the client used.
  EXPECT_EQ(login["headers"]["user-agent"], kUserAgent);
  EXPECT_EQ(login["headers"]["content-type"], kForm);
  EXPECT_EQ(login["status"], 200);
  const json &check = log["requests"][1];
  EXPECT_EQ(check["query"]["build"], "7");
  // A request without a form has no such key at all, which tests can use to tell it from an empty
  // form.
  EXPECT_FALSE(check.contains("form"));
  // Reading again from the last sequence number gives nothing new.
  EXPECT_TRUE(control("GET", "/__sim/requests?since=" + text(log["next"]))["requests"].empty());
}

// Malformed or hostile requests get 4xx answers and never a file outside the
// simulator's media and documents.
TEST_F(SimTest, MalformedRequestsGetClientErrors) {
  struct Case {
    const char *name;
    std::string method, path, contentType, body;
    int status;
  };
  const std::string login = kApi + "/users/login";
  // A complete and valid set of fields. The rows below send it with a wrong method or a broken
  // ending, or leave one field out, so one fault at a time is tested.
  const std::string fields = "userName=a&password=b&tks=c&pf=macos";
  // The status names the kind of mistake: 405 for the method, 415 for the content type, 413 for
  // the size, 400 for bad fields and 404 for unknown paths. In the UTF-8 row, C3 opens a two-byte
  // character and 28 cannot continue it.
  const std::vector<Case> cases = {
      {"wrong method", "POST", login, kForm, fields, 405},
      {"GET on a form endpoint", "GET", login, "", "", 405},
      {"form endpoint without body", "PUT", login, kForm, "", 400},
      {"missing field", "PUT", login, kForm, "userName=a&password=b&pf=macos", 400},
      {"JSON instead of a form", "PUT", login, "application/json", R"({"userName":"a"})", 415},
      {"bad percent escape", "PUT", login, kForm, "userName=%zz&password=b&tks=c&pf=macos", 400},
      {"truncated escape", "PUT", login, kForm, fields + "%4", 400},
      {"invalid UTF-8", "PUT", login, kForm, "userName=%C3%28&password=b&tks=c&pf=macos", 400},
      {"huge body", "PUT", login, kForm, "userName=" + std::string(200000, 'x'), 413},
      {"unknown API path", "GET", kApi + "/users", "", "", 404},
      {"unknown page", "GET", "/khong-co", "", "", 404},
      {"document traversal", "GET", "/tai-lieu/../state.json", "", "", 404},
      {"encoded document traversal", "GET", "/tai-lieu/..%2Fstate.json", "", "", 404},
      {"avatar traversal", "GET", "/images/avatars/..%2F..%2Fclip-a%2Findex.m3u8", "", "", 404},
      {"absolute path as document", "GET", "/tai-lieu/%2Fetc%2Fpasswd", "", "", 404},
      {"unknown stream", "GET", "/khoa-hoc/stream/00000000000000000000000000000000/clip-a/index.m3u8", "", "", 404},
      {"wrong method on a page", "DELETE", "/dang-nhap", "", "", 405},
      {"form sign-in without fields", "POST", "/dang-nhap", kForm, "txtEmail=a", 400},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The request is built by hand so that one loop can send any method, with or without a content
    // type. Each row has its own connection, so a refusal that closes it does not reach the next
    // row.
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.body = c.body;
    if (!c.contentType.empty()) req.set_header("Content-Type", c.contentType);
    httplib::Client raw("127.0.0.1", sim.port());
    auto r = raw.send(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    // The status would not show what the body holds, so the text is searched too: an entry in
    // /etc/passwd commonly begins with root: and must not turn up in any answer.
    EXPECT_EQ(r->body.find("passwordHash"), std::string::npos);
    EXPECT_EQ(r->body.find("root:"), std::string::npos);
  }
  // Still serving.
  EXPECT_EQ(http.Get("/tai-lieu/tu-vung-bai-1.pdf")->status, 200);
}

// Checks the course data and that the demo catalogue contains the awkward variants a client must
// cope with.
TEST_F(SimTest, CatalogAndAccessAnswers) {
  const json list = getJson(kApi + "/courses/users/1001");
  ASSERT_GE(list.size(), 6u);
  std::set<std::string> trainers;
  // Set by whichever course shows the variant, so the catalogue may change as long as each kind
  // still occurs at least once.
  bool numericId = false, textId = false, paused = false, noViews = false;
  for (const auto &c : list) {
    numericId = numericId || (c.contains("IDCourses") && c["IDCourses"].is_number());
    textId = textId || (!c.contains("IDCourses") && c.contains("id") && c["id"].is_string());
    paused = paused || number(c["Pause"]) == 1;
    noViews = noViews || number(either(c, "Views", "views")) == 0;
    // A set drops repeated names, so its size is the number of different trainers and not of
    // courses.
    trainers.insert(text(c["TrainerName"]));
  }
  EXPECT_TRUE(numericId && textId && paused && noViews);
  EXPECT_GE(trainers.size(), 6u);
  EXPECT_TRUE(getJson(kApi + "/courses/users/1004").empty());

  const json detail = getJson(kApi + "/courses/detail/101/1001");
  ASSERT_FALSE(detail.empty());
  EXPECT_FALSE(detail[0]["lstLesson"][0]["lstPart"].empty());
  EXPECT_FALSE(detail[0]["lstLesson"][0]["Resources"].empty());

  struct Validity {
    std::string user, course, video;
    int result;
  };
  // The verdict is 1 for a video of an enrolled course, 0 for course 107 without enrolment, and 2
  // when 102001 is asked for under course 101, to which it does not belong.
  for (const auto &v : std::vector<Validity>{{"1001", "101", "101001", 1},
                                             {"1001", "107", "107001", 0},
                                             {"1001", "101", "102001", 2},
                                             {"1002", "102", "102001", 0}}) {
    SCOPED_TRACE(v.course + "/" + v.video);
    const json j = getJson(kApi + "/courses/videoinvalid/" + v.user + "/" + v.course + "/" + v.video);
    EXPECT_EQ(number(either(j, "result", "Result")), v.result);
  }
  EXPECT_EQ(number(either(getJson(kApi + "/courses/checkPause/103"), "Pause", "pause")), 1);
  EXPECT_EQ(text(either(getJson(kApi + "/courses/location/video/101003"), "nameVideo", "NameVideo")),
            "Hỏi đường trong thành phố");
  EXPECT_EQ(text(either(getJson(kApi + "/courses/videoplay/101001"), "idVideoPlay", "IdVideoPlay")), "clip-a/index");

  // The document link points at a PDF that the simulator serves.
  const std::string link = text(getJson(kApi + "/courses/resources/1001/101/9101")["link"]);
  // Asserted and not just expected, because the next line cuts the base off by its length and
  // would make a wrong path from any other host.
  ASSERT_EQ(link.rfind(sim.base(), 0), 0u);
  auto pdf = http.Get(link.substr(sim.base().size()));
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->body.rfind("%PDF-", 0), 0u);
  // Asking for a document's link marks it as downloaded in the course detail.
  auto downloaded = [](const json &chapters) {
    return number(either(chapters[0]["lstLesson"][0]["Resources"][0], "Downloaded", "downloaded"));
  };
  // The first value comes from the detail read before the link was asked for, the second from a
  // new read afterwards. Fetching the detail later would lose the difference.
  EXPECT_EQ(downloaded(detail), 0);
  EXPECT_EQ(downloaded(getJson(kApi + "/courses/detail/101/1001")), 1);
  // The list above showed that user 1004 has no courses, so the document of course 101 is refused
  // although it exists.
  EXPECT_EQ(http.Get(kApi + "/courses/resources/1004/101/9101")->status, 403);
}

// Covers the phone check and the desktop feed: both start out with nothing to offer and then
// return what a test has stored.
TEST_F(SimTest, UpdateRecordsAreServedAsConfigured) {
  // Mobile check: the default asks for nothing; a configured record is answered
  // with the client's build and version echoed.
  json mobile = getJson(kApi + "/mobile/updates/ios?build=3&version=1.0.0");
  EXPECT_EQ(mobile["updateRequired"], false);
  control("PUT", "/__sim/mobile-update/android",
          {{"platform", "android"}, {"version", "2.0.0"}, {"build", 9}, {"downloadUrl", "https://example.test/app"}});
  mobile = getJson(kApi + "/mobile/updates/android?build=7&version=1.2.0");
  // Build 9 comes from the stored record, while the client's own 7 is echoed under another name,
  // so the two cannot be mixed up.
  EXPECT_EQ(mobile["build"], 9);
  EXPECT_EQ(mobile["clientBuild"], 7);
  EXPECT_EQ(mobile["clientVersion"], "1.2.0");
  // Body and status are stored as they are, even if the body is not JSON, so that broken update
  // answers can be played back. It is sent directly because it is not a JSON value.
  http.Put("/__sim/mobile-update/android?status=404", "not json", "text/plain");
  auto missing = http.Get(kApi + "/mobile/updates/android");
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "not json");
  // A build that is not a number is refused before the stored 404 is considered.
  EXPECT_EQ(http.Get(kApi + "/mobile/updates/android?build=abc")->status, 400);

  // Appcast: empty by default, then the configured release.
  EXPECT_EQ(http.Get(kApi + "/desktop/updates/macos")->body.find("<item>"), std::string::npos);
  // An array with one release. Its url is a bare path, and the feed must put the simulator's
  // address in front of it; the signature is passed on as given.
  control("PUT", "/__sim/appcast/macos",
          json::array({{{"version", "120"},
                        {"shortVersionString", "1.2.0"},
                        {"url", "/downloads/HLV_Zizer-1.2.0.zip"},
                        {"length", 12345},
                        {"edSignature", "c2lnbmF0dXJl"},
                        {"minimumSystemVersion", "11.0"}}}));
  const std::string feed = http.Get(kApi + "/desktop/updates/macos")->body;
  for (const std::string &part : std::vector<std::string>{"<sparkle:version>120</sparkle:version>", "<sparkle:shortVersionString>1.2.0</sparkle:shortVersionString>",
        "<sparkle:minimumSystemVersion>11.0</sparkle:minimumSystemVersion>", "length=\"12345\"",
        "sparkle:edSignature=\"c2lnbmF0dXJl\"", "url=\"" + sim.base() + "/downloads/HLV_Zizer-1.2.0.zip\""})
    EXPECT_NE(feed.find(part), std::string::npos) << part;
  // The record was stored for macos, so the windows feed has to remain empty.
  EXPECT_EQ(http.Get(kApi + "/desktop/updates/windows")->body.find("<item>"), std::string::npos);
}

TEST(SimEnvironment, WrittenEnvironmentPointsAtTheSimulator) {
  // The process id in the name keeps test programs that run at the same time from using one file.
  const std::string file =
      (std::filesystem::temp_directory_path() / ("hlv-sim-env-" + std::to_string(getpid()) + ".json")).string();
  {
    SimProcess sim({"--write-environment", file});
    // Read as soon as the constructor returns, so the simulator must have written the file before
    // it reports its last port. The addresses in it hold the ports that were just chosen.
    std::ifstream in(file);
    const json env = json::parse(in);
    EXPECT_EQ(env["hlv"]["apiBaseUrl"], sim.base() + "/halvenor/api");
    EXPECT_EQ(env["hlv"]["webBaseUrl"], sim.base());
    // The desktop feeds are on the TLS listener, under a host name the allow-list can hold.
    ASSERT_GT(sim.tlsPort(), 0);
    EXPECT_EQ(env["desktopUpdate"]["linuxFeedUrl"], sim.tlsBase() + "/halvenor/api/desktop/updates/linux");
    EXPECT_EQ(env["desktopUpdate"]["macosFeedUrl"], sim.tlsBase() + "/halvenor/api/desktop/updates/macos");
    EXPECT_EQ(env["desktopUpdate"]["allowedHosts"], json::array({"localhost"}));
    EXPECT_EQ(env["tls"]["extraCaFile"], file + ".ca.pem");
    // Base64 makes 4 characters out of every 3 bytes and pads the last group, so 32 bytes need 11
    // groups, or 44 characters.
    EXPECT_EQ(env["desktopUpdate"]["edPublicKey"].get<std::string>().size(), 44u) << "base64 of 32 bytes";
    EXPECT_EQ(env["mobileUpdate"]["allowedHosts"], json::array({"127.0.0.1"}));
    // Here just the presence of the settings is checked, and their values are left open.
    for (const char *key : {"extraVolumeMultiplier", "seekPolicy", "openChat"}) EXPECT_TRUE(env.contains(key)) << key;
  }
  std::filesystem::remove(file);
  // The certificate is a second file next to the first, so both have to be removed.
  std::filesystem::remove(file + ".ca.pem");
}

std::string fromBase64(const std::string &text) {
  // Four characters decode to three bytes, so a buffer as long as the text is more than enough; it
  // is cut to the real size below.
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  // The decoder counts padding as zero bytes. A key of 44 characters gives 33, and the one equals
  // sign at its end takes that back to 32. Without this the length checks in verifies() would
  // fail.
  out.resize(static_cast<std::size_t>(n) - std::count(text.end() - 2, text.end(), '='));
  return out;
}

bool verifies(const std::string &data, const std::string &signature, const std::string &publicKey) {
  const std::string sig = fromBase64(signature), key = fromBase64(publicKey);
  // The library reads fixed lengths through bare pointers, so wrong sizes have to be turned away
  // before the call. Text that cannot be decoded arrives here empty and is refused the same way.
  if (sig.size() != crypto_sign_BYTES || key.size() != crypto_sign_PUBLICKEYBYTES) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(sig.data()),
                                     reinterpret_cast<const unsigned char *>(data.data()), data.size(),
                                     reinterpret_cast<const unsigned char *>(key.data())) == 0;
}

TEST(SimTls, FeedsAndSignedPackagesOverLoopbackTls) {
  // The library has to be initialised before use. The call gives 0 the first time, 1 if it was
  // done already and a negative number on failure.
  ASSERT_GE(sodium_init(), 0);
  const std::string file =
      (std::filesystem::temp_directory_path() / ("hlv-sim-tls-" + std::to_string(getpid()) + ".json")).string();
  SimProcess sim({"--write-environment", file});
  ASSERT_GT(sim.tlsPort(), 0);
  std::ifstream in(file);
  const json env = json::parse(in);
  const std::string publicKey = env["desktopUpdate"]["edPublicKey"];

  // The name is localhost because the certificate is checked against it. The CA file is the one
  // this simulator wrote at its start, so it cannot be reused from another run.
  httplib::SSLClient tls("localhost", sim.tlsPort());
  tls.set_ca_cert_path(file + ".ca.pem");
  tls.enable_server_certificate_verification(true);
  // Packages and releases are stored over plain HTTP, while the feed and the downloads are read
  // over TLS as an updater would.
  httplib::Client http("127.0.0.1", sim.port());

  // Packages: a good one and one whose bytes were changed after signing.
  const std::string bytes = "package bytes \x01\x02";
  // The answer carries the package's address and signature, which go into the release list below.
  // No answer gives a JSON null.
  auto put = [&](const std::string &name, const std::string &query) {
    auto r = http.Put("/__sim/packages/" + name + query, bytes, "application/octet-stream");
    return r ? json::parse(r->body) : json();
  };
  const json good = put("HLV_Zizer-2.0.0.tar.gz", "");
  const json bad = put("HLV_Zizer-2.0.1.tar.gz", "?tampered=1");
  // Checks the signature against the bytes that were sent, before the download is tested, so a
  // failure here points at the signing and not at the transfer.
  EXPECT_TRUE(verifies(bytes, good["edSignature"], publicKey));
  {
    // Neither release states a length, and the second has no type. The feed has to fill in the
    // size of the stored package and application/octet-stream, which the checks below look for.
    const json releases = json::array({{{"version", "200"}, {"shortVersionString", "2.0.0"}, {"url", good["url"]},
                                        {"type", "application/gzip"}},
                                       {{"version", "201"}, {"shortVersionString", "2.0.1"}, {"url", bad["url"]}}});
    ASSERT_TRUE(http.Put("/__sim/appcast/linux", releases.dump(), "application/json"));
  }

  auto feed = tls.Get(kApi + "/desktop/updates/linux");
  ASSERT_TRUE(feed) << "TLS with the run's CA: " << httplib::to_string(feed.error());
  EXPECT_EQ(feed->status, 200);
  for (const std::string &part :
       {"url=\"" + sim.tlsBase() + "/downloads/HLV_Zizer-2.0.0.tar.gz\"", "length=\"" + std::to_string(bytes.size()) + "\"",
        "sparkle:edSignature=\"" + good["edSignature"].get<std::string>() + "\"", std::string("type=\"application/gzip\""),
        std::string("type=\"application/octet-stream\"")})
    EXPECT_NE(feed->body.find(part), std::string::npos) << part;

  auto served = tls.Get("/downloads/HLV_Zizer-2.0.0.tar.gz");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body, bytes);
  EXPECT_TRUE(verifies(served->body, good["edSignature"], publicKey));
  auto tampered = tls.Get("/downloads/HLV_Zizer-2.0.1.tar.gz");
  ASSERT_TRUE(tampered);
  // The size is the same as that of the original, so a length check would not notice the change
  // and the signature is what gives it away.
  EXPECT_EQ(tampered->body.size(), bytes.size());
  EXPECT_FALSE(verifies(tampered->body, bad["edSignature"], publicKey));
  EXPECT_EQ(tls.Get("/downloads/missing.tar.gz")->status, 404);

  // Without the run's CA the server is not trusted.
  httplib::SSLClient untrusted("localhost", sim.tlsPort());
  untrusted.set_ca_cert_path("/nonexistent.pem");
  untrusted.enable_server_certificate_verification(true);
  // The result is empty and not an error page: the connection fails during the handshake, before
  // any request is answered.
  EXPECT_FALSE(untrusted.Get("/"));
  std::filesystem::remove(file);
  std::filesystem::remove(file + ".ca.pem");
}

} // namespace

namespace {

TEST(SimState, StateDirectoryOutlivesARestart) {
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("hlv-sim-state-" + std::to_string(getpid()))).string();
  // A directory left by an earlier run with the same process id would bring its changed password
  // along, and the first change below would be refused.
  std::filesystem::remove_all(dir);
  const std::string body = "idUser=1001&passwordOld=hocvien123&passwordNew=doi-mat-khau";
  {
    // Leaving this block stops the simulator and waits for it to exit, so the second one starts on
    // the state of a finished process and not beside it.
    SimProcess sim({"--state", dir});
    httplib::Client http("127.0.0.1", sim.port());
    auto r = http.Put(kApi + "/users/changePassword", body, kForm);
    ASSERT_TRUE(r);
    ASSERT_EQ(json::parse(r->body)["ID"], "SUCCESS");
  }
  {
    SimProcess sim({"--state", dir});
    httplib::Client http("127.0.0.1", sim.port());
    auto r = http.Put(kApi + "/users/login",
                      "userName=hocvien@hlv.vn&password=doi-mat-khau&tks=" + std::string(64, 'a') + "&pf=macos", kForm);
    ASSERT_TRUE(r);
    EXPECT_EQ(number(json::parse(r->body)["Login"]), 1);
    // A reset brings the demo accounts back.
    http.Post("/__sim/reset", "", "application/json");
    r = http.Put(kApi + "/users/login",
                 "userName=hocvien@hlv.vn&password=hocvien123&tks=" + std::string(64, 'a') + "&pf=macos", kForm);
    ASSERT_TRUE(r);
    EXPECT_EQ(number(json::parse(r->body)["Login"]), 1);
  }
  std::filesystem::remove_all(dir);
}

} // namespace

namespace {

// Exit status of the simulator run with `args`; its standard input is the read
// end of a pipe whose write end is closed at once.
int runToExit(std::vector<std::string> args) {
  // The program name has to be put in before the pointers are taken, because inserting moves the
  // strings.
  args.insert(args.begin(), HLV_SIM_BINARY);
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int in[2];
  if (pipe(in) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  // The child would otherwise hold a write end of its own input and could not see it end, even
  // after the parent has closed its copy.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // With this the last write end is gone and the child reads end of file. The wait below has no
  // limit, so the arguments must be ones that make the simulator exit.
  close(in[1]);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // Gives -1 when the child could not be started or was ended by a signal, which no real exit
  // status from 0 to 255 can be mistaken for.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A stop does not wait for a fault's delay or a trickling answer: the test suite stops simulators with such
// requests still open.
TEST(SimLifecycle, AStopEndsDelaysAndTrickles) {
  for (const char *action : {"delay", "trickle"}) {
    SCOPED_TRACE(action);
    SimProcess sim;
    httplib::Client http("127.0.0.1", sim.port());
    // Longer than the delay of 120 seconds, so it is the stop that ends the open request and not
    // the client giving up.
    http.set_read_timeout(300, 0);
    json rule = {{"path", "/khoa-hoc"}, {"action", action}};
    // The delay is 120000 ms and the pieces are 10000 ms apart. The delay is twice the limit
    // checked below, so a stop that waited for it would fail clearly.
    rule[std::string(action) == "delay" ? "delayMs" : "pieceMs"] = std::string(action) == "delay" ? 120000 : 10000;
    // Asserted before the thread exists: a failed assertion leaves the function at once, and
    // destroying a running thread object would end the test program.
    ASSERT_EQ(http.Post("/__sim/faults", rule.dump(), "application/json")->status, 200);
    std::atomic<bool> asked{false};
    std::thread waiting([&] {
      asked = true;
      httplib::Client other("127.0.0.1", sim.port());
      other.set_read_timeout(300, 0);
      other.Get("/khoa-hoc");
    });
    while (!asked) std::this_thread::yield();
    // The request is under way once the log shows it.
    while (json::parse(http.Get("/__sim/requests")->body)["requests"].empty()) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    sim.stop();
    // The thread uses the simulator object and its open request returns when the server goes away,
    // so it must be joined before the object is destroyed. The join is part of the measured time.
    waiting.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "the stop waited for the fault";
  }
}

// Media are made on the first request that needs them, not at start: API-only users never wait for ffmpeg.
TEST(SimLifecycle, StartsWithoutMakingMedia) {
  const std::filesystem::path media =
      std::filesystem::temp_directory_path() / ("hlv-sim-media-test-" + std::to_string(getpid()));
  // A v1 directory left over from an earlier run would make the check below fail without the
  // simulator having made anything.
  std::filesystem::remove_all(media);
  {
    SimProcess sim({"--media", media.string()});
    httplib::Client http("127.0.0.1", sim.port());
    // An API request is answered first, so the missing directory shows that serving it needed no
    // media, and not just that the start was quick.
    EXPECT_EQ(http.Get(kApi + "/users/status/1001")->status, 200);
    EXPECT_FALSE(std::filesystem::exists(media / "v1"));
  }
  std::filesystem::remove_all(media);
}

// `make run` relies on the simulator ending together with the app.
TEST(SimLifecycle, StopsWithItsCommandOrItsInput) {
  // The command ends with 3 only if HLV_SIM_URL holds the simulator's address; with any other
  // value the shell ends with 0. The result also shows that the command's exit status is passed
  // on.
  EXPECT_EQ(runToExit({"--port", "0", "--", "/bin/sh", "-c", "case \"$HLV_SIM_URL\" in http://127.0.0.1:*) exit 3;; esac"}),
            3);
  // The helper closes the input at once, so the simulator should end by itself with 0; if it
  // ignored the end of its input, this call would not return.
  EXPECT_EQ(runToExit({"--port", "0", "--exit-on-stdin-eof"}), 0);
  // A port that cannot be used ends with 2, the same status as an unknown closing mode on the
  // command line.
  EXPECT_EQ(runToExit({"--port", "-1"}), 2);
}

} // namespace
