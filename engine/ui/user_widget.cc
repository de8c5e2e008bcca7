/*
 * Makes widgets, gives them to the object store with a world as owner, and finds them there again
 * by class. Being on the viewport is a flag and a z-order on the widget itself, so a lookup walks
 * the world's objects and filters them. The sorted list of visible widgets serves both painting
 * and the routing of clicks.
 */
#include "engine/ui/user_widget.h"

#include <algorithm>

#include "engine/assets/object_store.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/world.h"

namespace engine {

QALT_IMPLEMENT_CLASS(UUserWidget, "UserWidget", "UMG", [](UClass&) {})

void UUserWidget::AddToViewport(int32_t z_order) {
  in_viewport_ = true;
  z_order_ = z_order;
}

// The widget stays in the object store and can be added again; its z-order is then overwritten by
// that call.
void UUserWidget::RemoveFromParent() {
  in_viewport_ = false;
}

bool UUserWidget::IsVisible() const {
  return in_viewport_ && visibility_ != ESlateVisibility::Collapsed &&
         visibility_ != ESlateVisibility::Hidden;
}

UWorld* UUserWidget::GetWorld() const {
  return owning_player_ != nullptr ? owning_player_->GetWorld() : UObject::GetWorld();
}

namespace {

UUserWidget* MakeWidget(APlayerController* owner, UWorld* world, const UClass* cls) {
  if (cls == nullptr || !cls->IsChildOf(UUserWidget::StaticClass()))
    return nullptr;
  std::unique_ptr<UObject> object = cls->Construct();
  if (object == nullptr)
    return nullptr;
  // The raw pointer is taken before the move below gives up ownership; the cast holds because the
  // class was checked above.
  auto* widget = static_cast<UUserWidget*>(object.get());
  widget->SetOwningPlayer(owner);
  // Owned by the world, so it goes with the level.
  ObjectStore::Get().Adopt(std::move(object), world, cls->GetName());
  // Runs last, so an override finds its owning player set and the widget already adopted.
  widget->NativeConstruct();
  return widget;
}

}  // namespace

UUserWidget* CreateWidget(APlayerController* owner, const UClass* cls) {
  return MakeWidget(owner, owner != nullptr ? owner->GetWorld() : nullptr, cls);
}

UUserWidget* CreateWidget(UWorld* world, const UClass* cls) {
  return MakeWidget(nullptr, world, cls);
}

void GetAllWidgetsOfClass(const UWorld* world, std::vector<UUserWidget*>& found, const UClass* cls,
                          bool top_level_only) {
  // Cleared before the null checks, so a null world or class gives an empty list, not stale
  // entries.
  found.clear();
  if (world == nullptr || cls == nullptr)
    return;
  for (UObject* object : ObjectStore::Get().OwnedBy(world)) {
    auto* widget = Cast<UUserWidget>(object);
    if (widget == nullptr || !widget->GetClass()->IsChildOf(cls))
      continue;
    if (!top_level_only || widget->IsInViewport())
      found.push_back(widget);
  }
}

std::vector<UUserWidget*> VisibleViewportWidgets(const UWorld* world) {
  std::vector<UUserWidget*> widgets;
  GetAllWidgetsOfClass(world, widgets, UUserWidget::StaticClass(), true);
  widgets.erase(std::remove_if(widgets.begin(), widgets.end(),
                               [](const UUserWidget* widget) {
                                 return !widget->IsVisible();
                               }),
                widgets.end());
  // Stable, to keep store order among equals: A(0), B(5), C(0) become A, C, B.
  std::stable_sort(widgets.begin(), widgets.end(), [](const UUserWidget* a, const UUserWidget* b) {
    return a->GetZOrder() < b->GetZOrder();
  });
  return widgets;
}

}  // namespace engine
