/*
 * Plays one vehicle's simulation side for tests, with no engine behind it. Most methods first
 * write the call to the recorder, which throws at that point if an error was set, and those with a
 * canned answer then read it under the same operation name. Setters don't feed getters: a pose
 * given to setPose is not what getPose returns. Collision data, image capture, name and control
 * API come from members instead.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "corelib/api/tests/call_recorder.h"
#include "corelib/api/vehicle_sim_interface.h"

namespace qalt::testing {

// An image capture that answers each request with an empty image naming the request's camera,
// kind and pixel form, and records the requests.
class RecordingImageCapture : public ImageCaptureBase {
 public:
  // Mutable because captureImageSet is const and still has to log.
  mutable CallRecorder calls;

  void captureImageSet(const std::vector<ImageQuery>& requests,
                       std::vector<ImageResult>& responses) const override {
    // Runs before the loop, so an error set for the operation leaves responses untouched.
    calls.record("captureImageSet", requests);
    for (const ImageQuery& request : requests) {
      ImageResult result;
      result.camera_name = request.camera_name;
      result.image_type = request.image_type;
      result.pixels_as_float = request.pixels_as_float;
      result.compress = request.compress;
      // Appends in request order; whatever the caller already had in responses stays in front.
      responses.push_back(result);
    }
  }
};

// A VehicleSimInterface that records every call with its arguments in `calls` and answers what
// the test set there (a default-made value otherwise), or throws the error set for the
// operation. Its collision record behaves as the interface promises: getCollisionInfoAndReset
// clears has_collided.
class RecordingVehicleSimApi : public VehicleSimInterface {
 public:
  // vehicle_api is kept as a bare pointer and never deleted here, so it must outlive its use
  // through getVehicleApi.
  explicit RecordingVehicleSimApi(std::string vehicle_name = "",
                                  VehicleApiBase* vehicle_api = nullptr)
      : vehicle_name_(std::move(vehicle_name)), vehicle_api_(vehicle_api) {}

  mutable CallRecorder calls;
  RecordingImageCapture image_capture;
  // Tests write this directly. Both collision getters answer from it, so a setResult under their
  // names has no effect.
  CollisionInfo collision_info;

  void updateRenderedState(float dt) override { calls.record("updateRenderedState", dt); }
  void updateRendering(float dt) override { calls.record("updateRendering", dt); }
  ImageCaptureBase* getImageCapture() override {
    calls.record("getImageCapture");
    // Points at a member, so it is valid only while the fake lives.
    return &image_capture;
  }
  void initialize() override { calls.record("initialize"); }
  bool testLineOfSightToPoint(const GeoPoint& point) const override {
    calls.record("testLineOfSightToPoint", point);
    return calls.result<bool>("testLineOfSightToPoint");
  }
  Pose3D getPose() const override {
    calls.record("getPose");
    return calls.result<Pose3D>("getPose");
  }
  void setPose(const Pose3D& pose, bool ignore_collision) override {
    calls.record("setPose", pose, ignore_collision);
  }
  BodyKinematics getGroundTruthKinematics() const override {
    calls.record("getGroundTruthKinematics");
    return calls.result<BodyKinematics>("getGroundTruthKinematics");
  }
  void setKinematics(const BodyKinematics& state, bool ignore_collision) override {
    calls.record("setKinematics", state, ignore_collision);
  }
  LocalEnvironment getGroundTruthEnvironment() const override {
    calls.record("getGroundTruthEnvironment");
    return calls.result<LocalEnvironment>("getGroundTruthEnvironment");
  }
  CollisionInfo getCollisionInfo() const override {
    calls.record("getCollisionInfo");
    return collision_info;
  }
  CollisionInfo getCollisionInfoAndReset() override {
    calls.record("getCollisionInfoAndReset");
    // Copied before the flag is cleared, so the caller still sees the collision that the reset
    // consumes.
    CollisionInfo copy = collision_info;
    collision_info.has_collided = false;
    return copy;
  }
  int getRemoteControlID() const override {
    calls.record("getRemoteControlID");
    return calls.result<int>("getRemoteControlID");
  }
  RCData getRCData() const override {
    calls.record("getRCData");
    return calls.result<RCData>("getRCData");
  }
  // Answers without logging, as getVehicleApi does, so neither shows up in callNames().
  std::string getVehicleName() const override { return vehicle_name_; }
  std::string getRecordFileLine(bool is_header_line) const override {
    calls.record("getRecordFileLine", is_header_line);
    return calls.result<std::string>("getRecordFileLine");
  }
  void toggleTrace() override { calls.record("toggleTrace"); }
  void setTraceLine(const std::vector<float>& color_rgba, float thickness) override {
    calls.record("setTraceLine", color_rgba, thickness);
  }
  void pawnTick(float dt) override { calls.record("pawnTick", dt); }
  VehicleApiBase* getVehicleApi() const override { return vehicle_api_; }

 protected:
  // Logged as "reset", which is the name to give to count or setError.
  void doReset() override { calls.record("reset"); }

 private:
  std::string vehicle_name_;
  VehicleApiBase* vehicle_api_;
};

}  // namespace qalt::testing
