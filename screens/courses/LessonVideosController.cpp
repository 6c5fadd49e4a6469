/*
 * Presents one lesson as a flat list, videos first and documents after them, and acts on a tapped
 * row. A video tap pushes the player route, while a document tap starts a coroutine that gets the
 * link, checks it and hands it to the opener. The set of ids being opened is shared by that
 * coroutine and the row data, so a row can show that it is busy and a second tap on it is ignored.
 * A document's index is its row minus the number of videos, and both directions of that sum must
 * stay in step.
 */
#include "screens/courses/LessonVideosController.h"

#include "catalog/CourseRepository.h"
#include "core/Log.h"
#include "core/platform/PlatformComponents.h"
#include "shell/Appearance.h"
#include "shell/Navigator.h"

namespace hlv {

std::optional<QUrl> openableDocumentUrl(const QString& link) {
    const QString trimmed = link.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    // A bare name such as "lesson.pdf" parses as a valid relative URL, so the validity check alone
    // lets it through; its empty scheme is what stops it here.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return url;
}

// The parameters are taken by value so that the coroutine frame owns them while it is suspended,
// even if the caller has gone.
QCoro::Task<bool> openDocument(std::shared_ptr<CourseRepository> repository,
                               std::shared_ptr<UrlOpener> opener, QString courseId, LessonDocument document,
                               QString userId) {
    if (!repository || !opener)
        co_return false;
    QCoro::Task<QString> asking = repository->documentLink(userId, courseId, document);
    const QString link = (co_await asking).trimmed();
    const std::optional<QUrl> url = openableDocumentUrl(link);
    if (!url)
        co_return false;
    try {
        co_return opener->openUrl(*url);
    } catch (const std::exception& error) {
        log::failure(QStringLiteral("LessonVideosScreen: the document could not be handed over: "), error);
        co_return false;
    }
}

// The documents are copied from m_args, not from the moved-from args, which relies on m_args being
// declared before m_documents. Download marks go to this copy, and the lesson in m_args keeps its
// original list.
LessonVideosController::LessonVideosController(LessonVideosRouteArgs args,
                                               std::shared_ptr<CourseRepository> repository,
                                               std::shared_ptr<UrlOpener> opener, Navigator* navigator,
                                               Notices* notices, QObject* parent)
    : QAbstractListModel(parent),
      m_args(std::move(args)),
      m_repository(std::move(repository)),
      m_opener(std::move(opener)),
      m_navigator(navigator),
      m_notices(notices),
      m_documents(m_args.lesson.documents) {}

uint LessonVideosController::videoIcon(qint64 views) {
    switch (views) {
    case 1:
        return 0xE47E;
    case 2:
        return 0xE159;
    default:
        return 0xE4CE;
    }
}

// Videos are searched first, so an id held by both a video and a document gives the video's key.
QString LessonVideosController::targetKey() const {
    if (!m_args.target)
        return {};
    for (const LessonVideo& video : m_args.lesson.videos)
        if (video.id == *m_args.target)
            return videoKey(video.id);
    for (const LessonDocument& document : m_documents)
        if (document.id == *m_args.target)
            return documentKey(document.id);
    return {};
}

int LessonVideosController::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : videoCount() + static_cast<int>(m_documents.size());
}

