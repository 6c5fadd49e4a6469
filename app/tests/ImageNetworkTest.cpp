/*
 * Checks the expiry date the image cache stores, by writing one small entry per case and reading
 * its metadata back. The entries differ in address, so the cases can share one cache directory.
 */
#include "app/ImageNetwork.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace hlv;

namespace {

// What the image cache stores for an answer, by what the answer says about its freshness.
TEST(ImageDiskCache, AnswersSilentAboutFreshnessAreKeptForAWeekOthersAsSent) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ImageDiskCache cache(dir.path());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime sentExpiry = now.addSecs(60);

    struct Case {
        const char* name;
        QNetworkCacheMetaData::RawHeaderList headers;
        QDateTime expiry;
        QDateTime expected; // invalid: none stored
    };
    // Only "silent" gains a date: an answer that names its freshness in a header, without a parsed
    // expiry, must stay without one, and "explicit" keeps its 60 seconds.
    const QList<Case> cases = {
        {"silent", {{"Content-Type", "image/png"}}, {}, now.addDays(ImageDiskCache::kImageFreshnessDays)},
        {"no-cache", {{"cache-control", "no-cache"}}, {}, {}},
        {"expires", {{"Expires", "Thu, 01 Jan 1970 00:00:00 GMT"}}, {}, {}},
        {"explicit", {}, sentExpiry, sentExpiry},
    };
    for (const Case& c : cases) {
        QNetworkCacheMetaData meta;
        meta.setUrl(QUrl(QStringLiteral("http://127.0.0.1/images/%1.png").arg(c.name)));
        meta.setRawHeaders(c.headers);
        meta.setExpirationDate(c.expiry);
        meta.setSaveToDisk(true);
        // Stops at a null device, which the write below would dereference.
        QIODevice* device = cache.prepare(meta);
        ASSERT_TRUE(device) << c.name;
        device->write("png");
        cache.insert(device);

        const QDateTime stored = cache.metaData(meta.url()).expirationDate();
        // Five seconds of slack, since the test's clock was read before the cache stored the
        // entry.
        if (c.expected.isValid())
            EXPECT_LE(std::abs(stored.secsTo(c.expected)), 5)
                << c.name << " " << stored.toString().toStdString();
        else
            EXPECT_FALSE(stored.isValid()) << c.name;
    }
}

} // namespace
