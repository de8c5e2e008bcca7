// A car server for the Python client: "car" logs what reaches its car API; "rec" has a control
// API that is not a car's. Prints the port, then serves on 127.0.0.1 until its standard input
// closes.
#include <iostream>
#include <string>

#include "corelib/api/sim_api_registry.h"
#include "corelib/rpc/car_rpc_lib_server.h"
#include "corelib/rpc/tests/recording_car_api.h"
#include "corelib/rpc/tests/recording_vehicle_api.h"
#include "corelib/rpc/wire_method_binding.h"

namespace qalt::testing {
namespace {

class TestServer : public CarRpcLibServer {
 public:
  TestServer(SimApiRegistry* registry, RecordingCarApi* car) : CarRpcLibServer(registry, "", 0) {
    rpc::server& server = *holder()->server;
    bindWireMethod(server, "testTakeCalls", [car] {
      return car->takeLog();
    });
    bindWireMethod(server, "testStoreState", [car] {
      car->storeCarState(reversingCarState());
    });
  }
};

}  // namespace
}  // namespace qalt::testing

int main() {
  using namespace qalt;
  using namespace qalt::testing;
  RecordingCarApi car;
  RecordingVehicleApi rec;
  SimApiRegistry registry(nullptr);
  registry.insertVehicleApi("car", &car);
  registry.insertVehicleApi("rec", &rec);
  TestServer server(&registry, &car);
  server.start(false, 4);
  std::cout << server.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.stop();
  return 0;
}
