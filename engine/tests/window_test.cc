// The parts of the window that need no display: the canvas widgets draw on, the order widgets
// draw in, dialogs kept as boxes, the window's key names, the player's view and its projection,
// and the viewport renderer's pictures against the renderer's own. The window itself is tested
// on a display of its own by the app's window process test.

#include <memory>
#include <string>
#include <vector>

#include <SDL2/SDL_mouse.h>
#include <SDL2/SDL_scancode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/input.h>

#include "engine/framework/player_controller.h"
#include "engine/framework/world.h"
#include "engine/input/evdev_keyboard.h"
#include "engine/render/cine_camera_actor.h"
#include "engine/render/cine_camera_component.h"
#include "engine/render/render_target.h"
#include "engine/render/scene_capture_component.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"
#include "engine/ui/canvas.h"
#include "engine/ui/message_dialog.h"
#include "engine/ui/user_widget.h"
#include "engine/window/player_view.h"
#include "engine/window/viewport_renderer.h"
#include "engine/window/window_keys.h"

namespace engine {
namespace {

using ::testing::ElementsAre;

TEST(Canvas, TextIsDrawnLineByLineAndMeasuredInCellsWithoutAWindow) {
  FCanvas canvas(640, 480);
  // Scale 2 doubles each cell. The width follows the longest line, "longer" with 6 characters, and
  // the height counts all 3 lines, the empty one included.
  const FVector2D size = canvas.DrawText(5, 7, "ab\n\nlonger", FColor::Red(), 2.0F);
  EXPECT_EQ(size.X, 6 * FCanvas::kCellWidth * 2);
  EXPECT_EQ(size.Y, 3 * FCanvas::kCellHeight * 2);
  // The empty line takes up height but adds no item, so "longer" is item 1 and starts two scaled
  // lines below y = 7.
  ASSERT_EQ(canvas.Items().size(), 2u);
  EXPECT_EQ(canvas.Items()[1].position.Y, 7 + 2 * FCanvas::kCellHeight * 2);
  EXPECT_THAT(canvas.Texts(), ElementsAre("ab", "longer"));
  // Wrapped at words; a word longer than the width keeps a line of its own.
  EXPECT_THAT(canvas.WrapText("one two three\nunbreakable", 8 * FCanvas::kCellWidth),
              ElementsAre("one two", "three", "unbreakable"));
  // A frame is its four edges; a texture without a target draws nothing.
  canvas.DrawFrame(0, 0, 10, 10, FColor::White(), 2);
  canvas.DrawTexture(nullptr, 0, 0, 10, 10);
  // The two text items from above plus the frame's four edges; WrapText adds no item.
  EXPECT_EQ(canvas.Items().size(), 6u);
  // A window's fonts measure instead.
  FCanvas measured(100, 100, [](const std::string& line, float scale, ECanvasFont font) {
    return FVector2D(static_cast<float>(line.size()) * scale,
                     font == ECanvasFont::Monospace ? 3.0F : 5.0F);
  });
  // The longest line, "abc", has 3 characters at scale 2, which makes 6.
  EXPECT_EQ(measured.TextSize("abc\nde", 2.0F, ECanvasFont::Monospace).X, 6.0F);
  EXPECT_EQ(measured.LineHeight(1.0F, ECanvasFont::Monospace), 3.0F);
}

TEST(DialogBoxes, KeptOldestFirstOnlyWhileAWindowShowsThem) {
  // The dialog state is static and outlives a test, so it is reset here and again at the end to
  // keep boxes and history from leaking between tests.
  FMessageDialog::Reset();
  FMessageDialog::Shown box;
  // Opened while no window shows dialogs, this one goes into the history but never becomes a box:
  // once showing is switched on, the first box is "first" and not "headless".
  FMessageDialog::Open(EAppMsgType::Ok, "headless", "t");
  EXPECT_FALSE(FMessageDialog::FirstOnScreenBox(box));
  FMessageDialog::SetShownOnScreen(true);
  // The answer is the one a headless run gets, box or not.
  EXPECT_EQ(FMessageDialog::Open(EAppMsgType::YesNo, "first", "settings.json"), EAppReturnType::No);
  FMessageDialog::Open(EAppMsgType::Ok, "second", "Error");
  ASSERT_TRUE(FMessageDialog::FirstOnScreenBox(box));
  EXPECT_EQ(box.message, "first");
  EXPECT_EQ(box.answer, EAppReturnType::No);
  // Dismissing takes away the oldest box, so the one opened second moves up.
  FMessageDialog::DismissOnScreenBox();
  ASSERT_TRUE(FMessageDialog::FirstOnScreenBox(box));
  EXPECT_EQ(box.title, "Error");
  // One box is still undismissed here; with showing switched off it is no longer handed out.
  FMessageDialog::SetShownOnScreen(false);
  EXPECT_FALSE(FMessageDialog::FirstOnScreenBox(box));
  // The history counts all three Open calls, whether or not a box was kept, and dismissing a box
  // does not shorten it.
  EXPECT_EQ(FMessageDialog::History().size(), 3u);
  FMessageDialog::Reset();
}

TEST(WindowKeys, NamesAreTheEventInterfaceKeyboardsNames) {
  // Each pair is one physical key as SDL and as the Linux input interface number it. Both lookups
  // must give the same name, or a key would be known by different names depending on where it was
  // read.
  const std::pair<int, unsigned> same_keys[] = {
      {SDL_SCANCODE_A, KEY_A},
      {SDL_SCANCODE_Z, KEY_Z},
      {SDL_SCANCODE_1, KEY_1},
      {SDL_SCANCODE_0, KEY_0},
      {SDL_SCANCODE_F1, KEY_F1},
      {SDL_SCANCODE_F12, KEY_F12},
      {SDL_SCANCODE_UP, KEY_UP},
      {SDL_SCANCODE_PAGEDOWN, KEY_PAGEDOWN},
      {SDL_SCANCODE_SEMICOLON, KEY_SEMICOLON},
      {SDL_SCANCODE_MINUS, KEY_MINUS},
      {SDL_SCANCODE_BACKSLASH, KEY_BACKSLASH},
      {SDL_SCANCODE_SLASH, KEY_SLASH},
      {SDL_SCANCODE_SPACE, KEY_SPACE},
      {SDL_SCANCODE_BACKSPACE, KEY_BACKSPACE},
      {SDL_SCANCODE_END, KEY_END},
      {SDL_SCANCODE_LSHIFT, KEY_LEFTSHIFT},
      {SDL_SCANCODE_LCTRL, KEY_LEFTCTRL},
      {SDL_SCANCODE_RETURN, KEY_ENTER},
  };
  for (const auto& [scancode, code] : same_keys) {
    // Two unknown keys would both give an empty name and compare equal, so the name has to be
    // checked for being there first.
    EXPECT_FALSE(WindowScancodeKeyName(scancode).empty()) << scancode;
    EXPECT_EQ(WindowScancodeKeyName(scancode), EvdevKeyName(code)) << scancode;
  }
  EXPECT_EQ(WindowScancodeKeyName(SDL_SCANCODE_1), "One");
  EXPECT_EQ(WindowScancodeKeyName(SDL_SCANCODE_0), "Zero");
  // A key without a name gives an empty string, and so does the extra mouse button below.
  EXPECT_EQ(WindowScancodeKeyName(SDL_SCANCODE_APPLICATION), "");
  EXPECT_EQ(WindowMouseButtonKeyName(SDL_BUTTON_LEFT), "LeftMouseButton");
  EXPECT_EQ(WindowMouseButtonKeyName(SDL_BUTTON_RIGHT), "RightMouseButton");
  EXPECT_EQ(WindowMouseButtonKeyName(SDL_BUTTON_MIDDLE), "MiddleMouseButton");
  EXPECT_EQ(WindowMouseButtonKeyName(SDL_BUTTON_X1), "");
}

TEST(ProjectSegment, PointsLandWhereThePixelRaysGoAndSegmentsAreCutAtTheNearPlane) {
  FRenderView view;
  view.width = 100;
  view.height = 80;
  view.fov_degrees = 90;  // f = 50 pixels
  FVector2D a;
  FVector2D b;
  // The default view sits at the origin looking along +x, with y to the right and z up. A point
  // lands at (50 + 50 y / x, 40 - 50 z / x), so (100, 50, 50) goes to (75, 15) and a point on the
  // axis to the picture's centre.
  ASSERT_TRUE(ProjectSegment(view, FVector(100, 0, 0), FVector(100, 50, 50), a, b));
  EXPECT_EQ(a, FVector2D(50, 40));
  EXPECT_EQ(b, FVector2D(75, 15));
  // From behind the camera to in front of it: the part behind is cut off at the near plane.
  ASSERT_TRUE(ProjectSegment(view, FVector(-100, 20, 0), FVector(100, 20, 0), a, b));
  // The segment keeps y = 20 all along, so its cut end is projected with x equal to the near
  // plane's distance. The far end at x = 100 gives 50 + 50 * 20 / 100 = 60.
  EXPECT_NEAR(a.X, 50 + 50 * 20 / kNearClippingPlane, 1e-3);
  EXPECT_NEAR(b.X, 60, 1e-4);
  // The end at x = 5 is in front of the camera but still short of the near plane, so nothing of
  // the segment remains.
  EXPECT_FALSE(ProjectSegment(view, FVector(-100, 0, 0), FVector(5, 0, 0), a, b));
}

// Gives each test a freshly started engine with its world and first player controller.
class WindowWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ =
        std::make_unique<UEngine>(testing::TestEngineConfig(QALT_SOURCE_CONTENT_DIR, "Qalt", 0.02));
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
    player_ = world_->GetFirstPlayerController();
    // A fatal failure in SetUp makes gtest skip the test body, so the tests use player_ without
    // checking it again.
    ASSERT_NE(player_, nullptr);
  }

