/*
 * Drives CookieStore through its public calls with GoogleTest, in memory and on a real folder. A
 * restart is played by calling persistent() again on the same folder, because that call reads the
 * jar file. Several tests also write or edit the file by hand before such a call, to plant
 * expired, damaged or older content. The fixture gives each test its own temporary directory, so
 * no jar carries over from one test to the next.
 */
#include "net/CookieStore.h"
#include "core/Log.h"
#include "testsupport/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace hlv;

namespace {

QList<QNetworkCookie> parse(const char* setCookie) {
    return QNetworkCookie::parseCookies(setCookie);
}

// Sorted so that a comparison does not depend on the jar's order. The sort goes by character code,
// so capitals come first: PHPSESSID stands before ckid in the expected lists.
QStringList names(const QList<QNetworkCookie>& cookies) {
    QStringList out;
    for (const auto& c : cookies)
        out.append(QString::fromUtf8(c.name()));
    out.sort();
    return out;
}

// False for a failed open and for a short write. The file is closed on return, so its content is
// in place before a store opens it.
bool writeTextFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// An https address with a subdomain and a path, so that the Secure, Domain and Path rules can each
// make a difference.
const QUrl kSite(QStringLiteral("https://www.zizer.example/khoa-hoc"));

class CookieStoreFixture : public ::testing::Test {
protected:
    // Only names the folder; persistent() or the test has to create it. The trailing slash lets a
    // file name be appended directly.
    QString folder() const { return dir.filePath(QStringLiteral(".cookies/")); }
    QTemporaryDir dir;
};

TEST_F(CookieStoreFixture, BehavesAsAStandardJar) {
    auto store = CookieStore::inMemory();
    store->save(kSite, parse("host=1"));
    store->save(kSite, parse("dom=2; Domain=zizer.example"));
    store->save(kSite, parse("sec=3; Secure"));
    store->save(kSite, parse("scoped=4; Path=/khoa-hoc"));
    store->save(kSite, parse("foreign=5; Domain=other.example"));

    EXPECT_EQ(names(store->cookiesFor(kSite)), (QStringList{"dom", "host", "scoped", "sec"}));
    EXPECT_EQ(names(store->cookiesFor(QUrl(QStringLiteral("https://api.zizer.example/")))),
              QStringList{"dom"})
        << "host-only cookies stay on their host";
    EXPECT_EQ(names(store->cookiesFor(QUrl(QStringLiteral("http://www.zizer.example/")))),
              (QStringList{"dom", "host"}))
        << "Secure cookies only over https, path-scoped ones only under their path";

    // Name, domain and path identify a cookie, not its value, so this one hits host=1 although its
    // value differs.
    store->save(kSite, parse("host=gone; Expires=Thu, 01 Jan 1970 00:00:00 GMT"));
    EXPECT_FALSE(names(store->cookiesFor(kSite)).contains(QStringLiteral("host")))
        << "an expiry in the past deletes";
}

TEST_F(CookieStoreFixture, ClearingAJarThatHoldsNothingWritesNothing) {
    const QString jar = folder() + QStringLiteral("cookies.json");
    auto read = [&] {
        QFile file(jar);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    auto store = CookieStore::persistent(folder());
    store->save(kSite, parse("PHPSESSID=abc"));
    // Removes the jar file and writes one with an empty list, which leaves m_fileEmpty true in
    // this store.
    store->deleteAll();
    // The empty jar as the store wrote it, with a trailing mark that a rewrite would not keep.
    const QByteArray marked = read() + "\n ";
    // Blanks after the closing brace are still valid JSON, so the marked jar loads normally and is
    // not set aside.
    ASSERT_TRUE(writeTextFile(jar, marked));
    store->deleteAll();
    // A new store has to learn from the file itself that there is nothing to clear; the call above
    // covers the store that wrote it.
    CookieStore::persistent(folder())->deleteAll();
    EXPECT_EQ(read(), marked) << "nothing was written";

    store->save(kSite, parse("PHPSESSID=def"));
    CookieStore::persistent(folder())->deleteAll();
    EXPECT_FALSE(read().contains("PHPSESSID")) << "a jar read back with a cookie in it is cleared on disk";
    EXPECT_TRUE(CookieStore::persistent(folder())->cookiesFor(kSite).isEmpty());
}

TEST_F(CookieStoreFixture, PersistsSessionCookiesAndHonoursExpiryAcrossRestarts) {
    const QString future = QDateTime::currentDateTimeUtc().addDays(30).toString(Qt::RFC2822Date);
    {
        auto store = CookieStore::persistent(folder());
        EXPECT_TRUE(store->isPersistent());
        store->save(kSite, parse("PHPSESSID=abc; HttpOnly"));
        store->save(kSite, QNetworkCookie::parseCookies("ckid=7; Expires=" + future.toUtf8()));
    }
    // A cookie that expired while the app was not running.
    QFile jar(QDir(folder()).filePath(QStringLiteral("cookies.json")));
    ASSERT_TRUE(jar.open(QIODevice::ReadOnly));
    QJsonObject root = QJsonDocument::fromJson(jar.readAll()).object();
    jar.close();
    EXPECT_EQ(root["version"].toInt(), 2);
    QJsonArray entries = root["cookies"].toArray();
    // Domain and path match kSite, so the past expiry is the only thing that can keep this entry
    // out of the result.
    entries.append(QJsonObject{{"name", "b2xk"},
                               {"value", "MQ=="},
                               {"domain", "www.zizer.example"},
                               {"path", "/"},
                               {"expires", "2015-01-01T00:00:00.000Z"}});
    root["cookies"] = entries;
    ASSERT_TRUE(jar.open(QIODevice::WriteOnly | QIODevice::Truncate));
    jar.write(QJsonDocument(root).toJson());
    jar.close();

    auto reopened = CookieStore::persistent(folder());
    const auto cookies = reopened->cookiesFor(kSite);
    EXPECT_EQ(names(cookies), (QStringList{"PHPSESSID", "ckid"}));
    EXPECT_TRUE(
        std::any_of(cookies.begin(), cookies.end(), [](const QNetworkCookie& c) { return c.isHttpOnly(); }));
    EXPECT_TRUE(reopened->cookiesFor(QUrl(QStringLiteral("https://api.zizer.example/"))).isEmpty());

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The mode is still the one the store gave the jar: truncating an existing file leaves its
    // permissions alone, and loading a jar of the current layout rewrites nothing.
    ASSERT_EQ(::stat(QFile::encodeName(jar.fileName()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    reopened->deleteAll();
    EXPECT_TRUE(reopened->cookiesFor(kSite).isEmpty());
    EXPECT_TRUE(CookieStore::persistent(folder())->cookiesFor(kSite).isEmpty())
        << "deleting all empties the disk";
}

TEST_F(CookieStoreFixture, ACorruptJarIsSetAsideAndTheStoreStartsEmpty) {
    QDir().mkpath(folder());
    {
        QFile jar(QDir(folder()).filePath(QStringLiteral("cookies.json")));
        ASSERT_TRUE(jar.open(QIODevice::WriteOnly));
        // Cut off inside a string, so the text cannot be parsed as JSON at all.
        jar.write("{\"cookies\": [\"PHPSESSID=a");
    }
    auto store = CookieStore::persistent(folder());
    EXPECT_TRUE(store->cookiesFor(kSite).isEmpty());
    EXPECT_EQ(QDir(folder()).entryList({QStringLiteral("cookies.json.corrupt-*")}, QDir::Files).size(), 1);
    // With the bad file out of the way, the store must still be able to write a new jar in its
    // place.
    store->save(kSite, parse("a=1"));
    EXPECT_EQ(names(CookieStore::persistent(folder())->cookiesFor(kSite)), QStringList{"a"});
}

QNetworkCookie made(const QByteArray& name, const QByteArray& value) {
    // As the session bridge plants them: path "/", no domain, an expiry some days ahead.
    QNetworkCookie cookie(name, value);
    cookie.setPath(QStringLiteral("/"));
    // The current time carries milliseconds, so the exact date comparison after the restart would
    // fail if the jar stored whole seconds.
    cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(15));
    return cookie;
}

TEST_F(CookieStoreFixture, ValuesAndHostOnlyCookiesComeBackExactlyAfterARestart) {
    struct Case {
        QUrl url;
        QNetworkCookie cookie;
    };
    // The one case without an expiry: no "expires" is written for it, and it must come back as a
    // session cookie.
    QNetworkCookie session("PHPSESSID", "s3ss10n");
    session.setHttpOnly(true);
    session.setSecure(true);
    const QUrl v6(QStringLiteral("http://[::1]:8080/khoa-hoc"));
    const QList<Case> cases{
        {kSite, made("ckid", "caf\xE9")},             // not UTF-8
        {kSite, made("tkli", "a;b=c; Path=/x")},      // separators of the Set-Cookie form
        {kSite, made("multi", "line one\nline two")}, // a line break
        {kSite, made("spaced", "  padded  ")},        // spaces around the value
        {kSite, made("empty", "")},
        {kSite, session},
        {v6, made("v6", "host-only")},
        {QUrl(QStringLiteral("http://127.0.0.1:8080/")), made("v4", "host-only")},
    };
    {
        auto store = CookieStore::persistent(folder());
        // Saved one by one, as each case has its own URL and a cookie without a domain takes that
        // URL's host.
        for (const Case& c : cases)
            store->save(c.url, {c.cookie});
    }
    auto reopened = CookieStore::persistent(folder());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cookie.name().toStdString());
        // cookiesFor() skips the line-break filter; cookiesForUrl() would drop "multi" and that
        // case would not be found.
        const auto found = reopened->cookiesFor(c.url);
        const auto it = std::find_if(found.begin(), found.end(),
                                     [&](const QNetworkCookie& k) { return k.name() == c.cookie.name(); });
        ASSERT_NE(it, found.end());
        EXPECT_EQ(it->value(), c.cookie.value());
        EXPECT_EQ(it->isSecure(), c.cookie.isSecure());
        EXPECT_EQ(it->isHttpOnly(), c.cookie.isHttpOnly());
        EXPECT_EQ(it->isSessionCookie(), c.cookie.isSessionCookie());
        if (!c.cookie.isSessionCookie())
            EXPECT_EQ(it->expirationDate(), c.cookie.expirationDate());
    }
    EXPECT_TRUE(reopened->cookiesFor(QUrl(QStringLiteral("http://[::2]:8080/"))).isEmpty())
        << "an IPv6 host-only cookie stays on its host";
}

TEST_F(CookieStoreFixture, AJarOfTheEarlierLayoutIsReadOnceAndRewritten) {
    QDir().mkpath(folder());
    const QString path = QDir(folder()).filePath(QStringLiteral("cookies.json"));
    const QJsonArray earlier{
        "PHPSESSID=v1session42; HttpOnly; domain=www.zizer.example; path=/",
        "dom=2; expires=Thu, 01-Jan-2099 00:00:00 GMT; domain=.zizer.example; path=/",
        "old=1; expires=Thu, 01-Jan-2015 00:00:00 GMT; domain=www.zizer.example; path=/",
    };
    ASSERT_TRUE(
        writeTextFile(path, QJsonDocument(QJsonObject{{"version", 1}, {"cookies", earlier}}).toJson()));

    // Opening does the conversion: "old" ended in 2015 and is dropped, PHPSESSID has no expiry and
    // stays, so two of the three texts are written back.
    EXPECT_EQ(names(CookieStore::persistent(folder())->cookiesFor(kSite)), (QStringList{"PHPSESSID", "dom"}));
    QFile jar(path);
    ASSERT_TRUE(jar.open(QIODevice::ReadOnly));
    const QJsonObject rewritten = QJsonDocument::fromJson(jar.readAll()).object();
    EXPECT_EQ(rewritten["version"].toInt(), 2);
    ASSERT_EQ(rewritten["cookies"].toArray().size(), 2);
    EXPECT_TRUE(rewritten["cookies"].toArray().first().isObject());

    const auto again = CookieStore::persistent(folder())->cookiesFor(kSite);
    EXPECT_EQ(names(again), (QStringList{"PHPSESSID", "dom"}));
    EXPECT_TRUE(std::any_of(again.begin(), again.end(), [](const QNetworkCookie& c) {
        return c.name() == "PHPSESSID" && c.value() == "v1session42" && c.isHttpOnly();
    }));
}

// Values received from the site and values read from the disk are masked in every later log line.
TEST_F(CookieStoreFixture, CookieValuesNeverReachTheLog) {
    QDir().mkpath(folder());
    ASSERT_TRUE(writeTextFile(
        QDir(folder()).filePath(QStringLiteral("cookies.json")),
        R"({"version":2,"cookies":[{"name":"UEhQU0VTU0lE","value":"ZnJvbS1kaXNrLTc3","domain":"www.zizer.example","path":"/"}]})"));
    const QString logFile = dir.filePath(QStringLiteral("test.log"));
    // Installed before the store opens, so that lines logged while loading also end up in the file
    // checked below.
    log::install(logFile);
    auto store = CookieStore::persistent(folder());
    store->save(kSite, parse("tkli=from-site-99"));
    // Comes after both the load and the save, because the store registers a value only when it
    // loads or receives it.
    log::line(QStringLiteral("Test: from-disk-77 from-site-99"));

    QFile written(logFile);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    EXPECT_TRUE(text.contains("Test: *** ***")) << text.toStdString();
    // Both values start this way, and the whole file is searched, so a leak in another line fails
    // the test too.
    EXPECT_FALSE(text.contains("from-"));
}

} // namespace
