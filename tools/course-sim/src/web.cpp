// The course web site: sign-in form, remember-me cookies, play tokens, play
// pages, HLS streams and the playback reports.
#include "demo_data.h"
#include "server.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace sim {

using nlohmann::json;

namespace {

// Checked with a greater-than in webPlayPage, so a token exactly 120 seconds old still passes.
constexpr Seconds kPlayTokenLifetime = 120;
// 15 days, or 1,296,000 seconds. It sets both the expiry kept with the user and the Max-Age sent
// to the browser, so the two end together.
constexpr Seconds kRememberLifetime = 15 * 24 * 3600;
constexpr const char *kHtml = "text/html; charset=utf-8";

// Only the title is escaped here. The body goes in as markup, so callers escape any plain text
// they place in it.
std::string page(const std::string &title, const std::string &body) {
  return "<!DOCTYPE html>\n<html lang=\"vi\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + htmlEscape(title) +
         "</title>\n</head>\n<body>\n" + body + "\n</body>\n</html>\n";
}

// Joins repeated Cookie headers with the separator cookieValue splits on, so one search covers
// them all.
std::string requestCookies(const httplib::Request &req) {
  std::string all;
  const auto n = req.get_header_value_count("Cookie");
  for (std::size_t i = 0; i < n; ++i) all += (all.empty() ? "" : "; ") + req.get_header_value("Cookie", i);
  return all;
}

// Path part of an absolute or relative URL ("" when there is none).
std::string urlPath(const std::string &url) {
  std::string rest = url;
  if (auto scheme = rest.find("://"); scheme != std::string::npos) {
    auto slash = rest.find('/', scheme + 3);
    if (slash == std::string::npos) return "/";
    rest = rest.substr(slash);
  }
  if (auto q = rest.find_first_of("?#"); q != std::string::npos) rest.resize(q);
  return rest;
}

void forbidden(httplib::Response &res) {
  res.status = 403;
  res.set_content(page("403 Forbidden", "<h1>Forbidden</h1>\n<p>You don't have permission to access this resource.</p>"),
                  kHtml);
}

void text(httplib::Response &res, int status, const std::string &body) {
  res.status = status;
  res.set_content(body, "text/plain; charset=utf-8");
}

// A negative maxAge omits the attribute, which makes a cookie that lasts for the browser session.
// The header map allows repeated names, so several cookies can be added to one response. Values
// are written unescaped and must not contain separators such as ";"; the callers here pass letters
// and digits.
void addCookie(httplib::Response &res, const std::string &name, const std::string &value, Seconds maxAge = -1) {
  std::string c = name + "=" + value + "; path=/; HttpOnly";
  if (maxAge >= 0) c += "; Max-Age=" + std::to_string(maxAge);
  res.headers.emplace("Set-Cookie", c);
}

} // namespace

void Simulator::registerWebRoutes() {
  // Wraps a member function pointer in a handler that captures this, so the Simulator must outlive
  // the routes it registers.
  auto bind = [this](void (Simulator::*fn)(Ctx &)) { return [this, fn](Ctx &c) { (this->*fn)(c); }; };
  addRoute("GET", "/", bind(&Simulator::webRoot));
  addRoute("GET", "/dang-nhap", bind(&Simulator::webSignInPage));
  addRoute("POST", "/dang-nhap", bind(&Simulator::webSignInPost), {}, true);
  addRoute("GET", "/khoa-hoc/?", bind(&Simulator::webCourses));
  addRoute("GET", "/token-video-one", bind(&Simulator::webPlayToken));
  // The second group keeps its slashes, so webStream receives the clip and file name as one
  // argument and splits them itself.
  addRoute("GET", "/khoa-hoc/stream/([^/]+)/(.+)", bind(&Simulator::webStream));
  addRoute("GET", "/khoa-hoc/([^/]+)/([^/]+)/([^/]+)", bind(&Simulator::webPlayPage));
  addRoute("GET", "/viewtime/([^/]+)", bind(&Simulator::webViewTime));
  addRoute("GET", "/video-ended/([^/]+)/([^/]+)", bind(&Simulator::webVideoEnded));
  addRoute("GET", "/images/avatars/([^/]+)", bind(&Simulator::webAvatar));
  addRoute("GET", "/tai-lieu/([^/]+)", bind(&Simulator::webDocument));
  addRoute("GET", "/security", bind(&Simulator::webSecurity));
  addRoute("GET", "/downloads/([A-Za-z0-9._-]+)", bind(&Simulator::webDownload));
}

