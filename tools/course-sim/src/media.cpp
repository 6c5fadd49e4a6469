/*
 * Prepares the demo media and builds small PDFs in memory. ensureMedia looks under a versioned
 * root for each clip's playlist and each avatar's file, and returns at once when all are there.
 * Otherwise it takes a file lock, looks again, has ffmpeg write the missing items into a temporary
 * directory and renames the finished ones into the root. The readiness checks therefore test only
 * that a file exists, never its content. makePdf stands apart and touches no file.
 */
#include "media.h"

#include "demo_data.h"
#include "util.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace sim {

namespace fs = std::filesystem;

// Bump when the generated media change, so that old caches are not reused.
static constexpr const char *kLayoutVersion = "v1";

std::string defaultMediaDir() {
  // Testing the first character makes a variable that is set but empty count as unset, here and
  // below. This value is used as it is, without the suffix added at the end.
  if (const char *m = std::getenv("HLV_SIM_MEDIA"); m && *m) return m;
  std::string base;
  if (const char *x = std::getenv("XDG_CACHE_HOME"); x && *x) {
    base = x;
  } else if (const char *h = std::getenv("HOME"); h && *h) {
    base = std::string(h) + "/.cache";
  } else {
    base = (fs::temp_directory_path() / "hlv-course-sim-cache").string();
  }
  return base + "/hlv-course-sim/media";
}

static bool clipReady(const fs::path &root, const ClipDef &c) {
  std::error_code ec;
  // The clip's directory is renamed into place only after ffmpeg succeeded, so its playlist
  // vouches for the segments too. With `ec` a failed lookup counts as missing instead of throwing.
  return fs::exists(root / c.name / "index.m3u8", ec);
}

static bool imagesReady(const fs::path &root) {
  std::error_code ec;
  for (const auto &a : avatars())
    if (!fs::exists(root / "images" / a.file, ec)) return false;
  return true;
}

// Runs a program found through PATH, without a shell, so arguments need no quoting, and waits for
// it. True only if it started and exited with 0; death by a signal is a failure.
static bool runProcess(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only stdin and stdout are redirected; stderr is inherited, so ffmpeg's messages still reach
  // the simulator's own.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // A child inherits the caller's signal mask. An empty one lets signals blocked in this thread
  // still reach ffmpeg; it takes effect only through the flag set next.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  int status = 0;
  // A signal can interrupt the wait while the child still runs, so EINTR means waiting again.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

static std::string fontFile() {
  for (const char *f : {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}) {
    std::error_code ec;
    if (fs::exists(f, ec)) return f;
  }
  return {};
}

static bool generateClip(const ClipDef &c, const fs::path &outDir) {
  fs::create_directories(outDir);
  const std::string dur = std::to_string(c.seconds);
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  std::vector<std::string> args = {
      "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
      "-f", "lavfi", "-i", std::string(c.pattern) + "=size=" + size + ":rate=" + std::to_string(c.fps) +
                               ":duration=" + dur,
      "-f", "lavfi", "-i", "sine=frequency=" + std::to_string(c.toneHz) + ":sample_rate=44100:duration=" + dur};
  // A burnt-in clock (and the clip's name) shows the position in a screenshot.
  // testsrc/testsrc2 draw their own counter when no font is available.
  if (const std::string font = fontFile(); !font.empty()) {
    // Sizes follow the picture height in whole numbers: 360 lines give 40 for the clock and 22 for
    // the name.
    const int fs1 = c.height / 9, fs2 = c.height / 16;
    args.insert(args.end(),
                {"-vf", "drawtext=fontfile=" + font + ":text='%{pts\\:hms}':x=w*0.04:y=h*0.06:fontsize=" +
                            std::to_string(fs1) + ":fontcolor=white:box=1:boxcolor=black@0.65:boxborderw=6," +
                            "drawtext=fontfile=" + font + ":text='" + c.name + "':x=w*0.04:y=h-th-h*0.06:fontsize=" +
                            std::to_string(fs2) + ":fontcolor=yellow:box=1:boxcolor=black@0.65:boxborderw=4"});
  }
  // A key frame exactly every two seconds (50 frames at 25 fps), with scene-cut ones turned off.
  // The HLS muxer cuts at key frames, so this must match `-hls_time 2` to give even segments.
  const int gop = c.fps * 2;
  const bool small = c.height < 300;
  args.insert(args.end(),
              {"-c:v", "libx264", "-preset", "ultrafast", "-crf", small ? "34" : "30", "-pix_fmt", "yuv420p",
               "-g", std::to_string(gop), "-keyint_min", std::to_string(gop), "-sc_threshold", "0",
               "-c:a", "aac", "-b:a", small ? "32k" : "64k", "-ac", small ? "1" : "2",
               "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
               "-hls_segment_filename", (outDir / "seg_%03d.ts").string(), (outDir / "index.m3u8").string()});
  return runProcess(args);
}

static bool generateImages(const fs::path &outDir) {
  fs::create_directories(outDir);
  for (const auto &a : avatars()) {
    // The colour source never ends by itself; `-frames:v 1` stops ffmpeg after one picture.
    if (!runProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                     "color=c=" + a.color + ":size=320x180,drawbox=x=20:y=20:w=280:h=140:color=white@0.35:t=8",
                     "-frames:v", "1", (outDir / a.file).string()}))
      return false;
  }
  return true;
}

