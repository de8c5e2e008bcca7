/*
 * Finds game controllers among a folder's event nodes and turns their events into polled state and
 * force feedback. Scan reads each node's capabilities, and its list serves both enumeration and
 * lookup by index; an entry's path is what CreateDevice opens. A device caches the last value of
 * each axis and button: ReadAll fills the cache from the kernel, Poll applies queued events, and
 * GetState only reads it, so Poll must run first for fresh values. A lost node closes the
 * descriptor, and Poll and GetState then return -ENODEV until Acquire reopens the path. Effects
 * watch that same descriptor through a pointer.
 */
#include "engine/input/evdev_joystick_driver.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include <linux/input.h>

#include "engine/input/evdev_nodes_internal.h"
#include "engine/input/joystick_scaling_internal.h"

namespace engine {
namespace {

// The kernel fills capability and key masks as arrays of unsigned long, so the word size follows
// the platform.
constexpr size_t kBitsPerLong = sizeof(unsigned long) * 8;

// Tests one bit of a kernel mask; a bit past the array's end reads as unset. With 64-bit longs,
// bit 70 is bit 6 of word 1.
template <size_t N>
bool TestBit(const unsigned long (&bits)[N], unsigned bit) {
  return bit / kBitsPerLong < N && ((bits[bit / kBitsPerLong] >> (bit % kBitsPerLong)) & 1UL);
}

// The event types, axes, keys and effects a node offers. Dividing the highest code by the word
// size and adding one gives room for that code too: KEY_MAX is 767, so 64-bit longs need 767 / 64
// + 1 = 12 words.
struct Capabilities {
  unsigned long ev[EV_MAX / kBitsPerLong + 1] = {};
  unsigned long abs[ABS_MAX / kBitsPerLong + 1] = {};
  unsigned long key[KEY_MAX / kBitsPerLong + 1] = {};
  unsigned long ff[FF_MAX / kBitsPerLong + 1] = {};
};

// False when the node does not answer the event, axis or key query, as with a file that is no
// event device.
bool ReadCapabilities(int fd, Capabilities& caps) {
  if (ioctl(fd, EVIOCGBIT(0, sizeof(caps.ev)), caps.ev) < 0 ||
      ioctl(fd, EVIOCGBIT(EV_ABS, sizeof(caps.abs)), caps.abs) < 0 ||
      ioctl(fd, EVIOCGBIT(EV_KEY, sizeof(caps.key)), caps.key) < 0)
    return false;
  // Force feedback is optional.
  if (ioctl(fd, EVIOCGBIT(EV_FF, sizeof(caps.ff)), caps.ff) < 0)
    std::memset(caps.ff, 0, sizeof(caps.ff));
  return true;
}

// Covers two separate code ranges: the joystick and gamepad buttons, and the extra buttons
// numbered from BTN_TRIGGER_HAPPY.
bool IsButton(unsigned code) {
  return (code >= BTN_JOYSTICK && code <= BTN_THUMBR) ||
         (code >= BTN_TRIGGER_HAPPY && code <= BTN_TRIGGER_HAPPY40);
}

// Asks for at least one of the six main axes and one button of the main range. Either alone is not
// enough, which leaves out plain keyboards; a device with only sliders or only BTN_TRIGGER_HAPPY
// buttons is left out too.
bool IsController(const Capabilities& caps) {
  if (!TestBit(caps.ev, EV_ABS) || !TestBit(caps.ev, EV_KEY))
    return false;
  bool has_axis = false;
  for (unsigned code = ABS_X; code <= ABS_RZ; ++code) has_axis |= TestBit(caps.abs, code);
  bool has_button = false;
  for (unsigned code = BTN_JOYSTICK; code <= BTN_THUMBR; ++code)
    has_button |= TestBit(caps.key, code);
  return has_axis && has_button;
}

// The node read-write for force feedback where it allows that, else read-only; -1 (errno set)
// when it opens neither way.
int OpenDevice(const std::string& path) {
  // Non-blocking, because Poll reads until the queue is empty and would otherwise hang there
  // waiting for the next event.
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  return fd >= 0 ? fd : open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// The order here is the order of the sliders, in EnumObjects and GetState alike, so the two must
// go on sharing this table.
const unsigned kSliderCodes[] = {ABS_THROTTLE, ABS_RUDDER, ABS_WHEEL, ABS_GAS, ABS_BRAKE};

// One effect uploaded to the device, known by the id the kernel gave it. Update both changes its
// parameters and starts it playing; the destructor removes it from the device if that is open.
class EvdevEffect : public IJoystickEffect {
 public:
  // `fd` is the device's descriptor, which a lost device reopens; the device outlives the effect.
  EvdevEffect(const int* fd, EJoystickEffect kind, int id) : fd_(fd), kind_(kind), id_(id) {}
  ~EvdevEffect() override {
    if (*fd_ >= 0)
      ioctl(*fd_, EVIOCRMFF, id_);
  }

  // Uploads the new parameters under the current id, then writes a play event. Returns -ENODEV
  // while the device is lost, and works again once Acquire has reopened it.
  int Update(const FJoystickEffectParams& params) override {
    if (*fd_ < 0)
      return -ENODEV;
    ff_effect effect = Describe(kind_, params);
    // An upload with an existing id changes that effect in place; -1 asks the kernel for a new
    // one.
    effect.id = static_cast<int16_t>(id_);
    if (ioctl(*fd_, EVIOCSFF, &effect) < 0) {
      // A reopened device no longer has the effect: upload it anew.
      effect.id = -1;
      if (ioctl(*fd_, EVIOCSFF, &effect) < 0)
        return -errno;
      // The kernel wrote the new id into the structure; the play event below and the later removal
      // need it.
      id_ = effect.id;
    }
    input_event play{};
    play.type = EV_FF;
    play.code = static_cast<uint16_t>(id_);
    play.value = 0x7FFFFFFF;  // repeat without end
    if (write(*fd_, &play, sizeof(play)) != static_cast<ssize_t>(sizeof(play)))
      return -errno;
    return kJoystickOk;
  }

  // Translates the parameters into the kernel's structure with id -1, ready for a first upload;
  // Update puts its own id in. Each kind other than constant force becomes a sine.
  static ff_effect Describe(EJoystickEffect kind, const FJoystickEffectParams& params) {
    ff_effect effect{};
    effect.id = -1;
    effect.direction = 0xC000;  // along +x
    effect.replay.length = 0;   // infinite
    if (kind == EJoystickEffect::ConstantForce) {
      effect.type = FF_CONSTANT;
      effect.u.constant.level = internal::ForceFeedbackLevel(params.magnitude);
    } else {
      effect.type = FF_PERIODIC;
      effect.u.periodic.waveform = FF_SINE;
      effect.u.periodic.magnitude = internal::ForceFeedbackLevel(params.magnitude);
      effect.u.periodic.offset = internal::ForceFeedbackLevel(params.offset);
      effect.u.periodic.phase = static_cast<uint16_t>(params.phase);
      // The kernel counts the period in milliseconds in 16 bits: 20000 microseconds become 20, and
      // anything above 65535 ms is held there instead of wrapping round.
      effect.u.periodic.period =
          static_cast<uint16_t>(std::min<uint32_t>(params.period_us / 1000, 0xFFFF));
    }
    return effect;
  }

 private:
  const int* fd_;
  EJoystickEffect kind_;
  int id_;
};

class EvdevDevice : public IJoystickDevice {
 public:
  EvdevDevice(std::string path, int fd) : path_(std::move(path)), fd_(fd) {
    ReadCapabilities(fd_, caps_);
    // Ascending codes fix the button numbers: a device with codes 0x130, 0x131 and 0x133 has them
    // as buttons 0, 1 and 2. Buttons past the 128th are left out.
    for (unsigned code = 0; code <= KEY_MAX; ++code) {
      if (IsButton(code) && TestBit(caps_.key, code) && buttons_.size() < 128)
        buttons_.push_back(code);
    }
    // Must follow the loop above, since ReadAll takes key states only for the codes in buttons_.
    ReadAll();
  }
  ~EvdevDevice() override {
    if (fd_ >= 0)
      close(fd_);
  }

  // Appends to the list without clearing it. Each object's id is its event code, which is what
  // SetAxisRange expects back.
  int EnumObjects(std::vector<FJoystickObjectInfo>& objects) override {
    static const std::pair<unsigned, EJoystickObject> kAxes[] = {
        {ABS_X, EJoystickObject::XAxis},   {ABS_Y, EJoystickObject::YAxis},
        {ABS_Z, EJoystickObject::ZAxis},   {ABS_RX, EJoystickObject::RxAxis},
        {ABS_RY, EJoystickObject::RyAxis}, {ABS_RZ, EJoystickObject::RzAxis}};
    for (const auto& [code, kind] : kAxes) {
      if (TestBit(caps_.abs, code))
        objects.push_back({kind, static_cast<int>(code)});
    }
    for (unsigned code : kSliderCodes) {
      if (TestBit(caps_.abs, code))
        objects.push_back({EJoystickObject::Slider, static_cast<int>(code)});
    }
    for (unsigned hat = 0; hat < 4; ++hat) {
      // A hat counts when either of its two axes exists, and goes by the code of its X axis: hat 1
      // is ABS_HAT0X + 2.
      if (TestBit(caps_.abs, ABS_HAT0X + 2 * hat) || TestBit(caps_.abs, ABS_HAT0Y + 2 * hat))
        objects.push_back({EJoystickObject::PointOfView, static_cast<int>(ABS_HAT0X + 2 * hat)});
    }
    for (unsigned code : buttons_)
      objects.push_back({EJoystickObject::Button, static_cast<int>(code)});
    return kJoystickOk;
  }

  int SetAxisRange(int object_id, int32_t min, int32_t max) override {
    // Button codes lie above ABS_MAX, so a button's id is refused here like that of an absent
    // axis.
    if (object_id < 0 || object_id > ABS_MAX || !TestBit(caps_.abs, object_id))
      return -EINVAL;
    // Ranges are kept by code apart from the descriptor, so they still hold after the device is
    // reopened.
    ranges_[static_cast<unsigned>(object_id)] = {min, max};
    return kJoystickOk;
  }

  // Does nothing on an open device. A reopened one rereads its values, as the events it missed
  // while closed never reached the cache.
  int Acquire() override {
    if (fd_ >= 0)
      return kJoystickOk;
    fd_ = OpenDevice(path_);
    if (fd_ < 0)
      return -errno;
    ReadAll();
    return kJoystickOk;
  }

  void Unacquire() override {}

  // Drains the queue, up to 64 events per read, and returns kJoystickOk once the kernel has no
  // more to give.
  int Poll() override {
    if (fd_ < 0)
      return -ENODEV;
    input_event events[64];
    for (;;) {
      const ssize_t n = read(fd_, events, sizeof(events));
      // The end of the node's data is a device gone as much as an error is: reading on would
      // never end.
      if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
          return kJoystickOk;
        if (n < 0 && errno == EINTR)
          continue;
        // Taken before close, which may overwrite errno.
        const int code = n < 0 ? -errno : -ENODEV;
        // A device that went away is opened again on the next acquire.
        close(fd_);
        // Effects see this through their pointer and answer -ENODEV from now on.
        fd_ = -1;
        return code;
      }
      for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof(input_event)); ++i) {
        const input_event& e = events[i];
        // A key's value is 0 for release, 1 for press and 2 for auto-repeat, so any non-zero value
        // means held.
        if (e.type == EV_ABS)
          abs_[e.code] = e.value;
        else if (e.type == EV_KEY)
          keys_[e.code] = e.value != 0;
        else if (e.type == EV_SYN && e.code == SYN_DROPPED)
          ReadAll();
      }
    }
  }

