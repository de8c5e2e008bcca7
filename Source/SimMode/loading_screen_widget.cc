/*
 * Paints an opaque black rectangle over the whole canvas and centres the word "Loading" on it,
 * measuring the text on each paint so that it follows the canvas size.
 */
#include "Source/SimMode/loading_screen_widget.h"

#include <cmath>

#include "engine/object/class.h"
#include "engine/ui/canvas.h"

namespace qalt {

void ULoadingScreenWidget::NativePaint(engine::FCanvas& canvas) {
  const float width = static_cast<float>(canvas.SizeX());
  const float height = static_cast<float>(canvas.SizeY());
  canvas.DrawRect(0, 0, width, height, engine::FColor(0, 0, 0, 255));
  const engine::FVector2D text = canvas.TextSize("Loading", 1.5F);
  // Rounding starts the text on whole pixels: 101 spare pixels halve to 50.5, which becomes 51.
  canvas.DrawText(std::round((width - text.X) / 2), std::round((height - text.Y) / 2), "Loading",
                  engine::FColor::White(), 1.5F);
}

QALT_IMPLEMENT_CLASS(ULoadingScreenWidget, "LoadingScreenWidget", "Vonrel",
                     [](::engine::UClass&) {})

}  // namespace qalt
