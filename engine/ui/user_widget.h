#pragma once

#include <string>
#include <vector>

#include "engine/core/vector.h"
#include "engine/object/object.h"

namespace engine {

class APlayerController;
class FCanvas;
class UClass;

enum class ESlateVisibility : uint8_t {
  Visible,
  Collapsed,
  Hidden,
  HitTestInvisible,
  SelfHitTestInvisible
};

// A UI widget: visibility, place on the viewport and owning player. Subclasses keep whatever
// values the HUD sends them. Game thread only.
class UUserWidget : public UObject {
  QALT_DECLARE_CLASS(UUserWidget, UObject)

 public:
  void AddToViewport(int32_t z_order = 0);
  void RemoveFromParent();
  bool IsInViewport() const { return in_viewport_; }
  int32_t GetZOrder() const { return z_order_; }
  void SetVisibility(ESlateVisibility visibility) { visibility_ = visibility; }
  ESlateVisibility GetVisibility() const { return visibility_; }
  bool IsVisible() const;
  APlayerController* GetOwningPlayer() const { return owning_player_; }
  void SetOwningPlayer(APlayerController* player) { owning_player_ = player; }
  UWorld* GetWorld() const override;
  // Called once after the widget is made, before anyone uses it.
  virtual void NativeConstruct() {}
  // Draws the widget over the player's view, once per frame that a window shows, while it is
  // visible on the viewport; widgets of a higher z-order draw later.
  virtual void NativePaint(FCanvas& /*canvas*/) {}
  // A click of the left mouse button at a window pixel; true when the widget took it, so that
  // it goes no further.
  virtual bool NativeOnMouseButtonDown(const FVector2D& /*position*/) { return false; }

 private:
  bool in_viewport_ = false;
  int32_t z_order_ = 0;
  ESlateVisibility visibility_ = ESlateVisibility::Visible;
  APlayerController* owning_player_ = nullptr;
};

// Makes a widget of the class (a widget class or a widget blueprint's class) for the player;
// the widget lives as long as the player's world. nullptr when the class is not a widget class.
UUserWidget* CreateWidget(APlayerController* owner, const UClass* cls);
template <class T>
T* CreateWidget(APlayerController* owner, const UClass* cls) {
  return Cast<T>(CreateWidget(owner, cls));
}
// Makes a widget owned by the world itself (no owning player).
UUserWidget* CreateWidget(UWorld* world, const UClass* cls);

// The world's widgets on the viewport that show, lowest z-order first (in creation order within
// one z-order): the order they draw in.
std::vector<UUserWidget*> VisibleViewportWidgets(const UWorld* world);

// The world's widgets of the class (or a subclass), in creation order; with top_level_only, only
// those placed on the viewport, not those held inside other widgets.
void GetAllWidgetsOfClass(const UWorld* world, std::vector<UUserWidget*>& found, const UClass* cls,
                          bool top_level_only);

}  // namespace engine
