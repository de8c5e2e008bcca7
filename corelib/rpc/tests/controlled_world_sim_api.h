#pragma once

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

#include "corelib/api/tests/recording_world_sim_api.h"

namespace qalt::testing {

// The recording world API with the behaviours the server tests steer: a reset that may be held
// until released, wind that this sim mode lacks (std::domain_error), an asset the registry does
// not hold ("Missing"), and console commands that may wait for a game thread that never runs
// them until the waits are ended.
class ControlledWorldSimApi : public RecordingWorldSimApi {
 public:
  void reset() override {
    RecordingWorldSimApi::reset();
    std::unique_lock<std::mutex> lock(mutex_);
    if (!hold_reset_) {
      return;
    }
    ++resets_held_;
    changed_.notify_all();
    changed_.wait(lock, [this] {
      return !hold_reset_;
    });
  }

  void simSetWind(const Vec3f& wind) override {
    RecordingWorldSimApi::simSetWind(wind);
    throw std::domain_error("setWind is not supported in this sim mode");
  }

  std::string simSpawnObject(const std::string& object_name, const std::string& asset_name,
                             const Pose3D& pose, const Vec3f& scale, bool physics_enabled,
                             bool is_blueprint) override {
    std::string name = RecordingWorldSimApi::simSpawnObject(object_name, asset_name, pose, scale,
                                                            physics_enabled, is_blueprint);
    if (asset_name == "Missing") {
      throw std::invalid_argument("There were no objects with name " + asset_name +
                                  " found in the Registry");
    }
    return name;
  }

  bool simRunConsoleCommand(const std::string& command) override {
    const bool answer = RecordingWorldSimApi::simRunConsoleCommand(command);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!wait_for_game_thread_) {
      return answer;
    }
    ++game_thread_waiters_;
    changed_.notify_all();
    changed_.wait(lock, [this] {
      return game_thread_waits_ended_;
    });
    throw std::runtime_error("the game thread shut down before the task ran");
  }

  void endGameThreadWaits() override {
    std::lock_guard<std::mutex> lock(mutex_);
    game_thread_waits_ended_ = true;
    changed_.notify_all();
  }

  void holdReset() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_reset_ = true;
  }
  void waitUntilResetHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] {
      return resets_held_ > 0;
    });
  }
  void releaseReset() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_reset_ = false;
    changed_.notify_all();
  }

  void waitForGameThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    wait_for_game_thread_ = true;
  }
  void waitUntilGameThreadWaiters(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
      return game_thread_waiters_ >= count;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_reset_ = false;
  int resets_held_ = 0;
  bool wait_for_game_thread_ = false;
  bool game_thread_waits_ended_ = false;
  int game_thread_waiters_ = 0;
};

}  // namespace qalt::testing
