/*
 * Collects the exceptions of one step and throws them again at its end, alone or joined into one.
 */
#include "corelib/physics/stepped_failures.h"

namespace qalt {
namespace {

std::string joinedMessages(const std::vector<SteppedFailure>& failures) {
  std::string text;
  for (const SteppedFailure& failure : failures) {
    // Tests the text, not the position, so messages "", "a" and "b" give "a; b".
    if (!text.empty()) {
      text += "; ";
    }
    text += failureMessage(failure.error);
  }
  return text;
}

}  // namespace

// The base is built before the member, so the messages are read before the vector is moved from.
SteppedFailures::SteppedFailures(std::vector<SteppedFailure> failures)
    : std::runtime_error(joinedMessages(failures)), failures_(std::move(failures)) {}

std::string failureMessage(const std::exception_ptr& error) {
  try {
    // Rethrowing is the only way to look inside an exception_ptr; it must not be null.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "";
  }
}

void SteppedFailureList::add(const void* source, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const SteppedFailures& several) {
    // The inner failures keep their own sources, and the source passed in is dropped.
    failures_.insert(failures_.end(), several.failures().begin(), several.failures().end());
  } catch (...) {
    failures_.push_back({source, error});
  }
}

void SteppedFailureList::append(SteppedFailureList& other) {
  failures_.insert(failures_.end(), other.failures_.begin(), other.failures_.end());
  other.failures_.clear();
}

void SteppedFailureList::rethrow() {
  if (failures_.empty()) {
    return;
  }
  if (failures_.size() == 1) {
    std::exception_ptr only = failures_.front().error;
    // Emptied before the throw, so the list can be used again; the local pointer keeps the
    // exception alive.
    failures_.clear();
    std::rethrow_exception(only);
  }
  throw SteppedFailures(take());
}

}  // namespace qalt
