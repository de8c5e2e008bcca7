#pragma once

#include <memory>
#include <set>
#include <string>

#include "engine/core/strings.h"
#include "engine/render/render_target.h"
#include "engine/render/scene_capture_component.h"
#include "engine/ui/canvas.h"
#include "engine/window/sdl_window.h"
#include "engine/window/viewport_renderer.h"

namespace engine {

class FKeyboardFeed;
class FOnScreenMessages;
class IKeySource;
class UGameViewportClient;
class UWorld;

// The game viewport on a display: a window showing what the first player sees (drawn off the
// game thread, see FViewportRenderer), the world's debug lines, the on-screen messages at the
// top left, the widgets on the viewport and the dialogs waiting there as boxes. Its keys and mouse
// buttons feed the engine's keyboard, its mouse the player's "MouseX", "MouseY" and
// "MouseWheelAxis" axes. Game thread, in the order of the engine's frame: PumpEvents, then Draw
// after the viewport's draw, then Present once the frame's render commands have run.
class FGameWindow {
 public:
  // Opens the window; throws std::runtime_error saying why it cannot. Dialogs are kept for it
  // as boxes from now on.
  FGameWindow(const std::string& title, int32_t width, int32_t height);
  ~FGameWindow();
  FGameWindow(const FGameWindow&) = delete;
  FGameWindow& operator=(const FGameWindow&) = delete;

  // The keyboard of the window, for the engine's keyboard feed (once).
  std::unique_ptr<IKeySource> TakeKeyboard();

  // The events since the last frame: keys to the window's keyboard (a waiting dialog box takes
  // the presses, Enter, Escape and Space dismiss it), clicks to the box and then to the widgets
  // from the top, the mouse's motion to the world's first player. The terminal's guesses are
  // muted in `keyboard` while the window has the focus. True when the person closed the window.
  bool PumpEvents(UWorld* world, FKeyboardFeed& keyboard);
  // Hands the player's view to the renderer while `viewport` draws the world, and paints the
  // frame's canvas over the newest picture of it.
  void Draw(UWorld* world, const UGameViewportClient& viewport, const FOnScreenMessages& messages);
  void Present();

  FIntPoint Size() const { return window_.Size(); }
  // Pictures of the world drawn and frames shown so far.
  uint64_t ViewsDrawn() const { return renderer_.FramesDrawn(); }
  uint64_t FramesPresented() const { return window_.FramesPresented(); }
  FViewportRenderer& Renderer() { return renderer_; }

 private:
  class FWindowKeyboard;

  void SubmitView(UWorld& world);
  void PaintDebugDrawing(const UWorld& world, FCanvas& canvas) const;
  static void PaintMessages(const FOnScreenMessages& messages, FCanvas& canvas);
  // The oldest waiting dialog as a box in the middle; remembers where its button is.
  void PaintDialogBox(FCanvas& canvas);
  // Queues the read of every render target the canvas draws.
  void ReadCanvasTextures(const FCanvas& canvas);

  FSdlWindow window_;
  FViewportRenderer renderer_;
  std::unique_ptr<FWindowKeyboard> keyboard_owned_;
  FWindowKeyboard* keyboard_ = nullptr;
  std::set<std::string, CaseInsensitiveLess> held_;
  // The view's settings as a capture of its own, so it is drawn as a camera's Scene capture is.
  std::unique_ptr<USceneCaptureComponent2D> view_capture_;
  std::unique_ptr<UTextureRenderTarget2D> view_target_;
  // What the frame shows.
  std::shared_ptr<const FViewportRenderer::FFrame> shown_;
  bool world_shown_ = false;
  std::unique_ptr<FCanvas> canvas_;
  std::shared_ptr<FCanvasTextures> textures_;
  bool dialog_shown_ = false;
  FVector2D dialog_button_min_;
  FVector2D dialog_button_max_;
};

}  // namespace engine
