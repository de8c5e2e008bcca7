#pragma once

#include <cstddef>

namespace qalt {

// An API server as the sim mode holds it: started once, stopped, then deleted.
class ApiServerBase {
 public:
  virtual void start(bool block, std::size_t thread_count) = 0;
  virtual void stop() = 0;
  virtual ~ApiServerBase() = default;
};

}  // namespace qalt
