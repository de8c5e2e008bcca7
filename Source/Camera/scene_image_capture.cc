#include "Source/Camera/scene_image_capture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "Source/Camera/capture_frame_feed.h"
#include "Source/Camera/game_viewport_lookup.h"
#include "Source/Camera/pip_camera.h"
#include "Source/Camera/render_request.h"
#include "Source/game_thread_waits.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/rpc/wire_object_builder.h"
#include "engine/core/engine_log.h"
#include "engine/core/worker_pool.h"
#include "engine/framework/world.h"
#include "engine/render/image_wrapper.h"
#include "engine/render/post_process_effects.h"
#include "engine/render/render_target.h"
#include "engine/render/render_worker_pool.h"
#include "engine/render/scene_capture_component.h"
#include "engine/render/scene_capture_draw.h"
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

// A camera as frames name it: a key never followed off the game thread, and its serial.
struct CameraKey {
  const APIPCamera* camera = nullptr;
  uint64_t serial = 0;
  bool operator==(const CameraKey& o) const { return camera == o.camera && serial == o.serial; }
};

std::vector<CameraKey> keysOf(const std::vector<APIPCamera*>& cameras) {
  std::vector<CameraKey> keys;
  keys.reserve(cameras.size());
  for (const APIPCamera* camera : cameras) keys.push_back({camera, camera->GetSerialNumber()});
  return keys;
}

// Whether `frame` has a view for every query: then the call needs nothing of the game thread.
bool holdsEveryQuery(const CaptureFrame* frame, const std::vector<CameraKey>& keys,
                     const std::vector<ImageQuery>& requests) {
  if (frame == nullptr)
    return false;
  for (size_t i = 0; i < requests.size(); ++i) {
    if (frame->find(keys[i].camera, keys[i].serial, static_cast<int>(requests[i].image_type)) ==
        nullptr) {
      return false;
    }
  }
  return true;
}

bool isFlowKind(ImageType type) {
  return type == ImageType::OpticalFlow || type == ImageType::OpticalFlowVis;
}

// How a query wants its pixels: the key of a delivered image beside its view.
int formOf(const ImageQuery& query) {
  return query.pixels_as_float ? 0 : query.compress ? 2 : 1;
}

// Textures of earlier draws, kept for the next of the same size: a new texture's pages are
// first touched by every render worker at once, and the page faults then meet in the kernel's
// locks for longer than the draw itself takes at the larger sizes.
class SpareTextures {
 public:
  static SpareTextures& get() {
    static SpareTextures* spares = new SpareTextures();
    return *spares;
  }

  // A texture of that size, its pixels to be overwritten.
  std::unique_ptr<engine::FRHITexture2D> take(int32_t width, int32_t height) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = spares_.begin(); it != spares_.end(); ++it) {
        if ((*it)->GetSizeXY().X == width && (*it)->GetSizeXY().Y == height) {
          std::unique_ptr<engine::FRHITexture2D> texture = std::move(*it);
          spares_.erase(it);
          return texture;
        }
      }
    }
    auto texture = std::make_unique<engine::FRHITexture2D>();
    texture->Resize(width, height, engine::FLinearColor(0, 0, 0, 1));
    return texture;
  }

  void giveBack(std::vector<std::unique_ptr<engine::FRHITexture2D>>& textures) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& texture : textures) {
      if (texture == nullptr || !texture->AllocationError().empty())
        continue;
      spares_.insert(spares_.begin(), std::move(texture));
    }
    textures.clear();
    // The most recent first, as many as fit in the bytes kept: a camera's pair, or a few
    // cameras' images, of the sizes in use.
    size_t bytes = 0, kept = 0;
    for (; kept < spares_.size(); ++kept) {
      const engine::FIntPoint size = spares_[kept]->GetSizeXY();
      bytes +=
          static_cast<size_t>(size.X) * static_cast<size_t>(size.Y) * sizeof(engine::FFloat16Color);
      if (bytes > kKeptBytes)
        break;
    }
    spares_.resize(kept);
  }

 private:
  // Two 1920 x 1080 targets and a few small ones.
  static constexpr size_t kKeptBytes = size_t{40} << 20;
  std::mutex mutex_;
  std::vector<std::unique_ptr<engine::FRHITexture2D>> spares_;
};

// The pixel lists of delivered images no call reads any more, kept for the next image of their
// length: a new 1080p list of floats was cleared on one thread and had its 2,000 pages faulted in
// for every fresh image, on a worker the file's deflate then went without.
class SparePixelLists {
 public:
  static SparePixelLists& get() {
    static SparePixelLists* spares = new SparePixelLists();
    return *spares;
  }

