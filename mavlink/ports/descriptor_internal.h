#ifndef MAVLINK_PORTS_DESCRIPTOR_INTERNAL_H_
#define MAVLINK_PORTS_DESCRIPTOR_INTERNAL_H_

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace dadizuradu::internal {

enum class WaitResult { kReady, kTimedOut, kWoken, kError };

// One open file descriptor paired with a wake-up event. Every wait on it ends when the
// descriptor is ready or when wake() is called, and the descriptor is closed only when the
// last holder lets go, so a thread blocked on it never finds it closed (or reused) under it.
class Descriptor {
 public:
  // Takes ownership of `fd`. Throws std::runtime_error when the wake-up event cannot be made
  // (the text starts with `owner`); `fd` is closed then.
  Descriptor(int fd, const char* owner);
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int fd() const { return fd_; }
  // Ends every current and later wait on this descriptor.
  void wake();
  bool woken() const { return woken_.load(std::memory_order_acquire); }
  // Waits until `events` (POLLIN, POLLOUT) are ready on the descriptor, for at most
  // `timeout_ms` (negative: no limit). Retries interrupted waits; kError leaves errno set.
  WaitResult wait(short events, int timeout_ms);

 private:
  int fd_;
  int event_fd_;
  std::atomic<bool> woken_{false};
};

using DescriptorRef = std::shared_ptr<Descriptor>;

// Makes a Descriptor for a fresh `fd` (closing `fd` on failure).
DescriptorRef adoptDescriptor(int fd, const char* owner);

// The descriptor a port currently uses. Readers and writers copy the reference out, so a
// close or a re-open on another thread swaps it without pulling it from under them.
class DescriptorSlot {
 public:
  DescriptorRef get() const;
  // Stores `descriptor` and wakes the one it replaces (storing the same one changes nothing).
  void set(DescriptorRef descriptor);
  // Empties the slot and wakes whoever still waits on the old descriptor.
  void clearAndWake();

 private:
  mutable std::mutex mutex_;
  DescriptorRef descriptor_;
};

// Writes all `count` bytes to a stream socket (never raising SIGPIPE) or a device, waiting for
// room as needed. Returns the count, or -1 with errno set (ECANCELED when woken first).
int writeAll(Descriptor& descriptor, const uint8_t* data, int count, bool is_socket);

// Sends one datagram, to `to` or (when null) to the connected peer, waiting for room as
// needed. Returns the count, or -1 with errno set (ECANCELED when woken first).
int sendDatagram(Descriptor& descriptor, const uint8_t* data, int count, const sockaddr_in* to);

}  // namespace dadizuradu::internal

#endif  // MAVLINK_PORTS_DESCRIPTOR_INTERNAL_H_
