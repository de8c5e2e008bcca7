#include "Source/SimMode/loading_screen_widget.h"

#include "engine/object/class.h"

namespace qalt {

QALT_IMPLEMENT_CLASS(ULoadingScreenWidget, "LoadingScreenWidget", "Vonrel",
                     [](::engine::UClass&) {})

}  // namespace qalt