  // A list of `count` items, whatever a former image left in them: the caller writes each one.
  template <typename T>
  std::vector<T> take(size_t count) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Kept<T>& kept = keptOf<T>();
      for (auto it = kept.lists.begin(); it != kept.lists.end(); ++it) {
        if (it->size() == count) {
          std::vector<T> list = std::move(*it);
          kept.lists.erase(it);
          kept.bytes -= count * sizeof(T);
          return list;
        }
      }
    }
    return std::vector<T>(count);
  }

  // Keeps `list`, the most recent first, as many of its type as fit in kKeptBytes.
  template <typename T>
  void giveBack(std::vector<T>&& list) {
    const size_t bytes = list.size() * sizeof(T);
    if (bytes == 0 || bytes > kKeptBytes)
      return;
    // Freed once the lock is let go.
    std::vector<std::vector<T>> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    Kept<T>& kept = keptOf<T>();
    kept.lists.insert(kept.lists.begin(), std::move(list));
    kept.bytes += bytes;
    while (kept.bytes > kKeptBytes) {
      kept.bytes -= kept.lists.back().size() * sizeof(T);
      dropped.push_back(std::move(kept.lists.back()));
      kept.lists.pop_back();
    }
  }

 private:
  // Of each type: two 1080p images' floats, or a few smaller images.
  static constexpr size_t kKeptBytes = size_t{20} << 20;

  template <typename T>
  struct Kept {
    std::vector<std::vector<T>> lists;
    size_t bytes = 0;
  };

  template <typename T>
  Kept<T>& keptOf() {
    if constexpr (std::is_same<T, float>::value)
      return floats_;
    else
      return bytes_;
  }

  std::mutex mutex_;
  Kept<float> floats_;
  Kept<uint8_t> bytes_;
};

// A delivered image whose pixel lists go back to the spares once no call reads them; a PNG
// file's bytes are a length of their own each time, and are not kept.
std::shared_ptr<CaptureFrame::Delivered> makeDelivered(bool raw_bytes) {
  return std::shared_ptr<CaptureFrame::Delivered>(
      new CaptureFrame::Delivered(), [raw_bytes](CaptureFrame::Delivered* delivered) {
        SparePixelLists::get().giveBack(std::move(delivered->floats));
        if (raw_bytes)
          SparePixelLists::get().giveBack(std::move(delivered->bytes));
        delete delivered;
      });
}

// The passes that draw the views of the queries in `indices` from `frame`, each view with the
// effects its capture's settings ask for: views of one pose, size and projection in one pass, a
// view two queries share once. `drawn` gets the texture of each query by its index; a texture
// whose pixels could not be had is left out of the passes, its AllocationError saying why.
struct DrawPass {
  const engine::FRenderView* view;
  std::vector<engine::FRenderOutput> outputs;
  std::unique_ptr<engine::FPostProcessPass> post_process;
};
std::vector<DrawPass> passesOf(const CaptureFrame& frame,
                               const std::vector<const CaptureFrame::View*>& views,
                               const std::vector<size_t>& indices,
                               std::vector<std::unique_ptr<engine::FRHITexture2D>>& textures,
                               std::vector<engine::FRHITexture2D*>& drawn) {
  drawn.assign(views.size(), nullptr);
  std::vector<DrawPass> passes;
  for (size_t n = 0; n < indices.size(); ++n) {
    const size_t i = indices[n];
    const CaptureFrame::View* view = views[i];
    for (size_t m = 0; m < n; ++m) {
      if (views[indices[m]] == view)
        drawn[i] = drawn[indices[m]];
    }
    if (drawn[i] != nullptr)
      continue;
    textures.push_back(SpareTextures::get().take(view->view.width, view->view.height));
    drawn[i] = textures.back().get();
    if (!drawn[i]->AllocationError().empty())
      continue;
    // The pass writes every pixel: its workers take the pages as they write them.
    drawn[i]->PixelsToOverwrite();
    auto pass = std::find_if(passes.begin(), passes.end(), [view](const DrawPass& p) {
      return *p.view == view->view;
    });
    if (pass == passes.end()) {
      passes.push_back({&view->view, {}, std::make_unique<engine::FPostProcessPass>(view->view)});
      pass = passes.end() - 1;
    }
    const auto kind = static_cast<engine::ESceneCaptureKind>(view->kind);
    pass->outputs.push_back({kind, drawn[i], view->history.get()});
    pass->post_process->Add(kind, drawn[i], view->effects);
  }
  for (DrawPass& pass : passes)
    pass.post_process->AddDepthOutput(pass.outputs, *frame.scene.snapshot);
  return passes;
}

