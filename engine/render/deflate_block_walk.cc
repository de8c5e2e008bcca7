/*
 * Walks a raw deflate stream block by block to learn where its final block starts and ends and how
 * many bytes the stream makes. WalkDeflateBlocks reads each block's header, then skips a stored
 * block whole, or has decoding tables built for a compressed one and lets WalkSymbols follow its
 * symbols. One BitReader carries the position through it all, and one count of inflated bytes runs
 * over the blocks, as references may reach into earlier ones. The reader refuses nothing itself:
 * the walk asks Past between reads and again at the end.
 */
#include "engine/render/deflate_block_walk.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace engine {
namespace png_internal {
namespace {

constexpr int kMaxCodeBits = 15;
constexpr int kLitLenSymbols = 288;
constexpr int kDistSymbols = 32;
constexpr int kEndOfBlock = 256;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order the code lengths' own code lengths come in.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

// Reads bits at a position; every read begins at or before the stream's last byte, so the 8
// bytes it loads lie within the caller's slack.
class BitReader {
 public:
  BitReader(const uint8_t* stream, size_t size) : stream_(stream), limit_(uint64_t{size} * 8) {}

  bool Past() const { return at_ > limit_; }
  uint64_t At() const { return at_; }
  // The next `count` bits (at most 32), not consumed.
  uint32_t Peek(int count) const {
    // The load puts the first byte lowest, on a little-endian machine, as deflate packs its bits.
    // Position 13 loads from byte 1 and shifts 5 bits away; a shift of at most 7 leaves 57, enough
    // for 32.
    uint64_t word;
    std::memcpy(&word, stream_ + at_ / 8, sizeof word);
    return static_cast<uint32_t>((word >> (at_ % 8)) & ((uint64_t{1} << count) - 1));
  }
  void Skip(uint64_t count) { at_ += count; }
  uint32_t Take(int count) {
    const uint32_t bits = Peek(count);
    at_ += static_cast<uint64_t>(count);
    return bits;
  }
  void ToByte() { at_ = (at_ + 7) / 8 * 8; }

