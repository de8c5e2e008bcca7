#include "mprpc/server.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "corelib/foundation/rate_limited_log.h"
#include "mprpc/event_loop.h"
#include "mprpc/limits.h"
#include "mprpc/session.h"

namespace rpc {
namespace {

// How long the acceptor waits after a failed accept (out of descriptors, say) before trying
// again, so that a persistent failure does not spin a worker.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};
// An idle thread for waiting calls is kept this long, so that a client that keeps asking for
// images or flight commands does not start a thread per call.
constexpr std::chrono::milliseconds kWaitingThreadIdleRetire{10000};
// How often connections are looked at for kRequestTimeout.
constexpr std::chrono::seconds kSweepPeriod{1};
// Repeated notices about connections closed or refused: one per this many seconds.
constexpr double kNoticeInterval = 10.0;

// Raises the process's open-file limit to its hard limit, since every connection takes a
// descriptor; returns the limit then in force.
std::size_t raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return kMaxConnections + kReservedFiles;
  }
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit = raised;
    }
  }
  return limit.rlim_cur == RLIM_INFINITY ? kMaxConnections + kReservedFiles
                                         : static_cast<std::size_t>(limit.rlim_cur);
}

// The most connections served at once under an open-file limit of `files`.
std::size_t connection_cap(std::size_t files) {
  const std::size_t room = files > kReservedFiles ? files - kReservedFiles : 0;
  return std::max<std::size_t>(1, std::min(kMaxConnections, std::max(room, files / 2)));
}

bool out_of_descriptors(const asio::error_code& error) {
  return error == asio::error::no_descriptors || error.value() == ENFILE ||
         error == asio::error::no_buffer_space || error == asio::error::no_memory;
}

void log_notice(common_utils::RateLimitedLog& log, const std::string& text) {
  log.logMessage(text, -1);
}

}  // namespace

struct server::impl {
  // Before the loops, whose end destroys the sessions still queued in them, which give back to
  // these and to their loop's count.
  internal::memory_budget budget{kDefaultServerMemoryBudget, kSmallConnectionBytes,
                                 kMaxRequestBytes};
  internal::session_counters counters;
  // The loop of the acceptor and the timers, and of the calls too when the server has no call
  // workers; a call running on a connection's loop must not hold up accepting.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  // Keep it serving while no accept is pending.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> loop_work;
  // The connections' loops, each run by one thread and each connection on one of them: a loop
  // that several threads shared woke a second thread for every event and made them contend for
  // its queue.
  std::unique_ptr<std::atomic<std::size_t>[]> loop_sessions;  // connections per loop
  std::vector<std::unique_ptr<internal::event_loop>> session_loops;
  // The call workers (see session_context::calls); after the loops, so that it ends first, with
  // the calls that hold sessions of the loops.
  std::unique_ptr<internal::call_scheduler> calls;
  asio::ip::tcp::acceptor acceptor;
  asio::steady_timer accept_retry;
  asio::steady_timer sweep;
  // Kept open so that a connection can still be accepted, and refused, when the process has no
  // descriptor left; -1 while in use.
  int spare_descriptor = -1;
  const std::size_t max_connections;
  common_utils::RateLimitedLog full_log{kNoticeInterval};
  common_utils::RateLimitedLog descriptors_log{kNoticeInterval};
  common_utils::RateLimitedLog timeout_log{kNoticeInterval};
  std::uint16_t port = 0;
  dispatcher methods;
  std::atomic<bool> suppress_exceptions{false};
  std::atomic<bool> serving{false};
  // After the loops: its calls end before the sessions they report to go.
  internal::waiting_call_pool waiting{kMaxWaitingCallThreads, kWaitingThreadIdleRetire};
  std::vector<std::atomic<std::size_t>> last_reply_bytes;  // sized when serving starts
  std::vector<std::atomic<std::uint8_t>> long_runs;        // sized when serving starts
  std::atomic<std::size_t> unsized_calls_per_method{1};
  internal::session_context context{
      nullptr, methods,          suppress_exceptions,      budget,   counters,
      waiting, last_reply_bytes, unsized_calls_per_method, long_runs};

  std::mutex mutex;  // guards sessions and threads
  std::vector<std::weak_ptr<internal::session>> sessions;
  std::vector<std::thread> threads;

