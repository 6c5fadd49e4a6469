#pragma once

#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QQmlNetworkAccessManagerFactory>
#include <QString>

namespace hlv {

// The disk cache behind the network images of the screens. An answer that says nothing about its
// freshness (no expiry, no Cache-Control) is kept fresh for `kImageFreshness`, so a start does not fetch
// again what the previous start fetched; an answer that does say is left as it is.
class ImageDiskCache : public QNetworkDiskCache {
    Q_OBJECT
public:
    static constexpr int kImageFreshnessDays = 7;
    static constexpr qint64 kMaximumSize = 100LL * 1024 * 1024;

    explicit ImageDiskCache(const QString& directory, QObject* parent = nullptr);
    QIODevice* prepare(const QNetworkCacheMetaData& metaData) override;
};

// The engine's network access for images: one manager per thread that asks (Qt Quick loads images on a
// thread of its own), each over the disk cache in `directory`, sending the site's browser-like user agent to
// the site's host, and never pipelining requests (Qt Quick would).
class ImageNetworkFactory : public QQmlNetworkAccessManagerFactory {
public:
    ImageNetworkFactory(QString cacheDirectory, QString siteHost, QByteArray userAgent);
    QNetworkAccessManager* create(QObject* parent) override;

    // The cache folder under the user's XDG cache directory.
    static QString defaultDirectory();

private:
    const QString m_directory;
    const QString m_siteHost;
    const QByteArray m_userAgent;
};

} // namespace hlv
