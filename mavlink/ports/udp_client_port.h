#ifndef MAVLINK_PORTS_UDP_CLIENT_PORT_H_
#define MAVLINK_PORTS_UDP_CLIENT_PORT_H_

#include <memory>
#include <string>

#include "mavlink/ports/port.h"

namespace dadizuradu {

// A UDP port that either listens and talks to the first peer that sends to it, or talks to a
// fixed peer. A refused datagram (the peer's port is closed) makes the port re-open on a new
// local port, at most once per second, for as long as it is open; a reset never closes it.
class UdpClientPort : public Port {
 public:
  UdpClientPort();
  ~UdpClientPort() override;

  // Binds to the local host and port; with a remote host and a non-zero remote port, also
  // fixes the peer. An empty remote host with port 0 makes a listener that learns its peer
  // from the first datagram. Returns 0; throws std::runtime_error on a look-up, bind or
  // connect failure.
  int connect(const std::string& localHost, int localPort, const std::string& remoteHost,
              int remotePort);

  // Sends one datagram to the peer; 0 when no peer is known yet, the port is closed or the
  // datagram was refused. Throws std::runtime_error on any other send failure, and forgets
  // the peer then.
  int write(const uint8_t* data, int count) override;
  // Returns one datagram from the peer, or -1 after about a second without one, for an empty
  // or oversized datagram, or when the port is closed. Datagrams from other hosts are dropped.
  int read(uint8_t* buffer, int capacity) override;
  void close() override;
  bool isClosed() override;
  int getRssi(const char* ifaceName) override;

  // The peer: dotted text of its address and its port (0 while none is known).
  std::string remoteAddress();
  int remotePort();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dadizuradu

#endif  // MAVLINK_PORTS_UDP_CLIENT_PORT_H_
