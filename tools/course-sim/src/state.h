#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

// Mutable state of the simulated service. All of it is kept in one JSON file in
// the state directory so that a restarted simulator continues where it stopped.
namespace sim {

using Seconds = std::int64_t;

struct CourseProgress {
  int granted = 0;
  int remaining = 0;
  int seededWatched = 0;
  std::set<std::string> watched; // video ids reported as ended
  Seconds viewSeconds = 0;
};

struct UserState {
  std::string id;
  std::string userName;
  std::string name;
  std::string passwordHash;
  bool locked = false;
  // Device key ("tks") of the latest API sign-in; play pages are signed with it.
  std::string deviceKey;
  // The one web session that is valid for the account; every newer sign-in
  // replaces it, which invalidates all older sessions.
  std::string currentSid;
  // Remember-me cookie pair handed out by "/users/cookie/<id>".
  std::string cookieId;
  std::string cookieToken;
  Seconds cookieExpires = 0;
  int signIns = 0;
  std::map<std::string, CourseProgress> courses;
  std::set<std::string> downloaded; // document ids whose link the account asked for
};

struct WebSession {
  std::string sid;
  std::string userId;
  std::string origin; // "remember-me", "form", "takeover"
  Seconds created = 0;
  bool alive = true;      // false once the site forgot it (expiry)
  bool registered = false; // reported through PUT /users/session
  int tokensIssued = 0;
};

struct PlayToken {
  std::string sid;
  Seconds created = 0;
  bool used = false;
};

struct StreamGrant {
  std::string sid;
  std::string userId;
  std::string courseId;
  std::string videoId;
  std::string clip;
  std::string playPagePath; // the page that handed out this stream
  Seconds created = 0;
  bool opened = false;
};

struct ResetCode {
  std::string code;
  std::string deviceId;
  Seconds sentAt = 0;
  Seconds expiresAt = 0;
  int attempts = 0;
  bool used = false;
};

struct ResetGrant {
  std::string email;
  std::string deviceId;
  Seconds expiresAt = 0;
  bool used = false;
};

// What "/mobile/updates/<platform>" answers.
struct MobileRecord {
  int status = 200;
  nlohmann::json body; // object, or a string sent verbatim
};

struct State {
  std::map<std::string, UserState> users;
  std::map<std::string, WebSession> sessions;   // by sid
  std::map<std::string, PlayToken> playTokens;  // by token
  std::map<std::string, StreamGrant> streams;   // by 32-hex stream token
  std::map<std::string, ResetCode> resetCodes;  // by e-mail (the last code)
  std::map<std::string, ResetGrant> resetGrants; // by reset token
  std::map<std::string, MobileRecord> mobile;   // by platform
  std::map<std::string, nlohmann::json> appcast; // by platform: array of releases

  // Fresh state as seeded from the demo accounts.
  static State seeded();
  UserState *userById(const std::string &id);
  UserState *userByName(const std::string &userNameOrEmail);

  nlohmann::json toJson() const;
  static std::optional<State> fromJson(const nlohmann::json &j);
};

nlohmann::json defaultMobileRecord(const std::string &platform);

} // namespace sim