  // Owns the engine; the two plain pointers below are taken from it and must not be used once it
  // is gone.
  std::unique_ptr<UEngine> engine_;
  UWorld* world_ = nullptr;
  APlayerController* player_ = nullptr;
};

TEST_F(WindowWorldTest, WidgetsDrawLowestZOrderFirstAndOnlyWhileShownOnTheViewport) {
  const UClass* cls = UUserWidget::StaticClass();
  UUserWidget* top = CreateWidget(world_, cls);
  UUserWidget* bottom = CreateWidget(world_, cls);
  UUserWidget* hidden = CreateWidget(world_, cls);
  UUserWidget* off_viewport = CreateWidget(world_, cls);
  UUserWidget* second_bottom = CreateWidget(world_, cls);
  // The widget created first gets the highest order, so drawing in order of creation would fail
  // the check.
  top->AddToViewport(5);
  bottom->AddToViewport(0);
  hidden->AddToViewport(1);
  hidden->SetVisibility(ESlateVisibility::Hidden);
  second_bottom->AddToViewport(0);
  (void)off_viewport;
  // Of the two widgets that share order 0, the one added first comes first. One widget is left out
  // for being hidden, another because it was never added to the viewport.
  EXPECT_THAT(VisibleViewportWidgets(world_), ElementsAre(bottom, second_bottom, top));
}

