#pragma once

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace hlv {

// The web site's cookies: a standard cookie jar (domain, path, host-only cookies, expiry, Secure and
// HttpOnly honoured). The persistent form writes the whole jar, session cookies included, to one file in its
// folder after every change (atomically, file mode 0600, folder 0700), each cookie's fields on their own with
// name and value as exact bytes, so that any value comes back byte for byte; expired cookies are dropped when
// read back. A jar of the earlier layout (Set-Cookie texts) is read once and rewritten. A file that cannot be
// read is set aside and the jar starts empty. The in-memory form keeps nothing across runs. Every cookie
// value is registered as a log secret as soon as the store receives or loads it.
class CookieStore : public QNetworkCookieJar {
    Q_OBJECT
public:
    static std::shared_ptr<CookieStore> persistent(const QString& folder);
    static std::shared_ptr<CookieStore> inMemory();

    // The cookies that apply to the URL, in the jar's order (longer paths first).
    QList<QNetworkCookie> cookiesFor(const QUrl& url) const { return QNetworkCookieJar::cookiesForUrl(url); }
    // What the network layer sends: the same, less cookies whose name or value holds a line break or a NUL
    // (written into a Cookie header they would start a header of their own).
    QList<QNetworkCookie> cookiesForUrl(const QUrl& url) const override;
    // Stores the cookies of an answer to the URL (a cookie without a domain is bound to the URL's host).
    void save(const QUrl& url, const QList<QNetworkCookie>& cookies) { setCookiesFromUrl(cookies, url); }
    // Deletes every cookie of every domain, on disk as well.
    void deleteAll();

    bool isPersistent() const { return m_file.has_value(); }

    bool setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url) override;
    bool deleteCookie(const QNetworkCookie& cookie) override;

private:
    explicit CookieStore(std::optional<QString> file) : m_file(std::move(file)) {}
    void load();
    void persist();

    std::optional<QString> m_file;
    bool m_inBatch = false;
    // The jar's file holds no cookie (or there is none): clearing an empty jar then writes nothing.
    bool m_fileEmpty = false;
};

} // namespace hlv
