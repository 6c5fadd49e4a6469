/*
 * Builds a catalog in memory from nested loops and a seeded generator, without files or network.
 * The result has two halves joined by the course id: the list of courses, and a hash from each
 * course id to its chapters, which hold their lessons, videos and documents. All titles draw on
 * one generator and all ids below the courses on one counter, so the order of the calls decides
 * the content.
 */
#pragma once

// A synthetic catalog of about 40,000 search entries (50 courses, 12 chapters each, 10 lessons per chapter,
// 4 videos and 2 documents per lesson) with Vietnamese titles, the same on every run (fixed seed). Shared by
// the search benchmarks.
#include "catalog/CourseModel.h"

#include <QHash>
#include <QList>
#include <QString>

#include <iterator>
#include <random>

namespace hlv::bench {

inline const char* const kWords[] = {
    "Tiếng", "Việt", "cơ",   "bản",  "nâng", "cao",   "ngữ",  "pháp",   "từ",   "vựng",  "luyện", "nghe",
    "nói",   "đọc",  "viết", "bài",  "tập",  "đề",    "thi",  "ôn",     "giới", "thiệu", "thực",  "hành",
    "kỹ",    "năng", "giao", "tiếp", "lập",  "trình", "toán", "học",    "văn",  "lịch",  "sử",    "địa",
    "lý",    "hóa",  "sinh", "vật",  "Anh",  "Nhật",  "Hàn",  "thuyết", "quản", "thời",  "gian",  "phương",
    "chiến", "lược", "mẹo",  "chữa", "đáp",  "án",    "ứng",  "dụng",   "cuộc", "sống",  "người", "mới",
};
inline const char* const kTrainers[] = {"Cô Hoàng Thị Mai", "Thầy Đỗ Quang Huy", "Thầy Vũ Minh Khoa",
                                        "Cô Trần Ngọc Ánh", "Thầy Lê Đức Thắng"};

struct Catalog {
    QList<CourseSummary> courses;
    QHash<QString, QList<Chapter>> contents;
};

// The loops give 50 courses, 600 chapters, 6,000 lessons, 24,000 videos and 12,000 documents,
// 42,650 items in all.
inline Catalog makeCatalog() {
    std::mt19937 random(20261215);
    // Joins randomly picked words with single spaces. The generator is captured by reference, so
    // each call moves it on: adding, removing or reordering a call changes every later title.
    auto words = [&](int count) {
        QString text;
        for (int i = 0; i < count; ++i) {
            if (i)
                text += QLatin1Char(' ');
            // The standard fixes the output of mt19937 but not that of its distributions, so a
            // plain remainder gives the same words with every standard library.
            text += QString::fromUtf8(kWords[random() % std::size(kWords)]);
        }
        return text;
    };
    Catalog catalog;
    // Numbers chapters, lessons, videos and documents in one sequence: the first chapter is 1, its
    // first lesson 2, that lesson's videos 3 to 6 and its documents 7 and 8.
    int id = 1;
    for (int c = 0; c < 50; ++c) {
        CourseSummary course;
        // Course ids run from 100 to 149, apart from the counter, so the same number can also
        // occur as the id of a chapter, lesson, video or document.
        course.id = QString::number(100 + c);
        course.name = QStringLiteral("Khóa học ") + words(3);
        course.trainerName = QString::fromUtf8(kTrainers[c % std::size(kTrainers)]);
        course.description = words(16);
        QList<Chapter> chapters;
        for (int ch = 0; ch < 12; ++ch) {
            Chapter chapter;
            chapter.id = QString::number(id++);
            chapter.courseId = course.id;
            chapter.name = QStringLiteral("Chương %1: ").arg(ch + 1) + words(3);
            chapter.description = words(8);
            for (int l = 0; l < 10; ++l) {
                Lesson lesson;
                lesson.id = QString::number(id++);
                lesson.chapterId = chapter.id;
                lesson.title = QStringLiteral("Bài %1: ").arg(l + 1) + words(4);
                for (int v = 0; v < 4; ++v)
                    lesson.videos.append({QString::number(id++), course.id, lesson.id,
                                          QStringLiteral("Phần %1: ").arg(v + 1) + words(4),
                                          QStringLiteral("00:30"), 0});
                for (int d = 0; d < 2; ++d)
                    lesson.documents.append({QString::number(id++), QStringLiteral("Tài liệu ") + words(3),
                                             QStringLiteral("/tai-lieu/x.pdf"), false});
                chapter.lessons.append(lesson);
            }
            chapters.append(chapter);
        }
        catalog.courses.append(course);
        catalog.contents.insert(course.id, chapters);
    }
    return catalog;
}

} // namespace hlv::bench
