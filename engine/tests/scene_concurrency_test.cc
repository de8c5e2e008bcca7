/*
 * Runs four reader threads against one writer to show that a trace sees either all of a commit or
 * none of it. The writer moves two boxes of one actor together and commits; the readers trace
 * towards both boxes through held snapshots, through the scene itself and in batches, and count
 * what cannot come from a whole commit. Two atomic counters collect the failures and are checked
 * after all threads have joined. Readers stop on a flag set after the last commit.
 */
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/collision/eigen_conversions.h"
#include "engine/collision/scene.h"

namespace engine::collision {
namespace {

using Eigen::Vector3d;

constexpr ActorId kMoverId = 10;
// The extra component has its own actor, so that readers can ignore it by id or by name.
constexpr ActorId kChurnId = 20;
constexpr int kCommits = 300;
// The mover's two boxes sit at x = 1000 or both at x = 2000: a trace from x = 0 meets either
// one at one of these distances.
constexpr double kNearDistance = 950;
// The boxes reach 50 units either way, so their near faces are at 1000 - 50 = 950 and 2000 - 50 =
// 1950.
constexpr double kFarDistance = 1950;

// A box at x = 1000 whose y serves both as its place and in its name, as in "Box0" and "Box1000".
// The writer reuses it for the extra component and changes actor and place.
ComponentDesc MoverBox(double y) {
  ComponentDesc desc;
  desc.actor_id = kMoverId;
  desc.actor_name = "Mover";
  desc.component_name = "Box" + std::to_string(static_cast<int>(y));
  desc.shape = BoxShape{{50, 50, 50}};
  desc.transform.Translation = ToFVector(Vector3d(1000, y, 50));
  return desc;
}

// Keeps z at 50, the height of the boxes' centres and of every trace, so a move changes only x and
// y.
FTransform At(double x, double y) {
  return FTransform(ToFVector(Vector3d(x, y, 50)));
}

bool IsMoverDistance(double distance) {
  return std::abs(distance - kNearDistance) < 1e-2 || std::abs(distance - kFarDistance) < 1e-2;
}

// Readers trace all the while a writer moves both boxes of one actor in each commit and adds or
// removes another component. Every snapshot must show both boxes at the same place.
TEST(SceneConcurrency, TracesDuringMovesSeeWholeCommits) {
  Scene scene;
  ComponentDesc ground;
  ground.actor_id = 1;
  ground.actor_name = "Ground";
  // The traces run level at z = 50, parallel to this plane, and so never meet it.
  ground.shape = PlaneShape{{10000, 10000}};
  scene.AddComponent(ground);
  const ComponentId box_a = scene.AddComponent(MoverBox(0));
  const ComponentId box_b = scene.AddComponent(MoverBox(1000));
  scene.Commit();

  std::atomic<bool> writer_done{false};
  // Counts passes where the two boxes were found at different places, which only a half-seen
  // commit can give. The counter below is for misses and for distances that neither place allows.
  std::atomic<int> torn{0};
  std::atomic<int> bad{0};
  WorkerPool pool(2);

  auto snapshot_reader = [&] {
    TraceParams params;
    // The extra box at x = 500 stands in the y = 0 lane and would stop the trace at 450, in front
    // of the mover.
    params.ignored_actor_names = {"Churn"};
    // Checking the flag last gives each reader at least one full pass, even if the writer finishes
    // before the reader starts.
    do {
      // Both traces must ask the same held snapshot. Two calls on the scene could fall on either
      // side of a commit and differ rightly.
      const std::shared_ptr<const SceneSnapshot> snapshot = scene.Snapshot();
      HitResult a;
      HitResult b;
      const bool hit_a = snapshot->TraceSingle({0, 0, 50}, {5000, 0, 50}, params, &a);
      const bool hit_b = snapshot->TraceSingle({0, 1000, 50}, {5000, 1000, 50}, params, &b);
      if (!hit_a || !hit_b || !IsMoverDistance(a.distance)) {
        bad.fetch_add(1);
      } else if (std::abs(a.distance - b.distance) > 1e-2) {
        torn.fetch_add(1);
      }
      std::vector<HitResult> hits;
      if (!snapshot->TraceMulti({0, 0, 50}, {5000, 0, 50}, params, &hits) || hits.size() != 1 ||
          std::abs(hits[0].distance - a.distance) > 1e-2) {
        bad.fetch_add(1);
      }
    } while (!writer_done.load());
  };

  // Traces through the scene itself, where a commit may come between two calls, so each answer is
  // judged alone. The exact distance is taken in the y = 1000 lane, which the extra box never
  // enters.
  auto scene_reader = [&] {
    do {
      HitResult hit;
      if (!scene.TraceSingle({0, 1000, 50}, {5000, 1000, 50}, {}, &hit) ||
          !IsMoverDistance(hit.distance) || !scene.TraceTest({0, 0, 50}, {5000, 0, 50}, {}) ||
          scene.ActorBounds(kMoverId).isEmpty()) {
        bad.fetch_add(1);
      }
    } while (!writer_done.load());
  };

  auto batch_reader = [&] {
    std::vector<TraceSegment> segments;
    for (int i = 0; i < 1000; ++i) {
      // Even segments run towards one box and odd ones towards the other, so within one snapshot
      // all 1000 distances must be equal.
      const float y = (i % 2 == 0) ? 0.0F : 1000.0F;
      segments.push_back({{0, y, 50}, {5000, y, 50}});
    }
    TraceParams params;
    params.ignored_actor_ids = {kChurnId};
    std::vector<RayHit> hits;
    do {
      scene.Snapshot()->TraceSingleBatch(segments, params, &hits, &pool);
      for (const RayHit& hit : hits) {
        if (!hit.blocking_hit || !IsMoverDistance(hit.distance)) {
          bad.fetch_add(1);
          break;
        }
        if (std::abs(hit.distance - hits[0].distance) > 1e-2) {
          torn.fetch_add(1);
          break;
        }
      }
    } while (!writer_done.load());
  };

  std::vector<std::thread> readers;
  readers.emplace_back(snapshot_reader);
  readers.emplace_back(snapshot_reader);
  readers.emplace_back(scene_reader);
  readers.emplace_back(batch_reader);

  std::thread writer([&] {
    ComponentId churn = kNoComponent;
    for (int i = 1; i <= kCommits; ++i) {
      // Odd rounds go to 2000 and even ones to 1000. The boxes start at 1000, so every commit
      // really moves them.
      const double x = (i % 2 == 0) ? 1000 : 2000;
      scene.SetTransform(box_a, At(x, 0));
      scene.SetTransform(box_b, At(x, 1000));
      // The component is added in odd rounds and removed in even ones, so the set of components
      // changes with every commit too.
      if (churn == kNoComponent) {
        ComponentDesc desc = MoverBox(0);
        desc.actor_id = kChurnId;
        desc.actor_name = "Churn";
        desc.transform.Translation = ToFVector(Vector3d(500, 0, 50));
        churn = scene.AddComponent(desc);
      } else {
        scene.RemoveComponent(churn);
        churn = kNoComponent;
      }
      scene.Commit();
    }
    writer_done.store(true);
  });

  // The writer is joined first, as the readers loop until it has set the flag.
  writer.join();
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(bad.load(), 0);
  // One version for each commit: the one before the threads start and the writer's 300 make 301.
  EXPECT_EQ(scene.Snapshot()->version(), static_cast<std::uint64_t>(kCommits + 1));
}

}  // namespace
}  // namespace engine::collision
