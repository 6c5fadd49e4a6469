#include "net/CookieStore.h"
#include "testsupport/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace hlv;

namespace {

QList<QNetworkCookie> parse(const char* setCookie) {
    return QNetworkCookie::parseCookies(setCookie);
}

QStringList names(const QList<QNetworkCookie>& cookies) {
    QStringList out;
    for (const auto& c : cookies)
        out.append(QString::fromUtf8(c.name()));
    out.sort();
    return out;
}

const QUrl kSite(QStringLiteral("https://www.zizer.example/khoa-hoc"));

class CookieStoreFixture : public ::testing::Test {
protected:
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

    store->save(kSite, parse("host=gone; Expires=Thu, 01 Jan 1970 00:00:00 GMT"));
    EXPECT_FALSE(names(store->cookiesFor(kSite)).contains(QStringLiteral("host")))
        << "an expiry in the past deletes";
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
    QByteArray content = jar.readAll();
    jar.close();
    content.replace(
        "\"cookies\":[",
        "\"cookies\":[\"old=1; expires=Thu, 01-Jan-2015 00:00:00 GMT; domain=www.zizer.example; path=/\",");
    ASSERT_TRUE(jar.open(QIODevice::WriteOnly | QIODevice::Truncate));
    jar.write(content);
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
        jar.write("{\"cookies\": [\"PHPSESSID=a");
    }
    auto store = CookieStore::persistent(folder());
    EXPECT_TRUE(store->cookiesFor(kSite).isEmpty());
    EXPECT_EQ(QDir(folder()).entryList({QStringLiteral("cookies.json.corrupt-*")}, QDir::Files).size(), 1);
    store->save(kSite, parse("a=1"));
    EXPECT_EQ(names(CookieStore::persistent(folder())->cookiesFor(kSite)), QStringList{"a"});
}

} // namespace
