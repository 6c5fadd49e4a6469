#pragma once

#include "update/AppcastUpdater.h"

#include <QStringList>

#include <chrono>
#include <memory>

class QIODevice;
class QNetworkAccessManager;

namespace hlv {

// Downloads feeds and packages with QNetworkAccessManager, bounded as every request of the client is: a
// connect time-out (until the headers), an idle time-out (between two pieces of the body), an overall
// deadline and a size cap. Only https addresses on the allowed hosts are fetched, and every redirect is
// checked the same way before it is followed. A package goes straight to its file, piece by piece.
class NetworkUpdateDownloader : public UpdateDownloader {
public:
    struct Limits {
        std::chrono::milliseconds connectTimeout{30000};
        std::chrono::milliseconds idleTimeout{60000};
        // A feed is a few KiB: twice the time-out, as for every service request.
        std::chrono::milliseconds feedDeadline{60000};
        // A package may be hundreds of MiB on a slow line.
        std::chrono::milliseconds packageDeadline{std::chrono::minutes(30)};
        int maxRedirects = 5;
    };

    NetworkUpdateDownloader(QStringList allowedHosts, Limits limits);
    explicit NetworkUpdateDownloader(QStringList allowedHosts)
        : NetworkUpdateDownloader(std::move(allowedHosts), Limits{}) {}
    ~NetworkUpdateDownloader() override;

    QCoro::Task<QByteArray> fetch(QUrl url, qint64 maxBytes) override;
    QCoro::Task<void> download(QUrl url, qint64 maxBytes, QString path, Progress progress) override;

private:
    QCoro::Task<void> transfer(QUrl url, qint64 maxBytes, std::chrono::milliseconds deadline, QIODevice* out,
                               Progress progress);

    QStringList m_allowedHosts;
    Limits m_limits;
    std::shared_ptr<QNetworkAccessManager> m_manager;
};

} // namespace hlv
