#pragma once

class QQmlApplicationEngine;
class QQuickWindow;

namespace hlv::host {

// Lets the startup benchmark time the program from outside. Only when HLV_ZIZER_STARTUP_PROBE is set:
//   "probe first-frame <ns>"  once the first frame of the window is on screen;
//   "probe item <key> <ns>"   once a frame showing a visible item with that key (objectName; a trailing '*'
//                             matches a key prefix) is on screen, and the program then ends with status 0.
// The value of the variable is the key; "-" ends the program right after the first frame. Times are
// CLOCK_MONOTONIC nanoseconds, comparable with the benchmark's own clock.
void installStartupProbe(QQmlApplicationEngine& engine);
void installStartupProbe(QQuickWindow* window);

} // namespace hlv::host
