#pragma once

#include <string>

namespace sim {

struct MediaStatus {
  bool ready = false;     // every clip and image is present
  bool generated = false; // this run had to generate something
  double seconds = 0;     // time spent (waiting for a lock included)
  std::string root;       // <media dir>/v1
  std::string error;
};

// Media cache location: $HLV_SIM_MEDIA, else $XDG_CACHE_HOME/hlv-course-sim/media,
// else ~/.cache/hlv-course-sim/media.
std::string defaultMediaDir();

// Makes sure the HLS clips and avatar images exist under `mediaDir`, generating
// the missing ones with ffmpeg. Safe against several simulators starting at once:
// generation runs under a lock file and each item appears by an atomic rename.
MediaStatus ensureMedia(const std::string &mediaDir);

// A small one-page PDF document with a title and a line of text (ASCII).
std::string makePdf(const std::string &title, const std::string &line);

} // namespace sim
