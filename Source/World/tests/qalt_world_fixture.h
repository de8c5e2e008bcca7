#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "Source/global_ned_transform.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt::testing {

// The shipped Qalt world, running, with the NED origin at the engine origin (as the start-up
// rebase leaves it) and 100 units a metre.
class QaltWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<engine::UEngine>(
        engine::testing::TestEngineConfig(QALT_SOURCE_CONTENT_DIR, "Qalt"));
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
    engine_->Tick();
  }

  std::unique_ptr<engine::UEngine> engine_;
  engine::UWorld* world_ = nullptr;
  GlobalNedTransform ned_{engine::FTransform(), nullptr, 100};
};

}  // namespace qalt::testing
