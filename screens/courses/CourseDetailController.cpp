/*
 * Holds the state behind one course's page and decides where a found place leads. Content updates
 * arrive in onContentState(), which feeds the search index and, once loaded, copies the chapters
 * into the card model; rows and lookups then work on that copy. A chosen search result and the
 * route's own target both end in reveal(), which sets the highlight and then asks for a scroll,
 * pushes a route or shows a notice. It can find chapters only after the loaded content has filled
 * the cards. Notes come from a store that can be replaced, and each change of it refills the
 * search index.
 */
#include "screens/courses/CourseDetailController.h"

#include "auth/AuthController.h"
#include "player/ProgressStore.h"
#include "shell/Appearance.h"
#include "shell/Navigator.h"

#include <QTimer>

namespace hlv {

// Two videos, one document and a duration of "15:00" give "2 video · 1 tài liệu · 15:00". The
// placeholder for no content is chosen before the duration is added, so an empty lesson with a
// duration shows both.
QString lessonSummary(const Lesson& lesson) {
    QStringList parts;
    if (!lesson.videos.isEmpty())
        parts.append(QString::number(lesson.videos.size()) + QStringLiteral(" video"));
    if (!lesson.documents.isEmpty())
        parts.append(QString::number(lesson.documents.size()) + QStringLiteral(" tài liệu"));
    if (parts.isEmpty())
        parts.append(QStringLiteral("Chưa có nội dung"));
    if (!lesson.duration.isEmpty())
        parts.append(lesson.duration);
    return parts.join(QStringLiteral(" · "));
}

// --- CourseChapterCards ---

int CourseChapterCards::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant CourseChapterCards::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Chapter& chapter = m_chapters.at(index.row());
    // The highlight's chapter is optional, and a missing one equals no id, so such a highlight
    // marks no card.
    const bool ofThisChapter = m_highlight && m_highlight->chapterId == chapter.id;
    switch (role) {
    case ChapterIdRole:
        return chapter.id;
    case LabelRole:
        // The number is the row's place in the list, counted from 1, and does not come from the
        // chapter's id.
        return QStringLiteral("Chương %1:").arg(index.row() + 1);
    case Qt::DisplayRole:
    case TitleRole:
        return chapter.duration.isEmpty() ? chapter.name
                                          : chapter.name + QStringLiteral(" (") + chapter.duration + u')';
    case ExpandedRole:
        return m_expanded.value(index.row());
    case HighlightedRole:
        // A highlighted lesson or item does not light up the whole chapter card; only a chapter
        // result does.
        return ofThisChapter && m_highlight->kind == CourseFindKind::chapter;
    case HighlightedLessonRole:
        // Every kind except course and chapter marks a lesson, so a found video, resource or note
        // lights up the lesson it belongs to. An empty string means that no lesson is marked.
        if (ofThisChapter && m_highlight->kind != CourseFindKind::course &&
            m_highlight->kind != CourseFindKind::chapter)
            return m_highlight->lessonId.value_or(QString());
        return QString();
    case LessonsRole: {
        QVariantList lessons;
        // The key comes from the same lessonKey() that reveal() uses for its scroll requests, so
        // the two must keep sharing it for a row to be found.
        for (const Lesson& lesson : chapter.lessons)
            lessons.append(QVariantMap{
                {QStringLiteral("id"), lesson.id},
                {QStringLiteral("key"), CourseDetailController::lessonKey(chapter.id, lesson.id)},
                {QStringLiteral("title"), lesson.title},
                {QStringLiteral("summary"), lessonSummary(lesson)},
            });
        return lessons;
    }
    }
    return {};
}

QHash<int, QByteArray> CourseChapterCards::roleNames() const {
    return {{ChapterIdRole, "chapterId"},
            {LabelRole, "label"},
            {TitleRole, "title"},
            {ExpandedRole, "expanded"},
            {HighlightedRole, "highlighted"},
            {HighlightedLessonRole, "highlightedLesson"},
            {LessonsRole, "lessons"}};
}

// Replaces all chapters and folds them. m_expanded runs parallel to m_chapters, one flag per row,
// so both change inside the same reset.
void CourseChapterCards::setChapters(const QList<Chapter>& chapters) {
    const int before = count();
    beginResetModel();
    m_chapters = chapters;
    m_expanded = QList<bool>(chapters.size(), false);
    endResetModel();
    if (before != count())
        emit countChanged();
}

