#ifndef MAVLINK_SEMAPHORE_H_
#define MAVLINK_SEMAPHORE_H_

#include <memory>

namespace dadizuradu {

// A counting semaphore that starts at 0 (maximum 2147483647). post and the waits may be
// called from any threads at once. Failures of the platform semaphore throw
// std::runtime_error with the platform's error number in the text.
class Semaphore {
 public:
  Semaphore();
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Raises the count by one, waking one waiter.
  void post();
  // Waits without time limit until the count is positive, then takes one.
  void wait();
  // Waits at most `milliseconds` (a negative value waits without limit); true when a count
  // was taken, false on time-out.
  bool waitTimed(int milliseconds);

 private:
  struct Holder;
  std::unique_ptr<Holder> holder_;
};

}  // namespace dadizuradu

#endif  // MAVLINK_SEMAPHORE_H_
