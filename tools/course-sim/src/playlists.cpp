/*
 * Turns a clip's HLS playlist into odd and broken variants and answers requests for the files they
 * name. For index.m3u8, alteredStreamFile returns a fixed body or has the clip's playlist parsed
 * and put together again by alteredPlaylist. For other names the kind decides between a 404, an
 * empty body, encrypted bytes and the clip's own file. Nothing is kept between requests, so the
 * clip is read anew through the ClipReader each time. File names written into a playlist must
 * match those tested when the files are requested.
 */
#include "playlists.h"

#include "util.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <memory>
#include <sstream>
#include <utility>

namespace sim {

namespace {

constexpr const char *kPlaylistType = "application/vnd.apple.mpegurl";
constexpr const char *kSegmentType = "video/mp2t";

// Serves both directions of the name lookup and sets the order of playlistKindNames. A new kind
// needs a row here and a larger array size; without a row its name comes out as an empty string.
constexpr std::array<std::pair<PlaylistKind, const char *>, 8> kNames = {{
    {PlaylistKind::Empty, "empty"},
    {PlaylistKind::NotAPlaylist, "not-a-playlist"},
    {PlaylistKind::MissingSegments, "missing-segments"},
    {PlaylistKind::MissingVariant, "missing-variant"},
    {PlaylistKind::MissingKey, "missing-key"},
    {PlaylistKind::EmptySegment, "empty-segment"},
    {PlaylistKind::Huge, "huge"},
    {PlaylistKind::Live, "live"},
}};

// A media playlist taken apart: the tags before the first segment, and each segment as its tag lines with
// its address.
struct MediaPlaylist {
  // Includes `#EXTM3U` itself, so a rebuilt playlist must start with headerText.
  std::vector<std::string> header;
  struct Segment {
    std::vector<std::string> tags; // "#EXTINF:2.000000," and any other tag of this segment
    std::string uri;
  };
  std::vector<Segment> segments;
};

// Tags before the first `#EXTINF` go to the header; later ones wait in `pending` until an address
// line closes their segment. So `#EXTM3U`, `#EXTINF:2.0,`, `seg_000.ts` gives one header tag and
// one segment with one tag.
MediaPlaylist parse(const std::string &text) {
  MediaPlaylist playlist;
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> pending;
  bool inSegments = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The end tag is left out here so that alteredPlaylist can decide whether to write it.
    if (line.empty() || line == "#EXT-X-ENDLIST") continue;
    // Must precede the sorting below, so that the first `#EXTINF` already lands in `pending`.
    if (startsWith(line, "#EXTINF")) inSegments = true;
    if (line.front() == '#') {
      (inSegments ? pending : playlist.header).push_back(line);
      continue;
    }
    playlist.segments.push_back({std::move(pending), line});
    // A moved-from vector has unspecified content; clearing it gives the next segment a fresh
    // start.
    pending.clear();
  }
  return playlist;
}

// The header without the tags that `drop` names (whole tag names, such as "#EXT-X-PLAYLIST-TYPE").
std::string headerText(const MediaPlaylist &playlist, const std::vector<std::string> &drop = {}) {
  std::string out;
  for (const std::string &tag : playlist.header) {
    bool dropped = false;
    // Compares prefixes, as a tag line carries its value after the name, such as `:VOD`.
    for (const std::string &name : drop) dropped = dropped || startsWith(tag, name);
    if (!dropped) out += tag + "\n";
  }
  return out;
}

// The address is a parameter so that a huge playlist can repeat a segment's tags under a new name.
std::string segmentText(const MediaPlaylist::Segment &segment, const std::string &uri) {
  std::string out;
  for (const std::string &tag : segment.tags) out += tag + "\n";
  return out + uri + "\n";
}

// The segments of a "missing-key" stream are encrypted for real (AES-128-CBC, PKCS#7 padding, the IV the
// playlist names) with a key that is never served, so a client cannot fall back on reading them as they are.
constexpr unsigned char kUnservedKey[16] = {0x68, 0x6c, 0x76, 0x2d, 0x6e, 0x6f, 0x2d, 0x6b,
                                            0x65, 0x79, 0x2d, 0x68, 0x65, 0x72, 0x65, 0x21};
// Must equal the IV written in the `#EXT-X-KEY` line of alteredPlaylist.
constexpr unsigned char kSegmentIv[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Gives an empty string when any OpenSSL step fails.
std::string encrypted(const std::string &plain) {
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
  // Padding adds 1 to 16 bytes, so 16 more always suffice. For 100 bytes the update writes 96 and
  // the final step 16, and the string is then cut to 112.
  std::string out(plain.size() + 16, '\0');
  int written = 0, last = 0;
  auto *buffer = reinterpret_cast<unsigned char *>(out.data());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, kUnservedKey, kSegmentIv) != 1 ||
      EVP_EncryptUpdate(ctx.get(), buffer, &written, reinterpret_cast<const unsigned char *>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), buffer + written, &last) != 1)
    return {};
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

