/*
 * Holds the simulator's seeded data as in-memory tables and answers look-ups by id over them. Two
 * builder functions fill the course and account lists, and accessors keep each table in a
 * function-local static that is built on first use and const afterwards. Look-ups walk the course
 * list in order and hand out pointers into it, which stay usable until static destruction at exit.
 * Records refer to each other by plain text: an enrolment names a course id, a video names a clip,
 * an avatar link ends in an image file name. Nothing here checks that the target exists.
 */
#include "demo_data.h"

namespace sim {

// Recounted on each call from the lesson lists; documents do not count. Course "101" gives 2 + 1 +
// 1 + 1 = 5.
int CourseDef::totalVideos() const {
  int n = 0;
  for (const auto &ch : chapters)
    for (const auto &l : ch.lessons) n += static_cast<int>(l.videos.size());
  return n;
}

// Linear search in which the first match wins, so a repeated id would hide the later video. The
// pointer leads into this course's own vectors and dangles if the course is a temporary copy or
// its lists change.
const VideoDef *CourseDef::findVideo(const std::string &videoId) const {
  for (const auto &ch : chapters)
    for (const auto &l : ch.lessons)
      for (const auto &v : l.videos)
        if (v.id == videoId) return &v;
  return nullptr;
}

// Searches this course alone; the pointer has the same lifetime limits as the one from
// findVideo().
const DocumentDef *CourseDef::findDocument(const std::string &docId) const {
  for (const auto &ch : chapters)
    for (const auto &l : ch.lessons)
      for (const auto &d : l.documents)
        if (d.id == docId) return &d;
  return nullptr;
}

namespace {

using P = PlayIdStyle;

// Fills in the duration label from the clip name, so the catalogue does not repeat it. The labels
// must agree with the seconds in clips(): 30 gives "00:30" and 630 gives "10:30". Any other name
// also falls through to "10:30", so a new clip needs its own case.
VideoDef video(std::string id, std::string name, std::string clip, int viewFlag = 0, P play = P::Plain) {
  std::string duration = clip == "clip-a"   ? "00:30"
                         : clip == "clip-b" ? "00:20"
                         : clip == "clip-c" ? "00:45"
                                            : "10:30";
  // The label has to be worked out before this line, because clip is moved from here.
  return VideoDef{std::move(id), std::move(name), std::move(clip), std::move(duration), viewFlag, play};
}

// The two flags are adjacent bools passed by position: document 9501 passes false, true to get a
// blank resource link without a relative one.
DocumentDef doc(std::string id, std::string name, std::string file, bool relative = false,
                bool blankResource = false) {
  return DocumentDef{std::move(id), std::move(name), std::move(file), relative, blankResource};
}

// Records are filled by position, so reordering fields in the header changes their meaning here.
// Lesson and chapter durations are hand-written labels: lesson 10101 says "00:50" for clips of 30
// and 20 seconds. Changing a clip means editing the lesson and chapter labels too.
std::vector<CourseDef> buildCourses() {
  std::vector<CourseDef> list;

  // Covers all three play id styles and all three view flags in one course. The avatar link is
  // padded with spaces, and the first two chapter durations are worded text instead of "mm:ss".
  list.push_back(CourseDef{
      "101", "Tiếng Anh giao tiếp cơ bản",
      "Tự tin nói tiếng Anh trong những tình huống hằng ngày: chào hỏi, hỏi đường, mua sắm, ăn uống.",
      "Cô Hoàng Thị Mai", "  /images/avatars/tieng-anh.png  ", 24, false, KeyStyle::Primary,
      {
          {"1011", "Chương 1: Làm quen", "Những mẫu câu đầu tiên khi gặp người mới.", "1 giờ 35 phút",
           {
               {"10101", "Bài 1: Chào hỏi và giới thiệu bản thân", "00:50",
                {video("101001", "Phần 1: Lời chào trong ngày", "clip-a", 1, P::Plain),
                 video("101002", "Phần 2: Giới thiệu tên và quê quán", "clip-b", 2, P::WithSuffix)},
                {doc("9101", "Từ vựng bài 1", "tu-vung-bai-1.pdf")}},
               {"10102", "Bài 2: Hỏi đường và chỉ đường", "00:45",
                {video("101003", "Hỏi đường trong thành phố", "clip-c", 0, P::Missing)},
                {}},
           }},
          {"1012", "Chương 2: Mua sắm và ăn uống", "Mặc cả, gọi món và thanh toán.", "11 phút",
           {
               {"10103", "Bài 3: Đi chợ, mặc cả", "00:30",
                {video("101004", "Mặc cả ở chợ Bến Thành", "clip-a")},
                {doc("9102", "Bảng giá và con số", "bang-gia-con-so.pdf", true)}},
               {"10104", "Bài 4: Gọi món ở nhà hàng", "10:30",
                {video("101005", "Hội thoại dài ở nhà hàng", "clip-long")},
                {}},
           }},
      }});

  // Uses the alternate key style, and an avatar path with no leading slash.
  list.push_back(CourseDef{
      "102", "Luyện thi IELTS 6.5+",
      "Lộ trình bốn kỹ năng, chữa đề thật và mẹo làm bài cho mục tiêu 6.5 trở lên.",
      "Thầy Đỗ Quang Huy", "images/avatars/ielts.png", 40, false, KeyStyle::Alternate,
      {
          {"1021", "Chương 1: Kỹ năng Nghe", "Chiến lược cho từng dạng câu hỏi nghe.", "01:05",
           {
               {"10201", "Bài 1: Nghe điền từ", "00:20",
                {video("102001", "Chiến lược nghe điền từ", "clip-b", 1)},
                {doc("9201", "Đề luyện nghe số 1", "de-luyen-nghe-1.pdf")}},
               {"10202", "Bài 2: Nghe bản đồ", "00:45",
                {video("102002", "Đọc bản đồ trong bài nghe", "clip-c", 0, P::WithSuffix)},
                {}},
           }},
          {"1022", "Chương 2: Kỹ năng Viết", "Viết Task 1 và Task 2 đúng cấu trúc.", "00:50",
           {
               {"10203", "Bài 3: Viết Task 1", "00:50",
                {video("102003", "Mô tả biểu đồ đường", "clip-a", 2),
                 video("102004", "Mô tả biểu đồ cột", "clip-b", 0, P::Missing)},
                {}},
           }},
      }});

  // The one paused course in the catalogue; the flag is the bool after the hours.
  list.push_back(CourseDef{
      "103", "Lập trình Python cho người mới bắt đầu",
      "Từ cài đặt môi trường đến viết chương trình nhỏ đầu tiên bằng Python.",
      "Thầy Vũ Minh Khoa", "{base}/images/avatars/python.png", 30, true, KeyStyle::Primary,
      {
          {"1031", "Chương 1: Làm quen với Python", "Cài đặt và những khái niệm đầu tiên.", "01:15",
           {
               {"10301", "Bài 1: Cài đặt môi trường", "00:30",
                {video("103001", "Cài Python và trình soạn thảo", "clip-a")},
                {doc("9301", "Hướng dẫn cài đặt", "huong-dan-cai-dat.pdf")}},
               {"10302", "Bài 2: Biến và kiểu dữ liệu", "00:45",
                {video("103002", "Số, chuỗi và danh sách", "clip-c")},
                {}},
           }},
          {"1032", "Chương 2: Điều kiện và vòng lặp", "Rẽ nhánh và lặp.", "00:20",
           {
               {"10303", "Bài 3: Câu lệnh if", "00:20",
                {video("103003", "Rẽ nhánh với if, elif, else", "clip-b")},
                {}},
           }},
      }});

  // Has the "{BASE}" avatar form. The first account is enrolled here with 0 of 4 views left, which
  // gives a used-up enrolment.
  list.push_back(CourseDef{
      "104", "Kỹ năng thuyết trình tự tin",
      "Chuẩn bị, luyện tập và trình bày trước đám đông mà không run.",
      "Cô Ngô Thanh Hương", "{BASE}/images/avatars/thuyet-trinh.png", 12, false, KeyStyle::Primary,
      {
          {"1041", "Chương 1: Chuẩn bị bài nói", "Thông điệp và dàn ý.", "00:50",
           {
               {"10401", "Bài 1: Xác định thông điệp", "00:30",
                {video("104001", "Một thông điệp chính", "clip-a")},
                {}},
               {"10402", "Bài 2: Dàn ý ba phần", "00:20",
                {video("104002", "Mở bài, thân bài, kết luận", "clip-b")},
                {}},
           }},
          {"1042", "Chương 2: Trên sân khấu", "Giọng nói, ánh mắt, cử chỉ.", "00:45",
           {
               {"10403", "Bài 3: Giọng nói và ánh mắt", "00:45",
                {video("104003", "Luyện giọng trước gương", "clip-c")},
                {doc("9401", "Bài tập luyện giọng", "bai-tap-luyen-giong.pdf")}},
           }},
      }});

  // The avatar file is absent from avatars(), so this course has a link with no image entry behind
  // it. Adding the file there would remove that case.
  list.push_back(CourseDef{
      "105", "Toán tư duy lớp 5",
      "Phân số, hình học và các bài toán có lời văn theo phương pháp tư duy.",
      "Thầy Bùi Đức Long", "/images/avatars/khong-ton-tai.png", 20, false, KeyStyle::Alternate,
      {
          {"1051", "Chương 1: Phân số", "So sánh, cộng và trừ phân số.", "00:50",
           {
               {"10501", "Bài 1: So sánh phân số", "00:20",
                {video("105001", "Quy đồng mẫu số", "clip-b", 1)},
                {doc("9501", "Phiếu bài tập phân số", "phieu-bai-tap-phan-so.pdf", false, true)}},
               {"10502", "Bài 2: Cộng trừ phân số", "00:30",
                {video("105002", "Cộng hai phân số khác mẫu", "clip-a")},
                {}},
           }},
          {"1052", "Chương 2: Hình học", "Chu vi và diện tích.", "00:45",
           {
               {"10503", "Bài 3: Diện tích hình thang", "00:45",
                {video("105003", "Công thức diện tích hình thang", "clip-c", 2)},
                {}},
           }},
      }});

  // Lesson 10601 holds two videos and two documents, so lists longer than one item occur on both
  // sides. Both the first and second accounts are enrolled, with different view counts.
  list.push_back(CourseDef{
      "106", "Tiếng Nhật sơ cấp N5",
      "Bảng chữ cái, từ vựng và ngữ pháp nền tảng cho kỳ thi năng lực Nhật ngữ N5.",
      "Cô Đặng Thu Trang", "{base}/images/avatars/nhat-ngu.png", 36, false, KeyStyle::Primary,
      {
          {"1061", "Chương 1: Bảng chữ cái", "Hiragana và Katakana.", "01:35",
           {
               {"10601", "Bài 1: Hiragana", "00:50",
                {video("106001", "Hàng あ đến hàng な", "clip-a", 1),
                 video("106002", "Hàng は đến hàng ん", "clip-b")},
                {doc("9601", "Bảng Hiragana", "bang-hiragana.pdf"),
                 doc("9602", "Bảng Katakana", "bang-katakana.pdf", true)}},
               {"10602", "Bài 2: Katakana", "00:45",
                {video("106003", "Katakana cơ bản", "clip-c")},
                {}},
           }},
          {"1062", "Chương 2: Ngữ pháp nhập môn", "Những mẫu câu đầu tiên.", "10:30",
           {
               {"10603", "Bài 3: Mẫu câu です", "10:30",
                {video("106004", "Buổi học dài: giới thiệu bản thân", "clip-long")},
                {}},
           }},
      }});

  // The first account has no enrolment in this course while the second has, which gives a course
  // that exists but is not open to everyone.
  list.push_back(CourseDef{
      "107", "Kế toán doanh nghiệp thực hành",
      "Hạch toán, lập báo cáo tài chính và quyết toán thuế trên sổ sách thực tế.",
      "Cô Lý Thu Hà", "{base}/images/avatars/ke-toan.png", 28, false, KeyStyle::Primary,
      {
          {"1071", "Chương 1: Chứng từ và sổ sách", "Chứng từ gốc, sổ nhật ký chung.", "00:30",
           {
               {"10701", "Bài 1: Chứng từ kế toán", "00:30",
                {video("107001", "Phân loại chứng từ", "clip-a")},
                {doc("9701", "Mẫu chứng từ", "mau-chung-tu.pdf")}},
           }},
      }});

  return list;
}

// Enrolment numbers are granted, remaining, watched: {"101", 10, 8, 3} means 8 of 10 views left
// and 3 of the course's 5 videos watched. Watched is a separate figure, not granted minus
// remaining. The accounts also cover a locked user, one without enrolments, and empty group links.
std::vector<AccountDef> buildAccounts() {
  return {
      {"1001", "hocvien@hlv.vn", "hocvien123", "Nguyễn Văn An", "học viên (6 khóa học)", false,
       KeyStyle::Primary, "https://m.me/hlv.nhom.hocvien", "https://zalo.me/g/hlvhocvien",
       {{"101", 10, 8, 3}, {"102", 5, 5, 1}, {"103", 3, 3, 0}, {"104", 4, 0, 2}, {"105", 6, 6, 0},
        {"106", 20, 15, 1}}},
      {"1002", "hocvien2@hlv.vn", "hocvien456", "Trần Thị Bình", "học viên thứ hai", false,
       KeyStyle::Alternate, "", "https://zalo.me/g/hlvhocvien2",
       {{"101", 10, 10, 0}, {"106", 3, 1, 0}, {"107", 8, 8, 0}}},
      {"1003", "bikhoa@hlv.vn", "bikhoa123", "Lê Văn Cường", "tài khoản bị khóa", true, KeyStyle::Alternate,
       "", "", {{"101", 5, 5, 0}}},
      {"1004", "chuadangky@hlv.vn", "chuadangky123", "Phạm Thị Dung", "chưa đăng ký khóa học nào", false,
       KeyStyle::Primary, "", "", {}},
  };
}

} // namespace

// Initialisation of the local static is thread-safe in C++, so concurrent first calls build the
// list once. The vector is const and does not grow, which keeps pointers to its elements stable.
const std::vector<CourseDef> &courses() {
  static const std::vector<CourseDef> list = buildCourses();
  return list;
}

// Ids are compared as exact text; an unknown or empty id gives nullptr.
const CourseDef *findCourse(const std::string &courseId) {
  for (const auto &c : courses())
    if (c.id == courseId) return &c;
  return nullptr;
}

// Scans the courses instead of reading the course from the id's leading digits. Video ids must
// therefore be unique across the whole catalogue, or the earlier course is returned.
const CourseDef *courseOfVideo(const std::string &videoId) {
  for (const auto &c : courses())
    if (c.findVideo(videoId)) return &c;
  return nullptr;
}

// These are starting values; the list is const, so views used at run time have to be counted
// elsewhere.
const std::vector<AccountDef> &accounts() {
  static const std::vector<AccountDef> list = buildAccounts();
  return list;
}

// Names are the keys that VideoDef::clip uses. The long clip still has 630 * 10 = 6300 frames
// against 45 * 25 = 1125 for clip-c, hence its smaller picture.
const std::vector<ClipDef> &clips() {
  static const std::vector<ClipDef> list = {
      {"clip-a", 30, 640, 360, 25, 440, "testsrc2"},
      {"clip-b", 20, 640, 360, 25, 660, "testsrc"},
      {"clip-c", 45, 640, 360, 25, 550, "smptehdbars"},
      // Long clip for resume and end-of-video checks: small and low frame rate.
      {"clip-long", 630, 320, 180, 10, 330, "testsrc2"},
  };
  return list;
}

// File names must equal the last path segment of a course's avatar link. Colours are text in "0x"
// notation, not "#".
const std::vector<AvatarDef> &avatars() {
  static const std::vector<AvatarDef> list = {
      {"tieng-anh.png", "0x1565C0"}, {"ielts.png", "0x6A1B9A"},   {"python.png", "0x2E7D32"},
      {"thuyet-trinh.png", "0xEF6C00"}, {"nhat-ngu.png", "0xC62828"}, {"ke-toan.png", "0x00838F"},
  };
  return list;
}

// Builds a new vector per call, in catalogue order. The loops must bind by reference: the stored
// pointers lead into courses(), and a copied loop variable would leave them dangling.
std::vector<const DocumentDef *> allDocuments() {
  std::vector<const DocumentDef *> out;
  for (const auto &c : courses())
    for (const auto &ch : c.chapters)
      for (const auto &l : ch.lessons)
        for (const auto &d : l.documents) out.push_back(&d);
  return out;
}

} // namespace sim
