#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/delegate.h"
#include "engine/core/transform.h"
#include "engine/core/vector.h"
#include "engine/framework/actor.h"
#include "engine/framework/debug_draw.h"
#include "engine/framework/engine_types.h"
#include "engine/object/object.h"

namespace engine {

class AActor;
class AGameModeBase;
class APlayerController;
class AWorldSettings;
class FWorldCollisionScene;
class UMaterialParameterCollection;
class UMaterialParameterCollectionInstance;
struct FCollisionQueryParams;
class UPrimitiveComponent;

struct FActorSpawnParameters {
  // Empty: the world picks "<Class>_<n>".
  std::string Name;
  AActor* Owner = nullptr;
  ESpawnActorCollisionHandlingMethod SpawnCollisionHandlingOverride =
      ESpawnActorCollisionHandlingMethod::Undefined;
};

// Hears about the primitive components of a world: the collision scene keeps itself in step
// through this. Calls come on the game thread.
class IPrimitiveObserver {
 public:
  virtual ~IPrimitiveObserver() = default;
  virtual void OnPrimitiveAdded(UPrimitiveComponent* component) = 0;
  // Transform, collision settings, mesh, stencil or materials changed.
  virtual void OnPrimitiveUpdated(UPrimitiveComponent* component) = 0;
  virtual void OnPrimitiveRemoved(UPrimitiveComponent* component) = 0;
};

// Stops swept moves at the first blocking hit. Returns true on a hit, with hit.Location the
// place the actor may move to.
class IMoveSweeper {
 public:
  virtual ~IMoveSweeper() = default;
  virtual bool SweepActor(const AActor& actor, const FVector& start, const FVector& end,
                          const FQuat& rotation, FHitResult& hit) = 0;
};

// Steps simulated bodies once per frame and reports their hits (through DispatchHit).
class IPhysicsStepper {
 public:
  virtual ~IPhysicsStepper() = default;
  virtual void Step(UWorld& world, float delta_seconds) = 0;
  // A paused frame: time carried over from earlier frames (less than a fixed step) is dropped,
  // since a pause owes no steps; the next frame starts a fresh count.
  virtual void DropPendingTime() {}
};

// One loaded level: its actors in a stable order (level order, then spawn order), world
// settings, world origin, pause state and game time. Game thread only.
class USceneCaptureComponent2D;

class UWorld : public UObject {
  QALT_DECLARE_CLASS(UWorld, UObject)

 public:
  UWorld();
  ~UWorld() override;

  // Every world alive in the process, in the order they were made: the engine's and any other
  // loaded beside it. Game thread.
  static std::vector<UWorld*> GetLoadedWorlds();

  // The level's short name ("Qalt") and package path ("/Game/Maps/Qalt").
  void InitializeLevel(const std::string& map_name, const std::string& package_name);
  const std::string& GetMapName() const { return map_name_; }
  const std::string& GetPackageName() const { return package_name_; }
  std::string GetPathName() const override;
  UWorld* GetWorld() const override { return const_cast<UWorld*>(this); }

  // Spawns an actor of the class. Fails (nullptr, with a log line) when the class is not an
  // actor class or cannot be made, or when the name is held by a live or not-yet-purged actor.
  // Once play has begun, BeginPlay runs before this returns.
  AActor* SpawnActor(const UClass* cls, const FTransform& transform = FTransform(),
                     const FActorSpawnParameters& params = FActorSpawnParameters());
  template <class T>
  T* SpawnActor(const FVector& location = FVector(), const FRotator& rotation = FRotator(),
                const FActorSpawnParameters& params = FActorSpawnParameters()) {
    return Cast<T>(SpawnActor(T::StaticClass(), FTransform(rotation, location), params));
  }
  // Called by AActor::Destroy.
  bool DestroyActor(AActor* actor);

