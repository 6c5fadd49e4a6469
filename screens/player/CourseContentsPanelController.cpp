/*
 * Turns a course's loaded chapters into the list of row maps the contents panel draws, and opens
 * lesson documents as web links. Chapters, filter, current video and the two sets of document ids
 * all pass through rebuild(), which recomputes the whole list with filtered() and emits changed().
 * Opening a document is asynchronous: openDocument() marks the id as opening, and runOpen() waits
 * for the link, clears the mark and rebuilds again. Load status, message and retry are passed on
 * from the CourseContentController, which may be null.
 */
#include "screens/player/CourseContentsPanelController.h"

#include "catalog/CourseContentController.h"
#include "catalog/CourseRepository.h"
#include "core/platform/PlatformComponents.h"

#include <QUrl>

namespace hlv {

namespace {

// A chapter card's heading: its number line ("Chương 1:") over its name with the duration.
QString cardLabel(int number) {
    return QStringLiteral("Chương ") + QString::number(number) + QLatin1Char(':');
}

QString cardName(const Chapter& chapter) {
    QString name = chapter.name;
    if (!chapter.duration.isEmpty())
        name += QStringLiteral(" (") + chapter.duration + QLatin1Char(')');
    return name;
}

} // namespace

CourseContentsPanelController::CourseContentsPanelController(CourseContentController* contents,
                                                             std::shared_ptr<CourseRepository> repository,
                                                             std::shared_ptr<UrlOpener> opener,
                                                             QString userId, QString courseId,
                                                             QObject* parent)
    : QObject(parent),
      m_contents(contents),
      m_repository(std::move(repository)),
      m_opener(std::move(opener)),
      m_userId(std::move(userId)),
      m_courseId(std::move(courseId)) {
    if (m_contents)
        connect(m_contents, &CourseContentController::stateChanged, this,
                &CourseContentsPanelController::rebuild);
    // The contents may be loaded already, and then no stateChanged would come to fill the rows.
    rebuild();
}

QVariantList CourseContentsPanelController::filtered(const QList<Chapter>& chapters, const QString& filter,
                                                     const QString& currentVideoId,
                                                     const QSet<QString>& opening,
                                                     const QSet<QString>& opened) {
    const QString needle = filter.trimmed().toLower();
    auto matches = [&needle](const QString& name, const QString& lessonTitle) {
        // A match on the lesson's title keeps all of that lesson's rows, and a filter of blanks
        // keeps everything.
        return needle.isEmpty() || name.toLower().contains(needle) || lessonTitle.toLower().contains(needle);
    };
    QVariantList result;
    int number = 0;
    for (const Chapter& chapter : chapters) {
        // Counted before anything is filtered out, so the third chapter keeps "Chương 3:" even
        // when the first two have no match.
        ++number;
        QVariantList lessons;
        bool hasCurrent = false;
        for (const Lesson& lesson : chapter.lessons) {
            QVariantList rows;
            for (const LessonVideo& video : lesson.videos) {
                if (!matches(video.name, lesson.title))
                    continue;
                const bool current = video.id == currentVideoId;
                // Only rows that pass the filter get here: when the current video is filtered out,
                // its chapter is not marked either.
                hasCurrent = hasCurrent || current;
                int icon = 0xE4CE;
                QString role = QStringLiteral("mediaWhite");
                // Being current wins over the view count. Counts other than 1 and 2 keep the
                // default icon and role, and a count of 2 changes only the icon.
                if (current) {
                    icon = 0xE4CD;
                    role = QStringLiteral("primary");
                } else if (video.views == 1) {
                    icon = 0xE47E;
                    role = QStringLiteral("warning");
                } else if (video.views == 2) {
                    icon = 0xE159;
                }
                rows.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("video")},
                                        {QStringLiteral("id"), video.id},
                                        {QStringLiteral("name"), video.name},
                                        {QStringLiteral("label"), video.name},
                                        {QStringLiteral("duration"), video.duration},
                                        {QStringLiteral("icon"), icon},
                                        {QStringLiteral("iconRole"), role},
                                        {QStringLiteral("current"), current},
                                        {QStringLiteral("dimmed"), false},
                                        {QStringLiteral("opening"), false}});
            }
            int documentNumber = 0;
            for (const LessonDocument& document : lesson.documents) {
                // Also counted before the filter, so a document's number stays the same while the
                // student types.
                ++documentNumber;
                if (!matches(document.name, lesson.title))
                    continue;
                // A document is dimmed if the course data says it was downloaded or if this panel
                // has opened it; the second set is needed because the loaded chapters are not
                // changed here.
                rows.append(QVariantMap{
                    {QStringLiteral("kind"), QStringLiteral("document")},
                    {QStringLiteral("id"), document.id},
                    {QStringLiteral("name"), document.name},
                    {QStringLiteral("label"), QStringLiteral("Tài liệu ") + QString::number(documentNumber) +
                                                  QStringLiteral(": ") + document.name},
                    {QStringLiteral("duration"), QString()},
                    {QStringLiteral("icon"), 0xF12D},
                    {QStringLiteral("iconRole"), QStringLiteral("mediaWhite")},
                    {QStringLiteral("current"), false},
                    {QStringLiteral("dimmed"), document.downloaded || opened.contains(document.id)},
                    {QStringLiteral("opening"), opening.contains(document.id)}});
            }
            if (!rows.isEmpty())
                lessons.append(
                    QVariantMap{{QStringLiteral("title"), lesson.title}, {QStringLiteral("rows"), rows}});
        }
        if (lessons.isEmpty())
            continue;
        result.append(
            QVariantMap{{QStringLiteral("number"), number},
                        {QStringLiteral("title"), cardLabel(number) + QLatin1Char('\n') + cardName(chapter)},
                        {QStringLiteral("label"), cardLabel(number)},
                        {QStringLiteral("name"), cardName(chapter)},
                        {QStringLiteral("hasCurrent"), hasCurrent},
                        {QStringLiteral("lessons"), lessons}});
    }
    return result;
}