// Callers hold mu_, because the returned pointer refers to an entry inside state_.sessions. It is
// null only for Missing: Dead and Superseded still hand the session back. A session counts as
// superseded when its user's currentSid names another one, or when the user no longer exists.
Simulator::WebStatus Simulator::webSession(const httplib::Request &req, WebSession **session) {
  *session = nullptr;
  const auto sid = cookieValue(requestCookies(req), "PHPSESSID");
  if (!sid || sid->empty()) return WebStatus::Missing;
  auto it = state_.sessions.find(*sid);
  if (it == state_.sessions.end()) return WebStatus::Missing;
  *session = &it->second;
  if (!it->second.alive) return WebStatus::Dead;
  const UserState *u = state_.userById(it->second.userId);
  if (!u || u->currentSid != *sid) return WebStatus::Superseded;
  return WebStatus::Valid;
}

// Earlier sessions are not removed; they turn Superseded because currentSid moves on. The caller
// holds mu_ and calls persist() afterwards, so this change is saved together with its own.
std::string Simulator::newWebSession(UserState &u, const std::string &origin) {
  WebSession s;
  s.sid = randomFrom("abcdefghijklmnopqrstuvwxyz0123456789", 26);
  s.userId = u.id;
  s.origin = origin;
  s.created = now();
  state_.sessions[s.sid] = s;
  // The newest sign-in is the only valid one.
  u.currentSid = s.sid;
  return s.sid;
}

// The location is appended to baseUrl(), so it must be a path that starts with a slash.
void Simulator::redirect(Ctx &c, const std::string &location) {
  c.res.set_redirect(baseUrl() + location, 302);
  c.res.set_content("", kHtml);
}

// Message and email are escaped here, so callers pass plain text. The email refills the field
// after a failed attempt.
std::string Simulator::signInPageHtml(const std::string &message, const std::string &email) const {
  std::string body = "<h1>Đăng nhập</h1>\n";
  if (!message.empty()) body += "<p class=\"error\">" + htmlEscape(message) + "</p>\n";
  body += "<form method=\"post\" action=\"/dang-nhap\">\n"
          "<label>Email <input type=\"email\" name=\"txtEmail\" value=\"" +
          htmlEscape(email) +
          "\"></label>\n"
          "<label>Mật khẩu <input type=\"password\" name=\"txtPassword\"></label>\n"
          "<button type=\"submit\">Đăng nhập</button>\n</form>";
  return page("Đăng nhập – HLV", body);
}

void Simulator::webRoot(Ctx &c) { redirect(c, "/khoa-hoc"); }

// Tries three things in turn: a valid session goes straight to the courses, a matching remember-me
// pair opens a new session, and anything else gets the empty form.
void Simulator::webSignInPage(Ctx &c) {
  std::lock_guard lock(mu_);
  WebSession *s;
  if (webSession(c.req, &s) == WebStatus::Valid) return redirect(c, "/khoa-hoc");
  const std::string cookies = requestCookies(c.req);
  const auto ckid = cookieValue(cookies, "ckid");
  const auto tkli = cookieValue(cookies, "tkli");
  if (ckid && tkli && !ckid->empty() && !tkli->empty()) {
    for (auto &[id, u] : state_.users) {
      // An empty cookieId means the user has no remember-me login and is skipped before any
      // comparison. Both cookies must match the same user, who must be neither expired nor locked.
      if (u.cookieId.empty() || !constantTimeEquals(u.cookieId, *ckid) ||
          !constantTimeEquals(u.cookieToken, *tkli) || u.cookieExpires < now() || u.locked)
        continue;
      // Only the session is new. The ckid and tkli pair is not renewed, so its 15 days still run
      // from the form sign-in.
      addCookie(c.res, "PHPSESSID", newWebSession(u, "remember-me"));
      persist();
      return redirect(c, "/khoa-hoc");
    }
  }
  c.res.set_content(signInPageHtml("", ""), kHtml);
}

