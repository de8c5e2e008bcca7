#pragma once

#include <string>

#include <msgpack.hpp>

namespace qalt {

// `text` with every string the call's parameters hold (at any depth, map keys included) that is
// longer than rpc::kMaxQuotedNameBytes and appears in it replaced by its rpc::quotable_name,
// the cut the server gives a method name. Error texts quote the names a client sent (vehicle,
// camera, object names), which may be as long as a request.
std::string cutQuotedNames(std::string text, const msgpack::object& params);

}  // namespace qalt
