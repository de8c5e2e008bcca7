#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <asio/buffer.hpp>
#include <msgpack.hpp>

#include "mprpc/call_order.h"
#include "mprpc/call_scheduler.h"
#include "mprpc/dispatcher.h"
#include "mprpc/event_loop.h"
#include "mprpc/memory_budget.h"
#include "mprpc/message_scanner.h"
#include "mprpc/object_writer.h"
#include "mprpc/protocol.h"
#include "mprpc/striped_counter.h"
#include "mprpc/waiting_call_pool.h"

namespace rpc::internal {

// Counts over all connections of a server, for its stats.
struct session_counters {
  std::atomic<std::size_t> open{0};
  // Calls handed to the workers and not finished: changed by every call, read by statistics.
  striped_counter in_progress;
  std::atomic<std::size_t> held_back{0};  // calls waiting for their connection's replies
};

// What the server shares with its connections; it outlives them while they can run.
struct session_context {
  // Where calls go that do not run on their connection's own event loop: calls received before
  // the last of a read, calls released after being held back, and calls of methods that took
  // long last time. Set when serving starts, before any connection exists.
  call_scheduler* calls = nullptr;
  const dispatcher& methods;
  const std::atomic<bool>& suppress_exceptions;
  memory_budget& budget;
  session_counters& counters;
  waiting_call_pool& waiting;  // runs the calls of methods marked as waiting
  // The last reply size of each method over all connections (by method index), for connections
  // that have not seen one of their own.
  std::vector<std::atomic<std::size_t>>& last_reply_bytes;
  // How many calls of a method whose reply size is not known yet may run at once on one
  // connection: the worker count, as many as could ever run before there were waiting methods.
  const std::atomic<std::size_t>& unsized_calls_per_method;
  // By method index (the last for unbound names): how many of the method's last calls in a row
  // ran longer than a call may hold its connection's event loop, which other connections share.
  std::vector<std::atomic<std::uint8_t>>& long_runs;
};

// One client connection. Everything that touches the socket or the buffers runs on the
// connection's event loop, which one thread runs and a few other connections share. The last
// call of what one read brought runs on that thread itself, before the connection reads on, so a
// lock-step client's round trip passes no call between threads; other calls run on the call
// workers, so a slow call holds neither the reading of the next request nor the writing of other
// replies. A method whose last call ran long runs on the call workers too, so that it does not
// hold the loop's other connections. Calls of methods that wait on the simulation run on threads
// of their own, so they never hold a worker; those of a method that waits briefly run as a short
// call does while its last call ran short.
//
// The connection's reply budget (kMaxQueuedReplyBytes) covers the replies queued for sending
// and those being made: a call starts only while the replies queued plus the largest reply each
// running call's method has made on this connection leave room for its own method's largest, so
// a client that does not read cannot make the server hold much more than its budget. Methods
// whose reply size is not known yet (on this connection or, last, on any) run at most as many at
// a time as the server has workers.
//
// What the connection holds counts against the server's memory budget as well (see
// memory_budget.h): its receive buffer, its requests from arrival until answered, and from a
// call's start its expected reply and as much again as its request, which the handler's
// conversions take (calls of a few KiB are counted by their replies alone). A request of a megabyte
// or more takes the buffer it arrived in, so that its strings and binaries are not copied. When the
// budget has no room, reading stops and calls wait to start; nothing is dropped.
//
// When the peer ends its input (a half-close), the calls already received still run and their
// replies are written before the connection closes. When the connection is gone (reset, a failed
// write, bad input, `close`), calls that have not started are skipped.
//
// The socket stays in its loop's epoll set from start to close and is read directly while it
// has input: a read that fills less than the room it was offered took all there was, and the
// next arrival is an event of its own, so no read is tried that can only find nothing. A loop
// that serves a lock-step connection alone sleeps in its socket's read instead (see wait_here).
//
// A call that ran off the loop sends its own reply from its thread when nothing else is being
// written, and leaves only its accounts to the loop: waking the loop to write a reply cost every
// such call a scheduler round trip before its client had the first byte. One writer at a time
// holds the socket's sending side (socket_claimed_); what its thread cannot send without waiting
// goes on from the loop, which keeps the claim until it is all written.
class session : public event_loop::watcher, public std::enable_shared_from_this<session> {
 public:
  // `socket` (a connected TCP socket, which the session closes as it ends) is served by `loop`,
  // whose one thread runs the connection; `loop_sessions` counts the loop's connections and is
  // decremented when this one ends.
  session(int socket, event_loop& loop, std::atomic<std::size_t>& loop_sessions,
          const session_context& context);
  ~session() override;

  // Begins reading; call once, after the session is owned by a shared_ptr.
  void start();
  // The loop's word of a change of the socket's readiness.
  void on_events(std::uint32_t events) override;
  // The loop has nothing to do and serves this connection alone: waits for its next request in
  // the socket's read when it has nothing else going on.
  bool wait_here() override;
  // Closes the connection from any thread; running calls finish and their replies are dropped.
  void close();

