#pragma once

#include "catalog/CourseModel.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace hlv {

class CourseContentController;
class CourseRepository;
class UrlOpener;

// The player's table of contents: the course's chapters filtered by the search text, the current video
// marked, documents opened from here. `chapters` is what the panel draws, already filtered:
//   [{number, title (the card title), hasCurrent, lessons: [{title, rows: [{kind: "video"|"document", id,
//     name, label, duration, icon, iconRole, current, dimmed, opening}]}]}]
class CourseContentsPanelController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Contents panels are made with their player screen")
    Q_PROPERTY(hlv::CourseContentsPanelController::Status status READ status NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY changed)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY changed)
    Q_PROPERTY(QString currentVideoId READ currentVideoId NOTIFY currentVideoChanged)
    Q_PROPERTY(QVariantList chapters READ chapters NOTIFY changed)
    Q_PROPERTY(bool nothingFound READ nothingFound NOTIFY changed)

public:
    enum class Status { Loading, Loaded, Failed };
    Q_ENUM(Status)

    static inline const QString kOpenFailed = QStringLiteral("Không mở được tài liệu.");

    CourseContentsPanelController(CourseContentController* contents,
                                  std::shared_ptr<CourseRepository> repository,
                                  std::shared_ptr<UrlOpener> opener, QString userId, QString courseId,
                                  QObject* parent = nullptr);

    // The rows kept by a filter (trimmed, compared in lower case with the row's name or its lesson's title).
    static QVariantList filtered(const QList<Chapter>& chapters, const QString& filter,
                                 const QString& currentVideoId, const QSet<QString>& opening,
                                 const QSet<QString>& opened);

    Status status() const;
    QString message() const;
    QString filter() const { return m_filter; }
    void setFilter(const QString& filter);
    QString currentVideoId() const { return m_current; }
    void setCurrentVideoId(const QString& id);
    QVariantList chapters() const { return m_rows; }
    bool nothingFound() const;

    // A tap on a video row other than the current one.
    Q_INVOKABLE void chooseVideo(const QString& videoId, const QString& name);
    // A failed load (not an ended session) offers "Thử lại".
    bool canRetry() const;
    Q_INVOKABLE void retry();
    Q_INVOKABLE void openDocument(const QString& documentId);

Q_SIGNALS:
    void changed();
    void currentVideoChanged();
    void videoChosen(const QString& videoId, const QString& name);
    void noticeShown(const QString& message);

private:
    void rebuild();
    QCoro::Task<void> runOpen(LessonDocument document);

    QPointer<CourseContentController> m_contents;
    std::shared_ptr<CourseRepository> m_repository;
    std::shared_ptr<UrlOpener> m_opener;
    QString m_userId;
    QString m_courseId;
    QString m_filter;
    QString m_current;
    QSet<QString> m_opening;
    QSet<QString> m_opened;
    QVariantList m_rows;
};

} // namespace hlv
