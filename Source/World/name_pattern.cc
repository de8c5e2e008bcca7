// The inlined matcher code of libstdc++'s regex trips GCC's maybe-uninitialized analysis in the
// sanitizer builds; the warning state is taken where that code is read, so this comes before
// every header.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "Source/World/name_pattern.h"

#include <regex>
#include <stdexcept>

namespace qalt {

struct NamePattern::Expression {
  std::regex regex;
};

NamePattern::NamePattern(const std::string& pattern, bool ignore_case)
    : expression_(std::make_unique<Expression>()) {
  auto flags = std::regex::ECMAScript | std::regex::optimize;
  if (ignore_case) {
    flags |= std::regex::icase;
  }
  try {
    expression_->regex = std::regex(pattern, flags);
  } catch (const std::regex_error& error) {
    throw std::invalid_argument("'" + pattern +
                                "' is not a valid regular expression: " + error.what());
  }
}

NamePattern::~NamePattern() = default;
NamePattern::NamePattern(NamePattern&&) noexcept = default;
NamePattern& NamePattern::operator=(NamePattern&&) noexcept = default;

bool NamePattern::matchesWhole(const std::string& name) const {
  return std::regex_match(name, expression_->regex);
}

}  // namespace qalt
