#ifndef MAVLINK_PORTS_SERIAL_PORT_H_
#define MAVLINK_PORTS_SERIAL_PORT_H_

#include <memory>

#include "mavlink/ports/port.h"

namespace dadizuradu {

// A serial device (a USB flight controller's port, or a pseudo-terminal) in raw 8N1 mode
// without flow control, with DTR and RTS cleared. Reads return as soon as any byte arrives.
class SerialPort : public Port {
 public:
  SerialPort();
  ~SerialPort() override;

  // Opens `portName` at `baudRate` (any rate the driver takes, not only the standard ones; a
  // rate below 1 gives EINVAL). A name without a '/' is looked for under /dev, so ttyUSB0 and
  // /dev/ttyUSB0 open the same device. Returns 0, or the system error number; never throws.
  int connect(const char* portName, int baudRate);

  // Writes every byte; returns the count, or -1.
  int write(const uint8_t* data, int count) override;
  // Waits for at least one byte; returns the bytes read, or -1 on failure or once closed.
  int read(uint8_t* buffer, int capacity) override;
  void close() override;
  bool isClosed() override;
  int getRssi(const char* ifaceName) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dadizuradu

#endif  // MAVLINK_PORTS_SERIAL_PORT_H_
