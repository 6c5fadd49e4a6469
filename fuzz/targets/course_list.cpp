// The course list and course detail (chapters, lessons, videos, documents) answers.
#include "FuzzSupport.h"

#include "catalog/CourseModel.h"
#include "net/Errors.h"

using namespace hlv;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString body = fuzz::text(data, size);
    try {
        // The base address ends in two slashes on purpose of the input, so joining paths to it is
        // exercised too.
        for (const CourseSummary& course :
             readCourseList(body, QStringLiteral("https://www.zizer.example//")))
            (void)course;
    } catch (const FormatError&) {
    }
    // A separate try, so that a body the list reader refuses with FormatError still reaches the
    // chapter reader.
    try {
        for (const Chapter& chapter : readChapterList(body))
            (void)chapter.lessonValues();
    } catch (const FormatError&) {
    }
    return 0;
}
