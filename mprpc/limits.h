#pragma once

#include <cstddef>

namespace rpc {

// Bounds on what one connection may make the server hold. A connection that sends more than a
// request may hold is closed; the others are untouched.

// Largest request message, and so the largest receive buffer of a connection (plus one read).
inline constexpr std::size_t kMaxRequestBytes = std::size_t{64} << 20;
// Most msgpack values (every element, key and value counted) in one request. Each costs one
// decoded object of 24 bytes, so this bounds the decoded tree at about 200 MB.
inline constexpr std::size_t kMaxRequestElements = std::size_t{1} << 23;
// Deepest nesting of arrays and maps in a request; the servers' records nest a few levels.
inline constexpr std::size_t kMaxRequestDepth = 32;
// Requests of one connection that are running or waiting for a worker; reading pauses beyond.
inline constexpr std::size_t kMaxRequestsInFlight = 256;
// Reply bytes of one connection, waiting to be written or expected of the calls running (each
// counted at the largest reply its method has made on the connection). Beyond it reading pauses
// and received calls wait to start, so a client that does not read its replies cannot make the
// server hold much more than this for it; a single reply larger than this still goes out alone.
inline constexpr std::size_t kMaxQueuedReplyBytes = std::size_t{64} << 20;
// Calls of waiting methods that run at once on the server, each on a thread of its own; more
// queue until one ends. Idle ones end after a while.
inline constexpr std::size_t kMaxWaitingCallThreads = 1024;

// Bounds across all connections of a server (see memory_budget.h): past this many bytes of
// received input and unsent replies, reading new input waits...
inline constexpr std::size_t kMaxServerHeldBytes = std::size_t{256} << 20;
// ...except on a connection holding no more input than this, so small clients keep being served.
inline constexpr std::size_t kUncappedInputBytes = std::size_t{256} << 10;

}  // namespace rpc
