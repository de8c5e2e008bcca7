#include "mprpc/session.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

#include "mprpc/limits.h"
#include "mprpc/object_writer.h"

namespace rpc::internal {
namespace {

// Bytes of free space each read offers; also the buffer a connection starts with.
constexpr std::size_t kReadChunk = std::size_t{64} << 10;
// A buffer that grew beyond this for a big request is given back once it is empty.
constexpr std::size_t kKeptBufferBytes = std::size_t{1} << 20;
// The buffer never needs more than one request, a split header and one read.
constexpr std::size_t kMaxBufferBytes = kMaxRequestBytes + 16 + kReadChunk;
// A call that runs longer than this on its connection's loop would delay the loop's other
// connections by more than a hand-over to the call workers costs many times over; the method's
// next call goes to them. Calls that hop to the game thread wait up to a frame.
constexpr std::chrono::microseconds kLongCall{250};

constexpr message_scanner::limits kRequestLimits{kMaxRequestBytes, kMaxRequestElements,
                                                 kMaxRequestDepth};

const msgpack::unpack_limit& request_unpack_limit() {
  static const msgpack::unpack_limit limit(kMaxRequestElements, kMaxRequestElements / 2,
                                           kMaxRequestBytes, kMaxRequestBytes, kMaxRequestBytes,
                                           kMaxRequestDepth);
  return limit;
}

}  // namespace

session::session(asio::ip::tcp::socket socket, asio::io_context& loop,
                 std::atomic<std::size_t>& loop_sessions, const session_context& context)
    : socket_(std::move(socket)),
      fd_(socket_.native_handle()),
      loop_(loop.get_executor()),
      loop_sessions_(loop_sessions),
      context_(context),
      scanner_(kRequestLimits) {
  // Writes are tried at once and must not block the worker that tries them.
  asio::error_code ignored;
  socket_.non_blocking(true, ignored);
  context_.counters.open.fetch_add(1);
  loop_sessions_.fetch_add(1);
}

// Only reached without close_now when the server stops with the connection open.
session::~session() {
  if (!closed_) {
    context_.counters.open.fetch_sub(1);
  }
  context_.counters.held_back.fetch_sub(held_back_.size());
  context_.budget.give_back_input(input_bytes_);
  context_.budget.give_back_reply(queued_bytes_.load());
  loop_sessions_.fetch_sub(1);
}

void session::start() {
  asio::post(loop_, [self = shared_from_this()] {
    self->process();
  });
}

void session::close() {
  // At once, though the loop may be busy with a call of this connection: the peer sees the
  // close now and no reply of a running call goes out. The descriptor outlives this session's
  // close, so only the socket's state changes here; the loop tidies up.
  gone_.store(true);
  ::shutdown(fd_, SHUT_RDWR);
  asio::post(loop_, [self = shared_from_this()] {
    self->close_now();
  });
}

bool session::can_take_more() const {
  return in_flight_ < kMaxRequestsInFlight && !replies_at_limit();
}

bool session::replies_at_limit() const {
  return committed_reply_bytes() >= kMaxQueuedReplyBytes;
}

// Calls that started before their method's reply size was known count at that size once it is.
std::size_t session::committed_reply_bytes() const {
  std::size_t committed = queued_bytes_.load() + reserved_bytes_;
  if (unsized_running_ > 0) {
    for (const method_replies& seen : replies_seen_) {
      committed += seen.unsized_running * seen.largest;
    }
  }
  return committed;
}

bool session::may_start(const admitted_call& admitted) const {
  const method_replies& seen = *admitted.replies;
  const std::optional<std::size_t> expected = expected_reply_bytes(admitted);
  if (!expected) {
    return seen.unsized_running < context_.unsized_calls_per_method.load() && !replies_at_limit();
  }
  // A reply larger than the whole budget still goes out, alone.
  const std::size_t committed = committed_reply_bytes();
  return committed == 0 || committed + *expected <= kMaxQueuedReplyBytes;
}

std::optional<std::size_t> session::expected_reply_bytes(const admitted_call& admitted) const {
  if (admitted.replies->sized) {
    return admitted.replies->largest;
  }
  if (admitted.method_index < context_.last_reply_bytes.size()) {
    const std::size_t last = context_.last_reply_bytes[admitted.method_index].load();
    if (last > 0) {
      return last;
    }
  }
  return std::nullopt;
}

// The last call taken from the input runs right here, on the thread that read it, and the read
// is armed again once it is answered: a lock-step client's call and reply then cost no hand-over
// between threads, and no read that can only find nothing. Calls that the connection's own
// replies finish while it runs only take input; the loop here runs what they leave, so a long
// pipeline does not nest. Then reads on unless the connection already has as much in flight as
// it may.
void session::process() {
  process_input();
  if (!running_here_) {
    running_here_ = true;
    while (run_here_) {
      admitted_call call = std::move(*run_here_);
      run_here_.reset();
      execute(call, false);
    }
    running_here_ = false;
  }
  if (!closed_ && !reading_ && !waiting_for_memory_ && !input_ended_ && can_take_more()) {
    start_read();
  }
}

// Hands every complete message in the buffer on.
void session::process_input() {
  while (!closed_ && can_take_more()) {
    const auto status = scanner_.scan(buffer_.get() + begin_, end_ - begin_);
    if (status == message_scanner::status::need_more) {
      break;
    }
    if (status != message_scanner::status::complete) {
      close_now();
      return;
    }
    const std::size_t size = scanner_.size();
    accept_message(buffer_.get() + begin_, size, scanner_.elements());
    scanner_.reset();
    begin_ += size;
  }
  if (closed_) {
    return;
  }
  if (begin_ == end_) {
    begin_ = end_ = 0;
    if (capacity_ > kKeptBufferBytes) {
      release_buffer();
    }
  }
}

void session::accept_message(const char* data, std::size_t size, std::size_t elements) {
  admitted_call admitted;
  try {
    std::size_t offset = 0;
    admitted.message =
        msgpack::unpack(data, size, offset, nullptr, nullptr, request_unpack_limit());
  } catch (const std::exception&) {
    close_now();  // a limit of the decoder, or no memory for the decoded tree
    return;
  }
  const auto call = read_call(admitted.message.get());
  if (!call) {
    close_now();
    return;
  }
  admitted.call = *call;
  // The decoded tree holds a copy of the bytes and one object per value.
  admitted.charge = size + elements * sizeof(msgpack::object);
  admitted.order = arrivals_++;
  const auto method = context_.methods.find(admitted.call.method);
  if (replies_seen_.empty()) {
    replies_seen_.resize(context_.methods.size() + 1);
  }
  admitted.method_index = method ? method->index : replies_seen_.size() - 1;
  admitted.replies = &replies_seen_[admitted.method_index];
  admitted.waits = method && method->waits;
  admitted.ordered = method && method->ordered;
  input_bytes_ += admitted.charge;
  context_.budget.take_input(admitted.charge);
  ++in_flight_;
  // A call whose reply may not fit the budget waits, so that replies of calls not yet started
  // cannot pile up beyond it; calls keep their order of arrival.
  if (!held_back_.empty() || !may_start(admitted)) {
    hold_back(std::move(admitted));
    return;
  }
  hand_over(std::move(admitted), true);
}

void session::hold_back(admitted_call admitted) {
  if (closed_) {
    --in_flight_;
    input_bytes_ -= admitted.charge;
    context_.budget.give_back_input(admitted.charge);
    return;
  }
  const auto later = std::upper_bound(held_back_.begin(), held_back_.end(), admitted.order,
                                      [](std::uint64_t order, const admitted_call& held) {
                                        return order < held.order;
                                      });
  held_back_.insert(later, std::move(admitted));
  context_.counters.held_back.fetch_add(1);
  release_held_back();  // the replies may have drained since
}

void session::hand_over(admitted_call admitted, bool may_run_here) {
  const std::optional<std::size_t> expected = expected_reply_bytes(admitted);
  admitted.sized = expected.has_value();
  admitted.reserved = expected.value_or(0);
  if (!admitted.sized) {
    ++admitted.replies->unsized_running;
    ++unsized_running_;
  }
  reserved_bytes_ += admitted.reserved;
  context_.counters.in_progress.fetch_add(1);
  if (admitted.ordered) {
    admitted.ticket = turns_->take_ticket();  // handed over in the order the calls came
  }
  if (admitted.waits) {
    auto waiting = std::make_shared<admitted_call>(std::move(admitted));
    context_.waiting.run([self = shared_from_this(), waiting] {
      self->execute(*waiting, true);
    });
    return;
  }
  if (may_run_here && !context_.runs_long[admitted.method_index].load(std::memory_order_relaxed)) {
    // Only the last one runs here; any before it goes to the workers now.
    if (run_here_) {
      defer_call(std::move(*run_here_));
    }
    run_here_ = std::move(admitted);
    return;
  }
  defer_call(std::move(admitted));
}

void session::defer_call(admitted_call admitted) {
  asio::defer(*context_.calls,
              [self = shared_from_this(), admitted = std::move(admitted)]() mutable {
                self->execute(admitted, true);
              });
}

void session::release_held_back() {
  while (!held_back_.empty() && !closed_ && may_start(held_back_.front())) {
    admitted_call next = std::move(held_back_.front());
    held_back_.pop_front();
    context_.counters.held_back.fetch_sub(1);
    hand_over(std::move(next), false);
  }
}

// A reset reaches the socket at once but the loop only once it is free, which may be
// after the calls queued behind busy workers have started; so the socket is asked too. An
// end-of-file alone is a half-close, whose calls are still owed.
bool session::connection_gone() const {
  if (gone_.load()) {
    return true;
  }
  pollfd state{fd_, 0, 0};
  return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLERR | POLLHUP)) != 0;
}