// Returns the first row with this id, or -1, which callers must check before using the result.
int CourseChapterCards::rowOf(const QString& chapterId) const {
    for (int row = 0; row < count(); ++row)
        if (m_chapters.at(row).id == chapterId)
            return row;
    return -1;
}

void CourseChapterCards::setExpanded(int row, bool expanded) {
    // Setting the value a row already has sends no signal, and a row outside the list is ignored.
    if (row < 0 || row >= count() || m_expanded.at(row) == expanded)
        return;
    m_expanded[row] = expanded;
    emit dataChanged(index(row), index(row), {ExpandedRole});
}

void CourseChapterCards::setHighlight(const std::optional<CourseFindLocation>& highlight) {
    m_highlight = highlight;
    // The highlight is kept even when there are no rows, and data() applies it once chapters
    // arrive. All rows are announced because the old place must lose its mark as the new one gains
    // it.
    if (count() > 0)
        emit dataChanged(index(0), index(count() - 1), {HighlightedRole, HighlightedLessonRole});
}

// --- CourseDetailController ---

CourseDetailController::CourseDetailController(CourseDetailRouteArgs args, CourseContentController* content,
                                               AuthController* auth, Navigator* navigator, Notices* notices,
                                               QObject* parent)
    : QObject(parent),
      m_args(std::move(args)),
      m_content(content),
      m_auth(auth),
      m_navigator(navigator),
      m_notices(notices),
      m_cards(new CourseChapterCards(this)),
      m_findIndex(new CourseFindIndex(this)) {
    if (m_content)
        connect(m_content, &CourseContentController::stateChanged, this,
                &CourseDetailController::onContentState);
    // The content may have loaded before this object connected, and then no signal would follow.
    // The direct call picks up whatever state is there already.
    onContentState();
}

QString CourseDetailController::hoursLine() const {
    QString line = QStringLiteral("Chúng ta sẽ đồng hành cùng nhau");
    // A duration of 12 adds "12+ giờ học"; zero or less leaves the hours out.
    if (m_args.course.duration >= 1)
        line += QStringLiteral(" %1+ giờ học").arg(m_args.course.duration);
    return line + u'.';
}

QString CourseDetailController::watchedLine() const {
    const CourseSummary& c = m_args.course;
    // The ratio is shown as the course gives it and is not worked out from the two counts. The
    // last percent sign is literal: 3, 12 and 25 give "Đã xem 3/12 video (25%)".
    return QStringLiteral("Đã xem %1/%2 video (%3%)").arg(c.videoWatched).arg(c.totalVideo).arg(c.ratio);
}

CourseDetailController::Body CourseDetailController::body() const {
    // With no content controller the page counts as loading, so bodyText() never reads a message
    // from a null pointer.
    if (!m_content)
        return Body::Loading;
    switch (m_content->status()) {
    case CourseContentController::Status::Initial:
    case CourseContentController::Status::Loading:
        return Body::Loading;
    case CourseContentController::Status::Failed:
        return Body::Failed;
    case CourseContentController::Status::Loaded:
        break;
    }
    // Loaded content without chapters has its own state, so the page can tell an empty course from
    // one still loading.
    return m_content->state().chapters.isEmpty() ? Body::Empty : Body::Chapters;
}

QString CourseDetailController::bodyText() const {
    switch (body()) {
    case Body::Failed:
        return QStringLiteral("Lỗi: ") + m_content->message();
    case Body::Empty:
        return QStringLiteral("Khóa học chưa có nội dung.");
    default:
        return {};
    }
}

bool CourseDetailController::summaryHighlighted() const {
    return m_highlight && m_highlight->kind == CourseFindKind::course;
}

