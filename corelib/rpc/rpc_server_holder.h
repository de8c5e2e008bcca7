#pragma once

#include <memory>

#include "mprpc/server.h"

namespace qalt {

// The msgpack-RPC server of an API server and how it was started. Subclass constructors bind
// their own methods on `server`; `stop` releases it, which closes the listening socket.
struct RpcServerHolder {
  std::unique_ptr<rpc::server> server;
  bool is_async = false;
};

}  // namespace qalt
