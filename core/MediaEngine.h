#pragma once

namespace hlv {

// Prepares libmpv's process-wide state once per process (numeric locale, client API check).
// Throws std::runtime_error when the engine cannot be used; a later call tries again.
void initializeMediaEngine();

} // namespace hlv
