/*
 * Runs the engine's life: construction prepares the content registry, loader, optional viewport
 * and window, and modules; Start loads the first level; Run repeats Tick until an exit is
 * requested; Shutdown ends play and stops the render queue. Each Tick goes from queued tasks and
 * input through the world's update to drawing, and leaves level changes for its end. One world is
 * current at a time, and LoadMap replaces it only once its successor has been populated. GEngine
 * points at the single running engine from late in construction until the destructor has released
 * the world.
 */
#include "engine/runtime/engine.h"

#include <thread>

#include "engine/assets/level_loader.h"
#include "engine/core/engine_log.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/world.h"
#include "engine/render/render_worker_pool.h"
#include "engine/render/scene_capture_draw.h"
#include "engine/runtime/builtin_classes.h"
#include "engine/runtime/content_paths.h"
#include "engine/runtime/game_thread.h"
#include "engine/runtime/module_manager.h"
#include "engine/runtime/render_thread.h"
#include "engine/ui/console.h"
#include "engine/window/game_window.h"

namespace engine {

UEngine* GEngine = nullptr;

namespace {
// Lives outside the engine object, so it can be read without an engine and carries on counting if
// another is created later.
std::atomic<uint64_t> g_frame_counter{0};
}  // namespace

// The order matters. Classes are registered before content is scanned, and the viewport is made
// before the window, which requires one. GEngine is set only after the steps that can fail for
// want of content or a window, so such a failure leaves it null, yet before the modules load, so
// their startup code can reach the engine.
UEngine::UEngine(FEngineConfig config) : config_(std::move(config)) {
  if (GEngine != nullptr)
    throw std::logic_error("only one engine may run at a time");
  RegisterBuiltinClasses();
  registry_.Scan(FindContentRoot(config_.content_root));
  loader_ = std::make_unique<FAssetLoader>(registry_);
  messages_.SetEcho(config_.echo_screen_messages);
  if (config_.game_viewport)
    viewport_ = std::make_unique<UGameViewportClient>();
  context_.GameViewport = viewport_.get();
  if (config_.window != FEngineConfig::EWindow::None)
    OpenWindow();
  IConsoleManager& console = IConsoleManager::Get();
  console.RegisterConsoleVariable("r.CustomDepth", "1",
                                  "0 off, 1 custom depth, 3 custom depth with stencil");
  console.RegisterConsoleVariable("g.TimeoutForBlockOnRenderFence", "120000",
                                  "milliseconds the game thread waits on the render thread");
  SetGameThread();
  FGameThreadTaskQueue::Get().Restart();
  FRenderCommandQueue::Get().SetThreaded(config_.threaded_rendering);
  GEngine = this;
  // Statically linked modules start with the engine, before any level loads.
  FModuleManager::Get().LoadAllModules();
}

void UEngine::OpenWindow() {
  // This is a logic error, which the handler below doesn't catch, so a window without a viewport
  // fails even when the window is optional.
  if (viewport_ == nullptr)
    throw std::invalid_argument("a window needs the game viewport");
  try {
    window_ = std::make_unique<FGameWindow>(config_.window_title, config_.window_width,
                                            config_.window_height);
  } catch (const std::runtime_error& error) {
    if (config_.window == FEngineConfig::EWindow::Required)
      throw;
    EngineLog(LogEngine, ELogVerbosity::Warning,
              std::string(error.what()) + "; running without a window");
    return;
  }
  keyboard_.AddSource(window_->TakeKeyboard());
  const FIntPoint size = window_->Size();
  viewport_->SetWindowSize(size.X, size.Y);
}

// The world is released while GEngine is still set, so destructors of its objects can still reach
// the engine.
UEngine::~UEngine() {
  Shutdown();
  world_.reset();
  messages_.Flush();
  GEngine = nullptr;
  ClearGameThread();
}

FWorldContext* UEngine::GetWorldContextFromWorld(const UWorld* world) {
  // A level being populated isn't the current world yet, so it gets null here until LoadMap
  // installs it.
  if (world == nullptr || world != world_.get())
    return nullptr;
  context_.World = world_.get();
  return &context_;
}

UClass* UEngine::GetDefaultGameModeClass() const {
  if (config_.default_game_mode.empty())
    return nullptr;
  UClass* cls = loader_->LoadClass(config_.default_game_mode);
  // A class that loads but doesn't derive from AGameModeBase is treated like one that is not
  // found.
  return cls != nullptr && cls->IsChildOf(AGameModeBase::StaticClass()) ? cls : nullptr;
}

bool UEngine::Start() {
  return LoadMap(config_.default_map);
}

// Everything that can fail in finding, reading or populating the level happens on a separate
// world, so a false return leaves the current one playing and the reason in load_error_. On
// success the old world ends play and is destroyed before the new one begins.
bool UEngine::LoadMap(const std::string& name) {
  const std::string level_name = registry_.FindLevelName(name);
  if (level_name.empty()) {
    load_error_ = "no level named " + name + " in " + registry_.ContentRoot() + "/Maps";
    return false;
  }
  auto world = std::make_unique<UWorld>();
  const std::string file = registry_.FindLevelFile(level_name);
  try {
    const auto level = ReadLevelFile(file);
    try {
      PopulateWorldFromLevel(*world, level_name, level);
    } catch (const std::exception& e) {
      throw std::runtime_error("level file " + file + ": " + e.what());
    }
  } catch (const std::exception& e) {
    load_error_ = e.what();
    return false;
  }
  load_error_.clear();
  if (world_ != nullptr) {
    world_->EndPlay(EEndPlayReason::LevelTransition);
    world_.reset();
  }
  world_ = std::move(world);
  world_->BeginPlay();
  return true;
}

// Only records the request, because the caller may be running inside the world that the change
// would destroy; Tick acts on it at the end of the frame. A second valid request in the same frame
// replaces the first.
bool UEngine::OpenLevel(const std::string& name) {
  const std::string level_name = registry_.FindLevelName(name);
  if (level_name.empty()) {
    EngineLog(LogEngine, ELogVerbosity::Warning, "OpenLevel: no level named " + name);
    return false;
  }
  pending_travel_ = level_name;
  return true;
}

// A fixed step wins over the clock. Otherwise the first frame has no predecessor to measure from
// and takes the nominal step, about 0.0167 s at 60 frames a second or 0 when uncapped; later
// frames take the measured time, however long.
float UEngine::NextDeltaSeconds() {
  const auto now = std::chrono::steady_clock::now();
  float dt;
  if (config_.fixed_delta_seconds > 0) {
    dt = static_cast<float>(config_.fixed_delta_seconds);
  } else if (first_frame_) {
    dt = config_.frame_rate > 0 ? static_cast<float>(1.0 / config_.frame_rate) : 0.0f;
  } else {
    dt = std::chrono::duration<float>(now - last_frame_).count();
  }
  first_frame_ = false;
  last_frame_ = now;
  return dt;
}

void UEngine::Tick() {
  // Uncapped, frames follow each other without a pause: the next one gives the cores to the
  // image draws under way first.
  if (config_.frame_rate <= 0)
    FOffFrameDraws::Get().WaitForDrawsUnderWay();
  const auto frame_start = std::chrono::steady_clock::now();
  FGameThreadTaskQueue::Get().RunPending();
  if (window_ != nullptr && window_->PumpEvents(world_.get(), keyboard_))
    RequestExit();
  if (keyboard_.HasSources() || gamepad_ != nullptr) {
    APlayerController* player = world_ != nullptr ? world_->GetFirstPlayerController() : nullptr;
    UPlayerInput* input = player != nullptr ? &player->GetPlayerInput() : nullptr;
    if (keyboard_.HasSources())
      keyboard_.Pump(input);
    if (gamepad_ != nullptr)
      gamepad_->Pump(input);
  }
  const float dt = NextDeltaSeconds();
  last_delta_ = dt;
  if (world_ != nullptr)
    world_->Tick(dt);
  if (viewport_ != nullptr) {
    if (world_ != nullptr && viewport_->IsDrawingWorld())
      DrawWorldSceneCaptures(*world_);
    viewport_->OnEndDraw().Broadcast();
    if (window_ != nullptr) {
      const FIntPoint size = window_->Size();
      viewport_->SetWindowSize(size.X, size.Y);
      window_->Draw(world_.get(), *viewport_, messages_);
    }
  }
  // Comes after the captures, the end-of-draw listeners and the window's drawing, so commands they
  // queue are flushed before the window presents and the world purges.
  FRenderCommandQueue::Get().Flush();
  if (window_ != nullptr)
    window_->Present();
  if (world_ != nullptr)
    world_->Purge();
  if (pending_travel_) {
    const std::string level = *pending_travel_;
    // Cleared before loading, because the new world's BeginPlay may call OpenLevel itself;
    // clearing afterwards would lose that request.
    pending_travel_.reset();
    if (!LoadMap(level)) {
      // Whoever asked for the travel says what went wrong; else the log does.
      if (on_travel_failure_.IsBound())
        on_travel_failure_.Broadcast(load_error_);
      else
        EngineLog(LogEngine, ELogVerbosity::Error,
                  "cannot open level " + level + ": " + load_error_);
    }
  }
  // Last, so the console hears each line as the frame leaves it.
  messages_.Tick(dt);
  g_frame_counter.fetch_add(1);
  if (config_.frame_rate > 0) {
    // Measured from the frame's start, so work counts towards the interval: at 50 frames a second,
    // 12 ms of work leaves about 8 ms of sleep. A frame that overruns doesn't sleep, and the next
    // one doesn't try to catch up.
    std::this_thread::sleep_until(frame_start +
                                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(1.0 / config_.frame_rate)));
  }
}

void UEngine::Run() {
  while (!exit_requested_) Tick();
}

void UEngine::Shutdown() {
  if (shut_down_)
    return;
  // Set before the work starts, so a nested call from end-of-play code, or the destructor's call
  // after an explicit one, returns at once.
  shut_down_ = true;
  // Waiters first: end-of-play code may join threads that wait on the game thread.
  FGameThreadTaskQueue::Get().Shutdown();
  if (world_ != nullptr)
    world_->EndPlay(EEndPlayReason::Quit);
  // End of play may still queue render commands, so the queue is flushed after it and only then
  // stopped.
  FRenderCommandQueue::Get().Flush();
  FRenderCommandQueue::Get().Stop();
  // What the end of play showed never saw the end of a frame.
  messages_.Flush();
  window_.reset();
}

void UEngine::AddOnScreenDebugMessage(uint64_t key, float time_to_display, const FColor& color,
                                      const std::string& text, bool newer_on_top,
                                      const FVector2D& text_scale) {
  messages_.Add(key, time_to_display, color, text, newer_on_top, text_scale);
}

void UEngine::ClearOnScreenDebugMessages() {
  messages_.Clear();
}

uint64_t UEngine::GetFrameCounter() {
  return g_frame_counter.load();
}

}  // namespace engine
