#pragma once

#include "player/MediaKitAdaptiveController.h"

namespace hlv {

// Engine options that keep the engine from reading far ahead: without a cache and with two seconds of
// read-ahead, a fault on the server meets segments still to be fetched instead of a stream already read.
inline MediaKitControllerOptions littleReadAhead() {
    MediaKitControllerOptions options;
    options.engineOptions.insert(QStringLiteral("cache"), QStringLiteral("no"));
    options.engineOptions.insert(QStringLiteral("demuxer-readahead-secs"), QStringLiteral("2"));
    return options;
}

} // namespace hlv
