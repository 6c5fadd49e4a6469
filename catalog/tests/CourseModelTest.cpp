/*
 * Checks how course, chapter and lesson values are read from JSON: which key spelling wins, how
 * numbers and flags in different forms are taken, what remains when a value is unusable, and which
 * bodies are refused. Single courses go through CourseSummary::fromJson, whole bodies through the
 * two list readers. Most values are compared whole, so a field left unset in the expected value
 * also checks its default.
 */
#include "catalog/CourseModel.h"
#include "net/Errors.h"
#include "testsupport/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace hlv;

namespace {

// Malformed text gives an empty object here, not an error, so a typing mistake in a case shows up
// as a course with nothing but defaults.
QJsonObject object(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

// Numbers may arrive as numbers or as text: 30.9 is truncated to 30 and " 1 " is trimmed to 1.
// Text that is no number, an array, an object and a boolean all leave the default.
TEST(CourseSummaryReading, KeySpellingsNumbersAndDefaults) {
    struct Case {
        const char* name;
        const char* json;
        CourseSummary expected;
    };
    CourseSummary full;
    full.id = "12";
    full.name = "Tiếng Anh";
    full.description = "Mô tả";
    full.trainerName = "Cô Mai";
    full.videoWatched = 3;
    full.totalVideo = 10;
    full.ratio = 30;
    full.pause = 1;
    full.duration = 24;
    // "View" and "Views" fill two separate fields; they are not spellings of one another, though
    // each also has a lower-case form.
    full.view = 5;
    full.views = 2;
    // "View":1 beats "view":9, while the null in "Name" and "Views" lets the lower-case keys
    // supply "A" and 2.
    CourseSummary primaryWins;
    primaryWins.id = "a";
    primaryWins.name = "A";
    primaryWins.description = "d";
    primaryWins.view = 1;
    primaryWins.views = 2;
    CourseSummary empty;

    const Case cases[] = {
        {"primary spellings, numbers as numbers and text",
         R"({"IDCourses":12,"Name":"Tiếng Anh","Describes":"Mô tả","TrainerName":"Cô Mai","VideoWatched":"3",
             "TotalVideo":10,"Ratio":30.9,"Pause":" 1 ","Duration":24,"View":5,"Views":"2"})",
         full},
        {"other spellings",
         R"({"id":"12","name":"Tiếng Anh","Describe":"Mô tả","TrainerName":"Cô Mai","VideoWatched":3,
             "TotalVideo":"10","Ratio":"30","Pause":1,"Duration":"24","view":5,"views":2})",
         full},
        {"both spellings: the first wins; null counts as absent",
         R"({"IDCourses":"a","id":"b","Name":null,"name":"A","Describes":"d","Describe":"x","View":1,"view":9,
             "Views":null,"views":2})",
         primaryWins},
        {"nothing usable", R"({"IDCourses":null,"VideoWatched":"many","Ratio":[1],"Pause":true,"View":{}})",
         empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CourseSummary::fromJson(object(c.json), "https://hlv.vn"), c.expected);
    }
}

