#pragma once

#include "media.h"
#include "playlists.h"
#include "state.h"
#include "tls.h"
#include "util.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace sim {

// The user agent that the desktop client sends with every request.
inline constexpr const char *kClientUserAgent =
    "Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Mobile Safari/537.36 HLVMobile/1.0";
inline constexpr const char *kApiPrefix = "/halvenor/api";

// When the site and the API close a connection after answering on it.
enum class ConnectionClosing {
  Never,       // kept alive (up to the keep-alive limits)
  Always,      // after every answer
  AfterErrors, // after every answer with a status of 400 or more
};
// "never", "always", "after-errors"; nullopt for anything else.
std::optional<ConnectionClosing> connectionClosingFromName(const std::string &name);
const char *connectionClosingName(ConnectionClosing closing);

struct Options {
  std::string stateDir;
  std::string mediaDir; // the media cache; generated on the first request that needs it
  bool verbose = false;
  ConnectionClosing closing = ConnectionClosing::Never; // also after a reset
};

// A test-controlled rule that replaces or delays the answer to matching requests.
struct FaultRule {
  int id = 0;
  std::string method; // "*" for any
  std::string pathPattern;
  std::regex path;
  int remaining = 1; // < 0: until removed
  int delayMs = 0;
  std::string action; // "delay", "status", "close", "redirect-login", "redirect", "trickle", "oversize"
  std::string location; // redirect: where to
  std::size_t bytes = 0;  // trickle, oversize: length of the body
  int pieceMs = 0;        // trickle: pause before each byte
  bool chunked = false;   // oversize: no Content-Length
  int status = 503;
  std::string body;
  std::string contentType = "text/plain; charset=utf-8";
  nlohmann::json toJson() const;
};

class Simulator {
public:
  explicit Simulator(Options options);
  ~Simulator();

  // Binds 127.0.0.1:port (0: any free port); returns the port or -1.
  int bind(int port);
  // Binds the TLS listener on 127.0.0.1:port (0: any free port), served as https://localhost:PORT with a
  // certificate from the run's own CA; returns the port or -1.
  int bindTls(int port);
  // Serves (both listeners) until stop() is called.
  bool listen();
  void stop();

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string tlsBaseUrl() const { return "https://localhost:" + std::to_string(tlsPort_); }
  // The CA certificate (PEM) that a client must trust to reach the TLS listener.
  const std::string &caPem() const { return tls_.caPem(); }
  // The environment map for the app. `caFile`: where the CA certificate was written (empty: not written;
  // then the desktop feeds cannot be reached over TLS and stay on plain http).
  nlohmann::json environment(const std::string &caFile = {}) const;
  std::string accountsListing() const;

  struct Ctx {
    const httplib::Request &req;
    httplib::Response &res;
    std::smatch match;
    FormFields form;
    std::string path;
    std::string arg(std::size_t i) const { return match[i].str(); }
    std::string field(const std::string &name) const { return formValue(form, name).value_or(""); }
  };
  using Handler = std::function<void(Ctx &)>;

private:
  struct Route {
    std::string method;
    std::regex pattern;
    std::vector<std::string> formFields; // required form fields; non-empty means a form endpoint
    bool formEndpoint = false;
    Handler handler;
  };

  void addRoute(std::string method, const std::string &pattern, Handler h,
                std::vector<std::string> requiredForm = {}, bool formEndpoint = false);
  void registerApiRoutes();
  void registerWebRoutes();
  void dispatch(const httplib::Request &req, httplib::Response &res);
  void route(const std::string &path, const httplib::Request &req, httplib::Response &res);
  void handleControl(const httplib::Request &req, httplib::Response &res);

  // Makes `res` the last answer on its connection when the closing mode asks for it.
  void closeAfterAnswerIfAsked(const httplib::Request &req, httplib::Response &res) const;

  // Waits `ms` milliseconds, or less when the simulator stops meanwhile; false when it stopped.
  bool pause(int ms);
  // The media cache, made ready on first use (a request waits while it is generated).
  const MediaStatus &media();

  // --- shared helpers (caller holds mu_ where it touches state_) ---
  Seconds now() const;
  void persist();
  void resetLocked();
  enum class WebStatus { Missing, Dead, Superseded, Valid };
  WebStatus webSession(const httplib::Request &req, WebSession **session);
  std::string newWebSession(UserState &u, const std::string &origin);
  void signInApi(UserState &u, const std::string &deviceKey);
  // `link` made absolute on the address of the listener that is answering (http or TLS).
  std::string absolute(const std::string &link) const;

  // --- API answers ---
  void apiLogin(Ctx &c);
  void apiCookie(Ctx &c);
  void apiStatus(Ctx &c);
  void apiRegisterSession(Ctx &c);
  void apiCheckSession(Ctx &c);
  void apiChangePassword(Ctx &c);
  void apiCourseList(Ctx &c);
  void apiCourseDetail(Ctx &c);
  void apiResource(Ctx &c);
  void apiViews(Ctx &c);
  void apiPause(Ctx &c);
  void apiVideoValidity(Ctx &c);
  void apiLocation(Ctx &c);
  void apiVideoPlay(Ctx &c);
  void apiResetCode(Ctx &c);
  void apiResetVerify(Ctx &c);
  void apiResetPassword(Ctx &c);
  void apiMobileUpdate(Ctx &c);
  void apiAppcast(Ctx &c);
  void webDownload(Ctx &c);

  // --- web site ---
  void webRoot(Ctx &c);
  void webSignInPage(Ctx &c);
  void webSignInPost(Ctx &c);
  void webCourses(Ctx &c);
  void webPlayToken(Ctx &c);
  void webPlayPage(Ctx &c);
  void webStream(Ctx &c);
  void webViewTime(Ctx &c);
  void webVideoEnded(Ctx &c);
  void webAvatar(Ctx &c);
  void webDocument(Ctx &c);
  void webSecurity(Ctx &c);
  void redirect(Ctx &c, const std::string &location);
  std::string signInPageHtml(const std::string &message, const std::string &email) const;

  Options opt_;
  std::string statePath_;
  httplib::Server server_;
  int port_ = 0;
  LoopbackTls tls_;
  std::unique_ptr<httplib::SSLServer> tlsServer_;
  int tlsPort_ = 0;
  PackageSigner signer_;
  // Update packages served under /downloads/ (guarded by mu_): the bytes served and their signature.
  struct Package {
    std::string body;
    std::string edSignature;
  };
  std::map<std::string, Package> packages_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> listenDone_{false};
  std::vector<Route> routes_;

  std::mutex stopMu_;
  std::condition_variable stopped_;
  std::once_flag mediaOnce_;
  MediaStatus media_;

  mutable std::mutex mu_;
  State state_;
  std::atomic<Seconds> clockOffset_{0};
  std::atomic<ConnectionClosing> closing_{ConnectionClosing::Never};
  std::map<std::string, std::string> documents_; // file name -> PDF bytes

  // Request log and fault rules (guarded by mu_).
  std::deque<nlohmann::json> log_;
  std::uint64_t nextSeq_ = 1;
  std::vector<FaultRule> faults_;
  int nextFaultId_ = 1;
  // Videos whose streams are served with an altered playlist (guarded by mu_).
  std::map<std::string, PlaylistKind> playlists_;
};

nlohmann::json jsonOf(const std::string &text);
std::string dumpJson(const nlohmann::json &j);

} // namespace sim
