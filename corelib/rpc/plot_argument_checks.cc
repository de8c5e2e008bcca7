/*
 * Rejects malformed plot arguments by size alone, throwing with a text built from the caller's
 * method name and the counts found.
 */
#include "corelib/rpc/plot_argument_checks.h"

#include <stdexcept>

namespace qalt {

// Three values throw with "got 3"; five pass.
void requireColour(const std::string& method, const std::vector<float>& color_rgba) {
  if (color_rgba.size() < 4) {
    throw std::invalid_argument(method +
                                ": a colour needs four values (red, green, blue, alpha), got " +
                                std::to_string(color_rgba.size()));
  }
}

// Two empty lists pass. Sizes 3 and 2 give "3 texts but 2 positions" when those are the labels.
void requirePairedLists(const std::string& method, const char* first_what, std::size_t first_size,
                        const char* second_what, std::size_t second_size) {
  if (first_size != second_size) {
    throw std::invalid_argument(method + ": " + std::to_string(first_size) + " " + first_what +
                                " but " + std::to_string(second_size) + " " + second_what +
                                "; they go together one to one");
  }
}

}  // namespace qalt
