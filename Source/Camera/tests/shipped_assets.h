#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace qalt::testing {

// The shipped content's asset index, for a test content folder of its own levels.
inline std::string shippedAssets() {
  std::ifstream in(std::string(QALT_SOURCE_CONTENT_DIR) + "/assets.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace qalt::testing
