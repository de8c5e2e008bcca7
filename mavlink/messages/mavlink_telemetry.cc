/*
 * Maps twelve 32-bit members to a 48-byte payload and back, and prints them as JSON text. pack and
 * unpack share one set of offsets, so a field moved in one has to move in the other. The inherited
 * encode and decode call them on a frame's payload, while toJSON reads the members alone.
 */
#include "mavlink/messages/mavlink_telemetry.h"

#include <string>

namespace dadizuradu {

// The member's type sets how many bytes are copied. Offsets step by 4, so a wider type would
// overlap the next field; the last field starts at 44 and ends at 48.
int MavLinkTelemetry::pack(uint8_t* buffer) const {
  packField(buffer, messages_sent, 0);
  packField(buffer, messages_received, 4);
  packField(buffer, messages_handled, 8);
  packField(buffer, crc_errors, 12);
  packField(buffer, handler_microseconds, 16);
  packField(buffer, render_time, 20);
  packField(buffer, wifi_rssi, 24);
  packField(buffer, update_rate, 28);
  packField(buffer, actuation_delay, 32);
  packField(buffer, sensor_rate, 36);
  packField(buffer, lock_step_resets, 40);
  packField(buffer, update_time, 44);
  return kFullLength;
}

int MavLinkTelemetry::unpack(const uint8_t* buffer) {
  unpackField(buffer, &messages_sent, 0);
  unpackField(buffer, &messages_received, 4);
  unpackField(buffer, &messages_handled, 8);
  unpackField(buffer, &crc_errors, 12);
  // The copy overwrites the member's earlier value, and the bytes FF FF FF FF read back as
  // 4294967295 here but as -1 in the signed wifi_rssi.
  unpackField(buffer, &handler_microseconds, 16);
  unpackField(buffer, &render_time, 20);
  unpackField(buffer, &wifi_rssi, 24);
  unpackField(buffer, &update_rate, 28);
  unpackField(buffer, &actuation_delay, 32);
  unpackField(buffer, &sensor_rate, 36);
  unpackField(buffer, &lock_step_resets, 40);
  unpackField(buffer, &update_time, 44);
  return kFullLength;
}

std::string MavLinkTelemetry::toJSON() const {
  // "udpate_time" is the key log readers know for update_time.
  std::string text = "\"MavLinkTelemetry\" : { \"messages_sent\":";
  // Integers need no escaping and no null case, so they are appended directly.
  text += std::to_string(messages_sent);
  text += ",\"messages_received\":" + std::to_string(messages_received);
  text += ",\"messages_handled\":" + std::to_string(messages_handled);
  text += ",\"crc_errors\":" + std::to_string(crc_errors);
  text += ",\"handler_microseconds\":" + std::to_string(handler_microseconds);
  text += ",\"render_time\":" + std::to_string(render_time);
  text += ",\"wifi_rssi\":" + std::to_string(wifi_rssi);
  text += ",\"update_rate\":" + std::to_string(update_rate);
  text += ",\"actuation_delay\":" + std::to_string(actuation_delay);
  text += ",\"sensor_rate\":" + std::to_string(sensor_rate);
  text += ",\"lock_step_resets\":" + std::to_string(lock_step_resets);
  text += ",\"udpate_time\":" + std::to_string(update_time);
  text += "}";
  return text;
}

}  // namespace dadizuradu
