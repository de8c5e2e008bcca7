#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qalt {

// An API server as the sim mode holds it: started once, stopped, then deleted.
class ApiServerBase {
 public:
  virtual void start(bool block, std::size_t thread_count) = 0;
  virtual void stop() = 0;
  // Where clients connect: the address listened on, and the port (the one chosen for port 0;
  // 0 after `stop`).
  virtual std::string address() const = 0;
  virtual uint16_t port() const = 0;
  virtual ~ApiServerBase() = default;
};

}  // namespace qalt
