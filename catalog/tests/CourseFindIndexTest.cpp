#include "catalog/CourseFindIndex.h"
#include "testsupport/TestSupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace hlv;

namespace {

QList<CourseSummary> courses(std::initializer_list<const char*> names) {
    QList<CourseSummary> list;
    int id = 1;
    for (const char* name : names) {
        CourseSummary c;
        c.id = QString::number(id++);
        c.name = QString::fromUtf8(name);
        list.append(c);
    }
    return list;
}

QStringList titles(const CourseFindResultModel& model) {
    QStringList list;
    for (int row = 0; row < model.rowCount(); ++row)
        list.append(model.data(model.index(row), CourseFindResultModel::TitleRole).toString());
    return list;
}

TEST(CourseFindIndexHolder, ResultsFollowTheQueryAndEveryUpdate) {
    CourseFindIndex index;
    index.setSearchBudget(
        std::chrono::hours(1)); // every search runs inside its keystroke, however busy the machine
    QAbstractItemModelTester tester(index.results(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy changes(&index, &CourseFindIndex::changed);
    EXPECT_TRUE(index.queryIsBlank());
    EXPECT_FALSE(index.loadingMore());
    EXPECT_FALSE(index.hasMessage());

    index.setQuery(QStringLiteral("toán"));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(index.results()->count(), 0);

    index.update(buildEntries(courses({"Toán lớp 5", "Tiếng Việt", "Toán tư duy"})), true,
                 QStringLiteral("chưa đủ"));
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(titles(*index.results()), (QStringList{"Toán lớp 5", "Toán tư duy"}));
    EXPECT_TRUE(index.loadingMore());
    EXPECT_EQ(index.messageText(), QStringLiteral("chưa đủ"));
    EXPECT_EQ(index.results()->data(index.results()->index(0), CourseFindResultModel::KindRole).toString(),
              "course");
    EXPECT_EQ(
        index.results()->data(index.results()->index(1), CourseFindResultModel::PreciseIdRole).toString(),
        "3");

    // The query stays across updates, and an update notifies even when nothing changed.
    const CourseFindEntries same = index.entries();
    index.update(same);
    index.update(same);
    EXPECT_EQ(changes.count(), 4);
    EXPECT_EQ(index.query(), QStringLiteral("toán"));
    EXPECT_FALSE(index.loadingMore());
    EXPECT_FALSE(index.hasMessage());

    index.setQuery(QStringLiteral("toán"));
    EXPECT_EQ(changes.count(), 4);
    index.setQuery(QStringLiteral(" ?! "));
    EXPECT_TRUE(index.queryIsBlank());
    EXPECT_EQ(index.results()->count(), 0);
}

// When a search costs more than its budget, keystrokes only record the query; the search runs once after
// the queued events, for the latest query.
TEST(CourseFindIndexHolder, ASlowSearchRunsAfterTheKeystrokesForTheLatestQuery) {
    CourseFindIndex index;
    index.update(buildEntries(courses({"Toán lớp 5", "Tiếng Việt", "Toán tư duy"})));
    index.setSearchBudget(std::chrono::nanoseconds(-1)); // every search is over budget
    index.setQuery(QStringLiteral("t"));                 // measured: from now on the searches wait
    QSignalSpy searches(index.results(), &CourseFindResultModel::resultsReplaced);

    for (const char* typed : {"to", "toa", "toan tu"})
        index.setQuery(QString::fromUtf8(typed));
    EXPECT_EQ(index.query(), QStringLiteral("toan tu"));
    EXPECT_TRUE(index.searchPending());
    EXPECT_EQ(searches.count(), 0);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !index.searchPending(); }, 2000));
    EXPECT_EQ(searches.count(), 1);
    EXPECT_EQ(titles(*index.results()), (QStringList{"Toán tư duy"}));

    // An update while a search waits searches at once and the waiting one is dropped.
    index.setQuery(QStringLiteral("tieng"));
    index.update(index.entries());
    EXPECT_FALSE(index.searchPending());
    EXPECT_EQ(titles(*index.results()), (QStringList{"Tiếng Việt"}));
    QCoreApplication::processEvents();
    EXPECT_EQ(searches.count(), 2);
}

// A new list of results changes the rows in place and adds or removes rows at the end, without a reset:
// a view keeps its delegates, and only the rows that show something else are reported as changed.
TEST(CourseFindIndexHolder, NewResultsChangeOnlyTheRowsThatDiffer) {
    CourseFindIndex index;
    index.setSearchBudget(
        std::chrono::hours(1)); // every search runs inside its keystroke, however busy the machine
    CourseFindResultModel* model = index.results();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    index.update(buildEntries(courses({"Toán lớp 5", "Toán lớp 6", "Toán tư duy", "Tiếng Việt"})));
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy counts(model, &CourseFindResultModel::countChanged);
    auto rowsOf = [](const QSignalSpy& spy) {
        QList<std::pair<int, int>> spans;
        for (const QList<QVariant>& args : spy) {
            if (args.at(0).canConvert<QModelIndex>() && args.at(0).toModelIndex().isValid())
                spans.append({args.at(0).toModelIndex().row(), args.at(1).toModelIndex().row()});
            else
                spans.append({args.at(1).toInt(), args.at(2).toInt()});
        }
        return spans;
    };
    const struct {
        const char* query;
        QStringList titles;
        QList<std::pair<int, int>> changed, inserted, removed;
    } steps[] = {
        {"toan", {"Toán lớp 5", "Toán lớp 6", "Toán tư duy"}, {}, {{0, 2}}, {}},
        {"toan lop", {"Toán lớp 5", "Toán lớp 6"}, {}, {}, {{2, 2}}},
        {"toan lop 6", {"Toán lớp 6"}, {{0, 0}}, {}, {{1, 1}}},
        {"t", {"Tiếng Việt", "Toán lớp 5", "Toán lớp 6", "Toán tư duy"}, {{0, 0}}, {{1, 3}}, {}},
        {"xyz", {}, {}, {}, {{0, 3}}},
    };
    for (const auto& step : steps) {
        changed.clear();
        inserted.clear();
        removed.clear();
        counts.clear();
        index.setQuery(QString::fromUtf8(step.query));
        EXPECT_EQ(titles(*model), step.titles) << step.query;
        EXPECT_EQ(rowsOf(changed), step.changed) << step.query;
        EXPECT_EQ(rowsOf(inserted), step.inserted) << step.query;
        EXPECT_EQ(rowsOf(removed), step.removed) << step.query;
        EXPECT_EQ(counts.count(), step.inserted.isEmpty() && step.removed.isEmpty() ? 0 : 1) << step.query;
    }
    EXPECT_EQ(resets.count(), 0);

    // The same results again: no row changes, but the results were replaced all the same.
    index.setQuery(QStringLiteral("toan"));
    changed.clear();
    QSignalSpy replaced(model, &CourseFindResultModel::resultsReplaced);
    index.setQuery(QStringLiteral("toan "));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(replaced.count(), 1);
}

} // namespace
