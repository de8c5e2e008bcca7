#include "mprpc/event_loop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace rpc::internal {
namespace {

// Events taken from the epoll set in one wait.
constexpr int kEventsPerWait = 64;

int checked(int fd, const char* what) {
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), what);
  }
  return fd;
}

}  // namespace

event_loop::event_loop()
    : epoll_fd_(checked(::epoll_create1(EPOLL_CLOEXEC), "rpc::server: cannot make an epoll set")),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      events_(kEventsPerWait) {
  if (wake_fd_ < 0) {
    const int error = errno;
    ::close(epoll_fd_);
    throw std::system_error(error, std::generic_category(),
                            "rpc::server: cannot make an event loop's wake-up descriptor");
  }
  epoll_event wake{};
  wake.events = EPOLLIN | EPOLLET;
  wake.data.ptr = nullptr;  // no watcher: the loop's own
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &wake) != 0) {
    const int error = errno;
    ::close(wake_fd_);
    ::close(epoll_fd_);
    throw std::system_error(error, std::generic_category(),
                            "rpc::server: cannot watch an event loop's wake-up descriptor");
  }
}

event_loop::~event_loop() {
  // Owners and tasks may hold each other's last references: tasks first, as the loop would
  // have run them, then the owners, whose ends may post more (dropped with the rest).
  local_.clear();
  running_.clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    remote_.clear();
  }
  forgotten_.clear();
  std::unordered_map<int, std::shared_ptr<watcher>> owners;
  owners.swap(watched_);
  owners.clear();
  local_.clear();
  std::vector<call_task> late;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    late.swap(remote_);
  }
  late.clear();
  ::close(wake_fd_);
  ::close(epoll_fd_);
}

void event_loop::run() {
  thread_.store(std::this_thread::get_id());
  while (!stopped_.load(std::memory_order_relaxed)) {
    run_tasks();
    if (stopped_.load(std::memory_order_relaxed)) {
      break;
    }
    int timeout = 0;
    if (local_.empty()) {
      // A poster that missed the flag has its task seen here; one that saw it writes the
      // wake-up descriptor.
      sleeping_.store(true);
      if (!has_remote_.load()) {
        timeout = -1;
      }
    }
    // The owner held by watched_ stays alive through a forget of its own, until the turn ends.
    if (timeout < 0 && watched_.size() == 1 && watched_.begin()->second->wait_here()) {
      sleeping_.store(false, std::memory_order_relaxed);
      forgotten_.clear();
      continue;
    }
    const int count = ::epoll_wait(epoll_fd_, events_.data(), kEventsPerWait, timeout);
    sleeping_.store(false, std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
      auto* owner = static_cast<watcher*>(events_[i].data.ptr);
      if (owner == nullptr) {
        std::uint64_t wakes = 0;
        while (::read(wake_fd_, &wakes, sizeof wakes) > 0) {
        }
        continue;
      }
      owner->on_events(events_[i].events);
    }
    forgotten_.clear();
  }
  thread_.store(std::thread::id());
}

void event_loop::run_tasks() {
  running_.swap(local_);
  if (has_remote_.load(std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> lock(mutex_);
    has_remote_.store(false, std::memory_order_relaxed);
    running_.reserve(running_.size() + remote_.size());
    for (call_task& task : remote_) {
      running_.push_back(std::move(task));
    }
    remote_.clear();
  }
  for (call_task& task : running_) {
    task();
  }
  running_.clear();
  forgotten_.clear();
}

void event_loop::stop() {
  stopped_.store(true);
  wake();
}

void event_loop::wake() {
  const std::uint64_t one = 1;
  // Fails only when the counter is full, and then the loop is woken already.
  [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

void event_loop::post(call_task task) {
  if (on_loop_thread()) {
    local_.push_back(std::move(task));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    remote_.push_back(std::move(task));
    has_remote_.store(true);
  }
  if (sleeping_.exchange(false)) {
    wake();
  }
}

void event_loop::dispatch(call_task task) {
  if (on_loop_thread()) {
    task();
    return;
  }
  post(std::move(task));
}

void event_loop::watch(int fd, std::shared_ptr<watcher> owner) {
  epoll_event wanted{};
  wanted.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  wanted.data.ptr = owner.get();
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &wanted) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "rpc::server: cannot watch a connection's socket");
  }
  watched_[fd] = std::move(owner);
}

void event_loop::forget(int fd) {
  const auto found = watched_.find(fd);
  if (found == watched_.end()) {
    return;
  }
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  forgotten_.push_back(std::move(found->second));
  watched_.erase(found);
}

}  // namespace rpc::internal
