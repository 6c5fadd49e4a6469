/*
 * Turns the JSON answers of the service into course and chapter values. readCourseList and
 * readChapterList take the objects from readObjectList and give each to the fromJson of its type;
 * a chapter reads its lessons, and a lesson its videos and documents, through nestedList. The
 * small helpers at the top pair a key, or two spellings of it, with the lenient readers. The
 * Values methods go the other way, wrapping nested lists for QML.
 */
#include "catalog/CourseModel.h"

#include "core/AppConfig.h"
#include "net/Errors.h"
#include "net/JsonReaders.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace hlv {

namespace {

QString text(const QJsonObject& o, const QString& key) {
    return readText(o.value(key));
}
QString text(const QJsonObject& o, const QString& key, const QString& otherKey) {
    return readText(lookup(o, key, otherKey));
}
qint64 integer(const QJsonObject& o, const QString& key) {
    return readInt(o.value(key));
}
qint64 integer(const QJsonObject& o, const QString& key, const QString& otherKey) {
    return readInt(lookup(o, key, otherKey));
}

// A nested list: anything but an array is empty; elements that are not objects are skipped.
template <typename T> QList<T> nestedList(const QJsonObject& o, const QString& key) {
    // Needs a T::fromJson that takes just the object, so CourseSummary, which also wants the base
    // address, cannot be read this way. An array of an object, a number and another object gives 2
    // elements.
    QList<T> list;
    const QJsonValue value = o.value(key);
    if (!value.isArray())
        return list;
    const QJsonArray array = value.toArray();
    // An upper bound, as skipped elements leave the list shorter.
    list.reserve(array.size());
    for (const QJsonValue& element : array)
        if (element.isObject())
            list.append(T::fromJson(element.toObject()));
    return list;
}

// Boxes a copy of each element in a QVariant. Nothing is cached, so every read of such a property
// builds the list again; QML code that loops over it does better to keep it in a variable.
template <typename T> QVariantList variants(const QList<T>& list) {
    QVariantList values;
    values.reserve(list.size());
    for (const T& item : list)
        values.append(QVariant::fromValue(item));
    return values;
}

} // namespace

CourseSummary CourseSummary::fromJson(const QJsonObject& o, const QString& webBaseUrl) {
    CourseSummary c;
    c.id = text(o, QStringLiteral("IDCourses"), QStringLiteral("id"));
    c.name = text(o, QStringLiteral("Name"), QStringLiteral("name"));
    c.description = text(o, QStringLiteral("Describes"), QStringLiteral("Describe"));
    // Resolved while reading, so users of avatarUrl need not know the base address.
    c.avatarUrl = resolveWebUrl(text(o, QStringLiteral("LinkAvatar")), webBaseUrl);
    c.trainerName = text(o, QStringLiteral("TrainerName"));
    c.videoWatched = integer(o, QStringLiteral("VideoWatched"));
    c.totalVideo = integer(o, QStringLiteral("TotalVideo"));
    c.ratio = integer(o, QStringLiteral("Ratio"));
    c.pause = integer(o, QStringLiteral("Pause"));
    c.duration = integer(o, QStringLiteral("Duration"));
    // "View" and "Views" are two different values here, not two spellings of one; only the case of
    // the first letter varies within each pair.
    c.view = integer(o, QStringLiteral("View"), QStringLiteral("view"));
    c.views = integer(o, QStringLiteral("Views"), QStringLiteral("views"));
    return c;
}

LessonVideo LessonVideo::fromJson(const QJsonObject& o) {
    LessonVideo v;
    // The id and the name each have a second key, whereas the course and lesson ids are read under
    // one key only.
    v.id = text(o, QStringLiteral("Part"), QStringLiteral("IDVideo"));
    v.courseId = text(o, QStringLiteral("IDCourses"));
    v.lessonId = text(o, QStringLiteral("IDLesson"));
    v.name = text(o, QStringLiteral("PartName"), QStringLiteral("VideoName"));
    v.duration = text(o, QStringLiteral("Duration"));
    // Filled from "View", unlike the field of the same name in CourseSummary, which comes from
    // "Views".
    v.views = integer(o, QStringLiteral("View"));
    return v;
}

