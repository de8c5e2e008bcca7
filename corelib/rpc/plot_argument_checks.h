#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qalt {

// Checks the handlers make before any lookup, because the drawing reads four colour values and
// walks paired lists in step: a short list would be read past its end. Each throws
// std::invalid_argument with a text that names the method.

// A colour holds at least red, green, blue and alpha; values after the fourth are unused.
void requireColour(const std::string& method, const std::vector<float>& color_rgba);

// Two lists whose items go together one to one.
void requirePairedLists(const std::string& method, const char* first_what, std::size_t first_size,
                        const char* second_what, std::size_t second_size);

}  // namespace qalt
