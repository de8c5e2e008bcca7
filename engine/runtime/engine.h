#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/assets/asset_loader.h"
#include "engine/assets/asset_registry.h"
#include "engine/core/color.h"
#include "engine/core/delegate.h"
#include "engine/input/gamepad.h"
#include "engine/input/keyboard_feed.h"
#include "engine/runtime/game_viewport.h"
#include "engine/ui/on_screen_messages.h"

namespace engine {

class FGameWindow;
class UClass;
class UWorld;

struct FEngineConfig {
  // Empty: found by FindContentRoot.
  std::string content_root;
  // The level loaded at start by Start() (short name or package).
  std::string default_map = "Qalt";
  // The game mode for levels whose world settings name none (class name or path); empty:
  // the plain game mode.
  std::string default_game_mode;
  // Frames per second Run() holds to; 0 runs uncapped.
  double frame_rate = 0;
  // Above 0: every frame advances game time by exactly this much (deterministic stepping).
  double fixed_delta_seconds = 0;
  // A real render thread (true) or render commands run inline at the frame's render step.
  bool threaded_rendering = true;
  // Whether on-screen messages are echoed to the standard output stream.
  bool echo_screen_messages = true;
  // A game viewport (headless, it draws the scene captures); without one nothing is drawn.
  bool game_viewport = true;
  // A window on the display showing the viewport (FGameWindow), with this title and size in
  // pixels; needs the game viewport. When a required window cannot be opened the engine throws
  // std::runtime_error; one asked for if possible is then left out with a warning.
  enum class EWindow { None, IfPossible, Required };
  EWindow window = EWindow::None;
  std::string window_title;
  int32_t window_width = 1280;
  int32_t window_height = 720;
};

// The engine's record of its world: the world and the viewport that shows it (none without).
struct FWorldContext {
  UWorld* World = nullptr;
  UGameViewportClient* GameViewport = nullptr;
};

// The engine: owns the current world, the content, the message board and the viewport, and
// runs frames. Made on the thread that will be the game thread. One at a time per process;
// GEngine points to it while it lives.
class UEngine {
 public:
  // Throws std::runtime_error when the content cannot be found or indexed.
  explicit UEngine(FEngineConfig config = FEngineConfig());
  ~UEngine();
  UEngine(const UEngine&) = delete;
  UEngine& operator=(const UEngine&) = delete;

  // Loads the default map and begins play; false (GetLoadError says why) when it cannot be
  // loaded.
  bool Start();
  // Loads a level now, between frames: the current world ends play and goes, the new one
  // begins. False, with the current world kept and nothing of the new one left, when the level
  // is unknown or malformed or an asset it needs cannot be loaded (GetLoadError says why).
  bool LoadMap(const std::string& name);
  // Why the last LoadMap failed, naming the level and the file at fault; empty after a success.
  const std::string& GetLoadError() const { return load_error_; }
  // Called with GetLoadError when a travel's level could not be loaded (the world stays); with
  // no handler the error goes to the engine log.
  TMulticastDelegate<const std::string&>& OnTravelFailure() { return on_travel_failure_; }
  // Asks for travel to the level at the end of the current frame; false when no such level is
  // on disk.
  bool OpenLevel(const std::string& name);
  bool IsTravelPending() const { return pending_travel_.has_value(); }

  // One frame: posted game-thread tasks, the window's events (a closed window asks for the
  // exit), world tick (dt × dilation), the viewport's draw (scene captures, then end of draw;
  // also while paused; then the window's canvas), render commands, the window's frame, purge,
  // travel, the message board's aging and console echo, frame counter, then the frame-rate wait
  // when capped.
  void Tick();
  // Frames until RequestExit.
  void Run();
  // Ends the run after the current frame. A non-zero status, for a run that could not go on,
  // is the one the program should exit with; the first such status stays. Any thread.
  void RequestExit(int exit_status = 0) {
    int none = 0;
    if (exit_status != 0)
      exit_status_.compare_exchange_strong(none, exit_status);
    exit_requested_ = true;
  }
  bool IsExitRequested() const { return exit_requested_; }
  // 0 unless an exit was requested with a failure status.
  int GetExitStatus() const { return exit_status_; }
  // Ends play, stops the render thread and fails every game-thread waiter. Idempotent.
  void Shutdown();

  UWorld* GetWorld() const { return world_.get(); }
  const FEngineConfig& GetConfig() const { return config_; }
  FAssetRegistry& GetAssetRegistry() { return registry_; }
  FAssetLoader& GetAssetLoader() { return *loader_; }
  // nullptr when the engine runs without a viewport.
  UGameViewportClient* GameViewport() { return viewport_.get(); }
  // nullptr headless.
  FGameWindow* GameWindow() { return window_.get(); }
  // The context of `world` when it is the engine's world, else nullptr.
  FWorldContext* GetWorldContextFromWorld(const UWorld* world);
  UClass* GetDefaultGameModeClass() const;

  // The on-screen debug message board (safe from any thread).
  void AddOnScreenDebugMessage(uint64_t key, float time_to_display, const FColor& color,
                               const std::string& text, bool newer_on_top = true,
                               const FVector2D& text_scale = {1, 1});
  void ClearOnScreenDebugMessages();
  FOnScreenMessages& OnScreenMessages() { return messages_; }

  // Frames completed since the process started; advances while paused. Any thread.
  static uint64_t GetFrameCounter();
  // The last frame's real (undilated) delta seconds.
  float GetLastDeltaSeconds() const { return last_delta_; }

  // A keyboard of the person at the machine, read at the start of every frame into the player
  // input of the world's first player controller. Game thread.
  void AddKeySource(std::unique_ptr<IKeySource> source) { keyboard_.AddSource(std::move(source)); }
  // The gamepad of the person at the machine (none: nullptr), read after the keyboards into the
  // same player input. Game thread.
  void SetGamepad(std::unique_ptr<FGamepad> gamepad) { gamepad_ = std::move(gamepad); }

 private:
  float NextDeltaSeconds();
  void OpenWindow();

  FEngineConfig config_;
  FAssetRegistry registry_;
  std::unique_ptr<FAssetLoader> loader_;
  std::unique_ptr<UWorld> world_;
  std::unique_ptr<UGameViewportClient> viewport_;
  std::unique_ptr<FGameWindow> window_;
  FWorldContext context_;
  FOnScreenMessages messages_;
  FKeyboardFeed keyboard_;
  std::unique_ptr<FGamepad> gamepad_;
  std::optional<std::string> pending_travel_;
  std::string load_error_;
  TMulticastDelegate<const std::string&> on_travel_failure_;
  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_status_{0};
  bool shut_down_ = false;
  float last_delta_ = 0;
  std::chrono::steady_clock::time_point last_frame_;
  bool first_frame_ = true;
};

extern UEngine* GEngine;

}  // namespace engine
