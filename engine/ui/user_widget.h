#pragma once

#include <string>
#include <vector>

#include "engine/object/object.h"

namespace engine {

class APlayerController;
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

// The world's widgets of the class (or a subclass), in creation order; with top_level_only, only
// those placed on the viewport, not those held inside other widgets.
void GetAllWidgetsOfClass(const UWorld* world, std::vector<UUserWidget*>& found, const UClass* cls,
                          bool top_level_only);

}  // namespace engine
