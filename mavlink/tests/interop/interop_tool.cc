// Test tool for the interoperability check: encodes and decodes MAVLink frames with this
// library on behalf of a script that drives an independent implementation. Reads one JSON
// request per line on stdin and writes one JSON reply per line on stdout.
//
//   {"op":"describe"}
//       -> {"table":[[id, crc_extra, min_len, max_len], ...],
//           "classes":[{"id", "name", "fields":[{"name", "type", "count", "extension"}]}]}
//   {"op":"encode", "id", "version", "seq", "sysid", "compid", "fields":{name: value}}
//       -> {"hex": frame bytes}; typed class, encode, finalise, serialise
//   {"op":"encode_raw", "id", "version", "seq", "sysid", "compid", "payload": hex}
//       -> {"hex": frame bytes}; for ids without a class
//   {"op":"decode", "hex": stream bytes}
//       -> {"outcomes":[...], "frames":[{header..., "signature", "payload", "fields", "bytes"}]}
// 64-bit integers travel as decimal strings, floats as numbers, char fields as strings.

#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mavlink/impl/frame_parser.h"
#include "mavlink/messages/mavlink_message.h"
#include "mavlink/messages/message_table.h"
#include "mavlink/tests/message_descriptors.h"

namespace dadizuradu {
namespace {

using nlohmann::json;
using testing_descriptors::ClassInfo;
using testing_descriptors::FieldInfo;

// Writes the high half of each byte first, in lower case, so 0xFD becomes "fd" and the text has
// exactly two digits per byte.
std::string toHex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < n; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0xF];
  }
  return hex;
}

// Reads two digits at a time; a single digit left at the end is ignored, so "abc" gives the one
// byte 0xAB. A pair such as "zz" makes stoul throw, which main turns into an error reply.
std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Writes one element of a field given its start address. 64-bit integers are accepted as decimal
// strings because many JSON readers hold numbers as doubles, which are exact only up to 2^53;
// plain numbers work as well.
template <typename T>
void storeElement(void* base, size_t index, const json& value) {
  T v;
  if constexpr (sizeof(T) == 8 && std::is_integral_v<T>) {
    v = value.is_string() ? static_cast<T>(std::stoull(value.get<std::string>())) : value.get<T>();
    if (value.is_string() && std::is_signed_v<T>) {
      // Signed text is parsed again with the signed function, which gives "-5" its proper value
      // and replaces the unsigned result above.
      v = static_cast<T>(std::stoll(value.get<std::string>()));
    }
  } else {
    v = value.get<T>();
  }
  // Copying bytes avoids assuming that the computed address is aligned for T.
  std::memcpy(static_cast<uint8_t*>(base) + index * sizeof(T), &v, sizeof(T));
}

// Counterpart of storeElement: 64-bit integers become strings, and smaller ones are widened to
// int64_t, which holds even the uint32_t value 4294967295. A float converts to double without
// loss, so the script sees its exact value.
template <typename T>
json loadElement(const void* base, size_t index) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + index * sizeof(T), sizeof(T));
  if constexpr (sizeof(T) == 8 && std::is_integral_v<T>) {
    return std::to_string(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<double>(v);
  } else {
    return static_cast<int64_t>(v);
  }
}

void storeValue(const FieldInfo& f, void* address, const json& value) {
  if (f.type == "char") {
    const std::string text = value.get<std::string>();
    // Clears the field first so that a short text is followed by zeros. A text that is too long is
    // cut, and one that fills the field ends without a terminator.
    std::memset(address, 0, f.member_size);
    std::memcpy(address, text.data(), std::min(text.size(), f.member_size));
    return;
  }
  // A count of 0 marks a single value rather than an array; it still needs one pass through the
  // loop.
  const size_t count = static_cast<size_t>(std::max(f.count, 1));
  for (size_t i = 0; i < count; ++i) {
    // For arrays, at() throws when the request supplies too few elements, while surplus ones are
    // ignored.
    const json& item = f.count > 0 ? value.at(i) : value;
    if (f.type == "int8_t")
      storeElement<int8_t>(address, i, item);
    if (f.type == "uint8_t")
      storeElement<uint8_t>(address, i, item);
    if (f.type == "int16_t")
      storeElement<int16_t>(address, i, item);
    if (f.type == "uint16_t")
      storeElement<uint16_t>(address, i, item);
    if (f.type == "int32_t")
      storeElement<int32_t>(address, i, item);
    if (f.type == "uint32_t")
      storeElement<uint32_t>(address, i, item);
    if (f.type == "int64_t")
      storeElement<int64_t>(address, i, item);
    if (f.type == "uint64_t")
      storeElement<uint64_t>(address, i, item);
    if (f.type == "float")
      storeElement<float>(address, i, item);
  }
}

