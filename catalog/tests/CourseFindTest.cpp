/*
 * Exercises the course search from the bottom up: folding text to plain lower-case words,
 * flattening courses and their contents into entries, and selecting and ranking entries for a
 * query. Folding is checked against fixed pairs and against a slow reference that does one step at
 * a time. Building and ranking share a fixture of three courses, whose titles repeat the same two
 * words in different places and orders. Found entries are compared as "kind:title" texts, so a
 * failure shows which entry is missing or out of place.
 */
#include "catalog/CourseFind.h"
#include "testsupport/TestSupport.h"

#include <QRegularExpression>

using namespace hlv;

namespace {

// The folding steps written out literally, as the reference for the single-pass folding.
QString referenceFold(const QString& input) {
    // The loop below goes through these texts one QChar at a time, so a letter belongs here only
    // in its precomposed form of a single code unit. Lower case is enough, because the text is
    // lowered first.
    static const QList<QPair<QChar, QString>> groups{
        {'a', QStringLiteral("àáạảãâầấậẩẫăằắặẳẵ")},
        {'e', QStringLiteral("èéẹẻẽêềếệểễ")},
        {'i', QStringLiteral("ìíịỉĩ")},
        {'o', QStringLiteral("òóọỏõôồốộổỗơờớợởỡ")},
        {'u', QStringLiteral("ùúụủũưừứựửữ")},
        {'y', QStringLiteral("ỳýỵỷỹ")},
        {'d', QStringLiteral("đ")},
    };
    // Composing comes first: a base letter followed by marks must become the single character
    // listed in the groups. Without it, "Vie" with two combining marks and "t" would keep its
    // marks, and the next step would turn them into a space, giving "vie t" in place of "viet".
    QString text = input.normalized(QString::NormalizationForm_C).toLower();
    for (const auto& [letter, characters] : groups)
        for (QChar c : characters)
            text.replace(c, letter);
    // Runs after the letters are folded, since it turns whatever is not a plain letter or digit
    // into a space. Done earlier, it would remove the accented letters themselves.
    text.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral(" "));
    text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
    // Text made only of separators is a single space by now and ends up empty.
    return text.trimmed();
}

// Only the Vietnamese letters have a base letter to fold to; other accented letters separate words
// like punctuation does. So "Ça über—naïve" loses three letters and gives "a ber na ve", and a
// lone surrogate also counts as a separator.
TEST(NormalizeForFind, FoldsCaseDiacriticsAndSeparators) {
    const struct {
        QString input;
        QString expected;
    } cases[] = {
        {QStringLiteral("Đề thi"), QStringLiteral("de thi")},
        {QStringLiteral("de thi"), QStringLiteral("de thi")},
        {QStringLiteral("Bài 1: Giới thiệu!"), QStringLiteral("bai 1 gioi thieu")},
        {QStringLiteral("TIẾNG VIỆT"), QStringLiteral("tieng viet")},
        {QStringLiteral("  ỐNG  Ữ Ỹ Ợ Ặ  "), QStringLiteral("ong u y o a")},
        {QStringLiteral("Ça über—naïve"), QStringLiteral("a ber na ve")},
        {QStringLiteral(" !?. ,;\t\n "), QString()},
        {QString(), QString()},
        {QStringLiteral("lone surrogate \xD800 x"), QStringLiteral("lone surrogate x")},
        // Decomposed (base letter and combining marks) folds like precomposed.
        {QStringLiteral("Tie\u0302\u0301ng Vie\u0323\u0302t"), QStringLiteral("tieng viet")},
        {QStringLiteral("\u0110e\u0302\u0300 thi"), QStringLiteral("de thi")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        // A null and an empty QString compare equal, so the cases may write QString() for an empty
        // result.
        EXPECT_EQ(normalizeForFind(c.input), c.expected);
    }
}

// The inputs are those where a single pass could drift from the separate steps: letters whose
// lower case is longer than one character, characters made of two code units, marks with no base
// letter or with no composed form, marks given in an unusual order, and spaces outside ASCII.
TEST(NormalizeForFind, AgreesWithTheLiteralSteps) {
    const QString inputs[] = {
        QStringLiteral("Lập trình Python cho người mới bắt đầu"),
        QStringLiteral("İstanbul KELVIN \u212A ǅ ǈ"),
        QStringLiteral("Ｆｕｌｌ ｗｉｄｔｈ ①②③ ²"),
        QStringLiteral("emoji 😀 between\U0001D400letters"),
        QStringLiteral("ẞ ß Σίσυφος ΑΣ"),
        QStringLiteral("e\u0301\u0301 o\u031B\u0300 a\u0306\u0303 A\u0323\u0302"),
        QStringLiteral("\u0301leading mark, trailing mark a\u0308"),
        QStringLiteral("ĐẶNG Đình Ưng — ƯỚC MƠ"),
        QStringLiteral("tab\tnew\nline\u00A0nbsp\u2003em"),
    };
    for (const QString& input : inputs) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(normalizeForFind(input), referenceFold(input));
    }
}