void session::execute(admitted_call& admitted, bool ask_socket) {
  std::optional<call_turns::running> turn;
  if (admitted.ordered) {
    turn.emplace(turns_, admitted.ticket);
  }
  std::optional<msgpack::sbuffer> reply;
  bool drop = false;
  const auto started = std::chrono::steady_clock::now();
  // Nobody can receive the reply of a call whose connection is gone; a worker is better spent
  // on others. A call run as it is read has just seen the socket.
  if (!(ask_socket ? connection_gone() : gone_.load())) {
    const incoming_call& call = admitted.call;
    try {
      const dispatcher::reply outcome = context_.methods.call(
          call.method, *call.params, context_.suppress_exceptions.load(std::memory_order_relaxed));
      if (!call.notification) {
        const msgpack::object nil;
        const msgpack::object& error = outcome.is_error ? outcome.value.get() : nil;
        const msgpack::object& result = outcome.is_error ? nil : outcome.value.get();
        // The array of four, its type code and the message id, then the two objects.
        reply.emplace(16 + written_size_bound(error) + written_size_bound(result));
        pack_response(*reply, call.msgid, error, result);
        // Counted here, not once the loop queues it: the next call to start must see it.
        queued_bytes_.fetch_add(reply->size());
        context_.budget.take_reply(reply->size());
      }
    } catch (...) {
      // An exception that is not suppressed, or no memory for the reply.
      reply.reset();
      drop = true;
    }
  }
  turn.reset();
  context_.counters.in_progress.fetch_sub(1);
  std::atomic<bool>& runs_long = context_.runs_long[admitted.method_index];
  const bool long_now = std::chrono::steady_clock::now() - started > kLongCall;
  if (runs_long.load(std::memory_order_relaxed) != long_now) {
    runs_long.store(long_now, std::memory_order_relaxed);
  }
  if (reply && admitted.method_index < context_.last_reply_bytes.size()) {
    // Written only when it changes: many clients of one method then share the line unwritten.
    std::atomic<std::size_t>& last = context_.last_reply_bytes[admitted.method_index];
    if (last.load(std::memory_order_relaxed) != reply->size()) {
      last.store(reply->size(), std::memory_order_relaxed);
    }
  }
  const outcome done{drop, admitted.charge, admitted.replies, admitted.reserved, admitted.sized};
  asio::dispatch(loop_, [self = shared_from_this(), reply = std::move(reply), done]() mutable {
    self->finish(std::move(reply), done);
  });
}