json loadValue(const FieldInfo& f, const void* address) {
  if (f.type == "char") {
    // The field length is passed along because a completely filled char field has no terminating
    // zero to stop at.
    return MavLinkMessageBase::charArrayText(static_cast<int>(f.member_size),
                                             static_cast<const char*>(address));
  }
  json values = json::array();
  const size_t count = static_cast<size_t>(std::max(f.count, 1));
  for (size_t i = 0; i < count; ++i) {
    // Stays null if no type name below matches, and null is then what the reply shows for that
    // element.
    json item;
    if (f.type == "int8_t")
      item = loadElement<int8_t>(address, i);
    if (f.type == "uint8_t")
      item = loadElement<uint8_t>(address, i);
    if (f.type == "int16_t")
      item = loadElement<int16_t>(address, i);
    if (f.type == "uint16_t")
      item = loadElement<uint16_t>(address, i);
    if (f.type == "int32_t")
      item = loadElement<int32_t>(address, i);
    if (f.type == "uint32_t")
      item = loadElement<uint32_t>(address, i);
    if (f.type == "int64_t")
      item = loadElement<int64_t>(address, i);
    if (f.type == "uint64_t")
      item = loadElement<uint64_t>(address, i);
    if (f.type == "float")
      item = loadElement<float>(address, i);
    values.push_back(item);
  }
  // Undoes the array wrapping for single values, so the reply has the same shape that storeValue
  // accepts.
  return f.count > 0 ? values : values[0];
}

// Shared last step of both encode operations. The header values are set before finalising because
// the checksum covers them. seq defaults to 0 and both ids to 1, but version has no default:
// leaving it out throws.
json finishFrame(MavLinkMessage& frame, const json& request) {
  frame.seq = request.value("seq", 0);
  frame.sysid = request.value("sysid", 1);
  frame.compid = request.value("compid", 1);
  finalizeMavLinkFrameForVersion(frame, request.at("version").get<int>());
  uint8_t bytes[kMavLinkMaxFrameLength];
  const size_t n = frameToBytes(bytes, frame);
  return {{"hex", toHex(bytes, n)}};
}

json describe() {
  json table = json::array();
  for (const MessageEntry& entry : kMessageTable) {
    // Four bare numbers become a JSON array, so the script reads these rows by position and the
    // order here is part of the protocol.
    table.push_back({entry.msgid, entry.crc_extra, entry.min_len, entry.max_len});
  }
  json classes = json::array();
  for (const ClassInfo& info : testing_descriptors::allClasses()) {
    json fields = json::array();
    for (const FieldInfo& f : info.fields) {
      fields.push_back(
          {{"name", f.name}, {"type", f.type}, {"count", f.count}, {"extension", f.extension}});
    }
    classes.push_back({{"id", info.id}, {"name", info.name}, {"fields", fields}});
  }
  return {{"table", table}, {"classes", classes}};
}

// Builds a typed message, overwrites just the fields named in the request and lets the class
// encode itself. Fields left out keep the value the class gave them, and names the class does not
// know are ignored without an error.
json encode(const json& request) {
  const ClassInfo* info = testing_descriptors::findClass(request.at("id").get<uint32_t>());
  if (info == nullptr) {
    throw std::invalid_argument("no class for id " + request.at("id").dump());
  }
  std::unique_ptr<MavLinkMessageBase> message = info->make();
  const json& fields = request.at("fields");
  for (const FieldInfo& f : info->fields) {
    if (fields.contains(f.name)) {
      // address() returns a pointer to const, but the message was created here and is not const,
      // so writing through it is allowed.
      storeValue(f, const_cast<void*>(f.address(*message)), fields.at(f.name));
    }
  }
  MavLinkMessage frame;
  message->encode(frame);
  return finishFrame(frame, request);
}

