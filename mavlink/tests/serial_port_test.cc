/*
 * Tests the serial port over a pseudo-terminal, so no real serial hardware is needed. The port
 * opens the device end by its path, while the test sends, receives and reads the line settings
 * through the far end. Blocked reads run on a second thread, so that the test can close the port
 * under them and put a limit on the wait. Failed reads are turned into the text <-1>, which lets
 * data and failure be compared in the same way.
 */
#include "mavlink/ports/serial_port.h"

// The kernel's termios2, to read back the line settings as the port sets them.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <asm/termbits.h>
#include <gtest/gtest.h>

namespace dadizuradu {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal: the port opens the device end, the test plays the far end.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master_);
    // The device end cannot be opened until it is unlocked, so this has to come before a test
    // calls connect().
    unlockpt(master_);
    // ptsname returns a buffer that a later call may overwrite, so the name is copied into a
    // string.
    device_ = ptsname(master_);
  }
  ~PseudoTerminal() { closeFarEnd(); }
  const std::string& device() const { return device_; }
  // The device end's line settings (the far end reports them).
  termios2 deviceSettings() const {
    termios2 settings{};
    EXPECT_EQ(ioctl(master_, TCGETS2, &settings), 0);
    return settings;
  }
  void closeFarEnd() {
    if (master_ >= 0) {
      ::close(master_);
      // Marks the descriptor as gone, so that the destructor does not close the same number again
      // after a test has closed the far end itself.
      master_ = -1;
    }
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string receive(size_t count) {
    std::string got;
    while (got.size() < count) {
      pollfd ready = {master_, POLLIN, 0};
      // Each wait for more bytes is limited to 2 seconds. If they stop coming, the short text is
      // returned and the caller's comparison fails instead of the test hanging.
      if (poll(&ready, 1, 2000) != 1) {
        break;
      }
      char buffer[256];
      ssize_t n = ::read(master_, buffer, sizeof(buffer));
      if (n <= 0) {
        break;
      }
      got.append(buffer, n);
    }
    return got;
  }

 private:
  int master_ = -1;
  std::string device_;
};

std::string readText(SerialPort& port) {
  uint8_t buffer[256];
  int n = port.read(buffer, sizeof(buffer));
  return n < 0 ? "<-1>" : std::string(reinterpret_cast<char*>(buffer), n);
}

TEST(SerialPort, CarriesEveryByteValueUnchangedBothWays) {
  PseudoTerminal terminal;
  SerialPort port;
  ASSERT_EQ(port.connect(terminal.device().c_str(), 57600), 0);
  EXPECT_FALSE(port.isClosed());
  // Carriage returns, control characters and 0xFF would be translated or acted on by a
  // terminal in its usual mode; a raw line passes them through.
  std::string all;
  for (int value = 0; value < 256; ++value) {
    all.push_back(static_cast<char>(value));
  }
  terminal.send(all);
  std::string got;
  // A read may return just part of what was sent, so the pieces are joined until all 256 bytes are
  // there.
  while (got.size() < all.size()) {
    std::string part = readText(port);
    ASSERT_NE(part, "<-1>");
    got += part;
  }
  EXPECT_EQ(got, all);
  ASSERT_EQ(port.write(reinterpret_cast<const uint8_t*>(all.data()), 256), 256);
  EXPECT_EQ(terminal.receive(256), all);
  EXPECT_EQ(port.getRssi("tty"), 0);
}

TEST(SerialPort, SetsAnyBaudRateAndEightDataBitsWithoutParity) {
  PseudoTerminal terminal;
  SerialPort port;
  ASSERT_EQ(port.connect(terminal.device().c_str(), 921600), 0);
  const termios2 settings = terminal.deviceSettings();
  // termios2 holds the speed as a plain number, so a rate can be compared directly, without a
  // table of B constants.
  EXPECT_EQ(settings.c_ospeed, 921600u);
  EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  // These flags would hold input back until a line ends, echo it to the sender, and turn bytes
  // such as 0x03 into signals.
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
}

// The driver itself would take 0 as "hang up" and report success.
TEST(SerialPort, RefusesRatesThatAreNoLineSpeed) {
  PseudoTerminal terminal;
  SerialPort port;
  for (int rate : {0, -1}) {
    EXPECT_EQ(port.connect(terminal.device().c_str(), rate), EINVAL) << rate;
    EXPECT_TRUE(port.isClosed()) << rate;
  }
}

TEST(SerialPort, BareNamesAreLookedUpUnderDev) {
  SerialPort port;
  EXPECT_EQ(port.connect("no-such-tty-device", 57600), ENOENT);
  // /dev/null opens without trouble but is no terminal, so the failure comes from the line
  // settings and not from the open.
  EXPECT_EQ(port.connect("/dev/null", 57600), ENOTTY);
  EXPECT_EQ(port.connect("/dev/ptmx", -1), EINVAL);
  EXPECT_TRUE(port.isClosed());
  EXPECT_EQ(readText(port), "<-1>");
  EXPECT_EQ(port.write(reinterpret_cast<const uint8_t*>("x"), 1), -1);
}

TEST(SerialPort, CloseEndsABlockedReadAndLaterReadsFail) {
  PseudoTerminal terminal;
  SerialPort port;
  ASSERT_EQ(port.connect(terminal.device().c_str(), 115200), 0);
  // The future is declared after the port, so it is destroyed first, and its destructor waits for
  // the thread that still uses the port.
  auto read = std::async(std::launch::async, [&] {
    return readText(port);
  });
  // Gives the other thread time to enter the read, so that close() meets a blocked read and not
  // one yet to start.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(read.wait_for(0ms), std::future_status::timeout) << "a read waits for a byte";
  port.close();
  ASSERT_EQ(read.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(read.get(), "<-1>");
  EXPECT_TRUE(port.isClosed());
  EXPECT_EQ(readText(port), "<-1>");
  // On a closed port the read has to fail before it touches the buffer, so a null pointer does no
  // harm here.
  EXPECT_EQ(port.read(nullptr, 4), -1);
  port.close();
}

TEST(SerialPort, VanishedFarEndMakesReadsFail) {
  PseudoTerminal terminal;
  SerialPort port;
  ASSERT_EQ(port.connect(terminal.device().c_str(), 115200), 0);
  // Closing the far end hangs up the line. The port must report that as a failed read, not as an
  // empty one.
  terminal.closeFarEnd();
  EXPECT_EQ(readText(port), "<-1>");
  SerialPort never_opened;
  never_opened.close();
  EXPECT_TRUE(never_opened.isClosed());
}

}  // namespace
}  // namespace dadizuradu
