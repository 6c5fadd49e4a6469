// Service API under /halvenor/api: form-encoded requests, JSON answers.
#include "demo_data.h"
#include "server.h"

#include <regex>

namespace sim {

using nlohmann::json;

namespace {

// Lifetimes are in seconds and are added to now() when a record is made. This one comes to
// 1296000.
constexpr Seconds kCookieLifetime = 15 * 24 * 3600;
constexpr Seconds kResetCodeLifetime = 300;
constexpr Seconds kResetResendWait = 60;
// Counted from the moment the code is verified, not from when it was sent. A code sent at 1000 and
// verified at 1300 gives a grant that works until 1900.
constexpr Seconds kResetGrantLifetime = 600;
constexpr int kResetMaxAttempts = 5;

// Numbers are sent as numbers by some records and as text by others.
json num(long long v, KeyStyle k) { return k == KeyStyle::Alternate ? json(std::to_string(v)) : json(v); }
// Ids are stored as text. In the Primary style "17" goes out as the number 17. An id that stoll
// cannot parse makes it throw, and the id then falls through to the text form.
json idText(const std::string &id, KeyStyle k) {
  if (k == KeyStyle::Primary) {
    try {
      return json(std::stoll(id));
    } catch (...) {
    }
  }
  return json(id);
}

// The default status of 200 also covers refusals that the body reports by itself, such as a failed
// login or a wrong code. Handlers return void, so they can write return sendJson(...) to answer
// and leave in one step.
void sendJson(httplib::Response &res, const json &j, int status = 200) {
  res.status = status;
  res.set_content(dumpJson(j), "application/json; charset=utf-8");
}

// Counts characters rather than bytes, so accented passwords are measured fairly against the
// length limits. Bytes of the form 10xxxxxx continue a character and are skipped: "mật" is 5 bytes
// but counts as 3.
std::size_t utf8Length(const std::string &s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// An unknown id gets the Primary style, so handlers may call this before they know whether the
// user exists.
KeyStyle userKeys(const std::string &userId) {
  for (const auto &a : accounts())
    if (a.id == userId) return a.keys;
  return KeyStyle::Primary;
}

} // namespace

void Simulator::registerApiRoutes() {
  const std::string p = kApiPrefix;
  // Wraps a member function as a plain callable for the route table. The result captures this, so
  // the simulator must outlive its routes.
  auto bind = [this](void (Simulator::*fn)(Ctx &)) { return [this, fn](Ctx &c) { (this->*fn)(c); }; };
  // Each use adds one capture group, which handlers read back by position with c.arg, starting at
  // 1. Changing the order of segments in a path therefore changes what the handler receives.
  const std::string seg = "([^/]+)";
  addRoute("PUT", p + "/users/login", bind(&Simulator::apiLogin), {"userName", "password", "tks", "pf"});
  addRoute("GET", p + "/users/cookie/" + seg, bind(&Simulator::apiCookie));
  addRoute("GET", p + "/users/status/" + seg, bind(&Simulator::apiStatus));
  addRoute("PUT", p + "/users/session", bind(&Simulator::apiRegisterSession), {"idUser", "sessionID"});
  addRoute("GET", p + "/users/session/check/" + seg + "/" + seg, bind(&Simulator::apiCheckSession));
  addRoute("PUT", p + "/users/changePassword", bind(&Simulator::apiChangePassword),
           {"idUser", "passwordOld", "passwordNew"});
  addRoute("GET", p + "/courses/users/" + seg, bind(&Simulator::apiCourseList));
  addRoute("GET", p + "/courses/detail/" + seg + "/" + seg, bind(&Simulator::apiCourseDetail));
  addRoute("GET", p + "/courses/resources/" + seg + "/" + seg + "/" + seg, bind(&Simulator::apiResource));
  addRoute("GET", p + "/courses/checkPause/" + seg, bind(&Simulator::apiPause));
  addRoute("GET", p + "/courses/videoinvalid/" + seg + "/" + seg + "/" + seg, bind(&Simulator::apiVideoValidity));
  addRoute("GET", p + "/courses/location/video/" + seg, bind(&Simulator::apiLocation));
  addRoute("GET", p + "/courses/videoplay/" + seg, bind(&Simulator::apiVideoPlay));
  // This two-segment pattern also matches /courses/users/5, /courses/checkPause/5 and
  // /courses/videoplay/5. Keep it after those routes, so that a first-match lookup reaches the
  // specific handler.
  addRoute("GET", p + "/courses/" + seg + "/" + seg, bind(&Simulator::apiViews));
  addRoute("POST", p + "/password-reset/code", bind(&Simulator::apiResetCode), {"email", "deviceId"});
  addRoute("POST", p + "/password-reset/verify", bind(&Simulator::apiResetVerify), {"email", "code", "deviceId"});
  addRoute("PUT", p + "/password-reset/password", bind(&Simulator::apiResetPassword),
           {"email", "resetToken", "deviceId", "passwordNew"});
  addRoute("GET", p + "/mobile/updates/" + seg, bind(&Simulator::apiMobileUpdate));
  addRoute("GET", p + "/desktop/updates/" + seg, bind(&Simulator::apiAppcast));
}

// Shared by apiLogin and the takeover control. The caller must hold mu_ and must call persist()
// afterwards, because nothing is saved here.
void Simulator::signInApi(UserState &u, const std::string &deviceKey) {
  // A new sign-in takes the account over: no older web session stays valid.
  u.deviceKey = deviceKey;
  // With an empty currentSid, apiCheckSession answers invalid for every session id until a new one
  // becomes current.
  u.currentSid.clear();
  ++u.signIns;
}

// An unknown name and a wrong password get the same answer, with status 200 and Login 0. On
// success the tks field becomes the account's device key, replacing the key of the previous
// sign-in.
void Simulator::apiLogin(Ctx &c) {
  std::lock_guard lock(mu_);
  UserState *u = state_.userByName(c.field("userName"));
  if (!u || !verifyPassword(c.field("password"), u->passwordHash)) {
    sendJson(c.res, {{"Login", 0}, {"IDUser", ""}, {"Message", "Sai tên đăng nhập hoặc mật khẩu"}});
    return;
  }
  signInApi(*u, c.field("tks"));
  persist();
  const KeyStyle k = userKeys(u->id);
  // The group links are part of the account definition and not of the saved user state, so the
  // definition is looked up by id. It may be absent, which the lines below treat as having no
  // links.
  const AccountDef *a = nullptr;
  for (const auto &acc : accounts())
    if (acc.id == u->id) a = &acc;
  json j = {{"Login", num(1, k)},
            {"IDUser", idText(u->id, k)},
            {"UserName", u->userName},
            {"Name", u->name},
            {"Email", u->userName}};
  const std::string messenger = a ? a->messengerGroupUrl : "";
  const std::string zalo = a ? a->zaloGroupUrl : "";
  // The two missing links are encoded differently: no Messenger link is sent as null, no Zalo link
  // as an empty string. A client has to accept both forms.
  j["MessengerGroupUrl"] = messenger.empty() ? json(nullptr) : json(messenger);
  j["ZaloGroupUrl"] = zalo.empty() ? json("") : json(zalo);
  sendJson(c.res, j);
}

// Each successful call issues a fresh id and token and overwrites the previous pair, so one user
// has a single pair at a time.
void Simulator::apiCookie(Ctx &c) {
  std::lock_guard lock(mu_);
  UserState *u = state_.userById(c.arg(1));
  if (!u) return sendJson(c.res, {{"IDCookie", ""}, {"newToken", ""}}, 404);
  u->cookieId = randomHex(10);
  u->cookieToken = randomHex(20);
  u->cookieExpires = now() + kCookieLifetime;
  persist();
  sendJson(c.res, {{"IDCookie", u->cookieId}, {"newToken", u->cookieToken}});
}

void Simulator::apiStatus(Ctx &c) {
  std::lock_guard lock(mu_);
  UserState *u = state_.userById(c.arg(1));
  if (!u) return sendJson(c.res, {{"error", "USER_NOT_FOUND"}}, 404);
  // In the Alternate style isLock is present but null, and the real value is the text in IsLock.
  // The Primary style sends a number in isLock.
  if (userKeys(u->id) == KeyStyle::Alternate) {
    sendJson(c.res, {{"isLock", nullptr}, {"IsLock", u->locked ? "1" : "0"}, {"IDUser", u->id}});
  } else {
    sendJson(c.res, {{"isLock", u->locked ? 1 : 0}, {"IDUser", std::stoll(u->id)}});
  }
}

// Marks an existing web session as registered; it neither creates a session nor makes one current.
// A session that belongs to another user is answered just like an unknown one.
void Simulator::apiRegisterSession(Ctx &c) {
  std::lock_guard lock(mu_);
  auto it = state_.sessions.find(c.field("sessionID"));
  if (it == state_.sessions.end() || it->second.userId != c.field("idUser"))
    return sendJson(c.res, {{"ID", "SESSION_NOT_FOUND"}}, 404);
  it->second.registered = true;
  persist();
  sendJson(c.res, {{"ID", "SUCCESS"}});
}

void Simulator::apiCheckSession(Ctx &c) {
  std::lock_guard lock(mu_);
  UserState *u = state_.userById(c.arg(1));
  const std::string sid = c.arg(2);
  // Only the id is compared with currentSid; the session's alive flag plays no part. The test for
  // an empty id matters because signInApi leaves currentSid empty, and two empty strings would be
  // equal.
  const bool valid = u && !sid.empty() && u->currentSid == sid;
  if (userKeys(c.arg(1)) == KeyStyle::Alternate) {
    sendJson(c.res, {{"valid", valid ? "1" : "0"}});
  } else {
    sendJson(c.res, {{"valid", valid}});
  }
}

void Simulator::apiChangePassword(Ctx &c) {
  std::lock_guard lock(mu_);
  UserState *u = state_.userById(c.field("idUser"));
  // Worked out before the user is checked, because the USER_NOT_FOUND answer needs a key style
  // too. An unknown id falls back to Primary.
  const bool alternate = userKeys(c.field("idUser")) == KeyStyle::Alternate;
  auto answer = [&](const char *code) {
    // One record spells the result key "Id" and leaves "ID" null.
    if (alternate) {
      sendJson(c.res, {{"ID", nullptr}, {"Id", code}});
    } else {
      sendJson(c.res, {{"ID", code}});
    }
  };
  if (!u) return answer("USER_NOT_FOUND");
  // The old password is checked before the new one is measured, so a request that is wrong in both
  // ways reports PassFail.
  if (!verifyPassword(c.field("passwordOld"), u->passwordHash)) return answer("PassFail");
  const auto len = utf8Length(c.field("passwordNew"));
  // Both limits are inclusive and count characters: 6 and 50 are accepted, 5 and 51 are refused.
  if (len < 6 || len > 50) return answer("PASSWORD_INVALID");
  u->passwordHash = hashPassword(c.field("passwordNew"));
  persist();
  answer("SUCCESS");
}

// Lists the courses in the order of courses(), not in the order of enrolment. An unknown user gets
// an empty array with status 200, the same as a user without courses.
void Simulator::apiCourseList(Ctx &c) {
  std::lock_guard lock(mu_);
  json list = json::array();
  UserState *u = state_.userById(c.arg(1));
  if (u) {
    const std::string upperBase = "HTTP://" + baseUrl().substr(7);
    for (const auto &course : courses()) {
      auto it = u->courses.find(course.id);
      if (it == u->courses.end()) continue;
      const auto &p = it->second;
      const int total = course.totalVideos();
      // Videos counted as watched from the start are added to those recorded since, and the sum is
      // capped at the total. With 8 videos, 5 seeded and 4 recorded, the sum of 9 becomes 8.
      const int watched = std::min(total, p.seededWatched + static_cast<int>(p.watched.size()));
      // Integer division rounds down: 5 of 8 gives 62. A course without videos gets 0 instead of a
      // division by zero.
      const int ratio = total > 0 ? watched * 100 / total : 0;
      std::string avatar = course.avatar;
      // Avatars may hold a placeholder of 6 characters for the server's address, which is known
      // only at run time. {base} gives the normal address and {BASE} the one with the upper-case
      // scheme; only the first occurrence of each is replaced.
      if (auto pos = avatar.find("{base}"); pos != std::string::npos) avatar.replace(pos, 6, baseUrl());
      if (auto pos = avatar.find("{BASE}"); pos != std::string::npos) avatar.replace(pos, 6, upperBase);
      const KeyStyle k = course.keys;
      json j;
      if (k == KeyStyle::Primary) {
        j = {{"IDCourses", idText(course.id, k)}, {"Name", course.name}, {"Describes", course.description}};
      } else {
        j = {{"id", course.id}, {"name", course.name}, {"Describe", course.description}};
      }
      j["LinkAvatar"] = avatar;
      j["TrainerName"] = course.trainer;
      j["VideoWatched"] = num(watched, k);
      j["TotalVideo"] = num(total, k);
      j["Ratio"] = num(ratio, k);
      j["Pause"] = num(course.paused ? 1 : 0, k);
      j["Duration"] = num(course.durationHours, k);
      // The two keys differ by one letter but mean different things: View is the number of views
      // granted, Views is what remains. apiViews reports the remaining number as well.
      j[k == KeyStyle::Primary ? "View" : "view"] = num(p.granted, k);
      j[k == KeyStyle::Primary ? "Views" : "views"] = num(p.remaining, k);
      list.push_back(std::move(j));
    }
  }
  sendJson(c.res, list);
}

// The path gives the course first and the user second, the reverse of apiResource and
// apiVideoValidity.
void Simulator::apiCourseDetail(Ctx &c) {
  std::lock_guard lock(mu_);
  const CourseDef *course = findCourse(c.arg(1));
  UserState *u = state_.userById(c.arg(2));
  json chapters = json::array();
  // An unknown course, an unknown user and a missing enrolment all look like a course without
  // chapters. The null checks must stay in front, because the last test dereferences both
  // pointers.
  if (!course || !u || !u->courses.count(course->id)) return sendJson(c.res, chapters);
  const KeyStyle k = course->keys;
  for (const auto &ch : course->chapters) {
    json lessons = json::array();
    for (const auto &l : ch.lessons) {
      json videos = json::array();
      for (const auto &v : l.videos) {
        json jv;
        if (k == KeyStyle::Primary) {
          jv = {{"Part", idText(v.id, k)}, {"PartName", v.name}};
        } else {
          jv = {{"IDVideo", v.id}, {"VideoName", v.name}};
        }
        jv["IDCourses"] = idText(course->id, k);
        jv["IDLesson"] = idText(l.id, k);
        // Durations are copied as they are stored, whatever the key style; only ids and the
        // numbers passed through num() change form.
        jv["Duration"] = v.duration;
        jv["View"] = num(v.viewFlag, k);
        videos.push_back(std::move(jv));
      }
      json docs = json::array();
      for (const auto &d : l.documents) {
        // A relative link has no host, so the client must resolve it against the server's address.
        // Both kinds lead to the same path.
        const std::string link = d.relativeLink ? "/tai-lieu/" + d.file : baseUrl() + "/tai-lieu/" + d.file;
        // The set is filled by apiResource, so the flag turns to 1 after the client has asked for
        // that document's link once.
        const int downloaded = u->downloaded.count(d.id) ? 1 : 0;
        if (k == KeyStyle::Primary) {
          docs.push_back({{"ID", idText(d.id, k)}, {"Name", d.name}, {"Link", link}, {"Downloaded", downloaded}});
        } else {
          docs.push_back({{"id", d.id}, {"name", d.name}, {"link", link}, {"downloaded", std::to_string(downloaded)}});
        }
      }
      // From the lesson level upwards both styles share the same key names, and only the form of
      // the ids differs.
      lessons.push_back({{"IDLesson", idText(l.id, k)},
                         {"IDChapter", idText(ch.id, k)},
                         {"Title", l.title},
                         {"Duration", l.duration},
                         {"lstPart", videos},
                         {"Resources", docs}});
    }
    chapters.push_back({{"IDChapter", idText(ch.id, k)},
                        {"IDCourses", idText(course->id, k)},
                        {"Name", ch.name},
                        {"Describes", ch.description},
                        {"Duration", ch.duration},
                        {"lstLesson", lessons}});
  }
  sendJson(c.res, chapters);
}

// Unknown user, course or document and missing enrolment all answer 403 with an empty link. The
// document is looked up inside the given course, so an id from another course fails too.
void Simulator::apiResource(Ctx &c) {
  std::lock_guard lock(mu_);
  UserState *u = state_.userById(c.arg(1));
  const CourseDef *course = findCourse(c.arg(2));
  const DocumentDef *d = course ? course->findDocument(c.arg(3)) : nullptr;
  if (!u || !course || !d || !u->courses.count(course->id)) return sendJson(c.res, {{"link", ""}}, 403);
  // Asking for the link counts as downloading: the course detail then says so.
  if (u->downloaded.insert(d->id).second) persist();
  // A document can be set up to answer with two spaces, a link that is blank but not empty. The
  // status is still 200, and the document has already been marked as downloaded.
  sendJson(c.res, {{"link", d->blankResourceLink ? "  " : baseUrl() + "/tai-lieu/" + d->file}});
}

// Anything that cannot be found counts as 0 views with status 200, so the client cannot tell a
// missing enrolment from used-up views.
void Simulator::apiViews(Ctx &c) {
  std::lock_guard lock(mu_);
  const CourseDef *course = findCourse(c.arg(1));
  UserState *u = state_.userById(c.arg(2));
  int views = 0;
  if (course && u)
    if (auto it = u->courses.find(course->id); it != u->courses.end()) views = it->second.remaining;
  if (course && course->keys == KeyStyle::Alternate) {
    sendJson(c.res, {{"views", std::to_string(views)}});
  } else {
    sendJson(c.res, {{"Views", views}});
  }
}

// Reads only the course definitions and nothing from state_, so it does not take mu_. apiLocation
// and apiVideoPlay work the same way.
void Simulator::apiPause(Ctx &c) {
  const CourseDef *course = findCourse(c.arg(1));
  if (!course) return sendJson(c.res, {{"error", "COURSE_NOT_FOUND"}}, 404);
  if (course->keys == KeyStyle::Alternate) {
    sendJson(c.res, {{"pause", course->paused ? "1" : "0"}});
  } else {
    sendJson(c.res, {{"Pause", course->paused ? 1 : 0}});
  }
}

void Simulator::apiVideoValidity(Ctx &c) {
  std::lock_guard lock(mu_);
  UserState *u = state_.userById(c.arg(1));
  const CourseDef *course = findCourse(c.arg(2));
  int result;
  // Enrolment is tested before the video, so a user who is not enrolled gets 0 even if the video
  // id does not exist.
  if (!u || !course || !u->courses.count(course->id)) {
    result = 0; // not enrolled
  } else if (!course->findVideo(c.arg(3))) {
    result = 2; // video of another course
  } else {
    result = 1;
  }
  // The capitals are the other way round from apiViews: here Alternate has the capitalised key
  // with a text value, Primary the lower-case key with a number. An unknown course is answered in
  // the Primary form.
  if (course && course->keys == KeyStyle::Alternate) {
    sendJson(c.res, {{"Result", std::to_string(result)}});
  } else {
    sendJson(c.res, {{"result", result}});
  }
}

void Simulator::apiLocation(Ctx &c) {
  const CourseDef *course = courseOfVideo(c.arg(1));
  if (!course) return sendJson(c.res, {{"error", "VIDEO_NOT_FOUND"}}, 404);
  // Used without a null check, on the understanding that courseOfVideo names a course which holds
  // this video.
  const VideoDef *v = course->findVideo(c.arg(1));
  if (course->keys == KeyStyle::Alternate) {
    sendJson(c.res, {{"NameVideo", v->name}, {"IDCourses", course->id}});
  } else {
    sendJson(c.res, {{"nameVideo", v->name}, {"IDCourses", idText(course->id, course->keys)}});
  }
}

void Simulator::apiVideoPlay(Ctx &c) {
  const CourseDef *course = courseOfVideo(c.arg(1));
  if (!course) return sendJson(c.res, {{"error", "VIDEO_NOT_FOUND"}}, 404);
  const VideoDef *v = course->findVideo(c.arg(1));
  // The play id comes in three shapes: a bare path, a path with the playlist suffix under a
  // differently capitalised key, and an empty object that still has status 200. There is no
  // default, so a new style needs its own case or no answer is set.
  switch (v->playId) {
  case PlayIdStyle::Plain: return sendJson(c.res, {{"idVideoPlay", v->clip + "/index"}});
  case PlayIdStyle::WithSuffix: return sendJson(c.res, {{"IdVideoPlay", v->clip + "/index.m3u8"}});
  case PlayIdStyle::Missing: return sendJson(c.res, json::object());
  }
}

static bool plausibleEmail(const std::string &e) {
  static const std::regex re(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)");
  return e.size() < 512 && std::regex_match(e, re);
}

void Simulator::apiResetCode(Ctx &c) {
  const std::string email = toLower(trim(c.field("email")));
  const std::string device = c.field("deviceId");
  if (!plausibleEmail(email)) return sendJson(c.res, {{"ID", "EMAIL_INVALID"}}, 400);
  // The device id must be 64 hex digits in lower case. Upper case is refused rather than
  // converted, and the later steps compare the id by exact equality.
  if (!isHex(device, 64) || toLower(device) != device) return sendJson(c.res, {{"ID", "DEVICE_INVALID"}}, 400);
  std::lock_guard lock(mu_);
  const Seconds t = now();
  if (auto it = state_.resetCodes.find(email); it != state_.resetCodes.end()) {
    // A code sent at 1000 and asked for again at 1020 leaves a wait of 40 seconds. At 1060 the
    // wait is 0 and a new code may be issued.
    const Seconds wait = it->second.sentAt + kResetResendWait - t;
    if (wait > 0) return sendJson(c.res, {{"ID", "RATE_LIMITED"}, {"resendAfter", wait}});
  }
  // Unknown addresses get the same answer, so that the endpoint does not reveal
  // which addresses have accounts; no code is "sent" to them.
  if (state_.userByName(email)) {
    ResetCode rc;
    // The alphabet leaves out I, O, 0 and 1, which are easy to confuse when read.
    rc.code = randomFrom("ABCDEFGHJKLMNPQRSTUVWXYZ23456789", 6);
    rc.deviceId = device;
    rc.sentAt = t;
    rc.expiresAt = t + kResetCodeLifetime;
    // One record is kept per address, so a new code replaces the earlier one together with its
    // device and times.
    state_.resetCodes[email] = rc;
    persist();
  }
  // Here resendAfter is sent as text, while the RATE_LIMITED answer sends it as a number.
  sendJson(c.res, {{"ID", "SUCCESS"}, {"expiresIn", kResetCodeLifetime}, {"resendAfter", std::to_string(kResetResendWait)}});
}

void Simulator::apiResetVerify(Ctx &c) {
  const std::string email = toLower(trim(c.field("email")));
  const std::string code = trim(c.field("code"));
  std::lock_guard lock(mu_);
  auto it = state_.resetCodes.find(email);
  // A code works only on the device that asked for it, and only once. Unknown address, used code
  // and other device share one answer, given before expiry or attempts are looked at.
  if (it == state_.resetCodes.end() || it->second.used || it->second.deviceId != c.field("deviceId"))
    return sendJson(c.res, {{"ID", "CODE_INVALID"}});
  ResetCode &rc = it->second;
  // The last second still counts: a code sent at 1000 expires at 1300, is accepted at 1300 and
  // refused at 1301.
  if (now() > rc.expiresAt) return sendJson(c.res, {{"ID", "CODE_EXPIRED"}});
  if (rc.attempts >= kResetMaxAttempts) return sendJson(c.res, {{"ID", "TOO_MANY_ATTEMPTS"}});
  if (!constantTimeEquals(code, rc.code)) {
    // The count is saved with each wrong code. When it goes from 4 to 5 this answer already says
    // TOO_MANY_ATTEMPTS, and from then on even the right code is refused by the check above.
    ++rc.attempts;
    persist();
    return sendJson(c.res, {{"ID", rc.attempts >= kResetMaxAttempts ? "TOO_MANY_ATTEMPTS" : "CODE_INVALID"}});
  }
  rc.used = true;
  const std::string token = randomHex(24);
  // The code is exchanged for a token tied to the same address and device, which apiResetPassword
  // checks again. The final false marks the grant as unused.
  state_.resetGrants[token] = ResetGrant{email, rc.deviceId, now() + kResetGrantLifetime, false};
  persist();
  sendJson(c.res, {{"ID", "SUCCESS"}, {"resetToken", token}});
}

void Simulator::apiResetPassword(Ctx &c) {
  const std::string email = toLower(trim(c.field("email")));
  std::lock_guard lock(mu_);
  auto it = state_.resetGrants.find(c.field("resetToken"));
  if (it == state_.resetGrants.end() || it->second.used || it->second.email != email ||
      it->second.deviceId != c.field("deviceId") || now() > it->second.expiresAt)
    return sendJson(c.res, {{"ID", "RESET_TOKEN_INVALID"}});
  const auto len = utf8Length(c.field("passwordNew"));
  // A password of the wrong length leaves the grant unused, so the client can try again with the
  // same token until it expires.
  if (len < 6 || len > 50) return sendJson(c.res, {{"ID", "PASSWORD_INVALID"}});
  UserState *u = state_.userByName(email);
  if (!u) return sendJson(c.res, {{"ID", "RESET_TOKEN_INVALID"}});
  u->passwordHash = hashPassword(c.field("passwordNew"));
  it->second.used = true;
  persist();
  sendJson(c.res, {{"ID", "SUCCESS"}});
}

void Simulator::apiMobileUpdate(Ctx &c) {
  const std::string platform = c.arg(1);
  json query = json::object();
  if (c.req.has_param("build")) {
    const std::string b = trim(c.req.get_param_value("build"));
    // At most 9 digits are accepted, so the largest value, 999999999, fits an int and stoi cannot
    // overflow.
    if (b.empty() || b.find_first_not_of("0123456789") != std::string::npos || b.size() > 9)
      return sendJson(c.res, {{"error", "build must be a whole number"}}, 400);
    query["clientBuild"] = std::stoi(b);
  }
  if (c.req.has_param("version")) query["clientVersion"] = c.req.get_param_value("version");
  std::lock_guard lock(mu_);
  auto it = state_.mobile.find(platform);
  if (it == state_.mobile.end()) return sendJson(c.res, {{"error", "unknown platform"}}, 404);
  const MobileRecord &r = it->second;
  c.res.status = r.status;
  // handleControl stores a body that is not JSON as a string, and it is sent back here byte for
  // byte. The query values are not merged into it.
  if (r.body.is_string()) {
    c.res.set_content(r.body.get<std::string>(), "application/json; charset=utf-8");
    return;
  }
  // Works on a copy, so the client's query values appear in this answer only. A field that the
  // record already has wins over the query.
  json body = r.body;
  if (body.is_object())
    for (const auto &[k, v] : query.items())
      if (!body.contains(k)) body[k] = v;
  c.res.set_content(dumpJson(body), "application/json; charset=utf-8");
}

// Covers the five characters that matter in element text and in quoted attributes, so one function
// serves both. It makes a single pass, so the & of an inserted entity is not escaped again.
static std::string xmlEscape(const std::string &s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&apos;"; break;
    default: out.push_back(ch);
    }
  }
  return out;
}

