#include "mprpc/session.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "mprpc/limits.h"

namespace rpc::internal {
namespace {

// Bytes of free space each read offers; also the buffer a connection starts with.
constexpr std::size_t kReadChunk = std::size_t{64} << 10;
// A buffer that grew beyond this for a big request is given back once it is empty.
constexpr std::size_t kKeptBufferBytes = std::size_t{1} << 20;
// The buffer never needs more than one request, a split header and one read.
constexpr std::size_t kMaxBufferBytes = kMaxRequestBytes + 16 + kReadChunk;

constexpr message_scanner::limits kRequestLimits{kMaxRequestBytes, kMaxRequestElements,
                                                 kMaxRequestDepth};

const msgpack::unpack_limit& request_unpack_limit() {
  static const msgpack::unpack_limit limit(kMaxRequestElements, kMaxRequestElements / 2,
                                           kMaxRequestBytes, kMaxRequestBytes, kMaxRequestBytes,
                                           kMaxRequestDepth);
  return limit;
}

}  // namespace

session::session(asio::ip::tcp::socket socket, const session_context& context)
    : socket_(std::move(socket)),
      strand_(asio::make_strand(context.io)),
      context_(context),
      scanner_(kRequestLimits) {
  // Writes are tried at once and must not block the worker that tries them.
  asio::error_code ignored;
  socket_.non_blocking(true, ignored);
}

void session::start() {
  asio::post(strand_, [self = shared_from_this()] {
    self->process();
  });
}

void session::close() {
  asio::post(strand_, [self = shared_from_this()] {
    self->close_now();
  });
}

bool session::can_take_more() const {
  return in_flight_ < kMaxRequestsInFlight && queued_bytes_ < kMaxQueuedReplyBytes;
}

// Hands every complete message in the buffer to the workers, then reads on unless the
// connection already has as much in flight as it may.
void session::process() {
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
    accept_message(buffer_.get() + begin_, size);
    scanner_.reset();
    begin_ += size;
  }
  if (closed_) {
    return;
  }
  if (begin_ == end_) {
    begin_ = end_ = 0;
    if (capacity_ > kKeptBufferBytes) {
      buffer_.reset();
      capacity_ = 0;
    }
  }
  if (!reading_ && can_take_more()) {
    start_read();
  }
}

void session::accept_message(const char* data, std::size_t size) {
  msgpack::object_handle message;
  try {
    std::size_t offset = 0;
    message = msgpack::unpack(data, size, offset, nullptr, nullptr, request_unpack_limit());
  } catch (const std::exception&) {
    close_now();  // a limit of the decoder, or no memory for the decoded tree
    return;
  }
  const auto call = read_call(message.get());
  if (!call) {
    close_now();
    return;
  }
  ++in_flight_;
  // Deferred, the call runs on this thread once the read is re-armed, unless another worker
  // takes it first; a lone request thus costs no hand-over between threads.
  asio::defer(context_.io,
              [self = shared_from_this(), message = std::move(message), envelope = *call] {
                self->execute(envelope);
              });
}

void session::execute(const incoming_call& call) {
  std::optional<msgpack::sbuffer> reply;
  bool drop = false;
  try {
    const dispatcher::reply outcome = context_.methods.call(
        call.method, *call.params, context_.suppress_exceptions.load(std::memory_order_relaxed));
    if (!call.notification) {
      const msgpack::object nil;
      reply.emplace();
      pack_response(*reply, call.msgid, outcome.is_error ? outcome.value.get() : nil,
                    outcome.is_error ? nil : outcome.value.get());
    }
  } catch (...) {
    // An exception that is not suppressed, or no memory for the reply.
    reply.reset();
    drop = true;
  }
  asio::dispatch(strand_, [self = shared_from_this(), reply = std::move(reply), drop]() mutable {
    self->finish(std::move(reply), drop);
  });
}

void session::finish(std::optional<msgpack::sbuffer> reply, bool drop) {
  --in_flight_;
  if (closed_) {
    return;
  }
  if (drop) {
    close_now();
    return;
  }
  if (reply) {
    queued_bytes_ += reply->size();
    queued_.push_back(std::move(*reply));
    if (!write_pending_) {
      start_write();
    }
  }
  if (!reading_) {
    process();
  }
}

void session::make_read_space() {
  if (capacity_ - end_ >= kReadChunk) {
    return;
  }
  const std::size_t used = end_ - begin_;
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, used);
    begin_ = 0;
    end_ = used;
    if (capacity_ - end_ >= kReadChunk) {
      return;
    }
  }
  const std::size_t grown =
      std::min(std::max({capacity_ * 2, end_ + kReadChunk, kReadChunk}), kMaxBufferBytes);
  std::unique_ptr<char[]> bigger(new char[grown]);
  if (used > 0) {
    std::memcpy(bigger.get(), buffer_.get(), used);
  }
  buffer_ = std::move(bigger);
  capacity_ = grown;
}

void session::start_read() {
  try {
    make_read_space();
  } catch (const std::bad_alloc&) {
    close_now();
    return;
  }
  reading_ = true;
  socket_.async_read_some(
      asio::buffer(buffer_.get() + end_, capacity_ - end_),
      asio::bind_executor(
          strand_, [self = shared_from_this()](const asio::error_code& error, std::size_t bytes) {
            self->on_read(error, bytes);
          }));
}

void session::on_read(const asio::error_code& error, std::size_t bytes) {
  reading_ = false;
  if (error) {
    close_now();  // the peer closed, the connection broke, or close() cancelled the read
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
                    asio::bind_executor(strand_, [self = shared_from_this()](
                                                     const asio::error_code& error, std::size_t) {
                      self->on_write(error);
                    }));
}

void session::on_write(const asio::error_code& error) {
  write_pending_ = false;
  for (const msgpack::sbuffer& reply : writing_) {
    queued_bytes_ -= reply.size();
  }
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
  if (!reading_) {
    process();
  }
}

void session::close_now() {
  if (closed_) {
    return;
  }
  closed_ = true;
  asio::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  queued_.clear();
}

}  // namespace rpc::internal
