/*
 * Starts a child process whose standard output goes into a pipe, and drives it over RPC until it
 * is told to stop. A reader thread empties the pipe from the constructor on, while the caller's
 * thread polls for the server, samples processor time and ends the run. Both `connect` and `end`
 * may reap the child, and `ended_` records that it happened, so the process id is not signalled or
 * waited on again.
 */
#include "bench/vehicles/qalt_child.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "mavlink/tests/loopback_test_util.h"

extern char** environ;

namespace qalt {
namespace bench {

QaltChild::QaltChild(const std::string& settings_json, const std::vector<std::string>& options)
    : port_(dadizuradu::testing_util::freePort(SOCK_STREAM)) {
  // The settings object with the port added before its closing brace.
  const size_t brace = settings_json.rfind('}');
  if (brace == std::string::npos)
    throw std::runtime_error("settings JSON without an object: " + settings_json);
  // For example {"A": 1} on port 41000 becomes -settings={"A": 1, "ApiServerPort": 41000}.
  const std::string settings = "-settings=" + settings_json.substr(0, brace) +
                               ", \"ApiServerPort\": " + std::to_string(port_) + "}";
  int out[2];
  if (pipe(out) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = QALT_EXECUTABLE;
  std::vector<std::string> arguments = {program, settings};
  arguments.insert(arguments.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `arguments`, which must stay unchanged until the spawn
  // returns.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  // The parent gives up its write end next: while it held one, the reader would never see end of
  // file and the join in `end` would hang.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // A throwing constructor runs no destructor, so the read end is closed by hand here.
  if (spawned != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " + program);
  }
  output_fd_ = out[0];
  reader_ = std::thread([this] {
    char buffer[65536];
    ssize_t got = 0;
    while ((got = read(output_fd_, buffer, sizeof buffer)) > 0) output_bytes_ += got;
  });
}

QaltChild::~QaltChild() {
  try {
    end();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
  }
}

std::unique_ptr<rpc::client> QaltChild::connect(std::chrono::seconds timeout) {
  const double give_up = wallSeconds() + static_cast<double>(timeout.count());
  std::string last_failure = "no answer";
  while (wallSeconds() < give_up) {
    int status = 0;
    // WNOHANG gives 0 while the child runs, and its id once it has exited and been reaped.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      throw std::runtime_error("Qalt ended before its server answered");
    }
    try {
      auto client = std::make_unique<rpc::client>("127.0.0.1", port_);
      if (client->call("ping").get().as<bool>())
        return client;
    } catch (const std::exception& error) {
      // Failed connections are expected while the server starts, so only the last one is kept for
      // the timeout message.
      last_failure = error.what();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("Qalt's server did not answer in time: " + last_failure);
}

double QaltChild::cpuSeconds() const {
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold spaces.
  const size_t after_name = text.rfind(')');
  if (after_name == std::string::npos)
    throw std::runtime_error("no /proc stat of Qalt's process");
  // Skipping the parenthesis and the space after it puts field 3 first.
  std::istringstream fields(text.substr(after_name + 2));
  std::string skipped;
  // State is field 3; utime and stime are 14 and 15.
  for (int field = 3; field < 14; ++field) fields >> skipped;
  unsigned long long user = 0;
  unsigned long long system = 0;
  fields >> user >> system;
  // Both times are in clock ticks: 250 ticks at 100 a second are 2.5 s.
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void QaltChild::end() {
  // After `connect` has reaped the child the reader is still joinable, so the join and close below
  // still run.
  if (ended_ && !reader_.joinable())
    return;
  int status = 0;
  bool clean = true;
  if (!ended_) {
    ended_ = true;
    kill(pid_, SIGTERM);
    waitpid(pid_, &status, 0);
    clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // The descriptor is closed only after the join, as the reader uses it until then.
  if (reader_.joinable())
    reader_.join();
  ::close(output_fd_);
  // Thrown last, with everything released, so a later call returns at once.
  if (!clean)
    throw std::runtime_error("Qalt did not end cleanly on SIGTERM");
}

// The reference points into the record's own storage and lasts no longer than it.
const msgpack::object& field(const msgpack::object& record, const std::string& key) {
  if (record.type == msgpack::type::MAP) {
    for (uint32_t i = 0; i < record.via.map.size; ++i) {
      const msgpack::object_kv& entry = record.via.map.ptr[i];
      if (entry.key.type == msgpack::type::STR && entry.key.as<std::string>() == key)
        return entry.val;
    }
  }
  throw std::runtime_error("the record has no \"" + key + "\"");
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace bench
}  // namespace qalt