// Draws the passes on this thread and the render pool, then runs `after` over their pixels.
// Where no effect changes a pixel after the draw, `after` runs in the last pass's own loop, on
// the threads its last items leave, rather than in a loop of its own that wakes them again.
void drawPasses(const CaptureFrame& frame, std::vector<DrawPass>& passes,
                const engine::FAfterDrawWork& after) {
  engine::WorkerPool& pool = engine::RenderWorkerPool();
  const bool final_as_drawn =
      !passes.empty() && std::none_of(passes.begin(), passes.end(), [](const DrawPass& pass) {
        return pass.post_process->ChangesPixels();
      });
  for (size_t p = 0; p < passes.size(); ++p) {
    const bool last = p + 1 == passes.size();
    engine::RenderView(frame.scene.snapshot, *passes[p].view, frame.scene.lighting,
                       passes[p].outputs, &pool,
                       last && final_as_drawn ? after : engine::FAfterDrawWork{});
    passes[p].post_process->Apply(&pool);
  }
  if (!final_as_drawn)
    engine::WorkerPool::RunItems(&pool, after.count, after.run);
}

// The drawn images of one call in the forms its queries ask for (`made` by query index, for
// the indices in `missing`), as a read-back of their targets would give them: the red channel
// as floats, a PNG file, or B, G, R bytes; for a call that does not share them, its own copy of
// each (`own`; a flow image, which no later call reads, is moved there); for a call that does, a
// float image's wire form too. Made before the draw, its items run once the pixels are final,
// all in one loop on this thread and the render workers: each PNG file's filters and bands (the
// first file's first, its heaviest bands leading), then the copies and the rows of the floats
// and bytes (with their wire form), which take the cores the last bands leave.
class Conversions {
 public:
  // `on_final`, when given, runs as the first item begins: the draw has handed out all its work.
  Conversions(const std::vector<engine::FRHITexture2D*>& drawn,
              const std::vector<ImageQuery>& requests, const std::vector<size_t>& missing,
              bool share, std::vector<std::shared_ptr<CaptureFrame::Delivered>>& made,
              std::vector<CaptureFrame::Delivered>& own, const std::function<void()>& on_final)
      : on_final_(on_final),
        drawn_(drawn),
        requests_(requests),
        missing_(missing),
        share_(share),
        made_(made),
        own_(own) {
    for (size_t i : missing) {
      const ImageQuery& query = requests[i];
      const bool raw_bytes = !query.pixels_as_float && !query.compress;
      made[i] = makeDelivered(raw_bytes);
      CaptureFrame::Delivered& out = *made[i];
      out.error = drawn[i]->AllocationError();
      if (!out.error.empty())
        continue;
      const engine::FIntPoint size = drawn[i]->GetSizeXY();
      out.width = size.X;
      out.height = size.Y;
      const auto width = static_cast<size_t>(std::max(size.X, 0));
      const auto rows = static_cast<size_t>(std::max(size.Y, 0));
      if (width == 0 || rows == 0)
        continue;
      if (!query.pixels_as_float && query.compress) {
        const engine::FRHITexture2D* texture = drawn[i];
        files_.push_back({i, std::make_unique<engine::FPngEncoding>(
                                 size.X, size.Y, [texture](int32_t y, uint8_t* rgba) {
                                   engine::ReadTextureRowRgba8(*texture, y, rgba);
                                 })});
        continue;
      }
      // The lists of a former image: every item is written below.
      if (query.pixels_as_float) {
        out.floats = SparePixelLists::get().take<float>(width * rows);
      } else {
        out.bytes = SparePixelLists::get().take<uint8_t>(width * rows * 3);
      }
      // Rows an item converts: enough to amortise the item on a small image.
      Rows r{i, width, rows, std::max<size_t>(1, 16384 / width), nullptr};
      // Shared floats go out over RPC: their wire form is made here, once for the frame,
      // rather than by the first reply on its own thread.
      if (share && query.pixels_as_float)
        r.form = std::make_unique<SharedFloatsWireForm>(out);
      row_images_.push_back(std::move(r));
    }
    for (File& file : files_) {
      engine::FPngEncoding* encoding = file.encoding.get();
      for (size_t n = 0; n < encoding->ItemCount(); ++n)
        items_.emplace_back([encoding, n] {
          encoding->RunItem(n);
        });
    }
    for (const Rows& r : row_images_) {
      if (!share && !isFlowKind(requests[r.i].image_type))
        items_.emplace_back([this, i = r.i] {
          ownCopy(i);
        });
    }
    for (const Rows& r : row_images_) {
      CaptureFrame::Delivered& out = *made[r.i];
      const engine::FRHITexture2D& texture = *drawn[r.i];
      const bool floats = requests[r.i].pixels_as_float;
      for (size_t y0 = 0; y0 < r.rows; y0 += r.grain) {
        items_.emplace_back([&out, &texture, &r, floats, y0] {
          const size_t y1 = std::min(r.rows, y0 + r.grain);
          for (size_t y = y0; y < y1; ++y) {
            if (floats)
              engine::ReadTextureRowRed(texture, static_cast<int32_t>(y), &out.floats[y * r.width]);
            else
              engine::ReadTextureRowBgr8(texture, static_cast<int32_t>(y),
                                         &out.bytes[y * r.width * 3]);
          }
          if (r.form != nullptr)
            r.form->encode(y0 * r.width, y1 * r.width);
        });
      }
    }
  }