// Failed sign-ins and locked accounts get the form again with status 200; only a missing field
// gives 400. A field that is present but empty goes on to the account lookup.
void Simulator::webSignInPost(Ctx &c) {
  const auto email = formValue(c.form, "txtEmail");
  const auto password = formValue(c.form, "txtPassword");
  if (!email || !password) {
    c.res.status = 400;
    c.res.set_content(signInPageHtml("Vui lòng nhập email và mật khẩu.", email.value_or("")), kHtml);
    return;
  }
  std::lock_guard lock(mu_);
  UserState *u = state_.userByName(*email);
  // An unknown account and a wrong password share one message, so the page does not say which it
  // was.
  if (!u || !verifyPassword(*password, u->passwordHash)) {
    c.res.set_content(signInPageHtml("Email hoặc mật khẩu không đúng.", trim(*email)), kHtml);
    return;
  }
  // Tested after the password, so a wrong password on a locked account gets the general error
  // instead of this notice.
  if (u->locked) {
    c.res.set_content(signInPageHtml("Tài khoản đã bị khóa. Liên hệ hỗ trợ để được mở lại.", trim(*email)), kHtml);
    return;
  }
  addCookie(c.res, "PHPSESSID", newWebSession(*u, "form"));
  // Each form sign-in replaces the pair, which ends remember-me on a browser still holding the
  // previous one. The values are 20 and 40 hex digits long.
  u->cookieId = randomHex(10);
  u->cookieToken = randomHex(20);
  u->cookieExpires = now() + kRememberLifetime;
  addCookie(c.res, "ckid", u->cookieId, kRememberLifetime);
  addCookie(c.res, "tkli", u->cookieToken, kRememberLifetime);
  persist();
  redirect(c, "/khoa-hoc");
}

void Simulator::webCourses(Ctx &c) {
  std::lock_guard lock(mu_);
  WebSession *s;
  if (webSession(c.req, &s) != WebStatus::Valid) return redirect(c, "/dang-nhap");
  // Valid means webSession has just found this user under the same lock, so the pointer is not
  // null.
  const UserState *u = state_.userById(s->userId);
  std::string body = "<h1>Khóa học của tôi</h1>\n<p>Xin chào, " + htmlEscape(u->name) + "</p>\n<ul>\n";
  // Walking the catalogue instead of the user's own courses lists them in catalogue order and
  // leaves out ids the catalogue lacks.
  for (const auto &course : courses())
    if (u->courses.count(course.id))
      body += "<li>" + htmlEscape(course.name) + " — " + htmlEscape(course.trainer) + "</li>\n";
  body += "</ul>";
  c.res.set_content(page("Khóa học của tôi – HLV", body), kHtml);
}

