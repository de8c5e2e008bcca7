#ifndef MAVLINK_PORTS_SOCKET_STARTUP_H_
#define MAVLINK_PORTS_SOCKET_STARTUP_H_

namespace dadizuradu {

// Starts the platform's socket library once per process. POSIX sockets need no start-up, so
// this does nothing; it stays so that code written for platforms that need it runs unchanged.
void ensureSocketsStarted();

}  // namespace dadizuradu

#endif  // MAVLINK_PORTS_SOCKET_STARTUP_H_
