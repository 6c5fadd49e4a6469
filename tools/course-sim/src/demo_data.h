#pragma once

#include <string>
#include <vector>

// The fixed part of the simulated service: accounts as they are seeded, and the
// course catalogue. Everything that changes at run time lives in state.h.
namespace sim {

// How a record spells its keys in answers. The real service is inconsistent, and
// the client must read both forms, so the catalogue mixes them on purpose.
enum class KeyStyle {
  Primary,   // "IDCourses", "Name", "Part", "PartName", "ID", "Link" ... numbers as numbers
  Alternate, // "id", "name", "IDVideo", "VideoName", "id", "link" ... numbers as text
};

// How "/courses/videoplay/<id>" answers for a video.
enum class PlayIdStyle {
  Plain,       // {"idVideoPlay": "<clip>/index"}
  WithSuffix,  // {"IdVideoPlay": "<clip>/index.m3u8"}
  Missing,     // {} — the client takes the id from the play page
};

struct VideoDef {
  std::string id;
  std::string name;
  std::string clip;      // media clip served for it
  std::string duration;  // label, e.g. "00:30"
  int viewFlag = 0;      // per-video "View" value (0, 1 or 2)
  PlayIdStyle playId = PlayIdStyle::Plain;
};

struct DocumentDef {
  std::string id;
  std::string name;
  std::string file;        // served as /tai-lieu/<file>
  bool relativeLink = false;
  bool blankResourceLink = false; // "/courses/resources/..." answers an empty link
};

struct LessonDef {
  std::string id;
  std::string title;
  std::string duration;
  std::vector<VideoDef> videos;
  std::vector<DocumentDef> documents;
};

struct ChapterDef {
  std::string id;
  std::string name;
  std::string description;
  std::string duration;
  std::vector<LessonDef> lessons;
};

struct CourseDef {
  std::string id;
  std::string name;
  std::string description;
  std::string trainer;
  // Avatar link as the service sends it; "{base}" is replaced by the simulator's
  // own address, "{BASE}" by the same with an upper-case scheme.
  std::string avatar;
  int durationHours = 0;
  bool paused = false;
  KeyStyle keys = KeyStyle::Primary;
  std::vector<ChapterDef> chapters;

  int totalVideos() const;
  const VideoDef *findVideo(const std::string &videoId) const;
  const DocumentDef *findDocument(const std::string &docId) const;
};

struct EnrollmentDef {
  std::string courseId;
  int granted = 0;    // "View": views granted
  int remaining = 0;  // "Views": views left
  int watched = 0;    // videos already watched when seeded
};

struct AccountDef {
  std::string id;
  std::string userName; // sign-in name (an e-mail address)
  std::string password;
  std::string name;
  std::string role;     // shown in the start-up listing
  bool locked = false;
  KeyStyle keys = KeyStyle::Primary;
  std::string messengerGroupUrl;
  std::string zaloGroupUrl;
  std::vector<EnrollmentDef> enrollments;
};

struct ClipDef {
  std::string name;
  int seconds;
  int width;
  int height;
  int fps;
  int toneHz;
  const char *pattern; // lavfi source
};

struct AvatarDef {
  std::string file;  // served as /images/avatars/<file>
  std::string color; // background colour
};

const std::vector<CourseDef> &courses();
const CourseDef *findCourse(const std::string &courseId);
// The course that holds a video, or nullptr.
const CourseDef *courseOfVideo(const std::string &videoId);
const std::vector<AccountDef> &accounts();
const std::vector<ClipDef> &clips();
const std::vector<AvatarDef> &avatars();
// Every document of every course (file names are unique).
std::vector<const DocumentDef *> allDocuments();

} // namespace sim