 private:
  const uint8_t* stream_;
  uint64_t limit_;
  uint64_t at_ = 0;
};

// A code's decoding table: indexed by the next `bits` bits, each entry the symbol << 4 and its
// code's length (0: no code starts with those bits).
struct Code {
  int bits = 0;
  uint16_t entries[1 << kMaxCodeBits];
};

// Deflate sends a code's highest bit first, while Peek puts the first bit lowest, so tables are
// indexed by the code reversed: 110 becomes 011.
uint32_t Reversed(uint32_t code, int length) {
  uint32_t reversed = 0;
  for (int i = 0; i < length; ++i) reversed = reversed << 1 | (code >> i & 1);
  return reversed;
}

// Deflate's canonical code of `count` symbols of the given lengths. False for an
// over-subscribed code, and for an incomplete one but a code of no symbols or of one symbol of
// one bit where `lone` allows it, as inflating takes them (the entries no code starts stay
// empty).
bool Build(const uint8_t* lengths, int count, bool lone, Code& code) {
  int per_length[kMaxCodeBits + 1] = {};
  for (int s = 0; s < count; ++s) ++per_length[lengths[s]];
  per_length[0] = 0;
  code.bits = 0;
  // Codes of the current length still free, doubled by each further bit. Lengths 1, 2, 2 leave 1,
  // then 0, a whole code; three codes of length 1 leave -1, too many.
  int64_t room = 1;
  for (int length = 1; length <= kMaxCodeBits; ++length) {
    room = room * 2 - per_length[length];
    if (room < 0)
      return false;
    if (per_length[length] > 0)
      code.bits = length;
  }
  if (room > 0 && code.bits > 0 && !(lone && code.bits == 1 && per_length[1] == 1))
    return false;
  const size_t table = size_t{1} << code.bits;
  std::fill_n(code.entries, table, uint16_t{0});
  // The first code of each length, counted up as symbols take them: lengths 1, 2, 2 start at 0 and
  // binary 10, giving 0, 10 and 11. The extra slot takes the loop's write past length 15.
  uint32_t next[kMaxCodeBits + 2] = {};
  for (int length = 1; length <= kMaxCodeBits; ++length)
    next[length + 1] = (next[length] + static_cast<uint32_t>(per_length[length])) << 1;
  for (int s = 0; s < count; ++s) {
    const int length = lengths[s];
    if (length == 0)
      continue;
    const uint16_t entry = static_cast<uint16_t>(s << 4 | length);
    // A code shorter than the index fills each entry whose low bits match it: a 2-bit code in a
    // 4-bit table fills 4, so one lookup decodes a code of whatever length.
    for (size_t i = Reversed(next[length]++, length); i < table; i += size_t{1} << length)
      code.entries[i] = entry;
  }
  return true;
}

// The next symbol of `code`, or -1 where no code starts.
inline int Decode(BitReader& in, const Code& code) {
  // Peeks as many bits as the longest code has but consumes only the found code's length. An empty
  // code peeks no bits and finds the cleared entry 0, so it gives -1.
  const uint16_t entry = code.entries[in.Peek(code.bits)];
  if ((entry & 15) == 0)
    return -1;
  in.Skip(entry & 15);
  return entry >> 4;
}

struct Codes {
  Code lit_len, dist, lengths;
};

// Reads a dynamic block's header into its two codes.
bool ReadDynamicCodes(BitReader& in, Codes& codes, std::string& error) {
  const int lit_len_count = static_cast<int>(in.Take(5)) + 257;
  const int dist_count = static_cast<int>(in.Take(5)) + 1;
  const int length_count = static_cast<int>(in.Take(4)) + 4;
  if (lit_len_count > 286 || dist_count > 30) {
    error = "a block header with too many codes";
    return false;
  }
  uint8_t length_lengths[19] = {};
  for (int i = 0; i < length_count; ++i) {
    if (in.Past()) {
      error = "the stream ends in a block header";
      return false;
    }
    length_lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(in.Take(3));
  }
  if (!Build(length_lengths, 19, false, codes.lengths)) {
    error = "a block header's code lengths are no whole code";
    return false;
  }
  // The two codes' lengths come as one run, so a repeat may cross from the first code into the
  // second.
  uint8_t lengths[286 + 30] = {};
  const int total = lit_len_count + dist_count;
  for (int i = 0; i < total;) {
    if (in.Past()) {
      error = "the stream ends in a block header";
      return false;
    }
    const int symbol = Decode(in, codes.lengths);
    int repeat = 0;
    // Stays 0 for symbols 17 and 18, which repeat zeros 3 to 10 and 11 to 138 times; 16 copies the
    // length before it, 3 to 6 times.
    uint8_t value = 0;
    if (symbol < 0) {
      error = "a block header holds a code length with no code";
      return false;
    } else if (symbol < 16) {
      lengths[i++] = static_cast<uint8_t>(symbol);
      continue;
    } else if (symbol == 16) {
      if (i == 0) {
        error = "a block header repeats a code length before the first";
        return false;
      }
      value = lengths[i - 1];
      repeat = 3 + static_cast<int>(in.Take(2));
    } else if (symbol == 17) {
      repeat = 3 + static_cast<int>(in.Take(3));
    } else {
      repeat = 11 + static_cast<int>(in.Take(7));
    }
    if (i + repeat > total) {
      error = "a block header's code lengths run past its codes";
      return false;
    }
    std::fill_n(lengths + i, repeat, value);
    i += repeat;
  }
  if (lengths[kEndOfBlock] == 0) {
    error = "a block with no end-of-block code";
    return false;
  }
  // A block may need just one distance, whose single one-bit code leaves the other bit's value
  // unused; that is let through here but not for the code lengths' own code.
  if (!Build(lengths, lit_len_count, true, codes.lit_len) ||
      !Build(lengths + lit_len_count, dist_count, true, codes.dist)) {
    error = "a block's codes are no whole codes";
    return false;
  }
  return true;
}

// Symbols 286 and 287 and distances 30 and 31 get lengths though data may not use them: without
// them the codes would be incomplete. Built again for each fixed block, because a dynamic one
// overwrites the same tables.
void FixedCodes(Codes& codes) {
  uint8_t lengths[kLitLenSymbols];
  std::fill_n(lengths, 144, uint8_t{8});
  std::fill_n(lengths + 144, 112, uint8_t{9});
  std::fill_n(lengths + 256, 24, uint8_t{7});
  std::fill_n(lengths + 280, 8, uint8_t{8});
  Build(lengths, kLitLenSymbols, false, codes.lit_len);
  uint8_t dist[kDistSymbols];
  std::fill_n(dist, kDistSymbols, uint8_t{5});
  Build(dist, kDistSymbols, false, codes.dist);
}

// Walks a compressed block's symbols to its end, counting the bytes they make.
bool WalkSymbols(BitReader& in, const Codes& codes, uint64_t& inflated, std::string& error) {
  for (;;) {
    if (in.Past()) {
      error = "the stream ends inside a block";
      return false;
    }
    const int symbol = Decode(in, codes.lit_len);
    if (symbol < kEndOfBlock) {
      if (symbol < 0) {
        error = "a block holds bits that are no code";
        return false;
      }
      ++inflated;
      continue;
    }
    // Returns without asking Past: an overrun by this code is caught by the caller, before the
    // next block or after the last.
    if (symbol == kEndOfBlock)
      return true;
    const int length_symbol = symbol - 257;
    if (length_symbol >= 29) {
      error = "a block holds an unused length code";
      return false;
    }
    if (in.Past()) {
      error = "the stream ends inside a block";
      return false;
    }
    // Symbol 266 has index 9: base 13 and one extra bit, so a length of 13 or 14.
    const uint32_t length = kLengthBase[length_symbol] + in.Take(kLengthExtra[length_symbol]);
    if (in.Past()) {
      error = "the stream ends inside a block";
      return false;
    }
    const int dist_symbol = Decode(in, codes.dist);
    if (dist_symbol < 0 || dist_symbol >= 30) {
      error = "a block holds a distance that is no code";
      return false;
    }
    if (in.Past()) {
      error = "the stream ends inside a block";
      return false;
    }
    const uint32_t distance = kDistBase[dist_symbol] + in.Take(kDistExtra[dist_symbol]);
    // Tested before the length is added: a copy may overlap its own output, so distance 1 with
    // length 10 is valid once one byte exists.
    if (distance > inflated) {
      error = "a block refers to bytes before the stream's start";
      return false;
    }
    inflated += length;
  }
}

}  // namespace

bool WalkDeflateBlocks(const uint8_t* stream, size_t size, FDeflateBlocks* blocks,
                       std::string& error) {
  // The tables are some 200 kB: one set a thread, made on its first stream.
  thread_local std::unique_ptr<Codes> kept;
  if (kept == nullptr)
    kept = std::make_unique<Codes>();
  Codes& codes = *kept;
  BitReader in(stream, size);
  uint64_t inflated = 0;
  for (bool final = false; !final;) {
    // An empty stream is refused by its size, as position 0 of 0 bits is not past the limit.
    if (size == 0 || in.Past()) {
      error = "the stream ends before its final block";
      return false;
    }
    // Noted before the final mark is read, so that it is the position of that very bit and a
    // caller can clear it.
    const uint64_t start = in.At();
    final = in.Take(1) != 0;
    if (final)
      blocks->final_start = start;
    const uint32_t type = in.Take(2);
    if (type == 0) {
      in.ToByte();
      if (in.At() + 32 > uint64_t{size} * 8) {
        error = "the stream ends in a stored block's header";
        return false;
      }
      const uint32_t length = in.Take(16);
      if (in.Take(16) != (~length & 0xFFFF)) {
        error = "a stored block's length does not match its complement";
        return false;
      }
      in.Skip(uint64_t{length} * 8);
      inflated += length;
    } else if (type == 3) {
      error = "a block of the reserved type";
      return false;
    } else {
      if (type == 1)
        FixedCodes(codes);
      else if (!ReadDynamicCodes(in, codes, error))
        return false;
      if (!WalkSymbols(in, codes, inflated, error))
        return false;
    }
  }
  if (in.Past()) {
    error = "the stream ends inside its final block";
    return false;
  }
  // Up to 7 padding bits may follow the end: bit 13 rounds up to 2 bytes, so a stream of 3 has one
  // too many.
  if ((in.At() + 7) / 8 != size) {
    error = "bytes after the stream's final block";
    return false;
  }
  blocks->end = in.At();
  blocks->inflated = inflated;
  return true;
}

}  // namespace png_internal
}  // namespace engine
