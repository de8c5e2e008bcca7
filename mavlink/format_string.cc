/*
 * Measures with one vsnprintf pass and writes with a second, each on its own va_list because a
 * pass leaves the list it was given indeterminate.
 */
#include "mavlink/format_string.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace dadizuradu {

std::string formatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int size = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (size < 0) {
    va_end(args);
    return std::string();
  }
  std::vector<char> buffer(static_cast<size_t>(size) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  va_end(args);
  return std::string(buffer.data());
}

}  // namespace dadizuradu
