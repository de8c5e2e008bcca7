#pragma once

#include <thread>

namespace common_utils {
namespace Utils {

// When `thread` still holds a thread (running, or finished but not joined), logs
// "thread was cleaned up!" at warning level and detaches it, leaving the object empty.
void reportThreadCleanup(std::thread& thread);

}  // namespace Utils
}  // namespace common_utils
