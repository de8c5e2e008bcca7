/*
 * Turns window events into engine input and builds a frame from a picture of the world and a
 * canvas painted over it. Draw submits the current view and takes the renderer's newest picture,
 * which can belong to an earlier view, so overlays are placed by the view stored with that
 * picture. The dialog button's place, remembered while painting, is what the next pump tests
 * clicks against. Pixels of canvas textures are filled in by a queued render command, which has to
 * run between Draw and Present.
 */
#include "engine/window/game_window.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "engine/framework/debug_draw.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/world.h"
#include "engine/input/key_source.h"
#include "engine/input/keyboard_feed.h"
#include "engine/render/post_process_effects.h"
#include "engine/render/scene_capture_draw.h"
#include "engine/runtime/game_viewport.h"
#include "engine/runtime/render_thread.h"
#include "engine/ui/message_dialog.h"
#include "engine/ui/on_screen_messages.h"
#include "engine/ui/user_widget.h"
#include "engine/window/player_view.h"

namespace engine {
namespace {

constexpr float kMargin = 10.0F;
const FColor kShadow(0, 0, 0, 200);
const FColor kBoxBackground(20, 24, 32, 235);
const FColor kBoxEdge(200, 200, 200, 255);
const FColor kButton(60, 90, 140, 255);

// Text with a dark copy behind it, readable over any part of the world.
void ShadowedText(FCanvas& canvas, float x, float y, const std::string& text, const FColor& color,
                  float scale) {
  canvas.DrawText(x + 1, y + 1, text, kShadow, scale);
  canvas.DrawText(x, y, text, color, scale);
}

const char* AnswerName(EAppReturnType::Type answer) {
  switch (answer) {
    case EAppReturnType::No:
      return "No";
    case EAppReturnType::Yes:
      return "Yes";
    case EAppReturnType::YesAll:
      return "Yes to all";
    case EAppReturnType::NoAll:
      return "No to all";
    case EAppReturnType::Cancel:
      return "Cancel";
    case EAppReturnType::Ok:
      return "OK";
    case EAppReturnType::Retry:
      return "Retry";
    case EAppReturnType::Continue:
      return "Continue";
  }
  // Reached by a value that matches none of the cases.
  return "OK";
}

bool DismissesBox(const std::string& key) {
  return EqualsIgnoreCase(key, "Enter") || EqualsIgnoreCase(key, "Escape") ||
         EqualsIgnoreCase(key, "SpaceBar");
}

}  // namespace

// The window's keys, handed to the engine's keyboard feed; they come up when they really do.
class FGameWindow::FWindowKeyboard : public IKeySource {
 public:
  void Push(const std::string& key, bool pressed) { events_.push_back({key, pressed}); }
  void Poll(std::vector<FKeyEvent>& events) override {
    // Appends, so events already in the caller's list stay; the clear below makes sure a key event
    // is handed over once.
    events.insert(events.end(), events_.begin(), events_.end());
    events_.clear();
  }

