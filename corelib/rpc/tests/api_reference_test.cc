// docs/api.md against the servers it describes: the methods each sim mode's server binds, their
// argument counts and wire types (asked of the running servers, as a client would find them),
// and the keys and wire types of the records the servers pack and read.

#include <cctype>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <msgpack.hpp>
#include <nlohmann/json.hpp>

#include "corelib/api/sim_api_registry.h"
#include "corelib/rpc/car_rpc_lib_server.h"
#include "corelib/rpc/multirotor_rpc_lib_server.h"
#include "corelib/rpc/rpc_body_state_records.h"
#include "corelib/rpc/rpc_camera_records.h"
#include "corelib/rpc/rpc_car_records.h"
#include "corelib/rpc/rpc_detection_records.h"
#include "corelib/rpc/rpc_geometry_records.h"
#include "corelib/rpc/rpc_image_records.h"
#include "corelib/rpc/rpc_lib_server_base.h"
#include "corelib/rpc/rpc_mesh_records.h"
#include "corelib/rpc/rpc_multirotor_records.h"
#include "corelib/rpc/rpc_sensor_records.h"
#include "corelib/rpc/wire_object_builder.h"
#include "mprpc/client.h"
#include "mprpc/object_writer.h"

namespace qalt {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;

// ---- The document ----

struct DocEntry {
  std::string name;
  std::string type;
};

struct DocMethod {
  std::string name;
  int line = 0;
  std::set<std::string> modes;
  std::vector<DocEntry> arguments;
  std::string reply;
};

struct DocRecord {
  std::string name;
  std::vector<DocEntry> keys;
};

struct Document {
  std::map<std::string, DocMethod> methods;
  std::map<std::string, DocRecord> records;
};

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" ");
  const auto end = text.find_last_not_of(" ");
  return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// The text between the first pair of backticks of `text`, or "" without one.
std::string backticked(const std::string& text) {
  const auto open = text.find('`');
  const auto close = open == std::string::npos ? open : text.find('`', open + 1);
  return close == std::string::npos ? "" : text.substr(open + 1, close - open - 1);
}

std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> out;
  std::stringstream stream(row.substr(1));
  std::string cell;
  while (std::getline(stream, cell, '|')) out.push_back(trimmed(cell));
  return out;
}

// Methods are the "### `name`" sections outside "## Records", records those inside; each one's
// table rows ("| `name` | `type` | ...") are its arguments or keys, in order.
Document readDocument() {
  std::ifstream file(QALT_API_REFERENCE);
  EXPECT_TRUE(file) << "cannot read " << QALT_API_REFERENCE;
  Document doc;
  std::string line;
  std::string section;
  DocMethod* method = nullptr;
  DocRecord* record = nullptr;
  for (int number = 1; std::getline(file, line); ++number) {
    if (line.rfind("## ", 0) == 0) {
      section = line.substr(3);
      method = nullptr;
      record = nullptr;
    } else if (line.rfind("### `", 0) == 0) {
      const std::string name = backticked(line);
      if (section == "Records") {
        EXPECT_EQ(doc.records.count(name), 0u) << "record " << name << " twice, line " << number;
        record = &doc.records[name];
        record->name = name;
      } else {
        EXPECT_EQ(doc.methods.count(name), 0u) << "method " << name << " twice, line " << number;
        method = &doc.methods[name];
        method->name = name;
        method->line = number;
      }
    } else if (line.rfind("### ", 0) == 0) {
      method = nullptr;
      record = nullptr;
    } else if (method != nullptr && line.rfind("Sim modes: ", 0) == 0) {
      const auto reply = line.find(". Reply: ");
      std::stringstream modes(line.substr(11, reply - 11));
      std::string mode;
      while (std::getline(modes, mode, ',')) method->modes.insert(trimmed(mode));
      method->reply = reply == std::string::npos ? "" : backticked(line.substr(reply));
    } else if ((method != nullptr || record != nullptr) && line.rfind("| `", 0) == 0) {
      const std::vector<std::string> row = cells(line);
      const DocEntry entry{backticked(row.at(0)), backticked(row.at(1))};
      (method != nullptr ? method->arguments : record->keys).push_back(entry);
    }
  }
  return doc;
}

// ---- Wire types ----

bool isList(const std::string& type) {
  return type.size() > 2 && type.front() == '[' && type.back() == ']';
}

std::string elementOf(const std::string& type) {
  return type.substr(1, type.size() - 2);
}

bool isRecordName(const std::string& type) {
  return !type.empty() && std::isupper(static_cast<unsigned char>(type.front()));
}