void CourseDetailController::setNotes(std::shared_ptr<NotesStore> store) {
    // The old store may live on with other owners. Still connected, its changes would go on
    // refilling the index here.
    if (m_notes)
        disconnect(m_notes.get(), nullptr, this, nullptr);
    m_notes = std::move(store);
    if (m_notes)
        connect(m_notes.get(), &NotesStore::changed, this,
                [this](const QString& userId, const QString& courseId) {
                    // The store reports changes for other accounts and courses too; only this
                    // page's pair matters.
                    if (userId == m_args.session.idUser && courseId == m_args.course.id) {
                        fillFindIndex();
                        emit notesChanged();
                    }
                });
    // This also runs when the new store is null, so that the count falls back to zero and the page
    // is told.
    fillFindIndex();
    emit notesChanged();
}

int CourseDetailController::notesCount() const {
    return m_notes ? m_notes->count(m_args.session.idUser, m_args.course.id) : 0;
}

QString CourseDetailController::notesButtonText() const {
    return QStringLiteral("Ghi chú của tôi (%1)").arg(notesCount());
}

void CourseDetailController::openNotes() {
    if (m_navigator)
        m_navigator->push(routes::courseNotes,
                          QVariant::fromValue(CourseNotesRouteArgs{m_args.session, m_args.course}));
}

void CourseDetailController::fillFindIndex() {
    // Without a store an empty list is still handed over under this course's id.
    const QList<VideoNote> notes =
        m_notes ? m_notes->notes(m_args.session.idUser, m_args.course.id) : QList<VideoNote>();
    m_findIndex->setNotes({{m_args.course.id, findableNotes(notes)}});
    if (m_content)
        m_findIndex->showCourseContent(*m_content, m_args.course);
}

void CourseDetailController::onContentState() {
    if (m_content) {
        // The index is given the content in every state, while the cards change only on a loaded
        // one. A failed reload therefore leaves the earlier chapters in the card model.
        m_findIndex->showCourseContent(*m_content, m_args.course);
        const CourseContentController::State& state = m_content->state();
        if (state.status == CourseContentController::Status::Loaded)
            m_cards->setChapters(state.chapters);
        // Further state signals may arrive while the content stays failed. The flag keeps the
        // ended session from being reported to m_auth more than once by this page.
        if (state.status == CourseContentController::Status::Failed && state.sessionEnded &&
            !m_kickReported && m_auth) {
            m_kickReported = true;
            m_auth->sessionKicked(state.message);
        }
        // The route's target is followed once, so a later reload does not move the user again.
        if (state.status == CourseContentController::Status::Loaded && m_args.target && !m_targetHandled) {
            m_targetHandled = true;
            // After the page has drawn the chapters.
            const CourseFindLocation target = *m_args.target;
            // The target is captured by value. With this as the timer's context, the call is
            // dropped if the controller is destroyed first.
            QTimer::singleShot(0, this, [this, target] { reveal(target); });
        }
    }
    // Sent after the cards are filled, so a listener that sees Body::Chapters already finds the
    // rows.
    emit bodyChanged();
}

bool CourseDetailController::openSearch() {
    // False tells the caller that the search was already open and nothing was done.
    if (m_searchOpen)
        return false;
    // The index is brought up to date before the signal announces the open search.
    if (m_content)
        m_findIndex->showCourseContent(*m_content, m_args.course);
    m_searchOpen = true;
    emit searchOpenChanged();
    return true;
}

void CourseDetailController::searchClosed(int chosenRow) {
    const QList<CourseFindEntry>& results = m_findIndex->results()->results();
    // Any row outside the results, such as -1, means the search closed without a choice. The call
    // below copies the location into an optional, so it does not depend on the results staying as
    // they are.
    if (chosenRow >= 0 && chosenRow < results.size())
        searchClosed(results.at(chosenRow).location);
    else
        searchClosed(std::nullopt);
}

void CourseDetailController::searchClosed(const std::optional<CourseFindLocation>& chosen) {
    // The signal goes out only on a real change from open to closed, yet a choice is followed
    // either way.
    if (m_searchOpen) {
        m_searchOpen = false;
        emit searchOpenChanged();
    }
    // Without chapters on the page there is nothing to look the place up in, so the choice is
    // discarded.
    if (chosen && body() == Body::Chapters)
        reveal(*chosen);
}

void CourseDetailController::toggleChapter(int row) {
    m_cards->setExpanded(row, !m_cards->expanded(row));
}

void CourseDetailController::setChapterExpanded(int row, bool expanded) {
    m_cards->setExpanded(row, expanded);
}

