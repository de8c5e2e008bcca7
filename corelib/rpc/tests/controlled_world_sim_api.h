/*
 * Stands in for a simulator's world API in server tests, so that a test can fail a call or park it
 * at a chosen moment. The overridden calls first go through to the base class and then return a
 * chosen answer, throw, or block. Blocking works by handshake: the test arms a flag before the
 * call arrives, the server thread raises a counter and waits, and the test waits for that counter
 * before it goes on. One mutex and one condition variable serve both handshakes.
 */
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "corelib/api/tests/recording_world_sim_api.h"

namespace qalt::testing {

// The recording world API with the behaviours the server tests steer: a reset that may be held
// until released, wind that this sim mode lacks (std::domain_error), an asset the registry does
// not hold ("Missing"), and console commands that may wait for a game thread that never runs
// them until the waits are ended. Image calls answer per request: camera "broken" a failed
// capture, camera "ghost" an unknown camera that fails the whole call; detections are empty
// for camera "bare".
class ControlledWorldSimApi : public RecordingWorldSimApi {
 public:
  std::vector<ImageResult> simGetImages(const std::vector<ImageQuery>& requests,
                                        const std::string& vehicle_name,
                                        bool external) const override {
    // The base result is dropped. Calling the base before the checks means it sees the request
    // even when this method then throws.
    RecordingWorldSimApi::simGetImages(requests, vehicle_name, external);
    std::vector<ImageResult> results;
    // Checked in a pass of its own, so a "ghost" anywhere in the list throws before a single
    // result is built.
    for (const ImageQuery& request : requests) {
      if (request.camera_name == "ghost") {
        throw std::invalid_argument("No camera named ghost on vehicle " + vehicle_name);
      }
    }
    for (const ImageQuery& request : requests) {
      // The size before the push is the request's index, so results line up with requests: the
      // first gets 0, the second 1.
      results.push_back(imageFor(request, results.size()));
    }
    return results;
  }

  std::vector<uint8_t> simGetImage(ImageType image_type, const CameraRef& camera) const override {
    std::vector<uint8_t> bytes = RecordingWorldSimApi::simGetImage(image_type, camera);
    return camera.camera_name == "broken" ? std::vector<uint8_t>() : bytes;
  }

  std::vector<DetectedObject> simGetDetections(ImageType image_type,
                                               const CameraRef& camera) override {
    std::vector<DetectedObject> found = RecordingWorldSimApi::simGetDetections(image_type, camera);
    return camera.camera_name == "bare" ? std::vector<DetectedObject>() : found;
  }

  void reset() override {
    RecordingWorldSimApi::reset();
    std::unique_lock<std::mutex> lock(mutex_);
    if (!hold_reset_) {
      return;
    }
    // Never lowered, so after one held reset waitUntilResetHeld returns at once, even if that
    // reset has since been released.
    ++resets_held_;
    changed_.notify_all();
    // Waiting gives up the mutex, which lets releaseReset take it. The predicate is needed because
    // changed_ is also notified for other conditions.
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
    // If the waits have already ended this falls straight through, and the command still throws
    // rather than returning the base's answer.
    changed_.wait(lock, [this] {
      return game_thread_waits_ended_;
    });
    throw std::runtime_error("the game thread shut down before the task ran");
  }

  void endGameThreadWaits() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing clears this flag, so commands that arrive later do not block either.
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
  // Counts every command that has ever begun to wait, not those still waiting.
  void waitUntilGameThreadWaiters(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
      return game_thread_waiters_ >= count;
    });
  }

 private:
  // A 2x1 image: two floats or six bytes, numbered by the request's place in the call.
  static ImageResult imageFor(const ImageQuery& request, std::size_t index) {
    ImageResult result;
    result.camera_name = request.camera_name;
    result.image_type = request.image_type;
    result.pixels_as_float = request.pixels_as_float;
    result.compress = request.compress;
    // Tells results apart by position: the third request has index 2 and gets 1002.
    result.time_stamp = 1000 + index;
    if (request.camera_name == "broken") {
      result.message = "no image came back from camera broken";
      // A failed capture echoes the request's fields and carries a message, but leaves position,
      // size and pixel data as ImageResult initialises them.
      return result;
    }
    result.camera_position = Vec3f(static_cast<float>(index), 0, -1);
    result.width = 2;
    result.height = 1;
    if (request.pixels_as_float) {
      result.image_data_float = {0.5f, static_cast<float>(index)};
    } else {
      result.image_data_uint8 = {1, 2, 3, 4, 5, static_cast<uint8_t>(index)};
    }
    return result;
  }

  // Guards the flags and counters below. Notifications go to all waiters, since threads with
  // different predicates share changed_.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_reset_ = false;
  int resets_held_ = 0;
  bool wait_for_game_thread_ = false;
  bool game_thread_waits_ended_ = false;
  int game_thread_waiters_ = 0;
};

}  // namespace qalt::testing