  // Live actors (not pending kill) in order.
  std::vector<AActor*> GetActors() const;
  // The scene captures registered in the world, in no set order: a frame's draw looks at these
  // instead of at every component of every actor. Adding and removing one costs the same however
  // many there are (a world of a thousand vehicles has fifty thousand).
  // `place` is the capture's own record of where it is listed, which the world keeps up to date.
  struct SceneCaptureEntry {
    USceneCaptureComponent2D* capture;
    std::size_t* place;
  };
  void AddSceneCapture(USceneCaptureComponent2D* capture, std::size_t* place);
  void RemoveSceneCapture(const USceneCaptureComponent2D* capture, std::size_t place);
  const std::vector<SceneCaptureEntry>& GetSceneCaptures() const { return scene_captures_; }
  // Of those, the ones that may draw: each joins when it is activated or asked for a draw, and
  // leaves when a frame's draw finds it neither active nor asked, so that the draw looks at the
  // few that may draw rather than at every capture (a camera of each of ten kinds, most of
  // them off). The same order as above: none; `place` likewise.
  void WakeSceneCapture(USceneCaptureComponent2D* capture, std::size_t* place);
  void RestSceneCapture(const USceneCaptureComponent2D* capture, std::size_t place);
  const std::vector<SceneCaptureEntry>& GetAwakeSceneCaptures() const { return awake_captures_; }
  template <class T>
  std::vector<T*> GetActorsOfClass() const {
    std::vector<T*> out;
    for (AActor* a : actors_) {
      if (!a->IsPendingKill()) {
        if (T* t = Cast<T>(a))
          out.push_back(t);
      }
    }
    return out;
  }
  std::vector<AActor*> GetActorsOfClass(const UClass* cls) const;
  // The live actor with exactly this name, or nullptr.
  AActor* FindActorByName(const std::string& name) const;
  // Whether a live or not-yet-purged actor holds the name.
  bool IsNameHeld(const std::string& name) const { return names_.count(name) != 0; }

  // World settings (nullptr when the level has none).
  AWorldSettings* GetWorldSettings() const { return world_settings_; }
  void SetWorldSettings(AWorldSettings* settings) { world_settings_ = settings; }
  AGameModeBase* GetAuthGameMode() const { return game_mode_; }
  std::vector<APlayerController*> GetPlayerControllers() const;
  APlayerController* GetFirstPlayerController() const;

  // The world origin in whole engine units. Setting it shifts every unattached actor by the
  // difference at once; a request takes effect at the start of the next frame.
  const FIntVector& OriginLocation() const { return origin_; }
  void SetNewWorldOrigin(const FIntVector& origin);
  // Broadcast by SetNewWorldOrigin once the actors have moved, with the offset they moved by,
  // for whoever keeps world positions of its own.
  TMulticastDelegate<const FVector&> OnWorldOriginShifted;
  void RequestNewWorldOrigin(const FIntVector& origin) { requested_origin_ = origin; }

  void SetGamePaused(bool paused) { paused_ = paused; }
  bool IsPaused() const { return paused_; }
  // Above 0: every frame advances game time by exactly this much, dilation included, instead of
  // its real delta times the dilation (a stepped run's frames). Any thread; a frame reads it
  // after the pause, so one set before a resume holds from the first frame that runs.
  void SetFixedDeltaSeconds(float dilated_seconds) { fixed_delta_seconds_ = dilated_seconds; }
  float GetFixedDeltaSeconds() const { return fixed_delta_seconds_; }

  // Seconds of game time (dilated, stopped while paused), of real frame time, and the last
  // frame's dilated delta.
  double GetTimeSeconds() const { return time_seconds_; }
  double GetRealTimeSeconds() const { return real_time_seconds_; }
  double GetUnpausedTimeSeconds() const { return unpaused_time_seconds_; }
  float GetDeltaSeconds() const { return delta_seconds_; }
  // World settings' time dilation, 1 without world settings.
  float GetEffectiveTimeDilation() const;

  // Play: spawns the game mode (from the world settings, else the engine default), its player
  // controller and HUD, then BeginPlay for every actor in order.
  void BeginPlay();
  bool HasBegunPlay() const { return begun_play_; }
  // EndPlay for every actor that began play, in order.
  void EndPlay(EEndPlayReason::Type reason);
  // One frame of game time: origin request, input, actor and component ticks (only
  // tick-while-paused ones when paused), physics and hits, debug-line expiry.
  void Tick(float real_delta_seconds);
  // Frees pending-kill actors and destroyed components; releases their names.
  void Purge();
  // Something for the next purge to free: an actor destroyed, or a component of one.
  void NotePurgeDue() { purge_due_ = true; }
  // An actor's tick or its ticking components changed, or an actor came or went: the list of
  // those that may tick is made again before it is next walked.
  void NoteTickersChanged() { tickers_stale_ = true; }
  // A full purge at the end of this frame (the engine purges every frame anyway).
  void ForceGarbageCollection(bool full_purge = true) { gc_requested_ |= full_purge; }

  // Reports a hit to `self` as the engine's hit notification does.
  void DispatchHit(AActor* self, UPrimitiveComponent* my_comp, const FHitResult& hit,
                   const FVector& normal_impulse = FVector(), bool self_moved = true);

