#pragma once

namespace hlv {

// How the program's windows draw. Call once, before the application object is made:
// - the scene graph draws with OpenGL, which the video surface draws with;
// - a frame that something asks for (a typed letter, a new video picture, a pressed button) starts after 1 ms
//   of event handling. Where no compositor paces the frames, Qt otherwise waits 5 ms before it starts each
//   one, which a student feels as lag while typing a search; the millisecond left still lets the changes that
//   arrive together (a new picture and its time, say) share one frame. A QT_QPA_UPDATE_IDLE_TIME set in the
//   environment is kept;
// - every window renders on the UI thread, and small images share a 512 by 512 texture (see the source).
void prepareDisplay();

} // namespace hlv
