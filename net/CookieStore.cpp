#include "net/CookieStore.h"

#include "core/AtomicFile.h"
#include "core/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace hlv {

namespace {
const QString kJarFile = QStringLiteral("cookies.json");
}

std::shared_ptr<CookieStore> CookieStore::persistent(const QString& folder) {
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    std::shared_ptr<CookieStore> store(new CookieStore(QDir(folder).filePath(kJarFile)));
    store->load();
    return store;
}

std::shared_ptr<CookieStore> CookieStore::inMemory() {
    return std::shared_ptr<CookieStore>(new CookieStore(std::nullopt));
}

void CookieStore::load() {
    const QString component = QStringLiteral("CookieStore");
    const std::optional<QJsonObject> root = readJsonObjectFile(*m_file, component);
    if (!root)
        return;
    const QJsonValue entriesValue = root->value(QLatin1String("cookies"));
    if (!entriesValue.isArray()) {
        setFileAside(*m_file, component, QStringLiteral("unexpected layout"));
        return;
    }
    const QJsonArray entries = entriesValue.toArray();

    // Each entry is a cookie in its full Set-Cookie form; its domain was normalised when it was first stored
    // (a leading dot for domain cookies, none for host-only ones), so it reads back unchanged.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QNetworkCookie> cookies;
    for (const QJsonValue& entry : entries) {
        for (const QNetworkCookie& cookie : QNetworkCookie::parseCookies(entry.toString().toUtf8())) {
            if (cookie.isSessionCookie() || cookie.expirationDate() > now)
                cookies.append(cookie);
        }
    }
    setAllCookies(cookies);
}

void CookieStore::persist() {
    if (!m_file)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QJsonArray entries;
    for (const QNetworkCookie& cookie : allCookies()) {
        if (!cookie.isSessionCookie() && cookie.expirationDate() <= now)
            continue;
        entries.append(QString::fromUtf8(cookie.toRawForm(QNetworkCookie::Full)));
    }
    const QJsonObject root{{"version", 1}, {"cookies", entries}};
    QString error;
    if (!writeFileAtomically(*m_file, QJsonDocument(root).toJson(QJsonDocument::Compact),
                             QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error))
        log::line(QStringLiteral("CookieStore: could not write the cookie jar: ") + error);
}

bool CookieStore::setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url) {
    // One write for the whole answer, also when it only deleted cookies (an expiry in the past).
    const QList<QNetworkCookie> before = allCookies();
    m_inBatch = true;
    const bool added = QNetworkCookieJar::setCookiesFromUrl(cookies, url);
    m_inBatch = false;
    if (allCookies() != before)
        persist();
    return added;
}

bool CookieStore::deleteCookie(const QNetworkCookie& cookie) {
    const bool deleted = QNetworkCookieJar::deleteCookie(cookie);
    if (deleted && !m_inBatch)
        persist();
    return deleted;
}

void CookieStore::deleteAll() {
    setAllCookies({});
    if (m_file) {
        QFile::remove(*m_file);
        persist();
    }
}

} // namespace hlv
