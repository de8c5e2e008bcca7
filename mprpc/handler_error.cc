/*
 * Holds a handler's error object in shared ownership and copies out its text, or a fixed sentence
 * when it is no string.
 */
#include "mprpc/handler_error.h"

namespace rpc {

handler_error::handler_error(msgpack::object_handle error)
    : error_(std::make_shared<const msgpack::object_handle>(std::move(error))) {
  const msgpack::object& object = error_->get();
  if (object.type == msgpack::type::STR) {
    text_.assign(object.via.str.ptr, object.via.str.size);
  } else {
    text_ = "rpc::handler_error with an error object that is not a string";
  }
}

}  // namespace rpc
