#pragma once

#include <vector>

#include "corelib/api/image_result.h"
#include "corelib/foundation/settings/image_request.h"

namespace qalt {

// Answers image requests over a set of cameras. Called from threads other than the game
// thread (RPC workers, the recording thread); implementations hand the work to the game and
// render threads and wait.
class ImageCaptureBase {
 public:
  virtual ~ImageCaptureBase() = default;

  // Appends exactly one result per request to `responses`, in request order, once every image
  // has been read back. Throws when a request names a camera the set does not have.
  virtual void captureImageSet(const std::vector<ImageQuery>& requests,
                               std::vector<ImageResult>& responses) const = 0;
};

}  // namespace qalt
