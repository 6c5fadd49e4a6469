#include "catalog/CourseFind.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

namespace hlv {

struct CourseFindEntries::Prepared {
    struct Span {
        std::uint32_t textStart = 0;
        std::uint32_t textLength = 0;
        std::uint32_t titleStart = 0;
        std::uint32_t titleLength = 0;
        std::uint32_t kind = 0;
    };

    QList<CourseFindEntry> entries;
    std::string block;                  // every folded text (and title, where it is not a prefix), back to back
    std::vector<Span> spans;            // per entry
    std::vector<std::uint32_t> titleOrder; // per entry: the rank of its folded title in code-unit order

    void append(CourseFindEntry entry, std::string_view title, std::string_view text);
    void finish();

    std::string_view text(std::size_t i) const { return {block.data() + spans[i].textStart, spans[i].textLength}; }
    std::string_view title(std::size_t i) const { return {block.data() + spans[i].titleStart, spans[i].titleLength}; }
};

namespace {

// Base letters of the precomposed lower-case Vietnamese letters, indexed by code point; 0 elsewhere.
constexpr char32_t kFoldLimit = 0x1F00;

const std::array<char, kFoldLimit>& foldTable() {
    static const std::array<char, kFoldLimit> table = [] {
        std::array<char, kFoldLimit> t{};
        const struct {
            char letter;
            const char16_t* characters;
        } groups[] = {
            {'a', u"àáạảãâầấậẩẫăằắặẳẵ"}, {'e', u"èéẹẻẽêềếệểễ"}, {'i', u"ìíịỉĩ"},
            {'o', u"òóọỏõôồốộổỗơờớợởỡ"}, {'u', u"ùúụủũưừứựửữ"}, {'y', u"ỳýỵỷỹ"},
            {'d', u"đ"},
        };
        for (const auto& group : groups)
            for (const char16_t* c = group.characters; *c; ++c)
                t[*c] = group.letter;
        return t;
    }();
    return table;
}

// Appends the folded form of `text` to `out`, separated from what `out` already holds by one space.
void foldInto(const QString& text, std::string& out) {
    const auto& table = foldTable();
    const QString nfc = text.normalized(QString::NormalizationForm_C);
    bool separate = !out.empty();
    auto put = [&](char c) {
        if (separate) {
            out.push_back(' ');
            separate = false;
        }
        out.push_back(c);
    };
    const QChar* p = nfc.constData();
    const QChar* const end = p + nfc.size();
    while (p < end) {
        char32_t cp = p->unicode();
        ++p;
        if (QChar::isHighSurrogate(cp) && p < end && p->isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(static_cast<char16_t>(cp), p->unicode());
            ++p;
        }
        if (cp < 0x80) {
            const char c = static_cast<char>(cp);
            if (c >= 'a' && c <= 'z') {
                put(c);
                continue;
            }
            if (c >= '0' && c <= '9') {
                put(c);
                continue;
            }
            if (c >= 'A' && c <= 'Z') {
                put(static_cast<char>(c - 'A' + 'a'));
                continue;
            }
            separate = !out.empty();
            continue;
        }
        if (cp == 0x130) {
            // Full lower-casing gives "i" and a combining dot above, which then becomes a separator.
            put('i');
            separate = true;
            continue;
        }
        const char32_t lower = QChar::toLower(cp);
        if (lower < 0x80 && ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9'))) {
            put(static_cast<char>(lower)); // the Kelvin sign and the like
            continue;
        }
        if (lower < kFoldLimit && table[lower]) {
            put(table[lower]);
            continue;
        }
        separate = !out.empty();
    }
}

std::string fold(const QString& text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    foldInto(text, out);
    return out;
}

// Joins folded pieces with single spaces, skipping empty ones; equal to folding the pieces joined by any
// separator text.
void appendFolded(std::string& out, std::string_view piece) {
    if (piece.empty())
        return;
    if (!out.empty())
        out.push_back(' ');
    out.append(piece);
}

QString latin1(std::string_view ascii) {
    return QString::fromLatin1(ascii.data(), static_cast<qsizetype>(ascii.size()));
}

// Sort key of a match: rank (2 bits), kind (3 bits), title order (27 bits), entry index (32 bits).
constexpr int kTitleOrderBits = 27;

} // namespace

QString courseFindKindName(CourseFindKind kind) {
    switch (kind) {
    case CourseFindKind::course:
        return QStringLiteral("course");
    case CourseFindKind::chapter:
        return QStringLiteral("chapter");
    case CourseFindKind::lesson:
        return QStringLiteral("lesson");
    case CourseFindKind::video:
        return QStringLiteral("video");
    case CourseFindKind::resource:
        return QStringLiteral("resource");
    }
    return QStringLiteral("course");
}

QString normalizeForFind(const QString& text) { return latin1(fold(text)); }

CourseFindEntry CourseFindEntry::make(CourseFindKind kind, QString title, QString subtitle, CourseSummary course,
                                      CourseFindLocation location, const QString& extraText) {
    CourseFindEntry entry;
    entry.kind = kind;
    entry.normalizedTitle = normalizeForFind(title);
    std::string text = fold(title);
    foldInto(subtitle, text);
    foldInto(extraText, text);
    entry.normalizedText = latin1(text);
    entry.title = std::move(title);
    entry.subtitle = std::move(subtitle);
    entry.course = std::move(course);
    entry.location = std::move(location);
    return entry;
}

void CourseFindEntries::Prepared::append(CourseFindEntry entry, std::string_view title, std::string_view text) {
    Span span;
    span.textStart = static_cast<std::uint32_t>(block.size());
    span.textLength = static_cast<std::uint32_t>(text.size());
    block.append(text);
    // The folded title is nearly always the start of the folded text; store it apart only when it is not.
    if (text.substr(0, title.size()) == title && (text.size() == title.size() || text[title.size()] == ' ')) {
        span.titleStart = span.textStart;
    } else {
        span.titleStart = static_cast<std::uint32_t>(block.size());
        block.append(title);
    }
    span.titleLength = static_cast<std::uint32_t>(title.size());
    span.kind = static_cast<std::uint32_t>(entry.kind);
    spans.push_back(span);
    entries.append(std::move(entry));
}

void CourseFindEntries::Prepared::finish() {
    const std::size_t n = spans.size();
    std::vector<std::uint32_t> byTitle(n);
    for (std::size_t i = 0; i < n; ++i)
        byTitle[i] = static_cast<std::uint32_t>(i);
    std::sort(byTitle.begin(), byTitle.end(), [this](std::uint32_t a, std::uint32_t b) { return title(a) < title(b); });
    titleOrder.assign(n, 0);
    std::uint32_t order = 0;
    const std::uint32_t maxOrder = (1u << kTitleOrderBits) - 1;
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0 && title(byTitle[k]) != title(byTitle[k - 1]) && order < maxOrder)
            ++order;
        titleOrder[byTitle[k]] = order;
    }
}