QVariant LessonVideosController::data(const QModelIndex& index, int role) const {
    // Turns away indexes that are invalid, out of range or have a parent, so the at() calls below
    // stay within their lists.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int row = index.row();
    if (row < videoCount()) {
        const LessonVideo& video = m_args.lesson.videos.at(row);
        switch (role) {
        case KindRole:
            return QStringLiteral("video");
        case ItemIdRole:
            return video.id;
        case KeyRole:
            return videoKey(video.id);
        case Qt::DisplayRole:
        case TitleRole:
            // Row 2 named "Intro" with duration "12:05" gives "Video 3: Intro (12:05)". The name
            // is joined after arg() has run, so a "%1" inside a name stays as it is.
            return QStringLiteral("Video %1: ").arg(row + 1) + video.name +
                   (video.duration.isEmpty() ? QString() : QStringLiteral(" (") + video.duration + u')');
        case IconRole:
            return videoIcon(video.views);
        case IconToneRole:
            return video.views == 1 ? QStringLiteral("warning") : QStringLiteral("onSurface");
        case TargetedRole:
            // The target is optional, and an empty optional equals no id, so without a target this
            // is false for every video.
            return m_args.target == video.id;
        case DownloadedRole:
        case OpeningRole:
            return false;
        }
        return {};
    }
    // With 3 videos, row 4 gives n = 1, the second document, titled "Tài liệu 2".
    const int n = row - videoCount();
    const LessonDocument& document = m_documents.at(n);
    switch (role) {
    case KindRole:
        return QStringLiteral("document");
    case ItemIdRole:
        return document.id;
    case KeyRole:
        return documentKey(document.id);
    case Qt::DisplayRole:
    case TitleRole:
        return QStringLiteral("Tài liệu %1: ").arg(n + 1) + document.name;
    case IconRole:
        return 0xF12Du;
    case IconToneRole:
        return document.downloaded ? QStringLiteral("primary") : QStringLiteral("onSurface");
    case TargetedRole:
        return m_args.target == document.id;
    case DownloadedRole:
        return document.downloaded;
    case OpeningRole:
        return m_opening.contains(document.id);
    }
    return {};
}

QHash<int, QByteArray> LessonVideosController::roleNames() const {
    return {{KindRole, "kind"},         {ItemIdRole, "itemId"},
            {KeyRole, "key"},           {TitleRole, "title"},
            {IconRole, "icon"},         {IconToneRole, "iconTone"},
            {TargetedRole, "targeted"}, {DownloadedRole, "downloaded"},
            {OpeningRole, "opening"}};
}

void LessonVideosController::activate(int row) {
    if (row < 0 || row >= rowCount())
        return;
    if (row < videoCount()) {
        const LessonVideo& video = m_args.lesson.videos.at(row);
        if (m_navigator)
            m_navigator->push(routes::player,
                              QVariant::fromValue(PlayerRouteArgs{m_args.session.idUser, m_args.course.id,
                                                                  video.id, video.name, m_args.course.name, 0,
                                                                  m_args.lesson.id, m_args.lesson.title}));
        return;
    }
    // A QCoro task starts at once and keeps running after its Task object is dropped, so nothing
    // has to await it here.
    openDocumentAt(row - videoCount());
}

// Works by id because the opening set is keyed by id, so every document row sharing the id is
// refreshed. The roles listed are those that opening can change.
void LessonVideosController::documentChanged(const QString& documentId) {
    for (int n = 0; n < m_documents.size(); ++n)
        if (m_documents.at(n).id == documentId) {
            const QModelIndex changed = index(videoCount() + n);
            emit dataChanged(changed, changed, {IconToneRole, DownloadedRole, OpeningRole});
        }
}

QCoro::Task<void> LessonVideosController::openDocumentAt(int documentIndex) {
    if (documentIndex < 0 || documentIndex >= m_documents.size())
        co_return;
    // This is a copy because the controller and its list may be destroyed while the coroutine
    // waits, and the id is still needed afterwards.
    const LessonDocument document = m_documents.at(documentIndex);
    if (m_opening.contains(document.id))
        co_return;
    // The id goes in before the first suspension, so a tap that arrives during the wait finds it
    // and returns.
    m_opening.insert(document.id);
    documentChanged(document.id);

    // The pointer turns null when the controller is destroyed, so it must be checked after the
    // wait before any member is touched.
    const QPointer<LessonVideosController> self(this);
    bool opened = false;
    try {
        QCoro::Task<bool> opening =
            openDocument(m_repository, m_opener, m_args.course.id, document, m_args.session.idUser);
        opened = co_await opening;
    } catch (...) {
        // Without this cleanup a failed request would leave the row busy and its later taps
        // ignored.
        if (self) {
            m_opening.remove(document.id);
            documentChanged(document.id);
        }
        throw;
    }
    // A page closed meanwhile keeps nothing.
    if (!self)
        co_return;
    if (opened) {
        for (LessonDocument& held : m_documents)
            if (held.id == document.id)
                held = held.withDownloaded(true);
    } else if (m_notices) {
        m_notices->show(kOpenFailed);
    }
    // The id is removed and the download mark set before the signal, because views read the roles
    // again when it arrives.
    m_opening.remove(document.id);
    documentChanged(document.id);
}

} // namespace hlv
