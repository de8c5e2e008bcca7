/*
 * Makes ordered calls begin one after another: constructing a `running` blocks until the turn
 * equals its ticket, and under_way() or the destructor passes the turn on. A thread-local pointer
 * lets call_under_way() find the call its thread is running.
 */
#include "mprpc/call_order.h"

#include <utility>

namespace rpc {
namespace internal {
namespace {

thread_local call_turns::running* current_call = nullptr;

}  // namespace

call_turns::running::running(std::shared_ptr<call_turns> turns, std::uint64_t ticket)
    : turns_(std::move(turns)), ticket_(ticket), outer_(current_call) {
  std::unique_lock<std::mutex> lock(turns_->mutex_);
  turns_->moved_.wait(lock, [this] {
    return turns_->turn_ == ticket_ || turns_->ended_;
  });
  current_call = this;
}

call_turns::running::~running() {
  under_way();
  current_call = outer_;
}

void call_turns::running::under_way() {
  if (given_on_) {
    return;
  }
  given_on_ = true;
  {
    std::lock_guard<std::mutex> lock(turns_->mutex_);
    // After end(), a call may run before its turn; it must not then advance a turn that belongs to
    // another ticket.
    if (turns_->turn_ == ticket_) {
      ++turns_->turn_;
    }
  }
  turns_->moved_.notify_all();
}

void call_turns::end() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  moved_.notify_all();
}

}  // namespace internal

void call_under_way() {
  if (internal::call_turns::running* call = internal::current_call) {
    call->under_way();
  }
}

}  // namespace rpc
