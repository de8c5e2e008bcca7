// Two general servers over recording fakes for the Python client: the first over a world and
// vehicles (control APIs and bodies), with test methods to read the recorded calls and steer the
// fakes; the second over a registry that holds nothing. Prints both ports, then serves on
// 127.0.0.1 until its standard input closes.
#include <cstdint>
#include <iostream>
#include <list>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "corelib/api/sim_api_registry.h"
#include "corelib/api/tests/recording_vehicle_sim_api.h"
#include "corelib/rpc/rpc_lib_server_base.h"
#include "corelib/rpc/tests/controlled_world_sim_api.h"
#include "corelib/rpc/tests/recording_vehicle_api.h"
#include "corelib/rpc/wire_method_binding.h"

namespace qalt::testing {
namespace {

// The sample sensor outputs; the client knows them as wire records.
void addSampleSensors(RecordingVehicleApi& vehicle) {
  // Both IMUs get the same readings and differ only in name and time stamp, 11 for imu_a and 21
  // for imu_b, so the stamp in a reply tells which sensor was read. The fractions used here, such
  // as 0.5 and -9.75, are exact in binary, so a client can compare them for equality after
  // widening to double.
  ImuData imu;
  imu.time_stamp = 11;
  imu.orientation = Quatf(1, 0, 0, 0);
  imu.angular_velocity = Vec3f(0.5f, 0, 0);
  imu.linear_acceleration = Vec3f(0, 0, -9.75f);
  vehicle.addSensor<SetOutputSensor<ImuBase, ImuData>>(SensorKind::Imu, "imu_a", imu);
  imu.time_stamp = 21;
  vehicle.addSensor<SetOutputSensor<ImuBase, ImuData>>(SensorKind::Imu, "imu_b", imu);

  BarometerData barometer;
  barometer.time_stamp = 1'500'000'000;
  barometer.altitude = 122.0f;
  barometer.pressure = 99'866.0f;
  barometer.qnh = 1013.25f;
  vehicle.addSensor<SetOutputSensor<BarometerBase, BarometerData>>(SensorKind::Barometer, "baro",
                                                                   barometer);
  MagnetometerData magnetometer;
  magnetometer.time_stamp = 12;
  magnetometer.magnetic_field_body = Vec3f(0.25f, 0, 0.5f);
  vehicle.addSensor<SetOutputSensor<MagnetometerBase, MagnetometerData>>(SensorKind::Magnetometer,
                                                                         "mag", magnetometer);
  GpsData gps;
  gps.time_stamp = 7;
  gps.gnss.fix_type = GnssFixType::Fix3D;
  gps.gnss.geo_point = GeoPoint(1.5, -2.5, 3);
  gps.is_valid = true;
  vehicle.addSensor<SetOutputSensor<GpsBase, GpsData>>(SensorKind::Gps, "gps", gps);
  DistanceSensorData distance;
  distance.time_stamp = 13;
  distance.distance = 2.5f;
  distance.min_distance = 0.5f;
  distance.max_distance = 40.0f;
  vehicle.addSensor<SetOutputSensor<DistanceSensorBase, DistanceSensorData>>(SensorKind::Distance,
                                                                             "dist", distance);
  LidarData lidar;
  // The typed 1 makes the shift happen in the time type; a plain int could not hold the result.
  // The stamp is 1,099,511,627,776, too large for 32 bits, so a narrowed field would show.
  lidar.time_stamp = TimePointNs{1} << 40;
  // The values mix a negative, one above the signed byte's limit of 127, and zero, so a wrong
  // width or sign changes at least one of them.
  lidar.segmentation = {-1, 200, 0};
  vehicle.addSensor<SetOutputLidar>(SensorKind::Lidar, "lidar", lidar);
}

// The drone's body: what its getters answer, and one collision before serving, so the first
// collision read answers it and the second no longer does.
void setUpDroneBody(RecordingVehicleSimApi& body) {
  // Answers are filed under the operation's name as a plain string, so the compiler does not catch
  // a misspelled one.
  body.calls.setResult("testLineOfSightToPoint", true);
  body.calls.setResult("getPose", Pose3D(Vec3f(1, -2, 3.5f), Quatf(0.5f, 0.5f, -0.5f, 0.5f)));
  BodyKinematics kinematics;
  // Each vector has its own nonzero value (4, 5, 6 and -7 for the velocities and accelerations),
  // so two swapped fields cannot look alike.
  kinematics.position = Vec3f(1, 2, 3);
  kinematics.orientation = Quatf(0, 1, 0, 0);
  kinematics.linear_velocity = Vec3f(4, 0, 0);
  kinematics.angular_velocity = Vec3f(0, 5, 0);
  kinematics.linear_acceleration = Vec3f(0, 0, 6);
  kinematics.angular_acceleration = Vec3f(-7, 0, 0);
  body.calls.setResult("getGroundTruthKinematics", kinematics);
  LocalEnvironment environment;
  environment.position = Vec3f(0, 0, -10);
  environment.geo_point = GeoPoint(47.641468, -122.140165, 132.5f);
  environment.gravity = Vec3f(0, 0, 9.75f);
  environment.air_pressure = 99'866.0f;
  environment.temperature = 287.5f;
  environment.air_density = 1.25f;
  body.calls.setResult("getGroundTruthEnvironment", environment);
  body.collision_info.has_collided = true;
  body.collision_info.normal = Vec3f(0, 0, -1);
  body.collision_info.impact_point = Vec3f(1, 2, 0.5f);
  body.collision_info.position = Vec3f(1, 2, 0);
  body.collision_info.penetration_depth = 0.25f;
  // Larger than 4,294,967,295, so this stamp also needs more than 32 bits.
  body.collision_info.time_stamp = 5'000'000'000;
  body.collision_info.collision_count = 1;
  body.collision_info.object_name = "Ground";
  body.collision_info.object_id = 7;
}

// What the world's object getters answer.
void setUpWorldObjects(ControlledWorldSimApi& world) {
  world.calls.setResult("simGetWorldExtents",
                        std::vector<GeoPoint>{GeoPoint(47.641468, -122.140165, 100.5f),
                                              GeoPoint(47.642468, -122.139165, 130)});
  MeshBuffers cube;
  cube.position = Vec3f(100, -50, 25);
  cube.orientation = Quatf(0, 0, 0, 1);
  // Nine numbers make three points of three coordinates, and the indices 0, 1 and 2 join them into
  // one triangle.
  cube.vertices = {0, 1.5f, -2, 3, 4, 5, 6, 7, 8};
  cube.indices = {0, 1, 2};
  cube.name = "cube";
  // Only the name is set. This mesh goes first in the list, so a reader has to get past an entry
  // without geometry to reach the cube.
  MeshBuffers empty;
  empty.name = "empty";
  world.calls.setResult("simGetMeshPositionVertexBuffers", std::vector<MeshBuffers>{empty, cube});
  world.calls.setResult("simSetSegmentationObjectID", true);
  // Below -128, so the id fits neither a signed byte nor any unsigned type.
  world.calls.setResult("simGetSegmentationObjectID", -200);
  // The std::string is spelled out because a bare literal would pass a character array instead.
  world.calls.setResult("simSpawnObject", std::string("box2"));
  world.calls.setResult("simDestroyObject", true);
  world.calls.setResult("simListAssets", std::vector<std::string>{"Cube", "Sphere"});
  world.calls.setResult("simGetObjectPose",
                        Pose3D(Vec3f(10, 0, -0.5f), Quatf(0.5f, -0.5f, 0.5f, -0.5f)));
  world.calls.setResult("simGetObjectScale", Vec3f(1, 2, 0.5f));
  world.calls.setResult("simSetObjectScale", true);
  world.calls.setResult("simCreateVoxelGrid", true);
  world.calls.setResult("simSwapTextures", std::vector<std::string>{"Car1"});
}

// What the camera getters answer.
void setUpCameras(ControlledWorldSimApi& world) {
  // The byte 0x89 cannot start a UTF-8 character, so a client that decodes this reply as text
  // fails; it has to be handled as raw bytes.
  world.calls.setResult("simGetImage", std::vector<uint8_t>{0x89, 'P', 'N', 'G'});
  world.calls.setResult("simGetPresetLensSettings", std::vector<std::string>{"12mm", "Universal"});
  world.calls.setResult("simGetLensSettings", std::string("Lens: 12mm"));
  world.calls.setResult("simGetPresetFilmbackSettings", std::vector<std::string>{"16:9 DSLR"});
  world.calls.setResult("simGetFilmbackSettings", std::string("Sensor: 36 x 20.25"));
  world.calls.setResult("simSetFilmbackSettings", 1.5f);
  world.calls.setResult("simGetFocalLength", 35.5f);
  world.calls.setResult("simGetFocusDistance", 0.25f);
  world.calls.setResult("simGetFocusAperture", 2.75f);
  world.calls.setResult("simGetCurrentFieldOfView", std::string("Current Field Of View: 90"));
  world.calls.setResult("simGetDistortionParams", std::vector<float>{0.5f, -0.25f, 0, 0, 0});
  CameraInfo info;
  info.pose = Pose3D(Vec3f(1, 2, -3), Quatf(0.5f, 0.5f, 0.5f, 0.5f));
  info.fov = 90;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      // Each cell holds its own number from 0 to 15. Row 1, column 2 gives 6 while row 2, column 1
      // gives 9, so a transposed matrix is noticed.
      info.proj_mat.matrix[row][column] = static_cast<float>(row * 4 + column);
    }
  }
  world.calls.setResult("simGetCameraInfo", info);
  DetectedObject cube;
  cube.name = "Cube";
  cube.geo_point = GeoPoint(1, 2, 3);
  cube.box2D.min = Vec2f(1, 2);
  cube.box2D.max = Vec2f(3, 4);
  cube.box3D.min = Vec3f(-1, -1, -1);
  cube.box3D.max = Vec3f(1, 1, 1);
  // The two detections fill different fields: the cube has a geo point and boxes but no relative
  // pose, the sphere only a relative pose. Together they cover both set and default fields.
  DetectedObject sphere;
  sphere.name = "Sphere";
  sphere.relative_pose = Pose3D(Vec3f(5, 0, 0), Quatf(0, 0, 0, 1));
  world.calls.setResult("simGetDetections", std::vector<DetectedObject>{cube, sphere});
}

