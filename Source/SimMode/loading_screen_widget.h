#pragma once

#include "engine/ui/user_widget.h"

namespace qalt {

// The screen shown over the level while the world API loads another one; the sim mode makes it,
// keeps it hidden on the viewport and shows it around a load. In a window it covers the view
// with "Loading". Game thread only.
class ULoadingScreenWidget : public engine::UUserWidget {
  QALT_DECLARE_CLASS(ULoadingScreenWidget, engine::UUserWidget)

 public:
  void NativePaint(engine::FCanvas& canvas) override;
};

}  // namespace qalt
