/*
 * Holds a world's actors and carries them from spawn through ticking to their freeing. The names_
 * map owns the actors, while actors_ keeps spawn order and the ticker and player controller lists
 * refer to the same objects. Tick runs player input, the pre-physics ticks, physics and the
 * post-physics ticks, then commits the collision scene. DestroyActor marks an actor and takes it
 * out of play, but its memory is freed by a later Purge or with the world, so lists must skip
 * actors pending kill until then. Changes to primitives are passed on to observers, among them the
 * collision scene.
 */
#include "engine/framework/world.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "engine/assets/data_assets.h"
#include "engine/assets/object_store.h"
#include "engine/core/engine_log.h"
#include "engine/framework/actor.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/material_parameter_collection_instance.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/primitive_component.h"
#include "engine/framework/world_scene.h"
#include "engine/runtime/engine.h"

namespace engine {

QALT_IMPLEMENT_CLASS(UWorld, "World", "Engine", [](UClass&) {})

namespace {

// Worlds may be made on more than one thread in tests; the list stays consistent.
std::mutex g_loaded_worlds_mutex;
// The caller must hold g_loaded_worlds_mutex for as long as it uses the returned reference.
std::vector<UWorld*>& LoadedWorlds() {
  static std::vector<UWorld*> worlds;
  return worlds;
}

}  // namespace

UWorld::UWorld() : collision_scene_(std::make_unique<FWorldCollisionScene>()) {
  // One collision scene plays three parts, all through raw pointers; the world owns it through
  // collision_scene_.
  AddPrimitiveObserver(collision_scene_.get());
  SetMoveSweeper(collision_scene_.get());
  SetPhysicsStepper(collision_scene_.get());
  std::lock_guard<std::mutex> lock(g_loaded_worlds_mutex);
  // Listed last, so a thread that reads the list does not meet a world without its collision
  // scene.
  LoadedWorlds().push_back(this);
}

std::vector<UWorld*> UWorld::GetLoadedWorlds() {
  std::lock_guard<std::mutex> lock(g_loaded_worlds_mutex);
  // Returns a copy made under the lock. It does not keep the worlds in it alive.
  return LoadedWorlds();
}

UWorld::~UWorld() {
  {
    std::lock_guard<std::mutex> lock(g_loaded_worlds_mutex);
    auto& worlds = LoadedWorlds();
    // Taken off the list before anything is torn down, so a new lookup no longer finds this world.
    worlds.erase(std::remove(worlds.begin(), worlds.end(), this), worlds.end());
  }
  // Free in reverse spawn order with the world still readable by the dying actors.
  tearing_down_ = true;
  // Observers are still in place here, so they hear of the primitives that go. Actors pending kill
  // did this in DestroyActor. EndPlay is not sent from here; a caller that wants it must call
  // UWorld::EndPlay first.
  for (AActor* a : actors_) {
    if (!a->IsPendingKill())
      a->UnregisterAllComponents();
  }
  // The lists are emptied before the first actor is freed, so a destructor that asks the world for
  // actors gets none that are already gone.
  std::vector<AActor*> order = actors_;
  actors_.clear();
  tickers_.clear();
  player_controllers_.clear();
  for (auto it = order.rbegin(); it != order.rend(); ++it) names_.erase((*it)->GetName());
  names_.clear();
  // Widgets and other run-time objects made for this world.
  ObjectStore::Get().ReleaseOwnedBy(this);
  observers_.clear();
}

bool UWorld::LineTraceSingleByChannel(FHitResult& hit, const FVector& start, const FVector& end,
                                      ECollisionChannel channel,
                                      const FCollisionQueryParams& params) {
  return collision_scene_->LineTraceSingle(hit, start, end, channel, params);
}

bool UWorld::LineTraceSingleByChannel(FHitResult& hit, const FVector& start, const FVector& end,
                                      ECollisionChannel channel) {
  return LineTraceSingleByChannel(hit, start, end, channel, FCollisionQueryParams());
}

bool UWorld::LineTraceTestByChannel(const FVector& start, const FVector& end,
                                    ECollisionChannel channel,
                                    const FCollisionQueryParams& params) {
  return collision_scene_->LineTraceTest(start, end, channel, params);
}

bool UWorld::OverlapBlockingTestByChannel(const FVector& position, const FQuat& rotation,
                                          ECollisionChannel channel, const FCollisionShape& shape,
                                          const FCollisionQueryParams& params) const {
  // The shape is tested as the box that GetBox gives, turned by the rotation.
  return collision_scene_->OverlapBlockingTest(position, rotation, shape.GetBox(), channel, params);
}

bool UWorld::LineTraceMultiByChannel(std::vector<FHitResult>& hits, const FVector& start,
                                     const FVector& end, ECollisionChannel channel,
                                     const FCollisionQueryParams& params) {
  return collision_scene_->LineTraceMulti(hits, start, end, channel, params);
}

void UWorld::InitializeLevel(const std::string& map_name, const std::string& package_name) {
  map_name_ = map_name;
  package_name_ = package_name;
  SetNameAndOuter(map_name, nullptr);
}

std::string UWorld::GetPathName() const {
  // Package "/Game/Maps/Yard" with map "Yard" gives "/Game/Maps/Yard.Yard".
  return package_name_ + "." + map_name_;
}

std::string UWorld::UniqueActorName(const UClass* cls) {
  // Each class name has its own counter, which only rises, so a freed number is not handed out
  // again. If Car_0 was made here and Car_1 was named by a caller, the next call finds Car_1 held,
  // returns Car_2 and leaves the counter at 3.
  int& counter = name_counters_[cls->GetName()];
  for (;; ++counter) {
    std::string name = cls->GetName() + "_" + std::to_string(counter);
    if (!IsNameHeld(name)) {
      ++counter;
      return name;
    }
  }
}

// Returns null on failure, with a warning except during teardown. An actor is named, tied to the
// world and listed before its components register, so code run by registration and initialization
// can already find it.
AActor* UWorld::SpawnActor(const UClass* cls, const FTransform& transform,
                           const FActorSpawnParameters& params) {
  if (cls == nullptr || !cls->IsChildOf(AActor::StaticClass())) {
    EngineLog(LogEngine, ELogVerbosity::Warning,
              "SpawnActor failed because " +
                  (cls != nullptr ? cls->GetName() : std::string("no class")) +
                  " is not an actor class");
    return nullptr;
  }
  // Keeps dying actors from adding new ones to lists that are being emptied.
  if (tearing_down_)
    return nullptr;
  // An actor pending kill holds its name until Purge frees it, so destroying an actor and at once
  // spawning another under the same name fails here.
  if (!params.Name.empty() && IsNameHeld(params.Name)) {
    EngineLog(LogEngine, ELogVerbosity::Warning,
              "SpawnActor failed because the name " + params.Name + " is already used by " +
                  names_.at(params.Name)->GetFullName() +
                  (names_.at(params.Name)->IsPendingKill() ? " (pending kill)" : ""));
    return nullptr;
  }
  std::unique_ptr<UObject> object;
  try {
    object = cls->Construct();
  } catch (const std::exception& e) {
    EngineLog(LogEngine, ELogVerbosity::Warning,
              "SpawnActor failed: constructing " + cls->GetName() + " threw: " + e.what());
    return nullptr;
  }
  if (object == nullptr) {
    EngineLog(LogEngine, ELogVerbosity::Warning,
              "SpawnActor failed because class " + cls->GetName() + " is abstract");
    return nullptr;
  }
  // The cast is valid because the class was checked against AActor at the top.
  std::unique_ptr<AActor> actor(static_cast<AActor*>(object.release()));
  const std::string name = params.Name.empty() ? UniqueActorName(cls) : params.Name;
  actor->SetNameAndOuter(name, this);
  actor->InitializeForWorld(this);
  actor->SetOwner(params.Owner);
  AActor* raw = actor.get();
  // Ownership passes to the map here; raw is used from now on, as actor is empty.
  names_[name] = std::move(actor);
  actors_.push_back(raw);
  // The ticker list holds places in actors_, so a change to that list must mark it stale.
  tickers_stale_ = true;
  if (auto* player = Cast<APlayerController>(raw))
    player_controllers_.push_back(player);

  if (USceneComponent* root = raw->GetRootComponent()) {
    // The class's own root transform is placed under the spawn transform.
    root->SetRelativeTransform(transform.Compose(root->GetRelativeTransform()));
  }
  raw->RegisterAllComponents();
  raw->PostInitializeComponents();
  // Before play has begun, the actor is left for UWorld::BeginPlay, which goes through the whole
  // list.
  if (begun_play_ && !raw->IsPendingKill())
    raw->DispatchBeginPlay();
  // The actor may have been destroyed by its own initialization or BeginPlay. The caller then gets
  // null, though the object lives on until Purge.
  return raw->IsPendingKill() ? nullptr : raw;
}

bool UWorld::DestroyActor(AActor* actor) {
  if (actor == nullptr || actor->GetWorld() != this)
    return false;
  // Already leaving counts as success. It also stops a second round when an EndPlay handler
  // destroys its own actor again.
  if (actor->IsPendingKill())
    return true;
  // Mark first so that EndPlay and the components see the actor as leaving.
  actor->MarkPendingKill();
  purge_due_ = true;
  actor->DispatchEndPlay(EEndPlayReason::Destroyed);
  actor->UnregisterAllComponents();
  // Components are marked only after they have unregistered; Purge later frees them with their
  // actor.
  for (UActorComponent* c : actor->GetComponents()) c->MarkPendingKill();
  // Cleared at once, since the actor will be freed. Without world settings, time dilation falls
  // back to 1.
  if (actor == world_settings_)
    world_settings_ = nullptr;
  if (actor == game_mode_)
    game_mode_ = nullptr;
  return true;
}

// Returns a copy, so a caller may spawn or destroy actors while walking it.
std::vector<AActor*> UWorld::GetActors() const {
  std::vector<AActor*> out;
  out.reserve(actors_.size());
  for (AActor* a : actors_) {
    if (!a->IsPendingKill())
      out.push_back(a);
  }
  return out;
}

namespace {

// The list keeps the address of the capture's own index and writes to it whenever the entry moves,
// so that address must stay valid until the entry is removed.
void AddCaptureEntry(std::vector<UWorld::SceneCaptureEntry>& list,
                     USceneCaptureComponent2D* capture, std::size_t* place) {
  *place = list.size();
  list.push_back({capture, place});
}

// Removes in constant time without keeping order. Taking A from A, B, C moves C to place 0, writes
// 0 to C's index and leaves C, B. Removing the last entry copies it onto itself and then drops it.
void RemoveCaptureEntry(std::vector<UWorld::SceneCaptureEntry>& list,
                        const USceneCaptureComponent2D* capture, std::size_t place) {
  // A place that is out of range or now belongs to another capture is ignored, so a repeated
  // removal does no harm to the list.
  if (place >= list.size() || list[place].capture != capture)
    return;
  // The last one takes its place.
  list[place] = list.back();
  *list[place].place = place;
  list.pop_back();
}

}  // namespace

void UWorld::AddSceneCapture(USceneCaptureComponent2D* capture, std::size_t* place) {
  AddCaptureEntry(scene_captures_, capture, place);
}

void UWorld::RemoveSceneCapture(const USceneCaptureComponent2D* capture, std::size_t place) {
  RemoveCaptureEntry(scene_captures_, capture, place);
}

void UWorld::WakeSceneCapture(USceneCaptureComponent2D* capture, std::size_t* place) {
  // The awake list is separate from scene_captures_, so a capture that is in both needs its own
  // index for each.
  AddCaptureEntry(awake_captures_, capture, place);
}

void UWorld::RestSceneCapture(const USceneCaptureComponent2D* capture, std::size_t place) {
  RemoveCaptureEntry(awake_captures_, capture, place);
}

std::vector<AActor*> UWorld::GetActorsOfClass(const UClass* cls) const {
  std::vector<AActor*> out;
  for (AActor* a : actors_) {
    // A null class gives an empty list, not every actor.
    if (!a->IsPendingKill() && cls != nullptr && a->IsA(cls))
      out.push_back(a);
  }
  return out;
}

AActor* UWorld::FindActorByName(const std::string& name) const {
  auto it = names_.find(name);
  // An actor pending kill is still in the map but counts as not found.
  if (it == names_.end() || it->second->IsPendingKill())
    return nullptr;
  return it->second.get();
}

std::vector<APlayerController*> UWorld::GetPlayerControllers() const {
  std::vector<APlayerController*> out;
  for (APlayerController* pc : player_controllers_) {
    if (!pc->IsPendingKill())
      out.push_back(pc);
  }
  return out;
}

APlayerController* UWorld::GetFirstPlayerController() const {
  for (APlayerController* pc : player_controllers_) {
    if (!pc->IsPendingKill())
      return pc;
  }
  return nullptr;
}

void UWorld::SetNewWorldOrigin(const FIntVector& origin) {
  if (origin == origin_)
    return;
  // What to add to a position to keep it at the same spot in the world. Moving the origin from (0,
  // 0, 0) to (1000, 0, 0) gives a shift of (-1000, 0, 0), so an actor at X 1200 is now at 200.
  const FVector shift = (origin_ - origin).ToVector();
  origin_ = origin;
  for (AActor* a : GetActors()) {
    USceneComponent* root = a->GetRootComponent();
    // An attached root follows its parent; shifting it as well would move it twice.
    if (root != nullptr && root->GetAttachParent() == nullptr) {
      root->SetWorldLocation(root->GetComponentLocation() + shift);
    }
  }
  // Sent after the actors have moved, so listeners find them at their new positions.
  OnWorldOriginShifted.Broadcast(shift);
}

float UWorld::GetEffectiveTimeDilation() const {
  return world_settings_ != nullptr ? world_settings_->GetEffectiveTimeDilation() : 1.0f;
}

void UWorld::BeginPlay() {
  if (begun_play_)
    return;
  // The game mode comes from the world settings, else from the engine's default, else it is the
  // plain base class.
  UClass* mode_class = world_settings_ != nullptr ? world_settings_->DefaultGameMode : nullptr;
  if (mode_class == nullptr && GEngine != nullptr)
    mode_class = GEngine->GetDefaultGameModeClass();
  if (mode_class == nullptr)
    mode_class = AGameModeBase::StaticClass();
  // Spawned while begun_play_ is still false, so the game mode and what SpawnPlayer spawns wait
  // for the loop below, where BeginPlay runs in spawn order.
  game_mode_ = Cast<AGameModeBase>(SpawnActor(mode_class));
  if (game_mode_ != nullptr)
    game_mode_->SpawnPlayer();
  begun_play_ = true;
  // Actors spawned by BeginPlay handlers begin inside their spawn; the loop sees them as begun.
  for (size_t i = 0; i < actors_.size(); ++i) actors_[i]->DispatchBeginPlay();
}

void UWorld::EndPlay(EEndPlayReason::Type reason) {
  // Walks by index because a handler may spawn actors and so move the vector's storage.
  // begun_play_ is still true, so such actors begin play in their spawn and are then ended by this
  // same loop.
  for (size_t i = 0; i < actors_.size(); ++i) actors_[i]->DispatchEndPlay(reason);
  begun_play_ = false;
}

std::vector<
    std::pair<const UMaterialParameterCollection*, const UMaterialParameterCollectionInstance*>>
UWorld::GetParameterCollectionInstances() const {
  std::vector<
      std::pair<const UMaterialParameterCollection*, const UMaterialParameterCollectionInstance*>>
      instances;
  for (const auto& [collection, instance] : parameter_collections_)
    instances.emplace_back(collection, instance.get());
  return instances;
}

UMaterialParameterCollectionInstance* UWorld::GetParameterCollectionInstance(
    const UMaterialParameterCollection* collection) {
  if (collection == nullptr)
    return nullptr;
  // The lookup adds an empty slot for a new collection, which is filled once; later calls return
  // the same instance, owned by the world.
  auto& instance = parameter_collections_[collection];
  if (!instance) {
    instance = std::make_unique<UMaterialParameterCollectionInstance>();
    instance->SetNameAndOuter(collection->GetName() + "_Instance", this);
    instance->SetCollection(collection);
  }
  return instance.get();
}

void UWorld::Tick(float real_delta_seconds) {
  // A requested origin waits for the start of a frame, so input, ticks and physics begin from the
  // new one.
  if (requested_origin_) {
    SetNewWorldOrigin(*requested_origin_);
    requested_origin_.reset();
  }
  // One answer for the whole frame, though another thread may pause meanwhile; the fixed delta
  // is read after it, so one set before a resume is the first running frame's.
  const bool paused = paused_.load();
  const float fixed = fixed_delta_seconds_.load();
  // A fixed delta replaces time dilation as well as real time. With none set, 0.016 s at a
  // dilation of 0.5 gives 0.008 s; with 0.02 set, dt is 0.02 whatever the other two are.
  const float dt = fixed > 0 ? fixed : real_delta_seconds * GetEffectiveTimeDilation();
  delta_seconds_ = dt;
  // Three clocks run here: real time takes the raw delta, unpaused time takes dt even during a
  // pause, and time_seconds_ stands still while paused.
  real_time_seconds_ += real_delta_seconds;
  unpaused_time_seconds_ += dt;
  if (!paused)
    time_seconds_ += dt;

  // Runs before the ticks so that they see this frame's input, and runs while paused too.
  for (APlayerController* pc : GetPlayerControllers()) pc->ProcessPlayerInput();
  // Ticks may spawn actors, which start ticking next frame. A tick that changes what may tick
  // has the list made again, and the walk goes on after the actor that ticked, as a walk of
  // every actor would.
  const size_t count = actors_.size();
  const auto tick_group = [&](ETickingGroup group) {
    RefreshTickers();
    size_t next = 0;
    while (next < tickers_.size()) {
      const size_t place = tickers_[next];
      // Places in tickers_ rise, so the first one at or past count, an actor spawned during this
      // frame, ends the walk. The second test covers a list that has become shorter.
      if (place >= count || place >= actors_.size())
        break;
      AActor* actor = actors_[place];
      // What the next tickers' ticks read first is asked for ahead, each a cache miss at many
      // actors a frame: the actor three on, the list of ticking components of the one after
      // the next, whose actor came two ticks ago, and those components of the next.
      const auto ahead = [&](size_t k) -> const AActor* {
        const size_t at = next + k;
        return at < tickers_.size() && tickers_[at] < actors_.size() ? actors_[tickers_[at]]
                                                                     : nullptr;
      };
      if (const AActor* a = ahead(3))
        a->PrefetchTick();
      if (const AActor* a = ahead(2))
        a->PrefetchTickCandidates();
      if (const AActor* a = ahead(1))
        a->PrefetchTickComponents();
      // The list holds both groups, so each walk passes over actors of the other one.
      if (actor->PrimaryActorTick.TickGroup == group)
        actor->TickActorAndComponents(dt, paused);
      if (tickers_stale_) {
        RefreshTickers();
        // Finds the first ticker placed after the actor that just ticked. If {0, 2, 5} becomes {0,
        // 2, 3, 5} during the tick of place 2, the walk goes on at 3; if place 2 itself drops out,
        // leaving {0, 5}, it goes on at 5. No actor is repeated or passed over.
        next = static_cast<size_t>(std::upper_bound(tickers_.begin(), tickers_.end(), place) -
                                   tickers_.begin());
      } else {
        ++next;
      }
    }
  };
  tick_group(TG_PrePhysics);
  // While paused the stepper is told to drop its pending time, so that it does not catch up on
  // resuming.
  if (physics_ != nullptr) {
    if (paused)
      physics_->DropPendingTime();
    else
      physics_->Step(*this, dt);
  }
  tick_group(TG_PostPhysics);
  // Goes by real time, so debug drawings run out during a pause as well.
  debug_draw_.Expire(real_time_seconds_);
  // Traces from other threads see this frame's moves from here on.
  collision_scene_->Commit();
}

void UWorld::DispatchHit(AActor* self, UPrimitiveComponent* my_comp, const FHitResult& hit,
                         const FVector& normal_impulse, bool self_moved) {
  // An actor destroyed before its hit is delivered gets no notice.
  if (!IsValid(self))
    return;
  self->NotifyHit(my_comp, hit.Actor, hit.Component, self_moved, hit.Location, hit.Normal,
                  normal_impulse, hit);
}

void UWorld::RefreshTickers() {
  if (!tickers_stale_)
    return;
  tickers_stale_ = false;
  tickers_.clear();
  // Walking actors_ in order keeps the places rising, which the early break and the binary search
  // in Tick depend on.
  for (size_t place = 0; place < actors_.size(); ++place) {
    if (actors_[place]->MayTick())
      tickers_.push_back(place);
  }
}

void UWorld::FreeActor(AActor* actor) {
  // The map holds the owning pointer, so erasing the entry destroys the actor; the pointer must
  // not be used after this.
  names_.erase(actor->GetName());
}

void UWorld::Purge() {
  const bool due = purge_due_ || gc_requested_;
  // Both flags are cleared before the work, so an actor destroyed during the purge makes the next
  // one due.
  purge_due_ = gc_requested_ = false;
  if (!due)
    return;
  std::vector<AActor*> doomed;
  for (AActor* a : actors_) {
    if (a->IsPendingKill()) {
      doomed.push_back(a);
    } else {
      a->PurgeDestroyedComponents();
    }
  }
  // The lists are cleaned while the doomed actors still exist, since the tests read them. Freeing
  // comes last, so destructors that query the world meet no dangling pointers.
  actors_.erase(std::remove_if(actors_.begin(), actors_.end(),
                               [](AActor* a) {
                                 return a->IsPendingKill();
                               }),
                actors_.end());
  // Erasing moves the remaining actors to other places, which makes the stored ones wrong.
  tickers_stale_ = true;
  player_controllers_.erase(std::remove_if(player_controllers_.begin(), player_controllers_.end(),
                                           [](APlayerController* pc) {
                                             return pc->IsPendingKill();
                                           }),
                            player_controllers_.end());
  for (AActor* a : doomed) FreeActor(a);
}

void UWorld::AddPrimitiveObserver(IPrimitiveObserver* observer) {
  // An observer added twice is kept once, so it is not told twice of the same change.
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void UWorld::RemovePrimitiveObserver(IPrimitiveObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

template <class Tell>
void UWorld::ForEachObserver(const Tell& tell) {
  // Each is told from a copy of the list, since an observer may come or go while told; the few
  // there are fit on the stack, as every move of every primitive tells them.
  constexpr size_t kOnStack = 8;
  // Fixed before anyone is told: an observer added meanwhile waits for the next notice. One
  // removed meanwhile is still in the copy and is told this once, so it must stay alive until the
  // round ends.
  const size_t count = observers_.size();
  if (count > kOnStack) {
    // The temporary copy lives until the loop ends.
    for (IPrimitiveObserver* o : std::vector<IPrimitiveObserver*>(observers_)) tell(o);
    return;
  }
  std::array<IPrimitiveObserver*, kOnStack> copy;
  std::copy(observers_.begin(), observers_.end(), copy.begin());
  for (size_t i = 0; i < count; ++i) tell(copy[i]);
}

// Observers are told in the order they were added.
void UWorld::NotifyPrimitiveAdded(UPrimitiveComponent* component) {
  ForEachObserver([component](IPrimitiveObserver* o) {
    o->OnPrimitiveAdded(component);
  });
}

void UWorld::NotifyPrimitiveUpdated(UPrimitiveComponent* component) {
  ForEachObserver([component](IPrimitiveObserver* o) {
    o->OnPrimitiveUpdated(component);
  });
}

void UWorld::NotifyPrimitiveRemoved(UPrimitiveComponent* component) {
  ForEachObserver([component](IPrimitiveObserver* o) {
    o->OnPrimitiveRemoved(component);
  });
}

}  // namespace engine
