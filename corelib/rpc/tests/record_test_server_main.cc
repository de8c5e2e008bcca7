// A server of the record test methods for the Python client: prints its port, then serves on
// 127.0.0.1 until its standard input closes.
#include <iostream>
#include <string>

#include "corelib/rpc/tests/record_test_methods.h"
#include "mprpc/server.h"

int main() {
  rpc::server server("127.0.0.1", 0);
  qalt::testing::bindReadingMethods(server);
  qalt::testing::bindSampleMethods(server);
  server.suppress_exceptions(true);
  server.async_run(2);
  std::cout << server.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
