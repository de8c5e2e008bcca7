#pragma once

#include <map>
#include <string>
#include <vector>

#include "corelib/foundation/settings/image_request.h"

namespace qalt {

// What the recording thread records and how often.
struct RecordingSettings {
  bool record_on_move = false;
  float record_interval = 0.05f;  // seconds
  std::string folder;             // empty: the user settings folder
  bool enabled = false;           // start recording with the simulation
  // Vehicle name -> the images recorded with each record line.
  std::map<std::string, std::vector<ImageQuery>> requests;
};

}  // namespace qalt
