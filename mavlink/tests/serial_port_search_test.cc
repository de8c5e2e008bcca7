/*
 * Runs the serial port search against a made-up directory tree, so the results do not depend on
 * the hardware of the machine. Each test gets a new temporary root, fills it with USB ttys, other
 * ttys and by-id links, and then calls find(), which passes that root to the search. The returned
 * descriptions are checked for order, names and ids. The root and its contents are removed after
 * each test.
 */
#include "mavlink/ports/serial_port_search.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace dadizuradu {
namespace {

namespace fs = std::filesystem;

// A fake root with the sysfs and /dev pieces the search reads, laid out as Linux lays them:
// a tty's "device" link points into the USB device's interface, whose parent holds the ids.
class FindSerialPorts : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/serial_search_XXXXXX";
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array and
    // not a string literal.
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "sys/class/tty");
    fs::create_directories(root_ / "dev/serial/by-id");
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const fs::path& file, const std::string& text) {
    // Creating the parents here lets a test write an attribute without first building the device's
    // directory.
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
  }

  // A USB device at `usb` with the ids, and a tty `name` on its first interface.
  void addUsbTty(const std::string& name, const std::string& usb, const std::string& vendor,
                 const std::string& product, const std::string& product_name = "") {
    const fs::path device = root_ / "sys/devices/pci0000:00/usb1" / usb;
    write(device / "idVendor", vendor);
    write(device / "idProduct", product);
    if (!product_name.empty()) {
      write(device / "product", product_name);
    }
    // For ttyUSB0 on 1-2 this is .../usb1/1-2/1-2:1.0/tty/ttyUSB0. The id files lie three levels
    // up, in .../usb1/1-2, so the search has to climb from the link's target to find them.
    const fs::path interface = device / (usb + ":1.0") / "tty" / name;
    fs::create_directories(interface);
    linkTty(name, interface);
  }

  void linkTty(const std::string& name, const fs::path& device) {
    fs::create_directories(root_ / "sys/class/tty" / name);
    fs::create_directory_symlink(device, root_ / "sys/class/tty" / name / "device");
  }

  void addById(const std::string& link, const std::string& tty) {
    // The target is relative to the link's own directory: from dev/serial/by-id, ../../ttyACM0 is
    // dev/ttyACM0. No such node is created, so the link dangles and the search has to manage with
    // its text.
    fs::create_symlink("../../" + tty, root_ / "dev/serial/by-id" / link);
  }

  // Passing 0 for both ids lists every USB port, whatever its ids.
  std::vector<PortDescription> find(int vendor, int product) {
    return findSerialPortsUnder(root_.string(), vendor, product);
  }

  fs::path root_;
};

TEST_F(FindSerialPorts, ListsEveryUsbSerialPortInNameOrderWithItsIdsAndName) {
  // ttyUSB0 is added before ttyACM0 but expected after it, so the order has to come from the names
  // and not from creation.
  addUsbTty("ttyUSB0", "1-2", "0403", "6001", "FT232R USB UART");
  addUsbTty("ttyACM0", "1-1", "26ac", "0011");
  addById("usb-Maker_FMU_v5_0-if00", "ttyACM0");
  // A built-in UART and a virtual console: no USB ids above them.
  fs::create_directories(root_ / "sys/devices/platform/serial8250/tty/ttyS0");
  linkTty("ttyS0", root_ / "sys/devices/platform/serial8250/tty/ttyS0");
  fs::create_directories(root_ / "sys/class/tty/tty1");

  const std::vector<PortDescription> ports = find(0, 0);
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].displayName, L"usb-Maker_FMU_v5_0-if00 (/dev/ttyACM0)");
  EXPECT_EQ(ports[0].portName, L"/dev/ttyACM0");
  EXPECT_EQ(ports[0].vendorId, 0x26ac);
  EXPECT_EQ(ports[0].productId, 0x0011);
  // This tty has no by-id link, so the device's product text is shown in its place.
  EXPECT_EQ(ports[1].displayName, L"FT232R USB UART (/dev/ttyUSB0)");
  EXPECT_EQ(ports[1].portName, L"/dev/ttyUSB0");
  EXPECT_EQ(ports[1].vendorId, 0x0403);
  EXPECT_EQ(ports[1].productId, 0x6001);
}

TEST_F(FindSerialPorts, KeepsOnlyPortsWhoseVendorAndProductBothMatch) {
  addUsbTty("ttyACM0", "1-1", "26ac", "0011");
  addUsbTty("ttyACM1", "1-3", "26ac", "0032");
  addUsbTty("ttyACM2", "1-4", "1209", "0000");

  const struct {
    int vendor;
    int product;
    std::vector<std::wstring> names;
  } cases[] = {
      {0x26ac, 0x0032, {L"/dev/ttyACM1"}},
      {0x26ac, 0x0011, {L"/dev/ttyACM0"}},
      // A vendor alone asks for product id 0.
      {0x26ac, 0, {}},
      {0x1209, 0, {L"/dev/ttyACM2"}},
      {0x9999, 0x0011, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::wstring> names;
    for (const PortDescription& port : find(c.vendor, c.product)) {
      names.push_back(port.portName);
    }
    // The ids are printed in hex, so a failure shows which row of the table it belongs to.
    EXPECT_EQ(names, c.names) << std::hex << c.vendor << ":" << c.product;
  }
}

TEST_F(FindSerialPorts, SkipsDevicesWhoseIdsCannotBeRead) {
  // Neither "not-hex" nor an empty vendor can be read as a hex number, so of the three devices
  // just ttyACM2 is left.
  addUsbTty("ttyACM0", "1-1", "26ac", "not-hex");
  addUsbTty("ttyACM1", "1-2", "", "0011");
  addUsbTty("ttyACM2", "1-3", "26ac", "0011", "Caf\xC3\xA9 Board");
  const std::vector<PortDescription> ports = find(0, 0);
  ASSERT_EQ(ports.size(), 1u);
  // The two UTF-8 bytes C3 A9 must come out as the one wide character U+00E9.
  EXPECT_EQ(ports[0].displayName, L"Caf\u00e9 Board (/dev/ttyACM2)");
}

TEST_F(FindSerialPorts, MissingTreeGivesAnEmptyList) {
  EXPECT_TRUE(findSerialPortsUnder((root_ / "absent").string(), 0, 0).empty());
  // Here sys/class/tty exists but is empty, unlike the root above, which is absent altogether.
  EXPECT_TRUE(find(0, 0).empty());
}

}  // namespace
}  // namespace dadizuradu
