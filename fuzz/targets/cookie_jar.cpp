// The cookie jar's file, as found in the application-support folder at start.
#include "FuzzSupport.h"

#include "core/Log.h"
#include "net/CookieStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace hlv;

namespace {
QTemporaryDir* folder = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLog();
    folder = new QTemporaryDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString jar = QDir(folder->path()).filePath(QStringLiteral("cookies.json"));
    QDir(folder->path()).removeRecursively();
    QDir().mkpath(folder->path());
    {
        QFile file(jar);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    const std::shared_ptr<CookieStore> store = CookieStore::persistent(folder->path());
    for (const char* url :
         {"https://www.zizer.example/khoa-hoc/101", "http://127.0.0.1:8765/", "https://a.b/"}) {
        const QList<QNetworkCookie> cookies = store->cookiesForUrl(QUrl(QString::fromLatin1(url)));
        for (const QNetworkCookie& cookie : cookies) {
            // Nothing sent may start a header of its own.
            FUZZ_CHECK(!cookie.name().contains('\n') && !cookie.value().contains('\n'));
            FUZZ_CHECK(!cookie.name().contains('\r') && !cookie.value().contains('\r'));
        }
    }
    // The loaded values were registered as log secrets; forget them so runs stay independent.
    for (const QNetworkCookie& cookie : store->cookiesFor(QUrl(QStringLiteral("https://www.zizer.example/"))))
        log::forgetSecret(QString::fromUtf8(cookie.value()));
    return 0;
}
