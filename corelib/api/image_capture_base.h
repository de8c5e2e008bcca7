#pragma once

#include <stdexcept>
#include <vector>

#include "corelib/api/capture_cancel.h"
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

  // As captureImageSet, for a caller that may give up: a cancel that came before the call, or
  // while it waits, ends it with std::runtime_error. This base only looks before it captures;
  // a capture that waits on other threads registers a wake-up on `cancel` for its wait.
  virtual void captureCancellableImageSet(const std::vector<ImageQuery>& requests,
                                          std::vector<ImageResult>& responses,
                                          CaptureCancel& cancel) const {
    if (cancel.isCancelled()) {
      throw std::runtime_error("image capture cancelled");
    }
    captureImageSet(requests, responses);
  }

  // As captureImageSet, but a result may hold its pixels in `shared` instead of its lists, so
  // that calls reading the same drawn image make no copy of it. This base copies as
  // captureImageSet does.
  virtual void captureSharedImageSet(const std::vector<ImageQuery>& requests,
                                     std::vector<ImageResult>& responses) const {
    captureImageSet(requests, responses);
  }
};

}  // namespace qalt