  // For the server's checks, from any thread, on a coarse monotonic clock (ns), or -1:
  // since when the connection waits for bytes of a request the server is reading (the first
  // one, after connecting, or the rest of one begun)...
  std::int64_t waits_for_request_since() const {
    return waits_for_request_since_.load(std::memory_order_relaxed);
  }
  // ...and since when it has nothing in flight, no partial request and nothing to write.
  std::int64_t idle_since() const { return idle_since_.load(std::memory_order_relaxed); }
  // Whether it was closed, or is being closed.
  bool gone() const { return gone_.load(); }

  // The coarse monotonic clock of the two above.
  static std::int64_t coarse_now_ns();

 private:
  // What the connection has seen of one method's replies; unbound names share one entry.
  struct method_replies {
    std::size_t largest = 0;  // bytes
    bool sized = false;       // a call of it has finished
    std::size_t unsized_running = 0;
  };

  // A received call and the decoded message it points into.
  struct admitted_call {
    std::unique_ptr<char[]> bytes;  // the buffer it arrived in, when it took it
    msgpack::object_handle message;
    incoming_call call;
    std::size_t charge;   // input bytes the budget counts for it until it finishes
    std::uint64_t order;  // of arrival on the connection
    std::size_t method_index = 0;
    method_replies* replies = nullptr;
    bool waits = false;
    bool ordered = false;
    std::uint64_t ticket = 0;  // its turn among the connection's ordered calls
    bool waits_briefly = false;
    std::size_t reserved = 0;  // reply bytes counted for it while it runs
    bool sized = false;        // reserved from a size seen before
    std::size_t request_bytes = 0;
    bool small_tree = false;         // its tree lies in a zone of kSmallTreeBytes
    std::size_t started_charge = 0;  // taken from the server's budget as it started
    bool started_charge_returned = false;
  };

  // A reply made and not yet written: its bytes, and the result that holds the pieces they refer
  // to (kept only while there are such pieces).
  struct made_reply {
    explicit made_reply(std::size_t own_bytes) : bytes(own_bytes) {}
    gathered_reply bytes;
    msgpack::object_handle keeps;
    std::size_t size() const { return bytes.size(); }
  };

  // What a finished call hands back to the strand beside its reply.
  struct outcome {
    bool drop = false;
    std::size_t charge = 0;
    method_replies* replies = nullptr;
    std::size_t reserved = 0;
    bool sized = false;
    std::size_t started_charge = 0;
    // The size of a reply its call's thread wrote whole, given back already (no reply comes).
    std::size_t sent_whole = 0;
    // Bytes of the reply that comes which its call's thread wrote before the socket was full:
    // the thread kept the sending side for the loop, which writes the rest.
    std::size_t sent_before = 0;
  };

  // How a call's thread fared with its own reply.
  enum class own_send { not_claimed, whole, part, failed };

  bool can_take_more() const;
  bool replies_at_limit() const;
  std::size_t committed_reply_bytes() const;
  bool may_start(const admitted_call& admitted) const;
  // Takes the server-wide share of a call's start; false, and a wait for room, without it.
  bool reserve_start(admitted_call& admitted);
  // What the connection holds of the server's budget.
  std::size_t held() const;
  // Whether it has nothing started or unsent, nothing that will give memory back by itself.
  bool alone() const;
  // Of this connection's own replies of the method, else the last of any; nothing when none.
  std::optional<std::size_t> expected_reply_bytes(const admitted_call& admitted) const;
  void process();
  void process_input();
  // Takes the message of `size` bytes at begin_ and moves past it; decoded already into
  // `decoded_zone` when that is given.
  void accept_message(std::size_t size, std::size_t elements,
                      const msgpack::object& decoded = msgpack::object(),
                      std::unique_ptr<msgpack::zone> decoded_zone = nullptr);
  // With `may_run_here`, the call may run on this thread at the end of process.
  void hand_over(admitted_call admitted, bool may_run_here);
  void defer_call(admitted_call admitted);
  void hold_back(admitted_call admitted);
  void release_held_back();
  bool connection_gone() const;
  // `on_loop`: run on the connection's loop as it was read, not by a worker.
  void execute(admitted_call& admitted, bool on_loop);
  void finish(std::optional<made_reply> reply, const outcome& done);
  std::size_t read_capacity_needed() const;
  void make_read_space(std::size_t capacity);
  void release_buffer();
  void start_read();
  void wait_for_memory(std::size_t bytes);
  void refresh_memory_wait();
  // Publishes the connection's state for waits_for_request_since and idle_since.
  void note_state();
  // The server's budget hears of small amounts taken and given back on the loop only as the
  // loop leaves the connection (see post_budget): a lock-step call takes and gives back its
  // request and reply within one turn of the loop, and so changes the lines all connections
  // share not at all.
  void take_input_here(std::size_t bytes);
  void give_back_input_here(std::size_t bytes);
  void take_reply_here(std::size_t bytes);
  void give_back_reply_here(std::size_t bytes);
  void post_budget();
  // Posts what is unposted as the loop leaves the connection, however it leaves.
  struct budget_poster {
    session& owner;
    ~budget_poster() { owner.post_budget(); }
  };
  // Closes the connection when the peer reset it while nothing is read.
  void close_if_reset();
  // Reads what the socket has while the connection reads; on the loop.
  void try_read();
  void on_read(std::size_t bytes);
  void on_end_of_input();
  // Off the loop: sends `reply` from here when the sending side is free; `sent` is what went.
  own_send send_from_call_thread(const made_reply& reply, std::size_t& sent);
  // On the loop: writes the rest of a reply whose call's thread sent `sent` bytes of it and left
  // the sending side claimed.
  void write_rest(made_reply reply, std::size_t sent);
  // On the loop, with nothing queued or being written: sends `reply` at once and takes it
  // (the loop writes on what the socket does not take); false when the sending side is taken.
  bool send_alone(std::optional<made_reply>& reply);
  void start_write();
  // Sends what is left of writing_ until it is all gone or the socket's buffer is full; true
  // when the write ended (all of it went, or the socket failed).
  bool continue_write();
  // Gives back what the ended write held and writes what was queued meanwhile; the caller
  // settles what that makes possible.
  void on_written();
  // What a finished call or write lets the connection do next, and its accounts.
  void after_change();
  void close_when_done();
  void close_now();

