#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "mprpc/dispatcher.h"
#include "mprpc/server.h"

namespace qalt {

// The general methods a server answers, collected from the handler groups and bound in the
// fixed order of generalMethodNames(), so every server lists them alike. A name that no group
// supplies stays unbound: its call is answered as an unknown method.
class GeneralMethodTable {
 public:
  // Takes one method; a second method of the name is a fault of the groups (std::logic_error).
  void bind_raw(const std::string& name, std::size_t arity, rpc::raw_handler handler);

  // Binds the collected methods on the server in the general order. Throws std::logic_error,
  // binding nothing, when a collected name is not a general method.
  void bindInOrder(rpc::server& server);

 private:
  struct Method {
    std::size_t arity;
    rpc::raw_handler handler;
  };
  std::map<std::string, Method> methods_;
};

// The names of the general methods in their bind order.
const std::vector<std::string>& generalMethodNames();

}  // namespace qalt
