#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "corelib/physics/environment_model.h"
#include "corelib/physics/force_point.h"
#include "corelib/physics/kinematics.h"
#include "corelib/physics/multirotor_airframe.h"
#include "corelib/physics/rigid_body.h"
#include "corelib/physics/rotor.h"
#include "corelib/physics/vehicle_actuation_api.h"

namespace qalt {

// The rigid body of a multirotor, built from its airframe: one rotor per rotor pose, six drag
// faces around the body box, the airframe's mass, inertia, restitution and friction. After each
// kinematics update it runs the airframe's sensors, then the vehicle API, and feeds each rotor
// the API's actuation (clamped to [0, 1], NaN as 0) for the next step. Stepped on a physics
// thread under the world lock (the engine also holds the body lock around `updateKinematics`).
// It owns its rotors and drag faces, not the airframe, the API or the holders. After each update
// and reset it publishes every rotor's output together, for readers on other threads.
class MultiRotorPhysicsBody : public RigidBody {
 public:
  // All four must outlive the body. Throws std::invalid_argument for a null pointer, an airframe
  // whose rotor count differs from its rotor poses, or a mass or inertia the rigid body rejects.
  MultiRotorPhysicsBody(MultirotorAirframe* airframe, VehicleActuationApi* vehicle_api,
                        Kinematics* kinematics, EnvironmentModel* environment);

  // Its step touches only its own airframe, API and holders, so by default a world may step it
  // beside others at once; an owner whose API shares something with other vehicles says no.
  bool stepsIndependently() const override { return steps_independently_; }
  void setStepsIndependently(bool independent) { steps_independently_ = independent; }

  float getRestitution() const override { return airframe_->restitution; }
  float getFriction() const override { return airframe_->friction; }

  // Rotors and drag faces; an index past the end throws std::out_of_range.
  unsigned forcePointCount() const override { return static_cast<unsigned>(rotors_.size()); }
  const ForcePoint& getForcePoint(unsigned index) const override { return *rotors_.at(index); }
  ForcePoint& getForcePoint(unsigned index) override { return *rotors_.at(index); }
  unsigned dragFaceCount() const override { return static_cast<unsigned>(drag_faces_.size()); }
  const ForcePoint& getDragFace(unsigned index) const override { return drag_faces_.at(index); }
  ForcePoint& getDragFace(unsigned index) override { return drag_faces_.at(index); }

  // The rotors' updates (the drag faces', which compute nothing, only on the first update after a
  // reset), then the rotors' outputs published.
  void update() override;
  void updateKinematics() override;
  void updateKinematics(const BodyKinematics& next) override;

  // "Kinematics", the sensors' lines, then a block per rotor headed "Rotor: i".
  void writeReport(ReportWriter& writer) override;

  unsigned getRotorCount() const { return static_cast<unsigned>(rotors_.size()); }
  // A whole copy of rotor i's output as last published; callable from any thread. Throws
  // std::out_of_range past the end.
  RotorPhysicsOutput getRotorOutput(unsigned index) const;
  // Every rotor's output as last published, in rotor order, all of one update (or reset):
  // `outputs` takes the rotor count. Callable from any thread.
  void getRotorOutputs(std::vector<RotorPhysicsOutput>& outputs) const;
  // Asks for what a reader of the published outputs reads, ahead of it, each a cache miss when
  // one thread reads many bodies in turn: the body's own lines first, then (`block`, once those
  // have come) the outputs'.
  void prefetchRotorOutputs(bool block) const {
    if (!block) {
      __builtin_prefetch(&rotors_);
      __builtin_prefetch(&published_rotors_);
      return;
    }
    const size_t lines = (1 + rotors_.size() * kWordsPerOutput + 7) / 8;
    for (size_t i = 0; i < lines; ++i) __builtin_prefetch(&published_rotors_[i]);
  }
  const Rotor& getRotor(unsigned index) const { return *rotors_.at(index); }
  const MultirotorAirframe& getAirframe() const { return *airframe_; }

 protected:
  // The rigid body's reset (rotors and drag faces included), then the airframe's sensors.
  void doReset() override;

 private:
  // On a line of its own, away from the state the base's steps write: the world reads it for
  // every vehicle on one thread before each step.
  alignas(64) bool steps_independently_ = true;
  // The airframe, once the constructor's arguments are known to be usable.
  static const MultirotorAirframe& checkedAirframe(const MultirotorAirframe* airframe,
                                                   const VehicleActuationApi* vehicle_api);
  void createRotors();
  void createDragFaces();
  void updateSensorsAndRotors();
  void publishRotorOutputs();
  // Copies `count` outputs from rotor `first` on, retrying while a publication overlaps.
  void readRotorOutputs(unsigned first, unsigned count, RotorPhysicsOutput* out) const;

  MultirotorAirframe* airframe_;
  // Rotors stay put in memory: each keeps its own lock for the readers of its output.
  std::vector<std::unique_ptr<Rotor>> rotors_;
  std::vector<ForcePoint> drag_faces_;
  VehicleActuationApi* vehicle_api_;
  // Whether the drag faces have had their update since the last reset.
  bool faces_stepped_ = false;
  // The drag faces' shapes, which never change, for the step (the rigid body names them).
  static constexpr unsigned kDragFaces = 6;
  DragFaceShape drag_shapes_[kDragFaces];
  // The published outputs side by side after a sequence number (odd while a publication is under
  // way), each output its words in rotor order: a reader of every rotor (the pawn's frame) reads
  // a line or two, not each rotor's own. Made for the rotor count, which stays.
  struct alignas(64) PublishedLine {
    std::atomic<uint64_t> words[8];
  };
  static constexpr unsigned kWordsPerOutput = sizeof(RotorPhysicsOutput) / sizeof(uint64_t);
  std::atomic<uint64_t>& publishedWord(unsigned index) const {
    return published_rotors_[index / 8].words[index % 8];
  }
  std::unique_ptr<PublishedLine[]> published_rotors_;
};

}  // namespace qalt