// Supplies by hand what a typed class would put into the frame: payload, length and id. The
// payload goes in as given, and finishFrame adds the rest just as it does for typed messages.
json encodeRaw(const json& request) {
  MavLinkMessage frame;
  const std::vector<uint8_t> payload = fromHex(request.at("payload").get<std::string>());
  std::memcpy(frame.payload(), payload.data(), payload.size());
  frame.len = static_cast<uint8_t>(payload.size());
  frame.msgid = request.at("id").get<uint32_t>();
  return finishFrame(frame, request);
}

json decode(const json& request) {
  const std::vector<uint8_t> stream = fromHex(request.at("hex").get<std::string>());
  // Parser state is created anew for each request, so a frame cut across two requests is not
  // joined; the script has to send a whole stream in one.
  FrameParseStatus status;
  status.parse_state = FrameParseState::IDLE;
  MavLinkMessage frame;
  MavLinkMessage finished;
  json outcomes = json::array();
  json frames = json::array();
  for (uint8_t c : stream) {
    const uint8_t outcome = parseFrameByte(status, frame, c, finished);
    if (outcome == kFrameIncomplete) {
      continue;
    }
    // Recorded before the good-frame check, so a bad checksum appears in the outcomes without a
    // matching entry in frames, and the two lists can differ in length.
    outcomes.push_back(outcome);
    if (outcome != kFrameGood) {
      continue;
    }
    uint8_t bytes[kMavLinkMaxFrameLength];
    // Serialising the parsed frame again lets the script compare the result with the bytes it
    // sent.
    const size_t n = frameToBytes(bytes, finished);
    // The payload is shown at its received length, before any zero filling, whereas the fields
    // added below come from the decoded class. The id is masked to the 24 bits it has on the wire.
    json out = {{"magic", finished.magic},
                {"len", finished.len},
                {"incompat_flags", finished.incompat_flags},
                {"seq", finished.seq},
                {"sysid", finished.sysid},
                {"compid", finished.compid},
                {"msgid", finished.msgid & 0xFFFFFF},
                {"signature", toHex(finished.signature, MavLinkMessage::kSignatureLength)},
                {"payload", toHex(finished.payload(), finished.len)},
                {"bytes", toHex(bytes, n)}};
    // Null when the id has no class. The frame is then still reported, only without a "fields"
    // entry.
    if (std::unique_ptr<MavLinkMessageBase> message =
            MavLinkMessageBase::createFromFrame(finished)) {
      const ClassInfo* info = testing_descriptors::findClass(message->msgid);
      json fields = json::object();
      for (const FieldInfo& f : info->fields) {
        fields[f.name] = loadValue(f, f.address(*message));
      }
      out["fields"] = fields;
    }
    frames.push_back(out);
  }
  return {{"outcomes", outcomes}, {"frames", frames}};
}

// A missing op makes at() throw, and an unknown one throws below, so both come back to the script
// as error replies.
json handle(const json& request) {
  const std::string op = request.at("op").get<std::string>();
  if (op == "describe")
    return describe();
  if (op == "encode")
    return encode(request);
  if (op == "encode_raw")
    return encodeRaw(request);
  if (op == "decode")
    return decode(request);
  throw std::invalid_argument("unknown op '" + op + "'");
}

}  // namespace
}  // namespace dadizuradu

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    // Blank lines get no reply; every other line gets exactly one, which lets the script match
    // replies to requests by order.
    if (line.empty()) {
      continue;
    }
    nlohmann::json reply;
    try {
      // Parsing happens inside the try, so malformed JSON is answered with an error like any
      // failing request and the loop goes on to the next line.
      reply = dadizuradu::handle(nlohmann::json::parse(line));
    } catch (const std::exception& e) {
      reply = {{"error", e.what()}};
    }
    // No explicit flush is needed: std::cin is tied to std::cout, so the next getline flushes this
    // reply before it waits for input. If that tie were removed, a script waiting for its answer
    // could hang.
    std::cout << reply.dump() << '\n';
  }
  return 0;
}