// Moves a finished item into place; losing the race to another process is fine.
static void publish(const fs::path &from, const fs::path &to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  // A directory cannot be renamed over a non-empty one, so an item already in place stays and this
  // copy goes. The error is not passed on; ensureMedia's last allReady shows whether the item is
  // there.
  if (ec) fs::remove_all(from, ec);
}

MediaStatus ensureMedia(const std::string &mediaDir) {
  const auto start = std::chrono::steady_clock::now();
  MediaStatus st;
  const fs::path root = fs::path(mediaDir) / kLayoutVersion;
  st.root = root.string();
  // Copies `st`, so set its other fields before calling this.
  auto done = [&]() {
    st.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return st;
  };
  auto allReady = [&]() {
    for (const auto &c : clips())
      if (!clipReady(root, c)) return false;
    return imagesReady(root);
  };
  if (allReady()) {
    st.ready = true;
    return done();
  }

  std::error_code ec;
  // Must come before the lock: the lock file lives in the parent of `root`, which may not exist
  // yet.
  fs::create_directories(root, ec);
  if (ec) {
    st.error = "cannot create media directory " + root.string() + ": " + ec.message();
    return done();
  }
  const std::string lockPath = (fs::path(mediaDir) / ".lock").string();
  // O_CLOEXEC keeps ffmpeg from inheriting the descriptor, since a flock lasts until every copy of
  // it is closed.
  int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd >= 0) {
    while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  // Holding the lock, no other generator runs: leftovers of an interrupted one go.
  if (lockFd >= 0)
    for (const auto &entry : fs::directory_iterator(mediaDir, ec))
      if (entry.path().filename().string().rfind(".tmp-", 0) == 0) fs::remove_all(entry.path(), ec);
  // Another simulator may have finished while we waited for the lock.
  if (!allReady()) {
    st.generated = true;
    // Inside `mediaDir`, so that the renames stay on one file system. The prefix is the one the
    // cleanup above looks for.
    const fs::path tmp = fs::path(mediaDir) / (".tmp-" + std::to_string(::getpid()) + "-" + randomHex(4));
    fs::create_directories(tmp, ec);
    std::cerr << "hlv-course-sim: generating media into " << root.string() << " …" << std::endl;
    for (const auto &c : clips()) {
      // Clips are published one by one, so those finished before a failure are kept and the next
      // run makes only the rest.
      if (clipReady(root, c)) continue;
      if (!generateClip(c, tmp / c.name)) {
        st.error = "ffmpeg failed for " + c.name;
        break;
      }
      publish(tmp / c.name, root / c.name);
    }
    if (st.error.empty() && !imagesReady(root)) {
      if (generateImages(tmp / "images")) {
        // An incomplete image directory, say from before an avatar was added, would block the
        // rename.
        fs::remove_all(root / "images", ec);
        publish(tmp / "images", root / "images");
      } else {
        st.error = "ffmpeg failed for the avatar images";
      }
    }
    fs::remove_all(tmp, ec);
  }
  if (lockFd >= 0) ::close(lockFd);
  // The disk decides, whoever made the files.
  st.ready = allReady();
  if (!st.ready && st.error.empty()) st.error = "media incomplete";
  return done();
}

std::string makePdf(const std::string &title, const std::string &line) {
  // Parentheses and backslashes have a meaning in PDF strings and are escaped: `a(b)` becomes
  // `a\(b\)`. Bytes outside printable ASCII are dropped.
  auto pdfText = [](const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
      if (c == '(' || c == ')' || c == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
      } else if (c >= 32 && c < 127) {
        out.push_back(static_cast<char>(c));
      }
    }
    return out;
  };
  const std::string content = "BT /F1 20 Tf 56 760 Td (" + pdfText(title) + ") Tj ET\nBT /F1 12 Tf 56 730 Td (" +
                              pdfText(line) + ") Tj ET\n";
  // The position gives the object number, counted from 1, and references such as `5 0 R` rely on
  // it: keep the order or renumber them.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> "
      "/Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The xref table needs each object's byte offset; the first is 9, the length of the header
    // line.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto off : offsets) {
    char buf[32];
    // An xref entry must be exactly 20 bytes, so the space before the newline counts. The first
    // object gives `0000000009 00000 n `.
    std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
    pdf += buf;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

} // namespace sim
