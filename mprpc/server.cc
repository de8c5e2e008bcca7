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
  // Before io, whose end destroys the sessions still queued in it, which give back to these.
  internal::memory_budget budget{kMaxServerHeldBytes, kUncappedInputBytes};
  internal::session_counters counters;
  asio::io_context io;
  // Keeps run() serving while no connection is open and no accept is pending.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  asio::ip::tcp::acceptor acceptor{io};
  asio::steady_timer accept_retry{io};
  std::uint16_t port = 0;
  dispatcher methods;
  std::atomic<bool> suppress_exceptions{false};
  std::atomic<bool> serving{false};
  // After io: its calls end before the sessions they report to go.
  internal::waiting_call_pool waiting{kMaxWaitingCallThreads, kWaitingThreadIdleRetire};
  std::vector<std::atomic<std::size_t>> last_reply_bytes;  // sized when serving starts
  std::atomic<std::size_t> unsized_calls_per_method{1};
  internal::session_context context{
      io,       methods, suppress_exceptions, budget,
      counters, waiting, last_reply_bytes,    unsized_calls_per_method};

  std::mutex mutex;  // guards sessions and workers
  std::vector<std::weak_ptr<internal::session>> sessions;
  std::vector<std::thread> workers;

  impl(const std::string& address_text, std::uint16_t requested_port) {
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
    accept();
  }

  // The method table is fixed from here on.
  void start_serving(std::size_t worker_count) {
    if (!serving.exchange(true)) {
      last_reply_bytes = std::vector<std::atomic<std::size_t>>(methods.size());
    }
    unsized_calls_per_method.store(worker_count);
  }

  void accept() {
    acceptor.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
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
      auto connection = std::make_shared<internal::session>(std::move(socket), context);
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
};

server::server(std::uint16_t port) : server("0.0.0.0", port) {}

server::server(const std::string& address, std::uint16_t port)
    : impl_(std::make_unique<impl>(address, port)) {}

server::~server() {
  stop();
  impl_->budget.forget_all();  // connections waiting for memory, while their io still exists
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (std::thread& worker : impl_->workers) {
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

void server::suppress_exceptions(bool suppress) {
  impl_->suppress_exceptions.store(suppress);
}

void server::run() {
  impl_->start_serving(1);
  impl_->io.run();
}

void server::async_run(std::size_t worker_count) {
  if (worker_count == 0) {
    throw std::invalid_argument("rpc::server::async_run: worker count 0; expected at least 1");
  }
  impl_->start_serving(worker_count);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (std::size_t i = 0; i < worker_count; ++i) {
    impl_->workers.emplace_back([this] {
      impl_->io.run();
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
  impl_->io.stop();
  std::vector<std::thread> finished;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto& workers = impl_->workers;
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