  // The items, to run once the drawn pixels are final. An item's failure (its lists could not
  // be had) is kept for finish().
  engine::FAfterDrawWork work() {
    return {items_.size(), [this](size_t n) {
              try {
                if (on_final_ && !final_told_.exchange(true))
                  on_final_();
                items_[n]();
              } catch (...) {
                std::lock_guard<std::mutex> lock(failure_mutex_);
                if (failure_ == nullptr)
                  failure_ = std::current_exception();
              }
            }};
  }

  // Once every item has run: the files, the call's own copies and the floats' wire form.
  // Rethrows an item's failure.
  void finish() {
    for (File& file : files_) {
      CaptureFrame::Delivered& out = *made_[file.i];
      try {
        out.bytes = file.encoding->Finish();
      } catch (const std::exception& error) {
        engine::EngineLog(engine::LogTemp, engine::ELogVerbosity::Warning,
                          std::string("PNG compression failed: ") + error.what());
        out.bytes.clear();
      }
      if (!share_ && !isFlowKind(requests_[file.i].image_type))
        own_[file.i].bytes = out.bytes;
    }
    if (failure_ != nullptr)
      std::rethrow_exception(failure_);
    for (Rows& r : row_images_) {
      if (r.form != nullptr)
        r.form->publish();
    }
    // A flow image is the call's alone: no later call reads it.
    for (size_t i : missing_) {
      if (!share_ && isFlowKind(requests_[i].image_type)) {
        own_[i].bytes = std::move(made_[i]->bytes);
        own_[i].floats = std::move(made_[i]->floats);
      }
    }
  }

 private:
  struct Rows {
    size_t i, width, rows, grain;
    std::unique_ptr<SharedFloatsWireForm> form;
  };
  struct File {
    size_t i;
    std::unique_ptr<engine::FPngEncoding> encoding;
  };

  // This call's own pixels, when it does not share them: a copy of a kept image read from its
  // texture as the kept one is, an item of its own beside the others.
  void ownCopy(size_t i) {
    const ImageQuery& query = requests_[i];
    const engine::FRHITexture2D& texture = *drawn_[i];
    const auto width = static_cast<size_t>(texture.GetSizeXY().X);
    const auto rows = static_cast<size_t>(texture.GetSizeXY().Y);
    if (query.pixels_as_float) {
      own_[i].floats = SparePixelLists::get().take<float>(width * rows);
      for (size_t y = 0; y < rows; ++y)
        engine::ReadTextureRowRed(texture, static_cast<int32_t>(y), &own_[i].floats[y * width]);
    } else {
      own_[i].bytes = SparePixelLists::get().take<uint8_t>(width * rows * 3);
      for (size_t y = 0; y < rows; ++y)
        engine::ReadTextureRowBgr8(texture, static_cast<int32_t>(y), &own_[i].bytes[y * width * 3]);
    }
  }

  const std::function<void()>& on_final_;
  std::atomic<bool> final_told_{false};
  const std::vector<engine::FRHITexture2D*>& drawn_;
  const std::vector<ImageQuery>& requests_;
  const std::vector<size_t>& missing_;
  const bool share_;
  std::vector<std::shared_ptr<CaptureFrame::Delivered>>& made_;
  std::vector<CaptureFrame::Delivered>& own_;
  std::vector<File> files_;
  // Rows are kept where the items find them: the vector is filled before any item is made.
  std::vector<Rows> row_images_;
  std::vector<std::function<void()>> items_;
  std::mutex failure_mutex_;
  std::exception_ptr failure_;
};

