#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <msgpack.hpp>

namespace rpc {

// A bound method in its primitive form: it receives the call's parameter array, already checked
// to be an array of the method's arity, converts the elements it needs and returns the result
// with the zone that holds it (a default handle answers nil). Runs on any worker thread, several
// at once.
using raw_handler = std::function<msgpack::object_handle(const msgpack::object& params)>;

// The method table and the order in which every call is checked and answered: name, parameter
// array, argument count, then the handler, whose exceptions become the error texts below.
class dispatcher {
 public:
  struct reply {
    msgpack::object_handle value;  // the result, or the error object when is_error
    bool is_error = false;
  };

  // What the server needs to know of a bound method before it runs a call.
  struct method_info {
    std::size_t index;           // 0, 1, 2, ... in bind order
    bool waits;                  // see mark_waiting
    bool ordered;                // see mark_ordered
    bool waits_briefly = false;  // see mark_waiting
  };

  // Adds `name`; throws std::logic_error when it is bound already, leaving the table unchanged.
  void bind_raw(const std::string& name, std::size_t arity, raw_handler handler);
  // Records that calls of `name` may wait long on something outside the server (simulated time,
  // a frame to be drawn, the end of a flight command), bound already or not; `briefly`, that
  // most of them answer at once and the others wait a frame at most.
  void mark_waiting(const std::string& name, bool briefly = false);
  // Records that calls of `name` on one connection begin in the order they came (see
  // server::mark_ordered); such calls wait too.
  void mark_ordered(const std::string& name);

  // Gives the text added, after a space, to the answer of a call whose name is not bound (to
  // say where such a method is served); an empty text adds nothing. Set before serving.
  using unbound_note = std::function<std::string(std::string_view name)>;
  void set_unbound_note(unbound_note note) { unbound_note_ = std::move(note); }

  // A bound method as a client sees it: its name and argument count.
  struct bound_method {
    std::string name;
    std::size_t arity;
  };
  // Every bound method, in bind order.
  std::vector<bound_method> methods() const;

  // Nothing when `name` is not bound.
  std::optional<method_info> find(std::string_view name) const;
  // Bound methods, so that indices run below it.
  std::size_t size() const { return methods_.size(); }

  // Runs one call. The failures a client causes are answered as errors: a name that is not
  // bound, parameters that are not an array ("bad cast", 0 arguments), a wrong argument count.
  // An exception leaving the handler is answered too when `suppress_exceptions`, and otherwise
  // leaves this function; a handler_error is always answered with its own object. The texts
  // quote the name cut to a sane length, and every text is valid UTF-8 (see utf8_text.h).
  reply call(std::string_view name, const msgpack::object& params, bool suppress_exceptions) const;
  // The same for a call whose name `find` gave `index` (an index at or past size() for a name not
  // bound), without looking the name up again.
  reply call(std::size_t index, std::string_view name, const msgpack::object& params,
             bool suppress_exceptions) const;

 private:
  struct method {
    std::size_t arity;
    raw_handler handler;
    method_info info;
  };

  reply run(const method& target, std::string_view name, const msgpack::object& params,
            bool suppress_exceptions) const;

  std::map<std::string, method, std::less<>> methods_;
  std::vector<const method*> by_index_;  // into methods_, whose nodes stay where they are
  std::map<std::string, bool, std::less<>> waiting_;  // name, briefly
  std::set<std::string, std::less<>> ordered_;
  unbound_note unbound_note_;
};

}  // namespace rpc
