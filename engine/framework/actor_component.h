#pragma once

#include <string>
#include <vector>

#include "engine/framework/engine_types.h"
#include "engine/object/object.h"

namespace engine {

class AActor;

// A component of an actor. Registered components take part in the world (ticks, scene);
// registration happens when the owner is spawned, or by RegisterComponent for components made at
// run time.
class UActorComponent : public UObject {
  QALT_DECLARE_CLASS(UActorComponent, UObject)

 public:
  AActor* GetOwner() const { return owner_; }
  UWorld* GetWorld() const override;
  std::string GetPathName() const override;

  void RegisterComponent();
  void UnregisterComponent();
  bool IsRegistered() const { return registered_; }
  // Unregisters, marks pending kill and drops it from its owner's component list; the owner frees
  // it at the next purge.
  void DestroyComponent();

  void Activate(bool reset = false);
  void Deactivate();
  bool IsActive() const { return active_; }
  void SetActive(bool active, bool reset = false);
  bool bAutoActivate = true;

  // Ticking: components tick after their owner, every frame while play runs. bCanEverTick is
  // the class's, set by its constructor: the owner notes the components that can tick as they
  // are added.
  bool bCanEverTick = false;
  bool bTickEnabled = true;
  void SetComponentTickEnabled(bool enabled) { bTickEnabled = enabled; }
  virtual void TickComponent(float delta_seconds);
  // Asks ahead for the memory beyond the component that its tick reads first, so that the
  // loads of an actor's ticking components overlap; nothing by default.
  virtual void PrefetchTick() const {}

  std::vector<std::string> ComponentTags;
  // Case-insensitive; an empty tag never matches.
  bool ComponentHasTag(const std::string& tag) const;

  virtual void BeginPlay();
  virtual void EndPlay(EEndPlayReason::Type reason);
  bool HasBegunPlay() const { return begun_play_; }

  // Set by the owner when the component is added.
  void SetOwnerInternal(AActor* owner) { owner_ = owner; }

 protected:
  virtual void OnRegister() {}
  virtual void OnUnregister() {}
  // Called on Activate(reset = true) and when activated again after deactivation.
  virtual void OnActivated(bool /*reset*/) {}
  // Called by DestroyComponent after unregistering, before the component is marked pending kill.
  virtual void OnComponentDestroyed() {}

 private:
  friend class AActor;
  AActor* owner_ = nullptr;
  bool registered_ = false;
  bool active_ = false;
  bool begun_play_ = false;
};

}  // namespace engine
