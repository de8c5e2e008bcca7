/*
 * Lets a thread block on a file descriptor and still be released by another thread. Descriptor
 * polls its descriptor together with an eventfd; DescriptorSlot hands out shared references and
 * wakes the Descriptor it drops, which closes once the last reference is gone. The send functions
 * try the call first and wait only when there is no room. A wake is permanent, so a port that
 * opens again needs a new Descriptor.
 */
#include "mavlink/ports/descriptor_internal.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "mavlink/format_string.h"

namespace dadizuradu::internal {

Descriptor::Descriptor(int fd, const char* owner) : fd_(fd) {
  event_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (event_fd_ < 0) {
    // Saved first, since close may change errno.
    int error = errno;
    ::close(fd_);
    throw std::runtime_error(
        formatString("%s could not create its wake-up event, error: %d\n", owner, error));
  }
}

Descriptor::~Descriptor() {
  ::close(fd_);
  ::close(event_fd_);
}

void Descriptor::wake() {
  // The flag catches waits that have not reached poll yet, and the event ends those already inside
  // it. Nothing reads the event back, so it stays readable for later polls.
  woken_.store(true, std::memory_order_release);
  uint64_t one = 1;
  // The counter only has to become non-zero; a failed write means it already is.
  [[maybe_unused]] ssize_t written = ::write(event_fd_, &one, sizeof(one));
}

WaitResult Descriptor::wait(short events, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  // Fixed once, so interrupted polls do not extend the total wait.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  while (true) {
    if (woken()) {
      return WaitResult::kWoken;
    }
    pollfd fds[2] = {{fd_, events, 0}, {event_fd_, POLLIN, 0}};
    int wait_ms = -1;
    if (timeout_ms >= 0) {
      // Rounding up keeps the wait from ending early: 0.4 ms left polls for 1 ms, not 0.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      wait_ms = left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return WaitResult::kError;
    }
    // A wake takes precedence even when the descriptor is ready too.
    if (fds[1].revents != 0 || woken()) {
      return WaitResult::kWoken;
    }
    if (ready == 0) {
      return WaitResult::kTimedOut;
    }
    // Hang-ups and errors count as ready: the next read or write reports them.
    return WaitResult::kReady;
  }
}

DescriptorRef adoptDescriptor(int fd, const char* owner) {
  return std::make_shared<Descriptor>(fd, owner);
}

DescriptorRef DescriptorSlot::get() const {
  // The copy is made under the lock; afterwards the caller's reference alone keeps the descriptor
  // open.
  std::lock_guard<std::mutex> lock(mutex_);
  return descriptor_;
}

void DescriptorSlot::set(DescriptorRef descriptor) {
  // Declared outside the locked block so that the wake, and a close if this was the last
  // reference, happen after the mutex is released.
  DescriptorRef old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (descriptor_ == descriptor) {
      return;  // the same descriptor again: it stays in use, so it must not be woken for good
    }
    old = std::move(descriptor_);
    descriptor_ = std::move(descriptor);
  }
  if (old) {
    old->wake();
  }
}

void DescriptorSlot::clearAndWake() {
  set(nullptr);
}

namespace {

// Waits for room after a send found none; false (errno set) when the send must give up.
bool waitForRoom(Descriptor& descriptor) {
  // With no time limit, only readiness, a wake or a poll error ends this wait.
  switch (descriptor.wait(POLLOUT, -1)) {
    case WaitResult::kReady:
      return true;
    case WaitResult::kWoken:
      errno = ECANCELED;
      return false;
    case WaitResult::kTimedOut:
    case WaitResult::kError:
      break;
  }
  return false;
}

}  // namespace

// A short write continues where it stopped: 60 of 100 bytes sent leaves 40 from data + 60.
// MSG_DONTWAIT keeps socket sends from blocking, but a device must be opened with O_NONBLOCK, or
// write could block where wake() cannot reach it.
int writeAll(Descriptor& descriptor, const uint8_t* data, int count, bool is_socket) {
  int sent = 0;
  while (sent < count) {
    ssize_t n =
        is_socket ? ::send(descriptor.fd(), data + sent, count - sent, MSG_NOSIGNAL | MSG_DONTWAIT)
                  : ::write(descriptor.fd(), data + sent, count - sent);
    if (n >= 0) {
      sent += static_cast<int>(n);
      continue;
    }
    if (errno == EINTR) {
      continue;
    }
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitForRoom(descriptor)) {
      return -1;
    }
  }
  return sent;
}

// A datagram goes out whole or not at all, so a retry starts from the beginning and there is no
// progress to track.
int sendDatagram(Descriptor& descriptor, const uint8_t* data, int count, const sockaddr_in* to) {
  while (true) {
    ssize_t n = ::sendto(descriptor.fd(), data, count, MSG_NOSIGNAL | MSG_DONTWAIT,
                         reinterpret_cast<const sockaddr*>(to), to ? sizeof(*to) : 0);
    if (n >= 0) {
      return static_cast<int>(n);
    }
    if (errno == EINTR) {
      continue;
    }
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitForRoom(descriptor)) {
      return -1;
    }
  }
}

}  // namespace dadizuradu::internal
