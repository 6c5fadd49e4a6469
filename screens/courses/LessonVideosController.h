#pragma once

#include "shell/RouteArgs.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QtQmlIntegration>

#include <memory>
#include <optional>

namespace hlv {

class CourseRepository;
class Navigator;
class Notices;
class UrlOpener;

// The address a document link may be opened at: an http or https URL; none for anything else (an empty
// link, a bare file name, a mail link, text that is no URL).
std::optional<QUrl> openableDocumentUrl(const QString& link);

// Opens a lesson document in the system's browser or document viewer: asks the service for its address
// (the document's own link when the service gives none) and hands an http or https address to the opener.
// True when the opener opened it. Never fails.
QCoro::Task<bool> openDocument(std::shared_ptr<CourseRepository> repository,
                               std::shared_ptr<UrlOpener> opener, QString courseId, LessonDocument document,
                               QString userId);

// The state of one lesson page: its video rows, then its document rows, with the route's target marked, the
// documents being opened and the documents opened while the page lives.
class LessonVideosController : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Lesson states are made by the shell")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool empty READ empty CONSTANT)
    Q_PROPERTY(QString targetKey READ targetKey CONSTANT)
    Q_PROPERTY(int targetAttempts READ targetAttempts CONSTANT)

public:
    enum Role {
        KindRole = Qt::UserRole + 1, // "video" or "document"
        ItemIdRole,
        KeyRole,      // the row's view key
        TitleRole,    // "Video n: name (duration)", "Tài liệu n: name"
        IconRole,     // the leading icon's code point
        IconToneRole, // "warning", "primary" or "onSurface"
        TargetedRole, // the route's target
        DownloadedRole,
        OpeningRole,
    };
    Q_ENUM(Role)

    static inline const QString kOpenFailed = QStringLiteral("Không mở được tài liệu.");
    // How many more frames the scroll to the target waits for its row.
    static constexpr int kTargetAttempts = 4;

    LessonVideosController(LessonVideosRouteArgs args, std::shared_ptr<CourseRepository> repository,
                           std::shared_ptr<UrlOpener> opener, Navigator* navigator, Notices* notices,
                           QObject* parent = nullptr);

    static QString videoKey(const QString& id) { return QStringLiteral("lesson_video_") + id; }
    static QString documentKey(const QString& id) { return QStringLiteral("lesson_document_") + id; }
    // 1: paused icon in the warning colour; 2: the check mark; anything else: the play icon.
    static uint videoIcon(qint64 views);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString title() const { return m_args.lesson.title; }
    bool empty() const { return m_args.lesson.videos.isEmpty() && m_documents.isEmpty(); }
    // The view key of the route's target row; "" without a target (or one the lesson does not hold).
    QString targetKey() const;
    int targetAttempts() const { return kTargetAttempts; }
    const QList<LessonDocument>& documents() const { return m_documents; }
    bool isOpening(const QString& documentId) const { return m_opening.contains(documentId); }

    // A tap on a row: a video opens the player; a document not already opening starts opening.
    Q_INVOKABLE void activate(int row);
    // Opens a document; finishes when the row has its result (also for a tap ignored while it opens).
    QCoro::Task<void> openDocumentAt(int documentIndex);

private:
    int videoCount() const { return static_cast<int>(m_args.lesson.videos.size()); }
    void documentChanged(const QString& documentId);

    LessonVideosRouteArgs m_args;
    std::shared_ptr<CourseRepository> m_repository;
    std::shared_ptr<UrlOpener> m_opener;
    QPointer<Navigator> m_navigator;
    QPointer<Notices> m_notices;
    QList<LessonDocument> m_documents;
    QSet<QString> m_opening;
};

} // namespace hlv
