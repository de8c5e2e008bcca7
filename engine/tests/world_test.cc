/*
 * Checks the rules for a world's actors and components: names, lifetimes, ticking, transforms,
 * bounds, origin shifts and what observers are told. Each test starts an engine on a temporary
 * level, acts on the world directly and advances it a frame at a time with Tick, which ends by
 * freeing what was destroyed. Events whose order matters go into one static log, shared by the
 * recorder actor and the two tick-logging classes, and are compared as a whole. Two of the
 * transform tests build the same parts twice, with and without a primitive that forces transforms
 * to stay current, and require matching answers.
 */
#include "engine/framework/world.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/assets/static_mesh.h"
#include "engine/framework/actor.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/simple_components.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace engine {
namespace {

using ::testing::ElementsAre;

// Records its life for the ordering checks.
class ARecorder : public AActor {
  QALT_DECLARE_CLASS(ARecorder, AActor)

 public:
  ARecorder() { PrimaryActorTick.bCanEverTick = true; }
  // Static, so it outlives each test as well as the objects that write to it; SetUp empties it so
  // that no earlier lines remain.
  static std::vector<std::string>& Log() {
    static std::vector<std::string> log;
    return log;
  }
  void BeginPlay() override {
    AActor::BeginPlay();
    Log().push_back("begin " + GetName());
  }
  // Logs before the base class runs, the mirror of BeginPlay, which logs after it. The reason is
  // written as its number: destroying an actor named A gives "end A 0".
  void EndPlay(EEndPlayReason::Type reason) override {
    Log().push_back("end " + GetName() + " " + std::to_string(reason));
    AActor::EndPlay(reason);
  }
  // Counted rather than logged, so recorders can tick in tests that compare the log line by line.
  void Tick(float dt) override {
    ticks++;
    last_dt = dt;
  }
  // Keeps just the latest hit, as raw pointers that are good while the actors live, so read them
  // straight after the dispatch.
  void NotifyHit(UPrimitiveComponent* my_comp, AActor* other, UPrimitiveComponent*, bool,
                 const FVector&, const FVector& normal, const FVector&,
                 const FHitResult&) override {
    hit_by = other;
    hit_component = my_comp;
    hit_normal = normal;
  }
  int ticks = 0;
  float last_dt = 0;
  AActor* hit_by = nullptr;
  UPrimitiveComponent* hit_component = nullptr;
  FVector hit_normal;
};
QALT_IMPLEMENT_CLASS(ARecorder, "Recorder", "EngineTest", [](UClass&) {})

class CountingObserver : public IPrimitiveObserver {
 public:
  void OnPrimitiveAdded(UPrimitiveComponent* c) override {
    events.push_back("add " + c->GetName());
  }
  // Counted apart from events, so a test can match adds and removes exactly without fixing how
  // many updates a move causes.
  void OnPrimitiveUpdated(UPrimitiveComponent*) override { updates++; }
  void OnPrimitiveRemoved(UPrimitiveComponent* c) override {
    events.push_back("remove " + c->GetName());
  }
  std::vector<std::string> events;
  int updates = 0;
};

class WorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_.Write("assets.json", testing::kBasicAssets);
    content_.Write("Maps/Empty.json", testing::kEmptyLevel);
    engine_ = std::make_unique<UEngine>(testing::TestEngineConfig(content_.Root()));
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
    ARecorder::Log().clear();
  }

  // Gives null when the world refuses the spawn, which the name test relies on. Many tests use the
  // result unchecked, so they must pass names not yet held.
  ARecorder* Spawn(const std::string& name, const FVector& at = FVector()) {
    FActorSpawnParameters params;
    params.Name = name;
    return Cast<ARecorder>(world_->SpawnActor(ARecorder::StaticClass(), FTransform(at), params));
  }

  testing::TempContent content_;
  std::unique_ptr<UEngine> engine_;
  UWorld* world_ = nullptr;
};

// A name stays taken until the purge at the end of the frame, not just until Destroy. In between
// it can be neither spawned again nor found, so a failed lookup does not mean that the name is
// free.
TEST_F(WorldTest, SpawnFailsWhileTheNameIsHeldEvenWhenPendingKill) {
  ARecorder* first = Spawn("Box");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Spawn("Box"), nullptr);
  EXPECT_TRUE(first->Destroy());
  EXPECT_TRUE(first->IsPendingKill());
  // Stale: pending kill, not yet purged.
  EXPECT_EQ(Spawn("Box"), nullptr);
  EXPECT_EQ(world_->FindActorByName("Box"), nullptr);
  engine_->Tick();  // the frame ends with a purge
  EXPECT_FALSE(world_->IsNameHeld("Box"));
  EXPECT_NE(Spawn("Box"), nullptr);
}

