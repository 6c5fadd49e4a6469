// hlv-course-sim: serves the course service API and web site on one loopback port.
#include "demo_data.h"
#include "media.h"
#include "server.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX process environment. spawnCommand() passes it on, which is how the command receives
// HLV_SIM_URL.
extern char **environ;

namespace fs = std::filesystem;

namespace {

// Takes the stream because --help prints to stdout and ends with status 0, while an unknown option
// prints to stderr and leads to status 2. Defaults quoted here must be kept in step with Args.
void usage(std::ostream &out) {
  out << "usage: hlv-course-sim [options] [-- COMMAND [ARGS...]]\n"
         "  --port N                 port on 127.0.0.1 (0 = any free port; default 8765)\n"
         "  --tls-port N             TLS port on 127.0.0.1, served as https://localhost:N with a\n"
         "                           certificate from a CA made for this run (default 0 = any free)\n"
         "  --state DIR              keep users, sessions, progress and codes in DIR\n"
         "                           (default: a temporary directory removed at exit)\n"
         "  --media DIR              HLS/image cache (default: $HLV_SIM_MEDIA, else\n"
         "                           $XDG_CACHE_HOME or ~/.cache, + /hlv-course-sim/media),\n"
         "                           filled on the first stream or avatar request\n"
         "  --prepare-media          fill the media cache now and exit (status 1 on failure)\n"
         "  --write-environment FILE write an environment map pointing at this simulator, and\n"
         "                           the run's CA certificate to FILE.ca.pem\n"
         "  --exit-with-parent       stop when the parent process exits\n"
         "  --exit-on-stdin-eof      stop when standard input reaches end of file\n"
         "  --close-connections WHEN close a connection after answering on it: never (default),\n"
         "                           always, or after-errors (status 400 or more)\n"
         "  --verbose                print one line per request on stderr\n"
         "  -- COMMAND ARGS          run COMMAND once listening (HLV_SIM_URL is set for it),\n"
         "                           stop when it exits and return its exit status\n";
}

// An empty string means the option was not given: main() then picks a temporary state directory,
// the default media directory, or writes no environment map. An empty command means none is run.
struct Args {
  int port = 8765;
  int tlsPort = 0;
  std::string stateDir;
  std::string mediaDir;
  std::string envFile;
  bool exitWithParent = false;
  bool exitOnStdinEof = false;
  bool verbose = false;
  bool prepareMedia = false;
  sim::ConnectionClosing closing = sim::ConnectionClosing::Never;
  std::vector<std::string> command;
};

// Prints its own message before returning false, so the caller just exits. A repeated option
// overrides the earlier one.
bool parseArgs(int argc, char **argv, Args &a) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances the loop's own index, so the value is not parsed as an option afterwards. It is
    // taken verbatim: "--state --verbose" names a directory "--verbose".
    auto value = [&](std::string &out) {
      if (i + 1 >= argc) {
        std::cerr << "hlv-course-sim: " << arg << " needs a value\n";
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--port" || arg == "--tls-port") {
      if (!value(v)) return false;
      char *end = nullptr;
      long p = std::strtol(v.c_str(), &end, 10);
      // strtol stops at the first character it cannot use, so "80x" leaves end on 'x' and is
      // refused. An empty value would pass that test and needs its own check.
      if (v.empty() || *end != '\0' || p < 0 || p > 65535) {
        std::cerr << "hlv-course-sim: bad port " << v << "\n";
        return false;
      }
      (arg == "--port" ? a.port : a.tlsPort) = static_cast<int>(p);
    } else if (arg == "--state") {
      if (!value(a.stateDir)) return false;
    } else if (arg == "--media") {
      if (!value(a.mediaDir)) return false;
    } else if (arg == "--write-environment") {
      if (!value(a.envFile)) return false;
    } else if (arg == "--exit-with-parent") {
      a.exitWithParent = true;
    } else if (arg == "--exit-on-stdin-eof") {
      a.exitOnStdinEof = true;
    } else if (arg == "--close-connections") {
      if (!value(v)) return false;
      const auto closing = sim::connectionClosingFromName(v);
      if (!closing) {
        std::cerr << "hlv-course-sim: --close-connections takes never, always or after-errors\n";
        return false;
      }
      a.closing = *closing;
    } else if (arg == "--verbose") {
      a.verbose = true;
    } else if (arg == "--prepare-media") {
      a.prepareMedia = true;
    } else if (arg == "--help" || arg == "-h") {
      usage(std::cout);
      std::exit(0);
    } else if (arg == "--") {
      // Everything after "--" belongs to the command, even words that look like options of this
      // program. The loop uses up the outer index, which ends parsing.
      for (++i; i < argc; ++i) a.command.emplace_back(argv[i]);
      if (a.command.empty()) {
        std::cerr << "hlv-course-sim: -- needs a command\n";
        return false;
      }
    } else {
      std::cerr << "hlv-course-sim: unknown option " << arg << "\n";
      usage(std::cerr);
      return false;
    }
  }
  return true;
}