// Each query's image from `frame`: the ones the frame has delivered in that form, the others drawn
// now (all together, on this thread and the render pool) and delivered. `on_final`, when given,
// runs once the draw has handed out all its work, as the conversions begin.
void drawQueries(const CaptureFrame& frame, const std::vector<CameraKey>& keys,
                 const std::vector<ImageQuery>& requests, bool share,
                 std::vector<ImageResult>& results, const std::function<void()>& on_final) {
  using Delivered = CaptureFrame::Delivered;
  const size_t count = requests.size();
  std::vector<const CaptureFrame::View*> views(count, nullptr);
  std::vector<std::shared_ptr<const Delivered>> delivered(count);
  // What the frame has not delivered yet is drawn. A flow image is drawn each time: its flow
  // runs from the capture's previous draw.
  std::vector<size_t> missing;
  for (size_t i = 0; i < count; ++i) {
    views[i] = frame.find(keys[i].camera, keys[i].serial, static_cast<int>(requests[i].image_type));
    if (views[i] == nullptr)
      continue;
    if (!isFlowKind(requests[i].image_type))
      delivered[i] = frame.findDelivered(views[i], formOf(requests[i]));
    if (delivered[i] == nullptr)
      missing.push_back(i);
  }
  // What this call drew, for its results alone.
  std::vector<Delivered> own(count);
  std::vector<bool> drew(count, false);
  // Calls that miss together (as a new frame comes) draw one after another, so the later ones
  // find what the first drew instead of drawing it again.
  std::unique_lock<std::mutex> drawing;
  if (!missing.empty()) {
    drawing = frame.lockDrawing();
    missing.erase(std::remove_if(missing.begin(), missing.end(),
                                 [&](size_t i) {
                                   if (isFlowKind(requests[i].image_type))
                                     return false;
                                   delivered[i] =
                                       frame.findDelivered(views[i], formOf(requests[i]));
                                   return delivered[i] != nullptr;
                                 }),
                  missing.end());
  }
  if (!missing.empty()) {
    // An uncapped game loop waits for this draw before its next frame.
    const engine::FOffFrameDraws::Scope off_frame;
    for (size_t i : missing) drew[i] = true;
    std::vector<std::unique_ptr<engine::FRHITexture2D>> textures;
    std::vector<engine::FRHITexture2D*> drawn;
    std::vector<DrawPass> passes = passesOf(frame, views, missing, textures, drawn);
    std::vector<std::shared_ptr<Delivered>> made(count);
    Conversions conversions(drawn, requests, missing, share, made, own, on_final);
    drawPasses(frame, passes, conversions.work());
    conversions.finish();
    SpareTextures::get().giveBack(textures);
    for (size_t i : missing) {
      delivered[i] = made[i];
      if (!isFlowKind(requests[i].image_type))
        frame.keepDelivered(views[i], formOf(requests[i]), made[i]);
    }
  }
  if (drawing.owns_lock())
    drawing.unlock();

  for (size_t i = 0; i < count; ++i) {
    ImageResult& result = results[i];
    const ImageQuery& query = requests[i];
    if (const Pose3D* pose = frame.poseOf(keys[i].camera, keys[i].serial)) {
      result.camera_position = pose->position;
      result.camera_orientation = pose->orientation;
    }
    result.camera_name = query.camera_name;
    // Read back now, in query order, whether drawn for this call or for an earlier one.
    result.time_stamp = getGlobalClock()->nowNanos();
    if (delivered[i] != nullptr && !delivered[i]->error.empty()) {
      result.message = "Can't take screenshot because " + delivered[i]->error;
    } else if (share && delivered[i] != nullptr) {
      result.shared = delivered[i];
      result.width = delivered[i]->width;
      result.height = delivered[i]->height;
    } else if (drew[i]) {
      result.image_data_uint8 = std::move(own[i].bytes);
      result.image_data_float = std::move(own[i].floats);
      result.width = delivered[i]->width;
      result.height = delivered[i]->height;
    } else if (delivered[i] != nullptr) {
      result.image_data_uint8 = delivered[i]->bytes;
      result.image_data_float = delivered[i]->floats;
      result.width = delivered[i]->width;
      result.height = delivered[i]->height;
    }
    result.pixels_as_float = query.pixels_as_float;
    result.compress = query.compress;
    result.image_type = query.image_type;
  }
}

// Views at least this large are drawn ahead: a draw long enough for the call's files, its reply and
// the client's next call to fit beside it. A small image's draw is shorter than a wake-up of the
// threads that would draw it ahead on a busy machine.
constexpr int64_t kDrawAheadPixels = int64_t{1280} * 720;