// Without contents, or in any state of theirs other than Loaded and Failed, the panel counts as
// loading.
CourseContentsPanelController::Status CourseContentsPanelController::status() const {
    if (!m_contents)
        return Status::Loading;
    switch (m_contents->status()) {
    case CourseContentController::Status::Loaded:
        return Status::Loaded;
    case CourseContentController::Status::Failed:
        return Status::Failed;
    default:
        return Status::Loading;
    }
}

QString CourseContentsPanelController::message() const {
    return m_contents ? m_contents->message() : QString();
}

bool CourseContentsPanelController::canRetry() const {
    return m_contents && m_contents->canRetry();
}

void CourseContentsPanelController::retry() {
    if (m_contents)
        m_contents->retry();
}

// An empty list counts only once loading has succeeded; while loading or after a failure the rows
// are empty too.
bool CourseContentsPanelController::nothingFound() const {
    return status() == Status::Loaded && m_rows.isEmpty();
}

void CourseContentsPanelController::setFilter(const QString& filter) {
    if (filter == m_filter)
        return;
    m_filter = filter;
    rebuild();
}

// The rows are rebuilt before the signal, so its handlers already find the new video marked in
// chapters().
void CourseContentsPanelController::setCurrentVideoId(const QString& id) {
    if (id == m_current)
        return;
    m_current = id;
    rebuild();
    Q_EMIT currentVideoChanged();
}

void CourseContentsPanelController::rebuild() {
    const QList<Chapter> chapters =
        m_contents && m_contents->status() == CourseContentController::Status::Loaded
            ? m_contents->state().chapters
            : QList<Chapter>{};
    m_rows = filtered(chapters, m_filter, m_current, m_opening, m_opened);
    Q_EMIT changed();
}

// m_current is left alone: the row is marked only when setCurrentVideoId() is called with the new
// id.
void CourseContentsPanelController::chooseVideo(const QString& videoId, const QString& name) {
    if (!videoId.isEmpty() && videoId != m_current)
        Q_EMIT videoChosen(videoId, name);
}

// A second tap while the link is being fetched does nothing, and neither does an unknown id.
void CourseContentsPanelController::openDocument(const QString& documentId) {
    if (m_opening.contains(documentId) || !m_contents)
        return;
    for (const Chapter& chapter : m_contents->state().chapters)
        for (const Lesson& lesson : chapter.lessons)
            for (const LessonDocument& document : lesson.documents)
                if (document.id == documentId) {
                    // Marked before runOpen() starts: the coroutine runs at once up to its first
                    // wait, and if it finished without one, marking afterwards would leave the row
                    // opening for good.
                    m_opening.insert(documentId);
                    rebuild();
                    runOpen(document);
                    return;
                }
}

// The document is taken by value, since the caller's reference into the chapters need not last
// until the link arrives.
QCoro::Task<void> CourseContentsPanelController::runOpen(LessonDocument document) {
    // The panel may be destroyed during the wait. The repository and the opener are therefore held
    // by local copies, and members are touched again only after the check of self.
    const QPointer<CourseContentsPanelController> self(this);
    const std::shared_ptr<CourseRepository> repository = m_repository;
    const std::shared_ptr<UrlOpener> opener = m_opener;
    bool opened = false;
    try {
        if (repository) {
            auto asking = repository->documentLink(m_userId, m_courseId, document);
            const QString link = (co_await asking).trimmed();
            const QUrl url(link, QUrl::StrictMode);
            const QString scheme = url.scheme().toLower();
            // Only web addresses leave the application.
            if (!link.isEmpty() && url.isValid() &&
                (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
                opened = opener && opener->openUrl(url);
        }
    } catch (const std::exception&) {
        opened = false;
    }
    if (!self)
        co_return;
    // The mark goes on success and on failure alike, so a document that failed to open can be
    // tapped again.
    m_opening.remove(document.id);
    if (opened)
        m_opened.insert(document.id);
    else
        Q_EMIT noticeShown(kOpenFailed);
    rebuild();
}

} // namespace hlv
