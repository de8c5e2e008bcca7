#pragma once

#include <cstddef>
#include <cstdint>

namespace rpc::internal {

// Finds where one msgpack value ends in a byte stream without decoding it, so that a value is
// decoded only once it has fully arrived and only if it fits the limits. The scan resumes where
// it stopped when more bytes arrive, so a value split over many reads is walked once.
class message_scanner {
 public:
  struct limits {
    std::size_t max_bytes;     // bytes of the whole value
    std::size_t max_elements;  // values in it, containers and their items alike
    std::size_t max_depth;     // nesting of arrays and maps
  };

  enum class status {
    need_more,  // the value continues beyond the bytes given
    complete,   // the value ends at size()
    malformed,  // a byte that starts no msgpack value (0xc1)
    too_large,  // the value would break a limit; known as soon as a header announces it
  };

  explicit message_scanner(const limits& limits);

  // Scans `data`, which holds the value's bytes from its first byte on, `size` of them. Each call
  // passes the same value's bytes, with more of them than before; the buffer may have moved.
  status scan(const char* data, std::size_t size);

  // Length of the complete value after `scan` answered complete.
  std::size_t size() const { return pos_; }
  // Values in it (containers and their items alike), likewise.
  std::size_t elements() const { return elements_; }

  // Starts over for the next value.
  void reset();
  // Whether any of a value was scanned since the last reset.
  bool started() const { return started_; }

 private:
  static constexpr std::size_t kStackSize = 64;

  limits limits_;
  std::size_t pos_ = 0;       // first byte not yet accounted for; may lie beyond the data
  std::size_t elements_ = 0;  // values announced so far
  std::size_t pending_ = 0;   // values announced but not reached yet (each at least one byte)
  std::size_t depth_ = 0;     // open containers
  std::uint64_t remaining_[kStackSize];  // items still to come in each open container
  bool started_ = false;
  status final_ = status::need_more;
};

}  // namespace rpc::internal
