#pragma once

#include <cstddef>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include <msgpack.hpp>

#include "mprpc/dispatcher.h"

namespace rpc::internal {

// The parameter and result types of a handler: a function, a function pointer or an object with
// one const call operator (a lambda that is not mutable, a std::function). Handlers run on
// several workers at once, so a mutable lambda is refused at compile time.
template <typename F>
struct callable_traits : callable_traits<decltype(&F::operator())> {};

template <typename R, typename... A>
struct callable_traits<R(A...)> {
  using result = R;
  using arguments = std::tuple<std::decay_t<A>...>;
  static constexpr std::size_t arity = sizeof...(A);
};
template <typename R, typename... A>
struct callable_traits<R(A...) noexcept> : callable_traits<R(A...)> {};
template <typename R, typename... A>
struct callable_traits<R (*)(A...)> : callable_traits<R(A...)> {};
template <typename R, typename... A>
struct callable_traits<R (*)(A...) noexcept> : callable_traits<R(A...)> {};
template <typename C, typename R, typename... A>
struct callable_traits<R (C::*)(A...) const> : callable_traits<R(A...)> {};
template <typename C, typename R, typename... A>
struct callable_traits<R (C::*)(A...) const noexcept> : callable_traits<R(A...)> {};

// Converts the elements in parameter order; the first that does not convert throws
// msgpack::type_error and leaves the rest unread.
template <typename Tuple, std::size_t... I>
void convert_arguments(const msgpack::object& params, Tuple& arguments, std::index_sequence<I...>) {
  (params.via.array.ptr[I].convert(std::get<I>(arguments)), ...);
}

struct typed_binding {
  std::size_t arity;
  raw_handler handler;
};

// Wraps a typed handler as a raw one: each argument starts value-initialised (so a record starts
// from its defaults), is converted from its element, then the handler runs and its result is
// built in a zone of its own. A void handler answers nil; a handler that returns an
// object_handle answers it as it is.
template <typename F>
typed_binding make_typed_binding(F func) {
  using traits = callable_traits<std::decay_t<F>>;
  using result = typename traits::result;
  raw_handler handler = [func = std::move(func)](const msgpack::object& params) {
    typename traits::arguments arguments{};
    convert_arguments(params, arguments, std::make_index_sequence<traits::arity>{});
    if constexpr (std::is_void_v<result>) {
      std::apply(func, std::move(arguments));
      return msgpack::object_handle();
    } else if constexpr (std::is_same_v<std::decay_t<result>, msgpack::object_handle>) {
      return msgpack::object_handle(std::apply(func, std::move(arguments)));
    } else {
      auto zone = std::make_unique<msgpack::zone>();
      msgpack::object object(std::apply(func, std::move(arguments)), *zone);
      return msgpack::object_handle(object, std::move(zone));
    }
  };
  return {traits::arity, std::move(handler)};
}

}  // namespace rpc::internal
