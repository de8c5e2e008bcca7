#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qalt {

// One member's failure during a step, with the member (or body) that raised it.
struct SteppedFailure {
  const void* source;
  std::exception_ptr error;
};

// Several members failed in one step. Each failure is kept, in step order, so the owner can log
// every one; what() joins their messages with "; ".
class SteppedFailures : public std::runtime_error {
 public:
  explicit SteppedFailures(std::vector<SteppedFailure> failures);
  const std::vector<SteppedFailure>& failures() const { return failures_; }

 private:
  std::vector<SteppedFailure> failures_;
};

// The message of a failure, or empty for an exception that is not a standard one.
std::string failureMessage(const std::exception_ptr& error);

// Gathers the failures of one step, so one failing member neither stops the others nor hides
// their failures.
class SteppedFailureList {
 public:
  // Runs `step`, keeping what it throws; a SteppedFailures is taken apart into its failures.
  template <typename Step>
  void run(const void* source, Step&& step) {
    try {
      step();
    } catch (...) {
      add(source, std::current_exception());
    }
  }

  // Moves `other`'s failures to the end of this list, in their order.
  void append(SteppedFailureList& other);

  bool empty() const { return failures_.empty(); }
  const std::vector<SteppedFailure>& failures() const { return failures_; }
  std::vector<SteppedFailure> take() { return std::move(failures_); }

  // Nothing when none failed; a single failure as it was thrown; several as SteppedFailures.
  void rethrow();

 private:
  void add(const void* source, const std::exception_ptr& error);

  std::vector<SteppedFailure> failures_;
};

}  // namespace qalt
