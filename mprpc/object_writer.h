#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <asio/buffer.hpp>
#include <msgpack.hpp>

namespace rpc::internal {

// A node standing for an array of `count` float 32 values read from `values` as it is written,
// so a long run (image pixels) needs no object per item; `values` must outlive the tree. Only
// write_object knows this node.
msgpack::object float_run_object(const float* values, std::uint32_t count);

// The items of a float 32 array as msgpack writes them: a marker and the value's big-endian
// bits, 5 bytes each, to `out`. A signalling NaN is written quiet, as a float object holds it.
void encode_float_items(const float* values, std::size_t count, char* out);

// A node standing for an array of `count` items already written as `encoded` (count items of
// encode_float_items, say), `size` bytes; they are sent as they lie, without a copy into the
// reply, so they must outlive the reply (see gathered_reply). The node's record lives in `zone`.
msgpack::object encoded_run_object(const char* encoded, std::size_t size, std::uint32_t count,
                                   msgpack::zone& zone);

// A bin node whose bytes are sent as they lie, without a copy into the reply: they must outlive
// it (see gathered_reply). Written by a plain write_object as any bin.
msgpack::object borrowed_bin_object(const char* bytes, std::uint32_t size);

// A node standing for one value already written as msgpack, `size` bytes at `bytes` (a record
// written without a tree); a gathered reply sends them from where they lie, however short, so
// they must outlive the reply. Only write_object knows this node.
msgpack::object encoded_value_object(const char* bytes, std::uint32_t size);

// Writes an object tree as msgpack, every header and integer in its smallest form. Unlike
// msgpack-cxx's own writer, which turns a float holding a whole number into an integer, a float
// 32 object is always written as float 32 and a float 64 object as float 64, so a client can
// tell 1.0 from 1.
void write_object(msgpack::sbuffer& out, const msgpack::object& object);

// At least the bytes write_object writes for `object`, so that a reply's buffer is allocated
// once rather than grown by copies through every size up to an image's.
std::size_t written_size_bound(const msgpack::object& object);

// A message made of its own bytes and of long runs that stay where they lie (the nodes above),
// sent as one gathered write. The same bytes as write_object writes into one buffer.
class gathered_reply {
 public:
  // `own_bytes` bounds the bytes the reply will copy into itself (see own_size_bound).
  explicit gathered_reply(std::size_t own_bytes);

  void write(const char* data, std::size_t size);
  // Bytes that stay where they lie: a piece of their own when long, else copied.
  void refer(const char* data, std::size_t size);
  // A piece of their own whatever their length.
  void refer_whole(const char* data, std::size_t size);

  std::size_t size() const { return size_; }
  // Whether any piece lies outside the reply: then what holds it must be kept with it.
  bool refers() const { return refers_; }
  // The reply's pieces in order, appended to `views`.
  void add_views(std::vector<asio::const_buffer>& views) const;

 private:
  struct piece {
    const char* data;  // null for the reply's own bytes from `offset`
    std::size_t offset;
    std::size_t size;
  };

  // A small reply's own bytes (a header and a record's few bytes beside the runs it refers to)
  // and its first pieces lie in the reply itself: a state query's reply then takes no
  // allocation of its own. A move copies them, so views are taken once the reply has settled.
  static constexpr std::size_t kInlineBytes = 64;
  static constexpr std::size_t kInlinePieces = 4;

  const char* own_data() const { return spilled_ ? own_.data() : inline_own_; }
  std::size_t own_size() const { return spilled_ ? own_.size() : inline_size_; }
  void add_piece(const piece& p);

  std::size_t own_bytes_;  // the bound given, for the buffer a spill takes
  char inline_own_[kInlineBytes] = {};
  std::size_t inline_size_ = 0;
  bool spilled_ = false;  // the own bytes are in own_
  msgpack::sbuffer own_;
  // Up to the last referred one; own bytes from run_start_ follow. The first kInlinePieces in
  // inline_pieces_, the rest in more_pieces_.
  piece inline_pieces_[kInlinePieces] = {};
  std::size_t piece_count_ = 0;
  std::vector<piece> more_pieces_;
  std::size_t run_start_ = 0;
  std::size_t size_ = 0;
  bool refers_ = false;
};

void write_object(gathered_reply& out, const msgpack::object& object);

// At least the bytes a gathered_reply copies into itself for `object`.
std::size_t own_size_bound(const msgpack::object& object);

}  // namespace rpc::internal
