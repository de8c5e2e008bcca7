/*
 * Runs Qalt as a child process with its standard output on a pipe and takes its memory, thread and
 * CPU figures from /proc. A reader thread started by the constructor fills the kept lines and the
 * byte count under one mutex, which waitForLine and outputBytes also take. The exit is tracked
 * apart from the output: connect and end both learn of it through reaped, whose fields have no
 * lock, so those two belong on one thread. Measurements must come before end, because the /proc
 * entries go once the child is reaped.
 */
#include "bench/support/qalt_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "mavlink/tests/loopback_test_util.h"

extern char** environ;

namespace qalt {
namespace bench {
namespace {

// Enough for a start's messages; older lines go first.
constexpr size_t kKeptLines = 4096;
// A longer line is cut, so one endless line cannot take the memory.
constexpr size_t kLongestLine = 64 * 1024;
constexpr auto kExitPoll = std::chrono::milliseconds(5);

}  // namespace

QaltProcess::QaltProcess(const std::string& settings_json, std::vector<std::string> options,
                         Output output, const std::string& program_path)
    : output_(output) {
  int out[2];
  if (pipe(out) != 0)
    throw std::runtime_error("pipe for Qalt's output failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end first; only then can both original
  // descriptors be closed in the child.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  const char* chosen = std::getenv("QALT_BENCH_EXECUTABLE");
  std::string program = !program_path.empty()                  ? program_path
                        : chosen != nullptr && *chosen != '\0' ? chosen
                                                               : QALT_EXECUTABLE;
  options.insert(options.begin(), "-settings=" + settings_json);
  // A benchmark measures a headless run unless it asks for the window: a developer's display
  // must not change its figures.
  if (std::find(options.begin(), options.end(), "-windowed") == options.end() &&
      std::find(options.begin(), options.end(), "-headless") == options.end())
    options.push_back("-headless");
  // argv points into program and the option strings, so options must have its final size by now; a
  // later insert could move the strings and leave these pointers dangling.
  std::vector<char*> argv = {program.data()};
  for (std::string& option : options) argv.push_back(option.data());
  argv.push_back(nullptr);
  // posix_spawn returns the error number itself. The parent's write end is closed right after it,
  // started or not: while that copy stayed open, the reader would never see the end of the output
  // and the join in end would hang.
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " + program + ": error " + std::to_string(spawned));
  }
  // Started last, when no later step can throw past a joinable thread and the mutex and line queue
  // it uses have been built. The descriptor is copied because the array is gone once the
  // constructor returns.
  reader_ = std::thread([this, fd = out[0]] {
    readOutput(fd);
  });
}

QaltProcess::~QaltProcess() {
  // end throws on an unclean exit, and an exception leaving a destructor would terminate the
  // benchmark.
  try {
    end();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
  }
}

// Owns fd and closes it when the output ends. A line split over two reads is joined in partial,
// which outlives each buffer; a last line without a newline is kept too.
void QaltProcess::readOutput(int fd) {
  std::string partial;
  char buffer[65536];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    output_bytes_ += static_cast<uint64_t>(got);
    if (output_ == Output::kDiscard)
      continue;
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] != '\n') {
        if (partial.size() < kLongestLine)
          partial.push_back(buffer[i]);
        continue;
      }
      lines_.push_back(std::move(partial));
      partial.clear();
      if (lines_.size() > kKeptLines)
        lines_.pop_front();
    }
    changed_.notify_all();
  }
  ::close(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!partial.empty())
    lines_.push_back(std::move(partial));
  // Set under the lock and then announced, so that a waitForLine still waiting returns at once
  // instead of sitting out its limit.
  output_closed_ = true;
  changed_.notify_all();
}

bool QaltProcess::waitForLine(const std::string& text, std::chrono::steady_clock::duration limit) {
  // Reads lines_, so it may be called only with mutex_ held, as it is both in the wait and after
  // it.
  const auto holds = [&] {
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  };
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, limit, [&] {
    return output_closed_ || holds();
  });
  // Tested again because the wait also ends on closed output or on time, and the last line may
  // have arrived with either. With kDiscard no line is kept, so the answer is false.
  return holds();
}

uint64_t QaltProcess::outputBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_bytes_;
}

// Once the child is reaped its pid may be given to another process, so exited_ stops further
// waitpid calls and status_ keeps the one result.
bool QaltProcess::reaped() {
  if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_)
    exited_ = true;
  return exited_;
}

std::unique_ptr<rpc::client> QaltProcess::connect(uint16_t port,
                                                  std::chrono::steady_clock::duration limit,
                                                  std::chrono::steady_clock::duration retry) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  std::string last_failure = "no answer";
  for (;;) {
    if (reaped())
      throw std::runtime_error("Qalt ended before its server on port " + std::to_string(port) +
                               " answered");
    try {
      auto client = std::make_unique<rpc::client>("127.0.0.1", port);
      if (client->call("ping").get().as<bool>())
        return client;
      last_failure = "\"ping\" answered false";
    } catch (const std::exception& error) {
      last_failure = error.what();
    }
    // Checked after an attempt, so even a zero limit gets one try.
    if (std::chrono::steady_clock::now() > give_up)
      throw std::runtime_error("Qalt's server on port " + std::to_string(port) +
                               " did not answer in time: " + last_failure);
    std::this_thread::sleep_for(retry);
  }
}

