#pragma once

#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <msgpack.hpp>

#include "corelib/rpc/quoted_name_cut.h"
#include "corelib/rpc/wire_object_builder.h"
#include "corelib/rpc/wire_value_reader.h"
#include "mprpc/handler_error.h"
#include "mprpc/typed_handler.h"

namespace qalt {

namespace internal {

template <typename Tuple, std::size_t... I>
void readWireArgumentsAt(const msgpack::object& params, Tuple& arguments,
                         std::index_sequence<I...>) {
  // The comma fold runs left to right: the first refused element stops the rest unread.
  (readWireValue(params.via.array.ptr[I], std::get<I>(arguments)), ...);
}

}  // namespace internal

// The typed arguments of one call: each starts at its default (a record at its defaults, a list
// empty) and is read from its element of the parameter array, first to last, by the value
// rules of wire_value_reader.h. Throws msgpack::type_error when `params` is not an array of
// exactly that many elements or an element is refused.
template <typename Tuple>
Tuple readWireArguments(const msgpack::object& params) {
  constexpr std::size_t kCount = std::tuple_size_v<Tuple>;
  if (params.type != msgpack::type::ARRAY || params.via.array.size != kCount) {
    throw msgpack::type_error();
  }
  Tuple arguments{};
  internal::readWireArgumentsAt(params, arguments, std::make_index_sequence<kCount>{});
  return arguments;
}

// Binds `func` under `name` on an mprpc server (or anything with its bind_raw): the method's
// argument count is func's; a call converts every argument before func runs, then builds func's
// result in a zone of its own (a void func answers nil and makes no zone). A refused argument
// is answered "bad cast" by the server, and func does not run. An error text that quotes a
// string of the call too long to quote whole leaves as a std::runtime_error with it cut
// (cutQuotedNames).
template <typename Binder, typename F>
void bindWireMethod(Binder& binder, const std::string& name, F func) {
  using traits = rpc::internal::callable_traits<std::decay_t<F>>;
  using Arguments = typename traits::arguments;
  using Result = typename traits::result;
  binder.bind_raw(name, traits::arity, [func = std::move(func)](const msgpack::object& params) {
    try {
      Arguments arguments = readWireArguments<Arguments>(params);
      if constexpr (std::is_void_v<Result>) {
        std::apply(func, std::move(arguments));
        return msgpack::object_handle();
      } else {
        return buildWireReply(std::apply(func, std::move(arguments)));
      }
    } catch (const rpc::handler_error&) {
      throw;
    } catch (const msgpack::type_error&) {
      throw;
    } catch (const std::exception& e) {
      std::string text = cutQuotedNames(e.what(), params);
      if (text == e.what()) {
        throw;
      }
      throw std::runtime_error(text);
    }
  });
}

}  // namespace qalt
