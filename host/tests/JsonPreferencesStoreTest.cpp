/*
 * Checks a preferences store against real files in a temporary directory. The tests reach the file
 * through one fixture path, and confirm persistence by opening a further store on it, since the
 * first store's answer alone would not show what reached the disk. They cover round trips, skipped
 * rewrites, a write that fails halfway and files with damaged content.
 */
#include "host/JsonPreferencesStore.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace hlv;
using hlv::host::JsonPreferencesStore;

namespace {

// GoogleTest builds a new fixture for each test, so each gets its own directory, deleted with the
// fixture.
class JsonPreferences : public ::testing::Test {
protected:
    // The config folder does not exist at first: a test that plants a file must create it, while
    // the others leave that to the store.
    QString path() const { return dir.filePath(QStringLiteral("config/preferences.json")); }
    QTemporaryDir dir;
};

TEST_F(JsonPreferences, ValuesOfEveryTypeSurviveARestart) {
    {
        auto store = JsonPreferencesStore::open(path());
        EXPECT_TRUE(store->keys().isEmpty());
        EXPECT_TRUE(store->set(QStringLiteral("flag"), true));
        // 2^53 + 1, the first whole number a double cannot hold: read through a double it would
        // come back as 9007199254740992.
        EXPECT_TRUE(store->set(QStringLiteral("big"), qint64(9007199254740993)));
        // A whole-valued real, so that the getInt check below fails if only the number's look
        // decides its type.
        EXPECT_TRUE(store->set(QStringLiteral("real"), 3.0));
        EXPECT_TRUE(store->set(QStringLiteral("text"), QStringLiteral("Đang tải")));
        EXPECT_TRUE(store->set(QStringLiteral("list"), QStringList{"a", "", "b"}));
        EXPECT_TRUE(store->set(QStringLiteral("gone"), QStringLiteral("x")));
        EXPECT_TRUE(store->remove(QStringLiteral("gone")));
    }
    auto store = JsonPreferencesStore::open(path());
    EXPECT_EQ(store->getBool(QStringLiteral("flag")), true);
    EXPECT_EQ(store->getInt(QStringLiteral("big")), qint64(9007199254740993));
    EXPECT_EQ(store->getDouble(QStringLiteral("real")), 3.0);
    EXPECT_EQ(store->getString(QStringLiteral("text")), QStringLiteral("Đang tải"));
    EXPECT_EQ(store->getStringList(QStringLiteral("list")), (QStringList{"a", "", "b"}));
    EXPECT_FALSE(store->contains(QStringLiteral("gone")));
    EXPECT_THROW(store->getInt(QStringLiteral("real")), PreferenceTypeError) << "types are kept apart";
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Gives an empty array when the file cannot be opened, the same as for an empty file.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(JsonPreferences, SettingTheValueAKeyHoldsWritesNothing) {
    auto store = JsonPreferencesStore::open(path());
    ASSERT_TRUE(store->set(QStringLiteral("hlv_is_logged_in"), false));
    // The file as the store wrote it, with a trailing mark that a rewrite would not keep.
    const QByteArray marked = contentOf(path()) + "\n ";
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                    file.write(marked) == marked.size());
    }
    EXPECT_TRUE(store->set(QStringLiteral("hlv_is_logged_in"), false));
    // A fresh store knows the value only from the file, so this covers a loaded value as well as
    // one set earlier. The mark is whitespace, which keeps the file valid JSON.
    EXPECT_TRUE(JsonPreferencesStore::open(path())->set(QStringLiteral("hlv_is_logged_in"), false));
    EXPECT_EQ(contentOf(path()), marked) << "nothing was written";
    EXPECT_TRUE(store->set(QStringLiteral("hlv_is_logged_in"), true));
    EXPECT_EQ(JsonPreferencesStore::open(path())->getBool(QStringLiteral("hlv_is_logged_in")), true);
}

TEST_F(JsonPreferences, AFailedWriteKeepsTheOldFileAndTheOldValue) {
    auto store = JsonPreferencesStore::open(path());
    ASSERT_TRUE(store->set(QStringLiteral("theme"), QStringLiteral("dark")));
    QFile before(path());
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray saved = before.readAll();

    // A file-size limit makes the write fail even for root, like a full disk would.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Exceeding the limit raises SIGXFSZ, which ends the process by default; ignored, the write
    // returns an error instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Copying keeps the hard limit, so the soft one can be raised again without privileges.
    rlimit tight = old;
    tight.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool written = store->set(QStringLiteral("long"), QString(4096, QLatin1Char('x')));
    // The limit holds for the whole process, so it is lifted before any check can fail or another
    // file is written.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    EXPECT_FALSE(store->contains(QStringLiteral("long")));
    QFile after(path());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), saved);
    EXPECT_EQ(JsonPreferencesStore::open(path())->getString(QStringLiteral("theme")), QStringLiteral("dark"));
}

TEST_F(JsonPreferences, UnreadableFilesAreSetAsideAndTheStoreStartsEmpty) {
    // Broken syntax, a root that is no object, and a "values" that is an array.
    const QByteArray contents[] = {"{ not json", "[1,2,3]", R"({"version":1,"values":[]})"};
    for (const QByteArray& content : contents) {
        // Clears the file set aside in the previous round, or the count below would reach 2.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.filePath(QStringLiteral("config")));
        {
            QFile f(path());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        auto store = JsonPreferencesStore::open(path());
        EXPECT_TRUE(store->keys().isEmpty()) << content.constData();
        const QStringList aside = QDir(dir.filePath(QStringLiteral("config")))
                                      .entryList({QStringLiteral("preferences.json.corrupt-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << content.constData();
        EXPECT_TRUE(store->set(QStringLiteral("k"), true));
        EXPECT_EQ(JsonPreferencesStore::open(path())->getBool(QStringLiteral("k")), true);
    }
}

TEST_F(JsonPreferences, ValuesOfUnknownShapeAreDroppedOthersKept) {
    QDir().mkpath(dir.filePath(QStringLiteral("config")));
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // "odd" claims to be an int but holds the text x; it must not take "ok" down with it.
        f.write(
            R"({"version":1,"values":{"ok":{"type":"bool","value":true},"odd":{"type":"int","value":"x"}}})");
    }
    auto store = JsonPreferencesStore::open(path());
    EXPECT_EQ(store->keys(), QStringList{"ok"});
}

} // namespace
