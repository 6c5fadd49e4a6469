/*
 * Checks that the search index and the course values can be used from QML. An engine loads a small
 * component that creates the index with a query, C++ then feeds it one course, and script
 * expressions read the rows and nested values back through context properties.
 */
#include "catalog/CourseFindIndex.h"
#include "testsupport/TestSupport.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>

#include <memory>

using namespace hlv;

namespace {

// What the screens rely on: the index made in QML, its results read as rows, and the course values of the
// rows read as objects with properties.
TEST(CatalogInQml, IndexResultsAndCourseValuesAreReadable) {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/")); // where the layers' QML modules live
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQml
        import HLVZizer.Catalog
        CourseFindIndex { query: "viet" }
    )",
                      QUrl(QStringLiteral("qrc:/catalog-test/Index.qml")));
    // The engine is declared first and so destroyed last; the object it made must go before it.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.status() << component.errorString().toStdString();
    auto* index = qobject_cast<CourseFindIndex*>(object.get());
    ASSERT_TRUE(index);

    CourseSummary course;
    course.id = "7";
    course.name = QStringLiteral("Tiếng Việt");
    course.ratio = 40;
    Lesson lesson{
        "70", "700", QStringLiteral("Bài 1"), {{"1", "7", "70", QStringLiteral("Phần 1"), "00:30", 2}},
        {},   ""};
    Chapter chapter{"700", "7", QStringLiteral("Chương 1"), {}, {lesson}, ""};
    // The query was set in QML before any entries existed, so this update alone must produce the
    // rows.
    index->update(buildEntries({course}, {{"7", {chapter}}}));

    QQmlContext context(&engine);
    context.setContextProperty(QStringLiteral("index"), index);
    context.setContextProperty(QStringLiteral("chapter"), QVariant::fromValue(chapter));
    // Passed as a plain number, because the expression hands it to data() as the role.
    context.setContextProperty(QStringLiteral("courseRole"), int(CourseFindResultModel::CourseRole));
    const struct {
        const char* expression;
        QVariant expected;
    } cases[] = {
        {"index.results.count", 4},
        {"index.queryIsBlank", false},
        {"chapter.name", QStringLiteral("Chương 1")},
        {"chapter.lessons[0].title", QStringLiteral("Bài 1")},
        {"chapter.lessons[0].videos[0].views", 2},
        {"index.results.data(index.results.index(0, 0), courseRole).ratio", 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        QQmlExpression expression(&context, nullptr, QString::fromUtf8(c.expression));
        // A failed expression yields an invalid value, whose text is empty, so the error is
        // checked before the comparison.
        const QVariant value = expression.evaluate();
        ASSERT_FALSE(expression.hasError()) << expression.error().toString().toStdString();
        // Compared as text, since a script number may come back as another numeric type than the
        // expected int.
        EXPECT_EQ(value.toString(), c.expected.toString());
    }
}

} // namespace
