#pragma once

#include "corelib/foundation/rc_data.h"

namespace qalt {

// Copy-assigns every field of a remote-control record, the vendor id included; returns
// `destination`.
inline RCData& copyConnectorRecord(RCData& destination, const RCData& source) {
  destination = source;
  return destination;
}

}  // namespace qalt
