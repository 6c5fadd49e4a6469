// The environment file given with --environment: read, parsed tolerantly, rendered back.
#include "FuzzSupport.h"

#include "core/AppConfig.h"

#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

using namespace hlv;

namespace {
// Made once per process and reused by every input, so each run writes to the same path.
QTemporaryDir* folder = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLog();
    folder = new QTemporaryDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path = folder->filePath(QStringLiteral("environment.json"));
    {
        QFile file(path);
        // Truncating matters because the file survives from the previous input; a shorter input
        // would otherwise keep the old tail.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        // The enclosing block closes the file, and so flushes it, before it is read back by path.
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    QVariantMap environment;
    try {
        environment = readEnvironmentFile(path);
    } catch (const std::runtime_error&) {
        // Refusing the file with a runtime_error is an accepted outcome; there is then no
        // configuration to check.
        return 0;
    }
    const AppConfig config = AppConfig::parse(environment);
    // Loading never fails, and what a configuration renders reads back as the same configuration.
    FUZZ_CHECK(AppConfig::parse(config.toMap()) == config);
    // These ranges must hold whatever numbers the file contains. The volume multiplier's lower
    // bound is exclusive, so exactly 1.0 fails, while 1000.0 passes.
    FUZZ_CHECK(config.seekPolicy.maxSeekCount >= 0 && config.seekPolicy.maxSeekCount <= 1000);
    FUZZ_CHECK(config.seekPolicy.minSeekIntervalMs >= 0 && config.seekPolicy.minSeekIntervalMs <= 60000);
    FUZZ_CHECK(config.extraVolumeMultiplier > 1.0 && config.extraVolumeMultiplier <= 1000.0);
    (void)resolveWebUrl(QStringLiteral("/images/a.png"), config.endpoint.webBaseUrl);
    return 0;
}
