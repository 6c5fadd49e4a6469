#include "app/ImageNetwork.h"

#include "net/TlsTrust.h"

#include <QDateTime>
#include <QStandardPaths>

namespace hlv {

namespace {

class ImageNetworkAccess : public QNetworkAccessManager {
public:
    ImageNetworkAccess(QString siteHost, QByteArray userAgent, QObject* parent)
        : QNetworkAccessManager(parent), m_siteHost(std::move(siteHost)), m_userAgent(std::move(userAgent)) {}

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& original, QIODevice* data) override {
        QNetworkRequest request(original);
        // Qt Quick asks for every image with pipelining allowed. When a site closes a connection after an
        // answer while requests are pipelined behind it, Qt's network stack (6.4) loses track of them: a good
        // image gets another request's "Not Found", a broken one another's picture, or an answer never comes.
        // One request at a time per connection.
        request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, false);
        if (!m_siteHost.isEmpty() && request.url().host().compare(m_siteHost, Qt::CaseInsensitive) == 0 &&
            !request.hasRawHeader("User-Agent"))
            request.setRawHeader("User-Agent", m_userAgent);
        return QNetworkAccessManager::createRequest(op, request, data);
    }

private:
    const QString m_siteHost;
    const QByteArray m_userAgent;
};

bool saysHowFresh(const QNetworkCacheMetaData& metaData) {
    if (metaData.expirationDate().isValid())
        return true;
    for (const auto& [name, value] : metaData.rawHeaders())
        if (name.compare("Cache-Control", Qt::CaseInsensitive) == 0 ||
            name.compare("Expires", Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

ImageDiskCache::ImageDiskCache(const QString& directory, QObject* parent) : QNetworkDiskCache(parent) {
    setCacheDirectory(directory);
    setMaximumCacheSize(kMaximumSize);
}

QIODevice* ImageDiskCache::prepare(const QNetworkCacheMetaData& metaData) {
    if (!metaData.saveToDisk() || saysHowFresh(metaData))
        return QNetworkDiskCache::prepare(metaData);
    QNetworkCacheMetaData kept(metaData);
    kept.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(kImageFreshnessDays));
    return QNetworkDiskCache::prepare(kept);
}

ImageNetworkFactory::ImageNetworkFactory(QString cacheDirectory, QString siteHost, QByteArray userAgent)
    : m_directory(std::move(cacheDirectory)),
      m_siteHost(std::move(siteHost)),
      m_userAgent(std::move(userAgent)) {}

QNetworkAccessManager* ImageNetworkFactory::create(QObject* parent) {
    applyPreparedCertificateAuthorities(); // a development environment's authority, before any connection
    auto* manager = new ImageNetworkAccess(m_siteHost, m_userAgent, parent);
    manager->setCache(new ImageDiskCache(m_directory, manager));
    return manager;
}

QString ImageNetworkFactory::defaultDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/images");
}

} // namespace hlv