// The end-of-frame purge walks the actors only when something went; what went is freed at the
// end of its frame however many frames before had nothing to free.
TEST_F(WorldTest, WhatGoesIsFreedAtTheEndOfItsFrameAfterFramesWithNothingToFree) {
  ARecorder* owner = Spawn("Owner");
  ARecorder* other = Spawn("Other");
  ASSERT_NE(owner, nullptr);
  ASSERT_NE(other, nullptr);
  auto* component = owner->NewComponent<USceneComponent>("Doomed");
  component->RegisterComponent();
  // Once the frame has freed the objects the raw pointers dangle, so the weak ones are what the
  // checks look through. GetEvenIfPendingKill tells an object that is freed from one that is
  // merely marked as destroyed.
  const TWeakObjectPtr<USceneComponent> weak_component(component);
  const TWeakObjectPtr<ARecorder> weak_other(other);
  // Two idle frames come first, and another between the component and the actor, so a purge that
  // skips idle frames has to notice each new death.
  engine_->Tick();
  engine_->Tick();
  component->DestroyComponent();
  engine_->Tick();
  EXPECT_EQ(weak_component.GetEvenIfPendingKill(), nullptr) << "the component";
  engine_->Tick();
  other->Destroy();
  engine_->Tick();
  EXPECT_EQ(weak_other.GetEvenIfPendingKill(), nullptr) << "the actor";
  EXPECT_FALSE(world_->IsNameHeld("Other"));
  EXPECT_TRUE(IsValid(owner));
}

// Case matters in actor names: "Box" and "box" are held side by side, and "BOX" finds neither.
TEST_F(WorldTest, NamesCompareExactly) {
  ASSERT_NE(Spawn("Box"), nullptr);
  EXPECT_NE(Spawn("box"), nullptr);
  EXPECT_EQ(world_->FindActorByName("BOX"), nullptr);
}

// Play has begun by the end of SetUp, so BeginPlay has run when the spawn returns. EndPlay
// likewise runs within Destroy: both lines are logged with no tick in between.
TEST_F(WorldTest, BeginPlayRunsInsideSpawnOncePlayHasBegunAndEndPlayOnDestroy) {
  ARecorder* a = Spawn("A");
  EXPECT_TRUE(a->HasActorBegunPlay());
  a->Destroy();
  EXPECT_THAT(ARecorder::Log(), ElementsAre("begin A", "end A 0"));
}

// No frame runs after Destroy, so B is pending kill but not yet purged, and must still be left
// out. The result C, A also shows that names are not sorted.
TEST_F(WorldTest, ActorsOfAClassComeInSpawnOrderWithoutDestroyedOnes) {
  Spawn("C");
  Spawn("A");
  ARecorder* b = Spawn("B");
  world_->SpawnActor<AStaticMeshActor>();
  b->Destroy();
  std::vector<std::string> names;
  for (ARecorder* r : world_->GetActorsOfClass<ARecorder>()) names.push_back(r->GetName());
  EXPECT_THAT(names, ElementsAre("C", "A"));
}

// The name is made from the class name without its leading A and a number that starts at 0.
TEST_F(WorldTest, UnnamedSpawnsGetClassNumberedNames) {
  AActor* a = world_->SpawnActor<AStaticMeshActor>();
  AActor* b = world_->SpawnActor<AStaticMeshActor>();
  EXPECT_EQ(a->GetName(), "StaticMeshActor_0");
  EXPECT_EQ(b->GetName(), "StaticMeshActor_1");
}

// An empty tag in the list must not make an empty question match. Apart from case a tag must match
// in full, so "blocks" does not find "Block".
TEST_F(WorldTest, TagsMatchWithoutCaseAndEmptyNeverMatches) {
  ARecorder* a = Spawn("A");
  a->Tags = {"Block", ""};
  EXPECT_TRUE(a->ActorHasTag("block"));
  EXPECT_TRUE(a->ActorHasTag("BLOCK"));
  EXPECT_FALSE(a->ActorHasTag(""));
  EXPECT_FALSE(a->ActorHasTag("blocks"));
}

// A frame lasts 0.1 s here, so a dilation of 0.5 hands actors 0.05. Two paused frames leave Normal
// at 1 tick and bring Always to 1 + 2 = 3; the frame counter goes on while game time stands still.
TEST_F(WorldTest, PausedWorldTicksOnlyTickWhilePausedActorsAndScalesByDilation) {
  ARecorder* normal = Spawn("Normal");
  ARecorder* always = Spawn("Always");
  always->SetTickableWhenPaused(true);
  world_->GetWorldSettings()->TimeDilation = 0.5f;
  engine_->Tick();
  EXPECT_EQ(normal->ticks, 1);
  EXPECT_FLOAT_EQ(normal->last_dt, 0.05f);
  const uint64_t frame = UEngine::GetFrameCounter();
  const double game_time = world_->GetTimeSeconds();
  world_->SetGamePaused(true);
  engine_->Tick();
  engine_->Tick();
  EXPECT_EQ(normal->ticks, 1);
  EXPECT_EQ(always->ticks, 3);
  EXPECT_EQ(UEngine::GetFrameCounter(), frame + 2);
  EXPECT_DOUBLE_EQ(world_->GetTimeSeconds(), game_time);
}