// Serves the bytes stored by the /__sim/packages control under that name, including any change
// made there after signing.
void Simulator::webDownload(Ctx &c) {
  std::lock_guard lock(mu_);
  auto it = packages_.find(c.arg(1));
  if (it == packages_.end()) {
    c.res.status = 404;
    c.res.set_content("404 Not Found\n", "text/plain; charset=utf-8");
    return;
  }
  c.res.set_content(it->second.body, "application/octet-stream");
}

void Simulator::apiAppcast(Ctx &c) {
  std::lock_guard lock(mu_);
  auto it = state_.appcast.find(c.arg(1));
  if (it == state_.appcast.end()) return sendJson(c.res, {{"error", "unknown platform"}}, 404);
  // Gives a release field as text: a string as it is, the number 42 as "42", and a missing or null
  // field as the fallback.
  auto text = [](const json &r, const char *key, const std::string &fallback = "") {
    if (!r.contains(key) || r[key].is_null()) return fallback;
    return r[key].is_string() ? r[key].get<std::string>() : r[key].dump();
  };
  std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle" xmlns:dc="http://purl.org/dc/elements/1.1/">
  <channel>
    <title>HLV Zizer</title>
    <link>)" + xmlEscape(baseUrl() + c.path) + R"(</link>
    <description>Bản cập nhật HLV Zizer</description>
    <language>vi</language>
)";
  for (const auto &r : it->second) {
    // The control endpoint checks only that the releases form an array, so entries that are not
    // objects are passed over here.
    if (!r.is_object()) continue;
    const std::string version = text(r, "version");
    const std::string shortVersion = text(r, "shortVersionString", version);
    xml += "    <item>\n      <title>" + xmlEscape(text(r, "title", "Phiên bản " + shortVersion)) + "</title>\n";
    if (r.contains("pubDate")) xml += "      <pubDate>" + xmlEscape(text(r, "pubDate")) + "</pubDate>\n";
    if (r.contains("description"))
      xml += "      <description>" + xmlEscape(text(r, "description")) + "</description>\n";
    xml += "      <sparkle:version>" + xmlEscape(version) + "</sparkle:version>\n";
    xml += "      <sparkle:shortVersionString>" + xmlEscape(shortVersion) + "</sparkle:shortVersionString>\n";
    if (r.contains("minimumSystemVersion"))
      xml += "      <sparkle:minimumSystemVersion>" + xmlEscape(text(r, "minimumSystemVersion")) +
             "</sparkle:minimumSystemVersion>\n";
    // Without a url the release points to a package named after its short version: 1.2 gives
    // /downloads/HLV_Zizer-1.2.
    const std::string url = text(r, "url", "/downloads/HLV_Zizer-" + shortVersion);
    // A package the simulator serves carries its length and signature unless the release names them.
    std::string length = text(r, "length", "0");
    // Stays empty when nothing supplies a signature, and the attribute is then left out altogether
    // instead of being written blank.
    std::optional<std::string> signature;
    if (r.contains("edSignature")) signature = text(r, "edSignature");
    static const std::string kDownloads = "/downloads/";
    // Only a url that is a path on this server is looked up; a full address is passed on with the
    // release's own values.
    if (startsWith(url, kDownloads)) {
      if (auto p = packages_.find(url.substr(kDownloads.size())); p != packages_.end()) {
        // The test is for the key and not its value, so a length the release states is kept even
        // if it does not match the package.
        if (!r.contains("length")) length = std::to_string(p->second.body.size());
        if (!signature) signature = p->second.edSignature;
      }
    }
    xml += "      <enclosure url=\"" + xmlEscape(absolute(url)) + "\" length=\"" + xmlEscape(length) +
           "\" type=\"" + xmlEscape(text(r, "type", "application/octet-stream")) + "\"";
    if (signature) xml += " sparkle:edSignature=\"" + xmlEscape(*signature) + "\"";
    xml += "/>\n    </item>\n";
  }
  xml += "  </channel>\n</rss>\n";
  c.res.set_content(xml, "application/rss+xml; charset=utf-8");
}

} // namespace sim
