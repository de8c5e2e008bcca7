#include "mprpc/session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "mprpc/call_clock.h"
#include "mprpc/limits.h"
#include "mprpc/object_writer.h"
#include "mprpc/reply_zone.h"
#include "mprpc/small_tree_decoder.h"

namespace rpc::internal {
namespace {

// Bytes of free space each read offers; also the buffer a connection starts with.
constexpr std::size_t kReadChunk = std::size_t{64} << 10;
// A buffer that grew beyond this for a big request is given back once it is empty, and a request
// this large takes the buffer it arrived in.
constexpr std::size_t kKeptBufferBytes = std::size_t{1} << 20;
// The buffer never needs more than one request, a split header and one read.
constexpr std::size_t kMaxBufferBytes = kMaxRequestBytes + 16 + kReadChunk;
// A call that runs longer than this on its connection's loop would delay the loop's other
// connections by more than a hand-over to the call workers costs many times over; the method's
// next call goes to them. Calls that hop to the game thread wait up to a frame.
constexpr std::chrono::microseconds kLongCall{250};
// How long a loop that serves one lock-step client waits for its next request in the socket's
// read before it waits in its epoll set instead (see session::wait_here): far longer than a
// round trip, and short enough that a task posted to the loop meanwhile is not held up for long.
constexpr std::chrono::microseconds kInputWait{2000};
// Calls of a method that must run long in a row before its calls leave the loops: one quick
// call preempted on a busy machine would otherwise send the method to workers that long calls
// may all be holding. One short call brings it back.
constexpr std::uint8_t kLongRunsToLeaveLoop = 2;

// A request tree this small takes a zone of this size, which the connection keeps for the next
// one: a malloc-sized block, and no allocation at all for a lock-step client's calls.
constexpr std::size_t kSmallTreeBytes = 1000;

// Input no larger than this, all of it one request begun, is decoded as it is framed.
constexpr std::size_t kSmallInputBytes = 256;

// Calls whose request and expected reply are no larger than this start without a reservation.
constexpr std::size_t kUnreservedStartBytes = std::size_t{4} << 10;

// Pieces one sendmsg takes at most, well within the system's limit.
constexpr std::size_t kPiecesPerSend = 64;

// Moves `next` past the first `bytes` of views[next...], trimming the view they end inside.
void skip_sent(std::vector<asio::const_buffer>& views, std::size_t& next, std::size_t bytes) {
  while (next < views.size() && bytes >= views[next].size()) {
    bytes -= views[next].size();
    ++next;
  }
  if (bytes > 0) {
    views[next] += bytes;
  }
}

enum class gathered_send { all, full, failed };

// Sends views[next...] on `fd` in gathered writes, `pieces` holding one write's, until all of
// it went, the socket's buffer is full or the socket failed; adds what went to `sent`.
gathered_send send_gathered(int fd, std::vector<asio::const_buffer>& views, std::size_t& next,
                            std::vector<iovec>& pieces, std::size_t& sent) {
  while (next < views.size()) {
    pieces.clear();
    for (std::size_t i = next; i < views.size() && pieces.size() < kPiecesPerSend; ++i) {
      pieces.push_back(iovec{const_cast<void*>(views[i].data()), views[i].size()});
    }
    msghdr message{};
    message.msg_iov = pieces.data();
    message.msg_iovlen = pieces.size();
    const ssize_t written = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno == EAGAIN || errno == EWOULDBLOCK ? gathered_send::full : gathered_send::failed;
    }
    sent += static_cast<std::size_t>(written);
    skip_sent(views, next, static_cast<std::size_t>(written));
  }
  return gathered_send::all;
}

constexpr message_scanner::limits kRequestLimits{kMaxRequestBytes, kMaxRequestElements,
                                                 kMaxRequestDepth};

// Every string, binary and extension of a request that took its buffer stays there.
bool refer_to_buffer(msgpack::type::object_type, std::size_t, void*) {
  return true;
}

const msgpack::unpack_limit& request_unpack_limit() {
  static const msgpack::unpack_limit limit(kMaxRequestElements, kMaxRequestElements / 2,
                                           kMaxRequestBytes, kMaxRequestBytes, kMaxRequestBytes,
                                           kMaxRequestDepth);
  return limit;
}

}  // namespace

