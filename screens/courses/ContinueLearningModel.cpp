/*
 * Turns the resume index, the course list and the stored positions into the rows of a list model
 * for QML. A new course list, a change of the index and a return to the top all lead to refresh(),
 * which calls build(), has the index forget the dropped entries, and then updates the rows in
 * place or resets them. No card appears until showCourses() has delivered a list. While the model
 * itself calls forget() on the index, m_refreshing keeps the index's signal from starting another
 * refresh.
 */
#include "screens/courses/ContinueLearningModel.h"

#include "shell/Navigator.h"
#include "shell/RouteArgs.h"

#include <QHash>

#include <algorithm>

namespace hlv {

using namespace std::chrono_literals;

ContinueLearningModel::Built ContinueLearningModel::build(const QList<ResumeEntry>& entries,
                                                          const QList<CourseSummary>& courses,
                                                          const PositionOf& positionOf) {
    // The map points into courses, so that list must stay unchanged while the map is in use. Ids
    // are trimmed on both sides, so " 12" finds "12"; if an id occurs twice, the later course
    // wins.
    QHash<QString, const CourseSummary*> byId;
    for (const CourseSummary& course : courses)
        byId.insert(course.id.trimmed(), &course);
    Built built;
    for (const ResumeEntry& entry : entries) {
        const CourseSummary* course = byId.value(entry.courseId.trimmed());
        // Only a missing position drops the entry; a saved position of zero still makes a card.
        // Without a lookup function the entry's own position is used.
        const std::optional<VideoDuration> position = positionOf ? positionOf(entry) : entry.position;
        if (!course || !position) {
            built.dropped.append(entry);
            continue;
        }
        // The loop goes on past the limit instead of stopping, so that dead entries further down
        // are still collected in dropped.
        if (built.cards.size() >= kLimit)
            continue;
        ContinueCard card;
        card.courseId = entry.courseId;
        card.videoId = entry.videoId;
        card.title = entry.labels.videoName.isEmpty() ? QStringLiteral("Video") : entry.labels.videoName;
        card.lessonName = entry.labels.lessonName;
        card.lessonId = entry.labels.lessonId;
        card.lessonLine = card.lessonName.isEmpty() ? QString() : QStringLiteral("Bài: ") + card.lessonName;
        card.courseName = course->name.isEmpty() ? entry.labels.courseName : course->name;
        card.avatarUrl = course->avatarUrl;
        // A duration under one second counts as unknown, which also keeps zero out of the
        // division. 30s of 120s gives 0.25, and a position of 130s in the same video is held at 1.
        if (entry.duration >= 1s)
            card.progress = std::clamp(static_cast<double>(position->count()) /
                                           static_cast<double>(entry.duration.count()),
                                       0.0, 1.0);
        card.remaining = remainingText(entry.duration, *position);
        card.accessibleName = accessibleNameOf(card.title, card.courseName, card.remaining);
        built.cards.append(std::move(card));
    }
    return built;
}

QString ContinueLearningModel::remainingText(VideoDuration duration, VideoDuration position) {
    if (duration < 1s)
        return {};
    // A position past the end, such as 130s of 120s, leaves zero and not a negative time.
    return QStringLiteral("Còn ") + formatPlayerTime(std::max(VideoDuration{0}, duration - position));
}

QString ContinueLearningModel::accessibleNameOf(const QString& video, const QString& course,
                                                const QString& remaining) {
    QString name = video;
    if (!course.isEmpty())
        name += QStringLiteral(", khóa ") + course;
    // The first letter is lowered because the text now continues a sentence: "Còn 1:30" becomes
    // "còn 1:30".
    if (!remaining.isEmpty())
        name += QStringLiteral(", ") + remaining.left(1).toLower() + remaining.mid(1);
    return name;
}

ContinueLearningModel::ContinueLearningModel(QString userId, std::shared_ptr<ResumeIndex> index,
                                             std::shared_ptr<ProgressStore> positions, Navigator* navigator,
                                             QObject* parent)
    : QAbstractListModel(parent),
      m_userId(std::move(userId)),
      m_index(std::move(index)),
      m_positions(std::move(positions)),
      m_navigator(navigator) {
    if (m_index)
        connect(m_index.get(), &ResumeIndex::changed, this, &ContinueLearningModel::indexChanged);
}

int ContinueLearningModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant ContinueLearningModel::data(const QModelIndex& index, int role) const {
    // The check also refuses a row past the end, so at() below stays within the list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ContinueCard& card = m_cards.at(index.row());
    switch (role) {
    case KeyRole:
        // Course c1 and video v2 give "continue_card_c1_v2". Both ids go into one arg() call, so a
        // percent sequence inside the first is not replaced by the second.
        return QStringLiteral("continue_card_%1_%2").arg(card.courseId, card.videoId);
    case CourseIdRole:
        return card.courseId;
    case VideoIdRole:
        return card.videoId;
    case Qt::DisplayRole:
    case TitleRole:
        return card.title;
    case LessonLineRole:
        return card.lessonLine;
    case CourseNameRole:
        return card.courseName;
    case AvatarUrlRole:
        return card.avatarUrl;
    case ProgressRole:
        return card.progress;
    case RemainingRole:
        return card.remaining;
    case AccessibleNameRole:
        return card.accessibleName;
    }
    return {};
}

QHash<int, QByteArray> ContinueLearningModel::roleNames() const {
    return {{KeyRole, "key"},
            {CourseIdRole, "courseId"},
            {VideoIdRole, "videoId"},
            {TitleRole, "title"},
            {LessonLineRole, "lessonLine"},
            {CourseNameRole, "courseName"},
            {AvatarUrlRole, "avatarUrl"},
            {ProgressRole, "progress"},
            {RemainingRole, "remaining"},
            {AccessibleNameRole, "accessibleName"}};
}

void ContinueLearningModel::showCourses(std::shared_ptr<const QList<CourseSummary>> courses) {
    // This compares pointers, not contents: a new list object with equal courses still causes a
    // refresh.
    if (!courses || courses == m_courses)
        return;
    m_courses = std::move(courses);
    refresh();
}

void ContinueLearningModel::setOnTop(bool onTop) {
    if (m_onTop == onTop)
        return;
    m_onTop = onTop;
    // Only coming back to the top refreshes; being covered leaves the rows as they are.
    if (m_onTop)
        refresh();
}

void ContinueLearningModel::indexChanged(const QString& userId) {
    // The signal's id is compared with the trimmed account id, and changes for other accounts are
    // ignored.
    if (m_refreshing || userId != m_userId.trimmed())
        return;
    if (m_onTop)
        refresh();
    else
        m_stale = true;
}

void ContinueLearningModel::refresh() {
    m_stale = false;
    QList<ContinueCard> cards;
    // Without an index or a course list, cards stays empty and the code below clears any rows.
    if (m_index && m_courses) {
        const QString userId = m_userId;
        const std::shared_ptr<ProgressStore> positions = m_positions;
        // Without a position store the index's own position is used, so no entry is dropped for a
        // missing position.
        const PositionOf positionOf = [positions, userId](const ResumeEntry& entry) {
            return positions ? positions->readProgress(ProgressKey{userId, entry.courseId, entry.videoId})
                             : std::optional<VideoDuration>(entry.position);
        };
        Built built = build(m_index->entries(m_userId), *m_courses, positionOf);
        if (!built.dropped.isEmpty()) {
            QList<std::pair<QString, QString>> ids;
            for (const ResumeEntry& entry : std::as_const(built.dropped))
                ids.append({entry.courseId, entry.videoId});
            // A changed signal sent during forget() would otherwise lead indexChanged() back into
            // this method before the new cards are in place.
            m_refreshing = true;
            m_index->forget(m_userId, ids);
            m_refreshing = false;
        }
        cards = std::move(built.cards);
    }
    // Equal cards send no signal at all, so repeated refreshes do not disturb the view.
    if (cards == m_cards)
        return;
    // Only the ids are compared here, so a card whose progress or title changed still counts as
    // the same row.
    const bool sameRows = cards.size() == m_cards.size() &&
                          std::equal(cards.cbegin(), cards.cend(), m_cards.cbegin(),
                                     [](const ContinueCard& a, const ContinueCard& b) {
                                         return a.courseId == b.courseId && a.videoId == b.videoId;
                                     });
    if (sameRows) {
        // The same videos in the same order: the rows change in place, and the view keeps its place.
        for (int row = 0; row < cards.size(); ++row) {
            if (cards.at(row) == m_cards.at(row))
                continue;
            m_cards[row] = cards.at(row);
            Q_EMIT dataChanged(index(row), index(row));
        }
        return;
    }
    const int before = count();
    beginResetModel();
    m_cards = std::move(cards);
    endResetModel();
    if (count() != before)
        Q_EMIT countChanged();
}

void ContinueLearningModel::open(int row) {
    if (row < 0 || row >= count() || !m_navigator)
        return;
    const ContinueCard& card = m_cards.at(row);
    // The 0 stands where the course page passes a note's moment; a card asks for no particular
    // one.
    m_navigator->push(routes::player, QVariant::fromValue(PlayerRouteArgs{
                                          m_userId, card.courseId, card.videoId, card.title, card.courseName,
                                          0, card.lessonId, card.lessonName}));
}

void ContinueLearningModel::remove(int row) {
    if (row < 0 || row >= count() || !m_index)
        return;
    // This is a copy because the row it comes from is removed below.
    const ContinueCard card = m_cards.at(row);
    // Without the flag, a signal from forget() could refresh the rows first, and row would then
    // name a different card or none.
    m_refreshing = true;
    m_index->forget(m_userId, {{card.courseId, card.videoId}});
    m_refreshing = false;
    // The row goes on its own, so the view keeps the keyboard on its neighbour; an entry past the limit
    // may then move up.
    beginRemoveRows({}, row, row);
    m_cards.removeAt(row);
    endRemoveRows();
    Q_EMIT countChanged();
    // With eleven valid entries, the removal leaves nine cards and this rebuild brings the
    // eleventh entry in as the tenth card. If nothing moves up and no card has changed, it ends
    // without a signal.
    refresh();
}

} // namespace hlv