  // Observers and hooks (not owned).
  void AddPrimitiveObserver(IPrimitiveObserver* observer);
  void RemovePrimitiveObserver(IPrimitiveObserver* observer);
  void NotifyPrimitiveAdded(UPrimitiveComponent* component);
  void NotifyPrimitiveUpdated(UPrimitiveComponent* component);
  void NotifyPrimitiveRemoved(UPrimitiveComponent* component);
  void SetMoveSweeper(IMoveSweeper* sweeper) { sweeper_ = sweeper; }
  IMoveSweeper* GetMoveSweeper() const { return sweeper_; }
  void SetPhysicsStepper(IPhysicsStepper* stepper) { physics_ = stepper; }

  // Line traces against the world's collision scene (game thread), on any channel below
  // ECC_MAX; others find nothing.
  bool LineTraceSingleByChannel(FHitResult& hit, const FVector& start, const FVector& end,
                                ECollisionChannel channel, const FCollisionQueryParams& params);
  bool LineTraceSingleByChannel(FHitResult& hit, const FVector& start, const FVector& end,
                                ECollisionChannel channel);
  bool LineTraceTestByChannel(const FVector& start, const FVector& end, ECollisionChannel channel,
                              const FCollisionQueryParams& params);
  bool LineTraceMultiByChannel(std::vector<FHitResult>& hits, const FVector& start,
                               const FVector& end, ECollisionChannel channel,
                               const FCollisionQueryParams& params);
  // Any thread: whether something blocking `channel` overlaps the box shape at `position`
  // turned by `rotation`, on the frame last committed (see FWorldCollisionScene).
  bool OverlapBlockingTestByChannel(const FVector& position, const FQuat& rotation,
                                    ECollisionChannel channel, const FCollisionShape& shape,
                                    const FCollisionQueryParams& params) const;
  // The collision scene that follows this world's primitives (its queries are safe from any
  // thread; see FWorldCollisionScene).
  FWorldCollisionScene& GetCollisionScene() { return *collision_scene_; }

  // This world's values of the parameter collection, made from its defaults on first request;
  // nullptr for a null collection.
  UMaterialParameterCollectionInstance* GetParameterCollectionInstance(
      const UMaterialParameterCollection* collection);
  // The instances made so far, with their collections.
  std::vector<
      std::pair<const UMaterialParameterCollection*, const UMaterialParameterCollectionInstance*>>
  GetParameterCollectionInstances() const;

  FDebugDrawList& DebugDraw() { return debug_draw_; }
  const FDebugDrawList& DebugDraw() const { return debug_draw_; }

 private:
  std::string UniqueActorName(const UClass* cls);
  void FreeActor(AActor* actor);
  // Makes tickers_ again from actors_ when it is stale.
  void RefreshTickers();

  std::unique_ptr<FWorldCollisionScene> collision_scene_;
  std::string map_name_;
  std::string package_name_;
  std::vector<AActor*> actors_;
  // Those of actors_ that are player controllers, in the same order: each frame asks for them,
  // and a world of many vehicles has thousands of other actors.
  std::vector<APlayerController*> player_controllers_;
  // The places in actors_ of the actors that may tick (AActor::MayTick), in order: a frame's
  // ticks walk these, since a world of many vehicles has thousands of camera actors whose tick
  // is off and that have nothing that ticks. Stale while tickers_stale_.
  std::vector<std::size_t> tickers_;
  bool tickers_stale_ = true;
  std::vector<SceneCaptureEntry> scene_captures_;
  std::vector<SceneCaptureEntry> awake_captures_;
  std::map<std::string, std::unique_ptr<AActor>> names_;
  std::map<std::string, int> name_counters_;
  AWorldSettings* world_settings_ = nullptr;
  AGameModeBase* game_mode_ = nullptr;
  FIntVector origin_;
  std::optional<FIntVector> requested_origin_;
  std::atomic<bool> paused_{false};  // set by RPC workers too
  std::atomic<float> fixed_delta_seconds_{0};
  bool begun_play_ = false;
  bool tearing_down_ = false;
  bool gc_requested_ = false;
  bool purge_due_ = false;  // the purge walks every actor only when it has something to free
  double time_seconds_ = 0, real_time_seconds_ = 0, unpaused_time_seconds_ = 0;
  float delta_seconds_ = 0;
  std::vector<IPrimitiveObserver*> observers_;
  template <class Tell>
  void ForEachObserver(const Tell& tell);
  IMoveSweeper* sweeper_ = nullptr;
  IPhysicsStepper* physics_ = nullptr;
  FDebugDrawList debug_draw_;
  std::map<const UMaterialParameterCollection*,
           std::unique_ptr<UMaterialParameterCollectionInstance>>
      parameter_collections_;
};

}  // namespace engine
