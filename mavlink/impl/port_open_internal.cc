/*
 * Opens the UDP, TCP and serial ports that carry a MAVLink link and returns each as a shared Port.
 * The network functions differ in whether a remote end is named, while the serial one also reports
 * failures and can send an opening string.
 */
#include "mavlink/impl/port_open_internal.h"

#include <errno.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "mavlink/format_string.h"
#include "mavlink/ports/serial_port.h"
#include "mavlink/ports/tcp_client_port.h"
#include "mavlink/ports/udp_client_port.h"

namespace dadizuradu_impl {
namespace {

// A loopback remote is reached from the loopback address, whatever local address was asked for.
// The match is on the exact text, so a host name for the same machine keeps localAddr.
std::string localFor(const std::string& localAddr, const std::string& remoteAddr) {
  return remoteAddr == "127.0.0.1" ? "127.0.0.1" : localAddr;
}

}  // namespace

std::shared_ptr<dadizuradu::Port> openUdpListenerPort(const std::string& localAddr, int localPort) {
  auto port = std::make_shared<dadizuradu::UdpClientPort>();
  port->connect(localAddr, localPort, "", 0);
  return port;
}

std::shared_ptr<dadizuradu::Port> openUdpRemotePort(const std::string& localAddr,
                                                    const std::string& remoteAddr, int remotePort) {
  auto port = std::make_shared<dadizuradu::UdpClientPort>();
  // Local port 0 is the socket convention for letting the system choose a free one.
  port->connect(localFor(localAddr, remoteAddr), 0, remoteAddr, remotePort);
  return port;
}

std::shared_ptr<dadizuradu::Port> openTcpRemotePort(const std::string& localAddr,
                                                    const std::string& remoteAddr, int remotePort) {
  auto port = std::make_shared<dadizuradu::TcpClientPort>();
  port->connect(localFor(localAddr, remoteAddr), 0, remoteAddr, remotePort);
  return port;
}

std::shared_ptr<dadizuradu::Port> openSerialLinkPort(const std::string& portName, int baudRate,
                                                     const std::string& initString) {
  auto port = std::make_shared<dadizuradu::SerialPort>();
  // A nonzero return is an error number, turned into an exception below; the port object is
  // released as the exception leaves.
  const int error = port->connect(portName.c_str(), baudRate);
  if (error != 0) {
    // Say why when the rate is what was refused; the errno alone does not tell.
    const std::string why =
        baudRate <= 0 && error == EINVAL
            ? dadizuradu::formatString(" (the baud rate must be positive, not %d)", baudRate)
            : std::string();
    throw std::runtime_error(dadizuradu::formatString("Could not open the serial port %s, error=%d",
                                                      portName.c_str(), error) +
                             why);
  }
  if (!initString.empty()) {
    // The bytes go out as given, with no terminator added, so the caller includes any line ending
    // the device needs.
    port->write(reinterpret_cast<const uint8_t*>(initString.data()),
                static_cast<int>(initString.size()));
  }
  return port;
}

}  // namespace dadizuradu_impl
