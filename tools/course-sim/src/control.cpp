// Test control under /__sim/: state reset, takeovers, clock, update records,
// request log and fault rules. Only answered to loopback peers.
#include "demo_data.h"
#include "server.h"

namespace sim {

using nlohmann::json;

namespace {

// Control answers have their own copy of this helper, because sendJson is local to the API source.
void reply(httplib::Response &res, const json &j, int status = 200) {
  res.status = status;
  res.set_content(dumpJson(j), "application/json; charset=utf-8");
}

// The 127. prefix covers the whole IPv4 loopback range. The ::ffff:127. form is how the same peers
// appear on an IPv6 socket that also accepts IPv4.
bool isLoopback(const std::string &addr) {
  return addr == "127.0.0.1" || startsWith(addr, "127.") || addr == "::1" || startsWith(addr, "::ffff:127.");
}

} // namespace

// Tests the endpoints one after another; a branch that applies sends its reply and returns. Each
// branch takes mu_ itself when it needs shared state, so nothing above the branches may hold the
// lock.
void Simulator::handleControl(const httplib::Request &req, httplib::Response &res) {
  if (!isLoopback(req.remote_addr)) return reply(res, {{"error", "control is loopback-only"}}, 403);

  const std::string &path = req.path;
  const std::string &method = req.method;
  json body = json::object();
  std::optional<FormFields> form;
  if (!req.body.empty()) {
    // The body's own text decides how it is read, not its content type: JSON first, then form
    // fields if parsing fails. After a failure body is made an empty object again, so the later
    // lookups find nothing in it.
    body = jsonOf(req.body);
    if (body.is_discarded()) {
      body = json::object();
      form = parseForm(req.body);
    }
  }
  // A parameter from the JSON body, the form body or the query, as text.
  auto param = [&](const std::string &name) -> std::optional<std::string> {
    // JSON wins over the form and the form over the query. A JSON null counts as missing and lets
    // the query supply the value. Other non-string values become text, so true reads as "true" and
    // 30 as "30".
    if (body.is_object() && body.contains(name) && !body[name].is_null())
      return body[name].is_string() ? body[name].get<std::string>() : body[name].dump();
    if (form)
      if (auto v = formValue(*form, name)) return v;
    if (req.has_param(name)) return req.get_param_value(name);
    return std::nullopt;
  };
  // A value that is not a number is treated like a missing one: times=abc gives the fallback of 1
  // and no error.
  auto intParam = [&](const std::string &name, long long fallback) {
    auto v = param(name);
    if (!v) return fallback;
    try {
      return std::stoll(*v);
    } catch (...) {
      return fallback;
    }
  };
  auto bad = [&](const std::string &msg) { reply(res, {{"error", msg}}, 400); };
  // The lock argument is not used in the body; it makes callers show that they hold a lock, which
  // is why they use unique_lock. The pointer refers into state_ and must not be used after the
  // lock is released.
  auto needUser = [&](std::unique_lock<std::mutex> &) -> UserState * {
    auto who = param("user");
    return who ? state_.userByName(*who) : nullptr;
  };
  std::smatch m;

  if (path == "/__sim/health") return reply(res, {{"ok", true}, {"baseUrl", baseUrl()}});

  if (path == "/__sim/reset" && method == "POST") {
    std::lock_guard lock(mu_);
    resetLocked();
    return reply(res, {{"ok", true}});
  }

  if (path == "/__sim/takeover" && method == "POST") {
    // Somebody signs in to the same account elsewhere: new device key, new web
    // session; every session this account had before is invalid from now on.
    std::unique_lock lock(mu_);
    UserState *u = needUser(lock);
    if (!u) return bad("unknown or missing user");
    // Has to run before newWebSession. It clears currentSid, which would wipe the new session's id
    // if the order were reversed.
    signInApi(*u, randomHex(32));
    const std::string sid = newWebSession(*u, "takeover");
    persist();
    return reply(res, {{"user", u->id}, {"sessionId", sid}, {"deviceKey", u->deviceKey}});
  }

  if (path == "/__sim/stream-grant" && method == "POST") {
    // A playable stream without the token and play-page round trip: what the
    // play page would hand out, with the headers the site then requires. The
    // account's current web session is used (a new one when it has none alive),
    // so a signed-in client stays signed in.
    std::unique_lock lock(mu_);
    UserState *u = needUser(lock);
    if (!u) return bad("unknown or missing user");
    const std::string courseId = param("course").value_or("");
    const std::string videoId = param("video").value_or("");
    const CourseDef *course = findCourse(courseId);
    const VideoDef *video = course ? course->findVideo(videoId) : nullptr;
    if (!video) return bad("unknown course or video");
    // Unlike the API handlers, this names the reason for the refusal, so a test can tell a wrong
    // id from a missing enrolment.
    if (!u->courses.count(courseId)) return bad("course not enrolled by this user");
    // currentSid may be empty, as it is right after an API login, or may name a session that has
    // expired. In both cases a new session is opened.
    auto current = state_.sessions.find(u->currentSid);
    const std::string sid =
        current != state_.sessions.end() && current->second.alive ? u->currentSid : newWebSession(*u, "stream-grant");
    const std::string pagePath = "/khoa-hoc/" + courseId + "/" + videoId + "/" + randomHex(12);
    const std::string streamToken = randomHex(16);
    // The grant records the session and the play page it belongs to. The Cookie and Referer
    // returned below are built from the same sid and pagePath, so a client should send them
    // unchanged.
    state_.streams[streamToken] = StreamGrant{sid, u->id, courseId, videoId, video->clip, pagePath, now(), false};
    persist();
    return reply(res, {{"url", baseUrl() + "/khoa-hoc/stream/" + streamToken + "/" + video->clip + "/index.m3u8"},
                       {"clip", video->clip},
                       {"headers",
                        {{"Cookie", "PHPSESSID=" + sid},
                         {"Referer", baseUrl() + pagePath},
                         {"User-Agent", kClientUserAgent}}}});
  }

  if (path == "/__sim/expire-web-sessions" && method == "POST") {
    // The site forgets the account's web sessions (as on session expiry); this is
    // not a takeover: the session check still reports the current one as valid.
    std::unique_lock lock(mu_);
    UserState *u = needUser(lock);
    if (!u) return bad("unknown or missing user");
    int n = 0;
    for (auto &[sid, s] : state_.sessions)
      if (s.userId == u->id && s.alive) {
        // Only the flag changes and currentSid stays, which is why apiCheckSession goes on
        // accepting the id. Sessions that were already dead are not counted again.
        s.alive = false;
        ++n;
      }
    persist();
    return reply(res, {{"expired", n}});
  }

  if (path == "/__sim/clock" && method == "POST") {
    const long long advance = intParam("advanceSeconds", 0);
    // One call can move the clock by up to 315360000 seconds, ten years of 365 days. Negative
    // values are refused, so this endpoint cannot turn time back.
    if (advance < 0 || advance > 10LL * 365 * 24 * 3600) return bad("advanceSeconds out of range");
    // Calls add up: 60 and then 300 leave an offset of 360.
    clockOffset_ += advance;
    return reply(res, {{"now", now()}, {"offsetSeconds", clockOffset_.load()}});
  }

  if (path == "/__sim/connections") {
    if (method == "PUT" || method == "POST") {
      // A missing parameter is looked up as an empty name and gets the same error as an unknown
      // one, so a PUT or POST must state the mode.
      const auto closing = connectionClosingFromName(param("close").value_or(""));
      if (!closing) return bad("close must be one of never, always, after-errors");
      closing_ = *closing;
    } else if (method != "GET") {
      return reply(res, {{"error", "method not allowed"}}, 405);
    }
    return reply(res, {{"close", connectionClosingName(closing_.load())}});
  }

  if (path == "/__sim/requests") {
    std::lock_guard lock(mu_);
    if (method == "DELETE") {
      log_.clear();
      return reply(res, {{"ok", true}});
    }
    if (method != "GET") return reply(res, {{"error", "method not allowed"}}, 405);
    // Negative input is raised to 0 before the cast, which would otherwise turn it into a huge
    // number and hide every entry.
    const auto since = static_cast<std::uint64_t>(std::max(0LL, intParam("since", 0)));
    json list = json::array();
    for (const auto &e : log_)
      if (e["seq"].get<std::uint64_t>() > since) list.push_back(e);
    // next is the last number handed out and can be sent back as since. If nextSeq_ is 8, next is
    // 7, and the following poll starts with entry 8. DELETE empties the log but does not restart
    // the numbering.
    return reply(res, {{"next", nextSeq_ - 1}, {"requests", list}});
  }

  if (path == "/__sim/faults") {
    std::lock_guard lock(mu_);
    if (method == "DELETE") {
      faults_.clear();
      return reply(res, {{"ok", true}});
    }
    if (method == "GET") {
      json list = json::array();
      for (const auto &f : faults_) list.push_back(f.toJson());
      return reply(res, list);
    }
    if (method != "POST") return reply(res, {{"error", "method not allowed"}}, 405);
    FaultRule f;
    // The second lookup may call value() without a check, because a missing method has already
    // become "*" and taken the first branch.
    f.method = toLower(param("method").value_or("*")) == "*" ? "*" : param("method").value();
    for (auto &ch : f.method) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    f.pathPattern = param("path").value_or("");
    if (f.pathPattern.empty()) return bad("path (a regular expression matched against the whole path) is required");
    // Compiled when the rule is created, so a bad pattern is refused here and not during some
    // later request.
    try {
      f.path = std::regex(f.pathPattern);
    } catch (const std::regex_error &) {
      return bad("path is not a valid regular expression");
    }
    f.remaining = static_cast<int>(intParam("times", 1));
    if (f.remaining == 0) return bad("times must not be 0");
    f.delayMs = static_cast<int>(intParam("delayMs", 0));
    if (f.delayMs < 0 || f.delayMs > 120000) return bad("delayMs must be within 0..120000");
    // Depends on delayMs, so it must come after it. With delayMs=200 and no action the rule only
    // delays; with neither it answers with a status, 503 by default.
    f.action = param("action").value_or(f.delayMs > 0 ? "delay" : "status");
    if (f.action != "delay" && f.action != "status" && f.action != "close" && f.action != "redirect-login" &&
        f.action != "redirect" && f.action != "trickle" && f.action != "oversize")
      return bad("action must be one of delay, status, close, redirect-login, redirect, trickle, oversize");
    f.location = param("location").value_or("");
    if (f.action == "redirect" && f.location.empty()) return bad("a redirect needs a location");
    // Only trickle has a size of its own by default, 1024 bytes; the other actions start from 0.
    const long long bytes = intParam("bytes", f.action == "trickle" ? 1024 : 0);
    if (bytes < 0 || bytes > 64LL * 1024 * 1024) return bad("bytes must be within 0..67108864");
    f.bytes = static_cast<std::size_t>(bytes);
    f.pieceMs = static_cast<int>(intParam("pieceMs", 50));
    if (f.pieceMs < 0 || f.pieceMs > 10000) return bad("pieceMs must be within 0..10000");
    f.chunked = param("chunked").value_or("false") == "true";
    f.status = static_cast<int>(intParam("status", 503));
    if (f.status < 100 || f.status > 599) return bad("status must be within 100..599");
    f.body = param("body").value_or("");
    f.contentType = param("contentType").value_or(f.contentType);
    // The id is taken after every check has passed, so a refused rule uses up no number. The reply
    // includes the stored rule, and DELETE on /__sim/faults/ID removes it.
    f.id = nextFaultId_++;
    faults_.push_back(f);
    return reply(res, f.toJson());
  }

  // Altered playlists: the streams of a video are served as one of the odd or broken kinds until removed.
  if (path == "/__sim/playlists") {
    std::lock_guard lock(mu_);
    if (method == "DELETE") {
      playlists_.clear();
      return reply(res, {{"ok", true}});
    }
    if (method != "GET") return reply(res, {{"error", "method not allowed"}}, 405);
    json list = json::object();
    for (const auto &[video, kind] : playlists_) list[video] = playlistKindName(kind);
    return reply(res, list);
  }
  // The patterns in this function are static and so are compiled only once. They are anchored and
  // match the whole path, so the plain /__sim/playlists above never reaches this one.
  static const std::regex playlist(R"(^/__sim/playlists/([0-9A-Za-z]{1,32})$)");
  if (std::regex_match(path, m, playlist)) {
    const std::string video = m[1].str();
    std::lock_guard lock(mu_);
    if (method == "DELETE") {
      // Removal does not check that the video exists; a video without an altered playlist simply
      // gives 404 with removed 0.
      const bool removed = playlists_.erase(video) > 0;
      return reply(res, {{"removed", removed ? 1 : 0}}, removed ? 200 : 404);
    }
    if (method != "PUT" && method != "POST") return reply(res, {{"error", "method not allowed"}}, 405);
    bool known = false;
    // A playlist can be altered only for a video that some course contains, so a mistyped id is
    // reported instead of having no effect.
    for (const CourseDef &course : courses()) known = known || course.findVideo(video);
    if (!known) return bad("unknown video");
    const auto kind = playlistKindFromName(param("kind").value_or(""));
    if (!kind) {
      std::string names;
      for (const std::string &name : playlistKindNames()) names += (names.empty() ? "" : ", ") + name;
      return bad("kind must be one of " + names);
    }
    playlists_[video] = *kind;
    return reply(res, {{"video", video}, {"kind", playlistKindName(*kind)}});
  }

  // Up to 9 digits always fit an int, so the stoi below cannot throw.
  static const std::regex faultId(R"(^/__sim/faults/(\d{1,9})$)");
  if (std::regex_match(path, m, faultId) && method == "DELETE") {
    std::lock_guard lock(mu_);
    const int id = std::stoi(m[1].str());
    const auto before = faults_.size();
    std::erase_if(faults_, [&](const FaultRule &f) { return f.id == id; });
    // The number removed is the difference in size, and an unchanged size means that no rule had
    // this id.
    return reply(res, {{"removed", before - faults_.size()}}, before == faults_.size() ? 404 : 200);
  }

  static const std::regex mobile(R"(^/__sim/mobile-update/([a-z]+)$)");
  if (std::regex_match(path, m, mobile) && (method == "PUT" || method == "POST")) {
    const std::string platform = m[1].str();
    if (platform != "android" && platform != "ios") return bad("platform must be android or ios");
    // Read from the query alone, because the body is the record itself and may have a status field
    // of its own. Text that is not a number becomes 0 and is refused by the range check.
    const int status = req.has_param("status") ? std::atoi(req.get_param_value("status").c_str()) : 200;
    if (status < 100 || status > 599) return bad("status must be within 100..599");
    // A JSON body is the record as sent; anything else is answered verbatim.
    json record = jsonOf(req.body);
    // Kept as a JSON string, which apiMobileUpdate recognises and sends without quoting. An empty
    // body ends up here too, as an empty answer.
    if (record.is_discarded()) record = req.body;
    std::lock_guard lock(mu_);
    state_.mobile[platform] = MobileRecord{status, record};
    persist();
    return reply(res, {{"platform", platform}, {"status", status}, {"body", record}});
  }

  static const std::regex appcast(R"(^/__sim/appcast/([a-z]+)$)");
  if (std::regex_match(path, m, appcast) && (method == "PUT" || method == "POST")) {
    const std::string platform = m[1].str();
    if (platform != "macos" && platform != "windows" && platform != "linux")
      return bad("platform must be macos, windows or linux");
    json releases = jsonOf(req.body);
    // Also catches a body that is not JSON, since a failed parse is not an array. The entries are
    // not checked.
    if (!releases.is_array()) return bad("body must be a JSON array of releases");
    std::lock_guard lock(mu_);
    // Replaces the platform's whole list, so a new release has to be sent together with the ones
    // to be kept.
    state_.appcast[platform] = releases;
    persist();
    return reply(res, {{"platform", platform}, {"releases", releases.size()}});
  }

  // An update package served at /downloads/NAME and signed with the run's key. With "tampered", the bytes
  // served differ from the bytes signed (the last byte is changed), as if altered on the way.
  static const std::regex package(R"(^/__sim/packages/([A-Za-z0-9._-]+)$)");
  if (std::regex_match(path, m, package) && method == "PUT") {
    const std::string name = m[1].str();
    if (name.front() == '.') return bad("the package name must not start with a dot");
    if (req.body.empty()) return bad("the body is the package");
    // The signature is made from the body as received, before any change and before mu_ is taken.
    Package p{req.body, signer_.signBase64(req.body)};
    const bool tampered = req.has_param("tampered") && req.get_param_value("tampered") != "0";
    // Flipping the lowest bit always changes the byte and keeps the length: 0x41 becomes 0x40. A
    // client can therefore notice the change by the signature but not by the size.
    if (tampered) p.body.back() = static_cast<char>(p.body.back() ^ 0x01);
    const std::size_t length = p.body.size();
    // Copied out before p is moved into the map, because the reply still needs both values
    // afterwards.
    const std::string signature = p.edSignature;
    std::lock_guard lock(mu_);
    packages_[name] = std::move(p);
    return reply(res, {{"url", "/downloads/" + name},
                       {"length", length},
                       {"edSignature", signature},
                       {"tampered", tampered}});
  }
  if (path == "/__sim/update-key" && method == "GET")
    return reply(res, {{"edPublicKey", signer_.publicKeyBase64()}});

  if (path == "/__sim/mail/last" && method == "GET") {
    // Trimmed and lower-cased as in apiResetCode, because the codes are stored under that form of
    // the address.
    const std::string email = toLower(trim(param("email").value_or("")));
    std::lock_guard lock(mu_);
    auto it = state_.resetCodes.find(email);
    if (it == state_.resetCodes.end()) return reply(res, {{"error", "no code sent to this address"}}, 404);
    return reply(res, {{"email", email},
                       {"code", it->second.code},
                       {"sentAt", it->second.sentAt},
                       {"expiresAt", it->second.expiresAt},
                       {"attempts", it->second.attempts},
                       {"used", it->second.used}});
  }

  static const std::regex user(R"(^/__sim/users/([^/]+)$)");
  // Reading and changing share this branch: a change is applied first, then the same full view of
  // the user is returned, so the caller sees the result at once.
  if (std::regex_match(path, m, user)) {
    std::lock_guard lock(mu_);
    UserState *u = state_.userByName(m[1].str());
    if (!u) return reply(res, {{"error", "unknown user"}}, 404);
    if (method == "PUT" || method == "PATCH" || method == "POST") {
      // Only "true" and "1" lock the account; any other value unlocks it. Without the parameter
      // the lock stays as it is.
      if (auto locked = param("locked")) u->locked = *locked == "true" || *locked == "1";
      // Sets the password directly, without the old one and without the length limits of
      // apiChangePassword.
      if (auto pw = param("password")) u->passwordHash = hashPassword(*pw);
      // Read from the JSON body itself, because it maps course ids to remaining views and param()
      // would only give text. Values that are not integers and courses the user is not enrolled in
      // are skipped; without that test, operator[] would create an enrolment.
      if (body.is_object() && body.contains("views") && body["views"].is_object())
        for (const auto &[cid, v] : body["views"].items())
          if (v.is_number_integer() && u->courses.count(cid)) u->courses[cid].remaining = v.get<int>();
      persist();
    } else if (method != "GET") {
      return reply(res, {{"error", "method not allowed"}}, 405);
    }
    // Dead sessions are listed too. alive and current are separate: after expire-web-sessions the
    // current session shows alive false and current true.
    json sessions = json::array();
    for (const auto &[sid, s] : state_.sessions)
      if (s.userId == u->id)
        sessions.push_back({{"sessionId", sid},
                            {"origin", s.origin},
                            {"alive", s.alive},
                            {"registered", s.registered},
                            {"current", sid == u->currentSid}});
    json progress = json::object();
    for (const auto &[cid, p] : u->courses)
      progress[cid] = {{"granted", p.granted},
                       {"remaining", p.remaining},
                       {"watched", p.watched},
                       {"viewSeconds", p.viewSeconds}};
    return reply(res, {{"id", u->id},
                       {"userName", u->userName},
                       {"name", u->name},
                       {"locked", u->locked},
                       {"signIns", u->signIns},
                       {"deviceKey", u->deviceKey},
                       {"currentSessionId", u->currentSid},
                       {"sessions", sessions},
                       {"courses", progress}});
  }

  // Also reached when the path is known but its branch requires another method, for example GET on
  // /__sim/reset.
  reply(res, {{"error", "unknown control endpoint"}}, 404);
}

} // namespace sim