  int GetState(FJoystickRawState& state) override {
    if (fd_ < 0)
      return -ENODEV;
    state = FJoystickRawState();
    state.x = Axis(ABS_X);
    state.y = Axis(ABS_Y);
    state.z = Axis(ABS_Z);
    state.rx = Axis(ABS_RX);
    state.ry = Axis(ABS_RY);
    state.rz = Axis(ABS_RZ);
    size_t slider = 0;
    // Sliders are packed without gaps: a device with only ABS_GAS and ABS_BRAKE reports them as
    // sliders 0 and 1.
    for (unsigned code : kSliderCodes) {
      if (slider < state.sliders.size() && TestBit(caps_.abs, code))
        state.sliders[slider++] = Axis(code);
    }
    // A hat the device lacks reads as (0, 0), the same as a centred one.
    for (unsigned hat = 0; hat < 4; ++hat)
      state.povs[hat] = internal::HatToPov(Raw(ABS_HAT0X + 2 * hat), Raw(ABS_HAT0Y + 2 * hat));
    for (size_t i = 0; i < buttons_.size(); ++i) state.buttons[i] = keys_[buttons_[i]] ? 0x80 : 0;
    return kJoystickOk;
  }

  // Uploads the effect with default parameters, which gets it an id but does not start it; the
  // first Update does. On failure `effect` is left null.
  int CreateEffect(EJoystickEffect kind, std::unique_ptr<IJoystickEffect>& effect) override {
    effect.reset();
    // A periodic effect needs both bits, as Describe makes it a sine.
    const bool supported = kind == EJoystickEffect::ConstantForce
                               ? TestBit(caps_.ff, FF_CONSTANT)
                               : TestBit(caps_.ff, FF_PERIODIC) && TestBit(caps_.ff, FF_SINE);
    if (fd_ < 0 || !supported)
      return -ENOTSUP;
    ff_effect description = EvdevEffect::Describe(kind, FJoystickEffectParams());
    if (ioctl(fd_, EVIOCSFF, &description) < 0)
      return -errno;
    // Takes the address of fd_ and not its value, so the effect notices when the device is lost or
    // reopened.
    effect = std::make_unique<EvdevEffect>(&fd_, kind, description.id);
    return kJoystickOk;
  }

