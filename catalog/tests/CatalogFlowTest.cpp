/*
 * Drives the repository, the two controllers and the search index against a simulated course
 * service, from the HTTP answer up to the state a view would show. The fixture replaces only the
 * session check, which a test can let pass, fail or hold at a gate to freeze loads halfway. Faults
 * added to the simulator shape single answers, and its request log shows what was really asked.
 * The last test uses the real session check instead, with a sign-in and a takeover on the
 * simulator.
 */
#include "app/Registration.h"
#include "auth/AuthRepository.h"
#include "auth/SessionCheck.h"
#include "catalog/CourseContentController.h"
#include "catalog/CourseFindIndex.h"
#include "catalog/CourseListController.h"
#include "catalog/CourseRepository.h"
#include "core/AppConfig.h"
#include "net/ApiClient.h"
#include "net/Errors.h"
#include "testsupport/CourseSim.h"
#include "testsupport/Fakes.h"
#include "testsupport/TestSupport.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QPointer>
#include <QSignalSpy>

#include <qcorosignal.h>

using namespace hlv;
using hlv::testsupport::CourseSim;

namespace {

// Opens every check that waits on it at once.
class Gate : public QObject {
    Q_OBJECT
signals:
    void opened();
};

// A session check that passes, fails as a takeover would, or holds every check until the gate opens.
class ControlledCheck : public SessionCheck {
public:
    // `hold` is read once, on entry: clearing it lets later checks through while those already at
    // the gate stay there. `kickedMessage` is read after the gate, so a held check can still be
    // made to fail.
    QCoro::Task<void> checkSession() override {
        ++calls;
        if (hold) {
            // Counted before the suspension. A QCoro task runs at once up to its first real wait,
            // so a test sees the number of held checks as soon as the call that started them
            // returns.
            ++waiting;
            co_await qCoro(&gate, &Gate::opened);
            --waiting;
        }
        if (kickedMessage)
            throw SessionKickedError(*kickedMessage);
    }

    // Counts checks started, including those that are held or fail.
    int calls = 0;
    int waiting = 0;
    bool hold = false;
    std::optional<QString> kickedMessage;
    Gate gate;
};

// The same id is written out in the fault patterns and the expected paths below, as in
// "/courses/detail/102/1001"; change them together.
const QString kUser = QStringLiteral("1001");
// In the order of the service's answer, which the comparisons with idsOf also verify.
const QStringList kEnrolled{"101", "102", "103", "104", "105", "106"};

class Catalog : public ::testing::Test {
protected:
    // One simulator serves the whole suite; SetUp resets it so that faults and changes made by one
    // test do not reach the next.
    static void SetUpTestSuite() { sim = new CourseSim(); }
    static void TearDownTestSuite() {
        delete sim;
        sim = nullptr;
    }
    void SetUp() override { sim->reset(); }

    // Every call builds a new client and repository, but all of them share the fixture's `check`,
    // so a test controls them through that one object.
    std::shared_ptr<CourseRepository> repository() {
        auto client = std::make_shared<ApiClient>(EndpointConfig{sim->apiBaseUrl(), sim->baseUrl(), 30});
        return std::make_shared<CourseRepository>(std::make_shared<CourseApi>(client), check,
                                                  sim->baseUrl() + "//");
    }

    // The catalog requests the simulator saw after `since`, as paths below the API root.
    QStringList catalogPaths(qint64 since) {
        // Turns "/halvenor/api/courses/detail/102/1001" into "/courses/detail/102/1001" and drops
        // requests outside "/courses/".
        QStringList paths;
        for (const QJsonValue& entry : sim->requests(since)) {
            const QString path = entry.toObject()["path"].toString().remove(QStringLiteral("/halvenor/api"));
            if (path.startsWith(QStringLiteral("/courses/")))
                paths.append(path);
        }
        // Requests sent together may arrive in any order; sorting makes the result comparable.
        paths.sort();
        return paths;
    }

    // `courseIds` goes into a group of the path pattern, so "102|104" makes one fault hit the
    // details of both courses.
    void failDetailsOf(const QString& courseIds) {
        sim->addFault({{"method", "GET"},
                       {"path", ".*/courses/detail/(" + courseIds + ")/.*"},
                       {"action", "status"},
                       {"status", 503},
                       {"body", "busy"},
                       {"times", -1}});
    }

