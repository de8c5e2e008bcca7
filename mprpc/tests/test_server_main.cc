// A test server for clients written in other languages: prints its port, then serves the test
// methods on 127.0.0.1 until its standard input closes.
#include <iostream>
#include <string>

#include "mprpc/server.h"
#include "mprpc/tests/test_methods.h"

int main() {
  rpc::server server("127.0.0.1", 0);
  rpc::testing::bind_test_methods(server);
  server.suppress_exceptions(true);
  server.async_run(4);
  std::cout << server.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