// A relative link is trimmed and joined to the base with exactly one slash, however many end the
// base or start the link. A link with its own scheme is kept as written, upper case included, and
// a blank one stays empty instead of turning into the bare base.
TEST(CourseSummaryReading, AvatarAddressIsAbsolute) {
    const struct {
        const char* link;
        const char* base;
        const char* expected;
    } cases[] = {
        {"  /images/a.png  ", "https://hlv.vn//", "https://hlv.vn/images/a.png"},
        {"images/a.png", "https://hlv.vn//", "https://hlv.vn/images/a.png"},
        {"HTTPS://CDN.hlv.vn/a.png", "https://hlv.vn", "HTTPS://CDN.hlv.vn/a.png"},
        {" http://cdn/a.png ", "https://hlv.vn", "http://cdn/a.png"},
        {"   ", "https://hlv.vn", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const QJsonObject o{{"LinkAvatar", QString::fromUtf8(c.link)}};
        EXPECT_EQ(CourseSummary::fromJson(o, c.base).avatarUrl, c.expected);
    }
    EXPECT_EQ(CourseSummary::fromJson(QJsonObject{}, "https://hlv.vn").avatarUrl, "");
}

// Elements that are not objects are skipped, and a nested list of the wrong type counts as empty,
// so one odd element does not cost the rest of the body.
TEST(ChapterReading, NestedListsSpellingsAndDownloadedFlag) {
    const QList<Chapter> chapters = readChapterList(QStringLiteral(R"([
        {"IDChapter":7,"IDCourses":"101","Name":"Chương 1","Describes":"d","Duration":"01:05","lstLesson":[
            {"IDLesson":70,"IDChapter":"99","Title":"Bài 1","Duration":"00:20",
             "lstPart":[{"Part":"1","IDVideo":"2","PartName":"P","VideoName":"V","IDCourses":101,"IDLesson":70,
                         "Duration":"00:30","View":"2"},
                        {"VideoName":"only other spellings"},
                        5, "text", null],
             "Resources":[{"ID":9,"Name":"Tài liệu","Link":"/tai-lieu/a.pdf","Downloaded":"1"},
                          {"id":"10","name":"n","link":"l","downloaded":1},
                          {"ID":11,"Downloaded":"true"},
                          {"ID":12,"Downloaded":true},
                          {"ID":13,"Downloaded":1.0},
                          {"ID":14,"Downloaded":2}]},
            {"IDLesson":71,"lstPart":{"Part":"1"},"Resources":"none"}]},
        {"IDChapter":8,"lstLesson":null},
        "not an object",
        {"IDChapter":9,"lstLesson":{"a":1}}
    ])"));
    // Four elements, one of them a text, leave three chapters in their original order.
    ASSERT_EQ(chapters.size(), 3);
    EXPECT_EQ(chapters[0].id, "7");
    EXPECT_EQ(chapters[0].courseId, "101");
    EXPECT_EQ(chapters[0].duration, "01:05");
    EXPECT_EQ(chapters[1].id, "8");
    EXPECT_TRUE(chapters[1].lessons.isEmpty());
    EXPECT_EQ(chapters[2].id, "9");
    EXPECT_TRUE(chapters[2].lessons.isEmpty());

    ASSERT_EQ(chapters[0].lessons.size(), 2);
    const Lesson& lesson = chapters[0].lessons[0];
    EXPECT_EQ(lesson.id, "70");
    // The lesson keeps the chapter id from its own JSON, even though it is nested in chapter 7.
    EXPECT_EQ(lesson.chapterId, "99");
    EXPECT_EQ(lesson.title, "Bài 1");
    ASSERT_EQ(lesson.videos.size(), 2);
    // "Part" wins over "IDVideo" for the id, and "PartName" over "VideoName" for the title.
    EXPECT_EQ(lesson.videos[0], (LessonVideo{"1", "101", "70", "P", "00:30", 2}));
    EXPECT_EQ(lesson.videos[1], (LessonVideo{"", "", "", "only other spellings", "", 0}));

    // Only the number one counts as downloaded, as 1, 1.0 or the text "1". The boolean true, the
    // text "true" and the number 2 do not.
    QStringList ids;
    QList<bool> downloaded;
    for (const LessonDocument& d : lesson.documents) {
        ids << d.id;
        downloaded << d.downloaded;
    }
    EXPECT_EQ(ids, (QStringList{"9", "10", "11", "12", "13", "14"}));
    EXPECT_EQ(downloaded, (QList<bool>{true, true, false, false, true, false}));
    EXPECT_EQ(lesson.documents[0], (LessonDocument{"9", "Tài liệu", "/tai-lieu/a.pdf", true}));

    // Here the parts are an object and the resources a text; both give empty lists and the lesson
    // itself survives.
    const Lesson& loose = chapters[0].lessons[1];
    EXPECT_TRUE(loose.videos.isEmpty());
    EXPECT_TRUE(loose.documents.isEmpty());
}

// A blank body or valid JSON that is not an array means an empty list. Only text that is not valid
// JSON throws.
TEST(ListBodyReading, BlankNonArrayAndMalformedBodies) {
    EXPECT_TRUE(readCourseList(QStringLiteral(" \n\t "), "https://hlv.vn").isEmpty());
    EXPECT_TRUE(readCourseList(QStringLiteral(R"({"IDCourses":1})"), "https://hlv.vn").isEmpty());
    EXPECT_TRUE(readCourseList(QStringLiteral("12"), "https://hlv.vn").isEmpty());
    EXPECT_TRUE(readChapterList(QStringLiteral("\"text\"")).isEmpty());

    const QList<CourseSummary> courses =
        readCourseList(QStringLiteral(R"( [1, {"id":"b"}, null, {"IDCourses":"a"}] )"), "https://hlv.vn");
    ASSERT_EQ(courses.size(), 2);
    EXPECT_EQ(courses[0].id, "b");
    EXPECT_EQ(courses[1].id, "a");

    // An HTML page, a body cut off midway, and a complete array with text after it.
    for (const char* body : {"<html>Not Found</html>", "[{\"id\":", "[] trailing"}) {
        SCOPED_TRACE(body);
        EXPECT_THROW(readCourseList(QString::fromUtf8(body), "https://hlv.vn"), FormatError);
    }
}

TEST(LessonDocumentValue, CopyWithDownloadedLeavesTheOriginal) {
    const LessonDocument original{"9", "Tài liệu", "/a.pdf", false};
    const LessonDocument opened = original.withDownloaded(true);
    EXPECT_FALSE(original.downloaded);
    EXPECT_EQ(opened, (LessonDocument{"9", "Tài liệu", "/a.pdf", true}));
}

} // namespace
