#include "server.h"

#include "demo_data.h"
#include "media.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

namespace sim {

using nlohmann::json;

namespace {
// Set while a worker of the TLS listener answers: links in answers are made on its address.
thread_local bool t_servingTls = false;

// The service's own requests are small; the control API also takes update packages (a whole archive).
constexpr std::size_t kMaxBody = 64 * 1024;
constexpr std::size_t kMaxControlBody = 64 * 1024 * 1024;
constexpr std::size_t kMaxLogEntries = 5000;
constexpr std::size_t kMaxLoggedBody = 4096;

// The body an error answer gets when its handler gave none.
void fillErrorBody(httplib::Response &res) {
  if (res.body.empty() && !res.content_provider_)
    res.set_content(std::to_string(res.status) + "\n", "text/plain; charset=utf-8");
}
} // namespace

std::optional<ConnectionClosing> connectionClosingFromName(const std::string &name) {
  if (name == "never") return ConnectionClosing::Never;
  if (name == "always") return ConnectionClosing::Always;
  if (name == "after-errors") return ConnectionClosing::AfterErrors;
  return std::nullopt;
}

const char *connectionClosingName(ConnectionClosing closing) {
  switch (closing) {
  case ConnectionClosing::Always: return "always";
  case ConnectionClosing::AfterErrors: return "after-errors";
  case ConnectionClosing::Never: break;
  }
  return "never";
}

json jsonOf(const std::string &text) { return json::parse(text, nullptr, false); }

std::string dumpJson(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

json FaultRule::toJson() const {
  return json{{"id", id},         {"method", method}, {"path", pathPattern},
              {"times", remaining}, {"delayMs", delayMs}, {"action", action},
              {"status", status}, {"body", body},     {"contentType", contentType},
              {"bytes", bytes},   {"pieceMs", pieceMs}, {"chunked", chunked},
              {"location", location}};
}

Simulator::Simulator(Options options) : opt_(std::move(options)), closing_(opt_.closing) {
  statePath_ = (std::filesystem::path(opt_.stateDir) / "state.json").string();
  bool loaded = false;
  std::string text;
  if (readFile(statePath_, text)) {
    if (auto s = State::fromJson(jsonOf(text))) {
      state_ = std::move(*s);
      loaded = true;
    } else {
      std::cerr << "hlv-course-sim: ignoring unreadable " << statePath_ << "\n";
    }
  }
  if (!loaded) {
    state_ = State::seeded();
    persist();
  }
  for (const auto *d : allDocuments())
    documents_[d->file] = makePdf(d->file, "HLV Zizer - tai lieu " + d->id);

  registerApiRoutes();
  registerWebRoutes();

  auto handler = [this](const httplib::Request &req, httplib::Response &res) { dispatch(req, res); };
  auto tlsHandler = [this](const httplib::Request &req, httplib::Response &res) {
    t_servingTls = true;
    dispatch(req, res);
    t_servingTls = false;
  };
  tlsServer_ = std::make_unique<httplib::SSLServer>(tls_.serverCertificate(), tls_.serverKey());
  const auto setUp = [](httplib::Server &server, const httplib::Server::Handler &h, int workers) {
    server.Get(".*", h);
    server.Post(".*", h);
    server.Put(".*", h);
    server.Delete(".*", h);
    server.Patch(".*", h);
    server.Options(".*", h);
    server.set_payload_max_length(kMaxControlBody);
    server.set_keep_alive_timeout(5);
    // As many requests on one connection as a real site allows (the library closes after 5 by default).
    server.set_keep_alive_max_count(1000);
    server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    server.set_error_handler([](const httplib::Request &, httplib::Response &res) { fillErrorBody(res); });
    server.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
      res.status = 500;
      res.set_content("500 internal error\n", "text/plain; charset=utf-8");
    });
  };
  // Each kept-alive connection holds a worker; browsers, the player and the
  // client's pools together open many. The TLS listener serves the update feeds.
  setUp(server_, handler, 48);
  setUp(*tlsServer_, tlsHandler, 8);
}