session::session(int socket, event_loop& loop, std::atomic<std::size_t>& loop_sessions,
                 const session_context& context)
    : fd_(socket),
      loop_(loop),
      loop_sessions_(loop_sessions),
      context_(context),
      lane_(context.calls->make_lane()),
      counter_stripe_(context.counters.in_progress.pick_stripe()),
      scanner_(kRequestLimits) {
  // Every read and write is tried at once (MSG_DONTWAIT) and must not block the loop, except the
  // read of a loop that waits for this connection's next request in the socket itself (see
  // wait_here), which the socket ends after kInputWait when nothing came.
  const int flags = ::fcntl(fd_, F_GETFL);
  ::fcntl(fd_, F_SETFL, (flags < 0 ? 0 : flags) & ~O_NONBLOCK);
  timeval wait{};
  wait.tv_usec = static_cast<suseconds_t>(kInputWait.count());
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  context_.counters.open.fetch_add(1);
  loop_sessions_.fetch_add(1);
}

// Only reached without close_now when the server stops with the connection open.
session::~session() {
  post_budget();
  if (!closed_) {
    context_.counters.open.fetch_sub(1);
  }
  context_.counters.held_back.fetch_sub(held_back_.size());
  context_.budget.give_back_input(input_bytes_);
  context_.budget.give_back_reply(queued_bytes_.load() + unreturned_start_bytes_.load());
  context_.budget.holder_gone(this);
  loop_sessions_.fetch_sub(1);
  ::close(fd_);
}

std::int64_t session::coarse_now_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void session::start() {
  loop_.post(call_task([self = shared_from_this()] {
    try {
      self->loop_.watch(self->fd_, self);
    } catch (const std::system_error&) {
      self->close_now();  // no room in the epoll set: the client sees its connection close
      return;
    }
    self->process();
  }));
}

// Output first: what it gives back may let the read that follows take more.
void session::on_events(std::uint32_t events) {
  if (closed_) {
    return;
  }
  if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)) != 0) {
    readable_ = true;
  }
  if ((events & (EPOLLRDHUP | EPOLLERR | EPOLLHUP)) != 0) {
    peer_ended_ = true;
  }
  if (write_pending_ && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0 && continue_write()) {
    const budget_poster poster{*this};
    on_written();
    if (!closed_) {
      after_change();
    }
  }
  if (reading_) {
    try_read();
  } else if ((events & (EPOLLERR | EPOLLHUP)) != 0) {
    close_if_reset();
  }
}

