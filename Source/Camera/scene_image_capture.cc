#include "Source/Camera/scene_image_capture.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "Source/Camera/game_viewport_lookup.h"
#include "Source/Camera/pip_camera.h"
#include "Source/Camera/render_request.h"
#include "Source/game_thread_waits.h"
#include "engine/framework/world.h"
#include "engine/render/scene_capture_component.h"
#include "engine/runtime/game_thread.h"

namespace qalt {

namespace {

// The map's strict lookup: a name it lacks is the caller's error.
APIPCamera* cameraNamed(const NamedObjectMap<APIPCamera>& cameras, const std::string& name) {
  APIPCamera* camera = cameras.findOrNull(name);
  if (camera == nullptr)
    throw std::out_of_range("invalid map<K, T> key: no camera named '" + name + "'");
  return camera;
}

// The game-thread steps of all captures, ended together and then replaced.
std::mutex waits_mutex;
std::shared_ptr<GameThreadWaits> current_waits = std::make_shared<GameThreadWaits>();

std::shared_ptr<GameThreadWaits> gameThreadWaits() {
  std::lock_guard<std::mutex> lock(waits_mutex);
  return current_waits;
}

}  // namespace

void SceneImageCapture::endAllWaiting() {
  std::shared_ptr<GameThreadWaits> ended;
  {
    std::lock_guard<std::mutex> lock(waits_mutex);
    ended = current_waits;
    current_waits = std::make_shared<GameThreadWaits>();
  }
  ended->end();
  RenderRequest::endAllWaiting();
}

void SceneImageCapture::captureImageSet(const std::vector<ImageQuery>& requests,
                                        std::vector<ImageResult>& responses) const {
  if (cameras_.values().empty()) {
    for (size_t i = 0; i < requests.size(); ++i) {
      ImageResult result;
      result.message = "camera is not set";
      responses.push_back(result);
    }
    return;
  }
  captureImages(requests, responses, nullptr);
}

void SceneImageCapture::captureCancellableImageSet(const std::vector<ImageQuery>& requests,
                                                   std::vector<ImageResult>& responses,
                                                   CaptureCancel& cancel) const {
  // A cancel that came first, or no cameras: the base's check and then the plain capture.
  if (cancel.isCancelled() || cameras_.values().empty()) {
    ImageCaptureBase::captureCancellableImageSet(requests, responses, cancel);
    return;
  }
  captureImages(requests, responses, &cancel);
}

void SceneImageCapture::captureImages(const std::vector<ImageQuery>& requests,
                                      std::vector<ImageResult>& responses,
                                      CaptureCancel* cancel) const {
  if (engine::IsInGameThread()) {
    throw std::logic_error(
        "image capture called on the game thread, which must draw the frame it waits for");
  }
  // Every name is looked up before anything is enabled or appended.
  std::vector<APIPCamera*> cameras;
  cameras.reserve(requests.size());
  for (const ImageQuery& query : requests)
    cameras.push_back(cameraNamed(cameras_, query.camera_name));
  if (requests.empty())
    return;

  // One game-thread step enables what is missing and takes the captures, targets and the
  // viewport: the camera's image-type state belongs to the game thread.
  std::vector<ImageResult> results(requests.size());
  std::vector<std::shared_ptr<CaptureTarget>> targets;
  engine::UGameViewportClient* viewport = nullptr;
  gameThreadWaits()->run([&] {
    for (size_t i = 0; i < requests.size(); ++i) {
      if (!cameras[i]->isImageTypeEnabled(requests[i].image_type))
        cameras[i]->setImageTypeEnabled(requests[i].image_type, true);
    }
    for (size_t i = 0; i < requests.size(); ++i) {
      if (viewport == nullptr)
        viewport = gameViewportOf(cameras[i]->GetWorld());
      auto target = std::make_shared<CaptureTarget>();
      target->capture_component = cameras[i]->captureComponentOf(requests[i].image_type, false);
      if (target->capture_component == nullptr) {
        results[i].message = "Can't take screenshot because none camera type is not active";
      } else if (target->capture_component->TextureTarget == nullptr) {
        results[i].message = "Can't take screenshot because texture target is null";
      }
      target->render_target =
          target->capture_component != nullptr ? target->capture_component->TextureTarget : nullptr;
      target->pixels_as_float = requests[i].pixels_as_float;
      target->compress = requests[i].compress;
      targets.push_back(std::move(target));
    }
  });
  if (viewport == nullptr) {
    responses.insert(responses.end(), results.begin(), results.end());
    return;
  }

  // The poses of the drawn frame, kept by the callback itself: a cancelled caller is gone
  // when the frame's end of draw runs it.
  auto poses = std::make_shared<std::vector<Pose3D>>(requests.size());
  RenderRequest request(viewport, [poses, cameras] {
    for (size_t i = 0; i < cameras.size(); ++i) (*poses)[i] = cameras[i]->getPoseInWorld();
  });
  std::vector<std::shared_ptr<CapturedImage>> images;
  request.readBackRender(targets, images, cancel);

  for (size_t i = 0; i < requests.size(); ++i) {
    ImageResult& result = results[i];
    const ImageQuery& query = requests[i];
    const CapturedImage& image = *images[i];
    result.camera_name = query.camera_name;
    result.camera_position = (*poses)[i].position;
    result.camera_orientation = (*poses)[i].orientation;
    result.time_stamp = image.time_stamp;
    result.image_data_uint8 = image.out_bytes;
    result.image_data_float = image.out_floats;
    result.width = image.width;
    result.height = image.height;
    result.pixels_as_float = query.pixels_as_float;
    result.compress = query.compress;
    result.image_type = query.image_type;
    if (!image.error.empty())
      result.message = "Can't take screenshot because " + image.error;
  }
  responses.insert(responses.end(), results.begin(), results.end());
}

}  // namespace qalt