 private:
  int32_t Raw(unsigned code) const {
    auto it = abs_.find(code);
    return it == abs_.end() ? 0 : it->second;
  }

  // Gives the raw value until a range was set for the axis and the device has told its own limits;
  // then scales from those limits to the range.
  int32_t Axis(unsigned code) const {
    auto range = ranges_.find(code);
    auto info = infos_.find(code);
    if (range == ranges_.end() || info == infos_.end())
      return Raw(code);
    return internal::ScaleJoystickAxis(Raw(code), info->second.minimum, info->second.maximum,
                                       range->second.first, range->second.second);
  }

  // The device's current values, at open and after events were dropped.
  void ReadAll() {
    for (unsigned code = 0; code <= ABS_MAX; ++code) {
      input_absinfo info{};
      // A query that fails leaves the cached value as it was.
      if (TestBit(caps_.abs, code) && ioctl(fd_, EVIOCGABS(code), &info) >= 0) {
        infos_[code] = info;
        abs_[code] = info.value;
      }
    }
    unsigned long pressed[KEY_MAX / kBitsPerLong + 1] = {};
    if (ioctl(fd_, EVIOCGKEY(sizeof(pressed)), pressed) >= 0) {
      for (unsigned code : buttons_) keys_[code] = TestBit(pressed, code);
    }
  }

