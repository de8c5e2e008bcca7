// The loading screen the world API shows while it loads a level.

#include "Source/SimMode/loading_screen_widget.h"
#include "Source/SimMode/sim_mode_base.h"
#include "Source/game_thread_dispatch.h"
#include "engine/object/class.h"

namespace qalt {

// Made at the start of play rather than at construction: the widget belongs to the world,
// which an actor being constructed does not know yet.
void ASimModeBase::setUpLoadingScreen() {
  if (loading_screen_widget_ == nullptr && loading_screen_class_ != nullptr &&
      loading_screen_class_->IsChildOf(ULoadingScreenWidget::StaticClass())) {
    loading_screen_widget_ =
        engine::Cast<ULoadingScreenWidget>(engine::CreateWidget(GetWorld(), loading_screen_class_));
  }
  if (loading_screen_widget_ == nullptr)
    return;
  loading_screen_widget_->AddToViewport(0);
  loading_screen_widget_->SetVisibility(engine::ESlateVisibility::Hidden);
}

void ASimModeBase::toggleLoadingScreen(bool is_visible) {
  dispatchToGameThread(
      [this, is_visible] {
        if (loading_screen_widget_ != nullptr) {
          loading_screen_widget_->SetVisibility(is_visible ? engine::ESlateVisibility::Visible
                                                           : engine::ESlateVisibility::Hidden);
        }
      },
      true);
}

}  // namespace qalt
