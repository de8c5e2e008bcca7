// The parameter protocol of the node: reads by name and by index, the whole list with its
// gaps filled, the cached list, and confirmed writes.

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "mavlink/format_string.h"
#include "mavlink/impl/mavlink_node_impl.h"
#include "mavlink/impl/param_value_codec.h"
#include "mavlink/mavlink_debug_log.h"

namespace dadizuradu_impl {

using dadizuradu::AsyncResult;
using dadizuradu::MavLinkConnection;
using dadizuradu::MavLinkMessage;
using dadizuradu::MavLinkParameter;
using dadizuradu::MavLinkParamValue;

namespace {

constexpr int kNameLength = 16;
constexpr int kReadTimeoutMs = 2000;
constexpr int kReadTries = 3;
constexpr auto kListQuietTime = std::chrono::milliseconds(3000);

using ParamId = std::array<char, kNameLength>;

// The wire form of a name: zero-terminated when shorter than 16 characters, not at 16. The
// second value is how many bytes an answer must match (the terminator included).
struct WireName {
  ParamId id{};
  size_t compareLength = 0;
};

void checkNameLength(const std::string& name) {
  if (name.size() > static_cast<size_t>(kNameLength)) {
    throw std::runtime_error(dadizuradu::formatString(
        "Error: parameter name '%s' is too long, must be <= 16 chars", name.c_str()));
  }
}

WireName wireName(const std::string& name) {
  WireName wire;
  std::memcpy(wire.id.data(), name.data(), name.size());
  wire.compareLength = std::min(name.size() + 1, static_cast<size_t>(kNameLength));
  return wire;
}

bool isParamValue(const MavLinkMessage& msg) {
  return (msg.msgid & 0xFFFFFF) == MavLinkParamValue::kMessageId;
}

MavLinkParameter received(const MavLinkParamValue& value, std::string name) {
  MavLinkParameter parameter;
  parameter.name = std::move(name);
  parameter.index = value.param_index;
  parameter.type = value.param_type;
  parameter.value = decodeParamValue(value.param_type, value.param_value);
  return parameter;
}

std::string receivedName(const MavLinkParamValue& value) {
  return dadizuradu::MavLinkMessageBase::charArrayText(kNameLength, value.param_id);
}

// What the list handler on the publisher thread shares with the waiting caller.
struct Listing {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<MavLinkParameter> parameters;
  int count = 0;
  uint64_t arrivals = 0;
  bool done = false;
  // Set once the caller has unsubscribed: a call already under way then adds nothing.
  bool closed = false;
};

}  // namespace

AsyncResult<MavLinkParameter> MavLinkNodeImpl::readParameter(const std::string& name) {
  checkNameLength(name);
  std::shared_ptr<MavLinkConnection> connection = requireConnection();
  AsyncResult<MavLinkParameter> result(unsubscriber(connection));
  const WireName wire = wireName(name);

  dadizuradu::MavLinkParamRequestRead request;
  request.target_system = static_cast<uint8_t>(connection->remoteSystemId());
  request.target_component = static_cast<uint8_t>(connection->remoteComponentId());
  std::memcpy(request.param_id, wire.id.data(), kNameLength);
  request.param_index = -1;

  const int id = connection->addMessageHandler(
      [result, wire, name](std::shared_ptr<MavLinkConnection>, const MavLinkMessage& msg) mutable {
        if (!isParamValue(msg)) {
          return;
        }
        MavLinkParamValue value;
        value.decode(msg);
        if (std::memcmp(value.param_id, wire.id.data(), wire.compareLength) == 0) {
          result.setResult(received(value, name));
        }
      });
  result.setSubscriptionId(id);
  sendTypedMessage(request);
  return result;
}

AsyncResult<MavLinkParameter> MavLinkNodeImpl::readParameterByIndex(int16_t index) {
  std::shared_ptr<MavLinkConnection> connection = requireConnection();
  AsyncResult<MavLinkParameter> result(unsubscriber(connection));

  dadizuradu::MavLinkParamRequestRead request;
  request.target_system = static_cast<uint8_t>(connection->remoteSystemId());
  request.target_component = static_cast<uint8_t>(connection->remoteComponentId());
  request.param_index = index;

  const uint16_t wanted = static_cast<uint16_t>(index);
  const int id = connection->addMessageHandler(
      [result, wanted](std::shared_ptr<MavLinkConnection>, const MavLinkMessage& msg) mutable {
        if (!isParamValue(msg)) {
          return;
        }
        MavLinkParamValue value;
        value.decode(msg);
        if (value.param_index == wanted) {
          result.setResult(received(value, receivedName(value)));
        }
      });
  result.setSubscriptionId(id);
  sendTypedMessage(request);
  return result;
}

std::vector<MavLinkParameter> MavLinkNodeImpl::getParamList() {
  ensureNotPublishThread();
  std::shared_ptr<MavLinkConnection> connection = requireConnection();
  auto listing = std::make_shared<Listing>();

  const int id = connection->addMessageHandler(
      [listing](std::shared_ptr<MavLinkConnection>, const MavLinkMessage& msg) {
        if (!isParamValue(msg)) {
          return;
        }
        MavLinkParamValue value;
        value.decode(msg);
        // An index outside the announced count cannot be part of the list (and a count of 0
        // announces none); such a frame is ignored rather than stretching the gap search.
        if (value.param_index >= value.param_count) {
          return;
        }
        std::lock_guard<std::mutex> lock(listing->mutex);
        if (listing->closed) {
          return;
        }
        listing->parameters.push_back(received(value, receivedName(value)));
        listing->count = value.param_count;
        if (value.param_index == value.param_count - 1) {
          listing->done = true;
        }
        ++listing->arrivals;
        listing->arrived.notify_all();
      });

  dadizuradu::MavLinkParamRequestList request;
  request.target_system = static_cast<uint8_t>(connection->remoteSystemId());
  request.target_component = static_cast<uint8_t>(connection->remoteComponentId());
  try {
    sendTypedMessage(request);
  } catch (...) {
    connection->removeMessageHandler(id);
    throw;
  }

  // The list ends with its last index, or once 3 s pass without a value.
  std::vector<MavLinkParameter> parameters;
  int count = 0;
  {
    std::unique_lock<std::mutex> lock(listing->mutex);
    while (!listing->done) {
      const uint64_t seen = listing->arrivals;
      if (!listing->arrived.wait_for(lock, kListQuietTime, [&] {
            return listing->done || listing->arrivals != seen;
          })) {
        listing->done = true;
      }
    }
  }
  connection->removeMessageHandler(id);
  {
    std::lock_guard<std::mutex> lock(listing->mutex);
    listing->closed = true;
    parameters = std::move(listing->parameters);
    count = listing->count;
  }

  // Each index the list skipped is asked for once.
  std::set<int> present;
  for (const MavLinkParameter& parameter : parameters) {
    present.insert(parameter.index);
  }
  for (int index = 0; index < count; ++index) {
    if (present.count(index) != 0) {
      continue;
    }
    AsyncResult<MavLinkParameter> read = readParameterByIndex(static_cast<int16_t>(index));
    MavLinkParameter parameter;
    if (read.wait(kReadTimeoutMs, &parameter)) {
      parameters.push_back(parameter);
    } else {
      read.cancel();
      dadizuradu::libraryLog(dadizuradu::formatString("Paremter %d does not seem to exist", index),
                             -1);
    }
  }

  std::sort(parameters.begin(), parameters.end(),
            [](const MavLinkParameter& a, const MavLinkParameter& b) {
              return a.name < b.name;
            });
  parameterCache_ = parameters;
  return parameters;
}

MavLinkParameter MavLinkNodeImpl::cachedParameter(const std::string& name) {
  if (parameterCache_.empty()) {
    throw std::runtime_error(
        "Error: please call getParamList during initialization so we have cached snapshot of the "
        "parameter values");
  }
  for (auto it = parameterCache_.rbegin(); it != parameterCache_.rend(); ++it) {
    if (it->name == name) {
      return *it;
    }
  }
  throw std::runtime_error(
      dadizuradu::formatString("Error: parameter name '%s' not found", name.c_str()));
}

AsyncResult<bool> MavLinkNodeImpl::writeParameter(MavLinkParameter parameter) {
  checkNameLength(parameter.name);
  ensureNotPublishThread();

  // The autopilot's own type decides the encoding, so read the parameter back first.
  MavLinkParameter current;
  bool found = false;
  for (int attempt = 0; attempt < kReadTries && !found; ++attempt) {
    found = readParameter(parameter.name).wait(kReadTimeoutMs, &current);
  }
  if (!found) {
    throw std::runtime_error(dadizuradu::formatString("Error: parameter name '%s' was not found",
                                                      parameter.name.c_str()));
  }

  std::shared_ptr<MavLinkConnection> connection = requireConnection();
  AsyncResult<bool> result(unsubscriber(connection));
  const WireName wire = wireName(parameter.name);
  dadizuradu::MavLinkParamSet set;
  set.sysid = static_cast<uint8_t>(getLocalSystemId());
  set.compid = static_cast<uint8_t>(getLocalComponentId());
  set.target_system = static_cast<uint8_t>(connection->remoteSystemId());
  set.target_component = static_cast<uint8_t>(connection->remoteComponentId());
  std::memcpy(set.param_id, wire.id.data(), kNameLength);
  set.param_type = current.type;
  set.param_value = encodeParamValue(current.type, parameter.value);

  // The echo confirms the write when it equals the value sent as a float, whatever its type tag,
  // so -0 confirms 0. The same bits confirm it too: an integer whose bits form a NaN never
  // equals itself as a float.
  const float sent = set.param_value;
  const int id = connection->addMessageHandler(
      [result, wire, sent](std::shared_ptr<MavLinkConnection>, const MavLinkMessage& msg) mutable {
        if (!isParamValue(msg)) {
          return;
        }
        MavLinkParamValue value;
        value.decode(msg);
        if (std::memcmp(value.param_id, wire.id.data(), wire.compareLength) == 0) {
          result.setResult(value.param_value == sent ||
                           floatBits(value.param_value) == floatBits(sent));
        }
      });
  result.setSubscriptionId(id);
  connection->sendMessageObject(set);
  return result;
}

}  // namespace dadizuradu_impl
