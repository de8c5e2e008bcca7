#ifndef MAVLINK_THREAD_NAME_H_
#define MAVLINK_THREAD_NAME_H_

#include <string>

namespace dadizuradu {

// Names the calling thread (as tools such as debuggers and `ps -L` show it). The platform
// keeps at most 15 bytes of a name; a longer UTF-8 name is cut at a character boundary.
// Returns true when the platform took the name; callers may ignore the result.
bool setCurrentThreadName(const std::string& name);

}  // namespace dadizuradu

#endif  // MAVLINK_THREAD_NAME_H_
