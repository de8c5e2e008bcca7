#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mprpc/client.h"

namespace qalt {
namespace bench {

// One run of the Qalt executable for a process benchmark: started with a settings JSON and
// extra options, its standard output read on a thread of its own (so a full pipe never stalls
// its game loop), measured from /proc, and ended with SIGTERM. Every wait is bounded: what does
// not happen in time is reported with std::runtime_error, never waited for.
class QaltProcess {
 public:
  // What becomes of the run's standard output once read.
  enum class Output {
    kKeepLines,  // the latest lines kept for waitForLine
    kDiscard,    // only counted
  };

  // Starts Qalt (the executable `program` names, else the one QALT_BENCH_EXECUTABLE names in the
  // environment, a build of an earlier commit to compare, else the build's own) with
  // "-settings=<settings_json>" and `options` (and "-headless" unless they hold "-windowed" or
  // "-headless"); throws std::runtime_error when it cannot.
  explicit QaltProcess(const std::string& settings_json, std::vector<std::string> options = {},
                       Output output = Output::kKeepLines, const std::string& program = "");
  // Ends the run if still running; a failure to end cleanly is printed to stderr.
  ~QaltProcess();
  QaltProcess(const QaltProcess&) = delete;
  QaltProcess& operator=(const QaltProcess&) = delete;

  // Waits until a kept line holds `text`; false when the output ended or `limit` passed first.
  bool waitForLine(const std::string& text, std::chrono::steady_clock::duration limit);
  // Bytes read from its standard output so far.
  uint64_t outputBytes() const;

  // A client on `port` once "ping" answers true, retried every `retry` for up to `limit`;
  // throws std::runtime_error naming the last failure when the run ends or the time passes.
  std::unique_ptr<rpc::client> connect(
      uint16_t port, std::chrono::steady_clock::duration limit,
      std::chrono::steady_clock::duration retry = std::chrono::milliseconds(5));

  // Resident memory (VmRSS), bytes.
  int64_t residentBytes() const;
  // The most resident memory since the start or the last resetPeakResident (VmHWM), bytes.
  int64_t peakResidentBytes() const;
  // Starts the peak over from the resident memory now.
  void resetPeakResident() const;
  // The process id of the run.
  pid_t pid() const { return pid_; }
  // Threads of the run now.
  int threadCount() const;
  // CPU seconds (user and system) used so far.
  double cpuSeconds() const;
  // The same for the run's threads now alive whose names start with `name_prefix`.
  double cpuSecondsOfThreads(const std::string& name_prefix) const;
  // The same for the run's main thread (Qalt's game thread).
  double cpuSecondsOfMainThread() const;

  // SIGTERM, then waits up to `limit` for the exit, killing the run after it; throws
  // std::runtime_error unless it exited by itself with status 0.
  void end(std::chrono::steady_clock::duration limit = std::chrono::seconds(30));

 private:
  void readOutput(int fd);
  // A number field of /proc/<pid>/status; throws std::runtime_error when it is missing.
  int64_t statusValue(const std::string& key) const;
  // Reaps the run if it has exited; true once it has.
  bool reaped();

  pid_t pid_ = 0;
  int status_ = 0;
  bool exited_ = false;
  bool ended_ = false;
  Output output_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  uint64_t output_bytes_ = 0;
  bool output_closed_ = false;
};

// Another Qalt executable to measure beside this build's in the same run (today's, say), from
// the environment variable QALT_REFERENCE_EXECUTABLE; empty when it is not set.
std::string referenceExecutable();

// A TCP port on the loopback that nothing is bound to now.
uint16_t freeTcpPort();

// `settings_json`, an object, with "ApiServerPort": `port` added; throws std::invalid_argument
// when it is not an object.
std::string withApiServerPort(const std::string& settings_json, uint16_t port);

}  // namespace bench
}  // namespace qalt
