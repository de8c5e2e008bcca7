#ifndef MAVLINK_PORTS_PORT_H_
#define MAVLINK_PORTS_PORT_H_

#include <cstdint>

namespace dadizuradu {

// A byte port that a connection reads on one thread and writes on others (the connection
// serialises its writes). Reads never throw: they return the bytes received, or -1 when
// nothing was received (a time-out, a closed port, a vanished peer).
class Port {
 public:
  // Returns the bytes sent, 0 when nothing could be sent, or -1.
  virtual int write(const uint8_t* data, int count) = 0;
  // Returns the bytes received, or -1 when nothing was received.
  virtual int read(uint8_t* buffer, int capacity) = 0;
  // Closes the port; a read blocked on another thread returns within about a second.
  virtual void close() = 0;
  virtual bool isClosed() = 0;
  // Signal strength of a network interface; the ports of this library report 0.
  virtual int getRssi(const char* ifaceName) = 0;
  virtual ~Port() = default;
};

}  // namespace dadizuradu

#endif  // MAVLINK_PORTS_PORT_H_