  static std::unique_ptr<asio::io_context> make_loop() {
    return std::make_unique<asio::io_context>(1);  // run by one thread
  }

  impl(const std::string& address_text, std::uint16_t requested_port)
      : loops(init_loops()),
        acceptor(*loops.front()),
        accept_retry(*loops.front()),
        sweep(*loops.front()),
        max_connections(connection_cap(raise_open_file_limit())) {
    asio::error_code error;
    const asio::ip::address address = asio::ip::make_address(address_text, error);
    if (error) {
      throw std::system_error(error, "rpc::server: the address '" + address_text +
                                         "' is not a numeric IPv4 or IPv6 address");
    }
    const asio::ip::tcp::endpoint endpoint(address, requested_port);
    const std::string where = address_text + " port " + std::to_string(requested_port);
    acceptor.open(endpoint.protocol(), error);
    if (error) {
      throw std::system_error(error, "rpc::server: cannot open a socket for " + where);
    }
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) {
      acceptor.bind(endpoint, error);
    }
    if (error) {
      throw std::system_error(error, "rpc::server: cannot bind " + where);
    }
    acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
      throw std::system_error(error, "rpc::server: cannot listen on " + where);
    }
    port = acceptor.local_endpoint().port();
    spare_descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }

  ~impl() {
    if (spare_descriptor >= 0) {
      ::close(spare_descriptor);
    }
  }

  static std::vector<std::unique_ptr<asio::io_context>> init_loops() {
    std::vector<std::unique_ptr<asio::io_context>> first;
    first.push_back(make_loop());
    return first;
  }

  // Makes `loop_count` loops for connections and the queue of `call_workers` threads (the method
  // table is fixed from here on) and begins accepting. Without call workers, the accepting loop
  // runs calls too.
  void start_serving(std::size_t loop_count, std::size_t call_workers) {
    const bool separate_calls = call_workers > 0;
    if (serving.exchange(true)) {
      throw std::logic_error("rpc::server: run or async_run was called already");
    }
    last_reply_bytes = std::vector<std::atomic<std::size_t>>(methods.size());
    long_runs = std::vector<std::atomic<std::uint8_t>>(methods.size() + 1);
    // A briefly waiting method's first call goes to a thread of its own: it runs on a loop only
    // once a call of it has run short.
    for (const dispatcher::bound_method& bound : methods.methods()) {
      const std::optional<dispatcher::method_info> info = methods.find(bound.name);
      if (info && info->waits_briefly) {
        long_runs[info->index].store(std::numeric_limits<std::uint8_t>::max());
      }
    }
    unsized_calls_per_method.store(std::max<std::size_t>(call_workers, 1));
    // Made here, so that a connection taken when the process has no descriptor left cannot
    // fail for want of a loop's own.
    while (session_loops.size() < loop_count) {
      session_loops.push_back(std::make_unique<internal::event_loop>());
    }
    loop_sessions = std::make_unique<std::atomic<std::size_t>[]>(session_loops.size());
    for (auto& loop : loops) {
      loop_work.push_back(asio::make_work_guard(*loop));
      // A loop opens its reactor's descriptors with its first timer or socket: here, likewise.
      asio::steady_timer opens_reactor(*loop);
    }
    if (separate_calls) {
      calls = std::make_unique<internal::call_scheduler>(call_workers, kReservedWorkers);
    } else {
      calls = std::make_unique<internal::call_scheduler>(*loops.front());
    }
    context.calls = calls.get();
    calls->start();
    accept();
    schedule_sweep();
  }

  std::size_t quietest_loop() const {
    std::size_t best = 0;
    for (std::size_t i = 1; i < session_loops.size(); ++i) {
      if (loop_sessions[i].load() < loop_sessions[best].load()) {
        best = i;
      }
    }
    return best;
  }

  void accept() {
    const std::size_t target = quietest_loop();
    acceptor.async_accept(*loops.front(), [this, target](const asio::error_code& error,
                                                         asio::ip::tcp::socket socket) {
      if (error == asio::error::operation_aborted) {
        return;
      }
      if (error && out_of_descriptors(error) && refuse_with_spare()) {
        accept();
        return;
      }
      if (error) {
        accept_retry.expires_after(kAcceptRetryDelay);
        accept_retry.async_wait([this](const asio::error_code& wait_error) {
          if (!wait_error) {
            accept();
          }
        });
        return;
      }
      if (!make_room()) {
        asio::error_code ignored;
        socket.close(ignored);
        accept();
        return;
      }
      asio::error_code ignored;
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      // The connection's loop serves the descriptor from here on.
      asio::error_code release_error;
      const int fd = socket.release(release_error);
      if (release_error) {
        socket.close(ignored);
        accept();
        return;
      }
      auto connection = std::make_shared<internal::session>(fd, *session_loops[target],
                                                            loop_sessions[target], context);
      {
        std::lock_guard<std::mutex> lock(mutex);
        sessions.push_back(connection);
      }
      connection->start();
      accept();
    });
  }

  // With no descriptor left for it, the connection waiting first is accepted on the spare one
  // and closed at once, so that its client hears of it instead of waiting in the backlog.
  bool refuse_with_spare() {
    if (spare_descriptor < 0) {
      return false;
    }
    ::close(spare_descriptor);
    spare_descriptor = -1;
    const int refused = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (refused >= 0) {
      log_notice(descriptors_log,
                 "rpc::server: the process has no file descriptor left for a new connection; it "
                 "was refused (close files or connections, or raise the open-file limit)");
      ::close(refused);
    }
    spare_descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return refused >= 0 && spare_descriptor >= 0;
  }

  // Below the connection cap, or made so by closing the connection idle longest: false when
  // every connection is busy and the new one is to be refused. Drops the ones gone meanwhile.
  bool make_room() {
    std::shared_ptr<internal::session> idlest;
    std::int64_t idlest_since = -1;
    {
      std::lock_guard<std::mutex> lock(mutex);
      std::size_t open = 0;
      for (auto it = sessions.begin(); it != sessions.end();) {
        auto connection = it->lock();
        if (!connection) {
          it = sessions.erase(it);
          continue;
        }
        ++it;
        if (connection->gone()) {
          continue;
        }
        ++open;
        const std::int64_t since = connection->idle_since();
        if (since >= 0 && (idlest_since < 0 || since < idlest_since)) {
          idlest_since = since;
          idlest = std::move(connection);
        }
      }
      if (open < max_connections) {
        return true;
      }
    }
    const std::string count = std::to_string(max_connections);
    if (!idlest) {
      log_notice(full_log, "rpc::server: " + count +
                               " connections are open, the most it serves, and none is idle; a "
                               "new connection was refused");
      return false;
    }
    idlest->close();
    log_notice(full_log, "rpc::server: " + count +
                             " connections are open, the most it serves; the one idle longest "
                             "was closed for a new one");
    return true;
  }

  // Closes connections that keep the server waiting for a request (see kRequestTimeout).
  void schedule_sweep() {
    sweep.expires_after(kSweepPeriod);
    sweep.async_wait([this](const asio::error_code& error) {
      if (error) {
        return;
      }
      const std::int64_t now = internal::session::coarse_now_ns();
      const std::int64_t limit =
          std::chrono::duration_cast<std::chrono::nanoseconds>(kRequestTimeout).count();
      std::vector<std::shared_ptr<internal::session>> late;
      {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& weak : sessions) {
          auto connection = weak.lock();
          if (!connection || connection->gone()) {
            continue;
          }
          const std::int64_t since = connection->waits_for_request_since();
          if (since >= 0 && now - since > limit) {
            late.push_back(std::move(connection));
          }
        }
      }
      for (const auto& connection : late) {
        connection->close();
      }
      if (!late.empty()) {
        log_notice(timeout_log,
                   "rpc::server: closed " + std::to_string(late.size()) +
                       " connection(s) that sent no request, or only part of one, for " +
                       std::to_string(kRequestTimeout.count()) + " s");
      }
      schedule_sweep();
    });
  }

  void stop_loops() {
    for (auto& loop : loops) {
      loop->stop();
    }
    for (auto& loop : session_loops) {
      loop->stop();
    }
  }
};