    static CourseSim* sim;
    // GoogleTest creates a new fixture object for each test, so the counters, the flags and the
    // gate start fresh.
    std::shared_ptr<ControlledCheck> check = std::make_shared<ControlledCheck>();
};
CourseSim* Catalog::sim = nullptr;

QStringList idsOf(const QList<CourseSummary>& courses) {
    QStringList ids;
    for (const CourseSummary& c : courses)
        ids.append(c.id);
    return ids;
}

TEST_F(Catalog, RepositoryReadsTheDemoCatalog) {
    auto repo = repository();
    const QList<CourseSummary> courses = runTask(repo->listCourses(kUser));
    EXPECT_EQ(idsOf(courses), kEnrolled);
    // One check for one list request; the loads further down would raise the count.
    EXPECT_EQ(check->calls, 1);
    // Both key spellings, and image paths made absolute on the site (whose address ends in slashes here).
    EXPECT_EQ(courses[0].name, QStringLiteral("Tiếng Anh giao tiếp cơ bản"));
    EXPECT_EQ(courses[0].avatarUrl, sim->baseUrl() + "/images/avatars/tieng-anh.png");
    EXPECT_EQ(courses[1].name, QStringLiteral("Luyện thi IELTS 6.5+"));
    EXPECT_EQ(courses[1].avatarUrl, sim->baseUrl() + "/images/avatars/ielts.png");
    EXPECT_EQ(courses[1].trainerName, QStringLiteral("Thầy Đỗ Quang Huy"));
    EXPECT_EQ(courses[1].duration, 40);
    EXPECT_EQ(courses[2].pause, 1);

    const QList<Chapter> chapters = runTask(repo->loadCourseContent("101", kUser));
    ASSERT_EQ(chapters.size(), 2);
    EXPECT_EQ(chapters[0].name, QStringLiteral("Chương 1: Làm quen"));
    ASSERT_EQ(chapters[0].lessons.size(), 2);
    const Lesson& first = chapters[0].lessons[0];
    ASSERT_EQ(first.videos.size(), 2);
    EXPECT_EQ(first.videos[1].id, "101002");
    EXPECT_EQ(first.videos[1].views, 2);
    ASSERT_EQ(first.documents.size(), 1);
    // The starting point for the end of this test, where the same flag has to be true.
    EXPECT_FALSE(first.documents[0].downloaded);

    // The other spellings of course 102.
    const QList<Chapter> other = runTask(repo->loadCourseContent("102", kUser));
    ASSERT_FALSE(other.isEmpty());
    EXPECT_EQ(other[0].lessons[0].videos[0].id, "102001");
    EXPECT_EQ(other[0].lessons[0].videos[0].name, QStringLiteral("Chiến lược nghe điền từ"));
    EXPECT_EQ(other[0].lessons[0].documents[0].id, "9201");

    // Asking for a document's address marks it downloaded.
    const QString link = runTask(repo->documentLink(kUser, "101", first.documents[0]));
    EXPECT_EQ(link, sim->baseUrl() + "/tai-lieu/tu-vung-bai-1.pdf");
    // Loads the chapters again because `first` still belongs to the earlier answer; the changed
    // flag comes from the service.
    EXPECT_TRUE(runTask(repo->loadCourseContent("101", kUser))[0].lessons[0].documents[0].downloaded);
}

// A blank body counts as an empty list and a JSON object without chapters as empty contents,
// whereas a body that is not JSON is an error. The 404 case fails with FormatError, so there it is
// the body that decides and not the status.
TEST_F(Catalog, ListBodiesThatAreBlankOrNotJson) {
    auto repo = repository();
    sim->addFault(
        {{"path", ".*/courses/users/1001"}, {"action", "status"}, {"status", 200}, {"body", " \n\t "}});
    EXPECT_TRUE(runTask(repo->listCourses(kUser)).isEmpty());
    sim->addFault({{"path", ".*/courses/users/1001"},
                   {"action", "status"},
                   {"status", 404},
                   {"body", "<html>404</html>"}});
    EXPECT_THROW(runTask(repo->listCourses(kUser)), FormatError);
    sim->addFault(
        {{"path", ".*/courses/detail/.*"}, {"action", "status"}, {"status", 200}, {"body", "{\"a\":1}"}});
    EXPECT_TRUE(runTask(repo->loadCourseContent("101", kUser)).isEmpty());
}

// Goes through the ways to end up with the document's own link: an answer without a usable link,
// an error status and a closed connection.
TEST_F(Catalog, DocumentLinkFallsBackToTheDocumentsOwnLink) {
    auto repo = repository();
    const LessonDocument blank{"9501", "Phiếu", "  https://own/phieu.pdf ", false};
    // No fault is set here; the simulator's regular answer for this document gives no usable link.
    // The spaces around the own link are trimmed.
    EXPECT_EQ(runTask(repo->documentLink(kUser, "105", blank)), "https://own/phieu.pdf");

    sim->addFault(
        {{"path", ".*/courses/resources/.*"}, {"action", "status"}, {"status", 500}, {"body", "x"}});
    const LessonDocument normal{"9101", "Từ vựng", " /tai-lieu/a.pdf", false};
    EXPECT_EQ(runTask(repo->documentLink(kUser, "101", normal)), "/tai-lieu/a.pdf");
    sim->addFault({{"path", ".*/courses/resources/.*"}, {"action", "close"}});
    // With both sources empty the result is an empty string, not an exception.
    EXPECT_EQ(runTask(repo->documentLink(kUser, "101", LessonDocument{"9101", "", "", false})), "");
    // No session check: the address is asked for even when the session was taken over.
    check->kickedMessage = QStringLiteral("kicked");
    // The faults above are used up by now, so the service's address wins over the document's own
    // "/tai-lieu/a.pdf".
    EXPECT_EQ(runTask(repo->documentLink(kUser, "101", normal)),
              sim->baseUrl() + "/tai-lieu/tu-vung-bai-1.pdf");
}

TEST_F(Catalog, ListControllerLoadsRefreshesAndFails) {
    CourseListController controller(repository());
    // Watches the model through every load, clear and reload below and aborts at the first
    // inconsistent change.
    QAbstractItemModelTester tester(controller.courses(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy changes(&controller, &CourseListController::stateChanged);
    EXPECT_EQ(controller.status(), CourseListController::Status::Initial);

    // The task has already run to its first wait when the call returns, so Loading is visible
    // before the event loop turns.
    QCoro::Task<void> loading = controller.loadAsync(kUser);
    EXPECT_EQ(controller.status(), CourseListController::Status::Loading);
    runTask(std::move(loading));
    ASSERT_EQ(controller.status(), CourseListController::Status::Loaded);
    EXPECT_EQ(idsOf(controller.state().courseList()), kEnrolled);
    EXPECT_EQ(controller.courses()->count(), 6);
    EXPECT_EQ(controller.courses()->data(controller.courses()->index(1), CourseListModel::IdRole).toString(),
              "102");
    EXPECT_EQ(controller.contentStatus(), CourseListController::ContentStatus::Idle);
    // One change to Loading and one to Loaded.
    EXPECT_EQ(changes.count(), 2);

    // A failing refresh replaces the list by the failure's text; a retry loads again.
    sim->addFault(
        {{"path", ".*/courses/users/1001"}, {"action", "status"}, {"status", 500}, {"body", "down"}});
    runTask(controller.refreshAsync(kUser));
    EXPECT_EQ(controller.status(), CourseListController::Status::Failed);
    EXPECT_EQ(controller.message(), QStringLiteral("Máy chủ đang gặp sự cố (mã 500). Vui lòng thử lại sau."));
    EXPECT_EQ(controller.courses()->count(), 0);
    // A fault without "times" serves one request, so this load succeeds without clearFaults.
    runTask(controller.loadAsync(kUser));
    EXPECT_EQ(controller.status(), CourseListController::Status::Loaded);
    EXPECT_EQ(controller.courses()->count(), 6);

    check->kickedMessage = SessionKickedError::defaultMessage();
    // Marks the place in the request log so that the earlier loads do not count below.
    const qint64 since = sim->lastRequest();
    runTask(controller.refreshAsync(kUser));
    EXPECT_EQ(controller.status(), CourseListController::Status::SessionEnded);
    EXPECT_EQ(controller.message(), SessionKickedError::defaultMessage());
    // The failed check came before the list request, so none was sent.
    EXPECT_TRUE(catalogPaths(since).isEmpty());
}

TEST_F(Catalog, ContentsLoadTogetherCountFailuresAndRetryOnlyTheMissing) {
    CourseListController controller(repository());
    runTask(controller.loadAsync(kUser));
    failDetailsOf("102|104");

    // Every course's request is under way before any answer: all six session checks wait at once.
    check->hold = true;
    QCoro::Task<void> contents = controller.loadContentsAsync(kUser);
    // The gate is still closed, so no details have been requested yet.
    EXPECT_EQ(check->waiting, 6);
    EXPECT_EQ(controller.contentStatus(), CourseListController::ContentStatus::Loading);
    check->hold = false;
    // `hold` is off by now, so this call cannot get stuck at the gate; the six earlier checks stay
    // there.
    runTask(controller.loadContentsAsync(kUser)); // ignored while loading
    EXPECT_EQ(check->waiting, 6);
    // Only now do the six detail requests go out, and those for 102 and 104 get a 503.
    emit check->gate.opened();
    runTask(std::move(contents));

    // Missing contents do not spoil the list: its own status stays Loaded and the failure shows in
    // contentStatus alone.
    EXPECT_EQ(controller.status(), CourseListController::Status::Loaded);
    EXPECT_EQ(controller.contentStatus(), CourseListController::ContentStatus::Failure);
    EXPECT_EQ(controller.contentMessage(), QStringLiteral("Chưa tải được nội dung của 2 khóa học."));
    // Sorted so that the comparison does not depend on the order of the keys.
    QStringList loaded = controller.state().contents.keys();
    loaded.sort();
    EXPECT_EQ(loaded, (QStringList{"101", "103", "105", "106"}));
    EXPECT_EQ(controller.state().contents.value("101").size(), 2);

    // The search sees the courses and the contents that arrived, and the count message.
    CourseFindIndex index;
    index.showCourseList(&controller);
    EXPECT_FALSE(index.loadingMore());
    EXPECT_EQ(index.messageText(), controller.contentMessage());
    // Typed without accents, the query still has to find the Vietnamese title.
    index.setQuery(QStringLiteral("chao hoi"));
    ASSERT_GE(index.results()->count(), 1); // the lesson first, then what lies below it
    EXPECT_EQ(index.results()->results()[0].location,
              (CourseFindLocation{"101", CourseFindKind::lesson, "1011", "10101", {}}));
    index.setQuery(QStringLiteral("thuyết trình"));
    EXPECT_EQ(index.results()->count(), 1); // course 104 without contents: its own entry only

    sim->clearFaults();
    const qint64 since = sim->lastRequest();
    runTask(controller.loadContentsAsync(kUser));
    // The four courses that already have contents are not asked for again.
    EXPECT_EQ(catalogPaths(since), (QStringList{"/courses/detail/102/1001", "/courses/detail/104/1001"}));
    EXPECT_EQ(controller.contentStatus(), CourseListController::ContentStatus::Ready);
    EXPECT_EQ(controller.contentMessage(), QString());
    EXPECT_EQ(controller.state().contents.size(), 6);

    // Everything present: ready at once, nothing asked.
    const qint64 later = sim->lastRequest();
    runTask(controller.loadContentsAsync(kUser));
    EXPECT_TRUE(catalogPaths(later).isEmpty());
    EXPECT_EQ(controller.contentStatus(), CourseListController::ContentStatus::Ready);
}

// Contents belong to the list they were requested for. The refresh overtakes six held loads, and
// what they bring afterwards must not enter the new state.
TEST_F(Catalog, RefreshWhileContentsLoadDropsTheLateContents) {
    CourseListController controller(repository());
    runTask(controller.loadAsync(kUser));
    // Kept to show below that the refresh put another list in place.
    const auto firstList = controller.state().courses;

    check->hold = true;
    QCoro::Task<void> contents = controller.loadContentsAsync(kUser);
    // Lets the refresh's own check pass while the six older ones keep waiting.
    check->hold = false;
    runTask(controller.refreshAsync(kUser));
    EXPECT_NE(controller.state().courses, firstList);
    // The refresh takes the content status from Loading back to Idle although the old loads are
    // unfinished.
    EXPECT_EQ(controller.contentStatus(), CourseListController::ContentStatus::Idle);

    emit check->gate.opened();
    // Runs the old loads to their end; the checks below show that they changed nothing.
    runTask(std::move(contents));
    EXPECT_EQ(controller.status(), CourseListController::Status::Loaded);
    EXPECT_EQ(controller.contentStatus(), CourseListController::ContentStatus::Idle);
    EXPECT_TRUE(controller.state().contents.isEmpty());
}

// Follows one controller through loading, success, a service failure and a lost session. The index
// is shown the controller again after a change of state, before its entries are compared.
TEST_F(Catalog, ContentControllerStates) {
    CourseContentController controller(repository());
    QAbstractItemModelTester tester(controller.chapters(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    CourseSummary course;
    course.id = "101";
    course.name = QStringLiteral("Tiếng Anh giao tiếp cơ bản");
    CourseFindIndex index;
    QCoro::Task<void> loading = controller.loadAsync("101", kUser);
    EXPECT_EQ(controller.status(), CourseContentController::Status::Loading);
    index.showCourseContent(&controller, course);
    EXPECT_TRUE(index.loadingMore());
    // Until the chapters arrive only the course itself can be found.
    EXPECT_EQ(index.entryCount(), 1);
    runTask(std::move(loading));
    index.showCourseContent(&controller, course);
    EXPECT_FALSE(index.loadingMore());
    // The sum is 14.
    EXPECT_EQ(index.entryCount(), 1 + 2 + 4 + 5 + 2); // course, chapters, lessons, videos, documents
    ASSERT_EQ(controller.status(), CourseContentController::Status::Loaded);
    EXPECT_EQ(controller.chapters()->count(), 2);
    const QVariantList lessons =
        controller.chapters()->data(controller.chapters()->index(0), ChapterListModel::LessonsRole).toList();
    ASSERT_EQ(lessons.size(), 2);
    EXPECT_EQ(lessons[0].value<Lesson>().id, "10101");

    failDetailsOf("101");
    runTask(controller.loadAsync("101", kUser));
    EXPECT_EQ(controller.status(), CourseContentController::Status::Failed);
    EXPECT_FALSE(controller.sessionEnded());
    EXPECT_TRUE(controller.message().contains(QStringLiteral("503"))) << controller.message().toStdString();
    // A failed load also clears the chapters of the earlier successful one.
    EXPECT_EQ(controller.chapters()->count(), 0);
    index.showCourseContent(&controller, course);
    EXPECT_EQ(index.entryCount(), 1);
    EXPECT_EQ(index.messageText(), controller.message());

    check->kickedMessage = QStringLiteral("Tài khoản đã đăng nhập nơi khác");
    // The 503 fault may still be set, but the check fails before any request is sent. Unlike the
    // list controller, this one has no separate status for a lost session: it reports Failed
    // together with sessionEnded.
    runTask(controller.loadAsync("101", kUser));
    EXPECT_EQ(controller.status(), CourseContentController::Status::Failed);
    EXPECT_TRUE(controller.sessionEnded());
    EXPECT_EQ(controller.message(), *check->kickedMessage);
}

// A view can close while its load is under way. The coroutines then resume after their controllers
// are gone and have to finish without touching them.
TEST_F(Catalog, ClosedControllersDropLateResults) {
    check->hold = true;
    // Created with new so that the test can delete them in the middle of a load.
    auto list = new CourseListController(repository());
    auto content = new CourseContentController(repository());
    QCoro::Task<void> listTask = list->loadAsync(kUser);
    QCoro::Task<void> contentTask = content->loadAsync("101", kUser);
    delete list;
    delete content;
    emit check->gate.opened();
    runTask(std::move(listTask));
    runTask(std::move(contentTask));
    // Zero shows that both coroutines really went past the gate after the deletion.
    EXPECT_EQ(check->waiting, 0);
}

// The real session check, signed in on the simulator: a sign-in elsewhere ends the session.
TEST(CatalogSession, TakeoverEndsTheSession) {
    CourseSim sim;
    AppConfig::load(sim.environment());
    // Resets the global configuration even when an ASSERT leaves the test early. It is declared
    // before the platform and the registry, so these are destroyed first, while the configuration
    // is still loaded.
    struct ConfigReset {
        ~ConfigReset() { AppConfig::resetForTesting(); }
    } configReset;
    fakes::FakePlatform platform;
    std::shared_ptr<ServiceRegistry> registry = runTask(registerServices(platform.components()));
    auto auth = registry->get<AuthRepository>();
    // The real check needs a signed-in session, so this has to come before the first load.
    runTask(auth->signIn(QStringLiteral("hocvien@hlv.vn"), QStringLiteral("hocvien123"), false));
    // The AuthRepository itself serves as the session check here.
    auto repo = std::make_shared<CourseRepository>(registry->get<CourseApi>(), auth, sim.baseUrl());

    CourseListController list(repo);
    runTask(list.loadAsync(kUser));
    ASSERT_EQ(list.status(), CourseListController::Status::Loaded);

    sim.takeover(QStringLiteral("hocvien@hlv.vn"));
    // The checks fail for the contents of every course, and the result is an ended session for the
    // whole list instead of a count of failed courses.
    runTask(list.loadContentsAsync(kUser));
    EXPECT_EQ(list.status(), CourseListController::Status::SessionEnded);
    EXPECT_EQ(list.message(), SessionKickedError::defaultMessage());

    // A controller created after the takeover meets the same ended session through the shared
    // repository.
    CourseContentController content(repo);
    runTask(content.loadAsync("101", kUser));
    EXPECT_TRUE(content.sessionEnded());
}

} // namespace

#include "CatalogFlowTest.moc"
