#pragma once

#include "catalog/CourseContentController.h"
#include "catalog/CourseFindIndex.h"
#include "player/VideoNotes.h"
#include "shell/RouteArgs.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QtQmlIntegration>

#include <memory>
#include <optional>

namespace hlv {

class AuthController;
class Navigator;
class Notices;

// "3 video · 1 tài liệu · 00:50": the videos and the documents a lesson holds (or "Chưa có nội dung"), then
// its duration when it has one.
QString lessonSummary(const Lesson& lesson);

// The chapter cards of the course detail page: one row per chapter, with whether its card is open, whether
// it is the highlighted chapter, which of its lessons is highlighted, and its lessons as rows.
class CourseChapterCards : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Chapter cards belong to a course detail page")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        ChapterIdRole = Qt::UserRole + 1,
        LabelRole,             // "Chương n:"
        TitleRole,             // the name, with " (duration)" when the chapter has one
        ExpandedRole,          // the card is open
        HighlightedRole,       // the highlight is this chapter
        HighlightedLessonRole, // the id of the highlighted lesson of this chapter, "" when none
        LessonsRole,           // [{id, key, title, summary}] in order
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(m_chapters.size()); }

    // A new chapter list closes every card.
    void setChapters(const QList<Chapter>& chapters);
    const QList<Chapter>& chapters() const { return m_chapters; }
    int rowOf(const QString& chapterId) const;
    bool expanded(int row) const { return m_expanded.value(row); }
    void setExpanded(int row, bool expanded);
    void setHighlight(const std::optional<CourseFindLocation>& highlight);

signals:
    void countChanged();

private:
    QList<Chapter> m_chapters;
    QList<bool> m_expanded;
    std::optional<CourseFindLocation> m_highlight;
};

// The state of one course detail page: what its summary card says, which body it shows, the chapter cards,
// the search over this course, the highlight of the location last revealed and the reveal itself. The page
// scrolls when asked through `scrollRequested`; everything else it reads from here.
class CourseDetailController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Course detail states are made by the shell")
    Q_PROPERTY(QString courseName READ courseName CONSTANT)
    Q_PROPERTY(QString hoursLine READ hoursLine CONSTANT)
    Q_PROPERTY(QString watchedLine READ watchedLine CONSTANT)
    Q_PROPERTY(Body body READ body NOTIFY bodyChanged)
    Q_PROPERTY(QString bodyText READ bodyText NOTIFY bodyChanged)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY bodyChanged)
    Q_PROPERTY(bool summaryHighlighted READ summaryHighlighted NOTIFY highlightChanged)
    Q_PROPERTY(bool searchOpen READ searchOpen NOTIFY searchOpenChanged)
    Q_PROPERTY(hlv::CourseChapterCards* chapters READ chapters CONSTANT)
    Q_PROPERTY(hlv::CourseFindIndex* findIndex READ findIndex CONSTANT)
    Q_PROPERTY(int notesCount READ notesCount NOTIFY notesChanged)
    Q_PROPERTY(QString notesButtonText READ notesButtonText NOTIFY notesChanged)

public:
    enum class Body { Loading, Failed, Empty, Chapters };
    Q_ENUM(Body)

    static inline const QString kNotFound = QStringLiteral("Không tìm thấy nội dung đã chọn.");
    static inline const QString kSummaryKey = QStringLiteral("course_detail_summary");
    // How many more frames a deferred scroll waits for its view: the summary card or a chapter card, a
    // lesson row (which appears once its card has opened).
    static constexpr int kCardAttempts = 3;
    static constexpr int kLessonRowAttempts = 4;

    CourseDetailController(CourseDetailRouteArgs args, CourseContentController* content, AuthController* auth,
                           Navigator* navigator, Notices* notices, QObject* parent = nullptr);

    static QString chapterKey(const QString& chapterId) {
        return QStringLiteral("course_detail_chapter_") + chapterId;
    }
    static QString lessonKey(const QString& chapterId, const QString& lessonId) {
        return QStringLiteral("course_detail_lesson_") + chapterId + QLatin1Char('_') + lessonId;
    }

    QString courseName() const { return m_args.course.name; }
    QString hoursLine() const;
    QString watchedLine() const;
    Body body() const;
    QString bodyText() const;
    // A failed load (not an ended session) offers "Thử lại".
    bool canRetry() const { return m_content && m_content->canRetry(); }
    Q_INVOKABLE void retry() {
        if (m_content)
            m_content->retry();
    }
    bool summaryHighlighted() const;
    bool searchOpen() const { return m_searchOpen; }
    CourseChapterCards* chapters() const { return m_cards; }
    CourseFindIndex* findIndex() const { return m_findIndex; }
    const std::optional<CourseFindLocation>& highlight() const { return m_highlight; }
    bool targetHandled() const { return m_targetHandled; }

    // The student's notes on this course: counted on the page's button, found by its search.
    void setNotes(std::shared_ptr<NotesStore> store);
    int notesCount() const;
    // "Ghi chú của tôi (N)".
    QString notesButtonText() const;
    // Opens the course's notes.
    Q_INVOKABLE void openNotes();

    // Opens this course's search: refreshes the index and marks it open; false (nothing to open) while it
    // is open already.
    Q_INVOKABLE bool openSearch();
    // The search closed; `chosenRow` is the result row the user picked, -1 when none. A pick reveals its
    // location once the contents are loaded, and does nothing before.
    Q_INVOKABLE void searchClosed(int chosenRow);
    void searchClosed(const std::optional<CourseFindLocation>& chosen);

    Q_INVOKABLE void toggleChapter(int row);
    Q_INVOKABLE void setChapterExpanded(int row, bool expanded);
    Q_INVOKABLE void openLesson(int chapterRow, int lessonIndex);

    // Highlights a location of the loaded contents and brings it into view: opens the chapter of a chapter
    // or lesson, opens the lesson page of a video or document.
    void reveal(const CourseFindLocation& location);

signals:
    void bodyChanged();
    void highlightChanged();
    void searchOpenChanged();
    void notesChanged();
    // The page brings the view with this key 15 % down its visible height, after the next frame, waiting
    // at most `moreFrames` further frames for the view to exist.
    void scrollRequested(const QString& key, int moreFrames);

private:
    void onContentState();
    void fillFindIndex();
    void setHighlight(const CourseFindLocation& location);

    CourseDetailRouteArgs m_args;
    QPointer<CourseContentController> m_content;
    QPointer<AuthController> m_auth;
    QPointer<Navigator> m_navigator;
    QPointer<Notices> m_notices;
    CourseChapterCards* m_cards;
    CourseFindIndex* m_findIndex;
    std::shared_ptr<NotesStore> m_notes;
    std::optional<CourseFindLocation> m_highlight;
    bool m_searchOpen = false;
    bool m_targetHandled = false;
    bool m_kickReported = false;
};

} // namespace hlv