// Course 1 has contents (with a lesson whose own chapter id disagrees with its chapter), course 2 as well,
// course 3 has none.
struct Fixture {
    QList<CourseSummary> courses;
    QHash<QString, QList<Chapter>> contents;

    // The trainer and both descriptions hold words found nowhere else, so a query such as "chinh
    // ta" can match through that one field only.
    Fixture() {
        CourseSummary a;
        a.id = "1";
        a.name = QStringLiteral("Tiếng Việt cơ bản");
        a.trainerName = QStringLiteral("Cô Lan");
        a.description = QStringLiteral("Ngữ pháp và chính tả");
        CourseSummary b;
        b.id = "2";
        b.name = QStringLiteral("Học tiếng Việt qua bài hát");
        CourseSummary c;
        c.id = "3";
        c.name = QStringLiteral("Toán");
        courses = {a, b, c};

        // The lesson names chapter 999 but is placed in chapter 10. The expected locations carry
        // 10, so the enclosing chapter has to win over the lesson's own field.
        Lesson l100{"100", "999", QStringLiteral("Tiếng Việt"), {}, {}, "00:20"};
        l100.videos = {{"1000", "1", "100", QStringLiteral("Viết chữ đẹp"), "00:30", 0}};
        l100.documents = {{"D1", QStringLiteral("Đề thi Tiếng Việt"), "/d1.pdf", false}};
        Chapter c10{"10", "1", QStringLiteral("Tiếng Việt"), QStringLiteral("Mở đầu"), {l100}, ""};
        contents.insert("1", {c10});

        // Both query words are in this title but apart and reversed, so it matches "tieng viet"
        // word by word and never as a phrase.
        Lesson l200{"200", "20", QStringLiteral("Việt Nam và tiếng nói"), {}, {}, ""};
        l200.videos = {{"2000", "2", "200", QStringLiteral("Bài 1: Giới thiệu!"), "", 0}};
        Chapter c20{"20", "2", QStringLiteral("Ôn tập"), {}, {l200}, ""};
        contents.insert("2", {c20});
    }
};

// Gives the short form used for expected results, for example "course:Toán". The kind is needed
// because a chapter, a lesson and a course can have similar or equal titles.
QString describe(const CourseFindEntry& e) {
    return courseFindKindName(e.kind) + QLatin1Char(':') + e.title;
}

