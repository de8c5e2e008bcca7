/*
 * Turns the rotor speeds sent through the actuator event into spinning propellers, and passes
 * frame ticks and hits on to the pawn's events. The first actuator event pairs each rotor with a
 * movement component by name; that event and later ones set the components' yaw rates. Cameras are
 * separate: setUpPawnCameras must run before getCameras has any to file. The end of play drops the
 * cameras, the propeller list and the actuator handlers together.
 */
#include "Source/Vehicles/Multirotor/flying_pawn.h"

#include <algorithm>
#include <string>

#include "Source/Vehicles/pawn_camera_names.h"
#include "Source/World/vonr_blueprint_lib.h"
#include "engine/framework/simple_components.h"
#include "engine/object/class.h"

namespace qalt {

namespace {

// 180 / pi: rotor speeds come in rad/s, while rotation rates are set in degrees per second.
constexpr float kRadiansToDegrees = 57.29578f;

}  // namespace

AFlyingPawn::AFlyingPawn() {
  PrimaryActorTick.bCanEverTick = true;
  // The first handler runs once, when the rotor count is first known; the second every frame.
  find_connection_ =
      pawn_events_.actuator.connect([this](const std::vector<RotorActuatorInfo>& rotors) {
        findRotatingMovements(rotors);
      });
  pawn_events_.actuator.connect([this](const std::vector<RotorActuatorInfo>& rotors) {
    spinPropellers(rotors);
  });
}

// Fills rotating_movements_ so that entry i belongs to rotor i, the pairing spinPropellers relies
// on.
void AFlyingPawn::findRotatingMovements(const std::vector<RotorActuatorInfo>& rotors) {
  const std::vector<engine::URotatingMovementComponent*> components =
      GetComponentsOfClass<engine::URotatingMovementComponent>();
  for (size_t i = 0; i < rotors.size(); ++i) {
    const std::string name = "Rotation" + std::to_string(i);
    auto found = std::find_if(components.begin(), components.end(),
                              [&](const engine::URotatingMovementComponent* component) {
                                return component->GetName() == name;
                              });
    engine::URotatingMovementComponent* movement = found != components.end() ? *found : nullptr;
    // A movement that already has a component to turn keeps it; only one without gets "Propeller"
    // and the rotor's number.
    if (movement != nullptr && movement->UpdatedComponent == nullptr)
      movement->UpdatedComponent = propellerNamed("Propeller" + std::to_string(i));
    // A missing component is stored as null to keep the indices in step: with four rotors and no
    // "Rotation2", entry 2 is null and entry 3 is still "Rotation3".
    rotating_movements_.push_back(movement);
  }
  // The handler removes itself while its own event is being sent, so the signal must allow that. A
  // later change in the number of rotors is not searched for again.
  pawn_events_.actuator.disconnect(find_connection_);
}

engine::USceneComponent* AFlyingPawn::propellerNamed(const std::string& name) {
  // A rotating movement with nothing of its own to turn would turn the whole pawn (its root),
  // and with it the pose the physics gave the pawn: it gets a propeller under the root.
  for (engine::USceneComponent* component : GetComponentsOfClass<engine::USceneComponent>()) {
    if (component->GetName() == name)
      return component;
  }
  auto* propeller = NewComponent<engine::USceneComponent>(name);
  // Attached before it is registered, and with its relative transform kept, so it sits in the
  // root's frame and moves with the pawn.
  propeller->AttachToComponent(GetRootComponent(),
                               engine::FAttachmentTransformRules::KeepRelativeTransform());
  propeller->RegisterComponent();
  return propeller;
}

void AFlyingPawn::spinPropellers(const std::vector<RotorActuatorInfo>& rotors) {
  // The shorter of the two lists sets the limit: before the search has filled rotating_movements_
  // nothing is turned, and extra rotors are ignored.
  const size_t count = std::min(rotors.size(), rotating_movements_.size());
  for (size_t i = 0; i < count; ++i) {
    if (rotating_movements_[i] == nullptr)
      continue;
    // Only yaw is written; pitch and roll rates stay as the blueprint set them. At 100 rad/s,
    // direction -1 and a RotatorFactor of 1, the rate is 100 * -1 * 1 * 57.29578, about -5730
    // degrees per second.
    rotating_movements_[i]->RotationRate.Yaw = rotors[i].rotor_speed *
                                               static_cast<float>(rotors[i].rotor_direction) *
                                               RotatorFactor * kRadiansToDegrees;
  }
}

void AFlyingPawn::setUpPawnCameras() {
  auto child = [this](const char* name) -> APIPCamera* {
    auto* component =
        UVonrBlueprintLib::findComponentByName<engine::UChildActorComponent>(this, name);
    // Finding the component is not enough: the cast gives null when its child actor is of another
    // class.
    return component != nullptr ? engine::Cast<APIPCamera>(component->GetChildActor()) : nullptr;
  };
  camera_front_right_ = child("FrontRightCamera");
  camera_front_left_ = child("FrontLeftCamera");
  camera_front_center_ = child("FrontCenterCamera");
  camera_back_center_ = child("BackCenterCamera");
  camera_bottom_center_ = child("BottomCenterCamera");
}

NamedObjectMap<APIPCamera> AFlyingPawn::getCameras() const {
  // The order here is centre, right, left, bottom, back, unlike that of the members. All five have
  // the same type, so the compiler would not notice a swap, and clients would get the wrong view.
  return namePawnCameras(camera_front_center_, camera_front_right_, camera_front_left_,
                         camera_bottom_center_, camera_back_center_);
}

void AFlyingPawn::Tick(float delta_seconds) {
  engine::APawn::Tick(delta_seconds);
  pawn_events_.pawn_tick.emit(delta_seconds);
}

void AFlyingPawn::EndPlay(engine::EEndPlayReason::Type reason) {
  camera_front_left_ = camera_front_right_ = camera_front_center_ = nullptr;
  camera_back_center_ = camera_bottom_center_ = nullptr;
  // This removes the spin handler too, which only the constructor connects, so the propellers stay
  // unpowered from here on. Handlers of the tick and collision events are left connected.
  pawn_events_.actuator.disconnectAll();
  // The entries point at components the pawn does not own through this list, so they are
  // forgotten, not deleted.
  rotating_movements_.clear();
  engine::APawn::EndPlay(reason);
}

void AFlyingPawn::NotifyHit(engine::UPrimitiveComponent* my_comp, engine::AActor* other,
                            engine::UPrimitiveComponent* other_comp, bool self_moved,
                            const engine::FVector& hit_location, const engine::FVector& hit_normal,
                            const engine::FVector& normal_impulse, const engine::FHitResult& hit) {
  pawn_events_.collision.emit(my_comp, other, other_comp, self_moved, hit_location, hit_normal,
                              normal_impulse, hit);
}

QALT_IMPLEMENT_CLASS(AFlyingPawn, "FlyingPawn", "Vonrel", [](::engine::UClass& c) {
  using engine::EPropertyAccess;
  using engine::PropertySpecifier;
  // The one property here that can be edited and reached from blueprints, so a blueprint can tune
  // the spin without code.
  c.AddProperty(engine::MakeProperty(
      "RotatorFactor", &AFlyingPawn::RotatorFactor, EPropertyAccess::Public,
      PropertySpecifier::EditAnywhere | PropertySpecifier::BlueprintReadWrite));
  // References the engine sees and nothing else.
  const auto add = [&c](std::string name, auto member) {
    c.AddProperty(engine::MakeProperty(std::move(name), member, EPropertyAccess::Private,
                                       PropertySpecifier::None));
  };
  add("camera_front_left_", &AFlyingPawn::camera_front_left_);
  add("camera_front_right_", &AFlyingPawn::camera_front_right_);
  add("camera_front_center_", &AFlyingPawn::camera_front_center_);
  add("camera_back_center_", &AFlyingPawn::camera_back_center_);
  add("camera_bottom_center_", &AFlyingPawn::camera_bottom_center_);
  add("rotating_movements_", &AFlyingPawn::rotating_movements_);
})

}  // namespace qalt