CourseFindEntries::CourseFindEntries() {
    static const std::shared_ptr<const Prepared> empty = std::make_shared<Prepared>();
    m_data = empty;
}

CourseFindEntries::CourseFindEntries(QList<CourseFindEntry> entries) {
    auto prepared = std::make_shared<Prepared>();
    prepared->spans.reserve(static_cast<std::size_t>(entries.size()));
    prepared->entries.reserve(entries.size());
    for (CourseFindEntry& entry : entries) {
        // The folded fields hold ASCII only when made by CourseFindEntry::make or buildEntries.
        const QByteArray title = entry.normalizedTitle.toLatin1();
        const QByteArray text = entry.normalizedText.toLatin1();
        prepared->append(std::move(entry), {title.constData(), static_cast<std::size_t>(title.size())},
                         {text.constData(), static_cast<std::size_t>(text.size())});
    }
    prepared->finish();
    m_data = std::move(prepared);
}

const QList<CourseFindEntry>& CourseFindEntries::list() const { return m_data->entries; }

CourseFindEntries buildEntries(const QList<CourseSummary>& courses, const QHash<QString, QList<Chapter>>& contents) {
    auto prepared = std::make_shared<CourseFindEntries::Prepared>();
    const QString dot = QStringLiteral(" · ");
    std::string text;
    std::string lessonPath; // folded course name, chapter name and lesson title

    auto add = [&](CourseFindKind kind, const QString& title, const QString& subtitle, const CourseSummary& course,
                   CourseFindLocation location, const std::string& foldedTitle, std::string_view foldedRest) {
        text.clear();
        appendFolded(text, foldedTitle);
        appendFolded(text, foldedRest);
        CourseFindEntry entry;
        entry.kind = kind;
        entry.title = title;
        entry.subtitle = subtitle;
        entry.course = course;
        entry.location = std::move(location);
        entry.normalizedTitle = latin1(foldedTitle);
        entry.normalizedText = latin1(text);
        prepared->append(std::move(entry), foldedTitle, text);
    };

    for (const CourseSummary& course : courses) {
        const std::string courseName = fold(course.name);
        const QString courseSubtitle = course.trainerName.isEmpty()
                                           ? QStringLiteral("Khóa học")
                                           : QStringLiteral("Khóa học · GV: ") + course.trainerName;
        std::string rest = fold(courseSubtitle);
        foldInto(course.description, rest);
        add(CourseFindKind::course, course.name, courseSubtitle, course, {course.id, CourseFindKind::course, {}, {}, {}},
            courseName, rest);

        const auto found = contents.constFind(course.id);
        if (found == contents.constEnd())
            continue;
        for (const Chapter& chapter : *found) {
            const std::string chapterName = fold(chapter.name);
            rest = courseName;
            foldInto(chapter.description, rest);
            add(CourseFindKind::chapter, chapter.name, course.name, course,
                {course.id, CourseFindKind::chapter, chapter.id, {}, {}}, chapterName, rest);

            const QString chapterPath = course.name + dot + chapter.name;
            std::string foldedChapterPath = courseName;
            appendFolded(foldedChapterPath, chapterName);
            for (const Lesson& lesson : chapter.lessons) {
                const std::string lessonTitle = fold(lesson.title);
                add(CourseFindKind::lesson, lesson.title, chapterPath, course,
                    {course.id, CourseFindKind::lesson, chapter.id, lesson.id, {}}, lessonTitle, foldedChapterPath);

                const QString itemSubtitle = chapterPath + dot + lesson.title;
                lessonPath = foldedChapterPath;
                appendFolded(lessonPath, lessonTitle);
                for (const LessonVideo& video : lesson.videos)
                    add(CourseFindKind::video, video.name, itemSubtitle, course,
                        {course.id, CourseFindKind::video, chapter.id, lesson.id, video.id}, fold(video.name), lessonPath);
                for (const LessonDocument& document : lesson.documents)
                    add(CourseFindKind::resource, document.name, itemSubtitle, course,
                        {course.id, CourseFindKind::resource, chapter.id, lesson.id, document.id}, fold(document.name),
                        lessonPath);
            }
        }
    }
    prepared->finish();
    CourseFindEntries result;
    result.m_data = std::move(prepared);
    return result;
}

