#ifndef MAVLINK_PORTS_TCP_CLIENT_PORT_H_
#define MAVLINK_PORTS_TCP_CLIENT_PORT_H_

#include <memory>
#include <string>

#include "mavlink/ports/port.h"

namespace dadizuradu {

// A TCP port: a client that connects to a peer, or a server that accepts exactly one peer.
// close() on another thread ends a blocked connect, accept or read.
class TcpClientPort : public Port {
 public:
  TcpClientPort();
  ~TcpClientPort() override;

  // Connects from the local host and port to the remote host and port. Throws
  // std::runtime_error on a look-up, bind or connect failure.
  void connect(const std::string& localHost, int localPort, const std::string& remoteHost,
               int remotePort);
  // Waits without time limit for one peer on the local host and port, then stops listening,
  // so later peers are refused. Throws std::runtime_error on a look-up, bind, listen or accept
  // failure, and when the port is closed during the wait.
  void accept(const std::string& localHost, int localPort);

  // The peer's address as dotted text and its port.
  std::string remoteAddress();
  int remotePort();
  // Makes reads return -1 at once when no data waits. Writes still wait for room, so a busy
  // peer never turns a send into an error.
  void setNonBlocking();
  // Turns off send coalescing (TCP_NODELAY).
  void setNoDelay();

  // Sends all bytes and returns the count; throws std::runtime_error on failure (a peer reset
  // also closes the port).
  int write(const uint8_t* data, int count) override;
  // Returns the bytes received, or -1: when the port is closed, after a reset (which closes
  // it), and while the peer has closed its side (the port stays open then).
  int read(uint8_t* buffer, int capacity) override;
  void close() override;
  bool isClosed() override;
  int getRssi(const char* ifaceName) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dadizuradu

#endif  // MAVLINK_PORTS_TCP_CLIENT_PORT_H_
