#pragma once

#include <string>
#include <utility>
#include <vector>

#include "corelib/foundation/logger.h"

namespace qalt::testing {

// Takes the core log's messages (level, text) while it lives, then puts the previous logger back.
class CoreLogCapture : public common_utils::Utils::Logger {
 public:
  CoreLogCapture() : previous_(common_utils::Utils::getSetLogger()) {
    common_utils::Utils::getSetLogger(this);
  }
  ~CoreLogCapture() override { common_utils::Utils::getSetLogger(previous_); }
  void log(int level, const std::string& message) override { lines.emplace_back(level, message); }

  std::vector<std::pair<int, std::string>> lines;

 private:
  Logger* previous_;
};

}  // namespace qalt::testing
