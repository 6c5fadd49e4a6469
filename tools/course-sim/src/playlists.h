#pragma once

// Odd and broken streams: a playlist the simulator can serve for a video instead of its clip's own, set
// through the control API (PUT /__sim/playlists/{video}), so that clients can be tried against what a
// misconfigured or failing service sends.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class PlaylistKind {
  Empty,           // "#EXTM3U" and nothing else
  NotAPlaylist,    // an HTML page where the playlist should be
  MissingSegments, // the clip's playlist; every segment answers 404
  MissingVariant,  // a master playlist whose only variant answers 404
  MissingKey,      // the clip's segments encrypted (AES-128) under a key whose address answers 404
  EmptySegment,    // the clip's playlist with a zero-length segment between two discontinuities
  Huge,            // 100,000 segments (the clip's, over and over, a discontinuity at each round)
  Live,            // the clip's playlist without its end tag and VOD type: a live playlist
};

// "empty", "not-a-playlist", "missing-segments", "missing-variant", "missing-key", "empty-segment",
// "huge", "live".
std::optional<PlaylistKind> playlistKindFromName(const std::string &name);
const char *playlistKindName(PlaylistKind kind);
std::vector<std::string> playlistKindNames();

// Number of segments in a "huge" playlist.
inline constexpr int kHugePlaylistSegments = 100000;

// One file of a stream: status, body and content type.
struct StreamFile {
  int status = 200;
  std::string body;
  std::string contentType;
};

// Reads one of the clip's files by name ("index.m3u8", "seg_003.ts"); nullopt when there is none.
using ClipReader = std::function<std::optional<std::string>(const std::string &file)>;

// The clip's own file `file`, or 404.
StreamFile clipFile(const std::string &file, const ClipReader &read);

// `file` of a stream served as `kind`: the altered playlist for "index.m3u8", the files it names (some of
// them missing on purpose), and the clip's other files as they are.
StreamFile alteredStreamFile(PlaylistKind kind, const std::string &file, const ClipReader &read);

} // namespace sim