server::server(std::uint16_t port) : server("0.0.0.0", port) {}

server::server(const std::string& address, std::uint16_t port)
    : impl_(std::make_unique<impl>(address, port)) {}

server::~server() {
  stop();
  impl_->budget.forget_all();  // connections waiting for memory, while their io still exists
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (std::thread& worker : impl_->threads) {
    // Only a worker that destroys its own server is left; it cannot join itself.
    if (worker.joinable()) {
      worker.detach();
    }
  }
}

void server::bind_raw(const std::string& name, std::size_t arity, raw_handler handler) {
  if (impl_->serving.load()) {
    throw std::logic_error("rpc::server: cannot bind '" + name +
                           "' while the server is serving; bind every method before run or "
                           "async_run");
  }
  impl_->methods.bind_raw(name, arity, std::move(handler));
}

void server::mark_waiting(const std::string& name, bool briefly) {
  if (impl_->serving.load()) {
    throw std::logic_error("rpc::server: cannot mark '" + name +
                           "' as waiting while the server is serving");
  }
  impl_->methods.mark_waiting(name, briefly);
}

void server::mark_ordered(const std::string& name) {
  if (impl_->serving.load()) {
    throw std::logic_error("rpc::server: cannot mark '" + name +
                           "' as ordered while the server is serving");
  }
  impl_->methods.mark_ordered(name);
}