// Starts the command without waiting and returns its pid, or -1 after printing the error. The
// caller has to reap it.
pid_t spawnCommand(const std::vector<std::string> &command) {
  std::vector<char *> argv;
  // The pointers borrow the strings' storage, so command must stay unchanged until the spawn
  // returns.
  for (const auto &c : command) argv.push_back(const_cast<char *>(c.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // A blocked mask and ignored signals survive exec. Without this reset the command would start
  // with SIGINT, SIGTERM and SIGHUP blocked and SIGPIPE ignored, as main() sets them for itself.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The mask and default set take effect only when their flags are set.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // Searches PATH, and returns the error number instead of setting errno, hence strerror(rc)
  // below.
  const int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    std::cerr << "hlv-course-sim: cannot run " << command[0] << ": " << std::strerror(rc) << "\n";
    return -1;
  }
  return pid;
}

} // namespace

int main(int argc, char **argv) {
  const auto started = std::chrono::steady_clock::now();
  Args args;
  if (!parseArgs(argc, argv, args)) return 2;

  // Signals are taken by one thread with sigwait; every other thread blocks them.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
  // Must come before any thread is started, since a new thread inherits the mask of its creator.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a connection the client has closed then fails with EPIPE instead of killing the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  if (args.exitWithParent) {
    // The parent may exit between this call and prctl(), in which case no death signal would
    // arrive. A changed parent pid afterwards reveals that. Otherwise the SIGTERM goes through the
    // same sigwait thread as any other.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) return 0; // the parent is already gone
  }

  const std::string mediaDir = args.mediaDir.empty() ? sim::defaultMediaDir() : args.mediaDir;
  // Finishes before any state directory is created or port is bound.
  if (args.prepareMedia) {
    const sim::MediaStatus media = sim::ensureMedia(mediaDir);
    if (!media.ready) {
      std::cerr << "hlv-course-sim: media unavailable (" << media.error << ")\n";
      return 1;
    }
    std::cout << "media ready in " << media.root << (media.generated ? " (generated in " : " (present, ")
              << media.seconds << " s)" << std::endl;
    return 0;
  }

  // Marks the directory as created by this run; a directory named by the user is not deleted.
  bool tempState = false;
  if (args.stateDir.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "hlv-course-sim-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's writable buffer.
    if (!mkdtemp(tmpl.data())) {
      std::cerr << "hlv-course-sim: cannot create a temporary state directory\n";
      return 1;
    }
    args.stateDir = tmpl;
    tempState = true;
  } else {
    std::error_code ec;
    fs::create_directories(args.stateDir, ec);
    // Tests the error code because an existing directory is fine, though create_directories()
    // returns false for it.
    if (ec) {
      std::cerr << "hlv-course-sim: cannot create " << args.stateDir << ": " << ec.message() << "\n";
      return 1;
    }
  }

  std::atomic<int> exitCode{0};
  {
    sim::Simulator server(sim::Options{args.stateDir, mediaDir, args.verbose, args.closing});
    // Binding comes before the environment map, the printed addresses and the command, because
    // they all carry the server's URL.
    const int port = server.bind(args.port);
    if (port <= 0) {
      std::cerr << "hlv-course-sim: cannot listen on 127.0.0.1:" << args.port << "\n";
      if (tempState) fs::remove_all(args.stateDir);
      return 1;
    }
    // Failure here is reported but not fatal, unlike the plain port above.
    const int tlsPort = server.bindTls(args.tlsPort);
    if (tlsPort <= 0)
      std::cerr << "hlv-course-sim: cannot listen with TLS on 127.0.0.1:" << args.tlsPort
                << "; the update feeds stay on plain http\n";
    std::string caFile;
    if (!args.envFile.empty() && tlsPort > 0) {
      std::error_code ec;
      // Made absolute because whoever reads the map may run in another directory. "sim.json" gives
      // ".../sim.json.ca.pem".
      caFile = fs::absolute(args.envFile + ".ca.pem", ec).string();
      if (ec || !sim::writeFileAtomic(caFile, server.caPem())) {
        std::cerr << "hlv-course-sim: cannot write " << args.envFile << ".ca.pem\n";
        // The map is still written after this failure, but with an empty CA path instead of one
        // that leads to no usable file.
        caFile.clear();
      }
    }
    if (!args.envFile.empty() &&
        !sim::writeFileAtomic(args.envFile, server.environment(caFile).dump(2) + "\n")) {
      std::cerr << "hlv-course-sim: cannot write " << args.envFile << "\n";
      if (tempState) fs::remove_all(args.stateDir);
      return 1;
    }
    // std::endl flushes, so a parent reading through a pipe gets the address at once.
    std::cout << "listening " << server.baseUrl() << std::endl;
    if (tlsPort > 0) std::cout << "listening " << server.tlsBaseUrl() << " (CA " << (caFile.empty() ? "not written" : caFile) << ")\n";
    std::cout << server.accountsListing();
    std::cout << "api " << server.baseUrl() << sim::kApiPrefix << "  web " << server.baseUrl() << "  state "
              << args.stateDir << "  media " << mediaDir << "\n";
    std::cout << "started in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s"
              << std::endl;

    // Shared by the main, signal and wait threads; -1 means there is no command to signal.
    std::atomic<pid_t> child{-1};
    std::thread([&server, &signals, &child] {
      int sig = 0;
      while (sigwait(&signals, &sig) != 0) {
      }
      // The test matters: kill() with -1 would signal every process this user may signal. The
      // command gets the same signal that arrived here.
      if (child > 0) kill(child, sig);
      server.stop();
    }).detach();

    if (args.exitOnStdinEof) {
      std::thread([&server] {
        char buf[256];
        while (true) {
          const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
          // Input is discarded; zero bytes means end of file. An interrupted read is retried, and
          // any other error counts as the end.
          if (n == 0 || (n < 0 && errno != EINTR)) break;
        }
        server.stop();
      }).detach();
    }

    if (!args.command.empty()) {
      // Has to precede the spawn, which copies the environment as it stands.
      setenv("HLV_SIM_URL", server.baseUrl().c_str(), 1);
      child = spawnCommand(args.command);
      if (child < 0) {
        // The shell's status for a command that cannot be run; it also keeps listen() below from
        // being entered.
        exitCode = 127;
        server.stop();
      } else {
        std::thread([&server, &child, &exitCode] {
          int status = 0;
          while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
          }
          // Follows the shell convention: exit status 3 stays 3, and death by SIGTERM (15) becomes
          // 128 + 15 = 143.
          exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          // The pid is free for reuse once reaped, so clear it to keep the signal thread from
          // hitting an unrelated process.
          child = -1;
          server.stop();
        }).detach();
      }
    }

    if (exitCode == 0) server.listen();
    if (tempState) {
      std::error_code ec;
      // The error code overload does not throw on a failed removal, so the command's exit status
      // is kept.
      fs::remove_all(args.stateDir, ec);
    }
    // _Exit runs no destructors or exit handlers and need not flush streams, so cleanup and
    // flushing have to be done by hand first.
    std::cout.flush();
    std::cerr.flush();
    // Leave without unwinding: detached threads may still be blocked in sigwait
    // or read and refer to the server.
    std::_Exit(exitCode);
  }
}
