#ifndef MAVLINK_UDP_SOCKET_H_
#define MAVLINK_UDP_SOCKET_H_

#include <cstdint>
#include <memory>
#include <string>

namespace dadizuradu {

// A plain IPv4 UDP socket: throwing set-up and sends, and a receive that waits with a
// time-out. Addresses are dotted IPv4 text (no name look-up). One thread uses it at a time.
class UdpSocket {
 public:
  // Creates the socket; if that fails, every later operation fails.
  UdpSocket();
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Returns 0; throws std::runtime_error "UdpSocket bind failed with error: %d\n".
  int bindLocal(const std::string& address, int port);
  // Fixes the default destination. Returns 0; throws std::runtime_error
  // "UdpSocket connect failed with error: %d\n".
  int connectRemote(const std::string& address, int port);
  // Closes the socket; a second call does nothing.
  void closeSocket();
  // The sender of the last datagram received: its dotted address and (returned) its port.
  uint16_t lastSender(std::string& address, uint16_t& port);
  // Waits up to `timeoutMs` for one datagram. Returns its size (0 or more), -1 when nothing
  // came in time, or the negated error number of a failed receive (logged). A datagram larger
  // than `capacity` is such a failure (EMSGSIZE), never passed on cut short.
  int receiveWithTimeout(uint8_t* buffer, int capacity, unsigned int timeoutMs);
  // Turns on address reuse; true when the option was set.
  bool setReuseAddress();
  // Sends on the connected socket; throws std::runtime_error
  // "Udp socket send failed with error: %d\n".
  int sendData(const uint8_t* data, int count);
  // Sends one datagram to `address`:`port`; throws as sendData.
  int sendToAddress(const uint8_t* data, int count, const std::string& address, int port);
  // Turns on broadcast; returns 0 on success, else the system's result.
  int setBroadcast();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dadizuradu

#endif  // MAVLINK_UDP_SOCKET_H_