void server::set_unbound_note(dispatcher::unbound_note note) {
  if (impl_->serving.load()) {
    throw std::logic_error("rpc::server: cannot set the unbound-method note while serving");
  }
  impl_->methods.set_unbound_note(std::move(note));
}

std::vector<dispatcher::bound_method> server::methods() const {
  return impl_->methods.methods();
}

void server::suppress_exceptions(bool suppress) {
  impl_->suppress_exceptions.store(suppress);
}

void server::run() {
  impl_->start_serving(1, 0);
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->threads.emplace_back([loop = impl_->session_loops.front().get()] {
      loop->run();
    });
  }
  impl_->loops.front()->run();
}

void server::async_run(std::size_t worker_count) {
  if (worker_count == 0) {
    throw std::invalid_argument("rpc::server::async_run: worker count 0; expected at least 1");
  }
  // Lock-step clients are bound by wake-ups, not by the processor: a client whose loop answers
  // another waits. Two loops per core let that many clients each have a loop of their own (16
  // clients on 15 loops answered 0.64-0.69 of a thread per connection, on 30 loops 0.73-0.89);
  // an idle loop costs nothing.
  const std::size_t loop_count =
      std::max<std::size_t>(worker_count, 2 * std::thread::hardware_concurrency());
  impl_->start_serving(loop_count, worker_count);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (const auto& loop : impl_->loops) {
    impl_->threads.emplace_back([loop = loop.get()] {
      loop->run();
    });
  }
  for (const auto& loop : impl_->session_loops) {
    impl_->threads.emplace_back([loop = loop.get()] {
      loop->run();
    });
  }
}

void server::close_sessions() {
  std::vector<std::shared_ptr<internal::session>> open;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (const auto& weak : impl_->sessions) {
      if (auto connection = weak.lock()) {
        open.push_back(std::move(connection));
      }
    }
    impl_->sessions.clear();
  }
  for (const auto& connection : open) {
    connection->close();
  }
}

void server::stop() {
  impl_->stop_loops();
  std::vector<std::thread> finished;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto& workers = impl_->threads;
    const auto self = std::this_thread::get_id();
    for (auto it = workers.begin(); it != workers.end();) {
      if (it->get_id() != self) {
        finished.push_back(std::move(*it));
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (std::thread& worker : finished) {
    if (worker.joinable()) {
      worker.join();
    }
  }
  if (impl_->calls) {
    impl_->calls->stop();
  }
  impl_->waiting.stop();
}

void server::set_memory_budget(std::size_t bytes) {
  if (impl_->serving.load()) {
    throw std::logic_error("rpc::server: the memory budget is set before serving");
  }
  if (bytes == 0) {
    throw std::invalid_argument("rpc::server: a memory budget of 0 bytes serves nobody");
  }
  impl_->budget.set_cap(bytes);
}

std::size_t server::max_connections() const {
  return impl_->max_connections;
}

server_stats server::stats() const {
  server_stats now;
  now.open_connections = impl_->counters.open.load();
  now.calls_in_progress = impl_->counters.in_progress.load();
  now.calls_held_back = impl_->counters.held_back.load();
  now.connections_waiting_for_memory = impl_->budget.waiting();
  now.input_bytes = impl_->budget.input_bytes();
  now.reply_bytes = impl_->budget.reply_bytes();
  now.peak_bytes = impl_->budget.peak_bytes();
  return now;
}

std::uint16_t server::port() const {
  return impl_->port;
}

}  // namespace rpc
