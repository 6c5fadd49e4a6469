#include "core/platform/MediaMemory.h"

#include <cstdlib> // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace hlv {

void keepLargeMediaBlocksUnpooled() {
#if defined(__GLIBC__)
    // Setting the threshold explicitly turns its growth off; 128 KiB is glibc's initial value.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

} // namespace hlv
