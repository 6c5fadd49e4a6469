#pragma once

namespace hlv {

// Makes the process's allocator give the media engine's large freed blocks back to the system. libmpv and
// its decoders allocate large buffers (frames, packets) on their own threads; glibc's allocator raises its
// mmap threshold after every such block it frees, so later ones come from the threads' arenas, where they
// stay resident after the player closes (malloc_trim does not shrink those arenas' tops). Fixing the
// threshold at its initial value keeps every block of 128 KiB or more in its own mapping, unmapped when
// freed, so opening and closing the player does not make the process grow. Does nothing with other
// allocators. Called when libmpv is loaded (with the first player), before any of its threads starts; the
// start of the program keeps the allocator's defaults.
void keepLargeMediaBlocksUnpooled();

} // namespace hlv
