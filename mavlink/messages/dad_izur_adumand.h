#ifndef MAVLINK_MESSAGES_DAD_IZUR_ADUMAND_H_
#define MAVLINK_MESSAGES_DAD_IZUR_ADUMAND_H_

#include <cstdint>

namespace dadizuradu {

// A MAVLink command (MAV_CMD) as it travels in the seven parameters of COMMAND_LONG. Each
// subclass names its command's parameters as float fields; pack copies them into param1..7 and
// unpack copies them back, bit for bit. Parameters without a field keep what they hold.
class DadIzurAdumand {
 public:
  uint16_t command = 0;
  float param1 = 0;
  float param2 = 0;
  float param3 = 0;
  float param4 = 0;
  float param5 = 0;
  float param6 = 0;
  float param7 = 0;

  virtual ~DadIzurAdumand() = default;
  virtual void pack() = 0;
  virtual void unpack() = 0;

 protected:
  explicit DadIzurAdumand(uint16_t command_number) : command(command_number) {}
  DadIzurAdumand(const DadIzurAdumand&) = default;
  DadIzurAdumand& operator=(const DadIzurAdumand&) = default;
};

}  // namespace dadizuradu

#endif  // MAVLINK_MESSAGES_DAD_IZUR_ADUMAND_H_
