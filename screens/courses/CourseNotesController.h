#pragma once

#include "catalog/CourseContentController.h"
#include "player/VideoNotes.h"
#include "shell/RouteArgs.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace hlv {

class Navigator;
class Notices;

// "Ghi chú của tôi": every note of one course, grouped by lesson and video as the course lists them, each
// opening its video at its moment (the player's route, with its access check, then a seek through the
// policy), and the export of them all as one Markdown file.
//   groups: [{key, title, videos: [{videoId, name, notes: [{id, timeText, text}]}]}]
class CourseNotesController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Course notes pages are made by their route")
    Q_PROPERTY(QString courseName READ courseName CONSTANT)
    Q_PROPERTY(hlv::CourseNotesController::Body body READ body NOTIFY changed)
    Q_PROPERTY(QVariantList groups READ groups NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(QString suggestedFileName READ suggestedFileName CONSTANT)
    Q_PROPERTY(QUrl suggestedFolder READ suggestedFolder CONSTANT)

public:
    enum class Body { Loading, Empty, Notes };
    Q_ENUM(Body)

    static inline const QString kExported = QStringLiteral("Đã xuất ghi chú ra ");
    static inline const QString kExportFailed = QStringLiteral("Không xuất được ghi chú: ");

    CourseNotesController(CourseNotesRouteArgs args, CourseContentController* content,
                          std::shared_ptr<NotesStore> store, Navigator* navigator, Notices* notices,
                          QObject* parent = nullptr);

    QString courseName() const { return m_args.course.name; }
    Body body() const;
    QVariantList groups() const { return m_rows; }
    int count() const { return m_count; }
    const QList<NoteLessonGroup>& grouped() const { return m_groups; }
    // "<course name> - ghi chú.md", with the characters file systems refuse replaced.
    QString suggestedFileName() const;
    QUrl suggestedFolder() const;

    // Opens the note's video at its moment.
    Q_INVOKABLE void openNote(const QString& noteId);
    // The whole course's notes as Markdown.
    Q_INVOKABLE QString markdown() const;
    // Writes the Markdown to a local file chosen by the student (atomically, mode 0600) and says where, or
    // why not, in the snack bar. True when written.
    Q_INVOKABLE bool exportTo(const QUrl& file);
    // Where the export goes without asking: a path that test builds take from HLV_ZIZER_TEST_EXPORT_PATH,
    // so that a journey driven from outside can export without the desktop's file dialog. Empty otherwise
    // (and always in builds without test hooks).
    Q_INVOKABLE QString presetExportPath() const;

Q_SIGNALS:
    void changed();

private:
    void rebuild();

    CourseNotesRouteArgs m_args;
    QPointer<CourseContentController> m_content;
    std::shared_ptr<NotesStore> m_store;
    QPointer<Navigator> m_navigator;
    QPointer<Notices> m_notices;
    QList<NoteLessonGroup> m_groups;
    QVariantList m_rows;
    int m_count = 0;
};

} // namespace hlv