// Entries come depth first: a course, its chapter, the lesson, then the lesson's videos before its
// documents, and after that the next course. A subtitle joins the titles of the parents with " ·
// ", except for a course, which shows its label and, if it has one, the trainer.
TEST(BuildEntries, NestedOrderSubtitlesLocationsAndFoldedTexts) {
    const Fixture f;
    const CourseFindEntries entries = buildEntries(f.courses, f.contents);
    using K = CourseFindKind;
    const QString s1 = QStringLiteral("Tiếng Việt cơ bản · Tiếng Việt");
    const QString s2 = QStringLiteral("Học tiếng Việt qua bài hát · Ôn tập");
    const struct {
        K kind;
        QString title;
        QString subtitle;
        // The description: searchable, but not part of the title or subtitle.
        QString extra;
        CourseFindLocation location;
    } expected[] = {
        {K::course,
         f.courses[0].name,
         QStringLiteral("Khóa học · GV: Cô Lan"),
         f.courses[0].description,
         {"1", K::course, {}, {}, {}}},
        {K::chapter,
         QStringLiteral("Tiếng Việt"),
         f.courses[0].name,
         QStringLiteral("Mở đầu"),
         {"1", K::chapter, "10", {}, {}}},
        {K::lesson, QStringLiteral("Tiếng Việt"), s1, {}, {"1", K::lesson, "10", "100", {}}},
        {K::video,
         QStringLiteral("Viết chữ đẹp"),
         s1 + QStringLiteral(" · Tiếng Việt"),
         {},
         {"1", K::video, "10", "100", "1000"}},
        {K::resource,
         QStringLiteral("Đề thi Tiếng Việt"),
         s1 + QStringLiteral(" · Tiếng Việt"),
         {},
         {"1", K::resource, "10", "100", "D1"}},
        {K::course, f.courses[1].name, QStringLiteral("Khóa học"), {}, {"2", K::course, {}, {}, {}}},
        {K::chapter, QStringLiteral("Ôn tập"), f.courses[1].name, {}, {"2", K::chapter, "20", {}, {}}},
        {K::lesson, QStringLiteral("Việt Nam và tiếng nói"), s2, {}, {"2", K::lesson, "20", "200", {}}},
        {K::video,
         QStringLiteral("Bài 1: Giới thiệu!"),
         s2 + QStringLiteral(" · Việt Nam và tiếng nói"),
         {},
         {"2", K::video, "20", "200", "2000"}},
        {K::course, QStringLiteral("Toán"), QStringLiteral("Khóa học"), {}, {"3", K::course, {}, {}, {}}},
    };
    // Must stop the test on a mismatch, because the loop indexes the expected array by the number
    // of entries and would run past its end if there were more.
    ASSERT_EQ(entries.size(), std::size(expected));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const CourseFindEntry& e = entries.at(i);
        const auto& x = expected[i];
        SCOPED_TRACE(describe(e).toStdString());
        EXPECT_EQ(e.kind, x.kind);
        EXPECT_EQ(e.title, x.title);
        EXPECT_EQ(e.subtitle, x.subtitle);
        EXPECT_EQ(e.location, x.location);
        EXPECT_EQ(e.course.id, x.location.courseId);
        EXPECT_EQ(e.normalizedTitle, normalizeForFind(x.title));
        // A missing extra leaves a trailing space in the joined text, which folding trims, so one
        // formula serves entries with and without a description.
        EXPECT_EQ(e.normalizedText, normalizeForFind(x.title + " " + x.subtitle + " " + x.extra));
    }
}