QList<CourseFindEntry> search(const CourseFindEntries& entries, const QString& query) {
    const std::string q = fold(query);
    if (q.empty())
        return {};

    // Longer words first: they rule out more entries at once. The set of matches does not depend on the order.
    std::vector<std::string_view> tokens;
    for (std::size_t start = 0; start <= q.size();) {
        const std::size_t space = std::min(q.find(' ', start), q.size());
        tokens.push_back(std::string_view(q).substr(start, space - start));
        start = space + 1;
    }
    std::sort(tokens.begin(), tokens.end(), [](std::string_view a, std::string_view b) { return a.size() > b.size(); });

    const CourseFindEntries::Prepared& p = entries.prepared();
    const std::size_t n = p.spans.size();
    std::vector<std::uint64_t> matches;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view text = p.text(i);
        bool all = true;
        for (std::string_view token : tokens) {
            if (text.find(token) == std::string_view::npos) {
                all = false;
                break;
            }
        }
        if (!all)
            continue;
        const std::string_view title = p.title(i);
        std::uint64_t rank = 3;
        if (title == q)
            rank = 0;
        else if (title.starts_with(q))
            rank = 1;
        else if (title.find(q) != std::string_view::npos)
            rank = 2;
        const std::uint64_t kind = p.spans[i].kind;
        matches.push_back(rank << 62 | kind << 59 | std::uint64_t(p.titleOrder[i]) << 32 | std::uint64_t(i));
    }

    const std::size_t count = std::min<std::size_t>(matches.size(), kCourseFindMaxResults);
    std::partial_sort(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(count), matches.end());
    QList<CourseFindEntry> result;
    result.reserve(static_cast<qsizetype>(count));
    for (std::size_t k = 0; k < count; ++k)
        result.append(p.entries[static_cast<qsizetype>(matches[k] & 0xFFFFFFFFu)]);
    return result;
}

} // namespace hlv
