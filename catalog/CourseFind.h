#pragma once

#include "catalog/CourseModel.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// Accent-insensitive search over the loaded course data: entries for every course, chapter, lesson, video
// and document, folded to plain lower-case ASCII words, and a ranked substring search over them. Runs on
// every keystroke on the UI thread, so the entries are prepared once when they are built.
namespace hlv {

// Declaration order is the ranking order. Notes are a group of their own, after every other result.
enum class CourseFindKind { course, chapter, lesson, video, resource, note };

// "course", "chapter", "lesson", "video", "resource", "note".
QString courseFindKindName(CourseFindKind kind);

// Where an entry lives: chapterId is set for a chapter and everything in it (the chapter that holds the
// item), lessonId for a lesson and everything in it, itemId for a video (its id) or a document (its id). A
// note has its video's location, its own id and its moment.
struct CourseFindLocation {
    QString courseId;
    CourseFindKind kind = CourseFindKind::course;
    std::optional<QString> chapterId;
    std::optional<QString> lessonId;
    std::optional<QString> itemId;
    std::optional<QString> noteId;
    std::optional<qint64> atMs;

    bool operator==(const CourseFindLocation&) const = default;
};

struct CourseFindEntry {
    CourseFindKind kind = CourseFindKind::course;
    QString title;
    QString subtitle;
    CourseSummary course;
    CourseFindLocation location;
    QString normalizedTitle; // normalizeForFind(title)
    QString normalizedText;  // normalizeForFind(title + " " + subtitle + " " + extra text)

    static CourseFindEntry make(CourseFindKind kind, QString title, QString subtitle, CourseSummary course,
                                CourseFindLocation location, const QString& extraText = {});
};

// A student's note as the search sees it: found by its text, shown with its time.
struct CourseFindNote {
    QString noteId;
    QString videoId;
    qint64 positionMs = 0;
    QString timeText; // "12:34"
    QString text;
};

// Folds a text for matching: Unicode NFC, full lower-casing, Vietnamese letters to their base letter ("đ" to
// "d"), every run of other characters to one space, trimmed. The result holds only a-z, 0-9 and single
// spaces. NFC first makes decomposed input (a base letter followed by combining marks) fold like
// precomposed input.
QString normalizeForFind(const QString& text);

// An immutable list of entries with what the search needs precomputed (the folded texts in one contiguous
// ASCII block, their letter signatures and the order of the folded titles). Entries built from course data
// are kept as references into that data and made into CourseFindEntry values only when asked for (the
// search asks for at most kCourseFindMaxResults). Copies share the data.
class CourseFindEntries {
public:
    CourseFindEntries();
    explicit CourseFindEntries(QList<CourseFindEntry> entries);

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    CourseFindEntry at(qsizetype i) const;
    QList<CourseFindEntry> toList() const;

    // Internal to the search.
    struct Prepared;
    const Prepared& prepared() const { return *m_data; }

private:
    friend CourseFindEntries buildEntries(const QList<CourseSummary>&, const QHash<QString, QList<Chapter>>&,
                                          const QHash<QString, QList<CourseFindNote>>&);
    std::shared_ptr<const Prepared> m_data;
};

// The entries of the courses in list order: per course its entry, then per chapter of contents[course id]
// the chapter, and per lesson the lesson, its videos (each followed by the notes[course id] written on it)
// and its documents. A course without contents gives only its own entry; a note of a video the contents do
// not list gives none.
CourseFindEntries buildEntries(const QList<CourseSummary>& courses,
                               const QHash<QString, QList<Chapter>>& contents = {},
                               const QHash<QString, QList<CourseFindNote>>& notes = {});

inline constexpr qsizetype kCourseFindMaxResults = 100;

// The entries whose folded text contains every word of the folded query, best first: every other kind before
// notes; then title equal to the query, title starting with it, title containing it, the rest; then by kind;
// then by folded title. At most
// kCourseFindMaxResults; none for a query that folds to nothing.
QList<CourseFindEntry> search(const CourseFindEntries& entries, const QString& query);

} // namespace hlv
