#pragma once

#include <QString>

namespace hlv {

// The media engine's name as it appears in its own error texts. Its complaint about being used before
// initializeMediaEngine() ran contains this name and "not initialized"; failure classifiers look for both.
inline constexpr const char* kMediaEngineName = "libmpv";

// The engine's complaint when a player is made before the process-wide preparation ran or when libmpv
// cannot create a player: "libmpv not initialized: <detail>".
QString mediaEngineNotInitializedMessage(const QString& detail);

// Prepares libmpv's process-wide state once per process (the numeric locale). The library is loaded and its
// client API checked when the first player is made; a library that is missing or does not match makes
// every player fail to be created ("the player core could not be created").
void initializeMediaEngine();

// Whether initializeMediaEngine() has succeeded in this process.
bool isMediaEngineInitialized();

} // namespace hlv