  const int fd_;  // the socket, also asked by workers
  event_loop& loop_;
  std::atomic<std::size_t>& loop_sessions_;
  session_context context_;
  std::shared_ptr<call_scheduler::lane> lane_;
  const std::size_t counter_stripe_;  // this connection's stripe of the shared call counters
  message_scanner scanner_;

  // Received bytes in [begin_, end_) of a buffer of capacity_.
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;

  std::deque<admitted_call> held_back_;    // received while the replies were at their limit
  std::optional<admitted_call> run_here_;  // the last call received, to run at the end of process
  bool running_here_ = false;
  std::vector<made_reply> queued_;         // replies waiting for the next write
  std::vector<made_reply> writing_;        // replies of the write in progress
  std::vector<asio::const_buffer> views_;  // what is left of writing_, as one gathered write
  std::size_t next_view_ = 0;              // the first of views_ not written in full
  std::vector<iovec> pieces_;              // of one sendmsg
  // Whoever sends on the socket now: the loop for its write in progress (write_pending_), or a
  // call's thread sending its own reply. Taken and given back by that one alone.
  std::atomic<bool> socket_claimed_{false};
  std::size_t input_bytes_ = 0;  // capacity_ and the charges of unfinished calls
  // Small amounts taken (positive) or given back (negative) on the loop that the server's budget
  // has not heard of yet.
  std::ptrdiff_t unposted_input_ = 0;
  std::ptrdiff_t unposted_reply_ = 0;
  // The name of the method last called, and what the method table says of it.
  std::string last_method_name_;
  std::optional<dispatcher::method_info> last_method_;
  bool last_method_found_ = false;  // whether the two above were set
  // The zone of the last small request run on the loop, emptied, for the next one.
  std::unique_ptr<msgpack::zone> spare_zone_;
  // Replies made and not yet written: on their way to the strand, in queued_ and in writing_.
  // Workers read it before they start a call.
  std::atomic<std::size_t> queued_bytes_{0};
  std::size_t in_flight_ = 0;       // calls received and not finished, held back or not
  std::size_t reserved_bytes_ = 0;  // the reserved of the calls handed over and not finished
  std::size_t unsized_running_ = 0;
  std::size_t started_ = 0;        // calls handed over and not finished
  std::size_t started_bytes_ = 0;  // their started_charge
  // Of those, what the server's budget still counts: a call gives it back as it ends.
  std::atomic<std::size_t> unreturned_start_bytes_{0};
  std::size_t waiting_bytes_ = 0;
  bool waiting_alone_ = false;                // what the wait for memory is for
  std::vector<method_replies> replies_seen_;  // by method index; the last for unbound names
  const std::shared_ptr<call_turns> turns_ = std::make_shared<call_turns>();
  std::uint64_t arrivals_ = 0;
  bool reading_ = false;  // the buffer has room for input, which is read as it comes
  // The socket may have input not read yet: it changed since a read last took all there was.
  bool readable_ = true;
  bool read_posted_ = false;
  // Its last read found a request: the next is waited for in the socket (see wait_here).
  bool waits_in_socket_ = false;
  bool peer_ended_ = false;  // an event told of the peer's end of input, or of a reset
  bool write_pending_ = false;
  bool write_failed_ = false;
  bool waiting_for_memory_ = false;
  bool input_ended_ = false;  // the peer sent end-of-file
  bool closed_ = false;
  bool request_seen_ = false;       // a whole request arrived
  bool message_completed_ = false;  // since the last note_state
  std::int64_t waits_since_ = -1;   // the values of the two below, on the loop
  std::int64_t idle_since_mirror_ = -1;
  std::atomic<std::int64_t> waits_for_request_since_{-1};
  std::atomic<std::int64_t> idle_since_{-1};
  std::atomic<bool> gone_{false};  // closed_, for the workers and the server
};

}  // namespace rpc::internal
