#ifndef MAVLINK_FORMAT_STRING_H_
#define MAVLINK_FORMAT_STRING_H_

#include <string>

namespace dadizuradu {

// printf-style formatting into a string of any length; the empty string when the format cannot
// be rendered. The library's own, so it depends on nothing of the simulator.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dadizuradu

#endif  // MAVLINK_FORMAT_STRING_H_