void session::close() {
  // At once, though the loop may be busy with a call of this connection: the peer sees the
  // close now and no reply of a running call goes out. The descriptor outlives this session's
  // close, so only the socket's state changes here; the loop tidies up.
  gone_.store(true);
  ::shutdown(fd_, SHUT_RDWR);
  loop_.post(call_task([self = shared_from_this()] {
    self->close_now();
  }));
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

std::size_t session::held() const {
  return input_bytes_ + queued_bytes_.load() + started_bytes_;
}

bool session::alone() const {
  return started_ == 0 && queued_bytes_.load() == 0;
}

bool session::reserve_start(admitted_call& admitted) {
  const std::size_t charge = expected_reply_bytes(admitted).value_or(0) + admitted.request_bytes;
  // A small call's reply is counted as it is made; reserving it first would cost every
  // lock-step round trip more work on the budget's counters, which all connections share.
  if (charge <= kUnreservedStartBytes) {
    return true;
  }
  // With nothing else of its own started or unsent, a call larger than any limit may still go,
  // one connection at a time, as a reply larger than the connection's budget goes out alone.
  if (!context_.budget.try_take_reply(this, charge, held(), alone())) {
    wait_for_memory(charge);
    return false;
  }
  admitted.started_charge = charge;
  started_bytes_ += charge;
  unreturned_start_bytes_.fetch_add(charge);
  return true;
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
// between threads. A call run here leaves what its end makes possible (calls held back, input
// it held up) to the loop here, so that a long pipeline does not nest and the connection's
// accounts are settled once a round trip. Then reads on unless the connection already has as
// much in flight as it may.
void session::process() {
  const budget_poster poster{*this};
  process_input();
  if (!running_here_) {
    running_here_ = true;
    while (run_here_) {
      admitted_call call = std::move(*run_here_);
      run_here_.reset();
      execute(call, true);
      if (!closed_) {
        release_held_back();
        process_input();
      }
    }
    running_here_ = false;
  }
  if (!closed_ && !reading_ && !waiting_for_memory_ && !input_ended_ && can_take_more()) {
    start_read();
  }
  context_.budget.holder_shrank(this, held());
  note_state();
  refresh_memory_wait();
  close_when_done();
}

// Cheap unless something changed: the clock is read only then.
void session::note_state() {
  const bool waits = !closed_ && reading_ && (begin_ != end_ || !request_seen_);
  const bool idle =
      !closed_ && in_flight_ == 0 && queued_.empty() && !write_pending_ && begin_ == end_;
  if (!message_completed_ && waits == (waits_since_ >= 0) && idle == (idle_since_mirror_ >= 0)) {
    return;
  }
  const std::int64_t now = coarse_now_ns();
  // A request completed is activity: what waits or idles now does so from here.
  if (!waits) {
    waits_since_ = -1;
  } else if (waits_since_ < 0 || message_completed_) {
    waits_since_ = now;
  }
  if (!idle) {
    idle_since_mirror_ = -1;
  } else if (idle_since_mirror_ < 0 || message_completed_) {
    idle_since_mirror_ = now;
  }
  message_completed_ = false;
  // Read now and then by the server's checks, which need no order with anything else.
  waits_for_request_since_.store(waits_since_, std::memory_order_relaxed);
  idle_since_.store(idle_since_mirror_, std::memory_order_relaxed);
}

// Small takes lag behind by one turn of the loop at most; larger ones, which the limits must
// see, are posted at once. What is given back is posted as the turn ends, so that until then the
// budget counts more than exists, never less, and its totals cannot run below zero.
void session::take_input_here(std::size_t bytes) {
  if (bytes > kUnreservedStartBytes) {
    context_.budget.take_input(bytes);
  } else {
    unposted_input_ += static_cast<std::ptrdiff_t>(bytes);
  }
}

void session::give_back_input_here(std::size_t bytes) {
  unposted_input_ -= static_cast<std::ptrdiff_t>(bytes);
}

void session::take_reply_here(std::size_t bytes) {
  if (bytes > kUnreservedStartBytes) {
    context_.budget.take_reply(bytes);
  } else {
    unposted_reply_ += static_cast<std::ptrdiff_t>(bytes);
  }
}

void session::give_back_reply_here(std::size_t bytes) {
  unposted_reply_ -= static_cast<std::ptrdiff_t>(bytes);
}

// The net of each kind: what exists stays counted throughout.
void session::post_budget() {
  if (unposted_input_ > 0) {
    context_.budget.take_input(static_cast<std::size_t>(unposted_input_));
  } else if (unposted_input_ < 0) {
    context_.budget.give_back_input(static_cast<std::size_t>(-unposted_input_));
  }
  if (unposted_reply_ > 0) {
    context_.budget.take_reply(static_cast<std::size_t>(unposted_reply_));
  } else if (unposted_reply_ < 0) {
    context_.budget.give_back_reply(static_cast<std::size_t>(-unposted_reply_));
  }
  unposted_input_ = 0;
  unposted_reply_ = 0;
}

// Hands every complete message in the buffer on.
void session::process_input() {
  while (!closed_ && can_take_more() && begin_ != end_) {
    // A lock-step client's request is all the input there is, and small: decoded as it is
    // framed, in one walk.
    if (!scanner_.started() && end_ - begin_ <= kSmallInputBytes) {
      std::unique_ptr<msgpack::zone> zone =
          spare_zone_ ? std::move(spare_zone_) : std::make_unique<msgpack::zone>(kSmallTreeBytes);
      small_tree_prefix decoded;
      bool whole = false;
      try {
        whole = decode_small_tree_prefix(*zone, buffer_.get() + begin_, end_ - begin_,
                                         kMaxRequestDepth, decoded);
      } catch (const std::exception&) {
        close_now();  // as the scanner or the decoder would have found
        return;
      }
      if (whole) {
        accept_message(decoded.used, decoded.values, decoded.root, std::move(zone));
        continue;
      }
      // The rest is still to come: the scanner follows it from here.
      zone->clear();
      spare_zone_ = std::move(zone);
    }
    const auto status = scanner_.scan(buffer_.get() + begin_, end_ - begin_);
    if (status == message_scanner::status::need_more) {
      break;
    }
    if (status != message_scanner::status::complete) {
      close_now();
      return;
    }
    const std::size_t size = scanner_.size();
    const std::size_t elements = scanner_.elements();
    scanner_.reset();
    accept_message(size, elements);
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

void session::accept_message(std::size_t size, std::size_t elements, const msgpack::object& decoded,
                             std::unique_ptr<msgpack::zone> decoded_zone) {
  const char* data = buffer_.get() + begin_;
  const bool takes_buffer = size >= kKeptBufferBytes;
  admitted_call admitted;
  std::unique_ptr<char[]> rest_buffer;
  const std::size_t rest = end_ - begin_ - size;
  if (decoded_zone) {
    admitted.small_tree = true;
    admitted.message = msgpack::object_handle(decoded, std::move(decoded_zone));
  } else {
    try {
      std::size_t offset = 0;
      bool referenced = false;
      // A zone of the tree's size: msgpack's default first block (8 KiB) cost a large allocation
      // for every small call. A small tree takes the zone the last call run here left.
      const std::size_t tree_bytes =
          elements * (sizeof(msgpack::object) + alignof(msgpack::object)) +
          (takes_buffer ? 0 : size);
      std::unique_ptr<msgpack::zone> zone;
      admitted.small_tree = tree_bytes <= kSmallTreeBytes;
      if (admitted.small_tree) {
        zone =
            spare_zone_ ? std::move(spare_zone_) : std::make_unique<msgpack::zone>(kSmallTreeBytes);
      } else {
        zone = std::make_unique<msgpack::zone>(tree_bytes);
      }
      // A small request is decoded by our own walk, which msgpack's parser would begin with
      // allocations of its own for every call.
      const msgpack::object tree = admitted.small_tree
                                       ? decode_small_tree(*zone, data, size, kMaxRequestDepth)
                                       : msgpack::unpack(*zone, data, size, offset, referenced,
                                                         takes_buffer ? refer_to_buffer : nullptr,
                                                         nullptr, request_unpack_limit());
      admitted.message = msgpack::object_handle(tree, std::move(zone));
      if (takes_buffer && rest > 0) {
        rest_buffer.reset(new char[rest + kReadChunk]);
      }
    } catch (const std::exception&) {
      close_now();  // a limit of the decoder, or no memory for the decoded tree
      return;
    }
  }
  const auto call = read_call(admitted.message.get());
  if (!call) {
    close_now();
    return;
  }
  admitted.call = *call;
  admitted.request_bytes = size;
  const std::size_t objects = elements * sizeof(msgpack::object);
  if (takes_buffer) {
    // The buffer goes with the call, counted as its own; what follows the request, part of a
    // read at most, moves to a new one.
    admitted.charge = capacity_ + objects;
    input_bytes_ -= capacity_;
    admitted.bytes = std::move(buffer_);
    if (rest > 0) {
      std::memcpy(rest_buffer.get(), data + size, rest);
      context_.budget.take_input(rest + kReadChunk);
      input_bytes_ += rest + kReadChunk;
    }
    buffer_ = std::move(rest_buffer);
    capacity_ = rest > 0 ? rest + kReadChunk : 0;
    begin_ = 0;
    end_ = rest;
    context_.budget.take_input(objects);
  } else {
    // The decoded tree holds a copy of the bytes and one object per value.
    admitted.charge = size + objects;
    begin_ += size;
    take_input_here(admitted.charge);
  }
  request_seen_ = true;
  message_completed_ = true;
  admitted.order = arrivals_++;
  // A client mostly calls one method again and again: its last name is looked up once.
  if (!last_method_found_ || admitted.call.method != last_method_name_) {
    last_method_name_.assign(admitted.call.method.data(), admitted.call.method.size());
    last_method_ = context_.methods.find(admitted.call.method);
    last_method_found_ = true;
  }
  const std::optional<dispatcher::method_info>& method = last_method_;
  if (replies_seen_.empty()) {
    replies_seen_.resize(context_.methods.size() + 1);
  }
  admitted.method_index = method ? method->index : replies_seen_.size() - 1;
  admitted.replies = &replies_seen_[admitted.method_index];
  admitted.waits = method && method->waits;
  admitted.ordered = method && method->ordered;
  admitted.waits_briefly = method && method->waits_briefly;
  input_bytes_ += admitted.charge;
  ++in_flight_;
  // A call whose reply may not fit the budgets waits, so that replies of calls not yet started
  // cannot pile up beyond them; calls keep their order of arrival.
  if (!held_back_.empty() || !may_start(admitted) || !reserve_start(admitted)) {
    hold_back(std::move(admitted));
    return;
  }
  hand_over(std::move(admitted), true);
}

void session::hold_back(admitted_call admitted) {
  if (closed_) {
    --in_flight_;
    input_bytes_ -= admitted.charge;
    give_back_input_here(admitted.charge);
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
  ++started_;
  const std::optional<std::size_t> expected = expected_reply_bytes(admitted);
  admitted.sized = expected.has_value();
  admitted.reserved = expected.value_or(0);
  if (!admitted.sized) {
    ++admitted.replies->unsized_running;
    ++unsized_running_;
  }
  reserved_bytes_ += admitted.reserved;
  context_.counters.in_progress.add(counter_stripe_, 1);
  if (admitted.ordered) {
    admitted.ticket = turns_->take_ticket();  // handed over in the order the calls came
  }
  const bool ran_short = context_.long_runs[admitted.method_index].load(std::memory_order_relaxed) <
                         kLongRunsToLeaveLoop;
  if (admitted.waits && !(admitted.waits_briefly && may_run_here && ran_short)) {
    auto waiting = std::make_shared<admitted_call>(std::move(admitted));
    context_.waiting.run([self = shared_from_this(), waiting] {
      self->execute(*waiting, false);
    });
    return;
  }
  if (may_run_here && ran_short) {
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
  context_.calls->submit(
      lane_, call_task([self = shared_from_this(), admitted = std::move(admitted)]() mutable {
        self->execute(admitted, false);
      }));
}

void session::release_held_back() {
  while (!held_back_.empty() && !closed_ && may_start(held_back_.front()) &&
         reserve_start(held_back_.front())) {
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

void session::execute(admitted_call& admitted, bool on_loop) {
  std::optional<call_turns::running> turn;
  if (admitted.ordered) {
    turn.emplace(turns_, admitted.ticket);
  }
  std::optional<made_reply> reply;
  bool drop = false;
  const std::uint64_t started = call_clock::now();
  // Nobody can receive the reply of a call whose connection is gone; a worker is better spent
  // on others. A call run as it is read has just seen the socket.
  if (!(on_loop ? gone_.load() : connection_gone())) {
    const incoming_call& call = admitted.call;
    try {
      dispatcher::reply outcome =
          context_.methods.call(admitted.method_index, call.method, *call.params,
                                context_.suppress_exceptions.load(std::memory_order_relaxed));
      if (!call.notification) {
        const msgpack::object nil;
        const msgpack::object& error = outcome.is_error ? outcome.value.get() : nil;
        const msgpack::object& result = outcome.is_error ? nil : outcome.value.get();
        // The array of four, its type code and the message id, then the two objects. Long runs
        // the result refers to (image pixels) go out from where they lie, so the result stays
        // with the reply until it is written.
        reply.emplace(16 + own_size_bound(error) + own_size_bound(result));
        pack_response(reply->bytes, call.msgid, error, result);
        if (reply->bytes.refers()) {
          reply->keeps = std::move(outcome.value);
        }
        // Counted here, not once the loop queues it: the next call to start must see it. The
        // reply takes the place of what its start reserved (see below), never beside it.
        queued_bytes_.fetch_add(reply->size());
        if (admitted.started_charge > 0) {
          context_.budget.give_back_reply(admitted.started_charge);
          unreturned_start_bytes_.fetch_sub(admitted.started_charge);
        }
        if (on_loop) {
          take_reply_here(reply->size());
        } else {
          context_.budget.take_reply(reply->size());
        }
        admitted.started_charge_returned = true;
      }
    } catch (...) {
      // An exception that is not suppressed, or no memory for the reply.
      reply.reset();
      drop = true;
    }
  }
  turn.reset();
  context_.counters.in_progress.sub(counter_stripe_, 1);
  // Written only when it changes, as below: the calls of a quick method leave the line shared.
  std::atomic<std::uint8_t>& long_runs = context_.long_runs[admitted.method_index];
  std::uint8_t runs_before = long_runs.load(std::memory_order_relaxed);
  if (call_clock::longer_than(started, kLongCall)) {
    while (
        runs_before < kLongRunsToLeaveLoop &&
        !long_runs.compare_exchange_weak(runs_before, runs_before + 1, std::memory_order_relaxed)) {
    }
  } else if (runs_before != 0) {
    long_runs.store(0, std::memory_order_relaxed);
  }
  if (reply && admitted.method_index < context_.last_reply_bytes.size()) {
    // Written only when it changes: many clients of one method then share the line unwritten.
    std::atomic<std::size_t>& last = context_.last_reply_bytes[admitted.method_index];
    if (last.load(std::memory_order_relaxed) != reply->size()) {
      last.store(reply->size(), std::memory_order_relaxed);
    }
  }
  if (!admitted.started_charge_returned && admitted.started_charge > 0) {
    context_.budget.give_back_reply(admitted.started_charge);
    unreturned_start_bytes_.fetch_sub(admitted.started_charge);
  }
  outcome done{drop,           admitted.charge,        admitted.replies, admitted.reserved,
               admitted.sized, admitted.started_charge};
  // The request's memory goes now, before the budget hears of it; on the loop, a small tree's
  // zone is kept for the next request.
  std::unique_ptr<msgpack::zone>& request_zone = admitted.message.zone();
  if (on_loop && !spare_zone_ && request_zone && admitted.small_tree) {
    request_zone->clear();
    spare_zone_ = std::move(request_zone);
  }
  admitted.message = msgpack::object_handle();
  admitted.bytes.reset();
  if (on_loop) {
    // Run on the loop, whose handler holds the session: finished here, as a dispatch would.
    finish(std::move(reply), done);
    return;
  }
  if (reply) {
    std::size_t sent = 0;
    const own_send sending = send_from_call_thread(*reply, sent);
    if (sending == own_send::whole || sending == own_send::failed) {
      const std::size_t size = reply->size();
      keep_small_reply_zone(reply->keeps.zone());
      reply.reset();  // freed before the budget hears of it
      queued_bytes_.fetch_sub(size);
      context_.budget.give_back_reply(size);
      if (sending == own_send::whole) {
        done.sent_whole = size;
      } else {
        done.drop = true;  // the connection broke, as a failed write of the loop's finds
      }
    } else if (sending == own_send::part) {
      done.sent_before = sent;
    }
  }
  loop_.dispatch(call_task([self = shared_from_this(), reply = std::move(reply), done]() mutable {
    self->finish(std::move(reply), done);
  }));
}

void session::finish(std::optional<made_reply> reply, const outcome& done) {
  const budget_poster poster{*this};
  --in_flight_;
  --started_;
  input_bytes_ -= done.charge;
  give_back_input_here(done.charge);
  started_bytes_ -= done.started_charge;  // given back to the server's budget already
  reserved_bytes_ -= done.reserved;
  method_replies& seen = *done.replies;
  if (!done.sized) {
    --seen.unsized_running;
    --unsized_running_;
  }
  if (reply || done.sent_whole > 0) {
    seen.largest = std::max(seen.largest, reply ? reply->size() : done.sent_whole);
    seen.sized = true;
  }
  if (closed_) {
    if (reply) {
      const std::size_t size = reply->size();
      reply.reset();
      queued_bytes_.fetch_sub(size);
      give_back_reply_here(size);
    }
    if (done.sent_before > 0) {
      socket_claimed_.store(false, std::memory_order_release);
    }
    return;
  }
  if (done.drop) {
    close_now();
    return;
  }
  if (done.sent_before > 0) {
    write_rest(std::move(*reply), done.sent_before);
  } else if (reply) {
    if (!queued_.empty() || write_pending_ || !send_alone(reply)) {
      queued_.push_back(std::move(*reply));
      if (!write_pending_) {
        start_write();
      }
    }
  } else if (!queued_.empty() && !write_pending_) {
    start_write();  // queued while the call's thread sent its own reply
  }
  // A call run by process leaves the rest to it.
  if (closed_ || running_here_) {
    return;
  }
  after_change();
}

void session::after_change() {
  release_held_back();
  if (!reading_) {
    process();
    return;
  }
  context_.budget.holder_shrank(this, held());
  note_state();
  refresh_memory_wait();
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
  give_back_input_here(capacity_);
  capacity_ = 0;
  begin_ = end_ = 0;
}

void session::start_read() {
  const std::size_t capacity = read_capacity_needed();
  const std::size_t growth = capacity - capacity_;
  if (growth > 0 && !context_.budget.try_take_input(this, growth, held(), alone())) {
    wait_for_memory(growth);
    return;
  }
  input_bytes_ += growth;
  try {
    make_read_space(capacity);
  } catch (const std::bad_alloc&) {
    input_bytes_ -= growth;
    give_back_input_here(growth);
    close_now();
    return;
  }
  reading_ = true;
  // Input that came while the connection did not read is taken in a turn of its own, so that a
  // long pipeline is read turn by turn rather than in ever deeper calls.
  if (readable_ && !read_posted_) {
    read_posted_ = true;
    loop_.post(call_task([self = shared_from_this()] {
      self->read_posted_ = false;
      self->try_read();
    }));
  }
}

void session::try_read() {
  if (closed_ || !reading_ || !readable_) {
    return;
  }
  const std::size_t room = capacity_ - end_;
  ssize_t got = 0;
  do {
    got = ::recv(fd_, buffer_.get() + end_, room, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    waits_in_socket_ = true;
    // Less than the room offered is all there was, and what comes next is an event of its
    // own; but an end or a reset that came before the event was told with it, not after.
    readable_ = static_cast<std::size_t>(got) == room || peer_ended_;
    on_read(static_cast<std::size_t>(got));
  } else if (got == 0) {
    on_end_of_input();
  } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
    readable_ = false;
  } else {
    const budget_poster poster{*this};
    reading_ = false;
    close_now();  // the connection broke
  }
}

// A lock-step client's next request is the only thing its loop can wait for when the loop serves
// it alone and it has nothing running, unsent or held: the loop then sleeps in the socket's own
// read, whose wake-up and one system call cost less than the epoll set's wait and the read after
// it. Nothing else needs the loop meanwhile but a close, which ends the read at once, or a task
// posted for a new connection or for stopping, which waits for the read's end, kInputWait at
// most. After a wait that ended with nothing the connection waits in the epoll set again until
// its next request.
bool session::wait_here() {
  if (!waits_in_socket_ || closed_ || !reading_ || readable_ || read_posted_ || peer_ended_ ||
      input_ended_ || write_pending_ || waiting_for_memory_ || in_flight_ != 0 ||
      !queued_.empty() || begin_ != end_) {
    return false;
  }
  const std::size_t room = capacity_ - end_;
  const ssize_t got = ::recv(fd_, buffer_.get() + end_, room, 0);
  if (got > 0) {
    readable_ = static_cast<std::size_t>(got) == room;
    on_read(static_cast<std::size_t>(got));
    return true;
  }
  if (got == 0) {
    on_end_of_input();
    return true;
  }
  if (errno == EINTR) {
    return true;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    waits_in_socket_ = false;  // a quiet client: the epoll set waits for it, without a timeout
    return false;
  }
  const budget_poster poster{*this};
  reading_ = false;
  close_now();  // the connection broke
  return true;
}

// The wait holds the session: no read or call may be left to keep it alive. A read and a call's
// start may both wait; the wait is for the smaller, and both are tried again when it ends.
void session::wait_for_memory(std::size_t bytes) {
  if (waiting_for_memory_) {
    if (bytes >= waiting_bytes_ && alone() == waiting_alone_) {
      return;
    }
    context_.budget.forget(this);
    bytes = std::min(bytes, waiting_bytes_);
  }
  waiting_for_memory_ = true;
  waiting_bytes_ = bytes;
  waiting_alone_ = alone();
  context_.budget.wait_for_room(this, bytes, held(), alone(), [self = shared_from_this()] {
    self->loop_.post(call_task([self] {
      self->waiting_for_memory_ = false;
      if (self->closed_) {
        return;
      }
      self->release_held_back();
      if (!self->closed_ && !self->reading_) {
        self->process();
      }
    }));
  });
  close_if_reset();
}

// A connection whose last call ended or whose replies are all written may now use the allowance
// past its limit (see memory_budget.h): a wait from before must say so.
void session::refresh_memory_wait() {
  if (waiting_for_memory_ && !closed_ && alone() != waiting_alone_) {
    wait_for_memory(waiting_bytes_);
  }
}

// With no read pending, a client that vanishes would go unnoticed and its buffer would stay
// held for ever; its socket stays watched, so a reset is an event, and one that came before is
// asked of the socket.
void session::close_if_reset() {
  if (!closed_ && connection_gone()) {
    close_now();
  }
}

void session::on_end_of_input() {
  const budget_poster poster{*this};
  reading_ = false;
  // A half-close: what arrived complete is owed its replies; a partial request never will be.
  input_ended_ = true;
  scanner_.reset();
  release_buffer();
  note_state();
  close_when_done();
}

void session::on_read(std::size_t bytes) {
  const budget_poster poster{*this};
  reading_ = false;
  end_ += bytes;
  process();
}

// Most replies of calls run off the loop fit the socket's buffer at once; one that does not goes
// on from the loop, from where its thread left it.
session::own_send session::send_from_call_thread(const made_reply& reply, std::size_t& sent) {
  sent = 0;
  bool unclaimed = false;
  if (gone_.load() || !socket_claimed_.compare_exchange_strong(
                          unclaimed, true, std::memory_order_acquire, std::memory_order_relaxed)) {
    return own_send::not_claimed;
  }
  thread_local std::vector<asio::const_buffer> views;
  thread_local std::vector<iovec> pieces;
  views.clear();
  reply.bytes.add_views(views);
  std::size_t next = 0;
  const gathered_send outcome = send_gathered(fd_, views, next, pieces, sent);
  if (outcome == gathered_send::failed) {
    socket_claimed_.store(false, std::memory_order_release);
    return own_send::failed;
  }
  if (outcome == gathered_send::all || sent == 0) {
    // With nothing sent the loop writes it all, as a reply it queues; its own attempt then
    // waits for the socket's word of room if there is none yet.
    socket_claimed_.store(false, std::memory_order_release);
    return sent == 0 ? own_send::not_claimed : own_send::whole;
  }
  return own_send::part;
}

// A lock-step client's reply is the only one there is: written from where it was made, as
// start_write would write a queue of one, without passing through the queue. False, with the
// reply left as it was, when a call's thread holds the sending side.
bool session::send_alone(std::optional<made_reply>& reply) {
  bool unclaimed = false;
  if (!socket_claimed_.compare_exchange_strong(unclaimed, true, std::memory_order_acquire,
                                               std::memory_order_relaxed)) {
    return false;
  }
  views_.clear();
  next_view_ = 0;
  reply->bytes.add_views(views_);
  std::size_t sent = 0;
  const gathered_send outcome = send_gathered(fd_, views_, next_view_, pieces_, sent);
  if (outcome == gathered_send::full) {
    // The rest goes when the socket says it has room, as a write in progress; the views are
    // taken again of the reply where it now lies, whose own bytes moved with it.
    write_pending_ = true;
    writing_.push_back(std::move(*reply));
    reply.reset();
    views_.clear();
    next_view_ = 0;
    writing_.back().bytes.add_views(views_);
    skip_sent(views_, next_view_, sent);
    return true;
  }
  const std::size_t size = reply->size();
  keep_small_reply_zone(reply->keeps.zone());
  reply.reset();  // freed before the budget hears of it
  socket_claimed_.store(false, std::memory_order_release);
  queued_bytes_.fetch_sub(size);
  give_back_reply_here(size);
  if (outcome == gathered_send::failed) {
    write_failed_ = true;
    close_now();
  }
  return true;
}

void session::write_rest(made_reply reply, std::size_t sent) {
  // The loop could not claim the socket meanwhile, so no write of its own is under way.
  write_pending_ = true;
  writing_.push_back(std::move(reply));
  views_.clear();
  next_view_ = 0;
  writing_.back().bytes.add_views(views_);
  skip_sent(views_, next_view_, sent);
  // Tried at once: the socket's word of room may have come before the loop knew of this write.
  if (continue_write()) {
    on_written();
  }
}

// Writes every queued reply in one gathered write; each reply is a buffer of its own, so a
// reply always leaves in one piece and several may leave together. Most writes fit the socket's
// send buffer at once, so the write is tried right here and only what remains waits for the
// socket, which saves a hand-over through the scheduler per reply.
void session::start_write() {
  bool unclaimed = false;
  if (!socket_claimed_.compare_exchange_strong(unclaimed, true, std::memory_order_acquire,
                                               std::memory_order_relaxed)) {
    return;  // a call's thread sends its own reply; its finish starts this write
  }
  write_pending_ = true;
  writing_.swap(queued_);
  views_.clear();
  next_view_ = 0;
  for (const made_reply& reply : writing_) {
    reply.bytes.add_views(views_);
  }
  if (continue_write()) {
    on_written();
  }
}

bool session::continue_write() {
  std::size_t sent = 0;
  const gathered_send outcome = send_gathered(fd_, views_, next_view_, pieces_, sent);
  if (outcome == gathered_send::failed) {
    write_failed_ = true;
  }
  // A full socket's rest goes when the socket says it has room.
  return outcome != gathered_send::full;
}

void session::on_written() {
  write_pending_ = false;
  std::size_t written = 0;
  for (made_reply& reply : writing_) {
    written += reply.size();
    keep_small_reply_zone(reply.keeps.zone());
  }
  // Freed before the budget hears of it, which may give the memory back to the system.
  writing_.clear();
  socket_claimed_.store(false, std::memory_order_release);
  queued_bytes_.fetch_sub(written);
  give_back_reply_here(written);
  if (write_failed_) {
    close_now();
    return;
  }
  if (!closed_ && !queued_.empty()) {
    start_write();
  }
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
  context_.budget.holder_gone(this);
  waits_for_request_since_.store(-1);
  idle_since_.store(-1);
  context_.counters.open.fetch_sub(1);
  // The descriptor stays open until the session ends, so that workers may still ask it.
  ::shutdown(fd_, SHUT_RDWR);
  loop_.forget(fd_);
  reading_ = false;
  // A write in progress gives back its own replies as it ends, in a turn of its own.
  if (write_pending_) {
    loop_.post(call_task([self = shared_from_this()] {
      const budget_poster poster{*self};
      self->write_failed_ = true;
      self->on_written();
    }));
  }
  std::size_t unsent = 0;
  for (const made_reply& reply : queued_) {
    unsent += reply.size();
  }
  queued_.clear();
  queued_bytes_.fetch_sub(unsent);
  give_back_reply_here(unsent);
  std::size_t skipped_bytes = 0;
  for (const admitted_call& skipped : held_back_) {
    skipped_bytes += skipped.charge;
  }
  in_flight_ -= held_back_.size();
  context_.counters.held_back.fetch_sub(held_back_.size());
  held_back_.clear();
  input_bytes_ -= skipped_bytes;
  give_back_input_here(skipped_bytes);
  release_buffer();
  post_budget();
}

}  // namespace rpc::internal
