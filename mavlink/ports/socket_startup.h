#pragma once

namespace dadizuradu {

// Starts the platform's socket library once per process. POSIX sockets need no start-up, so
// this does nothing; it stays so that code written for platforms that need it runs unchanged.
void ensureSocketsStarted();

}  // namespace dadizuradu