// Whether the queries' images from `frame` may be drawn ahead from the frames after it: views all
// large, none of a flow kind (a flow runs from its capture's previous draw, so each call draws it).
bool drawsAhead(const CaptureFrame& frame, const std::vector<CameraKey>& keys,
                const std::vector<ImageQuery>& requests) {
  for (size_t i = 0; i < requests.size(); ++i) {
    const CaptureFrame::View* view =
        frame.find(keys[i].camera, keys[i].serial, static_cast<int>(requests[i].image_type));
    if (view == nullptr || isFlowKind(requests[i].image_type) ||
        int64_t{view->view.width} * view->view.height < kDrawAheadPixels) {
      return false;
    }
  }
  return !requests.empty();
}

bool sameQuery(const ImageQuery& a, const ImageQuery& b) {
  return a.image_type == b.image_type && formOf(a) == formOf(b);
}

// The frames drawn ahead for a client that reads large images frame after frame. A call that
// drew the latest frame as it found it asks, once its draw has handed out all its work, for the
// same queries from the next frame: that draw runs on a thread of its own, on the render workers
// its call's conversions leave, while the call's files are made and its reply is sent. The
// client's next call is served from that frame, waiting for its draw, and asks in turn for the
// frame after it. Nothing is drawn ahead of a draw no call claimed, so a client that stops costs
// one draw. Any thread.
class DrawAhead {
 public:
  static DrawAhead& get() {
    // Never destroyed: its threads may still wait on it while the process ends.
    static DrawAhead* ahead = new DrawAhead();
    return *ahead;
  }