// A value every reader of `type` takes, and one of another kind or range that it refuses but a
// neighbouring type would take (so int32 and float32, uint8 and uint32 tell each other apart).
// Records and lists are probed by their outer kind and, for lists, their element's type.
Json acceptedBy(const std::string& type) {
  if (isList(type))
    return Json::array({acceptedBy(elementOf(type))});
  if (isRecordName(type))
    return Json::object();
  static const std::map<std::string, Json> kValues = {
      {"bool", true},    {"int32", -1},           {"uint8", 255},
      {"uint16", 65535}, {"uint32", 4294967295u}, {"uint64", 18446744073709551615u},
      {"float32", 0.5},  {"float64", 0.5},        {"str", ""}};
  const auto found = kValues.find(type);
  EXPECT_NE(found, kValues.end()) << "no wire type '" << type << "'";
  return found == kValues.end() ? Json() : found->second;
}

Json refusedBy(const std::string& type) {
  if (isList(type))
    return Json::array({refusedBy(elementOf(type))});
  if (isRecordName(type))
    return Json::array();
  static const std::map<std::string, Json> kValues = {
      {"bool", 1},    {"int32", 0.5},   {"uint8", 256},   {"uint16", 65536}, {"uint32", -1},
      {"uint64", -1}, {"float32", "x"}, {"float64", "x"}, {"str", 1}};
  const auto found = kValues.find(type);
  return found == kValues.end() ? Json() : found->second;
}

