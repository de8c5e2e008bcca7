#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mprpc/client.h"

namespace qalt {
namespace bench {

// A run of the Qalt executable for a process benchmark: settings JSON and extra options on its
// command line, its standard output read to the end on a thread of ours (counted in bytes, so a
// full pipe never stalls it), ended with SIGTERM.
class QaltChild {
 public:
  // Starts Qalt; throws std::runtime_error when it cannot. `settings` lacks "ApiServerPort",
  // which is added with a free port.
  QaltChild(const std::string& settings_json, const std::vector<std::string>& options = {});
  // Ends the run if still running.
  ~QaltChild();
  QaltChild(const QaltChild&) = delete;
  QaltChild& operator=(const QaltChild&) = delete;

  uint16_t port() const { return port_; }
  // A client connected once the server answers "ping", trying until `timeout`; throws
  // std::runtime_error naming what it saw when the run ends or the time passes first.
  std::unique_ptr<rpc::client> connect(std::chrono::seconds timeout);
  // CPU seconds (user and system) the process has used so far, from /proc.
  double cpuSeconds() const;
  // Bytes read from its standard output so far.
  uint64_t outputBytes() const { return output_bytes_.load(); }
  // SIGTERM, then waits for the exit; throws std::runtime_error unless it exited with status 0.
  void end();

 private:
  pid_t pid_ = 0;
  uint16_t port_ = 0;
  int output_fd_ = -1;
  std::thread reader_;
  std::atomic<uint64_t> output_bytes_{0};
  bool ended_ = false;
};

// A map entry of a msgpack record; throws std::runtime_error when the record lacks `key`.
const msgpack::object& field(const msgpack::object& record, const std::string& key);

// Steady-clock seconds.
double wallSeconds();

}  // namespace bench
}  // namespace qalt