  // After a call's draw from `after` has handed out all its work; `tasks_run` counts the
  // game-thread tasks run before the call. Only a call whose queries the call before it asked too,
  // with no game-thread task run between them, has the next frame drawn ahead: a client that
  // makes a step between its images (a pose set, say) needs a frame taken after that step, and
  // a draw ahead would only take the cores from the call's own draw.
  void start(std::shared_ptr<const CaptureFrame> after, std::vector<CameraKey> keys,
             std::vector<ImageQuery> requests, uint64_t tasks_run) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool again =
        last_tasks_run_ == tasks_run && last_keys_ == keys &&
        last_requests_.size() == requests.size() &&
        std::equal(requests.begin(), requests.end(), last_requests_.begin(), sameQuery);
    last_tasks_run_ = tasks_run;
    last_keys_ = keys;
    last_requests_ = requests;
    // A paused world moves only as its clients step it: the frame after a step is theirs to wait
    // for.
    if (!again || after->world_paused)
      return;
    // Another call of that frame asked first, or a later frame's draw ahead is on its way.
    for (const auto& job : jobs_) {
      if (job->after->sequence >= after->sequence)
        return;
    }
    queue(std::move(after), std::move(keys), std::move(requests));
  }

  // The frame drawn ahead for these queries while its draw is under way, if it shows every
  // game-thread task `tasks_run` counts: the call is served from it, and asks for the draw ahead
  // of the frame after it. Null otherwise.
  std::shared_ptr<const CaptureFrame> claim(const std::vector<CameraKey>& keys,
                                            const std::vector<ImageQuery>& requests,
                                            uint64_t tasks_run) {
    // Most calls find none, without a lock: a call of an image already drawn is a few
    // microseconds.
    if (job_count_.load(std::memory_order_acquire) == 0)
      return nullptr;
    // Nor while the world is paused, or was since the frame was taken: a step of its clients
    // (frames run while it was paused) comes after that frame.
    const std::shared_ptr<const CaptureFrame> latest = CaptureFrameFeed::get().latest();
    if (latest == nullptr || latest->world_paused)
      return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t j = 0; j < jobs_.size(); ++j) {
      // Held here: following it adds to the list.
      const std::shared_ptr<Job> job = jobs_[j];
      if (job->frame == nullptr || job->frame->tasks_run < tasks_run ||
          job->frame->paused_frames != latest->paused_frames || !covers(*job, keys, requests) ||
          delivered(*job))
        continue;
      job->claimed = true;
      follow(*job);
      return job->frame;
    }
    return nullptr;
  }

  // Drops the draws ahead not yet begun and waits for those under way to end; later ones run as
  // usual. Any thread but one of its own.
  void stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++epoch_;
    jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(),
                               [](const std::shared_ptr<Job>& job) {
                                 return !job->begun;
                               }),
                jobs_.end());
    job_count_.store(jobs_.size(), std::memory_order_release);
    ended_.wait(lock, [&] {
      return jobs_.empty();
    });
  }

 private:
  struct Job {
    std::shared_ptr<const CaptureFrame> after;  // drawn from the first frame after this one
    std::vector<CameraKey> keys;
    std::vector<ImageQuery> requests;
    bool begun = false;
    uint64_t epoch = 0;                         // of stop() when begun
    std::shared_ptr<const CaptureFrame> frame;  // while drawn from
    bool final = false;                         // its draw has handed out all its work
    bool claimed = false;                       // a call is served from it
    bool followed = false;                      // the next frame's draw was asked for
  };

  static bool covers(const Job& job, const std::vector<CameraKey>& keys,
                     const std::vector<ImageQuery>& requests) {
    for (size_t i = 0; i < requests.size(); ++i) {
      bool found = false;
      for (size_t j = 0; j < job.requests.size() && !found; ++j)
        found = job.keys[j] == keys[i] && sameQuery(job.requests[j], requests[i]);
      if (!found)
        return false;
    }
    return true;
  }

  // Whether the job's draw has delivered its images: a call then takes the latest frame, which
  // is that one or a later.
  static bool delivered(const Job& job) {
    for (size_t i = 0; i < job.requests.size(); ++i) {
      const CaptureFrame::View* view = job.frame->find(
          job.keys[i].camera, job.keys[i].serial, static_cast<int>(job.requests[i].image_type));
      if (view == nullptr || job.frame->findDelivered(view, formOf(job.requests[i])) == nullptr)
        return false;
    }
    return true;
  }

  // Under the lock.
  void queue(std::shared_ptr<const CaptureFrame> after, std::vector<CameraKey> keys,
             std::vector<ImageQuery> requests) {
    auto job = std::make_shared<Job>();
    job->after = std::move(after);
    job->keys = std::move(keys);
    job->requests = std::move(requests);
    jobs_.push_back(std::move(job));
    job_count_.store(jobs_.size(), std::memory_order_release);
    // One thread draws while another's draw makes its files.
    if (idle_ == 0 && threads_ < kThreads) {
      ++threads_;
      std::thread([this] {
        work();
      }).detach();
    }
    queued_.notify_one();
  }

  // Under the lock: a claimed draw whose work is all handed out asks for the next frame's.
  void follow(Job& job) {
    if (job.followed || !job.claimed || !job.final || job.epoch != epoch_)
      return;
    job.followed = true;
    queue(job.frame, job.keys, job.requests);
  }

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      std::shared_ptr<Job> job;
      queued_.wait(lock, [&] {
        for (const auto& j : jobs_) {
          if (!j->begun)
            return true;
        }
        return false;
      });
      --idle_;
      for (const auto& j : jobs_) {
        if (!j->begun) {
          job = j;
          break;
        }
      }
      job->begun = true;
      job->epoch = epoch_;
      lock.unlock();
      draw(*job);
      lock.lock();
      jobs_.erase(std::find(jobs_.begin(), jobs_.end(), job));
      job_count_.store(jobs_.size(), std::memory_order_release);
      ended_.notify_all();
    }
  }

  void draw(Job& job) {
    CaptureFrameFeed& feed = CaptureFrameFeed::get();
    std::shared_ptr<const CaptureFrame> frame = feed.latest();
    if (frame == nullptr || frame->sequence <= job.after->sequence)
      frame = feed.nextAfter(job.after->sequence, kFrameWait);
    if (frame == nullptr || frame->world_paused ||
        !holdsEveryQuery(frame.get(), job.keys, job.requests))
      return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (job.epoch != epoch_)
        return;
      job.frame = frame;
    }
    std::vector<ImageResult> results(job.requests.size());
    try {
      drawQueries(*frame, job.keys, job.requests, true, results, [this, &job] {
        std::lock_guard<std::mutex> lock(mutex_);
        job.final = true;
        follow(job);
      });
    } catch (const std::exception& error) {
      // A call served from this frame draws what is missing itself.
      engine::EngineLog(engine::LogTemp, engine::ELogVerbosity::Warning,
                        std::string("an image drawn ahead failed: ") + error.what());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    job.frame = nullptr;
  }

  static constexpr unsigned kThreads = 2;
  // A frame comes every 17 ms at the default rate.
  static constexpr std::chrono::milliseconds kFrameWait{100};

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable ended_;
  // Asked for, under way, or making their files.
  std::vector<std::shared_ptr<Job>> jobs_;
  std::atomic<size_t> job_count_{0};
  uint64_t epoch_ = 0;
  // The last call that could have had a draw ahead.
  uint64_t last_tasks_run_ = 0;
  std::vector<CameraKey> last_keys_;
  std::vector<ImageQuery> last_requests_;
  unsigned threads_ = 0;
  unsigned idle_ = 0;
};

}  // namespace

