#include "mavlink/ports/serial_port.h"

// termios2 (arbitrary baud rates through BOTHER) comes from the kernel headers, which clash
// with <termios.h>; everything here goes through ioctl.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <asm/termbits.h>

#include "mavlink/ports/descriptor_internal.h"

namespace dadizuradu {
namespace {

// Sets raw 8N1 without flow control at `baud_rate`; returns 0 or the error number.
int configureLine(int fd, int baud_rate) {
  // The driver takes a rate of 0 as "hang up" and reports success; that is no line speed.
  if (baud_rate <= 0) {
    return EINVAL;
  }
  termios2 settings{};
  if (ioctl(fd, TCGETS2, &settings) != 0 && errno != 0) {
    return errno;
  }
  settings.c_iflag &=
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  settings.c_oflag &= ~OPOST;
  settings.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
  settings.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
  settings.c_ispeed = static_cast<speed_t>(baud_rate);
  settings.c_ospeed = static_cast<speed_t>(baud_rate);
  // A read returns once one byte is there.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (ioctl(fd, TCSETS2, &settings) != 0 && errno != 0) {
    return errno;
  }
  return 0;
}

// Drops what the driver holds in both directions and clears DTR, then RTS. Devices without
// modem lines (pseudo-terminals) refuse the line calls; that is not a failure.
int resetDriverState(int fd) {
  if (ioctl(fd, TCFLSH, TCIOFLUSH) != 0) {
    return errno;
  }
  for (int line : {TIOCM_DTR, TIOCM_RTS}) {
    if (ioctl(fd, TIOCMBIC, &line) != 0 && errno != ENOTTY && errno != EINVAL) {
      return errno;
    }
  }
  return 0;
}

}  // namespace

struct SerialPort::Impl {
  internal::DescriptorSlot device;
  std::atomic<bool> closed{true};
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() {
  close();
}

int SerialPort::connect(const char* portName, int baudRate) {
  std::string path = portName ? portName : "";
  if (path.find('/') == std::string::npos) {
    path = "/dev/" + path;
  }
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  // No sharing: further opens of the device are refused while this one holds it.
  ioctl(fd, TIOCEXCL);
  int error = configureLine(fd, baudRate);
  if (error == 0) {
    error = resetDriverState(fd);
  }
  if (error != 0) {
    ::close(fd);
    return error;
  }
  try {
    impl_->device.set(internal::adoptDescriptor(fd, "SerialPort"));
  } catch (const std::exception&) {
    return ENOMEM;
  }
  impl_->closed.store(false);
  return 0;
}

int SerialPort::write(const uint8_t* data, int count) {
  internal::DescriptorRef device = impl_->device.get();
  if (!device) {
    return -1;
  }
  return internal::writeAll(*device, data, count, false) == count ? count : -1;
}

int SerialPort::read(uint8_t* buffer, int capacity) {
  if (buffer == nullptr) {
    return -1;
  }
  while (true) {
    internal::DescriptorRef device = impl_->device.get();
    if (!device) {
      return -1;
    }
    ssize_t n = ::read(device->fd(), buffer, capacity);
    if (n > 0) {
      return static_cast<int>(n);
    }
    if (n == 0) {
      return -1;
    }
    if (errno == EINTR) {
      continue;
    }
    if ((errno != EAGAIN && errno != EWOULDBLOCK) ||
        device->wait(POLLIN, -1) != internal::WaitResult::kReady) {
      return -1;
    }
  }
}

void SerialPort::close() {
  impl_->closed.store(true);
  impl_->device.clearAndWake();
}

bool SerialPort::isClosed() {
  return impl_->closed.load();
}

int SerialPort::getRssi(const char* /*ifaceName*/) {
  return 0;
}

}  // namespace dadizuradu
