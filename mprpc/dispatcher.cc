/*
 * Keeps a table of named handlers and turns each call into a reply that holds either a result or
 * an error object. Binding fills a map by name and a vector of pointers into that map by index,
 * while waiting and ordered marks are stored apart so that they may come before or after the
 * binding. A call to a bound name ends in run, which checks the parameters, invokes the handler
 * and maps what it throws to an error text. Nothing here takes a lock, so binding and marking must
 * be over before several threads make calls.
 */
#include "mprpc/dispatcher.h"

#include <stdexcept>
#include <utility>

#include "mprpc/handler_error.h"
#include "mprpc/utf8_text.h"

namespace rpc {
namespace {

dispatcher::reply error_reply(const std::string& text) {
  auto zone = std::make_unique<msgpack::zone>();
  // Building the object with a zone copies the text into that zone, which then moves into the
  // handle, so the reply outlives the string passed in.
  msgpack::object object(text, *zone);
  return {msgpack::object_handle(object, std::move(zone)), true};
}

std::string not_found_text(std::string_view name, std::size_t received) {
  return "rpclib: server could not find function '" + quotable_name(name) +
         "' with argument count " + std::to_string(received) + ".";
}

std::string arity_text(std::string_view name, std::size_t expected, std::size_t received) {
  return "rpclib: client error C0002: Function '" + quotable_name(name) +
         "' was called with an invalid number of arguments. Expected: " + std::to_string(expected) +
         ", got: " + std::to_string(received);
}

std::string exception_text(std::string_view name, std::size_t received, const char* what) {
  return "rpclib: function '" + quotable_name(name) + "' (called with " + std::to_string(received) +
         " arg(s)) threw an exception. The exception contained this information: " +
         internal::to_valid_utf8(what) + ".";
}

std::string unknown_exception_text(std::string_view name, std::size_t received) {
  return "rpclib: function '" + quotable_name(name) + "' (called with " + std::to_string(received) +
         " arg(s)) threw an exception. The exception is not derived from std::exception. No "
         "further information available.";
}

}  // namespace

void dispatcher::bind_raw(const std::string& name, std::size_t arity, raw_handler handler) {
  if (!handler) {
    throw std::invalid_argument("rpc: the handler bound to '" + name + "' is empty");
  }
  // Marks made before the binding are picked up here. The size is read before the insertion, so
  // the first method gets index 0 and the second 1.
  const auto waiting = waiting_.find(name);
  const method_info info{methods_.size(), waiting != waiting_.end(), ordered_.count(name) > 0,
                         waiting != waiting_.end() && waiting->second};
  const auto [bound, inserted] =
      methods_.try_emplace(name, method{arity, std::move(handler), info});
  if (!inserted) {
    throw std::logic_error("Function name already bound: '" + name +
                           "'. Please use unique function names");
  }
  // Reached only for a new name, which keeps by_index_[i] pointing at the method whose info.index
  // is i.
  by_index_.push_back(&bound->second);
}

void dispatcher::mark_waiting(const std::string& name, bool briefly) {
  waiting_[name] = briefly;
  const auto found = methods_.find(name);
  if (found != methods_.end()) {
    found->second.info.waits = true;
    found->second.info.waits_briefly = briefly;
  }
}

void dispatcher::mark_ordered(const std::string& name) {
  // The default argument overwrites the stored value, so an earlier brief mark on this name is
  // cleared.
  mark_waiting(name);
  ordered_.insert(name);
  const auto found = methods_.find(name);
  if (found != methods_.end()) {
    found->second.info.ordered = true;
  }
}

std::vector<dispatcher::bound_method> dispatcher::methods() const {
  // The map iterates by name, so each entry is placed by its index: after binding "b" and then
  // "a", the loop meets "a" first but the result is b, a.
  std::vector<bound_method> bound(methods_.size());
  for (const auto& [name, target] : methods_) {
    bound[target.info.index] = bound_method{name, target.arity};
  }
  return bound;
}

std::optional<dispatcher::method_info> dispatcher::find(std::string_view name) const {
  const auto found = methods_.find(name);
  if (found == methods_.end()) {
    return std::nullopt;
  }
  return found->second.info;
}

dispatcher::reply dispatcher::call(std::string_view name, const msgpack::object& params,
                                   bool suppress_exceptions) const {
  const auto found = methods_.find(name);
  if (found == methods_.end()) {
    const bool is_array = params.type == msgpack::type::ARRAY;
    const std::size_t received = is_array ? params.via.array.size : 0;
    const std::string note = unbound_note_ ? unbound_note_(name) : std::string();
    return error_reply(not_found_text(name, received) + (note.empty() ? "" : " " + note));
  }
  return run(found->second, name, params, suppress_exceptions);
}

dispatcher::reply dispatcher::call(std::size_t index, std::string_view name,
                                   const msgpack::object& params, bool suppress_exceptions) const {
  if (index >= by_index_.size()) {
    // An index past the table goes through the name lookup, which produces the not-found answer
    // with its note.
    return call(name, params, suppress_exceptions);
  }
  return run(*by_index_[index], name, params, suppress_exceptions);
}

dispatcher::reply dispatcher::run(const method& target, std::string_view name,
                                  const msgpack::object& params, bool suppress_exceptions) const {
  const bool is_array = params.type == msgpack::type::ARRAY;
  const std::size_t received = is_array ? params.via.array.size : 0;
  try {
    if (!is_array) {
      // Lands in the type_error branch below, so it is treated like a failed conversion inside the
      // handler.
      throw msgpack::type_error();
    }
    // With arity 2 and three elements the reply says "Expected: 2, got: 3" and the handler does
    // not run.
    if (received != target.arity) {
      return error_reply(arity_text(name, target.arity, received));
    }
    return {target.handler(params), false};
  } catch (const handler_error& e) {
    // The exception owns its error object and may be destroyed when this block ends, so the reply
    // takes a deep copy.
    return {msgpack::clone(e.error()), true};
  } catch (const msgpack::type_error&) {
    // msgpack's own text for it is the standard library's "std::bad_cast".
    if (!suppress_exceptions) {
      throw;
    }
    return error_reply(exception_text(name, received, "bad cast"));
  } catch (const std::exception& e) {
    if (!suppress_exceptions) {
      throw;
    }
    return error_reply(exception_text(name, received, e.what()));
  } catch (...) {
    if (!suppress_exceptions) {
      throw;
    }
    return error_reply(unknown_exception_text(name, received));
  }
}

}  // namespace rpc