void SceneImageCapture::endAllWaiting() {
  std::shared_ptr<GameThreadWaits> ended;
  {
    std::lock_guard<std::mutex> lock(waits_mutex);
    ended = current_waits;
    current_waits = std::make_shared<GameThreadWaits>();
  }
  ended->end();
  CaptureFrameFeed::get().endAllWaiting();
  RenderRequest::endAllWaiting();
  DrawAhead::get().stop();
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
  captureImages(requests, responses, nullptr, false);
}

void SceneImageCapture::captureSharedImageSet(const std::vector<ImageQuery>& requests,
                                              std::vector<ImageResult>& responses) const {
  if (cameras_.values().empty()) {
    captureImageSet(requests, responses);
    return;
  }
  captureImages(requests, responses, nullptr, true);
}

void SceneImageCapture::captureCancellableImageSet(const std::vector<ImageQuery>& requests,
                                                   std::vector<ImageResult>& responses,
                                                   CaptureCancel& cancel) const {
  // A cancel that came first, or no cameras: the base's check and then the plain capture.
  if (cancel.isCancelled() || cameras_.values().empty()) {
    ImageCaptureBase::captureCancellableImageSet(requests, responses, cancel);
    return;
  }
  captureImages(requests, responses, &cancel, false);
}

void SceneImageCapture::captureImages(const std::vector<ImageQuery>& requests,
                                      std::vector<ImageResult>& responses, CaptureCancel* cancel,
                                      bool share) const {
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
  const std::vector<CameraKey> keys = keysOf(cameras);

  CaptureFrameFeed& feed = CaptureFrameFeed::get();
  std::vector<ImageResult> results(requests.size());
  // What a game-thread step changed before this call (a pose set, an object moved) shows in
  // its images: a frame taken before such a step is not drawn from.
  const uint64_t tasks_run = engine::FGameThreadTaskQueue::Get().NumRun();
  // The frame drawn ahead for this client, else the latest.
  std::shared_ptr<const CaptureFrame> frame = DrawAhead::get().claim(keys, requests, tasks_run);
  const bool drawn_ahead = frame != nullptr;
  if (!drawn_ahead)
    frame = feed.latest();
  // Taken as found, with nothing to wait for: a client reading frame after frame.
  bool as_found = holdsEveryQuery(frame.get(), keys, requests);
  if (as_found && frame->tasks_run < tasks_run) {
    as_found = false;
    frame = feed.waitFor(frame->sequence, tasks_run, cancel);
  }
  if (!holdsEveryQuery(frame.get(), keys, requests)) {
    as_found = false;
    // A kind not asked for before (or turned off since): one game-thread step enables it,
    // notes what cannot be captured and has the feed watch the rest; the frame of that same
    // pass of the game loop then holds them.
    engine::UGameViewportClient* viewport = nullptr;
    uint64_t before = 0;
    gameThreadWaits()->run([&] {
      for (size_t i = 0; i < requests.size(); ++i) {
        if (!cameras[i]->isImageTypeEnabled(requests[i].image_type))
          cameras[i]->setImageTypeEnabled(requests[i].image_type, true);
      }
      for (size_t i = 0; i < requests.size(); ++i) {
        if (viewport == nullptr)
          viewport = gameViewportOf(cameras[i]->GetWorld());
        const engine::USceneCaptureComponent2D* component =
            cameras[i]->captureComponentOf(requests[i].image_type, false);
        if (component == nullptr) {
          results[i].message = "Can't take screenshot because none camera type is not active";
        } else if (component->TextureTarget == nullptr) {
          results[i].message = "Can't take screenshot because texture target is null";
        }
      }
      if (viewport == nullptr)
        return;
      before = feed.attach(viewport);
      for (size_t i = 0; i < requests.size(); ++i)
        feed.watch(cameras[i], static_cast<int>(requests[i].image_type));
    });
    if (viewport == nullptr) {
      responses.insert(responses.end(), results.begin(), results.end());
      return;
    }
    frame = feed.waitFor(before, 0, cancel);
  }
  // A call served from a frame drawn ahead has asked for the next already.
  std::function<void()> draw_next;
  if (share && as_found && !drawn_ahead && drawsAhead(*frame, keys, requests)) {
    draw_next = [frame, &keys, &requests, tasks_run] {
      DrawAhead::get().start(frame, keys, requests, tasks_run);
    };
  }
  drawQueries(*frame, keys, requests, share, results, draw_next);
  responses.insert(responses.end(), std::make_move_iterator(results.begin()),
                   std::make_move_iterator(results.end()));
}

}  // namespace qalt