void session::finish(std::optional<msgpack::sbuffer> reply, const outcome& done) {
  --in_flight_;
  input_bytes_ -= done.charge;
  context_.budget.give_back_input(done.charge);
  reserved_bytes_ -= done.reserved;
  method_replies& seen = *done.replies;
  if (!done.sized) {
    --seen.unsized_running;
    --unsized_running_;
  }
  if (reply) {
    seen.largest = std::max(seen.largest, reply->size());
    seen.sized = true;
  }
  if (closed_) {
    if (reply) {
      queued_bytes_.fetch_sub(reply->size());
      context_.budget.give_back_reply(reply->size());
    }
    return;
  }
  if (done.drop) {
    close_now();
    return;
  }
  if (reply) {
    queued_.push_back(std::move(*reply));
    if (!write_pending_) {
      start_write();
    }
  }
  if (closed_) {
    return;
  }
  release_held_back();
  if (!reading_) {
    process();
  }
  close_when_done();
}

std::size_t session::read_capacity_needed() const {
  if (capacity_ - (end_ - begin_) >= kReadChunk) {
    return capacity_;  // enough room once the unread bytes move to the front
  }
  return std::min(std::max({capacity_ * 2, (end_ - begin_) + kReadChunk, kReadChunk}),
                  kMaxBufferBytes);
}

