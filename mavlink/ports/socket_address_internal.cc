/*
 * Turns host names into IPv4 socket addresses and converts those addresses to text or to a single
 * 64-bit word and back. Look-up failures are thrown with the caller's class name in the message.
 */
#include "mavlink/ports/socket_address_internal.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <stdexcept>

#include "mavlink/format_string.h"

namespace dadizuradu::internal {

sockaddr_in resolveAddress(const std::string& host, int port, SocketKind kind, const char* owner) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(static_cast<uint16_t>(port));

  addrinfo hints{};
  // Both address families are requested, so the loop below has to pass over IPv6 entries; a host
  // with only those ends in the "could not resolve" error.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = kind == SocketKind::kUdp ? SOCK_DGRAM : SOCK_STREAM;
  hints.ai_protocol = kind == SocketKind::kUdp ? IPPROTO_UDP : IPPROTO_TCP;
  const std::string service = std::to_string(port);
  addrinfo* found = nullptr;
  int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (error != 0) {
    throw std::runtime_error(formatString("%s getaddrinfo failed with error: %d\n", owner, error));
  }
  bool resolved = false;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_socktype == hints.ai_socktype &&
        entry->ai_protocol == hints.ai_protocol) {
      std::memcpy(&result, entry->ai_addr, sizeof(result));
      resolved = true;
      break;
    }
  }
  // Freed before the throw below, so a failed match does not leak the list.
  freeaddrinfo(found);
  if (!resolved) {
    throw std::runtime_error(
        formatString("%s could not resolve ip address for '%s:%d'\n", owner, host.c_str(), port));
  }
  return result;
}

std::string dottedText(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof(text));
  return text;
}

// Bits 16 to 47 hold the address and bits 0 to 15 the port, both left in network byte order. The
// cast to 64 bits must precede the shift, or the top half of the address would be lost.
uint64_t packAddress(const sockaddr_in& address) {
  return (static_cast<uint64_t>(address.sin_addr.s_addr) << 16) | address.sin_port;
}

sockaddr_in unpackAddress(uint64_t packed) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = static_cast<uint16_t>(packed & 0xFFFF);
  address.sin_addr.s_addr = static_cast<uint32_t>(packed >> 16);
  return address;
}

}  // namespace dadizuradu::internal