StreamFile playlistFile(std::string body) { return {200, std::move(body), kPlaylistType}; }

StreamFile notFound() { return {404, "Not Found", "text/plain; charset=utf-8"}; }

std::optional<MediaPlaylist> clipPlaylist(const ClipReader &read) {
  const std::optional<std::string> text = read("index.m3u8");
  if (!text) return std::nullopt;
  MediaPlaylist playlist = parse(*text);
  // Guarantees at least one segment to callers, which take remainders by the segment count.
  if (playlist.segments.empty()) return std::nullopt;
  return playlist;
}

std::string alteredPlaylist(PlaylistKind kind, const MediaPlaylist &clip) {
  std::string out;
  switch (kind) {
  case PlaylistKind::MissingSegments:
    out = headerText(clip);
    for (const auto &segment : clip.segments) out += segmentText(segment, segment.uri);
    return out + "#EXT-X-ENDLIST\n";
  case PlaylistKind::MissingKey:
    // A key tag applies to all segments after it, so one line ahead of the first covers the whole
    // stream.
    out = headerText(clip) + "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",IV=0x00000000000000000000000000000001\n";
    for (const auto &segment : clip.segments) out += segmentText(segment, segment.uri);
    return out + "#EXT-X-ENDLIST\n";
  case PlaylistKind::EmptySegment:
    out = headerText(clip);
    for (std::size_t i = 0; i < clip.segments.size(); ++i) {
      out += segmentText(clip.segments[i], clip.segments[i].uri);
      // Goes in after the first segment only: a clip of A and B becomes A, the empty one, B.
      if (i == 0) out += "#EXT-X-DISCONTINUITY\n#EXTINF:2.000000,\nseg_empty.ts\n#EXT-X-DISCONTINUITY\n";
    }
    return out + "#EXT-X-ENDLIST\n";
  case PlaylistKind::Huge: {
    out = headerText(clip);
    // A rough guess of 32 bytes per segment, about 3.2 MB, to avoid repeated regrowth; longer
    // entries still fit.
    out.reserve(out.size() + static_cast<std::size_t>(kHugePlaylistSegments) * 32);
    char uri[32];
    for (int i = 0; i < kHugePlaylistSegments; ++i) {
      // With a clip of 3 segments, number 7 repeats the clip's index 1, and discontinuities come
      // before 3, 6, 9 and so on.
      const std::size_t inClip = static_cast<std::size_t>(i) % clip.segments.size();
      // Each round starts the clip's timestamps again.
      if (i > 0 && inClip == 0) out += "#EXT-X-DISCONTINUITY\n";
      std::snprintf(uri, sizeof uri, "seg_%05d.ts", i);
      out += segmentText(clip.segments[inClip], uri);
    }
    return out + "#EXT-X-ENDLIST\n";
  }
  case PlaylistKind::Live:
    // The VOD type promises a playlist that never changes, which a live one cannot keep.
    out = headerText(clip, {"#EXT-X-PLAYLIST-TYPE"});
    for (const auto &segment : clip.segments) out += segmentText(segment, segment.uri);
    return out; // no end tag: more segments may come
  // alteredStreamFile answers these before it gets here. Listing them instead of a default lets
  // the compiler warn about a kind without a case.
  case PlaylistKind::Empty:
  case PlaylistKind::NotAPlaylist:
  case PlaylistKind::MissingVariant:
    break;
  }
  return out;
}

} // namespace

