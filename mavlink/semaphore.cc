#include "mavlink/semaphore.h"

#include <errno.h>
#include <semaphore.h>
#include <time.h>

#include <stdexcept>
#include <string>

#include "mavlink/format_string.h"

namespace dadizuradu {
namespace {

std::runtime_error semaphoreError(const char* format, int error) {
  return std::runtime_error(formatString(format, error));
}

#if defined(__SANITIZE_THREAD__)
#define QALT_SEMAPHORE_WALL_CLOCK 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QALT_SEMAPHORE_WALL_CLOCK 1
#endif
#endif

// Time-outs run on the monotonic clock, so a step of the wall clock neither stretches nor cuts
// them. The thread sanitizer does not see sem_clockwait (it would miss the ordering the
// semaphore gives), so its builds keep the wall-clock wait.
#ifdef QALT_SEMAPHORE_WALL_CLOCK
constexpr clockid_t kDeadlineClock = CLOCK_REALTIME;
int timedWait(sem_t* sem, const timespec& deadline) {
  return sem_timedwait(sem, &deadline);
}
#else
constexpr clockid_t kDeadlineClock = CLOCK_MONOTONIC;
int timedWait(sem_t* sem, const timespec& deadline) {
  return sem_clockwait(sem, CLOCK_MONOTONIC, &deadline);
}
#endif

}  // namespace

// The platform semaphore lives in its own allocation: a sem_t must never move.
struct Semaphore::Holder {
  sem_t sem;
};

Semaphore::Semaphore() : holder_(std::make_unique<Holder>()) {
  if (sem_init(&holder_->sem, 0, 0) != 0) {
    throw semaphoreError("CreateSemaphore failed with errno=%d!\n", errno);
  }
}

Semaphore::~Semaphore() {
  sem_destroy(&holder_->sem);
}

void Semaphore::post() {
  if (sem_post(&holder_->sem) != 0) {
    throw semaphoreError("ReleaseSemaphore failed with errno=%d!\n", errno);
  }
}

void Semaphore::wait() {
  while (sem_wait(&holder_->sem) != 0) {
    if (errno != EINTR) {
      throw semaphoreError("WaitForSingleObjectEx failed with unexpected errno=%d!\n", errno);
    }
  }
}

bool Semaphore::waitTimed(int milliseconds) {
  if (milliseconds < 0) {
    wait();
    return true;
  }
  if (sem_trywait(&holder_->sem) == 0) {
    return true;
  }
  if (milliseconds == 0) {
    if (errno == EAGAIN || errno == EINTR) {
      return false;
    }
    throw semaphoreError("WaitForSingleObjectEx failed with errno=%d!\n", errno);
  }
  timespec deadline{};
  clock_gettime(kDeadlineClock, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (timedWait(&holder_->sem, deadline) != 0) {
    if (errno == ETIMEDOUT) {
      return false;
    }
    if (errno != EINTR) {
      throw semaphoreError("WaitForSingleObjectEx failed with errno=%d!\n", errno);
    }
  }
  return true;
}

}  // namespace dadizuradu
