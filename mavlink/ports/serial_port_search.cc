/*
 * Finds USB serial ports from sysfs alone, without opening a device. For each tty name, in sorted
 * order, the search climbs from the device node to the directory holding the USB ids, parses and
 * filters them, then builds a description. The by-id links are gathered into a map once, before
 * that loop. Helpers report failure as an empty optional or a shorter list, so one unreadable
 * device is skipped and the rest are still listed.
 */
#include "mavlink/ports/serial_port_search.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace dadizuradu {
namespace {

namespace fs = std::filesystem;

// Decodes UTF-8 into code points; a byte that starts no whole sequence stands for itself.
std::wstring widen(const std::string& text) {
  std::wstring wide;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const int extra = (lead & 0xE0) == 0xC0   ? 1
                      : (lead & 0xF0) == 0xE0 ? 2
                      : (lead & 0xF8) == 0xF0 ? 3
                                              : 0;
    // The last continuation byte sits at i + extra, so that index must exist; a sequence cut off
    // by the end of the text falls back to single bytes.
    bool whole = extra > 0 && i + extra < text.size();
    // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for 1, 2 or 3 extra bytes.
    // For C3 A9, 0xC3 gives 3, and (3 << 6) | 0x29 is 0xE9.
    uint32_t code = lead & (0x3F >> extra);
    for (int k = 1; whole && k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      whole = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    if (!whole) {
      wide.push_back(static_cast<wchar_t>(lead));
      ++i;
      continue;
    }
    wide.push_back(static_cast<wchar_t>(code));
    i += 1 + extra;
  }
  return wide;
}

// An empty file gives nullopt but a blank first line gives an empty string, so callers test for
// both.
std::optional<std::string> readLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) {
    return std::nullopt;
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  return line;
}

std::optional<int> readHexId(const fs::path& file) {
  std::optional<std::string> text = readLine(file);
  // Eight hex digits fit in 32 bits and the character check rejects signs and "0x", so stoul below
  // cannot throw.
  if (!text || text->empty() || text->size() > 8 ||
      text->find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<int>(std::stoul(*text, nullptr, 16));
}

std::vector<std::string> sortedEntries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  // The error_code overloads keep a missing directory from throwing: it yields an empty list.
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Maps each tty name to its first stable by-id name.
std::map<std::string, std::string> byIdNames(const fs::path& by_id_dir) {
  std::map<std::string, std::string> names;
  for (const std::string& link : sortedEntries(by_id_dir)) {
    std::error_code error;
    fs::path target = fs::read_symlink(by_id_dir / link, error);
    if (!error) {
      // emplace keeps the entry already present, so with sorted links the first name wins when two
      // point to one tty.
      names.emplace(target.filename().string(), link);
    }
  }
  return names;
}

// The USB device a tty belongs to: the nearest directory above its device node (inside
// sysfs) that carries vendor and product ids.
std::optional<fs::path> usbDeviceOf(const fs::path& tty_dir, const fs::path& sys_root) {
  std::error_code error;
  // Resolves the symlink to the real device path; a tty without a device entry fails here and
  // counts as not USB.
  fs::path dir = fs::canonical(tty_dir / "device", error);
  if (error) {
    return std::nullopt;
  }
  const std::string root_text = sys_root.string();
  // The climb stops at the sysfs root. The prefix test works because both paths are canonical.
  while (dir.string().size() > root_text.size() &&
         dir.string().compare(0, root_text.size(), root_text) == 0) {
    if (fs::exists(dir / "idVendor", error) && fs::exists(dir / "idProduct", error)) {
      return dir;
    }
    dir = dir.parent_path();
  }
  return std::nullopt;
}

}  // namespace

std::vector<PortDescription> findSerialPorts(int vendorId, int productId) {
  return findSerialPortsUnder("/", vendorId, productId);
}

std::vector<PortDescription> findSerialPortsUnder(const std::string& root, int vendorId,
                                                  int productId) {
  std::vector<PortDescription> ports;
  std::error_code error;
  const fs::path sys_root = fs::canonical(fs::path(root) / "sys", error);
  if (error) {
    return ports;
  }
  const fs::path class_dir = sys_root / "class" / "tty";
  const std::map<std::string, std::string> by_id =
      byIdNames(fs::path(root) / "dev" / "serial" / "by-id");

  for (const std::string& name : sortedEntries(class_dir)) {
    std::optional<fs::path> usb = usbDeviceOf(class_dir / name, sys_root);
    if (!usb) {
      continue;  // not a USB device
    }
    std::optional<int> vendor = readHexId(*usb / "idVendor");
    std::optional<int> product = readHexId(*usb / "idProduct");
    if (!vendor || !product) {
      continue;
    }
    // Only the pair 0 and 0 matches everything; a single 0 is compared as an ordinary id.
    if (!(vendorId == 0 && productId == 0) && !(*vendor == vendorId && *product == productId)) {
      continue;
    }
    std::string label = name;
    if (auto found = by_id.find(name); found != by_id.end()) {
      label = found->second;
    } else if (std::optional<std::string> product_name = readLine(*usb / "product");
               product_name && !product_name->empty()) {
      label = *product_name;
    }
    PortDescription port;
    port.vendorId = *vendor;
    port.productId = *product;
    port.displayName = widen(label + " (/dev/" + name + ")");
    // Searching from the right skips parentheses inside the label: "Radio (A) (/dev/ttyUSB0)"
    // gives /dev/ttyUSB0.
    const size_t open = port.displayName.rfind(L'(');
    const size_t close = port.displayName.find(L')', open);
    if (open != std::wstring::npos && close != std::wstring::npos) {
      port.portName = port.displayName.substr(open + 1, close - open - 1);
    }
    ports.push_back(port);
  }
  return ports;
}

}  // namespace dadizuradu