std::optional<PlaylistKind> playlistKindFromName(const std::string &name) {
  for (const auto &[kind, text] : kNames)
    if (name == text) return kind;
  return std::nullopt;
}

const char *playlistKindName(PlaylistKind kind) {
  for (const auto &[k, text] : kNames)
    if (k == kind) return text;
  return "";
}

std::vector<std::string> playlistKindNames() {
  std::vector<std::string> names;
  for (const auto &entry : kNames) names.emplace_back(entry.second);
  return names;
}

StreamFile clipFile(const std::string &file, const ClipReader &read) {
  std::optional<std::string> data = read(file);
  if (!data) return notFound();
  // Any name but the playlist's is taken for a segment.
  return {200, std::move(*data), file == "index.m3u8" ? kPlaylistType : kSegmentType};
}

StreamFile alteredStreamFile(PlaylistKind kind, const std::string &file, const ClipReader &read) {
  if (file == "index.m3u8") {
    // These three need nothing from the clip, so they answer even when its files cannot be read.
    switch (kind) {
    case PlaylistKind::Empty:
      return playlistFile("#EXTM3U\n");
    case PlaylistKind::NotAPlaylist:
      return {200,
              "<!DOCTYPE html>\n<html lang=\"vi\"><head><meta charset=\"utf-8\"><title>HLV</title></head>\n"
              "<body><h1>Trang đang bảo trì</h1><p>Vui lòng quay lại sau.</p></body></html>\n",
              "text/html; charset=utf-8"};
    case PlaylistKind::MissingVariant:
      return playlistFile("#EXTM3U\n#EXT-X-VERSION:3\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nvariant.m3u8\n");
    default:
      break;
    }
    const std::optional<MediaPlaylist> clip = clipPlaylist(read);
    if (!clip) return notFound();
    return playlistFile(alteredPlaylist(kind, *clip));
  }
  if (kind == PlaylistKind::MissingSegments && file != "index.m3u8") return notFound();
  // A success without content, as opposed to the 404 of a missing segment.
  if (kind == PlaylistKind::EmptySegment && file == "seg_empty.ts") return {200, "", kSegmentType};
  if (kind == PlaylistKind::MissingKey && startsWith(file, "seg_")) {
    StreamFile segment = clipFile(file, read);
    // Only real segments are encrypted; a 404 keeps its plain text.
    if (segment.status == 200) segment.body = encrypted(segment.body);
    return segment;
  }
  if (kind == PlaylistKind::Huge && startsWith(file, "seg_")) {
    // seg_NNNNN.ts is the clip's segment NNNNN modulo the clip's length.
    const std::optional<MediaPlaylist> clip = clipPlaylist(read);
    if (!clip) return notFound();
    // Cuts off `seg_` (4) and `.ts` (3): `seg_00007.ts` has 12 characters, leaving `00007`, so 7.
    const std::size_t number = std::stoul(file.substr(4, file.size() - 4 - 3));
    if (number >= static_cast<std::size_t>(kHugePlaylistSegments)) return notFound();
    // The same remainder as in alteredPlaylist, so the bytes fit the tags listed there: number 7
    // of a 3-segment clip is index 1.
    return clipFile(clip->segments[number % clip->segments.size()].uri, read);
  }
  // variant.m3u8 and key.bin are named by the playlists above and never served.
  return clipFile(file, read);
}

} // namespace sim