// With the root at (0, 0, 50) and turned 90 degrees in yaw, the arm's offset (10, 0, 0) becomes
// (0, 10, 0), which puts the arm at (0, 10, 50).
TEST_F(WorldTest, ComponentsKeepCreationOrderAndFollowTheirParent) {
  ARecorder* a = Spawn("A", FVector(100, 0, 0));
  auto* root = a->NewComponent<USceneComponent>("Root");
  a->SetRootComponent(root);
  auto* arm = a->NewComponent<USceneComponent>("Arm");
  arm->AttachToComponent(root, FAttachmentTransformRules::KeepRelativeTransform());
  arm->SetRelativeLocation({10, 0, 0});
  root->RegisterComponent();
  arm->RegisterComponent();
  a->SetActorLocationAndRotation(FVector(0, 0, 50), FRotator(0, 90, 0));
  EXPECT_TRUE(arm->GetComponentLocation().Equals({0, 10, 50}, 1e-3f));
  EXPECT_EQ(a->GetComponents()[0]->GetName(), "Root");
  EXPECT_EQ(a->GetComponents()[1]->GetName(), "Arm");
  // Component names are unique within an actor, and a second use throws, where a refused spawn
  // gives null. The lookup after it minds the case.
  EXPECT_THROW(a->NewComponent<USceneComponent>("Arm"), std::invalid_argument);
  EXPECT_EQ(a->FindComponentByName("arm"), nullptr);
}

// Two copies of one chain of components, root -> arm -> tip: in one a primitive under the tip
// makes every component hear of each move at once; in the other nothing below the root needs
// to, so its arm and tip are not visited on a move, nor worked out on a change of their own, and
// work their transforms out when read. Every read must give the same bits in both.
struct TwinChains {
  struct Chain {
    ARecorder* actor = nullptr;
    USceneComponent* root = nullptr;
    USceneComponent* arm = nullptr;
    USceneComponent* tip = nullptr;
  };
  Chain eager, lazy;
};

bool SameBits(const FTransform& a, const FTransform& b) {
  // Uses == and no tolerance, so both chains must do equivalent arithmetic: float products grouped
  // another way could differ in the last digits.
  return a.Translation == b.Translation && a.Rotation == b.Rotation && a.Scale3D == b.Scale3D;
}

