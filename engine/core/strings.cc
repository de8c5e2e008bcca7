/*
 * Compares, lowers, orders and hashes text folding just A to Z, so results do not depend on the
 * locale.
 */
#include "engine/core/strings.h"

#include <functional>

namespace engine {
namespace {
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i]))
      return false;
  }
  return true;
}

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const char x = Lower(a[i]), y = Lower(b[i]);
    // Compared unsigned, so bytes above 127 sort after ASCII whether or not char is signed.
    if (x != y)
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

size_t CaseInsensitiveHash::operator()(std::string_view s) const {
  // Hashes the lowered copy, since names equal under EqualsIgnoreCase must hash alike.
  return std::hash<std::string>()(ToLowerAscii(s));
}

}  // namespace engine
