#include "mprpc/server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <asio.hpp>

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

}  // namespace

struct server::impl {
  // Before the loops, whose end destroys the sessions still queued in them, which give back to
  // these and to their loop's count.
  internal::memory_budget budget{kMaxServerHeldBytes, kUncappedInputBytes};
  internal::session_counters counters;
  // One event loop per serving thread, each connection on one of them: a loop that several
  // threads shared woke a second thread for every event and made them contend for its queue.
  // The first exists from the start, for the acceptor, and serves connections only when one
  // thread runs everything; a call running on a connection's loop must not hold up accepting.
  std::unique_ptr<std::atomic<std::size_t>[]> loop_sessions;  // connections per loop
  std::vector<std::unique_ptr<asio::io_context>> loops;
  // Keep each loop serving while no connection is open and no accept is pending.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> loop_work;
  std::size_t first_session_loop = 0;
  // The call workers' queue (see session_context::calls); after the loops, so that it ends
  // first, with the calls that hold sessions of the loops.
  std::unique_ptr<asio::io_context> calls;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> calls_work;
  asio::ip::tcp::acceptor acceptor;
  asio::steady_timer accept_retry;
  std::uint16_t port = 0;
  dispatcher methods;
  std::atomic<bool> suppress_exceptions{false};
  std::atomic<bool> serving{false};
  // After the loops: its calls end before the sessions they report to go.
  internal::waiting_call_pool waiting{kMaxWaitingCallThreads, kWaitingThreadIdleRetire};
  std::vector<std::atomic<std::size_t>> last_reply_bytes;  // sized when serving starts
  std::vector<std::atomic<bool>> runs_long;                // sized when serving starts
  std::atomic<std::size_t> unsized_calls_per_method{1};
  internal::session_context context{
      nullptr, methods,          suppress_exceptions,      budget,   counters,
      waiting, last_reply_bytes, unsized_calls_per_method, runs_long};

  std::mutex mutex;  // guards sessions and threads
  std::vector<std::weak_ptr<internal::session>> sessions;
  std::vector<std::thread> threads;

  static std::unique_ptr<asio::io_context> make_loop() {
    return std::make_unique<asio::io_context>(1);  // run by one thread
  }

  impl(const std::string& address_text, std::uint16_t requested_port)
      : loop_sessions(std::make_unique<std::atomic<std::size_t>[]>(1)),
        loops(init_loops()),
        acceptor(*loops.front()),
        accept_retry(*loops.front()) {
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
  }

  static std::vector<std::unique_ptr<asio::io_context>> init_loops() {
    std::vector<std::unique_ptr<asio::io_context>> first;
    first.push_back(make_loop());
    return first;
  }

  // Makes `loop_count` loops for connections and the queue of `call_workers` threads (the method
  // table is fixed from here on) and begins accepting. Without call workers, the one loop runs
  // calls and accepts too.
  void start_serving(std::size_t loop_count, std::size_t call_workers) {
    const bool separate_calls = call_workers > 0;
    if (serving.exchange(true)) {
      throw std::logic_error("rpc::server: run or async_run was called already");
    }
    last_reply_bytes = std::vector<std::atomic<std::size_t>>(methods.size());
    runs_long = std::vector<std::atomic<bool>>(methods.size() + 1);
    unsized_calls_per_method.store(std::max<std::size_t>(call_workers, 1));
    first_session_loop = separate_calls ? 1 : 0;
    while (loops.size() < first_session_loop + loop_count) {
      loops.push_back(make_loop());
    }
    loop_sessions = std::make_unique<std::atomic<std::size_t>[]>(loops.size());
    for (auto& loop : loops) {
      loop_work.push_back(asio::make_work_guard(*loop));
    }
    if (separate_calls) {
      calls = std::make_unique<asio::io_context>(static_cast<int>(call_workers));
      calls_work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
          calls->get_executor());
      context.calls = calls.get();
    } else {
      context.calls = loops.front().get();
    }
    accept();
  }

  std::size_t quietest_loop() const {
    std::size_t best = first_session_loop;
    for (std::size_t i = best + 1; i < loops.size(); ++i) {
      if (loop_sessions[i].load() < loop_sessions[best].load()) {
        best = i;
      }
    }
    return best;
  }

  void accept() {
    const std::size_t target = quietest_loop();
    acceptor.async_accept(*loops[target], [this, target](const asio::error_code& error,
                                                         asio::ip::tcp::socket socket) {
      if (error == asio::error::operation_aborted) {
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
      asio::error_code ignored;
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      auto connection = std::make_shared<internal::session>(std::move(socket), *loops[target],
                                                            loop_sessions[target], context);
      {
        std::lock_guard<std::mutex> lock(mutex);
        sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                      [](const auto& weak) {
                                        return weak.expired();
                                      }),
                       sessions.end());
        sessions.push_back(connection);
      }
      connection->start();
      accept();
    });
  }

  void stop_loops() {
    for (auto& loop : loops) {
      loop->stop();
    }
    if (calls) {
      calls->stop();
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

void server::mark_waiting(const std::string& name) {
  if (impl_->serving.load()) {
    throw std::logic_error("rpc::server: cannot mark '" + name +
                           "' as waiting while the server is serving");
  }
  impl_->methods.mark_waiting(name);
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
  for (std::size_t i = 0; i < worker_count; ++i) {
    impl_->threads.emplace_back([calls = impl_->calls.get()] {
      calls->run();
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
  impl_->waiting.stop();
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
