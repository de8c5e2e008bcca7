#pragma once

#include <memory>
#include <string>

namespace qalt {

// An ECMAScript regular expression that names must match as a whole, as the scene and
// segmentation operations take them from clients.
class NamePattern {
 public:
  // Throws std::invalid_argument "'<pattern>' is not a valid regular expression: <reason>".
  NamePattern(const std::string& pattern, bool ignore_case);
  ~NamePattern();
  NamePattern(NamePattern&&) noexcept;
  NamePattern& operator=(NamePattern&&) noexcept;

  bool matchesWhole(const std::string& name) const;

 private:
  struct Expression;
  std::unique_ptr<Expression> expression_;
};

}  // namespace qalt