// Leaves at least a read's worth of room after the unread bytes; `capacity` comes from
// read_capacity_needed and is already counted in input_bytes_.
void session::make_read_space(std::size_t capacity) {
  const std::size_t used = end_ - begin_;
  if (capacity == capacity_) {
    if (capacity_ - end_ < kReadChunk && begin_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, used);
      begin_ = 0;
      end_ = used;
    }
    return;
  }
  std::unique_ptr<char[]> bigger(new char[capacity]);
  if (used > 0) {
    std::memcpy(bigger.get(), buffer_.get() + begin_, used);
  }
  buffer_ = std::move(bigger);
  begin_ = 0;
  end_ = used;
  capacity_ = capacity;
}

void session::release_buffer() {
  buffer_.reset();
  input_bytes_ -= capacity_;
  context_.budget.give_back_input(capacity_);
  capacity_ = 0;
  begin_ = end_ = 0;
}

void session::start_read() {
  const std::size_t capacity = read_capacity_needed();
  const std::size_t growth = capacity - capacity_;
  if (!context_.budget.try_take_input(growth, input_bytes_)) {
    wait_for_memory(growth);
    return;
  }
  input_bytes_ += growth;
  try {
    make_read_space(capacity);
  } catch (const std::bad_alloc&) {
    input_bytes_ -= growth;
    context_.budget.give_back_input(growth);
    close_now();
    return;
  }
  reading_ = true;
  socket_.async_read_some(
      asio::buffer(buffer_.get() + end_, capacity_ - end_),
      asio::bind_executor(
          loop_, [self = shared_from_this()](const asio::error_code& error, std::size_t bytes) {
            self->on_read(error, bytes);
          }));
}

// The wait holds the session: no read or call may be left to keep it alive.
void session::wait_for_memory(std::size_t bytes) {
  waiting_for_memory_ = true;
  context_.budget.wait_for_room(this, bytes, [self = shared_from_this()] {
    asio::post(self->loop_, [self] {
      self->waiting_for_memory_ = false;
      if (!self->closed_ && !self->reading_) {
        self->process();
      }
    });
  });
  watch_for_reset();
}

