#pragma once

#include <chrono>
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

// Bounds across all connections of a server (see memory_budget.h): what they hold in all
// (receive buffers, requests waiting or running, replies not yet written) stays within this
// budget, unless set otherwise, and one message more; past it the largest clients are read no
// further and their calls wait to start...
inline constexpr std::size_t kDefaultServerMemoryBudget = std::size_t{256} << 20;
// ...while a connection holding no more than this keeps being served.
inline constexpr std::size_t kSmallConnectionBytes = std::size_t{256} << 10;
// Threads beyond the workers that only start calls of connections with no call running, so a
// connection that keeps the workers busy never makes another wait for one (see call_scheduler.h).
inline constexpr std::size_t kReservedWorkers = 2;
// Most connections open at once; past it a new one closes the connection idle longest, or is
// refused when none is idle. Fewer when the process may open few files (see kReservedFiles).
inline constexpr std::size_t kMaxConnections = 1024;
// Descriptors the server leaves to the rest of the process (files, devices, other sockets) when
// its open-file limit is low: connections take at most the limit less these.
inline constexpr std::size_t kReservedFiles = 128;
// A connection that sends no byte within this time of connecting, or holds part of a request
// this long while the server waits to read the rest, is closed. One that waits for the reply of
// a long call has sent its request whole and is never closed for it.
inline constexpr std::chrono::seconds kRequestTimeout{30};

}  // namespace rpc