void Simulator::webPlayToken(Ctx &c) {
  std::lock_guard lock(mu_);
  WebSession *s;
  // Without a valid session the answer is the text "0" with the normal status, so a client has to
  // look at the body to notice the failure.
  if (webSession(c.req, &s) != WebStatus::Valid) return c.res.set_content("0", kHtml);
  const std::string token = randomFrom("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 24);
  // The token is tied to the session that fetched it. webPlayPage compares that sid and accepts
  // the token once.
  state_.playTokens[token] = PlayToken{s->sid, now(), false};
  // Raised before the parity test below, so a count of 1 goes out bare and a count of 2 goes out
  // in quotes.
  ++s->tokensIssued;
  persist();
  // Every second token comes wrapped in quotes, as the site sometimes sends it.
  c.res.set_content(s->tokensIssued % 2 == 0 ? "\"" + token + "\"" : token, kHtml);
}

// Checks run in a fixed order: session, token, enrolment, then the device header. Only when all
// pass is a stream grant created, and the page then carries its token to the player. The lock is
// held throughout, so two requests cannot both spend the same token.
void Simulator::webPlayPage(Ctx &c) {
  const std::string courseId = c.arg(1), videoId = c.arg(2), token = c.arg(3);
  std::lock_guard lock(mu_);
  WebSession *s;
  const WebStatus ws = webSession(c.req, &s);
  // A missing or ended session gets a bare 403, while a superseded one gets an explanatory page
  // with status 200.
  if (ws == WebStatus::Missing || ws == WebStatus::Dead) return forbidden(c.res);
  if (ws == WebStatus::Superseded) {
    c.res.set_content(page("Thông báo – HLV",
                           "<h1>Thông báo</h1>\n<p>Tài khoản của bạn đã đăng nhập trên thiết bị khác. "
                           "Vui lòng đăng nhập lại để tiếp tục học.</p>"),
                      kHtml);
    return;
  }
  auto t = state_.playTokens.find(token);
  // Unknown, spent and expired tokens give the same answer, so the client cannot tell them apart.
  if (t == state_.playTokens.end() || t->second.used || now() - t->second.created > kPlayTokenLifetime)
    return forbidden(c.res);
  if (t->second.sid != s->sid) {
    // A token that another session fetched: someone is sharing the account.
    t->second.used = true;
    persist();
    c.res.set_content(page("Cảnh báo – HLV",
                           "<h1>Cảnh báo</h1>\n<p>Hệ thống phát hiện bạn lén lút dùng tài khoản của người khác. "
                           "Phiên xem đã bị chặn.</p>"),
                      kHtml);
    return;
  }
  // Spent and saved before the course and device checks, so a request that fails one of those
  // needs a fresh token for its next try.
  t->second.used = true;
  persist();
  UserState *u = state_.userById(s->userId);
  const CourseDef *course = findCourse(courseId);
  const VideoDef *video = course ? course->findVideo(videoId) : nullptr;
  if (!u || !course || !video || !u->courses.count(courseId)) return forbidden(c.res);

  // Users without a device key skip this step entirely.
  if (!u->deviceKey.empty()) {
    // hmacSha256Hex returns lower-case digits and the comparison is exact, so the header is
    // trimmed and lowered first.
    const std::string sent = toLower(trim(c.req.get_header_value("X-Tkx")));
    if (sent.empty()) {
      c.res.set_content(page("HLV", "<h1>Thông báo</h1>\n<p>Phiên bản mobile đang được phát triển. "
                                    "Vui lòng xem trên máy tính.</p>"),
                        kHtml);
      return;
    }
    // The fields are joined by newlines in this exact order, and a client must sign the same text.
    // User 7, course c1, video v2 and token T give "v1\n7\nc1\nv2\nT". Because the one-time token
    // is included, a header value does not carry over to another video or a later request.
    const std::string expected =
        hmacSha256Hex(u->deviceKey, "v1\n" + u->id + "\n" + courseId + "\n" + videoId + "\n" + token);
    if (!constantTimeEquals(sent, expected)) {
      // A mismatch is answered with a normal page that refreshes to /security, not with an error
      // status or an HTTP redirect.
      c.res.set_content("<html><head><meta http-equiv=\"refresh\" content=\"0;url=/security\"></head>"
                        "<body><a href=\"/security\">/security</a></body></html>",
                        kHtml);
      return;
    }
  }

  const std::string streamToken = randomHex(16);
  // Initialised by position, so the order must follow the fields of StreamGrant. webStream later
  // compares c.path with the Referer, and the final false means no view has been charged yet.
  state_.streams[streamToken] = StreamGrant{s->sid, u->id, courseId, videoId, video->clip, c.path, now(), false};
  persist();
  const std::string src = "/khoa-hoc/stream/" + streamToken + "/" + video->clip + "/index.m3u8";
  std::string body = "<header><a href=\"/khoa-hoc\">Khóa học của tôi</a></header>\n"
                     "<h1>" + htmlEscape(video->name) + "</h1>\n"
                     "<p>Khóa học: " + htmlEscape(course->name) + " — " + htmlEscape(course->trainer) + "</p>\n"
                     "<video id=\"hlv-player\" controls playsinline preload=\"auto\">\n"
                     "  <source src=\"" + src + "\" type=\"application/x-mpegURL\">\n</video>\n"
                     "<script>\n  var hlvViewTimeId = \"" + streamToken + "\";\n  var hlvVideoId = \"" +
                     htmlEscape(videoId) + "\";\n</script>\n"
                     "<p>Lưu ý: video chỉ dành cho học viên đã đăng ký. Không chia sẻ tài khoản cho người khác; "
                     "mỗi lần mở video sẽ trừ một lượt xem của khóa học.</p>\n"
                     "<footer><a href=\"/security\">Chính sách bảo mật</a> · © HLV</footer>";
  c.res.set_content(page(video->name + " – HLV", body), kHtml);
}

// Decides access under the lock and copies out the clip, file and playlist kind. The media is read
// after the lock is released, so file access does not hold up other requests.
void Simulator::webStream(Ctx &c) {
  const std::string streamToken = c.arg(1), rest = c.arg(2);
  // Accepts one clip name and one listed file name, such as "clip-a/seg_001.ts". Neither part can
  // contain a slash or "..", so the path built below stays in the clip's directory. Being static,
  // the expression is compiled once.
  static const std::regex fileRe(
      R"(^([a-z0-9-]+)/(index\.m3u8|seg_[0-9]{3,5}\.ts|variant\.m3u8|key\.bin|seg_empty\.ts)$)");
  std::smatch m;
  std::string clip, file;
  std::optional<PlaylistKind> altered;
  {
    std::lock_guard lock(mu_);
    auto g = state_.streams.find(streamToken);
    if (g == state_.streams.end()) return text(c.res, 404, "Not Found");
    WebSession *s;
    const WebStatus ws = webSession(c.req, &s);
    // The session must be both current and the one the grant was made for, so a newer sign-in also
    // stops streams that are already playing.
    if (ws != WebStatus::Valid || s->sid != g->second.sid) return text(c.res, 403, "Forbidden");
    // Only the path of the Referer is compared, so its host and query do not matter. A request
    // without the header has an empty path and is refused.
    if (urlPath(c.req.get_header_value("Referer")) != g->second.playPagePath) return text(c.res, 403, "Forbidden");
    if (c.req.get_header_value("User-Agent") != kClientUserAgent) return text(c.res, 403, "Forbidden");
    // Comparing the clip with the grant keeps a stream token from opening another video's files.
    if (!std::regex_match(rest, m, fileRe) || m[1].str() != g->second.clip) return text(c.res, 404, "Not Found");
    clip = m[1].str();
    file = m[2].str();
    // A playlist kind set for this video is copied while locked and selects the altered answer at
    // the end.
    if (auto p = playlists_.find(g->second.videoId); p != playlists_.end()) altered = p->second;
    // The flag limits the charge to the first playlist request, so reloads and segments cost
    // nothing. With no views remaining, the count stays at zero and the stream is still served.
    if (file == "index.m3u8" && !g->second.opened) {
      // Opening a stream uses one view of the course.
      g->second.opened = true;
      if (UserState *u = state_.userById(g->second.userId)) {
        auto p = u->courses.find(g->second.courseId);
        if (p != u->courses.end() && p->second.remaining > 0) --p->second.remaining;
      }
      persist();
    }
  }
  const MediaStatus &media = this->media();
  if (!media.ready) return text(c.res, 404, "Not Found");
  const std::filesystem::path dir = std::filesystem::path(media.root) / clip;
  // Holds dir by reference, so it must not be kept beyond this call. A file that cannot be read
  // becomes nullopt, which leaves the response to the function that called it.
  const ClipReader read = [&dir](const std::string &name) -> std::optional<std::string> {
    std::string data;
    if (!readFile((dir / name).string(), data)) return std::nullopt;
    return data;
  };
  StreamFile answer = altered ? alteredStreamFile(*altered, file, read) : clipFile(file, read);
  if (answer.status != 200) return text(c.res, answer.status, answer.body);
  c.res.set_content(std::move(answer.body), answer.contentType);
}

// The superseded test comes first, so a displaced client gets 409 even when its stream token is
// unknown. The unknown stream is tested before the missing sign-in, so 404 takes precedence over
// 401.
void Simulator::webViewTime(Ctx &c) {
  std::lock_guard lock(mu_);
  WebSession *s;
  const WebStatus ws = webSession(c.req, &s);
  if (ws == WebStatus::Superseded) return text(c.res, 409, "SESSION_KICKED");
  auto g = state_.streams.find(c.arg(1));
  if (g == state_.streams.end()) return text(c.res, 404, "NOT_FOUND");
  if (ws != WebStatus::Valid) return text(c.res, 401, "NOT_LOGGED_IN");
  if (g->second.sid != s->sid) return text(c.res, 403, "FORBIDDEN");
  if (UserState *u = state_.userById(s->userId)) {
    auto p = u->courses.find(g->second.courseId);
    // Each accepted report adds a fixed 10 seconds, whatever the real interval: six reports add
    // 60.
    if (p != u->courses.end()) p->second.viewSeconds += 10;
  }
  persist();
  c.res.set_content(dumpJson(json{{"status", "OK"}}), "application/json; charset=utf-8");
}

// Identifies the video by course and video id, not by stream token, so it needs a valid session
// and enrolment but no open stream.
void Simulator::webVideoEnded(Ctx &c) {
  std::lock_guard lock(mu_);
  WebSession *s;
  const WebStatus ws = webSession(c.req, &s);
  if (ws == WebStatus::Superseded) return text(c.res, 409, "SESSION_KICKED");
  if (ws != WebStatus::Valid) return text(c.res, 401, "NOT_LOGGED_IN");
  UserState *u = state_.userById(s->userId);
  const CourseDef *course = findCourse(c.arg(1));
  if (!u || !course || !course->findVideo(c.arg(2)) || !u->courses.count(course->id))
    return text(c.res, 404, "NOT_FOUND");
  // The enrolment test above matters here, because operator[] would otherwise create an entry for
  // the course.
  u->courses[course->id].watched.insert(c.arg(2));
  persist();
  c.res.set_content(dumpJson(json{{"status", "OK"}}), "application/json; charset=utf-8");
}

void Simulator::webAvatar(Ctx &c) {
  const std::string name = c.arg(1);
  bool known = false;
  // The name must equal a listed file exactly before it is used to build a path.
  for (const auto &a : avatars()) known = known || a.file == name;
  std::string data;
  if (!known || !media().ready) return text(c.res, 404, "Not Found");
  const std::string path = (std::filesystem::path(media().root) / "images" / name).string();
  if (!readFile(path, data)) {
    // A known avatar with the media ready should always read; say why it did not.
    std::cerr << "hlv-course-sim: avatar " << name << " unreadable: " << std::strerror(errno) << "\n";
    return text(c.res, 404, "Not Found");
  }
  c.res.set_content(std::move(data), "image/png");
}

void Simulator::webDocument(Ctx &c) {
  // Served from memory by exact name, without a session or any file access.
  auto it = documents_.find(c.arg(1));
  if (it == documents_.end()) return text(c.res, 404, "Not Found");
  c.res.set_content(it->second, "application/pdf");
}

// Target of the refresh that webPlayPage sends when the device header does not match. It needs no
// session.
void Simulator::webSecurity(Ctx &c) {
  c.res.set_content(page("Bảo mật – HLV", "<h1>Bảo mật tài khoản</h1>\n<p>Phiên xem của bạn không hợp lệ.</p>"), kHtml);
}

} // namespace sim
