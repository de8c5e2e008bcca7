#pragma once

#include <exception>
#include <memory>
#include <string>

#include <msgpack.hpp>

namespace rpc {

// Thrown by a handler to answer its call with this exact error object (a text, a map, any value
// msgpack can pack) in place of the server's own error texts. Answered whether or not exception
// suppression is on.
class handler_error : public std::exception {
 public:
  template <typename T>
  explicit handler_error(const T& error) : handler_error(to_handle(error)) {}
  explicit handler_error(msgpack::object_handle error);

  const msgpack::object& error() const { return error_->get(); }

  // The error itself when it is a string.
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  template <typename T>
  static msgpack::object_handle to_handle(const T& error) {
    auto zone = std::make_unique<msgpack::zone>();
    msgpack::object object(error, *zone);
    return msgpack::object_handle(object, std::move(zone));
  }

  std::shared_ptr<const msgpack::object_handle> error_;  // shared: exceptions are copied
  std::string text_;
};

}  // namespace rpc