void CourseDetailController::openLesson(int chapterRow, int lessonIndex) {
    // Both indexes refer to the card model's copy of the chapters, the same one the rows were made
    // from.
    const QList<Chapter>& chapters = m_cards->chapters();
    if (chapterRow < 0 || chapterRow >= chapters.size())
        return;
    const QList<Lesson>& lessons = chapters.at(chapterRow).lessons;
    if (lessonIndex < 0 || lessonIndex >= lessons.size() || !m_navigator)
        return;
    // The empty last argument means no particular item; reveal() puts the found item's id there.
    m_navigator->push(routes::lessonVideos, QVariant::fromValue(LessonVideosRouteArgs{
                                                m_args.session, m_args.course, lessons.at(lessonIndex), {}}));
}

// The location is kept twice: here for the course summary's highlight and in the cards for
// chapters and lessons. Both are set before the signal, so its listeners see them agree.
void CourseDetailController::setHighlight(const CourseFindLocation& location) {
    m_highlight = location;
    m_cards->setHighlight(m_highlight);
    emit highlightChanged();
}

void CourseDetailController::reveal(const CourseFindLocation& location) {
    // The highlight is set first and stays even if the place is not found below.
    setHighlight(location);
    switch (location.kind) {
    case CourseFindKind::course:
        // A scroll is only requested, by key and with a limit on attempts; nothing here learns
        // whether it succeeded.
        emit scrollRequested(kSummaryKey, kCardAttempts);
        return;
    case CourseFindKind::chapter:
    case CourseFindKind::lesson: {
        // A chapter that is not on the page is given up silently; the highlight stays.
        const int row = m_cards->rowOf(location.chapterId.value_or(QString()));
        if (row < 0)
            return;
        // The chapter is opened before the scroll is requested, because the wanted lesson row lies
        // inside it.
        m_cards->setExpanded(row, true);
        // A location with a lesson scrolls to that lesson's row, otherwise to the chapter's card.
        if (location.lessonId)
            emit scrollRequested(lessonKey(*location.chapterId, *location.lessonId), kLessonRowAttempts);
        else
            emit scrollRequested(chapterKey(*location.chapterId), kCardAttempts);
        return;
    }
    // For a note, itemId is compared with video ids. The search covers every lesson and ignores
    // the location's own chapter and lesson, so a video that has moved within the course is still
    // found.
    case CourseFindKind::note:
        // The note's video at its moment, through the player's route (and its access check).
        for (const Chapter& chapter : m_cards->chapters())
            for (const Lesson& lesson : chapter.lessons)
                for (const LessonVideo& video : lesson.videos)
                    if (video.id == location.itemId) {
                        if (m_navigator)
                            m_navigator->push(routes::player, QVariant::fromValue(PlayerRouteArgs{
                                                                  // The last value is the note's moment in
                                                                  // milliseconds, or 0 if it has none.
                                                                  m_args.session.idUser, m_args.course.id,
                                                                  video.id, video.name, m_args.course.name,
                                                                  location.atMs.value_or(0)}));
                        // Ends the whole search at the first match, so the notice below is shown
                        // only when no video has the id.
                        return;
                    }
        if (m_notices)
            m_notices->show(kNotFound);
        return;
    case CourseFindKind::video:
    case CourseFindKind::resource:
        for (const Chapter& chapter : m_cards->chapters()) {
            // A missing chapter id equals none, so the loop finds nothing and the notice below
            // appears. The lesson id works the same way.
            if (chapter.id != location.chapterId)
                continue;
            for (const Lesson& lesson : chapter.lessons) {
                if (lesson.id != location.lessonId)
                    continue;
                // The item is not looked up in the lesson; its id is passed on, and the lesson
                // opens even if it no longer holds that item.
                if (m_navigator)
                    m_navigator->push(routes::lessonVideos,
                                      QVariant::fromValue(LessonVideosRouteArgs{m_args.session, m_args.course,
                                                                                lesson, location.itemId}));
                // Finding the lesson is enough to end here, so a missing navigator does not lead
                // to the not-found notice.
                return;
            }
        }
        if (m_notices)
            m_notices->show(kNotFound);
        return;
    }
}

} // namespace hlv