// For "TIẾNG việt", folded to "tieng viet", the chapter and lesson of that title are equal to it,
// course 1 starts with it, and course 2 and the document contain it. The rest only have both words
// somewhere: "Ôn tập" matches through the course name in its subtitle. "tiengviet" finds nothing,
// since the folded texts keep their spaces.
TEST(Search, SelectsAndRanks) {
    const Fixture f;
    const CourseFindEntries entries = buildEntries(f.courses, f.contents);
    const struct {
        QString query;
        QStringList expected;
    } cases[] = {
        // Title equal, then starting with, then containing the query, then matched elsewhere; within a rank
        // by
        // kind, then by folded title.
        {QStringLiteral("TIẾNG việt"),
         {"chapter:Tiếng Việt", "lesson:Tiếng Việt", "course:Tiếng Việt cơ bản",
          "course:Học tiếng Việt qua bài hát", "resource:Đề thi Tiếng Việt", "chapter:Ôn tập",
          "lesson:Việt Nam và tiếng nói", "video:Bài 1: Giới thiệu!", "video:Viết chữ đẹp"}},
        // Words in another order match everywhere they occur, all with the last rank.
        {QStringLiteral("viet tieng"),
         {"course:Học tiếng Việt qua bài hát", "course:Tiếng Việt cơ bản", "chapter:Ôn tập",
          "chapter:Tiếng Việt", "lesson:Tiếng Việt", "lesson:Việt Nam và tiếng nói",
          "video:Bài 1: Giới thiệu!", "video:Viết chữ đẹp", "resource:Đề thi Tiếng Việt"}},
        // One word: titles starting with it, then containing it, then the rest.
        {QStringLiteral("Viet"),
         {"lesson:Việt Nam và tiếng nói", "video:Viết chữ đẹp", "course:Học tiếng Việt qua bài hát",
          "course:Tiếng Việt cơ bản", "chapter:Tiếng Việt", "lesson:Tiếng Việt", "resource:Đề thi Tiếng Việt",
          "chapter:Ôn tập", "video:Bài 1: Giới thiệu!"}},
        {QStringLiteral("toán"), {"course:Toán"}}, // equal to the title; a course without contents
        {QStringLiteral("de thi"), {"resource:Đề thi Tiếng Việt"}},
        {QStringLiteral("Đề   THI!"), {"resource:Đề thi Tiếng Việt"}},
        {QStringLiteral("cô lan"), {"course:Tiếng Việt cơ bản"}},         // the trainer, in the subtitle
        {QStringLiteral("chinh ta"), {"course:Tiếng Việt cơ bản"}},       // the description
        {QStringLiteral("mo dau"), {"chapter:Tiếng Việt"}},               // the chapter description
        {QStringLiteral("gioi thieu bai"), {"video:Bài 1: Giới thiệu!"}}, // overlapping words in any order
        {QStringLiteral("tiengviet"), {}},
        {QStringLiteral(" ?!… "), {}},
        {QString(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        QStringList found;
        for (const CourseFindEntry& e : search(entries, c.query))
            found << describe(e);
        // Comparing whole lists checks the selection and the order at once.
        EXPECT_EQ(found, c.expected);
    }
}

// The courses are given from 149 down to 0, while the results must run upward from 0. That holds
// only if sorting comes before cutting to the limit: cutting first would already have dropped
// "Khóa 000".
TEST(Search, KeepsTheFirstHundredInOrder) {
    QList<CourseSummary> courses;
    for (int i = 149; i >= 0; --i) {
        CourseSummary c;
        c.id = QString::number(i);
        // Zero padding to three digits makes text order equal to number order; unpadded, "Khóa 10"
        // would sort before "Khóa 2". All titles start with the query and have the same kind, so
        // the title alone decides.
        c.name = QStringLiteral("Khóa %1").arg(i, 3, 10, QLatin1Char('0'));
        courses.append(c);
    }
    const QList<CourseFindEntry> found = search(buildEntries(courses), QStringLiteral("khoa"));
    ASSERT_EQ(found.size(), kCourseFindMaxResults);
    for (int i = 0; i < found.size(); ++i)
        EXPECT_EQ(found[i].title, QStringLiteral("Khóa %1").arg(i, 3, 10, QLatin1Char('0')));
}

// Each of the two query forms must find each of the two title forms. The lesson title equals the
// query and the video title merely starts with it, which fixes their order.
TEST(Search, DecomposedAndPrecomposedTextFindEachOther) {
    CourseSummary course;
    course.id = "1";
    const QString precomposed = QStringLiteral("Tiếng Việt");
    const QString decomposed = QStringLiteral("Tie\u0302\u0301ng Vie\u0323\u0302t");
    const CourseFindEntries entries(QList<CourseFindEntry>{
        CourseFindEntry::make(CourseFindKind::lesson, precomposed, {}, course,
                              {"1", CourseFindKind::lesson, "c", "p", {}}),
        CourseFindEntry::make(CourseFindKind::video, decomposed + QStringLiteral(" nâng cao"), {}, course,
                              {"1", CourseFindKind::video, "c", "d", "v"}),
    });
    for (const QString& query : {decomposed, precomposed}) {
        const QList<CourseFindEntry> found = search(entries, query);
        ASSERT_EQ(found.size(), 2);
        EXPECT_EQ(found[0].title, precomposed);
        // The second entry is recognised by its id, because its title is stored decomposed and
        // QString compares code units, not the visible text.
        EXPECT_EQ(found[1].location.itemId, "v");
    }
}

} // namespace
