#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rpc::internal {

// Error replies are msgpack str values, which strict decoders refuse unless they hold valid
// UTF-8, and they quote text a client sent (a method name may be any bytes, up to a request's
// size). These make such text safe to send.

// `text` with every byte that is not part of a well-formed UTF-8 sequence (stray continuation
// bytes, truncated or overlong sequences, surrogates, code points above U+10FFFF) replaced by
// U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace rpc::internal

namespace rpc {

// Longest name quoted whole in an error text, in bytes; the servers built on this one cut the
// names their own error texts quote alike.
inline constexpr std::size_t kMaxQuotedNameBytes = 256;

// `name` as valid UTF-8, cut at a character boundary to at most kMaxQuotedNameBytes bytes with
// "..." appended when it was longer.
std::string quotable_name(std::string_view name);

}  // namespace rpc
