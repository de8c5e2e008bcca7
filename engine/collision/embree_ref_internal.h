#pragma once

#include <utility>

#include <embree3/rtcore.h>

namespace engine::collision::internal {

// An owning reference to an Embree object; copies retain it, destruction releases it.
template <typename Handle, void (*kRetain)(Handle), void (*kRelease)(Handle)>
class EmbreeRef {
 public:
  EmbreeRef() = default;
  // Takes over a reference the caller already holds (as returned by rtcNew*).
  explicit EmbreeRef(Handle handle) : handle_(handle) {}
  EmbreeRef(const EmbreeRef& other) : handle_(other.handle_) {
    if (handle_ != nullptr) {
      kRetain(handle_);
    }
  }
  EmbreeRef(EmbreeRef&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  EmbreeRef& operator=(EmbreeRef other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~EmbreeRef() {
    if (handle_ != nullptr) {
      kRelease(handle_);
    }
  }

  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  Handle handle_ = nullptr;
};

using DeviceRef = EmbreeRef<RTCDevice, rtcRetainDevice, rtcReleaseDevice>;
using SceneRef = EmbreeRef<RTCScene, rtcRetainScene, rtcReleaseScene>;
using GeometryRef = EmbreeRef<RTCGeometry, rtcRetainGeometry, rtcReleaseGeometry>;

// Throws std::runtime_error naming `action` when the calling thread's last Embree call on the
// device failed.
void ThrowIfEmbreeFailed(RTCDevice device, const char* action);

}  // namespace engine::collision::internal