int64_t QaltProcess::statusValue(const std::string& key) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string name;
  while (status >> name) {
    if (name == key + ":") {
      int64_t value = 0;
      status >> value;
      return value;
    }
    // Drops the rest of a line whose key did not match, so the next word read is a key again.
    status.ignore(1 << 20, '\n');
  }
  throw std::runtime_error("no " + key + " in /proc for Qalt's process " + std::to_string(pid_));
}

int64_t QaltProcess::residentBytes() const {
  // The kernel gives this field in kB: a line "VmRSS: 51200 kB" becomes 51200 * 1024 = 52428800
  // bytes.
  return statusValue("VmRSS") * 1024;
}

int64_t QaltProcess::peakResidentBytes() const {
  return statusValue("VmHWM") * 1024;
}

void QaltProcess::resetPeakResident() const {
  std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5";
}

int QaltProcess::threadCount() const {
  return static_cast<int>(statusValue("Threads"));
}

namespace {

// User and system CPU seconds of a /proc stat file; 0 when it is gone (a thread that ended).
double statCpuSeconds(const std::string& path) {
  std::ifstream stat(path);
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold spaces.
  const size_t after_name = text.rfind(')');
  if (after_name == std::string::npos)
    return 0;
  std::istringstream fields(text.substr(after_name + 2));
  std::string skipped;
  // State is field 3; utime and stime are 14 and 15.
  for (int field = 3; field < 14; ++field) fields >> skipped;
  // Both are clock ticks: with 100 ticks a second, 250 user and 50 system make 3.0 seconds.
  unsigned long long user = 0;
  unsigned long long system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

double QaltProcess::cpuSecondsOfThreads(const std::string& name_prefix) const {
  const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
  double total = 0;
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // Matches only at position 0; an empty prefix takes every thread. Linux cuts thread names to
    // 15 characters, so a longer prefix matches none.
    if (name.rfind(name_prefix, 0) == 0)
      total += statCpuSeconds((task.path() / "stat").string());
  }
  return total;
}

double QaltProcess::cpuSeconds() const {
  const std::string path = "/proc/" + std::to_string(pid_) + "/stat";
  // statCpuSeconds gives 0 for a missing file, which would pass here for a real figure.
  if (!std::filesystem::exists(path))
    throw std::runtime_error("no /proc stat of Qalt's process " + std::to_string(pid_));
  return statCpuSeconds(path);
}

double QaltProcess::cpuSecondsOfMainThread() const {
  // On Linux the main thread's id equals the process id.
  const std::string path =
      "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/stat";
  if (!std::filesystem::exists(path))
    throw std::runtime_error("no /proc stat of Qalt's main thread " + std::to_string(pid_));
  return statCpuSeconds(path);
}

void QaltProcess::end(std::chrono::steady_clock::duration limit) {
  if (ended_)
    return;
  // Set before anything can throw, so the destructor's call after a failed end does nothing and
  // the thread is joined once.
  ended_ = true;
  bool killed = false;
  if (!reaped()) {
    kill(pid_, SIGTERM);
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!reaped()) {
      if (std::chrono::steady_clock::now() > give_up) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        exited_ = true;
        killed = true;
        break;
      }
      std::this_thread::sleep_for(kExitPoll);
    }
  }
  // The pipe closes with the run, so the reader ends.
  reader_.join();
  // Failures are reported only after the join, since destroying a joinable thread terminates the
  // program. The kill comes first, as its status would otherwise read as an ordinary end by
  // signal.
  if (killed)
    throw std::runtime_error("Qalt did not end within its limit after SIGTERM and was killed");
  if (WIFSIGNALED(status_))
    throw std::runtime_error("Qalt ended by signal " + std::to_string(WTERMSIG(status_)));
  if (!WIFEXITED(status_) || WEXITSTATUS(status_) != 0)
    throw std::runtime_error("Qalt exited with status " + std::to_string(WEXITSTATUS(status_)));
}

std::string referenceExecutable() {
  const char* path = std::getenv("QALT_REFERENCE_EXECUTABLE");
  return path != nullptr ? path : "";
}

uint16_t freeTcpPort() {
  return dadizuradu::testing_util::freePort(SOCK_STREAM);
}

std::string withApiServerPort(const std::string& settings_json, uint16_t port) {
  const size_t brace = settings_json.rfind('}');
  if (brace == std::string::npos)
    throw std::invalid_argument("settings JSON is not an object: " + settings_json);
  // Puts the port before the last closing brace: {"A": 1} with port 5000 becomes {"A": 1,
  // "ApiServerPort": 5000}. The comma is always written, so the object must already hold a member.
  return settings_json.substr(0, brace) + ", \"ApiServerPort\": " + std::to_string(port) + "}";
}

}  // namespace bench
}  // namespace qalt
