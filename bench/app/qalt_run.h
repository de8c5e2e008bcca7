#pragma once

// One run of the Qalt executable for process benchmarks: started with a settings text, its
// standard output read on a thread of its own (so a full pipe never stalls its game loop), its
// resident memory read from /proc, and ended with SIGTERM.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "mprpc/client.h"

extern char** environ;

namespace qalt::bench {

class QaltRun {
 public:
  explicit QaltRun(const std::string& settings_json, std::vector<std::string> options = {}) {
    int out[2];
    if (pipe(out) != 0)
      throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = QALT_EXECUTABLE;
    options.insert(options.begin(), "-settings=" + settings_json);
    std::vector<char*> argv = {program.data()};
    for (std::string& option : options) argv.push_back(option.data());
    argv.push_back(nullptr);
    const int spawned =
        posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      throw std::runtime_error("cannot start " + program);
    }
    reader_ = std::thread([this, fd = out[0]] {
      FILE* stream = fdopen(fd, "r");
      char line[4096];
      while (std::fgets(line, sizeof line, stream) != nullptr) {
        std::lock_guard<std::mutex> lock(mutex_);
        output_ += line;
        if (output_.size() > (1U << 20))
          output_.erase(0, output_.size() / 2);
        changed_.notify_all();
      }
      std::fclose(stream);
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~QaltRun() {
    if (reader_.joinable()) {
      try {
        end();
      } catch (const std::exception&) {
      }
    }
  }
  QaltRun(const QaltRun&) = delete;
  QaltRun& operator=(const QaltRun&) = delete;

  // Waits until the output holds `text`; false when it ended first or `limit` passed.
  bool waitForLine(const char* text, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return ended_ || output_.find(text) != std::string::npos;
    }) && output_.find(text) != std::string::npos;
  }

  // A client once the RPC port answers; throws after `limit`.
  std::unique_ptr<rpc::client> connect(uint16_t port,
                                       std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
      try {
        auto client = std::make_unique<rpc::client>("127.0.0.1", port);
        client->call("ping");
        return client;
      } catch (const std::exception&) {
        if (std::chrono::steady_clock::now() > give_up)
          throw std::runtime_error("Qalt did not answer on port " + std::to_string(port));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }

  // VmRSS of the run, bytes.
  int64_t residentBytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    while (status >> key) {
      if (key == "VmRSS:") {
        int64_t kib = 0;
        status >> kib;
        return kib * 1024;
      }
      status.ignore(1 << 20, '\n');
    }
    throw std::runtime_error("no VmRSS for the Qalt run");
  }

  // Ends the run; throws unless it exited with status 0.
  void end() {
    kill(pid_, SIGTERM);
    reader_.join();
    int status = 0;
    waitpid(pid_, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("Qalt did not end cleanly");
  }

 private:
  pid_t pid_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  bool ended_ = false;
};

}  // namespace qalt::bench
