#pragma once

#include "catalog/CourseModel.h"
#include "player/ProgressStore.h"
#include "player/ResumeIndex.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQmlIntegration>

#include <functional>
#include <memory>
#include <optional>

namespace hlv {

class Navigator;

// One card of the home screen's "Tiếp tục học" row.
struct ContinueCard {
    QString courseId;
    QString videoId;
    QString title;      // the video's name
    QString lessonLine; // "Bài: " and the lesson's name, or "" when it is not known
    QString courseName;
    QString avatarUrl;   // the course's image, as the course grid shows it
    double progress = 0; // position over duration, 0..1 (0 while the duration is not known)
    QString remaining;   // "Còn " and the time left in the player's format, or "" without a duration
    QString accessibleName;
    // What opening the card pushes besides the ids.
    QString lessonId;
    QString lessonName;
    bool operator==(const ContinueCard&) const = default;
};

// The home screen's "Tiếp tục học" row: the account's videos with a resume position, from the resume
// index, at most ten, the most recently saved first. An entry whose course is not in the account's course
// list, or whose position is gone from the position store, is hidden and dropped from the index. The
// position shown is the store's (the index may hold an older one after a crash). A card opens the player
// route of its video (the same push as the lesson screen's, so the access check and the resume prompt
// follow); "Xóa khỏi danh sách" takes the entry off the list and keeps the position.
class ContinueLearningModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The home screen's row is made with its state")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    static constexpr int kLimit = 10;

    enum Role {
        KeyRole = Qt::UserRole + 1, // the card's objectName
        CourseIdRole,
        VideoIdRole,
        TitleRole,
        LessonLineRole,
        CourseNameRole,
        AvatarUrlRole,
        ProgressRole,
        RemainingRole,
        AccessibleNameRole,
    };
    Q_ENUM(Role)

    // The saved position of an entry's video; none when nothing is saved.
    using PositionOf = std::function<std::optional<VideoDuration>(const ResumeEntry&)>;

    struct Built {
        QList<ContinueCard> cards;
        // The entries to drop from the index: their course is not listed, or their position is gone.
        QList<ResumeEntry> dropped;
    };
    // The row's rules: entries in the index's order (most recent first), checked against the course list
    // and the positions, at most kLimit cards.
    static Built build(const QList<ResumeEntry>& entries, const QList<CourseSummary>& courses,
                       const PositionOf& positionOf);
    // "Còn m:ss" (or "Còn h:mm:ss") of what is left; "" when the duration is not known.
    static QString remainingText(VideoDuration duration, VideoDuration position);
    // What a screen reader says of a card: the video, the course and the time left.
    static QString accessibleNameOf(const QString& video, const QString& course, const QString& remaining);

    ContinueLearningModel(QString userId, std::shared_ptr<ResumeIndex> index,
                          std::shared_ptr<ProgressStore> positions, Navigator* navigator,
                          QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(m_cards.size()); }
    const QList<ContinueCard>& cards() const { return m_cards; }

    // The account's course list, once loaded: the row shows nothing before.
    void showCourses(std::shared_ptr<const QList<CourseSummary>> courses);
    // Whether the home screen is on top. While it is covered (the player open) the row waits; it is read
    // again when the screen comes back.
    void setOnTop(bool onTop);
    bool onTop() const { return m_onTop; }

    Q_INVOKABLE void refresh();
    // Opens the card's video in the player.
    Q_INVOKABLE void open(int row);
    // "Xóa khỏi danh sách": the entry goes, its position stays.
    Q_INVOKABLE void remove(int row);

Q_SIGNALS:
    void countChanged();

private:
    void indexChanged(const QString& userId);

    QString m_userId;
    std::shared_ptr<ResumeIndex> m_index;
    std::shared_ptr<ProgressStore> m_positions;
    QPointer<Navigator> m_navigator;
    std::shared_ptr<const QList<CourseSummary>> m_courses;
    QList<ContinueCard> m_cards;
    bool m_onTop = true;
    bool m_stale = false;
    bool m_refreshing = false;
};

} // namespace hlv
