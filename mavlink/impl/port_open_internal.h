#ifndef MAVLINK_IMPL_PORT_OPEN_INTERNAL_H_
#define MAVLINK_IMPL_PORT_OPEN_INTERNAL_H_

#include <memory>
#include <string>

#include "mavlink/ports/port.h"

namespace dadizuradu_impl {

// The ports behind both kinds of connection, opened and ready to read. Each throws what its
// port's connect throws.

// A UDP port bound to localAddr:localPort that answers whoever sends to it first.
std::shared_ptr<dadizuradu::Port> openUdpListenerPort(const std::string& localAddr, int localPort);

// A UDP port sending to remoteAddr:remotePort from an ephemeral local port. A loopback remote
// is reached from the loopback address whatever localAddr says.
std::shared_ptr<dadizuradu::Port> openUdpRemotePort(const std::string& localAddr,
                                                    const std::string& remoteAddr, int remotePort);

// A TCP port connected to remoteAddr:remotePort, with the same loopback rule as UDP.
std::shared_ptr<dadizuradu::Port> openTcpRemotePort(const std::string& localAddr,
                                                    const std::string& remoteAddr, int remotePort);

// A serial port at baudRate that has been sent initString (when not empty). Throws
// std::runtime_error naming the port and the error when it cannot be opened.
std::shared_ptr<dadizuradu::Port> openSerialLinkPort(const std::string& portName, int baudRate,
                                                     const std::string& initString);

}  // namespace dadizuradu_impl

#endif  // MAVLINK_IMPL_PORT_OPEN_INTERNAL_H_
