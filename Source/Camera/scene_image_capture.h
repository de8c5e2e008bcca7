#pragma once

#include <vector>

#include "corelib/api/image_capture_base.h"
#include "corelib/api/named_object_map.h"

namespace qalt {

class APIPCamera;

// Answers image requests over one owner's cameras (a vehicle's, or the sim mode's external
// ones): each camera's image of the query's type with the effects its capture's settings ask
// for, all from one drawn frame, with the camera poses of that frame. The images are drawn on
// the calling thread (and the render pool) from the latest frame the capture frame feed holds;
// only a call naming a kind the feed does not hold yet takes a game-thread step, and then draws
// from the frame that step's pass of the game loop ends with. A client that reads large images
// frame after frame, the same queries with no game-thread step between its calls, has the next
// frame drawn while its call's files are made and its reply is sent: its next call is served
// from that frame (a frame published before the call, showing every game-thread step before it),
// waiting for its draw, rather than from a later one drawn anew. Nothing is drawn ahead of a
// paused world's frame, nor served from a frame drawn ahead while the world is paused or was
// since. The owner fills the map before captures run and keeps it alive and unchanged while they
// can. Called from threads other than the game thread.
class SceneImageCapture : public ImageCaptureBase {
 public:
  explicit SceneImageCapture(const NamedObjectMap<APIPCamera>& cameras) : cameras_(cameras) {}

  // One result per query, in order. Without cameras every result says "camera is not set". A
  // query naming a camera the map lacks throws std::out_of_range before any result is made;
  // a camera without the type's capture or target, or with a target whose pixels could not be
  // allocated, gives a result with its message and no pixels; without a game viewport the
  // results keep their defaults.
  void captureImageSet(const std::vector<ImageQuery>& requests,
                       std::vector<ImageResult>& responses) const override;
  // Ends every capture now waiting on the game thread or for its frame with
  // std::runtime_error, as the simulation stops: the thread that stops it may be the game
  // thread itself. Later captures run as usual. Any thread.
  static void endAllWaiting();

  // The same; a cancel ends the wait for the frame with std::runtime_error.
  void captureCancellableImageSet(const std::vector<ImageQuery>& requests,
                                  std::vector<ImageResult>& responses,
                                  CaptureCancel& cancel) const override;
  // The same; each result with pixels holds them in `shared`, the frame's own.
  void captureSharedImageSet(const std::vector<ImageQuery>& requests,
                             std::vector<ImageResult>& responses) const override;

 private:
  void captureImages(const std::vector<ImageQuery>& requests, std::vector<ImageResult>& responses,
                     CaptureCancel* cancel, bool share) const;

  const NamedObjectMap<APIPCamera>& cameras_;
};

}  // namespace qalt