  std::string path_;
  int fd_;
  Capabilities caps_;
  std::vector<unsigned> buttons_;
  std::map<unsigned, input_absinfo> infos_;
  std::map<unsigned, int32_t> abs_;
  std::map<unsigned, bool> keys_;
  std::map<unsigned, std::pair<int32_t, int32_t>> ranges_;
};

}  // namespace

FEvdevJoystickDriver::FEvdevJoystickDriver(std::string folder) : folder_(std::move(folder)) {}

// Looks at the folder anew on each call, so an index holds only as long as the same controllers
// stay attached.
std::vector<FJoystickInstance> FEvdevJoystickDriver::Scan() const {
  std::vector<FJoystickInstance> out;
  for (const std::string& path : EventNodesIn(folder_)) {
    // Read-only is enough to ask for capabilities and ids, so controllers without write permission
    // are listed too.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      continue;
    Capabilities caps;
    input_id id{};
    if (ReadCapabilities(fd, caps) && IsController(caps) && ioctl(fd, EVIOCGID, &id) >= 0) {
      char type_name[32];
      // Vendor 0x12AB with product 0x0034 gives VID_12AB&PID_0034.
      std::snprintf(type_name, sizeof(type_name), "VID_%04X&PID_%04X", id.vendor, id.product);
      out.push_back({path, type_name});
    }
    close(fd);
  }
  return out;
}

bool FEvdevJoystickDriver::GetJoystickConfig(int index, FJoystickInstance& entry) {
  const std::vector<FJoystickInstance> listed = Scan();
  // An index outside the list leaves `entry` untouched.
  if (index < 0 || static_cast<size_t>(index) >= listed.size())
    return false;
  entry = listed[static_cast<size_t>(index)];
  return true;
}

int FEvdevJoystickDriver::EnumDevices(std::vector<FJoystickInstance>& devices) {
  devices = Scan();
  return kJoystickOk;
}

int FEvdevJoystickDriver::CreateDevice(const std::string& instance_id,
                                       std::unique_ptr<IJoystickDevice>& device) {
  // Cleared first, so the caller holds no device when opening fails.
  device.reset();
  const int fd = OpenDevice(instance_id);
  if (fd < 0)
    return -errno;
  device = std::make_unique<EvdevDevice>(instance_id, fd);
  return kJoystickOk;
}

std::unique_ptr<IJoystickDriver> MakePlatformJoystickDriver() {
  return std::make_unique<FEvdevJoystickDriver>();
}

}  // namespace engine
