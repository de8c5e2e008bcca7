#pragma once

#include <string>

namespace common_utils {
namespace Utils {

// printf-style formatting into a string of whatever length the result needs. The format must be
// a literal of the calling code; outside text goes in through "%s", never as the format.
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Lower-cases each byte with the C library's single-byte rule (ASCII letters only in the C locale).
std::string toLowerCopy(const std::string& text);

// UTF-8 <-> UTF-16 conversion. Malformed input (bad bytes, overlong forms, lone surrogates)
// throws std::range_error "bad conversion".
std::u16string toWideString(const std::string& utf8);
std::string toUtf8String(const std::u16string& wide);

}  // namespace Utils
}  // namespace common_utils
