#ifndef MAVLINK_PORTS_SOCKET_ADDRESS_INTERNAL_H_
#define MAVLINK_PORTS_SOCKET_ADDRESS_INTERNAL_H_

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace dadizuradu::internal {

enum class SocketKind { kUdp, kTcp };

// Resolves `host` and `port` to an IPv4 address (the first IPv4 result of the look-up for the
// socket kind). Throws std::runtime_error with "<owner> getaddrinfo failed with error: %d\n"
// or "<owner> could not resolve ip address for '%s:%d'\n", owner being the port class name.
sockaddr_in resolveAddress(const std::string& host, int port, SocketKind kind, const char* owner);

// Dotted text of an IPv4 address.
std::string dottedText(const in_addr& address);

// An IPv4 address and port packed in one word, so that a peer can be learned by one thread
// and read by others without a lock. Port 0 means "no peer".
uint64_t packAddress(const sockaddr_in& address);
sockaddr_in unpackAddress(uint64_t packed);

}  // namespace dadizuradu::internal

#endif  // MAVLINK_PORTS_SOCKET_ADDRESS_INTERNAL_H_