TEST_F(WindowWorldTest, ThePlayersViewIsItsViewTargetsActiveCamera) {
  FActorSpawnParameters params;
  params.Name = "Watcher";
  auto* camera =
      world_->SpawnActor<ACineCameraActor>(FVector(100, 200, 300), FRotator(-10, 30, 0), params);
  ASSERT_NE(camera, nullptr);
  camera->GetCineCameraComponent()->SetFieldOfView(60);
  camera->GetCineCameraComponent()->PostProcessSettings.bOverride_AutoExposureBias = true;
  camera->GetCineCameraComponent()->PostProcessSettings.AutoExposureBias = 1.5F;
  player_->SetViewTarget(camera);
  FPlayerView view;
  ASSERT_TRUE(GetPlayerView(player_, view));
  USceneCaptureComponent2D capture;
  ConfigureCaptureForView(view, capture);
  EXPECT_EQ(capture.GetComponentLocation(), FVector(100, 200, 300));
  EXPECT_TRUE(capture.GetComponentQuat().Equals(FRotator(-10, 30, 0).Quaternion(), 1e-5F));
  // Compared with what the camera itself reports, so this checks only that the angle passes
  // unchanged through the view into the capture.
  EXPECT_NEAR(capture.FOVAngle, camera->GetCineCameraComponent()->GetFieldOfView(), 1e-4);
  EXPECT_EQ(capture.PostProcessSettings.AutoExposureBias, 1.5F);
  EXPECT_EQ(capture.CaptureKind, ESceneCaptureKind::Scene);

  // A target without a camera is seen from its own pose.
  params.Name = "Plain";
  AActor* plain = world_->SpawnActor<AActor>(FVector(1, 2, 3), FRotator(), params);
  ASSERT_NE(plain, nullptr);
  player_->SetViewTarget(plain);
  // The same view object is filled again, so anything left over from the camera would show in the
  // checks that follow.
  ASSERT_TRUE(GetPlayerView(player_, view));
  EXPECT_EQ(view.info.Location, plain->GetActorLocation());
  // 90 degrees is the fallback without a camera, and it differs from the 60 set on the camera
  // before.
  EXPECT_EQ(view.info.FOV, 90.0F);
  EXPECT_FALSE(GetPlayerView(nullptr, view));
}

