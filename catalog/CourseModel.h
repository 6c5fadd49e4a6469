#pragma once

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantList>

namespace hlv {

// The course data as the service sends it. Every value is read leniently: a missing, null or malformed
// field gives "" or 0, ids sent as numbers become their text form, and the fields the service spells two
// ways are accepted in both. The values are immutable once read; QML reads them as gadgets.

// One enrolled course of the course list.
struct CourseSummary {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString description MEMBER description CONSTANT)
    Q_PROPERTY(QString avatarUrl MEMBER avatarUrl CONSTANT)
    Q_PROPERTY(QString trainerName MEMBER trainerName CONSTANT)
    Q_PROPERTY(qint64 videoWatched MEMBER videoWatched CONSTANT)
    Q_PROPERTY(qint64 totalVideo MEMBER totalVideo CONSTANT)
    Q_PROPERTY(qint64 ratio MEMBER ratio CONSTANT)
    Q_PROPERTY(qint64 pause MEMBER pause CONSTANT)
    Q_PROPERTY(qint64 duration MEMBER duration CONSTANT)
    Q_PROPERTY(qint64 view MEMBER view CONSTANT)
    Q_PROPERTY(qint64 views MEMBER views CONSTANT)

public:
    QString id;
    QString name;
    QString description;
    QString avatarUrl; // absolute, or empty when the course has no image
    QString trainerName;
    qint64 videoWatched = 0;
    qint64 totalVideo = 0;
    qint64 ratio = 0;    // watched percentage as the service computed it
    qint64 pause = 0;    // 1: the course is paused
    qint64 duration = 0; // whole hours
    qint64 view = 0;     // view allowance granted
    qint64 views = 0;    // views remaining

    // Site-relative image paths are made absolute on webBaseUrl.
    static CourseSummary fromJson(const QJsonObject& object, const QString& webBaseUrl);
    bool operator==(const CourseSummary&) const = default;
};

struct LessonVideo {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString courseId MEMBER courseId CONSTANT)
    Q_PROPERTY(QString lessonId MEMBER lessonId CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString duration MEMBER duration CONSTANT)
    Q_PROPERTY(qint64 views MEMBER views CONSTANT)

public:
    QString id;
    QString courseId;
    QString lessonId;
    QString name;
    QString duration; // a label, shown as sent
    qint64 views = 0; // per-video status value

    static LessonVideo fromJson(const QJsonObject& object);
    bool operator==(const LessonVideo&) const = default;
};

struct LessonDocument {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString link MEMBER link CONSTANT)
    Q_PROPERTY(bool downloaded MEMBER downloaded CONSTANT)

public:
    QString id;
    QString name;
    QString link;
    bool downloaded = false;

    static LessonDocument fromJson(const QJsonObject& object);
    // The same document with its downloaded flag changed (set once the user opened it).
    LessonDocument withDownloaded(bool value) const;
    bool operator==(const LessonDocument&) const = default;
};

struct Lesson {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString chapterId MEMBER chapterId CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString duration MEMBER duration CONSTANT)
    Q_PROPERTY(QVariantList videos READ videoValues CONSTANT)
    Q_PROPERTY(QVariantList documents READ documentValues CONSTANT)

public:
    QString id;
    QString chapterId;
    QString title;
    QList<LessonVideo> videos;
    QList<LessonDocument> documents;
    QString duration;

    static Lesson fromJson(const QJsonObject& object);
    QVariantList videoValues() const;
    QVariantList documentValues() const;
    bool operator==(const Lesson&) const = default;
};

struct Chapter {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString courseId MEMBER courseId CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString description MEMBER description CONSTANT)
    Q_PROPERTY(QString duration MEMBER duration CONSTANT)
    Q_PROPERTY(QVariantList lessons READ lessonValues CONSTANT)

public:
    QString id;
    QString courseId;
    QString name;
    QString description;
    QList<Lesson> lessons;
    QString duration;

    static Chapter fromJson(const QJsonObject& object);
    QVariantList lessonValues() const;
    bool operator==(const Chapter&) const = default;
};

// The objects of a list answer, in order. A blank body is an empty list, and so is valid JSON that is not
// an array; elements that are not objects are skipped. Malformed JSON fails with FormatError.
QList<QJsonObject> readObjectList(const QString& body);

QList<CourseSummary> readCourseList(const QString& body, const QString& webBaseUrl);
QList<Chapter> readChapterList(const QString& body);

} // namespace hlv

Q_DECLARE_METATYPE(hlv::CourseSummary)
Q_DECLARE_METATYPE(hlv::LessonVideo)
Q_DECLARE_METATYPE(hlv::LessonDocument)
Q_DECLARE_METATYPE(hlv::Lesson)
Q_DECLARE_METATYPE(hlv::Chapter)
