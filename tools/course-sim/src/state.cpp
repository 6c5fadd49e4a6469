/*
 * Builds the service's starting state from the demo accounts, looks up users in it, and turns the
 * whole state into one JSON value and back. The writer and the reader must agree on every key
 * name, because the reader treats a missing key as a failure of the whole document. Map keys such
 * as user ids and session ids are stored only as JSON object keys, and the reader copies them back
 * into the records that carry them. Nothing here takes a lock, so callers have to guard the State
 * they share between threads.
 */
#include "state.h"

#include "demo_data.h"
#include "util.h"

namespace sim {

using nlohmann::json;

// Any platform other than "ios" gets the Play store link, so an unknown name still yields a
// complete record.
json defaultMobileRecord(const std::string &platform) {
  // A complete answer that asks for nothing: build 1, not required.
  return json{{"platform", platform},
              {"version", "1.0.0"},
              {"build", 1},
              {"downloadUrl", platform == "ios" ? "https://apps.apple.com/app/id0000000000"
                                                : "https://play.google.com/store/apps/details?id=vn.hlv.zizer"},
              {"message", "Đã có phiên bản mới. Bạn phải cập nhật để tiếp tục sử dụng ứng dụng."},
              {"updateRequired", false}};
}

State State::seeded() {
  State s;
  for (const auto &a : accounts()) {
    UserState u;
    u.id = a.id;
    u.userName = a.userName;
    u.name = a.name;
    u.passwordHash = hashPassword(a.password);
    u.locked = a.locked;
    // Seeded progress carries a plain count of watched videos, while the set of watched ids and
    // the view time start empty. A later entry for the same course replaces the earlier one.
    for (const auto &e : a.enrollments) {
      CourseProgress p;
      p.granted = e.granted;
      p.remaining = e.remaining;
      p.seededWatched = e.watched;
      u.courses[e.courseId] = p;
    }
    // std::move is only a cast here, so u.id is still intact when it is used as the key; the
    // contents move in the assignment that follows.
    s.users[u.id] = std::move(u);
  }
  for (const char *p : {"android", "ios"}) s.mobile[p] = MobileRecord{200, defaultMobileRecord(p)};
  // An explicit empty array, since a default json value would be null and not a list of releases.
  for (const char *p : {"macos", "windows", "linux"}) s.appcast[p] = json::array();
  return s;
}

// Uses find rather than operator[], which would add an empty user for an unknown id. The pointer
// refers into the map, so it is valid only until that entry is erased or the State is replaced or
// destroyed.
UserState *State::userById(const std::string &id) {
  auto it = users.find(id);
  return it == users.end() ? nullptr : &it->second;
}

// Accepts a user name or an id. Only the stored user name is lower-cased for the comparison; the
// id is compared as stored. The scan runs in id order and the first match wins, so " USER1 " is
// looked up as "user1".
UserState *State::userByName(const std::string &name) {
  const std::string wanted = toLower(trim(name));
  for (auto &[id, u] : users)
    if (toLower(u.userName) == wanted || id == wanted) return &u;
  return nullptr;
}

json State::toJson() const {
  json j;
  // Each section starts as an explicit object so that an empty map is written as {} and not as
  // null.
  json ju = json::object();
  for (const auto &[id, u] : users) {
    json courses = json::object();
    for (const auto &[cid, p] : u.courses)
      courses[cid] = {{"granted", p.granted},         {"remaining", p.remaining},
                      {"seededWatched", p.seededWatched}, {"watched", p.watched},
                      {"viewSeconds", p.viewSeconds}};
    ju[id] = {{"userName", u.userName},       {"name", u.name},
              {"passwordHash", u.passwordHash}, {"locked", u.locked},
              {"deviceKey", u.deviceKey},     {"currentSid", u.currentSid},
              {"cookieId", u.cookieId},       {"cookieToken", u.cookieToken},
              {"cookieExpires", u.cookieExpires}, {"signIns", u.signIns},
              {"courses", courses},           {"downloaded", u.downloaded}};
  }
  j["users"] = ju;
  json js = json::object();
  for (const auto &[sid, w] : sessions)
    js[sid] = {{"userId", w.userId},   {"origin", w.origin},         {"created", w.created},
               {"alive", w.alive},     {"registered", w.registered}, {"tokensIssued", w.tokensIssued}};
  j["sessions"] = js;
  json jt = json::object();
  for (const auto &[t, p] : playTokens) jt[t] = {{"sid", p.sid}, {"created", p.created}, {"used", p.used}};
  j["playTokens"] = jt;
  json jg = json::object();
  for (const auto &[t, g] : streams)
    jg[t] = {{"sid", g.sid},         {"userId", g.userId},   {"courseId", g.courseId},
             {"videoId", g.videoId}, {"clip", g.clip},       {"playPagePath", g.playPagePath},
             {"created", g.created}, {"opened", g.opened}};
  j["streams"] = jg;
  json jc = json::object();
  for (const auto &[e, c] : resetCodes)
    jc[e] = {{"code", c.code},           {"deviceId", c.deviceId}, {"sentAt", c.sentAt},
             {"expiresAt", c.expiresAt}, {"attempts", c.attempts}, {"used", c.used}};
  j["resetCodes"] = jc;
  json jr = json::object();
  for (const auto &[t, g] : resetGrants)
    jr[t] = {{"email", g.email}, {"deviceId", g.deviceId}, {"expiresAt", g.expiresAt}, {"used", g.used}};
  j["resetGrants"] = jr;
  json jm = json::object();
  for (const auto &[p, m] : mobile) jm[p] = {{"status", m.status}, {"body", m.body}};
  j["mobile"] = jm;
  j["appcast"] = appcast;
  // Must equal the number that fromJson checks for; change both together when the layout changes.
  j["format"] = 1;
  return j;
}

// All or nothing: at() throws on a missing key and get() on a wrong type, so one bad field in one
// record rejects the entire state. A newly added field read with at() therefore makes files saved
// without it unreadable.
std::optional<State> State::fromJson(const json &j) {
  try {
    // A missing "format" reads as 0 and is refused like any number other than 1.
    if (!j.is_object() || j.value("format", 0) != 1) return std::nullopt;
    State s;
    for (const auto &[id, ju] : j.at("users").items()) {
      UserState u;
      u.id = id;
      u.userName = ju.at("userName").get<std::string>();
      u.name = ju.at("name").get<std::string>();
      u.passwordHash = ju.at("passwordHash").get<std::string>();
      u.locked = ju.at("locked").get<bool>();
      u.deviceKey = ju.at("deviceKey").get<std::string>();
      u.currentSid = ju.at("currentSid").get<std::string>();
      u.cookieId = ju.at("cookieId").get<std::string>();
      u.cookieToken = ju.at("cookieToken").get<std::string>();
      u.cookieExpires = ju.at("cookieExpires").get<Seconds>();
      u.signIns = ju.at("signIns").get<int>();
      u.downloaded = ju.at("downloaded").get<std::set<std::string>>();
      for (const auto &[cid, jp] : ju.at("courses").items()) {
        CourseProgress p;
        p.granted = jp.at("granted").get<int>();
        p.remaining = jp.at("remaining").get<int>();
        p.seededWatched = jp.at("seededWatched").get<int>();
        p.watched = jp.at("watched").get<std::set<std::string>>();
        p.viewSeconds = jp.at("viewSeconds").get<Seconds>();
        u.courses[cid] = p;
      }
      s.users[id] = std::move(u);
    }
    // The records below are filled by position, so the values must follow the field order in
    // state.h. Swapping two neighbouring strings, such as userId and origin, would still compile.
    for (const auto &[sid, jw] : j.at("sessions").items())
      s.sessions[sid] = WebSession{sid,
                                   jw.at("userId").get<std::string>(),
                                   jw.at("origin").get<std::string>(),
                                   jw.at("created").get<Seconds>(),
                                   jw.at("alive").get<bool>(),
                                   jw.at("registered").get<bool>(),
                                   jw.at("tokensIssued").get<int>()};
    for (const auto &[t, jt] : j.at("playTokens").items())
      s.playTokens[t] = PlayToken{jt.at("sid").get<std::string>(), jt.at("created").get<Seconds>(),
                                  jt.at("used").get<bool>()};
    for (const auto &[t, jg] : j.at("streams").items())
      s.streams[t] = StreamGrant{jg.at("sid").get<std::string>(),     jg.at("userId").get<std::string>(),
                                 jg.at("courseId").get<std::string>(), jg.at("videoId").get<std::string>(),
                                 jg.at("clip").get<std::string>(),     jg.at("playPagePath").get<std::string>(),
                                 jg.at("created").get<Seconds>(),      jg.at("opened").get<bool>()};
    for (const auto &[e, jc] : j.at("resetCodes").items())
      s.resetCodes[e] = ResetCode{jc.at("code").get<std::string>(),  jc.at("deviceId").get<std::string>(),
                                  jc.at("sentAt").get<Seconds>(),    jc.at("expiresAt").get<Seconds>(),
                                  jc.at("attempts").get<int>(),      jc.at("used").get<bool>()};
    for (const auto &[t, jr] : j.at("resetGrants").items())
      s.resetGrants[t] = ResetGrant{jr.at("email").get<std::string>(), jr.at("deviceId").get<std::string>(),
                                    jr.at("expiresAt").get<Seconds>(), jr.at("used").get<bool>()};
    // The body is taken as it is, without a conversion, because it may be an object or a string.
    for (const auto &[p, jm] : j.at("mobile").items())
      s.mobile[p] = MobileRecord{jm.at("status").get<int>(), jm.at("body")};
    for (const auto &[p, ja] : j.at("appcast").items()) s.appcast[p] = ja;
    return s;
  } catch (const std::exception &) {
    // The partly filled State is dropped here, so a caller gets either a complete state or
    // nullopt.
    return std::nullopt;
  }
}

} // namespace sim
