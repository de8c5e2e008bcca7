#ifndef MAVLINK_PORTS_SERIAL_PORT_SEARCH_H_
#define MAVLINK_PORTS_SERIAL_PORT_SEARCH_H_

#include <string>
#include <vector>

namespace dadizuradu {

// One serial port of a USB device.
struct PortDescription {
  // The device's name as the system shows it, ending in the device path in parentheses, for
  // example "usb-Maker_FMU_0-if00 (/dev/ttyACM0)".
  std::wstring displayName;
  // The text in the last parentheses of displayName: the path to open, e.g. /dev/ttyACM0.
  std::wstring portName;
  int vendorId = 0;
  int productId = 0;
};

// Lists the serial ports of USB devices whose vendor and product ids both match; 0 and 0 list
// every USB serial port. Ports are listed in name order; devices whose data cannot be read
// are skipped.
std::vector<PortDescription> findSerialPorts(int vendorId, int productId);

// The same search under another file-system root (a fake tree in tests): it reads
// <root>/sys/class/tty and <root>/dev/serial/by-id.
std::vector<PortDescription> findSerialPortsUnder(const std::string& root, int vendorId,
                                                  int productId);

}  // namespace dadizuradu

#endif  // MAVLINK_PORTS_SERIAL_PORT_SEARCH_H_
