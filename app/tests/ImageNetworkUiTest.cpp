#include "app/ImageNetwork.h"
#include "testsupport/CourseSim.h"
#include "testsupport/LogCapture.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace hlv;
using namespace hlv::testsupport;

namespace {

// A grid of network images loaded as the course cards load theirs: asynchronously, past Qt Quick's pixmap
// cache, through the engine's image network.
const char* const kGrid = R"(
import QtQuick
import QtQuick.Window
Window {
    width: 960; height: 720; visible: true
    property var sources: []
    Grid {
        columns: 4
        Repeater {
            model: sources
            Image {
                objectName: "avatar"
                width: 240; height: 120
                source: modelData
                asynchronous: true
                cache: false
                fillMode: Image.PreserveAspectCrop
                sourceSize.width: 840
            }
        }
    }
}
)";

class ImageNetworkGrid : public SharedSimTest {
protected:
    void TearDown() override { sim().control("PUT", QStringLiteral("connections"), {{"close", "never"}}); }

    // Loads the grid `rounds` times, each time under new addresses (so that every image is fetched), and
    // returns what went wrong: a good image that did not show, a broken one that did not fail.
    static QStringList loadRepeatedly(int rounds) {
        QTemporaryDir cache;
        ImageNetworkFactory factory(cache.path(), QStringLiteral("127.0.0.1"), "HLV test agent");
        QQmlEngine engine;
        engine.setNetworkAccessManagerFactory(&factory);
        QQmlComponent component(&engine);
        component.setData(kGrid, QUrl());
        std::unique_ptr<QObject> root(component.create());
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        if (!window)
            return {component.errorString()};

        // Two cards of each good avatar and four broken ones among them.
        const QStringList good = {"tieng-anh", "ielts", "python", "thuyet-trinh", "nhat-ngu", "ke-toan"};
        QStringList names;
        for (int copy = 0; copy < 2; ++copy)
            for (int i = 0; i < good.size(); ++i) {
                names.append(good[i]);
                if (i % 3 == 2)
                    names.append(QStringLiteral("khong-ton-tai-%1-%2").arg(copy).arg(i));
            }

        QStringList faults;
        for (int round = 0; round < rounds && faults.isEmpty(); ++round) {
            QStringList sources;
            for (const QString& name : names)
                sources.append(sim().baseUrl() +
                               QStringLiteral("/images/avatars/%1.png?round=%2").arg(name).arg(round));
            window->setProperty("sources", sources);

            QList<QQuickItem*> images;
            const auto collect = [&] {
                images.clear();
                QList<QQuickItem*> pending{window->contentItem()};
                while (!pending.isEmpty()) {
                    QQuickItem* item = pending.takeLast();
                    if (item->objectName() == QStringLiteral("avatar"))
                        images.append(item);
                    pending.append(item->childItems());
                }
                return images.size() == sources.size();
            };
            const auto loading = [&] {
                QStringList still;
                for (QQuickItem* image : images)
                    if (image->property("status").toInt() == 2 /* Loading */)
                        still.append(image->property("source").toUrl().toString());
                return still;
            };
            if (!QTest::qWaitFor(collect, 5000)) {
                faults.append(QStringLiteral("round %1: the grid was not made").arg(round));
                break;
            }
            // An image that stays loading stays on its placeholder: a fault like a failed one.
            if (!QTest::qWaitFor([&] { return loading().isEmpty(); }, 20000)) {
                faults.append(
                    QStringLiteral("round %1: still loading %2").arg(round).arg(loading().join(' ')));
                break;
            }
            for (QQuickItem* image : images) {
                const QString source = image->property("source").toUrl().toString();
                const int status = image->property("status").toInt();
                const bool broken = source.contains(QStringLiteral("khong-ton-tai"));
                if (status != (broken ? 3 /* Error */ : 1 /* Ready */))
                    faults.append(
                        QStringLiteral("round %1: %2 has status %3").arg(round).arg(source).arg(status));
            }
        }
        return faults;
    }
};

// A site that ends a connection after an answer (after every one, or after each error) never leaves a good
// image on its placeholder (failed, or loading for good), nor shows a broken one.
TEST_F(ImageNetworkGrid, EveryGoodImageShowsWhenTheSiteClosesConnections) {
    for (const char* mode : {"after-errors", "always"}) {
        SCOPED_TRACE(mode);
        sim().control("PUT", QStringLiteral("connections"), {{"close", mode}});
        LogCapture log;
        const qint64 since = sim().lastRequest();
        const QStringList faults = loadRepeatedly(30);
        QStringList errors;
        for (const QString& line : LogCapture::lines())
            if (line.contains(QStringLiteral("avatars/")) && !line.contains(QStringLiteral("khong-ton-tai")))
                errors.append(line);
        EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString() << "\n"
                                      << errors.join('\n').toStdString();

        // What the site answered for the good images: every one of them with 200.
        QStringList refused;
        for (const QJsonValue& entry : sim().requests(since)) {
            const QString path = entry["path"].toString();
            if (path.startsWith(QStringLiteral("/images/avatars/")) &&
                !path.contains(QStringLiteral("khong-ton-tai")) && entry["status"].toInt() != 200)
                refused.append(path);
        }
        EXPECT_TRUE(refused.isEmpty()) << refused.join(' ').toStdString();
    }
}

} // namespace