msgpack::object_handle toWire(const Json& value) {
  const std::vector<std::uint8_t> bytes = Json::to_msgpack(value);
  return msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// ---- The servers ----

// A server of the given kind with its bound methods in view.
template <typename Server>
class ListedServer : public Server {
 public:
  explicit ListedServer(SimApiRegistry* registry) : Server(registry, "127.0.0.1", 0) {}
  std::vector<rpc::dispatcher::bound_method> methods() const {
    return this->holder()->server->methods();
  }
};

// Each sim mode's server, as its makeApiServer makes it; over a registry that holds nothing, so
// every call whose arguments convert stops at the lookup and changes nothing.
struct ModeServers {
  SimApiRegistry registry{nullptr};
  ListedServer<MultirotorRpcLibServer> multirotor{&registry};
  ListedServer<CarRpcLibServer> car{&registry};
  ListedServer<RpcLibServerBase> computer_vision{&registry};

  std::map<std::string, std::vector<rpc::dispatcher::bound_method>> methodsByMode() const {
    return {{"Multirotor", multirotor.methods()},
            {"Car", car.methods()},
            {"ComputerVision", computer_vision.methods()}};
  }
};

TEST(ApiReference, NamesEveryBoundMethodWithItsArgumentCountAndTheModesThatAnswerIt) {
  const Document doc = readDocument();
  ASSERT_FALSE(doc.methods.empty());
  ModeServers servers;
  std::map<std::string, std::set<std::string>> bound_modes;
  for (const auto& [mode, methods] : servers.methodsByMode()) {
    for (const rpc::dispatcher::bound_method& bound : methods) {
      bound_modes[bound.name].insert(mode);
      const auto documented = doc.methods.find(bound.name);
      if (documented == doc.methods.end()) {
        ADD_FAILURE() << "'" << bound.name << "' is bound in the " << mode
                      << " mode but docs/api.md does not name it";
        continue;
      }
      EXPECT_EQ(documented->second.arguments.size(), bound.arity)
          << "'" << bound.name << "' (docs/api.md line " << documented->second.line
          << ") lists another number of arguments than the server takes";
    }
  }
  for (const auto& [name, method] : doc.methods) {
    const auto bound = bound_modes.find(name);
    if (bound == bound_modes.end()) {
      ADD_FAILURE() << "docs/api.md names '" << name << "' (line " << method.line
                    << "), which no sim mode's server binds";
      continue;
    }
    EXPECT_EQ(method.modes, bound->second)
        << "the sim modes of '" << name << "' (docs/api.md line " << method.line << ")";
  }
}

// Each argument's documented wire type is what the server takes: a call with a value of every
// argument's type converts (and fails only at the vehicle or world lookup), and a call that
// differs in one argument, with a value the documented type refuses, is answered "bad cast".
TEST(ApiReference, ArgumentWireTypesAreTheOnesTheServersConvert) {
  const Document doc = readDocument();
  ModeServers servers;
  servers.multirotor.start(false, 2);
  servers.car.start(false, 2);
  rpc::client multirotor("127.0.0.1", servers.multirotor.port());
  rpc::client car("127.0.0.1", servers.car.port());
  std::set<std::string> car_methods;
  for (const rpc::dispatcher::bound_method& bound : servers.car.methods()) {
    car_methods.insert(bound.name);
  }

  for (const auto& [name, method] : doc.methods) {
    // Every general method is on both vehicle servers; the car server alone has the car methods.
    rpc::client& client = method.modes.count("Multirotor") > 0 ? multirotor : car;
    if (&client == &car && car_methods.count(name) == 0) {
      continue;  // bound nowhere: the test above says so
    }
    const auto answer = [&](const Json& params) -> std::string {
      const msgpack::object_handle wire = toWire(params);
      try {
        client.async_call_with_params(name, wire.get()).get();
        return "";
      } catch (const rpc::rpc_error& e) {
        return e.what();
      }
    };
    Json accepted = Json::array();
    for (const DocEntry& argument : method.arguments) accepted.push_back(acceptedBy(argument.type));
    const std::string accepted_answer = answer(accepted);
    EXPECT_THAT(accepted_answer,
                Not(AnyOf(HasSubstr("bad cast"), HasSubstr("invalid number of arguments"))))
        << name << " refuses " << accepted.dump() << " (docs/api.md line " << method.line << ")";
    for (std::size_t i = 0; i < method.arguments.size(); ++i) {
      Json refused = accepted;
      refused[i] = refusedBy(method.arguments[i].type);
      EXPECT_THAT(answer(refused), HasSubstr("bad cast"))
          << name << " takes " << refused[i].dump() << " for '" << method.arguments[i].name
          << "', which docs/api.md (line " << method.line << ") calls " << method.arguments[i].type;
    }
  }
  servers.multirotor.stop();
  servers.car.stop();
}

// ---- Records ----

// How the servers write a record and read one.
struct RecordForms {
  std::function<msgpack::object_handle()> written;
  std::function<void(const msgpack::object&)> read;
};

// The record's defaults as a client receives them: written by the server's writer, read back.
template <typename Record>
std::function<msgpack::object_handle()> writes() {
  return [] {
    const msgpack::object_handle reply = buildWireReply(Record());
    msgpack::sbuffer bytes;
    rpc::internal::write_object(bytes, reply.get());
    return msgpack::unpack(bytes.data(), bytes.size());
  };
}

template <typename Record>
std::function<void(const msgpack::object&)> reads() {
  return [](const msgpack::object& value) {
    Record record;
    record.unpack(value);
  };
}

const std::map<std::string, RecordForms>& recordForms() {
  static const std::map<std::string, RecordForms> kForms = {
      {"Vec3f", {writes<RpcVec3f>(), reads<RpcVec3f>()}},
      {"Vec2f", {writes<RpcVec2f>(), nullptr}},
      {"Quatf", {writes<RpcQuatf>(), reads<RpcQuatf>()}},
      {"Pose3D", {writes<RpcPose3D>(), reads<RpcPose3D>()}},
      {"GeoPoint", {writes<RpcGeoPoint>(), reads<RpcGeoPoint>()}},
      {"YawTarget", {nullptr, reads<RpcYawTarget>()}},
      {"BodyKinematics", {writes<RpcBodyKinematics>(), reads<RpcBodyKinematics>()}},
      {"LocalEnvironment", {writes<RpcLocalEnvironment>(), nullptr}},
      {"CollisionInfo", {writes<RpcCollisionInfo>(), nullptr}},
      {"ImuData", {writes<RpcImuData>(), nullptr}},
      {"BarometerData", {writes<RpcBarometerData>(), nullptr}},
      {"MagnetometerData", {writes<RpcMagnetometerData>(), nullptr}},
      {"GnssFix", {writes<RpcGnssFix>(), nullptr}},
      {"GpsData", {writes<RpcGpsData>(), nullptr}},
      {"DistanceSensorData", {writes<RpcDistanceSensorData>(), nullptr}},
      {"LidarData", {writes<RpcLidarData>(), nullptr}},
      {"ImageQuery", {nullptr, reads<RpcImageQuery>()}},
      {"ImageResult", {writes<RpcImageResult>(), nullptr}},
      {"CameraProjection", {writes<RpcCameraProjection>(), nullptr}},
      {"CameraInfo", {writes<RpcCameraInfo>(), nullptr}},
      {"Box2D", {writes<RpcBox2D>(), nullptr}},
      {"Box3D", {writes<RpcBox3D>(), nullptr}},
      {"DetectedObject", {writes<RpcDetectedObject>(), nullptr}},
      {"MeshBuffers", {writes<RpcMeshBuffers>(), nullptr}},
      {"RotorOutput", {writes<RpcRotorOutput>(), nullptr}},
      {"RotorStates", {writes<RpcRotorStates>(), nullptr}},
      {"RCData", {writes<RpcRCData>(), reads<RpcRCData>()}},
      {"MultirotorState", {writes<RpcMultirotorState>(), nullptr}},
      {"CarControls", {writes<RpcCarControls>(), reads<RpcCarControls>()}},
      {"CarState", {writes<RpcCarState>(), nullptr}},
  };
  return kForms;
}

// A written value of the documented type: its msgpack kind, and for a record its keys in order,
// each again by its documented type.
void expectWritten(const Document& doc, const std::string& where, const std::string& type,
                   const msgpack::object& value) {
  using msgpack::type::object_type;
  const std::map<std::string, std::set<object_type>> kKinds = {
      {"bool", {object_type::BOOLEAN}},
      {"int32", {object_type::POSITIVE_INTEGER, object_type::NEGATIVE_INTEGER}},
      {"uint8", {object_type::POSITIVE_INTEGER}},
      {"uint16", {object_type::POSITIVE_INTEGER}},
      {"uint32", {object_type::POSITIVE_INTEGER}},
      {"uint64", {object_type::POSITIVE_INTEGER}},
      {"float32", {object_type::FLOAT32}},
      {"float64", {object_type::FLOAT64}},
      {"str", {object_type::STR}},
      {"bin", {object_type::BIN}}};
  if (isList(type)) {
    ASSERT_EQ(value.type, object_type::ARRAY) << where << " is not a list";
    for (std::uint32_t i = 0; i < value.via.array.size; ++i) {
      expectWritten(doc, where + "[" + std::to_string(i) + "]", elementOf(type),
                    value.via.array.ptr[i]);
    }
    return;
  }
  if (isRecordName(type)) {
    const auto record = doc.records.find(type);
    ASSERT_NE(record, doc.records.end()) << where << ": record " << type << " is not documented";
    ASSERT_EQ(value.type, object_type::MAP) << where << " is not a record";
    std::vector<std::string> keys;
    for (std::uint32_t i = 0; i < value.via.map.size; ++i) {
      keys.push_back(value.via.map.ptr[i].key.as<std::string>());
    }
    std::vector<std::string> documented;
    for (const DocEntry& key : record->second.keys) documented.push_back(key.name);
    ASSERT_EQ(keys, documented) << "the keys of " << where << " (" << type << ")";
    for (std::uint32_t i = 0; i < value.via.map.size; ++i) {
      expectWritten(doc, where + "." + keys[i], record->second.keys[i].type,
                    value.via.map.ptr[i].val);
    }
    return;
  }
  const auto kinds = kKinds.find(type);
  ASSERT_NE(kinds, kKinds.end()) << where << ": no wire type '" << type << "'";
  EXPECT_EQ(kinds->second.count(value.type), 1u)
      << where << " is written as msgpack kind " << static_cast<int>(value.type) << ", not as "
      << type;
}

TEST(ApiReference, RecordsHaveTheDocumentedKeysAndWireTypes) {
  const Document doc = readDocument();
  for (const auto& [name, record] : doc.records) {
    EXPECT_EQ(recordForms().count(name), 1u)
        << "docs/api.md documents " << name << ", which no server writes or reads";
  }
  for (const auto& [name, forms] : recordForms()) {
    const auto record = doc.records.find(name);
    if (record == doc.records.end()) {
      ADD_FAILURE() << "docs/api.md lacks the record " << name;
      continue;
    }
    if (forms.written) {
      const msgpack::object_handle written = forms.written();
      expectWritten(doc, name, name, written.get());
    }
    if (forms.read) {
      // Every documented key at once is taken; each one alone with a refused value fails the
      // read, which a misspelt key (ignored as unknown) would not.
      Json all = Json::object();
      for (const DocEntry& key : record->second.keys) all[key.name] = acceptedBy(key.type);
      EXPECT_NO_THROW(forms.read(toWire(all).get())) << name << " refuses " << all.dump();
      for (const DocEntry& key : record->second.keys) {
        const Json one = {{key.name, refusedBy(key.type)}};
        EXPECT_THROW(forms.read(toWire(one).get()), msgpack::type_error)
            << name << " takes " << one.dump() << ", which is no " << key.type;
      }
    }
  }
}

// The types the methods name are documented, and a record a request carries is one the servers
// read.
TEST(ApiReference, MethodsNameOnlyDocumentedRecords) {
  const Document doc = readDocument();
  const auto innermost = [](std::string type) {
    while (isList(type)) type = elementOf(type);
    return type;
  };
  for (const auto& [name, method] : doc.methods) {
    EXPECT_FALSE(method.modes.empty()) << name << " has no \"Sim modes:\" line";
    EXPECT_FALSE(method.reply.empty()) << name << " has no reply";
    const std::string reply = innermost(method.reply);
    if (isRecordName(reply)) {
      EXPECT_EQ(doc.records.count(reply), 1u) << name << " replies " << reply;
    }
    for (const DocEntry& argument : method.arguments) {
      const std::string type = innermost(argument.type);
      if (!isRecordName(type))
        continue;
      const auto forms = recordForms().find(type);
      EXPECT_TRUE(doc.records.count(type) == 1 && forms != recordForms().end() &&
                  forms->second.read)
          << name << " takes '" << argument.name << "' as " << type
          << ", which is no documented record the servers read";
    }
  }
}

}  // namespace
}  // namespace qalt