// The pixels the renderer itself gives the view, with the effects after it.
std::vector<FColor> DrawnDirectly(const FCaptureScene& scene, const FRenderView& view,
                                  const FPostProcessEffects& effects) {
  FRHITexture2D texture;
  texture.Resize(view.width, view.height, FLinearColor(0, 0, 0, 1));
  std::vector<FRenderOutput> outputs{{ESceneCaptureKind::Scene, &texture, nullptr}};
  FPostProcessPass post_process(view);
  post_process.Add(ESceneCaptureKind::Scene, &texture, effects);
  // The pass has to see the list of outputs before RenderView draws into them.
  post_process.AddDepthOutput(outputs, *scene.snapshot);
  RenderView(scene.snapshot, view, scene.lighting, outputs, nullptr);
  // The effects work on the finished picture in the texture, so they run after RenderView and
  // before the pixels are copied out.
  post_process.Apply(nullptr);
  std::vector<FColor> pixels;
  CopyTextureBytes(texture, pixels);
  return pixels;
}

TEST_F(WindowWorldTest, TheViewportRenderersPicturesAreTheRenderersOwn) {
  // Both ways of drawing use this one scene, so their pictures can be compared pixel for pixel.
  const FCaptureScene scene = TakeCaptureScene(*world_);
  FRenderView view;
  view.location = Eigen::Vector3d(-300, -200, 250);
  view.rotation = Eigen::AngleAxisd(0.35, Eigen::Vector3d::UnitZ());
  view.width = 64;
  view.height = 36;
  FPostProcessEffects brighter;
  brighter.exposure_scale = 2.0F;

  FViewportRenderer renderer(2);
  // Until a frame has been drawn, the latest one is null.
  EXPECT_EQ(renderer.Latest(), nullptr);
  FRenderView empty = view;
  // A view without any width is dropped: WaitIdle still returns and no frame is counted.
  empty.width = 0;
  renderer.Submit(scene, empty, {});
  renderer.WaitIdle();
  EXPECT_EQ(renderer.FramesDrawn(), 0u);

  uint64_t sequence = 0;
  // The view stays the same in both rounds, so the second shows that a change of effects alone
  // produces a new frame.
  for (const FPostProcessEffects& effects : {FPostProcessEffects(), brighter}) {
    renderer.Submit(scene, view, effects);
    // Without this wait, Latest could still return the frame from before the submission.
    renderer.WaitIdle();
    const std::shared_ptr<const FViewportRenderer::FFrame> frame = renderer.Latest();
    ASSERT_NE(frame, nullptr);
    // Starting from 0, each sequence number must exceed the last, which proves that Latest has
    // moved on to a new frame.
    EXPECT_GT(frame->sequence, sequence);
    sequence = frame->sequence;
    EXPECT_TRUE(frame->view == view);
    EXPECT_EQ(frame->pixels, DrawnDirectly(scene, view, effects));
  }
  // The effects were applied: the brighter picture is not the plain one.
  EXPECT_NE(DrawnDirectly(scene, view, brighter), DrawnDirectly(scene, view, {}));
}

}  // namespace
}  // namespace engine