 private:
  std::vector<FKeyEvent> events_;
};

FGameWindow::FGameWindow(const std::string& title, int32_t width, int32_t height)
    : window_(title, width, height),
      keyboard_owned_(std::make_unique<FWindowKeyboard>()),
      keyboard_(keyboard_owned_.get()),
      view_capture_(std::make_unique<USceneCaptureComponent2D>()),
      view_target_(std::make_unique<UTextureRenderTarget2D>()),
      textures_(std::make_shared<FCanvasTextures>()) {
  // The view draws as a camera's Scene target shows it: as the renderer encodes it.
  view_target_->TargetGamma = 0.0F;
  // Set after the window member has opened: if that throws, this line is not reached, and the
  // destructor that would reset the flag does not run either.
  FMessageDialog::SetShownOnScreen(true);
}

FGameWindow::~FGameWindow() {
  FMessageDialog::SetShownOnScreen(false);
}

// Ownership moves out, but keyboard_ goes on pointing at the same object, so the receiver must
// keep it alive for as long as PumpEvents is called. A second call returns null.
std::unique_ptr<IKeySource> FGameWindow::TakeKeyboard() {
  return std::move(keyboard_owned_);
}

// ---- Events ---------------------------------------------------------------------------------

bool FGameWindow::PumpEvents(UWorld* world, FKeyboardFeed& keyboard) {
  bool closed = false;
  FVector2D motion;
  float wheel = 0;
  FMessageDialog::Shown box;
  // Taken once for the whole batch, lowest z-order first. A widget that a click handler adds or
  // hides is not reflected until the next pump. A null world gives an empty list.
  std::vector<UUserWidget*> widgets = VisibleViewportWidgets(world);
  for (const FWindowEvent& event : window_.Pump()) {
    switch (event.kind) {
      case FWindowEvent::EKind::Close:
        closed = true;
        break;
      case FWindowEvent::EKind::FocusLost:
        // The real releases may go to another window once the focus is gone, so one is made up for
        // each key still held; otherwise the engine would see those keys as down.
        for (const std::string& key : held_) keyboard_->Push(key, false);
        held_.clear();
        break;
      case FWindowEvent::EKind::Key:
        // A waiting box takes every press; releases go on, so no key stays down.
        if (event.pressed && FMessageDialog::FirstOnScreenBox(box)) {
          // The break below is outside this test: a press that does not dismiss the box is dropped
          // as well, before held_ or the feed sees it.
          if (DismissesBox(event.key))
            FMessageDialog::DismissOnScreenBox();
          break;
        }
        if (event.pressed)
          held_.insert(event.key);
        else
          held_.erase(event.key);
        keyboard_->Push(event.key, event.pressed);
        break;
      case FWindowEvent::EKind::Click: {
        const FVector2D& at = event.position;
        if (FMessageDialog::FirstOnScreenBox(box)) {
          // The rectangle dates from the last painted frame. If that frame had no box,
          // dialog_shown_ is false and the click is swallowed without a test against old corners.
          // The upper edges are exclusive: a button from 100 with width 96 takes 100 up to, but
          // not including, 196.
          if (dialog_shown_ && at.X >= dialog_button_min_.X && at.X < dialog_button_max_.X &&
              at.Y >= dialog_button_min_.Y && at.Y < dialog_button_max_.Y)
            FMessageDialog::DismissOnScreenBox();
          break;
        }
        // Walks the draw order backwards, so the widget painted on top is asked first and the
        // first to return true ends the search.
        for (auto it = widgets.rbegin(); it != widgets.rend(); ++it) {
          if ((*it)->NativeOnMouseButtonDown(at))
            break;
        }
        break;
      }
      case FWindowEvent::EKind::MouseMotion:
        // Motion is summed over the batch and injected once after the loop: moves of 3 and 4
        // become a single 7.
        motion.X += event.position.X;
        motion.Y += event.position.Y;
        break;
      case FWindowEvent::EKind::MouseWheel:
        wheel += event.position.Y;
        break;
    }
  }
  keyboard.SetGuessesMuted(window_.HasKeyboardFocus());
  if (APlayerController* player = world != nullptr ? world->GetFirstPlayerController() : nullptr) {
    UPlayerInput& input = player->GetPlayerInput();
    input.InjectAxis("MouseX", motion.X);
    // Up the screen is positive, as the engine's mouse axis reads.
    input.InjectAxis("MouseY", -motion.Y);
    input.InjectAxis("MouseWheelAxis", wheel);
  }
  return closed;
}

// ---- Drawing --------------------------------------------------------------------------------

void FGameWindow::SubmitView(UWorld& world) {
  FPlayerView view;
  if (!GetPlayerView(world.GetFirstPlayerController(), view))
    return;
  const FIntPoint size = window_.Size();
  // A window without area has nothing to render into. Returning early here, as in the other
  // checks, submits nothing, so the renderer's newest picture stays what it was.
  if (size.X <= 0 || size.Y <= 0)
    return;
  // Initialised again just on a size change, not per frame.
  if (view_target_->SizeX != size.X || view_target_->SizeY != size.Y)
    view_target_->InitCustomFormat(static_cast<uint32_t>(size.X), static_cast<uint32_t>(size.Y),
                                   PF_B8G8R8A8, false);
  ConfigureCaptureForView(view, *view_capture_);
  view_capture_->TextureTarget = view_target_.get();
  FCaptureScene scene = TakeCaptureScene(world);
  // Worked out before the submit, since it needs the scene's unit scale and the scene is moved
  // away there.
  FRenderView render_view;
  if (!CaptureViewOf(*view_capture_, scene.units_per_meter, &render_view))
    return;
  renderer_.Submit(std::move(scene), render_view,
                   ResolvePostProcessEffects(*view_capture_, *view_target_, world));
}

void FGameWindow::Draw(UWorld* world, const UGameViewportClient& viewport,
                       const FOnScreenMessages& messages) {
  // The view alone decides: a hold taken for image requests draws captures, not the screen.
  world_shown_ =
      world != nullptr && !viewport.bDisableWorldRendering && viewport.EngineShowFlags.Rendering;
  if (world_shown_)
    SubmitView(*world);
  // Null until the renderer has a first picture. Holding the shared pointer keeps the picture
  // alive until Present, even if a newer one replaces it in the renderer meanwhile.
  shown_ = world_shown_ ? renderer_.Latest() : nullptr;
  const FIntPoint size = window_.Size();
  // A fresh canvas per frame, so nothing painted earlier carries over.
  canvas_ = std::make_unique<FCanvas>(size.X, size.Y, window_.Measure());
  // The world's lines, the messages, the widgets' panels over them, a dialog box over all.
  if (world != nullptr && shown_ != nullptr)
    PaintDebugDrawing(*world, *canvas_);
  PaintMessages(messages, *canvas_);
  if (world != nullptr) {
    for (UUserWidget* widget : VisibleViewportWidgets(world)) widget->NativePaint(*canvas_);
  }
  PaintDialogBox(*canvas_);
  ReadCanvasTextures(*canvas_);
}

// Projects with the view the shown picture was drawn from, not the current camera, so lines stay
// on the world beneath them when the picture lags. Needs shown_ to be set, which Draw checks
// before calling.
void FGameWindow::PaintDebugDrawing(const UWorld& world, FCanvas& canvas) const {
  const FRenderView& view = shown_->view;
  // The picture may be of another size than the window while it is resized.
  const float sx = static_cast<float>(canvas.SizeX()) / static_cast<float>(view.width);
  const float sy = static_cast<float>(canvas.SizeY()) / static_cast<float>(view.height);
  auto line = [&](const FVector& a, const FVector& b, const FColor& color, float thickness) {
    FVector2D pa;
    FVector2D pb;
    if (ProjectSegment(view, a, b, pa, pb))
      canvas.DrawLine(pa.X * sx, pa.Y * sy, pb.X * sx, pb.Y * sy, color,
                      std::clamp(thickness, 1.0F, 4.0F));
  };
  for (const FDebugDrawItem& item : world.DebugDraw().Items()) {
    switch (item.kind) {
      case EDebugDrawKind::Line:
      case EDebugDrawKind::Arrow:
        // An arrow gets its shaft but no head.
        line(item.start, item.end, item.color, item.thickness);
        break;
      case EDebugDrawKind::Point: {
        FVector2D p;
        FVector2D unused;
        // The same point is passed as both ends to project a single position; false means it lies
        // in front of the near plane or behind the viewer, and it is skipped.
        if (ProjectSegment(view, item.start, item.start, p, unused)) {
          // The size is in canvas pixels, whatever the distance: 6 gives a 6 by 6 square centred
          // on the point, and anything below 1 is drawn as 1.
          const float half = std::max(1.0F, item.size) * 0.5F;
          canvas.DrawRect(p.X * sx - half, p.Y * sy - half, 2 * half, 2 * half, item.color);
        }
        break;
      }
      case EDebugDrawKind::CoordinateSystem: {
        const FQuat rotation = item.rotation.Quaternion();
        // Here the size is the length of the axes in world units, so they shrink with distance,
        // unlike a point.
        const float scale = item.size;
        line(item.start, item.start + rotation.RotateVector(FVector(scale, 0, 0)), FColor::Red(),
             item.thickness);
        line(item.start, item.start + rotation.RotateVector(FVector(0, scale, 0)), FColor::Green(),
             item.thickness);
        line(item.start, item.start + rotation.RotateVector(FVector(0, 0, scale)), FColor::Blue(),
             item.thickness);
        break;
      }
      case EDebugDrawKind::String: {
        FVector2D p;
        FVector2D unused;
        if (ProjectSegment(view, item.start, item.start, p, unused))
          ShadowedText(canvas, p.X * sx, p.Y * sy, item.text, item.color, item.size);
        break;
      }
    }
  }
}

void FGameWindow::PaintMessages(const FOnScreenMessages& messages, FCanvas& canvas) {
  float y = kMargin;
  for (const FOnScreenMessage& message : messages.Snapshot()) {
    // Text is drawn with one scale, so the vertical one is used for both directions. The floor
    // keeps a zero or negative scale from making lines vanish or y stop advancing.
    const float scale = std::max(message.text_scale.Y, 0.25F);
    ShadowedText(canvas, kMargin, y, message.text, message.color, scale);
    // Advances by the measured height, so differently scaled messages do not overlap.
    y += canvas.TextSize(message.text, scale).Y;
    if (y > static_cast<float>(canvas.SizeY()))
      break;
  }
}

void FGameWindow::PaintDialogBox(FCanvas& canvas) {
  FMessageDialog::Shown box;
  // Updated before the early return, so that once the box is gone its old button rectangle no
  // longer counts in PumpEvents.
  dialog_shown_ = FMessageDialog::FirstOnScreenBox(box);
  if (!dialog_shown_)
    return;
  // Narrow canvases shrink the box: 400 pixels leave 400 - 20 = 380, and the text wraps at 380 -
  // 28 = 352.
  const float width = std::min(560.0F, static_cast<float>(canvas.SizeX()) - 2 * kMargin);
  const float pad = 14.0F;
  std::vector<std::string> lines = canvas.WrapText(box.message, width - 2 * pad);
  if (box.type != EAppMsgType::Ok)
    lines.push_back(std::string("Answered: ") + AnswerName(box.answer));
  const float line_height = canvas.LineHeight();
  const float button_width = 96.0F;
  const float button_height = line_height + 10.0F;
  // Top padding, a title row of one and a half lines, the text, padding, the button, padding. With
  // a line height of 20 and three lines: 14 + 30 + 60 + 14 + 30 + 14 = 162. The title row must
  // match the offset at which the text starts below.
  const float height = pad + line_height * 1.5F + line_height * static_cast<float>(lines.size()) +
                       pad + button_height + pad;
  const float x = std::round((static_cast<float>(canvas.SizeX()) - width) / 2);
  const float y = std::round((static_cast<float>(canvas.SizeY()) - height) / 2);
  canvas.DrawRect(x, y, width, height, kBoxBackground);
  canvas.DrawFrame(x, y, width, height, kBoxEdge);
  canvas.DrawText(x + pad, y + pad, box.title.empty() ? "Message" : box.title, FColor::White(),
                  1.15F);
  float at = y + pad + line_height * 1.5F;
  for (const std::string& line : lines) {
    canvas.DrawText(x + pad, at, line, FColor(230, 230, 230, 255));
    at += line_height;
  }
  // Anchored to the bottom right corner and kept for PumpEvents, so what is drawn and what can be
  // clicked come from the same numbers.
  dialog_button_min_ = {x + width - pad - button_width, y + height - pad - button_height};
  dialog_button_max_ = {dialog_button_min_.X + button_width, dialog_button_min_.Y + button_height};
  canvas.DrawRect(dialog_button_min_.X, dialog_button_min_.Y, button_width, button_height, kButton);
  const FVector2D label = canvas.TextSize("OK");
  canvas.DrawText(dialog_button_min_.X + (button_width - label.X) / 2,
                  dialog_button_min_.Y + (button_height - label.Y) / 2, "OK", FColor::White());
}

void FGameWindow::ReadCanvasTextures(const FCanvas& canvas) {
  // The command holds shared ownership of each resource, so the pixels can still be read if the
  // render target goes away first; the raw target pointer serves there just as a map key.
  std::vector<
      std::pair<const UTextureRenderTarget2D*, std::shared_ptr<FTextureRenderTargetResource>>>
      reads;
  for (const FCanvasItem& item : canvas.Items()) {
    if (item.kind != FCanvasItem::EKind::Texture || item.texture == nullptr)
      continue;
    if (std::shared_ptr<FTextureRenderTargetResource> resource = item.texture->GetSharedResource())
      reads.emplace_back(item.texture, std::move(resource));
  }
  // A new map instead of a cleared one: a command queued earlier holds its own map and cannot
  // write into this frame's.
  textures_ = std::make_shared<FCanvasTextures>();
  if (reads.empty())
    return;
  // After the frame's captures, in the render commands' order, so the frame's pixels are read.
  EnqueueRenderCommand("ViewportCanvasTextures", [reads = std::move(reads), out = textures_] {
    for (const auto& [target, resource] : reads) {
      const FRHITexture2D& texture = *resource->GetRenderTargetTexture();
      FCanvasTexturePixels& pixels = (*out)[target];
      pixels.width = texture.GetSizeXY().X;
      pixels.height = texture.GetSizeXY().Y;
      CopyTextureBytes(texture, pixels.pixels);
    }
  });
}

void FGameWindow::Present() {
  if (canvas_ == nullptr)
    return;
  // With the world not shown, a null picture of size 0 by 0 is passed and the canvas is presented
  // alone.
  const FViewportRenderer::FFrame* frame = world_shown_ ? shown_.get() : nullptr;
  window_.Present(frame != nullptr ? &frame->pixels : nullptr,
                  frame != nullptr ? frame->view.width : 0,
                  frame != nullptr ? frame->view.height : 0, *canvas_, *textures_);
}

}  // namespace engine