Simulator::~Simulator() { stop(); }

int Simulator::bind(int port) {
  if (port == 0) {
    port_ = server_.bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  return port_;
}

int Simulator::bindTls(int port) {
  if (!tlsServer_->is_valid()) return tlsPort_ = -1;
  if (port == 0) {
    tlsPort_ = tlsServer_->bind_to_any_port("127.0.0.1");
  } else {
    tlsPort_ = tlsServer_->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  return tlsPort_;
}

bool Simulator::listen() {
  if (stopRequested_) return true;
  std::thread tlsThread;
  std::atomic<bool> tlsDone{false};
  if (tlsPort_ > 0)
    tlsThread = std::thread([this, &tlsDone] {
      tlsServer_->listen_after_bind();
      tlsDone = true;
    });
  const bool ok = server_.listen_after_bind();
  listenDone_ = true;
  if (tlsThread.joinable()) {
    // As in stop(): a stop before the accept loop runs would be ignored.
    for (int i = 0; i < 500 && !tlsServer_->is_running() && !tlsDone; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    tlsServer_->stop();
    tlsThread.join();
  }
  return ok;
}

void Simulator::stop() {
  {
    std::lock_guard lock(stopMu_);
    stopRequested_ = true;
  }
  // Fault delays and trickling answers end now, so the workers can be joined.
  stopped_.notify_all();
  // A stop may arrive before the accept loop runs; the server ignores a stop
  // until then, so wait for it to start (or for listen() to give up).
  for (int i = 0; i < 500 && !server_.is_running() && !listenDone_ && port_ > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  server_.stop();
  tlsServer_->stop();
}

bool Simulator::pause(int ms) {
  std::unique_lock lock(stopMu_);
  return !stopped_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopRequested_.load(); });
}

const MediaStatus &Simulator::media() {
  std::call_once(mediaOnce_, [this] {
    media_ = ensureMedia(opt_.mediaDir);
    if (!media_.ready)
      std::cerr << "hlv-course-sim: media unavailable (" << media_.error << "); streams and avatars answer 404\n";
    else if (media_.generated)
      std::cerr << "hlv-course-sim: media generated in " << media_.seconds << " s\n";
  });
  return media_;
}

Seconds Simulator::now() const {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + clockOffset_.load();
}

void Simulator::persist() {
  // Play tokens live two minutes; drop the spent ones so the file stays small.
  const Seconds t = now();
  std::erase_if(state_.playTokens, [t](const auto &kv) { return kv.second.used || t - kv.second.created > 600; });
  // The file holds password hashes and session ids: owner only.
  if (!writeFileAtomic(statePath_, dumpJson(state_.toJson()), 0600))
    std::cerr << "hlv-course-sim: cannot write " << statePath_ << "\n";
}

void Simulator::resetLocked() {
  state_ = State::seeded();
  packages_.clear();
  faults_.clear();
  playlists_.clear();
  log_.clear();
  clockOffset_ = 0;
  closing_ = opt_.closing;
  persist();
}

void Simulator::closeAfterAnswerIfAsked(const httplib::Request &req, httplib::Response &res) const {
  const ConnectionClosing closing = closing_.load();
  const int status = res.status != -1 ? res.status : 200;
  if (closing == ConnectionClosing::Never || (closing == ConnectionClosing::AfterErrors && status < 400)) return;
  if (status >= 400) fillErrorBody(res);
  // The library adds the header itself when the client asked to close.
  if (req.get_header_value("Connection") != "close" && res.get_header_value("Connection") != "close")
    res.set_header("Connection", "close");
  // The library keeps a connection open unless writing an answer fails. So the body goes out through a
  // provider that writes all it is asked for and then reports a failure: the socket is closed right after
  // the answer's last byte, with whatever the client sent after the request (pipelined requests) unread, as
  // a server at its keep-alive limit does. An answer without a body (a redirect, HEAD) or of several ranges
  // only says it.
  if (res.content_provider_ || res.body.empty() || req.method == "HEAD" || req.ranges.size() > 1) return;
  auto body = std::make_shared<const std::string>(std::move(res.body));
  res.body.clear();
  std::string type = res.get_header_value("Content-Type");
  res.headers.erase("Content-Type");
  res.set_content_provider(body->size(), type, [body](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
    sink.write(body->data() + offset, std::min(length, body->size() - offset));
    return false;
  });
}

std::string Simulator::absolute(const std::string &link) const {
  if (startsWith(link, "http://") || startsWith(link, "https://")) return link;
  return (t_servingTls ? tlsBaseUrl() : baseUrl()) + (startsWith(link, "/") ? "" : "/") + link;
}

void Simulator::addRoute(std::string method, const std::string &pattern, Handler h,
                         std::vector<std::string> requiredForm, bool formEndpoint) {
  const bool form = formEndpoint || !requiredForm.empty();
  routes_.push_back(Route{std::move(method), std::regex(pattern), std::move(requiredForm), form, std::move(h)});
}

static bool isFormContentType(const std::string &ct) {
  const std::string lower = toLower(ct);
  return startsWith(lower, "application/x-www-form-urlencoded");
}

static json headersJson(const httplib::Headers &headers, json &duplicates) {
  json out = json::object();
  std::map<std::string, int> counts;
  for (const auto &[name, value] : headers) {
    const std::string key = toLower(name);
    if (++counts[key] > 1) {
      out[key] = out[key].get<std::string>() + ", " + value;
    } else {
      out[key] = value;
    }
  }
  duplicates = json::array();
  for (const auto &[k, n] : counts)
    if (n > 1) duplicates.push_back(k);
  return out;
}

static json queryJson(const std::string &target) {
  json out = json::object();
  const auto q = target.find('?');
  if (q == std::string::npos) return out;
  std::string query = target.substr(q + 1);
  if (auto hash = query.find('#'); hash != std::string::npos) query.resize(hash);
  if (auto fields = parseForm(query)) {
    for (const auto &[k, v] : *fields) out[k] = v;
  } else {
    out["_raw"] = query;
  }
  return out;
}

void Simulator::dispatch(const httplib::Request &req, httplib::Response &res) {
  const std::string &path = req.path;
  if (startsWith(path, "/__sim/") || path == "/__sim") {
    handleControl(req, res);
    return;
  }
  if (req.body.size() > kMaxBody) {
    res.status = 413;
    fillErrorBody(res);
    return;
  }

  // Request log entry, made before any fault so that tests see every attempt.
  std::uint64_t seq;
  std::optional<FaultRule> fault;
  {
    json dups;
    json entry = {{"method", req.method},
                  {"path", path},
                  {"target", req.target},
                  {"query", queryJson(req.target)},
                  {"headers", headersJson(req.headers, dups)},
                  {"duplicateHeaders", dups},
                  {"remotePort", req.remote_port},
                  {"timeMs", std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                     .count() + clockOffset_.load() * 1000}};
    if (!req.body.empty()) {
      std::optional<FormFields> form;
      if (isFormContentType(req.get_header_value("Content-Type"))) form = parseForm(req.body);
      if (form) {
        json f = json::object();
        json order = json::array();
        for (const auto &[k, v] : *form) {
          if (!f.contains(k)) f[k] = v;
          order.push_back(k);
        }
        entry["form"] = f;
        entry["formFields"] = order;
      } else {
        entry["body"] = req.body.substr(0, kMaxLoggedBody);
      }
    }
    std::lock_guard lock(mu_);
    seq = nextSeq_++;
    entry["seq"] = seq;
    log_.push_back(std::move(entry));
    while (log_.size() > kMaxLogEntries) log_.pop_front();

    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      const std::string m = req.method == "HEAD" ? "GET" : req.method;
      if ((it->method == "*" || it->method == m) && std::regex_match(path, it->path)) {
        fault = *it;
        if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
        break;
      }
    }
  }

  bool handled = false;
  if (fault) {
    if (fault->delayMs > 0 && !pause(fault->delayMs)) {
      res.status = 503;
      res.set_header("Connection", "close");
      res.set_content("stopping\n", "text/plain; charset=utf-8");
      return;
    }
    if (fault->action == "status") {
      res.status = fault->status;
      res.set_content(fault->body, fault->contentType);
      handled = true;
    } else if (fault->action == "close") {
      // Send the status line and headers, then drop the connection without the
      // promised body: the client sees the connection closed mid-answer.
      res.status = 200;
      res.set_header("Connection", "close");
      res.set_content_provider(
          1024, "text/plain", [](std::size_t, std::size_t, httplib::DataSink &) { return false; });
      handled = true;
    } else if (fault->action == "trickle") {
      // A 200 answer whose body comes one byte at a time, each after a pause:
      // every piece restarts a client's idle time-out.
      res.status = 200;
      res.set_header("Connection", "close");
      const int pieceMs = fault->pieceMs;
      res.set_content_provider(fault->bytes, fault->contentType,
                               [this, pieceMs](std::size_t, std::size_t, httplib::DataSink &sink) {
                                 return pause(pieceMs) && sink.write("x", 1);
                               });
      handled = true;
    } else if (fault->action == "oversize") {
      // A 200 answer of `bytes` bytes, with or without a Content-Length.
      res.status = 200;
      const std::size_t total = fault->bytes;
      const std::string block(64 * 1024, 'x');
      auto write = [this, block, total](std::size_t offset, httplib::DataSink &sink) {
        if (stopRequested_) return false;
        if (offset >= total) {
          sink.done();
          return true;
        }
        return sink.write(block.data(), std::min(block.size(), total - offset));
      };
      if (fault->chunked) {
        res.set_chunked_content_provider(fault->contentType,
                                         [write](std::size_t offset, httplib::DataSink &sink) { return write(offset, sink); });
      } else {
        res.set_content_provider(total, fault->contentType,
                                 [write](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                                   return write(offset, sink);
                                 });
      }
      handled = true;
    } else if (fault->action == "redirect-login") {
      res.status = 302;
      res.set_redirect(baseUrl() + "/dang-nhap", 302);
      handled = true;
    } else if (fault->action == "redirect") {
      res.status = 302;
      res.set_redirect(fault->location, 302);
      handled = true;
    }
  }
  if (!handled) route(path, req, res);

  // Answer redirects on a fresh connection: some clients resend the redirected
  // request when the connection is kept alive.
  if (res.status >= 300 && res.status < 400) res.set_header("Connection", "close");
  closeAfterAnswerIfAsked(req, res);

  std::lock_guard lock(mu_);
  if (!log_.empty() && seq >= log_.front()["seq"].get<std::uint64_t>()) {
    auto &entry = log_[seq - log_.front()["seq"].get<std::uint64_t>()];
    // The library fills in 200/206 after the handler when it was left unset.
    entry["status"] = res.status != -1 ? res.status : (req.ranges.empty() ? 200 : 206);
    if (fault) entry["fault"] = fault->id;
  }
  if (opt_.verbose) {
    // Path segments may carry tokens and session ids: shorten long ones.
    std::string shown;
    std::stringstream ss(path);
    std::string seg;
    bool first = true;
    while (std::getline(ss, seg, '/')) {
      if (!first) shown += "/";
      first = false;
      shown += seg.size() > 12 ? mask(seg) : seg;
    }
    std::cerr << req.method << " " << shown << " -> " << (res.status != -1 ? res.status : 200) << "\n";
  }
}

void Simulator::route(const std::string &path, const httplib::Request &req, httplib::Response &res) {
  const std::string method = req.method == "HEAD" ? "GET" : req.method;
  const Route *found = nullptr;
  std::smatch match;
  std::set<std::string> allowed;
  for (const auto &r : routes_) {
    std::smatch m;
    if (!std::regex_match(path, m, r.pattern)) continue;
    allowed.insert(r.method);
    if (!found && r.method == method) {
      found = &r;
      match = m;
    }
  }
  const bool api = startsWith(path, kApiPrefix);
  auto fail = [&](int status, const std::string &message) {
    res.status = status;
    if (api) {
      res.set_content(dumpJson(json{{"error", message}}), "application/json; charset=utf-8");
    } else {
      res.set_content(std::to_string(status) + " " + message + "\n", "text/plain; charset=utf-8");
    }
  };
  if (!found) {
    if (allowed.empty()) return fail(404, "Not Found");
    std::string allow;
    for (const auto &a : allowed) allow += (allow.empty() ? "" : ", ") + a;
    res.set_header("Allow", allow);
    return fail(405, "Method Not Allowed");
  }

  Ctx ctx{req, res, match, {}, path};
  if (found->formEndpoint) {
    if (!isFormContentType(req.get_header_value("Content-Type")))
      return fail(415, "Unsupported Media Type: expected application/x-www-form-urlencoded");
    auto form = parseForm(req.body);
    if (!form) return fail(400, "Bad Request: malformed form body");
    ctx.form = std::move(*form);
    for (const auto &name : found->formFields)
      if (!formValue(ctx.form, name)) return fail(400, "Bad Request: missing field " + name);
  }
  found->handler(ctx);
}

json Simulator::environment(const std::string &caFile) const {
  const std::string api = baseUrl() + kApiPrefix;
  // The desktop feeds are only ever fetched over https from an allowed host name: point them at the TLS
  // listener, name its CA and the key that signs the packages.
  const bool tls = !caFile.empty() && tlsPort_ > 0;
  const std::string feeds = (tls ? tlsBaseUrl() + kApiPrefix : api) + "/desktop/updates/";
  json env{
      {"hlv", {{"apiBaseUrl", api}, {"webBaseUrl", baseUrl()}, {"timeout", 30}}},
      {"extraVolumeMultiplier", 10.0},
      {"seekPolicy", {{"maxSeekCount", 200}, {"minSeekIntervalMs", 400}}},
      {"desktopUpdate",
       {{"enabled", true},
        {"macosFeedUrl", feeds + "macos"},
        {"windowsFeedUrl", feeds + "windows"},
        {"linuxFeedUrl", feeds + "linux"},
        {"scheduledCheckSeconds", 86400},
        {"allowedHosts", tls ? json::array({"localhost"}) : json::array({"127.0.0.1"})},
        {"edPublicKey", signer_.publicKeyBase64()}}},
      {"mobileUpdate",
       {{"enabled", true},
        {"androidCheckUrl", api + "/mobile/updates/android"},
        {"iosCheckUrl", api + "/mobile/updates/ios"},
        {"allowedHosts", json::array({"127.0.0.1"})}}},
      {"openChat",
       {{"enabled", true},
        {"options", json::array({json{{"provider", "zalo"}, {"info", "0901234567"}},
                                 json{{"provider", "messenger"}, {"info", "hlv.hotro"}},
                                 json{{"provider", "phone"}, {"info", "+84901234567"}, {"label", "Tổng đài hỗ trợ"}}})}}},
  };
  if (tls) env["tls"] = {{"extraCaFile", caFile}};
  return env;
}

std::string Simulator::accountsListing() const {
  std::ostringstream out;
  out << "demo accounts (user name / password):\n";
  for (const auto &a : accounts())
    out << "  " << a.userName << " / " << a.password << "  — " << a.name << ", " << a.role << " (id " << a.id
        << ")\n";
  return out.str();
}

} // namespace sim