// Owns the vehicle and body fakes and lends their addresses to the registry. The bound methods
// capture this object, and its members are destroyed before the base class is, so the server must
// be stopped before this object goes away.
class TestServer : public RpcLibServerBase {
 public:
  TestServer(SimApiRegistry* registry, ControlledWorldSimApi* world)
      : RpcLibServerBase(registry, "", 0), registry_(registry), world_(world) {
    // The default vehicle answers false and drone1 true, so the reply shows which name a call was
    // routed to.
    default_vehicle_.calls.setResult("isApiControlEnabled", false);
    drone_.calls.setResult("isApiControlEnabled", true);
    drone_.calls.setResult("armDisarm", true);
    drone_.calls.setResult("getHomeGeoPoint", GeoPoint(47.5, -122.25, 100));
    addSampleSensors(drone_);
    odd_.throws_non_standard = true;
    registry->insertVehicleApi("", &default_vehicle_);
    registry->insertVehicleApi("drone1", &drone_);
    registry->insertVehicleApi("odd", &odd_);
    setUpDroneBody(drone_body_);
    // Bodies are filed for the default name and drone1 only; "odd" has a control API but no body.
    registry->insertVehicleSimApi("", &default_body_);
    registry->insertVehicleSimApi("drone1", &drone_body_);

    world->calls.setResult("simIsPaused", true);
    world->calls.setResult("simRunConsoleCommand", true);
    world->calls.setResult("simAddVehicle", true);
    world->calls.setResult("isRecording", true);
    world->calls.setResult("listVehicles", std::vector<std::string>{"drone1", "odd"});
    world->calls.setResult("getSettingsString", std::string("{\"SimMode\": \"Multirotor\"}"));
    setUpWorldObjects(*world);
    setUpCameras(*world);

    // The test methods join the base's own server object. Binding happens in the constructor,
    // before main calls start, so no client can call before they exist.
    rpc::server& server = *holder()->server;
    // Every call recorded since the last take, world first, as "target.operation(arguments)".
    bindWireMethod(server, "testTakeCalls", [this] {
      std::vector<std::string> out;
      std::lock_guard<std::mutex> lock(mutex_);
      take("world", world_->calls, out);
      take("default", default_vehicle_.calls, out);
      take("drone1", drone_.calls, out);
      take("default-body", default_body_.calls, out);
      take("drone1-body", drone_body_.calls, out);
      // The reference is not const because take empties each recorder it reads.
      for (auto& added : added_) {
        take(added.first, added.second.calls, out);
      }
      return out;
    });
    bindWireMethod(server, "testAddVehicle", [this](const std::string& name) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Builds the pair in place, the string from the name and the fake from no arguments, so the
      // fake is neither copied nor moved.
      added_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                          std::forward_as_tuple());
      // The answer is set before the vehicle is filed, so a call that finds the new name also
      // finds the answer ready.
      added_.back().second.calls.setResult("isApiControlEnabled", true);
      registry_->insertVehicleApi(name, &added_.back().second);
    });
    bindWireMethod(server, "testHoldReset", [this] {
      world_->holdReset();
    });
    // This handler does not take mutex_, so a wait here cannot block testTakeCalls or
    // testAddVehicle.
    bindWireMethod(server, "testWaitResetHeld", [this] {
      world_->waitUntilResetHeld();
    });
    bindWireMethod(server, "testReleaseReset", [this] {
      world_->releaseReset();
    });
  }

 private:
  // Appends the calls in recorded order, then clears the recorder so the next take starts empty. A
  // call named "reset" with empty arguments under the target "world" becomes "world.reset()".
  static void take(const std::string& target, CallRecorder& calls, std::vector<std::string>& out) {
    for (const RecordedCall& call : calls.calls()) {
      out.push_back(target + "." + call.name + "(" + call.args + ")");
    }
    calls.clear();
  }

  // Neither pointer is owned; main declares the world and registry before the server, so they
  // outlive it.
  SimApiRegistry* registry_;
  ControlledWorldSimApi* world_;
  RecordingVehicleApi default_vehicle_;
  RecordingVehicleApi drone_;
  RecordingVehicleApi odd_;
  RecordingVehicleSimApi default_body_{""};
  RecordingVehicleSimApi drone_body_{"drone1"};
  // Guards added_, which testAddVehicle may grow while testTakeCalls walks it.
  std::mutex mutex_;
  // A list, because the registry holds pointers to these fakes and a list never moves its elements
  // as it grows, as a vector would. Adding a name again leaves the earlier fake in place.
  std::list<std::pair<std::string, RecordingVehicleApi>> added_;
};

}  // namespace
}  // namespace qalt::testing

int main() {
  qalt::testing::ControlledWorldSimApi world;
  qalt::SimApiRegistry registry(&world);
  qalt::SimApiRegistry empty_registry(nullptr);
  qalt::testing::TestServer server(&registry, &world);
  // A plain base server, so the test methods are not bound on it.
  qalt::RpcLibServerBase bare_server(&empty_registry, "", 0);
  server.start(false, 4);
  bare_server.start(false, 2);
  // Port 0 lets the system choose, so the real ports are known only now. The line is two numbers
  // with a space between, and std::endl flushes it; otherwise it could sit in the buffer when
  // output is a pipe and the parent would keep waiting.
  std::cout << server.port() << " " << bare_server.port() << std::endl;
  std::string line;
  // Lines are read and dropped. The loop ends at end of input, which also comes when the parent
  // process exits, so the server does not outlive its test run.
  while (std::getline(std::cin, line)) {
  }
  // Both servers stop while the world, registries and fakes that their handlers use still exist.
  server.stop();
  bare_server.stop();
  return 0;
}