TEST_F(WorldTest, ComponentsBelowAMoveReadWhatAMovePassedDownAtOnceGives) {
  // Makes the same calls for both chains, so the mesh under the tip is the one difference between
  // them.
  auto make_chain = [this](const std::string& name, bool with_primitive) {
    TwinChains::Chain chain;
    chain.actor = Spawn(name);
    chain.root = chain.actor->NewComponent<USceneComponent>("Root");
    chain.actor->SetRootComponent(chain.root);
    chain.arm = chain.actor->NewComponent<USceneComponent>("Arm");
    chain.arm->AttachToComponent(chain.root, FAttachmentTransformRules::KeepRelativeTransform());
    // Uneven offsets and angles, with an uneven scale on the tip, let rounding show if the two
    // chains reach their transforms by different sums.
    chain.arm->SetRelativeLocationAndRotation({25, -12.5f, 3}, FRotator(-20, 35, 10).Quaternion());
    chain.tip = chain.actor->NewComponent<USceneComponent>("Tip");
    chain.tip->AttachToComponent(chain.arm, FAttachmentTransformRules::KeepRelativeTransform());
    chain.tip->SetRelativeTransform(
        FTransform(FRotator(-90, 0, 0).Quaternion(), {0, 0, -10}, {1, 2, 0.5f}));
    if (with_primitive) {
      auto* mesh = chain.actor->NewComponent<UStaticMeshComponent>("Mesh");
      mesh->AttachToComponent(chain.tip, FAttachmentTransformRules::KeepRelativeTransform());
    }
    // Registers once every attachment is in place, in order of creation, so parents come before
    // their children.
    for (UActorComponent* c : chain.actor->GetComponents()) c->RegisterComponent();
    return chain;
  };
  TwinChains twins{make_chain("Eager", true), make_chain("Lazy", false)};

  struct Step {
    const char* what;
    std::function<void(TwinChains::Chain&)> apply;
    // Whether the step ends with a move of the root or a change of the tip's own, leaving the
    // lazy tip stale.
    bool leaves_tip_stale;
  };
  // The steps run in turn on the same two chains, so each starts from the pose the last one left.
  // The reads at the end of the loop have made arm and tip current again by then.
  const Step steps[] = {
      {"a move of the root",
       [](TwinChains::Chain& c) {
         c.actor->SetActorLocationAndRotation({1700.3f, 1900.7f, 450.1f}, FRotator(3, 91, -2));
       },
       true},
      {"several moves in one frame",
       [](TwinChains::Chain& c) {
         // Five moves with no read between: the lazy chain must come out at the last one, with x =
         // 1700.3 + 4 * 0.37 and z = 450.1 - 4.
         for (int i = 0; i < 5; ++i)
           c.actor->SetActorLocationAndRotation({1700.3f + i * 0.37f, 1900.7f, 450.1f - i},
                                                FRotator(3, 91 + i * 1.3f, -2));
       },
       true},
      {"the arm read between two moves",
       [](TwinChains::Chain& c) {
         c.actor->SetActorLocation({-20.5f, 7, 3});
         (void)c.arm->GetComponentTransform();
         // The read above made the arm current while the tip stayed stale. This turn must mark the
         // arm stale again, or the tip would later be worked out from an old parent.
         c.actor->SetActorRotation(FRotator(0, -45.5f, 12));
       },
       true},
      {"the tip's own change while the arm is stale",
       [](TwinChains::Chain& c) {
         c.actor->SetActorLocation({40, 41, 42});
         c.tip->SetRelativeLocation({1, 2, -11});
       },
       true},
      {"the tip turned twice in its own space, the arm read between",
       [](TwinChains::Chain& c) {
         // Multiplying on the right turns the tip about its own axes. That needs the relative
         // rotation alone, so the tip can stay stale.
         c.tip->SetRelativeRotation(c.tip->GetRelativeQuat() * FRotator(0, 17.5f, 0).Quaternion());
         (void)c.arm->GetComponentTransform();
         c.actor->SetActorLocation({41, 40, 39});
         c.tip->SetRelativeRotation(c.tip->GetRelativeQuat() * FRotator(0, -3, 1).Quaternion());
       },
       true},
      {"a world move of the stale tip",
       [](TwinChains::Chain& c) {
         c.actor->SetActorLocation({-400, 30.25f, 99});
         // A world pose has to be made relative to the arm, so the arm must be brought up to date
         // first; against its old transform the tip would end up elsewhere.
         c.tip->SetWorldLocationAndRotation({-380, 33, 101}, FRotator(10, 20, 30).Quaternion());
       },
       true},
      {"the tip moved to the root, keeping its world transform",
       [](TwinChains::Chain& c) {
         c.actor->SetActorRotation(FRotator(5, 6, 7));
         // Keeping the world transform needs the tip's pose under the arm worked out before the
         // parent changes. From here on the tip hangs from the root, beside the arm.
         c.tip->AttachToComponent(c.root, FAttachmentTransformRules::KeepWorldTransform());
         c.actor->SetActorLocation({12, 13, 14});
       },
       true},
      // The scene must hear of every move of a primitive attached below a stale component, so
      // the whole chain above it is kept current from then on.
      {"a primitive attached below the stale tip, then a move",
       [](TwinChains::Chain& c) {
         c.actor->SetActorLocation({-7, 8.5f, 9});
         auto* late = c.actor->NewComponent<UStaticMeshComponent>("Late");
         late->AttachToComponent(c.tip, FAttachmentTransformRules::KeepRelativeTransform());
         late->SetRelativeLocation({3, 0, -1});
         late->RegisterComponent();
         c.actor->SetActorLocationAndRotation({70, -80, 90}, FRotator(-4, 33, 1));
       },
       false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.apply(twins.eager);
    step.apply(twins.lazy);
    // Nothing in the lazy chain below the root is worked out before it is read.
    EXPECT_EQ(twins.lazy.tip->IsComponentToWorldStale(), step.leaves_tip_stale);
    EXPECT_FALSE(twins.eager.tip->IsComponentToWorldStale());
    EXPECT_TRUE(SameBits(twins.lazy.tip->GetComponentTransform(),
                         twins.eager.tip->GetComponentTransform()));
    EXPECT_TRUE(SameBits(twins.lazy.arm->GetComponentTransform(),
                         twins.eager.arm->GetComponentTransform()));
    EXPECT_FALSE(twins.lazy.tip->IsComponentToWorldStale());
  }
  // The primitive added while the tip was stale must itself end where its twin does, not just the
  // tip above it.
  const auto* eager_late = Cast<USceneComponent>(twins.eager.actor->FindComponentByName("Late"));
  const auto* lazy_late = Cast<USceneComponent>(twins.lazy.actor->FindComponentByName("Late"));
  ASSERT_NE(eager_late, nullptr);
  ASSERT_NE(lazy_late, nullptr);
  EXPECT_TRUE(SameBits(lazy_late->GetComponentTransform(), eager_late->GetComponentTransform()));
}

// The relative rotation read as angles is the one set as angles, or else the angles of the
// relative quaternion as it is after the latest change, whichever setter made it.
TEST_F(WorldTest, TheRelativeRotationReadAsAnglesFollowsTheLatestChange) {
  ARecorder* a = Spawn("Spinner", FVector(10, 20, 30));
  auto* root = a->NewComponent<USceneComponent>("Root");
  a->SetRootComponent(root);
  auto* rotor = a->NewComponent<USceneComponent>("Rotor");
  rotor->AttachToComponent(root, FAttachmentTransformRules::KeepRelativeTransform());
  root->RegisterComponent();
  rotor->RegisterComponent();
  // Turning the parent makes world and relative rotation differ; under an unturned root, a world
  // rotation stored without conversion would go unnoticed.
  a->SetActorRotation(FRotator(4, 33, -7));
  const auto same = [](const FRotator& x, const FRotator& y) {
    return x.Pitch == y.Pitch && x.Yaw == y.Yaw && x.Roll == y.Roll;
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    // The angles given, when the change gave angles; else those of the relative quaternion.
    std::optional<FRotator> given;
  };
  const Step steps[] = {
      {"angles, kept as given",
       [&] {
         // 190 must come back as 190, and 370 further down as 370, though angles taken from the
         // quaternion could read -170 and 10 for the same turns.
         rotor->SetRelativeRotation(FRotator(0, 190, 0));
       },
       FRotator(0, 190, 0)},
      {"a quaternion",
       [&] {
         rotor->SetRelativeRotation(FRotator(10, -20, 30).Quaternion());
       }},
      {"a world rotation, twice",
       [&] {
         rotor->SetWorldRotation(FRotator(1, 2, 3).Quaternion());
         rotor->SetWorldRotation(FRotator(-50, 120, 8).Quaternion());
       }},
      {"a location and rotation",
       [&] {
         rotor->SetRelativeLocationAndRotation({1, 2, 3}, FRotator(5, 6, 7).Quaternion());
       }},
      {"a whole transform",
       [&] {
         rotor->SetRelativeTransform(FTransform(FRotator(-80, 45, 0).Quaternion(), {}, {}));
       }},
      {"angles again",
       [&] {
         rotor->SetRelativeRotation(FRotator(-10, 370, 5));
       },
       FRotator(-10, 370, 5)},
      {"moved to the root's parent keeping its world transform",
       [&] {
         // Changes the relative rotation without a call to a rotation setter: the root's turn goes
         // into the rotor's own, so the angles remembered from the step before must be dropped
         // here too.
         rotor->DetachFromComponent();
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // Taken after the change, from the quaternion the component now holds rather than the one
    // handed to the setter.
    const FRotator expected =
        step.given ? *step.given : rotor->GetRelativeTransform().Rotation.Rotator();
    EXPECT_TRUE(same(rotor->GetRelativeRotation(), expected));
  }
}

// With no root component there is nothing to hold a transform: the actor answers with a zero
// location and unit scale, and a move returns false.
TEST_F(WorldTest, ActorWithoutRootReportsTheOriginAndRefusesMoves) {
  ARecorder* a = Spawn("Bare");
  EXPECT_EQ(a->GetActorLocation(), FVector());
  EXPECT_EQ(a->GetActorScale3D(), FVector::OneVector());
  EXPECT_FALSE(a->SetActorLocation({1, 2, 3}));
}

// The box at scale (2, 1, 1) reaches (100, 50, 50) around z = 100. The ghost, 500 higher and
// without collision, counts once the flag is false: the span then runs from 50 to 650, a half
// height of 300.
TEST_F(WorldTest, BoundsCoverCollidingPrimitivesOnly) {
  auto* box = world_->SpawnActor<AStaticMeshActor>(FVector(0, 0, 100));
  box->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>("/Game/Meshes/Cube"));
  box->SetActorScale3D({2, 1, 1});
  auto* ghost = box->NewComponent<UStaticMeshComponent>("Ghost");
  ghost->AttachToComponent(box->GetRootComponent(),
                           FAttachmentTransformRules::KeepRelativeTransform());
  ghost->SetStaticMesh(LoadObject<UStaticMesh>("/Game/Meshes/Cube"));
  ghost->SetRelativeLocation({0, 0, 500});
  ghost->SetCollisionProfileName("NoCollision");
  ghost->RegisterComponent();
  FVector origin, extent;
  box->GetActorBounds(true, origin, extent);
  EXPECT_TRUE(origin.Equals({0, 0, 100}));
  EXPECT_TRUE(extent.Equals({100, 50, 50}));
  box->GetActorBounds(false, origin, extent);
  EXPECT_GT(extent.Z, 200.0f);
}

// Conversion to integers cuts toward zero, so (1234.7, -20.2, 5) gives the origin (1234, -20, 5)
// and leaves the actor at (0.7, -0.2, 0). Rounding down would give -21 and 0.8 for Y.
TEST_F(WorldTest, NewWorldOriginShiftsUnattachedActors) {
  ARecorder* a = Spawn("A");
  a->SetRootComponent(a->NewComponent<USceneComponent>("Root"));
  a->GetRootComponent()->RegisterComponent();
  a->SetActorLocation({1234.7f, -20.2f, 5});
  std::vector<FVector> shifts;
  world_->OnWorldOriginShifted.Add([&](const FVector& shift) {
    // Told after the move.
    EXPECT_TRUE(a->GetActorLocation().Equals({0.7f, -0.2f, 0}, 1e-3f));
    shifts.push_back(shift);
  });
  // An actor's location counts from the current origin, so that origin is added to get the new
  // one. Listeners are told the shift applied to actors, the negative of the origin's change.
  world_->SetNewWorldOrigin(FIntVector(a->GetActorLocation()) + world_->OriginLocation());
  EXPECT_TRUE(a->GetActorLocation().Equals({0.7f, -0.2f, 0}, 1e-3f));
  EXPECT_EQ(world_->OriginLocation(), FIntVector(1234, -20, 5));
  // The same origin again moves nothing and tells no one.
  world_->SetNewWorldOrigin(FIntVector(1234, -20, 5));
  ASSERT_EQ(shifts.size(), 1u);
  EXPECT_TRUE(shifts[0].Equals({-1234, 20, -5}));
}

// The other actor and the normal are read from the hit and passed to the first actor's NotifyHit;
// the component may be null.
TEST_F(WorldTest, DispatchHitReachesNotifyHit) {
  ARecorder* a = Spawn("A");
  ARecorder* b = Spawn("B");
  FHitResult hit;
  hit.Actor = b;
  hit.Normal = {0, 0, 1};
  world_->DispatchHit(a, nullptr, hit);
  EXPECT_EQ(a->hit_by, b);
  EXPECT_EQ(a->hit_normal, FVector(0, 0, 1));
}

TEST_F(WorldTest, PrimitiveObserversHearAddMoveAndRemove) {
  CountingObserver observer;
  world_->AddPrimitiveObserver(&observer);
  auto* box = world_->SpawnActor<AStaticMeshActor>();
  // Taken after the spawn, whose own setup may have caused updates, so the growth checked next
  // comes from the move.
  const int updates = observer.updates;
  box->SetActorLocation({10, 0, 0});
  EXPECT_GT(observer.updates, updates);
  box->Destroy();
  EXPECT_THAT(observer.events,
              ElementsAre("add StaticMeshComponent0", "remove StaticMeshComponent0"));
  // The observer is a local and the world outlives it, so it must be taken off before the test
  // returns.
  world_->RemovePrimitiveObserver(&observer);
}

// A component whose class ticks; logs each tick by name, and may add or destroy a sibling.
class UTickLogger : public UActorComponent {
  QALT_DECLARE_CLASS(UTickLogger, UActorComponent)

 public:
  UTickLogger() { bCanEverTick = true; }
  // Logs first and then runs the hook, so this tick stands in the log ahead of anything the hook
  // causes.
  void TickComponent(float) override {
    ARecorder::Log().push_back("tick " + GetName());
    if (on_tick)
      on_tick();
  }
  std::function<void()> on_tick;
};
QALT_IMPLEMENT_CLASS(UTickLogger, "TickLogger", "EngineTest", [](UClass&) {})

// Only the components that can tick and are enabled tick, in creation order, among others that
// never tick; one added by a tick ticks from the next frame, one destroyed by a tick no more.
TEST_F(WorldTest, ComponentsThatCanTickTickInCreationOrderAsTheyComeAndGo) {
  ARecorder* a = Spawn("A");
  const auto logger = [a](const std::string& name) {
    auto* c = a->NewComponent<UTickLogger>(name);
    c->RegisterComponent();
    return c;
  };
  UTickLogger* first = logger("First");
  // Components that never tick stand between those that do, so the ticking ones must keep their
  // order of creation across the gaps.
  a->NewComponent<USceneComponent>("Still")->RegisterComponent();
  UTickLogger* off = logger("Off");
  off->SetComponentTickEnabled(false);
  UTickLogger* doomed = logger("Doomed");
  a->NewComponent<USceneComponent>("StillToo")->RegisterComponent();
  UTickLogger* adder = logger("Adder");
  adder->on_tick = [&] {
    adder->on_tick = nullptr;
    logger("Added");
  };
  // Returns a copy, since the deduced return type drops the reference, so clearing the log on the
  // next call leaves an earlier result alone.
  const auto frame = [&] {
    ARecorder::Log().clear();
    engine_->Tick();
    return ARecorder::Log();
  };
  EXPECT_THAT(frame(), ElementsAre("tick First", "tick Doomed", "tick Adder"));
  off->SetComponentTickEnabled(true);
  EXPECT_THAT(frame(),
              ElementsAre("tick First", "tick Off", "tick Doomed", "tick Adder", "tick Added"));
  // First ticks ahead of Doomed, so the destroyed component must be skipped in the frame already
  // under way. Clearing the pointer keeps the next frame's run from using a component that the
  // purge has freed.
  first->on_tick = [&] {
    if (doomed != nullptr)
      doomed->DestroyComponent();
    doomed = nullptr;
  };
  EXPECT_THAT(frame(), ElementsAre("tick First", "tick Off", "tick Adder", "tick Added"));
  EXPECT_THAT(frame(), ElementsAre("tick First", "tick Off", "tick Adder", "tick Added"));
}

// An actor whose own tick logs itself and runs a hook.
class ATickSwitch : public AActor {
  QALT_DECLARE_CLASS(ATickSwitch, AActor)

 public:
  ATickSwitch() { PrimaryActorTick.bCanEverTick = true; }
  // Writes "actor" where a component writes "tick", so one log shows how actors and components
  // take turns.
  void Tick(float) override {
    ARecorder::Log().push_back("actor " + GetName());
    if (on_tick)
      on_tick();
  }
  std::function<void()> on_tick;
};
QALT_IMPLEMENT_CLASS(ATickSwitch, "TickSwitch", "EngineTest", [](UClass&) {})

// A frame ticks only the actors that may tick, yet in actor order by group as a walk of every
// actor would: a tick that switches a later actor on or off, or gives one a ticking component,
// counts this frame; one switched on earlier in the order, or spawned, ticks from the next.
TEST_F(WorldTest, ActorTicksFollowSwitchesMadeWithinTheFrameInActorOrder) {
  const auto spawn = [this](const UClass* cls, const std::string& name) {
    FActorSpawnParameters params;
    params.Name = name;
    return world_->SpawnActor(cls, FTransform(), params);
  };
  const auto switcher = [&](const std::string& name, bool on) {
    auto* actor = Cast<ATickSwitch>(spawn(ATickSwitch::StaticClass(), name));
    actor->SetActorTickEnabled(on);
    return actor;
  };
  ATickSwitch* post = switcher("Post", true);
  // Post is spawned first but ticks last: the group counts before the actor order.
  post->PrimaryActorTick.TickGroup = TG_PostPhysics;
  ATickSwitch* early = switcher("Early", false);
  ATickSwitch* first = switcher("First", true);
  ATickSwitch* late = switcher("Late", false);
  AActor* plain = spawn(AActor::StaticClass(), "Plain");
  ATickSwitch* stopped = switcher("Stopped", true);
  ASSERT_NE(plain, nullptr);
  // Each hook runs once: `hook` counts down.
  int hook = 1;
  // First stands between Early and the others, so its hook acts on one actor whose turn has passed
  // and on three whose turn is still to come.
  first->on_tick = [&] {
    if (hook-- <= 0)
      return;
    early->SetActorTickEnabled(true);
    late->SetActorTickEnabled(true);
    plain->NewComponent<UTickLogger>("Given")->RegisterComponent();
    stopped->SetActorTickEnabled(false);
  };
  const auto frame = [&] {
    ARecorder::Log().clear();
    engine_->Tick();
    return ARecorder::Log();
  };
  // Early is missing because its turn had passed, Late and the new component tick at once, and
  // Stopped is switched off before its turn.
  EXPECT_THAT(frame(), ElementsAre("actor First", "actor Late", "tick Given", "actor Post"));
  EXPECT_THAT(frame(),
              ElementsAre("actor Early", "actor First", "actor Late", "tick Given", "actor Post"));
  late->Destroy();
  // The two frames took the counter from 1 to 0 and then to -1, so it is set again for the new
  // hook.
  hook = 1;
  first->on_tick = [&] {
    if (hook-- <= 0)
      return;
    switcher("Spawned", true);
    early->SetActorTickEnabled(false);
  };
  // Early had its turn before the hook switched it off, so it is still here and drops out in the
  // next frame, where Spawned first appears.
  EXPECT_THAT(frame(), ElementsAre("actor Early", "actor First", "tick Given", "actor Post"));
  EXPECT_THAT(frame(), ElementsAre("actor First", "tick Given", "actor Spawned", "actor Post"));
  // Switched on between frames, Stopped comes back at its place by spawn order, ahead of Spawned
  // rather than at the end.
  stopped->SetActorTickEnabled(true);
  EXPECT_THAT(frame(), ElementsAre("actor First", "tick Given", "actor Stopped", "actor Spawned",
                                   "actor Post"));
}

// The world's player controllers are its live actors of that class, in actor order, whatever
// comes and goes among the others.
TEST_F(WorldTest, PlayerControllersAreTheLiveOnesInActorOrderAsActorsComeAndGo) {
  const auto spawn = [this](const UClass* cls, const std::string& name) {
    FActorSpawnParameters params;
    params.Name = name;
    return world_->SpawnActor(cls, FTransform(), params);
  };
  // Compares the controller list with a fresh search by class, so the test need not know whether
  // the level starts with a controller of its own.
  const auto expectSame = [this](const std::string& when) {
    SCOPED_TRACE(when);
    const std::vector<APlayerController*> all = world_->GetActorsOfClass<APlayerController>();
    EXPECT_EQ(world_->GetPlayerControllers(), all);
    EXPECT_EQ(world_->GetFirstPlayerController(), all.empty() ? nullptr : all.front());
  };
  expectSame("at start");
  Spawn("Before");
  AActor* first = spawn(APlayerController::StaticClass(), "FirstPlayer");
  Spawn("Between");
  AActor* second = spawn(APlayerController::StaticClass(), "SecondPlayer");
  expectSame("spawned");
  EXPECT_EQ(static_cast<AActor*>(world_->GetPlayerControllers().back()), second);
  // Checked before and after the purge: a controller pending kill must already be off the list,
  // and freeing it must leave nothing behind.
  first->Destroy();
  expectSame("first destroyed");
  engine_->Tick();
  expectSame("first purged");
  second->Destroy();
  engine_->Tick();
  expectSame("both gone");
  spawn(APlayerController::StaticClass(), "ThirdPlayer");
  expectSame("another spawned");
}

// A rotor's propeller under a tilted body that moves every frame: turned in its own space, it
// must end where a turn through world space puts it, whether nothing needs its transform at once
// (worked out when read) or a primitive below it does (kept current).
TEST_F(WorldTest, RotatingMovementTurnsAnAttachedComponentInItsOwnSpace) {
  struct Rig {
    ARecorder* actor = nullptr;
    USceneComponent* propeller = nullptr;
  };
  auto make = [this](const std::string& name, bool with_primitive) {
    Rig rig;
    rig.actor = Spawn(name);
    auto* root = rig.actor->NewComponent<USceneComponent>("Root");
    rig.actor->SetRootComponent(root);
    rig.propeller = rig.actor->NewComponent<USceneComponent>("Propeller");
    rig.propeller->AttachToComponent(root, FAttachmentTransformRules::KeepRelativeTransform());
    rig.propeller->SetRelativeLocationAndRotation({12, -12, 4}, FRotator(0, 0, 20).Quaternion());
    if (with_primitive) {
      auto* blade = rig.actor->NewComponent<UStaticMeshComponent>("Blade");
      blade->AttachToComponent(rig.propeller, FAttachmentTransformRules::KeepRelativeTransform());
    }
    auto* spinner = rig.actor->NewComponent<URotatingMovementComponent>("Spin");
    spinner->UpdatedComponent = rig.propeller;
    spinner->RotationRate = FRotator(0, 90, 0);
    for (UActorComponent* c : rig.actor->GetComponents()) c->RegisterComponent();
    return rig;
  };
  Rig lazy = make("LazyRotor", false);
  Rig kept = make("KeptRotor", true);
  // Confirms that the two rigs really take different paths; otherwise comparing them would prove
  // nothing.
  ASSERT_FALSE(lazy.propeller->IsKeptCurrent());
  ASSERT_TRUE(kept.propeller->IsKeptCurrent());
  const FQuat start = FRotator(0, 0, 20).Quaternion();
  for (int frame = 1; frame <= 10; ++frame) {
    SCOPED_TRACE(frame);
    const FRotator body(30, 10.0f * frame, -5);
    for (Rig* rig : {&lazy, &kept})
      rig->actor->SetActorLocationAndRotation({1.5f * frame, 2, 3}, body);
    engine_->Tick();  // 0.1 s: 9 degrees more about the propeller's own axis
    // Neither the body's move nor the propeller's turn may work out the lazy world transform. The
    // read below makes it current, so the next frame has to mark it stale again.
    EXPECT_TRUE(lazy.propeller->IsComponentToWorldStale());
    // Read from right to left: the propeller's own turn, 9 degrees a frame and 90 by the tenth,
    // then its mounting angle, then the body. The rigs add up small turns where this takes a
    // single one, hence the tolerance.
    const FQuat expected = body.Quaternion() * start * FRotator(0, 9.0f * frame, 0).Quaternion();
    for (const Rig* rig : {&lazy, &kept}) {
      SCOPED_TRACE(rig->actor->GetName());
      const FQuat q = rig->propeller->GetComponentQuat();
      EXPECT_TRUE(q.Equals(expected, 1e-5f));
      EXPECT_TRUE(rig->propeller->GetComponentLocation().Equals(
          lazy.propeller->GetComponentLocation(), 1e-4f));
    }
  }
}

TEST_F(WorldTest, RotatingMovementTurnsTheRootEachTick) {
  // The spinner comes with the blueprint class here instead of being built by the test; 90 degrees
  // a second over 0.1 s gives 9 degrees of yaw.
  auto* actor = Cast<AActor>(world_->SpawnActor(LoadClass("/Game/Blueprints/BP_Box")));
  ASSERT_NE(actor, nullptr);
  auto* spinner = actor->FindComponentByClass<URotatingMovementComponent>();
  ASSERT_NE(spinner, nullptr);
  spinner->RotationRate = FRotator(0, 90, 0);
  engine_->Tick();  // 0.1 s
  EXPECT_NEAR(actor->GetActorRotation().Yaw, 9.0f, 1e-3f);
}

}  // namespace
}  // namespace engine