// With no read pending, a client that vanishes would go unnoticed and its buffer would stay
// held for ever; so a waiting connection watches for a reset. One that came before the watch
// has left no event, so the socket is asked as well.
void session::watch_for_reset() {
  if (!watching_for_reset_) {
    watching_for_reset_ = true;
    socket_.async_wait(
        asio::socket_base::wait_error,
        asio::bind_executor(loop_, [self = shared_from_this()](const asio::error_code& error) {
          self->watching_for_reset_ = false;
          if (error || self->closed_) {
            return;  // cancelled by the close
          }
          if (self->connection_gone()) {
            self->close_now();
          } else if (self->waiting_for_memory_) {
            self->watch_for_reset();
          }
        }));
  }
  if (connection_gone()) {
    close_now();
  }
}

void session::on_read(const asio::error_code& error, std::size_t bytes) {
  reading_ = false;
  if (error == asio::error::eof) {
    // A half-close: what arrived complete is owed its replies; a partial request never will be.
    input_ended_ = true;
    scanner_.reset();
    release_buffer();
    close_when_done();
    return;
  }
  if (error) {
    close_now();  // the connection broke, or close() cancelled the read
    return;
  }
  end_ += bytes;
  process();
}

// Writes every queued reply in one gathered write; each reply is a buffer of its own, so a
// reply always leaves in one piece and several may leave together. Most writes fit the socket's
// send buffer at once, so the write is tried right here and only what remains waits for the
// socket, which saves a hand-over through the scheduler per reply.
void session::start_write() {
  write_pending_ = true;
  writing_.swap(queued_);
  views_.clear();
  std::size_t total = 0;
  for (const msgpack::sbuffer& reply : writing_) {
    views_.emplace_back(reply.data(), reply.size());
    total += reply.size();
  }
  asio::error_code error;
  std::size_t written = socket_.write_some(views_, error);
  if (error == asio::error::would_block || error == asio::error::try_again) {
    error.clear();
  }
  if (error || written == total) {
    on_write(error);
    return;
  }
  auto view = views_.begin();
  while (written >= view->size()) {
    written -= view->size();
    ++view;
  }
  *view += written;
  views_.erase(views_.begin(), view);
  asio::async_write(socket_, views_,
                    asio::bind_executor(loop_, [self = shared_from_this()](
                                                   const asio::error_code& error, std::size_t) {
                      self->on_write(error);
                    }));
}

void session::on_write(const asio::error_code& error) {
  write_pending_ = false;
  std::size_t written = 0;
  for (const msgpack::sbuffer& reply : writing_) {
    written += reply.size();
  }
  queued_bytes_.fetch_sub(written);
  context_.budget.give_back_reply(written);
  writing_.clear();
  if (error) {
    close_now();
    return;
  }
  if (closed_) {
    return;
  }
  if (!queued_.empty()) {
    start_write();
  }
  release_held_back();
  if (!reading_) {
    process();
  }
  close_when_done();
}

// After a half-close, the connection closes once nothing more is owed.
void session::close_when_done() {
  if (input_ended_ && !closed_ && in_flight_ == 0 && queued_.empty() && !write_pending_) {
    close_now();
  }
}

void session::close_now() {
  if (closed_) {
    return;
  }
  closed_ = true;
  gone_.store(true);
  turns_->end();
  if (waiting_for_memory_) {
    context_.budget.forget(this);
  }
  context_.counters.open.fetch_sub(1);
  // The descriptor stays open until the session ends, so that workers may still ask it.
  asio::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.cancel(ignored);
  // A write in progress gives back its own replies when it ends.
  std::size_t unsent = 0;
  for (const msgpack::sbuffer& reply : queued_) {
    unsent += reply.size();
  }
  queued_.clear();
  queued_bytes_.fetch_sub(unsent);
  context_.budget.give_back_reply(unsent);
  for (const admitted_call& skipped : held_back_) {
    input_bytes_ -= skipped.charge;
    context_.budget.give_back_input(skipped.charge);
  }
  in_flight_ -= held_back_.size();
  context_.counters.held_back.fetch_sub(held_back_.size());
  held_back_.clear();
  release_buffer();
}

}  // namespace rpc::internal