LessonDocument LessonDocument::fromJson(const QJsonObject& o) {
    LessonDocument d;
    d.id = text(o, QStringLiteral("ID"), QStringLiteral("id"));
    d.name = text(o, QStringLiteral("Name"), QStringLiteral("name"));
    d.link = text(o, QStringLiteral("Link"), QStringLiteral("link"));
    // Only the integer 1 (or its text) counts; "true" does not.
    d.downloaded = integer(o, QStringLiteral("Downloaded"), QStringLiteral("downloaded")) == 1;
    return d;
}

// Leaves this object unchanged; the caller has to put the copy in its place wherever the document
// is kept.
LessonDocument LessonDocument::withDownloaded(bool value) const {
    LessonDocument copy = *this;
    copy.downloaded = value;
    return copy;
}

Lesson Lesson::fromJson(const QJsonObject& o) {
    Lesson l;
    l.id = text(o, QStringLiteral("IDLesson"));
    l.chapterId = text(o, QStringLiteral("IDChapter"));
    l.title = text(o, QStringLiteral("Title"));
    l.videos = nestedList<LessonVideo>(o, QStringLiteral("lstPart"));
    l.documents = nestedList<LessonDocument>(o, QStringLiteral("Resources"));
    // Kept as text for lessons, videos and chapters, while a course's duration is a number.
    l.duration = text(o, QStringLiteral("Duration"));
    return l;
}

QVariantList Lesson::videoValues() const {
    return variants(videos);
}
QVariantList Lesson::documentValues() const {
    return variants(documents);
}

Chapter Chapter::fromJson(const QJsonObject& o) {
    Chapter c;
    c.id = text(o, QStringLiteral("IDChapter"));
    c.courseId = text(o, QStringLiteral("IDCourses"));
    c.name = text(o, QStringLiteral("Name"));
    c.description = text(o, QStringLiteral("Describes"));
    // Reads the whole tree below the chapter in one go. A chapter without this key is kept, with
    // no lessons.
    c.lessons = nestedList<Lesson>(o, QStringLiteral("lstLesson"));
    c.duration = text(o, QStringLiteral("Duration"));
    return c;
}

QVariantList Chapter::lessonValues() const {
    return variants(lessons);
}

QList<QJsonObject> readObjectList(const QString& body) {
    QList<QJsonObject> objects;
    const QString trimmed = body.trimmed();
    // Has to come before decoding, because blank text is not valid JSON and would fail instead of
    // giving an empty list.
    if (trimmed.isEmpty())
        return objects;
    // An error thrown here is not caught in this function or in the two list readers, so it
    // reaches their caller and no partial list is returned.
    const QJsonValue decoded = decodeJsonValue(trimmed);
    if (!decoded.isArray())
        return objects;
    const QJsonArray array = decoded.toArray();
    objects.reserve(array.size());
    for (const QJsonValue& element : array)
        if (element.isObject())
            objects.append(element.toObject());
    return objects;
}

QList<CourseSummary> readCourseList(const QString& body, const QString& webBaseUrl) {
    QList<CourseSummary> courses;
    // Keeps the order of the answer and does not merge duplicates: an object without an id still
    // becomes a course, with an empty id.
    for (const QJsonObject& object : readObjectList(body))
        courses.append(CourseSummary::fromJson(object, webBaseUrl));
    return courses;
}

QList<Chapter> readChapterList(const QString& body) {
    QList<Chapter> chapters;
    for (const QJsonObject& object : readObjectList(body))
        chapters.append(Chapter::fromJson(object));
    return chapters;
}

} // namespace hlv
